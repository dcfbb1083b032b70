#pragma once
// The administrator login of the web server: the admin password (as user
// "admin", plain or an Argon2id hash) or a policy user marked admin with a
// password of their own. A verified pair is cached for five minutes, so a
// page's many requests cost one slow derivation; failures count in the
// login's own throttle of tries.
//
//   srv.Login.Password = cfg.Admin.Password;
//   srv.Login.Policy = core.Policy;
//   srv.Login.Tries = login_tries;            // the login's door alone

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/admin/kit/tries.h"
#include "internal/auth/gate.h"
#include "internal/base/clock.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::policy {
class Policy;
}

namespace tovanel::admin {

class Login {
 public:
  std::string Password;  // admin.password (plain or an Argon2id hash); "" for none. Secret.
  // The compiled access policy whose admin users may log in; the server
  // fills in the built-in roles alone when absent.
  std::shared_ptr<const policy::Policy> Policy;
  // Where failed logins count: the run's throttle of the login's door,
  // which no phone or link counts in; one of its own until the start-up
  // code gives it.
  std::shared_ptr<admin::kit::Tries> Tries = std::make_shared<admin::kit::Tries>();
  // What every password check here derives through: the run's one gate,
  // shared with the phone logins and the settings; one of its own until the
  // start-up code gives it.
  std::shared_ptr<auth::MemoryGate> Gate = std::make_shared<auth::MemoryGate>();
  base::Clock* clock = nullptr;  // the cache's; nullptr: the system clock

  // True when an admin password is set or a policy user is an admin with a
  // password.
  bool Required() const;
  // Whether the pair is an administrator login. Slow unless cached.
  bool Check(std::string_view user, std::string_view password) EXCLUDES(mu_);
  // How many verified logins the cache holds now (a plain admin password is
  // compared, never cached).
  size_t Cached() const EXCLUDES(mu_);

  enum class Result { kOK, kRefused, kThrottled };
  // Check as a request's login from client (its address as text): the
  // throttle first, a slow check counted as a failure before it runs, a
  // success forgiving the client's failures.
  Result Try(std::string_view user, std::string_view password, const std::string& client) EXCLUDES(mu_);

 private:
  bool cachedLogin(const std::string& key) EXCLUDES(mu_);
  void remember(const std::string& key) EXCLUDES(mu_);
  bool slowLogin(std::string_view user, std::string_view password, const std::string& key) EXCLUDES(mu_);

  // SHA-256(user, 0, password) to the moment it expires.
  mutable base::Mutex mu_;
  std::unordered_map<std::string, base::MonoTime> logins_ GUARDED_BY(mu_);
};

}  // namespace tovanel::admin
