#pragma once
// What the client tells the reader about its errors beyond their types.

#include "internal/base/error.h"

namespace tovanel::claude {

// Wrapped under a decoding failure whose text was no JSON at all (not JSON
// of the wrong shape), so that the words for it can tell the two apart.
inline const base::Error ErrAnswerSyntax = base::NewError("claude: the answer is no JSON");

}  // namespace tovanel::claude
