/*
 * Decides whether a cue's changes can be kept and puts them into one tidy form. Clean is the way
 * in: it fills a new record field by field from the const one, and the first failed check returns
 * its message, so the order of the blocks decides which problem a person sees. Paths go through
 * ValidTarget and ValidChannel; labels and macro ids go through Line, which like Notes measures
 * text with scanText. targets and contains stand outside the unnamed namespace because
 * changes_internal.h declares them.
 */
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/cues/changes_internal.h"
#include "internal/cues/cue.h"

namespace tovanel::cues {
namespace {

// Counted after repeats are dropped, and separately for the unmute and mute lists.
constexpr size_t kMostTargets = 64;
// Counted on the list as given, before entries for one path are merged: 33 levels for /ch/2 are
// refused.
constexpr size_t kMostLevels = 32;
constexpr size_t kMostLeads = 6;
constexpr size_t kMostMacros = 8;
constexpr int kMostLabel = 40;
constexpr int kMostMacroID = 60;
constexpr int64_t kMostTrack = 100;
constexpr double kLowestDB = -144;
constexpr double kHighestDB = 10;

// most is the highest number of the kind; ValidTarget sets the lower end at 1.
struct TargetKind {
  std::string_view kind;
  int64_t most;
};
// The kinds must match those in targetPattern: one added here alone never gets past the pattern,
// and one added there alone finds no row and is refused.
constexpr TargetKind kTargetKinds[] = {{"ch", 40},  {"aux", 8}, {"bus", 16},
                                       {"main", 4}, {"mtx", 8}, {"dca", 16}};

// Compiled on the first call and then reused. The digits are left unbounded here; ValidTarget
// judges the number.
const re2::RE2& targetPattern() {
  static const re2::RE2 kPattern(R"(^/(ch|aux|bus|main|mtx|dca)/(\d+)$)");
  return kPattern;
}

// The pattern holds the range itself: 1 to 9, 10 to 39, or 40. No branch starts with 0, so /ch/07
// fails here although ValidTarget takes it.
const re2::RE2& channelPattern() {
  static const re2::RE2 kPattern(R"(^/ch/([1-9]|[1-3]\d|40)$)");
  return kPattern;
}

// The C0 range, then DEL with the C1 range, which takes in the line break U+0085.
bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// The characters of s (code points; a byte that is not UTF-8 counts as one)
// and whether any is a control character other than those allowed.
struct TextScan {
  int64_t count = 0;
  bool control = false;
};
TextScan scanText(std::string_view s, bool allow_lines) {
  TextScan out;
  while (!s.empty()) {
    // s shrinks by the length of each decoded rune, so the loop relies on that length being at
    // least 1.
    base::Rune r = base::DecodeRune(s);
    if (isControl(r.r) && !(allow_lines && (r.r == '\n' || r.r == '\t'))) out.control = true;
    ++out.count;
    s.remove_prefix(r.len);
  }
  return out;
}

}  // namespace

const std::vector<std::string>& Actions() {
  static const std::vector<std::string> kActions = {"rooms-unmute", "rooms-mute", "mains-unmute", "open-go-panel",
                                                     "shutdown"};
  return kActions;
}

bool ValidTarget(std::string_view path) {
  std::string kind, number;
  if (!re2::RE2::FullMatch(path, targetPattern(), &kind, &number)) return false;
  // Leading zeros read as they stand (/ch/07 is channel 7); a number too
  // long for 64 bits is no target.
  int64_t n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc() || end != number.data() + number.size() || n < 1) return false;
  // For /aux/9 the row for aux holds 8, so the path is refused.
  for (const auto& k : kTargetKinds) {
    if (k.kind == kind) return n <= k.most;
  }
  return false;
}

bool ValidChannel(std::string_view path) { return re2::RE2::FullMatch(path, channelPattern()); }

base::Result<std::string> Line(std::string_view what, std::string_view s, int max) {
  // Trimming comes first, so a line feed at the end of a name is no reason to refuse it. An empty
  // result passes; callers that need text test for it.
  std::string_view t = base::TrimSpaceUnicode(s);
  TextScan scan = scanText(t, false);
  if (scan.control) return std::unexpected(base::Errorf("{} must be one line", what));
  if (scan.count > max) {
    return std::unexpected(base::Errorf("{} is too long ({} characters; the most is {})", what, scan.count, max));
  }
  return std::string(t);
}

base::Result<std::string> Notes(std::string_view what, std::string_view s, int max) {
  std::string lf;
  lf.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Drops just the CR of a pair, so the limit counts the pair as one character. A CR between two
    // letters stays and is refused below.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    lf += s[i];
  }
  // t views lf, so the result has to be copied out before lf goes.
  std::string_view t = base::TrimSpaceUnicode(lf);
  TextScan scan = scanText(t, true);
  if (scan.control) return std::unexpected(base::Errorf("{} have characters that can't be kept", what));
  if (scan.count > max) {
    return std::unexpected(base::Errorf("{} are too long ({} characters; the most is {})", what, scan.count, max));
  }
  return std::string(t);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& e : list) {
    if (e == s) return true;
  }
  return false;
}

