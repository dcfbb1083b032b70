#pragma once
// Login sessions and the throttle of failed logins.

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::auth {

// One login session, handed out as a copy.
struct Session {
  std::string Token;   // 43 characters: 32 random bytes, URL-safe base64 unpadded
  std::string User;    // as given to New
  std::string Client;  // the client's IP address as given to New
  base::Time Created;
  base::Time Expires;  // Created + the table's lifetime

  friend bool operator==(const Session&, const Session&) = default;
};

// The session table. Ready to use as it stands; one lock guards it.
struct Sessions {
  base::Duration TTL{};  // lifetime of a new session; 12 hours when zero
  base::Clock* clock = nullptr;

  // A new session. Sessions that have expired are swept out here (and only
  // here, besides Get of an expired token). Fails only when the random
  // source does.
  base::Result<Session> New(std::string user, std::string client) EXCLUDES(mu_);

  // The session of that token while it lasts. An expired one is deleted.
  std::optional<Session> Get(std::string_view token) EXCLUDES(mu_);

  // Forgets the session (nothing happens for an unknown token).
  void End(std::string_view token) EXCLUDES(mu_);

  // The number of sessions held, expired ones not yet swept included.
  size_t Size() EXCLUDES(mu_);

 private:
  base::Mutex mu_;  // a leaf: the table
  std::unordered_map<std::string, Session> byID_ GUARDED_BY(mu_);
};

// Failed logins per client address. A client with Max failures within the
// last Window is refused until the oldest of them leaves the window.
//
// A password login takes a turn (Begin) before its slow check and settles
// it with what the check found; only a wrong password is counted, after it
// was found wrong:
//
//   if (!throttle.Begin(ip)) return TooManyAttempts();
//   bool right = policy.Login(name, password);
//   throttle.Settle(ip, right);
//
// A turn waits while the checks already running for the client could, all
// wrong, bring it to Max failures: parallel guesses still cannot pass the
// count together, and parallel right passwords all get in, one turn after
// the other, none of them refused for the others' waiting. Attempt and
// Forgive count a try before a check that is answered at once (a PIN);
// Allowed and Failed remain for checks that are cheap (a token looked up in
// a table).
//
// The table holds at most 10,000 client addresses; a new one beyond that
// pushes out the address whose latest failure is oldest.
struct Throttle {
  int Max = 0;                // failures that stop a client; 5 when zero
  base::Duration Window{};    // how far back failures count; 60 s when zero
  base::Clock* clock = nullptr;

  static constexpr size_t kMaxClients = 10000;

  // Whether the client may try now. Changes nothing.
  bool Allowed(std::string_view client) EXCLUDES(mu_);
  // Records one failure now.
  void Failed(std::string_view client) EXCLUDES(mu_);
  // Forgets the client's failures.
  void Succeeded(std::string_view client) EXCLUDES(mu_);
  // Allowed and, when it is, Failed, as one step: true when the client may
  // try now, and the try is then already counted as a failure.
  bool Attempt(std::string_view client) EXCLUDES(mu_);
  // Takes back the newest failure counted (a try that Attempt counted and
  // that turned out right), leaving the earlier ones standing.
  void Forgive(std::string_view client) EXCLUDES(mu_);
  // A slow check's turn: waits (at most kTurnWait) while the client's
  // failures and the checks of it still running reach Max, then holds a
  // place; false, holding nothing, once its failures alone reach Max or the
  // wait runs out. Every true is settled once.
  bool Begin(std::string_view client) EXCLUDES(mu_);
  // Ends a turn Begin gave: a right check forgets the client's failures, a
  // wrong one counts one now.
  void Settle(std::string_view client, bool right) EXCLUDES(mu_);

  static constexpr std::chrono::seconds kTurnWait{30};

  // The number of client addresses held.
  size_t Size() EXCLUDES(mu_);

 private:
  struct Entry {
    std::deque<base::MonoTime> fails;      // oldest first, at most Max
    std::list<std::string>::iterator pos;  // place in order_
  };
  int max() const { return Max > 0 ? Max : 5; }
  base::Duration window() const { return Window > base::Duration::zero() ? Window : std::chrono::seconds(60); }
  // The client's failures within the window, after dropping older ones.
  size_t CountLocked(Entry& e, base::MonoTime now) REQUIRES(mu_);
  void FailedLocked(std::string_view client, base::MonoTime now) REQUIRES(mu_);

  void forgetLocked(std::string_view client) REQUIRES(mu_);

  base::Mutex mu_;  // a leaf: the failures and the turns
  std::unordered_map<std::string, Entry> fails_ GUARDED_BY(mu_);
  std::list<std::string> order_ GUARDED_BY(mu_);  // least recently failed first
  std::unordered_map<std::string, int> running_ GUARDED_BY(mu_);  // slow checks under way, per client
  uint64_t settled_ GUARDED_BY(mu_) = 0;                            // slow checks settled so far
  base::CondVar turn_;                                              // a slow check settled
};

}  // namespace tovanel::auth
