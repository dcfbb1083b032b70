#pragma once
// A venue's floorplan: the room's photo or drawing canvas, its scale, walls
// and areas, the stage boxes on the console's AES50 ports, the console's
// place, gear, rooms with their speakers and drawn cables, with the checks
// that keep them sound.
//
// The operations change the plan they are called on and take no lock: they
// run on the working copy the edit path hands out (Venues::EditFloorplan,
// venues.h), which keeps nothing when one fails.
//
//   venues.EditFloorplan("", [&](stage::floor::Floorplan& fp) -> base::Error {
//     if (auto d = fp.SetDrop({.label = "A1", .port = "a"}); !d) return d.error();
//     return fp.SetScale({0.1, 0.5}, {0.9, 0.5}, 12);
//   });
//
// Points are fractions 0..1 of the plan's width and height, rounded to
// 1/10000; distances are plan pixels; metres come from the scale.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::stage::floor {

struct Point {
  double X = 0;  // `x`
  double Y = 0;  // `y`
  bool operator==(const Point&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("x", &Point::X, ""), base::Field("y", &Point::Y, ""));
  }
};

// Two marks on the plan and the real distance between them.
struct FloorScale {
  Point A{};          // `a`
  Point B{};          // `b`
  double Meters = 0;  // `meters`, to 1/100
  bool operator==(const FloorScale&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("a", &FloorScale::A, ""), base::Field("b", &FloorScale::B, ""),
                        base::Field("meters", &FloorScale::Meters, ""));
  }
};

// A tinted layer over the photo.
struct FloorDim {
  std::string Color{};  // `color`: black or white
  double Opacity = 0;   // `opacity`: 0..0.8, to 1/100
  bool operator==(const FloorDim&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("color", &FloorDim::Color, ""), base::Field("opacity", &FloorDim::Opacity, ""));
  }
};

// One stage box on an AES50 port. In memory only, the console's own inputs
// are drops too, on the ports LCL and AUX.
struct DropPoint {
  std::string ID{};           // `id`
  std::string Label{};        // `label`
  std::string Port{};         // `port`
  int64_t Chain = 0;          // `chain`
  std::string Model{};        // `model`
  int64_t First = 0;          // `first`
  int64_t Last = 0;           // `last`
  std::string Where{};        // `where`, omitted when empty
  std::optional<Point> At{};  // `at`, omitted when absent
  std::string Use{};          // `use`, omitted when empty: "", "wireless" or "none"
  int64_t OutFirst = 0;       // `out_first`, omitted when 0

  // Input sockets the drop offers.
  int64_t Sockets() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &DropPoint::ID, ""), base::Field("label", &DropPoint::Label, ""),
                        base::Field("port", &DropPoint::Port, ""), base::Field("chain", &DropPoint::Chain, ""),
                        base::Field("model", &DropPoint::Model, ""), base::Field("first", &DropPoint::First, ""),
                        base::Field("last", &DropPoint::Last, ""),
                        base::Field("where", &DropPoint::Where, base::kOmitEmpty, ""),
                        base::Field("at", &DropPoint::At, base::kOmitEmpty, ""),
                        base::Field("use", &DropPoint::Use, base::kOmitEmpty, ""),
                        base::Field("out_first", &DropPoint::OutFirst, base::kOmitEmpty, ""));
  }
};

// A room the console feeds, placed on the plan.
struct RoomPlace {
  std::string Mix{};              // `mix`: the room's mix path
  std::string Name{};             // `name`
  std::optional<Point> At{};      // `at`, omitted when absent
  std::vector<Point> Speakers{};  // `speakers`, omitted when empty; at most 16

  static constexpr auto Fields() {
    return base::Fields(base::Field("mix", &RoomPlace::Mix, ""), base::Field("name", &RoomPlace::Name, ""),
                        base::Field("at", &RoomPlace::At, base::kOmitEmpty, ""),
                        base::Field("speakers", &RoomPlace::Speakers, base::kOmitEmpty, ""));
  }
};

// The console on the plan.
struct ConsolePoint {
  std::string Model{};        // `model`
  std::string Name{};         // `name`, omitted when empty
  std::string Where{};        // `where`, omitted when empty
  std::optional<Point> At{};  // `at`, omitted when absent

