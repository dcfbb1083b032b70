// The phone-only listener: its record, its filter in front of the admin
// handler, its base and its view, and the routes the pages start it with.
// On this listener a phone sees only its own link's page: no setting, no
// other page, and no way to log in.

#include "internal/admin/phone_local.h"

#include <nlohmann/json.hpp>

#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/phone_links.h"
#include "internal/admin/phones_internal.h"
#include "internal/admin/tries.h"
#include "internal/cloud/cloud.h"
#include "internal/config/config.h"

namespace tovanel::admin {

namespace {

// A link shown longer ago than this with no phone since means phones can't
// get through.
constexpr auto kNoPhoneFor = std::chrono::seconds(120);

std::string NoPhoneWarning() {
  return "No phone on this Wi-Fi has reached Tovanel since its link was shown. If the computer asked about incoming "
         "connections, choose Allow (on a Mac: System Settings, Network, Firewall, Tovanel). On a guest network that "
         "keeps devices apart, connect the phones to the venue's own Wi-Fi, or register this mixer with " +
         std::string(config::kCloudWebDomain) + ".";
}

bool PhoneMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "POST"; }

}  // namespace

void PhoneLocal::SetUp(bool up, const base::Error& err) {
  base::MutexLock lock(mu_);
  s_.Up = up;
  s_.Error = err ? err.Message() : std::string();
}

void PhoneLocal::MarkShown(base::Time at) {
  base::MutexLock lock(mu_);
  s_.Shown = at;
}

void PhoneLocal::MarkSeen(base::Time at) {
  base::MutexLock lock(mu_);
  s_.Seen = at;
}

PhoneLocal::State PhoneLocal::Now() const {
  base::MutexLock lock(mu_);
  return s_;
}

httpd::Handler LocalPhoneHandler(std::shared_ptr<PhoneLinks> links, httpd::Handler next) {
  return [links = std::move(links), next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    // Anything else answers exactly as a path that isn't there.
    if (!cloud::Allowed(r.Path) || !PhoneMethod(r.Method)) return httpd::NotFound(w, r);
    base::Endpoint client = ClientIP(r);
    // This computer's own browser is no phone getting through.
    if (links->Local && client.IsValid() && !client.IsLoopback()) {
      links->Local->MarkSeen(base::ClockOr(links->clock).Now());
    }
    r.Header.Del("Authorization");
    r.Header.Del("Cookie");
    r.SetValue(kit::kSideDoorKey, true);
    next(w, r);
  };
}

std::string PhoneLinks::PhoneLANBase() const {
  if (!Local || !Local->Now().Up) return {};
  return LanBaseFor(Local->Listen, InterfaceAddrs);
}

base::Result<std::string> PhoneLinks::LinkBaseLocal(std::string_view base, std::string_view token) {
  if (std::string lan = PhoneLANBase(); !lan.empty()) {
    PhoneLocalShown();
    return lan;
  }
  return LinkBase(base, token);
}

void PhoneLinks::PhoneLocalShown() {
  if (Local) Local->MarkShown(base::ClockOr(clock).Now());
}

base::Json PhoneLinks::PhoneLocalView(base::Time now) const {
  if (!Local) return base::Json{{"on", false}};
  PhoneLocal::State s = Local->Now();
  base::Json j{{"on", true}, {"up", s.Up}, {"listen", Local->Listen}, {"gate", Local->Gate && !s.Up && s.Error.empty()}};
  if (s.Up) j["base"] = LanBaseFor(Local->Listen, InterfaceAddrs);
  if (!s.Error.empty()) j["error"] = std::string(kLocalCantConnect) + s.Error;
  if (s.Up && !s.Shown.IsZero() && now.Sub(s.Shown) > kNoPhoneFor && (s.Seen.IsZero() || s.Seen.Before(s.Shown))) {
    j["warning"] = NoPhoneWarning();
  }
  return j;
}

namespace {

void PhoneLocalGet(const PhonePages& p, httpd::ResponseWriter& w, httpd::Request&) {
  kit::WriteJSON(w, p.Links->PhoneLocalView(base::ClockOr(p.clock).Now()));
}

void PhoneLocalStart(const PhonePages& p, httpd::ResponseWriter& w, httpd::Request&) {
  const auto& local = p.Links->Local;
  if (!local || !local->Start) {
    return kit::WriteJSONStatus(w, 404, base::Json{{"error", "phone pages on this Wi-Fi are off in Settings"}});
  }
  if (base::Error err = local->Start()) {
    return kit::WriteJSONStatus(w, 409, base::Json{{"error", std::string(kLocalCantConnect) + err.Message()}});
  }
  kit::WriteJSON(w, p.Links->PhoneLocalView(base::ClockOr(p.clock).Now()));
}

}  // namespace

void RoutePhoneLocal(kit::Routes<PhonePages>& on) {
  on("GET /api/phones/local", mark::kAnyPhone, PhoneLocalGet);
  on("POST /api/phones/local/start", mark::kOperator, PhoneLocalStart);
}

}  // namespace tovanel::admin
