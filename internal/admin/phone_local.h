#pragma once
// The phone-only listener's shared state: where it listens, whether it
// waits to be started by hand, how to start it, and under its lock whether
// it is up, its last error and when and from where a phone was last seen.
// The run's phone site fills it; the phone pages read it and call Start.
//
//   auto local = std::make_shared<admin::PhoneLocal>();
//   local->Listen = "0.0.0.0:8090";
//   local->Gate = !marked;
//   local->Start = [site] { return site->Open(); };
//   srv->PhoneLocal = local;

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tovanel::admin {

class PhoneLocal {
 public:
  std::string Listen;                 // phones.listen
  bool Gate = false;                  // waits for Start before it opens
  std::function<base::Error()> Start;  // opens the listener; may be unset

  struct View {
    bool Up = false;
    std::string Error;  // the last failure's text; "" for none
    base::Time LastSeen{};
    std::string LastFrom;  // the phone's address
  };

  // Records whether the listener is up and the last error (none: "").
  void SetUp(bool up, const base::Error& err);
  // Notes a phone's request from that address now.
  void Seen(std::string_view from, base::Time at);
  View Now() const;

 private:
  mutable std::mutex mu_;
  View v_;
};

}  // namespace tovanel::admin
