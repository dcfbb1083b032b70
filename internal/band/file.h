#pragma once
// The band file: one act's YAML description (who plays, where they stand,
// what they plug in and where, the stage boxes on the console's AES50 ports,
// the mix plan, how the tech listens, the venue's mics, the front of house
// and the power plan).
//
//   band::Parsed p = band::Load(path);          // or a band::Cache's Load (cache.h)
//   if (!p.file) return p.err;                  // unreadable or not a band file
//   if (p.err) ShowProblems(p.err.Message());   // read, but with problems: one a line
//   auto bytes = p.file->YAML();                // header comment and the file
//
// Reading is strict: a key that a record does not have, at any depth, is an
// error naming its line. Writing leaves out the keys marked "opt" below when
// they are empty and writes every other key, so a file written and read
// back is equal to the one written. The same records travel as JSON with
// the same keys (to_json and from_json below).
//
// Units: metres, degrees, dB, watts, amps. Stage coordinates: x_m from the
// centre line, positive = stage left (the audience's right); y_m upstage from
// the front edge; facing in degrees, 0 = toward the audience, positive =
// turned toward stage left.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/band/canvas.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/power/plan.h"

namespace tovanel::base {
class Time;
}

namespace tovanel::band {

// The paperwork's records (sheet.h, plot.h, printer.h).
struct Sheet;
struct PlotWords;
struct GearSize;
struct PrintOptions;
struct VenueSheet;

// A value of any YAML type (a console setting's `to`): absent (null) or a
// number, a word, a switch, a list or a mapping. Copies are deep.
class AnyValue {
 public:
  AnyValue() noexcept;
  // A null value is absent.
  explicit AnyValue(const base::Json& v);
  AnyValue(const AnyValue& o);
  AnyValue(AnyValue&& o) noexcept;
  AnyValue& operator=(const AnyValue& o);
  AnyValue& operator=(AnyValue&& o) noexcept;
  ~AnyValue();

  bool IsNull() const noexcept { return v_ == nullptr; }
  // The value; a null one when absent.
  const base::Json& Get() const;

  friend bool operator==(const AnyValue& a, const AnyValue& b);

 private:
  std::unique_ptr<base::Json> v_;
};

// Keys in YAML and JSON order; "opt" marks keys left out when empty.

struct Stage {
  double WidthM = 0;  // width_m: required, above 0
  double DepthM = 0;  // depth_m: front edge to back, required, above 0

  // The depth (y_m) of row 0 (front), 1 (middle) or 2 (back); rows below 0
  // count as 0, above 2 as 2. 1.2, 2.8 and 4.4 m; on a stage less than
  // 5.5 m deep 1.2 m, 0.55 of the depth and the depth less 1.1 m; rounded
  // to 0.1 m.
  double RowY(int row) const;
  // The row (0, 1 or 2) that a depth falls in; a depth halfway between two
  // rows' depths belongs to the middle row.
  int Row(double y) const;

  bool operator==(const Stage&) const = default;
};

struct Position {
  double XM = 0;         // x_m
  double YM = 0;         // y_m
  double Facing = 0;     // facing
  bool Assumed = false;  // assumed, opt: a placeholder to confirm
  // Not a key: whether the file gives the place at all. A musician's place
  // may be left out (no place yet), and is then left out when written, so
  // the front centre (0, 0) is a place like any other.
  bool Given = true;

  bool operator==(const Position&) const = default;
};

struct Power {
  int64_t Outlets = 0;   // outlets
  int64_t Watts = 0;     // watts, opt
  std::string For{};     // for, opt
  bool Assumed = false;  // assumed, opt
  std::string Kind{};    // kind, opt: the power library's entry
  int64_t Peak = 0;      // peak, opt: watts
  std::string From{};    // from, opt: label, amps, maker, meter, typical, none (else a guess)

  bool operator==(const Power&) const = default;
};

struct Monitor {
  std::string Type{};    // type: iem, wedge or headphones
  std::string Mix{};     // mix, opt
  std::string Path{};    // path, opt
  std::string Output{};  // output, opt
  std::string Via{};     // via, opt

  bool operator==(const Monitor&) const = default;
};

// One console setting of a channel, bus or effect.
struct Setting {
  std::string Set{};  // set: the address below the strip, like dyn/ratio
  AnyValue To{};      // to: any value (validation takes a number, a word or a switch)
  std::string Why{};  // why, opt

