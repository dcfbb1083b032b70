/*
 * Checks that a cue read from JSON is written back as the same text, and that empty fields leave
 * no keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/cues/cue.h"

namespace tovanel::cues {
namespace {

TEST(Cue, KeysInTheLibrarysOrderAndBackUnchanged) {
  const char* text =
      R"({"id":"c3","name":"Intro","notes":"soft","unmute":["/ch/5"],"levels":[{"path":"/ch/5","db":-6}],)"
      R"("lead":"/ch/5","leads":[{"label":"Ana","path":"/ch/5"}],"track":2,"do":["rooms-unmute"],)"
      R"("updated":"2026-12-18T03:00:00Z"})";
  // Compared as text further down, so the order of the keys and the form of numbers such as -6
  // count too.
  const Cue c = base::Json::parse(text).get<Cue>();
  EXPECT_EQ(c.Changes.Levels, (std::vector<Level>{{"/ch/5", -6}}));
  auto back = base::MarshalJSON(base::Json(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
}

TEST(Cue, EmptyChangesAndNotesAreLeftOut) {
  // updated stays in the object although it is empty.
  EXPECT_EQ(base::Json(Cue{.ID = "c1", .Name = "Walk-in"}).dump(), R"({"id":"c1","name":"Walk-in","updated":""})");
}

}  // namespace
}  // namespace tovanel::cues
