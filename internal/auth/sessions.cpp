/*
 * Keeps login sessions by token and counts failed logins per client, each in memory under a mutex.
 * New sweeps out expired sessions, and Get drops one it meets. The throttle can be used in two
 * ways: Attempt books a failure in advance, which Forgive or Succeeded takes back, while Begin
 * reserves a place for a running check, and Settle must follow to free it and book the outcome.
 * Entries in fails_ and keys in order_ are added and removed together.
 */
#include "internal/auth/sessions.h"

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "internal/auth/random.h"

namespace tovanel::auth {

namespace {

// URL-safe base64 without padding (43 characters for 32 bytes).
std::string TokenText(const std::array<uint8_t, 32>& b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), b.data(), static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

base::Result<Session> Sessions::New(std::string user, std::string client) {
  std::array<uint8_t, 32> raw;
  if (auto err = RandomBytes(raw)) return std::unexpected(err);
  base::Clock& c = base::ClockOr(clock);
  base::MutexLock lock(mu_);
  // A zero TTL means twelve hours.
  base::Duration ttl = TTL != base::Duration::zero() ? TTL : std::chrono::hours(12);
  Session s;
  s.Token = TokenText(raw);
  s.User = std::move(user);
  s.Client = std::move(client);
  s.Created = c.Now();
  s.Expires = s.Created.Add(ttl);
  // Sessions that nobody asks for again would otherwise stay in the map for good.
  std::erase_if(byID_, [&](const auto& kv) { return s.Created.After(kv.second.Expires); });
  byID_[s.Token] = s;
  return s;
}

std::optional<Session> Sessions::Get(std::string_view token) {
  base::Clock& c = base::ClockOr(clock);
  base::MutexLock lock(mu_);
  auto it = byID_.find(std::string(token));
  if (it == byID_.end()) return std::nullopt;
  if (c.Now().After(it->second.Expires)) {
    byID_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

void Sessions::End(std::string_view token) {
  base::MutexLock lock(mu_);
  byID_.erase(std::string(token));
}

size_t Sessions::Size() {
  base::MutexLock lock(mu_);
  return byID_.size();
}

size_t Throttle::CountLocked(Entry& e, base::MonoTime now) {
  // Failures are kept in time order, so the expired ones are at the front; one exactly window()
  // old is already out.
  base::MonoTime cutoff = now - window();
  while (!e.fails.empty() && e.fails.front() <= cutoff) e.fails.pop_front();
  return e.fails.size();
}

bool Throttle::Allowed(std::string_view client) {
  base::MonoTime now = base::ClockOr(clock).Mono();
  base::MutexLock lock(mu_);
  auto it = fails_.find(std::string(client));
  if (it == fails_.end()) return true;
  base::MonoTime cutoff = now - window();
  size_t n = 0;
  for (auto t : it->second.fails) n += t > cutoff;
  return n < static_cast<size_t>(max());
}

void Throttle::FailedLocked(std::string_view client, base::MonoTime now) {
  std::string key(client);
  auto it = fails_.find(key);
  if (it == fails_.end()) {
    // Room for a new client: the ones whose latest failure is oldest go first
    // (those whose failures have all expired are among them).
    while (fails_.size() >= kMaxClients && !order_.empty()) {
      // The map entry goes first, since its key is read from the list node that is popped next.
      fails_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    it = fails_.emplace(std::move(key), Entry{{}, std::prev(order_.end())}).first;
  } else {
    // splice moves the node to the back without invalidating the iterator kept in pos.
    order_.splice(order_.end(), order_, it->second.pos);
  }
  Entry& e = it->second;
  CountLocked(e, now);
  e.fails.push_back(now);
  // Only whether Max failures lie within the window matters, and the newest
  // Max tell that; older ones need not be kept.
  while (e.fails.size() > static_cast<size_t>(max())) e.fails.pop_front();
}

void Throttle::Failed(std::string_view client) {
  base::MonoTime now = base::ClockOr(clock).Mono();
  base::MutexLock lock(mu_);
  FailedLocked(client, now);
}

bool Throttle::Attempt(std::string_view client) {
  base::MonoTime now = base::ClockOr(clock).Mono();
  base::MutexLock lock(mu_);
  // Counting and booking happen under one lock, so with a limit of 3 and two failures, only one of
  // several simultaneous attempts gets through.
  if (auto it = fails_.find(std::string(client)); it != fails_.end()) {
    if (CountLocked(it->second, now) >= static_cast<size_t>(max())) return false;
  }
  FailedLocked(client, now);
  return true;
}

void Throttle::Forgive(std::string_view client) {
  base::MutexLock lock(mu_);
  auto it = fails_.find(std::string(client));
  if (it == fails_.end() || it->second.fails.empty()) return;
  it->second.fails.pop_back();
}

void Throttle::forgetLocked(std::string_view client) {
  auto it = fails_.find(std::string(client));
  if (it == fails_.end()) return;
  // The list node goes first, because pos lives in the entry erased next.
  order_.erase(it->second.pos);
  fails_.erase(it);
}

void Throttle::Succeeded(std::string_view client) {
  base::MutexLock lock(mu_);
  forgetLocked(client);
}

bool Throttle::Begin(std::string_view client) {
  const std::string key(client);
  const auto limit = static_cast<size_t>(max());
  // One deadline covers all rounds of the loop, and it runs on the steady clock whatever clock is
  // set to.
  const auto give_up = std::chrono::steady_clock::now() + kTurnWait;
  base::MutexLock lock(mu_);
  for (;;) {
    size_t failed = 0;
    if (auto it = fails_.find(key); it != fails_.end()) {
      failed = CountLocked(it->second, base::ClockOr(clock).Mono());
    }
    if (failed >= limit) return false;
    const auto running = running_.find(key);
    const size_t now_running = running == running_.end() ? 0 : static_cast<size_t>(running->second);
    // Running checks count as failures that may still come. With a limit of 3, two failures and
    // one check running, a further caller waits: a right password clears the failures and lets it
    // in, a wrong one makes three and refuses it.
    if (failed + now_running < limit) {
      ++running_[key];
      return true;
    }
    // Its turn comes when one of the running checks settles: waiting here
    // is no failure of its own.
    const uint64_t seen = settled_;
    // settled_ is shared by all clients, so a wake-up may concern another one; the loop then
    // counts afresh.
    if (!turn_.WaitUntil(lock, give_up, [&]() NO_THREAD_SAFETY_ANALYSIS { return settled_ != seen; })) return false;
  }
}

void Throttle::Settle(std::string_view client, bool right) {
  const base::MonoTime now = base::ClockOr(clock).Mono();
  {
    // The place is freed and the outcome booked in one locked step; otherwise a waiter could slip
    // in between and exceed the limit.
    base::MutexLock lock(mu_);
    if (auto it = running_.find(std::string(client)); it != running_.end() && --it->second <= 0) running_.erase(it);
    if (right) {
      forgetLocked(client);
    } else {
      FailedLocked(client, now);
    }
    ++settled_;
  }
  turn_.NotifyAll();
}

size_t Throttle::Size() {
  base::MutexLock lock(mu_);
  return fails_.size();
}

}  // namespace tovanel::auth
