// The stage-box routes of the patch bay and the floorplan: take the boxes
// the console sees into the plan (and put them back), and keep a
// StageConnect box's switches with the room.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/patch/chains.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

// Previews and applies through the same call, with the same answer shape. Any non-empty preview
// text counts, so preview=0 also only previews. The body has no fields to read, hence the empty
// callback. When the prelude gives back no service the handler just returns, as the prelude has
// written the answer by then.
void BoxesConsole(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = detail::ChangePrelude(p, w, r, [](const base::Json&) {});
  if (!svc) return;
  const bool preview = !r.Query("preview").empty();
  auto res = stage::UseConsoleBoxes(*svc, preview);
  if (!res) return admin::Fail(w, res.error());
  // Only a real change is logged; a preview leaves no line behind.
  if (!preview) {
    base::LoggerOr(web.Log).Info(
        "admin: stage boxes set to what the console sees",
        {{"changes", static_cast<int64_t>(res->Lines.size())}, {"remote", r.Remote.String()}});
  }
  admin::WriteJSON(w, base::Json{{"ok", true}, {"boxes", *res}});
}

// The token names what to put back and comes from the body's undo field. Mind the test:
// UndoConsoleBoxes gives back an error, so true means failure, whereas the result in BoxesConsole
// is true on success.
void BoxesConsoleUndo(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string token;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { base::ReadField(j, "undo", token); });
  if (!svc) return;
  if (auto err = stage::UndoConsoleBoxes(*svc, token)) return admin::Fail(w, err);
  base::LoggerOr(web.Log).Info("admin: stage boxes put back", {{"remote", r.Remote.String()}});
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

// Stores one switch, picked by place and key. The where that SetSCSwitch gives back is passed on
// to the page unchanged.
void SCSwitch(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  int64_t place = 0;
  std::string key, value;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "place", place);
    base::ReadField(j, "key", key);
    base::ReadField(j, "value", value);
  });
  if (!svc) return;
  auto [where, err] = stage::SetSCSwitch(*svc, place, key, value);
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"where", where}});
}

}  // namespace

// The handlers run long after this call has returned, so they must not hold the two references.
// Each lambda shares ownership of one copy of Pages and of Web, which live as long as a handler
// does.
void RouteBoxes(const Pages& pages, const Web& web, httpd::Router& t) {
  auto p = std::make_shared<const Pages>(pages);
  auto s = std::make_shared<const Web>(web);
  t.Handle("POST /api/stage/boxes/console",
           [p, s](httpd::ResponseWriter& w, httpd::Request& r) { BoxesConsole(*p, *s, w, r); });
  t.Handle("POST /api/stage/boxes/console/undo",
           [p, s](httpd::ResponseWriter& w, httpd::Request& r) { BoxesConsoleUndo(*p, *s, w, r); });
  t.Handle("POST /api/stage/sc/switches", [p](httpd::ResponseWriter& w, httpd::Request& r) { SCSwitch(*p, w, r); });
}

}  // namespace tovanel::stageweb
