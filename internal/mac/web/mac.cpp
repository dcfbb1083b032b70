// The Mac app's routes: its menu's view with the house-music plan's words,
// its self-check report, and house music from the Mac.

#include "internal/mac/web/web.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/log.h"
#include "internal/base/record_json.h"
#include "internal/mac/mac.h"

namespace tovanel::mac::web {

namespace {

namespace kit = admin::kit;

struct HouseRequest {
  bool on = false;
};
void from_json(const base::Json& j, HouseRequest& r) { base::ReadField(j, "on", r.on); }

// With no plan set, or one that fails, the view goes out as MacNow built it. Otherwise it is moved
// key by key into a new object, since keys keep the order they are added in and the plan's fields
// belong right after house_from_mac.
void MacView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json now = p.Mac->MacNow();
  const auto& plan = p.Mac->House;
  if (!plan) return kit::WriteJSON(w, now);
  auto house = plan();
  if (!house) return kit::WriteJSON(w, now);
  // The house-music fields follow the Mac's choice, before the report.
  base::Json j = base::Json::object();
  for (auto it = now.begin(); it != now.end(); ++it) {
    // Read before the value is moved out below.
    const bool fromMac = it.key() == "house_from_mac" && it.value().is_boolean() && it.value().get<bool>();
    j[it.key()] = std::move(it.value());
    if (it.key() != "house_from_mac") continue;
    // Readiness is told just when the music comes from the Mac; the USB words go out with the flag
    // off as well.
    if (fromMac) j["mac_house_ready"] = house->Ready;
    if (!house->USBWords.empty()) j["mac_house_usb"] = house->USBWords;
  }
  kit::WriteJSON(w, j);
}

void ReceiveMacReport(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // While no key is set this check is skipped, and a report is taken from whatever request the
  // route table lets through.
  if (!p.Mac->AppKey.empty() && !p.Mac->FromApp(r)) {
    return kit::PlainError(w, "only the Tovanel app on this Mac reports its checks", 403);
  }
  MacReport rep;
  // A body of none of the report's fields would wipe the one the app sent.
  if (!kit::DecodeFields(w, r, {"mac", "app", "engine", "checks"}, [&](const base::Json& j) { j.get_to(rep); },
                    kMaxMacReport)) {
    return;
  }
  // Copied for the log line, as rep is moved into Receive.
  const std::string mac = rep.Mac;
  auto [before, after] = p.Mac->Receive(std::move(rep));
  // A wifi check going from warning to problem leaves the ids equal and logs nothing.
  if (before != after) {
    base::LoggerOr(p.Log).Info("admin: the Mac's self check", {{"mac", mac}, {"attention", after}});
  }
  kit::WriteJSON(w, p.Mac->MacNow());
}

void MacHouse(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  HouseRequest req;
  if (!kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { j.get_to(req); })) return;
  // The flag has changed in memory even if writing failed, so after a 500 the view already shows
  // the new choice.
  if (base::Error err = p.Mac->SetMacHouse(req.on)) {
    base::Json j = base::Json::object();
    j["error"] = kit::ErrorText(err);
    return kit::WriteJSONStatus(w, 500, j);
  }
  base::LoggerOr(p.Log).Info("admin: house music from the Mac", {{"on", req.on}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, p.Mac->MacNow());
}

}  // namespace

kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    kit::Routes<Context> on(c, t);
    on("GET /api/mac", mark::kAnyPhone, MacView);
    on("POST /api/mac/report", mark::kOperator, ReceiveMacReport);
    on("POST /api/mac/house", mark::kOperator, MacHouse);
  };
}

}  // namespace tovanel::mac::web
