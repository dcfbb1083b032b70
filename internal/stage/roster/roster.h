#pragma once
// The band's roster in the band file: players and instruments added, edited
// and taken off, the band source editor's form, and the small rules they
// share (short names, free names, the vocal treatment, what a removed input
// leaves behind). Everything here changes a band file in memory; the
// operations on the stage service (below) load a private copy, change it
// and either only validate it (a preview) or save it under the edit lock.
// None touches the console.
//
//   stage::roster::PlayerRequest req{.Name = "Kofi Osei", .Instrument = "guitar", .Sings = "backing"};
//   auto [added, err] = stage::roster::AddPlayer(svc, true, req);    // a preview: nothing stored
//   stage::roster::Edited e = *stage::roster::EditPlayer(svc, edit, false);  // e.Undo puts the player back
//
// None of it touches the console.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/library/choices.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/socketboxes.h"

namespace tovanel::sourcetypes {
class Set;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// One source placed, taken off or given back, as the pages list it.
struct AddedSource {
  std::string Name{};
  int64_t Channel = 0;
  std::string Port{};
  bool Stereo = false;
  std::string Group{};  // the first bus, when the socket search placed it

  bool operator==(const AddedSource&) const = default;
  static constexpr auto Fields() {
    using A = AddedSource;
    return base::Fields(base::Field("name", &A::Name, ""), base::Field("channel", &A::Channel, ""),
                        base::Field("port", &A::Port, ""), base::Field("stereo", &A::Stereo, base::kOmitEmpty, ""),
                        base::Field("group", &A::Group, base::kOmitEmpty, ""));
  }
};

// One source or mix name that followed a new prefix.
struct Renamed {
  std::string From{};
  std::string To{};

  bool operator==(const Renamed&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("from", &Renamed::From, ""), base::Field("to", &Renamed::To, ""));
  }
};

// A new player. In JSON the setup's keys sit beside the others.
struct PlayerRequest {
  std::string Name{};
  std::string Instrument{};
  std::string Sings{};
  std::string Voice{};
  std::string Monitor{};  // "" is "iem"
  library::Setup Setup{};
};

// What an add did.
struct Added {
  std::string Musician{};
  bool New = false;
  std::string Monitor{};
  std::vector<AddedSource> Sources{};
  band::Position Position{};
  std::string BoostBus{};
  std::optional<patch::MovedPorts> Moved{};
  std::vector<patch::SocketConflict> Conflicts{};
};

// An edit of one player, and the edit that undoes one.
struct PlayerEdit {
  std::string Musician{};
  std::string Name{};
  std::string Sings{};
  std::string Voice{};
  std::string Monitor{};                // "iem", "wedge", "none" or "" for no change
  std::vector<band::Source> Restore{};  // vocal mics taken off earlier, whole
  // An edit's undo: it puts back what the band file held, words the editor
  // doesn't offer ("voice: alto") included.
  bool PutBack = false;
  // Whether the request gave the name, sings and voice: one it left out
  // stays as the band file has it (an empty monitor always does).
  bool GaveName = true, GaveSings = true, GaveVoice = true;
};

// What an edit changed; Undo puts it back.
struct Edited {
  std::string Musician{};
  std::string Was{};
  std::vector<Renamed> Renames{};
  std::vector<AddedSource> Added{};
  std::vector<AddedSource> Removed{};
  std::optional<std::string> Sings{};
  std::optional<std::string> Voice{};
  std::string Monitor{};
  std::string Mix{};
  std::optional<std::string> Lead{};
  std::vector<std::string> Boosted{};
  std::vector<std::string> Unboosted{};
  std::string BoostBus{};
  PlayerEdit Undo{};

  bool Changed() const;
};

// The band source editor's form for one player (or "Playback"). What is
// left out (nullopt) stays as the band file has it.
struct SourcesEdit {
  std::string Musician{};
  std::optional<std::vector<band::Source>> Sources{};  // [] or null: none
  std::optional<band::Monitor> Monitor{};              // one of no type (null): none
  std::optional<bool> NoMonitor{};
  patch::PortMoves Moves{};
};

struct SourcesSaved {
  std::vector<std::string> Problems{};
  std::vector<patch::SocketConflict> Conflicts{};
};

// The band file as the editor reads it, with its problems.
struct BandRead {
  band::File File{};
  std::vector<std::string> Problems{};
};

