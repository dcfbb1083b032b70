#pragma once
// The start-up question: an engine that stopped while switched to a virtual
// console asks, before it talks to any console, whether to stay on it or
// connect to the real one. The Mac app's splash or a browser answers on a
// short-lived admin listener; nobody answering in time means "connect".
//
//   if (auto err = startup.Ask(stop, cfg, store, log)) return err;
//   // store.Active() now names the virtual console to start, or none
//
// A choice made in this process (an answer "stay", or a switch on the
// virtual-console page) is remembered, so a restart of the run inside the
// same process does not ask about it again.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/virtualwing/question.h"

namespace tovanel::virtualwing {
class Store;
}

namespace tovanel::app {

// What the question keeps for the process: the virtual console chosen in
// it, the answer it last got and how long it waits. The process's main
// makes one and hands it to every run (app::Lasting carries it); a run
// alone has its own. Safe from any thread.
class Startup {
 public:
  // Records id as the virtual console chosen in this process.
  void Choose(const std::string& id) EXCLUDES(mu_);
  // The virtual console chosen in this process; empty when none.
  std::string ChosenID() const EXCLUDES(mu_);

  // The answer the question got when this process last asked it; none when
  // it never asked.
  std::optional<virtualwing::Answer> AskedAnswer() const EXCLUDES(mu_);

  // How long the question waits for an answer: 30 s unless changed (tests).
  base::Duration Wait() const EXCLUDES(mu_);
  void SetWait(base::Duration d) EXCLUDES(mu_);

  // Settles the question when store's active marker names a virtual console
  // not chosen in this process: "stay" keeps the marker and remembers the
  // choice; "connect" clears the marker and records the virtual console as
  // the previous one. Fails only when stop ends the wait or the marker can't
  // be cleared; the admin listener is free again when it returns.
  base::Error Ask(std::stop_token stop, const config::Config& cfg, virtualwing::Store& store,
                  std::shared_ptr<base::Logger> log) EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::string chosen_ GUARDED_BY(mu_);
  std::optional<virtualwing::Answer> asked_ GUARDED_BY(mu_);
  base::Duration wait_ GUARDED_BY(mu_) = std::chrono::seconds(30);
};

}  // namespace tovanel::app