  bool operator==(const Setting&) const = default;
};

struct ConsoleColor {
  int64_t Color = 0;  // color: the console's colour index, 1 to 18
  bool Lit = false;   // lit, opt

  // Whether Color is 1 to 18 (colors.h has the palette).
  bool Valid() const;
  // The palette name, with ", lit" when lit ("green, lit"); "no color" for
  // an invalid colour, lit or not.
  std::string Name() const;
  // The colour's RGB value, opaque, and true; black and false when not
  // valid. Lit or not, the value is the same.
  std::pair<band::Color, bool> RGB() const;
  // "#4062ce"; "" when not valid.
  std::string Hex() const;

  bool operator==(const ConsoleColor&) const = default;
};

struct Source {
  std::string Name{};                                // name: required
  std::string Kind{};                                // kind: vocal-mic, di, playback...
  std::string Mic{};                                 // mic, opt
  std::string Connector{};                           // connector, opt
  bool Stereo = false;                               // stereo, opt
  bool Phantom = false;                              // phantom, opt
  std::string Port{};                                // port: a socket like LCL.8 or A.3-4
  int64_t Channel = 0;                               // channel, opt: 0 = none
  std::string Stand{};                               // stand, opt
  std::vector<std::string> Buses{};                  // buses, opt
  std::optional<double> PreampDB{};                  // preamp_db, opt
  std::string Notes{};                               // notes, opt
  bool IEMOnly = false;                              // iem_only, opt
  std::optional<bool> Wireless{};                    // wireless, opt: absent = from the words
  std::string Why{};                                 // why, opt
  std::string Guide{};                               // guide, opt
  std::vector<Setting> Settings{};                   // settings, opt
  std::optional<double> IEMDB{};                     // iem_db, opt
  std::string SourceType{};                          // source_type, opt
  std::optional<band::ConsoleColor> ConsoleColor{};  // console_color, opt

  // It must stay out of the house: iem_only, or a playback source whose
  // name holds "click" or "cue" (in any case).
  bool InEarsOnly() const;
  // The wireless flag when set, else whether the mic or notes words say
  // "wireless" (in any case).
  bool IsWireless() const;
  // It plugs into the console itself (CRD, MOD or USB sockets; LCL and AUX
  // for playback), so no stage cable is needed. role is its owner's role,
  // "playback" for the playback rig.
  bool InstalledByDefault(std::string_view role) const;
  // A wireless microphone whose receiver is gear to place and cable.
  bool WirelessMic(std::string_view role) const;
  // "wireless lav", "wireless headset", "wireless handheld" or "wireless
  // mic", from the mic and notes words.
  std::string WirelessWhat() const;

  bool operator==(const Source&) const = default;
};

struct Musician {
  std::string Name{};                      // name: required
  std::string Role{};                      // role: drums, bass, keys, guitar, fiddle, vocals...
  std::string Sings{};                     // sings, opt: lead, backing, speaking, trades-lead
  std::string Voice{};                     // voice, opt
  band::Position Position{.Given = false};  // position, opt: none until the player is placed
  std::string Riser{};                     // riser, opt
  std::vector<band::Power> Power{};        // power, opt
  std::optional<band::Monitor> Monitor{};  // monitor, opt
  bool NoMonitor = false;                  // no_monitor, opt
  std::vector<Source> Sources{};           // sources
  std::string Notes{};                     // notes, opt
  std::string Color{};                     // color, opt: one of the eight band colours
  // Not a key: the colour AssignColors gave for drawing a musician the file
  // gives none. While Color is still that one, it is the drawing's and the
  // file isn't given it (DrawnColors).
  std::string DrawnColor{};

  bool operator==(const Musician&) const = default;
};

struct Playback {
  std::string Operator{};            // operator, opt
  band::Position Position{};         // position
  std::vector<band::Power> Power{};  // power, opt
  std::vector<Source> Sources{};     // sources (always written)

  bool operator==(const Playback&) const = default;
};

struct Rig {
  std::string Fixture{};    // fixture
  int64_t Count = 0;        // count
  bool Controller = false;  // controller, opt

