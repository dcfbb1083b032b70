/*
 * Puts console and band data into plain words and answers questions about the console's values and
 * strips. The wording helpers build on one another, as PlugWords does on GroupWords and
 * PlainMixName on SlotLabel. On and Same read numbers through NumberAt, so one rule decides what
 * counts as a number. Finding a source's channel takes two steps: the channel given in the band
 * file is tried first, then a ConsoleNames index is searched by name. Nothing is kept between
 * calls but the fixed abbreviation table.
 */
#include "internal/stage/plain.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/library/entry.h"
#include "internal/stage/patterns.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/words.h"
#include "internal/state/cache.h"

namespace tovanel::stage {

namespace {

// Strip-name abbreviations spelt out (compared in capitals).
const Table<std::string>& SpeltOut() {
  // Built on the first call and then reused. Keys have to be in capitals, as PlainSourceName
  // upper-cases a word before looking it up: "Gtr" is found as "GTR".
  static const Table<std::string> t = {
      {"AG", "acoustic"},      {"EG", "electric"}, {"KB", "keys"},    {"KEYS", "keys"},   {"OH", "overheads"},
      {"OHS", "overheads"},    {"BGV", "backing vocal"}, {"BOT", "bottom"}, {"BTM", "bottom"}, {"GTR", "guitar"},
      {"TRK", "tracks"},       {"TRX", "tracks"},  {"VOC", "vocal"},  {"VOX", "vocal"},   {"IN", "in"},
      {"TOP", "top"},          {"OUT", "out"},
  };
  return t;
}

// The words for a socket group: "stage box A, input", "console input"...
std::string GroupWords(const std::string& group) {
  // Each phrase ends in the noun that the number belongs to, because PlugWords adds the number, or
  // a plural "s" and two numbers, straight after it.
  if (group == "A" || group == "B" || group == "C") return "stage box " + group + ", input";
  if (group == "LCL") return "console input";
  if (group == "CRD") return "card channel";
  if (group == "MOD") return "expansion card channel";
  if (group == "USB") return "USB audio channel";
  return group + " input";
}

// A strip's text against a band's: the strip's must not be empty; both are
// trimmed and compared without regard to case.
bool NamesMatch(std::string_view strip, std::string_view band) {
  // Without this check an unnamed strip would match a source that has no name either.
  if (strip.empty()) return false;
  return base::EqualFoldUnicode(base::TrimSpaceUnicode(strip), base::TrimSpaceUnicode(band));
}

}  // namespace

std::string trimmed(std::string_view s) { return std::string(base::TrimSpaceUnicode(s)); }

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// A partial match: the pattern may hit anywhere in the text unless it carries its own anchors.
bool Matches(std::string_view text, const re2::RE2& re) { return re2::RE2::PartialMatch(text, re); }

std::string UpperFirst(std::string_view s) {
  const base::Rune r = base::DecodeRune(s);
  if (r.len == 0) return "";
  // The first character is cut by its decoded length, so a letter of several bytes is not split,
  // and the upper-case form may differ in length.
  return base::ToUpperUnicode(s.substr(0, r.len)) + std::string(s.substr(r.len));
}

// A console value as the state cache's number rule reads it.
std::optional<double> NumberAt(const assistant::Values& values, std::string_view path) {
  const assistant::Value* v = values.Find(path);
  if (!v) return std::nullopt;
  if (auto* d = std::get_if<double>(v)) return state::Number(osc::Value(*d));
  if (auto* s = std::get_if<std::string>(v)) return state::Number(osc::Value(*s));
  // A value that is neither a double nor a string gives none, as a missing one does.
  return std::nullopt;
}

void to_json(base::Json& j, const RoomFeed& v) { base::ToJSON(j, v); }

std::string PlainSourceName(std::string_view name) {
  std::vector<std::string> words;
  size_t start = 0;
  // Runs one step past the end so that the last word is closed as if a separator followed.
  // Doubled, leading and trailing separators yield no empty words. A space is not a separator:
  // "KICK IN" stays one word here.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '.' && name[i] != '_') continue;
    if (i > start) words.emplace_back(name.substr(start, i - start));
    start = i + 1;
  }
  std::string out;
  for (const std::string& w : words) {
    const std::string upper = base::ToUpperUnicode(w);
    std::string plain;
    if (auto it = SpeltOut().find(upper); it != SpeltOut().end()) {
      // Longer words in capitals are lowered, while those of one or two bytes stay: "KICK_DI"
      // becomes "Kick DI". A word in mixed case is kept as written.
      plain = it->second;
    } else if (upper == w && w.size() > 2) {
      plain = base::ToLowerUnicode(w);
    } else {
      plain = w;
    }
    if (!out.empty()) out += ' ';
    out += plain;
  }
  // A name made up of separators alone, such as "__", comes back as it is.
  if (out.empty()) return std::string(name);
  return UpperFirst(out);
}

