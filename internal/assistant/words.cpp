// Words for settings and changes: strip names, source words, setting titles,
// value words and change lines.

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "internal/assistant/internal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

using Segs = std::vector<std::string_view>;

bool oneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (auto x : set) {
    if (s == x) return true;
  }
  return false;
}

std::string stripPath(std::string_view kind, std::string_view num) {
  std::string p;
  p.reserve(kind.size() + num.size() + 2);
  p.append("/").append(kind).append("/").append(num);
  return p;
}

// The label of the strip at a path when it exists and has one.
std::string_view labelAt(const Model& m, std::string_view path) {
  const Strip* s = m.StripAt(path);
  return s != nullptr ? std::string_view(s->Label) : std::string_view();
}

// An optional sign and decimal digits.
bool wholeNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void raiseFirst(std::string& s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
}

// A number as people read it: one decimal at most, the minus sign U+2212
// before a negative one, never −0.
std::string numberWords(double v) {
  std::string s = decimalForm(roundTo(v, 10));
  if (!s.empty() && s[0] == '-') return "\u2212" + s.substr(1);
  return s;
}

// The value written out as text: text unchanged, a number in plain form, a
// switch as true or false.
std::string valueText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) return plain(*d);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return std::string();
}

// Rule 1's words for a switch.
std::string switchWords(std::optional<double> n, const Value& v) {
  if (n) return *n != 0 ? "on" : "off";
  return base::ToLower(valueText(v));
}

// The title rules for one strip setting; "" when none matches before the
// general rules.
std::string sectionTitle(const Model& m, std::string_view p, const Segs& tail) {
  std::string_view section = tail.size() >= 2 ? tail[0] : std::string_view();
  std::string_view last = tail.back();

  // A. Input.
  if (section == "in") {
    if (oneOf(last, {"g", "$g"})) return "gain";
    if (oneOf(last, {"in", "grp"})) return "input";
    if (oneOf(last, {"inv", "$inv"})) return "polarity";
    if (oneOf(last, {"vph", "$vph"})) return "48V";
    if (last == "trim") return "trim";
    return {};
  }
  // B. Filters: a cut's switch and its frequency share a title; the value
  // words tell them apart.
  if (section == "flt") {
    if (oneOf(last, {"hc", "hcf"})) return "high cut";
    if (oneOf(last, {"lc", "lcf"})) return "low cut";
    if (last == "tf") return "tilt filter";
    return {};
  }
  // C. EQ and pre-EQ.
  if (section == "eq" || section == "peq") {
    std::string name = section == "peq" ? "pre-EQ" : "EQ";
    if (last == "on") return name;
    if (last == "mdl") return name + " model";
    if (last.empty()) return {};
    std::string_view band = last.substr(0, last.size() - 1);
    std::string title;
    if (auto shelf = ShelfBandWord(band); !shelf.empty()) {
      title = name + " " + std::string(shelf);
    } else if (wholeNumber(band)) {
      title = name + " band " + std::string(band);
    } else {
      return {};
    }
    switch (last.back()) {
      case 'f':
        return title + " frequency";
      case 'q':
        return title + " width (Q)";
      case 'g': {
        auto f = m.Values->Num(fmt::format("{}/{}/{}f", p, section, band));
        if (f && *f > 0) return fmt::format("{} ({})", title, HzWords(*f));
        return title;
      }
      default:
        return {};
    }
  }
  // D. Compressor and gate.
  if (section == "dyn" || section == "gate") {
    std::string name = section == "dyn" ? "compressor" : "gate";
    if (last == "on") return name;
    static constexpr std::pair<std::string_view, std::string_view> kSuffixes[] = {
        {"mdl", " type"},      {"thr", " threshold"}, {"att", " attack"},
        {"rel", " release"},   {"hld", " hold"},      {"mix", " mix"},
        {"knee", " knee"},     {"gain", " make-up gain"}, {"auto", " automatic release"},
        {"range", " range"},   {"ratio", " ratio"},
    };
    for (const auto& [l, suffix] : kSuffixes) {
      if (l == last) return name + std::string(suffix);
    }
    return {};
  }
  // E. Side-chain filters.
  if (section == "dynsc" || section == "gatesc") {
    std::string name = section == "dynsc" ? "compressor's sidechain" : "gate's sidechain";
    if (last == "on") return name;
    if (last == "f") return name + " frequency";
    if (last == "src") return name + " listens to";
    if (last == "type") return name + " filter";
    return {};
  }
  // F. Insert slots.
  if (section == "preins" || section == "postins") {
    if (oneOf(last, {"on", "ins"})) return section == "preins" ? "pre-insert" : "post-insert";
    return {};
  }
  // G. Main assignments and sends: section, destination, parameter.
  if (tail.size() == 3 && section == "main") {
    std::string to(labelAt(m, stripPath("main", tail[1])));
    if (to.empty()) to = "main " + std::string(tail[1]);
    if (last == "on") return "to " + to;
    if (last == "lvl") return "level to " + to;
    if (last == "pre") return "to " + to + ", from";
    return {};
  }
  if (tail.size() == 3 && section == "send") {
    std::string to = sendTarget(m, p, tail[1]);
    if (oneOf(last, {"on", "lvl"})) return "send to " + to;
    if (last == "pan") return "send to " + to + ", pan";
    if (oneOf(last, {"tap", "pre", "mode"})) return "send to " + to + ", from";
    return {};
  }
  return {};
}

