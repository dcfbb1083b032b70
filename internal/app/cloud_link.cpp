#include "internal/app/cloud_link.h"

#include <chrono>

#include "internal/cloud/client.h"
#include "internal/config/config.h"

namespace tovanel::app {
namespace {

// A musician's look-up waits no longer than a plan call.
constexpr auto kLookupTime = std::chrono::seconds(60);

class Link final : public admin::CloudLink {
 public:
  explicit Link(std::shared_ptr<cloud::Client> c) : c_(std::move(c)) {}
  std::string Origin() const override { return c_->Origin(); }
  std::string URL() const override { return c_->URL; }
  std::string RigID() const override { return c_->RigID(); }
  admin::CloudStatus Status() const override {
    cloud::Status s = c_->Status();
    return {.Connected = s.Connected, .State = s.State, .PublicURL = s.PublicURL};
  }
  base::Result<std::string> Lookup(std::stop_token stop, std::string_view phone) const override {
    return c_->Lookup(base::Context(std::move(stop)).WithTimeout(kLookupTime), phone);
  }

 private:
  std::shared_ptr<cloud::Client> c_;
};

}  // namespace

std::shared_ptr<admin::CloudLink> CloudLinkOf(std::shared_ptr<cloud::Client> c) {
  return std::make_shared<Link>(std::move(c));
}

std::string RegistrationDir(const std::string& data_dir) { return data_dir + "/" + std::string(config::kCloudHost); }

void DefaultCloudURL(config::Config& cfg, const std::string& data_dir) {
  if (cfg.Cloud.URL.empty() && cloud::HasRegistration(RegistrationDir(data_dir))) {
    cfg.Cloud.URL = config::kCloudConnectURL;
  }
}

}  // namespace tovanel::app
