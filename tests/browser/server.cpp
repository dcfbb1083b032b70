// The engine for the page tests that need a state no running engine can
// reach yet, and only those; every other page test drives tovanel-engine
// itself. It is the engine's own run (app::RunWith, the same wiring a user
// gets) with one thing changed once everything is built:
//
//   webui_testserver -config FILE [--alert] [--fixed-types] [--rack] [--alpha]
//
// --alert raises one lead alert at the start: lead alerts come from
// people's phones, whose requests this build doesn't take yet.
// --fixed-types leaves the source types without a file to save to, so their
// page is read-only: the engine always keeps them in source-types.json.
// --rack gives the stage a stand-in for the macro rack's lock, which only
// a macro manager gives, and this build has none.
// --alpha runs the update manager as an alpha build of 2026-12-01: the
// engine's version is fixed when it is built, and tests aren't built as
// alphas.
//
// It logs as the engine does (to standard error) and stops at SIGINT or
// SIGTERM.

#include <signal.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/service.h"
#include "internal/updates/manager.h"

using namespace tovanel;

int main(int argc, char** argv) {
  std::string configPath;
  bool alert = false, fixedTypes = false, rack = false, alpha = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (a == "--alert") {
      alert = true;
    } else if (a == "--fixed-types") {
      fixedTypes = true;
    } else if (a == "--rack") {
      rack = true;
    } else if (a == "--alpha") {
      alpha = true;
    } else {
      configPath.clear();
      break;
    }
  }
  if (configPath.empty()) {
    std::cerr << "usage: webui_testserver -config FILE [--alert] [--fixed-types] [--rack] [--alpha]\n";
    return 2;
  }
  auto cfg = config::Load(configPath);
  if (!cfg) {
    std::cerr << "webui_testserver: " << cfg.error().Message() << "\n";
    return 2;
  }

  // SIGINT and SIGTERM are taken by a thread of their own.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  std::stop_source stop;
  std::jthread signals([&stop, sigs] {
    int sig = 0;
    sigwait(&sigs, &sig);
    stop.request_stop();
  });

  auto log = base::NewLogger(cfg->Log.Level, cfg->Log.Format, base::FdOutput(2));
  app::RunOptions opts;
  opts.OnBuilt = [&](const app::Built& b) {
    if (alert && b.Admin) {
      b.Admin->Alerts().Raise(admin::LeadAlert{.Kind = "talk", .Title = "Request", .Who = "Sam (bass)",
                                               .Where = "on their phone", .What = "More vocals in my mix, please",
                                               .At = base::Now()});
    }
    if (fixedTypes && b.Core && b.Core->Stage && b.Core->Stage->SourceTypes) b.Core->Stage->SourceTypes->File.clear();
    if (rack && b.Core && b.Core->Stage) {
      auto locked = std::make_shared<std::atomic<bool>>(false);
      b.Core->Stage->RackLocked = [locked] { return locked->load(); };
      b.Core->LockRack = [locked](bool on) { locked->store(on); };
      b.Core->FinishPlaying = [] {};
    }
  };
  if (alpha) {
    auto built = opts.OnBuilt;
    opts.OnBuilt = [built](const app::Built& b) {
      built(b);
      if (b.Admin && b.Admin->Updates) b.Admin->Updates->Current = "0.5.0-alpha.20261201";
    };
  }
  base::Error err = app::RunWith(stop.get_token(), *cfg, log, opts);
  // A settings page may restart the run, as it restarts the engine.
  while (base::Is(err, app::ErrRestart) && !stop.stop_requested()) {
    if (auto next = config::Load(configPath)) cfg = std::move(next);
    err = app::RunWith(stop.get_token(), *cfg, log, opts);
  }
  // The signal thread waits for a signal of its own: give it one.
  if (!stop.stop_requested()) ::kill(::getpid(), SIGTERM);
  signals.join();
  if (err) {
    log->Error("tovanel failed", {{"error", err}});
    return 1;
  }
  return 0;
}
