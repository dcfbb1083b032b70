#pragma once
// Lead alerts: a moment when someone on a phone needs the person mixing at
// once (a musician asks to talk, Feedback! pulled the mains down, a room
// should be unmuted). The alert stays in memory until someone at the mixing
// position presses "Got it".
//
//   auto box = std::make_shared<alerts::Box>();   // one per run, shared by every server
//   if (!box->WaitingFor(who, what)) box->Raise({.Kind = "talk", .Title = "Request", ...});
//
// The event stream sends the open alerts whenever their revision moves.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::alerts {

// At most this many alerts are open; a new one pushes the oldest out.
inline constexpr size_t kMaxOpen = 20;

// One alert, as the pages show it.
struct LeadAlert {
  int64_t ID = 0;         // id: from 1, unique while the engine runs
  std::string Kind{};     // kind: "talk", "ask", "feedback"
  std::string Title{};    // title
  std::string Who{};      // who: the person, as the page names them
  std::string Where{};    // where: from which page or place
  std::string What{};     // what: the message
  base::Time At{};        // at: when it was raised (set by the raiser)
};
void to_json(base::Json& j, const LeadAlert& a);

// The view of the open alerts that the pages and the event stream get:
// {"alerts": [...], "rev": n}.
struct View {
  std::vector<LeadAlert> Alerts;  // alerts: oldest first; a list, never absent
  int64_t Rev = 0;                // rev: grows by one at every raise and acknowledgement
};
void to_json(base::Json& j, const View& v);

// The open alerts. Every operation takes the lock for its whole length and
// hands out copies.
class Box {
 public:
  // Stores the alert (every field but ID filled) and returns it with its ID.
  LeadAlert Raise(LeadAlert a) EXCLUDES(mu_);
  // Whether an open alert has exactly this who and what (any kind).
  bool WaitingFor(std::string_view who, std::string_view what) const EXCLUDES(mu_);
  // The open alerts, oldest first, and the revision, read together.
  View Waiting() const EXCLUDES(mu_);
  // Acknowledges the alert with this ID (0: every alert); whether any went.
  bool Ack(int64_t id) EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  int64_t next_ GUARDED_BY(mu_) = 0;
  std::vector<LeadAlert> list_ GUARDED_BY(mu_);
  int64_t rev_ GUARDED_BY(mu_) = 0;
};

}  // namespace tovanel::alerts