  bool operator==(const Rig&) const = default;
};

// A piece of gear on the stage plot.
struct Equipment {
  std::string ID{};                  // id, opt
  std::string Name{};                // name
  std::string Kind{};                // kind: wedge, stage-box, riser, console, amp...
  band::Position Position{};         // position
  std::string Item{};                // item, opt: the gear catalogue's kind
  std::string Input{};               // input, opt: "<musician>/<source>"
  std::vector<band::Power> Power{};  // power, opt
  std::optional<band::Rig> Rig{};    // rig, opt
  std::string Notes{};               // notes, opt

  bool operator==(const Equipment&) const = default;
};

struct VocalMix {
  std::string Convention{};  // convention, like lead-boost
  std::string All{};         // all: the bus every singer goes to
  std::string Boost{};       // boost: the boost bus
  std::string Lead{};        // lead: the lead singer

  bool operator==(const VocalMix&) const = default;
};

struct FX {
  std::string Model{};              // model, like HALL
  int64_t Slot = 0;                 // slot, opt: 1 to 16, 0 = none chosen
  std::string Insert{};             // insert, opt: pre or post
  std::vector<Setting> Settings{};  // settings, opt
  std::string Why{};                // why, opt

  bool operator==(const FX&) const = default;
};

struct Bus {
  std::string Name{};               // name: unique without regard to case
  std::string Purpose{};            // purpose: group, parallel, fx or iem-only
  std::vector<std::string> Sources{};  // sources: name patterns (see Matches)
  double SendDB = 0;                // send_db, opt
  bool House = false;               // house: it feeds the main mix
  std::optional<double> FaderDB{};  // fader_db, opt
  std::string Processing{};         // processing, opt
  std::vector<Setting> Settings{};  // settings, opt
  std::optional<band::FX> FX{};     // fx, opt
  std::string Why{};                // why, opt
  std::string Guide{};              // guide, opt

  bool operator==(const Bus&) const = default;
};

struct Boost {
  std::string Bus{};                // bus
  double DB = 0;                    // db, opt: the lift, 0 = 3 dB
  std::vector<std::string> Solos{};  // solos, opt
  std::string Why{};                // why, opt
  std::string Guide{};              // guide, opt

  bool operator==(const Boost&) const = default;
};

// The mix plan.
struct Mix {
  std::optional<VocalMix> Vocals{};     // vocals, opt
  std::string PitchCorrection{};        // pitch_correction, opt
  std::vector<std::string> Groups{};    // groups, opt
  std::vector<std::string> Stems{};     // stems, opt
  std::vector<Bus> Buses{};             // buses, opt
  std::optional<band::Boost> Boost{};   // boost, opt
  std::string Why{};                    // why, opt
  std::string Guide{};                  // guide, opt

  bool operator==(const Mix&) const = default;
};

// How the sound tech listens.
struct Tech {
  std::string Name{};                  // name: required
  std::string Hears{};                 // hears: mix or main
  std::string Mix{};                   // mix, opt
  std::string Path{};                  // path, opt
  bool Phones = false;                 // phones
  std::vector<std::string> Outputs{};  // outputs, opt: sockets like LCL.1
  std::string Via{};                   // via, opt

  bool operator==(const Tech&) const = default;
};

struct RoomMic {
  std::string Use{};       // use: ringout or rta
  bool Installed = false;  // installed
  band::Source Source{};   // source

  bool operator==(const RoomMic&) const = default;
};

struct Talkback {
  std::string Switch{};                  // switch: mic or console
  std::optional<band::Source> Source{};  // source, opt

  bool operator==(const Talkback&) const = default;
};

// The mic through which the singer or musical director talks to the band.
struct MDMic {
  bool Switched = false;      // switched
  bool Crowd = false;         // crowd
  band::Position Position{};  // position
  band::Source Source{};      // source

  bool operator==(const MDMic&) const = default;
};

// The comment lines at the top of a band file, each with its line end, and
// the blank lines among them: not part of what the file says, so two files
// are equal whatever their opening comments.
struct Opening {
  std::string Text{};

  bool operator==(const Opening&) const { return true; }
};

// The venue's own mics, never in the house.
struct Venue {
  std::optional<band::RoomMic> RoomMic{};    // room_mic, opt
  std::optional<band::Talkback> Talkback{};  // talkback, opt
  std::optional<band::MDMic> MDMic{};        // md_mic, opt

