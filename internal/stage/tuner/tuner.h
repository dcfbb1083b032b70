#pragma once
// The room tuner: one tuning session for the whole engine, measuring the
// main room through the house speakers with the console as the analyser.
// Pink noise from the oscillator reaches main 1 through one spare channel;
// a second spare channel takes the measurement mic and band-passes its
// dynamics key, so the key meter reads one third-octave band at a time.
//
//   auto tuner = std::make_shared<stage::tuner::RoomTuner>();    // once per engine
//   auto s = tuner->RoomStart(svc, ctx, {.Mic = "LCL.24", .MicType = "measurement"});
//   tuner->RoomMeasure("floor");                           // the sweep runs on
//   tuner->RoomNoise(true, -10.0);
//   tuner->RoomMeasure("position");
//   auto applied = tuner->RoomApply(svc, ctx, "natural");  // one journal entry
//   tuner->RoomFinish(ctx);                                // puts everything back
//
// Every console change of a session goes through one assistant run begun at
// its start and closed as one journal entry at its end; a correction applied
// meanwhile is its own entry and stays. While a session runs, its watchdog
// checks every 2 s: the noise is muted after 20 s without a heartbeat
// (RoomState(true)), the session is ended after 20 minutes.
//
// Locks, in this order: mu_ (the session lock: the session and every field
// of it; held through console sends, never while reading meters or while a
// sweep settles), then threads_mu_ (the watchdog and sweep threads). The
// threads are joined with neither held.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/tuner/planner.h"
#include "internal/stage/tuner/roomroute.h"

namespace tovanel::meters {
class Client;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::tuner {


// The watchdog's rules.
inline constexpr base::Duration kRoomCheckEvery = std::chrono::seconds(2);
inline constexpr base::Duration kRoomBeatTimeout = std::chrono::seconds(20);
inline constexpr base::Duration kRoomLife = std::chrono::minutes(20);
// The most listening positions a session measures.
inline constexpr size_t kRoomMaxPositions = 5;

// A start request.
struct RoomOptions {
  std::string Mic{};      // the mic's input socket, such as LCL.24
  std::string MicType{};  // measurement, sm57, sm58 or other; "" is other
  std::string Purpose{};  // audience, iem or wedges; "" is audience
  std::string EQOn{};     // the strip that takes the correction; "" is /main/1

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("mic", &RoomOptions::Mic, "").Needed("say which input the room mic is on, like LCL.24"),
        base::Field("mic_type", &RoomOptions::MicType, ""), base::Field("purpose", &RoomOptions::Purpose, ""),
        base::Field("eq_on", &RoomOptions::EQOn, ""));
  }
};

// The session as the pages read it: always a copy.
struct RoomSession {
  std::string ID{};  // the start in nanoseconds since the Unix epoch, base 36
  std::string Purpose{};
  std::string Mic{};
  std::string MicType{};
  double MicGain = 0;  // dB; 0 for an input without gain
  std::string EQOn{};
  std::string EQName{};
  std::vector<RouteFeed> Muted{};  // what main 1 feeds besides speakers, cut for the session
  std::string Warning{};
  bool Bypassed = false;  // the correction is switched out to compare
  int64_t Analyser = 0;   // channel numbers
  int64_t Noise = 0;
  bool NoiseOn = false;
  double NoiseDB = 0;
  bool MainMuted = false;
  double MainDB = 0;
  std::string Busy{};  // floor or position while a sweep runs
  int64_t Progress = 0;
  std::vector<double> Sweep{};
  std::vector<double> Floor{};
  std::vector<std::vector<double>> Positions{};
  std::vector<floor::EQBand> Applied{};
  int64_t CheckFrom = 0;
  std::string Error{};  // the watchdog's note, or why a sweep stopped
  base::Time Started{};

