// Word tables, patterns and number words.

#include "internal/assistant/vocabulary.h"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/internal.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

using Words = std::pair<std::string_view, std::string_view>;

constexpr Words kSectionWords[] = {
    {"dyn", "compressor"},
    {"gate", "gate"},
    {"eq", "EQ"},
    {"flt", "filter"},
    {"in", "input"},
    {"dynsc", "compressor's sidechain"},
    {"gatesc", "gate's sidechain"},
    {"preins", "pre-insert"},
    {"postins", "post-insert"},
    {"main", "main send"},
    {"send", "send"},
    {"tapwid", "width"},
    {"dly", "delay"},
    {"peq", "pre-EQ"},
};

constexpr Words kParamWords[] = {
    {"mdl", "model"},
    {"on", "switch"},
    {"ratio", "ratio"},
    {"thr", "threshold"},
    {"att", "attack"},
    {"rel", "release"},
    {"hld", "hold"},
    {"knee", "knee"},
    {"gain", "gain"},
    {"mix", "mix"},
    {"lvl", "level"},
    {"fdr", "fader"},
    {"mute", "mute"},
    {"pan", "pan"},
    {"wid", "width"},
    {"name", "name"},
    {"grp", "input group"},
    {"altin", "alternate input"},
    {"bal", "balance"},
    {"col", "color"},
    {"icon", "icon"},
    {"tags", "tags"},
    {"lc", "low cut"},
    {"lcf", "low cut frequency"},
    {"hc", "high cut"},
    {"hcf", "high cut frequency"},
    {"src", "source"},
    {"in", "input"},
    {"out", "output"},
    {"range", "range"},
    {"det", "detector"},
    {"env", "envelope"},
    {"auto", "auto"},
    {"mode", "mode"},
    {"pre", "pre/post"},
    {"altgrp", "alternate input group"},
    {"trim", "trim"},
    {"inv", "polarity"},
};
// Adding or dropping a row breaks the build until the count here is changed with it.
static_assert(std::size(kSectionWords) == 14 && std::size(kParamWords) == 38);

constexpr Words kShelfBandWords[] = {{"l", "low shelf"}, {"h", "high shelf"}};

// The position is the colour number less one, so a colour put in the middle would rename those
// after it.
constexpr std::string_view kStripColors[] = {
    "gray blue", "medium blue", "dark blue", "turquoise", "green",   "olive green",
    "yellow",    "brown",       "red",       "coral",     "magenta", "purple",
    "orange",    "light blue",  "salmon",    "teal",      "dark gray", "light gray",
};

constexpr Words kSocketGroupWords[] = {
    {"LCL", "console"}, {"A", "AES50 A"},      {"B", "AES50 B"},       {"C", "AES50 C"},   {"AUX", "aux"},
    {"USB", "USB"},     {"CRD", "card"},       {"MOD", "module"},      {"PLAY", "player"}, {"AES", "AES/EBU"},
    {"USR", "user"},    {"OSC", "oscillator"}, {"SC", "StageConnect"},
};
static_assert(std::size(kSocketGroupWords) == 13);

// The console's own signals an output can take, beside the sockets.
constexpr Words kSignalGroupWords[] = {
    {"OFF", "nothing"}, {"MAIN", "main"}, {"BUS", "bus"}, {"MTX", "matrix"}, {"MON", "monitor"}, {"SEND", "send"},
};

// Scans from the top and takes the first exact match. An empty view means no match, so no table
// may hold an empty word, and a second row with the same key would never be reached.
template <size_t N>
std::string_view lookup(const Words (&table)[N], std::string_view key) {
  for (const auto& [k, w] : table) {
    if (k == key) return w;
  }
  return {};
}

}  // namespace

std::string_view KindName(std::string_view kind) {
  for (const auto& k : kStripKinds) {
    if (k.Kind == kind) return k.Word;
  }
  return {};
}

std::string_view SectionWord(std::string_view segment) { return lookup(kSectionWords, segment); }
std::string_view ParamWord(std::string_view segment) { return lookup(kParamWords, segment); }
std::string_view ShelfBandWord(std::string_view band) { return lookup(kShelfBandWords, band); }

// A segment before the last may try both tables: {"mute", "dyn"} gives "mute" from the parameter
// table, then "dyn" unchanged, because a last segment skips the section table and "dyn" is no
// parameter. Each word is copied into the result, which therefore doesn't depend on tail staying
// alive.
std::vector<std::string> TailWords(std::span<const std::string_view> tail) {
  std::vector<std::string> out;
  out.reserve(tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    std::string_view w;
    if (i + 1 < tail.size()) w = SectionWord(tail[i]);
    if (w.empty()) w = ParamWord(tail[i]);
    if (w.empty()) w = tail[i];
    out.emplace_back(w);
  }
  return out;
}

std::string_view SocketGroupWord(std::string_view code) { return lookup(kSocketGroupWords, code); }

// No code is in both tables, so the order of the lookups doesn't affect the result; a code added
// to both would take the socket's word.
std::string_view SourceGroupWord(std::string_view code) {
  if (auto w = lookup(kSocketGroupWords, code); !w.empty()) return w;
  return lookup(kSignalGroupWords, code);
}

