#pragma once
// The buttons service: the console's user controls and tap tempo. Its
// settings (buttons.json beside the journal), the buttons page view, the
// plan and apply of one assignment, the tempo page and its plan, and the
// runtime that follows the console and MIDI while the show runs.
//
//   auto store = buttons::OpenStore(folder + "/buttons.json");  // unreadable: no editor
//   auto svc = std::make_shared<buttons::Service>();
//   svc->Assistant = change_service; svc->Cache = cache; svc->Store = *store;
//   auto plan = svc->Plan({.Slot = "/$ctl/user/1/2/bu", .Action = "mute", .Params = {{"strip", ...}}});
//   auto [fresh, entry, err] = svc->Apply(ctx, req, plan->Token);
//   svc->Serve(stop);                                           // the 100 ms watch loop
//
// Threads: the web server's request threads, the OSC triggers, the MIDI
// reader's thread (MIDI, as its route), the watch loop's thread and the tap
// timer's thread all call in. One lock, mu_, guards the runtime state; it
// is never held across a console write, a settings edit, GoStep or a log
// line other than check mode's. The settings store has its own lock, taken
// after mu_ is released. The timer's own lock, timer_mu_, is taken after
// mu_ (queueing) and never with it held the other way round. Close (also
// the destructor) stops and joins the timer; Serve returns when its stop is
// asked.

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/buttons/buttons.h"
#include "internal/tempo/tempo.h"

namespace tovanel::state {
class Cache;
struct Change;
}

namespace tovanel::buttons {

// The writes that set up one control: its mode, the pairs (name, value)
// in order, then its name (also cleared for "OFF").
using Pairs = std::vector<std::pair<std::string, osc::Value>>;
std::vector<assistant::SetRequest> slotWrites(std::string_view slot, std::string_view mode, std::string_view name,
                                              const Pairs& pairs);

// ---- Settings (buttons.json) ----

// What the engine set up on one control, for the actions it runs or
// follows itself.
struct Binding {
  std::string Action{};       // action
  int Note = 0;             // note, left out when 0
  std::vector<int> Mixes{};   // mixes, ascending, left out when empty
  std::vector<int> Buses{};   // buses, left out when empty
  int FX = 0;               // fx, left out when 0
  friend bool operator==(const Binding&, const Binding&) = default;
};

struct EffectConfig {
  bool Follow = false;  // follow, always written
  std::string Note{};     // note, left out when empty
  friend bool operator==(const EffectConfig&, const EffectConfig&) = default;
};

struct TempoConfig {
  double BPM = 0;                               // bpm, left out when 0
  int Main = 0;                                 // main, left out when 0
  std::map<std::string, EffectConfig> Effects{};  // effects, by slot number as text
};

struct Config {
  std::map<std::string, Binding> Bindings{};     // bindings, by slot id
  TempoConfig Tempo;                           // tempo, always written
  std::map<std::string, std::string> Learned{};  // learned: MIDI key to action
};

// The file's bytes: members in order, two-space indent, no final newline.
base::Result<std::string> EncodeConfig(const Config& c);
base::Result<Config> DecodeConfig(std::string_view text);

class Store {
 public:
  // path "" keeps the settings in memory only.
  explicit Store(std::string path) : path_(std::move(path)) {}
  Config Get() const EXCLUDES(mu_);
  // Runs change on a copy under the lock, saves it, and only then makes it
  // the settings; a failed save leaves both as they were. change must not
  // call the store.
  base::Error Edit(const std::function<void(Config&)>& change) EXCLUDES(mu_);
  const std::string& Path() const { return path_; }

