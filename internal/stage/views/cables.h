#pragma once
// The cable runs of a floorplan: every cable the crew lays, worked out from
// the plan, the band's players and the PA without anyone drawing them (the
// AES50 and Ultranet links, each input to its socket, the receivers at the
// box, PA signal and power), plus the cables drawn by hand. Each run is
// routed through its bends, measured, given slack and matched to a stock
// cable; the list ends with totals and splits into the room's and the
// band's runs. The cable sheets turn a list into the printable record.
//
// Nothing here is stored: the list is derived afresh on every view.
//
//   stage::views::CableAsk ask{.Players = players, .Console = "WING", .Band = "Trio"};
//   stage::views::CableList all = stage::views::cableList(fp, drops, ask);
//   auto [room, band] = all.Split();
//   band::CableSheet sheet = stage::views::cableSheetOf(&room, "No cables yet.");
//
// Points are plan fractions; routes and lengths are worked out in the plan's
// pixels (2000 x 1250 without a photo) and turned into metres by its scale.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/stageframe.h"
#include "internal/stage/words.h"

namespace tovanel::band {
struct CableSheet;
struct File;
}  // namespace tovanel::band

namespace tovanel::stage::views {

// Cables per stock label and cable type.
struct CableTotal {
  std::string Type{};   // `type`
  std::string Stock{};  // `stock`
  int64_t Count = 0;    // `count`

  bool operator==(const CableTotal&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("type", &CableTotal::Type, ""), base::Field("stock", &CableTotal::Stock, ""),
                        base::Field("count", &CableTotal::Count, ""));
  }
};

// One run: a cable (or a stereo pair of them) from one end to the other.
struct CableRun {
  std::string ID{};               // `id`: a drawn cable's own
  std::string Key{};              // `key`: a derived run's name, what a re-route refers to
  std::string Kind{};             // `kind`: xlr, speaker, cat, ultranet or power
  std::string Type{};             // `type`: the kind's cable name
  std::string From{};             // `from`
  std::string To{};               // `to`
  std::string Player{};           // `player`: input and receiver runs
  std::string Color{};            // `color`
  std::vector<floor::Point> Path{};      // `path`
  std::vector<floor::Point> Bends{};     // `bends`
  bool Diag = false;              // `diag`
  double Routed = 0;              // `routed`: metres along the route
  double Length = 0;              // `length`: metres with slack
  std::string Stock{};            // `stock`: the stock cable's label
  std::string Words{};            // `words`
  std::string Warn{};             // `warn`
  bool Room = false;              // `room`: the venue's cable
  int64_t Count = 1;              // `count`: 2 for a stereo input
  bool Band = false;              // `band`: the band's cable
  std::vector<floor::PlotPoint> Plot{};  // `plot`: the path on the stage plot, for the band's runs

  static constexpr auto Fields() {
    using R = CableRun;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("id", &R::ID, o, ""), base::Field("key", &R::Key, o, ""), base::Field("kind", &R::Kind, ""),
        base::Field("type", &R::Type, ""), base::Field("from", &R::From, ""), base::Field("to", &R::To, ""),
        base::Field("player", &R::Player, o, ""), base::Field("color", &R::Color, o, ""),
        base::Field("path", &R::Path, ""), base::Field("bends", &R::Bends, o, ""), base::Field("diag", &R::Diag, o, ""),
        base::Field("routed", &R::Routed, o, ""), base::Field("length", &R::Length, o, ""),
        base::Field("stock", &R::Stock, o, ""), base::Field("words", &R::Words, o, ""),
        base::Field("warn", &R::Warn, o, ""), base::Field("room", &R::Room, o, ""),
        base::Field("count", &R::Count, ""), base::Field("band", &R::Band, o, ""),
        base::Field("plot", &R::Plot, o, ""));
  }
};

// The two lists Split gives: the room's first.
struct CableList;
using CableSplit = std::pair<CableList, CableList>;

struct CableList {
  std::vector<CableRun> Runs{};      // `runs`, [] when none
  std::vector<CableTotal> Totals{};  // `totals`, [] when none
  bool Scaled = false;               // `scaled`
  std::string Units{};               // `units`: "m" or "ft"
  floor::CableSlack Slack{};                // `slack`

  // The room's runs and the band's runs, each with its own totals.
  CableSplit Split() const;

  static constexpr auto Fields() {
    using L = CableList;
    return base::Fields(base::Field("runs", &L::Runs, ""), base::Field("totals", &L::Totals, ""),
                        base::Field("scaled", &L::Scaled, ""), base::Field("units", &L::Units, ""),
                        base::Field("slack", &L::Slack, ""));
  }
};

// One input of a player as the cable list reads it.
struct CableInput {
  std::string Name{};
  std::string Kind{};
  bool Stereo = false;
  std::string Cabled{};  // "drop", "console" or another state
  std::string Drop{};    // the drop's id, or the console's "wing" / "wing-aux"
  int64_t Socket = 0;    // place on the drop, from 1
  bool Wireless = false;
  bool Installed = false;  // needs no stage cable
};

struct CablePlayer {
  std::string Name{};
  std::string Role{};  // "venue" for the venue's own mics
  std::string Color{};
  std::optional<floor::Point> At{};
  std::vector<CableInput> Inputs{};
};

