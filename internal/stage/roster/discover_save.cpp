// Saving a corrected first connect: the band file written new into the
// bands folder, the venue added and its floorplan given the boxes, the mix
// types and the room places, and a summary in sentences.

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/digest.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/people.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::roster {

// These overloads sit in the namespace of the types they convert, so that argument-dependent
// lookup finds them when a record is turned into base::Json.
void to_json(base::Json& j, const PersonRole& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const DiscoverSaved& v) { base::ToJSON(j, v); }

namespace {

constexpr std::string_view kChurchName = "What's your church called? Type its name, then save.";

// Only exactly 1 takes the singular, so zero reads "0 people".
std::string Count(int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
}

// The summary's people, sources and kept-apart list.
struct Counted {
  // Musicians counted as persons; everyone else goes to Apart instead, so the two never overlap.
  int64_t People = 0;
  // Sources of every musician, whether a person or kept apart, plus those of playback.
  int64_t Sources = 0;
  int64_t Monitors = 0;
  std::vector<std::string> Apart{};
};

// The order of the tests decides where a musician lands: the holder of nobody's sources first,
// then groups, then whatever kinds says. A name missing from kinds counts as a person.
Counted CountOf(const band::File& f, const std::map<std::string, std::string>& kinds) {
  Counted c;
  for (const band::Musician& m : f.Musicians) {
    c.Sources += static_cast<int64_t>(m.Sources.size());
    if (m.Monitor) ++c.Monitors;
    auto k = kinds.find(m.Name);
    if (m.Name == kNobodysSources) {
      c.Apart.push_back(Count(static_cast<int64_t>(m.Sources.size()), "source", "sources") + " without a person");
    } else if (IsGroup(m) || (k != kinds.end() && k->second == "group")) {
      c.Apart.push_back("the " + m.Name);
    } else if (k == kinds.end() || k->second == "person") {
      ++c.People;
    } else {
      std::string name = m.Name;
      // Only the first character is lowered, so "Pulpit" reads "the pulpit" while later capitals
      // stay. The length comes from decoding the rune, since a first letter may take several
      // bytes, and the check for an empty name keeps the decoder from running on nothing.
      if (!name.empty()) name = base::ToLowerUnicode(name.substr(0, base::DecodeRune(name).len)) +
                                name.substr(base::DecodeRune(name).len);
      c.Apart.push_back("the " + name);
    }
  }
  // Playback is held beside the musicians, so the loop above has not seen it. Its sources join the
  // total without adding a person.
  if (f.Playback && !f.Playback->Sources.empty()) {
    const auto n = static_cast<int64_t>(f.Playback->Sources.size());
    c.Apart.push_back("playback (" + Count(n, "source", "sources") + ")");
    c.Sources += n;
  }
  return c;
}

}  // namespace

// Builds a folder name from ASCII letters and digits. Any run of other bytes becomes one pending
// dash, written only when a further letter or digit follows, so dashes never lead, trail or
// double: " Rock & Roll " gives "rock-roll", and "Café Noir" gives "caf-noir". A name without such
// characters gives an empty string, which the caller has to replace.
std::string folderName(std::string_view name) {
  std::string out;
  bool dash = false;
  for (char ch : base::ToLower(name)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += ch;
    } else {
      dash = true;
    }
  }
  return out;
}

// Lowers a label for use inside a sentence, keeping abbreviations, and joins the words with single
// spaces whatever white space stood between them.
std::string lowerWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && base::IsASCIISpace(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !base::IsASCIISpace(text[j])) ++j;
    if (j > i) {
      std::string w(text.substr(i, j - i));
      // An abbreviation has more than one character, is unchanged in upper case and does change in
      // lower case. "PA" therefore stays, while the single letter in "A Mix" is lowered.
      const bool abbreviation = base::DecodeRune(w).len < w.size() && base::ToUpperUnicode(w) == w &&
                                base::ToLowerUnicode(w) != w;
      words.push_back(abbreviation ? w : base::ToLowerUnicode(w));
    }
    i = j;
  }
  return fmt::format("{}", fmt::join(words, " "));
}

