#pragma once
// A stand-in for the cloud service on loopback, plain or with a
// self-signed certificate: the registration, the sign-in (checking the
// signature with the key the registration sent) and whatever routes a test
// adds.

#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/cloud/registry.h"
#include "internal/cloud/service.h"
#include "internal/tlsutil/tlsutil.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::cloud::testing {

using updates::testing::Answer;
using updates::testing::FakeServer;
using updates::testing::Seen;

// A test's context: a minute at most, no stop.
inline base::Context Ctx() { return base::Context(std::stop_token()).WithTimeout(std::chrono::seconds(60)); }

inline Answer JSON(int status, const base::Json& j) {
  return Answer{status, status == 200 ? "OK" : "Refused", {{"Content-Type", "application/json"}}, j.dump()};
}

// The certificate a TLS stub shows, made once for the whole test binary.
inline const tlsutil::detail::PEMPair& StubCert() {
  static const tlsutil::detail::PEMPair pair = *tlsutil::detail::SelfSigned({"127.0.0.1"});
  return pair;
}

using detail::FromURL64;
using detail::Verify;

class Stub {
 public:
  explicit Stub(bool tls = false)
      : server_(tls ? std::make_unique<FakeServer>("127.0.0.1", StubCert().Cert, StubCert().Key)
                    : std::make_unique<FakeServer>()),
        tls_(tls) {
    server_->Route(std::string(service::kRegister), [this](const Seen& s) {
      auto j = base::Json::parse(s.Body, nullptr, false);
      std::lock_guard lock(mu_);
      public_key_ = FromURL64(j.value("public_key", ""));
      return JSON(200, {{"device_code", "dev-1"},
                        {"code", "ABCD-EFGH"},
                        {"url", Base() + "/approve"},
                        {"url_complete", Base() + "/approve?code=ABCD-EFGH"},
                        {"expires_in", 600},
                        {"interval", 0.05}});
    });
    server_->Route(std::string(service::kRegisterPoll), [this](const Seen&) {
      if (polls_++ < 1 || !approve_) return JSON(202, {{"pending", true}});
      return JSON(200, {{"identity",
                         {{"mixer", "mx_1"}, {"name", "FOH"}, {"org", "org_1"}, {"org_name", "Grace Hall"},
                          {"rig", "rig7"}, {"serial", "S-1"}}}});
    });
    server_->Route(std::string(service::kChallenge),
                   [](const Seen&) { return JSON(200, {{"nonce", "n-1"}}); });
    server_->Route(std::string(service::kSession), [this](const Seen& s) {
      auto j = base::Json::parse(s.Body, nullptr, false);
      std::string pub;
      {
        std::lock_guard lock(mu_);
        pub = public_key_;
      }
      if (!Verify(pub, service::SignedText(j.value("mixer", ""), j.value("nonce", "")),
                  FromURL64(j.value("signature", "")))) {
        return JSON(401, {{"error", "that signature isn't this mixer's"}});
      }
      sessions_++;
      return JSON(200, {{"token", "session-" + std::to_string(sessions_.load())}, {"expires", session_ends_}});
    });
  }

  FakeServer& Server() { return *server_; }
  std::string Base() const { return server_->URL(""); }
  // The relay link that names this stub.
  std::string Link() const { return (tls_ ? "wss://" : "ws://") + server_->HostPort() + "/connect"; }
  std::string CA() const { return tls_ ? StubCert().Cert : std::string(); }

  std::atomic<bool> approve_{true};
  std::atomic<int> polls_{0};
  std::atomic<int> sessions_{0};
  std::string session_ends_ = "2026-01-01T01:00:00Z";  // an hour after the fake clock's start

 private:
  std::unique_ptr<FakeServer> server_;
  bool tls_;
  std::mutex mu_;
  std::string public_key_;
};

}  // namespace tovanel::cloud::testing
