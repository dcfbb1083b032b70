#pragma once
// The stage plot's working record and the helpers its drawing pass and
// figures share, and the words an edition may change on a plot.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/band/canvas.h"
#include "internal/band/colors.h"
#include "internal/band/file.h"

namespace tovanel::band {

// The words printed on a stage plot; empty means the default.
struct PlotWords {
  std::string Title{};     // title: "Stage plot"
  std::string Area{};      // area: "STAGE"
  std::string Upstage{};   // upstage: "UPSTAGE"
  std::string Audience{};  // audience: "DOWNSTAGE  ·  AUDIENCE / FOH"
  std::string Confirm{};   // confirm: "the band", whom to confirm assumptions with
  std::string From{};      // from: "the band file", what the plot was made from
  std::string Person{};    // person: "Player", the person column's heading
  std::string Boxes{};     // boxes: "Stage boxes"

  // A copy with every empty word at its default.
  PlotWords Or() const;
  // The legend line under the plot.
  std::string Legend() const;

  bool operator==(const PlotWords&) const = default;
};

// The defaults, one constant record.
const PlotWords& DefaultPlotWords();

// JSON with the keys above, each left out when empty.
void to_json(base::Json& j, const PlotWords& v);
void from_json(const base::Json& j, PlotWords& v);

// A page rectangle: left, top, right, bottom in mm.
struct Box {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  // The area both share, mm²; 0 when they only touch or do not meet.
  double Overlap(const Box& o) const;
};

// One musician's fitted label.
struct NameLabel {
  std::string Name;   // the name line
  std::string Role;   // the role line, may be empty
  double W = 0;       // the wider line's width, mm
  double Size = 8.5;  // the name line's size, points: smaller where a whole name fits only so
};

// One drawing pass of the stage plot. The caller sets the canvas, the band
// file (validated), the words and, for a printed sheet, the page size, the
// title room and Sheet; the pass works out the rest.
struct Plotter {
  std::vector<Box> Obstacles{};               // page areas labels must avoid
  std::vector<Box> GearAreas{};               // equipment and playback boxes drawn, under the names
  std::map<std::string, NameLabel> Labels{};  // by musician name
  Canvas* C = nullptr;
  const band::File* File = nullptr;
  double K = 0;                                 // page mm per stage metre
  double OX = 0;                                // page x of the centre line
  double OY = 0;                                // page y of the front edge
  double Left = 0, Top = 0;                     // the stage rectangle's top-left corner
  double SW = 0, SD = 0;                        // the stage rectangle's size, mm
  double W = 0, H = 0;                          // page size, mm; W 0 = 297 × 210
  double TitleRoom = 0;                         // the title's widest, mm; 0 or less = no limit
  double Head = 0;                              // set by Draw: how much lower a title of lines puts the rest, mm
  bool Sheet = false;                           // a printed sheet: no contact in the subtitle
  std::map<std::string, std::string> Colors{};  // musician name to plot colour name
  PlotWords Words{};
  // Footprints by gear kind, the caller's (the gear list it was set up
  // with); none, or a kind it lacks: the default size.
  const GearSizeTable* GearSizes = nullptr;
  // A picture (PNG), which grows below the plot for a colour legend that
  // doesn't fit beside it; else a printed page, whose caller gives such a
  // legend a page of its own.
  bool Picture = false;
  // Set by Draw: the colour legend's size beside the plot, points (7, or
  // smaller to keep off the stage and clear of everything drawn round it),
  // and whether it fits there at all; when it doesn't (LegendAway, size
  // 0), the plot says where it is and the caller draws it with
  // LegendColumns.
  double LegendSize = 7;
  bool LegendAway = false;

  // The page point of a stage point: stage left on the right of the page,
  // upstage at the top.
  Point Page(double x_m, double y_m) const { return {OX + x_m * K, OY - y_m * K}; }
  // Whether the place is on the stage, its edges included.
  bool OnStage(const band::Position& p) const;
  // The page area a piece of gear on the stage is drawn over.
  Box GearBox(const band::Equipment& e) const;
  // A musician's colour: their plot colour, else outline.
  Color MusicianColor(const std::string& name) const;
  // The whole stage plot on the canvas: title, stage and grid, risers, drum
  // kits, equipment, the playback rig, the musicians with their labels, the
  // totals line, the legend sentence and the colour legend. Sizes or
  // positions that are not finite draw nothing, and grid lines closer than
  // half a millimetre on the page are left out, so no band file can make a
  // pass draw for ever.
  void Draw();
  // One fitted name label per musician, by name.
  void NameRoom(const std::vector<const band::Musician*>& people);
  // The colour legend in the bottom right corner, beside text lines tw mm
  // wide, at LegendSize.
  void Legend(double tw);
  // The colour legend apart from the plot, in columns across the page
  // from y top down to y bottom, from entry `from` on (musicians in file
  // order); answers the entry after the last drawn, at least one further.
  size_t LegendColumns(double top, double bottom, size_t from = 0);
  // How many entries the colour legend has, and how tall it is whole in
  // columns across the page.
  size_t LegendEntries() const;
  double LegendColumnsHeight() const;

  // The figures, drawn in this order by Draw.
  void Riser(const band::Musician& m);
  void Equipment(const band::Equipment& e);
  void Playback(const band::Playback& p);
  void Musician(const band::Musician& m);
  // One power badge centred on (x, y): "AC ×3", "AC ×3?" when assumed;
  // its box joins the obstacles.
  void Power(const std::vector<band::Power>& power, double x, double y);
  // The page area that badge would cover.
  Box BadgeBox(const std::vector<band::Power>& power, double x, double y) const;
  // A drummer's kit, 2 × 1.6 m round the drummer, moved onto the stage
  // where it would reach past an edge.
  Box KitOf(const band::Musician& m) const;
  // Appends b to the obstacles when its corners are finite.
  void AddObstacle(const Box& b);
  // Where label blocks may lie: the stage area between the page's margins,
  // the header band and the bottom band.
  Box LabelArea() const;
  // The first item (not a speaker) within 0.5 m of the position: it shows
  // the playback rig in place of the rig's own box.
  const band::Equipment* HostOf(const band::Position& p) const;

  // The name of the musician an item's name begins with ("Anna's amp" is
  // Anna's), compared in any case, the name followed by nothing, a blank,
  // an apostrophe (' or ’), a full stop, a hyphen or an underscore; the
  // longest such name wins ("Ana Maria's amp" is Ana Maria's, not Ana's),
  // then the first in file order; "" for none.
  std::string Owner(std::string_view item) const;
};

// The first and last of the sources' ports sorted as text, joined by "…";
// the one port of a single source; "" for none.
std::string PortRange(const std::vector<Source>& sources);

// The name of the pseudo-musician that holds inputs nobody brings: counted,
// never drawn.
inline constexpr std::string_view kNobody = "Sources without a person";

// Whether the file gives musician m (one of f's) a place on the stage: a
// place left out is none, and so is the front centre when it is assumed or
// another player of f stands there too (what files of old held for a
// player not yet placed); any other place, the front centre alone
// included, is one.
bool HasPlace(const File& f, const Musician& m);

// The colour mixed with white, share f of the colour; opaque.
Color Tint(Color c, double f);

// The page direction of a facing in degrees: 0 down the page (toward the
// audience), 90 to the page's right.
Point Dir(double facing);

// One or two capital letters from a name, quoted nicknames left out; "?"
// for a name without a word.
std::string Initials(std::string_view name);

}  // namespace tovanel::band
