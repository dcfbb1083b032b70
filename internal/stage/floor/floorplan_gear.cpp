// Gear items on the floorplan, and the rig and power checks they use.

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/ids.h"
#include "internal/base/text.h"
#include "internal/power/library.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/patterns.h"
#include "internal/stage/words.h"

namespace tovanel::stage::floor {

using floorplan_detail::Chars;
using floorplan_detail::RoundTo;
using floorplan_detail::Trim;

namespace {

// Keeps a floorplan's gear items in step with the stage boxes, console and room speakers that some
// of them stand for. SetItems takes an edited list, checks it, then pushes positions from the
// items out to Drops, Console and Rooms. syncItems goes the other way, taking positions from those
// three, dropping items whose counterpart is gone and adding missing ones. Both draw new ids
// through newItemID, which moves the shared mark ItemsLastID forward.
constexpr size_t kMaxItems = 400;
constexpr size_t kMaxSpeakers = 16;

// Two unset points count as the same, and set and unset as different. Coordinates are compared
// exactly, so the smallest shift counts as a move.
bool SamePoint(const std::optional<Point>& a, const std::optional<Point>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->X == b->X && a->Y == b->Y);
}

}  // namespace

// ---- Rig and power checks ----

base::Error checkRig(std::string_view kind, const band::Rig& rig) {
  // The power library is asked first, so an unknown fixture or bad count is reported before an
  // unsuitable kind.
  if (auto draw = tovanel::power::Lib().RigDraw(rig.Fixture, rig.Count, rig.Controller); !draw) return draw.error();
  // Matches anywhere in the kind, so a kind such as "tripod-tall" passes through "tripod".
  for (std::string_view w : {"truss", "stand", "tripod", "uplight"}) {
    if (kind.find(w) != std::string_view::npos) return {};
  }
  return base::Errorf("a {} isn't a lighting rig", kind);
}

namespace {

// Both ends are allowed: 0 and 20,000 W pass, 20,001 W doesn't.
base::Error checkPowerFigures(const band::Power& p) {
  if (p.Watts < 0 || p.Watts > 20000 || p.Peak < 0 || p.Peak > 20000) {
    return base::NewError("a piece of gear draws between 0 and 20,000 W");
  }
  return {};
}

base::Error checkPowerFrom(const band::Power& p) {
  // The empty string is accepted too, so a need that doesn't say how it was found still passes.
  static const std::set<std::string, std::less<>> froms = {"", "label", "amps", "meter", "typical", "maker", "none"};
  if (!froms.contains(p.From)) return base::NewError("how was it found: label, amps, meter, typical, maker or none");
  return {};
}

}  // namespace

// Unlike checkStoredPower, this insists that a named kind is in the power library; an empty kind
// skips the lookup. The entry found is only a by-product and is dropped.
base::Error checkPower(const band::Power& p) {
  if (base::Error err = checkPowerFigures(p)) return err;
  if (tovanel::power::Entry e; !p.Kind.empty() && !tovanel::power::Lib().Get(p.Kind, e)) {
    return base::Errorf("there's no {} in the gear power library", base::Quote(p.Kind));
  }
  return checkPowerFrom(p);
}

// Doesn't look Kind up, so a stored need still passes when its kind isn't in the library. It
// bounds the outlet count instead.
base::Error checkStoredPower(const band::Power& p) {
  if (base::Error err = checkPowerFigures(p)) return err;
  if (p.Outlets < 0 || p.Outlets > 100) return base::NewError("a power need is for 0 to 100 outlets");
  return checkPowerFrom(p);
}

// ---- Items ----

std::string Floorplan::newItemID(std::set<std::string>& taken) {
  // An id is refused if it is in the caller's set or on the current Items, so Items must still
  // hold the old list while new ids are drawn. Adding the result to the set keeps later calls in
  // the same pass from repeating it.
  std::string id = floorplan_detail::TimedID("g", ItemsLastID, clock, [&](std::string_view x) {
    return taken.contains(std::string(x)) ||
           std::any_of(Items.begin(), Items.end(), [&](const FloorItem& it) { return it.ID == x; });
  });
  taken.insert(id);
  return id;
}

