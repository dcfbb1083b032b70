// The JSON of the read model's records, from their field descriptions.

#include "internal/assistant/model.h"
#include "internal/base/record_json.h"

namespace tovanel::assistant {

void to_json(base::Json& j, const Route& r) { base::ToJSON(j, r); }
void to_json(base::Json& j, const Strip& s) { base::ToJSON(j, s); }
void to_json(base::Json& j, const Match& m) { base::ToJSON(j, m); }
void from_json(const base::Json& j, Route& r) { base::FromJSON(j, r); }
void from_json(const base::Json& j, Strip& s) { base::FromJSON(j, s); }
void from_json(const base::Json& j, Match& m) { base::FromJSON(j, m); }

}  // namespace tovanel::assistant
