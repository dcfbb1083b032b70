// The changeover's house music through the rack's Walk-in music cue, over a
// real manager on a console held in a map: a cue the console takes but
// whose read-back it never answers has played, its entry journalled
// unconfirmed and said with what is unsure, not as a cue that didn't play.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/app/adapters.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/stageconsole.h"
#include "internal/macros/macros_test.h"

namespace tovanel::app {
namespace {

using WalkInCue = macros::MacrosTest;

TEST_F(WalkInCue, PlayedConfirmedOrNotItHasPlayed) {
  Stored("Walk-in music", {{"/ch/1/fdr", -10.0, 0}});
  auto co = changeover::ConsoleOf({.Macros = WalkInCuesOf(m)});
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "no read-back answered" : "confirmed");
    Have("/ch/1/fdr", -30.0);
    console->Quiet = quiet;
    const size_t entries = Entries().size();
    auto played = co->PlayMusic(assistant::Context());
    console->Quiet = false;
    ASSERT_TRUE(played) << played.error().Message();
    EXPECT_EQ(console->At("/ch/1/fdr"), -10.0);
    const std::vector<assistant::Entry> now = Entries();
    ASSERT_EQ(now.size(), entries + 1);
    EXPECT_EQ(now.front().Reason, "macro: Walk-in music");
    ASSERT_EQ(now.front().Changes.size(), 1u);
    EXPECT_EQ(now.front().Changes[0].Unconfirmed, quiet);
    EXPECT_EQ(played->Entry, now.front().ID);
    if (!quiet) {
      EXPECT_FALSE(played->Unsure);
      continue;
    }
    ASSERT_TRUE(played->Unsure);
    EXPECT_EQ(played->Unsure->Message(),
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry " +
                  std::to_string(now.front().ID) + " in the history)");
  }
}

}  // namespace
}  // namespace tovanel::app
