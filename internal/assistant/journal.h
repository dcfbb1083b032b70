#pragma once
// The undo journal: one entry for every console change the engine makes for
// its features, with who, why, and each parameter's value before and after.
// Undo and redo add entries that point at the entry they reverse.
//
//   auto j = assistant::OpenJournal(data_dir + "/journal.jsonl");  // or the error
//   auto [e, err] = (*j)->Add({.Actor = "ana", .Reason = "lead louder", .Changes = {...}});
//   if (auto next = (*j)->NextUndo()) ...                          // what undo would reverse
//
// The file holds one JSON line per entry, oldest first, and is rewritten
// whole on every addition. The journal is an interface so that tests can put
// a journal whose saves fail in front of the change service.
//
// Locks: one per journal, held for every operation (the rewrite included);
// the change service's reversal lock (ReversalMu) is taken before it, and
// held only while a reversal chooses its entry. The section locks
// (sections.h) are taken with neither held. The newest id is an atomic, so
// the event stream reads it without waiting for a save.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

class Journal {
 public:
  virtual ~Journal() = default;

  // Numbers the entry (one more than the last), gives it the time when it
  // has none, marks the entry it undoes, and saves. The entry as stored
  // comes back also when the save failed; it stays in memory.
  virtual std::pair<Entry, base::Error> Add(Entry e) = 0;
  // Gives the entry with the id its changes as they were read back (their
  // after values), and saves. The change service adds an entry with its
  // before values as soon as the last value is written, so a crash in the
  // settle wait still leaves it undoable, and completes it here.
  virtual base::Error Complete(int64_t id, std::vector<Change> changes) = 0;
  // Newest first; at most limit when limit > 0.
  virtual std::vector<Entry> Entries(int limit) const = 0;
  virtual std::optional<Entry> Get(int64_t id) const = 0;
  // The entry an undo without an id reverses: the newest that stands and is
  // not itself an undo.
  virtual std::optional<Entry> NextUndo() const = 0;
  // The entry a redo reverses: the newest standing entry when it is an undo.
  virtual std::optional<Entry> NextRedo() const = 0;
  // The entry at the start of e's undo chain (the last one in the journal).
  virtual Entry Origin(const Entry& e) const = 0;
  // "change", "undo" or "redo", from the undo links.
  virtual std::string Kind(const Entry& e) const = 0;
  // The newest entry's id, 0 for none. Never waits for a save.
  virtual int64_t Newest() const = 0;
  virtual size_t Size() const = 0;
  // The journal file; empty for a journal kept in memory.
  virtual std::string Path() const = 0;

  // Held by the change service while an undo or redo chooses its entry.
  // The entry chosen stays in Reversing until the reversal's own entry is
  // added (which links the two) or the reversal fails, so two reversals of
  // one entry cannot both write; Linked wakes those waiting for it.
  base::Mutex ReversalMu;
  std::set<int64_t> Reversing GUARDED_BY(ReversalMu);
  base::CondVar Linked;
  // The change service's section locks, shared by every copy of a service
  // that records here.
  SectionLocks Sections;
};

// The journal kept in a file of JSON lines (or in memory for an empty
// path).
class FileJournal final : public Journal {
 public:
  explicit FileJournal(std::string path, base::Clock* clock = nullptr);

  std::pair<Entry, base::Error> Add(Entry e) override EXCLUDES(mu_);
  base::Error Complete(int64_t id, std::vector<Change> changes) override EXCLUDES(mu_);
  std::vector<Entry> Entries(int limit) const override EXCLUDES(mu_);
  std::optional<Entry> Get(int64_t id) const override EXCLUDES(mu_);
  std::optional<Entry> NextUndo() const override EXCLUDES(mu_);
  std::optional<Entry> NextRedo() const override EXCLUDES(mu_);
  Entry Origin(const Entry& e) const override EXCLUDES(mu_);
  std::string Kind(const Entry& e) const override EXCLUDES(mu_);
  int64_t Newest() const override { return newest_.load(std::memory_order_acquire); }
  size_t Size() const override EXCLUDES(mu_);
  std::string Path() const override { return path_; }

 private:
  friend base::Result<std::shared_ptr<FileJournal>> OpenJournal(const std::string& path, base::Clock* clock,
                                                                std::shared_ptr<base::Logger> log);

  void append(Entry e) REQUIRES(mu_);
  const Entry* find(int64_t id) const REQUIRES(mu_);
  std::string_view kind(const Entry& e) const REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);

  const std::string path_;
  base::Clock* const clock_;
  mutable base::Mutex mu_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
  // Each entry's line, kept so a save encodes only what changed.
  std::vector<std::string> lines_ GUARDED_BY(mu_);
  // The position of the first entry of each id.
  std::unordered_map<int64_t, size_t> index_ GUARDED_BY(mu_);
  std::atomic<int64_t> newest_{0};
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
// read error, and a damaged file that cannot be set aside.
base::Result<std::shared_ptr<FileJournal>> OpenJournal(const std::string& path, base::Clock* clock = nullptr,
                                                       std::shared_ptr<base::Logger> log = nullptr);

}  // namespace tovanel::assistant
