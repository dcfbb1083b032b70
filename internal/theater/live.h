#pragma once
// The theater's show run against the console: one Live per server, made by
// the composition root with what it works on, and shared by the theater's
// pages and the stage manager's phone, which use only the face below. The
// show is kept in theater.json next to the service plans (else the handoff
// links); every read follows the undos made elsewhere first, so a step
// undone on Recent changes moves the show back. A scene step (GO, Back, a
// jump) is one journal entry with its cue, the position and one cue log
// line. No HTTP here: the refusals are errors the web room answers. (Live,
// not Run: a Run is a rehearsal or a performance of the show.)
//
//   auto stores = std::make_shared<theater::ShowStores>();     // one per engine, the root's
//   auto live = std::make_shared<theater::Live>(theater::Live::Parts{.Stores = stores, .Stage = stage, ...});
//   auto view = live->View();                                 // the page's view, undos followed
//   auto done = live->Step(ctx, {.Do = "go", .Rev = show.Rev, .At = show.At});
//   if (!done) ...  // ErrNoFolder, ErrNoChanges, ErrNoBand; else a Refused with the show as it stands
//
// Locks: the scene-step lock is the engine's one, private to its
// ShowStores and shared by the Live of every server on the engine, which
// may keep their shows in one folder: a GO from the desk and one from the
// stage manager's phone, or from two servers, never interleave. A step
// holds it from its follow to its log line; no public method may be called
// under it (EXCLUDES), and the helper that needs it says so (REQUIRES). It
// is taken before a store's own lock. The table of stores has its own
// lock, held while the table is looked up, pruned or filled; it is taken
// before a store's lock and never while the step lock is held. The cast
// kept has a lock of its own, taken last (a step casts in its store's
// reading), under which nothing else is taken. The path of theater.json
// kept for the data folder and the GO held each have a lock of their own,
// taken alone.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/cues/log.h"
#include "internal/handoff/store.h"
#include "internal/stage/goplan/cuemacros.h"
#include "internal/theater/cast.h"
#include "internal/theater/micplan.h"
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

class Live;
struct LiveForTests;

// The theater's stores of the engine, one per theater.json, with its one
// scene-step lock, which only a Live takes. A store lives while its file
// does: once the file it read or wrote is gone, or its folder is, the table
// lets it go, and the next ask for that file makes a fresh one that reads
// it anew when it comes back.
class ShowStores {
 public:
  ShowStores() = default;
  ShowStores(const ShowStores&) = delete;
  ShowStores& operator=(const ShowStores&) = delete;

  // The one store of that theater.json (made on first ask, read on first
  // use); the stores whose file is gone are dropped first. quiet, when
  // given, gets the mark of the store's look at its file's notes when they
  // said nothing (Store::Gone), for the caller's next read.
  std::shared_ptr<Store> Of(const std::string& file, uint64_t* quiet = nullptr) EXCLUDES(mu_);

 private:
  friend class Live;
  friend struct LiveForTests;

  // The cast of that version of the band file (the band cache's own
  // pointer) with the show's cast info: the one built last while both are
  // the same, so a scene step doesn't build it again before its writes.
  std::shared_ptr<const Cast> castOf(const std::shared_ptr<const band::File>& file,
                                     const std::map<std::string, CastInfo>& info) EXCLUDES(cast_mu_);

  // Held by every scene step of every server. Not re-entrant.
  base::Mutex step_mu_;

  base::Mutex mu_;
  std::map<std::string, std::shared_ptr<Store>> stores_ GUARDED_BY(mu_);

  base::Mutex cast_mu_;
  std::shared_ptr<const band::File> cast_file_ GUARDED_BY(cast_mu_);
  std::map<std::string, CastInfo> cast_info_ GUARDED_BY(cast_mu_);
  std::shared_ptr<const Cast> cast_ GUARDED_BY(cast_mu_);
};

// The plan of one scene: what entering it writes and tells.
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

// ---- Refusals ----
// Each is one value; the pages recognise it with base::Is and answer with
// the error's own text.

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
// The end of the scene list; the refusals there wrap it as "end: <words>".
extern const base::Error ErrEnd;
// The show's last move went out but the console didn't read it back, and it
// still doesn't answer: a step planned from the cache then would start from
// values the console may no longer hold. The refusal names the scene.
extern const base::Error ErrUnconfirmed;

