/*
 * Keeps the table of claims on buses and matrices, one map per stage service, and picks a strip
 * for a planner from its candidates. PickBus, Unclaimed and DropAmong go through LiveLocked first,
 * which prunes stale claims against the model they were given, and then work on that same map.
 * Claims, Services and Drop take the table as it stands. PickBus is a Service method but holds the
 * table's own mutex throughout, so finding a free strip and claiming it are one step for services
 * that share a table.
 */
#include "internal/stage/service.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/base/text.h"

namespace tovanel::stage {

namespace {

bool SamePurpose(std::string_view a, std::string_view b) {
  return base::ToLowerUnicode(a) == base::ToLowerUnicode(b);
}

}  // namespace

void to_json(base::Json& j, const GainChange& v) { base::ToJSON(j, v); }

void to_json(base::Json& j, const BusClaim& v) { base::ToJSON(j, v); }

std::string MixWord(std::string_view path) {
  if (base::HasPrefix(path, "/bus/")) return "bus " + std::string(path.substr(5));
  if (base::HasPrefix(path, "/mtx/")) return "matrix " + std::string(path.substr(5));
  return std::string(path);
}

std::map<std::string, BusClaim>& ClaimTable::LiveLocked(uint64_t service, const assistant::Model& model) const {
  // Even a read makes the service's entry here, so Services() counts a service that asked once and
  // claimed nothing.
  auto& claims = claims_[service];
  const base::Time now = base::ClockOr(clock).Now();
  std::erase_if(claims, [&](const auto& kv) {
    const BusClaim& c = kv.second;
    // Strictly before: a claim made at 12:00 lapses at 12:30 and still holds at 12:30 exactly.
    if (c.Until < now) return true;
    auto strip = model.Strips.find(c.Path);
    return strip == model.Strips.end() || !strip->second.Name.empty();
  });
  return claims;
}

std::map<std::string, BusClaim> ClaimTable::Claims(uint64_t service) const {
  base::MutexLock lock(mu_);
  auto it = claims_.find(service);
  return it == claims_.end() ? std::map<std::string, BusClaim>{} : it->second;
}

uint64_t ClaimTable::Join() {
  base::MutexLock lock(mu_);
  return next_service_++;
}

size_t ClaimTable::Services() const {
  base::MutexLock lock(mu_);
  return claims_.size();
}

void ClaimTable::Drop(uint64_t service) const {
  base::MutexLock lock(mu_);
  claims_.erase(service);
}

std::vector<std::string> ClaimTable::Unclaimed(uint64_t service, const assistant::Model& model,
                                              const std::vector<std::string>& paths, std::string_view by) const {
  base::MutexLock lock(mu_);
  const auto& claims = LiveLocked(service, model);
  std::vector<std::string> out;
  for (const std::string& path : paths) {
    auto it = claims.find(path);
    if (it == claims.end() || it->second.By == by) out.push_back(path);
  }
  return out;
}

void ClaimTable::DropAmong(uint64_t service, const assistant::Model& model, std::string_view by,
                           std::string_view purpose, const std::map<std::string, std::string>& among) const {
  base::MutexLock lock(mu_);
  std::erase_if(LiveLocked(service, model), [&](const auto& kv) {
    return kv.second.By == by && SamePurpose(kv.second.For, purpose) && among.contains(kv.first);
  });
}

Service::Service(ClaimTable* claims)
    : own_claims_(claims ? nullptr : std::make_unique<ClaimTable>()),
      claims_(claims ? claims : own_claims_.get()),
      id_(claims_->Join()) {}

// A table handed in must outlive the service, as it is used here.
Service::~Service() { claims_->Drop(id_); }

Service::Picked Service::PickBus(const assistant::Model& model, const std::vector<std::string>& candidates,
                                 std::string_view by, std::string_view purpose) {
  base::MutexLock lock(claims_->mu_);
  auto& claims = claims_->LiveLocked(id_, model);
  const base::Time until = base::ClockOr(claims_->clock).Now().Add(kClaimLife);

  // The planner's own claim for this purpose comes back, renewed.
  for (const std::string& path : candidates) {
    // This pass covers all candidates before a new claim is made: with /bus/5 free and /bus/6
    // already held for this purpose, /bus/6 comes back.
    auto it = claims.find(path);
    if (it != claims.end() && it->second.By == by && SamePurpose(it->second.For, purpose)) {
      it->second.Until = until;
      return {path, {}};
    }
  }
  Picked out;
  for (const std::string& path : candidates) {
    if (auto it = claims.find(path); it != claims.end()) {
      out.Notes.push_back(fmt::format("{} (already used for {})", MixWord(path), it->second.For));
      continue;
    }
    // An earlier choice for the same purpose is given up.
    std::erase_if(claims, [&](const auto& kv) { return kv.second.By == by && SamePurpose(kv.second.For, purpose); });
    // Reached with a free candidate in hand; when all are taken, the planner keeps its earlier
    // claim.
    claims[path] = BusClaim{.Path = path, .By = std::string(by), .For = std::string(purpose), .Until = until};
    out.Path = path;
    return out;
  }
  return out;
}

}  // namespace tovanel::stage
