#pragma once
// The console context of one change request and who asked for it: what a
// feature's face takes for a GO, a step or a press, apart from the change
// service that acts on it (service.h), so that a face's header needn't
// pull the whole service in.
//
//   auto ctx = assistant::WithCaller(assistant::Context(stop), {.Actor = "ana", .Role = role});
//   if (auto who = assistant::CallerFrom(ctx)) ...  // none: no person asked

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "internal/console/context.h"

namespace tovanel::policy {
class Role;
}

namespace tovanel::assistant {

// Who asks for a change: the actor written into the journal and the role
// checked besides the service's own (none: no caller check).
struct Caller {
  std::string Actor{};
  std::shared_ptr<const policy::Role> Role{};
};

// The console context of one request, carrying its caller when a person
// asked.
struct Context : console::Context {
  Context() = default;
  explicit Context(std::stop_token stop) : console::Context(std::move(stop)) {}
  std::shared_ptr<const assistant::Caller> Caller{};
};

Context WithCaller(Context ctx, Caller caller);
std::optional<Caller> CallerFrom(const Context& ctx);

}  // namespace tovanel::assistant
