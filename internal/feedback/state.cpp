// The guard's record: its state file, the channel lists, who is on, the
// action log, the status view, and the small operations the pages and the
// ring-out call.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/guard_internal.h"
#include "internal/state/cache.h"

namespace tovanel::feedback {

namespace {

using namespace std::chrono_literals;

// How long a channel list is used before it is asked for again.
constexpr base::Duration kListFor = 2s;
// The newest actions kept.
constexpr size_t kMaxActions = 50;
// A listener that checked in less than this ago is listening, for the pages.
constexpr base::Duration kListeningFor = 10s;

// on() and Status() both go by this set, so an edition added here is on by default in each. An
// edition outside it leaves a channel off until a person's stored choice turns it on.
const std::set<std::string, std::less<>>& defaultOnEditions() {
  static const std::set<std::string, std::less<>> editions = {"church", "events"};
  return editions;
}

// feedback.json, keys in the order written; channel numbers as text keys.
struct StateFile {
  // The one map written even when empty; the other four carry kOmitEmpty and drop out of the file
  // when they hold nothing.
  std::map<std::string, Settings> Channels{};
  std::map<std::string, std::vector<Notch>> Notches{};
  std::map<std::string, std::vector<double>> Watch{};
  std::map<std::string, RingOutState> RingOuts{};
  std::map<std::string, std::vector<Notch>> Left{};

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("channels", &StateFile::Channels, "the people's choices per channel"),
        base::Field("notches", &StateFile::Notches, base::kOmitEmpty, "the notches per channel"),
        base::Field("watch", &StateFile::Watch, base::kOmitEmpty, "watch frequencies per channel"),
        base::Field("ring_outs", &StateFile::RingOuts, base::kOmitEmpty, "the last ring-out per channel"),
        base::Field("left", &StateFile::Left, base::kOmitEmpty,
                    "the guard's notches still on the console when a hands-off began, per channel"));
  }
};

// Gives the channel number of a text key, or nothing when the key isn't a number, and load() then
// skips that entry. "+7" reads as 7, and since save() writes the number with std::to_string it
// goes back as "7".
std::optional<int64_t> channelKey(const std::string& key) {
  auto n = base::ParseInt(key);
  if (!n) return std::nullopt;
  return *n;
}

const std::vector<Channel>& noChannels() {
  static const std::vector<Channel> none;
  return none;
}

// Hands back the kept list, or asks fetch for a new one and notes the time. list and at are the
// caller's own pair, guarded by chMu_, which the caller must hold. A new list replaces the pointer
// and never edits the old vector, so whoever still holds the earlier list can go on reading it.
std::shared_ptr<const std::vector<Channel>> cachedList(base::Clock& clock,
                                                       const std::function<std::vector<Channel>()>& fetch,
                                                       std::shared_ptr<const std::vector<Channel>>& list,
                                                       base::MonoTime& at) {
  const base::MonoTime now = clock.Mono();
  // The limit is inclusive: a list exactly 2 s old is still used, one of 2.001 s is asked for
  // again. The monotonic clock keeps a change of the wall clock out of this.
  if (list && now - at <= kListFor) return list;
  list = std::make_shared<const std::vector<Channel>>(fetch());
  at = now;
  return list;
}

}  // namespace

Engine::Engine() = default;
Engine::~Engine() = default;

base::Time Engine::now() { return base::ClockOr(clock).Now(); }

// Makes the channel's state on first request. Code that only reads goes through st_.find instead,
// so that looking at a channel adds no entry. The pointer is shared so that a plan in Tick keeps
// its state while mu_ is let go.
std::shared_ptr<ChanState> Engine::stateOf(int64_t ch) {
  auto& s = st_[ch];
  if (!s) s = std::make_shared<ChanState>();
  return s;
}

// ---- The state file ----

