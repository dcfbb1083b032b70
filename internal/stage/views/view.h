#pragma once
// The records the Stage page reads: the band on stage joined with the
// console (View), one strip's detail with its tips (Channel), and what
// switching the band to another floorplan would change (UsePreview). They
// are built fresh on every call from the stage service's band file and
// console (ViewOf, ChannelOf, Channels, PreviewUse below) and belong to the
// caller.
//
//   auto view = stage::views::ViewOf(svc);                         // the page's people and channels
//   auto card = stage::views::ChannelOf(svc, "/ch/3");             // one strip with its tips
//   auto cards = stage::views::Channels(svc, {"/ch/1", "/ch/2"});  // one band-file load for all
//
// Nothing here writes to the console.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/explain.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/meters/levels.h"
#include "internal/stage/floor/stageframe.h"

namespace tovanel::sourcetypes {
struct Type;
}  // namespace tovanel::sourcetypes

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::views {


// One source of a person on the Stage page with its channel as the console
// has it now.
struct Input {
  std::string Name{};
  std::string Kind{};
  std::string Port{};
  int64_t Channel = 0;
  std::string Path{};
  std::string Label{};
  double Fader = 0;
  bool Muted = false;
  std::map<std::string, double> AtMains{};
  int64_t Problems = 0;
  bool Missing = false;
  std::string Type{};
  std::string TypeName{};
  band::ConsoleColor ConsoleColor{};
  std::string ColorHex{};
  bool OwnColor = false;
  bool Wireless = false;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using I = Input;
    return base::Fields(base::Field("name", &I::Name, ""), base::Field("kind", &I::Kind, ""),
                        base::Field("port", &I::Port, o, ""), base::Field("channel", &I::Channel, o, ""),
                        base::Field("path", &I::Path, o, ""), base::Field("label", &I::Label, o, ""),
                        base::Field("fader_db", &I::Fader, ""), base::Field("muted", &I::Muted, ""),
                        base::Field("at_mains", &I::AtMains, o, ""), base::Field("problems", &I::Problems, o, ""),
                        base::Field("missing", &I::Missing, o, ""), base::Field("type", &I::Type, ""),
                        base::Field("type_name", &I::TypeName, ""),
                        base::Field("console_color", &I::ConsoleColor, ""),
                        base::Field("color_hex", &I::ColorHex, ""), base::Field("own_color", &I::OwnColor, o, ""),
                        base::Field("wireless", &I::Wireless, o, ""));
  }
};

// One person on the Stage page (or the playback rig shown as one).
struct Musician {
  std::string Name{};
  std::string Role{};
  std::string Sings{};
  std::string Voice{};
  band::Position Position{};
  std::optional<band::Monitor> Monitor{};
  bool NoMonitor = false;
  std::vector<Input> Inputs{};
  std::string Color{};
  bool Nobody = false;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using M = Musician;
    return base::Fields(base::Field("name", &M::Name, ""), base::Field("role", &M::Role, o, ""),
                        base::Field("sings", &M::Sings, o, ""), base::Field("voice", &M::Voice, o, ""),
                        base::Field("position", &M::Position, ""), base::Field("monitor", &M::Monitor, o, ""),
                        base::Field("no_monitor", &M::NoMonitor, o, ""), base::Field("inputs", &M::Inputs, ""),
                        base::Field("color", &M::Color, o, ""), base::Field("nobody", &M::Nobody, o, ""));
  }
};

// The Stage page.
struct View {
  std::string Band{};
  std::string File{};
  band::Stage Stage{};
  std::vector<Musician> Musicians{};
  std::optional<Musician> Playback{};
  std::vector<band::Equipment> Equipment{};
  std::string GearVersion{};  // of Equipment, sent back with a change of one piece
  std::string Lead{};
  std::map<std::string, std::string> Mains{};
  std::string Venue{};
  std::optional<floor::RoomStage> RoomStage{};
  bool Reading = false;
  int64_t ReadErrors = 0;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using V = View;
    return base::Fields(base::Field("band", &V::Band, ""), base::Field("file", &V::File, ""),
                        base::Field("stage", &V::Stage, ""), base::Field("musicians", &V::Musicians, ""),
                        base::Field("playback", &V::Playback, o, ""), base::Field("equipment", &V::Equipment, o, ""),
                        base::Field("gear_version", &V::GearVersion, o, ""), base::Field("lead", &V::Lead, o, ""),
                        base::Field("mains", &V::Mains, ""), base::Field("venue", &V::Venue, o, ""),
                        base::Field("room_stage", &V::RoomStage, o, ""), base::Field("reading", &V::Reading, o, ""),
                        base::Field("read_errors", &V::ReadErrors, o, ""));
  }
};

