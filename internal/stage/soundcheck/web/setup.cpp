// The hookup sheet, the virtual soundcheck and the sound tech's set-up:
// GET /api/stage/hookup; GET and POST /api/stage/vsc, POST
// /api/stage/inputs; GET and POST /api/stage/tech, POST
// /api/stage/tech/remove. The applies send back what the person reviewed:
// the number of changes (expect) and, from the pages, the plan's token.

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/soundcheck/hookup.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/web/made.h"
#include "internal/stage/soundcheck/tech.h"
#include "internal/stage/soundcheck/vsc.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::soundcheck::web {

namespace {

using admin::kit::Remote;
using stage::web::StageOr404;

// What the person reviewed: the count (0 when missing) and the token (none
// when missing: a caller that sends only the count is checked by it alone).
struct Reviewed {
  int64_t Expect = 0;
  std::string Token{};
  void Read(const base::Json& j) {
    base::ReadField(j, "expect", Expect);
    base::ReadField(j, "token", Token);
  }
};

void HookupView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto sheet = HookupOf(*svc);
  if (!sheet) return admin::kit::Fail(w, sheet.error());
  admin::kit::WriteJSON(w, *sheet);
}

// ---- Virtual soundcheck ----

void VSCView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = VirtualSoundcheck(*svc);
  if (!plan && base::Is(plan.error(), ErrNoVSCCard)) {
    return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", plan.error().Message()}, {"no_card", true}});
  }
  if (!plan) return admin::kit::Fail(w, plan.error());
  admin::kit::WriteJSON(w, *plan);
}

void VSCApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Reviewed seen;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) { seen.Read(j); });
  if (!svc) return;
  auto [plan, entry, err] = ApplyVirtualSoundcheck(*svc, admin::kit::ChangeContext(r), seen.Expect, seen.Token);
  if (base::Is(err, ErrStale) && plan) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: virtual soundcheck",
                               {{"tracks", static_cast<int64_t>(plan->Tracks.size())},
                                {"changes", static_cast<int64_t>(plan->Changes.size())},
                                {"remote", Remote(r)}});
  base::Json out{{"ok", true}, {"plan", *plan}, {"entry", EntryOf(entry)}};
  WarnOf(out, entry);
  admin::kit::WriteJSON(w, out);
}

void Inputs(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  bool alt = false;
  // Without "alt" it would switch card playback back to the live inputs.
  Service* svc =
      stage::web::ChangePrelude(c.Stage, w, r, {"alt"}, [&](const base::Json& j) { base::ReadField(j, "alt", alt); });
  if (!svc) return;
  auto applied = SetInputs(*svc, admin::kit::ChangeContext(r), alt);
  if (!applied) return admin::kit::Fail(w, applied.error());
  base::LoggerOr(c.Log).Info("admin: inputs", {{"alt", alt}, {"remote", Remote(r)}});
  base::Json out{{"ok", true}, {"entry", admin::kit::EntryOrNull(applied->Entry)}};
  WarnOf(out, assistant::WarningOf(*applied));
  admin::kit::WriteJSON(w, out);
}

// ---- The sound tech ----

void TechView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  const TechConsole console = TechConsoleOf(*svc);
  auto file = svc->Load();
  if (!file) return admin::kit::Fail(w, file.error());
  admin::kit::WriteJSON(w, base::Json{{"tech", file->Tech ? base::Json(*file->Tech) : base::Json(nullptr)},
                                 {"console", console}});
}

void TechSet(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = r.Query("preview") == "1";
  TechRequest req;
  Reviewed seen;
  // A field left out keeps what the band file gives the tech (the package
  // fills it in); a body of none of them is refused rather than read as
  // "set it up as it is".
  Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, {"name", "hears", "path", "outputs", "stereo", "start_mix", "via"},
      [&](const base::Json& j) {
        auto left = [&](const char* key) { return !j.is_object() || !j.contains(key); };
        // null clears outputs, path (the planner picks) and via; a null
        // stereo says nothing, as the band file keeps no side.
        req.Keep = {.Name = left("name"),
                    .Hears = left("hears"),
                    .Path = left("path"),
                    .Outputs = left("outputs"),
                    .Stereo = left("stereo") || j.at("stereo").is_null(),
                    .Via = left("via")};
        base::ReadField(j, "name", req.Name);
        base::ReadField(j, "hears", req.Hears);
        base::ReadField(j, "path", req.Path);
        base::ReadField(j, "outputs", req.Outputs);
        base::ReadField(j, "stereo", req.Stereo);
        base::ReadField(j, "start_mix", req.StartMix);
        base::ReadField(j, "via", req.Via);
        seen.Read(j);
      },
      !preview);
  if (!svc) return;
  if (preview) {
    auto plan = TechPlanOf(*svc, req);
    if (!plan) return admin::kit::Fail(w, plan.error());
    return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"plan", *plan}});
  }
  auto [plan, entry, err] = SetTech(*svc, admin::kit::ChangeContext(r), req, seen.Expect, seen.Token);
  if (base::Is(err, ErrStale) && plan) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: sound tech set up", {{"tech", plan->Tech.Name},
                                                            {"changes", static_cast<int64_t>(plan->Changes.size())},
                                                            {"remote", Remote(r)}});
  base::Json out{{"ok", true}, {"plan", *plan}, {"entry", EntryOf(entry)}};
  WarnOf(out, entry);
  admin::kit::WriteJSON(w, out);
}

void TechRemove(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  if (base::Error err = RemoveTech(*svc)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

admin::kit::RouteGroup SetupRoutes(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/hookup", mark::kAnyPhone, HookupView);
    on("GET /api/stage/vsc", mark::kAnyPhone, VSCView);
    on("POST /api/stage/vsc", mark::kConsole | mark::kOperator, VSCApply);
    on("POST /api/stage/inputs", mark::kConsole | mark::kOperator, Inputs);
    on("GET /api/stage/tech", mark::kAnyPhone, TechView);
    on("POST /api/stage/tech", mark::kOperator, TechSet);
    on("POST /api/stage/tech/remove", mark::kOperator, TechRemove);
  };
}

}  // namespace tovanel::stage::soundcheck::web