void Engine::load() {
  // Runs once per engine, with mu_ held by the caller. It clears the maps, so each method that
  // changes them must call it first: a change made before the first load would be lost.
  if (loaded_) return;
  loaded_ = true;
  set_.clear();
  st_.clear();
  rings_.clear();
  if (File.empty()) return;
  auto bytes = base::ReadFile(File);
  // No file yet is an ordinary first start, with empty maps. Another read error takes the same
  // path as text that doesn't decode.
  if (!bytes && base::IsNotExist(bytes.error())) return;
  StateFile f;
  // Decoding fills only f, and nothing is copied into the engine until err has been checked. A
  // file that fails halfway therefore leaves no half-read settings behind.
  base::Error err =
      bytes ? base::DecodeJSONWith(
                  *bytes, 0,
                  [&f](const base::Json& j) {
                    if (!j.is_object())
                      throw base::JSONError(std::string("the state file is an object, not ") + j.type_name());
                    base::FromJSON(j, f);
                  })
            : bytes.error();
  if (err) {
    // The next save would write over the notches' earlier band settings
    // and the people's choices: the file goes aside first, kept as it was.
    const std::string aside = File + ".bad";
    if (base::Error moved = base::Rename(File, aside)) {
      // From here save() returns at once, so later choices hold in memory only and the unread file
      // stays as it is.
      keepFile_ = true;
      base::LoggerOr(Log).Warn(
          "feedback guard: its state file doesn't read and can't be moved aside, so nothing is saved over it",
          {{"file", File}, {"error", err}, {"move", moved}});
    } else {
      base::LoggerOr(Log).Warn(
          "feedback guard: its state file doesn't read, so it was moved aside and the guard "
          "starts afresh",
          {{"file", File}, {"aside", aside}, {"error", err}});
    }
    return;
  }
  for (const auto& [key, s] : f.Channels) {
    if (auto ch = channelKey(key)) set_[*ch] = s;
  }
  for (const auto& [key, list] : f.Notches) {
    auto ch = channelKey(key);
    // stateOf would create a state for the channel, so an empty list is passed over before that
    // call.
    if (!ch || list.empty()) continue;
    auto& notches = stateOf(*ch)->Notches;
    // Two keys can name one channel, such as "+5" and "5". The later in text order, "5", replaces
    // the earlier list rather than adding to it.
    notches.clear();
    // Each notch gets its own shared pointer because Tick's deferred steps hold on to single
    // notches, which they later change or take out of the list.
    for (const Notch& n : list) notches.push_back(std::make_shared<Notch>(n));
  }
  for (const auto& [key, list] : f.Watch) {
    auto ch = channelKey(key);
    if (!ch || list.empty()) continue;
    stateOf(*ch)->Watch = list;
  }
  for (const auto& [key, r] : f.RingOuts) {
    if (auto ch = channelKey(key)) rings_[*ch] = r;
  }
  for (const auto& [key, list] : f.Left) {
    if (auto ch = channelKey(key); ch && !list.empty()) stateOf(*ch)->Left = list;
  }
}

// Writes the whole record anew from the maps; the caller holds mu_ and has called load(). An empty
// File means the guard keeps its record in memory only. Nothing is returned, so a caller can't
// tell a failed write from a good one. The map keys are text, which puts channel "10" before "5".
void Engine::save() {
  if (File.empty() || keepFile_) return;
  StateFile f;
  for (const auto& [ch, r] : rings_) f.RingOuts[std::to_string(ch)] = r;
  for (const auto& [ch, s] : set_) f.Channels[std::to_string(ch)] = s;
  for (const auto& [ch, s] : st_) {
    if (!s->Notches.empty()) {
      auto& list = f.Notches[std::to_string(ch)];
      for (const auto& n : s->Notches) list.push_back(*n);
    }
    if (!s->Watch.empty()) f.Watch[std::to_string(ch)] = s->Watch;
    if (!s->Left.empty()) f.Left[std::to_string(ch)] = s->Left;
  }
  auto text = base::MarshalRecordIndent(f);
  if (!text) return;
  // A failed write leaves the old file; the next save tries again.
  const std::string dir = std::filesystem::path(File).parent_path().string();
  // A bare file name has an empty parent path, and then there is no folder to make. If EnsureDir
  // gives an error, the write isn't tried.
  if (!dir.empty() && base::EnsureDir(dir, 0750)) return;
  (void)base::WriteFileAtomic(File, *text, 0640);
}

// ---- Channel lists ----

