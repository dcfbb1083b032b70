#pragma once
// One band source edited in place (its name, socket, mono or stereo, where
// it goes, its other fields) with the console following, and undone. The
// edit is planned first and shown as a preview; the same request sent
// again with the preview's token carries it out: the console changes go
// through the stage service as one journal entry, then the band file is
// saved. The caller keeps the undo record; the engine keeps nothing.
//
//   stage::roster::SourceEdit e{.Musician = "Ana", .Source = "Keys", .Port = "A.13"};
//   auto [plan, err] = stage::roster::EditSource(svc, ctx, e, true);     // the preview
//   e.Console = true;
//   e.Expect = plan->Token;
//   auto [done, err2] = stage::roster::EditSource(svc, ctx, e, false);   // done->Undo
//   stage::roster::UndoSourceEdit(svc, ctx, *done->Undo);
//
// sourcegroups.h lists the groups a source's buses may name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/socketboxes.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {

struct ReadAt;  // roster.h

// The request. Fields, when sent, carries the source's other fields as
// edited; only kind, mic, connector, channel, stand, buses, phantom,
// source_type and console_color are read from it.
struct SourceEdit {
  std::string Musician{};  // the owner: a musician's name in any case, or a playback name
  std::string Source{};    // the source's current name
  std::string Name{};      // the new name; "" keeps it
  std::optional<bool> Stereo{};  // left out: as it is
  std::string Port{};            // the new socket; "" keeps it
  std::optional<bool> IEMOnly{};  // left out: as it is
  std::string Right{};      // "keep": a pair made mono keeps its right-hand input as a source
  std::string RightName{};  // that source's name
  bool Console = false;     // also set the console up to match
  std::string Expect{};     // the preview's token
  std::optional<band::Source> Fields{};
  patch::PortMoves Moves{};  // other sources moved with this edit
};

// The right-hand input of a stereo pair that becomes mono.
struct RightSocket {
  std::string Port{};
  std::string Words{};
  bool Keep = false;
  std::string Name{};   // the kept source's name, filled also when it is freed
  int64_t Channel = 0;  // the kept source's channel
};

// The edited channel's level at one main or in one mix.
struct SourceLevel {
  std::string Where{};
  std::string Kind{};  // "main" or "mix"
  double Before = -144;
  double After = -144;
  double Delta = 0;
  std::string New{};  // a new channel's source name
};

// What puts an edit back, handed out after a save.
struct SourceEditUndo {
  std::string Musician{};
  std::string Name{};  // the source's name after the edit
  band::Source Before{};
  std::string Added{};  // the right-hand source the edit added
  int64_t Entry = 0;    // the console change's journal entry
  patch::PortMoves Moves{};
};

struct SourceEditPlan {
  std::string Musician{};
  std::string Source{};
  band::Source Before{};
  band::Source After{};
  std::vector<std::string> Lines{};
  std::vector<std::string> Notes{};
  std::optional<RightSocket> Right{};
  std::vector<std::string> Console{};
  std::vector<assistant::SetRequest> Changes{};
  std::string Token{};
  std::string ConsoleNote{};
  std::vector<SourceLevel> Levels{};
  std::string Sides{};
  std::vector<patch::CableMove> Moved{};
  std::vector<patch::SocketConflict> Conflicts{};
  std::optional<SourceEditUndo> Undo{};
  std::optional<assistant::Entry> Entry{};
  // What the console or the disk left unsure of Entry; the route says it
  // beside the edit, not in it.
  std::string Warning{};
  patch::PortMoves undoMoves{};  // not sent: the undo record's moves
};

void to_json(base::Json& j, const RightSocket& v);
void to_json(base::Json& j, const SourceLevel& v);
void to_json(base::Json& j, const SourceEditUndo& v);
void to_json(base::Json& j, const SourceEditPlan& v);
// Requests read leniently: a missing key is empty; a key of the wrong type
// throws (the web API answers 400).
void from_json(const base::Json& j, SourceEdit& v);
void from_json(const base::Json& j, SourceEditUndo& v);


// Plans one source's edit; unless preview, applies its console changes
// (when asked, checking the preview's token) as one journal entry and saves
// the band file, undoing that entry when the save fails (both failures are
// told when that undo fails too). A refusal found once the source was found
// comes with the plan so far; a stale token is ErrStale with the fresh plan.
std::pair<std::optional<SourceEditPlan>, base::Error> EditSource(const Service& svc, const assistant::Context& ctx,
                                                                 const SourceEdit& edit, bool preview);
// The save of EditSource as a page read the source (at: the band file it
// read it from): one typed against a band file no longer in use is refused
// as OtherRig refuses it, checked under the band file's edit lock, so no
// switch between the check and the save puts the edit into another file.
std::pair<std::optional<SourceEditPlan>, base::Error> EditSourceAt(const Service& svc, const assistant::Context& ctx,
                                                                   const SourceEdit& edit, const ReadAt& at);
// Puts an edited source, its references, the moved sockets and the console
// back as they were. An undo the console took but didn't confirm is done:
// warning, when given, gets what is unsure ("" when confirmed). A console
// undo refused leaves the band file put back: the error says so, and one of
// a console not answering says which holds what and what to do.
base::Error UndoSourceEdit(const Service& svc, const assistant::Context& ctx, const SourceEditUndo& undo,
                           std::string* warning = nullptr);
// The plan on a band file of the caller's, changed in place to what would
// be saved; nothing is saved or sent. plan is filled as far as planning got
// (none when the owner or the source was not found).
base::Error planSourceEdit(const Service& svc, band::File& file, const SourceEdit& edit,
                           std::optional<SourceEditPlan>& plan);
// The edit's console side: input modes, patch and names, with their effect
// on every main and mix. kept: the kept right-hand source, or null.
void planSourceConsole(const Service& svc, SourceEditPlan& plan, const band::Source* kept);

// A socket name taken apart: its group, its first number as written and as
// a number, and a pair's second number; none for a text that is no socket
// name (or names a number above kMaxSocketNumber).
struct SocketParts {
  std::string Group{};
  std::string FirstText{};
  int64_t First = 0;
  std::optional<int64_t> Second{};
};
std::optional<SocketParts> socketParts(std::string_view name);

// Follows a source's new name into the band file's references to it: plot
// gear ("owner/name"), the mix plan's bus sources and the boost's solos,
// and the front-of-house stems and split or direct feeds. Call it while
// the source still has its old name.
void renameRefs(band::File& file, std::string_view owner, std::string_view from, std::string_view to);

// The strip's level at every main and mix before and after (those above
// -100 dB; -144 for none), by name; label: a new channel's source name,
// whose levels before count as none.
std::vector<SourceLevel> levelChanges(const assistant::Model& now, const assistant::Model& after,
                                      std::string_view strip, std::string_view label);

}  // namespace tovanel::stage::roster
