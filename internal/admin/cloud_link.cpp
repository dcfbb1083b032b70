#include "internal/admin/cloud_link.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "internal/cloud/client.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/registry.h"
#include "internal/config/config.h"
#include "internal/handoff/store.h"
#include "internal/pairing/pairing.h"
#include "internal/planning/manager.h"

namespace tovanel::admin {

base::Json CloudLink::StatusRecord() const { return base::Json(cloud::Status{}); }

base::Result<std::string> CloudLink::Lookup(std::stop_token, std::string_view) const {
  return std::unexpected(base::Errorf("this link to {} can't look musicians up", config::kCloudWebDomain));
}

base::Result<std::string> CloudLink::Bearer(std::stop_token) const {
  return std::unexpected(base::Errorf("this link to {} can't sign in", config::kCloudWebDomain));
}

std::string CloudLinks::TokenPrefix() const {
  // Without an address the service can't route a link here, whatever id
  // the link could tell.
  if (!Cloud || Cloud->URL().empty()) return {};
  std::string id = Cloud->RigID();
  return id.empty() ? id : id + "-";
}

std::vector<cloud::Link> CloudLinks::Links() const {
  std::vector<cloud::Link> out;
  // A planning show's mix and handoff links belong to a show being planned,
  // not to phones on stage; its pairing codes still pair phones.
  const bool planning = Planning && Planning->Planning();
  if (Pairings) out = Pairings->Links();
  if (MixLinks && !planning) {
    for (cloud::Link& l : MixLinks()) out.push_back(std::move(l));
  }
  if (Handoffs && !planning) {
    for (const handoff::Link& l : Handoffs->Active("")) out.push_back({.Path = "/h/" + l.Token, .Expires = l.Expires});
  }
  std::sort(out.begin(), out.end(), [](const cloud::Link& a, const cloud::Link& b) { return a.Path < b.Path; });
  return out;
}

namespace {

// A musician's look-up waits no longer than a plan call.
constexpr auto kLookupTime = std::chrono::seconds(60);
// A sign-in for a beta report fits in the report's own 30 s.
constexpr auto kSignInTime = std::chrono::seconds(30);

class Link final : public CloudLink {
 public:
  explicit Link(std::shared_ptr<cloud::Client> c) : c_(std::move(c)) {}
  std::string Origin() const override { return c_->Origin(); }
  std::string URL() const override { return c_->URL; }
  std::string RigID() const override { return c_->RigID(); }
  bool Routes(std::string_view token) const override { return c_->Routes(token); }
  std::string Name() const override { return c_->Name; }
  CloudStatus Status() const override {
    cloud::Status s = c_->Status();
    return {.Connected = s.Connected, .State = s.State, .PublicURL = s.PublicURL, .Mode = s.Mode, .Error = s.Error};
  }
  base::Json StatusRecord() const override { return base::Json(c_->Status()); }
  bool HasKey() const override { return !c_->Key.empty(); }
  bool Registered() const override { return c_->Registry && c_->Registry->Identity().has_value(); }
  base::Result<std::string> Lookup(std::stop_token stop, std::string_view phone) const override {
    return c_->Lookup(base::Context(std::move(stop)).WithTimeout(kLookupTime), phone);
  }
  base::Result<std::string> Bearer(std::stop_token stop) const override {
    return c_->Bearer(base::Context(std::move(stop)).WithTimeout(kSignInTime));
  }
  base::Result<std::string> BearerWithin(const base::Context& ctx) const override {
    return c_->Bearer(ctx.WithTimeout(kSignInTime));
  }

 private:
  std::shared_ptr<cloud::Client> c_;
};

}  // namespace

std::shared_ptr<CloudLink> CloudLinkOf(std::shared_ptr<cloud::Client> c) {
  return std::make_shared<Link>(std::move(c));
}

}  // namespace tovanel::admin
