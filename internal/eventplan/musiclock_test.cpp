// The run's GOs and the Live page's controls on a console where a lock
// holds some of what they would change: what the lock holds is left as it
// is and said by its name, and the rest is made.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/wedding_test.h"
#include "internal/locks/locks.h"

namespace tovanel::eventplan {
namespace {

// The welcome (18:00) opens the officiant's lav, which lowers the music
// under it; the toast (19:00) closes it, which brings the music back.
Event LockedWedding() {
  Event e{.Date = "2026-06-20", .Title = "Wedding"};
  e.Segments = {WeddingSeg("s1", "18:00", "Welcome", {{.Kind = "mics-open", .Target = "Officiant"}}),
                WeddingSeg("s2", "19:00", "Toast", {{.Kind = "mics-close", .Target = "Officiant"}})};
  return e;
}

class MusicLockTest : public WeddingTest {};

// A lock on a music line taken while the music is down keeps that line
// down when a GO brings the music back: the line is said as left alone by
// its name, the rest of the segment is made, and the line stays ducked, so
// once unlocked the music comes back up to where it stood before.
TEST_F(MusicLockTest, ALockedLineStaysDownWhenTheMusicComesBack) {
  struct Case {
    const char* what;
    std::vector<std::string> locked;
    std::vector<std::string> words, skipped;
  };
  const std::vector<Case> cases = {
      {"the walk-in locked",
       {"/ch/5"},
       {"close the officiant's lav", "bring back Video"},
       {"Walk-in L is locked: left alone"}},
      {"every music line locked",
       {"/ch/5", "/ch/6"},
       {"close the officiant's lav"},
       {"Walk-in L is locked: left alone", "Video is locked: left alone"}},
  };
  const auto locked = [](const Case& c, const std::string& path) {
    return std::any_of(c.locked.begin(), c.locked.end(),
                       [&path](const std::string& strip) { return path.starts_with(strip + "/"); });
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Console());
    Start("musicup" + std::to_string(++run));
    const Event e = Save(LockedWedding());
    auto welcome = Go(e, "s1");
    ASSERT_TRUE(welcome) << welcome.error().Message();
    const std::map<std::string, double> ducked = welcome->Live.Ducked;
    ASSERT_FALSE(ducked.empty()) << "the welcome lowers the music";
    std::map<std::string, std::string> down;
    for (const auto& [path, was] : ducked) down[path] = SimText(path);

    auto locks = std::make_shared<locks::Store>();
    for (const std::string& strip : c.locked) {
      ASSERT_FALSE(locks->Add({.Target = strip, .Reason = "the music's own fade"}).second);
    }
    change_->Locks = assistant::LocksOf(locks);
    auto toast = Go(e, "s2");
    ASSERT_TRUE(toast) << toast.error().Message();
    EXPECT_EQ(toast->Plan.Words, c.words);
    EXPECT_EQ(toast->Plan.Skipped, c.skipped);
    EXPECT_EQ(toast->Plan.Notes, c.skipped);
    EXPECT_EQ(SimText("/ch/1/mute"), "1") << "the officiant's lav closed";
    std::map<std::string, double> still;
    for (const auto& [path, was] : ducked) {
      SCOPED_TRACE(path);
      if (locked(c, path)) {
        EXPECT_EQ(SimText(path), down[path]) << "held down by the lock";
        still[path] = was;
      } else {
        EXPECT_NEAR(std::stod(SimText(path)), was, 0.1) << "back up";
      }
    }
    auto view = service_->Live();
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_EQ(view->Room.Live.Ducked, still) << "the locked levels still ducked";

    change_->Locks = nullptr;
    auto up = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMusic, .On = false});
    ASSERT_TRUE(up) << up.error().Message();
    for (const auto& [path, was] : ducked) EXPECT_NEAR(std::stod(SimText(path)), was, 0.1) << path;
  }
}

}  // namespace
}  // namespace tovanel::eventplan
