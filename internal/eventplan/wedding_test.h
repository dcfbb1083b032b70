#pragma once
// The wedding the events' tests run: its band file (the officiant, the
// reader, the couple and the music), which the routes' tests put on a
// stage of their own, a segment of the run of show, and a fixture for the
// GO on the simulated console with the stage, the change service and the
// events store as the engine wires them.
//
//   class AheadTest : public eventplan::WeddingTest {};
//   // in a test: Console(); Start("w"); Event e = Save(ev); auto go = Go(e, "s1");

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/time.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/service_test.h"
#include "internal/eventplan/store.h"
#include "internal/osc/osc.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::eventplan {

inline constexpr std::string_view kWeddingBand = R"(band: Smith wedding
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Officiant
    sources:
      - {name: OFFICIANT LAV, kind: vocal-mic, channel: 1}
  - name: Reader
    sources:
      - {name: READER HH, kind: vocal-mic, channel: 2}
  - name: Couple
    sources:
      - {name: BRIDE LAV, kind: vocal-mic, channel: 3}
      - {name: GROOM HH, kind: vocal-mic, channel: 4}
playback:
  sources:
    - {name: Walk-in L, kind: playback, channel: 5}
    - {name: Video, kind: playback, channel: 6}
)";

inline Segment WeddingSeg(std::string id, std::string time, std::string name, std::vector<Action> actions) {
  return {.ID = std::move(id),
          .Time = std::move(time),
          .Name = std::move(name),
          .Kind = "other",
          .Actions = std::move(actions)};
}

class WeddingTest : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(base::EnsureDir(dir_.Path("data"), 0750));
    ASSERT_FALSE(base::WriteFileAtomic(dir_.Path("band.yaml"), kWeddingBand, 0640));
    // A band file written this moment is read again on every ask, as one
    // that may still be being written; an event's is long settled.
    std::filesystem::last_write_time(dir_.Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    stage_->SetBandFile(dir_.Path("band.yaml"));
  }

  // The console as the wedding starts, read whole: every mic muted, the
  // music at 0 dB into main 1 alone (and what Desk adds).
  void Console() {
    Desk();
    if (HasFatalFailure()) return;
    Fill();
  }
  virtual void Desk() {
    const char* names[] = {"Officiant", "Reader", "Bride", "Groom", "Walk-in", "Video"};
    for (int ch = 1; ch <= 6; ++ch) {
      const std::string at = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(at + "/name", std::string(names[ch - 1])));
      ASSERT_FALSE(sim_->Sim().Set(at + "/mute", int32_t{ch <= 4 ? 1 : 0}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0f));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0f));
      for (int main = 2; main <= 4; ++main) {
        ASSERT_FALSE(sim_->Sim().Set(at + "/main/" + std::to_string(main) + "/on", int32_t{0}));
      }
    }
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0f));
  }

  // A service on a store of its own, as the engine starts one.
  void Start(const std::string& name) {
    events_ = std::make_shared<Store>();
    events_->File = dir_.Path("data/" + name + ".json");
    events_->clock = &wall_;
    change_ = std::make_shared<assistant::Service>(svc_);
    stage_->Assistant = change_;
    service_ = std::make_shared<const Service>(Service::Parts{.Stage = stage_, .Events = events_});
  }

  Event Save(Event e) {
    auto [saved, err] = events_->Save(std::move(e));
    EXPECT_FALSE(err) << err.Message();
    return saved;
  }
  base::Result<LiveChange> Go(const Event& e, const std::string& segment, bool preview = false) {
    return service_->Go(ctx_, {.EventID = e.ID, .SegmentID = segment, .Rev = e.Rev, .Preview = preview});
  }
  std::string Armed() { return ServiceForTests::ArmedSegment(*service_); }
  // A desk move: the console changed and the cache told.
  void ByHand(const std::string& path, const osc::Value& v) {
    ASSERT_FALSE(sim_->Sim().Set(path, v));
    cache_->Set(path, v, "", std::string(state::kSourceEvent));
  }

  testkit::TempDir dir_{"eventwedding"};
  base::FakeClock wall_{base::Time::Date(2026, 6, 20, 18, 10, 0, 0, base::Zone::Local())};
  std::shared_ptr<Store> events_;
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<assistant::Service> change_;
  std::shared_ptr<const Service> service_;
};

}  // namespace tovanel::eventplan