// A save or a step refused against the show as it stands: the refusal
// (ErrStale, ErrMovedOn, ErrEnd, a step's own, which base::Is sees through
// to) with the show now, and for a step that got as far as its scene's
// plan and made no journal entry, that plan.
struct Refused {
  base::Error Err{};
  Show Current{};
  std::optional<ScenePlan> Plan{};
  std::string Message() const { return Err.Message(); }
};

// The cue sheet couldn't be made into a PDF: the printer's error, which
// base::Is sees through to.
struct PrintErr {
  base::Error Err{};
  std::string Message() const { return Err.Message(); }
};

// ---- What the pages read ----

// What the theater pages poll: the show with its cast and pack plan, what
// the current scene wants of the console (its changes are the drift) and
// what GO and Back go to, and the stage manager's link.
struct View {
  bool Enabled = false;                 // false: no show is kept here, and nothing else is set
  bool Locked = false;                  // the rack lock, as the macros have it
  std::string Band{};                   // the band's name
  std::optional<theater::Show> Show{};  // none without a band file in use
  theater::Cast Cast{};
  MicPlan Mics{};
  std::string Problem{};  // why the band file didn't load (then no cast)
  std::optional<ScenePlan> Current{};
  std::optional<ScenePlan> Next{};
  std::optional<theater::Scene> Prev{};
  std::optional<handoff::Link> Handoff{};  // the first active link that calls the scenes
};

// Where the show stands, for the stage manager's phone.
struct Standing {
  int64_t Count = 0;
  int64_t Position = 0;  // 1 for the first scene, 0 before it
  std::string At{};
  std::optional<std::string> Band{};  // none when the band file doesn't load
  std::optional<theater::Scene> Current{};
  std::optional<theater::Scene> Prev{};
  std::optional<theater::Scene> Next{};
  std::vector<std::string> Swaps{};  // the pack hand-overs due before Next
};

// The cue sheet as a PDF, titled with the band's name ("The show" for none).
struct Printed {
  std::string Title{};
  std::string PDF{};
  int64_t Scenes = 0;
};

// ---- Stepping ----

struct StepAsk {
  std::string Do{};  // "go" or "back"
  int64_t Rev = 0;   // negative: not checked
  std::string At{};
  std::string To{};   // a jump's target
  std::string Who{};  // a phone link holder's label; "" from the pages
};
// A step made: the target's plan as it was written, its journal entry
// (none when the console didn't change), what went wrong after the writes
// in words, and the show after it.
struct Stepped {
  ScenePlan Plan{};
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};
  theater::Show Show{};
};

// ---- Pure helpers ----

// Why a mic on that strip ("/ch/12") would still be quiet: a muted DCA or
// an active mute group its tags name, in the order of the tags.
std::vector<std::string> Silenced(const assistant::Values& values, std::string_view strip, std::string_view label);

// Whether a journal entry is undone now, through at most 64 undo links.
EntryState Undone(const assistant::Journal& journal, int64_t entry);

// A link that calls the scenes: kind "cues" with scenes granted (Go
// Live's stage manager link is "cues" too, with the timeline instead).
bool IsSceneLink(const handoff::Link& l);

// ---- The theater on one server ----

class Live {
 public:
  // What the show works on, handed in by the composition root.
  struct Parts {
    // The engine's stores and scene-step lock; absent: no show is kept.
    std::shared_ptr<ShowStores> Stores{};
    // The service plans: the show lives next to their file.
    std::shared_ptr<serviceplan::Store> Services{};
    // The handoff links: the stage manager's link; their file is the
    // fallback for the data folder.
    std::shared_ptr<handoff::Store> Handoffs{};
    // The stage service with its change service; absent: the theater is off.
    std::shared_ptr<stage::Service> Stage{};
    // The macro manager as Go Live reaches it; absent: no cues.
    std::optional<stage::goplan::GoMacros> Macros{};
    std::shared_ptr<base::Logger> Log{};
    base::Clock* Clock = nullptr;  // the cue log's and the sheet's times; the system clock when null
  };
  explicit Live(Parts parts);
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;

  // ---- Whether it can run ----

  // What every call but the view checks first: ErrNoFolder, ErrNoChanges
  // or ErrNoBand; none when the show can run.
  base::Error Ready() const EXCLUDES(parts_.Stores->step_mu_);
  // The stage manager's link can be made: ErrNoLinks otherwise.
  base::Error LinksReady() const EXCLUDES(parts_.Stores->step_mu_);

