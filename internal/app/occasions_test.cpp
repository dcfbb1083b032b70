// The seams the rest of the engine reads the service plans through: today's
// service for the current gig, and whether the show is live.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/goplan/live.h"
#include "internal/app/adapters.h"
#include "internal/app/stagepages.h"
#include "internal/base/files.h"
#include "internal/stage/floor/gig.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::app {
namespace {

constexpr const char* kServicesBand = R"(band: Riverside Band
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    position: {x_m: 0, y_m: 1.2}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
  - name: Otto
    role: drums
    position: {x_m: 2, y_m: 3}
    sources:
      - {name: Otto.KICK, kind: instrument-mic, port: A.2, channel: 2}
)";

// Joins a plan store and a stage service in one temporary directory. The tests change the clock,
// the lock flag or the stored state, then ask again.
class PlanSeams : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // Reads the flag at each call, so a test can lock the rack after the seams are built.
    svc_->RackLocked = [this] { return locked_; };
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), kServicesBand, 0640));
    svc_->SetBandFile(Path("band.yaml"));
    plans_->File = Path("services.json");
    plans_->clock = &clock_;
  }
  std::optional<stage::floor::Gig> Gig(const Occasions& services) {
    return stage::floor::CurrentGig({.Services = services}, svc_.get(), "church");
  }
  bool locked_ = false;
  // A quarter past eight on the day the first two services are planned for, before their ten
  // o'clock start.
  base::FakeClock clock_{base::Time::Date(2026, 10, 4, 8, 15, 0, 0, base::Zone::UTC())};
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
};

// The seams the rest of the engine reads the plans through: today's
// service for the current gig, and whether a service is running.
TEST_F(PlanSeams, TodayAndWhetherAServiceIsRunning) {
  EXPECT_FALSE(PlanOccasions(nullptr).Now) << "no store, no occasions";
  // Built once and called after each change below, so it has to work out its answer anew at every
  // call.
  const std::function<std::string()> live = stage::goplan::LiveWhyOf(svc_, plans_);
  EXPECT_EQ(live(), "") << "nothing planned";
  EXPECT_EQ(stage::goplan::LiveWhyOf(nullptr, nullptr)(), "");

  // Saves a plan with a single start item and returns the ID the store gave it. A failed save is
  // only an EXPECT, because gtest's ASSERT can't be used in a lambda that returns a value.
  auto made = [&](const std::string& date, const std::string& title) {
    serviceplan::Service s{.Date = date, .Title = title};
    s.Timeline = {{.Time = "10:00", .Name = "Service start", .Kind = "start"}};
    auto [saved, err] = plans_->Save(s);
    EXPECT_FALSE(err) << err.Message();
    return saved.ID;
  };
  // Two services share a date, so today's has to be chosen between them: the first saved is
  // expected until it is finished.
  const std::string first = made("2026-10-04", "Sunday Worship");
  const std::string second = made("2026-10-04", "Evensong");
  made("2026-10-11", "Next week");

  const Occasions o = PlanOccasions(plans_);
  EXPECT_EQ(o.Now(), clock_.Now()) << "the store's clock";
  auto all = o.View();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[2].Title, "Next week");
  auto today = o.Today("2026-10-04");
  // The outer check is for a failed read, the inner one for a day without a service.
  ASSERT_TRUE(today && *today);
  EXPECT_EQ((*today)->ID, first);
  EXPECT_EQ(live(), "") << "planned, not started";

  auto gig = Gig(o);
  ASSERT_TRUE(gig);
  EXPECT_EQ(gig->Key, "service:" + first);
  EXPECT_EQ(gig->Label, "Sunday Worship");

  // A position alone, with no start time set, already counts as running.
  ASSERT_TRUE(plans_->UpdateState(first, [](golive::live::ServiceState& st) { st.At = "p1"; }).has_value());
  EXPECT_EQ(live(), "\"Sunday Worship\" is running") << "on GO";
  ASSERT_TRUE(plans_
                   ->UpdateState(first,
                                 [&](golive::live::ServiceState& st) {
                                   // The position is emptied so that the start time alone has to
                                   // make the service count as running.
                                   st.At.clear();
                                   st.StartedAt = clock_.Now();
                                 })
                   .has_value());
  EXPECT_EQ(live(), "\"Sunday Worship\" is running") << "started";
  // The service is still running here, so this also shows that the lock's reason comes before the
  // service's.
  locked_ = true;
  EXPECT_EQ(live(), "The rack is locked");
  locked_ = false;

  // The start time stays set, so the finished flag has to outweigh it.
  ASSERT_TRUE(plans_->UpdateState(first, [](golive::live::ServiceState& st) { st.Finished = true; }).has_value());
  EXPECT_EQ(live(), "") << "today's service is now the one not finished, which hasn't started";
  gig = Gig(o);
  ASSERT_TRUE(gig);
  EXPECT_EQ(gig->Key, "service:" + second);
  ASSERT_TRUE(
      plans_->UpdateState(second, [&](golive::live::ServiceState& st) { st.StartedAt = clock_.Now(); }).has_value());
  EXPECT_EQ(live(), "\"Evensong\" is running");

  // Evensong is still marked as started, but nothing is planned for 5 October, so its state must
  // not carry over.
  clock_.Set(base::Time::Date(2026, 10, 5, 9, 0, 0, 0, base::Zone::UTC()));
  EXPECT_EQ(live(), "") << "another day";
  // Broken JSON goes in while the clock is a day ahead. Back on 4 October, Evensong would count as
  // running again, so the empty answer comes from the unreadable state and not from the date.
  Write("golive.json", "{");
  clock_.Set(base::Time::Date(2026, 10, 4, 9, 0, 0, 0, base::Zone::UTC()));
  EXPECT_EQ(live(), "") << "a state that can't be read";
}

// The quotes inside a title come out with a backslash before them, within the outer quotes that
// every title gets.
TEST_F(PlanSeams, ARunningServicesTitleIsQuotedWithItsEscapes) {
  serviceplan::Service s{.Date = "2026-10-04", .Title = "Say \"Amen\""};
  s.Timeline = {{.Time = "10:00", .Name = "Service start", .Kind = "start"}};
  auto [saved, err] = plans_->Save(s);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(
      plans_->UpdateState(saved.ID, [&](golive::live::ServiceState& st) { st.StartedAt = clock_.Now(); }).has_value());
  EXPECT_EQ(stage::goplan::LiveWhyOf(svc_, plans_)(), "\"Say \\\"Amen\\\"\" is running");
}

}  // namespace
}  // namespace tovanel::app