  static constexpr auto Fields() {
    return base::Fields(base::Field("model", &ConsolePoint::Model, ""),
                        base::Field("name", &ConsolePoint::Name, base::kOmitEmpty, ""),
                        base::Field("where", &ConsolePoint::Where, base::kOmitEmpty, ""),
                        base::Field("at", &ConsolePoint::At, base::kOmitEmpty, ""));
  }
};

struct ConsoleModel {
  std::string ID{};
  std::string Name{};
  int64_t Local = 0;
  int64_t Aux = 0;
  bool operator==(const ConsoleModel&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &ConsoleModel::ID, ""), base::Field("name", &ConsoleModel::Name, ""),
                        base::Field("local", &ConsoleModel::Local, ""), base::Field("aux", &ConsoleModel::Aux, ""));
  }
};

// A wall, an area or a stage area.
struct FloorArea {
  std::string ID{};             // `id`
  std::string Kind{};           // `kind`: wall, area, stage or stage2
  std::vector<Point> Points{};  // `points`
  std::string Label{};          // `label`, omitted when empty
  int64_t Front = 0;            // `front`, omitted when 0

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &FloorArea::ID, ""), base::Field("kind", &FloorArea::Kind, ""),
                        base::Field("points", &FloorArea::Points, ""),
                        base::Field("label", &FloorArea::Label, base::kOmitEmpty, ""),
                        base::Field("front", &FloorArea::Front, base::kOmitEmpty, ""));
  }
};

// One piece of gear.
struct FloorItem {
  std::string ID{};                    // `id`
  std::string Kind{};                  // `kind`
  Point At{};                          // `at`
  double Angle = 0;                    // `angle`, omitted when 0
  double W = 0;                        // `w`, omitted when 0
  double D = 0;                        // `d`, omitted when 0
  std::string Label{};                 // `label`, omitted when empty
  std::string Box{};                   // `box`, omitted when empty
  bool Console = false;                // `console`, omitted when false
  std::string Room{};                  // `room`, omitted when empty
  std::string Output{};                // `output`, omitted when empty
  std::string Source{};                // `source`, omitted when empty
  std::optional<band::Rig> Rig{};      // `rig`, omitted when absent
  std::optional<band::Power> Power{};  // `power`, omitted when absent

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("id", &FloorItem::ID, ""), base::Field("kind", &FloorItem::Kind, ""),
        base::Field("at", &FloorItem::At, ""), base::Field("angle", &FloorItem::Angle, base::kOmitEmpty, ""),
        base::Field("w", &FloorItem::W, base::kOmitEmpty, ""), base::Field("d", &FloorItem::D, base::kOmitEmpty, ""),
        base::Field("label", &FloorItem::Label, base::kOmitEmpty, ""),
        base::Field("box", &FloorItem::Box, base::kOmitEmpty, ""),
        base::Field("console", &FloorItem::Console, base::kOmitEmpty, ""),
        base::Field("room", &FloorItem::Room, base::kOmitEmpty, ""),
        base::Field("output", &FloorItem::Output, base::kOmitEmpty, ""),
        base::Field("source", &FloorItem::Source, base::kOmitEmpty, ""),
        base::Field("rig", &FloorItem::Rig, base::kOmitEmpty, ""),
        base::Field("power", &FloorItem::Power, base::kOmitEmpty, ""));
  }
};

// A cable drawn on the plan. A cable with a key belongs to a cable run and
// outlives its ends; one without is drawn between two items.
struct FloorCable {
  std::string ID{};            // `id`
  std::string Key{};           // `key`, omitted when empty
  std::string Kind{};          // `kind`, omitted when empty
  std::string From{};          // `from`, omitted when empty
  std::string To{};            // `to`, omitted when empty
  std::vector<Point> Bends{};  // `bends`, omitted when empty
  bool Diag = false;           // `diag`, omitted when false

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &FloorCable::ID, ""),
                        base::Field("key", &FloorCable::Key, base::kOmitEmpty, ""),
                        base::Field("kind", &FloorCable::Kind, base::kOmitEmpty, ""),
                        base::Field("from", &FloorCable::From, base::kOmitEmpty, ""),
                        base::Field("to", &FloorCable::To, base::kOmitEmpty, ""),
                        base::Field("bends", &FloorCable::Bends, base::kOmitEmpty, ""),
                        base::Field("diag", &FloorCable::Diag, base::kOmitEmpty, ""));
  }
};