  // What to tell the person at the page about the mic's gain, given its
  // input level now (dB); "" when nothing.
  std::string GainAdvice(double level) const;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("id", &RoomSession::ID, ""), base::Field("purpose", &RoomSession::Purpose, ""),
        base::Field("mic", &RoomSession::Mic, ""), base::Field("mic_type", &RoomSession::MicType, ""),
        base::Field("mic_gain", &RoomSession::MicGain, ""), base::Field("eq_on", &RoomSession::EQOn, ""),
        base::Field("eq_name", &RoomSession::EQName, ""), base::Field("muted", &RoomSession::Muted, ""),
        base::Field("warning", &RoomSession::Warning, o, ""), base::Field("bypassed", &RoomSession::Bypassed, ""),
        base::Field("analyser", &RoomSession::Analyser, ""), base::Field("noise", &RoomSession::Noise, ""),
        base::Field("noise_on", &RoomSession::NoiseOn, ""), base::Field("noise_db", &RoomSession::NoiseDB, ""),
        base::Field("main_muted", &RoomSession::MainMuted, ""), base::Field("main_db", &RoomSession::MainDB, ""),
        base::Field("busy", &RoomSession::Busy, o, ""), base::Field("progress", &RoomSession::Progress, ""),
        base::Field("sweep", &RoomSession::Sweep, o, ""), base::Field("floor", &RoomSession::Floor, o, ""),
        base::Field("positions", &RoomSession::Positions, ""), base::Field("applied", &RoomSession::Applied, o, ""),
        base::Field("check_from", &RoomSession::CheckFrom, ""), base::Field("error", &RoomSession::Error, o, ""),
        base::Field("started", &RoomSession::Started, ""));
  }
};

void to_json(base::Json& j, const RoomSession& s);
void from_json(const base::Json& j, RoomOptions& o);

// One read of a channel's meters: its input level, its dynamics key level
// (dB) and whether there was a reading.
struct RoomReading {
  double In = -144;
  double Key = -144;
  bool Ok = false;
};

// What RoomApply wrote.
struct RoomApplied {
  tuner::Correction Correction{};
  assistant::Entry Entry{};
  std::string Warning{};  // what the console or the disk left unsure of it
};

class RoomTuner {
 public:
  RoomTuner();
  // Joins the threads; a session still running is left as it is (Close
  // puts it back).
  ~RoomTuner();
  RoomTuner(const RoomTuner&) = delete;
  RoomTuner& operator=(const RoomTuner&) = delete;

  // ---- Hooks (set before the first start) ----

  // A level source asked in place of the meters, so the tuner can be driven
  // without a console; unset: the service's meters client.
  std::function<RoomReading(int channel)> roomLevel;
  // Shortens every wait of the sweep to 1 ms.
  bool roomFast = false;
  base::Clock* clock = nullptr;  // the heartbeat, the session's age, the watchdog and the sweep's waits

  // ---- The session ----

  // Checks the request, takes the two highest spare channels, cuts what
  // main 1 feeds besides speakers and sets up the analyser and the noise,
  // all in one run; a failed send puts back what was sent.
  base::Result<RoomSession> RoomStart(const Service& svc, const assistant::Context& ctx, RoomOptions opts)
      EXCLUDES(mu_, threads_mu_);
  // The running session, or none; beat: the page is watching.
  std::optional<RoomSession> RoomState(bool beat) EXCLUDES(mu_);
  // The mic's input level now (dB) and whether there is a reading; the
  // former analyser channel's after a finish; -144 and false before any start.
  std::pair<double, bool> RoomLevel() EXCLUDES(mu_);
  // Puts everything back and closes the run as one journal entry; none when
  // no session was running. Never fails.
  std::optional<RoomSession> RoomFinish(const assistant::Context& ctx) EXCLUDES(mu_);

  // ---- Measuring ----

  // The test noise on or off; a level (dB, to 0.5, -60 to +5) sets its
  // fader first when turning on.
  base::Result<RoomSession> RoomNoise(bool on, std::optional<double> db) EXCLUDES(mu_);
  // Starts a sweep of the 24 bands ("floor": the quiet room; "position": one
  // listening place with the noise on) in the background.
  base::Error RoomMeasure(std::string_view kind) EXCLUDES(mu_, threads_mu_);
  // "unmute" or "level" (-10 dB): main 1, which carries the noise.
  base::Result<RoomSession> RoomMain(std::string_view word) EXCLUDES(mu_);
  // The mic's preamp gain by step dB (whole dB, 0 to +60).
  base::Result<RoomSession> RoomGain(double step) EXCLUDES(mu_);

  // ---- The correction ----

  // The plan for a target, with the applied bands and the check curve once
  // a correction is on.
  base::Result<Correction> RoomCorrection(std::string_view target) EXCLUDES(mu_);
  // Writes the plan's bands on the tuned strip as one journal entry. One at
  // a time.
  base::Result<RoomApplied> RoomApply(const Service& svc, const assistant::Context& ctx, std::string_view target)
      EXCLUDES(mu_, apply_mu_);
  // Switches the correction out (true) or back in (false) within the run.
  base::Result<RoomSession> RoomAB(bool out) EXCLUDES(mu_);

