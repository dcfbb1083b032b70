#pragma once
// The theater edition's show on the server: one show per band file, kept in
// theater.json in the data folder; what each scene opens and closes against
// the console as it is now (PlanScene), the view the Cues page polls with
// the current scene's drift, and the scene step (GO, Back, a jump) as one
// journal entry with its cue, the position and one cue log line.
//
//   theaterweb::Context c{.Services = plans, .Handoffs = links, .Stage = stage, .Macros = stage::GoMacrosOf(m)};
//   routes.push_back(theaterweb::Register(c));
//
//   auto store = theaterweb::StoreOf(c);                 // one per theater.json in the process
//   theaterweb::Follow(c, *store, key);                  // undos made elsewhere move the show back
//   auto plan = theaterweb::PlanScene(c, show, cast, show.Scenes[0]);
//   auto done = theaterweb::Step(c, ctx, *store, key, {.Do = "go", .Rev = show.Rev, .At = show.At});
//
// Locks: StepMu() is one lock for the whole process, held by every scene
// step from its follow to its log line, so a GO from the desk and one from
// the stage manager's phone never interleave. It is taken before the
// store's own lock; nothing else takes it. The table of stores has its own
// lock, held only while the table is looked up or filled.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/handoff/web/web.h"
#include "internal/stage/golive/run/run.h"
#include "internal/theater/cast.h"
#include "internal/theater/theater.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::assistant {
class Values;
}
namespace tovanel::handoff {
class Store;
}
namespace tovanel::httpd {
class ResponseWriter;
class Request;
}  // namespace tovanel::httpd
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::showweb::theaterweb {

// A macro to choose as a scene's cue, or the scene Back goes to.
struct CueChoice {
  std::string ID{};
  std::string Name{};
};
void to_json(base::Json& j, const CueChoice& v);

struct Context {
  // The service plans: the show lives next to their file.
  std::shared_ptr<serviceplan::Store> Services{};
  // The handoff links: the stage manager's link; their file is the
  // fallback for the data folder.
  std::shared_ptr<handoff::Store> Handoffs{};
  // The stage service with its change service; absent: the theater is off.
  std::shared_ptr<stage::Service> Stage{};
  // The macro manager as Go Live reaches it; absent: no cues.
  std::optional<stage::GoMacros> Macros{};
  // Every macro in the manager's order; unset: none.
  std::function<std::vector<CueChoice>()> CueList{};
  // The cloud relay's public base for phone links; unset: no cloud client.
  std::function<std::string()> RelayBase{};
  // The phone side of the stage manager's link: the failed-tries
  // throttle, the phone addresses and the phones seen. Its store and stage
  // service are the ones above when it names none.
  handoff::web::Context Links{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // the cue log's times; the system clock when null
};

// ---- The store and readiness ----

// The one store of this data folder's theater.json in the process (made on
// first ask, read on first use); none without a data folder.
std::shared_ptr<theater::Store> StoreOf(const Context& c);

// What a handler needs once Ready has passed.
struct Ready {
  std::shared_ptr<theater::Store> Store{};
  std::string Key{};  // the band file in use
};
// The checks every theater handler but the view runs first; none once the
// 404 or 409 (no_band) is written.
std::optional<Ready> ReadyOr(const Context& c, httpd::ResponseWriter& w);

// The show's cast from the band file in use, the band's name and why the
// band file didn't load (then an empty cast and name).
struct CastOf {
  theater::Cast Cast{};
  std::string Band{};
  base::Error Err{};
};
CastOf CastFor(const Context& c, const theater::Show& show);

// A failed store operation: 409 with current for a stale revision or a
// show moved on, else 422.
void Fail(httpd::ResponseWriter& w, const base::Error& err, const base::Json& current);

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
ScenePlan PlanScene(const Context& c, const theater::Show& show, const theater::Cast& cast,
                    const theater::Scene& scene);

// Why a mic on that strip ("/ch/12") would still be quiet: a muted DCA or
// an active mute group its tags name, in the order of the tags.
std::vector<std::string> Silenced(const assistant::Values& values, std::string_view strip, std::string_view label);

// ---- Following undos ----

// Whether a journal entry is undone now, through at most 64 undo links.
theater::EntryState Undone(const assistant::Journal& journal, int64_t entry);

// Moves the show back over steps whose entries were undone elsewhere.
// Needs c.Stage with its change service.
void Follow(const Context& c, theater::Store& store, std::string_view key);

// ---- Stepping ----

// The one scene-step lock of the process. Not re-entrant.
base::Mutex& StepMu();

// The end of the scene list; the refusals there wrap it.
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
// One scene step under StepMu(). Needs c.Stage with its change service.
Stepped Step(const Context& c, const assistant::Context& ctx, theater::Store& store, std::string_view key,
             const StepAsk& ask);

// ---- The stage manager's link ----

// A link that calls the scenes: kind "cues" with scenes granted (Go
// Live's stage manager link is "cues" too, with the timeline instead).
bool IsSceneLink(const handoff::Link& l);

// GET /api/theater, GET /api/theater/plan, POST /api/theater/go, GET and
// POST /api/theater/log, the saves of the cast, scenes, runs and checks,
// POST /api/theater/print, the stage manager's link (POST
// /api/theater/handoff, GET /api/theater/handoff/qr) and its phone's page,
// script, state and taps (GET /h/{token}/cues and /cues.js, GET and POST
// /api/h/{token}/scenes).
admin::RouteGroup Register(Context c);

}  // namespace tovanel::showweb::theaterweb
