// What switching the band to another venue's floorplan would change, in
// sentences grouped by the page each concerns. Nothing is changed here.

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/band/plot.h"
#include "internal/base/text.h"
#include "internal/power/plan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/views/channel_internal.h"
#include "internal/stage/views/view.h"

namespace tovanel::stage::views {

namespace {

}  // namespace

// Only 1 takes the singular, so an empty plan reads "0 pieces".
std::string countOf(size_t n) { return n == 1 ? "1 piece" : fmt::format("{} pieces", n); }

// Four words have to agree with n: with 1 it is "isn't", "it comes" and "its", with 0 or 2 and up
// "aren't", "they come" and "their". The closing "it's placed again" is the same for both.
std::string offCircuitWords(size_t n, std::string_view to) {
  const bool one = n == 1;
  return fmt::format("{} of the room's gear on the power plan {} on {}: {} off {} circuit until it's placed again.",
                     countOf(n), one ? "isn't" : "aren't", to, one ? "it comes" : "they come", one ? "its" : "their");
}

namespace {

// Two plans' boxes are matched by this key, so "a1" with "sd16" meets "A1" with "SD16". A drop's
// ID and port take no part in it.
std::string boxKey(std::string_view label, std::string_view model) {
  return base::ToUpperUnicode(label) + " " + base::ToUpperUnicode(model);
}

// The name shown to people keeps the case it was written in, unlike boxKey. The trim takes off the
// space left over when the label or the model is empty.
std::string dropWords(std::string_view label, std::string_view model) {
  return std::string(base::TrimSpaceUnicode(std::string(label) + " " + std::string(model)));
}

// The words in Where must be equal before the points count at all. Two drops without a point are
// then in the same place, while a point on just one side is a difference. Each axis may differ by
// less than 0.02: from 0.5 to 0.519 is no move, from 0.2 to 0.225 is one.
bool samePlace(const floor::DropPoint& a, const floor::DropPoint& b) {
  if (a.Where != b.Where) return false;
  if (!a.At && !b.At) return true;
  if (!a.At || !b.At) return false;
  return std::abs(a.At->X - b.At->X) < 0.02 && std::abs(a.At->Y - b.At->Y) < 0.02;
}

// Drops by key; of two with one key the later is kept.
std::map<std::string, const floor::DropPoint*> dropsByKey(const floor::Floorplan& fp) {
  // The map points into fp.Drops, so the floorplan must outlive it and its drops must not be
  // changed meanwhile.
  std::map<std::string, const floor::DropPoint*> out;
  if (fp.Drops) {
    for (const auto& d : *fp.Drops) out[boxKey(d.Label, d.Model)] = &d;
  }
  return out;
}

// An item that has power details but zero outlets isn't counted.
size_t pluggedIn(const floor::Floorplan& fp) {
  size_t n = 0;
  for (const auto& it : fp.Items) {
    if (it.Power && it.Power->Outlets > 0) ++n;
  }
  return n;
}

// Cables that carry a key are left out of the count.
size_t drawnCables(const floor::Floorplan& fp) {
  size_t n = 0;
  for (const auto& c : fp.Cables) {
    if (c.Key.empty()) ++n;
  }
  return n;
}

}  // namespace

// Fails without a venue list or with an unknown id. Otherwise it compares the plan in use (from)
// with the chosen one (to) and adds the groups in a fixed order: Stage page, Wiring, Power,
// Hook-up.
base::Result<UsePreview> PreviewUse(const Service& svc, std::string_view id) {
  if (!svc.Venues) return std::unexpected(base::NewError("the floorplans need the venue list (assistant.journal)"));
  const std::optional<floor::Venue> chosen = svc.Venues->Get(id);
  if (!chosen) return std::unexpected(base::NewError("that floorplan isn't here any more"));
  const floor::FloorplanService fs = floor::Floorplans(svc);
  const floor::Floorplan to = fs.floorplanOf(*chosen).second;

  UsePreview out;
  out.To = chosen->Name;
  // Stays an empty floorplan when no venue is in use, so the comparisons below need no special
  // case.
  floor::Floorplan from;
  if (const std::optional<floor::Venue> current = svc.Venues->Current()) {
    out.From = current->Name;
    // Both names are filled in by now. The groups stay empty, and the band file isn't loaded.
    if (current->ID == id) {
      out.Same = true;
      return out;
    }
    from = fs.floorplanOf(*current).second;
  }
  auto loaded = svc.Load();
  // A band file that doesn't load is no error here: the sentences that need it are left out. The
  // pointer looks into loaded, which must live as long as file is used.
  const band::File* file = loaded ? &*loaded : nullptr;
  const std::string& toName = out.To;
  // "now" is used in the sentences alone; out.From stays empty.
  const std::string fromName = out.From.empty() ? "now" : out.From;

  // ---- Stage page ----
  PreviewGroup stagePage{"Stage page", {}};
  // A photo or an area is enough for a plan to count as drawn, even with no gear on it.
  if (!chosen->Floorplan || (to.Items.empty() && to.Image.empty() && to.Areas.empty())) {
    stagePage.Lines.push_back(
        fmt::format("{} isn't drawn yet: the Stage page's floorplan is empty until it is.", toName));
  } else {
    stagePage.Lines.push_back(fmt::format("Gear on the plan: {} on {}, {} on {}.", countOf(from.Items.size()),
                                          fromName, countOf(to.Items.size()), toName));
  }
  if (file) {
    size_t people = 0, placed = 0;
    // Places go by band and then by musician, so another band's places on this floorplan don't
    // count.
    auto band = to.Places.find(file->Band);
    for (const auto& m : file->Musicians) {
      if (m.Name == band::kNobody) continue;
      ++people;
      if (band != to.Places.end() && band->second.contains(m.Name)) ++placed;
    }
    // Without this check a file with no people would have placed == people (0 and 0) and read
    // "Everyone".
    if (people > 0) {
      if (placed == people) {
        stagePage.Lines.push_back(fmt::format("Everyone in {} has a place on {} already.", file->Band, toName));
      } else if (placed == 0) {
        stagePage.Lines.push_back(fmt::format(
            "No one in {} has a place on {} yet: they wait at the side of the plan to be placed.", file->Band, toName));
      } else {
        stagePage.Lines.push_back(fmt::format("{} of {} people in {} have a place on {}; the others wait at the side "
                                              "of the plan.",
                                              placed, people, file->Band, toName));
      }
    }
  }
  const auto fromDrops = dropsByKey(from);
  const auto toDrops = dropsByKey(to);
  std::vector<std::string> moved, onlyHere, onlyThere;
  if (to.Drops) {
    // Goes through the list and not the map, so the boxes are named in the plan's own order.
    for (const auto& d : *to.Drops) {
      auto other = fromDrops.find(boxKey(d.Label, d.Model));
      if (other == fromDrops.end()) {
        onlyHere.push_back(dropWords(d.Label, d.Model));
      } else if (!samePlace(d, *other->second)) {
        std::string words = dropWords(d.Label, d.Model);
        const std::string& was = other->second->Where;
        // The words are added only when the new plan gives a where that differs: "C S16 (stage
        // left, not stage right)".
        if (!d.Where.empty() && d.Where != was) {
          words += fmt::format(" ({}, not {})", d.Where, was.empty() ? "where it was" : was);
        }
        moved.push_back(std::move(words));
      }
    }
  }
  if (from.Drops) {
    for (const auto& d : *from.Drops) {
      if (!toDrops.contains(boxKey(d.Label, d.Model))) onlyThere.push_back(dropWords(d.Label, d.Model));
    }
  }
  if (!moved.empty()) stagePage.Lines.push_back("Stage boxes in different places: " + fmt::format("{}", fmt::join(moved, ", ")) + ".");
  if (!onlyThere.empty()) {
    stagePage.Lines.push_back(fmt::format("Not on {}: {}.", toName, fmt::format("{}", fmt::join(onlyThere, ", "))));
  }
  if (!onlyHere.empty()) stagePage.Lines.push_back(fmt::format("Only on {}: {}.", toName, fmt::format("{}", fmt::join(onlyHere, ", "))));
  // The chosen plan must have boxes, or two plans without any would claim theirs are in the same
  // places.
  if (moved.empty() && onlyThere.empty() && onlyHere.empty() && to.Drops && !to.Drops->empty()) {
    stagePage.Lines.push_back("The stage boxes are in the same places.");
  }
  // A where in words doesn't place the console; it needs a point. For a placed one only the words
  // are compared, so a new point under the same words gives no line.
  if (!to.Console || !to.Console->At) {
    stagePage.Lines.push_back(fmt::format("The WING isn't placed on {} yet.", toName));
  } else if (from.Console && from.Console->Where != to.Console->Where && !to.Console->Where.empty()) {
    stagePage.Lines.push_back(fmt::format("The WING is at {} on {}.", to.Console->Where, toName));
  }
  out.Groups.push_back(std::move(stagePage));

  // ---- Wiring ----
  PreviewGroup wiring{"Wiring", {}};
  wiring.Lines.push_back(fmt::format("The room's cables drawn: {} on {}, {} on {}.", drawnCables(from), fromName,
                                     drawnCables(to), toName));
  // Written as a negation so that zero, a negative number and NaN all count as no scale.
  if (!to.Scale || !(to.Scale->Meters > 0)) {
    wiring.Lines.push_back(
        fmt::format("{} has no scale yet: cable lengths aren't measured until a distance is marked.", toName));
  }
  std::set<std::string> placedRooms;
  for (const auto& r : to.Rooms) {
    if (r.At) placedRooms.insert(r.Mix);
  }
  std::vector<std::string> rooms;
  // Rooms are matched by their mix but listed by name, and only those placed on the plan in use
  // can be missed.
  for (const auto& r : fs.floorRooms(&from)) {
    if (r.At && !placedRooms.contains(r.Mix)) rooms.push_back(r.Name);
  }
  if (!rooms.empty()) wiring.Lines.push_back(fmt::format("Rooms not placed on {}: {}.", toName, fmt::format("{}", fmt::join(rooms, ", "))));
  out.Groups.push_back(std::move(wiring));

  // ---- Power ----
  PreviewGroup power{"Power", {}};
  const size_t fromPlugged = pluggedIn(from), toPlugged = pluggedIn(to);
  if (fromPlugged > 0 || toPlugged > 0) {
    power.Lines.push_back(fmt::format("The room's gear that plugs in: {} on {}, {} on {}.", countOf(fromPlugged),
                                      fromName, countOf(toPlugged), toName));
  }
  if (file && file->PowerPlan) {
    std::set<std::string> items;
    for (const auto& it : to.Items) items.insert(it.ID);
    size_t n = 0;
    // Loads of the room's gear have "f:" before the item's ID, so "f:g1" is looked up as "g1".
    // Keys without it, such as "Ana/in-ears", don't depend on the floorplan and are passed over.
    for (const auto& [key, circuit] : file->PowerPlan->Assign) {
      if (base::HasPrefix(key, "f:") && !items.contains(key.substr(2))) ++n;
    }
    if (n > 0) power.Lines.push_back(offCircuitWords(n, toName));
  }
  if (power.Lines.empty()) power.Lines.push_back("Nothing on the power plan changes.");
  out.Groups.push_back(std::move(power));

  // ---- Hook-up ----
  PreviewGroup hookup{"Hook-up", {}};
  if (file) {
    std::vector<std::string> unplaced;
    // A box that is on the chosen plan without a point still counts as not placed.
    for (const auto& b : file->Boxes()) {
      auto d = toDrops.find(boxKey(b.Name, b.Model));
      if (d == toDrops.end() || !d->second->At) unplaced.push_back(dropWords(b.Name, b.Model));
    }
    if (!unplaced.empty()) {
      hookup.Lines.push_back(fmt::format("{}'s stage boxes not placed on {}: {}. The hook-up checklist asks where "
                                         "they go.",
                                         file->Band, toName, fmt::format("{}", fmt::join(unplaced, ", "))));
    }
    // Uses the moved list built for the Stage page, so both groups agree on which boxes moved.
    if (!moved.empty()) {
      hookup.Lines.push_back(
          "The hook-up checklist follows the boxes' new places: inputs go to the nearest box when you next plug "
          "them in.");
    }
  }
  if (hookup.Lines.empty()) hookup.Lines.push_back("The hook-up checklist doesn't change.");
  out.Groups.push_back(std::move(hookup));
  return out;
}

}  // namespace tovanel::stage::views
