/*
 * Runs one room tuning session at a time: RoomStart takes two spare channels, one to measure the
 * mic and one for pink noise, cuts what main 1 feeds besides speakers, and starts a watchdog
 * thread. RoomState with beat set keeps the noise allowed, and RoomFinish, Close or the watchdog
 * end the session through restoreRun, which puts the old values back. mu_ guards the session and
 * threads_mu_ the thread handles; where both are needed, mu_ is taken first. Threads are joined
 * with neither held, because the watchdog needs mu_ to get to its end.
 */
#include "internal/stage/tuner/tuner.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/meters/meters.h"
#include "internal/stage/patterns.h"
#include "internal/stage/service.h"
#include "internal/stage/tuner/tuner_internal.h"
#include "internal/stage/words.h"

namespace tovanel::stage::tuner {

void to_json(base::Json& j, const RoomSession& s) { base::ToJSON(j, s); }
void from_json(const base::Json& j, RoomOptions& o) { base::FromJSON(j, o); }

namespace {

// Digits come out lowest first and are put in front: 71 gives "z" (35), then "1", so "1z". Zero
// needs its own line, as the loop would leave the text empty.
std::string base36(uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  }
  return out;
}

std::string chPath(int64_t ch) { return "/ch/" + std::to_string(ch); }

}  // namespace

// The same setting can arrive as any of these types, text included. Text that isn't a number gives
// nullopt, so callers can tell an unknown value from 0.
std::optional<double> rawNumber(const osc::Value& raw) {
  if (const auto* d = std::get_if<double>(&raw)) return *d;
  if (const auto* f = std::get_if<float>(&raw)) return static_cast<double>(*f);
  if (const auto* i = std::get_if<int32_t>(&raw)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&raw)) {
    auto v = base::ParseFloat(*s, 64);
    if (v) return *v;
  }
  return std::nullopt;
}

// Makes an error message a sentence: only a plain a to z at the start is raised, and the full stop
// is added every time, so pass a message without one.
std::string sentenceOf(std::string_view message) {
  std::string s(message);
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s + ".";
}

// Needs svc.Assistant. Channels that the saved file gives to a musician or to playback count as
// used even when their strip looks empty on the console.
base::Result<std::vector<int>> spareChannels(const Service& svc, int count) {
  std::set<int64_t> used;
  if (auto file = svc.Load()) {
    for (const auto& m : file->Musicians) {
      for (const auto& s : m.Sources) used.insert(s.Channel);
    }
    if (file->Playback) {
      for (const auto& s : file->Playback->Sources) used.insert(s.Channel);
    }
  }
  const assistant::Model model = svc.Assistant->Model();
  std::vector<int> spare;
  // Counts down from 40, so with every channel free a request for two gives 40 and 39. RoomStart
  // relies on this list having exactly count entries when there is no error.
  for (int ch = 40; ch >= 1 && static_cast<int>(spare.size()) < count; --ch) {
    const assistant::Strip* s = model.StripAt(chPath(ch));
    if (!s || used.contains(ch) || !s->Name.empty() || !s->Mains.empty() || !s->Sends.empty()) continue;
    // A source that starts with "OFF" is as good as none.
    if (!s->Source.empty() && !s->Source.starts_with("OFF")) continue;
    spare.push_back(ch);
  }
  if (static_cast<int>(spare.size()) < count) {
    return std::unexpected(base::Errorf("tuning needs {} spare channels (no name, no input, sent nowhere), and there are {}",
                                        count, spare.size()));
  }
  return spare;
}

RoomTuner::RoomTuner() = default;

// Only ends the threads; putting the console back is the work of Close. Stop is requested for all
// of them first, so that they wind down together and aren't waited for one after another.
RoomTuner::~RoomTuner() {
  base::MutexLock lock(threads_mu_);
  watchdog_.request_stop();
  sweep_.request_stop();
  for (auto& t : ended_) t.request_stop();
  // The threads take mu_ only, never threads_mu_: let them end with it free.
  std::vector<std::jthread> all = std::move(ended_);
  all.push_back(std::move(watchdog_));
  all.push_back(std::move(sweep_));
  lock.Unlock();
  all.clear();
}