  bool operator==(const Venue&) const = default;
};

// One stage box on an AES50 port.
struct StageBox {
  std::string Name{};     // name, opt: empty = port and chain place ("A1")
  std::string Port{};     // port: A, B or C
  int64_t Chain = 0;      // chain, opt: 1 = cabled to the console; 0 = after the highest so far
  std::string Model{};    // model: SD16, SD8, S32, S16, DL16 or DL32
  int64_t First = 0;      // first, opt: the first of the port's 48 channels it carries
  int64_t Last = 0;       // last, opt; first and last 0 = packed after the box before
  std::string Where{};    // where, opt
  double CableM = 0;      // cable_m, opt
  int64_t OutFirst = 0;   // out_first, opt: the port's output channel of its output 1
  bool Brought = false;   // brought, opt

  // The model's input and output counts (BoxModels); a model missing there
  // counts 16 inputs and 8 outputs.
  int64_t Inputs() const;
  int64_t Outputs() const;

  bool operator==(const StageBox&) const = default;
};

struct Split {
  std::string Name{};    // name, opt
  int64_t Channels = 0;  // channels: 1 to 64

  bool operator==(const Split&) const = default;
};

struct VenueFeed {
  int64_t Ch = 0;        // ch: the venue console's channel, 1 to 128
  std::string Name{};    // name
  std::string Kind{};    // kind: split, direct, stem or mix
  std::string Source{};  // source, opt
  std::string Stem{};    // stem, opt
  std::string Side{};    // side, opt: left or right
  std::string Port{};    // port, opt
  int64_t SplitCh = 0;   // split_ch, opt
  std::string Tap{};     // tap, opt: empty or processed
  std::string Level{};   // level, opt: mic or line
  std::string Notes{};   // notes, opt

  bool operator==(const VenueFeed&) const = default;
};

struct Stem {
  std::string Name{};                  // name
  std::vector<std::string> Sources{};  // sources
  bool Stereo = false;                 // stereo, opt
  std::string Bus{};                   // bus, opt
  std::string Group{};                 // group, opt

  bool operator==(const Stem&) const = default;
};

struct VenueMix {
  std::string Path{};  // path, opt
  std::string From{};  // from, opt: main or band

  bool operator==(const VenueMix&) const = default;
};

struct MainOut {
  std::string Role{};     // role: left, right, sub, fill, delay or mono
  std::string Port{};     // port, opt
  std::string Speaker{};  // speaker, opt
  std::string Notes{};    // notes, opt

  bool operator==(const MainOut&) const = default;
};

struct PowerDrop {
  int64_t Count = 0;   // count: circuits, 1 to 32
  int64_t Amps = 0;    // amps, opt: up to 100
  std::string Where{};  // where, opt
  std::string For{};    // for, opt

  bool operator==(const PowerDrop&) const = default;
};

struct VenueInput {
  std::string What{};   // what
  std::string Port{};   // port, opt
  std::string Level{};  // level, opt: mic or line
  std::string Notes{};  // notes, opt

  bool operator==(const VenueInput&) const = default;
};

struct VenueNeeds {
  std::vector<PowerDrop> Power{};    // power, opt
  std::string Space{};               // space, opt
  std::string LoadIn{};              // load_in, opt
  std::vector<VenueInput> Inputs{};  // inputs, opt
  std::string Other{};               // other, opt

  bool operator==(const VenueNeeds&) const = default;
};

struct AdvanceContact {
  bool Share = false;   // share
  std::string Name{};   // name, opt
  std::string Phone{};  // phone, opt
  std::string Email{};  // email, opt

  bool operator==(const AdvanceContact&) const = default;
};

// What the venue's front of house gets.
struct FrontOfHouse {
  std::string Runs{};                              // runs, opt: venue, band or venue-pa
  std::optional<band::Split> Split{};              // split, opt
  std::vector<VenueFeed> Feeds{};                  // feeds, opt
  std::vector<Stem> Stems{};                       // stems, opt
  std::optional<VenueMix> Mix{};                   // mix, opt
  std::vector<MainOut> Mains{};                    // mains, opt
  std::optional<VenueNeeds> Needs{};               // needs, opt
  std::optional<AdvanceContact> Contact{};         // contact, opt

  // Who runs the sound out front: runs, or "venue" when the section is
  // absent or says nothing.
  static std::string RunsOf(const std::optional<FrontOfHouse>& f);

