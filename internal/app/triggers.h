#pragma once
// The engine's own OSC addresses under "/proxy/": macros (the macro
// manager's), Go Live steps and presses, and the tempo. A core with a macro
// manager installs Handle as its relays' local handler; a core with a
// buttons service hands it in for the tempo.
//
//   auto t = std::make_shared<app::Triggers>();
//   t->Macros = manager;
//   core.Local = [t](const auto& ctx, const auto& who, const auto& m) { return t->Handle(ctx, who, m); };
//
// The record keeps no state of its own: relays call Handle from many
// threads at once, and what it reaches guards itself. Fill it before the
// relays serve.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"

namespace tovanel::buttons {
class Service;
}
namespace tovanel::macros {
class Manager;
}

namespace tovanel::app {

struct Triggers {
  std::shared_ptr<macros::Manager> Macros;  // absent: "macros aren't available"
  // The buttons service with tap tempo; absent: "the tap tempo isn't
  // available here".
  std::shared_ptr<buttons::Service> Tempo;
  // Presses one Go panel button of today's service; unset: not available.
  std::function<base::Result<std::string>(const base::Context& ctx, std::string_view button)> GoLive;
  // One Go Live step ("go", "back" or "lead" with the lead's name); unset:
  // not available.
  std::function<base::Result<std::string>(const base::Context& ctx, std::string_view step, std::string_view arg)>
      GoLiveStep;

  // The relay's local handler (relay::LocalFunc).
  base::Result<std::string> Handle(const base::Context& ctx, const policy::Subject& who, const osc::Message& m) const;

 private:
  // The addresses under "/proxy/tempo/", with Tempo present.
  base::Result<std::string> tempo(const base::Context& ctx, const osc::Message& m) const;
};

}  // namespace tovanel::app