// Call with mu_ held. A restored session stays in cur_ but no longer counts as running.
RoomTuner::RoomRun* RoomTuner::running() {
  return cur_ && !cur_->restored ? cur_.get() : nullptr;
}

// Call with mu_ held, or before the run is shared. A path is marked as touched only once its write
// went through, and restoreRun puts back nothing else from order.
base::Error RoomTuner::sendLocked(RoomRun& r, const std::string& path, const osc::Value& v) {
  if (auto err = r.run->Send(path, v)) return err;
  r.touched.insert(path);
  return {};
}

// If the model has no main strip, the last known values stay.
void RoomTuner::refreshMain(RoomRun& r) {
  const assistant::Model model = r.assistant->Model();
  if (const assistant::Strip* m = model.StripAt("/main/1")) {
    r.rec.MainMuted = m->Muted;
    r.rec.MainDB = m->Fader;
  }
}

RoomSession RoomTuner::copyOf(const RoomRun& r) const { return r.rec; }

// roomLevel, when set, takes the place of the meters altogether. RoomLevel calls this after
// letting go of mu_, with its own shared pointer to keep the client alive.
RoomReading RoomTuner::roomRead(const std::shared_ptr<meters::Client>& meters, int channel) const {
  if (roomLevel) return roomLevel(channel);
  if (!meters) return {};
  auto l = meters->Level(channel);
  if (!l) return {};
  return {.In = l->In, .Key = l->DynKey, .Ok = true};
}

void RoomTuner::joinEnded() {
  std::vector<std::jthread> out;
  {
    base::MutexLock lock(mu_);
    base::MutexLock threads(threads_mu_);
    // With nothing running this is 0, so both threads count as left over. Otherwise a thread of
    // the current session is spared by its generation.
    const uint64_t live = running() ? cur_->gen : 0;
    if (watchdog_.joinable() && watchdog_gen_ != live) {
      watchdog_.request_stop();
      out.push_back(std::move(watchdog_));
    }
    if (sweep_.joinable() && sweep_gen_ != live) {
      sweep_.request_stop();
      out.push_back(std::move(sweep_));
    }
    for (auto& t : ended_) out.push_back(std::move(t));
    ended_.clear();
  }
  // Destroying the handles joins the threads. The inner block has released both locks by now; with
  // mu_ still held, a watchdog waiting for it would never end.
  out.clear();
}

