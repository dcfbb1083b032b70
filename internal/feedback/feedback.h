#pragma once
// The feedback guard. The engine hears nothing itself: the Mac app's
// detector posts what it finds on the band's PA microphones, and the guard
// decides whose ring it is, places or deepens narrow notches on that
// channel's standard EQ, pulls a runaway fader down, eases a mic that comes
// near a speaker, gives it all back over time, and keeps its hands off a
// channel for ten minutes after a person touched it. Every console change
// is one undoable journal entry by "feedback guard" (AssistantConsole).
//
//   auto guard = std::make_shared<feedback::Engine>();
//   auto console = std::make_shared<feedback::AssistantConsole>();
//   console->A = change_service;
//   // Its give-backs carry its own changes on: no undo of its notch asks for force.
//   change_service->Tends = [](std::string_view actor) { return actor == feedback::kActor; };
//   guard->Console = console;
//   guard->Channels = [svc] { return stage::roster::PAMics(*svc); };
//   guard->File = data_dir + "/feedback.json";
//   services.push_back({"feedback guard", [guard](std::stop_token st) { return guard->Serve(st); }});
//   ...
//   guard->Alive();                       // the findings route, per post that decodes
//   base::Error err = guard->Accept(report);
//   feedback::Status st = guard->Status();
//
// The record is filled by the start-up code and has no other set-up. Its
// state lives in feedback.json (the people's choices, the notches with the
// bands' earlier settings, watch lists, ring-out results); everything else
// starts afresh with the engine.
//
// Threads and locks: any thread may call in. One worker (Serve) works the
// queued reports (Handle) and the once-a-second pass (Tick). Locks, in the
// order taken: `work_` (one acting pass at a time: a report, a tick or
// notches placed ahead of a show), `mu_` (every stored and working field),
// `chMu_` (the two channel-list caches); the report queue's own `qmu_` is
// taken alone. A ring-out session's lock (ringout.h) is taken before
// `mu_`. No console change is applied with `mu_` held, and the callbacks
// (Channels, RingOnly, Edition, USB, OnAction, a hold function) never call
// back into the guard: the list and Edition functions run with `mu_` held,
// OnAction too, a hold function with no lock held.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/feedback/records.h"
#include "internal/feedback/ringmap.h"
#include "internal/osc/osc.h"

namespace tovanel::feedback {

// One channel the guard knows.
struct Channel {
  int64_t Ch = 0;        // console channel, 1 to 40
  std::string Name{};    // the channel strip's label
  std::string Kind{};    // the microphone's kind: lectern, headset, vocal...
  std::string Player{};  // whose it is; left out of JSON when empty

  // The channel in words: its name, or "ch 7".
  std::string label() const;

  bool operator==(const Channel&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("ch", &Channel::Ch, "console channel number"),
                        base::Field("name", &Channel::Name, "the channel's name"),
                        base::Field("kind", &Channel::Kind, "what kind of microphone it is"),
                        base::Field("player", &Channel::Player, base::kOmitEmpty, "whose microphone it is"));
  }
};
void to_json(base::Json& j, const Channel& v);

// Which USB output carries each watched channel, and the one that carries
// the main mix (0 when none does).
struct USBTaps {
  std::map<int64_t, int64_t> Channels{};  // console channel to USB output
  int64_t Main = 0;

  bool operator==(const USBTaps&) const = default;
};

// The error of a channel the guard doesn't guard.
inline const base::Error ErrNotPAMic = base::NewError(
    "that channel isn't a PA mic (a lav, headset, handheld, lectern, table or talkback mic in the band): the feedback "
    "guard only works on those");
// The mixes a ring-out may raise a mic into besides the mains: a matrix
// bus 1 to 8 (an RE2 pattern over the target's path).
inline constexpr std::string_view kRingOutMatrix = "^/mtx/[1-8]$";
// The refusal of a change on a channel a person's change took from the
// guard until a time; its message says why and until when.
inline const base::Error ErrHandsOff = base::NewError("hands off");
// The answer of a report the worker had no room for.
inline const base::Error ErrBehind = base::NewError("the feedback guard is behind: findings dropped");

// ---- Tuning ----

