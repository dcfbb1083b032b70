// The venue's stored rooms changed from the rooms page, what an output mix
// is for, and one room's outputs for a handed-off room.

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/ids.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/rooms/rooms_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rooms {

namespace {

constexpr size_t kSpacesNameChars = 40;
// Counted in code points, not bytes. The refusal in checkSpaceEdit spells out 120 as text, so a
// change here has to be made there too.
constexpr size_t kSpacesAreaChars = 120;

const base::Error ErrSpaceGone =
    base::NewError("that room isn't here any more: the page will show what's there now");
const base::Error ErrSpacesNotOutput =
    base::NewError("that output isn't for a room or the house PA: choose another, or change its type");

// The pieces between runs of white space, joined by one blank.
std::string SpacesCollapse(std::string_view s) {
  // A run of blanks is only remembered in gap and written when the next visible character arrives,
  // and then only if out already holds something. Blanks at either end therefore vanish: "  Green
  // \t room " becomes "Green room", and a string of nothing but blanks becomes empty.
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < s.size();) {
    const base::Rune r = base::DecodeRune(s.substr(i));
    if (base::IsSpace(r.r)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      // The original bytes are copied rather than the decoded rune, so the text keeps its encoding
      // as typed.
      out.append(s.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

size_t SpacesChars(std::string_view s) {
  size_t n = 0;
  // Each turn skips a whole encoded character, so n counts code points: "Café" is 5 bytes in UTF-8
  // but counts as 4.
  for (size_t i = 0; i < s.size(); ++n) i += base::DecodeRune(s.substr(i)).len;
  return n;
}

bool SpacesLists(const std::vector<std::string>& list, std::string_view p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

// Another frame of the view (not id) lists the output.
bool SpacesElsewhere(const RoomsView& view, std::string_view id, std::string_view path) {
  // The frame being edited is left out, since its own listing must not count as another home for
  // the output.
  return std::any_of(view.Spaces.begin(), view.Spaces.end(),
                     [&](const RoomFrame& f) { return f.Space.ID != id && SpacesLists(f.Space.Outputs, path); });
}

const RoomFrame* SpacesFrameOf(const RoomsView& view, std::string_view id) {
  for (const RoomFrame& f : view.Spaces) {
    if (f.Space.ID == id) return &f;
  }
  return nullptr;
}

std::string SpacesJoin(const std::vector<std::string>& clauses) {
  std::string out;
  for (const std::string& c : clauses) {
    if (!out.empty()) out += ", ";
    out += c;
  }
  return out;
}

}  // namespace

// A missing key and a null both leave the field as it was, while an empty string is a value:
// "name": "" sets Name and is later refused, where no name at all leaves an existing room's name
// alone. A value of the wrong JSON type throws from get.
void from_json(const base::Json& j, SpaceEdit& v) {
  auto text = [&](const char* key, std::optional<std::string>& into) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) into = it->get<std::string>();
  };
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) v.ID = it->get<std::string>();
  text("name", v.Name);
  text("areas", v.Areas);
  text("add", v.Add);
  text("remove", v.Remove);
  if (auto it = j.find("delete"); it != j.end() && !it->is_null()) v.Delete = it->get<bool>();
  if (auto it = j.find("outputs"); it != j.end() && !it->is_null()) v.Outputs = it->get<std::vector<std::string>>();
}

std::string newSpaceID(const std::vector<floor::Space>& spaces, int64_t& mark) {
  std::set<std::string, std::less<>> taken;
  // The mark is raised past the stored IDs before a new one is asked for, and the taken set is
  // still consulted, so a stored ID is not handed out twice. The caller's mark is changed in place
  // and has to be stored with the spaces.
  for (const floor::Space& s : spaces) {
    taken.insert(s.ID);
    base::RaiseIDMark(mark, "room-", s.ID);
  }
  return base::NextID("room-", mark, [&](std::string_view id) { return taken.contains(id); });
}

namespace {

// The view's house and room outputs: only these can be put into a room.
struct SpacesIndex {
  // Holds pointers into the view's own lists, so the view must outlive the index and its lists
  // must not change meanwhile. A path in all but not in house is a room output; storeSpaceEdit
  // relies on that split for its wording and for what the default room may lose. Livestream
  // outputs are not indexed, so putting one into a room is refused.
  std::map<std::string, const Room*, std::less<>> all;
  std::set<std::string, std::less<>> house;
  explicit SpacesIndex(const RoomsView& view) {
    for (const Room& r : view.House) {
      all.emplace(r.Path, &r);
      house.insert(r.Path);
    }
    for (const Room& r : view.Rooms) all.emplace(r.Path, &r);
  }
  std::string label(std::string_view path) const {
    auto it = all.find(path);
    // An output the view no longer has is named by its bare path, so a clause can still be worded
    // for it.
    return it == all.end() ? std::string(path) : cardLabel(*it->second);
  }
};

}  // namespace

// Validates the edit against the view without touching the stored plan. Name and Areas in the
// result are set only when the edit brings them, already collapsed, and Target is a copy of the
// frame as the page showed it. storeSpaceEdit takes these values instead of the raw ones.
base::Result<SpaceCheck> checkSpaceEdit(const RoomsView& view, const SpaceEdit& edit) {
  SpaceCheck out{.Fresh = edit.ID.empty()};
  if (!out.Fresh) {
    const RoomFrame* target = SpacesFrameOf(view, edit.ID);
    if (!target) return std::unexpected(ErrSpaceGone);
    out.Target = *target;
  }
  // A new room goes through here even without a name, so the missing name turns into the empty one
  // and is refused. storeSpaceEdit can then dereference check.Name for a fresh room.
  if (edit.Name || out.Fresh) {
    out.Name = SpacesCollapse(edit.Name.value_or(""));
    if (out.Name->empty()) {
      return std::unexpected(base::NewError("give the room a name, like Green room or Hall + cry room"));
    }
    if (SpacesChars(*out.Name) > kSpacesNameChars) {
      return std::unexpected(base::Errorf("keep a room's name under {} letters", kSpacesNameChars));
    }
    for (const RoomFrame& f : view.Spaces) {
      // A room may keep its own name, so changing just the case, "hall" to "Hall", is not a clash
      // with itself. The other frames include those made up for outputs no room has, so their
      // labels are taken names as well.
      if (!out.Fresh && f.Space.ID == edit.ID) continue;
      if (base::EqualFoldUnicode(f.Space.Name, *out.Name)) {
        return std::unexpected(base::Errorf("there's a room called {} already", f.Space.Name));
      }
    }
  }
  if (edit.Areas) {
    // Measured after trimming but before inner blanks are collapsed: "Foyer,   café" counts as 13
    // although 11 characters are stored.
    if (SpacesChars(base::TrimSpaceUnicode(*edit.Areas)) > kSpacesAreaChars) {
      return std::unexpected(base::NewError("keep the areas under 120 letters"));
    }
    out.Areas = SpacesCollapse(*edit.Areas);
  }
  return out;
}

// Applies a checked edit to the stored list and collects a clause for each change made. Outputs is
// read for a new room alone; Delete, Add and Remove only for an existing one. The view serves for
// labels and for who else has an output, while the room changed is the stored one, which may have
// moved on since the view was read.
base::Result<SpaceStored> storeSpaceEdit(std::vector<floor::Space>& spaces, int64_t& mark, const RoomsView& view,
                                         const SpaceEdit& edit, const SpaceCheck& check) {
  const SpacesIndex index(view);
  SpaceStored out;
  if (check.Fresh) {
    floor::Space s{.ID = newSpaceID(spaces, mark), .Name = *check.Name};
    if (check.Areas) s.Areas = *check.Areas;
    std::vector<std::string> labels;
    for (const std::string& p : edit.Outputs) {
      if (!index.all.contains(p)) return std::unexpected(ErrSpacesNotOutput);
      // An output named twice is taken once, which keeps the list and the spoken labels free of
      // repeats.
      if (SpacesLists(s.Outputs, p)) continue;
      s.Outputs.push_back(p);
      labels.push_back(index.label(p));
    }
    // Stored as a copy because s is still needed for the clause and is then moved into the result.
    spaces.push_back(s);
    out.Clauses.push_back(labels.empty() ? s.Name + " added: give it an output"
                                         : fmt::format("{} added: it gets {}", s.Name, patch::listWords(labels)));
    out.Space = std::move(s);
    return out;
  }

  const RoomFrame& target = check.Target;
  // The default room is the first stored space marked main, whatever its id.
  auto it = std::find_if(spaces.begin(), spaces.end(), [&](const floor::Space& s) {
    return target.Space.Main ? s.Main : s.ID == target.Space.ID;
  });
  if (it == spaces.end()) {
    // A room the page saw stored and another request removed since: an
    // edit must not bring it back. Only a frame never stored is stored now.
    if (target.Saved) return std::unexpected(ErrSpaceGone);
    // A made-up frame becomes a stored room at its first edit, with the ID and outputs the page
    // showed, for example "mix-mtx-3" with /mtx/3. The iterator is taken anew afterwards, as
    // push_back may move the whole vector.
    spaces.push_back(target.Space);
    it = spaces.end() - 1;
  }
  floor::Space& s = *it;
  const bool home = s.Main;

  if (edit.Delete) {
    // Without a stored default room buildFrames would make one up again, so deleting it is
    // refused.
    if (home) return std::unexpected(base::Errorf("{} is the default room: it's always here, with the mains", s.Name));
    out.Clauses.push_back(s.Name +
                          " removed: its outputs stay on the console, and a room's output shows as a room of its own");
    // Copied before the erase, because s refers to the element that goes.
    out.Space = s;
    out.Deleted = true;
    spaces.erase(it);
    return out;
  }
  if (check.Name && *check.Name != s.Name) {
    // Worded before the name is overwritten, as it needs both. Later clauses use the new name:
    // "Lobby renamed Foyer, Foyer gets Mix 3".
    out.Clauses.push_back(fmt::format("{} renamed {}", s.Name, *check.Name));
    s.Name = *check.Name;
  }
  if (check.Areas && *check.Areas != s.Areas) {
    s.Areas = *check.Areas;
    out.Clauses.push_back(s.Areas.empty() ? s.Name + ": one area" : fmt::format("{} feeds {}", s.Name, s.Areas));
  }
  if (edit.Add && !edit.Add->empty()) {
    if (!index.all.contains(*edit.Add)) return std::unexpected(ErrSpacesNotOutput);
    // Adding an output the room already has is no error; it just leaves no clause.
    if (!SpacesLists(s.Outputs, *edit.Add)) {
      s.Outputs.push_back(*edit.Add);
      out.Clauses.push_back(fmt::format("{} gets {}", s.Name, index.label(*edit.Add)));
    }
  }
  if (edit.Remove && !edit.Remove->empty()) {
    const std::string& p = *edit.Remove;
    auto at = std::find(s.Outputs.begin(), s.Outputs.end(), p);
    if (at == s.Outputs.end()) return std::unexpected(base::NewError("that output isn't in this room"));
    if (home && p == "/main/1") return std::unexpected(base::Errorf("{} always gets the mains", s.Name));
    const bool elsewhere = SpacesElsewhere(view, target.Space.ID, p);
    // buildFrames gives the default room each house output that no other room claims, so this
    // removal would be undone at the next read. With the output in another room as well, it can
    // go.
    if (home && index.house.contains(p) && !elsewhere) {
      return std::unexpected(base::Errorf(
          "{} is for the house PA, so it plays in {} unless it's in another room: add it there first, or change its "
          "type",
          index.label(p), s.Name));
    }
    s.Outputs.erase(at);
    std::string clause = fmt::format("{} out of {}", index.label(p), s.Name);
    // Only a room output that no other frame lists gets a frame of its own from buildFrames; one
    // still held elsewhere simply stays there.
    if (index.all.contains(p) && !index.house.contains(p) && !elsewhere) clause += ": it shows as a room of its own";
    out.Clauses.push_back(std::move(clause));
  }
  out.Space = s;
  return out;
}

// Reads the view, checks the edit against it, stores it through EditFloorplan and reads the view
// again for the reply. A refusal inside the callback comes back as err, and stored is filled only
// when storeSpaceEdit succeeds, so it is not used before err has been looked at.
base::Result<SpaceEdited> EditSpace(const Service& svc, const SpaceEdit& edit) {
  if (!svc.Venues || !svc.Venues->Current()) return std::unexpected(ErrNoPlace);
  auto view = Rooms(svc);
  if (!view) return std::unexpected(view.error());
  auto check = checkSpaceEdit(*view, edit);
  if (!check) return std::unexpected(check.error());

  SpaceStored stored;
  auto [venue, err] = svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    auto done = storeSpaceEdit(fp.Spaces, fp.SpacesLastID, *view, edit, *check);
    if (!done) return done.error();
    stored = std::move(*done);
    return {};
  });
  if (err) return std::unexpected(err);

  // Made whole, then given its words: GCC 12 takes the room of one made
  // with a designated initializer for uninitialized on the early return.
  SpaceEdited out;
  out.Words = SpacesJoin(stored.Clauses);
  if (stored.Deleted) {
    // A deleted room has no frame to read back, so the reply carries just the ID and name the page
    // knew it by.
    out.Frame.Space.ID = check->Target.Space.ID;
    out.Frame.Space.Name = check->Target.Space.Name;
    return out;
  }
  // buildFrames shows the default room under the ID "main" whatever its stored ID, so it has to be
  // looked up by that.
  const std::string id = stored.Space.Main ? "main" : stored.Space.ID;
  if (auto after = Rooms(svc)) {
    if (const RoomFrame* f = SpacesFrameOf(*after, id)) {
      out.Frame = *f;
      return out;
    }
  }
  // The edit is stored by now, so a failed second read must not be reported as a failed edit. The
  // stored space stands in, without the flags buildFrames works out.
  out.Frame = RoomFrame{.Space = stored.Space, .Saved = true};
  return out;
}

