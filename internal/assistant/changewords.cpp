// The words for a setting inside a sentence, a setting's short name, the
// sentence for undoing one change and the plain form of an error.

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/internal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"
#include "internal/console/convert.h"
#include "internal/state/cache.h"

namespace tovanel::assistant {

namespace {

// The float parser's failure as the console conversion passes it on.
constexpr std::string_view kParseFailure = "strconv.ParseFloat: parsing ";

// Puts a space before a word once there is text, so {"band 2", "gain"} gives "band 2 gain" and an
// empty list gives an empty text.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// A kind without a word in the vocabulary falls back to its path segment in capitals, so the name
// is not left blank.
std::string plainName(std::string_view kind, std::string_view num) {
  std::string_view word = KindName(kind);
  std::string k = word.empty() ? base::ToUpper(kind) : std::string(word);
  return k + " " + std::string(num);
}

// The strip's own label: not empty, and not just its kind and number.
std::string ownLabel(const Model& m, std::string_view kind, std::string_view num) {
  // Comparing without spaces and case catches a label such as "Ch 1" on /ch/1, which says no more
  // than the plain name. A strip that is not in the model also gives an empty text, so callers
  // need one check for all three cases.
  const Strip* s = m.StripAt(fmt::format("/{}/{}", kind, num));
  if (s == nullptr || s->Label.empty()) return {};
  std::string bare;
  for (char c : s->Label) {
    if (c != ' ') bare += c;
  }
  if (base::EqualFold(bare, std::string(kind) + std::string(num))) return {};
  return s->Label;
}

// The words of a setting's tail, an EQ band parameter as "band 2" "gain".
std::vector<std::string> settingTail(std::span<const std::string_view> tail) {
  std::vector<std::string> out;
  for (size_t i = 0; i < tail.size(); ++i) {
    std::string digit, letter;
    // A band parameter is recognised by the segment before it, so the same letters and digits
    // elsewhere keep their usual words. After "eq", "2g" becomes "band 2" and "gain"; a letter
    // other than g or f is a width.
    if (i > 0 && (tail[i - 1] == "eq" || tail[i - 1] == "peq") &&
        RE2::FullMatch(tail[i], EQBandParamPattern(), &digit, &letter)) {
      out.push_back(fmt::format("band {}", digit));
      out.emplace_back(letter == "g" ? "gain" : letter == "f" ? "frequency" : "width");
      continue;
    }
    std::string_view w;
    // A segment is looked up as a section if something follows it, so the last one is read as a
    // parameter. If neither list knows it, the segment itself is used and nothing drops out of the
    // sentence.
    if (i + 1 < tail.size()) w = SectionWord(tail[i]);
    if (w.empty()) w = ParamWord(tail[i]);
    if (w.empty()) w = tail[i];
    out.emplace_back(w);
  }
  return out;
}

// Whether a strip other than kind/num carries the label, in any case.
bool repeated(const Model& m, std::string_view kind, std::string_view num, std::string_view label) {
  // The strip's own path is skipped, or its label would match itself and each named strip would
  // count as repeated.
  const std::string self = fmt::format("/{}/{}", kind, num);
  for (const std::string& path : m.Order) {
    if (path == self) continue;
    const Strip* s = m.StripAt(path);
    if (s != nullptr && base::EqualFold(s->Label, label)) return true;
  }
  return false;
}

// The change lines' title of a setting as the undo lines say it after its
// strip: a send's tap reads as the send itself ("send to Drums", not "send
// to Drums, from"), a main assignment as a send to the main, and the
// title's parts run on without commas.
std::string undoName(const Model& m, std::string_view path) {
  // Without a title the words come from the path after its first two segments. A path with no more
  // than those gives an empty text, which callers have to handle.
  std::string t = titleOf(m, path);
  if (t.empty()) {
    auto segs = segments(path);
    if (segs.size() > 2) t = join(settingTail(std::span<const std::string_view>(segs).subspan(2)));
    return t;
  }
  // The ending goes first and the opening is then completed: "to Drums, from" becomes "to Drums"
  // and then "send to Drums".
  if (base::HasSuffix(t, ", from")) t.resize(t.size() - std::string_view(", from").size());
  if (base::HasPrefix(t, "to ")) t = "send " + t;
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    // Drops a comma if a space follows and keeps the space, so "EQ, gain" becomes "EQ gain" while
    // a comma inside a number stays.
    if (t[i] == ',' && i + 1 < t.size() && t[i + 1] == ' ') continue;
    out += t[i];
  }
  return out;
}

// Reads a switch in whichever form its value arrived. Text counts as on for "1", "on" or "true" in
// any case and is not parsed as a number, so "1.0" is off; a value that is no number at all is off
// too.
bool truthy(const osc::Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* s = std::get_if<std::string>(&v)) {
    return *s == "1" || base::EqualFold(*s, "on") || base::EqualFold(*s, "true");
  }
  if (auto n = numberOf(v)) return *n != 0;
  return false;
}

}  // namespace

