// The OSC triggers: GO, Back and running a macro by name from an OSC app.

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/macros/macros.h"
#include "internal/policy/policy.h"

namespace tovanel::macros {

namespace {

constexpr std::string_view kPrefix = "/proxy/macro/";
constexpr std::string_view kEndOfList = "the end of the cue list";

// The length is in bytes and is tested first, so "Confirm" and "CONFIRM" pass while "confirmed" is
// turned away without folding.
bool isConfirm(std::string_view s) { return s.size() == 7 && base::EqualFoldUnicode(s, "confirm"); }

}  // namespace

// Gives one text per argument, in order, so positions stay the same; arguments that aren't strings
// are turned into text, not dropped.
std::vector<std::string> stringArgs(const osc::Message& m) {
  std::vector<std::string> out;
  out.reserve(m.Args.size());
  for (const osc::Value& v : m.Args) {
    if (const auto* s = std::get_if<std::string>(&v)) {
      out.push_back(*s);
    } else {
      out.push_back(osc::ValueText(v));
    }
  }
  return out;
}

std::pair<std::string, bool> Manager::nextID() {
  base::MutexLock lock(mu_);
  // The range test and the read share one lock, so the list can't shrink between them.
  if (cue_.Next < 0 || cue_.Next >= static_cast<int64_t>(cue_.Order.size())) return {"", false};
  return {cue_.Order[cue_.Next], true};
}

std::string Manager::name(std::string_view id) {
  base::MutexLock lock(mu_);
  auto it = macros_.find(id);
  // An unknown or empty id gives the end-of-list words, which the answer to Back relies on.
  return it == macros_.end() ? std::string(kEndOfList) : it->second.Name;
}

base::Result<std::string> Manager::OSC(const base::Context& ctx, const policy::Role* role, const osc::Message& m) {
  std::vector<std::string> args = stringArgs(m);
  bool confirmed = false;
  // Only the last argument can confirm. It is removed here, so the commands below see just their
  // own arguments.
  if (!args.empty() && isConfirm(args.back())) {
    confirmed = true;
    args.pop_back();
  }
  std::string_view command = m.Address;
  // The prefix is optional: "/proxy/macro/go" and plain "go" both end up as "go".
  if (command.starts_with(kPrefix)) command.remove_prefix(kPrefix.size());
  assistant::Context run_ctx;
  static_cast<base::Context&>(run_ctx) = ctx;
  const RunOptions opt{.SkipChanged = false, .Confirmed = confirmed};

  if (command == "go") {
    auto [next, ok] = nextID();
    if (!ok) return std::unexpected(base::NewError("the end of the cue list: choose a macro to go next"));
    if (base::Error err = MayRun(role, next)) return std::unexpected(err);
    // The pointer may move before GO plays (another client's GO or Back):
    // the macro GO really plays is checked against the role again.
    GoCheck check;
    // Without a role the check stays empty. With one, it captures this and role as plain pointers,
    // which is enough because it is only used during the Go call below.
    if (role != nullptr) {
      check = [this, role](std::span<const std::string> paths) -> base::Error {
        if (paths.empty()) return base::NewError("no such macro");
        return mayRun(role, paths) ? base::Error{} : ErrRole;
      };
    }
    auto went = Go(run_ctx, opt, check);
    if (!went) return std::unexpected(went.error());
    if (went->Run.Unsure) return "go: " + name(went->ID) + " (" + went->Run.Unsure->Message() + ")";
    return "go: " + name(went->ID);
  }
  if (command == "run") {
    if (args.empty()) return std::unexpected(base::NewError("name the macro: /proxy/macro/run ,s \"Chorus\""));
    auto [id, found] = Find(args.front());
    if (!found) return std::unexpected(base::Errorf("no macro named {}", base::Quote(args.front())));
    if (base::Error err = MayRun(role, id)) return std::unexpected(err);
    auto ran = Run(run_ctx, id, opt);
    if (!ran) return std::unexpected(ran.error());
    if (ran->Unsure) return "ran: " + Name(id) + " (" + ran->Unsure->Message() + ")";
    return "ran: " + Name(id);
  }
  if (command == "back") {
    // Back plays nothing and has no macro to check, so it asks whether the role may run any at
    // all.
    if (!MayRunAny(role)) return std::unexpected(ErrRole);
    if (base::Error err = Back()) return std::unexpected(err);
    // The flag can be ignored: at the end of the list the id is empty, and name turns that into
    // the end-of-list words.
    auto [next, ok] = nextID();
    return "next: " + name(next);
  }
  return std::unexpected(base::Errorf("{}: use {}go, {}back or {}run", m.Address, kPrefix, kPrefix, kPrefix));
}

}  // namespace tovanel::macros
