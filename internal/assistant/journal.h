#pragma once
// The undo journal: one entry for every console change the engine makes for
// its features, with who, why, and each parameter's value before and after.
// Undo and redo add entries that point at the entry they reverse.
//
//   auto j = assistant::OpenJournal(data_dir + "/journal.jsonl");  // or the error
//   auto [e, err] = (*j)->Add({.Actor = "ana", .Reason = "lead louder", .Changes = {...}});
//   if (auto next = (*j)->NextUndo()) ...                          // what undo would reverse
//
// The file holds JSON lines, oldest first. An addition appends the entry's
// line; completing its read-back and marking it undone append the entry's
// whole line again, and reading folds each id's lines into its newest. The
// file is written afresh (through <path>.tmp and a rename) only when it is
// compacted: at opening when it has lines to fold, and when the folded-away
// lines pass half of it. The journal keeps a window of the newest entries
// (Window, kDefaultJournalEntries unless set); the oldest beyond it move
// whole to <path>.1, which keeps a window's worth and which Entries still
// reads. Memory holds a small index of the window and the newest entries;
// an older entry is read back from the file when asked for. The journal is
// an interface so that tests can put a journal whose saves fail in front of
// the change service.
//
// A journal with a file has a writer thread of its own for the additions a
// change makes right after its values went out (AddBeside): the line is
// written there while the change's thread waits for it, so the console
// takes the values without that thread's core busy on the file. Add and
// Complete hand their lines to it too, and the writer lets go of the lock
// while the disk takes them: a disk that stalls (a network share, a dying
// disk) keeps a change waiting kSaveWait at most, and the journal answers
// every read meanwhile.
//
// Locks: one per journal, held for every operation (writes included, the
// writer's too, but for its lines' time on the disk, when no other write
// of the file starts);
// the reversal claims' lock (ReversalClaims) is taken before it, and
// held only while a reversal chooses its entry. The section locks
// (sections.h) are taken with neither held. The newest id is an atomic, so
// the event stream reads it without waiting for a save.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/assistant/sections.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"

namespace tovanel::assistant {

// The entries a journal keeps for undo and redo when no window is set.
inline constexpr size_t kDefaultJournalEntries = 3000;

// How long a change waits for the disk to take its journal line before it
// goes on without it: the change is made on the console by then, so it
// is said with the warning that the history doesn't hold it yet, and the
// line still lands when the disk answers. A healthy disk, a network share
// included, takes a line in well under it.
inline constexpr std::chrono::milliseconds kSaveWait{2000};

// One parameter of an entry. Values are what the console gave (a float32
// stays a float32 in memory and prints at its own width); read back from
// the file, numbers are doubles. nullptr is "no value" (JSON null).
struct Change {
  std::string Path{};           // path
  osc::Value Before{nullptr};   // before
  std::string BeforeDisplay{};  // before_display, left out when empty
  osc::Value After{nullptr};    // after
  std::string AfterDisplay{};   // after_display, left out when empty
  bool Restore = false;         // restore, left out when false: a section snapshot record
  // unconfirmed, left out when false: the value was sent, but the console
  // didn't answer its read-back, so what it holds there is unknown (after
  // stays null). An undo takes the console as it finds it then.
  bool Unconfirmed = false;
  // sent, left out when null: the value sent, kept until the console's
  // read-back confirms what it holds; an unconfirmed change keeps it, so an
  // undo can tell the console having taken it from someone's change since.
  osc::Value Sent{nullptr};

