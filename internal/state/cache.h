#pragma once
// The engine's one live copy of the console's parameters.
//
// A Cache holds one Value per OSC path, numbered changes in a bounded log,
// the progress of the console read that fills it, the echoes the engine
// expects of its own writes, a version number that moves when a value really
// changes, and values derived from the whole that are rebuilt only when the
// version moved. Every operation is safe from any thread; values are handed
// out as copies. Readers never hold up the stores: a walk (Each, Query) sees
// every value whole, each as it stood when the walk reached it.
//
//   state::Cache cache;                       // built empty by the start-up code
//   hub.OnEvent = [&](const osc::Message& m) { cache.Event(m); };
//   if (auto v = cache.Get("/ch/1/fdr")) use(v->Value, v->Display);
//   auto [changes, latest, complete] = cache.Changes(since, "/ch/1", 100);
//   if (auto err = cache.Ready()) return err;  // "Still reading the console (42%)…"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"

namespace tovanel::base {
class Clock;
}

namespace tovanel::state {

// Any value a parameter can hold: the kinds of an OSC argument. The storing
// operations keep numbers and switches as 64-bit floats.
using Any = osc::Value;

// Where a cached value came from.
inline constexpr std::string_view kSourceDump = "dump";    // a full read of the console tree
inline constexpr std::string_view kSourceEvent = "event";  // the console's change subscription
inline constexpr std::string_view kSourceWrite = "write";  // a user of the engine or a relayed app
inline constexpr std::string_view kSourceReply = "reply";  // the console answered a read

// One cached parameter.
struct Value {
  Any Value{};             // JSON "value"
  std::string Display{};   // JSON "display", left out when empty: the console's own text
  base::Time Updated{};    // JSON "updated": when it was stored
  std::string Source{};    // JSON "source": dump, event, write or reply
  std::string User{};      // JSON "user", left out when empty: who wrote it
  // The last reply-shaped console message for this path, which Answer hands
  // out; never changed once stored, shared by copies. Not in JSON.
  std::shared_ptr<const osc::Message> reply{};
  base::Time Confirmed{};  // JSON "confirmed": when the console last confirmed it; zero when never
};

bool operator==(const Value& a, const Value& b);

// One item of a query result: the path and the value's fields beside it.
struct Entry : Value {
  std::string Path;  // JSON "path", first in the object
};

// What Cache::GetValues reads of one path: the value and the console's
// text, none of the other fields.
struct Reading {
  Any Value{};
  std::string Display{};
};

// The result of Cache::MovedSince.
struct Moved {
  std::vector<std::string> Paths{};  // each once, in the order they first moved
  uint64_t Mark = 0;                 // the mark of the values as they stand now
};

// The result of Cache::QueryWithTotal.
struct QueryResult {
  std::vector<Entry> Entries{};  // at most the limit, in natural order
  int Total = 0;                 // every match, before the limit
};

// One logged change.
struct Change {
  int64_t Seq = 0;              // "seq": its number in the global sequence
  base::Time Time{};            // "time": the Updated time of the new value
  std::string Path{};           // "path"
  Any Before{};                 // "before"
  std::string BeforeDisplay{};  // "before_display", left out when empty
  Any After{};                  // "after"
  std::string AfterDisplay{};   // "after_display", left out when empty
  std::string Source{};         // "source"
  std::string User{};           // "user", left out when empty

  friend bool operator==(const Change&, const Change&) = default;
};

// The result of Changes: the changes after `since` (oldest first), the
// latest sequence number, and whether nothing after `since` was dropped.
struct ChangeList {
  std::vector<Change> Changes{};
  int64_t Seq = 0;
  bool Complete = true;
};

// Counters and the statistics of the console reads.
struct Stats {
  int Values = 0;           // "values": cached paths, counted when asked
  bool Reading = false;     // "reading": a full read is running
  base::Time LastRead{};    // "last_read": when the last full read ended
  double ReadDuration = 0;  // "read_sec": how long it took, in seconds
  int ReadValues = 0;       // "read_values": the values it read (0: the console answered none)
  int ReadRequests = 0;     // "read_requests"
  int ReadErrors = 0;       // "read_errors"
  std::string LastError{};  // "last_error", left out when empty
  base::Time NextRead{};    // "next_read": zero while no read is due
  int64_t Events = 0;       // "events": console change messages received
  int64_t Writes = 0;       // "writes": relayed client writes received

  friend bool operator==(const Stats&, const Stats&) = default;
};

// How far the first full read of the console has come.
struct Readiness {
  bool Complete = false;  // "complete"
  int Percent = 0;        // "percent": 100 when complete, else 0 to 99

