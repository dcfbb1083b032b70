/*
 * Turns labels typed on console strips and mixes into people's names and mix types. ChannelPeople
 * gathers the known people, from the band file first and then from channel labels read with
 * PersonIn. GuessMix takes such a list, tests a mix's label against the patterns in a fixed order,
 * and gives a person it finds in the known spelling. Where a label fits several patterns, the
 * order of the tests decides. An empty string in the results means no person.
 */
#include "internal/stage/people.h"

#include <algorithm>
#include <string>

#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/labelmemo.h"
#include "internal/stage/patterns.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/words.h"

namespace tovanel::stage {

namespace {

bool Separator(char c) {
  switch (c) {
    case ' ': case '.': case '_': case '-': case '/': case '(': case ')': case ',': case ':': case '+':
      return true;
    default:
      return false;
  }
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const base::Rune r = base::DecodeRune(s.substr(i));
    out.push_back(r.r);
    i += r.len;
  }
  return out;
}

// First letter upper case, the rest lower case: PASTOR and pastor give Pastor.
std::string Capitalised(std::string_view word) {
  const base::Rune r = base::DecodeRune(word);
  return base::ToUpperUnicode(word.substr(0, r.len)) + base::ToLowerUnicode(word.substr(r.len));
}

bool Title(std::string_view lower) { return TitleWords().contains(lower); }

// The first word of a name (split at white space), lower case.
std::string FirstWord(std::string_view name) {
  const std::string_view t = base::TrimSpaceUnicode(name);
  size_t end = 0;
  while (end < t.size()) {
    const base::Rune r = base::DecodeRune(t.substr(end));
    if (base::IsSpace(r.r)) break;
    end += r.len;
  }
  return base::ToLowerUnicode(t.substr(0, end));
}

// The suffix of a NAME.IEM mix as the type it stands for.
const Table<std::string>& SuffixTypes() {
  // GuessMix looks the suffix up in upper case with at(), so a suffix added to MixNamePattern
  // needs a row here as well.
  static const Table<std::string> t = {{"IEM", "iem"}, {"WEDGE", "wedge"}, {"PHONES", "headphones"}, {"MIX", "iem"}};
  return t;
}

}  // namespace

const std::vector<std::string>& MixTypes() {
  static const std::vector<std::string> t = {"house", "iem", "wedge", "headphones", "room",
                                             "stream", "group", "fx", "unknown"};
  return t;
}

bool PersonalMixType(std::string_view type) { return type == "iem" || type == "wedge" || type == "headphones"; }