// Returns true when a stage box or the console gained, lost or changed its point; speaker moves
// alone give false. links maps each gear kind to the word for what it may be linked to, and
// roomNames gives names for rooms not yet on the plan.
base::Result<bool> Floorplan::SetItems(std::vector<FloorItem> items, const std::map<std::string, std::string>& links,
                                       const std::map<std::string, std::string>& roomNames) {
  if (items.size() > kMaxItems)
    return std::unexpected(base::Errorf("a floorplan holds {} pieces of gear at most", kMaxItems));
  auto fail = [](base::Error e) -> base::Result<bool> { return std::unexpected(std::move(e)); };
  const auto& patterns = Patterns();
  std::vector<FloorItem> out;
  out.reserve(items.size());
  std::set<std::string> seen, boxes;
  std::vector<bool> cleared;
  bool haveConsole = false;
  for (FloorItem& it : items) {
    it.Kind = base::ToLower(base::TrimSpace(it.Kind));
    it.Label = Trim(it.Label);
    it.Box = Trim(it.Box);
    it.Room = Trim(it.Room);
    it.Output = Trim(it.Output);
    it.Source = Trim(it.Source);
    auto link = links.find(it.Kind);
    if (!re2::RE2::FullMatch(it.Kind, patterns.GearKindPattern) || link == links.end()) {
      return fail(base::Errorf("there's no {} in the gear list", base::Quote(it.Kind)));
    }
    const std::string& word = link->second;
    // The label is counted in characters, so 40 two-byte letters (80 bytes) pass, while the links
    // below are limited in bytes.
    if (Chars(it.Label) > 40) return fail(base::NewError("keep a name on the plan under 40 characters"));
    if (it.Source.size() > 120 || it.Output.size() > 20 || it.Room.size() > 20) {
      return fail(base::NewError("that link is too long"));
    }
    if (!std::isfinite(it.Angle)) return fail(base::NewError("the angle isn't a number"));
    if (it.Rig) {
      if (auto err = checkRig(it.Kind, *it.Rig)) return fail(err);
    }
    if (it.Power) {
      if (auto err = checkPower(*it.Power)) return fail(err);
    }
    // NaN slips through "below 0 or above 60"; one kept would stop every
    // later save of the venue list.
    if (!std::isfinite(it.W) || !std::isfinite(it.D) || it.W < 0 || it.W > 60 || it.D < 0 || it.D > 60 ||
        ((it.W > 0) != (it.D > 0)) || (it.W > 0 && (it.W < 0.05 || it.D < 0.05))) {
      return fail(base::NewError("a piece of gear is between 5 cm and 60 m each way"));
    }
    // Each link adds 1, so a piece with both a box and a source gives 2 and is refused.
    const int set = !it.Box.empty() + it.Console + !it.Room.empty() + !it.Output.empty() + !it.Source.empty();
    if (set > 1) return fail(base::NewError("a piece of gear is linked to one thing at most"));
    // Each link must fit the kind's word; an output link also goes with a "room" kind.
    const bool suits = (it.Box.empty() || word == "box") && (!it.Console || word == "console") &&
                       (it.Room.empty() || word == "room") &&
                       (it.Output.empty() || word == "output" || word == "room") &&
                       (it.Source.empty() || word == "source");
    if (!suits) return fail(base::Errorf("a {} can't be linked that way", it.Kind));
    // A console kind counts as the console even when the flag wasn't sent. The check above has
    // already refused any other link on such a kind.
    if (word == "console") it.Console = true;
    if (!it.Box.empty()) {
      const bool onPlan =
          Drops && std::any_of(Drops->begin(), Drops->end(), [&](const DropPoint& d) { return d.ID == it.Box; });
      if (!onPlan) return fail(base::NewError("that stage box isn't in the room any more"));
      if (!boxes.insert(it.Box).second) return fail(base::NewError("a stage box is on the plan once"));
    }
    if (it.Console) {
      if (haveConsole) return fail(base::NewError("the WING is on the plan once"));
      haveConsole = true;
      if (!consoleModel(it.Kind)) return fail(base::Errorf("a {} isn't a WING", it.Kind));
    }
    it.At = clampPoint(it.At);
    // Brings any angle into one turn before rounding to a tenth: -90 becomes 270, and 725.04
    // becomes 5.
    it.Angle = RoundTo(std::fmod(std::fmod(it.Angle, 360) + 360, 360), 10) + 0.0;
    it.W = RoundTo(it.W, 1000);
    it.D = RoundTo(it.D, 1000);
    // The first piece with a usable id keeps it; an empty, repeated or overlong one is cleared and
    // replaced below.
    if (!it.ID.empty() && !seen.contains(it.ID) && it.ID.size() <= 40) {
      seen.insert(it.ID);
      cleared.push_back(false);
    } else {
      it.ID.clear();
      cleared.push_back(true);
    }
    out.push_back(std::move(it));
  }
  // New ids wait until every kept id is in seen, otherwise one could clash with a piece later in
  // the list.
  for (size_t i = 0; i < out.size(); ++i) {
    if (cleared[i]) out[i].ID = newItemID(seen);
  }
  bool moved = false;
  if (Drops) {
    for (DropPoint& d : *Drops) {
      // Stays unset when no item links to the box, which takes that box off the plan.
      std::optional<Point> at;
      for (const FloorItem& it : out) {
        if (it.Box == d.ID) {
          at = it.At;
          break;
        }
      }
      if (!SamePoint(d.At, at)) moved = true;
      d.At = at;
    }
  }
  const FloorItem* consoleItem = nullptr;
  for (const FloorItem& it : out) {
    if (it.Console) {
      consoleItem = &it;
      break;
    }
  }
  if (consoleItem != nullptr) {
    // Starts from the existing console so that only its model and point change.
    ConsolePoint c = Console ? *Console : ConsolePoint{.Model = consoleItem->Kind};
    if (!SamePoint(c.At, consoleItem->At)) moved = true;
    c.Model = consoleItem->Kind;
    c.At = consoleItem->At;
    Console = std::move(c);
  } else if (Console && Console->At) {
    // Without a console item the record stays and only its point goes.
    ConsolePoint c = *Console;
    c.At.reset();
    Console = std::move(c);
    moved = true;
  }
  std::vector<RoomPlace> rooms = Rooms;
  // Speakers are rebuilt from the items in list order, the order syncItems relies on to pair them
  // again.
  for (RoomPlace& r : rooms) r.Speakers.clear();
  for (const FloorItem& it : out) {
    if (it.Room.empty()) continue;
    auto r = std::find_if(rooms.begin(), rooms.end(), [&](const RoomPlace& p) { return p.Mix == it.Room; });
    if (r == rooms.end()) {
      auto name = roomNames.find(it.Room);
      if (name == roomNames.end()) return fail(base::NewError("that room isn't one the console feeds any more"));
      rooms.push_back(RoomPlace{.Mix = it.Room, .Name = name->second});
      // push_back may move the storage, so the iterator is taken afresh.
      r = rooms.end() - 1;
    }
    if (r->Speakers.size() >= kMaxSpeakers) {
      return fail(base::Errorf("a room has {} speakers on the plan at most", kMaxSpeakers));
    }
    r->Speakers.push_back(it.At);
  }
  Rooms = std::move(rooms);
  Items = std::move(out);
  // If either side is zero both are replaced, so 3000 by 0 becomes 2000 by 1250.
  if (Width == 0 || Height == 0) {
    Width = 2000;
    Height = 1250;
  }
  return moved;
}