// Guesses a role from the musician's name and role together; the first match wins. Speaking is
// settled before instruments, and a church title before both. In a church "Pastor Bram" becomes
// Lead pastor, elsewhere his role of vocals makes him Vocals.
std::string suggestRole(bool church, const band::Musician& m) {
  const std::string words = base::ToLowerUnicode(m.Name + " " + m.Role);
  const std::string_view name = base::TrimSpaceUnicode(m.Name);
  // Without white space find_first_of gives npos, and substr then takes the whole name.
  const std::string first = base::ToLowerUnicode(name.substr(0, name.find_first_of(" \t\n\r\v\f")));
  if (church && TitleWords().contains(first)) return "Lead pastor";
  const bool speaks = m.Role == "speaker" || std::any_of(m.Sources.begin(), m.Sources.end(), [](const band::Source& s) {
                        return s.SourceType == "speech";
                      });
  if (speaks) return church ? "Reader" : "Speaker";
  auto has = [&](std::string_view w) { return words.find(w) != std::string::npos; };
  // These are substring tests, so the order matters: "bass" and "acoustic" come before "guitar",
  // or a bass guitar would be suggested as an electric one. "key" also catches "Keyboard", and
  // whatever matches nothing falls through to Vocals.
  if (has("drum")) return "Drums";
  if (has("bass")) return "Bass";
  if (has("acoustic")) return "Acoustic guitar";
  if (has("guitar")) return "Electric guitar";
  if (has("piano")) return "Acoustic piano";
  if (has("organ")) return "Organ";
  if (has("key")) return "Keys";
  return "Vocals";
}

std::vector<PersonRole> SuggestRoles(const band::File& f, bool church,
                                     const std::map<std::string, std::string>& kinds) {
  std::vector<PersonRole> out;
  for (const band::Musician& m : f.Musicians) {
    // Roles are for people only, so nobody's sources, groups and blank names get none. The kinds
    // check below also drops those marked as something else; an empty or missing kind still counts
    // as a person.
    if (m.Name == kNobodysSources || IsGroup(m) || base::TrimSpaceUnicode(m.Name).empty()) continue;
    auto k = kinds.find(m.Name);
    if (k != kinds.end() && !k->second.empty() && k->second != "person") continue;
    out.push_back({m.Name, suggestRole(church, m)});
  }
  return out;
}

// Ties a save to the reading it was made on. Have and Token are cleared on a copy first, so the
// digest covers the rest of the reading and doesn't depend on the token itself. The band file to
// be replaced is hashed in as well, so the same reading with another previous gives another token.
std::string DiscoveryToken(const Discovery& d, std::string_view previous) {
  Discovery read = d;
  read.Have.reset();
  read.Token.clear();
  auto text = base::MarshalRecord(read);
  return HexDigest((text ? *text : std::string()) + '\n' + std::string(previous), 8);
}