std::string JoinAnd(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  std::string out = words.front();
  for (size_t i = 1; i < words.size(); ++i) out += (i + 1 == words.size() ? " and " : ", ") + words[i];
  return out;
}

std::string PlugWords(std::string_view socket) {
  const std::optional<SocketRefParts> parts = MatchSocketRef(socket);
  if (!parts) return std::string(socket);
  const std::string words = GroupWords(std::string(parts->Group));
  if (parts->Last.empty()) return fmt::format("{} {}", words, parts->First);
  return fmt::format("{}s {} and {}", words, parts->First, parts->Last);
}

std::string ConsoleName(std::string_view text) {
  std::string out;
  int kept = 0;
  for (size_t i = 0; i < text.size() && kept < 16;) {
    const base::Rune r = base::DecodeRune(text.substr(i));
    // A backslash is skipped without using up one of the 16 places, so the limit applies to what
    // is kept.
    if (text[i] != '\\') {
      out.append(text.substr(i, r.len));
      ++kept;
    }
    i += r.len;
  }
  return out;
}

std::string DBWords(double db) {
  // A level that rounds to nothing is "0 dB", never "+0" or "−0".
  if (std::round(db) == 0) return "0 dB";
  std::string out = fmt::format("{:+.0f} dB", std::round(db));
  if (auto minus = out.find('-'); minus != std::string::npos) out.replace(minus, 1, "\u2212");
  return out;
}

// Adding 0.0 turns a negative zero into a plain one: -0.3 rounds to -0.0, which could otherwise
// print with a minus sign.
std::string FmtHz(double hz) { return base::FormatFloat(std::round(hz) + 0.0, 'f') + " Hz"; }

std::string SlotLabel(const assistant::Strip& strip) {
  if (!strip.Name.empty()) return strip.Name;
  if (strip.Kind == "bus") return fmt::format("Bus {}", strip.Num);
  if (strip.Kind == "main") return fmt::format("Main {}", strip.Num);
  return fmt::format("Mix {}", strip.Num);
}

std::string PlainMixName(const assistant::Strip& strip) {
  if (!strip.Name.empty()) return strip.Name;
  if (strip.Kind == "main" && strip.Num == 1) return "Main mix";
  return SlotLabel(strip);
}

// Differs from SlotLabel for an unnamed bus: bus 3 is "Mix 3" here and "Bus 3" there.
std::string RoomName(const assistant::Strip& strip) {
  if (!strip.Name.empty()) return strip.Name;
  if (strip.Kind == "main") return PlainMixName(strip);
  return fmt::format("Mix {}", strip.Num);
}

bool On(const assistant::Values& values, std::string_view path) {
  auto n = NumberAt(values, path);
  // A value that is missing or does not read as a number counts as off.
  return n && *n != 0;
}

