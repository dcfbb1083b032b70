#pragma once
// How a feature puts its routes on the route table: each handler takes the
// feature's own context (the services it uses, nothing of the web server's
// own), and every route holds one shared copy of it.
//
//   struct LockPages { std::shared_ptr<locks::Store> Locks; std::shared_ptr<base::Logger> Log; };
//   void AddLock(const LockPages& p, httpd::ResponseWriter& w, httpd::Request& r);
//
//   admin::kit::RouteGroup LockRoutes(LockPages pages) {
//     return [pages = std::move(pages)](httpd::Router& t) {
//       admin::kit::Routes<LockPages> on(pages, t);
//       on("POST /api/locks/add", mark::kOperator, AddLock);   // what it touches: httpd/marks.h
//     };
//   }
//
// A route that changes what show mode holds still asks first: RefuseShowMode
// is its one refusal.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "internal/httpd/httpd.h"
#include "internal/httpd/router.h"

namespace tovanel::admin::kit {

// A feature's routes, put on the route table by the composition root's list
// of features.
using RouteGroup = std::function<void(httpd::Router& table)>;

template <class Context>
class Routes {
 public:
  Routes(Context ctx, httpd::Router& t) : ctx_(std::make_shared<const Context>(std::move(ctx))), t_(t) {}

  // h is called as h(context, w, r). A conflict is a fault of the feature's
  // patterns; the server reports it through its route errors.
  template <class Handler>
  void operator()(std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t_.Handle(pattern, marks,
                    [c = ctx_, h = std::move(h)](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
  }

  const Context& Ctx() const { return *ctx_; }

 private:
  std::shared_ptr<const Context> ctx_;
  httpd::Router& t_;
};

// The words of every refusal in show mode.
inline constexpr std::string_view kRackLocked =
    "The rack is locked: unlock it to change settings, saved setups or the band";

// While locked: answers 409 {error, show_mode, problems} and returns true;
// the caller stops.
bool RefuseShowMode(httpd::ResponseWriter& w, bool locked);
// The same, asking locked (unset: never locked).
bool RefuseShowMode(httpd::ResponseWriter& w, const std::function<bool()>& locked);

}  // namespace tovanel::admin::kit