 private:
  friend base::Result<std::shared_ptr<Store>> OpenStore(const std::string& path);
  const std::string path_;
  mutable base::Mutex mu_;
  Config cfg_ GUARDED_BY(mu_);
};

// A missing file gives empty settings; one that can't be read or decoded
// is an error, so nothing writes over it.
base::Result<std::shared_ptr<Store>> OpenStore(const std::string& path);

// ---- Views ----

struct MixChoice {
  int Bus = 0;        // bus
  std::string Label{};  // label
};

struct FXSlot {
  int Slot = 0;
  std::string Label{};  // "FX3 · Stereo Delay"
  std::string Model{};
  std::string Name{};
  bool Tap = false;
};

struct Strip {
  std::string Path{};
  std::string Label{};
};
struct StripGroup {
  std::string Name{};
  std::vector<Strip> Strips{};
};

struct ControlView {
  Control control;
  bool Empty = false;
  std::string Name{};
  std::string Action{};
  std::string Does{};
  std::string Status{};
  std::string Fallback{};
  int Note = 0;
};

struct PageView {
  Page page;
  int Used = 0;
};

struct View {
  std::string Model{};
  std::string ModelName{};
  std::vector<PageView> Pages{};
  std::vector<Action> Actions{};
  buttons::Words Words{};
  std::vector<FXSlot> FX{};
  std::vector<StripGroup> Strips{};
  std::vector<Screen> Screens{};
  std::optional<std::vector<MixChoice>> Mixes{};
  int Used = 0;
  int Free = 0;
  std::string FirstFree{};
  bool Reading = false;
  std::string UserMode{};
  std::map<std::string, ControlView> Controls{};
};

void to_json(base::Json& j, const MixChoice& m);
void to_json(base::Json& j, const FXSlot& s);
void to_json(base::Json& j, const StripGroup& g);
void to_json(base::Json& j, const ControlView& c);
void to_json(base::Json& j, const View& v);

// ---- Plans ----

// "that changed since you looked: check the preview again"
extern const base::Error ErrStale;

struct Plan {
  std::string Words{};
  std::vector<std::string> Lines{};
  std::vector<std::string> Warnings{};
  std::string Status{};
  std::string Fallback{};
  std::vector<assistant::SetRequest> Changes{};  // not in JSON
  std::optional<buttons::Binding> Binding{};     // not in JSON; none removes the slot's
  std::string Token{};
  std::string Replaces{};
  std::string Warning{};  // not in JSON: what the console left unsure of the change once applied
};
void to_json(base::Json& j, const Plan& p);

// ---- Tempo ----

struct NoteChoice {
  std::string ID{};
  std::string Label{};
};

struct EffectView {
  int Slot = 0;
  std::string Label{}, Name{}, Kind{};
  bool Follow = false, Default = false, Main = false;
  std::string Note{};
  std::vector<NoteChoice> Notes{};
  double Now = 0, Plays = 0, Value = 0;
  bool Clamped = false;
  std::string Warn{}, Factor{}, Unit{};
};

struct TempoView {
  double BPM = 0;
  double Beat = 0;
  int Main = 0;
  std::string MainLabel{};
  std::vector<EffectView> Effects{};
  std::vector<FXSlot> Delays{};
  int Followers = 0;
};

// A save of the tempo's settings changes only what it names: a field left
// out keeps what is stored, and null clears its own field alone (a note back
// to the quarter, follow off, the whole slot back to its defaults).
struct EffectChange {
  std::optional<bool> Follow{};
  std::optional<std::string> Note{};
  bool Drop = false;  // the slot sent as null
};

struct TempoSettings {
  std::optional<int> Main{};  // null reads as 0, no main delay
  std::map<std::string, EffectChange> Effects{};
};

struct TempoChange {
  int Slot = 0;
  std::string Label{}, Note{};
  double From = 0, To = 0;
  std::string Unit{};
  bool Clamped = false;
  std::string Warn{}, Skipped{};
};

struct TempoPlan {
  double BPM = 0;
  double Beat = 0;
  std::string Words{};
  std::vector<std::string> Lines{};
  std::vector<TempoChange> Changes{};
  std::vector<assistant::SetRequest> Writes{};  // not in JSON
  std::string Token{};
  int Followed = 0;
  std::string Warning{};  // not in JSON: what the console left unsure of the change once applied
};

void to_json(base::Json& j, const NoteChoice& n);
void to_json(base::Json& j, const EffectView& e);
void to_json(base::Json& j, const TempoView& v);
void from_json(const base::Json& j, TempoSettings& s);
void from_json(const base::Json& j, EffectConfig& e);
void from_json(const base::Json& j, EffectChange& e);
void to_json(base::Json& j, const TempoChange& c);
void to_json(base::Json& j, const TempoPlan& p);

// "120 BPM", "96.5 BPM".
std::string Beats(double bpm);
// One decimal at most, plain: 120, 120.3.
std::string trim(double v);
std::vector<NoteChoice> notesFor(const tempo::Model& m);
std::string clampWords(const tempo::Model& m, const tempo::Note& n, const tempo::Computed& c);

// ---- Runtime records ----

struct TapResult {
  int Count = 0;
  double BPM = 0;
  bool Pending = false;
};
void to_json(base::Json& j, const TapResult& r);

struct CheckEvent {
  int64_t MS = 0;
  std::string Kind{};  // controls, change or midi
  std::string What{};
  std::string Before{};
  std::string After{};
};

struct Check {
  base::Time Started{};
  base::Time Ends{};
  std::vector<CheckEvent> Events{};
  std::map<std::string, std::string> Base{};  // not in JSON: the last text seen per path
};
void to_json(base::Json& j, const CheckEvent& e);
void to_json(base::Json& j, const Check& c);

// A song's tempo and the song's name.
struct SongTempo {
  double BPM = 0;
  std::string Name{};
};

// ---- The service ----

class Service {
 public:
  std::shared_ptr<assistant::Service> Assistant;
  std::shared_ptr<state::Cache> Cache;
  std::shared_ptr<buttons::Store> Store;
  std::function<std::string()> Hardware;  // the console's hardware text
  std::function<std::string()> Edition;   // the edition key
  std::function<std::vector<int>()> FXBuses;
  std::function<std::optional<std::vector<MixChoice>>()> Mixes;
  std::function<base::Result<std::string>(const assistant::Context&)> GoStep;
  std::function<std::optional<SongTempo>()> SongBPM;
  base::Clock* clock = nullptr;  // nullptr: the system clock
  base::Duration Debounce{0};    // zero or less: 350 ms
  std::function<void(std::string_view)> Log;

  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  // ---- The page view and its readers ----
  buttons::View View() const;
  std::vector<FXSlot> FXSlots() const;
  std::vector<StripGroup> Strips() const;

