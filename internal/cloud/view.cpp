/*
 * Puts a live client behind the read-only interface the engine uses. ViewOf wraps the shared
 * client in an adapter that forwards each question to it, so answers follow the client's current
 * state. The base class's own answers, for a link that can't ask the service, are an empty status
 * and errors.
 */
#include "internal/cloud/view.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "internal/cloud/client.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/registry.h"
#include "internal/config/config.h"

namespace tovanel::cloud {

base::Json ClientView::StatusRecord() const { return base::Json(cloud::Status{}); }

base::Result<std::string> ClientView::Lookup(std::stop_token, std::string_view) const {
  return std::unexpected(base::Errorf("this link to {} can't look musicians up", config::kCloudWebDomain));
}

base::Result<std::string> ClientView::Bearer(std::stop_token) const {
  return std::unexpected(base::Errorf("this link to {} can't sign in", config::kCloudWebDomain));
}

namespace {

// A musician's look-up waits no longer than a plan call.
constexpr auto kLookupTime = std::chrono::seconds(60);
// A sign-in for a beta report fits in the report's own 30 s.
constexpr auto kSignInTime = std::chrono::seconds(30);

// Shares ownership of the client, which therefore lives at least as long as the view. The client
// must not be null, since the methods dereference it unchecked.
class ClientLink final : public ClientView {
 public:
  explicit ClientLink(std::shared_ptr<Client> c) : c_(std::move(c)) {}
  std::string Origin() const override { return c_->Origin(); }
  std::string URL() const override { return c_->URL; }
  std::string RigID() const override { return c_->RigID(); }
  bool Routes(std::string_view token) const override { return c_->Routes(token); }
  std::string Name() const override { return c_->Name; }
  ClientStatus Status() const override {
    // One snapshot feeds all five fields, so they describe the same moment.
    cloud::Status s = c_->Status();
    return {.Connected = s.Connected, .State = s.State, .PublicURL = s.PublicURL, .Mode = s.Mode, .Error = s.Error};
  }
  base::Json StatusRecord() const override { return base::Json(c_->Status()); }
  bool HasKey() const override { return !c_->Key.empty(); }
  // A client without a registry counts as unregistered.
  bool Registered() const override { return c_->Registry && c_->Registry->Identity().has_value(); }
  base::Result<std::string> Lookup(std::stop_token stop, std::string_view phone) const override {
    return c_->Lookup(base::Context(std::move(stop)).WithTimeout(kLookupTime), phone);
  }
  base::Result<std::string> Bearer(std::stop_token stop) const override {
    return c_->Bearer(base::Context(std::move(stop)).WithTimeout(kSignInTime));
  }
  // The base version passes on only ctx.Stop; deriving from ctx here keeps the caller's deadline
  // as well as the 30 s limit.
  base::Result<std::string> BearerWithin(const base::Context& ctx) const override {
    return c_->Bearer(ctx.WithTimeout(kSignInTime));
  }

 private:
  std::shared_ptr<Client> c_;
};

}  // namespace

std::shared_ptr<ClientView> ViewOf(std::shared_ptr<Client> c) { return std::make_shared<ClientLink>(std::move(c)); }

}  // namespace tovanel::cloud
