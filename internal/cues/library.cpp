/*
 * Keeps the library of cues and of the groups that list them by id: saving, removing, building a
 * song's cues and searching. Put and PutGroup check everything before they touch a list, so a
 * refused record leaves the library as it was. Song builds on Ensure, which builds on Put, and
 * ends in PutGroup, so its cues and group meet the same rules as those saved singly. The id marks
 * are raised before an entry is erased and trimmed after a list has changed.
 */
#include "internal/cues/library.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/ids.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace tovanel::cues {
namespace {

// The parts a song gets when none are given.
const std::vector<std::string>& defaultParts() {
  static const std::vector<std::string> kParts = {"intro", "verse 1", "verse 2", "verse 3", "verse 4", "chorus"};
  return kParts;
}

// The next id "<prefix><n>" above every number the list ever gave (mark,
// raised over the list first, for a library stored before it kept marks)
// and that it doesn't hold: a deleted cue's id never goes to a new one, so
// an edit made for the deleted cue can't land on another.
template <class V>
std::string nextID(std::string_view prefix, int64_t& mark, const V& list) {
  base::RaiseIDMarkOver(mark, prefix, list, [](const auto& e) -> const std::string& { return e.ID; });
  return base::NextID(prefix, mark, [&](std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.ID == id; });
  });
}

// The first element with exactly this id, or nullptr; V is a list of cues
// or groups, const or not.
template <class V>
auto findByID(V& list, std::string_view id) -> decltype(&list.front()) {
  // The return type follows V, so a const list gives a pointer to const.
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.ID == id; });
  return it == list.end() ? nullptr : &*it;
}

// The first element whose name equals the trimmed name ignoring case.
template <class V>
auto findByName(V& list, std::string_view name) -> decltype(&list.front()) {
  // Just the name asked for is trimmed; stored names were trimmed by Line when Put or PutGroup
  // saved them.
  std::string_view want = base::TrimSpaceUnicode(name);
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return base::EqualFoldUnicode(e.Name, want); });
  return it == list.end() ? nullptr : &*it;
}

// Ranks a name against the query: 0 when it starts with the whole query,
// 1 with its first word, 2 otherwise.
int searchRank(const std::string& lower_name, const std::string& whole, const std::vector<std::string>& words) {
  // An empty query starts every name, so all entries rank 0 and are ordered by name alone. With
  // "song  1", typed with two spaces, the name "song 1" misses rank 0 but gets 1 through its first
  // word.
  if (lower_name.starts_with(whole)) return 0;
  if (!words.empty() && lower_name.starts_with(words.front())) return 1;
  return 2;
}

// Splits at runs of white space, so spaces at either end or doubled ones give no empty words. The
// words are copies and don't depend on lower.
std::vector<std::string> searchWords(const std::string& lower) {
  std::vector<std::string> out;
  std::string_view rest = lower;
  while (!rest.empty()) {
    base::Rune r = base::DecodeRune(rest);
    if (base::IsSpace(r.r)) {
      rest.remove_prefix(r.len);
      continue;
    }
    size_t end = 0;
    // Steps by whole runes, so a word is never cut inside a character of several bytes.
    while (end < rest.size()) {
      base::Rune c = base::DecodeRune(rest.substr(end));
      if (base::IsSpace(c.r)) break;
      end += c.len;
    }
    out.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return out;
}

// Words match anywhere in the text, inside other words too: "race" finds "grace". With no words
// the answer is true, so an empty query keeps everything.
bool holdsAll(const std::string& text, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return text.find(w) != std::string::npos; });
}

// The entries kept by a search, sorted by rank, then lower-cased name, the
// library's order among equals, and cut to the limit.
template <class T>
std::vector<T> ranked(std::vector<std::pair<const T*, std::string>> kept, const std::string& whole,
                      const std::vector<std::string>& words, int64_t limit) {
  // item points into the library's own list; the entry is copied only once it has survived the
  // cut.
  struct Entry {
    int rank;
    std::string name;
    const T* item;
  };
  std::vector<Entry> entries;
  entries.reserve(kept.size());
  for (auto& [item, name] : kept) {
    // Ranked before the next line moves name away.
    int rank = searchRank(name, whole, words);
    entries.push_back(Entry{rank, std::move(name), item});
  }
  // A stable sort is what keeps the library's order between entries of equal rank and name.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.name < b.name;
  });
  // A limit of 0 or less means no cut.
  if (limit > 0 && entries.size() > static_cast<uint64_t>(limit)) entries.resize(static_cast<size_t>(limit));
  std::vector<T> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(*e.item);
  return out;
}

}  // namespace

