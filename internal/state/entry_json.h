#pragma once
// A state entry's JSON text written straight into a writer, for pages that
// list many (the state page's 500 values), apart from cache.h so that the
// many readers of the cache don't take the writer in.

#include "internal/base/json.h"
#include "internal/state/cache.h"

namespace tovanel::state {

// The entry as to_json makes it, written into w where a value goes, without
// the tree.
void WriteJSON(base::JSONWriter& w, const Entry& e);

}  // namespace tovanel::state