  friend bool operator==(const Change&, const Change&) = default;
};

// One entry, one line of the file.
struct Entry {
  int64_t ID = 0;                 // id: 1, 2, ...
  base::Time Time{};              // time: RFC 3339 with the fraction, local zone
  std::string Actor{};            // actor
  std::string Reason{};           // reason
  std::vector<Change> Changes{};  // changes, in the order written
  int64_t Undoes = 0;             // undoes, left out when 0
  int64_t UndoneBy = 0;           // undone_by, left out when 0

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The entry's line (without the line feed): keys in the order above, "<",
// ">" and "&" escaped, float32 values at their own width, NaN and the
// infinities as the texts "NaN", "+Inf", "-Inf".
std::string EncodeEntry(const Entry& e);

// Reads one line; the error is the decoder's reason.
base::Result<Entry> DecodeEntry(std::string_view line);

// The entries being reversed. An undo or redo chooses its entry under the
// claims' lock and holds it until its own entry is added (which links the
// two) or it fails, so two reversals of one entry cannot both write: the
// second waits for the first to let go, then chooses again and sees the
// link. The lock is held only while an entry is chosen, before the
// journal's own.
class ReversalClaims {
 public:
  ReversalClaims() = default;
  ReversalClaims(const ReversalClaims&) = delete;
  ReversalClaims& operator=(const ReversalClaims&) = delete;

  // The entry pick chooses, claimed; pick runs under the claims' lock and
  // again after each wait for an entry another reversal holds. ErrStopped
  // when stop is asked while waiting.
  base::Result<Entry> Choose(std::stop_token stop, const std::function<base::Result<Entry>()>& pick) EXCLUDES(mu_);
  // Lets the entry go and wakes whoever waits for it.
  void Release(int64_t id) EXCLUDES(mu_);

 private:
  base::Mutex mu_;
  std::set<int64_t> reversing_ GUARDED_BY(mu_);
  base::CondVar linked_;
};

class Journal {
 public:
  virtual ~Journal() = default;

  // Numbers the entry (one more than the last), gives it the time when it
  // has none, marks the entry it undoes, and saves. The entry as stored
  // comes back also when the save failed; it stays in memory.
  virtual std::pair<Entry, base::Error> Add(Entry e) = 0;
  // Adds the entry as Add does without waiting for its save: the entry as
  // stored comes back at once and a journal with a file of its own writes
  // the line on its writer, so the thread that just sent a change's values
  // goes on (or sleeps) while the console takes them. Saved(id) waits for
  // that line. The error is only a refusal at once (a journal that
  // couldn't be read); a journal without a writer adds and saves first, as
  // Add, and gives Add's error here.
  virtual std::pair<Entry, base::Error> AddBeside(Entry e) { return Add(std::move(e)); }
  // Waits until the line of the entry AddBeside numbered id is in the file
  // or its write failed: that write's error, kept in memory as Add's is.
  // None at once for an entry saved before. A disk that hasn't finished
  // the write kSaveWait after it began gives an error too: the line stays
  // in memory and its writer, and lands when the disk does.
  virtual base::Error Saved(int64_t id) {
    (void)id;
    return {};
  }
  // Gives the entry with the id its changes as they were read back (their
  // after values), and saves. The change service adds an entry with its
  // before values as soon as the last value is written, so a crash in the
  // settle wait still leaves it undoable, and completes it here.
  virtual base::Error Complete(int64_t id, std::vector<Change> changes) = 0;
  // Newest first; at most limit when limit > 0. Past the window, the
  // entries moved to <path>.1 follow.
  virtual std::vector<Entry> Entries(int limit) const = 0;
  // Get, NextUndo, NextRedo, Origin and Kind see the window only: an entry
  // moved out of it counts as not in the journal.
  virtual std::optional<Entry> Get(int64_t id) const = 0;
  // The id of the entry that undid the entry with the id (0: none), as Get
  // would give it, without reading the entry itself; none when the window
  // doesn't hold it. A step's follow asks it on every GO.
  virtual std::optional<int64_t> UndoneBy(int64_t id) const {
    auto e = Get(id);
    if (!e) return std::nullopt;
    return e->UndoneBy;
  }
  // The entry an undo without an id reverses: the newest that stands and is
  // not itself an undo.
  virtual std::optional<Entry> NextUndo() const = 0;
  // The entry a redo reverses: the newest standing entry when it is an undo.
  virtual std::optional<Entry> NextRedo() const = 0;
  // The entry at the start of e's undo chain (the last one in the journal).
  virtual Entry Origin(const Entry& e) const = 0;
  // "change", "undo" or "redo", from the undo links.
  virtual std::string Kind(const Entry& e) const = 0;
  // Whether an entry of that many changes, and the line that completes it,
  // can be written now: the change service asks before the console moves,
  // so a journal that couldn't keep the entry refuses the change instead of
  // leaving it on the desk and out of the history. 0 asks only that the
  // file holds what memory does (a journal behind writes it now). None: it
  // can.
  virtual base::Error Ready(size_t changes) {
    (void)changes;
    return {};
  }
  // The newest entry's id, 0 for none. Never waits for a save.
  virtual int64_t Newest() const = 0;
  // The entries in the window.
  virtual size_t Size() const = 0;
  // The journal file; empty for a journal kept in memory.
  virtual std::string Path() const = 0;

