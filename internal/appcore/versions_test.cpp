// Version texts as the app cleans them, and the engine's words.

#include "internal/appcore/versions.h"

#include <gtest/gtest.h>

namespace tovanel::appcore {
namespace {

TEST(Versions, Clean) {
  // The rows fix the order of the steps: white space goes first, then an empty text or "dev" means
  // no version, and only then one lower-case v comes off. So "v" gives "" and "vdev" gives "dev",
  // not none.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"v1.2.3", "1.2.3"},
      {" \tv1.2.3\r\n", "1.2.3"},
      {"vv1.2.3", "v1.2.3"},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"dev", std::nullopt},
      {"Dev", "Dev"},
      {"v", ""},
      {"vdev", "dev"},
      {"V1.2", "V1.2"},
  };
  for (const auto& [in, want] : cases) {
    std::optional<std::string_view> arg;
    // The view points into the table's string, and arg stays unset for a missing input, which
    // keeps none apart from "".
    if (in) arg = *in;
    EXPECT_EQ(Versions::Clean(arg), want) << in.value_or("(none)");
  }
}

TEST(Versions, FromEngineOutput) {
  // A space or a run of newlines ends the first word, but a tab doesn't, so "tovanel\t0.4.8" has
  // no second word to clean.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"tovanel 0.4.8 (abc1234, 2026-01-31)\n", "0.4.8"},
      {"tovanel", std::nullopt},
      {"tovanel\n\n\nv0.4.9", "0.4.9"},
      {"tovanel\t0.4.8", std::nullopt},
      {"", std::nullopt},
      {"tovanel dev\n", std::nullopt},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(Versions::FromEngineOutput(out), want) << out;
}

TEST(EngineWords, TakesOnlyWordsItKnows) {
  EngineWords words;
  EXPECT_EQ(words.SetupPage(), "Soundcheck");
  EXPECT_EQ(words.BandFiles(), "band files");
  words.Take(std::nullopt);
  words.Take(std::map<std::string, std::string>{});
  // An empty value for a known key and a key it doesn't know both leave the defaults standing.
  words.Take(std::map<std::string, std::string>{{"setup_page", ""}, {"main_room", "Sanctuary"}});
  EXPECT_EQ(words.SetupPage(), "Soundcheck");
  words.Take(std::map<std::string, std::string>{{"setup_page", "Rehearsal"}, {"band_files", "team files"}});
  EXPECT_EQ(words.SetupPage(), "Rehearsal");
  EXPECT_EQ(words.BandFiles(), "team files");
}

}  // namespace
}  // namespace tovanel::appcore