constexpr std::pair<std::string_view, std::string_view> kEffectWords[] = {
    {"mdl", "effect"}, {"dcy", "decay"}, {"pdel", "pre-delay"}, {"fxmix", "mix"}, {"lc", "low cut"},
    {"hc", "high cut"}, {"size", "size"}, {"time", "time"},      {"fb", "feedback"}, {"dly", "delay"},
};

constexpr std::pair<std::string_view, std::string_view> kFixedWords[] = {
    {"col", "color"},   {"fdr", "fader"}, {"led", "light"},  {"pan", "pan"},   {"wid", "width"},
    {"icon", "icon"},   {"mute", "mute"}, {"name", "name"},  {"solo", "solo"}, {"tags", "tags"},
    {"clink", "stereo link"}, {"busmono", "mono"}, {"dly", "delay"},
};

template <size_t N>
std::string_view wordFor(const std::pair<std::string_view, std::string_view> (&table)[N], std::string_view key) {
  for (const auto& [k, w] : table) {
    if (k == key) return w;
  }
  return {};
}

}  // namespace

std::vector<std::string_view> segments(std::string_view path) {
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  std::vector<std::string_view> out;
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string sendTarget(const Model& m, std::string_view strip_path, std::string_view dest) {
  std::string_view kind = "bus";
  if (base::HasPrefix(strip_path, "/bus/") || base::HasPrefix(strip_path, "/main/")) kind = "mtx";
  if (base::HasPrefix(dest, "MX")) {
    kind = "mtx";
    dest.remove_prefix(2);
  }
  std::string_view label = labelAt(m, stripPath(kind, dest));
  if (!label.empty()) return std::string(label);
  return fmt::format("{} {}", kind, dest);
}

std::string settingTitle(const Model& m, std::string_view strip_path, const Segs& tail) {
  if (tail.empty()) return {};
  if (std::string t = sectionTitle(m, strip_path, tail); !t.empty()) return t;

  std::string_view last = tail.back();
  // A socket's own settings: an output's source is a group and a number.
  if (base::HasPrefix(strip_path, "/io/") && tail.size() == 1) {
    const bool out = base::HasPrefix(strip_path, "/io/out/");
    if (last == "grp") return out ? "source" : "input group";
    if (last == "in") return out ? "source number" : "input";
    if (last == "g") return "gain";
    if (last == "vph") return "48V";
    if (last == "inv") return "polarity";
    if (last == "mode") return "mode";
  }
  // H1. An effect slot's own parameters.
  if (base::HasPrefix(strip_path, "/fx/") && tail.size() == 1) {
    if (auto w = wordFor(kEffectWords, last); !w.empty()) return std::string(w);
  }
  // H2. Parameters titled by one word at any depth.
  if (auto w = wordFor(kFixedWords, last); !w.empty()) return std::string(w);
  // H3. Every segment in words; an empty segment (a path ending in "/") has
  // none.
  std::string out;
  for (const auto& w : TailWords(tail)) {
    if (w.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

std::optional<Socket> socketOf(const std::vector<std::string_view>& segs) {
  if (segs.size() < 4 || segs[0] != "io" || (segs[1] != "in" && segs[1] != "out")) return std::nullopt;
  std::string_view code = segs[2], number = segs[3];
  if (code.empty() || number.empty()) return std::nullopt;
  for (char c : code) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string words(SocketGroupWord(code));
  if (words.empty()) words = base::ToLower(code);
  raiseFirst(words);
  return Socket{.Path = fmt::format("/io/{}/{}/{}", segs[1], code, number),
                .Name = fmt::format("{} {} {}", words, segs[1] == "out" ? "output" : "input", number),
                .Tail = 4};
}

std::string SocketName(std::string_view path) {
  Segs segs = segments(path);
  auto socket = socketOf(segs);
  if (!socket || segs.size() <= socket->Tail) return {};
  for (size_t i = socket->Tail; i < segs.size(); ++i) {
    if (segs[i].empty()) return {};
  }
  return socket->Name;
}

std::string Model::StripName(std::string_view path) const {
  Segs segs = segments(path);
  if (segs.size() < 2) return std::string(path);
  if (auto socket = socketOf(segs)) return socket->Name;
  std::string_view label = labelAt(*this, stripPath(segs[0], segs[1]));
  if (!label.empty()) return std::string(label);
  if (auto word = KindName(segs[0]); !word.empty()) return fmt::format("{} {}", word, segs[1]);
  return fmt::format("{} {}", base::ToUpper(segs[0]), segs[1]);
}

std::string Model::SourceWords(std::string_view source) const {
  size_t point = source.find('.');
  if (point == std::string_view::npos) {
    if (source.empty() || source == "SELF") return "itself";
    if (source == "OFF") return "nothing";
    return std::string(source);
  }
  std::string kind = base::ToLower(source.substr(0, point));
  if (!oneOf(kind, {"ch", "aux", "bus", "main", "mtx"})) return std::string(source);
  std::string_view num = source.substr(point + 1);
  std::string words = fmt::format("{} {}", KindName(kind), num);
  std::string_view label = labelAt(*this, stripPath(kind, num));
  if (label.empty()) return words;
  std::string compact;
  for (char c : label) {
    if (c != ' ') compact.push_back(c);
  }
  if (base::EqualFold(compact, kind + std::string(num))) return words;
  return fmt::format("{} ({})", label, words);
}

std::string titleOf(const Model& m, std::string_view path) {
  Segs segs = segments(path);
  if (segs.size() < 3) return {};
  if (auto socket = socketOf(segs)) {
    if (segs.size() <= socket->Tail) return {};
    return settingTitle(m, socket->Path, Segs(segs.begin() + static_cast<long>(socket->Tail), segs.end()));
  }
  return settingTitle(m, stripPath(segs[0], segs[1]), Segs(segs.begin() + 2, segs.end()));
}

std::string Model::SettingTitle(std::string_view path) const {
  std::string title = titleOf(*this, path);
  if (title.empty()) return "Setting";
  raiseFirst(title);
  return title;
}

std::string Model::ValueWords(std::string_view path, const Value& v) const {
  if (std::holds_alternative<std::monostate>(v)) return "not set";
  Segs segs = segments(path);
  std::string_view last = segs.back();
  std::string_view first = segs[0];
  std::string_view section = segs.size() > 3 ? segs[2] : std::string_view();
  bool eq = section == "eq" || section == "peq";
  bool fx = first == "fx";
  const std::optional<double> n = NumberOf(v);

  auto general = [&]() -> std::string {
    if (n) return numberWords(*n);
    return valueText(v);
  };
  auto number = [&](auto words) -> std::string { return n ? words(*n) : general(); };
  auto lastIs = [&](std::initializer_list<std::string_view> set) { return oneOf(last, set); };
  auto endsIn = [&](char c) { return !last.empty() && last.back() == c; };

  if (lastIs({"on", "lc", "hc", "tf", "vph", "$vph", "solo", "led", "clink", "busmono"})) return switchWords(n, v);
  if (last == "mute") return n && *n != 0 ? "muted" : "unmuted";
  if (lastIs({"inv", "$inv"})) return n && *n != 0 ? "inverted" : "normal";
  if (lastIs({"lcf", "hcf"}) || (eq && endsIn('f')) ||
      ((section == "dynsc" || section == "gatesc") && last == "f")) {
    return number(HzWords);
  }
  if (eq && endsIn('g')) {
    return number([](double x) { return std::fabs(x) < 0.05 ? std::string("flat") : SignedDB(x); });
  }
  if (eq && endsIn('q')) return number([](double x) { return "Q " + plain(roundTo(x, 100)); });
  if (last == "ratio") {
    if (n) return plain(roundTo(*n, 10)) + ":1";
    return std::string(base::TrimSpace(valueText(v)));
  }
  if (lastIs({"thr", "gain", "g", "$g", "trim", "range"})) return number(SignedDB);
  if (last == "dcy" && fx) return number([](double x) { return plain(roundTo(x, 10)) + " s"; });
  if (lastIs({"pdel", "time", "dly"}) && fx) return number([](double x) { return plain(roundTo(x, 1)) + " ms"; });
  if (last == "fxmix") return number([](double x) { return plain(roundTo(x, 1)) + "%"; });
  if (last == "auto") return switchWords(n, v);
  if (lastIs({"att", "rel", "hld"})) return number([](double x) { return plain(roundTo(x, 10)) + " ms"; });
  if (lastIs({"fdr", "lvl"})) return number(LevelWords);
  if (last == "pan") return number(PanWords);
  if (lastIs({"wid", "mix"})) return number([](double x) { return plain(roundTo(x, 1)) + "%"; });
  if (last == "col") {
    // The whole part, compared before any conversion: NaN or 1e300 has no
    // colour and must not reach an integer.
    if (n && *n >= 1 && *n < 19) return std::string(StripColor(static_cast<int>(std::trunc(*n))));
    return general();
  }
  if (last == "mdl" && section == "dyn") {
    if (auto name = DynModelName(valueText(v)); !name.empty()) return std::string(name);
    return general();
  }
  if (last == "src") return SourceWords(valueText(v));
  if (lastIs({"grp", "altgrp"})) {
    if (auto w = SourceGroupWord(base::ToUpper(valueText(v))); !w.empty()) return std::string(w);
    return general();
  }
  if (first == "io" && last == "mode") {
    std::string m = base::ToUpper(valueText(v));
    if (m == "M") return "mono";
    if (m == "ST") return "stereo";
    if (m == "M/S") return "mid-side";
    return general();
  }
  if (lastIs({"mode", "tap", "pre"})) return TapWords(valueText(v));
  if (last == "name") {
    std::string text = valueText(v);
    if (text.empty()) return "no name";
    return "\u201C" + text + "\u201D";
  }
  return general();
}

std::string Model::ChangeWords(std::string_view path, const Value& before, const Value& after) const {
  std::string title = SettingTitle(path);
  std::string a = ValueWords(path, after);
  if (base::HasSuffix(path, "/mute")) {
    raiseFirst(a);
    return a;
  }
  // A cut switched on is told by its frequency.
  bool cut = base::HasSuffix(path, "/flt/lc") || base::HasSuffix(path, "/flt/hc");
  auto cutWords = [&](std::string& words) {
    if (!cut || words != "on") return;
    if (auto f = Values->Num(std::string(path) + "f")) words = HzWords(*f);
  };
  cutWords(a);
  if (std::holds_alternative<std::monostate>(before)) return title + ": " + a;
  std::string b = ValueWords(path, before);
  cutWords(b);
  if (b == a) return title + ": " + a;
  return title + ": " + b + " \u2192 " + a;
}

std::string Model::StripChangeWords(std::string_view who, std::string_view path, const Value& before,
                                    const Value& after) const {
  std::string name = who.empty() ? StripName(path) : std::string(who);
  return name + " \u00B7 " + ChangeWords(path, before, after);
}

}  // namespace tovanel::assistant
