#pragma once
// The change service: the one audited path by which the engine's features
// change console parameters. Every change list is checked against the locks
// and two roles (the service's own and the caller's), read before anything
// is sent, written with its model changes first, read back after the
// console settled, and recorded as one undoable journal entry.
//
//   assistant::Service svc;
//   svc.Cache = cache; svc.Console = assistant::ClientConsole(client); svc.Journal = journal;
//   auto ctx = assistant::WithCaller(assistant::Context(stop), {.Actor = "ana", .Role = role});
//   auto done = svc.Set(ctx, "lead louder", {{"/ch/5/fdr", -3.0}});
//   if (!done) show(svc.ErrorWords(done.error()));        // "the fader on channel 5 (Lead Vox): ..."
//   svc.Undo(ctx, done->Entry.ID, false);
//
// A Service is a copyable record of shared collaborators with no lock of its
// own: any number of threads call it at once. Console requests are
// serialised by the console, journal additions by the journal. A change
// list (or an undo) holds the section locks of its paths (sections.h) from
// the first read to the read-back, so changes of one section take turns
// and each entry's before and after are its own; the journal's reversal
// lock is held only while an undo or redo chooses its entry. The entry is
// added right after the last write, with the values from before, its line
// written by the journal's writer while the console takes the values and in
// the file before the settle wait, and completed with the values read back:
// a crash in the settle wait leaves it in the journal. The settle wait
// blocks only the calling thread, on the injected clock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/context.h"
#include "internal/assistant/history.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/console/client.h"
#include "internal/console/context.h"
#include "internal/osc/osc.h"

namespace tovanel::policy {
class Role;
}
namespace tovanel::relay {
struct Message;
}
namespace tovanel::state {
class Cache;
struct Change;
}  // namespace tovanel::state

namespace tovanel::assistant {

// ---- Collaborators ----

// What the service needs of the console: one parameter read or written at a
// time, and one raw exchange. A test double can fail any of them.
class Console {
 public:
  virtual ~Console() = default;
  virtual base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) = 0;
  // Converts value to the kind of current.Raw and sends it: the message
  // sent, or why it couldn't be.
  virtual base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                         const console::Value& current) = 0;
  // Sends each in order as Set would: the messages sent. It stops at the
  // first that fails, with that one's error, which carries the messages of
  // those that went out before it (console::PartSentError). One Set after
  // the other unless the console can take several at once.
  virtual base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes);
  virtual base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                             const osc::Message& msg) = 0;
  virtual bool ReadOnly() const = 0;
};

// The console client as the service's console.
std::shared_ptr<Console> ClientConsole(std::shared_ptr<console::Client> client);

// The console locks: an error naming the lock when one covers the path.
class Locks {
 public:
  virtual ~Locks() = default;
  virtual base::Error Check(std::string_view path) = 0;
  // The first of paths a lock covers, with Check's error for it; paths.size()
  // and no error when none is. A store that can looks at its locks once.
  virtual std::pair<size_t, base::Error> First(std::span<const std::string> paths) {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (auto err = Check(paths[i])) return {i, err};
    }
    return {paths.size(), {}};
  }
};

// Any store with Check(path) (the console locks) as the service's Locks.
// Features that need the store itself (which lock, and why) find it with
// dynamic_cast<StoreLocks<locks::Store>*>.
template <class Store>
struct StoreLocks final : Locks {
  std::shared_ptr<Store> Inner;
  base::Error Check(std::string_view path) override { return Inner->Check(path); }
  std::pair<size_t, base::Error> First(std::span<const std::string> paths) override {
    if constexpr (requires { Inner->First(paths); }) {
      return Inner->First(paths);
    } else {
      return Locks::First(paths);
    }
  }
};

template <class Store>
std::shared_ptr<Locks> LocksOf(std::shared_ptr<Store> store) {
  auto a = std::make_shared<StoreLocks<Store>>();
  a->Inner = std::move(store);
  return a;
}

// ---- Records ----

// The longest reason a change takes, in characters: it is written into the
// journal, whose file is rewritten at every addition.
inline constexpr size_t kMaxReason = 1000;