  // The entries undos and redos are reversing now.
  ReversalClaims Reversals;
  // The change service's section locks, shared by every copy of a service
  // that records here.
  SectionLocks Sections;
};

// The journal kept in a file of JSON lines (or in memory for an empty
// path), keeping window entries (kDefaultJournalEntries when 0).
class FileJournal final : public Journal {
 public:
  explicit FileJournal(std::string path, base::Clock* clock = nullptr, size_t window = 0,
                       std::shared_ptr<base::Logger> log = nullptr);
  ~FileJournal() override;
  FileJournal(const FileJournal&) = delete;
  FileJournal& operator=(const FileJournal&) = delete;

  // With a writer, Add is AddBeside and its Saved, and Complete hands its
  // line to the writer and waits for it as Saved does: a stalled disk
  // gives their error after kSaveWait, with the entry in memory as stored.
  std::pair<Entry, base::Error> Add(Entry e) override EXCLUDES(mu_);
  // The line goes to the writer, which every other write of the journal
  // lets go first, so the file keeps the order of the additions.
  std::pair<Entry, base::Error> AddBeside(Entry e) override EXCLUDES(mu_);
  base::Error Saved(int64_t id) override EXCLUDES(mu_);
  base::Error Complete(int64_t id, std::vector<Change> changes) override EXCLUDES(mu_);
  std::vector<Entry> Entries(int limit) const override EXCLUDES(mu_);
  std::optional<Entry> Get(int64_t id) const override EXCLUDES(mu_);
  std::optional<int64_t> UndoneBy(int64_t id) const override EXCLUDES(mu_);
  std::optional<Entry> NextUndo() const override EXCLUDES(mu_);
  std::optional<Entry> NextRedo() const override EXCLUDES(mu_);
  Entry Origin(const Entry& e) const override EXCLUDES(mu_);
  std::string Kind(const Entry& e) const override EXCLUDES(mu_);
  // Space is held past the file's end for the lines to come (fallocate,
  // the file's size kept), so a line appended there can't find the disk
  // full; Ready holds more when what is left is short of the entry's two
  // lines, and refuses when the disk gives none. A journal behind its
  // memory (a write failed) writes the file afresh first, its entries in
  // order. Without a lock while the space held is ample. A disk still
  // taking the writer's lines kSaveWait after they went refuses.
  base::Error Ready(size_t changes) override EXCLUDES(mu_);
  int64_t Newest() const override { return newest_.load(std::memory_order_acquire); }
  size_t Size() const override EXCLUDES(mu_);
  std::string Path() const override { return path_; }
  // The entries the window keeps.
  size_t Window() const { return window_; }
  // Reads the file of a journal opened with OpenJournalLater, as OpenJournal
  // does, unless an operation has (each reads it first when nothing has, and
  // each waits while it is read). A journal that couldn't be read takes no
  // entry: Add and Complete give the error.
  base::Error Load() EXCLUDES(mu_);
  // While Load reads the file: how far it is, in per cent (0 to 99). None
  // once read, or for a journal that reads nothing.
  std::optional<int> Reading() const;