// Run after Drops, Console or Rooms change by another route than SetItems; their points win over
// those on the items.
void Floorplan::syncItems() {
  // Works on a copy because newItemID still checks ids against Items.
  std::vector<FloorItem> items = Items;
  std::set<std::string> taken;
  for (const FloorItem& it : items) taken.insert(it.ID);
  const std::vector<DropPoint> none;
  const std::vector<DropPoint>& drops = Drops ? *Drops : none;

  std::vector<FloorItem> kept;
  std::set<std::string> linkedBoxes;
  bool consoleKept = false;
  for (FloorItem& it : items) {
    if (!it.Box.empty()) {
      auto d = std::find_if(drops.begin(), drops.end(), [&](const DropPoint& x) { return x.ID == it.Box; });
      // A box that is gone or has no point takes its item with it.
      if (d == drops.end() || !d->At) continue;
      it.At = *d->At;
      it.Kind = boxKind(d->Model);
      linkedBoxes.insert(it.Box);
    } else if (it.Console) {
      if (!Console || !Console->At) continue;
      it.At = *Console->At;
      // An unrecognised model leaves the item's kind as it was.
      if (auto m = consoleModel(Console->Model)) it.Kind = m->ID;
      consoleKept = true;
    }
    kept.push_back(std::move(it));
  }
  for (const DropPoint& d : drops) {
    if (!d.At || linkedBoxes.contains(d.ID)) continue;
    kept.push_back(FloorItem{.ID = newItemID(taken), .Kind = boxKind(d.Model), .At = *d.At, .Box = d.ID});
  }
  if (Console && Console->At && !consoleKept) {
    auto m = consoleModel(Console->Model);
    kept.push_back(
        FloorItem{.ID = newItemID(taken), .Kind = m ? m->ID : "wing-rack", .At = *Console->At, .Console = true});
  }
  // Counts the speakers handed out per room, so a room's nth item gets its nth point. With one
  // speaker and two items, the second item is dropped.
  std::map<std::string, size_t> used;
  std::vector<FloorItem> final;
  for (FloorItem& it : kept) {
    if (!it.Room.empty()) {
      auto r = std::find_if(Rooms.begin(), Rooms.end(), [&](const RoomPlace& p) { return p.Mix == it.Room; });
      if (r == Rooms.end()) continue;
      size_t& n = used[it.Room];
      if (n >= r->Speakers.size()) continue;
      it.At = r->Speakers[n++];
    }
    final.push_back(std::move(it));
  }
  for (const RoomPlace& r : Rooms) {
    // Starts after the points already paired: three speakers and two items leave index 2, which
    // gets a new item.
    for (size_t i = used[r.Mix]; i < r.Speakers.size(); ++i) {
      final.push_back(FloorItem{.ID = newItemID(taken), .Kind = "main-pole", .At = r.Speakers[i], .Room = r.Mix});
    }
  }
  Items = std::move(final);
  std::set<std::string> ids;
  for (const FloorItem& it : Items) ids.insert(it.ID);
  // Cables without a key need both ends among the final items, so this must follow the assignment
  // to Items. Cables with a key stay whatever their ends.
  std::erase_if(Cables,
                [&](const FloorCable& c) { return c.Key.empty() && (!ids.contains(c.From) || !ids.contains(c.To)); });
}

}  // namespace tovanel::stage::floor
