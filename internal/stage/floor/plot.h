#pragma once
// The stage plot: the band file's own drawing of the stage, in metres, with
// the musicians, the playback rig and the plot gear standing on it, and the
// stage plot file that carries it from one band file to another.
//
// The editing operations take the stage service (below): Place, SetSize,
// SetPlotGear, PlotFile, ExportStagePlot and ImportStagePlot. Every one of
// them goes through the band file's edit lock (Service::Edit), so a refusal
// stores nothing and two overlapping edits both land.
//
//   auto [index, err] = stage::floor::SetPlotGear(svc, catalogue, {.Op = "add", .Item = "wedge"});
//   auto preview = stage::floor::ImportStagePlot(svc, bytes, /*apply=*/false);

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::floor {

struct RoomStage;


// The gear editor's request. An absent optional leaves that property alone.
struct PlotGearRequest {
  std::string Op{};                   // `op`: add, set or remove
  int64_t Index = 0;                  // `index`: the piece's place in the gear list (set, remove)
  std::string ID{};                   // `id`, omitted when empty: the piece's id (set, remove), found by it
  std::string Item{};                 // `item`, omitted when empty: the catalogue key to add
  std::string Name{};                 // `name`, omitted when empty: empty leaves the name
  std::optional<double> XM{};         // `x_m`
  std::optional<double> YM{};         // `y_m`
  std::optional<double> Facing{};     // `facing`
  std::optional<std::string> Input{};  // `input`: present but blank drops the link
  std::optional<band::Rig> Rig{};     // `rig`

  static constexpr auto Fields() {
    using R = PlotGearRequest;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("op", &R::Op, ""), base::Field("index", &R::Index, ""),
                        base::Field("id", &R::ID, o, ""), base::Field("item", &R::Item, o, ""),
                        base::Field("name", &R::Name, o, ""), base::Field("x_m", &R::XM, o, ""),
                        base::Field("y_m", &R::YM, o, ""), base::Field("facing", &R::Facing, o, ""),
                        base::Field("input", &R::Input, o, ""), base::Field("rig", &R::Rig, o, ""));
  }
};

// ---- The stage plot file ----

inline constexpr std::string_view kStagePlotFormat = "tovanel-stageplot";
inline constexpr std::string_view kFloorplanFormat = "tovanel-floorplan";
inline constexpr size_t kMaxStagePlotBytes = 2'097'152;
inline constexpr size_t kMaxPlotGear = 200;

struct PlotPerson {
  std::string Name{};
  band::Position Position{};
};

struct PlotFileGear {
  std::string Name{};
  std::string Kind{};  // omitted when empty
  std::string Item{};  // omitted when empty
  band::Position Position{};
  std::string Input{};  // omitted when empty
  std::string Notes{};  // omitted when empty
};

struct StagePlotFile {
  std::string Format{};
  int64_t Version = 0;
  std::string Exported{};  // RFC 3339 in UTC, whole seconds; omitted when empty
  std::string Band{};      // omitted when empty
  band::Stage Stage{};
  std::vector<PlotPerson> People{};
  std::optional<band::Position> Playback{};
  std::vector<PlotFileGear> Gear{};
};

// The JSON text of a stage plot file, keys in the file's order.
std::string StagePlotJSON(const StagePlotFile& f);

// A stage plot file that passed every check, or a refusal in words.
base::Result<StagePlotFile> ParseStagePlot(std::string_view bytes);

// The answer of a plan-file import: what would change (or did).
struct PlanPreview {
  std::string Room{};                  // `room`, omitted when empty
  std::vector<std::string> Lines{};     // `lines`
  std::vector<std::string> Unlinked{};  // `unlinked`, [] rather than null
  bool Applied = false;                // `applied`

  static constexpr auto Fields() {
    return base::Fields(base::Field("room", &PlanPreview::Room, base::kOmitEmpty, ""),
                        base::Field("lines", &PlanPreview::Lines, ""),
                        base::Field("unlinked", &PlanPreview::Unlinked, ""),
                        base::Field("applied", &PlanPreview::Applied, ""));
  }
};

void to_json(base::Json& j, const PlanPreview& v);
void to_json(base::Json& j, const PlotGearRequest& v);
void from_json(const base::Json& j, PlotGearRequest& v);

// ---- Words and rules the plot shares ----

