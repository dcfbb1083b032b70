// The night as the desk runs it: which act is on stage now (marked, its set
// over, a mark put back), and the printed running order with the stage
// manager's phone link while one is open. The server keeps nothing for an
// undo: the mark before each change goes back to the page, which sends it
// back to undo.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/download.h"
#include "internal/admin/kit/request.h"
#include "internal/band/printer.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/night.h"
#include "internal/changeover/web/internal.h"
#include "internal/changeover/web/web.h"
#include "internal/httpd/router.h"
#include "internal/stage/web/web.h"

namespace tovanel::changeover::web {

namespace {

using Ptr = std::shared_ptr<const Night>;

// Who marks, for the night's log: the desk itself unless someone signed in.
std::string MarkAuthor(const httpd::Request& r) {
  const std::string user = admin::kit::LockUser(r);
  if (user.empty() || user == "admin") return "at the desk";
  return user + " at the desk";
}

base::Json Was(const changeover::Mark& m) {
  base::Json at = nullptr;
  if (m.At) at = *m.At;
  return base::Json{{"id", m.ID}, {"at", std::move(at)}};
}

void LineupOnStage(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::string id;
  bool on = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        // Left out it read as a set over, which changed nothing said as done.
        base::ReadNeeded(j, "on", on, "say whether the act is on stage: \"on\" true, or false for its set over");
      })) {
    return;
  }
  auto marked = c->MarkOnStage(id, on, MarkAuthor(r));
  if (!marked) return admin::kit::Fail(w, marked.error());
  base::LoggerOr(c->Logger())
      .Info("admin: act marked on stage", {{"act", id}, {"on", on}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true},
                                 {"changed", marked->Changed},
                                 {"was", Was(marked->Was)},
                                 {"state", c->State(admin::kit::ChangeContext(r), "")}});
}

void LineupOnStageUndo(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  changeover::Mark was;
  // The mark before, as the mark's answer gave it (its "was"): a body of
  // neither would take the act on stage off.
  if (!admin::kit::DecodeFields(w, r, {"id", "at"}, [&](const base::Json& j) {
        base::ReadField(j, "id", was.ID);
        base::ReadField(j, "at", was.At);
      })) {
    return;
  }
  if (base::Error err = c->RestoreOnStage(was, MarkAuthor(r))) return admin::kit::Fail(w, err);
  base::LoggerOr(c->Logger()).Info("admin: on stage mark undone", {{"act", was.ID}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"state", c->State(admin::kit::ChangeContext(r), "")}});
}

void LineupPrint(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::string paper, hint, title;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "paper", paper);
        base::ReadField(j, "base", hint);
        base::ReadField(j, "title", title);
      })) {
    return;
  }
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  auto printed = c->PrintRunningOrder(paper, hint, title);
  if (!printed) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", printed.error().Message()}});
  base::LoggerOr(c->Logger())
      .Info("admin: running order printed",
            {{"acts", printed->Acts}, {"link", printed->Linked}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WritePDF(w, printed->PDF, RunningOrderFile(printed->Place));
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

std::vector<std::string> NonEmptyStrings(std::initializer_list<std::string_view> texts) {
  std::vector<std::string> out;
  for (std::string_view t : texts) {
    std::string_view trimmed = base::TrimSpace(t);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::string RunningOrderFile(std::string_view place) {
  std::string name;
  for (const std::string& part : NonEmptyStrings({place, "running order"})) {
    if (!name.empty()) name += ' ';
    name += part;
  }
  return admin::kit::SafeFileName(name) + ".pdf";
}

void RouteVenueNight(const Ptr& c, httpd::Router& t) {
  auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
  };
  on("POST /api/lineup/onstage", mark::kNone, LineupOnStage);
  on("POST /api/lineup/onstage/undo", mark::kNone, LineupOnStageUndo);
  // The sheet carries the stage manager's link, token and all.
  on("POST /api/lineup/print", mark::kSecret, LineupPrint);
}

}  // namespace tovanel::changeover::web
