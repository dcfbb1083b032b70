// The line-up, its records and its store in lineup.json.

#include "internal/changeover/lineup.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/auth/random.h"
#include "internal/base/listsave.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"

namespace tovanel::changeover {

// Turns the acts and the night's records into JSON and back, checks acts, and commits each change
// under one mutex. A change takes one path: load the file if needed, copy the line-up, run the
// caller's function on the copy, raise the version, pass the result through JSON into data_, then
// write it out. The named operations on acts, stage marks and the house setup are small functions
// handed to that path, so returning an error from one drops its partial edits. Reading is
// forgiving and runs no act checks; those run when an act is put.
void to_json(base::Json& j, const Act& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Result& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Run& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const LogEntry& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Level& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Mics& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Lineup& v) { base::ToJSON(j, v); }

namespace {

// ---- Reading that skips what has the wrong type ----
//
// A line-up written by hand or by an older build may hold a value of
// another type under a known key; that value is skipped and everything
// else is still read, so one bad field never costs the night's acts.
// Each reader gives whether it took the value.

template <class V>
struct LineupIsVector : std::false_type {};
template <class X>
struct LineupIsVector<std::vector<X>> : std::true_type {};
template <class V>
struct LineupIsMap : std::false_type {};
template <class X>
struct LineupIsMap<std::map<std::string, X>> : std::true_type {};
template <class V>
struct LineupIsOptional : std::false_type {};
template <class X>
struct LineupIsOptional<std::optional<X>> : std::true_type {};

// Declared ahead because looseRecord and loose call each other: for a field such as std::string,
// argument lookup would not find this namespace, so the name must be known before looseRecord.
template <class V>
bool loose(const base::Json& j, V& out);

// Walks the type's own Fields() list, so a field added there is read with no change here. True
// only means the value was an object, even if every field in it was skipped.
template <class T>
bool looseRecord(const base::Json& j, T& out) {
  if (!j.is_object()) return false;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if constexpr (std::decay_t<decltype(field)>::kReadable) {
            auto it = j.find(field.Key);
            // A missing key and an explicit null both leave the member as it was, which for a
            // fresh record is its default.
            if (it == j.end() || it->is_null()) return;
            // The answer is dropped on purpose: a field of the wrong type keeps its default and
            // the walk goes on to the next one.
            loose(*it, out.*(field.Member));
          }
        };
        (one(f), ...);
      },
      T::Fields());
  return true;
}

