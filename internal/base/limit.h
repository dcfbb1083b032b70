#pragma once
// A stop signal that also fires after a time limit on a clock, for work that
// must end on its own even when nobody stops it: a feed read, a console
// capture, a comparison.
//
//   base::LimitedStop limit(stop, 45s);
//   client.FetchChannel(limit.Token(), url, "");
//
// The limit is watched by a thread of its own, joined when the object goes.

#include <functional>
#include <stop_token>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/text.h"

namespace tovanel::base {

class LimitedStop {
 public:
  // clock nullptr: the system's.
  LimitedStop(std::stop_token parent, Duration limit, Clock* clock = nullptr);
  ~LimitedStop();
  LimitedStop(const LimitedStop&) = delete;
  LimitedStop& operator=(const LimitedStop&) = delete;

  std::stop_token Token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> link_;
  std::jthread timer_;
};

}  // namespace tovanel::base