// The guard's tuning; a zero field takes its default (withDefaults). The
// start-up code leaves it empty.
struct EngineConfig {
  int MaxNotches = 0;              // 2, never more than Bands holds
  std::vector<int> Bands{};        // 3, 1: the EQ bands notches may take, in order of preference
  double Q = 0;                    // 10: the Q of a notch
  double Step = 0;                 // 3 dB: one deepening, or one release step
  double Cap = 0;                  // -12 dB: the deepest a notch goes
  base::Duration Settle{0};        // 0.3 s after a notch changed before it deepens again
  double RunawayGrowth = 0;        // 20 dB/s ...
  double RunawayLevel = 0;         // ... from -30 dB: a runaway
  double Pull = 0;                 // 6 dB: how far a runaway's fader goes down
  base::Duration RestoreAfter{0};  // 2 s after the channel's last ring, the pull is undone
  base::Duration ReleaseAfter{0};  // 180 s without a hit before a notch starts coming back
  base::Duration ReleaseEvery{0};  // 60 s between two release steps of a notch
  base::Duration HandsOffFor{0};   // 600 s left alone after a person's change
  double Ease = 0;                 // 3 dB: the fader dip near a speaker
  base::Duration EaseAgain{0};     // 0.5 s after a deepening near a speaker before a dip
  base::Duration RecoverAfter{0};  // 3 s without an approach finding: away from the speaker
};

// ---- Stored records ----

// A person's choice for one channel.
struct Settings {
  std::optional<bool> On{};   // absent: the edition's default
  std::string Sensitivity{};  // "low", "normal" or "high"; empty is "normal"

  friend bool operator==(const Settings&, const Settings&) = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("on", &Settings::On, base::kOmitEmpty, "absent: the edition's default"),
                        base::Field("sensitivity", &Settings::Sensitivity, base::kOmitEmpty, "low, normal or high"));
  }
};

// A console value as the guard keeps it: null for one it couldn't read.
using Stored = std::variant<std::nullptr_t, bool, int64_t, double, std::string>;

// One notch the guard keeps on a channel's EQ.
struct Notch {
  int Band = 0;
  double Hz = 0;
  double Gain = 0;   // dB, negative
  double Floor = 0;  // the depth it comes back to; 0: released at the end
  double Lift = 0;   // the extra depth added near a speaker
  // The band's frequency, gain and Q before the guard took it.
  std::vector<Stored> Before{};
  base::Time Created{};
  base::Time LastHit{};
  base::Time Stepped{};  // when its gain last changed

  friend bool operator==(const Notch&, const Notch&) = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("band", &Notch::Band, "the EQ band"), base::Field("hz", &Notch::Hz, "frequency"),
                        base::Field("gain_db", &Notch::Gain, "gain, dB"),
                        base::Field("floor_db", &Notch::Floor, base::kOmitEmpty, "depth it comes back to"),
                        base::Field("lift_db", &Notch::Lift, base::kOmitEmpty, "extra depth near a speaker"),
                        base::Field("before", &Notch::Before, "the band's frequency, gain and Q before"),
                        base::Field("created", &Notch::Created, "when it was placed"),
                        base::Field("last_hit", &Notch::LastHit, "when a ring at it was last heard"),
                        base::Field("last_step", &Notch::Stepped, "when its gain last changed"));
  }
};
void to_json(base::Json& j, const Notch& v);
void from_json(const base::Json& j, Notch& v);

// ---- The status view ----

// One entry of the action log: what the guard did, or why it didn't.
struct Action {
  base::Time Time{};
  int64_t Ch = 0;
  std::string What{};
  int64_t Entry = 0;      // the journal entry, so it can be undone
  std::string Skipped{};  // why the guard left it alone, or why its change failed
  std::string Warning{};  // what the console left unsure of a change it made

  friend bool operator==(const Action&, const Action&) = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("time", &Action::Time, "when the guard acted"),
                        base::Field("ch", &Action::Ch, "the channel"), base::Field("what", &Action::What, "in words"),
                        base::Field("entry", &Action::Entry, base::kOmitEmpty, "journal entry of the change"),
                        base::Field("skipped", &Action::Skipped, base::kOmitEmpty, "why it was left alone"),
                        base::Field("warning", &Action::Warning, base::kOmitEmpty,
                                    "what the console left unsure of the change"));
  }
};
void to_json(base::Json& j, const Action& v);

// One channel in the status view.
struct ChannelStatus : Channel {
  bool On = false;
  bool DefaultOn = false;
  std::string Sensitivity{};
  std::vector<Notch> Notches{};
  double Pulled = 0;  // the pull depth while a runaway pull is in force
  double Eased = 0;   // the ease while a near-a-speaker dip is in force
  bool Near = false;
  std::string Held{};  // "Ringing out" while a ring-out holds it
  std::vector<double> Watch{};
  std::string HandsOff{};             // while hands off: why
  std::optional<base::Time> Until{};  // while hands off: until when
  std::string Note{};                 // otherwise: why it was last left alone
  std::string Label{};                // the notches in words