  // ---- What the pages read (each follows undos made elsewhere first) ----

  // The page's view; a show that can't be read is its error.
  base::Result<theater::View> View() const EXCLUDES(parts_.Stores->step_mu_);
  // What entering the scene of that id writes and tells, against the
  // console now. Refusals: ErrSceneUnsaid for "", ErrSceneGone, a store's.
  base::Result<ScenePlan> Plan(std::string_view scene_id) const EXCLUDES(parts_.Stores->step_mu_);
  // Where the show stands, for the stage manager's phone.
  base::Result<Standing> Phone() const EXCLUDES(parts_.Stores->step_mu_);
  // The cue sheet on that paper (band::PaperError's names). Refusals: a
  // store's, the band file's (it doesn't load), a PrintErr.
  base::Result<Printed> Print(std::string_view paper) const EXCLUDES(parts_.Stores->step_mu_);
  // The cue log as an after-show report, emptied first with clear.
  base::Result<cues::Report> Log(bool clear) const EXCLUDES(parts_.Stores->step_mu_);

  // ---- What changes the show ----

  // Runs edit on the show read at rev and keeps it (Store::Edit): the saved
  // show; a Refused with the show as stored for an old revision, else the
  // edit's error, the cleaning's sentence or the write's.
  base::Result<Show> Edit(int64_t rev, const ShowEdit& edit) const EXCLUDES(parts_.Stores->step_mu_);
  // One scene step under the scene-step lock. Refusals: the readiness
  // ones; a Refused with the show as it stands (ErrStale, ErrMovedOn,
  // ErrEnd, ErrSceneGone, "GO or Back", ErrUnconfirmed while the last move
  // isn't read back and the console doesn't answer, assistant::ErrConsoleGone
  // for a step that writes nothing while the console is known gone, a cue
  // that can't be folded in, the console's refusal, the move's record), with
  // the plan when the step got that far and made no journal entry.
  base::Result<Stepped> Step(const assistant::Context& ctx, const StepAsk& ask) const EXCLUDES(parts_.Stores->step_mu_);
  // Makes the stage manager's link that calls the scenes, for a show that
  // can run: the readiness refusals, else the handoff store's.
  base::Result<handoff::Link> HandTo(handoff::Link link) const EXCLUDES(parts_.Stores->step_mu_);

  // ---- Small reads ----

  // The rack lock, as the stage service has it (show mode).
  bool RackLocked() const EXCLUDES(parts_.Stores->step_mu_);
  const std::shared_ptr<base::Logger>& Logger() const EXCLUDES(parts_.Stores->step_mu_) { return parts_.Log; }

 private:
  friend struct LiveForTests;

  // The show's cast from the band file in use, the band's name and why the
  // band file didn't load (then an empty cast and name).
  struct Casting {
    std::shared_ptr<const theater::Cast> Cast = std::make_shared<const theater::Cast>();  // never null
    std::string Band{};
    base::Error Err{};
  };
  struct Opened {
    std::shared_ptr<theater::Store> Store{};
    std::string Key{};  // the band file in use
    uint64_t Quiet = 0;  // the table's quiet look at the store's notes (Store::Gone)
  };

  // The store of this data folder's theater.json (the folder of the service
  // plans' file, else of the handoff links'; a file named without a folder
  // lives in the working directory); none without a folder or stores.
  std::shared_ptr<Store> storeOf(uint64_t* quiet = nullptr) const EXCLUDES(file_mu_);
  base::Result<Opened> open() const;
  // The show as it stands once undos made elsewhere are followed; without
  // one: the show of the band file in use (open).
  base::Result<Show> followed(const Opened& show) const;
  base::Result<Show> followed() const;

  // The cast from the band file in use, kept by the stores for the band
  // file's version, read-only; one of its own without stores or when the
  // file didn't load. In two halves for a step that casts in the store's
  // reading: the band file as the band cache holds it (none without one, or
  // when it doesn't load: castShared then tells why), and its cast.
  Casting castShared(const std::map<std::string, CastInfo>& info) const;
  std::shared_ptr<const band::File> bandShared() const;
  // The same for the band file in use named key, as open found it.
  std::shared_ptr<const band::File> bandShared(const std::string& key) const;
  std::shared_ptr<const theater::Cast> castOfFile(const std::shared_ptr<const band::File>& file,
                                                  const std::map<std::string, CastInfo>& info) const;

