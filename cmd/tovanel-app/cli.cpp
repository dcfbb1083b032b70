#include "cmd/tovanel-app/cli.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <ostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cmd/tovanel-app/desktop.h"
#include "internal/appcore/build.h"
#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/paths.h"
#include "internal/base/flags.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/detector/listener.h"
#include "internal/detector/pulse.h"
#include "internal/detector/soundfile.h"
#include "internal/selfcheck/pulse.h"
#include "internal/selfcheck/selfcheck.h"

namespace tovanel::appcmd {

namespace {

// Where the stop signal's handler says it came: the write end of a pipe the
// waiter reads. A handler, not sigwait alone, because libraries start
// threads of their own before main (WebKit's JavaScript engine does, with
// every signal open), and the kernel may hand the signal to one of those:
// without a handler its default would end the app there and then.
int stopPipe = -1;

void onStop(int) {
  const int saved = errno;
  const char c = 1;
  (void)!::write(stopPipe, &c, 1);
  errno = saved;
}

// Without a display the app runs without windows: it starts the engine, the
// feedback listener (when switched on) and the self check, logs what they
// find, and stops them when asked to end (SIGINT, SIGTERM).
int supervise() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked before any thread of ours is made, so each one inherits it and
  // the signals reach the waiter below, or a library's own thread, where the
  // handler tells the waiter all the same.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int pipes[2];
  if (::pipe2(pipes, O_CLOEXEC) != 0) return 1;
  stopPipe = pipes[1];
  struct sigaction stopAction {};
  stopAction.sa_handler = onStop;
  sigemptyset(&stopAction.sa_mask);
  stopAction.sa_flags = SA_RESTART;
  sigaction(SIGINT, &stopAction, nullptr);
  sigaction(SIGTERM, &stopAction, nullptr);

  auto log = base::NewLogger("info", "text", base::FdOutput(2));
  appcore::MainLoop loop;
  appcore::Workers workers;
  const appengine::Paths& paths = appengine::Paths::Default();
  auto engine = appengine::Engine::Make(loop, workers, paths);
  engine->log = log;
  engine->state.Observe([log](const appengine::EngineState& s) {
    log->Info("engine: state", {{"state", s.String()}});
  });
  engine->runningVersion.Observe([log](const std::optional<std::string>& v) {
    log->Info("engine: running version", {{"version", v.value_or("")}});
  });
  engine->consoleName.Observe([log](const std::string& name) { log->Info("engine: console", {{"name", name}}); });
  appcore::Defaults defaults(appcore::Defaults::UserPath());
  auto alsa = std::make_shared<detector::AlsaSource>();
  auto listener = detector::FeedbackListener::Make(
      loop, workers, paths, defaults,
      std::make_shared<detector::AudioInputs>(std::make_shared<detector::PulseSource>(), alsa));
  listener->status.Observe([log](const std::string& s) { log->Info("feedback listener", {{"status", s}}); });
  auto audio = std::make_shared<selfcheck::PulseAudioSystem>(loop, selfcheck::SelfCheck::ReadOnlyAudio());
  auto check = selfcheck::SelfCheck::Make(loop, workers, paths, defaults, audio, selfcheck::SelfCheck::Snapshots());
  check->micAccess = [alsa] { return selfcheck::ConsoleMicAccess(*alsa); };
  check->checks.Observe([log](const std::vector<appcore::Check>& rows) {
    for (const auto& r : rows) {
      if (appcore::NeedsAttention(r.state)) {
        log->Info("self check",
                  {{"check", r.id}, {"state", std::string(appcore::CheckStateText(r.state))}, {"summary", r.summary}});
      }
    }
  });
  log->Info("tovanel-app starting", {{"support", paths.Support()}, {"engine", paths.Engine().value_or("")}});

  std::jthread waiter([&loop, &engine, &listener, set, in = pipes[0]](std::stop_token) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char c = 0;
    while (::read(in, &c, 1) < 0 && errno == EINTR) {
    }
    loop.Post([&engine, &listener] {
      listener->Stop();
      engine->Stop();
    });
  });
  std::stop_source stop;
  loop.Post([&] {
    listener->Start();
    check->Start(engine, listener);
    engine->Start();
  });
  // The loop ends once the stop has run.
  std::jthread main([&loop, &stop](std::stop_token) { loop.Serve(stop.get_token()); });
  waiter.join();
  loop.Call([] {});  // the stop, posted before this, has run
  loop.Call([&] {
    check.reset();
    listener.reset();
  });
  stop.request_stop();
  main.join();
  log->Info("tovanel-app stopped");
  return 0;
}

// tovanel-app detect FILE: the feedback detector on a recording, its
// findings printed one JSON object a line.
int detect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs("tovanel-app detect");
  std::string sensitivity = "normal", watch, channel = "1";
  fs.Text("sensitivity", &sensitivity, "how readily feedback is reported: low, normal or high");
  fs.Text("watch", &watch, "ring frequencies in Hz to watch for a mic come near a speaker, like 2513,800");
  fs.Text("ch", &channel, "the recording's channel to listen to, from 1");
  if (fs.Parse(args, err) != base::FlagSet::kOK) return 2;
  auto usage = [&](const std::string& why) {
    err << "tovanel-app detect: " << why << "\n";
    fs.Usage(err);
    return 2;
  };
  if (fs.Rest().size() != 1) return usage("give one sound file, like: tovanel-app detect ring.wav");
  if (sensitivity != "low" && sensitivity != "normal" && sensitivity != "high") {
    return usage("-sensitivity is low, normal or high, not " + base::Quote(sensitivity));
  }
  std::vector<double> hz;
  for (size_t at = 0; at <= watch.size();) {
    size_t comma = std::min(watch.find(',', at), watch.size());
    std::string_view t = base::TrimSpace(std::string_view(watch).substr(at, comma - at));
    at = comma + 1;
    if (t.empty()) continue;
    auto v = base::ParseFiniteFloat(t, 64);
    if (!v || !(*v > 0)) return usage("-watch takes frequencies in Hz, like 2513,800, not " + base::Quote(t));
    hz.push_back(*v);
  }
  int ch = 0;
  auto [end, ec] = std::from_chars(channel.data(), channel.data() + channel.size(), ch);
  if (ec != std::errc() || end != channel.data() + channel.size() || ch < 1) {
    return usage("-ch is a channel number from 1, not " + base::Quote(channel));
  }
  auto sound = detector::ReadSound(fs.Rest()[0]);
  if (!sound) {
    err << "tovanel-app detect: " << sound.error().Message() << "\n";
    return 1;
  }
  auto found = detector::DetectFile(*sound, ch, detector::SensitivityOf(sensitivity), hz);
  if (!found) {
    err << "tovanel-app detect: " << found.error().Message() << "\n";
    return 1;
  }
  for (const auto& f : *found) out << base::MarshalJSON(detector::FindingJSON(f)).value_or("{}") << "\n";
  return 0;
}

}  // namespace

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty() && args[0] == "detect") return detect({args.begin() + 1, args.end()}, out, err);
  base::FlagSet fs("tovanel-app");
  bool version = false;
  fs.Switch("version", &version, "print the app's version and build, then end");
  if (fs.Parse(args, err) != base::FlagSet::kOK) return 2;
  if (version) {
    out << appcore::Build::Line(appcore::Build::MainInfo()) << "\n";
    return 0;
  }
  // On a desktop the app with its status item and windows; without a
  // display the supervisor alone.
  if (int rc = RunDesktop(); rc >= 0) return rc;
  return supervise();
}

}  // namespace tovanel::appcmd