  static constexpr auto Fields() {
    using S = ChannelStatus;
    return std::tuple_cat(
        Channel::Fields(),
        base::Fields(base::Field("on", &S::On, "the guard is on for it"),
                     base::Field("default_on", &S::DefaultOn, "on by default in this edition"),
                     base::Field("sensitivity", &S::Sensitivity, "low, normal or high"),
                     base::Field("notches", &S::Notches, "the guard's notches, in the order placed"),
                     base::Field("pulled_db", &S::Pulled, base::kOmitEmpty, "a runaway pull in force"),
                     base::Field("eased_db", &S::Eased, base::kOmitEmpty, "a near-a-speaker dip in force"),
                     base::Field("near", &S::Near, base::kOmitEmpty, "near a speaker now"),
                     base::Field("held", &S::Held, base::kOmitEmpty, "a ring-out holds it"),
                     base::Field("watch", &S::Watch, "frequencies to watch, Hz"),
                     base::Field("hands_off", &S::HandsOff, base::kOmitEmpty, "why the guard keeps off"),
                     base::Field("until", &S::Until, base::kOmitEmpty, "when the hands-off period ends"),
                     base::Field("note", &S::Note, base::kOmitEmpty, "why it was last left alone"),
                     base::Field("label", &S::Label, base::kOmitEmpty, "the notches in words")));
  }
};
void to_json(base::Json& j, const ChannelStatus& v);

// What a hands-off left on a channel, guarded or ring-only: the guard's
// notches from before it that still hold their bands, and until when the
// guard keeps its hands off (none once it doesn't).
struct AfterHandsOff {
  std::vector<Notch> Left{};
  std::optional<base::Time> Until{};
};

// What the guard is doing, for the pages.
struct Status {
  std::string Edition{};
  bool DefaultOn = false;
  std::vector<ChannelStatus> Channels{};
  std::vector<Action> Actions{};         // oldest first
  bool Listening = false;                // the app's listener checked in less than 10 s ago
  std::map<std::string, int64_t> USB{};  // channel number as text to USB output
  int64_t MainUSB = 0;

  static constexpr auto Fields() {
    using S = Status;
    return base::Fields(base::Field("edition", &S::Edition, "the current edition"),
                        base::Field("default_on", &S::DefaultOn, "on by default in this edition"),
                        base::Field("channels", &S::Channels, "the guarded channels, then held ring-only ones"),
                        base::Field("actions", &S::Actions, "the action log, oldest first"),
                        base::Field("listening", &S::Listening, "the app's listener checked in lately"),
                        base::Field("usb", &S::USB, base::kOmitEmpty, "USB output per channel"),
                        base::Field("main_usb", &S::MainUSB, base::kOmitEmpty, "USB output of the main mix"));
  }
};
void to_json(base::Json& j, const Status& v);

// ---- Words ----

// 630 Hz, 1000 Hz (from 999.5), 2.51 kHz.
std::string HzWords(double hz);
// −6 dB, −3.3 dB, 0 dB: to a tenth, with the minus sign U+2212.
std::string DBWords(double db);

// ---- Two mics, one ring ----

// One channel that heard a ring.
struct Candidate {
  int64_t Ch = 0;
  feedback::Finding Finding{};  // its latest finding of the ring; Onset: when it first heard it, ns
  double GainToMain = 0;
};

// The index of the candidate the ring belongs to: the highest level plus
// gain to the main plus 6 per unit of coherence, less 10 per second its
// onset came after the earliest; the earlier of equals. -1 for none.
int Attribute(const std::vector<Candidate>& candidates);

// ---- The console ----

// What became of one change the guard sent: made (no error), its warning
// empty when the console confirmed it, or not made at all.
struct Applied {
  int64_t Entry = 0;      // the journal entry; of a failed one, the entry of what stayed written, else 0
  std::string Warning{};  // made: what the console or the disk left unsure
  base::Error Err{};      // not made: why
};

