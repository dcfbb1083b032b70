#pragma once
// A feature's handlers registered on a route table over one shared copy of
// the feature's context, so each handler reads the services it was given.

#include <memory>
#include <utility>

#include "internal/httpd/router.h"

namespace tovanel::stage::web {

template <class Context>
class Handlers {
 public:
  using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);

  Handlers(Context c, httpd::Router& t) : context_(std::make_shared<const Context>(std::move(c))), t_(t) {}

  void On(const char* pattern, httpd::Marks marks, Handler h) {
    t_.Handle(pattern, marks, [c = context_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
  }

 private:
  std::shared_ptr<const Context> context_;
  httpd::Router& t_;
};

}  // namespace tovanel::stage::web
