#pragma once
// A guided ring-out: spot by spot around the room, one mic is brought up a
// small step at a time while the Mac app's listener listens, and at the
// first ring it goes back at once and the frequency and margin are kept.
// At the end the level and mute go back as they were, the whole ring-out is
// one journal entry (one undo), and a ring-out into the mains is kept with
// the guard for the ring map.
//
//   auto ro = std::make_shared<feedback::RingOutSession>();
//   ro->Engine = guard;
//   ro->Begin = feedback::RunsOf(change_service);
//   ro->Forget();
//   auto st = ro->StartOn(ctx, 7, "", "", spots);   // the mains
//   ro->RaiseNow();
//   ro->State(true);                               // the page's heartbeat, every 400 ms
//   auto [final, err] = ro->Finish(ctx);
//   ...
//   ro->Close();                                   // when the server closes
//
// The guard holds the channel for the length of a run and hands its
// findings to the session. One stepping thread per run raises the level;
// it stops raising when the page or the listener stops checking in, and
// finishes a run that has lasted MaxAge. Close finishes a run still going
// (so a server stopped mid-raise leaves no mic up) and joins the thread;
// the destructor closes too.
//
// Locks: the session's `mu_` is taken before the guard's `mu_` (StartOn
// holds the channel, RaiseNow and a tick ask whether the listener checks
// in, with `mu_` held); the guard never calls in with its own held. Every
// console write of a run is made under `mu_`, so a raise, a ring, STOP and
// the finish never interleave. Finish releases `mu_` before it releases the
// hold and stores the result.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/records.h"

namespace tovanel::feedback {

inline const base::Error ErrNoRingOut = base::NewError("no ring-out running");
inline const base::Error ErrNotRingMic =
    base::NewError("that channel isn't a speech mic or a singer's mic in the band: ring-out works on those");

// One change-service run: paths read when it began, written one by one,
// recorded as one entry by Finish.
class RunStep {
 public:
  virtual ~RunStep() = default;
  // The path's value when the run began; none when it isn't in the run.
  virtual std::optional<console::Value> Before(std::string_view path) const = 0;
  virtual std::pair<assistant::Entry, base::Error> Finish(const assistant::Context& ctx, std::string_view reason) = 0;
  virtual base::Error Send(std::string_view path, const osc::Value& value) = 0;
};

using BeginFunc = std::function<base::Result<std::unique_ptr<RunStep>>(const assistant::Context& ctx,
                                                                       const std::vector<std::string>& paths)>;

// Runs of the change service, journaled as "feedback guard".
BeginFunc RunsOf(std::shared_ptr<assistant::Service> svc);

class RingOutSession {
 public:
  std::shared_ptr<feedback::Engine> Engine;  // required: its clock, channels, hold and listener
  BeginFunc Begin;                           // required
  // A zero setting takes its default at each StartOn.
  base::Duration Step{0};      // 1.5 s between two raises
  double StepDB = 0;           // 1 dB per raise
  double MaxRaise = 0;         // 12 dB above the start, at most
  double MaxFader = 0;         // +10 dB, the highest level ever set
  base::Duration Watchdog{0};  // 5 s: the page and the listener must check in within it
  base::Duration MaxAge{0};    // 20 minutes: a run this old finishes by itself

  RingOutSession();
  ~RingOutSession();
  RingOutSession(const RingOutSession&) = delete;
  RingOutSession& operator=(const RingOutSession&) = delete;

  // Starts a run on the channel into the mains (target "") or a monitor
  // mix ("/mtx/1" to "/mtx/8", named target_name) over 1 to 12 spots.
  base::Result<RingOutState> StartOn(const assistant::Context& ctx, int64_t ch, std::string_view target,
                                     std::string_view target_name, std::vector<RingSpot> spots) EXCLUDES(mu_);
  // The run's state (beat: the page is still there), else the last
  // finished one, else none.
  std::optional<RingOutState> State(bool beat) EXCLUDES(mu_);
  base::Result<RingOutState> Select(int64_t spot) EXCLUDES(mu_);
  base::Result<RingOutState> RaiseNow() EXCLUDES(mu_);
  // Mutes the mic and puts the level back, raising or not; the state and
  // the first write's error.
  std::pair<RingOutState, base::Error> Stop() EXCLUDES(mu_);
  base::Result<RingOutState> Unmute() EXCLUDES(mu_);
  // Puts the level and mute back and records the run as one entry; the
  // final state (none without a run) and the journal's error.
  std::pair<std::optional<RingOutState>, base::Error> Finish(const assistant::Context& ctx) EXCLUDES(mu_);
  // Drops the last finished state.
  void Forget() EXCLUDES(mu_);
  // Finishes a run still going and waits for its thread.
  void Close() EXCLUDES(mu_);

 private:
  struct Run;

  // The guard's hold function: a finding of the held channel.
  void heard(const Finding& f) EXCLUDES(mu_);
  // The stepping thread of run gen.
  void loop(std::stop_token stop, uint64_t gen, base::Duration every) EXCLUDES(mu_);
  // One step of run gen; true when it has lasted MaxAge.
  bool tick(uint64_t gen) EXCLUDES(mu_);
  // Finishes the current run (gen 0), or run gen only while it is current.
  std::pair<std::optional<RingOutState>, base::Error> finish(const assistant::Context& ctx, uint64_t gen) EXCLUDES(mu_);
  // The level written back, the words kept, and the run put back.
  void stopRaising(const std::string& why) REQUIRES(mu_);
  // The current run as not raising, at its start level.
  void putBack() REQUIRES(mu_);
  void nextSpot() REQUIRES(mu_);
  bool listening() REQUIRES(mu_);
  base::Time now();

  base::Mutex mu_;
  std::unique_ptr<Run> cur_ GUARDED_BY(mu_);
  std::optional<RingOutState> last_ GUARDED_BY(mu_);
  uint64_t runs_ GUARDED_BY(mu_) = 0;
  // The current run's stepping thread, or a finished run's that ended
  // itself and waits to be joined.
  std::jthread thread_ GUARDED_BY(mu_);
};

}  // namespace tovanel::feedback