const std::vector<std::string>& outputTypes() {
  // Must stay in step with the codes in Rooms' OutputTypes, which pairs the same five with their
  // labels.
  static const std::vector<std::string> types = {"room", "house", "iem", "wedge", "stream"};
  return types;
}

base::Error SetOutputType(const Service& svc, std::string_view path, std::string_view type) {
  // An empty type passes both checks and is handed on to SetMixType as it is.
  if (!type.empty() && !SpacesLists(outputTypes(), type)) {
    return base::NewError("an output is for a room, the house PA, someone's in-ears or wedge, or the livestream");
  }
  if (path == "/main/1" && !type.empty() && type != "house") {
    return base::NewError("the main mix is always the house PA: the default room gets the mains");
  }
  return mixes::SetMixType(svc, path, type);
}

base::Result<RoomOutputList> RoomOutputs(const Service& svc, std::string_view id) {
  auto view = Rooms(svc);
  if (!view) return std::unexpected(view.error());
  std::map<std::string, const Room*, std::less<>> index;
  for (const std::vector<Room>* list : {&view->House, &view->Rooms, &view->Stream}) {
    for (const Room& r : *list) index.emplace(r.Path, &r);
  }
  const RoomFrame* f = SpacesFrameOf(*view, id);
  if (!f) return std::unexpected(base::NewError("that room isn't here any more: the page shows what's there now"));
  RoomOutputList out{.Frame = *f};
  for (const std::string& p : f->Space.Outputs) {
    // The rows follow the order of the room's own list, and a path with no row in the view is
    // passed over. They are copied, since the index points into a view that ends with this call.
    if (auto it = index.find(p); it != index.end()) out.Outputs.push_back(*it->second);
  }
  return out;
}

}  // namespace tovanel::stage::rooms
