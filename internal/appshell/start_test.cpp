// The start's order and its three endings, and a second launch's rule.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appshell/start.h"

namespace tovanel::appshell {
namespace {

using ::testing::ElementsAre;
using V = std::vector<std::string>;

// One start under chosen conditions. Go wires the hooks of an AppStart to write their names in
// did, so the order of the run reads as a list.
struct Launch {
  V did;
  bool config = false, splashOn = true, splashRuns = false, answers = false, child = false;
  std::optional<std::string> snapshots;
  bool menuCheck = false;

  V Go() {
    AppStart s;
    auto note = [this](std::string what) { return [this, what] { did.push_back(what); }; };
    s.leadAlerts = note("lead alerts");
    s.listener = note("listener");
    s.selfCheck = note("self check");
    s.updater = note("updater");
    s.snapshots = snapshots;
    s.runSnapshots = [this](const std::string& f) { did.push_back("snapshots " + f); };
    s.windowCheck = note("window check");
    s.menuCheck = note("menu check");
    s.menuCheckAsked = menuCheck;
    s.splashOn = [this] { return splashOn; };
    s.showSplash = note("splash");
    s.splashRunning = [this] { return splashRuns; };
    s.configExists = [this] { return config; };
    s.hasProcess = [this] { return child; };
    // Answers inside the call, so did is complete when Run returns.
    s.answering = [this](auto done) {
      did.push_back("answering?");
      done(answers);
    };
    s.startEngine = note("start engine");
    s.otherCopy = note("other copy");
    // Calls then at once, so both lines show in order: "welcome after splash", then "welcome".
    s.welcomeAfterSplash = [this](std::function<void()> then) {
      did.push_back("welcome after splash");
      then();
    };
    s.openWelcome = note("welcome");
    s.Run();
    return did;
  }
};

TEST(AppStart, OrderAndEndings) {
  const V services{"lead alerts", "listener", "self check", "updater"};
  struct Case {
    const char* name;
    std::function<void(Launch&)> set;
    // What follows the four services, which come first in every case.
    V rest;
  };
  const Case cases[] = {
      {"configured", [](Launch& r) { r.config = true; }, {"window check", "menu check", "splash", "start engine"}},
      {"another engine answers", [](Launch& r) { r.answers = true; },
       {"window check", "menu check", "splash", "answering?", "other copy"}},
      {"first run, no splash", [](Launch& r) { r.splashOn = false; },
       {"window check", "menu check", "answering?", "welcome"}},
      {"first run under the splash", [](Launch& r) { r.splashRuns = true; },
       {"window check", "menu check", "splash", "answering?", "welcome after splash", "welcome"}},
      {"own child already there: no asking", [](Launch& r) { r.child = true; },
       {"window check", "menu check", "splash", "welcome"}},
      {"snapshots: no splash", [](Launch& r) {
         // The folder alone takes the splash away here, as splashOn stays true; config makes the
         // run end at the engine without asking.
         r.snapshots = "/tmp/shots";
         r.config = true;
       },
       {"snapshots /tmp/shots", "window check", "menu check", "start engine"}},
      {"menu check: no splash", [](Launch& r) {
         // The "menu check" hook is noted in the other cases too; this flag only leaves out the
         // splash.
         r.menuCheck = true;
         r.config = true;
       },
       {"window check", "menu check", "start engine"}},
  };
  for (const auto& c : cases) {
    // A fresh Launch for each case, because Go appends to did and would carry the last case's
    // lines along.
    Launch r;
    c.set(r);
    V want = services;
    want.insert(want.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(r.Go(), want) << c.name;
  }
}

TEST(Reopen, OpensTheLastPageOnlyWithTheOwnWindowChoice) {
  struct Case {
    bool own, engine, config, other, opens;
  };
  // Opening needs own, engine, and either config or other. The second row has no config but
  // another copy, and opens; the last has neither, so an engine by itself is not enough.
  const Case cases[] = {
      {true, true, true, false, true},   {true, true, false, true, true},  {false, true, true, false, false},
      {true, false, true, false, false}, {true, true, false, false, false},
  };
  for (const auto& c : cases) {
    bool opened = false;
    Reopen r{[&] { return c.own; }, [&] { return c.engine; }, [&] { return c.config; }, [&] { return c.other; },
             [&] { opened = true; }};
    r.Run();
    EXPECT_EQ(opened, c.opens);
  }
}

}  // namespace
}  // namespace tovanel::appshell
