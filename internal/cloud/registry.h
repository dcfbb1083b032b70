#pragma once
// This mixer's registration with the cloud service: a key of its own, made
// here and never sent, and the identity the service gave it once someone in
// the organisation approved the device code.
//
//   auto reg = std::make_shared<cloud::Registry>();
//   reg->Dir = data_dir + "/cloud.tovanel.app";
//   reg->Base = cloud::BaseOf(cfg.Cloud.URL);
//   if (auto err = reg->Start(ctx, "FOH", "WING", serial, version, cfg.Cloud.Key)) ...
//   reg->State();                  // "waiting", with the code to approve
//   if (auto id = reg->Identity()) ...   // registered
//
// The folder (mode 0700) holds "identity.json" and "key.pem" (each 0600);
// neither the key nor a bearer is ever logged.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {

// The mixer as the cloud service knows it.
struct Identity {
  std::string Mixer;      // `mixer`
  std::string Name;       // `name`
  std::string Org;        // `org`
  std::string OrgName;    // `org_name`
  std::string Rig;        // `rig`
  base::Time Registered;  // `registered`
  base::Time Expires;     // `expires`
  std::string Serial;     // `serial`
  base::Time Claimed;     // `claimed`

  bool operator==(const Identity&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("mixer", &Identity::Mixer, "the mixer's id at the cloud service"),
                        base::Field("name", &Identity::Name, "the mixer's name"),
                        base::Field("org", &Identity::Org, "the organisation's id"),
                        base::Field("org_name", &Identity::OrgName, "the organisation's name"),
                        base::Field("rig", &Identity::Rig, "the rig id in front of phone links"),
                        base::Field("registered", &Identity::Registered, base::kOmitEmpty, "when it was approved"),
                        base::Field("expires", &Identity::Expires, base::kOmitEmpty, "when it runs out"),
                        base::Field("serial", &Identity::Serial, base::kOmitEmpty, "the console's serial number"),
                        base::Field("claimed", &Identity::Claimed, base::kOmitEmpty, "when the console was claimed"));
  }
};
void to_json(base::Json& j, const Identity& v);
void from_json(const base::Json& j, Identity& v);

// Where a registration stands.
struct RegState {
  std::string State = "none";   // `state`: "none", "waiting", "registered" or "failed"
  std::string Code;             // `code`: the device code to approve
  std::string URL;              // `url`: where to approve it
  std::string URLComplete;      // `url_complete`: the same with the code filled in
  base::Time Expires;           // `expires`: when the code runs out
  std::string Error;            // `error`: why it failed
  base::Time Ended;             // `ended`: when the wait ended
  std::optional<cloud::Identity> Identity;  // `identity`

  static constexpr auto Fields() {
    return base::Fields(base::Field("state", &RegState::State, "none, waiting, registered or failed"),
                        base::Field("code", &RegState::Code, base::kOmitEmpty, "the code to approve"),
                        base::Field("url", &RegState::URL, base::kOmitEmpty, "where to approve it"),
                        base::Field("url_complete", &RegState::URLComplete, base::kOmitEmpty,
                                    "the same with the code in it"),
                        base::Field("expires", &RegState::Expires, base::kOmitEmpty, "when the code runs out"),
                        base::Field("error", &RegState::Error, base::kOmitEmpty, "why it failed"),
                        base::Field("ended", &RegState::Ended, base::kOmitEmpty, "when the wait ended"),
                        base::Field("identity", &RegState::Identity, base::kOmitEmpty, "the registered mixer"));
  }
};
void to_json(base::Json& j, const RegState& v);

// The service, or this mixer, refused a registration.
struct RegError {
  int Status = 0;
  std::string Msg;
  bool Off = false;  // the service has registrations switched off
  std::string Message() const { return Msg; }
};

// Whether a registration is stored in dir ("identity.json" exists).
bool HasRegistration(const std::string& dir);

class Registry {
 public:
  std::string Dir;
  std::string Base;  // the service's API base ("https://cloud.example.org")
  std::shared_ptr<base::Logger> Log;
  std::function<void(const cloud::Identity&)> OnRegistered;
  std::string CAPEM;          // roots to trust in place of the system's; "" = the system's
  std::shared_ptr<const proxyenv::Proxies> Proxies;  // the engine's proxy choice; none: the environment's
  base::Clock* Clock = nullptr;

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry();  // stops the waiter

  // The registered identity, read from Dir on first use; none when the mixer
  // isn't registered or the files can't be read.
  std::optional<cloud::Identity> Identity();
  RegState State();

  // Asks the service for a device code with a fresh key and waits in the
  // background until someone approves it (state "waiting", then
  // "registered" or "failed"). Refused before anything is sent: an empty
  // serial (RegError 409), no base, a base in the clear. A refusal of the
  // service is a RegError; no answer is a plain error.
  base::Error Start(const base::Context& ctx, std::string_view name, std::string_view model,
                    std::string_view serial, std::string_view version, std::string_view bearer);
  // Stops the waiter and forgets the pending code.
  void Cancel();

  // The registration key's signature over text, in unpadded URL-safe base64.
  base::Result<std::string> Sign(std::string_view text);

 private:
  void LoadLocked() REQUIRES(mu_);
  void Wait(std::stop_token stop, std::string device_code, std::string key_pem, base::Duration every,
            base::MonoTime until);
  void Fail(const std::string& why);

  base::Mutex mu_;  // a leaf: the identity and the registration's state
  base::CondVar cv_;
  bool loaded_ GUARDED_BY(mu_) = false;
  std::optional<cloud::Identity> identity_ GUARDED_BY(mu_);
  std::string key_pem_ GUARDED_BY(mu_);  // secret
  RegState state_ GUARDED_BY(mu_);
  std::jthread waiter_;
};

// The sentence a refusal of the service gives: its own with the first
// letter upper-cased, or "<web address> answered <status>".
std::string RefusalText(std::string_view sentence, std::string_view site, int status);

namespace detail {
// A fresh Ed25519 key: its PKCS #8 PEM and the raw public key in unpadded
// URL-safe base64.
base::Result<std::pair<std::string, std::string>> NewKey();
std::string RawURL64(std::string_view bytes);
// The bytes of unpadded URL-safe base64; "" for text that isn't.
std::string FromURL64(std::string_view text);
// Whether sig is the Ed25519 signature of text by the raw public key.
bool Verify(const std::string& public_raw, const std::string& text, const std::string& sig);
}  // namespace detail

}  // namespace tovanel::cloud