// Prefers the strip's own label and falls back to kind and number, so the result is not empty.
std::string Service::stripWho(const assistant::Model& m, std::string_view kind, std::string_view num) const {
  std::string own = ownLabel(m, kind, num);
  if (own.empty()) return plainName(kind, num);
  // Two strips of one name are told apart by what they are.
  if (repeated(m, kind, num, own)) return fmt::format("{} ({})", own, plainName(kind, num));
  return own;
}

// Sockets are tried first, because their paths also have two leading segments and would otherwise
// be named as if those were a strip's kind and number.
std::string Service::whoOf(const assistant::Model& m, std::string_view path) const {
  auto segs = segments(path);
  if (auto socket = socketOf(segs)) return socket->Name;
  if (segs.size() < 2) return "a console setting";
  return stripWho(m, segs[0], segs[1]);
}

// Leads with kind and number and puts the label in brackets, unlike stripWho, which leads with the
// label.
std::string Service::SettingWords(std::string_view path) const {
  auto segs = segments(path);
  if (segs.size() < 2) return "a console setting";
  // Held in a local for the whole method, since m is a reference obtained through it; the other
  // methods here do the same.
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  std::string name = plainName(segs[0], segs[1]);
  if (std::string own = ownLabel(m, segs[0], segs[1]); !own.empty()) name += fmt::format(" ({})", own);
  if (segs.size() == 2) return name;
  auto words = TailWords(std::span<const std::string_view>(segs).subspan(2));
  return fmt::format("the {} on {}", join(words), name);
}

// The label-first form without "the ... on", short enough for the lists that KeptWords makes.
std::string Service::ShortWords(std::string_view path) const {
  auto segs = segments(path);
  if (segs.size() < 2) return "a console setting";
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  std::string who = stripWho(m, segs[0], segs[1]);
  if (segs.size() == 2) return who;
  return who + " " + join(settingTail(std::span<const std::string_view>(segs).subspan(2)));
}

// Says what undoing the change brings back, so the words come from the value before it; the value
// it set plays no part.
std::string Service::UndoWords(const Change& c) const {
  auto segs = segments(c.Path);
  if (segs.size() < 3) return "a console setting goes back to how it was";
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  const std::string who = whoOf(m, c.Path);
  const auto socket = socketOf(segs);
  // Index of the first segment that belongs to the setting: 2 after a strip's kind and number, or
  // wherever the socket's own part of the path ends. The next check keeps a path with nothing
  // beyond that point from being read as a setting.
  const size_t tail = socket ? socket->Tail : 2;
  if (segs.size() <= tail) return "a console setting goes back to how it was";
  std::string_view last = segs.back();
  if (last == "mute") {
    // A strip's or socket's own mute is said of the strip; a deeper one of
    // what it mutes.
    std::string of = who;
    // The segments between the strip and the final "mute" name what is muted. For
    // /ch/1/send/3/mute the tail is 2 and there are 5 segments, so the span takes 5 - 2 - 1 = 2 of
    // them, "send" and "3".
    if (segs.size() > tail + 1) {
      of += " " + join(settingTail(std::span<const std::string_view>(segs).subspan(tail, segs.size() - tail - 1)));
    }
    return of + (truthy(c.Before) ? " is muted again" : " is unmuted again");
  }
  std::string name = undoName(m, c.Path);
  if (name.empty()) name = "switch";
  // Switches are settled here by truthy, so a value held as a bool, a number or text gives the
  // same sentence.
  if (last == "on") return fmt::format("{} {} goes back {}", who, name, truthy(c.Before) ? "on" : "off");
  const Value before = wordsValue(c.Before, c.BeforeDisplay);
  std::string words;
  // With no value to put into words, the display text stands in, and failing that the sentence
  // ends "goes back to how it was".
  if (std::holds_alternative<std::monostate>(before)) {
    words = c.BeforeDisplay.empty() ? std::string("how it was") : c.BeforeDisplay;
  } else {
    words = m.ValueWords(c.Path, before);
  }
  // Catches switches whose path does not end in "on"; the general sentence would make it "goes
  // back to off".
  if (words == "on" || words == "off") return fmt::format("{} {} goes back {}", who, name, words);
  // A level fully down keeps the words the undo lines always had for it.
  if (words == "off (\u2212\u221E)") words = "off (\u2212\u221E dB)";
  // An emptied text reads as what it is, not as a sentence cut short.
  if (words.empty()) words = "nothing";
  return fmt::format("{} {} goes back to {}", who, name, words);
}

