#pragma once
// The phone-only listener's record: where it listens, whether it waits to
// be started by hand, how to start it, and under its own lock whether it is
// up, its last error, when a link on it was last shown and when another
// computer last reached it. The run's phone site fills it; the phone pages
// read it (PhoneLinks::PhoneLocalView) and call Start. In front of the admin
// handler on that listener stands the web server's LocalPhoneHandler
// (admin/phone_gate.h).
//
//   auto local = std::make_shared<phones::PhoneLocal>();
//   local->Listen = "0.0.0.0:8090";
//   local->Gate = !marked;
//   local->Start = [site] { return site->Open(); };
//   links->Local = local;
//   site.Handler = admin::LocalPhoneHandler(links, srv->Handler());

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::phones {

// What a phone on this Wi-Fi is told when the listener can't open.
inline constexpr std::string_view kLocalCantConnect = "Phones on this Wi-Fi can't connect: ";

class PhoneLocal {
 public:
  // Set once before the server runs.
  std::string Listen;                  // phones.listen
  bool Gate = false;                   // waits for Start before it opens
  std::function<base::Error()> Start;  // opens the listener; may be unset

  struct State {
    bool Up = false;
    std::string Error;  // the last failure's text; "" for none
    base::Time Shown{};  // a link on the listener last handed out; zero: never
    base::Time Seen{};   // another computer last reached it; zero: never
  };

  // Records whether the listener is up and the last error (none: "").
  void SetUp(bool up, const base::Error& err) EXCLUDES(mu_);
  // A link on the listener is shown at that time; a phone reached it then.
  void MarkShown(base::Time at) EXCLUDES(mu_);
  void MarkSeen(base::Time at) EXCLUDES(mu_);
  // All four, read in one hold.
  State Now() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;  // a leaf
  State s_ GUARDED_BY(mu_);
};

}  // namespace tovanel::phones