base::Result<RoomSession> RoomTuner::RoomStart(const Service& svc, const assistant::Context& ctx, RoomOptions opts) {
  // Must come before mu_ is taken, since it locks mu_ itself.
  joinEnded();
  base::Clock& c = base::ClockOr(clock);
  base::MutexLock lock(mu_);
  if (running()) return std::unexpected(base::NewError("a tuning session is already running: finish it first"));
  if (opts.Purpose.empty()) opts.Purpose = "audience";
  if (opts.Purpose == "iem") {
    return std::unexpected(base::NewError(
        "not tuning: the band is on in-ears, so the speakers are only a check: tuning them changes nothing the band "
        "hears, and an EQ on the main would change the in-ears and the recording"));
  }
  if (opts.Purpose != "audience" && opts.Purpose != "wedges") {
    return std::unexpected(base::Errorf("the room is for an audience, in-ears or wedges, not {}", base::Quote(opts.Purpose)));
  }
  if (opts.MicType.empty()) opts.MicType = "other";
  if (!MicCurves().contains(opts.MicType)) {
    return std::unexpected(
        base::Errorf("the mic is measurement, sm57, sm58 or other, not {}", base::Quote(opts.MicType)));
  }
  std::string grp, num;
  if (!re2::RE2::FullMatch(opts.Mic, Patterns().TunerInputPattern, &grp, &num)) {
    return std::unexpected(base::Errorf("{} isn't an input (like LCL.24)", base::Quote(opts.Mic)));
  }
  if (!svc.Meters && !roomLevel) {
    return std::unexpected(base::NewError("tuning needs the console's meters (meters.enabled)"));
  }
  // Has to come before spareChannels and RoomRoute, which both use svc.Assistant unchecked.
  if (!svc.Assistant) return std::unexpected(base::NewError("tuning needs the change service (assistant.enabled)"));
  auto spare = spareChannels(svc, 2);
  if (!spare) return std::unexpected(spare.error());
  const int analyser = (*spare)[0], noise = (*spare)[1];
  const std::string an = chPath(analyser), ns = chPath(noise);

  if (opts.EQOn.empty()) opts.EQOn = "/main/1";
  // Passing the EQ's strip keeps a matrix that is being tuned out of the feeds, so it isn't cut
  // below.
  const MainRoute route = RoomRoute(svc, opts.EQOn);
  auto spot = std::find_if(route.Spots.begin(), route.Spots.end(),
                           [&](const EQSpot& s) { return s.Strip == opts.EQOn; });
  if (spot == route.Spots.end()) {
    return std::unexpected(
        base::Errorf("{} doesn't take the main and feed only speakers, so the correction can't go there", opts.EQOn));
  }

  auto r = std::make_unique<RoomRun>();
  // Every path the session may write, in the order restoreRun puts them back. A path that is sent
  // but missing here would keep its tuning value afterwards. The two channels' mutes stand after
  // their patching, so both stay muted while their old inputs return.
  r->order = {"/main/1/mute", "/main/1/fdr"};
  for (const auto& f : route.Feeds) r->order.insert(r->order.end(), f.Paths.begin(), f.Paths.end());
  for (const char* p : {"/in/conn/grp", "/in/conn/in", "/dynsc/type", "/dynsc/f", "/dynsc/q", "/dynsc/tap"}) {
    r->order.push_back(an + p);
  }
  for (const char* p : {"/in/conn/grp", "/in/conn/in", "/fdr", "/main/1/on", "/main/1/lvl"}) r->order.push_back(ns + p);
  r->order.insert(r->order.end(), {"/io/in/OSC/1/osc/mode", "/io/in/OSC/1/osc/lvl", an + "/mute", ns + "/mute",
                                   opts.EQOn + "/eq/on"});
  // An AUX input gets no gain path, so its gain is neither read nor put back.
  if (grp != "AUX") {
    r->gainPath = "/io/in/" + grp + "/" + num + "/g";
    r->order.push_back(r->gainPath);
  }
  auto run = svc.Assistant->Begin(ctx, r->order);
  if (!run) return std::unexpected(run.error());
  r->run.emplace(std::move(*run));
  r->assistant = svc.Assistant;
  r->meters = svc.Meters;
  r->owner = &svc;

  const base::Time now = c.Now().UTC();
  RoomSession& s = r->rec;
  s.ID = base36(static_cast<uint64_t>(now.UnixNano()));
  s.Purpose = opts.Purpose;
  s.Mic = opts.Mic;
  s.MicType = opts.MicType;
  s.EQOn = opts.EQOn;
  s.EQName = spot->Name;
  s.Muted = route.Feeds;
  s.Warning = route.Warning;
  s.Analyser = analyser;
  s.Noise = noise;
  s.Started = now;
  r->beat = r->began = c.Mono();
  if (!r->gainPath.empty()) {
    if (auto g = r->run->Before(r->gainPath)) s.MicGain = rawNumber(g->Raw).value_or(0);
  }

  // The analyser is muted before the mic is patched to it, so the mic can't be heard through that
  // channel.
  std::vector<std::pair<std::string, osc::Value>> sends = {{an + "/mute", 1.0}};
  for (const auto& f : route.Feeds) {
    for (size_t i = 0; i < f.Paths.size(); ++i) sends.emplace_back(f.Paths[i], f.Mute[i]);
  }
  const auto mainMute = r->run->Before("/main/1/mute");
  const auto mainFader = r->run->Before("/main/1/fdr");
  const auto muted = mainMute ? rawNumber(mainMute->Raw) : std::nullopt;
  const auto fader = mainFader ? rawNumber(mainFader->Raw) : std::nullopt;
  // Moves the fader only while main 1 is known to be muted, so the change isn't heard. Muted at
  // -30 dB it goes to -10; at -10.4 it stays, and so does any fader on an open main.
  if (muted && *muted != 0 && fader && *fader < -10.5) sends.emplace_back("/main/1/fdr", -10.0);
  int32_t socket = 0;
  osc::Value socketValue = num;
  if (auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), socket);
      ec == std::errc() && p == num.data() + num.size()) {
    socketValue = static_cast<double>(socket);
  }
  // The order matters: the noise channel is muted before the oscillator is patched in, and its
  // send to the main is switched on last, so no noise gets out during the setup.
  const std::vector<std::pair<std::string, osc::Value>> setup = {
      {an + "/in/conn/grp", grp},
      {an + "/in/conn/in", socketValue},
      {an + "/dynsc/tap", std::string("IN")},
      {an + "/dynsc/type", std::string("BP")},
      {an + "/dynsc/q", 4.3},
      {an + "/dynsc/f", 1000.0},
      {ns + "/mute", 1.0},
      {"/io/in/OSC/1/osc/mode", std::string("PINK")},
      {"/io/in/OSC/1/osc/lvl", -20.0},
      {ns + "/in/conn/grp", std::string("OSC")},
      {ns + "/in/conn/in", 1.0},
      {ns + "/fdr", s.NoiseDB},
      {ns + "/main/1/lvl", 0.0},
      {ns + "/main/1/on", 1.0},
  };
  sends.insert(sends.end(), setup.begin(), setup.end());
  for (const auto& [path, value] : sends) {
    if (auto err = sendLocked(*r, path, value)) {
      // Undoes the writes made so far. The run hasn't become cur_ yet, so no session is left
      // running and a new start is possible.
      restoreRun(*r, assistant::Context());
      return std::unexpected(base::WrapMessage(fmt::format("setting up {}: {}", path, err.Message()), err));
    }
  }
  refreshMain(*r);

  r->gen = ++gen_;
  {
    base::MutexLock threads(threads_mu_);
    // Assigning over a live jthread would stop and join it right here with mu_ held, and the old
    // watchdog may be waiting for mu_. Parked in ended_, it is joined later by joinEnded.
    if (watchdog_.joinable()) ended_.push_back(std::move(watchdog_));
    watchdog_gen_ = r->gen;
    // The new thread can't look at the session too early: roomCheck needs mu_, which stays held
    // until cur_ is set.
    watchdog_ = std::jthread([this, gen = r->gen](std::stop_token stop) { roomWatchdog(stop, gen); });
    r->cancel = watchdog_.get_stop_source();
  }
  cur_ = std::move(r);
  return copyOf(*cur_);
}

