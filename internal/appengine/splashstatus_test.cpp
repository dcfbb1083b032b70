// The engine's state in the splash's words, as a table.

#include <gtest/gtest.h>

#include "internal/appengine/engine.h"

namespace tovanel::appengine {
namespace {

using SplashSays = appcore::SplashMachine::Status;

// Calls the free function with plain values, so no engine, process or event loop is needed.
TEST(SplashStatus, FromTheEnginesState) {
  struct Case {
    EngineState state;
    std::optional<std::string> version;
    std::string console;
    // Empty means the console has not been looked at yet. Only the other-copy rows depend on this
    // value.
    std::optional<bool> up;
    SplashSays want;
  };
  // Neighbouring rows mostly differ in one input, which shows what decides the result. The first
  // row has a version, a name and a console that is up, yet the missing-console state wins. The
  // two starting rows differ only in the version, which moves the splash on to finding the
  // console.
  const Case cases[] = {
      {EngineState::ConsoleMissing("192.168.1.20"), "0.4.8", "FOH", true, SplashSays::NoConsole()},
      {EngineState::Stopped("The engine stopped (code 1)"), {}, "", {}, SplashSays::Failed("The engine stopped (code 1)")},
      {EngineState::NotSetUp(), {}, "", {}, SplashSays::Starting()},
      {EngineState::Starting(), {}, "", {}, SplashSays::Starting()},
      {EngineState::Starting(), "0.4.8", "", {}, SplashSays::FindingConsole()},
      {EngineState::Running(), "0.4.8", "FOH \u00b7 WING Rack", true, SplashSays::Connected("FOH")},
      {EngineState::Running(), "0.4.8", "FOH", true, SplashSays::Connected("FOH")},
      {EngineState::Running(), "0.4.8", "", true, SplashSays::Connected("")},
      {EngineState::OtherCopy(), "0.4.8", "FOH \u00b7 WING", true, SplashSays::Connected("FOH")},
      {EngineState::OtherCopy(), "0.4.8", "FOH", false, SplashSays::NoConsole()},
      {EngineState::OtherCopy(), "0.4.8", "FOH", {}, SplashSays::FindingConsole()},
      {EngineState::OtherCopy(), {}, "FOH", {}, SplashSays::Starting()},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(SplashStatusOf(c.state, c.version, c.console, c.up), c.want) << c.state.String();
  }
}

}  // namespace
}  // namespace tovanel::appengine