  // ---- Plan and apply ----
  base::Result<buttons::Plan> Plan(const Request& req) const;
  // The console's writes as one journal entry, then the slot's binding
  // (and, for a tap, the main tapped delay) in the settings, both kept with
  // the entry so that its undo takes back all the preview named.
  std::tuple<std::optional<buttons::Plan>, std::optional<assistant::Entry>, base::Error> Apply(
      const assistant::Context& ctx, const Request& req, std::string_view expect) const EXCLUDES(assignedMu_);
  // The change service's undo or redo of an entry: when it is (or undoes)
  // an assignment made here, the settings go back to what they were before
  // it (after it, for a redo), each part only where nothing changed it since.
  void FollowReverse(const assistant::Entry& reversed, std::string_view kind) const EXCLUDES(assignedMu_);

  // ---- Tempo ----
  TempoView Tempo() const;
  base::Result<TempoView> SaveTempo(const TempoSettings& s) const;
  base::Result<TempoPlan> PlanBPM(double bpm, int skip) const;
  std::tuple<std::optional<TempoPlan>, std::optional<assistant::Entry>, base::Error> ApplyBPM(
      const assistant::Context& ctx, double bpm, int skip, std::string_view token, std::string_view source) const;

  // ---- Runtime ----
  TapResult Tap(std::string_view who) EXCLUDES(mu_);
  std::pair<std::optional<TempoPlan>, base::Error> Flush(const assistant::Context& ctx) EXCLUDES(mu_);
  // The tempo set now, the tap series started again: its plan, or what kept
  // it from the settings or the console.
  base::Result<TempoPlan> SetTempo(const assistant::Context& ctx, double bpm, std::string_view who) EXCLUDES(mu_);
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);
  base::Error Run(std::stop_token stop) EXCLUDES(mu_) { return Serve(std::move(stop)); }
  void Poll(const assistant::Context& ctx) EXCLUDES(mu_);
  // Words for the person and an error; both may be there at once (a song's
  // tempo set before GO failed, a control learned but not saved).
  std::pair<std::string, base::Error> RunAction(const assistant::Context& ctx, std::string_view action,
                                                std::string_view who) EXCLUDES(mu_);
  // Empty words and no error when the message asks for nothing; refused,
  // with why, when the bytes are not one whole MIDI message.
  std::pair<std::string, base::Error> MIDI(const assistant::Context& ctx, const std::vector<uint8_t>& msg)
      EXCLUDES(mu_);
  base::Error Learn(std::string_view action) EXCLUDES(mu_);
  std::string Learning() EXCLUDES(mu_);
  std::string LearnedFor(std::string_view action) const;
  base::Error Forget(std::string_view action) const;
  buttons::Check StartCheck() EXCLUDES(mu_);
  std::pair<std::optional<buttons::Check>, bool> Checked() EXCLUDES(mu_);
  // Stops and joins the tap timer; a tempo still waiting is dropped.
  void Close() EXCLUDES(mu_);