  // ---- The engine's stop ----

  // Puts back a running session that svc started (nullptr: any), then
  // joins the threads whose session has ended.
  void Close(const Service* svc) EXCLUDES(mu_, threads_mu_);
  // Waits for a sweep in progress to end.
  void JoinSweep() EXCLUDES(threads_mu_);

  // ---- Inside the folder ----

  // A channel's meters: the level source when set, else the meters client.
  RoomReading roomRead(const std::shared_ptr<meters::Client>& meters, int channel) const;

 private:
  struct RoomRun;

  base::Error sendLocked(RoomRun& r, const std::string& path, const osc::Value& v) REQUIRES(mu_);
  void restoreRun(RoomRun& r, const assistant::Context& ctx) REQUIRES(mu_);
  void refreshMain(RoomRun& r) REQUIRES(mu_);
  RoomSession copyOf(const RoomRun& r) const REQUIRES(mu_);
  RoomRun* running() REQUIRES(mu_);
  // The watchdog of session gen, and one of its checks (true: end it).
  void roomWatchdog(std::stop_token stop, uint64_t gen) EXCLUDES(mu_);
  bool roomCheck(uint64_t gen) EXCLUDES(mu_);
  void sweep(std::stop_token stop, uint64_t gen, std::string kind) EXCLUDES(mu_);
  void failSweep(uint64_t gen, const base::Error& err) EXCLUDES(mu_);
  bool settle(std::stop_token stop, base::Duration d);
  void joinEnded() EXCLUDES(mu_, threads_mu_);

  base::Mutex apply_mu_ ACQUIRED_BEFORE(mu_);
  base::Mutex mu_ ACQUIRED_BEFORE(threads_mu_);
  std::unique_ptr<RoomRun> cur_ GUARDED_BY(mu_);
  uint64_t gen_ GUARDED_BY(mu_) = 0;

  base::Mutex threads_mu_;
  std::jthread watchdog_ GUARDED_BY(threads_mu_);
  uint64_t watchdog_gen_ GUARDED_BY(threads_mu_) = 0;  // the session each thread serves
  std::jthread sweep_ GUARDED_BY(threads_mu_);
  uint64_t sweep_gen_ GUARDED_BY(threads_mu_) = 0;
  std::vector<std::jthread> ended_ GUARDED_BY(threads_mu_);  // joined with no lock held
};

// The channels a tuning session may take: no band-file source, no name, no
// input, sent nowhere, highest first; count of them or an error.
base::Result<std::vector<int>> spareChannels(const Service& svc, int count);

// Two spare channels made from channels that only their routing keeps
// from being spare (no band-file source, no name, no input): a plan that
// switches their main assignments and sends off, one journal entry.
struct FreeChannelsPlan {
  std::vector<int> Channels{};                   // channels: the two it gives, highest first
  std::vector<std::string> Lines{};              // lines: what it does, in words
  std::vector<assistant::SetRequest> Changes{};  // changes
  std::string Token{};                           // token: the preview the apply must match
  bool Ready = false;                            // ready: two are spare already, nothing to do
  // in_the_way: when there are not enough, the channels that stand in the
  // way and why, highest first (at most 8).
  std::vector<std::string> InTheWay{};
  // After an apply that made it: what the console or the disk left unsure
  // (empty when confirmed and saved); the route says it beside the plan.
  std::string Warning{};
};
void to_json(base::Json& j, const FreeChannelsPlan& p);
FreeChannelsPlan PlanFreeChannels(const Service& svc, int count = 2);
// Plans again and applies when the plan's token is expect (ErrStale
// otherwise); an error too when the plan can't give the channels.
std::pair<FreeChannelsPlan, std::optional<assistant::Entry>> FreeChannels(const Service& svc,
                                                                          const assistant::Context& ctx,
                                                                          std::string_view expect, base::Error& err);

// The EQ gains of a strip ("" is /main/1) that read 0.5 dB or more either
// way: "<frequency> <gain> dB" per band or shelf.
std::vector<std::string> MainEQNow(const Service& svc, std::string_view strip);

}  // namespace tovanel::stage::tuner
