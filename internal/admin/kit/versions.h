#pragma once
// Whole-list saves: a page that replaces a list sends back the version of
// the list it read; the feature's store checks it under its own turn
// (base/listsave.h) and refuses a list that changed since. The room decodes
// the version and answers the refusal:
//
//   auto [card, err] = store.SetAt(name, ..., admin::kit::SentVersion(body));
//   if (admin::kit::AnswerStale(w, err)) return;

#include <functional>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/listsave.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

// The version of a list as a page read it (base::ListVersion).
inline std::string ListVersion(const base::Json& list) { return base::ListVersion(list); }
// The body's "version", none when it has none; text or null, else it throws
// (the web API answers 400).
std::optional<std::string> SentVersion(const base::Json& body);
// When err is a stale save (base::StaleSave): answers 409 with its
// sentence, "stale": true and the list's version now (and what more adds,
// such as the state the page redraws from), and returns true.
bool AnswerStale(httpd::ResponseWriter& w, const base::Error& err,
                 const std::function<void(base::Json&)>& more = {});

}  // namespace tovanel::admin::kit
