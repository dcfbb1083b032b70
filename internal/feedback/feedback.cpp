#include "internal/feedback/feedback.h"

#include "internal/base/record_json.h"

namespace tovanel::feedback {

void to_json(base::Json& j, const Channel& v) { base::ToJSON(j, v); }

}  // namespace tovanel::feedback