  // ---- Shared readers (also for the web API's handlers) ----
  std::string model() const;
  buttons::Words words() const;
  std::string str(std::string_view path) const;
  std::optional<double> num(std::string_view path) const;
  bool has(std::string_view path) const;
  std::string fxName(int slot) const;
  std::string stripName(std::string_view path) const;
  std::string mixNames(const std::vector<int>& buses) const;
  ControlView describe(const Control& c, const Config& cfg) const;
  bool holds(std::string_view slot, std::string_view mode, const Binding& b) const;
  std::tuple<std::string, std::string, std::string> nativeAction(std::string_view slot, std::string_view mode) const;

 private:
  struct PendingTempo {
    double bpm = 0;
    int skip = 0;
    std::string who;
  };

  base::Clock& clk() const { return base::ClockOr(clock); }
  base::Duration debounce() const;
  base::Result<int> freeNote(const Config& cfg, std::string_view slot) const;
  base::Result<std::vector<assistant::SetRequest>> talkWrites(std::string_view slot, const std::vector<int64_t>& buses) const;
  bool hasFX(int64_t slot) const;
  base::Error checkTapFX(int64_t slot) const;
  std::string busNames(const std::vector<int>& buses) const;
  std::string token(const Request& req, const ControlView& now, const buttons::Plan& p) const;
  std::string factorOf(int slot) const;
  void queueLocked(PendingTempo p) REQUIRES(mu_);
  void timerLoop(std::stop_token st);
  // The timer's flush, when nothing re-armed it since it was armed.
  void fire(uint64_t armed) EXCLUDES(mu_);
  // A tap tempo the timer or a flush applied, as a log line: why it wasn't
  // set, or what the console left unsure of it.
  void logTempo(const std::optional<TempoPlan>& plan, const base::Error& err) const;
  void nativeTap(int main, const state::Change& c) EXCLUDES(mu_);
  void mirrorFXMute(const Config& cfg, int bus, const state::Change& c);
  void sample() EXCLUDES(mu_);
  void checkAdd(CheckEvent e) EXCLUDES(mu_);
  std::string pathWords(std::string_view path) const;
  bool checkRunning() EXCLUDES(mu_);
  assistant::Context engineCtx() EXCLUDES(mu_);

  // What an assignment changed in the settings, by its journal entry.
  struct Assigned {
    std::string Slot{};
    std::optional<Binding> Before{}, After{};
    int MainBefore = 0, MainAfter = 0;
  };
  // The newest assignments are kept; an undo reaches back no further.
  static constexpr size_t kKeptAssignments = 64;

  mutable base::Mutex assignedMu_;
  mutable std::map<int64_t, Assigned> assigned_ GUARDED_BY(assignedMu_);

  mutable base::Mutex mu_;
  tempo::Tapper tapper_ GUARDED_BY(mu_);
  int64_t since_ GUARDED_BY(mu_) = 0;
  bool started_ GUARDED_BY(mu_) = false;
  std::optional<PendingTempo> pending_ GUARDED_BY(mu_);
  std::optional<base::Time> lastTap_ GUARDED_BY(mu_);
  std::string learn_ GUARDED_BY(mu_);
  base::Time learnedAt_ GUARDED_BY(mu_);
  std::shared_ptr<buttons::Check> check_ GUARDED_BY(mu_);

  // The tap timer: a thread of its own, started with the first tap, that
  // flushes the waiting tempo once its quiet time has passed.
  base::Mutex timer_mu_;
  base::CondVar timer_cv_;
  std::optional<base::MonoTime> due_ GUARDED_BY(timer_mu_);
  uint64_t armed_ GUARDED_BY(timer_mu_) = 0;  // moves on every re-arm
  std::jthread timer_;                 // started under mu_
};

}  // namespace tovanel::buttons