std::shared_ptr<const std::vector<Channel>> Engine::channels() {
  // The list is a static, so the pointer gets a deleter that does nothing. Callers can then loop
  // over the result without a null check, whether or not a Channels function is set.
  if (!Channels) return std::shared_ptr<const std::vector<Channel>>(&noChannels(), [](const void*) {});
  // Status and Tick get here with mu_ already held, so the order is mu_ first, then chMu_. Code
  // under chMu_ must not take mu_.
  base::MutexLock lock(chMu_);
  return cachedList(base::ClockOr(clock), Channels, chList_, chAt_);
}

// Works as channels() does but with its own list and time, so the two lists age separately under
// the one lock.
std::shared_ptr<const std::vector<Channel>> Engine::ringOnly() {
  if (!RingOnly) return std::shared_ptr<const std::vector<Channel>>(&noChannels(), [](const void*) {});
  base::MutexLock lock(chMu_);
  return cachedList(base::ClockOr(clock), RingOnly, roList_, roAt_);
}

// Looks in the guarded list first, so a channel that is in both comes back as its guarded entry.
// The result is a copy and outlives the lists.
std::optional<Channel> Engine::ringChannel(int64_t ch) {
  for (const auto& list : {channels(), ringOnly()}) {
    for (const Channel& c : *list) {
      if (c.Ch == ch) return c;
    }
  }
  return std::nullopt;
}

bool Engine::defaultOn() { return Edition && defaultOnEditions().contains(Edition()); }

// A person's stored choice wins; without one the edition decides. The lookup uses find, since
// set_[ch] would add an entry that the next save writes out. With only a sensitivity of "high"
// stored and the "church" edition, the result is {true, "high"}.
std::pair<bool, std::string> Engine::on(int64_t ch) {
  Settings s;
  if (auto it = set_.find(ch); it != set_.end()) s = it->second;
  std::string word = s.Sensitivity.empty() ? "normal" : s.Sensitivity;
  if (s.On) return {*s.On, word};
  return {defaultOn(), word};
}

// The two checks run before mu_ is taken or anything is changed, so a refused call leaves neither
// memory nor file altered. The two arguments treat "not given" differently: an empty on clears the
// stored switch and brings the edition's default back, while an empty sensitivity keeps the stored
// word.
base::Error Engine::SetChannel(int64_t ch, std::optional<bool> on, std::string_view sensitivity) {
  const auto chans = channels();
  if (std::none_of(chans->begin(), chans->end(), [ch](const Channel& c) { return c.Ch == ch; })) return ErrNotPAMic;
  if (!sensitivity.empty() && sensitivity != "low" && sensitivity != "normal" && sensitivity != "high") {
    return base::Errorf("sensitivity is low, normal or high, not {}", base::Quote(sensitivity));
  }
  base::MutexLock lock(mu_);
  load();
  Settings& s = set_[ch];
  s.On = on;
  if (!sensitivity.empty()) s.Sensitivity = std::string(sensitivity);
  save();
  return {};
}

std::optional<double> Engine::num(std::string_view path) {
  if (!Console) return std::nullopt;
  auto v = Console->Value(path);
  if (!v) return std::nullopt;
  return state::Number(*v);
}

Stored Engine::stored(std::string_view path) { return storedOf(Console ? Console->Value(path) : std::nullopt); }

// ---- The action log ----

void Engine::record(Action a) {
  // The log lives in memory and is not part of the state file. Tick calls this with mu_ held, so
  // OnAction runs inside that lock too.
  actions_.push_back(a);
  while (actions_.size() > kMaxActions) actions_.pop_front();
  if (Log) Log->Info("feedback guard", {{"ch", a.Ch}, {"what", a.What}, {"entry", a.Entry}, {"skipped", a.Skipped}});
  if (OnAction) OnAction(a);
}

// ---- The status view ----