// The error of a read that got no answer for a path the state cache has
// never seen: most likely a wrong path, possibly a console gone quiet. It
// wraps console::ErrNoReply.
inline constexpr std::string_view kNoSuchParameter = "no such parameter, or the console isn't answering";

// What a change, undo or redo says when the console didn't answer the
// reads it makes before writing, so it wrote nothing.
inline constexpr std::string_view kNotAnswering =
    "the console isn't answering, so nothing was changed: check that it is on and connected, then try again";

// A change, run or direct send refused at once while the console is known
// not to answer (Service::Gone) and doesn't answer a quick read either:
// nothing is read, written or recorded. Its text is kNotAnswering.
inline const base::Error ErrConsoleGone = base::NewError(std::string(kNotAnswering));

// The error of a change the console was sent and that is recorded, with
// what the caller must hear about it: the console didn't answer the
// read-back of some of its writes (Unconfirmed), or its entry isn't in the
// journal file yet (Unsaved: it waits in memory and is written with the
// journal's next save). base::As finds it; it wraps nothing, so a full
// disk behind Unsaved never reads as "nothing was saved".
struct MadeError {
  int64_t Entry = 0;
  int Unconfirmed = 0;
  base::Error Unsaved{};

  std::string Message() const;
  base::Error Make() const;
};

// A change list the console was sent and that is recorded: its entry, and
// what the console or the disk left unsure (none when the console
// confirmed every write and the journal file holds the entry).
struct Recorded {
  assistant::Entry Entry{};
  std::optional<MadeError> Unsure{};
};

// The refusal of a change to a parameter the console doesn't have, known
// from the cache once the whole console is read: "the console has no
// /ch/41/fdr". Nothing is read, written or recorded.
base::Error Lacks(std::string_view path);

// The error of a change whose current value couldn't be read, so nothing
// was sent: a console that went quiet is said as such, with what to do; any
// other failure names the path and its cause. It wraps err.
base::Error UnreadableBefore(std::string_view path, const base::Error& err);

// One requested change: JSON {"path", "value"}. The value is a number of any
// width or a text, converted to the parameter's own type when written.
struct SetRequest {
  std::string Path{};
  osc::Value Value{nullptr};
};

// The error of a change list that stopped part way. Its text says what was
// kept or put back; base::As finds it, base::Is sees through to Err.
struct StoppedError {
  base::Error Err{};        // what stopped it
  int Sent = 0;             // the failed change's place in the ordered list
  bool RolledBack = false;  // everything written was put back
  // The entry recording what stays written, as read back; ID 0 for none.
  assistant::Entry Entry{};
  base::Error BackErr{};  // why putting back failed

  std::string Message() const;
  // The error carrying this record.
  base::Error Make() const;
};

// An undo or redo refused because the console no longer holds what the
// entry left: its text is the journal's own ("changed since entry 36
// (/ch/5/fdr is -3, not 0 as entry 36 left it); undo with force to
// overwrite"); ErrorWords says it in a person's words.
struct ChangedSinceError {
  enum class Why {
    kMoved,        // it holds something other than what the entry left
    kUnconfirmed,  // neither what was sent nor what was there before
    kNeverRead,    // what the entry left was never read back
  };
  struct Conflict {
    std::string Path{};
    osc::Value Now{nullptr};  // what the console holds
    std::string NowDisplay{};
    osc::Value Left{nullptr};  // what the entry left (kMoved only)
    Why Reason = Why::kMoved;
    std::string Said{};  // the journal's own text of it
  };
  int64_t Entry = 0;
  std::string Kind{};  // "undo" or "redo"
  std::vector<Conflict> Conflicts{};

  std::string Message() const;
};

// One re-pointed reference: a sidechain source that followed a channel.
struct RefChange {
  std::string Path{};    // path
  std::string Label{};   // label, left out when empty
  std::string Before{};  // before: CH.13
  std::string After{};   // after: CH.33
};