  // What entering the scene writes and tells, against the console now. In
  // two halves for a step that writes first: the mic writes, the mics
  // opened, closed and left alone and the cue's name, for the scene at
  // index in the show (planWrites); then the change in words, the pack
  // hand-overs due before the scene, the clashes in it and the warning of a
  // cue gone, from the scenes of the show (planWords).
  // reads, when given, gets every console path the writes follow from.
  ScenePlan planScene(const Show& show, const theater::Cast& cast, const theater::Scene& scene) const;
  ScenePlan planWrites(const theater::Cast& cast, const theater::Scene& scene, int64_t index,
                       std::vector<std::string>* reads = nullptr) const;
  static void planWords(ScenePlan& plan, const std::vector<theater::Scene>& scenes, const theater::Cast& cast);

  // Moves the show back over steps whose entries were undone elsewhere; the
  // show as it stands then (as Store::Get has it when it couldn't follow).
  base::Result<Show> follow(Store& store, std::string_view key) const;
  // follow with the show handed to read in place (Store::FollowRead); the
  // error of a show that can't be read at all, when read isn't called.
  // quiet as Store::FollowRead takes it.
  base::Error followRead(Store& store, std::string_view key, const ShowRead& read, uint64_t quiet = 0) const;
  // Records the scene move the journal holds and the show doesn't (the
  // engine stopped between the two), so the show stands where the console
  // does; nothing when there's none.
  void recordCutOff(Store& store, std::string_view key) const REQUIRES(parts_.Stores->step_mu_);

  // The first active link that calls the scenes; none without links.
  std::optional<handoff::Link> sceneLink() const;

  // Reads again what the console never read back of the show's last move
  // (its entry), into the cache the plan reads; ErrUnconfirmed, naming the
  // scene it led to, when the console doesn't answer.
  base::Error confirmLast(const assistant::Context& ctx, int64_t entry, std::string_view scene) const;

  // The step itself, on the store and key ready: the lock held throughout.
  // quiet is open's look at the store's notes, for the step's read.
  base::Result<Stepped> step(const assistant::Context& ctx, Store& store, const std::string& key,
                             const StepAsk& ask, uint64_t quiet = 0) const REQUIRES(parts_.Stores->step_mu_);

  // The next GO's writes, planned when it became next, with what they were
  // planned from: the show's place, revision and last move, the scene and
  // cast info as stored, the band file's version, the console's move mark
  // with the paths whose values the writes follow from, and the journal's
  // newest entry when the last move was found read back; with the journal's
  // reason of a GO from the pages, made from the scene held.
  struct Armed {
    std::string Key{};
    int64_t Rev = 0;
    std::string At{};
    int64_t LastEntry = 0;
    int64_t Newest = 0;
    size_t Target = 0;
    theater::Scene Scene{};
    std::map<std::string, CastInfo> Info{};
    std::shared_ptr<const band::File> Band{};
    std::shared_ptr<const theater::Cast> Cast{};
    uint64_t Mark = 0;
    std::vector<std::string> Reads{};
    ScenePlan Plan{};
    std::string Reason{};
  };
  // Plans the GO after where the show of key stands and holds it, in place
  // of what was held; holds nothing while the console's copy isn't
  // confirmed (the last move not read back, the cache not ready), for a
  // scene with a cue (its macro may change) or one that leaves a mic out.
  void arm(Store& store, std::string_view key) const REQUIRES(parts_.Stores->step_mu_);
  // Whether nothing the held writes follow from moved on the console since
  // and no lock covers any of them now.
  bool consoleStands(const Armed& armed) const;

  const Parts parts_;
  // theater.json's path for the data folder's file it was found from: a
  // step doesn't take the path apart again (some 3 µs before its writes),
  // nor copy it out.
  mutable base::Mutex file_mu_;
  mutable std::string file_from_ GUARDED_BY(file_mu_);
  mutable std::shared_ptr<const std::string> file_ GUARDED_BY(file_mu_);
  // Taken out whole by the GO it was made for, which then owns it alone.
  mutable base::Mutex armed_mu_;
  mutable std::shared_ptr<Armed> armed_ GUARDED_BY(armed_mu_);
};

}  // namespace tovanel::theater
