#pragma once
// The set-up the planning session tests share: a planning store in a
// private folder, a fake clock, and a show "gala" started as a session.

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>

#include "internal/base/clock.h"
#include "internal/planning/session.h"
#include "internal/planning/store.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/sim.h"

namespace tovanel::planning::sessiontest {

// The simulator's built-in console, read once.
inline const wingsim::Snapshot& builtin() {
  static const wingsim::Snapshot snap = [] {
    auto s = wingsim::Builtin();
    EXPECT_TRUE(s) << s.error().Message();
    return s ? *s : wingsim::Snapshot{};
  }();
  return snap;
}

class SessionTest : public testkit::TempDirTest {
 protected:
  base::FakeClock clock;
  Store store{dir + "/planning", &clock};
  std::stop_source stop;

  ~SessionTest() override { stop.request_stop(); }

  // A show "gala" whose console is snap.
  void makeShow(const wingsim::Snapshot& snap, const std::string& band = "") {
    Write("planning/shows/gala/show.json",
          R"({"id":"gala","name":"Gala","date":"2026-10-04","band":")" + band + R"("})");
    ASSERT_FALSE(snap.Save(Path("planning/shows/gala/console.json.gz")));
  }

  std::unique_ptr<Session> start() {
    auto s = StartSession(stop.get_token(), store, "gala", nullptr, &clock);
    EXPECT_TRUE(s) << s.error().Message();
    return s ? std::move(*s) : nullptr;
  }
};

}  // namespace tovanel::planning::sessiontest
