#pragma once
// Serving a group of long-running services together.
//
//   std::vector<app::Service> services{app::ServiceOf("hub", hub), app::ServiceOf("refresher", refresher)};
//   base::Error err = app::RunAll(stop, services);   // "stopped: <first failure>", or none
//
// Every service runs on its own thread with the group's stop token, which is
// requested by the caller's stop or by the first service that fails; RunAll
// returns once every thread has ended.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::app {

// A long-running part: serves until its stop token is requested and returns
// soon after, with no error or one that is (or wraps) base::ErrStopped. An
// error ends the group. So does an end before the group is asked to stop,
// with or without an error, said with the service's name: a listener or a
// reader that ended while the rest went on would leave the engine half up
// and silent. Only a service marked EndsWhenDone (a file read once at start)
// may end early, with no error, by itself.
struct Service {
  std::string Name;
  std::function<base::Error(std::stop_token)> Serve;
  bool EndsWhenDone = false;
};

// A service over any object with `base::Error Serve(std::stop_token)`, kept
// alive by the service.
template <class T>
Service ServiceOf(std::string name, std::shared_ptr<T> s) {
  return Service{std::move(name), [s = std::move(s)](std::stop_token stop) { return s->Serve(stop); }};
}

// Serves every service until stop is requested or one fails or ends, and
// returns after all have returned: "stopped: " and the first failure (such
// as "stopped: admin ended on its own"), or no error.
base::Error RunAll(std::stop_token stop, const std::vector<Service>& services);

// A stop source that is also requested when its parent is. Not movable.
class ChildStop {
 public:
  explicit ChildStop(std::stop_token parent) : cb_(std::move(parent), Requester{&src_}) {}
  ChildStop(const ChildStop&) = delete;
  ChildStop& operator=(const ChildStop&) = delete;

  std::stop_token Token() const { return src_.get_token(); }
  void RequestStop() { src_.request_stop(); }
  bool StopRequested() const { return src_.stop_requested(); }

 private:
  struct Requester {
    std::stop_source* Src;
    void operator()() const { Src->request_stop(); }
  };
  std::stop_source src_;
  std::stop_callback<Requester> cb_;
};

}  // namespace tovanel::app
