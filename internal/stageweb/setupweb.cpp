// The hookup sheet, the virtual soundcheck and the sound tech's set-up:
// GET /api/stage/hookup; GET and POST /api/stage/vsc, POST
// /api/stage/inputs; GET and POST /api/stage/tech, POST
// /api/stage/tech/remove. The applies send back what the person reviewed:
// the number of changes (expect) and, from the pages, the plan's token.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/soundcheck/hookup.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/tech.h"
#include "internal/stage/soundcheck/vsc.h"
#include "internal/stage/views/view.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

using detail::ChangePrelude;
using detail::Remote;
using detail::StageOr404;

// What the person reviewed: the count (0 when missing) and the token (none
// when missing: a caller that sends only the count is checked by it alone).
struct Reviewed {
  int64_t Expect = 0;
  std::string Token{};
  // Called from the decoding callback of ChangePrelude, so both values are in place before the
  // handler passes them to the service.
  void Read(const base::Json& j) {
    base::ReadField(j, "expect", Expect);
    base::ReadField(j, "token", Token);
  }
};

void HookupView(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  auto sheet = stage::HookupOf(*svc);
  if (!sheet) return admin::Fail(w, sheet.error());
  admin::WriteJSON(w, *sheet);
}

// ---- Virtual soundcheck ----

void VSCView(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  auto plan = stage::VirtualSoundcheck(*svc);
  // This test must come before the general one below. A missing card gets its own 404 with no_card
  // set, so a page can tell it from the plain text 404 of a missing stage service.
  if (!plan && base::Is(plan.error(), stage::ErrNoVSCCard)) {
    return admin::WriteJSONStatus(w, 404, base::Json{{"error", plan.error().Message()}, {"no_card", true}});
  }
  if (!plan) return admin::Fail(w, plan.error());
  admin::WriteJSON(w, *plan);
}

// Passes the reviewed count and token to the service and answers in one of three ways: 409 with a
// plan when the review is stale, an error, or the plan with its journal entry.
void VSCApply(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  Reviewed seen;
  stage::Service* svc = ChangePrelude(p, w, r, [&](const base::Json& j) { seen.Read(j); });
  if (!svc) return;
  auto [plan, entry, err] = stage::ApplyVirtualSoundcheck(*svc, admin::ChangeContext(r), seen.Expect, seen.Token);
  // ErrStale is an error too, so it is tested before the general case. The plan goes with the 409
  // so that the page can show it without another request; a stale error without a plan falls
  // through to Fail.
  if (base::Is(err, stage::ErrStale) && plan) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  // Past this line the plan is read without a test, so the service must give one whenever it
  // returns no error.
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: virtual soundcheck",
                               {{"tracks", static_cast<int64_t>(plan->Tracks.size())},
                                {"changes", static_cast<int64_t>(plan->Changes.size())},
                                {"remote", Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"plan", *plan}, {"entry", detail::EntryOrNull(entry)}});
}

// Takes no count or token, unlike the applies that follow a reviewed plan. A body without alt asks
// for false.
void Inputs(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  bool alt = false;
  stage::Service* svc = ChangePrelude(p, w, r, [&](const base::Json& j) { base::ReadField(j, "alt", alt); });
  if (!svc) return;
  auto [entry, err] = stage::SetInputs(*svc, admin::ChangeContext(r), alt);
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: inputs", {{"alt", alt}, {"remote", Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"entry", detail::EntryOrNull(entry)}});
}

// ---- The sound tech ----

void TechView(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  const stage::TechConsole console = stage::TechConsoleOf(*svc);
  auto file = svc->Load();
  // A band file that can't be loaded fails the whole answer, though the console's part is already
  // read.
  if (!file) return admin::Fail(w, file.error());
  // A band without a sound tech gives null for tech, and the console's part is sent all the same.
  admin::WriteJSON(w, base::Json{{"tech", file->Tech ? base::Json(*file->Tech) : base::Json(nullptr)},
                                 {"console", console}});
}

// One route both previews and applies. Only the exact query preview=1 previews: preview=true, for
// example, goes on to apply.
void TechSet(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = r.Query("preview") == "1";
  stage::TechRequest req;
  Reviewed seen;
  // The callback fills req and seen by reference while ChangePrelude runs, and fields missing from
  // the body keep their defaults. The last argument is true for an apply and false for a preview.
  stage::Service* svc = ChangePrelude(
      p, w, r,
      [&](const base::Json& j) {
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
  // A preview returns here, before the count and token are used, and writes no log line.
  if (preview) {
    auto plan = stage::TechPlanOf(*svc, req);
    if (!plan) return admin::Fail(w, plan.error());
    return admin::WriteJSON(w, base::Json{{"ok", true}, {"plan", *plan}});
  }
  auto [plan, entry, err] = stage::SetTech(*svc, admin::ChangeContext(r), req, seen.Expect, seen.Token);
  // As with the soundcheck, a stale review is answered with the plan before other errors are
  // handled.
  if (base::Is(err, stage::ErrStale) && plan) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: sound tech set up", {{"tech", plan->Tech.Name},
                                                            {"changes", static_cast<int64_t>(plan->Changes.size())},
                                                            {"remote", Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"plan", *plan}, {"entry", detail::EntryOrNull(entry)}});
}

// The request isn't read, so no body is needed. The lock is asked about first: ShowMode writes the
// refusal itself and returns true. It is handed a null pointer when there is no service, so it
// must accept one.
void TechRemove(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (detail::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  if (base::Error err = stage::RemoveTech(*svc)) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

// The registrar takes handlers with or without the Web argument; those here that write a log line
// ask for it.
void RouteSetup(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar on(pages, web, t);
  on.On("GET /api/stage/hookup", HookupView);
  on.On("GET /api/stage/vsc", VSCView);
  on.On("POST /api/stage/vsc", VSCApply);
  on.On("POST /api/stage/inputs", Inputs);
  on.On("GET /api/stage/tech", TechView);
  on.On("POST /api/stage/tech", TechSet);
  on.On("POST /api/stage/tech/remove", TechRemove);
}

}  // namespace tovanel::stageweb
