#pragma once
// The engine's health answer (GET /api/health) as the app reads it. Keys it
// does not know are ignored; an optional key that is null counts as absent;
// a missing required key or a value of the wrong type makes the whole
// answer unusable, the same as no answer.
//
//   auto st = EngineStatus::Decode(body);   // none: "the engine did not answer"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovanel::appengine {

struct EngineStatus {
  struct Console {
    std::optional<std::string> name{};
    std::optional<std::string> model{};
    std::optional<std::string> host{};
    bool reachable = false;
    // When the engine last looked at the console; "0001..." before the first look.
    std::optional<std::string> lastCheck{};
    friend bool operator==(const Console&, const Console&) = default;
  };
  struct Virtual {
    std::string name{};
    std::optional<std::string> real{};
    friend bool operator==(const Virtual&, const Virtual&) = default;
  };
  struct Startup {
    bool pending = false;
    std::optional<std::string> copy{};
    std::optional<std::string> real{};
    std::optional<int64_t> secondsLeft{};
    bool answered = false;  // someone has answered (the engine's "answered" object)
    friend bool operator==(const Startup&, const Startup&) = default;
  };

  Console console{};
  std::optional<std::string> version{};
  std::optional<Virtual> virtualConsole{};
  std::optional<Startup> startup{};

  static std::optional<EngineStatus> Decode(std::string_view body);

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

}  // namespace tovanel::appengine
