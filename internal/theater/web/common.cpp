// What the theater's routes share: the readiness answers and the answer to
// a failed store operation.

#include <nlohmann/json.hpp>

#include <optional>

#include "internal/admin/kit/answer.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

void to_json(base::Json& j, const CueChoice& v) { j = base::Json{{"id", v.ID}, {"name", v.Name}}; }

std::optional<theater::Ready> ReadyOr(const Context& c, httpd::ResponseWriter& w) {
  auto ready = theater::ShowReady(c.Theater);
  if (ready) return std::move(*ready);
  if (base::Is(ready.error(), theater::ErrNoBand)) {
    admin::WriteJSONStatus(w, 409, base::Json{{"error", ready.error().Message()}, {"no_band", true}});
  } else {
    admin::WriteJSONStatus(w, 404, base::Json{{"error", ready.error().Message()}});
  }
  return std::nullopt;
}

void Fail(httpd::ResponseWriter& w, const base::Error& err, const base::Json& current) {
  if (base::Is(err, theater::ErrStale) || base::Is(err, theater::ErrMovedOn)) {
    admin::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"current", current}});
    return;
  }
  admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
}

}  // namespace tovanel::theater::web