template <class V>
bool loose(const base::Json& j, V& out) {
  if constexpr (base::Described<V>) {
    return looseRecord(j, out);
  } else if constexpr (LineupIsOptional<V>::value) {
    // Read into a separate value first, so a wrong type leaves the optional as it was instead of
    // holding an empty value.
    typename V::value_type inner{};
    if (!loose(j, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (LineupIsVector<V>::value) {
    if (!j.is_array()) return false;
    out.clear();
    for (const auto& e : j) {
      typename V::value_type x{};
      // Only the bad element is lost: [{"name":"A"}, 5] read as acts gives one act. Later elements
      // move up, so places in the list can differ from those in the file.
      if (loose(e, x)) out.push_back(std::move(x));
    }
    return true;
  } else if constexpr (LineupIsMap<V>::value) {
    if (!j.is_object()) return false;
    out.clear();
    for (const auto& [k, e] : j.items()) {
      typename V::mapped_type x{};
      if (loose(e, x)) out[k] = std::move(x);
    }
    return true;
  } else if constexpr (std::is_same_v<V, bool>) {
    // This case has to come before the integer one, since bool also counts as an integral type in
    // C++.
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
  } else if constexpr (std::is_same_v<V, std::string>) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
    return true;
  } else if constexpr (std::is_same_v<V, double>) {
    if (!j.is_number()) return false;
    const double d = j.get<double>();
    // A number beyond double range reads as infinite, which no save could
    // write back.
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
  } else if constexpr (std::is_integral_v<V>) {
    if (!j.is_number()) return false;
    try {
      // Read into v first, so a throw leaves out untouched.
      V v{};
      base::detail::ReadValue(j, "", v);
      out = v;
      return true;
    } catch (const std::exception&) {
      return false;  // a fraction, or out of range
    }
  } else if constexpr (std::is_same_v<V, base::Time>) {
    if (!j.is_string()) return false;
    auto t = base::ParseRFC3339(j.get_ref<const std::string&>());
    if (!t) return false;
    // An offset in the text is folded in: 21:30 at +02:00 is kept as 19:30 UTC.
    out = t->UTC();
    return true;
  } else {
    // The condition depends on V, so it stops the build only when a field of an unhandled type is
    // really read. Such a type needs its own branch above.
    static_assert(!sizeof(V), "no loose reader for this field type");
    return false;
  }
}

// The line-up as a reload of its file would give it: times in UTC, texts
// in valid UTF-8.
Lineup copyOf(const Lineup& l) {
  auto text = base::MarshalRecord(l);
  if (text) {
    if (auto back = DecodeLineup(*text)) return std::move(*back);
  }
  // Only a number no JSON can hold (a change function's NaN) stops the
  // round trip; the save refuses it too, so the copy is plain.
  return l;
}

const re2::RE2& timeOfDay() {
  // Built once, on first use. It takes 9:05, 09:05 and 23:59, and refuses 24:00 and 9:5.
  static const re2::RE2 re("^([01]?\\d|2[0-3]):([0-5]\\d)$");
  return re;
}

// The first n characters (code points) of s.
std::string firstChars(std::string_view s, size_t n) {
  size_t at = 0;
  for (size_t count = 0; at < s.size() && count < n; ++count) at += base::DecodeRune(s.substr(at)).len;
  return std::string(s.substr(0, at));
}

// Counts code points, not bytes, to match firstChars. The step must be above zero for any text
// left, or the loop would not end.
size_t charCount(std::string_view s) {
  size_t n = 0;
  for (size_t at = 0; at < s.size(); ++n) at += base::DecodeRune(s.substr(at)).len;
  return n;
}

// At most n bytes of s, without the start of a character the cut would
// split.
std::string firstBytes(std::string_view s, size_t n) {
  // Past this line n is below the size, so s[cut] is a valid index. With n 500 and a three-byte
  // character at bytes 498 to 500, s[500] is a continuation byte, the cut moves back to 498 and
  // the whole character is left out.
  if (s.size() <= n) return std::string(s);
  size_t cut = n;
  // A UTF-8 character is at most 4 bytes: its lead byte is within 3 back.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut = n;  // not UTF-8 here: a plain cut
  return std::string(s.substr(0, cut));
}

}  // namespace

base::Result<Lineup> DecodeLineup(std::string_view text) {
  auto j = base::ParseJSON(text);
  if (!j) return std::unexpected(j.error());
  Lineup l;
  // null gets through and gives a default line-up; an array, string or number is refused here,
  // since treating it as empty would let the next save replace the file.
  if (!j->is_null() && !j->is_object()) {
    return std::unexpected(base::Errorf("the line-up is a JSON {}, not an object", j->type_name()));
  }
  if (j->is_object()) looseRecord(*j, l);
  return l;
}

base::Result<std::string> EncodeLineup(const Lineup& l) { return base::MarshalRecordIndent(l, "  "); }

base::Result<std::string> NewID() {
  std::array<uint8_t, 5> b{};
  if (base::Error err = auth::RandomBytes(b)) return std::unexpected(err);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (uint8_t v : b) {
    // High half first, and a leading zero is kept: byte 0x0A gives "0a", so the id is ten digits
    // whatever the bytes.
    id += kHex[v >> 4];
    id += kHex[v & 0xF];
  }
  return id;
}

// Also covers a negative length, which a file can bring in because reading it does not run Check.
int Act::ChangeoverMinutes() const { return Changeover > 0 ? Changeover : 15; }

base::Error Act::Check() {
  // The name is tidied first because the later messages quote it. Edits are made in place, so an
  // act refused further down may already have its name or time changed.
  Name = std::string(base::TrimSpaceUnicode(Name));
  if (Name.empty()) return base::NewError("give the act a name");
  if (base::Error err = base::CheckName(Name, "the act's name")) return err;
  if (charCount(Name) > kMostNameChars) Name = firstChars(Name, kMostNameChars);
  Start = std::string(base::TrimSpaceUnicode(Start));
  if (!Start.empty()) {
    if (!re2::RE2::FullMatch(Start, timeOfDay())) return base::Errorf("{}: say the set time as 21:30", Name);
    // A colon at index 1 means a one-digit hour: "9:05" becomes "09:05", so a stored time has five
    // characters.
    if (Start.find(':') == 1) Start = "0" + Start;
  }
  // Both ends are allowed: 600 and 240 pass, and 0 stands for not given.
  if (Minutes < 0 || Minutes > 600 || Changeover < 0 || Changeover > 240) {
    return base::Errorf("{}: a set runs up to 10 hours and a changeover up to 4", Name);
  }
  if (Notes.size() > kMostNotesBytes) Notes = firstBytes(Notes, kMostNotesBytes);
  return {};
}

base::Time Run::Deadline() const { return Started.Add(std::chrono::minutes(Minutes)); }

// The pointer leads into Acts, so adding, erasing or swapping acts can make it dangle or name
// another act. Use it before such a change.
std::pair<const changeover::Act*, int> Lineup::Act(std::string_view id) const {
  for (size_t i = 0; i < Acts.size(); ++i) {
    if (Acts[i].ID == id) return {&Acts[i], static_cast<int>(i)};
  }
  return {nullptr, -1};
}

std::pair<changeover::Act*, int> Lineup::Act(std::string_view id) {
  auto [a, i] = static_cast<const Lineup&>(*this).Act(id);
  // The search runs on the const overload; taking const off again is allowed because this overload
  // is called on a non-const line-up.
  return {const_cast<changeover::Act*>(a), i};
}

const changeover::Act* Lineup::Next() const {
  if (Current.empty()) return Acts.empty() ? nullptr : &Acts.front();
  auto [a, i] = Act(Current);
  // The null test must come first: for an unknown id i is -1, and the sum would wrap to 0 and pass
  // as the first act. With three acts and the last one current, 2 + 1 reaches the size and there
  // is no next.
  if (!a || static_cast<size_t>(i) + 1 >= Acts.size()) return nullptr;
  return &Acts[static_cast<size_t>(i) + 1];
}

void Lineup::note(std::string_view kind, std::string text, int64_t entry, const base::Time& at) {
  Log.push_back(LogEntry{.At = at.UTC(), .Text = std::move(text), .Kind = std::string(kind), .Entry = entry});
  // Drops the whole excess, not just one entry: a file read with 350 entries has 351 after one
  // note, and the oldest 151 go.
  if (Log.size() > kMostLog) Log.erase(Log.begin(), Log.end() - static_cast<std::ptrdiff_t>(kMostLog));
}

// ---- The store ----

base::Time Store::now() { return base::ClockOr(clock).Now(); }

base::Error Store::load() {
  if (File.empty()) {
    // With no file there is nothing to read, so the line-up in memory counts as read from the
    // start.
    read_ = true;
    return {};
  }
  return base::LoadStore(File, read_, seen_, data_, [&](const std::string& bytes, Lineup& doc) {
    auto l = DecodeLineup(bytes);
    if (!l) return base::WrapMessage(fmt::format("{}: {}", File, l.error().Message()), l.error());
    // doc is assigned only after a full decode, so text that fails to parse never replaces it.
    doc = std::move(*l);
    return base::Error{};
  });
}

base::Error Store::save() {
  if (File.empty()) return {};
  auto text = EncodeLineup(data_);
  if (!text) return text.error();
  // "data/lineup.json" gives "data" and a bare "lineup.json" gives ".". "/lineup.json" gives an
  // empty folder, the root, which the next test leaves alone.
  const std::string dir = File.find('/') == std::string::npos ? "." : File.substr(0, File.rfind('/'));
  if (!dir.empty()) {
    if (base::Error err = base::EnsureDir(dir, 0755)) return err;
  }
  return base::WriteStoreFile(File, *text, 0600, seen_);
}

base::Json ActsJSON(const Lineup& l) {
  base::Json j;
  to_json(j, l);
  // Taken out of the whole line-up's JSON, so an act looks here just as it does in the full
  // document.
  return j["acts"];
}

base::Error Store::EditActsAt(const std::optional<std::string>& version, const std::function<base::Error()>& edit) {
  return base::SaveListAt(
      saves_, version, ErrActsStale, [&]() -> base::Result<base::Json> { return ActsJSON(Get().first); }, edit);
}

std::pair<Lineup, base::Error> Store::Get() {
  base::MutexLock lock(mu_);
  base::Error err = load();
  return {copyOf(data_), err};
}

std::pair<Lineup, base::Error> Store::Update(const std::function<base::Error(Lineup&)>& change) {
  return update(change, {});
}

std::pair<Lineup, base::Error> Store::update(const std::function<base::Error(Lineup&)>& change,
                                             const std::function<void(Lineup&, const base::Error&)>& kept) {
  base::MutexLock lock(mu_);
  // Loading comes before change, so a file that can't be read stops the call before anything is
  // edited or written.
  if (base::Error err = load()) return {copyOf(data_), err};
  Lineup work = copyOf(data_);
  if (base::Error err = change(work)) return {copyOf(data_), err};
  // Set after change has run, from the stored count: at version 7 the result is 8, even if change
  // wrote 100 there.
  work.Version = data_.Version + 1;
  // Through JSON and back: times a change wrote in a zone are kept in UTC,
  // and memory holds what the file will.
  Lineup before = std::exchange(data_, copyOf(work));
  // Without kept, a failed write restores the old line-up and its version. With kept, the new
  // line-up and its raised version stay in memory, ahead of the file.
  if (base::Error err = save()) {
    if (kept) {
      kept(data_, err);
      // kept edits data_ directly, so it goes through JSON once more to hold what a reload would
      // give.
      data_ = copyOf(data_);
    } else {
      data_ = std::move(before);
    }
    return {copyOf(data_), err};
  }
  return {copyOf(data_), {}};
}

// Needed because an empty or zero field alone can't tell "clear it" from "not sent": with Minutes
// flagged, a stored 45 replaces the edit's 0. The id is not copied, as the two acts already share
// it.
void ActKept::Onto(Act& act, const Act& stored) const {
  if (Name) act.Name = stored.Name;
  if (Band) act.Band = stored.Band;
  if (Kind) act.Kind = stored.Kind;
  if (Start) act.Start = stored.Start;
  if (Minutes) act.Minutes = stored.Minutes;
  if (Changeover) act.Changeover = stored.Changeover;
  if (Backup) act.Backup = stored.Backup;
  if (Notes) act.Notes = stored.Notes;
}

std::tuple<Lineup, changeover::Act, base::Error> Store::PutAct(changeover::Act act, const ActKept& kept) {
  // An edit is checked once what it keeps is in it.
  if (base::Error err = act.ID.empty() ? act.Check() : base::Error()) {
    return {Get().first, std::move(act), err};
  }
  auto [l, err] = Update([&](Lineup& line) -> base::Error {
    if (act.ID.empty()) {
      // The limit holds only for adding; a longer list read from a file can still be edited.
      if (line.Acts.size() >= kMostActs) return base::Errorf("a lineup holds up to {} acts", kMostActs);
      auto id = NewID();
      if (!id) return id.error();
      // act is captured by reference, so the new id and the tidied fields reach the caller. They
      // do so even when the write then fails, so look at the error before using the act.
      act.ID = *id;
      line.Acts.push_back(act);
      return {};
    }
    auto [stored, at] = line.Act(act.ID);
    if (!stored) return ErrMissingAct;
    kept.Onto(act, *stored);
    // An edit therefore can't clear a backup, only replace it.
    if (act.Backup.empty()) act.Backup = stored->Backup;
    // Run on the merged act, so a kept value is judged too: a stored length of 900 from a file
    // makes the edit fail until it is changed.
    if (base::Error err = act.Check()) return err;
    *stored = act;
    return {};
  });
  return {std::move(l), std::move(act), err};
}

std::pair<Lineup, base::Error> Store::RemoveAct(std::string_view id) {
  return Update([&](Lineup& l) -> base::Error {
    auto [a, at] = l.Act(id);
    if (!a) return ErrMissingAct;
    if (l.Current == id) return base::NewError("that act is on stage now: change over to the next one first");
    // Only a run still under way blocks removal; a finished one may go on naming an act that is
    // gone.
    if (l.Run && !l.Run->Finished && l.Run->To == id) return base::NewError("a changeover to that act is under way");
    l.Acts.erase(l.Acts.begin() + at);
    // Clears the mark with the act, so OnStage doesn't point at an id no longer on the list.
    if (l.OnStage == id) {
      l.OnStage.clear();
      l.OnStageAt.reset();
    }
    return {};
  });
}

std::pair<Lineup, base::Error> Store::MoveAct(std::string_view id, int by) {
  return Update([&](Lineup& l) -> base::Error {
    auto [a, i] = l.Act(id);
    if (!a) return ErrMissingAct;
    // Added in 64 bits, so a huge by can't overflow.
    const int64_t j = static_cast<int64_t>(i) + by;
    if (j < 0 || j >= static_cast<int64_t>(l.Acts.size())) return {};
    // A swap, not a shift: moving A by 2 in A, B, C gives C, B, A. A target past the end is not
    // clamped, so the act stays put.
    std::swap(l.Acts[static_cast<size_t>(i)], l.Acts[static_cast<size_t>(j)]);
    return {};
  });
}

namespace {
std::string bySuffix(std::string_view by) { return by.empty() ? std::string() : fmt::format(" ({})", by); }
}  // namespace

std::pair<Lineup, base::Error> Store::MarkOnStage(std::string_view id, bool on, std::string_view by) {
  return Update([&](Lineup& l) -> base::Error {
    auto [a, i] = l.Act(id);
    if (!a) return ErrMissingAct;
    const base::Time t = now().UTC();
    if (on) {
      // A second press keeps the first time and adds no log entry.
      if (l.OnStage == id) return {};
      l.OnStage = std::string(id);
      l.OnStageAt = t;
      l.note("stage", fmt::format("{} on stage{}", a->Name, bySuffix(by)), 0, t);
      return {};
    }
    // A late "off" for one act leaves the mark of another act that has since come on.
    if (l.OnStage != id) return {};
    l.OnStage.clear();
    l.OnStageAt.reset();
    l.note("stage", fmt::format("{} off stage{}", a->Name, bySuffix(by)), 0, t);
    return {};
  });
}

std::pair<Lineup, base::Error> Store::RestoreOnStage(std::string_view id, std::optional<base::Time> at,
                                                     std::string_view by) {
  return Update([&](Lineup& l) -> base::Error {
    const changeover::Act* a = nullptr;
    if (!id.empty()) {
      a = l.Act(id).first;
      if (!a) return ErrMissingAct;
    }
    // Already so: the time in at is ignored and the present mark keeps its own.
    if (l.OnStage == id) return {};
    const base::Time t = now().UTC();
    if (id.empty()) {
      l.OnStage.clear();
      l.OnStageAt.reset();
      l.note("stage", "Undone: nobody on stage" + bySuffix(by), 0, t);
      return {};
    }
    l.OnStage = std::string(id);
    // The mark gets its old time while the log gets the present one: a mark from 21:30 put back at
    // 21:40 reads 21:30, with the undo logged at 21:40.
    l.OnStageAt = at ? at->UTC() : t;
    l.note("stage", fmt::format("Undone: {} on stage{}", a->Name, bySuffix(by)), 0, t);
    return {};
  });
}

std::pair<Lineup, base::Error> Store::SetHouse(std::string_view id, std::string_view name) {
  return Update([&](Lineup& l) -> base::Error {
    // Neither text is checked here, and an earlier house setup is simply replaced.
    l.House = std::string(id);
    l.HouseName = std::string(name);
    l.note("house", fmt::format("House setup saved: {}", name), 0, now());
    return {};
  });
}

}  // namespace tovanel::changeover
