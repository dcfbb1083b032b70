// A live state's records: a step or lead switch pushed, taken back, kept
// aside by a move and put back.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/golive/live/state.h"

namespace tovanel::golive::live {
namespace {

void keepNewestSteps(std::vector<Pos>& steps) {
  if (steps.size() > kMostSteps) steps.erase(steps.begin(), steps.end() - static_cast<std::ptrdiff_t>(kMostSteps));
}

}  // namespace

bool ServiceState::Running() const { return StartedAt.has_value() && !Finished; }

bool ServiceState::OnGO() const { return !At.empty() && !Finished; }

bool ServiceState::Done(std::string_view point_id) const {
  return std::find(DonePoints.begin(), DonePoints.end(), point_id) != DonePoints.end();
}

Pos ServiceState::Before() const { return Pos{.From = At, .To = At, .Lead = Lead, .Ducked = Ducked, .Leads = Leads}; }

void ServiceState::Moved(Pos p) {
  TookBack.reset();
  At = p.To;
  AtEntry = p.Entry;
  Steps.push_back(std::move(p));
  keepNewestSteps(Steps);
}

void ServiceState::Switched(Pos p) {
  p.Switch = true;
  p.To = At;
  Steps.push_back(std::move(p));
  keepNewestSteps(Steps);
}

std::optional<Pos> ServiceState::TopSwitch() const {
  if (Steps.empty() || !Steps.back().Switch || Steps.back().To != At) return std::nullopt;
  return Steps.back();
}

Taken ServiceState::Taking() const {
  return Taken{.Lead = Lead, .Ducked = Ducked, .Leads = Leads, .StartedAt = StartedAt, .Rooms = Rooms};
}

bool ServiceState::TakeBack(Taken& taken, int64_t undo) {
  if (Steps.empty() || At != Steps.back().To) return false;
  Pos top = Steps.back();
  if (!Unwind()) return false;
  taken.Steps.insert(taken.Steps.begin(), std::move(top));
  taken.Undos.insert(taken.Undos.begin(), undo);
  return true;
}

void ServiceState::PutBack(const Taken& taken, const std::vector<int64_t>& redone) {
  const size_t n = std::min({redone.size(), taken.Steps.size(), taken.Undos.size()});
  for (size_t i = 0; i < n; ++i) {
    Pos p = taken.Steps[i];
    p.Entry = redone[i];
    if (!p.Switch) {
      At = p.To;
      AtEntry = p.Entry;
      if (!p.Done.empty() && !Done(p.Done)) DonePoints.push_back(p.Done);
      if (p.Started) {
        StartedAt = taken.StartedAt;
        Rooms = taken.Rooms;
      }
      if (p.Finished) Finished = true;
    }
    Steps.push_back(std::move(p));
  }
  keepNewestSteps(Steps);
  if (n == 0) return;
  // Each record holds the lead as it was before it: the next one's is the
  // lead after this one.
  if (n < taken.Steps.size()) {
    Lead = taken.Steps[n].Lead;
    Ducked = taken.Steps[n].Ducked;
    Leads = taken.Steps[n].Leads;
  } else {
    Lead = taken.Lead;
    Ducked = taken.Ducked;
    Leads = taken.Leads;
  }
}

void ServiceState::Log(cues::LogEntry entry) { LogEntries = cues::Append(std::move(LogEntries), std::move(entry)); }

void to_json(base::Json& j, const Pos& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Pos& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Taken& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Taken& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const ServiceState& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, ServiceState& v) { base::FromJSON(j, v); }

bool ServiceState::Unwind() {
  if (Steps.empty() || At != Steps.back().To) return false;  // moved on since that record
  Pos top = std::move(Steps.back());
  Steps.pop_back();
  Lead = std::move(top.Lead);
  Ducked = std::move(top.Ducked);
  Leads = std::move(top.Leads);
  if (top.Switch) return true;
  TookBack.reset();
  At = top.From;
  AtEntry = 0;
  // The step below, lead switches passed over, led to where this one
  // started: its entry is the one the restored position stands on.
  for (auto below = Steps.rbegin(); below != Steps.rend(); ++below) {
    if (below->Switch) continue;
    if (below->To == top.From) AtEntry = below->Entry;
    break;
  }
  if (!top.Done.empty()) std::erase(DonePoints, top.Done);
  if (top.Started) {
    StartedAt.reset();
    Rooms.clear();
  }
  if (top.Finished) Finished = false;
  return true;
}

bool ServiceState::Follow(const std::function<int64_t(int64_t entry)>& undone_by) {
  const auto undone = [&undone_by](int64_t id) { return undone_by(id) != 0; };
  bool changed = false;
  // A record without a journal entry is never taken back by an undo made
  // elsewhere, and stops the walk.
  while (Follows(undone_by)) {
    changed = true;
    if (puttingBack(undone) == 0) {
      const bool move = !Steps.back().Switch;
      std::optional<Taken> taken = TookBack;
      Unwind();
      // The move's own writes are undone, what it took back before them
      // still is: the run stands where that left it, on a record of no
      // entry of its own that the taken records can come back over.
      if (move && taken) {
        Steps.push_back(Before());
        keepNewestSteps(Steps);
        AtEntry = 0;
        TookBack = std::move(taken);
      }
      continue;
    }
    // The undos of the records a move took back, undone elsewhere (a redo,
    // an undo of that entry asked of the journal itself), put those records
    // back over the move, which wrote nothing of its own: oldest first, as
    // the journal takes its undos back, newest first.
    const Taken taken = *TookBack;
    const size_t n = puttingBack(undone);
    std::vector<int64_t> redone;
    for (size_t i = 0; i < n; ++i) redone.push_back(taken.Undos[i] == 0 ? 0 : undone_by(taken.Undos[i]));
    Unwind();
    PutBack(taken, redone);
    if (n < taken.Steps.size()) {
      Taken rest = taken;
      rest.Steps.erase(rest.Steps.begin(), rest.Steps.begin() + static_cast<std::ptrdiff_t>(n));
      rest.Undos.erase(rest.Undos.begin(), rest.Undos.begin() + static_cast<std::ptrdiff_t>(n));
      Steps.push_back(Before());
      keepNewestSteps(Steps);
      AtEntry = 0;
      TookBack = std::move(rest);
    }
  }
  return changed;
}

size_t ServiceState::puttingBack(const std::function<bool(int64_t entry)>& undone) const {
  if (!TookBack || Steps.empty() || At != Steps.back().To || Steps.back().Switch || Steps.back().Entry != 0) return 0;
  const Taken& t = *TookBack;
  const size_t count = std::min(t.Steps.size(), t.Undos.size());
  // Records that wrote nothing come back with the first undone one after
  // them, or with the rest once every undo is undone.
  size_t n = 0;
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    if (t.Undos[i] == 0) continue;
    if (!undone(t.Undos[i])) return any ? n : 0;
    any = true;
    n = i + 1;
  }
  return any ? count : 0;
}

bool ServiceState::Follows(const std::function<int64_t(int64_t entry)>& undone_by) const {
  const auto undone = [&undone_by](int64_t id) { return undone_by(id) != 0; };
  if (puttingBack(undone) > 0) return true;
  return !Steps.empty() && At == Steps.back().To && Steps.back().Entry != 0 && undone(Steps.back().Entry);
}

}  // namespace tovanel::golive::live