// A channel move, swap or copy: what it will do, and the batch that does it.
struct MovePlan {
  std::string Mode{};                      // mode: move, swap or copy
  std::string From{};                      // from: "Keys (/ch/13)"
  std::string To{};                        // to
  int Parameters = 0;                      // parameters: the source's settings, the mute included
  std::string TargetWas{};                 // target_was, left out when empty: the target was in use
  std::map<std::string, double> Replaces;  // replaces_levels, left out when empty: the target's levels
  std::vector<std::string> Pruned{};       // pruned, left out when empty (move only)
  std::vector<RefChange> Repointed{};      // repointed, left out when empty
  std::vector<std::string> Notes{};        // notes, left out when empty
  int Changes = 0;                         // changes: the batch's length
  std::optional<Entry> Applied{};          // applied, left out when absent: Move's journal entry
  std::string Warning{};                   // warning, left out when empty: what the console left unsure
  std::vector<SetRequest> Batch{};         // not written: the ordered changes
};

// Channels put in a new order: the batch and what it costs.
struct ReorderPlan {
  std::vector<SetRequest> Changes{};   // not written: the ordered batch
  int Writes = 0;                      // writes: settings moved and references re-pointed
  std::vector<RefChange> Repointed{};  // repointed, left out when empty
};

void to_json(base::Json& j, const RefChange& r);
void to_json(base::Json& j, const MovePlan& p);
void to_json(base::Json& j, const ReorderPlan& p);

class Run;

// What the snapshot listing remembers of each file (snapshots.cpp).
struct SnapshotSummaries;
std::shared_ptr<SnapshotSummaries> NewSnapshotSummaries();

// ---- The service ----

struct Service {
  std::shared_ptr<state::Cache> Cache;  // optional; Model needs it
  std::shared_ptr<assistant::Console> Console;
  std::shared_ptr<assistant::Journal> Journal;
  std::shared_ptr<const policy::Role> Role;          // the service's own role; none: no check
  std::string User;                                  // the actor; "" is "assistant"
  std::function<void(const relay::Message&)> OnOSC;  // one record per value written
  base::Duration Settle{0};                          // before a read-back; zero is 150 ms
  std::string Snapshots;                             // the snapshots folder
  std::shared_ptr<assistant::Locks> Locks;           // optional
  std::function<void(const Entry& reversed, std::string_view kind)> OnReverse;
  // Whether an actor carries its own changes on in later entries (the
  // feedback guard gives its pull back and eases its notch): an undo of such
  // an actor's entry takes what its own later entries left as unchanged.
  std::function<bool(std::string_view actor)> Tends;
  std::shared_ptr<base::Logger> Log;  // a journal that can't be saved is reported here
  base::Clock* clock = nullptr;       // the settle wait and report times
  // Optional: true while the console is known not to answer (the
  // monitor's last check of it failed). A change, run or direct send then
  // makes one quick read and is refused with ErrConsoleGone when that
  // isn't answered either, before anything is written or recorded.
  std::function<bool()> Gone;

  // Writes the list and records one entry: made, with what the console or
  // the disk left unsure, else the error that refused or stopped it. A
  // write failing part way keeps what was written (Set) or puts it back
  // (SetAll); the error then carries a StoppedError with the entry of what
  // stays written.
  base::Result<Recorded> Set(const Context& ctx, std::string_view reason, const std::vector<SetRequest>& changes) const;
  base::Result<Recorded> SetAll(const Context& ctx, std::string_view reason,
                                const std::vector<SetRequest>& changes) const;

  // Writes back the before values of an entry (id 0: the next to undo), or
  // the values an undo replaced; refused when the console changed since,
  // unless forced. Made as Set is made, else the error that refused it.
  base::Result<Recorded> Undo(const Context& ctx, int64_t id, bool force) const;
  base::Result<Recorded> Redo(const Context& ctx, bool force) const;

  // Completes the newest entries (at most look) that a stop cut off before
  // their read-back, a kill in the settle wait: every value's after is
  // still empty. Each is read from the console as it is now and completed,
  // so it can be undone without force; a value the console doesn't answer
  // for is marked unconfirmed, so no entry stays open across a start.
  // Completed: the entries read back whole; Closed: those with a value
  // marked unconfirmed.
  struct CutOff {
    int Completed = 0;
    int Closed = 0;
  };
  CutOff CompleteCutOff(const Context& ctx, int look = 50) const;