  friend bool operator==(const Readiness&, const Readiness&) = default;
};

// The error of Ready while the first full read has not completed.
struct NotReadyError {
  int Percent = 0;
  // "Still reading the console (42%)…"
  std::string Message() const;
  std::string Error() const { return Message(); }
};

// Whether b is the same parameter value as a: equal text forms, a display
// text that matches the other side, both silent (at or below -144), or
// numbers within max(0.05, 0.5 % of |a|).
bool Same(const Any& a, std::string_view displayA, const Any& b, std::string_view displayB);

// The number a value holds: integers and floats as they are; texts read as
// decimal floats, "-oo" as -144, and k-notation (2k5 = 2500).
std::optional<double> Number(const Any& v);

// The JSON objects of the records, keys in the order above.
void to_json(base::Json& j, const Value& v);
void to_json(base::Json& j, const Entry& e);
void to_json(base::Json& j, const Change& c);
void to_json(base::Json& j, const Stats& s);
void to_json(base::Json& j, const Readiness& r);

class Cache {
 public:
  // Bound of the change log; zero or less means 20,000. Set before use.
  int MaxChanges = 0;
  // Where the cache reads the time; nullptr is the system clock.
  base::Clock* clock = nullptr;
  // Told of each read of the cached values (Get, Each, Query and
  // QueryWithTotal, Derived) with its path, prefix or key, before the read;
  // not of the counters, the change log or Answer. Set before use; it may
  // be called from any thread at once. The route guards' test uses it to
  // find the routes that read the console before its first full read.
  std::function<void(std::string_view)> OnRead;

  Cache();
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // ---- Storing ----

  // Stores a value its caller read itself. The source "dump" (a full tree
  // read) is compared with the path's previous dump rather than the cache.
  void Set(std::string_view path, Any value, std::string display, std::string source);
  // A console change from the subscription; counts Events. Ignored without
  // arguments. Status paths such as /ch/1/$fdr are stored as /ch/1/fdr.
  void Event(const osc::Message& m);
  // A console reply that a relay carried; kept for Answer. Only replies of
  // the shape ,sf? (three arguments) count.
  void Learn(const osc::Message& m);
  // What a client wrote (the first argument); counts Writes. Ignored
  // without arguments. Shown as sent only until the console answers (its
  // echo, a read-back, a full read), then as the console holds it; the
  // change is logged from what the console held before, when it answers.
  // With the whole console read (Whole), a path it holds nothing at is one
  // the console lacks: nothing is kept (but for its own command and status
  // paths, those with a "$" segment).
  void Write(const osc::Message& m, std::string_view user);
  // The number of the newest write of path the console hasn't answered
  // yet; none when it has (or nothing was written).
  std::optional<uint64_t> Unanswered(std::string_view path) const;
  // The console's answer to a read of path asked after its write numbered
  // write (Unanswered): the value it holds, or none when it didn't answer
  // (it has no such parameter, or is away). With an answer the path holds
  // it; without, what it held before the write, or nothing. Ignored when
  // the console answered the write meanwhile or it was written again.
  void ReadBack(std::string_view path, uint64_t write, std::optional<Reading> got);
  // The value read back after a write. An empty user lets an expected echo
  // name the writer.
  void ConfirmAs(std::string_view path, Any value, std::string display, std::string_view user);

  // ---- Reading ----

  // The stored console reply for the path when it was confirmed no longer
  // than maxAge ago.
  std::optional<osc::Message> Answer(std::string_view path, base::Duration maxAge) const;
  std::optional<state::Value> Get(std::string_view path) const;
  // The value and display text at each path of the list, in its order;
  // none where nothing is cached. For a reader of many paths at once: the
  // table of paths is held once for the whole list and nothing else of a
  // value is copied; each is read whole, as it stood when its turn came.
  // OnRead is told of every path.
  std::vector<std::optional<Reading>> GetValues(std::span<const std::string> paths) const;
  // Get at each path of the list, in its order: the table of paths held
  // once for the whole list and its look-ups overlapped, for a writer that
  // reads every value of a list before it sends any. OnRead is told of
  // every path.
  std::vector<std::optional<state::Value>> GetMany(std::span<const std::string> paths) const;
  // Calls fn for every cached value (in no particular order) with a copy
  // of it, and returns their number. The path and the record are good for
  // the call only. fn runs while the cache's table of paths is held for
  // reading: it must not call the cache.
  int Each(const std::function<void(const std::string& path, const state::Value& v)>& fn) const;
  // The cached values under prefix (/ch/1 matches /ch/1 and /ch/1/fdr, not
  // /ch/10) whose path contains `contains` in any letter case, in natural
  // order (/ch/2 before /ch/10; paths that order cannot tell apart, such as
  // /ch/01 and /ch/1, by their bytes; where a number and a name meet at one
  // place, a name beginning below "0" in bytes before every number, any
  // other after), at most limit of them when limit > 0.
  std::vector<Entry> Query(std::string_view prefix, std::string_view contains, int limit) const;
  // The same entries, and the number of all matches before the limit. The
  // cache keeps its paths in this order: a page costs its own entries, and
  // its total nothing more unless `contains` is given, when every path
  // under prefix is looked at (none of their values copied).
  QueryResult QueryWithTotal(std::string_view prefix, std::string_view contains, int limit) const;
  state::Stats Stats() const;
  uint64_t Version() const;
  // A mark of the values as they stand, for MovedSince: every store that
  // moves the version after it is taken counts as a move past it.
  uint64_t MoveMark() const;
  // The paths whose value came, changed in any way that moves the version
  // (however little: unlike the change log, which leaves out a value the
  // console would show the same) or went since mark, and the mark of now;
  // none when more moved since than the cache keeps track of. For a reader
  // that keeps values it read and reads again only what moved.
  std::optional<Moved> MovedSince(uint64_t mark) const;
  // Whether test says yes to some path that moved since mark (as
  // MovedSince has them); none when the cache can't tell. For a plan held
  // with what it read, asked as its GO is pressed: no path is copied, and
  // test is asked outside the cache's locks, once for each run of moves of
  // one path.
  std::optional<bool> MovedAny(uint64_t mark, const std::function<bool(std::string_view)>& test) const;