// These lookups hand out pointers into the lists themselves, so adding or removing an entry can
// leave an earlier pointer dangling.
cues::Cue* Library::Cue(std::string_view id) { return findByID(Cues, id); }
const cues::Cue* Library::Cue(std::string_view id) const { return findByID(Cues, id); }
cues::Group* Library::Group(std::string_view id) { return findByID(Groups, id); }
const cues::Group* Library::Group(std::string_view id) const { return findByID(Groups, id); }
cues::Cue* Library::Named(std::string_view name) { return findByName(Cues, name); }
const cues::Cue* Library::Named(std::string_view name) const { return findByName(Cues, name); }
cues::Group* Library::GroupNamed(std::string_view name) { return findByName(Groups, name); }
const cues::Group* Library::GroupNamed(std::string_view name) const { return findByName(Groups, name); }

void Library::RaiseIDMarks() {
  const auto id = [](const auto& e) -> const std::string& { return e.ID; };
  base::RaiseIDMarkOver(CuesLastID, "c", Cues, id);
  base::RaiseIDMarkOver(GroupsLastID, "g", Groups, id);
}

void Library::TrimIDMarks() {
  const auto id = [](const auto& e) -> const std::string& { return e.ID; };
  base::TrimIDMark(CuesLastID, "c", Cues, id);
  base::TrimIDMark(GroupsLastID, "g", Groups, id);
}

// Saves over the cue that has the given id, or adds a new one. The name is cleaned first because
// Clean puts it at the head of its messages.
base::Result<cues::Cue> Library::Put(cues::Cue cue, base::Time now) {
  auto name = Line("The cue's name", cue.Name, kMostName);
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return std::unexpected(base::NewError("give the cue a name, like Announcements or Song 1"));
  auto notes = Notes("The cue's notes", cue.Notes, kMostNotes);
  if (!notes) return std::unexpected(notes.error());
  auto changes = cue.Changes.Clean(*name);
  if (!changes) return std::unexpected(changes.error());
  // A cue may keep its own name or change its case; a clash is the same name under another id.
  if (const cues::Cue* other = Named(*name); other != nullptr && other->ID != cue.ID) {
    // Shows the name as stored, which may differ in case from the one given.
    return std::unexpected(base::WrapMessage(fmt::format("{}: {}", ErrCueNameTaken.Message(), other->Name), ErrCueNameTaken));
  }
  cue.Name = std::move(*name);
  cue.Notes = std::move(*notes);
  cue.Changes = std::move(*changes);
  cue.Updated = now.UTC().Truncate(std::chrono::seconds(1)).FormatRFC3339();
  if (!cue.ID.empty()) {
    // An id the library doesn't hold falls through to the code below: the cue is added and gets a
    // new id in place of the one given.
    if (cues::Cue* have = Cue(cue.ID)) {
      *have = cue;
      return cue;
    }
  }
  // Reached only for new cues, so a full library still takes edits.
  if (Cues.size() >= kMostCues) {
    return std::unexpected(base::Errorf("the library has {} cues already: delete some first", kMostCues));
  }
  cue.ID = nextID("c", CuesLastID, Cues);
  Cues.push_back(cue);
  TrimIDMarks();
  return cue;
}

// An existing cue comes back untouched, its time of saving included; now is used just for a new
// one.
base::Result<cues::Cue> Library::Ensure(std::string_view name, base::Time now) {
  if (const cues::Cue* have = Named(name)) return *have;
  return Put(cues::Cue{.Name = std::string(name)}, now);
}

base::Error Library::Remove(std::string_view id) {
  auto it = std::find_if(Cues.begin(), Cues.end(), [&](const cues::Cue& c) { return c.ID == id; });
  if (it == Cues.end()) return ErrNoCue;
  // The id may be a view into the cue about to go.
  const std::string gone = it->ID;
  // Must come before the erase, while the id is still in the list: with c1 and c2 stored and c2
  // removed, a mark raised afterwards would see no more than c1. The groups' mark is raised too,
  // since groups may go below.
  RaiseIDMarks();
  Cues.erase(it);
  // Takes out each occurrence, as a group may list one cue several times.
  for (auto& g : Groups) std::erase(g.Cues, gone);
  // PutGroup refuses a group without cues, so one that loses its last cue goes as well.
  std::erase_if(Groups, [](const cues::Group& g) { return g.Cues.empty(); });
  TrimIDMarks();
  return {};
}

