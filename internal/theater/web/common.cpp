// What the theater's routes share: the answer to a refusal of the show.

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

// The JSON library finds this by its argument's type, so it belongs in that type's namespace.
void to_json(base::Json& j, const CueChoice& v) { j = base::Json{{"id", v.ID}, {"name", v.Name}}; }

// Writes one answer per refusal and picks the status by the error's kind; an error of no kind
// tested here gets 422. The keys no_band and current tell the two 409s apart.
void Fail(httpd::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, theater::ErrNoBand)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"no_band", true}});
  }
  if (base::Is(err, theater::ErrNoFolder) || base::Is(err, theater::ErrNoChanges) ||
      base::Is(err, theater::ErrNoLinks)) {
    return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
  }
  if (base::Is(err, theater::ErrStale) || base::Is(err, theater::ErrMovedOn)) {
    // As gives null for an error without a Refused; current is then null, but the key stays.
    const theater::Refused* refused = base::As<theater::Refused>(err);
    base::Json current = refused ? base::Json(refused->Current) : base::Json(nullptr);
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"current", std::move(current)}});
  }
  admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
}

}  // namespace tovanel::theater::web
