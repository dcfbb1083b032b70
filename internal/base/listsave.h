#pragma once
// Versioned saves of a whole list: a page that replaces a list sends back
// the version of the list it read, and the store refuses the save when the
// list changed since, so that of two browsers editing one list the second
// is told, not silently overwritten. The check and the write run under the
// store's own turn for its lists, so of two saves sent with one version
// exactly one passes.
//
//   base::Error err = base::SaveListAt(saves_, version, ErrCardStale,
//       [&]() -> base::Result<base::Json> { return DetailsNow(name); },
//       [&] { return Set(name, phone, email).second; });
//   if (auto* stale = base::As<base::StaleSave>(err)) ... stale->Now ...

#include <functional>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"

namespace tovanel::base {

// The version of a list as a page reads it: 16 hexadecimal digits of the
// SHA-256 of its JSON text.
std::string ListVersion(const Json& list);

// A save refused because the list changed since the version it was sent
// with. Its text is the feature's sentence (Is finds that sentence through
// it); Now is the list's version now, for the page to read again.
struct StaleSave {
  Error Sentence;
  std::string Now;
  std::string Message() const { return Sentence.Message(); }
};

// No error when no version was sent (a page that keeps none: the save
// goes ahead as before versions) or when sent is now's version; else a
// StaleSave of stale.
Error CheckListVersion(const std::optional<std::string>& sent, const Json& now, const Error& stale);

// Holds turn from reading the list to writing it: now reads the list as
// stored (its error is returned and nothing is saved), CheckListVersion
// decides, and save runs only when it passes. now is not called when no
// version was sent.
Error SaveListAt(Mutex& turn, const std::optional<std::string>& sent, const Error& stale,
                 const std::function<Result<Json>()>& now, const std::function<Error()>& save) EXCLUDES(turn);

}  // namespace tovanel::base
