/*
 * Turns the engine's state into the status the splash shows. The member function reads the four
 * current values and hands them to the free function, which depends on its arguments alone and so
 * can be checked without an engine.
 */
#include "internal/appengine/engine.h"

namespace tovanel::appengine {

using Status = appcore::SplashMachine::Status;

Status SplashStatusOf(const EngineState& state, const std::optional<std::string>& runningVersion,
                      const std::string& consoleName, const std::optional<bool>& consoleUp) {
  // Keeps what precedes the separator: "FOH · WING Rack" gives "FOH". Without a separator find
  // returns npos, and substr keeps the whole name.
  std::string name = consoleName.substr(0, consoleName.find(" \u00b7 "));
  auto starting = [&] { return runningVersion ? Status::FindingConsole() : Status::Starting(); };
  switch (state.kind) {
    case EngineState::Kind::kConsoleMissing:
      return Status::NoConsole();
    case EngineState::Kind::kStopped:
      return Status::Failed(state.text);
    case EngineState::Kind::kNotSetUp:
      return Status::Starting();
    case EngineState::Kind::kStarting:
      return starting();
    case EngineState::Kind::kRunning:
      return Status::Connected(name);
    case EngineState::Kind::kOtherCopy:
      // Not yet known differs from down: an empty optional still counts as starting, and only an
      // explicit false reports no console.
      if (!consoleUp) return starting();
      return *consoleUp ? Status::Connected(name) : Status::NoConsole();
  }
  return Status::Starting();
}

Status Engine::SplashStatus() const {
  return SplashStatusOf(state.Get(), runningVersion.Get(), consoleName.Get(), consoleUp.Get());
}

}  // namespace tovanel::appengine
