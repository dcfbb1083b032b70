#pragma once
// The engine's lead alerts as the app reads them (GET /api/mac/alerts):
// short messages for the person mixing, each saying what, from whom and
// where.
//
//   auto list = LeadAlerts::Decode(body);           // none: an answer not to use
//   auto fresh = LeadAlerts::Fresh(*list, seen);    // the ones this run has not taken in
//   fresh[0].Headline();                            // "Talkback from Sam Stage left"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovanel::appcore {

struct LeadAlert {
  int64_t id = 0;  // counted from 1 each time the engine starts
  std::string kind{};
  std::string title{};
  std::string who{};
  std::string place{};  // "where"
  std::string what{};

  // The title, " from ", who, a space and the place.
  std::string Headline() const;
  friend bool operator==(const LeadAlert&, const LeadAlert&) = default;
};

struct LeadAlerts {
  // The "alerts" list of an answer; none when any alert lacks one of its six
  // keys or has one of the wrong type.
  static std::optional<std::vector<LeadAlert>> Decode(std::string_view body);
  // The alerts whose id is not in seen, in their order.
  static std::vector<LeadAlert> Fresh(const std::vector<LeadAlert>& alerts, const std::set<int64_t>& seen);
};

}  // namespace tovanel::appcore
