#pragma once
// Whole-list saves: a page that replaces a list sends back the version of
// the list it read, and a list that changed since is refused, so that of
// two browsers editing one list the second is told, not silently
// overwritten.
//
//   base::MutexLock lock(store.ListSaves());  // the list's own store holds the turn
//   if (admin::RefuseStale(w, admin::SentVersion(body), list_now, stage::ErrStale)) return;
//   ... write the list ...
//   admin::WriteJSON(w, base::Json{{"version", admin::ListVersion(list_after)}});

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin {

// The version of a list as a page read it: 16 hexadecimal digits of the
// SHA-256 of its JSON text.
std::string ListVersion(const base::Json& list);
// The body's "version", none when it has none; text or null, else it throws
// (the web API answers 400).
std::optional<std::string> SentVersion(const base::Json& body);
// When a version was sent and the list is now another (now: its JSON):
// answers 409 with stale's sentence, "stale": true and the list's version
// now, and returns true.
bool RefuseStale(httpd::ResponseWriter& w, const std::optional<std::string>& sent, const base::Json& now,
                 const base::Error& stale);

}  // namespace tovanel::admin
