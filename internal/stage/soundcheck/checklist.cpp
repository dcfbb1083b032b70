// The hookup checklist: who ticked which item of the hookup sheet (and
// which player said their mix is good), per band file, in memory only.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"

namespace tovanel::stage {

void to_json(base::Json& j, const Check& v) {
  j = base::Json::object();
  if (!v.By.empty()) j["by"] = v.By;
  j["at"] = v.At;
}

}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {

base::Error Tick(const Service& svc, std::string_view key, bool done, std::string_view by) {
  const std::string path = svc.File();
  if (path.empty()) return ErrNoBandFile;
  auto& mem = svc.Soundcheck->Checklists;
  const base::Time at = mem.Now().UTC().Truncate(std::chrono::seconds(1));
  return mem.With([&](auto& lists) -> base::Error {
    auto& list = lists[path];
    if (!done) {
      if (auto it = list.find(key); it != list.end()) list.erase(it);
      return base::Error{};
    }
    auto it = list.find(key);
    if (it == list.end()) {
      // Any page may name any key; a sheet has a few hundred, so a list
      // this long is somebody filling memory, not a hookup.
      if (list.size() >= kMaxMarkKeys) {
        return base::Errorf("the checklist holds {} items already: reset it before ticking more", kMaxMarkKeys);
      }
      it = list.emplace(std::string(key), Check{}).first;
    }
    it->second = Check{.By = std::string(by), .At = at};
    return base::Error{};
  });
}

void ResetChecklist(const Service& svc) {
  const std::string path = svc.File();
  svc.Soundcheck->Checklists.With([&](auto& lists) {
    if (auto it = lists.find(path); it != lists.end()) lists.erase(it);
  });
}

std::map<std::string, Check, std::less<>> checklist(const Service& svc, std::string_view path) {
  return svc.Soundcheck->Checklists.With([&](auto& lists) {
    auto it = lists.find(path);
    return it == lists.end() ? std::map<std::string, Check, std::less<>>{} : it->second;
  });
}

}  // namespace tovanel::stage::soundcheck