  bool operator==(const FrontOfHouse&) const = default;
};

// A source found by reference, with its owner's name as written in the file
// ("Playback" for the playback rig); no source and no owner when the
// reference names none or more than one.
struct FoundSource {
  const Source* source = nullptr;
  std::string owner{};
};

// The mains outlets a band file asks for.
struct OutletCount {
  int64_t Total = 0;    // every power need's outlets
  int64_t Assumed = 0;  // the part of them marked assumed

  bool operator==(const OutletCount&) const = default;
};

// The document's top level.
struct File {
  std::string Band{};                                // band: the act's name, required
  std::string Updated{};                             // updated, opt: YYYY-MM-DD
  std::string Contact{};                             // contact, opt
  std::string PlotID{};                              // plot_id, opt: 20 of a-z and 2-7
  band::Stage Stage{};                               // stage
  std::vector<Musician> Musicians{};                 // musicians
  std::optional<band::Playback> Playback{};          // playback, opt
  std::vector<band::Equipment> Equipment{};          // equipment, opt
  int64_t EquipmentLastID = 0;                       // equipment_last_id, opt: the highest "e<n>" given
  std::optional<band::Mix> Mix{};                    // mix, opt
  std::optional<band::Tech> Tech{};                  // tech, opt
  std::optional<band::Venue> Venue{};                // venue, opt
  std::vector<StageBox> StageBoxes{};                // stage_boxes, opt
  std::optional<band::FrontOfHouse> FrontOfHouse{};  // front_of_house, opt
  std::optional<power::Plan> PowerPlan{};            // power_plan, opt
  int64_t CircuitsLastID = 0;                        // circuits_last_id, opt: the highest "c<n>" given
  std::vector<std::string> Notes{};                  // notes, opt
  // The comment lines the file opened with (a person's notes), as read;
  // written back in place of the writer's header.
  band::Opening Opening{};

  // The file's opening comments (the five header comment lines for a file
  // without its own), then the file as block YAML. Fails only for a
  // setting's value nested too deep to write.
  base::Result<std::string> YAML() const;

  // Every problem of the file, one sentence a line in a fixed order, each
  // reachable on its own (base::Unwrap); none when the file is good. Never
  // changes the file.
  base::Error Validate() const;

  // The mains outlets asked for by the musicians, the playback rig and the
  // equipment (not the front of house's power drops), and how many of them
  // are assumed. Totals saturate at the largest whole number.
  OutletCount Outlets() const;

  // The one source a reference names: "Snare", or "Keys/Piano" (owner, the
  // first slash, source name). The name is exact; the owner is compared
  // without regard to case. Musicians' sources, then the playback rig's;
  // the venue's own mics and the equipment are not searched.
  FoundSource FindSource(std::string_view ref) const;

  // A copy sharing nothing with this file: absent parts stay absent, empty
  // ones empty.
  File Clone() const;

  // Raises the plot gear's high-water mark (EquipmentLastID) to the
  // highest "e<n>" its pieces hold, and the power plan's circuits'
  // (CircuitsLastID, kept here so it outlives a plan cleared away), so
  // that a file written before it kept its marks gives no id of a piece
  // removed from it again. Done before a change of the file's lists.
  void RaiseIDMarks();
  // The marks as the file keeps them: left out where the lists' own ids
  // say as much (base::TrimIDMark). Done before the file is written.
  void TrimIDMarks();

  // The stage boxes with their gaps filled: ports trimmed and in capitals,
  // missing chain places numbered after the highest on the port, sorted by
  // port and chain place, missing channel ranges packed after the box
  // before (never past 48), missing names made from port and place ("A2").
  // The file is not changed.
  std::vector<StageBox> Boxes() const;

  // The paperwork (sheet.h): the channel sheet as of a time, with the plot
  // words attached when they differ from the defaults; the stage plot as a
  // PNG picture of an A4 landscape page at k pixels per mm (0 or less, or
  // not finite: 6; above 20 refused), with an edition's words; and the
  // printed stage plot with its channel list.
  band::Sheet Sheet(const base::Time& t) const;
  band::Sheet SheetWords(const base::Time& t, const PlotWords& w) const;
  base::Result<std::string> PNG(double k) const;
  // sizes: band::GearSizeTable, the gear footprints (Plotter::GearSizes).
  base::Result<std::string> PNGWords(double k, const PlotWords& w,
                                     const std::map<std::string, GearSize, std::less<>>* sizes = nullptr) const;
  base::Result<std::string> Print(const PrintOptions& o) const;
  // The venue advance sheet (venuesheet.h): the stage plot, then the
  // sheet's sections.
  base::Result<std::string> PrintVenueSheet(const VenueSheet& s, const PrintOptions& o) const;