// The guard's one way to the console.
class Console {
 public:
  virtual ~Console() = default;
  // All the changes as one console change and one journal entry: the
  // entry, with what the console left unsure of a change it took, or the
  // error of one it didn't (with the id of an entry that records what
  // stayed written, else 0).
  virtual Applied Apply(const assistant::Context& ctx, std::string_view reason,
                        const std::vector<assistant::SetRequest>& changes) = 0;
  // Why the path may not be written; empty when it may.
  virtual std::string Locked(std::string_view path) = 0;
  // The value the console model holds for the path, without asking the
  // console.
  virtual std::optional<osc::Value> Value(std::string_view path) = 0;
};

// The actor of every journal entry the guard makes.
inline constexpr std::string_view kActor = "feedback guard";

// The console through a core's change service, journaled as "feedback
// guard". A change is made whole or not at all: a write failing part way
// puts back what went before it, so the console stays as the guard
// believes it is.
struct AssistantConsole final : Console {
  std::shared_ptr<assistant::Service> A;

  Applied Apply(const assistant::Context& ctx, std::string_view reason,
                const std::vector<assistant::SetRequest>& changes) override;
  std::string Locked(std::string_view path) override;
  std::optional<osc::Value> Value(std::string_view path) override;
};

// ---- The guard ----

struct ChanState;
struct Heard;

struct Engine {
  // Inputs, set by the start-up code before use.
  std::shared_ptr<feedback::Console> Console;      // required
  std::function<std::vector<Channel>()> Channels;  // the guarded PA mics; unset: none
  std::function<std::vector<Channel>()> RingOnly;  // singers' mics a ring-out may hold
  std::function<std::string()> Edition;            // unset: no channel is on by default
  std::function<USBTaps()> USB;                    // for the status view only
  std::string File;                                // feedback.json; empty: nothing kept
  EngineConfig Config;
  std::shared_ptr<base::Logger> Log;  // each action is logged here
  base::Clock* clock = nullptr;       // every time stamp, the ticker and the list caches
  std::function<void(const Action&)> OnAction;

  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Intake and the worker ----

  // Takes one report in without waiting: registers its rings and queues
  // it, or hands it to the ring-out that holds the channel. ErrBehind when
  // 64 reports wait already, ErrNotPAMic for a channel not guarded or held.
  base::Error Accept(const Report& r) EXCLUDES(mu_, chMu_, work_);
  // Works the queue and runs Tick once a second until stop; no error.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_, chMu_, work_);
  // Works one report: at most one console change, a ring before a mic
  // that only comes near a speaker. The action taken, if any.
  std::vector<Action> Handle(const assistant::Context& ctx, const Report& r) EXCLUDES(mu_, chMu_, work_);
  // Gives back what is no longer needed: pulls, near-a-speaker moves, old
  // notches. One change and one action per channel, in channel order.
  std::vector<Action> Tick(const assistant::Context& ctx) EXCLUDES(mu_, chMu_, work_);

  // ---- The pages ----

  feedback::Status Status() EXCLUDES(mu_, chMu_);
  // A person's choice: on, off or none (the edition's default), and the
  // sensitivity ("" keeps the stored one).
  base::Error SetChannel(int64_t ch, std::optional<bool> on, std::string_view sensitivity) EXCLUDES(mu_, chMu_);

  // ---- The listener, ring-outs and watch lists ----

  // The app's listener checked in.
  void Alive() EXCLUDES(mu_);
  // Whether it checked in less than d ago.
  bool Listening(base::Duration d) EXCLUDES(mu_);
  // From now on the channel's findings go to fn (replacing an earlier
  // one), not to the guard.
  void Hold(int64_t ch, std::function<void(const Finding&)> fn) EXCLUDES(mu_);
  void Release(int64_t ch) EXCLUDES(mu_);
  void SaveRingOut(const RingOutState& s) EXCLUDES(mu_);
  std::map<int64_t, RingOutState> RingOuts() EXCLUDES(mu_);
  // The channel's watch list, each to 0.1 Hz; empty clears it.
  void SetWatch(int64_t ch, const std::vector<double>& hz) EXCLUDES(mu_);

  // ---- Ahead of a show ----

  // Places the suggested notches, in order, on free bands of the channel's
  // standard EQ as one change, each kept at its own depth for good; the
  // channel's watch list becomes their frequencies when it has none. A
  // guarded or a ring-only channel, whether the guard is on for it or not.
  // Refused whole when the first finds no band; a later one without a band
  // is dropped.
  std::pair<Action, base::Error> Preempt(const assistant::Context& ctx, int64_t ch,
                                         const std::vector<Preemptive>& notches) EXCLUDES(mu_, chMu_, work_);

  // ---- After a hands-off ----

