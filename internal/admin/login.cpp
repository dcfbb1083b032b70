#include "internal/admin/login.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "internal/admin/kit/tries.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/policy/policy.h"

namespace tovanel::admin {

namespace {

constexpr auto kLoginCacheFor = std::chrono::minutes(5);
constexpr size_t kLoginCacheMax = 1000;

bool LoginEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// SHA-256 of the user name, one zero byte and the password.
std::string LoginKey(std::string_view user, std::string_view password) {
  std::string in;
  in.reserve(user.size() + 1 + password.size());
  in.append(user);
  in.push_back('\0');
  in.append(password);
  std::array<unsigned char, EVP_MAX_MD_SIZE> md;
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), md.data(), &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md.data()), n);
}

// A plain admin password is compared, never derived or cached.
bool PlainAdmin(const std::string& admin_password, std::string_view user, std::string_view password) {
  if (admin_password.empty() || base::HasPrefix(admin_password, config::kHashPrefix)) return false;
  bool user_ok = LoginEqual(user, "admin");
  bool password_ok = LoginEqual(password, admin_password);
  return user_ok && password_ok;
}

}  // namespace

bool Login::Required() const {
  if (!Password.empty()) return true;
  if (!Policy) return false;
  for (const auto& u : Policy->Users()) {
    if (u.Admin && u.CanLogin()) return true;
  }
  return false;
}

bool Login::cachedLogin(const std::string& key) {
  base::MonoTime now = base::ClockOr(clock).Mono();
  base::MutexLock lock(mu_);
  auto it = logins_.find(key);
  return it != logins_.end() && it->second > now;
}

void Login::remember(const std::string& key) {
  base::MonoTime until = base::ClockOr(clock).Mono() + kLoginCacheFor;
  base::MutexLock lock(mu_);
  if (logins_.size() > kLoginCacheMax) logins_.clear();
  logins_[key] = until;
}

size_t Login::Cached() const {
  base::MutexLock lock(mu_);
  return logins_.size();
}

bool Login::slowLogin(std::string_view user, std::string_view password, const std::string& key) {
  // An admin password kept as a hash costs a derivation like a policy user's,
  // so a verified pair is cached the same way.
  if (user == "admin" && base::HasPrefix(Password, config::kHashPrefix) &&
      config::Admin{.Listen = "", .Password = Password}.CheckPassword(password, *Gate)) {
    remember(key);
    return true;
  }
  if (!Policy) return false;
  auto u = Policy->Login(user, password, *Gate);
  if (!u || !u->Admin) return false;
  remember(key);
  return true;
}

bool Login::Check(std::string_view user, std::string_view password) {
  if (PlainAdmin(Password, user, password)) return true;
  std::string key = LoginKey(user, password);
  if (cachedLogin(key)) return true;
  return slowLogin(user, password, key);
}

Login::Result Login::Try(std::string_view user, std::string_view password, const std::string& client) {
  if (PlainAdmin(Password, user, password)) {
    Tries->Succeeded(client);
    return Result::kOK;
  }
  std::string key = LoginKey(user, password);
  if (cachedLogin(key)) {
    Tries->Succeeded(client);
    return Result::kOK;
  }
  // The slow check waits its turn at the throttle, which lets no more run
  // at once than the address has failures left, and counts only what
  // failed, after it failed: parallel right passwords all get in.
  if (!Tries->Begin(client)) return Result::kThrottled;
  const bool right = slowLogin(user, password, key);
  Tries->Settle(client, right);
  return right ? Result::kOK : Result::kRefused;
}

}  // namespace tovanel::admin
