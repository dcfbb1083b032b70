// Which phones are on the engine now: link phones by the short memory of
// their pages' visits, paired phones by the streams they hold open. The
// tracker's lock and the stream record's lock are taken one after the
// other, never together, and the pairing store is read after both.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "internal/auth/sessions.h"
#include "internal/base/text.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"

namespace tovanel::phones {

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

void Phones::PhoneSeen(std::string_view key, std::string_view name) {
  if (key.empty()) return;
  base::Time now = base::ClockOr(clock).Now();
  base::MutexLock lock(seen_mu_);
  SeenPhone& p = seen_[std::string(key)];
  p.At = now;
  if (std::string_view n = base::TrimSpace(name); !n.empty()) p.Name = std::string(n);
  std::erase_if(seen_, [&](const auto& kv) { return now.Sub(kv.second.At) > kSeenFor; });
}

std::map<std::string, SeenPhone> Phones::PhonesSeen() {
  base::Time now = base::ClockOr(clock).Now();
  base::MutexLock lock(seen_mu_);
  std::erase_if(seen_, [&](const auto& kv) { return now.Sub(kv.second.At) > kSeenFor; });
  return seen_;
}

std::vector<Connected> Phones::PhonesNow() {
  std::vector<Connected> out;
  base::Time now = base::ClockOr(clock).Now();
  {
    base::MutexLock lock(seen_mu_);
    for (const auto& [key, p] : seen_) {
      if (now.Sub(p.At) < kConnectedFor) out.push_back({.Words = PhoneWords(p.Name, "a phone with a link"), .Token = key});
    }
  }
  std::set<std::string> paired = streamingPhones();
  if (!paired.empty()) {
    std::map<std::string, std::string> names;
    if (Pairings) {
      for (const pairing::Session& s : Pairings->Active().Sessions) names[s.ID] = s.Name;
    }
    for (const std::string& id : paired) {
      auto it = names.find(id);
      out.push_back({.Words = PhoneWords(it == names.end() ? "" : it->second, "a paired phone"), .Pairing = id});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Connected& a, const Connected& b) { return a.Words < b.Words; });
  return out;
}

int Phones::PhonesConnected() {
  int n = 0;
  base::Time now = base::ClockOr(clock).Now();
  {
    base::MutexLock lock(seen_mu_);
    for (const auto& kv : seen_) n += now.Sub(kv.second.At) < kConnectedFor ? 1 : 0;
  }
  return n + static_cast<int>(streamingPhones().size());
}

void Phones::ForgetPhone(std::string_view key) {
  base::MutexLock lock(seen_mu_);
  seen_.erase(std::string(key));
}

pairing::CutOff Phones::CutOffNow() {
  pairing::CutOff out;
  for (Connected& c : PhonesNow()) out.Phones.push_back(std::move(c.Words));
  if (Handoffs) out.Handoffs = Handoffs();
  if (Mains) out.Mains = Mains();
  return out;
}

std::set<std::string> Phones::streamingPhones() {
  std::set<std::string> ids;
  base::MutexLock lock(streams_.mu);
  for (const auto& [id, open] : streams_.open) {
    if (!open.empty()) ids.insert(id);
  }
  for (const auto& kv : streams_.meters) ids.insert(kv.first);
  return ids;
}

Phones::Phones() : Tries(std::make_shared<auth::Throttle>()), mix_roles_(std::make_shared<pairing::MixRoles>()) {}

std::vector<BandMix> Phones::BandMixesNow() const { return BandMixes ? BandMixes() : std::vector<BandMix>{}; }

std::shared_ptr<const policy::Role> Phones::MixRole(std::span<const std::string> mixes) const {
  return mix_roles_->For(mixes);
}

}  // namespace tovanel::phones
