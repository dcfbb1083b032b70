/*
 * Edits and measures a floorplan: its scale, tint, places, stage boxes, areas, room size, console
 * and photo fields. An edit tidies its input first (trims, changes case, clamps points), then
 * checks it, and returns an error worded for the user when a check fails. Points are fractions, so
 * Width and Height must be set before pixel distances or the scale mean anything, and several
 * edits give an unsized plan a default canvas. Boxes and areas without an id get one from a
 * per-list mark, which is raised over the ids in use before edits and trimmed before storing.
 */
#include "internal/stage/floor/floorplan.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "internal/band/chain.h"
#include "internal/band/tables.h"
#include "internal/base/ids.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::floor {

using floorplan_detail::Chars;
using floorplan_detail::RoundTo;
using floorplan_detail::Trim;

namespace {

// The canvas for a plan that has no size yet. SetScale and SetAreas both fall back to it.
constexpr int64_t kCanvasW = 2000;
constexpr int64_t kCanvasH = 1250;

double Hypot(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

}  // namespace

// ---- Points and geometry ----

Point clampPoint(Point p) {
  auto one = [](double v) {
    // Must come first: comparisons with NaN are false, so min and max would let it through.
    // Infinities need no case of their own and end at 0 or 1.
    if (std::isnan(v)) return 0.5;
    v = std::min(v, 1.0);
    v = std::max(v, 0.0);
    return RoundTo(v, 10000) + 0.0;  // + 0.0 turns a -0 into 0
  };
  return {one(p.X), one(p.Y)};
}

// An unsized plan is measured as 1000 by 1000, so distances still compare: (0, 0) to (0.3, 0.4)
// gives 500.
double Floorplan::distance(Point a, Point b) const {
  double w = static_cast<double>(Width), h = static_cast<double>(Height);
  if (Width == 0 || Height == 0) w = h = 1000;
  return Hypot((a.X - b.X) * w, (a.Y - b.Y) * h);
}

namespace {
// Has no fallback size, unlike distance: on an unsized plan each pair of points is 0 pixels apart.
double MarkPixels(const Floorplan& fp, Point a, Point b) {
  return Hypot((a.X - b.X) * static_cast<double>(fp.Width), (a.Y - b.Y) * static_cast<double>(fp.Height));
}
}  // namespace

// 0 means that no scale is known, so callers must test for it before dividing. Marks at 0.1 and
// 0.9 across a 2000 pixel width are 1600 pixels apart, and 12 meters between them gives 0.0075.
double Floorplan::MetersPerPixel() const {
  if (!Scale || Width == 0) return 0;
  const double px = MarkPixels(*this, Scale->A, Scale->B);
  if (px == 0) return 0;
  return Scale->Meters / px;
}

base::Error Floorplan::SetScale(Point a, Point b, double meters) {
  // Zero is the request to remove the scale, so it must be handled before the range check, which
  // would refuse it.
  if (meters == 0) {
    Scale.reset();
    return {};
  }
  a = clampPoint(a);
  b = clampPoint(b);
  // The size has to exist before the marks are measured below, or they would be 0 pixels apart and
  // refused.
  if (Width == 0 || Height == 0) {
    Width = kCanvasW;
    Height = kCanvasH;
  }
  // NaN passes "below 0.1 or above 500" and then breaks every save of the list.
  if (!std::isfinite(meters) || meters < 0.1 || meters > 500) {
    return base::NewError("the distance is between 0.1 and 500 meters");
  }
  // Marks too close together would turn a small slip of the finger into a large scale error. At
  // 2000 pixels wide, 0.500 and 0.504 on one line are 8 pixels apart and refused.
  if (Width == 0 || MarkPixels(*this, a, b) < 10)
    return base::NewError("mark two points further apart on the floorplan");
  Scale = FloorScale{a, b, RoundTo(meters, 100)};
  return {};
}

base::Error Floorplan::SetDim(const FloorDim& d) {
  FloorDim n = d;
  n.Color = base::ToLower(base::TrimSpace(n.Color));
  if (n.Color.empty()) n.Color = "black";
  if (n.Color != "black" && n.Color != "white") return base::NewError("the layer over the picture is black or white");
  // The small excess over 0.8 lets through a value that arithmetic left just above it, and the
  // rounding below brings it back to 0.8. NaN needs its own test because it fails both
  // comparisons.
  if (std::isnan(n.Opacity) || n.Opacity < 0 || n.Opacity > 0.800000001) {
    return base::Errorf("dim the picture between 0 and {}%", 80);
  }
  n.Opacity = RoundTo(n.Opacity, 100);
  Dim = n;
  return {};
}

// With a point, adds or moves the person; without one, takes the person off. Removing someone who
// was never placed does nothing.
void Floorplan::Place(const std::string& band, const std::string& name, std::optional<Point> at) {
  if (at) {
    Places[band][name] = clampPoint(*at);
    return;
  }
  auto it = Places.find(band);
  if (it == Places.end()) return;
  it->second.erase(name);
  // Drops a band's map with its last person, so Places holds no empty bands after a removal.
  if (it->second.empty()) Places.erase(it);
}

// 0 is a match, 1 a box meant for the other sort of input, and 2 a box not for inputs. A wireless
// source gets 0 on a "wireless" box and 1 on an ordinary one; a wired source gets the reverse.
int useRank(const band::Source* src, const DropPoint& d) {
  const bool wireless = src != nullptr && src->IsWireless();
  if (d.Use == "none") return 2;
  if (d.Use == "wireless") return wireless ? 0 : 1;
  return wireless ? 1 : 0;
}

// The console's own inputs have no box model to look up, so their count is the range itself: 1 to
// 8 gives 8. A model missing from the table counts as kUnknownModel.
int64_t DropPoint::Sockets() const {
  if (Port == "LCL" || Port == "AUX") return Last - First + 1;
  const auto& models = band::BoxModels();
  auto it = models.find(base::ToUpper(Model));
  return it != models.end() ? it->second.Inputs : band::kUnknownModel.Inputs;
}

// ---- Stage boxes ----

const std::vector<std::string>& boxModels() {
  // Spelled in upper case, which checkDrop compares exactly, so SetDrop upper-cases the model
  // first.
  static const std::vector<std::string> m = {"SD16", "SD8", "S16", "S32", "DL16", "DL32"};
  return m;
}

namespace {

base::Error NoBox(std::string_view id) { return base::Errorf("no stage box {} on this floorplan", base::Quote(id)); }

bool DropTaken(const std::vector<DropPoint>& drops, const std::string& id) {
  return std::any_of(drops.begin(), drops.end(), [&](const DropPoint& x) { return x.ID == id; });
}

}  // namespace

// Expects a box already tidied by SetDrop, and others without the box itself, or an update would
// clash with its own label and channels. The first failed check decides the message.
base::Error checkDrop(const std::vector<DropPoint>& others, const DropPoint& d) {
  if (d.Label.empty() || Chars(d.Label) > 12) {
    return base::NewError("give the stage box a short name, like A1 (up to 12 characters)");
  }
  if (Chars(d.Where) > 80) return base::NewError("keep where it is under 80 characters");
  if (d.Port != "A" && d.Port != "B" && d.Port != "C") return base::NewError("the AES50 port is A, B or C");
  if (d.Chain < 1) return base::NewError("its place on the AES50 port is 1 (cabled to the console) or more");
  const auto& models = boxModels();
  if (std::find(models.begin(), models.end(), d.Model) == models.end()) {
    return base::Errorf("the box is one of {}", fmt::join(models, ", "));
  }
  if (!d.Use.empty() && d.Use != "wireless" && d.Use != "none") {
    return base::NewError("a box is for stage inputs, wireless receivers only, or not for inputs");
  }
  std::vector<band::ChainLink> links{{d.Label, d.Chain, d.Model}};
  for (const DropPoint& x : others) {
    // A box at the same place on the port is left out here, so that clash gets its own message
    // further down, naming the box already there.
    if (x.Port == d.Port && x.Chain != d.Chain) links.push_back({x.Label, x.Chain, x.Model});
  }
  if (auto problems = band::CheckChain(d.Port, links); !problems.empty()) {
    std::string p = problems.front();
    if (!p.empty() && p.back() == '.') p.pop_back();
    return base::NewError(std::move(p));
  }
  if (d.First < 1 || d.Last > 48 || d.Last < d.First) {
    return base::Errorf("the channels it carries are within 1\u201348 on AES50 {}", d.Port);
  }
  const int64_t n = d.Sockets();
  // Suppose a box has 16 inputs and asks for 17 to 40. That is 24 channels, so it is refused and
  // the message offers 17 to 32.
  if (d.Last - d.First + 1 > n) {
    return base::Errorf("an {} has {} inputs, so it carries {} channels at most ({}\u2013{})", d.Model, n, n, d.First,
                        d.First + n - 1);
  }
  // Labels are compared without regard to case, so "a1" clashes with "A1".
  const std::string lower = base::ToLowerUnicode(d.Label);
  for (const DropPoint& x : others) {
    if (base::ToLowerUnicode(x.Label) == lower) return base::Errorf("there's already a stage box called {}", x.Label);
    if (x.Port == d.Port && x.Chain == d.Chain) {
      return base::Errorf("{} is already the {} box on AES50 {}", x.Label, PlaceWords(d.Chain), d.Port);
    }
    // Ranges that share even one channel overlap: 1 to 16 clashes with 16 to 20 but not with 17 to
    // 32. The same numbers on another port are free.
    if (x.Port == d.Port && x.Last >= d.First && d.Last >= x.First) {
      return base::Errorf("AES50 {} channels {}\u2013{} are already {}'s", d.Port, x.First, x.Last, x.Label);
    }
  }
  return {};
}

// Adds a box when the id is empty and otherwise replaces the one with that id. Returns the box as
// stored, with its defaults and id filled in.
base::Result<DropPoint> Floorplan::SetDrop(DropPoint d) {
  d.Label = Trim(d.Label);
  d.Where = Trim(d.Where);
  d.Port = base::ToUpper(base::TrimSpace(d.Port));
  d.Model = base::ToUpper(base::TrimSpace(d.Model));
  d.Use = base::ToLower(base::TrimSpace(d.Use));
  // "stage" is the default use and is stored as the empty word, which checkDrop and the file
  // layout expect.
  if (d.Use == "stage") d.Use.clear();
  if (d.Model.empty()) d.Model = "SD16";
  if (d.Chain == 0) d.Chain = 1;
  const std::vector<DropPoint> none;
  const std::vector<DropPoint>& drops = Drops ? *Drops : none;
  // With no channels given, the box starts after those nearer the console on its port. If the
  // first box has 1 to 16, a second with 16 inputs gets 17 to 32. If the nearer ones reach 48,
  // first becomes 49 and last 48, which checkDrop refuses.
  if (d.First == 0 && d.Last == 0) {
    d.First = 1;
    for (const DropPoint& x : drops) {
      if (x.Port == d.Port && x.ID != d.ID && x.Chain < d.Chain) d.First = std::max(d.First, x.Last + 1);
    }
    d.Last = std::min<int64_t>(d.First + d.Sockets() - 1, 48);
  }
  if (d.At) d.At = clampPoint(*d.At);
  int stored = -1;
  if (!d.ID.empty()) {
    for (size_t i = 0; i < drops.size(); ++i) {
      if (drops[i].ID == d.ID) stored = static_cast<int>(i);
    }
    if (stored < 0) return std::unexpected(NoBox(d.ID));
    // 0 counts as not given, so the stored value survives an update that leaves it out.
    if (d.OutFirst == 0) d.OutFirst = drops[stored].OutFirst;
  } else {
    d.ID = floorplan_detail::TimedID("d", DropsLastID, clock,
                                     [&](std::string_view x) { return DropTaken(drops, std::string(x)); });
  }
  std::vector<DropPoint> others;
  for (const DropPoint& x : drops) {
    if (x.ID != d.ID) others.push_back(x);
  }
  if (auto err = checkDrop(others, d)) return std::unexpected(err);
  // Created only after the checks pass, because an absent list and an empty one are stored
  // differently.
  if (!Drops) Drops.emplace();
  if (stored >= 0) {
    (*Drops)[stored] = d;
  } else {
    Drops->push_back(d);
  }
  // Keeps boxes in port order and then outward from the console. The index in stored no longer
  // holds after this.
  std::stable_sort(Drops->begin(), Drops->end(), [](const DropPoint& a, const DropPoint& b) {
    if (a.Port != b.Port) return a.Port < b.Port;
    return a.Chain < b.Chain;
  });
  return d;
}

// Takes out one box and closes the gap it leaves on its port. The boxes behind it keep their
// channels. Removing the last box leaves an empty list, not an absent one.
base::Error Floorplan::RemoveDrop(std::string_view id) {
  if (!Drops) return NoBox(id);
  std::optional<DropPoint> removed;
  std::vector<DropPoint> kept;
  for (DropPoint& x : *Drops) {
    if (x.ID == id) {
      removed = x;
    } else {
      kept.push_back(std::move(x));
    }
  }
  if (!removed) return NoBox(id);
  for (DropPoint& x : kept) {
    if (x.Port != removed->Port || x.Chain <= removed->Chain) continue;
    // Only a label that follows the port and place is renamed: with A1 removed, "A2" becomes "A1",
    // while "Drums" stays. It must run before the place is lowered, as the match uses the old
    // number.
    if (x.Label == fmt::format("{}{}", x.Port, x.Chain)) x.Label = fmt::format("{}{}", x.Port, x.Chain - 1);
    --x.Chain;
  }
  *Drops = std::move(kept);
  return {};
}

// ---- Walls, areas and room size ----

base::Error Floorplan::SetAreas(std::vector<FloorArea> areas) {
  // Replaces the whole list, so an empty one clears it. The checks run on the caller's list, and
  // Areas is assigned only after all of them pass.
  if (areas.size() > 100) return base::Errorf("a plan holds {} walls and areas at most", 100);
  bool stage = false, stage2 = false;
  std::set<std::string> ids;
  for (size_t i = 0; i < areas.size(); ++i) {
    FloorArea& a = areas[i];
    a.Kind = base::ToLower(base::TrimSpace(a.Kind));
    a.Label = Trim(a.Label);
    if (a.Kind != "wall" && a.Kind != "area" && a.Kind != "stage" && a.Kind != "stage2") {
      return base::NewError("draw a wall, an area or the stage area");
    }
    if (Chars(a.Label) > 40) return base::NewError("keep an area's name under 40 characters");
    if (a.Points.size() > 200) return base::NewError("an area has 200 points at most");
    if (a.Kind == "wall" && a.Points.size() < 2) return base::NewError("a wall goes between two points at least");
    if (a.Kind != "wall" && a.Points.size() < 3) return base::NewError("an area has three corners at least");
    // Walls and areas also bind to stage2 here, but the flag is read and set only for the two
    // stage kinds.
    bool& seen = a.Kind == "stage" ? stage : stage2;
    if (a.Kind == "stage" || a.Kind == "stage2") {
      if (seen) return base::NewError("a room has one stage area, and one more at most");
      seen = true;
    }
    for (Point& p : a.Points) p = clampPoint(p);
    if (a.Kind == "stage" || a.Kind == "stage2") {
      const auto n = static_cast<int64_t>(a.Points.size());
      // Front is the index of an edge, where edge k runs from point k to the next and the last one
      // closes the shape. Out of range, it becomes the edge whose middle has the largest Y, the
      // first on a tie. Corners (0, 0), (1, 0), (1, 0.5), (0, 0.5) have middles 0, 0.25, 0.5,
      // 0.25, so Front is 2.
      if (a.Front < 0 || a.Front > n - 1) {
        double low = -1;
        for (int64_t k = 0; k < n; ++k) {
          const double mid = (a.Points[k].Y + a.Points[(k + 1) % n].Y) * 0.5;
          if (mid > low) {
            low = mid;
            a.Front = k;
          }
        }
      }
    } else {
      a.Front = 0;
    }
    // An unusable id is only cleared here. Numbers are given after the loop, when the ids of later
    // areas are known too.
    if (a.ID.empty() || a.ID.size() > 40 || ids.contains(a.ID)) {
      a.ID.clear();
    } else {
      ids.insert(a.ID);
    }
  }
  // New walls and areas take the next number above every one given and
  // every one kept anywhere in the list (a number below may be a removed
  // one's).
  for (const std::string& id : ids) base::RaiseIDMark(AreasLastID, "a", id);
  for (FloorArea& a : areas) {
    if (!a.ID.empty()) continue;
    a.ID = base::NextID("a", AreasLastID, [&](std::string_view x) { return ids.contains(std::string(x)); });
    ids.insert(a.ID);
  }
  Areas = std::move(areas);
  if (Width == 0 || Height == 0) {
    Width = kCanvasW;
    Height = kCanvasH;
  }
  return {};
}

// Each prefix must be the one its list's ids are made with, here and in RaiseIDMarks, or the mark
// would be compared with the wrong numbers.
void Floorplan::TrimIDMarks() {
  const auto id = [](const auto& e) -> const std::string& { return e.ID; };
  base::TrimIDMark(ItemsLastID, "g", Items, id);
  base::TrimIDMark(AreasLastID, "a", Areas, id);
  base::TrimIDMark(CablesLastID, "c", Cables, id);
  base::TrimIDMark(DropsLastID, "d", Drops.value_or(std::vector<DropPoint>{}), id);
  base::TrimIDMark(SpacesLastID, "room-", Spaces, id);
}

void Floorplan::RaiseIDMarks() {
  const auto id = [](const auto& e) -> const std::string& { return e.ID; };
  base::RaiseIDMarkOver(ItemsLastID, "g", Items, id);
  base::RaiseIDMarkOver(AreasLastID, "a", Areas, id);
  base::RaiseIDMarkOver(CablesLastID, "c", Cables, id);
  if (Drops) base::RaiseIDMarkOver(DropsLastID, "d", *Drops, id);
  base::RaiseIDMarkOver(SpacesLastID, "room-", Spaces, id);
}

base::Error Floorplan::SetRoomSize(double w, double d) {
  if (!Image.empty()) {
    return base::NewError("the plan's size comes from its photo: set the scale with one measurement instead");
  }
  if (std::isnan(w) || std::isnan(d) || w < 2 || w > 300 || d < 2 || d > 300) {
    return base::NewError("a room is between 2 and 300 meters each way");
  }
  // At most 50 pixels a meter, and at most 4000 on the longer side. A 40 by 20 room becomes 2000
  // by 1000, and a 200 by 100 one gets 20 a meter and becomes 4000 by 2000.
  const double ppm = std::min(4000 / std::max(w, d), 50.0);
  Width = std::llround(w * ppm);
  Height = std::llround(d * ppm);
  // The marks span the full width, so the scale follows from the room itself: 40 meters over 2000
  // pixels is 0.02 a pixel.
  Scale = FloorScale{{0, 0}, {1, 0}, RoundTo(w, 100)};
  return {};
}

// ---- The console ----

const std::vector<ConsoleModel>& consoleModels() {
  static const std::vector<ConsoleModel> m = {
      {"wing-rack", "WING Rack", 24, 0},
      {"wing-compact", "WING Compact", 24, 0},
      {"wing", "WING", 8, 8},
  };
  return m;
}

// Answers nothing for an unknown word, which SetConsole uses as its check. Two other words are
// read as "wing".
std::optional<ConsoleModel> consoleModel(std::string_view word) {
  std::string w = base::ToLower(base::TrimSpace(word));
  if (w == "wing-bk" || w == "ngc-full") w = "wing";
  for (const ConsoleModel& m : consoleModels()) {
    if (m.ID == w) return m;
  }
  return std::nullopt;
}

// Replaces the console whole, so a name or place left out is lost. The model is stored as the word
// sent, tidied, and not as the id consoleModel finds for it.
base::Error Floorplan::SetConsole(const ConsolePoint& c) {
  ConsolePoint n = c;
  n.Model = base::ToLower(base::TrimSpace(n.Model));
  n.Name = Trim(n.Name);
  n.Where = Trim(n.Where);
  if (!consoleModel(n.Model)) {
    std::vector<std::string> names;
    for (const ConsoleModel& m : consoleModels()) names.push_back(m.Name);
    return base::Errorf("the console is one of {}", fmt::join(names, ", "));
  }
  if (Chars(n.Name) > 40) return base::NewError("keep the console's name under 40 characters");
  if (Chars(n.Where) > 80) return base::NewError("keep where it is under 80 characters");
  if (n.At) n.At = clampPoint(*n.At);
  Console = std::move(n);
  return {};
}

std::string boxKind(std::string_view model) { return base::ToLower(base::TrimSpace(model)); }

namespace {
// The photo fields listed once, for both directions.
constexpr auto photoFields = [](auto& p) {
  // A tuple of references, so assigning one to another copies field by field in this order. Both
  // structs need each member under the same name.
  return std::tie(p.Image, p.Type, p.Width, p.Height, p.Scale, p.Dim, p.Square, p.Updated);
};
}  // namespace

FloorPhoto TakePhoto(const Floorplan& fp) {
  FloorPhoto photo;
  photoFields(photo) = photoFields(fp);
  return photo;
}

// Absent values are copied too, so a photo without a scale clears the plan's.
void PutPhoto(Floorplan& fp, const FloorPhoto& photo) { photoFields(fp) = photoFields(photo); }

// A "wing" gives LCL 1 to 8 and AUX 1 to 8, while a "wing-rack" gives only LCL 1 to 24. The ids
// are the same for each model.
std::vector<DropPoint> consoleDrops(const ConsoleModel& model, const std::optional<ConsolePoint>& console) {
  DropPoint local{.ID = "wing", .Label = model.Name, .Port = "LCL", .First = 1, .Last = model.Local};
  if (console) {
    local.Where = console->Where;
    local.At = console->At;
  }
  std::vector<DropPoint> out = {local};
  // The first drop is already copied into the list, so the same object can be changed into the aux
  // one, keeping its label, place and first input.
  if (model.Aux > 0) {
    local.ID = "wing-aux";
    local.Port = "AUX";
    local.Last = model.Aux;
    out.push_back(std::move(local));
  }
  return out;
}

}  // namespace tovanel::stage::floor
