/*
 * Turns the members of a line-up into parts, plain words, a key and counts, and maps the types to
 * and from JSON. Everything derived starts from a member's plays: BarePart and MemberWords reduce
 * the list to one part or phrase with the help of the instrument and word tables, Key and Combo
 * join these over the members, and Summarize adds the counts. Reading and writing JSON share one
 * field list per type, so a key changed there changes in both directions. Slug and Family stand
 * apart and work on plain text.
 */
#include "internal/library/entry.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/library/tables.h"

namespace tovanel::library {

namespace {

constexpr std::string_view kLeadVocal = "lead-vocal";
constexpr std::string_view kVocals = "vocals";

bool Has(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A missing key gives an empty string, which callers take as the sign to go on to their next rule.
// std::less<> lets find take the string_view without building a std::string.
std::string Lookup(const std::map<std::string, std::string, std::less<>>& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? std::string() : it->second;
}

// The member's part without the lead mark.
std::string BarePart(const Member& m) {
  std::string main = m.Main();
  // Reached by members who only sing, and also by an empty plays.
  if (main.empty()) return std::string(kVocals);
  const Instrument* in = FindInstrument(main);
  // An id the table lacks stands for itself: "kazoo" stays "kazoo", while "fiddle" becomes
  // "violin".
  return in ? in->Family : main;
}

// One member's words in a line-up description.
std::string MemberWords(const Member& m) {
  const std::string part = BarePart(m);
  const std::string main = m.Main();
  const bool lead = Has(m.Plays, kLeadVocal);
  // The first rule that fits wins. Mics come first, so someone with "headset-mic" and "lead-vocal"
  // stays a "headset mic" and doesn't become a singer.
  if (part == "speech") return Lookup(MicWords(), main);
  // This and "sfx" must be tested before the family "program", to which both belong, or they would
  // read "program audio".
  if (main == "computer") return "computer";
  if (main == "sfx") return "sound effects";
  if (part == "program") return "program audio";
  // The table's own word is for members who don't sing lead: "acoustic-piano" gives "piano", but
  // with "lead-vocal" it goes on to the nouns below and gives "singing keyboard player".
  if (!lead) {
    if (std::string word = Lookup(PartWords(), main); !word.empty()) return word;
  }
  if (part == kVocals) return lead ? "lead singer" : "backing singer";
  if (!lead) return part;
  if (std::string noun = Lookup(PlayerNouns(), part); !noun.empty()) return "singing " + noun;
  return "singing " + part + " player";
}

// The space in " mic" asks for a separate last word. Only words that pass here are counted and
// given a plural in Combo.
bool MicLike(std::string_view word) { return base::HasSuffix(word, " mic") || word == "lavalier"; }

using base::Field, base::kOmitEmpty;

constexpr auto kTrackFields =
    base::Fields(Field("name", &Track::Name, ""), Field("stereo", &Track::Stereo, kOmitEmpty, ""),
                 Field("iem_only", &Track::IEMOnly, kOmitEmpty, ""));

constexpr auto kMemberFields = base::Fields(
    Field("name", &Member::Name, ""), Field("plays", &Member::Plays, ""),
    Field("voice", &Member::Voice, kOmitEmpty, ""), Field("support", &Member::Support, kOmitEmpty, ""),
    Field("monitor", &Member::Monitor, kOmitEmpty, ""), Field("panelist", &Member::Panelist, kOmitEmpty, ""));

// Keys are written in the order of this list, and those marked kOmitEmpty are left out when empty.
constexpr auto kEntryFields =
    base::Fields(Field("id", &Entry::ID, ""), Field("band", &Entry::Band, ""),
                 Field("kind", &Entry::Kind, kOmitEmpty, ""), Field("template", &Entry::Template, kOmitEmpty, ""),
                 Field("lineup", &Entry::Lineup, ""), Field("genre", &Entry::Genre, ""),
                 Field("members", &Entry::Members, ""), Field("alternates", &Entry::Alternates, kOmitEmpty, ""),
                 Field("playback", &Entry::Playback, kOmitEmpty, ""), Field("routing", &Entry::Routing, kOmitEmpty, ""),
                 Field("source", &Entry::Source, kOmitEmpty, ""), Field("mbid", &Entry::MBID, kOmitEmpty, ""));

// A summary carries its entry's keys first, then these.
constexpr auto kSummaryFields = base::Fields(
    Field("size", &Summary::Size, ""), Field("combo", &Summary::Combo, ""), Field("key", &Summary::Key, ""),
    Field("drummers", &Summary::Drummers, ""), Field("featured", &Summary::Featured, ""),
    Field("support", &Summary::Support, ""), Field("panelists", &Summary::Panelists, kOmitEmpty, ""));

}  // namespace

std::string Member::Main() const {
  for (const auto& p : Plays) {
    if (p != kLeadVocal && p != kVocals) return p;
  }
  return {};
}

std::string Member::Sings() const {
  if (Has(Plays, kLeadVocal)) return "lead";
  if (Has(Plays, kVocals)) return "backing";
  return {};
}

std::string Member::Part() const {
  std::string part = BarePart(*this);
  if (Has(Plays, kLeadVocal)) part += "*";
  return part;
}

std::string Entry::Key() const {
  std::vector<std::string> parts;
  parts.reserve(Members.size());
  for (const auto& m : Members) parts.push_back(m.Part());
  // Sorting makes the key independent of the order of the members. The "*" is part of the sorted
  // text, so a singing guitarist and a silent one give different keys.
  std::sort(parts.begin(), parts.end());
  return fmt::format("{}", fmt::join(parts, ","));
}

std::string Entry::Combo() const {
  std::vector<std::string> words;
  words.reserve(Members.size());
  // Mics are counted in a first pass, because the total must be known where the first of them is
  // written.
  std::map<std::string, int, std::less<>> mic_counts;
  for (const auto& m : Members) {
    words.push_back(MemberWords(m));
    if (MicLike(words.back())) ++mic_counts[words.back()];
  }
  std::vector<std::string> out;
  std::map<std::string, bool, std::less<>> written;
  for (auto& w : words) {
    if (!MicLike(w)) {
      out.push_back(std::move(w));
      continue;
    }
    // Only mics are merged. Two backing singers stay two separate phrases.
    int n = mic_counts[w];
    if (n == 1) {
      out.push_back(std::move(w));
    } else if (!written[w]) {
      written[w] = true;
      out.push_back(fmt::format("{} {}s", n, w));
    }
  }
  return fmt::format("{}", fmt::join(out, ", "));
}

Summary Entry::Summarize() const {
  Summary s;
  s.Entry = *this;
  s.Size = static_cast<int>(Members.size());
  s.Combo = Combo();
  s.Key = Key();
  for (const auto& m : Members) {
    // The main instrument decides, so drums listed second don't make a drummer. An id outside the
    // table gives a null pointer.
    const Instrument* in = FindInstrument(m.Main());
    if (in && in->Family == "drums") ++s.Drummers;
    // Each member counts on one side only, so Featured and Support add up to Size.
    if (m.Support) {
      ++s.Support;
    } else {
      ++s.Featured;
    }
    if (m.Panelist) ++s.Panelists;
  }
  return s;
}

std::string Slug(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  // Going byte by byte is enough, as "&" and "'" never occur inside a longer UTF-8 character.
  // "rock & roll" first becomes "rock  and  roll" with double spaces, and the pattern then folds
  // each run into one "-".
  for (char c : base::ToLowerUnicode(name)) {
    if (c == '&') {
      s += " and ";
    } else if (c != '\'') {
      s += c;
    }
  }
  re2::RE2::GlobalReplace(&s, SlugPattern(), "-");
  size_t start = s.find_first_not_of('-');
  if (start == std::string::npos) return {};
  // Some other character exists after the check above, so this search can't fail and the length is
  // at least 1.
  size_t end = s.find_last_not_of('-');
  return s.substr(start, end - start + 1);
}

std::string Family(std::string_view id) {
  const Instrument* in = FindInstrument(base::ToLowerUnicode(base::TrimSpaceUnicode(id)));
  return in ? in->Family : std::string();
}

void to_json(base::Json& j, const Track& v) { base::ToJSONWith(j, v, kTrackFields); }
void from_json(const base::Json& j, Track& v) { base::FromJSONWith(j, v, kTrackFields); }

void to_json(base::Json& j, const Member& v) { base::ToJSONWith(j, v, kMemberFields); }
void from_json(const base::Json& j, Member& v) { base::FromJSONWith(j, v, kMemberFields); }

void to_json(base::Json& j, const Entry& v) { base::ToJSONWith(j, v, kEntryFields); }
void from_json(const base::Json& j, Entry& v) { base::FromJSONWith(j, v, kEntryFields); }

void to_json(base::Json& j, const Summary& v) {
  base::ToJSONWith(j, v.Entry, kEntryFields);
  base::AppendJSONWith(j, v, kSummaryFields);
}

// Both reads take the same flat object. Size, key and counts are taken as they stand there and not
// worked out again from the members.
void from_json(const base::Json& j, Summary& v) {
  base::FromJSONWith(j, v.Entry, kEntryFields);
  base::FromJSONWith(j, v, kSummaryFields);
}

}  // namespace tovanel::library
