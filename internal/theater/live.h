#pragma once
// The theater's show run against the console: the stores of the engine's
// data folders, the readiness of a show, what each scene opens and closes
// against the console as it is now (PlanScene), the undos made elsewhere
// followed (Follow), and the scene step (GO, Back, a jump) as one journal
// entry with its cue, the position and one cue log line. No HTTP here: the
// failures are errors the web room turns into its answers.
//
//   auto stores = std::make_shared<theater::ShowStores>();   // one per engine, the root's
//   theater::Context c{.Stores = stores, .Services = plans, .Handoffs = links, .Stage = stage};
//   auto ready = theater::ShowReady(c);                    // ErrNoFolder, ErrNoChanges, ErrNoBand
//   theater::Follow(c, *ready->Store, ready->Key);         // undos made elsewhere move the show back
//   auto plan = theater::PlanScene(c, show, cast, show.Scenes[0]);
//   auto done = theater::StepScene(c, ctx, *ready->Store, ready->Key, {.Do = "go", .Rev = show.Rev, .At = show.At});
//
// Locks: ShowStores' step lock is the one scene-step lock of the engine, held
// by every scene step from its follow to its log line, so a GO from the
// desk and one from the stage manager's phone never interleave. It is taken
// before a store's own lock; nothing else takes it. The table of stores has
// its own lock, held while the table is looked up, pruned or filled; it is
// taken before a store's lock and never while the step lock is held. The cast
// kept has a lock of its own, taken last (a step casts in its store's
// reading), under which nothing else is taken.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/handoff/store.h"
#include "internal/stage/golive/cuemacros.h"
#include "internal/theater/cast.h"
#include "internal/theater/theater.h"