struct CableSlack {
  double Ends = 0;   // `ends`
  double Stand = 0;  // `stand`

  static constexpr auto Fields() {
    return base::Fields(base::Field("ends", &CableSlack::Ends, ""), base::Field("stand", &CableSlack::Stand, ""));
  }
};

// The squared photo: the corners tapped on the photo as taken, and that photo.
struct FloorSquare {
  std::vector<Point> Corners{};  // `corners`
  double W = 0;                  // `w`
  double D = 0;                  // `d`
  std::string Image{};           // `image`
  std::string Type{};            // `type`
  int64_t Width = 0;             // `width`
  int64_t Height = 0;            // `height`

  static constexpr auto Fields() {
    return base::Fields(base::Field("corners", &FloorSquare::Corners, ""), base::Field("w", &FloorSquare::W, ""),
                        base::Field("d", &FloorSquare::D, ""), base::Field("image", &FloorSquare::Image, ""),
                        base::Field("type", &FloorSquare::Type, ""), base::Field("width", &FloorSquare::Width, ""),
                        base::Field("height", &FloorSquare::Height, ""));
  }
};

// Where an output socket goes.
struct OutputNote {
  std::string GoesTo{};  // `goes_to`, omitted when empty
  std::string Dest{};    // `dest`, omitted when empty
  std::string OK{};      // `ok`, omitted when empty

  static constexpr auto Fields() {
    return base::Fields(base::Field("goes_to", &OutputNote::GoesTo, base::kOmitEmpty, ""),
                        base::Field("dest", &OutputNote::Dest, base::kOmitEmpty, ""),
                        base::Field("ok", &OutputNote::OK, base::kOmitEmpty, ""));
  }
};

// A named room of the venue with its areas and outputs.
struct Space {
  std::string ID{};                    // `id`
  std::string Name{};                  // `name`
  bool Main = false;                   // `main`, omitted when false
  std::vector<std::string> Outputs{};  // `outputs`, [] when none
  std::string Areas{};                 // `areas`: the places one shared amp feeds; omitted when empty

  bool operator==(const Space&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Space::ID, ""), base::Field("name", &Space::Name, ""),
                        base::Field("main", &Space::Main, base::kOmitEmpty, ""),
                        base::Field("outputs", &Space::Outputs, ""),
                        base::Field("areas", &Space::Areas, base::kOmitEmpty, ""));
  }
};

using PointMap = std::map<std::string, Point>;

struct Floorplan {
  std::string Image{};                            // `image`
  std::string Type{};                             // `type`
  int64_t Width = 0;                              // `width`
  int64_t Height = 0;                             // `height`
  base::Time Updated{};                           // `updated`, omitted when zero
  std::optional<FloorScale> Scale{};              // `scale`
  std::optional<FloorDim> Dim{};                  // `dim`
  std::optional<std::vector<DropPoint>> Drops{};  // `drops`, always written: [] and null kept apart
  std::map<std::string, PointMap> Places{};       // `places`: band → person → point
  std::optional<ConsolePoint> Console{};          // `console`
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> Hand{};  // `hand`
  std::map<std::string, OutputNote> Outputs{};                                              // `outputs`
  std::vector<RoomPlace> Rooms{};                                                           // `rooms`
  std::map<std::string, std::string> Mixes{};                                               // `mixes`
  std::map<std::string, std::map<std::string, std::string>> SCSwitches{};                   // `sc_switches`
  std::vector<Space> Spaces{};                                                              // `spaces`
  std::vector<FloorItem> Items{};                                                           // `items`
  std::string Units{};                                                                      // `units`
  std::vector<FloorCable> Cables{};                                                         // `cables`
  std::optional<CableSlack> Slack{};                                                        // `slack`
  std::vector<FloorArea> Areas{};                                                           // `areas`
  std::optional<FloorSquare> Square{};                                                      // `square`
  std::vector<std::string> Seen{};                                                          // `seen`
  // The highest number each id'd list ever gave ("g<n>", "a<n>", "c<n>",
  // "d<n>", "room-<n>"), so a removed piece's id never names another.
  int64_t ItemsLastID = 0;   // `items_last_id`, omitted when 0
  int64_t AreasLastID = 0;   // `areas_last_id`, omitted when 0
  int64_t CablesLastID = 0;  // `cables_last_id`, omitted when 0
  int64_t DropsLastID = 0;   // `drops_last_id`, omitted when 0
  int64_t SpacesLastID = 0;  // `spaces_last_id`, omitted when 0
  // In memory only, on copies prepared for reading.
  std::vector<DropPoint> Wing{};    // the console's own inputs
  std::set<std::string> Brought{};  // drops whose boxes the band brings

