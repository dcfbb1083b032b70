// The house's own strips and ports locked in one go: what looks like the
// house's on the console (the candidates), the locks of the chosen ones
// added all or nothing once the page's count still holds, and those locks
// taken back by id. Nothing on the console changes here, only the lock
// store and the night's log.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/clock.h"
#include "internal/changeover/night.h"
#include "internal/locks/locks.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"

namespace tovanel::changeover {

namespace {

// The lock store every console write is checked against, or null.
locks::Store* LockStoreOf(const stage::Service& s) {
  if (!s.Assistant) return nullptr;
  auto* held = dynamic_cast<assistant::StoreLocks<locks::Store>*>(s.Assistant->Locks.get());
  return held ? held->Inner.get() : nullptr;
}

bool HouseLock(const locks::Lock& l) { return l.Reason.starts_with("House"); }

// What looks like the house's on the console, and the locks now in store.
HouseView ViewOf(stage::Service& stage, locks::Store& store, const assistant::Context& ctx) {
  HouseView out;
  out.Locks = store.List().first;
  for (const locks::Lock& l : out.Locks) out.HouseLocks += HouseLock(l);
  // A house-music strip still to be set up isn't the house's yet: its
  // fader would be locked with the rest.
  std::string music;
  if (auto plan = stage::house::House(stage, ctx); plan && !plan->Fresh) music = plan->Strip;
  const auto memo = stage.Assistant->SharedModel();
  out.Candidates = HouseCandidates(*memo->Model().Values, out.Locks, music);
  return out;
}

}  // namespace

base::Result<HouseView> Night::HouseLocks(const assistant::Context& ctx) const {
  locks::Store* store = LockStoreOf(*parts_.Stage);
  if (!store) return std::unexpected(ErrHouseNeedsLocks);
  return ViewOf(*parts_.Stage, *store, ctx);
}

base::Result<HouseLocked> Night::LockHouse(const assistant::Context& ctx, const std::vector<std::string>& ids,
                                           int64_t expect, const std::string& by) const {
  locks::Store* store = LockStoreOf(*parts_.Stage);
  if (!store) return std::unexpected(ErrHouseNeedsLocks);
  const HouseView view = ViewOf(*parts_.Stage, *store, ctx);
  auto [plan, lines] = LockPlan(view.Candidates, ids, view.Locks);
  if (static_cast<int64_t>(plan.size()) != expect) {
    return std::unexpected(
        base::MakeError(HouseStaleErr{.WouldAdd = static_cast<int64_t>(plan.size())}, ErrHouseStale));
  }
  HouseLocked out;
  for (locks::Lock& l : plan) {
    l.By = by;
    const std::string words = locks::Describe(l);
    auto [stored, err] = store->Add(std::move(l));
    // A lock whose save alone failed is in the store all the same.
    if (!stored.ID.empty()) out.Added.push_back(stored.ID);
    if (!err) continue;
    for (const std::string& id : out.Added) (void)store->Remove(id);
    return std::unexpected(base::NewError(words + ": " + err.Message()));
  }
  if (!out.Added.empty()) {
    const base::Time now = base::ClockOr(parts_.clock).Now();
    (void)parts_.Lineup->Update([&](Lineup& l) {
      l.note("locks", fmt::format("House locked: {} locks", out.Added.size()), 0, now);
      return base::Error();
    });
  }
  out.Lines = std::move(lines);
  return out;
}

base::Result<int64_t> Night::UnlockHouse(const std::vector<std::string>& ids) const {
  locks::Store* store = LockStoreOf(*parts_.Stage);
  if (!store) return std::unexpected(ErrHouseNeedsLocks);
  // Exactly the ids given: locks made since, here or elsewhere, stay.
  int64_t removed = 0;
  for (const std::string& id : ids) removed += !store->Remove(id);
  return removed;
}

}  // namespace tovanel::changeover
