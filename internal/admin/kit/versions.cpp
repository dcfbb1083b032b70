// Whole-list saves as the rooms see them: the version decoded from the
// body, and the store's stale refusal answered as every page reads it.

#include "internal/admin/kit/versions.h"

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"

namespace tovanel::admin::kit {

std::optional<std::string> SentVersion(const base::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("version");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw base::JSONFieldError("version", "text in double quotes");
  return it->get<std::string>();
}

bool AnswerStale(httpd::ResponseWriter& w, const base::Error& err, const std::function<void(base::Json&)>& more) {
  const base::StaleSave* stale = base::As<base::StaleSave>(err);
  if (!stale) return false;
  base::Json out{{"error", err.Message()}, {"stale", true}, {"version", stale->Now}};
  if (more) more(out);
  WriteJSONStatus(w, 409, out);
  return true;
}

}  // namespace tovanel::admin::kit
