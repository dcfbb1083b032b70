/*
 * Turns an action that would disturb someone into a 409 question, and reads the yes that a
 * repeated request may carry.
 */
#include "internal/admin/kit/cutoff.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/text.h"

namespace tovanel::admin::kit {

bool AskCutOff(httpd::ResponseWriter& w, const CutOff& c) {
  if (!c.Any()) return false;
  // front() below relies on Any() being true only when Words() holds at least one line.
  const std::vector<std::string> words = c.Words();
  WriteJSONStatus(w, 409, base::Json{{"error", words.front()}, {"ask", true}, {"cut_off", c}});
  return true;
}

bool ReadConfirm(httpd::ResponseWriter& w, httpd::Request& r, bool& confirm) {
  confirm = false;
  auto body = r.ReadBody(kMaxBody);
  if (!body) return RefuseUnread(w, body.error());
  if (base::TrimSpace(*body).empty()) return true;
  // Read leniently, but a body that is no JSON is refused in the kit's words.
  return DecodeText(w, *body, "confirm", [&](const base::Json& j) {
    // Only a JSON true confirms; 1 or [true] decodes well and leaves it false.
    if (!j.is_object()) return;
    if (auto c = j.find("confirm"); c != j.end() && c->is_boolean()) confirm = c->get<bool>();
  });
}

}  // namespace tovanel::admin::kit
