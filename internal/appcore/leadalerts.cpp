/*
 * Reads the engine's alert list strictly, all or nothing, so that a caller never works with half
 * an answer, and picks out the alerts whose ids a caller has not seen.
 */
#include "internal/appcore/leadalerts.h"

#include <nlohmann/json.hpp>

namespace tovanel::appcore {

std::string LeadAlert::Headline() const { return title + " from " + who + " " + place; }

std::optional<std::vector<LeadAlert>> LeadAlerts::Decode(std::string_view body) {
  // The false turns exceptions off: text that is not JSON comes back as a discarded value, which
  // the next line refuses.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto list = j.find("alerts");
  if (list == j.end() || !list->is_array()) return std::nullopt;
  std::vector<LeadAlert> out;
  for (const auto& a : *list) {
    if (!a.is_object()) return std::nullopt;
    auto id = a.find("id");
    // An id of 1.5 or "3" is refused here, not converted.
    if (id == a.end() || !id->is_number_integer()) return std::nullopt;
    LeadAlert x;
    x.id = id->get<int64_t>();
    // The key "where" fills the field place; keys not listed here are ignored.
    for (auto [key, field] : {std::pair{"kind", &x.kind}, {"title", &x.title}, {"who", &x.who},
                              {"where", &x.place}, {"what", &x.what}}) {
      auto v = a.find(key);
      if (v == a.end() || !v->is_string()) return std::nullopt;
      *field = v->get<std::string>();
    }
    out.push_back(std::move(x));
  }
  return out;
}

std::vector<LeadAlert> LeadAlerts::Fresh(const std::vector<LeadAlert>& alerts, const std::set<int64_t>& seen) {
  std::vector<LeadAlert> out;
  for (const auto& a : alerts) {
    if (!seen.contains(a.id)) out.push_back(a);
  }
  return out;
}

}  // namespace tovanel::appcore