  // Where ids and their clock come from; the system clock when null.
  base::Clock* clock = nullptr;

  static constexpr auto Fields() {
    using F = Floorplan;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("image", &F::Image, o, ""), base::Field("type", &F::Type, o, ""),
        base::Field("width", &F::Width, o, ""), base::Field("height", &F::Height, o, ""),
        base::Field("updated", &F::Updated, o, ""), base::Field("scale", &F::Scale, o, ""),
        base::Field("dim", &F::Dim, o, ""), base::Field("drops", &F::Drops, ""),
        base::Field("places", &F::Places, o, ""), base::Field("console", &F::Console, o, ""),
        base::Field("hand", &F::Hand, o, ""), base::Field("outputs", &F::Outputs, o, ""),
        base::Field("rooms", &F::Rooms, o, ""), base::Field("mixes", &F::Mixes, o, ""),
        base::Field("sc_switches", &F::SCSwitches, o, ""), base::Field("spaces", &F::Spaces, o, ""),
        base::Field("items", &F::Items, o, ""), base::Field("units", &F::Units, o, ""),
        base::Field("cables", &F::Cables, o, ""), base::Field("slack", &F::Slack, o, ""),
        base::Field("areas", &F::Areas, o, ""), base::Field("square", &F::Square, o, ""),
        base::Field("seen", &F::Seen, o, ""), base::Field("items_last_id", &F::ItemsLastID, o, ""),
        base::Field("areas_last_id", &F::AreasLastID, o, ""), base::Field("cables_last_id", &F::CablesLastID, o, ""),
        base::Field("drops_last_id", &F::DropsLastID, o, ""), base::Field("spaces_last_id", &F::SpacesLastID, o, ""));
  }

  // Raises each list's mark to the highest number its pieces hold: done
  // before an edit, so a plan stored before it kept marks never gives a
  // removed piece's id again.
  void RaiseIDMarks();
  // The marks as venues.json keeps them: left out where the lists' own ids
  // say as much (base::TrimIDMark). Done before the plan is stored.
  void TrimIDMarks();

  // ---- Geometry ----
  double distance(Point a, Point b) const;
  double MetersPerPixel() const;

  // ---- Small edits ----
  base::Error SetScale(Point a, Point b, double meters);
  base::Error SetDim(const FloorDim& d);
  void Place(const std::string& band, const std::string& name, std::optional<Point> at);

  // ---- Stage boxes ----
  base::Result<DropPoint> SetDrop(DropPoint d);
  base::Error RemoveDrop(std::string_view id);

  // ---- Walls, areas, room size ----
  base::Error SetAreas(std::vector<FloorArea> areas);
  base::Error SetRoomSize(double w, double d);

  // ---- The console ----
  base::Error SetConsole(const ConsolePoint& c);

  // ---- Cables ----
  // The drawn cables and re-routes, whole: at most 400, each checked, kinds
  // trimmed and lower-cased, bends held on the plan, ids kept when free and
  // short, else the next "c<n>" above every one given (CablesLastID). A
  // re-route loses its ends. On the first fault nothing changes.
  base::Error SetCables(std::vector<FloorCable> cables);
  // Extra cable at each end and up a stand, 0 to 10 m each, to 1/100 m.
  base::Error SetSlack(double ends, double stand);

  // ---- Gear ----
  // links: gear kind → link word; roomNames: mix path → room name for rooms
  // not yet on the plan. Returns whether a box or the console moved.
  base::Result<bool> SetItems(std::vector<FloorItem> items, const std::map<std::string, std::string>& links,
                              const std::map<std::string, std::string>& roomNames);
  void syncItems();
  // The next "g<n>" above every one given (ItemsLastID) that neither taken
  // nor the items hold; noted as taken.
  std::string newItemID(std::set<std::string>& taken);
};