namespace tovanel::band {
struct File;
}
namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::assistant {
class Values;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::theater {

// The theater's stores of the engine, one per theater.json, and its one
// scene-step lock. A store lives while its file does: once the file it read
// or wrote is gone, or its folder is, the table lets it go, and the next ask
// for that file makes a fresh one that reads it anew when it comes back.
class ShowStores {
 public:
  ShowStores() = default;
  ShowStores(const ShowStores&) = delete;
  ShowStores& operator=(const ShowStores&) = delete;

  // The one store of that theater.json (made on first ask, read on first
  // use); the stores whose file is gone are dropped first.
  std::shared_ptr<Store> Of(const std::string& file) EXCLUDES(mu_);

  // The scene-step lock as the annotations name it; const, so it is taken
  // only through a StepHold.
  const base::Mutex& StepLock() const RETURN_CAPABILITY(step_mu_) { return step_mu_; }

  // Holds the scene-step lock for its scope.
  class SCOPED_CAPABILITY StepHold {
   public:
    explicit StepHold(ShowStores& s) ACQUIRE(s.step_mu_) : lock_(s.step_mu_) {}
    ~StepHold() RELEASE() {}
    StepHold(const StepHold&) = delete;
    StepHold& operator=(const StepHold&) = delete;

   private:
    base::MutexLock lock_;
  };

  // The cast of that version of the band file (the band cache's own
  // pointer) with the show's cast info: the one built last while both are
  // the same, so a scene step doesn't build it again before its writes.
  std::shared_ptr<const Cast> CastOf(const std::shared_ptr<const band::File>& file,
                                     const std::map<std::string, CastInfo>& info) EXCLUDES(cast_mu_);

 private:
  // Held by every scene step. Not re-entrant.
  base::Mutex step_mu_;

  base::Mutex mu_;
  std::map<std::string, std::shared_ptr<Store>> stores_ GUARDED_BY(mu_);

  base::Mutex cast_mu_;
  std::shared_ptr<const band::File> cast_file_ GUARDED_BY(cast_mu_);
  std::map<std::string, CastInfo> cast_info_ GUARDED_BY(cast_mu_);
  std::shared_ptr<const Cast> cast_ GUARDED_BY(cast_mu_);
};

struct Context {
  // The engine's stores and step lock; absent: no show is kept.
  std::shared_ptr<ShowStores> Stores{};
  // The service plans: the show lives next to their file.
  std::shared_ptr<serviceplan::Store> Services{};
  // The handoff links: the stage manager's link; their file is the
  // fallback for the data folder.
  std::shared_ptr<handoff::Store> Handoffs{};
  // The stage service with its change service; absent: the theater is off.
  std::shared_ptr<stage::Service> Stage{};
  // The macro manager as Go Live reaches it; absent: no cues.
  std::optional<stage::GoMacros> Macros{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // the cue log's times; the system clock when null
};

// ---- The store and readiness ----

// No data folder: the service plans and the handoff links name no file.
inline const base::Error ErrNoFolder =
    base::NewError("the show is kept next to the undo history: turn it on in Settings (assistant.journal)");
// No stage service or no change service.
inline const base::Error ErrNoChanges =
    base::NewError("the show needs the state cache and the assistant (both on by default)");
// No band file in use.
inline const base::Error ErrNoBand = base::NewError("choose the show's cast first: pick a setup on the Stage page");
// No handoff links or no change service for the stage manager's link.
inline const base::Error ErrNoLinks =
    base::NewError("handing off needs the assistant (assistant.journal in the config)");

// The store of this data folder's theater.json (the folder of the service
// plans' file, else of the handoff links'; a file named without a folder
// lives in the working directory); none without a folder or stores.
std::shared_ptr<Store> StoreOf(const Context& c);

// What a theater operation needs once ShowReady has passed.
struct Ready {
  std::shared_ptr<theater::Store> Store{};
  std::string Key{};  // the band file in use
};
// The checks every theater operation but the view runs first: ErrNoFolder,
// ErrNoChanges or ErrNoBand.
base::Result<Ready> ShowReady(const Context& c);

// The stage manager's link can be made: ErrNoLinks otherwise.
base::Error LinksReady(const Context& c);

// The show's cast from the band file in use, the band's name and why the
// band file didn't load (then an empty cast and name).
struct CastOf {
  theater::Cast Cast{};
  std::string Band{};
  base::Error Err{};
};
CastOf CastFor(const Context& c, const Show& show);
// CastFor without the copy, from the cast info alone: the cast c.Stores
// keeps for the band file's version, read-only; one of its own without
// c.Stores or when the file didn't load.
struct SharedCast {
  std::shared_ptr<const theater::Cast> Cast{};  // never null
  std::string Band{};
  base::Error Err{};
};
SharedCast CastShared(const Context& c, const std::map<std::string, CastInfo>& info);
// CastShared in two halves, for a step that casts in the store's reading:
// the band file in use as the band cache holds it, read-only (none without
// one, or when it doesn't load: CastShared then tells why), and the cast of
// that file kept by c.Stores.
std::shared_ptr<const band::File> BandShared(const Context& c);
std::shared_ptr<const theater::Cast> CastOfFile(const Context& c, const std::shared_ptr<const band::File>& file,
                                                const std::map<std::string, CastInfo>& info);

// ---- The plan of one scene ----

struct ScenePlan {
  theater::Scene Scene{};
  int64_t Index = -1;
  std::string Words{};
  std::vector<std::string> Live{};
  std::vector<std::string> Open{};
  std::vector<std::string> Close{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Skipped{};
  std::vector<std::string> Warnings{};
  std::string Cue{};  // the cue macro's name
  std::vector<std::string> Swaps{};
};
void to_json(base::Json& j, const ScenePlan& v);

// What entering the scene writes and tells, against the console now.
// Needs c.Stage with its change service.
ScenePlan PlanScene(const Context& c, const Show& show, const theater::Cast& cast, const theater::Scene& scene);
// PlanScene in two halves, for a step that writes first: the mic writes,
// the mics opened, closed and left alone and the cue's name, for the scene
// at index in the show (PlanWrites); then the change in words, the pack
// hand-overs due before the scene, the clashes in it and the warning of a
// cue gone, from the scenes of the show (PlanWords). PlanScene is the one
// after the other.
ScenePlan PlanWrites(const Context& c, const theater::Cast& cast, const theater::Scene& scene, int64_t index);
void PlanWords(ScenePlan& plan, const std::vector<theater::Scene>& scenes, const theater::Cast& cast);

// Why a mic on that strip ("/ch/12") would still be quiet: a muted DCA or
// an active mute group its tags name, in the order of the tags.
std::vector<std::string> Silenced(const assistant::Values& values, std::string_view strip, std::string_view label);

// ---- Following undos ----

// Whether a journal entry is undone now, through at most 64 undo links.
EntryState Undone(const assistant::Journal& journal, int64_t entry);

// Moves the show back over steps whose entries were undone elsewhere; the
// show as it stands then (as Store::Get has it when it couldn't follow).
// Needs c.Stage with its change service.
std::pair<Show, base::Error> Follow(const Context& c, Store& store, std::string_view key);
// Follow with the show handed to read in place (Store::FollowRead); the
// error of a show that can't be read at all, when read isn't called.
base::Error FollowRead(const Context& c, Store& store, std::string_view key, const ShowRead& read);

// ---- Stepping ----

// The end of the scene list; the refusals there wrap it as "end: <words>".
extern const base::Error ErrEnd;

struct StepAsk {
  std::string Do{};  // "go" or "back"
  int64_t Rev = 0;   // negative: not checked
  std::string At{};
  std::string To{};   // a jump's target
  std::string Who{};  // a phone link holder's label; "" from the pages
};
struct Stepped {
  std::optional<ScenePlan> Plan{};
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};
  theater::Show Show{};
  base::Error Err{};
};
// One scene step under the stores' step lock. Needs c.Stores and c.Stage
// with its change service.
Stepped StepScene(const Context& c, const assistant::Context& ctx, Store& store, std::string_view key,
                  const StepAsk& ask) EXCLUDES(c.Stores->StepLock());

// ---- The stage manager's link ----

// A link that calls the scenes: kind "cues" with scenes granted (Go
// Live's stage manager link is "cues" too, with the timeline instead).
bool IsSceneLink(const handoff::Link& l);

// The first active link that calls the scenes; none without links.
std::optional<handoff::Link> SceneLinkOf(const Context& c);

}  // namespace tovanel::theater