  // A change of many steps over time, recorded as one entry by Finish.
  base::Result<assistant::Run> Begin(const Context& ctx, const std::vector<std::string>& paths) const;

  // One checked and reported write with no journal entry.
  base::Error Send(const Context& ctx, std::string_view path, const osc::Value& value) const;

  // A copy acting as name.
  Service As(std::string name) const;
  // A copy for a press mid-show (a GO, a step, a button): its change lists
  // (Set, SetAll, Begin) take each value before from the state cache, which
  // the console's own change reports keep current, so the writes go out
  // with no console read ahead of them. A path the cache doesn't hold, or
  // holds only as an app's write the console hasn't echoed yet, and a cache
  // still on its first full read, are read from the console as before; the
  // read-back after the settle wait is the same.
  Service Live() const;

  // One parameter read from the console now. No answer for a path the
  // state cache has never seen says it may be no parameter at all
  // (kNoSuchParameter).
  base::Result<console::Value> Read(const Context& ctx, std::string_view path) const;

  // The read model of the console as the cache knows it now: the caller's
  // own copy, free to change.
  assistant::Model Model() const;
  // The same model built once per cache version and shared by every caller
  // of that version, with its lint: read it, never change it (copy first).
  std::shared_ptr<const ModelMemo> SharedModel() const;
  // The values of the cached paths under prefix alone, read as the model
  // reads them (the same numbers and texts as SharedModel's values), for a
  // part that needs a few of them without the model of the whole console.
  // Empty without a cache.
  std::shared_ptr<const Values> ValuesUnder(std::string_view prefix) const;

  // ---- What changed, snapshots and differences (history.h) ----

  // The logged changes after since under prefix, one entry per parameter;
  // who is "desk", "assistant" or anything else for both; limit <= 0 is 200.
  ChangesResult Changes(int64_t since, std::string_view prefix, std::string_view who, int limit) const;
  // Changes of only the steps whose maker ("desk", "assistant" or a user)
  // keep takes, so that one maker's change is never dated, worded or named
  // by another's later step of the same parameter.
  ChangesResult ChangesBy(int64_t since, std::string_view prefix,
                          const std::function<bool(std::string_view maker)>& keep, int limit) const;
  // Saves every cached value (no status paths) under the name, replacing a
  // snapshot of that name.
  base::Result<SnapshotInfo> TakeSnapshot(std::string_view name, std::string_view note) const;
  base::Result<Snapshot> LoadSnapshot(std::string_view name) const;
  // Every readable snapshot, newest first; none without a folder.
  base::Result<std::vector<SnapshotInfo>> ListSnapshots() const;
  // From a snapshot to another, or to the console now when to is empty.
  base::Result<DiffResult> Diff(std::string_view from, std::string_view to, std::string_view prefix, int limit) const;
  // Names the strip (or effect) a path belongs to, for the model of now:
  // "Lead Vox eq/1g", "FX3 PLATE".
  std::function<std::string(std::string_view path)> Labeler() const;
  // The label the model of now gives the strip a path lies under ("Lead
  // Vox" for /ch/5/fdr: its name, else its input socket's name, else kind
  // and number), read from the cache's few values of that strip rather
  // than from a model of the whole console; "" for a path under no strip.
  std::string StripLabel(std::string_view path) const;

  // ---- Channel move and reorder ----

  // Plans moving, swapping ("swap") or copying ("copy") a channel or aux;
  // "" is a move. from and to are anything Model().Resolve accepts. Reads
  // the console; changes nothing.
  base::Result<MovePlan> PlanMove(const Context& ctx, std::string_view from, std::string_view to,
                                  std::string_view mode) const;
  // Plans afresh and applies the batch as one journal entry (Applied).
  std::pair<MovePlan, base::Error> Move(const Context& ctx, std::string_view from, std::string_view to,
                                        std::string_view mode, std::string_view reason) const;
  // Channels to their new numbers (/ch/3 -> /ch/5, /ch/5 -> /ch/3): a
  // permutation of channels 1 to 40. Changes nothing.
  base::Result<ReorderPlan> PlanReorder(const Context& ctx, const std::map<std::string, std::string>& moves) const;