void to_json(base::Json& j, const AddedSource& v);
void to_json(base::Json& j, const Renamed& v);
void to_json(base::Json& j, const Added& v);
void to_json(base::Json& j, const PlayerEdit& v);
void to_json(base::Json& j, const Edited& v);
void to_json(base::Json& j, const SourcesSaved& v);
// Requests read leniently: unknown keys are ignored, a missing key is empty;
// a key of the wrong type throws (the web API answers 400).
void from_json(const base::Json& j, PlayerRequest& v);
void from_json(const base::Json& j, PlayerEdit& v);
void from_json(const base::Json& j, SourcesEdit& v);

// ---- Shared rules ----

// Every source of the band: each musician's, the playback rig's, then the
// venue's own mics (room mic, talkback, MD mic), channel or not.
std::vector<const band::Source*> bandSources(const band::File& file);

// The players' sources alone: each musician's, then the playback rig's.
std::vector<const band::Source*> playerSources(const band::File& file);

// Nothing, or why the mic's use or the voice is not allowed.
base::Error checkSings(std::string_view sings, std::string_view voice);
// The prefix of a player's source and mix names: the quoted nickname, else
// the first word, without "." and ","; a last word that is a number is
// kept ("Singer 2" gives Singer2); "Player" for no word.
std::string shortName(std::string_view name);
// The name, or with " 2", " 3"... when a musician has it (any case) or it
// is "playback".
std::string uniqueName(const band::File& file, std::string_view name);
// The index of the first musician of that name in any case; -1 for none.
int findMusician(const band::File& file, std::string_view name);
// "<name>'s wedge".
std::string wedgeName(std::string_view name);
// "playback" or "playback (...": the playback rig's owner names.
bool isPlaybackOwner(std::string_view name);

// The console settings a source's type gives it (the voice's preset for a
// vocal mic of a player with a voice); musician may be null.
std::vector<band::Setting> vocalTreatment(const sourcetypes::Set& types, const band::Musician* musician,
                                          const band::Source& source);
// Gives every source without settings its treatment, in place.
void withTreatments(const sourcetypes::Set& types, std::vector<band::Source>& sources, const band::Musician& musician);
// One text per list of settings: "set=value;" each, in order.
std::string settingsKey(const std::vector<band::Setting>& settings);
// A mic for speaking feeds no bus.
band::Source mouthMic(band::Source source, std::string_view sings);
// Takes the references to one source of one player out of the plot gear,
// the mix buses and the boost's solos; undo (may be null) gets what went.
struct Forgotten {
  std::vector<band::Equipment> Gear{};
  std::vector<std::pair<std::string, std::string>> Buses{};  // bus name, entry
  std::vector<std::string> Solos{};
};
void forget(band::File& file, std::string_view player, std::string_view source, Forgotten* undo);

// ---- Renames ----

// The prefix the player's names use now.
std::string playerPrefix(const band::Musician& m);
// Swaps one prefix for another in the names of musician index and in the
// mix plan's source lists; the renames in order, the mix's last.
std::vector<Renamed> renamePrefix(band::File& file, size_t index, std::string_view from, std::string_view to);
// The mix name, or the first variant (Kofi2.IEM...) no other player's
// monitor has.
std::string uniqueMix(const band::File& file, size_t index, std::string_view mix);

// ---- Vocal mics and the lead ----

// Whether two sockets share one.
bool portsOverlap(std::string_view a, std::string_view b);
// The first offered vocal mic that, renamed to the prefix, clashes with no
// source of the band.
std::optional<band::Source> restorable(const band::File& file, const std::vector<band::Source>& offered,
                                       std::string_view prefix);
// The new lead after musician index's sings changed (stored already), or
// none when it stays.
std::optional<std::string> followLead(band::File& file, size_t index);
// The boost bus on the musician's vocal mics as they sing lead or not.
void boostVocals(band::File& file, band::Musician& m, Edited& out);

// ---- Places ----

// A free spot on row 0, 1 or 2, without widening; found false for the
// best of the tries.
std::pair<band::Position, bool> bestSpot(const band::File& file, int row);
// bestSpot, widening the stage by 2 m at a time up to 16 m.
band::Position openSpot(band::File& file, int row);

// ---- The band source editor ----