// One equaliser band of a strip.
struct Band {
  std::string Key{};    // l, 1 to 4, h
  std::string Label{};  // "Low end", "Top end", or the range of its frequency
  double Freq = 0;
  double Gain = 0;
  double Q = 0;
  std::string GainPath{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("key", &Band::Key, ""), base::Field("label", &Band::Label, ""),
                        base::Field("freq_hz", &Band::Freq, ""), base::Field("gain_db", &Band::Gain, ""),
                        base::Field("q", &Band::Q, base::kOmitEmpty, ""),
                        base::Field("gain_path", &Band::GainPath, ""));
  }
};

// One dynamics setting with its limits. Value is a number, or the console's
// text where it holds one (the ratio always).
struct Param {
  std::string Key{};
  std::string Label{};
  std::string Path{};
  assistant::Value Value{};
  double Min = 0, Max = 0, Step = 0;
  std::string Unit{};
  std::vector<std::string> Options{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("key", &Param::Key, ""), base::Field("label", &Param::Label, ""),
                        base::Field("path", &Param::Path, ""), base::Field("value", &Param::Value, ""),
                        base::Field("min", &Param::Min, ""), base::Field("max", &Param::Max, ""),
                        base::Field("step", &Param::Step, ""), base::Field("unit", &Param::Unit, o, ""),
                        base::Field("options", &Param::Options, o, ""));
  }
};

// An insert slot holding an effect.
struct Insert {
  std::string Path{};  // the slot's on switch
  std::string FX{};    // FX3
  bool On = false;

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &Insert::Path, ""), base::Field("fx", &Insert::FX, ""),
                        base::Field("on", &Insert::On, ""));
  }
};

// One send of a strip to a monitor mix or a group bus.
struct Send {
  std::string To{};
  std::string Label{};
  std::string Owner{};
  bool Own = false;
  std::string OnPath{};
  std::string LvlPath{};
  bool On = false;
  double Level = 0;
  std::string Mode{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("to", &Send::To, ""), base::Field("label", &Send::Label, ""),
                        base::Field("owner", &Send::Owner, o, ""), base::Field("own", &Send::Own, o, ""),
                        base::Field("on_path", &Send::OnPath, ""), base::Field("lvl_path", &Send::LvlPath, ""),
                        base::Field("on", &Send::On, ""), base::Field("level_db", &Send::Level, ""),
                        base::Field("mode", &Send::Mode, o, ""));
  }
};

// One tip for a channel, with the changes that carry it out.
struct Suggestion {
  std::string ID{};
  std::string Kind{};  // problem, warning or preset
  std::string Title{};
  std::string Why{};
  std::vector<assistant::SetRequest> Changes{};
  std::string Fix{};
  bool Estimated = false;
  std::map<std::string, double> Impact{};  // per main: dB change of this channel's level
  std::map<std::string, double> Levels{};  // per main: its level after

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using S = Suggestion;
    return base::Fields(base::Field("id", &S::ID, ""), base::Field("kind", &S::Kind, ""),
                        base::Field("title", &S::Title, ""), base::Field("why", &S::Why, ""),
                        base::Field("changes", &S::Changes, o, ""), base::Field("fix", &S::Fix, o, ""),
                        base::Field("estimated", &S::Estimated, o, ""), base::Field("impact", &S::Impact, o, ""),
                        base::Field("levels", &S::Levels, o, ""));
  }
};