bool Same(const assistant::Values& values, std::string_view path, const osc::Value& wanted) {
  const assistant::Value* current = values.Find(path);
  if (!current) return false;
  // Numeric types and switches are brought to one double, so the console may hold the value as a
  // number or as text. The wanted value holds one type, so at most one of these lines applies.
  std::optional<double> number;
  if (auto* i = std::get_if<int32_t>(&wanted)) number = *i;
  if (auto* i = std::get_if<int64_t>(&wanted)) number = static_cast<double>(*i);
  if (auto* f = std::get_if<float>(&wanted)) number = *f;
  if (auto* d = std::get_if<double>(&wanted)) number = *d;
  if (auto* b = std::get_if<bool>(&wanted)) number = *b ? 1.0 : 0.0;
  if (number) {
    auto now = NumberAt(values, path);
    // Decimal steps of 0.05 land a hair either side of it in binary; a
    // step of 0.05 is a change.
    return now && std::fabs(*now - *number) < 0.05 - 1e-9;
  }
  if (auto* text = std::get_if<std::string>(&wanted)) {
    auto* now = std::get_if<std::string>(current);
    // A current value that is not text is compared as if it were empty.
    return base::EqualFoldUnicode(now ? *now : std::string(), *text);
  }
  return false;
}

std::optional<RoomFeed> DirectFeed(const assistant::Values& values, std::string_view mix) {
  const std::string base(mix);
  const std::string in = values.Str(base + "/dir/in");
  if (!values.On(base + "/dir/on")) return std::nullopt;
  if (in.empty() || in == "OFF") return std::nullopt;
  // A missing level is reported as 0 dB, and Pre keeps its default of false.
  return RoomFeed{.Path = base + "/dir",
                  .What = "Direct input " + in,
                  .Kind = "dir",
                  .LevelDB = NumberAt(values, base + "/dir/lvl").value_or(0)};
}

namespace {

bool NameIsASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

ConsoleNames::ConsoleNames(const assistant::Model& model) {
  // The channels are walked in the model's map (by path text, not by
  // number) instead of looked up one by one.
  constexpr std::string_view kCh = "/ch/";
  named_.reserve(40);
  // Starts at the first key not below "/ch/" and stops at the first without that prefix, so other
  // strips are not visited.
  for (auto it = model.Strips.LowerBound(kCh); it != model.Strips.end() && it->first.starts_with(kCh); ++it) {
    const std::string_view digits = std::string_view(it->first).substr(kCh.size());
    // Deeper paths and leading zeros are passed over, so "/ch/1" counts but "/ch/01" does not, and
    // a channel cannot be listed twice.
    if (digits.empty() || digits.size() > 2 || digits[0] == '0') continue;
    int ch = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        // Zero makes the range check below refuse the key.
        ch = 0;
        break;
      }
      ch = ch * 10 + (c - '0');
    }
    if (ch < 1 || ch > 40) continue;
    const std::string& name = it->second.Name;
    if (name.empty()) continue;
    // A name that starts and ends in a printable ASCII character has nothing
    // to trim.
    auto plain = [](char c) { return c > ' ' && c < 0x7f; };
    const std::string_view have = plain(name.front()) && plain(name.back()) ? std::string_view(name)
                                                                             : base::TrimSpaceUnicode(name);
    named_.push_back({.Channel = ch, .Name = have, .ASCII = NameIsASCII(have)});
  }
  // Path order puts "/ch/10" before "/ch/2". Lowest returns its first match, so it needs the names
  // sorted by number.
  std::sort(named_.begin(), named_.end(), [](const Named& a, const Named& b) { return a.Channel < b.Channel; });
}

int ConsoleNames::Lowest(std::string_view name) const {
  const std::string_view wanted = base::TrimSpaceUnicode(name);
  const bool ascii = NameIsASCII(wanted);
  for (const Named& n : named_) {
    // Two ASCII names of different lengths differ whatever their case; a
    // letter beyond ASCII may fold to one in it (the Kelvin sign to k).
    if (ascii && n.ASCII && n.Name.size() != wanted.size()) continue;
    if (base::EqualFoldUnicode(n.Name, wanted)) return n.Channel;
  }
  return 0;
}

