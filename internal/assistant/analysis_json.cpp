// The JSON of the analyses' records, from their field descriptions.

#include "internal/assistant/chain.h"
#include "internal/base/record_json.h"

namespace tovanel::assistant {

// Lets the JSON library convert the analyses' records both ways: it finds these overloads by
// argument-dependent lookup, as when base::Json(record) is built, so they must stay in the
// namespace of the record types. Every overload only forwards to base::ToJSON or base::FromJSON,
// and a list of records converts element by element through the overload of its element type.
void to_json(base::Json& j, const Finding& f) { base::ToJSON(j, f); }
void to_json(base::Json& j, const Stage& s) { base::ToJSON(j, s); }
void to_json(base::Json& j, const Path& p) { base::ToJSON(j, p); }
void to_json(base::Json& j, const Explanation& e) { base::ToJSON(j, e); }
void to_json(base::Json& j, const ChainParam& p) { base::ToJSON(j, p); }
void to_json(base::Json& j, const ChainStage& s) { base::ToJSON(j, s); }
void to_json(base::Json& j, const ChainNode& n) { base::ToJSON(j, n); }
void to_json(base::Json& j, const ChainLink& l) { base::ToJSON(j, l); }
void to_json(base::Json& j, const Contributor& c) { base::ToJSON(j, c); }
void to_json(base::Json& j, const Chain& c) { base::ToJSON(j, c); }

// Reading fills a record the caller already holds; the library's get<T>() default-constructs one
// first. Nothing is checked or caught here, so an exception from base::FromJSON reaches the
// caller.
void from_json(const base::Json& j, Finding& f) { base::FromJSON(j, f); }
void from_json(const base::Json& j, Stage& s) { base::FromJSON(j, s); }
void from_json(const base::Json& j, Path& p) { base::FromJSON(j, p); }
void from_json(const base::Json& j, Explanation& e) { base::FromJSON(j, e); }
void from_json(const base::Json& j, ChainParam& p) { base::FromJSON(j, p); }
void from_json(const base::Json& j, ChainStage& s) { base::FromJSON(j, s); }
void from_json(const base::Json& j, ChainNode& n) { base::FromJSON(j, n); }
void from_json(const base::Json& j, ChainLink& l) { base::FromJSON(j, l); }
void from_json(const base::Json& j, Contributor& c) { base::FromJSON(j, c); }
void from_json(const base::Json& j, Chain& c) { base::FromJSON(j, c); }

}  // namespace tovanel::assistant
