// The engine for the page tests that need a state no running engine can
// reach yet, and only those; every other page test drives tovanel-engine
// itself. It is the engine's own run (app::RunWith, the same wiring a user
// gets) with one thing changed once everything is built:
//
//   webui_testserver -config FILE [--alert] [--fixed-types] [--alpha] [--room]
//                    [--phone-gate PORT]
//
// --alert raises one lead alert at the start: lead alerts come from
// people's phones, whose requests this build doesn't take yet.
// --fixed-types leaves the source types without a file to save to, so their
// page is read-only: the engine always keeps them in source-types.json.
// --alpha runs the update manager as an alpha build of 2026-12-01: the
// engine's version is fixed when it is built, and tests aren't built as
// alphas.
// TOVANEL_TEST_UPDATE_HELPER, as for the engine, stands in for the
// package's update helper.
// --room gives the room tuner its fast sweep and a level source of its own:
// the simulator has no meters that follow its oscillator through a room.
// The mic reads the number in the data folder's file room-level (dBFS;
// -24 without one); its key, band by band while the noise plays, a room
// with 6 dB too much at 160 Hz, and -60 dB with the noise off.
// --phone-gate PORT serves the paired phones' gate on 127.0.0.1:PORT in
// place of the cloud relay, as the relay marks its requests, and gives the
// engine a cloud link that says it is connected with the public address
// http://phones.test:PORT: the relay needs the cloud service, and the
// service's claim page lives there.
//
// It logs as the engine does (to standard error) and stops at SIGINT or
// SIGTERM.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/tovanel/testupdates.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/server.h"
#include "internal/alerts/alerts.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/web.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/time.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/httpd/server.h"
#include "internal/phones/phones.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/service.h"
#include "internal/stage/tuner/tuner.h"
#include "internal/stage/words.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/manager.h"

using namespace tovanel;

namespace {

// The level source --room gives the tuner: the session tells whether the
// noise plays and which band the sweep is at (the one after those done).
stage::tuner::RoomReading RoomLevelSource(const std::weak_ptr<stage::tuner::RoomTuner>& weak) {
  double in = -24;
  if (std::ifstream f("room-level"); f) f >> in;
  auto tuner = weak.lock();
  auto s = tuner ? tuner->RoomState(false) : std::nullopt;
  double key = -60;
  if (s && s->NoiseOn) {
    const size_t band = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(s->Progress, 0)),
                                         stage::kTunerBands.size() - 1);
    key = stage::kTunerBands[band] == 160 ? -14 : -20;
  }
  return stage::tuner::RoomReading{.In = in, .Key = key, .Ok = true};
}

// A cloud link connected at the phones' public address.
class GateLink final : public cloud::ClientView {
 public:
  explicit GateLink(std::string url) : url_(std::move(url)) {}
  std::string Origin() const override { return url_; }
  std::string URL() const override { return "wss://phones.test/connect"; }
  std::string Name() const override { return "Tovanel"; }
  cloud::ClientStatus Status() const override { return {.Connected = true, .State = "connected", .PublicURL = url_}; }

 private:
  std::string url_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string configPath;
  bool alert = false, fixedTypes = false, alpha = false, room = false;
  int gatePort = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (a == "--alert") {
      alert = true;
    } else if (a == "--fixed-types") {
      fixedTypes = true;
    } else if (a == "--alpha") {
      alpha = true;
    } else if (a == "--room") {
      room = true;
    } else if (a == "--phone-gate" && i + 1 < argc) {
      gatePort = std::atoi(argv[++i]);
    } else {
      configPath.clear();
      break;
    }
  }
  if (configPath.empty()) {
    std::cerr << "usage: webui_testserver -config FILE [--alert] [--fixed-types] [--alpha] [--room] "
                 "[--phone-gate PORT]\n";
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
    if (alert && b.Web) {
      b.Web->Alerts->Raise(alerts::LeadAlert{.Kind = "talk", .Title = "Request", .Who = "Sam (bass)",
                                               .Where = "on their phone", .What = "More vocals in my mix, please",
                                               .At = base::Now()});
    }
    if (fixedTypes && b.Core && b.Core->Stage && b.Core->Stage->SourceTypes) b.Core->Stage->SourceTypes->File.clear();
    if (room && b.Core && b.Core->Tuner) {
      b.Core->Tuner->roomFast = true;
      b.Core->Tuner->roomLevel = [weak = std::weak_ptr<stage::tuner::RoomTuner>(b.Core->Tuner)](int) {
        return RoomLevelSource(weak);
      };
    }
  };
  std::jthread gate;
  if (gatePort > 0) {
    auto built = opts.OnBuilt;
    opts.OnBuilt = [built, gatePort, &gate, &stop, log](const app::Built& b) {
      built(b);
      if (!b.Admin || !b.Web || gate.joinable()) return;
      auto link = std::make_shared<const GateLink>("http://phones.test:" + std::to_string(gatePort));
      b.Web->UseCloud(link);
      b.Admin->Cloud = link;
      httpd::Handler h = [next = admin::PhoneGate(b.Web->Phones, false, b.Admin->SessionHandler())](
                             httpd::ResponseWriter& w, httpd::Request& r) {
        admin::kit::MarkRelayed(r, false);
        next(w, r);
      };
      gate = std::jthread([h = std::move(h), gatePort, &stop, log](std::stop_token) {
        auto l = base::TcpListener::Listen(*base::Resolve("127.0.0.1:" + std::to_string(gatePort)));
        if (!l) return log->Error("the phone gate can't listen", {{"error", l.error()}});
        httpd::Server srv;
        srv.Handler = h;
        srv.Log = log;
        log->Info("the phone gate listens", {{"port", static_cast<int64_t>(gatePort)}});
        (void)srv.Serve(*l, stop.get_token());
      });
    };
  }
  if (alpha) {
    auto built = opts.OnBuilt;
    opts.OnBuilt = [built](const app::Built& b) {
      built(b);
      if (b.Web && b.Web->Updates->Manager) b.Web->Updates->Manager->Current = "0.5.0-alpha.20261201";
    };
  }
  cmd::UseTestUpdateHelper(opts);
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
