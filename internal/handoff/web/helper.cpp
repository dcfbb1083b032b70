// Room links: one room of the venue, or the livestream, on a person's
// phone, or a room's own unmute-only QR page on its wall.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/admin/kit/answer.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/internal.h"
#include "internal/handoff/web/web.h"
#include "internal/settings/edition.h"
#include "internal/stage/rooms/rooms.h"

namespace tovanel::handoff::web {

namespace detail {

// The body only asks: HelperLink turns it into either a drafted link with its PIN or a refusal.
// The link exists, and is logged, only once the store's Create has taken the draft.
void HandoffWeb::Helper(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Guard(w)) return;
  stage::HelperAsk ask;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "kind", ask.Kind);
        base::ReadField(j, "path", ask.Path);
        base::ReadField(j, "space", ask.Space);
        base::ReadField(j, "name", ask.Name);
        base::ReadField(j, "pin", ask.Pin);
      })) {
    return;
  }
  // Rooms that can't be read answer 503, apart from the 422 of a draft the store turns down.
  auto view = tovanel::stage::rooms::Rooms(*p_.Stage);
  if (!view) return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", view.error().Message()}});
  const settings::Crew crew = p_.Settings->CurrentCrew();
  // A space's outputs are looked up through the callback, so only for a space HelperLink asks
  // about. An unset RoomQR counts as false.
  stage::HelperMade made = stage::HelperLink(
      *view, [this](std::string_view space) { return tovanel::stage::rooms::RoomOutputs(*p_.Stage, space); }, ask,
      p_.RoomQR && p_.RoomQR(), {.HandedTo = crew.HandedTo, .Panel = crew.Panel});
  if (made.Status != 200) {
    base::Json body{{"error", made.Error}};
    if (made.RoomQR) body["room_qr"] = *made.RoomQR;
    return admin::kit::WriteJSONStatus(w, made.Status, body);
  }
  // Who made the link comes from the request, never from the decoded body.
  made.Link.CreatedBy = Remote(r);
  made.Link.By = ByName(r);
  // The draft is moved into the store, so the log and the answer below read the link that Create
  // returned.
  auto [link, err] = p_.Handoffs->Create(std::move(made.Link), made.Pin);
  if (err) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  Log().Info("admin: room link made",
             {{"kind", link.Kind}, {"room", link.Room}, {"name", link.Name}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"link", ViewLink(link)}});
}

}  // namespace detail

}  // namespace tovanel::handoff::web