  // Each musician's band colour by name: their own when set, else the next
  // free one of the eight in turn; once all are taken, the one whose
  // nearest wearer stands farthest from the musician.
  std::map<std::string, std::string> Colors() const;
  // Writes Colors into every musician without a colour, marked as the
  // drawing's (DrawnColor), not the person's.
  void AssignColors();
  // For each musician, whether the file leaves their colour out: one the
  // drawing gave (AssignColors) that Colors, reading the file back, gives
  // them again. One that another's choice since has taken is written, so
  // a save never changes a colour on the plot.
  std::vector<bool> DrawnColors() const;

  // The name of the band's boost bus: mix.boost.bus when set, else
  // mix.vocals.boost; "" when there is neither.
  std::string BoostBus() const;

  bool operator==(const File&) const = default;
};

// What Parse and Load give: the decoded file (absent when the bytes don't
// decode) and the first error: the decoder's, or the file's problems found
// by Validate (then the file comes with them).
struct Parsed {
  std::optional<File> file;
  base::Error err;
};

// A fault of the file's own, which whoever wrote it mends: its YAML doesn't
// decode, or what it says has problems; a reading that failed (a missing or
// unreadable file) is none. Parse marks a decoding fault with one (base::As
// finds it), its text as it was; AtFile marks both kinds once it knows the
// file. A web answer says such a fault is the person's (422), never the
// server's.
struct FileFault {
  std::string Text{};    // the error's whole text
  std::string Reason{};  // what is wrong, without "band file: " ("line 6: Ana / Vox: ...")
  std::string Path{};    // the file's, once named (AtFile); "" before
  std::string Message() const { return Text; }
};

// Reads the first YAML document of the bytes strictly into a band file and
// validates it. A decoding fault, an empty input included, gives no file and
// "band file: " with ReadingWords of it ("band file: the file is empty: ..."),
// marked as a FileFault, with the reader's error reachable. No side effects.
Parsed Parse(std::string_view yaml);

// The error of what Parse or Load gave for the file at path, when it is a
// fault of the file's own (a decoding fault, or the problems of a file that
// decoded), named at the file and marked: "band file <path>: <reason>",
// wrapping it; any other error (none included) as it is.
base::Error AtFile(const Parsed& p, std::string_view path);

// A reading fault of the YAML reader (err, from reading yaml) in the crew's
// words: the line, the setting by the names it sits under and what it
// takes ("line 6: Ana / Vox: channel wants a whole number, not "one"");
// an empty file said as one; another fault as "line 3: " and its reason.
std::string ReadingWords(std::string_view yaml, const base::Error& err);

// The most a band file may hold; a longer file is refused.
inline constexpr size_t kMaxFileBytes = 4 << 20;
inline const base::Error ErrNotRegularFile = base::NewError("not a regular file");

// Parse of the file at path. Only a regular file up to kMaxFileBytes is
// read, so a setting that points at a device or a pipe cannot hang or
// exhaust the engine ("read /dev/zero: not a regular file", "read /x: file
// too large (a band file holds at most 4 MiB)"). A file that cannot be read
// gives the system's error naming the path (base::IsNotExist tells a missing
// one), without "band file: ".
Parsed Load(const std::string& path);

// The problems of a list of console settings, labelled with label.
std::vector<base::Error> CheckSettings(std::string_view label, const std::vector<Setting>& settings);

// Whether the first box on port (blanks trimmed, case ignored) at chain
// place chain (a box's place 0 counts as 1) is brought by the band.
bool BroughtBox(const std::vector<StageBox>& boxes, std::string_view port, int64_t chain);

// The port channels at which a block of 8 outputs may start, 1, 9 and 17,
// for the models with blocked outputs (S16, SD8, DL16, SD16); else none.
std::vector<int64_t> OutBlocks(std::string_view model);

// Whether the model has an Ultranet socket.
bool Ultranet(std::string_view model);

// Names for a sentence: "A", "A and B", "A, B and C"; "" for none.
std::string NameList(const std::vector<std::string>& names);

// The fader level of a boost bus that raises a signal by lift dB (0 or
// less: 3 dB) when added in phase, rounded to 0.1 dB.
double BoostFaderDB(double lift);

// Whether a bus's source pattern matches a source name, both in any case:
// a shell pattern over the whole name (* and ? never take "/", [...]
// classes, \ escapes), else over the part before the name's first ".";
// a malformed pattern matches nothing. Linear in the name's length.
bool Matches(std::string_view pattern, std::string_view name);
// Matches of a pattern and a name both lower-cased already
// (base::ToLowerUnicode): a plan folds each name once, not once a pattern.
bool MatchesLower(std::string_view pattern, std::string_view name);

// JSON forms, keys as in YAML. A power plan's `circuits` and `assign` are
// always written in JSON (null when empty). Reading ignores unknown keys and
// throws on wrongly typed values (base::DecodeJSON turns that into an error).
void to_json(base::Json& j, const AnyValue& v);
void from_json(const base::Json& j, AnyValue& v);
void to_json(base::Json& j, const File& v);
void from_json(const base::Json& j, File& v);
void to_json(base::Json& j, const Stage& v);
void from_json(const base::Json& j, Stage& v);
void to_json(base::Json& j, const Position& v);
void from_json(const base::Json& j, Position& v);
void to_json(base::Json& j, const Power& v);
void from_json(const base::Json& j, Power& v);
void to_json(base::Json& j, const Monitor& v);
void from_json(const base::Json& j, Monitor& v);
void to_json(base::Json& j, const Setting& v);
void from_json(const base::Json& j, Setting& v);
void to_json(base::Json& j, const ConsoleColor& v);
void from_json(const base::Json& j, ConsoleColor& v);
void to_json(base::Json& j, const Source& v);
void from_json(const base::Json& j, Source& v);
void to_json(base::Json& j, const Musician& v);
void from_json(const base::Json& j, Musician& v);
void to_json(base::Json& j, const Playback& v);
void from_json(const base::Json& j, Playback& v);
void to_json(base::Json& j, const Rig& v);
void from_json(const base::Json& j, Rig& v);
void to_json(base::Json& j, const Equipment& v);
void from_json(const base::Json& j, Equipment& v);
void to_json(base::Json& j, const VocalMix& v);
void from_json(const base::Json& j, VocalMix& v);
void to_json(base::Json& j, const FX& v);
void from_json(const base::Json& j, FX& v);
void to_json(base::Json& j, const Bus& v);
void from_json(const base::Json& j, Bus& v);
void to_json(base::Json& j, const Boost& v);
void from_json(const base::Json& j, Boost& v);
void to_json(base::Json& j, const Mix& v);
void from_json(const base::Json& j, Mix& v);
void to_json(base::Json& j, const Tech& v);
void from_json(const base::Json& j, Tech& v);
void to_json(base::Json& j, const RoomMic& v);
void from_json(const base::Json& j, RoomMic& v);
void to_json(base::Json& j, const Talkback& v);
void from_json(const base::Json& j, Talkback& v);
void to_json(base::Json& j, const MDMic& v);
void from_json(const base::Json& j, MDMic& v);
void to_json(base::Json& j, const Venue& v);
void from_json(const base::Json& j, Venue& v);
void to_json(base::Json& j, const StageBox& v);
void from_json(const base::Json& j, StageBox& v);
void to_json(base::Json& j, const Split& v);
void from_json(const base::Json& j, Split& v);
void to_json(base::Json& j, const VenueFeed& v);
void from_json(const base::Json& j, VenueFeed& v);
void to_json(base::Json& j, const Stem& v);
void from_json(const base::Json& j, Stem& v);
void to_json(base::Json& j, const VenueMix& v);
void from_json(const base::Json& j, VenueMix& v);
void to_json(base::Json& j, const MainOut& v);
void from_json(const base::Json& j, MainOut& v);
void to_json(base::Json& j, const PowerDrop& v);
void from_json(const base::Json& j, PowerDrop& v);
void to_json(base::Json& j, const VenueInput& v);
void from_json(const base::Json& j, VenueInput& v);
void to_json(base::Json& j, const VenueNeeds& v);
void from_json(const base::Json& j, VenueNeeds& v);
void to_json(base::Json& j, const AdvanceContact& v);
void from_json(const base::Json& j, AdvanceContact& v);
void to_json(base::Json& j, const FrontOfHouse& v);
void from_json(const base::Json& j, FrontOfHouse& v);

}  // namespace tovanel::band