// Follows the steps of Put, with the cue ids checked in addition. Cues are only referred to here
// and never created or changed.
base::Result<cues::Group> Library::PutGroup(cues::Group group) {
  auto name = Line("The group's name", group.Name, kMostName);
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return std::unexpected(base::NewError("give the group a name, like the song's title"));
  auto notes = Notes("The group's notes", group.Notes, kMostNotes);
  if (!notes) return std::unexpected(notes.error());
  if (group.Cues.empty()) return std::unexpected(base::NewError("a group needs at least one cue"));
  if (group.Cues.size() > kMostGroupCues) {
    return std::unexpected(base::Errorf("a group has at most {} cues", kMostGroupCues));
  }
  // Reports the first id with no cue. Repeated ids pass and keep their order.
  for (const auto& id : group.Cues) {
    if (Cue(id) == nullptr) {
      return std::unexpected(base::WrapMessage(fmt::format("{} ({})", ErrNoCue.Message(), id), ErrNoCue));
    }
  }
  if (const cues::Group* other = GroupNamed(*name); other != nullptr && other->ID != group.ID) {
    return std::unexpected(
        base::WrapMessage(fmt::format("{}: {}", ErrGroupNameTaken.Message(), other->Name), ErrGroupNameTaken));
  }
  group.Name = std::move(*name);
  group.Notes = std::move(*notes);
  if (!group.ID.empty()) {
    // Replaces the stored group whole, so the caller has to pass the notes and cues it wants kept.
    if (cues::Group* have = Group(group.ID)) {
      *have = group;
      return group;
    }
  }
  if (Groups.size() >= kMostGroups) {
    return std::unexpected(base::Errorf("the library has {} groups already: delete one first", kMostGroups));
  }
  group.ID = nextID("g", GroupsLastID, Groups);
  Groups.push_back(group);
  TrimIDMarks();
  return group;
}

base::Error Library::RemoveGroup(std::string_view id) {
  auto it = std::find_if(Groups.begin(), Groups.end(), [&](const cues::Group& g) { return g.ID == id; });
  if (it == Groups.end()) return ErrNoGroup;
  // Raised while the group is still listed, so that its number is taken in. The cues it listed
  // stay in the library.
  RaiseIDMarks();
  Groups.erase(it);
  TrimIDMarks();
  return {};
}

// Makes or finds one cue per part and lists them in a group with the song's title. Running it
// again with the same title and parts finds the same cues by name and makes no second set.
base::Result<cues::Group> Library::Song(std::string_view title, const std::vector<std::string>& parts,
                                        base::Time now) {
  auto clean = Line("The song's title", title, kMostSongTitle);
  if (!clean) return std::unexpected(clean.error());
  if (clean->empty()) return std::unexpected(base::NewError("give the song's title"));
  const std::vector<std::string>& names = parts.empty() ? defaultParts() : parts;
  // Counts blank parts too, although the loop skips them.
  if (names.size() > kMostSongParts) return std::unexpected(base::Errorf("a song has at most {} parts", kMostSongParts));

  cues::Group song{.Name = *clean};
  // A group with this title keeps its id, stored name and notes, while its cues are replaced by
  // those of the parts. Passing the id on makes PutGroup overwrite it instead of refusing the
  // name.
  if (const cues::Group* have = GroupNamed(*clean)) song = cues::Group{.ID = have->ID, .Name = have->Name, .Notes = have->Notes};
  for (const auto& p : names) {
    auto part = Line("A part's name", p, kMostPartName);
    if (!part) return std::unexpected(part.error());
    if (part->empty()) continue;
    // The title "Amazing Grace" and the part "intro" give the cue "Amazing Grace: intro".
    auto cue = Ensure(fmt::format("{}: {}", *clean, *part), now);
    if (!cue) return std::unexpected(cue.error());
    song.Cues.push_back(cue->ID);
  }
  // If each part was blank the group has no cues, and PutGroup refuses it.
  return PutGroup(std::move(song));
}

// Matching and ranking use different texts: an entry is kept for words found in its wider text but
// ranked by its name alone.
Found Library::Search(std::string_view query, int64_t limit) const {
  const std::string lower = base::ToLowerUnicode(query);
  const std::vector<std::string> words = searchWords(lower);
  // Trimmed so that a space before the query doesn't stop names from starting with it.
  const std::string whole(base::TrimSpaceUnicode(lower));

  std::vector<std::pair<const cues::Group*, std::string>> groups;
  for (const auto& g : Groups) {
    std::string text = g.Name;
    // The cue names join the group's text, so one word may be found in the group's name and
    // another in a cue's. An id with no cue adds nothing.
    for (const auto& id : g.Cues) {
      if (const cues::Cue* c = Cue(id)) text += " " + c->Name;
    }
    if (holdsAll(base::ToLowerUnicode(text), words)) groups.emplace_back(&g, base::ToLowerUnicode(g.Name));
  }
  std::vector<std::pair<const cues::Cue*, std::string>> found;
  for (const auto& c : Cues) {
    // Notes count for cues, whereas the search of groups above reads names only.
    if (holdsAll(base::ToLowerUnicode(c.Name + " " + c.Notes), words)) found.emplace_back(&c, base::ToLowerUnicode(c.Name));
  }
  // The limit applies to each list separately: with 5, up to 5 groups and 5 cues come back.
  return Found{.Groups = ranked(std::move(groups), whole, words, limit),
               .Cues = ranked(std::move(found), whole, words, limit)};
}

void to_json(base::Json& j, const Group& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Group& v) { base::FromJSON(j, v); }
// Found is only written, as a search result; Group and Library are also read back.
void to_json(base::Json& j, const Found& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Library& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Library& v) { base::FromJSON(j, v); }

}  // namespace tovanel::cues
