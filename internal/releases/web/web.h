#pragma once
// What's new: the release notes built into the engine since the version a
// browser last saw, worded for the current edition (GET /api/whatsnew).

#include <functional>
#include <memory>
#include <string>

#include "internal/admin/kit/routes.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::releases::web {

struct Context {
  // The current edition, which the notes are worded for; unset: no
  // edition's ("").
  std::function<std::string()> Edition{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/whatsnew.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::releases::web