  // ---- Words (words for settings, errors and undo) ----
  std::string SettingWords(std::string_view path) const;  // "the fader on channel 5 (Lead Vox)"
  std::string ShortWords(std::string_view path) const;    // "Lead Vox EQ band 2 gain"
  std::string UndoWords(const Change& c) const;           // "Lead Vox fader goes back to −3.5 dB"
  std::string ErrorWords(const base::Error& err) const;   // no paths, no program wording
  // The change words of Recent changes for one setting, its strip named as
  // the undo lines name it: "Kick · Fader: −5 dB → −8 dB", "OH R · Muted".
  std::string ChangeLine(std::string_view path, const osc::Value& before, const osc::Value& after) const;
  // The same without the strip: "Fader: −5 dB → −8 dB".
  std::string ChangeWords(std::string_view path, const osc::Value& before, const osc::Value& after) const;

  // ---- What the console took ----

  // One asked change the console didn't take, after the read-back that the
  // cache confirmed: what it holds there, or nothing when it has no such
  // parameter.
  struct Kept {
    std::string Path{};
    std::optional<std::string> Holds{};
  };
  // The asked changes the console holds otherwise now, in list order.
  std::vector<Kept> KeptOf(const std::vector<SetRequest>& asked) const;
  // "the console kept Lobby EQ leq at SHV; Lobby EQ tilt: it has no such
  // setting", or "" for none.
  std::string KeptWords(const std::vector<Kept>& kept) const;

 private:
  friend class Run;
  struct Written {
    osc::Message Msg{};
    bool Clamped = false;  // a caller's clamp bent the value
    std::string Original{};
  };

  Service scoped(const Context& ctx) const;
  std::string user() const;
  std::string roleName() const;
  base::Error judge(osc::Message& m, bool clamp, bool* clamped) const;
  base::Error allowed(std::string_view path, const osc::Value& value) const;
  // allowed, with the lock check's answer for the path already given.
  base::Error permitted(std::string_view path, const osc::Value& value, const base::Error& locked) const;
  // Refuses a change, undo or run before anything is read or written when
  // the service has no console or no journal to record it in.
  base::Error canChange() const;
  // ErrConsoleGone while the console is known gone and a quick read of
  // path isn't answered either.
  base::Error reachable(const Context& ctx, std::string_view path) const;
  // The journal's refusal of an entry of about that many changes, asked
  // before the console moves.
  base::Error recordable(size_t changes) const;
  std::pair<Written, base::Error> write(std::string_view path, const osc::Value& value, const console::Value& current,
                                        bool clamp = true) const;
  // write's steps before the send: the echo expected, and the value the
  // roles let through (a caller's clamp applied) put in send.
  std::pair<Written, base::Error> prepare(std::string_view path, const osc::Value& value, const console::Value& current,
                                          bool clamp, osc::Value& send) const;
  void report(const Written& w) const;
  base::Result<console::Value> probe(const Context& ctx, std::string_view path) const;
  // A value before a change: the cache's for a live copy (Live), else the
  // console's (Read).
  base::Result<console::Value> before(const Context& ctx, std::string_view path) const;
  std::optional<console::Value> cached(std::string_view path) const;
  bool unseen(std::string_view path) const;
  // Lacks(path) when the whole console is read and holds nothing there.
  base::Error lacks(std::string_view path) const;
  // The after values read, each confirmed in the cache; a change whose
  // read isn't answered is marked unconfirmed. The number so marked.
  int readBack(const Context& ctx, std::vector<Change>& changes) const;
  void resyncModels(const Context& ctx, const std::vector<Change>& changes) const;
  base::Error rollback(const Context& ctx, const std::vector<Change>& changes) const;
  std::vector<Change> sectionNow(const Context& ctx, const std::string& model_path,
                                 const std::set<std::string, std::less<>>& list_paths) const;
  base::Result<Recorded> set(const Context& ctx, std::string_view reason, const std::vector<SetRequest>& list,
                             bool roll_back) const;
  // Adds the entry with its before values, calls added while the
  // journal's writer takes its line, waits for the line, reads back its
  // changes and those created, and completes it. Always made: what the
  // console or the disk left unsure goes with the entry.
  Recorded record(const Context& ctx, Entry e, std::vector<Change>* created = nullptr,
                  const std::function<void()>& added = {}) const;
  base::Result<Recorded> reversal(const Context& ctx, int64_t id, std::string_view kind, bool force) const;
  base::Result<Recorded> reverse(const Context& ctx, const Entry& e, std::string_view kind, bool force,
                                 const std::function<void()>& linked) const;
  std::string stripWho(const assistant::Model& m, std::string_view kind, std::string_view num) const;
  // Who a setting's words start with: stripWho, or a socket's name.
  std::string whoOf(const assistant::Model& m, std::string_view path) const;
  std::string changedSinceWords(const ChangedSinceError& e) const;
  base::Result<std::string> snapshotPath(std::string_view name) const;
  std::string sourceOf(const state::Change& c) const;
  std::function<std::string(std::string_view path)> labeler(std::shared_ptr<const assistant::Model> m) const;