std::string Service::ChangeWords(std::string_view path, const osc::Value& before, const osc::Value& after) const {
  const auto memo = SharedModel();
  return memo->Model().ChangeWords(path, wordsValue(before), wordsValue(after));
}

// Like ChangeWords but led by the strip or socket, named by whoOf so that two strips of one label
// stay apart.
std::string Service::ChangeLine(std::string_view path, const osc::Value& before, const osc::Value& after) const {
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  return m.StripChangeWords(whoOf(m, path), path, wordsValue(before), wordsValue(after));
}

// Expects at least one conflict, which ErrorWords checks before calling. The first three are
// spelled out and the rest counted: five conflicts end in "; and 2 more".
std::string Service::changedSinceWords(const ChangedSinceError& e) const {
  constexpr size_t kShown = 3;
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  const bool one = e.Conflicts.size() == 1;
  auto what = [&](const ChangedSinceError::Conflict& c) {
    std::string name = undoName(m, c.Path);
    return name.empty() ? whoOf(m, c.Path) : whoOf(m, c.Path) + " " + name;
  };
  std::string items;
  for (size_t i = 0; i < e.Conflicts.size() && i < kShown; ++i) {
    const auto& c = e.Conflicts[i];
    // A single conflict is named in the head, so its item says "it"; with several, the head gives
    // just a number and each item has to name its setting.
    std::string item = one ? std::string("it") : what(c);
    item += " is " + m.ValueWords(c.Path, wordsValue(c.Now, c.NowDisplay)) + " now";
    switch (c.Reason) {
      case ChangedSinceError::Why::kMoved:
        item += ", not " + m.ValueWords(c.Path, wordsValue(c.Left));
        break;
      case ChangedSinceError::Why::kUnconfirmed:
        item += ", neither what this change sent nor what was there before";
        break;
      case ChangedSinceError::Why::kNeverRead:
        item += ", and what this change left there was never read back";
        break;
    }
    if (!items.empty()) items += "; ";
    items += item;
  }
  if (e.Conflicts.size() > kShown) items += fmt::format("; and {} more", e.Conflicts.size() - kShown);
  std::string head;
  if (one) {
    // Only a moved value proves a later change. The other two reasons mean that what this change
    // left is not known for sure, so the head says "may have been".
    const bool sure = e.Conflicts[0].Reason == ChangedSinceError::Why::kMoved;
    head = what(e.Conflicts[0]) + (sure ? " was changed after this change: " : " may have been changed since: ");
  } else {
    head = fmt::format("{} settings were changed after this change: ", e.Conflicts.size());
  }
  // The kind is used as a verb in "or undo anyway", so an empty one needs a default.
  const std::string_view kind = e.Kind.empty() ? std::string_view("undo") : std::string_view(e.Kind);
  return fmt::format("{}{}. Look in Recent changes for who changed {}, or {} anyway to put {} back.", head, items,
                     one ? "it" : "them", kind, one ? "it" : "them");
}

