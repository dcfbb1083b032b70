#pragma once
// What the volunteer-mix tests share: a stage service on a console read
// value by value, with no band file, whose channels are Guitar, Keys and
// Bass (music) and Pastor (talking), all assigned to main 1, and buses 1
// to 4 named so that buses 5 and 6 are the first free ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/stage/volunteer/volunteer.h"

namespace tovanel::stage::stage_test {

class VolunteerTest : public CacheServiceTest {
 protected:
  explicit VolunteerTest(std::string_view dir) : CacheServiceTest(dir) {
    const std::vector<std::string> names = {"Guitar", "Keys", "Bass", "", "Pastor"};
    const std::vector<double> levels = {0, -5, -12, 0, 0};
    for (int ch = 1; ch <= 5; ++ch) {
      if (names[ch - 1].empty()) continue;
      const std::string at = fmt::format("/ch/{}", ch);
      Put(at + "/name", names[ch - 1]);
      Put(at + "/fdr", 0.0);
      Put(at + "/mute", 0.0);
      Put(at + "/pan", 0.0);
      Put(at + "/main/1/on", 1.0);
      Put(at + "/main/1/lvl", levels[ch - 1]);
      Put(at + "/main/1/pre", 0.0);
    }
    for (int bus = 1; bus <= 4; ++bus) Put(fmt::format("/bus/{}/name", bus), fmt::format("FX{}", bus));
    Put("/main/1/fdr", 0.0);
  }

  // A group bus fed by the channels at 0 dB, into main 1 alone at 0 dB.
  void GroupBus(int bus, const std::string& name, const std::vector<int>& channels, double fader) {
    const std::string at = fmt::format("/bus/{}", bus);
    Put(at + "/name", name);
    Put(at + "/fdr", fader);
    Put(at + "/mute", 0.0);
    Put(at + "/main/1/on", 1.0);
    Put(at + "/main/1/lvl", 0.0);
    for (int ch : channels) {
      Put(fmt::format("/ch/{}/main/1/on", ch), 0.0);
      Put(fmt::format("/ch/{}/send/{}/on", ch, bus), 1.0);
      Put(fmt::format("/ch/{}/send/{}/lvl", ch, bus), 0.0);
    }
  }

  // Parametric bands 1 to 4 of the strip flat at 1 kHz, the EQ on.
  void FlatEQ(const std::string& strip) {
    Put(strip + "/eq/on", 1.0);
    for (int b = 1; b <= 4; ++b) {
      Put(fmt::format("{}/eq/{}f", strip, b), 1000.0);
      Put(fmt::format("{}/eq/{}g", strip, b), 0.0);
      Put(fmt::format("{}/eq/{}q", strip, b), 1.0);
    }
  }

  // The changes of a plan written into the cache, as the console's echo
  // would leave them.
  template <class Plan>
  void Took(const Plan& plan) {
    for (const auto& c : plan.Changes) Put(c.Path, c.Value);
  }

  volunteer::GroupsView View(std::string_view mix = "") {
    auto v = volunteer::GroupsIn(svc_, mix);
    EXPECT_TRUE(v) << v.error().Message();
    return v ? *v : volunteer::GroupsView{};
  }
};

}  // namespace tovanel::stage::stage_test
