// Readiness of the first full read, expected echoes and pruning.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/base/clock.h"
#include "internal/state/cache.h"
#include "internal/state/impl.h"
#include "internal/state/internal.h"

namespace tovanel::state {

namespace {
// What a full read is assumed to take while none has completed.
constexpr int kAssumedValues = 27000;
constexpr int kAssumedRequests = 571;
constexpr int kMaxUnreadyPercent = 99;
// Expired marks are swept when more than this many are held.
constexpr size_t kEchoSweep = 512;
}  // namespace

void Cache::Impl::unconfirmAll() {
  for (size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots.at(i);
    base::MutexLock value(valueLock(s));
    if (s.has.load(std::memory_order_relaxed)) s.v.confirmed = base::Time();
  }
}

void Cache::ExpectFullRead() {
  base::MutexLock lock(impl_->mu);
  impl_->expectRead = true;
}

void Cache::Unconfirm() {
  base::MutexLock lock(impl_->mu);
  ++impl_->doubts;
  impl_->sweep = true;
  impl_->expectRead = true;
  impl_->complete = false;
  impl_->readSeen = 0;
  impl_->readRequests = 0;
  impl_->unconfirmAll();
}

void Cache::Away() {
  base::MutexLock lock(impl_->mu);
  ++impl_->doubts;
  impl_->unconfirmAll();
}

bool Cache::readCurrent() const {
  base::MutexLock lock(impl_->mu);
  return impl_->readDoubts == impl_->doubts;
}

bool Cache::EverWhole() const {
  base::MutexLock lock(impl_->mu);
  return impl_->lastComplete > 0;
}

Readiness Cache::Readiness() const {
  const Impl& c = *impl_;
  base::MutexLock lock(c.mu);
  if (!c.expectRead || c.complete) return state::Readiness{.Complete = true, .Percent = 100};
  int64_t total = c.lastComplete > 0 ? c.lastComplete : kAssumedValues;
  int64_t requests = c.lastRequests > 0 ? c.lastRequests : kAssumedRequests;
  int64_t byValues = int64_t{c.readSeen} * 100 / total;
  int64_t byRequests = int64_t{c.readRequests} * 100 / requests;
  int64_t p = std::min<int64_t>(std::max(byValues, byRequests), kMaxUnreadyPercent);
  return state::Readiness{.Complete = false, .Percent = static_cast<int>(p)};
}

base::Error Cache::Ready() const {
  state::Readiness r = Readiness();
  if (r.Complete) return {};
  return base::MakeError(NotReadyError{r.Percent});
}

void Cache::readStarted() {
  base::Time now = base::ClockOr(clock).Now();
  base::MutexLock lock(impl_->mu);
  impl_->readDoubts = impl_->doubts;
  impl_->readFrom = now;
  impl_->readSeen = 0;
  impl_->readRequests = 0;
}

void Cache::readProgress(int seen, int requests) {
  base::MutexLock lock(impl_->mu);
  impl_->readSeen = seen;
  impl_->readRequests = requests;
}

void Cache::readDone(int values, int requests, bool ok) {
  if (!ok || values <= 0) return;
  base::MutexLock lock(impl_->mu);
  // Begun before the console gave reason to doubt it: the read after it counts.
  if (impl_->readDoubts != impl_->doubts) return;
  impl_->complete = true;
  impl_->lastComplete = values;
  impl_->lastRequests = requests;
}

void Cache::Expect(std::string_view path, std::string_view user) { ExpectMany({&path, 1}, user); }

void Cache::ExpectMany(std::span<const std::string_view> paths, std::string_view user) {
  if (user.empty() || paths.empty()) return;
  base::MutexLock lock(impl_->mu);
  base::Time now = base::ClockOr(clock).Now();
  auto& marks = impl_->echoes;
  if (marks.size() > kEchoSweep) {
    std::erase_if(marks, [&](const auto& kv) { return !kv.second.held(now); });
  }
  for (std::string_view path : paths) {
    std::string_view key = path;
    if (path.ends_with("/mdl")) key = path.substr(0, path.rfind('/') + 1);
    // A path marked a moment ago, as the last GO's, is found without a
    // key of its own.
    auto it = marks.find(key);
    const bool fresh = it == marks.end();
    if (fresh) it = marks.try_emplace(std::string(key)).first;
    EchoMark& mark = it->second;
    // The same writer's values still on their way stay awaited; another
    // writer's are no longer told apart from this one's.
    if (!fresh && mark.user != user) mark.unechoed.clear();
    if (mark.user != user) mark.user = std::string(user);
    mark.until = now.Add(kEchoLife);
  }
}

void Cache::Impl::markWrite(std::string_view path, const Scalar& value, base::Time now) {
  if (echoes.empty()) return;
  std::string_view key = path;
  if (path.ends_with("/mdl")) key = path.substr(0, path.rfind('/') + 1);
  auto it = echoes.find(key);
  if (it == echoes.end()) return;
  EchoMark& mark = it->second;
  // Counted from the write, not the mark: a writer that marks a whole list
  // first and sends it after may take longer than a mark's life to get there.
  if (mark.until.Before(now.Add(kEchoLife))) mark.until = now.Add(kEchoLife);
  if (mark.unechoed.size() >= kMarkWrites) mark.unechoed.erase(mark.unechoed.begin());
  mark.unechoed.push_back(EchoMark::Wrote{.value = value, .at = now});
}

const std::string* Cache::Impl::echoOf(std::string_view path, const Stored& v, base::Time now) {
  if (echoes.empty()) return nullptr;
  auto answers = [&](EchoMark& mark) {
    std::vector<EchoMark::Wrote>& wrote = mark.unechoed;
    for (size_t i = 0; i < wrote.size(); ++i) {
      if (!now.Before(wrote[i].at.Add(kLateEcho))) continue;
      if (!Same(wrote[i].value.ref(), "", v.value.ref(), v.display.view())) continue;
      // The console answers a path's writes in their order.
      wrote.erase(wrote.begin(), wrote.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return true;
    }
    return now.Before(mark.until);
  };
  if (auto it = echoes.find(path); it != echoes.end() && answers(it->second)) return &it->second.user;
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return nullptr;
  if (auto it = echoes.find(path.substr(0, slash + 1)); it != echoes.end() && answers(it->second)) {
    return &it->second.user;
  }
  return nullptr;
}

void Cache::Prune(std::string_view node, std::span<const std::string> keep) {
  if (node.ends_with('/')) node.remove_suffix(1);
  std::unordered_set<std::string_view> names(keep.begin(), keep.end());
  std::string sub = std::string(node) + "/";
  base::MutexLock lock(impl_->mu);
  std::vector<Slot*> gone;
  impl_->slots.EachStartingWith(sub, [&](Slot& s) {
    std::string_view name = s.path.substr(sub.size());
    if (name.find('/') != std::string_view::npos || names.contains(name) || name.starts_with('$')) return;
    if (s.has) gone.push_back(&s);
  });
  impl_->drop(gone);
}

void Cache::readClean() {
  Impl& c = *impl_;
  base::MutexLock lock(c.mu);
  if (!c.sweep || !c.complete || c.readDoubts != c.doubts) return;
  c.sweep = false;
  // Whatever the read didn't bring, nor anything since, the console no
  // longer has.
  std::vector<Slot*> gone;
  for (size_t i = 0; i < c.slots.size(); ++i) {
    Slot& s = c.slots.at(i);
    if (s.has.load(std::memory_order_relaxed) && s.v.updated.Before(c.readFrom)) gone.push_back(&s);
  }
  c.drop(gone);
}

}  // namespace tovanel::state
