// Show mode: whether the macro rack is locked, and the switch.

#include "internal/macros/web/show.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/stop.h"

namespace tovanel::macros::web {

namespace {

constexpr std::string_view kNoShowMode = "macros need the state cache and the assistant (both on by default)";

std::optional<Rack> RackNow(const ShowContext& p) { return p.Macros ? p.Macros() : std::nullopt; }

std::string WhyNoRack(const ShowContext& p) {
  std::string why = p.Why ? p.Why() : std::string();
  return why.empty() ? std::string(kNoShowMode) : why;
}

base::Json ShowState(const ShowContext& p, const std::optional<Rack>& rack) {
  const bool on = rack && rack->Locked && rack->Locked();
  base::Json out{{"available", rack.has_value()}, {"on", on}};
  // The page says this as it stands, so it stays true whatever this copy
  // of the engine lacks.
  if (!rack) out["why"] = WhyNoRack(p);
  return out;
}

void SetShow(const ShowContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  bool on = false;
  // A body without "on" is no word either way: the rack is left as it is.
  if (!admin::kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { base::ReadField(j, "on", on); })) return;
  // A phone may switch show mode on, never off: the rack stays locked
  // against it.
  if (!on && r.Has(admin::kit::kPairedPhoneKey)) {
    return admin::kit::WriteJSONStatus(w, 403, base::Json{{"error", "a phone can switch show mode on, not off"}});
  }
  const std::optional<Rack> rack = RackNow(p);
  if (!rack) return admin::kit::PlainError(w, WhyNoRack(p), 404);
  if (base::Error err = rack->Lock ? rack->Lock(on) : base::Error()) {
    base::LoggerOr(p.Log).Warn("admin: show mode couldn't be saved", {{"on", on}, {"error", err}});
    // A switch that isn't kept would be undone by the next start while the
    // crew trusts it: refused, so the page keeps saying what holds, in the
    // rack's words, which name its file and what to do.
    if (base::IsDiskFull(err)) return admin::kit::Fail(w, err);
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(p.Log).Info("admin: show mode", {{"on", on}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, ShowState(p, rack));
}

}  // namespace

admin::kit::RouteGroup RegisterShow(ShowContext c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<ShowContext> on(c, t);
    on("GET /api/show", mark::kAnyPhone, [](const ShowContext& p, httpd::ResponseWriter& w, httpd::Request&) {
      admin::kit::WriteJSON(w, ShowState(p, RackNow(p)));
    });
    on("POST /api/show", mark::kOperator, SetShow);
  };
}

}  // namespace tovanel::macros::web
