#pragma once
// The console context of one change request and who asked for it: what a
// feature's face takes for a GO, a step or a press, apart from the change
// service that acts on it (service.h), so that a face's header needn't
// pull the whole service in.
//
//   auto ctx = assistant::WithCaller(assistant::Context(stop), {.Actor = "ana", .Role = role});
//   if (auto who = assistant::CallerFrom(ctx)) ...  // none: no person asked

#include <chrono>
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

// The context of long console work (a backup, a step, a restore) begun on
// the caller's, whose values it keeps (a paired phone's changes are still
// made as the phone): not ended when the caller goes away, so a change isn't
// left half written, and ended 3 minutes after it was made or when this
// goes out of scope, whichever is first.
class Work {
 public:
  explicit Work(const Context& from) : ctx_(from) {
    ctx_.Stop = stop_.get_token();
    ctx_.Deadline = console::Context::Clock::now() + std::chrono::minutes(3);
  }
  ~Work() { stop_.request_stop(); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  const Context& Ctx() const { return ctx_; }

 private:
  std::stop_source stop_;
  Context ctx_;
};

}  // namespace tovanel::assistant