// The loop runs one step past the end so that the last token is stored too; runs of separators
// give no empty tokens. "KEYS.IEM" gives "KEYS" at i = 4 and "IEM" at i = 8.
std::vector<std::string> NameTokens(std::string_view name) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !Separator(name[i])) continue;
    if (i > start) out.emplace_back(name.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// Wants a capital first and a lower case letter later, with just letters and apostrophes after the
// first: "O'Brien" passes, while "ANNA", "Anna2" and "J" do not.
bool NameWord(std::string_view word) {
  const std::vector<char32_t> r = Runes(word);
  if (r.size() < 2 || !base::IsUpperLetter(r[0])) return false;
  bool lower = false;
  for (size_t i = 1; i < r.size(); ++i) {
    if (!base::IsLetter(r[i]) && r[i] != U'\'') return false;
    lower = lower || base::IsLowerLetter(r[i]);
  }
  return lower;
}

bool IsLetters(std::string_view text) {
  const std::vector<char32_t> r = Runes(text);
  return !r.empty() && std::all_of(r.begin(), r.end(), [](char32_t c) { return base::IsLetter(c); });
}

// The order of the tests matters: filler words and numbers are skipped, a title is kept in any
// case of letters, and only then can one unsuitable word reject the whole label. More than three
// kept words are not taken for a name either.
std::string PersonIn(std::string_view name) {
  std::vector<std::string> kept;
  const bool dotted = name.find('.') != std::string_view::npos;
  for (const std::string& word : NameTokens(name)) {
    const std::string lower = base::ToLowerUnicode(word);
    if (NonNameWords().contains(lower)) continue;
    if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (Title(lower)) {
      kept.push_back(Capitalised(word));
      continue;
    }
    if (MoreNonNameWords().contains(lower)) return "";
    const bool upper = base::ToUpperUnicode(word) == word;
    // A word all in capitals counts only as the first one kept, and only in a label with a dot. If
    // no word table holds it, "ANNA.2" gives "Anna", while "ANNA 2" gives nothing.
    if (!NameWord(word) && !(kept.empty() && word.size() > 2 && upper && IsLetters(word) && dotted)) return "";
    kept.push_back(upper ? Capitalised(word) : word);
  }
  if (kept.empty() || kept.size() > 3) return "";
  std::string out = kept.front();
  for (size_t i = 1; i < kept.size(); ++i) out += " " + kept[i];
  return out;
}

// Compares first words by at most four leading bytes: "Jon" and "Jonas" agree on three, "Al" and
// "Alan" share too few. A title as first word says nothing about who is meant, so then the full
// names must be equal but for case.
bool SamePerson(std::string_view a, std::string_view b) {
  const std::string x = FirstWord(a), y = FirstWord(b);
  if (x.empty() || y.empty()) return false;
  if (Title(x) || Title(y)) return base::EqualFoldUnicode(a, b);
  if (x == y) return true;
  const size_t n = std::min({size_t{4}, x.size(), y.size()});
  if (n < 3) return false;
  return x.compare(0, n, y, 0, n) == 0;
}

// Looks for an equal name in the whole list before trying the loose comparison. With "Jonas" and
// "Jon" stored in that order, "jon" finds "Jon", not the earlier "Jonas".
std::string KnownPeople::Find(std::string_view name) const {
  if (name.empty()) return "";
  for (const std::string& e : names_) {
    if (base::EqualFoldUnicode(e, name)) return e;
  }
  for (const std::string& e : names_) {
    if (SamePerson(e, name)) return e;
  }
  return "";
}

void KnownPeople::Add(std::string_view name) {
  if (name.empty() && !names_.empty()) return;
  for (const std::string& e : names_) {
    if (base::EqualFoldUnicode(e, name)) return;
  }
  names_.emplace_back(name);
}

LabelPersons& LabelPersonsOf(const Service& svc) { return svc.State<LabelPersons>(); }

// The file's musicians go in first, so their spelling is the one Find returns later. Labels are
// checked with Find and not just Add, so "Jon" on a strip does not become a second person beside
// "Jonas". Each path in model.Order must have its strip, as at() requires.
KnownPeople ChannelPeople(const assistant::Model& model, const band::File* file, LabelPersons& persons) {
  KnownPeople out;
  if (file) {
    for (const band::Musician& m : file->Musicians) {
      if (!IsGroup(m)) out.Add(m.Name);
    }
  }
  for (const std::string& path : model.Order) {
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    const std::string p = persons.Of(s.Label, [&] { return PersonIn(s.Label); });
    if (!p.empty() && out.Find(p).empty()) out.Add(p);
  }
  return out;
}

MixGuess GuessMix(std::string_view kind, int num, std::string_view name, const KnownPeople& known) {
  const NamePatterns& p = Patterns();
  const std::string t(base::TrimSpaceUnicode(name));
  const std::string named = "named " + t;
  auto resolve = [&](const std::string& person) {
    std::string e = known.Find(person);
    return e.empty() ? person : e;
  };
  auto owner = [&] { return resolve(PersonIn(t)); };

  std::string who, suffix;
  // An explicit suffix beats every pattern below. The part before the dot skips PersonIn, so
  // "KEYS.IEM" keeps "KEYS" when nobody known fits it.
  if (kind != "main" && re2::RE2::FullMatch(t, p.MixNamePattern, &who, &suffix)) {
    return {SuffixTypes().at(base::ToUpperUnicode(suffix)), resolve(who), named};
  }
  const bool stream = Matches(t, p.StreamPattern), iem = Matches(t, p.IEMPattern);
  const bool roomy = Matches(t, p.RoomNamePattern) || Matches(t, p.EverydayRoomPattern);
  if (kind == "main") {
    if (num == 1 && (t.empty() || (!stream && !iem))) return {"house", "", "the console's main mix"};
    if (t.empty()) return {"house", "", "one of the console's mains"};
    if (stream) return {"stream", "", named};
    if (iem) return {"iem", owner(), named};
    // A room word overrules the wedge word: "Lobby Monitor" is house on a main, and room on other
    // kinds through the earlier room test below.
    if (Matches(t, p.WedgePattern) && !roomy) return {"wedge", owner(), named};
    return {"house", "", named};
  }
  if (t.empty()) return {"unknown", "", "no name"};
  if (Matches(t, p.PhonesPattern)) return {"headphones", owner(), named};
  if (iem) return {"iem", owner(), named};
  if (stream) return {"stream", "", named};
  if (roomy) return {"room", "", named};
  if (Matches(t, p.WedgePattern)) return {"wedge", owner(), named};
  const std::string person = PersonIn(t);
  if (!person.empty()) {
    // Only a known person is accepted this early. An unknown one waits until the end, because a
    // word like "Plate" also has the shape of a name.
    if (std::string e = known.Find(person); !e.empty()) return {"iem", e, "named for " + e};
  }
  const bool reverb = Matches(t, p.ReverbPattern), delay = Matches(t, p.DelayPattern);
  // Must come before the house test, since both patterns know "delay": a bus named "Delay" is fx,
  // a matrix of that name is house.
  if (kind == "bus" && (delay || reverb)) return {"fx", "", named};
  // Music words keep a mix out of house, so a bus named "Main Music" falls through to group.
  if (Matches(t, p.HousePattern) && !Matches(t, p.MusicOutPattern)) return {"house", "", named};
  if (kind == "bus") return {"group", "", named};
  if (reverb || delay) return {"room", "", named};
  // Buses and mains have returned by now, so an unknown name makes an iem mix only on the other
  // kinds.
  if (!person.empty()) return {"iem", person, "named for " + person};
  return {"unknown", "", named};
}

}  // namespace tovanel::stage