// Call with mu_ held, unless the run isn't shared yet. It asks the watchdog to stop but doesn't
// join it, because the watchdog itself may be the caller. Results of the writes are dropped so
// that one failure doesn't keep the rest from being put back.
void RoomTuner::restoreRun(RoomRun& r, const assistant::Context& ctx) {
  r.cancel.request_stop();
  // Silences the noise first, before main 1's mute, its fader and the feeds return to their old
  // values.
  const std::string noiseMute = chPath(r.rec.Noise) + "/mute";
  (void)r.run->Send(noiseMute, 1.0);
  const std::string eqOn = r.rec.EQOn + "/eq/on";
  for (const auto& path : r.order) {
    if (path == eqOn || !r.touched.contains(path)) continue;
    if (auto before = r.run->Before(path)) (void)r.run->Send(path, before->Raw);
  }
  // The EQ switch is left out of the loop: it goes back on only if the session still has it
  // bypassed.
  if (r.touched.contains(eqOn) && r.rec.Bypassed) (void)r.run->Send(eqOn, 1.0);
  std::string reason = "tuned the room (spare channels and the oscillator put back";
  if (!r.rec.Muted.empty()) reason += ", what the main feeds unmuted";
  reason += ")";
  (void)r.run->Finish(ctx, reason);
  r.restored = true;
  r.rec.NoiseOn = false;
  r.rec.Bypassed = false;
}

