// The phone-only listener: its record, its base and its view. On this
// listener a phone sees only its own link's page: no setting, no other
// page, and no way to log in (the web server's filter in front of it,
// admin/phone_gate.cpp).

#include "internal/phones/phone_local.h"

#include <nlohmann/json.hpp>

#include "internal/config/config.h"
#include "internal/phones/phone_links.h"

namespace tovanel::phones {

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

}  // namespace tovanel::phones
