// Which phones are on the engine now: link phones by the short memory of
// their pages' visits, paired phones by the streams they hold open. The
// tracker's lock and the stream record's lock are taken one after the
// other, never together, and the pairing store is read after both.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "internal/admin/server_impl.h"
#include "internal/base/text.h"
#include "internal/pairing/pairing.h"

namespace tovanel::admin {

namespace {

// A link phone is forgotten an hour after its last visit, and counts as
// connected for two minutes after each.
constexpr auto kSeenFor = std::chrono::hours(1);
constexpr auto kConnectedFor = std::chrono::seconds(120);

}  // namespace

std::string PhoneWords(std::string_view name, std::string_view fallback) {
  std::string_view n = base::TrimSpace(name);
  if (n.empty()) return std::string(fallback);
  return std::string(n) + (n.back() == 's' ? "' phone" : "'s phone");
}

void Server::PhoneSeen(std::string_view key, std::string_view name) { impl_->PhoneSeen(key, name); }
std::map<std::string, Server::SeenPhone> Server::PhonesSeen() { return impl_->PhonesSeen(); }
std::vector<Connected> Server::PhonesNow() { return impl_->Live().PhonesNow(); }
int Server::PhonesConnected() { return impl_->Live().PhonesConnected(); }
void Server::ForgetPhone(std::string_view key) { impl_->Live().ForgetPhone(key); }

void Server::Impl::PhoneSeen(std::string_view key, std::string_view name) {
  if (key.empty()) return;
  Impl& live = Live();
  base::Time now = Clk().Now();
  base::MutexLock lock(live.seen_mu_);
  SeenPhone& p = live.seen_[std::string(key)];
  p.At = now;
  if (std::string_view n = base::TrimSpace(name); !n.empty()) p.Name = std::string(n);
  std::erase_if(live.seen_, [&](const auto& kv) { return now.Sub(kv.second.At) > kSeenFor; });
}

std::map<std::string, Server::SeenPhone> Server::Impl::PhonesSeen() {
  Impl& live = Live();
  base::Time now = Clk().Now();
  base::MutexLock lock(live.seen_mu_);
  std::erase_if(live.seen_, [&](const auto& kv) { return now.Sub(kv.second.At) > kSeenFor; });
  return live.seen_;
}

std::vector<Connected> Server::Impl::PhonesNow() {
  std::vector<Connected> out;
  base::Time now = Clk().Now();
  {
    base::MutexLock lock(seen_mu_);
    for (const auto& [key, p] : seen_) {
      if (now.Sub(p.At) < kConnectedFor) out.push_back({.Words = PhoneWords(p.Name, "a phone with a link"), .Token = key});
    }
  }
  std::set<std::string> paired = StreamingPhones();
  if (!paired.empty()) {
    std::map<std::string, std::string> names;
    if (srv_.Pairings) {
      for (const pairing::Session& s : srv_.Pairings->Active().Sessions) names[s.ID] = s.Name;
    }
    for (const std::string& id : paired) {
      auto it = names.find(id);
      out.push_back({.Words = PhoneWords(it == names.end() ? "" : it->second, "a paired phone"), .Pairing = id});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Connected& a, const Connected& b) { return a.Words < b.Words; });
  return out;
}

int Server::Impl::PhonesConnected() {
  int n = 0;
  base::Time now = Clk().Now();
  {
    base::MutexLock lock(seen_mu_);
    for (const auto& kv : seen_) n += now.Sub(kv.second.At) < kConnectedFor ? 1 : 0;
  }
  return n + static_cast<int>(StreamingPhones().size());
}

void Server::Impl::ForgetPhone(std::string_view key) {
  base::MutexLock lock(seen_mu_);
  seen_.erase(std::string(key));
}

std::set<std::string> Server::Impl::StreamingPhones() {
  std::set<std::string> ids;
  base::MutexLock lock(phones_.mu);
  for (const auto& [id, open] : phones_.open) {
    if (!open.empty()) ids.insert(id);
  }
  for (const auto& kv : phones_.meters) ids.insert(kv.first);
  return ids;
}

}  // namespace tovanel::admin