// Where across the stage x lies: "2.5 m stage left", "1.0 m stage right",
// "center".
std::string side(double x);
// The gear kind of a catalogue key (already trimmed, lower case).
std::string equipmentKind(std::string_view item);
// Whether a link "<owner>/<source>" names an input of the band; letter
// case does not matter.
bool hasInput(const band::File& file, std::string_view link);
// Gives ids to plot gear without one or repeating an earlier one; whether
// it changed anything. The ids follow from the file alone: the same file
// is given the same ids, which a page is shown before any is stored.
// - A piece written without an id (by hand, in the band file) is named by
//   what it holds and the file's high-water mark
//   (band::File::EquipmentLastID), never by its place in the list: a
//   piece written above it later leaves it its id. Giving such ids raises
//   the mark, so a piece written the same way after this one was stored and
//   taken off is named anew. Pieces alike in every way are told apart by
//   their order among themselves.
// - A piece repeating an earlier piece's id gets "e%d" above the mark.
bool ensureIDs(band::File& file);
// The id of a piece added now ("e%d" above the mark, raised to it): pieces
// a change adds are given theirs after ensureIDs named the ones already
// there, whose ids a page may hold.
std::string newGearID(band::File& file);
// One decimal, then no trailing zeros or point: 7.5, 10.
std::string trimFloat(double v);
// A facing brought into -180 <= f < 180.
double normalFacing(double facing);
// Whether a catalogue key is of the item key's form.
bool isItemKey(std::string_view key);

// A JSON decoding fault in plain words: "<path> should be a <type>" for a
// value of the wrong type, the reader's own words for anything else.
struct JSONFault {
  std::string Path{};  // keys from the top joined by points; empty for a syntax fault
  std::string Want{};  // the expected type's name
  std::string What{};  // the reader's words, for faults that are no type mismatch
};
std::string plainJSONError(const JSONFault& fault);

// ---- Through the stage service ----

// Puts a musician (the last whose name matches in any letter case), or
// the playback rig for a name beginning "playback", at x, y in metres,
// rounded to 0.1 m and held on the stage; a facing is brought into
// -180..180.
base::Error Place(const Service& svc, std::string_view name, double x, double y, std::optional<double> facing);

// The stage size, rounded to the centimetre (fine enough that a size typed
// in feet reads back to the tenth it was typed in), 2..40 by 2..30, refused
// while someone or something would stand off it. was and now are filled in
// unless the range check or the load failed.
struct Resized {
  band::Stage Was{};
  band::Stage Now{};
  base::Error Err{};
};

Resized SetSize(const Service& svc, double width, double depth);

// The current venue's stage area, walls, areas and gear near the stage
// in stage-plot metres; none without a venue, floorplan or stage area.
std::optional<RoomStage> roomStage(const Service& svc, double bandWidth, double bandDepth,
                                   const std::vector<band::StageBox>& boxes);

// The stage size held to 2..40 by 2..30 and rounded to 0.1 m, every place
// on the plot scaled with it (from 16 x 9 for a band without a size).
Resized StretchStage(const Service& svc, double width, double depth);

// StretchStage to the real size of the current venue's stage area, then
// the band's players standing inside that area leave the floorplan.
Resized FitStage(const Service& svc);

// Adds, changes or removes one piece of plot gear. catalogue: key to name
// of the kinds that may stand on the plot. The new piece's index after
// add, the request's after set, -1 after remove and on every refusal.
std::pair<int64_t, base::Error> SetPlotGear(const Service& svc, const std::map<std::string, std::string>& catalogue,
                                            const PlotGearRequest& req);

// A set or a remove names its piece by its place in the gear list, so a
// page sends the version of the list it read: after another browser added,
// moved or removed a piece, the place may hold another one, and the change
// is refused with this sentence rather than made to the wrong piece.
inline const base::Error ErrPlotGearStale =
    base::NewError("someone else changed the stage plot's gear since you opened it: reload to see theirs");
// A set or a remove sent with the id of a piece no longer on the plot:
// another page removed it. Ids are never given twice, so the edit is
// refused rather than made to a piece added since.
inline const base::Error ErrPlotGearGone =
    base::NewError("that gear isn't on the plot any more: it was taken off since you opened it");
// A set or a remove sent with the id a page was shown for a piece written
// in the band file without one, which the file no longer holds as it was:
// the piece was changed or taken out by hand (or another page took it
// off), and the edit is refused rather than made to another piece.
inline const base::Error ErrPlotGearChanged = base::NewError(
    "that gear was changed or taken off since you opened it: open it again from the list as it is now");
// The version of a gear list as a page reads it (base::ListVersion).
std::string PlotGearVersion(const std::vector<band::Equipment>& gear);
// SetPlotGear, refused as stale (a base::StaleSave) when a version is sent
// that is no longer the gear list's; none sent goes ahead as before.
std::pair<int64_t, base::Error> SetPlotGearAt(const Service& svc, const std::map<std::string, std::string>& catalogue,
                                              const PlotGearRequest& req, const std::optional<std::string>& version);

// Gives every source without a console colour of its own its type's
// colour, on a band file about to be printed or shared.
void WithColors(const Service& svc, band::File& file);

// The band file to print as the stage plot; gives it a plot id once.
base::Result<band::File> PlotFile(const Service& svc);

// The band's plot as a stage plot file.
base::Result<StagePlotFile> ExportStagePlot(const Service& svc);

// What importing the file would change, and with apply, the change.
base::Result<PlanPreview> ImportStagePlot(const Service& svc, std::string_view bytes, bool apply);

}  // namespace tovanel::stage::floor