namespace {

// The band file's own channel, when the console's strip there is planned
// for the source; else 0.
int PlannedChannel(const assistant::Model& model, const band::Source& source) {
  if (source.Channel < 1 || source.Channel > 40) return 0;
  const assistant::Strip* s = model.StripAt("/ch/" + std::to_string(source.Channel));
  if (!s) return 0;
  std::string_view socket = source.Port;
  // A pair of sockets is matched by its first one: "A.3-4" is cut to "A.3". A dash at the very
  // start is left alone.
  if (auto dash = socket.find('-'); dash != std::string_view::npos && dash > 0) socket = socket.substr(0, dash);
  // A strip's own name decides whenever it has one: if channel 1 is named "Snare", a source "Kick"
  // planned for it is refused, even if the socket agrees. An unnamed strip is accepted by its
  // source name or its socket, or when name, source and source name are all blank.
  const bool planned = NamesMatch(s->Name, source.Name) ||
                       (s->Name.empty() && NamesMatch(s->SourceName, source.Name)) ||
                       (s->Name.empty() && !socket.empty() && NamesMatch(s->Source, socket)) ||
                       (s->Name.empty() && s->Source.empty() && s->SourceName.empty());
  return planned ? static_cast<int>(source.Channel) : 0;
}

}  // namespace

int ConsoleChannel(const assistant::Model& model, const band::Source& source, const ConsoleNames& names) {
  // The planned channel wins even if a lower channel bears the same name.
  if (const int ch = PlannedChannel(model, source)) return ch;
  return names.Lowest(source.Name);
}

int ConsoleChannel(const assistant::Model& model, const band::Source& source) {
  if (const int ch = PlannedChannel(model, source)) return ch;
  // The index is built only after the planned channel fails, which spares a walk of the strips. It
  // is a temporary, but only a number leaves it, so no view outlives it.
  return ConsoleNames(model).Lowest(source.Name);
}

std::optional<band::Musician> AsTyped(const band::File& file, const band::Musician* musician) {
  if (!musician) return std::nullopt;
  // Works on a copy, so the musician in the band file keeps the empty value.
  band::Musician out = *musician;
  if (TypedAsLead(file, out)) out.Sings = "lead";
  return out;
}

bool TypedAsLead(const band::File& file, const band::Musician& musician) {
  // The order matters: Mix and Vocals are both optional and have to be present before Lead is
  // read.
  return musician.Sings.empty() && file.Mix && file.Mix->Vocals &&
         base::EqualFoldUnicode(file.Mix->Vocals->Lead, musician.Name);
}

std::vector<band::Source> VenueSources(const band::File& file) {
  std::vector<band::Source> out;
  if (!file.Venue) return out;
  const band::Venue& v = *file.Venue;
  auto take = [&](const band::Source& s) {
    // Sources without a channel are dropped here, so callers get only placed ones, in the order
    // room mic, talkback, MD mic.
    if (s.Channel > 0) out.push_back(s);
  };
  if (v.RoomMic) take(v.RoomMic->Source);
  if (v.Talkback && v.Talkback->Source) take(*v.Talkback->Source);
  // The talkback's source is optional in itself, hence the second check above; the two mics hold
  // theirs directly.
  if (v.MDMic) take(v.MDMic->Source);
  return out;
}

bool IsGroup(const band::Musician& musician) {
  // Name and role are searched together, so a musician named "Youth Choir" counts whatever the
  // role says. The words match as substrings: "singers" is found in "Backing Singers" but not in
  // "singer".
  const std::string text = base::ToLowerUnicode(musician.Name + " " + musician.Role);
  for (std::string_view word : {"choir", "praise team", "singers", "ensemble", "chorus"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  // Last resort for roles that hold none of these words but that the library puts in the choir
  // family. Only the role is asked about here, not the name.
  return library::Family(musician.Role) == "choir";
}

}  // namespace tovanel::stage