  // The memoised value for the key, rebuilt with build() whenever the
  // version has moved since it was built. build may read the cache (Get,
  // Each) but must not call Derived. One build runs at a time.
  template <class F>
  std::shared_ptr<const std::invoke_result_t<F&>> Derived(const std::string& key, F&& build) {
    using T = std::invoke_result_t<F&>;
    auto p = derived(std::type_index(typeid(T)), key,
                     [&]() -> std::shared_ptr<const void> { return std::make_shared<const T>(build()); });
    return std::static_pointer_cast<const T>(p);
  }
  // How many times Derived has called a build, under any key: what a
  // whole-console value costs shows in its count, which a test of a press
  // that must build none reads before and after.
  uint64_t DerivedBuilds() const;

  // ---- Change log ----

  // The logged changes numbered above since whose path lies under prefix,
  // oldest first; the newest limit of them when limit > 0. Complete is
  // false when changes after since were dropped from the log.
  ChangeList Changes(int64_t since, std::string_view prefix, int limit) const;
  // The number to pass as since to list the changes from moment t on.
  int64_t SeqAt(base::Time t) const;
  // The latest change number.
  int64_t Seq() const;

  // ---- Readiness and expected echoes ----

  // A full read of the console is expected: not ready until one completes.
  void ExpectFullRead();
  // The console may hold other values than those cached (it came back after
  // an outage, or another console answers): not ready again until a full
  // read begun after this completes, no cached value counts as confirmed by
  // the console (none answers a read), and the first such read that no
  // path failed drops the values it didn't bring.
  void Unconfirm();
  // The console is seen gone and may come back restarted: from now no
  // cached value counts as confirmed by it, and a read running now makes
  // nothing whole (part of it may come from before the restart, part from
  // after). What pages read stays as it was, said as the copy, until the
  // console's return calls Unconfirm.
  void Away();
  // Whether the cache holds the whole console: a full read has completed
  // since it last had reason to doubt it. Then a path it holds nothing at
  // is one the console lacks.
  bool Whole() const;
  // Whether a full read has ever completed, doubted since or not. A read
  // that ended with nothing (the console off when the engine started)
  // leaves this false, so the read after it is still the first one.
  bool EverWhole() const;
  state::Readiness Readiness() const;
  // An empty error when ready; otherwise an error carrying a NotReadyError.
  base::Error Ready() const;
  // Console events and read-backs of path during the next 2 seconds are
  // the user's writes. A path ending in /mdl covers its whole node.
  void Expect(std::string_view path, std::string_view user);
  // Expect of each path, the whole list marked at one moment: what a
  // change sends together.
  void ExpectMany(std::span<const std::string_view> paths, std::string_view user);
  // Drops the cached leaves directly under node whose names are not in keep
  // (names beginning with "$" stay).
  void Prune(std::string_view node, std::span<const std::string> keep);

 private:
  friend struct Refresher;
  friend struct CacheInternals;  // tests

  // Lets the refresher change the stored statistics under the write lock.
  void updateStats(const std::function<void(state::Stats&)>& fn);
  void readStarted();
  void readProgress(int seen, int requests);
  void readDone(int values, int requests, bool ok);
  // The read just done stored values and no path of it failed.
  void readClean();
  // Nothing has doubted the console since the running read began: its end
  // makes the copy whole.
  bool readCurrent() const;

  std::shared_ptr<const void> derived(std::type_index type, const std::string& key,
                                      const std::function<std::shared_ptr<const void>()>& build);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovanel::state
