#pragma once
// Lead alerts: a moment when someone on a phone needs the person mixing at
// once (a musician asks to talk, Feedback! pulled the mains down, a room
// should be unmuted). The alert stays in memory until someone at the mixing
// position presses "Got it".
//
//   admin::alertBox& box = srv.alerts();          // always the live server's
//   if (!box.waitingFor(who, what)) box.raise({.kind = "talk", .title = "Request", ...});
//
// The event stream sends the open alerts whenever their revision moves.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tovanel::admin {

// At most this many alerts are open; a new one pushes the oldest out.
inline constexpr size_t kMaxAlerts = 20;

// The view of the open alerts that the pages and the event stream get.
struct alertsJSON {
  base::Json alerts = base::Json::array();  // a list, never absent
  int64_t rev = 0;                          // grows by one at every raise and acknowledgement
};
void to_json(base::Json& j, const alertsJSON& a);

// One alert, as the pages show it.
struct leadAlert {
  int64_t id = 0;       // from 1, unique while the engine runs
  std::string kind{};     // "talk", "ask", "feedback"
  std::string title{};
  std::string who{};      // the person, as the page names them
  std::string where{};    // from which page or place
  std::string what{};     // the message
  base::Time at{};        // when it was raised (set by the raiser)
};
void to_json(base::Json& j, const leadAlert& a);

// The open alerts. Every operation takes the lock for its whole length and
// hands out copies.
class alertBox {
 public:
  // Stores the alert (every field but id filled) and returns it with its id.
  leadAlert raise(leadAlert a);
  // Whether an open alert has exactly this who and what (any kind).
  bool waitingFor(std::string_view who, std::string_view what) const;
  // The open alerts, oldest first, and the revision, read together.
  std::pair<std::vector<leadAlert>, int64_t> waiting() const;
  // Acknowledges the alert with this id (0: every alert); whether any went.
  bool ack(int64_t id);

 private:
  mutable std::mutex mu;
  int64_t next = 0;
  std::vector<leadAlert> list;
  int64_t rev = 0;
};

}  // namespace tovanel::admin