feedback::Status Engine::Status() {
  // Everything below is copied out under the lock and measured against the single time t, so the
  // view is one consistent moment and the caller may keep it.
  base::MutexLock lock(mu_);
  load();
  const EngineConfig cfg = withDefaults(Config);
  const base::Time t = now();
  feedback::Status out;
  if (Edition) {
    out.Edition = Edition();
    out.DefaultOn = defaultOnEditions().contains(out.Edition);
  }
  out.Actions.assign(actions_.begin(), actions_.end());
  // A zero lastIn_ means no check-in yet, and must not be read as a very old one. The limit is
  // exclusive: 9.9 s ago is listening, 10 s is not.
  out.Listening = !lastIn_.IsZero() && t.Sub(lastIn_) < kListeningFor;
  const auto chans = channels();
  if (USB) {
    USBTaps taps = USB();
    for (const auto& [ch, out_no] : taps.Channels) out.USB[std::to_string(ch)] = out_no;
    out.MainUSB = taps.Main;
  }
  for (const Channel& c : *chans) {
    ChannelStatus cs;
    // Assigns only the Channel base part; the status fields keep their defaults until they are set
    // below.
    static_cast<Channel&>(cs) = c;
    std::tie(cs.On, cs.Sensitivity) = on(c.Ch);
    cs.DefaultOn = out.DefaultOn;
    if (auto it = st_.find(c.Ch); it != st_.end()) {
      const ChanState& s = *it->second;
      for (const auto& n : s.Notches) cs.Notches.push_back(*n);
      // Pull and Ease are tested only for being there; the amounts shown are those of the present
      // config.
      if (s.Pull) cs.Pulled = cfg.Pull;
      if (s.Ease) cs.Eased = cfg.Ease;
      cs.Near = !s.Near.IsZero() && t.Sub(s.Near) < cfg.RecoverAfter;
      cs.Watch = s.Watch;
      // Why serves two fields. Until HandsOff has passed it is the reason for the hands-off and
      // goes out with its end time; after that, or when no hands-off was set, the same text is
      // shown as a note.
      if (t < s.HandsOff) {
        cs.HandsOff = s.Why;
        cs.Until = s.HandsOff;
      } else {
        cs.Note = s.Why;
      }
    }
    if (held_.contains(c.Ch)) cs.Held = "Ringing out";
    cs.Label = label(cs.Notches);
    out.Channels.push_back(std::move(cs));
  }
  // Ring-only channels are listed just while held, after the guarded ones. On and DefaultOn are
  // left unset, as the guard's switch doesn't apply to them.
  for (const Channel& c : *ringOnly()) {
    if (!held_.contains(c.Ch)) continue;
    ChannelStatus cs;
    static_cast<Channel&>(cs) = c;
    cs.Sensitivity = "normal";
    cs.Held = "Ringing out";
    out.Channels.push_back(std::move(cs));
  }
  return out;
}

// ---- The listener, holds, ring-outs and watch lists ----

void Engine::Alive() {
  base::MutexLock lock(mu_);
  lastIn_ = now();
}

bool Engine::Listening(base::Duration d) {
  base::MutexLock lock(mu_);
  return !lastIn_.IsZero() && now().Sub(lastIn_) < d;
}

// While the entry exists Tick leaves the channel alone. A second Hold on the same channel replaces
// the function of the first, and holds are not saved.
void Engine::Hold(int64_t ch, std::function<void(const Finding&)> fn) {
  base::MutexLock lock(mu_);
  held_[ch] = std::move(fn);
}

void Engine::Release(int64_t ch) {
  base::MutexLock lock(mu_);
  held_.erase(ch);
  // What the ring-out did to the channel is not a person's touch.
  if (auto it = st_.find(ch); it != st_.end() && it->second->Seen) it->second->Seen = look(ch);
}

void Engine::SaveRingOut(const RingOutState& s) {
  base::MutexLock lock(mu_);
  load();
  rings_[s.Ch] = s;
  save();
}

std::map<int64_t, RingOutState> Engine::RingOuts() {
  base::MutexLock lock(mu_);
  load();
  return rings_;
}

// Replaces the whole list, so an empty hz clears it and the next save drops the channel's key.
// Values are rounded to 0.1 Hz: 1234.56 becomes 12345.6, then 12346, then 1234.6.
void Engine::SetWatch(int64_t ch, const std::vector<double>& hz) {
  base::MutexLock lock(mu_);
  load();
  auto& watch = stateOf(ch)->Watch;
  watch.clear();
  for (double f : hz) watch.push_back(std::round(f * 10) / 10);
  save();
}

}  // namespace tovanel::feedback