  // Called on the writer, without the lock, as each batch of its lines
  // goes to the disk: a test holds the writer there as a disk that doesn't
  // answer would. Set before the first entry; unset in the engine.
  std::function<void()> BeforeDisk{};

 private:
  friend base::Result<std::shared_ptr<FileJournal>> OpenJournalLater(const std::string& path, base::Clock* clock,
                                                                     std::shared_ptr<base::Logger> log, size_t window);

  // The file read into memory, once, by the first operation that needs it
  // (Load, or any other before it).
  base::Error readFile() REQUIRES(mu_);
  void awaitLoad(base::MutexLock& lock) const REQUIRES(mu_);

  // One entry of the window: its links, where its newest line is, and the
  // entry itself while it is among the newest or its line is not written.
  struct Slot {
    int64_t id = 0;
    int64_t undoes = 0;
    int64_t undoneBy = 0;      // as folded
    int64_t lineUndoneBy = 0;  // as its line in the file says
    uint64_t off = 0;          // its line in the file, without the line feed
    uint32_t len = 0;
    bool inFile = false;  // false: the line is not in the file (yet)
    // Counts the entry's changes made in memory while its line was on the
    // way to the disk: a line that lands is the slot's only if it matches.
    uint32_t gen = 0;
    std::shared_ptr<const Entry> kept;
  };

  // Numbers e, gives it its time and its slot: its position.
  size_t admit(Entry& e) REQUIRES(mu_);
  // Writes the lines of the entries added beside, in their order, with the
  // marks they put on the entries they undo; wakes Saved (the writer, once
  // it let go of the lock).
  void flushPending() REQUIRES(mu_);
  // The writer: flushes what AddBeside leaves, until stop.
  void writeBehind(std::stop_token stop) EXCLUDES(mu_);
  // The writer's flush when the file is up to date: the lines encoded
  // under the lock, written and synced with it let go (atDisk_), then
  // marked in their slots.
  void writeOut(base::MutexLock& lock) REQUIRES(mu_);
  // Whether this thread may hand its lines to the writer: a journal with a
  // file, in the process that started it.
  bool hasWriter() const;
  // Waits for the line of id to leave pending_ and writing_, for as long as
  // the disk takes it up to kSaveWait; then what Saved answers.
  base::Error awaitLine(base::MutexLock& lock, int64_t id) REQUIRES(mu_);
  // Waits until the writer is off the disk; false when the disk has held
  // it kSaveWait.
  bool awaitIdle(base::MutexLock& lock) REQUIRES(mu_);

  const Slot* find(int64_t id) const REQUIRES(mu_);
  Slot* find(int64_t id) REQUIRES(mu_);
  std::string_view kind(int64_t id, int64_t undoes) const REQUIRES(mu_);
  base::Result<Entry> read(const Slot& s) const REQUIRES(mu_);
  Entry load(const Slot& s) const REQUIRES(mu_);
  base::Result<std::string> lineOf(const Slot& s) const REQUIRES(mu_);
  // Writes e (the newest state of the slot at pos) to the file: appended,
  // or the whole file written afresh when it lags behind memory.
  base::Error write(size_t pos, Entry e) REQUIRES(mu_);
  base::Error append(std::string& line, uint64_t& off) REQUIRES(mu_);
  // The file opened for appending, made when it isn't there yet.
  base::Error openFile() REQUIRES(mu_);
  // Holds at least need bytes past the file's end.
  base::Error reserve(uint64_t need) REQUIRES(mu_);
  // What Ready reads without the lock: the space held past the file's end,
  // and whether the file is behind.
  void publish() REQUIRES(mu_);
  // Compaction: the window's newest lines written afresh, the entries past
  // the window moved to <path>.1 (or, in memory, dropped).
  base::Error rewrite() REQUIRES(mu_);
  base::Error moveOut(size_t count) REQUIRES(mu_);
  void compactIfDue() REQUIRES(mu_);
  void forgetOld(size_t pos) REQUIRES(mu_);
  void older(size_t want, std::vector<Entry>& out) const REQUIRES(mu_);

