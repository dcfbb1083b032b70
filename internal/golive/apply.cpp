// Carrying out one Go Live plan in its fixed order: the console changes and
// the snapshot macros' end values as one journal entry, so one Undo takes
// the whole step back; then what plays over time, SD card 2 and a backup,
// whose failures are warnings beside the entry, never a failure that would
// make the caller think nothing happened.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/confirm.h"
#include "internal/assistant/service.h"
#include "internal/base/log.h"
#include "internal/console/backups.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"

namespace tovanel::golive {

namespace {

// A backup after a step has this long, whatever became of the request.
constexpr auto kBackupLimit = std::chrono::minutes(3);

void backupInBackground(const Run::Parts& p, std::string reason) {
  auto backups = p.Backups;
  auto log = p.Log;
  auto run = [backups, log, reason = std::move(reason)](std::stop_token stop) {
    const console::Context ctx = console::Context(std::move(stop)).WithTimeout(kBackupLimit);
    auto info = backups->Take(ctx, "Saved by " + reason);
    if (!info) {
      base::LoggerOr(log).Warn("admin: the cue's backup wasn't saved",
                               {{"reason", reason}, {"err", info.error().Message()}});
      return;
    }
    base::LoggerOr(log).Info("console backup saved", {{"name", info->Name}, {"by", reason}});
  };
  if (p.Background) {
    p.Background->Start(std::move(run));
    return;
  }
  // Without a task group the backup is taken here; a run is made with one.
  run(std::stop_token());
}

// The request's context recorded for the named person; a caller's role
// still checks the change.
assistant::Context actingAs(const assistant::Context& ctx, std::string_view actor) {
  if (actor.empty()) return ctx;
  assistant::Caller caller = assistant::CallerFrom(ctx).value_or(assistant::Caller{});
  caller.Actor = std::string(actor);
  return assistant::WithCaller(ctx, std::move(caller));
}

}  // namespace

base::Error PlanErr::Make() const { return base::MakeError(*this, Err); }

base::Error MoveErr::Make() const { return base::MakeError(*this, Err); }

base::Error StoreFailed(const base::Error& err) {
  if (!err) return err;
  return base::MakeError(StoreErr{.Err = err}, err);
}

Run::Run(Parts parts) : parts_(std::move(parts)), states_(parts_.Services.get()) {}

base::Result<Run::Applied> Run::apply(const assistant::Context& ctx, std::string_view actor, std::string_view reason,
                                      stage::goplan::GoPlan& plan) const {
  const Parts& c = parts_;
  auto cued = stage::goplan::GoWithCues(c.Macros, plan);
  if (!cued) return std::unexpected(cued.error());
  // A step or press that writes nothing would be said as done on a console
  // that may hold anything once it is back (power-cycled, say); one that
  // writes is refused by the change service itself.
  const assistant::Service* change = c.Stage ? c.Stage->Assistant.get() : nullptr;
  if (plan.Changes.empty() && change && assistant::KnownGone(*change, ctx, "/ch/1/mute")) {
    return std::unexpected(assistant::ErrConsoleGone);
  }

  std::optional<assistant::Entry> entry;
  std::vector<std::string> warnings;
  if (!plan.Changes.empty()) {
    if (!c.Stage) return std::unexpected(stage::ErrGoLiveNeeds);
    // A macro still fading writes its own entry first, so this one lands
    // after it and an Undo of the step doesn't undo half a fade.
    if (c.Macros) c.Macros->Finish();
    auto pressed = c.Stage->Press(actingAs(ctx, actor), reason, plan.Changes);
    if (!pressed) return std::unexpected(pressed.error());
    entry = std::move(pressed->Entry);
    // Sent but unconfirmed, or not in the history yet: the step is made,
    // and said with what the console or the disk left unsure.
    if (pressed->Unsure) warnings.push_back(pressed->Unsure->Message());
  }

  for (const std::string& id : cued->Merged) c.Macros->MarkRan(id);

  for (const std::string& id : cued->Run) {
    auto ran = c.Macros->Run(ctx, id);
    if (!ran) {
      warnings.push_back(
          fmt::format("the macro {} didn't run: {}", stage::goplan::GoCueName(c.Macros, id), ran.error().Message()));
    } else if (ran->Unsure) {
      warnings.push_back(
          fmt::format("the macro {}: {}", stage::goplan::GoCueName(c.Macros, id), ran->Unsure->Message()));
    }
  }

  if (!plan.House.empty() && c.Stage) {
    if (plan.Track > 0) {
      auto opened = stage::house::HouseTransport(*c.Stage, ctx, "open", plan.Track);
      if (!opened) {
        warnings.push_back(fmt::format("track {} on SD card 2 didn't open: {}", plan.Track, opened.error().Message()));
      }
    }
    auto sent = stage::house::HouseTransport(*c.Stage, ctx, plan.House, 0);
    if (!sent) warnings.push_back(fmt::format("SD card 2 didn't {}: {}", plan.House, sent.error().Message()));
  }

  if (plan.Backup) {
    if (!c.Backups) {
      warnings.emplace_back("no backup was saved: console backups aren't available here");
    } else {
      backupInBackground(c, std::string(reason));
    }
  }

  std::string text;
  for (const std::string& w : warnings) text += (text.empty() ? "" : "; ") + w;
  return Applied{.Entry = std::move(entry), .Warning = std::move(text)};
}

base::Error Run::confirmLast(const assistant::Context& ctx) const {
  const assistant::Service* change = parts_.Stage ? parts_.Stage->Assistant.get() : nullptr;
  if (!change || last_.empty()) return {};
  return assistant::ConfirmLast(*change, ctx, last_, last_what_);
}

void Run::pressed(std::vector<int64_t> entries, std::string what) const {
  last_ = std::move(entries);
  last_what_ = std::move(what);
}

// ---- Tasks ----

Tasks::~Tasks() {
  std::vector<Task> all;
  {
    base::MutexLock lock(mu_);
    all.swap(tasks_);
  }
  // Each jthread is asked to stop and joined as it goes.
  all.clear();
}

void Tasks::Start(std::function<void(std::stop_token)> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<Task> ended;
  base::MutexLock lock(mu_);
  // Tasks that have ended are joined here, so the list doesn't grow.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      ended.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  tasks_.push_back(Task{.thread = std::jthread([work = std::move(work), done](std::stop_token stop) {
                          work(std::move(stop));
                          done->store(true);
                        }),
                        .done = done});
}

void Tasks::Wait() {
  std::vector<Task> all;
  {
    base::MutexLock lock(mu_);
    all.swap(tasks_);
  }
  for (Task& t : all) t.thread.join();
}

}  // namespace tovanel::golive