// One input or aux strip in detail.
struct Channel {
  std::string Path{};
  std::string Label{};
  std::string Source{};
  std::string Name{};
  std::string Kind{};
  std::string Musician{};
  double Fader = 0;
  bool Muted = false;
  double Pan = 0;
  std::map<std::string, double> AtMains{};
  std::optional<assistant::Path> House{};
  std::optional<meters::Level> Meter{};
  std::string GainPath{};
  std::optional<double> Gain{};
  bool Phantom = false;
  bool LowCut = false;
  double LowCutHz = 0;
  bool HighCut = false;
  double HighCutHz = 0;
  bool EQ = false;
  bool Compressor = false;
  std::string Dynamics{};
  std::optional<Insert> PitchFix{};
  bool CanLead = false;
  bool IsLead = false;
  std::string LeadBusName{};
  bool CanSolo = false;
  bool IsSolo = false;
  std::vector<Band> Bands{};
  std::vector<Param> Dyn{};
  std::string DynModel{};
  std::vector<Send> Monitors{};
  std::vector<Send> Groups{};
  std::vector<Suggestion> Tips{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using C = Channel;
    return std::tuple_cat(
        base::Fields(base::Field("path", &C::Path, ""), base::Field("label", &C::Label, ""),
                     base::Field("source", &C::Source, o, ""), base::Field("name", &C::Name, o, ""),
                     base::Field("kind", &C::Kind, o, ""), base::Field("musician", &C::Musician, o, ""),
                     base::Field("fader_db", &C::Fader, ""), base::Field("muted", &C::Muted, ""),
                     base::Field("pan", &C::Pan, ""), base::Field("at_mains", &C::AtMains, ""),
                     base::Field("house", &C::House, o, ""), base::Field("meter", &C::Meter, o, ""),
                     base::Field("gain_path", &C::GainPath, o, ""), base::Field("gain_db", &C::Gain, o, ""),
                     base::Field("phantom", &C::Phantom, o, ""), base::Field("low_cut", &C::LowCut, ""),
                     base::Field("low_cut_hz", &C::LowCutHz, o, ""), base::Field("high_cut", &C::HighCut, "")),
        base::Fields(base::Field("high_cut_hz", &C::HighCutHz, o, ""), base::Field("eq", &C::EQ, ""),
                     base::Field("compressor", &C::Compressor, ""), base::Field("dynamics", &C::Dynamics, o, ""),
                     base::Field("pitch_fix", &C::PitchFix, o, ""), base::Field("can_lead", &C::CanLead, o, ""),
                     base::Field("is_lead", &C::IsLead, o, ""), base::Field("lead_bus", &C::LeadBusName, o, ""),
                     base::Field("can_solo", &C::CanSolo, o, ""), base::Field("is_solo", &C::IsSolo, o, ""),
                     base::Field("bands", &C::Bands, o, ""), base::Field("dyn", &C::Dyn, o, ""),
                     base::Field("dyn_model", &C::DynModel, o, ""), base::Field("monitors", &C::Monitors, ""),
                     base::Field("groups", &C::Groups, ""), base::Field("tips", &C::Tips, "")));
  }
};

// One page's lines of a floorplan switch preview.
struct PreviewGroup {
  std::string Title{};
  std::vector<std::string> Lines{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("title", &PreviewGroup::Title, ""),
                        base::Field("lines", &PreviewGroup::Lines, ""));
  }
};

// What switching the band to another floorplan would change.
struct UsePreview {
  std::string From{};
  std::string To{};
  std::vector<PreviewGroup> Groups{};
  bool Same = false;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("from", &UsePreview::From, o, ""), base::Field("to", &UsePreview::To, ""),
                        base::Field("groups", &UsePreview::Groups, ""),
                        base::Field("same", &UsePreview::Same, o, ""));
  }
};

void to_json(base::Json& j, const Input& v);
void to_json(base::Json& j, const Musician& v);
void to_json(base::Json& j, const View& v);
void to_json(base::Json& j, const Band& v);
void to_json(base::Json& j, const Param& v);
void to_json(base::Json& j, const Insert& v);
void to_json(base::Json& j, const Send& v);
void to_json(base::Json& j, const Suggestion& v);
void to_json(base::Json& j, const Channel& v);
void to_json(base::Json& j, const PreviewGroup& v);
void to_json(base::Json& j, const UsePreview& v);

