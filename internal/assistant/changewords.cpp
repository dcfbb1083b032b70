// The words for a setting inside a sentence, a setting's short name, the
// sentence for undoing one change and the plain form of an error.

#include <algorithm>
#include <cmath>
#include <cstdio>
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

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string plainName(std::string_view kind, std::string_view num) {
  std::string_view word = KindName(kind);
  std::string k = word.empty() ? base::ToUpper(kind) : std::string(word);
  return k + " " + std::string(num);
}

// The strip's own label: not empty, and not just its kind and number.
std::string ownLabel(const Model& m, std::string_view kind, std::string_view num) {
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
    if (i > 0 && (tail[i - 1] == "eq" || tail[i - 1] == "peq") &&
        RE2::FullMatch(tail[i], EQBandParamPattern(), &digit, &letter)) {
      out.push_back(fmt::format("band {}", digit));
      out.emplace_back(letter == "g" ? "gain" : letter == "f" ? "frequency" : "width");
      continue;
    }
    std::string_view w;
    if (i + 1 < tail.size()) w = SectionWord(tail[i]);
    if (w.empty()) w = ParamWord(tail[i]);
    if (w.empty()) w = tail[i];
    out.emplace_back(w);
  }
  return out;
}

std::string valueWords(std::string_view last, const osc::Value& v, const std::string& display) {
  static constexpr std::string_view kLevels[] = {"1g",  "2g",  "3g",  "4g",   "5g",  "6g",
                                                 "fdr", "lvl", "thr", "gain", "trim"};
  auto n = numberOf(v);
  if (n && std::find(std::begin(kLevels), std::end(kLevels), last) != std::end(kLevels)) {
    if (*n <= -144) return "off (\u2212\u221e dB)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", *n);  // the nearest tenth, ties to even
    std::string s = buf;
    if (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + " dB";
  }
  if (!display.empty()) return display;
  if (const auto* s = std::get_if<std::string>(&v)) {
    // An emptied text reads as what it is, not as a sentence cut short.
    if (s->empty()) return last == "name" ? "no name" : "nothing";
    return *s;
  }
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  if (n) return plain(*n);
  return std::string();
}

bool truthy(const osc::Value& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* s = std::get_if<std::string>(&v)) {
    return *s == "1" || base::EqualFold(*s, "on") || base::EqualFold(*s, "true");
  }
  if (auto n = numberOf(v)) return *n != 0;
  return false;
}

}  // namespace

std::string Service::stripWho(const assistant::Model& m, std::string_view kind, std::string_view num) const {
  std::string own = ownLabel(m, kind, num);
  return own.empty() ? plainName(kind, num) : own;
}

std::string Service::SettingWords(std::string_view path) const {
  auto segs = segments(path);
  if (segs.size() < 2) return "a console setting";
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  std::string name = plainName(segs[0], segs[1]);
  if (std::string own = ownLabel(m, segs[0], segs[1]); !own.empty()) name += fmt::format(" ({})", own);
  if (segs.size() == 2) return name;
  auto words = TailWords(std::span<const std::string_view>(segs).subspan(2));
  return fmt::format("the {} on {}", join(words), name);
}

std::string Service::ShortWords(std::string_view path) const {
  auto segs = segments(path);
  if (segs.size() < 2) return "a console setting";
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  std::string who = stripWho(m, segs[0], segs[1]);
  if (segs.size() == 2) return who;
  return who + " " + join(settingTail(std::span<const std::string_view>(segs).subspan(2)));
}

std::string Service::UndoWords(const Change& c) const {
  auto segs = segments(c.Path);
  if (segs.size() < 3) return "a console setting goes back to how it was";
  const auto memo = SharedModel();
  const assistant::Model& m = memo->Model();
  std::string who = stripWho(m, segs[0], segs[1]);
  std::string_view last = segs.back();
  auto tail = settingTail(std::span<const std::string_view>(segs).subspan(2));
  if (last == "on") {
    tail.pop_back();
    std::string name = join(tail);
    if (name.empty()) name = "switch";
    return fmt::format("{} {} goes back {}", who, name, truthy(c.Before) ? "on" : "off");
  }
  if (last == "mute" && segs.size() == 3) return who + (truthy(c.Before) ? " is muted again" : " is unmuted again");
  return fmt::format("{} {} goes back to {}", who, join(tail), valueWords(last, c.Before, c.BeforeDisplay));
}

std::string Service::ErrorWords(const base::Error& err) const {
  if (!err) return std::string();
  std::string text = err.Message();
  if (const auto* stopped = base::As<StoppedError>(err)) text = stopped->Err.Message();

  if (auto at = text.find(kParseFailure); at != std::string::npos) {
    std::string rest = text.substr(at + kParseFailure.size());
    if (base::HasSuffix(rest, ": invalid syntax"))
      rest.resize(rest.size() - std::string_view(": invalid syntax").size());
    text = text.substr(0, at) + "the console takes a number there, and the value was " + rest;
  }

  {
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
  while (pos <= text.size() && ConsolePathPattern().Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t start = static_cast<size_t>(match.data() - text.data());
    out.append(text, pos, start - pos);
    out += SettingWords(std::string_view(match.data(), match.size()));
    pos = start + match.size();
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
  if (const auto* text = std::get_if<std::string>(&asked)) {
    if (const auto* now = std::get_if<std::string>(&holds.Value); now && base::EqualFold(*now, *text)) return true;
    return !holds.Display.empty() && base::EqualFold(holds.Display, *text);
  }
  std::optional<double> want = numberOf(asked);
  if (const auto* b = std::get_if<bool>(&asked)) want = *b ? 1.0 : 0.0;
  if (!want) return true;
  std::optional<double> have = state::Number(holds.Value);
  if (!have) return false;
  return std::fabs(*have - *want) <= std::max(0.05, std::fabs(*want) * 0.02);
}

}  // namespace

std::vector<Service::Kept> Service::KeptOf(const std::vector<SetRequest>& asked) const {
  std::vector<Kept> out;
  if (!Cache) return out;
  std::set<std::string, std::less<>> seen;
  // The last of a path asked twice is what it should hold.
  for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
    if (!seen.insert(it->Path).second) continue;
    std::optional<state::Value> now = Cache->Get(it->Path);
    if (!now) {
      out.push_back(Kept{.Path = it->Path});
      continue;
    }
    if (tookIt(it->Value, *now)) continue;
    std::string holds = now->Display;
    if (holds.empty()) holds = console::DefaultText(now->Value);
    out.push_back(Kept{.Path = it->Path, .Holds = std::move(holds)});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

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
