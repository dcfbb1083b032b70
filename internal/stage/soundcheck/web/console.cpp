// The console set-up routes: the plan to review (GET /api/stage/console)
// and its apply (POST). The apply plans again and writes only when the
// fresh plan is the one the person reviewed: the number of its changes,
// and its token when the page sends it back, so that a re-planned list of
// the same size (phantom power on other sockets, other channels renamed)
// is never written unseen.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/stage/soundcheck/web/made.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::soundcheck::web {

namespace {

void ConsolePlan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = soundcheck::ConsoleSetupWith(*svc, r.Query("colors") == "ours", r.Query("treatments") == "1");
  if (!plan) return admin::kit::Fail(w, plan.error());
  admin::kit::WriteJSON(w, *plan);
}

void ConsoleApply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::optional<int64_t> expect;
  std::string token;
  bool ourColors = false;
  bool treatments = false;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    if (auto it = j.find("expect"); it != j.end() && !it->is_null()) expect = it->get<int64_t>();
    base::ReadField(j, "token", token);
    base::ReadField(j, "our_colors", ourColors);
    base::ReadField(j, "treatments", treatments);
  });
  if (!svc) return;
  auto plan = soundcheck::ConsoleSetupWith(*svc, ourColors, treatments);
  if (!plan) return admin::kit::Fail(w, plan.error());
  // A missing count reads as none seen, unless the page sent the token.
  if (!expect && token.empty()) expect = 0;
  if (auto err = patch::checkReviewed(*plan, expect, token)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  soundcheck::SetupApplied done = soundcheck::ApplySetup(*svc, admin::kit::ChangeContext(r), *plan);
  if (done.Err) return admin::kit::Fail(w, done.Err);
  if (!done.Entry) return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"plan", *plan}});
  base::LoggerOr(c.Log).Info("admin: console set up for the band",
                             {{"changes", static_cast<int64_t>(plan->Changes.size())},
                              {"entry", done.Entry->ID},
                              {"remote", admin::kit::Remote(r)}});
  base::Json answer{{"ok", true}, {"entry", base::Json::parse(assistant::EncodeEntry(*done.Entry))}, {"plan", *plan}};
  if (!done.Kept.empty()) answer["kept"] = done.Kept;
  WarnOf(answer, done.Warning);
  admin::kit::WriteJSON(w, answer);
}

}  // namespace

admin::kit::RouteGroup ConsoleRoutes(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    t.Handle("GET /api/stage/console", mark::kConsole | mark::kAnyPhone,
             [c](httpd::ResponseWriter& w, httpd::Request& r) { ConsolePlan(*c, w, r); });
    t.Handle("POST /api/stage/console", mark::kConsole | mark::kOperator,
             [c](httpd::ResponseWriter& w, httpd::Request& r) { ConsoleApply(*c, w, r); });
  };
}

}  // namespace tovanel::stage::soundcheck::web