  AfterHandsOff HandsOffOf(int64_t ch) EXCLUDES(mu_);
  // A person's choice to hand the channel back before its hands-off ends:
  // the EQ and fader as they are now are the guard's to start from.
  void EndHandsOff(int64_t ch) EXCLUDES(mu_);
  // Puts back the bands the guard's notches from before a hands-off still
  // hold (frequency, gain and Q as they were before the guard took them),
  // as one change. Refused when none still holds its band.
  std::pair<Action, base::Error> ClearLeft(const assistant::Context& ctx, int64_t ch) EXCLUDES(mu_, chMu_, work_);

 private:
  // A ring-out reads the clock, the console and the channel lists as the
  // guard does; it takes none of the guard's locks but through its public
  // calls.
  friend class RingOutSession;
  using Changes = std::vector<assistant::SetRequest>;

  base::Time now();
  void load() REQUIRES(mu_);
  void save() REQUIRES(mu_);
  std::shared_ptr<const std::vector<Channel>> channels() EXCLUDES(chMu_);
  std::shared_ptr<const std::vector<Channel>> ringOnly() EXCLUDES(chMu_);
  // The channel among the guarded ones, else among the ring-only ones.
  std::optional<Channel> ringChannel(int64_t ch) EXCLUDES(chMu_);
  std::shared_ptr<ChanState> stateOf(int64_t ch) REQUIRES(mu_);
  std::pair<bool, std::string> on(int64_t ch) REQUIRES(mu_);
  bool defaultOn() REQUIRES(mu_);
  std::optional<double> num(std::string_view path);
  void record(Action a) REQUIRES(mu_);

  void hear(int64_t ch, const std::vector<Finding>& findings) REQUIRES(mu_);
  int64_t culprit(int64_t ch, const Finding& f) REQUIRES(mu_);
  bool muted(int64_t ch);
  double gainToMain(int64_t ch);

  std::map<std::string, osc::Value> look(int64_t ch);
  std::string touched(int64_t ch, const ChanState& s);
  bool handsOff(const Channel& c, ChanState& s) REQUIRES(mu_);

  std::pair<Action, bool> cut(const assistant::Context& ctx, const Channel& c, const Finding& f) EXCLUDES(mu_);
  std::pair<Action, bool> approach(const assistant::Context& ctx, const Channel& c, const Finding& f) EXCLUDES(mu_);
  std::pair<int, std::string> freeBand(int64_t ch, const ChanState& s) REQUIRES(mu_);
  // The notches of s.Left whose band still holds the guard's gain.
  std::vector<Notch> leftHeld(int64_t ch, const ChanState& s) REQUIRES(mu_);
  void skip(const Channel& c, const Finding& f, const std::string& reason) EXCLUDES(mu_);
  // Why the guard leaves these changes alone: the first locked path's
  // reason in the guard's words, or "" when none is locked.
  std::string lockedWhy(const Changes& changes);
  void expect(ChanState& s, const Changes& changes) REQUIRES(mu_);
  Stored stored(std::string_view path);

  base::Mutex work_ ACQUIRED_BEFORE(mu_);
  base::Mutex mu_ ACQUIRED_BEFORE(chMu_);
  base::Mutex chMu_;

  std::shared_ptr<const std::vector<Channel>> chList_ GUARDED_BY(chMu_);
  base::MonoTime chAt_ GUARDED_BY(chMu_);
  std::shared_ptr<const std::vector<Channel>> roList_ GUARDED_BY(chMu_);
  base::MonoTime roAt_ GUARDED_BY(chMu_);

  bool loaded_ GUARDED_BY(mu_) = false;
  // The state file didn't read and couldn't be moved aside: it is never
  // written over.
  bool keepFile_ GUARDED_BY(mu_) = false;
  std::map<int64_t, Settings> set_ GUARDED_BY(mu_);
  std::map<int64_t, std::shared_ptr<ChanState>> st_ GUARDED_BY(mu_);
  std::deque<Action> actions_ GUARDED_BY(mu_);
  base::Time lastIn_ GUARDED_BY(mu_);
  std::vector<Heard> heard_ GUARDED_BY(mu_);
  std::map<int64_t, std::function<void(const Finding&)>> held_ GUARDED_BY(mu_);
  std::map<int64_t, RingOutState> rings_ GUARDED_BY(mu_);

  // The reports waiting for the worker, at most 64.
  base::Mutex qmu_;
  base::CondVar qcv_;
  std::deque<Report> queue_ GUARDED_BY(qmu_);
};

}  // namespace tovanel::feedback