  const std::string path_;
  base::Clock* const clock_;
  const size_t window_;
  const std::shared_ptr<base::Logger> log_;
  mutable base::Mutex mu_;
  std::vector<Slot> slots_ GUARDED_BY(mu_);
  // The position of each id in slots_.
  std::unordered_map<int64_t, size_t> index_ GUARDED_BY(mu_);
  int fd_ GUARDED_BY(mu_) = -1;  // the file, read back and appended to; -1 before it exists
  uint64_t fileBytes_ GUARDED_BY(mu_) = 0;
  uint64_t deadBytes_ GUARDED_BY(mu_) = 0;  // lines a newer line of their entry folds away
  // A write failed: the file lacks entries memory has, and the next write
  // is the whole file afresh.
  bool behind_ GUARDED_BY(mu_) = false;
  // The file's space is held up to here (at least fileBytes_).
  uint64_t heldTo_ GUARDED_BY(mu_) = 0;
  // The file system holds no space ahead (no fallocate): only a write
  // that failed (behind_) makes Ready refuse.
  bool noHold_ GUARDED_BY(mu_) = false;
  // publish()'s copies, for Ready's look without the lock.
  std::atomic<uint64_t> spare_{0};
  std::atomic<bool> behindNow_{false};
  std::atomic<int64_t> newest_{0};
  // The file is read (a journal made here reads none); mutable, since
  // whichever operation comes first reads it.
  mutable bool loaded_ GUARDED_BY(mu_) = true;
  mutable base::Error loadErr_ GUARDED_BY(mu_);
  mutable std::atomic<bool> reading_{false};
  std::atomic<int> readPercent_{0};
  // The ids added beside whose lines the writer hasn't written, oldest
  // first; the error of the last such write that failed.
  std::vector<int64_t> pending_ GUARDED_BY(mu_);
  base::Error pendingErr_ GUARDED_BY(mu_);
  // The ids whose lines the writer is writing with the lock let go, and
  // since when: no other write of the file starts meanwhile.
  std::vector<int64_t> writing_ GUARDED_BY(mu_);
  bool atDisk_ GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point diskSince_ GUARDED_BY(mu_){};
  base::CondVar work_;   // pending_ has ids
  base::CondVar saved_;  // pending_ was written
  pid_t writerPid_ = 0;  // the process the writer runs in
  // Last, so it is the first to go: the destructor stops and joins it,
  // then writes anything it left.
  std::jthread writer_;
};

// Opens the journal at path, creating its folder (0750); the file (0640)
// comes with the first entry. An empty path keeps the journal in memory.
//
// A damaged file (a line cut short by a full disk or a hand edit, a line
// longer than 16 MiB) does not stop the engine: the entries of every good
// line are kept, the file is renamed to <path>.damaged (or .damaged-2, ...)
// beside it, the good entries are written to path afresh, and a warning on
// log names the damaged lines by their number in the file and where the
// file went. Errors: the folder's, the file's (other than its absence), a
// read error, and a damaged file that cannot be set aside. A last line cut
// short (a crash while it was appended) counts as damaged the same way.
// window: the entries kept, kDefaultJournalEntries when 0.
base::Result<std::shared_ptr<FileJournal>> OpenJournal(const std::string& path, base::Clock* clock = nullptr,
                                                       std::shared_ptr<base::Logger> log = nullptr, size_t window = 0);

// The same, leaving the file and its folder to Load: the journal answers
// every operation once Load has read it, and a start need not wait for a
// long file; a journal never read makes nothing on disk.
base::Result<std::shared_ptr<FileJournal>> OpenJournalLater(const std::string& path, base::Clock* clock = nullptr,
                                                            std::shared_ptr<base::Logger> log = nullptr,
                                                            size_t window = 0);

}  // namespace tovanel::assistant