// Rewrites the message in steps, and their order matters: paths are replaced last, because
// SettingWords brings in labels that people typed, and the earlier steps would otherwise cut into
// those.
std::string Service::ErrorWords(const base::Error& err) const {
  if (!err) return std::string();
  if (const auto* changed = base::As<ChangedSinceError>(err); changed && !changed->Conflicts.empty()) {
    return changedSinceWords(*changed);
  }
  std::string text = err.Message();
  // Takes the message of the error inside, so the wrapper's own wording does not reach the reader.
  if (const auto* stopped = base::As<StoppedError>(err)) text = stopped->Err.Message();

  // Keeps what stands before the parser's text and the value after it. "x: strconv.ParseFloat:
  // parsing "abc": invalid syntax" becomes "x: the console takes a number there, and the value was
  // "abc"".
  if (auto at = text.find(kParseFailure); at != std::string::npos) {
    std::string rest = text.substr(at + kParseFailure.size());
    if (base::HasSuffix(rest, ": invalid syntax"))
      rest.resize(rest.size() - std::string_view(": invalid syntax").size());
    text = text.substr(0, at) + "the console takes a number there, and the value was " + rest;
  }

  {
    // Drops "console: " wherever it occurs, since wrapped errors can repeat it: "console: a:
    // console: b" becomes "a: b". The step of 9 is the length of that text.
    std::string kept;
    size_t from = 0;
    for (size_t at; (at = text.find("console: ", from)) != std::string::npos; from = at + 9)
      kept.append(text, from, at - from);
    kept.append(text, from, std::string::npos);
    text = std::move(kept);
  }

  std::string out;
  re2::StringPiece input(text), match;
  size_t pos = 0;
  // The match points into text, and its position is found from that pointer, so text must stay
  // unchanged during the loop; the result is built in out.
  while (pos <= text.size() && ConsolePathPattern().Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - text.data());
    out.append(text, pos, start - pos);
    out += SettingWords(std::string_view(match.data(), match.size()));
    pos = start + match.size();
    // An empty match would leave the position where it is and the loop would not end. What remains
    // is appended below.
    if (match.empty()) break;
  }
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

// ---- What the console took ----

namespace {

// Whether what the console holds is what was asked: texts in any case
// (or the console's display of them), numbers within what the console
// rounds them to.
bool tookIt(const osc::Value& asked, const state::Value& holds) {
  // Asked text is compared with the held value and then with its display, so a choice asked for by
  // name matches even if the console holds it as a number.
  if (const auto* text = std::get_if<std::string>(&asked)) {
    if (const auto* now = std::get_if<std::string>(&holds.Value); now && base::EqualFold(*now, *text)) return true;
    return !holds.Display.empty() && base::EqualFold(holds.Display, *text);
  }
  std::optional<double> want = numberOf(asked);
  // A bool is compared as 1 or 0, the form in which a switch may be held.
  if (const auto* b = std::get_if<bool>(&asked)) want = *b ? 1.0 : 0.0;
  // A value that is neither text, number nor bool cannot be compared, so it raises no complaint.
  if (!want) return true;
  std::optional<double> have = state::Number(holds.Value);
  if (!have) return false;
  // The margin is 2 percent but at least 0.05. Asked for 1000, anything from 980 to 1020 passes;
  // asked for 0 or 1, the margin is 0.05, and the two rules meet at 2.5.
  return std::fabs(*have - *want) <= std::max(0.05, std::fabs(*want) * 0.02);
}

}  // namespace

// Lists the settings that do not hold what was asked. Without a cache there is nothing to compare
// with, and the list is empty.
std::vector<Service::Kept> Service::KeptOf(const std::vector<SetRequest>& asked) const {
  std::vector<Kept> out;
  if (!Cache) return out;
  std::set<std::string, std::less<>> seen;
  // The last of a path asked twice is what it should hold.
  for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
    // The walk runs from the end, so the first sight of a path is its last request and earlier
    // ones are skipped. For a=1, b=2, a=3 it checks a=3 and then b=2, and the reversal at the end
    // lists b before a.
    if (!seen.insert(it->Path).second) continue;
    std::optional<state::Value> now = Cache->Get(it->Path);
    if (!now) {
      // No Holds marks a path the cache has no value for, which KeptWords puts as a missing
      // setting.
      out.push_back(Kept{.Path = it->Path});
      continue;
    }
    // Compares with the cache as it is now, so the call is of use after the console's answers have
    // come in.
    if (tookIt(it->Value, *now)) continue;
    std::string holds = now->Display;
    if (holds.empty()) holds = console::DefaultText(now->Value);
    out.push_back(Kept{.Path = it->Path, .Holds = std::move(holds)});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Returns an empty text when everything was taken, so a caller can add the result without a check.
// Otherwise a setting reads "name at value", or says that the console has no such setting.
std::string Service::KeptWords(const std::vector<Kept>& kept) const {
  if (kept.empty()) return std::string();
  std::string out = "the console kept ";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += "; ";
    const Kept& k = kept[i];
    out += ShortWords(k.Path);
    out += k.Holds ? " at " + *k.Holds : ": it has no such setting";
  }
  return out;
}

}  // namespace tovanel::assistant