std::string_view StripColor(int n) {
  if (n < 1 || n > static_cast<int>(std::size(kStripColors))) return {};
  return kStripColors[n - 1];
}

// ---- Patterns ----

const re2::RE2& SidechainSourcePattern() {
  // Only the end is anchored, so the strip in front may be anything. C++ guarantees that a
  // function's static is built once even when threads race to the first call; the other patterns
  // here rely on that too.
  static const re2::RE2 re(R"(/(dyn|gate)sc/src$)");
  return re;
}

const re2::RE2& ChannelStripPattern() {
  static const re2::RE2 re(R"(^/ch/([1-9]|[1-3][0-9]|40)$)");
  return re;
}

const re2::RE2& UserControlModePattern() {
  static const re2::RE2 re(R"(^/\$ctl/user/[^/]+(/[^/]+)?/(bu|bd|enc)/mode$)");
  return re;
}

const re2::RE2& ConsolePathPattern() {
  // A "$" is accepted only from the third segment on. A match stops at the first character a
  // segment can't hold, so a full stop or colon after the path stays out of it.
  static const re2::RE2 re(R"(/(?:ch|aux|bus|main|mtx|dca|fx)/[A-Za-z0-9]+(?:/[A-Za-z0-9$]+)*)");
  return re;
}

const re2::RE2& EQBandParamPattern() {
  static const re2::RE2 re(R"(^(\d)([gfq])$)");
  return re;
}

// ---- Number forms and words ----

double roundTo(double v, double scale) {
  double x = v * scale;
  // x is infinite or NaN when v is, or when v * scale overflows; v then comes back unrounded.
  if (!std::isfinite(x)) return v;
  return std::round(x) / scale;
}

// v == 0 is true for -0.0 as well, so the swap for 0.0 drops the minus sign.
std::string plain(double v) { return base::FormatFloat(v == 0 ? 0.0 : v, 'g'); }
std::string decimalForm(double v) { return base::FormatFloat(v == 0 ? 0.0 : v, 'f'); }

std::string HzWords(double hz) {
  // Rounds in steps of 100 Hz: 1234 becomes 12.34, then 12, then 1.2 kHz.
  if (hz >= 1000) return plain(roundTo(hz / 100, 1) / 10) + " kHz";
  return plain(roundTo(hz, 1)) + " Hz";
}

std::string SignedDB(double db) {
  // The sign is judged after rounding: -0.04 rounds to zero and reads "0 dB", while -4.46 becomes
  // -4.5 and is passed on as a positive figure behind the U+2212 in the format.
  double r = roundTo(db, 10);
  // fmt rather than "+" + text: GCC 12 warns falsely (-Wrestrict) on a
  // string put in front of a literal.
  if (r > 0) return fmt::format("+{} dB", plain(r));
  if (r < 0) return fmt::format("\u2212{} dB", plain(-r));
  return "0 dB";
}

std::string LevelWords(double db) {
  if (db <= kFloorDB) return "off (\u2212\u221E)";
  return SignedDB(db);
}

std::string PanWords(double pan) {
  double r = roundTo(pan, 1);
  if (r < 0) return plain(-r) + "% left";
  if (r > 0) return plain(r) + "% right";
  return "center";
}

std::string TapWords(std::string_view tap) {
  std::string up = base::ToUpper(tap);
  if (up == "1" || up == "IN" || up == "PRE") return "before the fader";
  if (up == "0" || up == "POST") return "after the fader";
  if (up == "GRP") return "the group's";
  return base::ToLower(tap);
}

std::string FmtHz(double hz) {
  // printf's "%.0f" of a NaN or an infinity is no frequency: name it.
  if (!std::isfinite(hz)) return base::FormatFloat(hz) + " Hz";
  if (hz >= 10000) return fmt::format("{:.0f} kHz", hz / 1000);
  if (hz >= 1000) {
    // 2000 gives "2.0 kHz", which the cut at ".0 " turns into "2 kHz"; 2500 has no ".0 " and stays
    // "2.5 kHz". Rounding can carry over: 9960 gives "10.0 kHz", then "10 kHz", in line with the
    // whole numbers used from 10000 up.
    std::string s = fmt::format("{:.1f} kHz", hz / 1000);
    std::string_view v = s;
    if (size_t at = v.find(".0 "); at != std::string_view::npos) {
      return fmt::format("{} {}", v.substr(0, at), v.substr(at + 3));
    }
    return s;
  }
  return fmt::format("{:.0f} Hz", hz);
}

std::string EQBandWords(double hz, double gain_db) {
  if (gain_db > 0) return fmt::format("boosts {} by {:.0f} dB", FmtHz(hz), gain_db);
  // The minus sign goes, because "cuts" already tells the direction: -3.6 reads "by 4 dB".
  return fmt::format("cuts {} by {:.0f} dB", FmtHz(hz), std::fabs(gain_db));
}

}  // namespace tovanel::assistant