// With beat false this only looks; the page's regular call must pass true, or roomCheck takes it
// for gone.
std::optional<RoomSession> RoomTuner::RoomState(bool beat) {
  base::MutexLock lock(mu_);
  RoomRun* r = running();
  if (!r) return std::nullopt;
  if (beat) r->beat = base::ClockOr(clock).Mono();
  refreshMain(*r);
  return copyOf(*r);
}

std::pair<double, bool> RoomTuner::RoomLevel() {
  std::shared_ptr<meters::Client> meters;
  int channel = 0;
  {
    base::MutexLock lock(mu_);
    // Checks cur_ and not running(), so a level can still be read from a session that has been
    // restored.
    if (!cur_) return {-144, false};
    meters = cur_->meters;
    channel = static_cast<int>(cur_->rec.Analyser);
  }
  const RoomReading reading = roomRead(meters, channel);
  return {reading.In, reading.Ok};
}

std::optional<RoomSession> RoomTuner::RoomFinish(const assistant::Context& ctx) {
  std::optional<RoomSession> out;
  {
    base::MutexLock lock(mu_);
    RoomRun* r = running();
    if (!r) return std::nullopt;
    restoreRun(*r, ctx);
    // Copied after the restore, so the caller sees the noise and the bypass as off.
    out = copyOf(*r);
  }
  joinEnded();
  return out;
}

// svc limits this to a session which that service started; nullptr ends whichever is running.
void RoomTuner::Close(const Service* svc) {
  {
    base::MutexLock lock(mu_);
    RoomRun* r = running();
    if (r && (svc == nullptr || r->owner == svc)) restoreRun(*r, assistant::Context());
  }
  joinEnded();
}

void RoomTuner::JoinSweep() {
  // Taken out under the lock but joined without it, so the other users of threads_mu_ aren't held
  // up until the sweep ends.
  std::jthread t;
  {
    base::MutexLock lock(threads_mu_);
    t = std::move(sweep_);
  }
  if (t.joinable()) t.join();  // to its end: a jthread's destructor would stop it
}

void RoomTuner::roomWatchdog(std::stop_token stop, uint64_t gen) {
  base::Clock& c = base::ClockOr(clock);
  // Sleep returns false once a stop is requested, which is how restoreRun's request ends this
  // loop.
  while (c.Sleep(stop, kRoomCheckEvery)) {
    if (!roomCheck(gen)) continue;
    base::MutexLock lock(mu_);
    RoomRun* r = running();
    // roomCheck has let go of mu_ in between, so the session may have ended or been replaced; the
    // generation is compared again before anything is restored.
    if (r && r->gen == gen) restoreRun(*r, assistant::Context());
    return;
  }
}

// True means the session has outlived kRoomLife and should be ended. A page that merely went quiet
// loses the noise but keeps its session, so it can come back and carry on. A false for another
// generation leaves the watchdog waiting for its stop request.
bool RoomTuner::roomCheck(uint64_t gen) {
  base::Clock& c = base::ClockOr(clock);
  base::MutexLock lock(mu_);
  RoomRun* r = running();
  if (!r || r->gen != gen) return false;
  const base::Duration idle = c.Since(r->beat), age = c.Since(r->began);
  if ((idle > kRoomBeatTimeout || age > kRoomLife) && r->rec.NoiseOn) {
    (void)sendLocked(*r, chPath(r->rec.Noise) + "/mute", 1.0);
    r->rec.NoiseOn = false;
    r->rec.Error = "The noise was stopped: this page stopped checking in.";
  }
  return age > kRoomLife;
}

}  // namespace tovanel::stage::tuner
