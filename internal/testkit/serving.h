#pragma once
// A service's Serve(stop_token) on a thread of its own for a test. Stop asks
// it to stop, waits for it, and fails the test when Serve returned an error.
// Declared after the service it runs, so that it stops first.
//
//   testkit::Serving serving;
//   serving.Start(relay);        // relay.Serve on its own thread
//   void TearDown() override { serving.Stop(); }

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "internal/base/error.h"

namespace tovanel::testkit {

class Serving {
 public:
  template <class Service>
  void Start(Service& service) {
    Stop();
    thread_ = std::jthread([this, &service](std::stop_token stop) { err_ = service.Serve(stop); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
    EXPECT_FALSE(err_) << "Serve ended with: " << err_.Message();
    err_ = {};
  }
  bool Running() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
  base::Error err_;
};

}  // namespace tovanel::testkit