base::Result<std::vector<std::string>> targets(std::string_view what, const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) {
    std::string_view t = base::TrimSpaceUnicode(entry);
    if (!ValidTarget(t)) {
      return std::unexpected(base::Errorf("{}: {} isn't a source, bus or mix", what, base::Quote(t)));
    }
    if (!contains(out, t)) out.emplace_back(t);
  }
  // Checked after repeats are gone, so 65 entries of which two are equal pass.
  if (out.size() > kMostTargets) return std::unexpected(base::Errorf("{}: too many (the most is {})", what, kMostTargets));
  return out;
}

base::Result<Changes> Changes::Clean(std::string_view name) const {
  Changes out;
  auto unmute = targets(fmt::format("{}: unmute", name), Unmute);
  if (!unmute) return std::unexpected(unmute.error());
  auto mute = targets(fmt::format("{}: mute", name), Mute);
  if (!mute) return std::unexpected(mute.error());
  // Both lists are trimmed by now, so a mute of " /ch/3" still clashes with an unmute of "/ch/3".
  for (const auto& p : *unmute) {
    if (contains(*mute, p)) return std::unexpected(base::Errorf("{}: {} is both muted and unmuted: choose one", name, p));
  }
  out.Unmute = std::move(*unmute);
  out.Mute = std::move(*mute);

  if (Levels.size() > kMostLevels) {
    return std::unexpected(base::Errorf("{} has too many levels (the most is {})", name, kMostLevels));
  }
  for (const auto& l : Levels) {
    if (!ValidTarget(l.Path)) {
      return std::unexpected(base::Errorf("{}: {} isn't a source, bus or mix", name, base::Quote(l.Path)));
    }
    // Written this way round so that NaN, which no comparison holds, fails.
    if (!(l.DB >= kLowestDB && l.DB <= kHighestDB)) {
      return std::unexpected(base::Errorf("{}: a level is from -144 to +10 dB", name));
    }
    bool merged = false;
    // A repeated path overwrites the value in its first place: /ch/2 at -10, /ch/1 at 0, /ch/2 at
    // -6 becomes /ch/2 at -6, /ch/1 at 0.
    for (auto& have : out.Levels) {
      if (have.Path == l.Path) {
        have.DB = l.DB;
        merged = true;
        break;
      }
    }
    if (!merged) out.Levels.push_back(l);
  }

  // Compared as given, without trimming, so " off" is refused.
  if (!Lead.empty() && Lead != "off" && !ValidChannel(Lead)) {
    return std::unexpected(base::Errorf("{}: the lead {} isn't a channel", name, base::Quote(Lead)));
  }
  out.Lead = Lead;

  if (Leads.size() > kMostLeads) {
    return std::unexpected(base::Errorf("{} has too many other leads (the most is {})", name, kMostLeads));
  }
  for (const auto& l : Leads) {
    // The label is cleaned before the path is checked because the message about the channel names
    // it.
    auto label = Line(fmt::format("{}'s lead", name), l.Label, kMostLabel);
    if (!label) return std::unexpected(label.error());
    if (!ValidChannel(l.Path)) return std::unexpected(base::Errorf("{}: choose a channel for {}", name, *label));
    if (label->empty()) return std::unexpected(base::Errorf("{}: name each lead, like Odalie, verse 2", name));
    out.Leads.push_back(cues::Lead{.Label = std::move(*label), .Path = l.Path});
  }

  for (const auto& m : Macros) {
    auto id = Line(fmt::format("{}'s macro", name), m, kMostMacroID);
    if (!id) return std::unexpected(id.error());
    // Blank ids are skipped rather than refused, and like repeats they don't count towards the
    // limit below.
    if (id->empty() || contains(out.Macros, *id)) continue;
    out.Macros.push_back(std::move(*id));
  }
  if (out.Macros.size() > kMostMacros) {
    return std::unexpected(base::Errorf("{} runs too many macros (the most is {})", name, kMostMacros));
  }

  if (!House.empty() && House != "on" && House != "off") {
    return std::unexpected(base::Errorf("{}: house music is on or off", name));
  }
  // 0 stands for no track and passes, though the message speaks of 1 to 100.
  if (Track < 0 || Track > kMostTrack) {
    return std::unexpected(base::Errorf("{}: choose a track from 1 to {} on SD card 2", name, kMostTrack));
  }
  // An empty House goes with a track; the word off is what contradicts it.
  if (Track > 0 && House == "off") return std::unexpected(base::Errorf("{}: a track plays with house music on", name));
  out.House = House;
  out.Track = Track;
  out.Backup = Backup;

  for (const auto& word : Do) {
    if (!contains(Actions(), word)) {
      return std::unexpected(base::Errorf("{}: {} isn't something a cue can do", name, base::Quote(word)));
    }
    if (!contains(out.Do, word)) out.Do.push_back(word);
  }
  return out;
}

// Looks at presence, not value: a level of 0 dB or the lead word "off" still counts as a change.
bool Changes::Empty() const {
  return Unmute.empty() && Mute.empty() && Levels.empty() && Macros.empty() && Do.empty() && Lead.empty() &&
         House.empty() && Track == 0 && !Backup;
}

bool Changes::Has(std::string_view word) const { return contains(Do, word); }

// Value semantics already give a copy of its own; the name keeps the intent
// readable where a record is held beside a rewritten one.
Changes Changes::Copy() const { return *this; }

}  // namespace tovanel::cues
