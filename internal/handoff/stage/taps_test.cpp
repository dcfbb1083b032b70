#include "internal/handoff/stage/taps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovanel::handoff::stage {
namespace {

// Several taps sent as one step land where the same taps one by one would:
// each from where the last left it, stopping at the window's edge, and up
// from off the first goes to the link's level, not a step above off.
TEST(LevelAfter, TapsSentTogetherKeepTheLimits) {
  const Level lv{.Path = "/ch/1/fdr", .Label = "Vocal", .Base = -10, .Step = 2};
  struct Case {
    const char* name;
    double present;
    int dir, taps;
    std::optional<double> want;
  } cases[] = {
      {"one tap up", -10, +1, 1, -8},
      {"three taps up", -10, +1, 3, -4},
      {"three taps stop at the top", -6, +1, 3, -4},
      {"at the top goes no further", -4, +1, 1, std::nullopt},
      {"three taps down stop at the bottom", -14, -1, 3, -16},
      {"at the bottom goes no further", -16, -1, 2, std::nullopt},
      {"up from off goes to the link's level first", kLevelOff, +1, 2, -8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelAfter(lv, c.present, c.dir, c.taps), c.want) << c.name;
  }
}

TEST(LevelWords, SayTheMoveOrWhereItLanded) {
  Link l;
  l.Kind = "mix";
  l.Grant.Mix = "/bus/3";
  l.Grant.Feedback = "/main/1/fdr";
  struct Case {
    Level lv;
    double present, next;
    std::string want;
  } cases[] = {
      {{.Path = "/ch/1/fdr", .Label = "Vocal", .Base = -10, .Step = 1}, -10, -8, "Vocal 2 dB louder"},
      {{.Path = "/ch/1/fdr", .Label = "Vocal", .Base = -10, .Step = 1}, -10, -10.5, "Vocal 0.5 dB quieter"},
      {{.Path = "/ch/1/fdr", .Label = "", .Base = -10, .Step = 1}, -10, -9, "The level 1 dB louder"},
      {{.Path = "/main/1/fdr", .Label = "Mains", .Base = 0, .Step = 1}, 0, -1, "Overall volume 1 dB quieter"},
      {{.Path = "/bus/3/fdr", .Label = "Bus 3", .Base = 0, .Step = 1}, 0, 1, "Master 1 dB louder"},
      {{.Path = "/ch/1/fdr", .Label = "Vocal", .Base = -10, .Step = 1}, kLevelOff, -10, "Vocal up to \u221210 dB"},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelWords(l, c.lv, c.present, c.next), c.want) << c.want;
}

}  // namespace
}  // namespace tovanel::handoff::stage