// Nothing is written until the token, the corrections and the names have passed. Once the band
// file is written, a later failure returns the filled result together with the error, so a caller
// must look at both halves of the pair: a value alone doesn't mean that the whole save went
// through.
std::pair<std::optional<DiscoverSaved>, base::Error> SaveDiscovery(const Service& svc, const std::string& bands_dir,
                                                                   const std::string& previous,
                                                                   const DiscoverSave& edits) {
  auto found = Discover(svc);
  if (!found) return {std::nullopt, found.error()};
  // The page's corrections were made on what it showed: a band file in
  // place of the one shown, or of a console read otherwise, is no save
  // anyone reviewed.
  if (edits.Token != DiscoveryToken(*found, previous)) return {std::nullopt, ErrStale};
  Discovery d = std::move(*found);
  // Corrections go in only after the token check, because the token was made from the uncorrected
  // reading.
  if (base::Error err = ApplyCorrections(d, edits)) return {std::nullopt, err};

  const std::string edition = svc.Edition ? svc.Edition() : "";
  const bool church = edition == "church";
  // A church is its own venue unless another was typed. If both names are empty, the check below
  // asks for the church's name rather than the venue's.
  if (church && base::TrimSpaceUnicode(d.Venue).empty()) d.Venue = d.Band;
  // A venue name is required only where there is a venue list to add it to.
  if (base::TrimSpaceUnicode(d.Venue).empty() && svc.Venues) {
    return {std::nullopt,
            base::NewError(std::string(church ? kChurchName : kVenueNeeded))};
  }
  // This comes after the venue check, so a default band name is never used as the venue. A church
  // gets no default: without a venue list this is where its missing name is refused.
  if (base::TrimSpaceUnicode(d.Band).empty()) {
    if (church) return {std::nullopt, base::NewError(std::string(kChurchName))};
    d.Band = edition == "standard" ? "My band" : "Our setup";
  }

  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const std::shared_ptr<const assistant::Model> model = memo->Shared();
  auto [file, ferr] = BandFileOf(d, *model);
  if (ferr) return {std::nullopt, ferr};
  auto yaml = file->YAML();
  if (!yaml) return {std::nullopt, yaml.error()};

  std::string slug = folderName(file->Band);
  // A band called "!!!" leaves no letters or digits, and an empty slug would name no folder.
  if (slug.empty()) slug = "our-setup";
  auto path = writeNewBandFile(bands_dir, slug, *yaml, previous);
  if (!path) return {std::nullopt, path.error()};

  DiscoverSaved out;
  out.File = *path;
  std::map<std::string, std::string> kinds;
  // emplace keeps the first entry, so of two people with one name the earlier one's kind counts.
  for (const DiscPerson& p : d.People) kinds.emplace(p.Name, p.Kind);
  const Counted c = CountOf(*file, kinds);
  out.People = c.People;
  out.Sources = c.Sources;
  out.Roles = SuggestRoles(*file, church, kinds);
  out.Lines.push_back(fmt::format("{}: {} and {}, from the console's channels", file->Band,
                                  Count(c.People, "person", "people"), Count(c.Sources, "source", "sources")));
  if (!c.Apart.empty()) out.Lines.push_back("Kept apart from the people: " + patch::listWords(c.Apart));
  if (c.Monitors > 0) {
    out.Lines.push_back(c.Monitors == 1 ? "1 monitor mix linked to whoever it's for"
                                        : fmt::format("{} monitor mixes linked to whoever they're for", c.Monitors));
  }
  // Without a venue list this is a complete save: the boxes, mix types and rooms have nowhere to
  // go and add no lines.
  if (!svc.Venues) return {std::move(out), {}};

  auto [venue, verr] = svc.Venues->Add(d.Venue, "");
  // The band file is already written and stays, so its path is returned along with the error.
  if (verr) return {std::move(out), verr};
  out.Venue = venue.Name;

  // The venue Add answered, by its id: a venue made current by someone else
  // in between must not get these boxes.
  std::vector<std::string> added, refused;
  auto [edited, eerr] = svc.Venues->EditFloorplan(venue.ID, [&](floor::Floorplan& fp) -> base::Error {
    // Both lists live outside the edit, so they are emptied here: running the edit again would
    // otherwise report a box twice.
    added.clear();
    refused.clear();
    for (const DiscBox& b : d.Boxes) {
      // Boxes marked Have or Skip are passed over without a line in the summary.
      if (b.Have || b.Skip) continue;
      auto set = fp.SetDrop(floor::DropPoint{.Label = b.Label, .Port = b.Port, .Chain = b.Chain, .Model = b.Model,
                                      .First = b.First, .Last = b.Last});
      if (set) {
        added.push_back(b.Label);
      } else {
        // A refused box becomes a sentence and doesn't fail the edit, so the other boxes and the
        // mix types are still saved.
        refused.push_back(fmt::format("{} wasn't added: {}", b.Label, set.error().Message()));
      }
    }
    for (const DiscMix& m : d.Mixes) fp.Mixes[m.Path] = m.Type;
    for (const DiscMix& m : d.Mixes) {
      if (m.Type != "room" || m.Kind != "bus") continue;
      // A room already listed for this mix is left alone, so its place and speakers aren't
      // overwritten by an empty entry.
      if (std::any_of(fp.Rooms.begin(), fp.Rooms.end(), [&](const floor::RoomPlace& r) { return r.Mix == m.Path; })) continue;
      fp.Rooms.push_back(floor::RoomPlace{.Mix = m.Path, .Name = m.Label, .At = std::nullopt, .Speakers = {}});
    }
    return {};
  });
  if (eerr) return {std::move(out), eerr};

  if (!added.empty()) {
    out.Lines.push_back(fmt::format("Input boxes {} added to {}'s floorplan, ready to place", patch::listWords(added),
                                    out.Venue));
  }
  for (std::string& r : refused) out.Lines.push_back(std::move(r));
  std::vector<std::string> typed;
  // Going through MixTypes rather than the mixes gives the summary a fixed order, and types with
  // no mix are left out.
  for (const std::string& t : MixTypes()) {
    const auto n = std::count_if(d.Mixes.begin(), d.Mixes.end(), [&](const DiscMix& m) { return m.Type == t; });
    if (n == 0) continue;
    typed.push_back(fmt::format("{} {}", n, lowerWords(MixKindLabels().at(t))));
  }
  if (!typed.empty()) out.Lines.push_back("Every mix has a type: " + fmt::format("{}", fmt::join(typed, ", ")));
  return {std::move(out), {}};
}

}  // namespace tovanel::stage::roster