// ---- Pieces with fixed answers ----

// The name of the frequency range an equaliser band sits in: "Sub",
// "Bass", "Low mids", "Mids", "High mids", "Highs" ("Mids" for 0 or less).
std::string rangeName(double hz);
// The ratio choices of the console's compressors, in order.
const std::vector<std::string>& RatioOptions();
// The title of a console check's tip.
std::string lintTitle(std::string_view rule);

struct LowCut {
  double Hz = 0;  // 0: no advice
  std::string Why{};
};
// The low cut that suits a source, from its kind, its player's role and
// voice (lower case) and its name.
LowCut lowCutFor(std::string_view kind, std::string_view role, std::string_view voice, std::string_view name);

struct LevelerFix {
  std::vector<assistant::SetRequest> Changes{};  // empty: no fix
  std::string Text{};
};
// The way back from heavy peak reduction on a leveler, staying about as loud.
LevelerFix levelerFix(const assistant::Values& values, const Channel& ch);

// The loudest dry route of the strip to the house main (the first main in
// use), or none.
std::optional<assistant::Path> housePath(const assistant::Model& model, const assistant::Strip& strip);

// A copy of a musician's monitor for display: a mix that is not a strip
// reference stays, else words for the kind of monitor.
std::optional<band::Monitor> hearsMonitor(const std::optional<band::Monitor>& monitor);

// Whether a main carries anything: a name, or a strip assigned or sending to it.
bool MainInUse(const assistant::Model& model, const assistant::Strip& main);

// The channel numbers as short runs: 1, 2, 3, 5, 6, 9 give "1–3, 5, 6, 9".
// Sorts the list in place.
std::string chanList(std::vector<int64_t>& channels);

// ---- The views, built from the stage service ----

// The band on stage with its channels as the console has them now.
// Errors: migratePlaces's and Load's, unchanged.
base::Result<views::View> ViewOf(const Service& svc);
// The same; with atMains false every input's AtMains stays empty, for a
// reader that shows no levels at the mains (explaining each input is the
// dear part of the view).
base::Result<views::View> ViewOf(const Service& svc, bool atMains);

// What a page of console channels shows of the view beside them, from a
// band file the caller loaded, without the rest of it: each musician's
// colour (band::File::Colors) and the console read's state as View has
// them. Errors: migratePlaces's, as ViewOf's.
struct ViewLook {
  std::map<std::string, std::string> Colors{};
  bool Reading = false;
  int64_t ReadErrors = 0;
};
base::Result<ViewLook> ViewLookOf(const Service& svc, const band::File& file);

// An input's type and colours as the view shows them (Type, TypeName,
// ConsoleColor, ColorHex and OwnColor; the rest left empty), for the type
// its source was classified as.
Input InputLook(const band::Source& source, const sourcetypes::Type& type);

// One input or aux strip in detail, with its tips; the console side only
// when the band file cannot be loaded. Error: "<path> isn't a channel".
base::Result<views::Channel> ChannelOf(const Service& svc, std::string_view path);

// Channel for each path, loading the band file and the model once; paths
// that are no channel are left out.
std::map<std::string, views::Channel> Channels(const Service& svc, const std::vector<std::string>& paths);
// The same on a band file loaded already (null: none), so a caller that
// has one does not copy it again.
std::map<std::string, views::Channel> Channels(const Service& svc, const band::File* file,
                                               const std::vector<std::string>& paths);

// The tips of one channel (ch: its record, filled up to its tips).
std::vector<Suggestion> tips(const Service& svc, const assistant::Model& model, const views::Channel& ch,
                             const assistant::Strip& strip, const band::File* file);

// What switching the band to the venue's floorplan would change, page by page.
base::Result<UsePreview> PreviewUse(const Service& svc, std::string_view id);

}  // namespace tovanel::stage::views