// The fields a photo change touches (`image`, `type`, `width`, `height`,
// `scale`, `dim`, `square`, `updated`), taken out of a plan and put back
// whole, so the previous photo can be restored when an edit after a photo
// change fails. The plan keeps them as its own fields: that is its file's
// layout.
struct FloorPhoto {
  std::string Image{};
  std::string Type{};
  int64_t Width = 0;
  int64_t Height = 0;
  std::optional<FloorScale> Scale{};
  std::optional<FloorDim> Dim{};
  std::optional<FloorSquare> Square{};
  base::Time Updated{};
};
FloorPhoto TakePhoto(const Floorplan& fp);
void PutPhoto(Floorplan& fp, const FloorPhoto& photo);

// The point rule: NaN → 0.5, then 0..1, then four decimals, halves away.
Point clampPoint(Point p);
// Lower is better: which drops suit a source (absent: a wired one).
int useRank(const band::Source* src, const DropPoint& d);
// The first problem of a box against the plan's other boxes.
base::Error checkDrop(const std::vector<DropPoint>& others, const DropPoint& d);
// Models of boxes that can be placed, in the order they are listed.
const std::vector<std::string>& boxModels();
// The console models, in the order they are listed.
const std::vector<ConsoleModel>& consoleModels();
std::optional<ConsoleModel> consoleModel(std::string_view word);
// A box model's gear kind.
std::string boxKind(std::string_view model);
// The checks every stored lighting rig and power record passes, against
// the gear power library.
base::Error checkRig(std::string_view kind, const band::Rig& rig);
base::Error checkPower(const band::Power& p);
// checkPower without the library: for a record put back as it was stored,
// whose kind the library may not (or no longer) hold.
base::Error checkStoredPower(const band::Power& p);

void to_json(base::Json& j, const Point& v);
void from_json(const base::Json& j, Point& v);
void to_json(base::Json& j, const FloorScale& v);
void from_json(const base::Json& j, FloorScale& v);
void to_json(base::Json& j, const FloorDim& v);
void from_json(const base::Json& j, FloorDim& v);
void to_json(base::Json& j, const DropPoint& v);
void from_json(const base::Json& j, DropPoint& v);
void to_json(base::Json& j, const RoomPlace& v);
void from_json(const base::Json& j, RoomPlace& v);
void to_json(base::Json& j, const ConsolePoint& v);
void from_json(const base::Json& j, ConsolePoint& v);
void to_json(base::Json& j, const ConsoleModel& v);
void from_json(const base::Json& j, ConsoleModel& v);
void to_json(base::Json& j, const FloorArea& v);
void from_json(const base::Json& j, FloorArea& v);
void to_json(base::Json& j, const FloorItem& v);
void from_json(const base::Json& j, FloorItem& v);
void to_json(base::Json& j, const FloorCable& v);
void from_json(const base::Json& j, FloorCable& v);
void to_json(base::Json& j, const CableSlack& v);
void from_json(const base::Json& j, CableSlack& v);
void to_json(base::Json& j, const FloorSquare& v);
void from_json(const base::Json& j, FloorSquare& v);
void to_json(base::Json& j, const OutputNote& v);
void from_json(const base::Json& j, OutputNote& v);
void to_json(base::Json& j, const Space& v);
void from_json(const base::Json& j, Space& v);
void to_json(base::Json& j, const Floorplan& v);
void from_json(const base::Json& j, Floorplan& v);

// The console's own inputs as drops: "wing" on LCL and, for a model with
// aux inputs, "wing-aux" on AUX, labelled with the model's name and standing
// where the console stands (when it has a place). Made afresh on each read,
// never stored.
std::vector<DropPoint> consoleDrops(const ConsoleModel& model, const std::optional<ConsolePoint>& console);

}  // namespace tovanel::stage::floor
