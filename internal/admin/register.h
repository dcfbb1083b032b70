#pragma once
// This mixer's registration as the settings page reads it (the routes
// under /api/register, register.cpp):
//
//   base::Json view = RegisterState(pages);   // {state, ..., console, ready, old_key, service, off}

#include <string>

#include "internal/base/json.h"

namespace tovanel::admin {

struct CloudPages;

// The console a registration is for, from the session monitor's last view
// of it; all empty without a monitor.
struct RegisterConsoleT {
  std::string Name{};
  std::string Model{};  // "WING", "WING Compact", "WING Rack", else the hardware or model text
  std::string Serial{};
};
RegisterConsoleT RegisterConsole(const CloudPages& p);

// The registration view: the registry's state, then console, ready (the
// serial is known), old_key (a hand-issued cloud key is configured),
// service (the registry's base) and off (no registry: a planning session's
// server).
base::Json RegisterState(const CloudPages& p);

}  // namespace tovanel::admin