  std::shared_ptr<const policy::Role> caller_;
  bool live_ = false;
  // The listing's summaries of the snapshot files, shared by the service's
  // copies (a scoped one, a run's) so each file is read again only when its
  // stamp changes. Never null.
  std::shared_ptr<SnapshotSummaries> summaries_ = NewSnapshotSummaries();
  // The lists a press fills on its way to its first send, kept between
  // presses and shared by the service's copies. Never null.
  struct PressLists;
  static std::shared_ptr<PressLists> newPressLists();
  std::shared_ptr<PressLists> press_lists_ = newPressLists();
};

// A run: the paths it may touch are read first, values are sent one by one
// without waiting, and Finish reads back and adds one entry. Its owner calls
// it from one thread at a time.
class Run {
 public:
  base::Error Include(const Context& ctx, const std::vector<std::string>& paths);
  std::optional<console::Value> Before(std::string_view path) const;
  base::Error Send(std::string_view path, const osc::Value& value);
  std::pair<Entry, base::Error> Finish(const Context& ctx, std::string_view reason);

 private:
  friend struct Service;
  explicit Run(Service s) : s_(std::move(s)) {}

  Service s_;
  std::vector<std::string> paths_;
  std::map<std::string, console::Value, std::less<>> before_;
  std::map<std::string, osc::Value, std::less<>> sent_;  // the last value sent at each path
};

// ---- Value helpers ----

// A path ending in /mdl, or a user control's button or knob mode.
// svc's shared model (Service::SharedModel), or an empty console's without
// a service.
std::shared_ptr<const ModelMemo> SharedModelOf(const Service* svc);

bool IsModel(std::string_view path);
// The model parameter of the path's section.
std::string ModelOf(std::string_view path);
// Both below the root, with the same text before their last "/".
bool SameSection(std::string_view a, std::string_view b);
// The list with each section's model changes moved before its other
// changes, everything else in order.
std::vector<SetRequest> ModelsFirst(const std::vector<SetRequest>& list);
// What to take as a parameter's current value when it cannot be read, for
// writing v back: v itself, except that a number read from the journal
// file (a double, which no console parameter holds) is taken as a float32.
console::Value UnreadCurrent(const osc::Value& v);
// v shaped like like: a float32 for a float32, a rounded int32 for an int32.
osc::Value RawLike(const osc::Value& v, const osc::Value& like);
// "-oo" at -144 and below, a number's plain text, else the default text.
std::string DisplayOf(const osc::Value& v);
// Numbers within 0.0001, else equal default texts.
bool SameRaw(const osc::Value& a, const osc::Value& b);
// Whether the console still holds what was recorded: numbers within 0.01
// (a number's text, "-oo" as -144, beside a number too), else equal default
// texts; nothing recorded matches nothing.
bool SameRecorded(const osc::Value& recorded, const osc::Value& now);
// Whether the console holds what was sent there, as it rounds what it
// takes (a fader to its steps): numbers within 0.05 or 2 % (a number's
// text, "-oo" as -144, beside a number too), texts equal but for case;
// nothing sent matches nothing.
bool HoldsSent(const osc::Value& sent, const osc::Value& now);

}  // namespace tovanel::assistant