// The validation error as lines, without "band file: ".
std::vector<std::string> Problems(const base::Error& err);
// Trims the edited names and sockets and gives back the fields the editor
// does not show from the stored source of the same name.
void keepUnshown(std::vector<band::Source>& edited, const std::vector<band::Source>& stored);
// The form's own checks of one player's sources and monitor.
std::vector<base::Error> sourceChecks(const band::Musician& m);

// The front-of-house references (stem sources, split and direct feeds)
// that name a source of the player, as pointers into file.
std::vector<std::string*> fohRefsTo(band::File& file, std::string_view player);
// Rewrites those references after the player became now (empty: the name
// stayed) and their sources were renamed.
void followFOH(const std::vector<std::string*>& refs, std::string_view now, const std::vector<Renamed>& renamed);

// ---- Through the stage service ----

// Adds a player with their instrument's inputs, vocal mic and monitor.
base::Result<Added> AddPlayer(const Service& svc, bool preview, const PlayerRequest& req);

// Gives a player another instrument, or with "vocals" a vocal mic.
base::Result<Added> AddInstrument(const Service& svc, std::string_view musician, std::string_view instrument,
                                  std::string_view sings, bool preview, const library::Setup& setup);

// Takes the named inputs off a player, or with none the whole player.
base::Error Remove(const Service& svc, std::string_view musician, const std::vector<std::string>& sources);

// Renames a player and changes what they sing, their voice and their
// monitoring. The answer comes back also with a validation or save error.
std::pair<std::optional<Edited>, base::Error> EditPlayer(const Service& svc, const PlayerEdit& edit, bool preview);

// Sets a musician's band colour.
base::Error SetColor(const Service& svc, std::string_view musician, std::string_view color);

// The band file read afresh from disk for the source editor, with its
// problems (a file with problems still opens).
base::Result<BandRead> BandForEdit(const Service& svc);

// Replaces one player's (or the playback rig's) sources and monitor,
// applies the socket moves and saves unless check or a problem stops it.
std::pair<std::optional<SourcesSaved>, base::Error> EditSourcesSaved(const Service& svc, const SourcesEdit& edit,
                                                                     bool check);
// Each player's version (by name, "Playback" for the playback rig) that
// the editor's save sends back.
base::Json PlayerVersions(const band::File& file);
// Where a save of the editor lands: the band file in use, as a version the
// editor reads beside the band and sends back with its save. A switch to a
// virtual console (which keeps a copy of the band of its own), back to the
// real one, or another band put on stage gives another.
std::string RigVersion(const Service& svc);

// The editor's save as the page read it: the player's version and the rig
// (RigVersion), each none when the page sent none; and what the refusal of
// a save whose rig is no longer in use says of where it would land now.
struct ReadAt {
  std::optional<std::string> Version{};
  std::optional<std::string> Rig{};
  std::string Console{};  // the console's name as it answers now; empty when unknown
  bool OwnCopy = false;   // the console now in use keeps a copy of the band of its own
};

// The refusal of a save of musician's read on another rig than the one in
// use (a base::StaleSave under ErrStale, saying where it would land now);
// none when at.Rig is none or still in use. The source editors of the Band
// and Stage pages both refuse so.
base::Error OtherRig(const Service& svc, std::string_view musician, const ReadAt& at);

// EditSourcesSaved of a player read at `at`, under the service's list
// saves: a save read on another rig than the one in use is refused as
// stale (a base::StaleSave, never made to the other band file), a player
// changed since too (ErrStale); either writes nothing. A check, or a band
// file that can't be read, checks no version.
std::pair<std::optional<SourcesSaved>, base::Error> EditSourcesSavedAt(const Service& svc, const SourcesEdit& edit,
                                                                       bool check, const ReadAt& at);

// Names, channels and sockets for new sources against what file uses
// (assignWith with no options).
base::Error assign(const Service& svc, const band::File& file, std::vector<band::Source>& sources,
                   std::vector<AddedSource>& added);

// fromTop: channels from 40 down; group: the socket group for new
// sockets ("" for the most used); socket: one source's given socket.
base::Error assignWith(const Service& svc, const band::File& file, std::vector<band::Source>& sources, bool fromTop,
                       std::string_view group, std::string_view socket, std::vector<AddedSource>& added);

}  // namespace tovanel::stage::roster