// The PA to cable: the band's PA gear placed on the plan and, when the band
// runs its own front of house, speaker label to the words of the output
// that feeds it.
struct PAInfo {
  std::vector<floor::FloorItem> Items{};
  std::map<std::string, std::string> Feeds{};
};

// What a cable list is worked out from, besides the floorplan and drops.
struct CableAsk {
  std::vector<CablePlayer> Players{};
  std::string Console{};                // the console's name on runs; "WING" when empty
  std::string Band{};                   // the band's name, in run keys
  std::map<std::string, floor::Point> Places{};  // "player/input" to the input's own place
  std::optional<PAInfo> PA{};
  // Gear kind to its name (the service's Tables); none: a kind in words.
  const Table<std::string>* GearNames = nullptr;
};

// Every run of the plan. fp.Brought names the drops the band brings.
CableList cableList(const floor::Floorplan& fp, const std::vector<floor::DropPoint>& drops, const CableAsk& ask);
// Counts per type and stock label, sorted by type then stock length.
std::vector<CableTotal> cableTotals(const std::vector<CableRun>& runs);

// ---- Routes and lengths ----

// 1 m at each end, 1.5 m up a stand.
inline constexpr floor::CableSlack kDefaultSlack{.Ends = 1, .Stand = 1.5};

// The path from a to b through the bends: square corners (across, then
// down) or a 45° diagonal first; w, h the plan space in pixels.
std::vector<floor::Point> Route(floor::Point a, floor::Point b, const std::vector<floor::Point>& bends, bool diag, double w, double h);
// Plan pixels along a path.
double pathLength(const std::vector<floor::Point>& path, double w, double h);
// The stock cable for a run of that many metres: its label ("7.5 m",
// "25 ft"), its length in metres and whether it is long enough.
std::tuple<std::string, double, bool> StockLength(std::string_view kind, std::string_view units, double meters);
// "7.46 m", "12.3 m"; in feet "7' 3\"", "8\"", "25'".
std::string lenWords(std::string_view units, double meters);
// The shortest decimal that reads back the same, without an exponent.
std::string jsNum(double v);
// The number a stock label starts with; 0 for none.
double stockOrder(std::string_view label);
// A cable kind's name ("XLR", "AES50 Cat 5e"...); the kind itself when unknown.
std::string cableType(std::string_view kind);
// "Vox" of the player "Singer" for Singer.Vox, in plain words.
std::string cableInputWords(std::string_view player, std::string_view input);
// A floor item's name on a run; drops may be null. gearNames: kind to name
// (the service's Tables); none: the kind in words.
std::string itemName(const floor::FloorItem& item, const std::vector<floor::DropPoint>* drops, std::string_view console,
                     const Table<std::string>* gearNames = nullptr);

// ---- Sheets ----

// The printable sheet of a list (none: only the empty text).
band::CableSheet cableSheetOf(const CableList* list, std::string_view empty);
// The room's sheet of a floorplan view (its `cables` and venue name).
band::CableSheet cableSheet(const base::Json& view);

// ---- The band's cables ----

struct BandCabBox {
  std::string Label{};            // `label`
  std::string Model{};            // `model`, upper case
  std::string Port{};             // `port`
  int64_t Chain = 0;              // `chain`
  bool Brought = false;           // `brought`
  bool Placed = false;            // `placed`
  std::optional<floor::PlotPoint> At{};  // `at`: a brought, placed box on the stage plot
  std::string Kind{};             // `kind`: the model in lower case

  static constexpr auto Fields() {
    using B = BandCabBox;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("label", &B::Label, ""), base::Field("model", &B::Model, ""),
                        base::Field("port", &B::Port, ""), base::Field("chain", &B::Chain, ""),
                        base::Field("brought", &B::Brought, ""), base::Field("placed", &B::Placed, ""),
                        base::Field("at", &B::At, o, ""), base::Field("kind", &B::Kind, o, ""));
  }
};

struct RoomStageRef {
  std::string Name{};  // `name`, omitted when empty
  static constexpr auto Fields() { return base::Fields(base::Field("name", &RoomStageRef::Name, base::kOmitEmpty, "")); }
};

// The band's part of the cable list with every stage box involved.
struct BandCables {
  std::optional<CableList> Cables{};    // `cables`
  std::string Room{};                   // `room`
  std::string Why{};                    // `why`: "no-room", "no-plan" or "no-boxes"
  std::vector<BandCabBox> Boxes{};      // `boxes`, [] when none
  std::optional<RoomStageRef> Stage{};  // `stage`

  static constexpr auto Fields() {
    using B = BandCables;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("cables", &B::Cables, o, ""), base::Field("room", &B::Room, o, ""),
                        base::Field("why", &B::Why, o, ""), base::Field("boxes", &B::Boxes, ""),
                        base::Field("stage", &B::Stage, o, ""));
  }
};

// "Stage plot · cables to pull"; file may be null.
band::CableSheet bandCableSheet(const BandCables& answer, const band::File* file);

void to_json(base::Json& j, const CableTotal& v);
void from_json(const base::Json& j, CableTotal& v);
void to_json(base::Json& j, const CableRun& v);
void from_json(const base::Json& j, CableRun& v);
void to_json(base::Json& j, const CableList& v);
void from_json(const base::Json& j, CableList& v);
void to_json(base::Json& j, const BandCabBox& v);
void to_json(base::Json& j, const RoomStageRef& v);
void to_json(base::Json& j, const BandCables& v);

}  // namespace tovanel::stage::views
