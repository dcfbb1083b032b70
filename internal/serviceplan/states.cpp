// The live states of running services in golive.json: read afresh by every
// operation and written whole by every change, under the store's one lock;
// and the service a date runs.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"
#include "internal/golive/live/state.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/store.h"

namespace tovanel::serviceplan {
namespace {

using golive::live::Pos;
using golive::live::ServiceState;

// Past kMostStates, the states of the ids that sort first go (ids begin
// with their date, so the earliest services' do), but never the one being
// changed: then one more stays.
void retainStates(std::map<std::string, ServiceState>& states, const std::string& changed) {
  if (states.size() <= kMostStates) return;
  std::vector<std::string> drop;
  for (const auto& [id, _] : states) {
    if (drop.size() == states.size() - kMostStates) break;
    drop.push_back(id);
  }
  for (const auto& id : drop) {
    if (id != changed) states.erase(id);
  }
}

}  // namespace

const std::string& Store::stateFile() {
  if (state_file_.empty() || state_file_of_ != File) {
    state_file_ = (std::filesystem::path(File).parent_path() / "golive.json").string();
    state_file_of_ = File;
  }
  return state_file_;
}

base::Result<std::map<std::string, ServiceState>*> Store::readStates() {
  const std::string& path = stateFile();
  const bool had = states_read_;
  const base::FileVersion saw = states_seen_;
  base::Error err = base::LoadStore(
      path, states_read_, states_seen_, states_,
      [&](const std::string& bytes, std::map<std::string, ServiceState>& states) {
        base::Error e =
            base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) { base::ReadField(j, "states", states); });
        return e ? base::WrapMessage(fmt::format("{}: {}", path, e.Message()), e) : e;
      },
      &watch_);
  if (err || !had || !(states_seen_ == saw)) ++states_version_;
  if (err) return std::unexpected(err);
  return &states_;
}

base::Error Store::writeStates() {
  ++states_version_;
  base::Json j = {{"states", base::Json::object()}};
  for (const auto& [id, state] : states_) j["states"][id] = state;
  auto text = base::MarshalJSONIndent(j, "  ");
  base::Error err = text ? base::WriteStoreFile(stateFile(), *text, 0640, states_seen_, &watch_) : text.error();
  // What wasn't written is forgotten: the next read takes the file as it is.
  if (err) states_read_ = false;
  return err;
}

base::Result<ServiceState> Store::State(std::string_view id) {
  base::MutexLock lock(mu_);
  auto states = readStates();
  if (!states) return std::unexpected(states.error());
  auto it = (*states)->find(std::string(id));
  if (it == (*states)->end()) return ServiceState{};
  return it->second;
}

namespace {

// Where the records a move reads begin: the lead switches on top, the step
// under them, and the switches and step below that, whose entry the
// position a Back restores stands on.
size_t moveTail(const std::vector<Pos>& steps) {
  size_t at = steps.size();
  for (int seen = 0; at > 0 && seen < 2;) {
    --at;
    if (!steps[at].Switch) ++seen;
  }
  return at;
}

}  // namespace

base::Result<ServiceState> Store::StateForMove(std::string_view id) {
  base::MutexLock lock(mu_);
  auto states = readStates();
  if (!states) return std::unexpected(states.error());
  auto it = (*states)->find(std::string(id));
  if (it == (*states)->end()) return ServiceState{};
  ServiceState& stored = it->second;
  std::vector<cues::LogEntry> log = std::exchange(stored.LogEntries, {});
  std::vector<Pos> steps = std::exchange(stored.Steps, {});
  ServiceState out = stored;
  out.Steps.assign(steps.begin() + static_cast<std::ptrdiff_t>(moveTail(steps)), steps.end());
  stored.Steps = std::move(steps);
  stored.LogEntries = std::move(log);
  return out;
}

base::Result<ServiceState> Store::UpdateState(std::string_view id, const StateChange& change) {
  base::MutexLock lock(mu_);
  auto states = readStates();
  if (!states) return std::unexpected(states.error());
  const std::string key(id);
  ServiceState& stored = (**states)[key];
  change(stored);
  ServiceState state = stored;
  retainStates(**states, key);
  if (base::Error err = writeStates()) return std::unexpected(std::move(err));
  return state;
}

base::Error Store::dropState(std::string_view id) {
  auto states = readStates();
  if (!states) return states.error();
  if ((*states)->erase(std::string(id)) == 0) return {};
  return writeStates();
}

base::Result<Service> Store::Get(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  auto at = findService(id);
  if (!at) return std::unexpected(ErrNotFound);
  return (*data_.Services)[*at];
}

base::Result<Store::Versions> Store::Stamp() {
  base::MutexLock lock(mu_);
  // A GO planned ahead asks this before it sends: with both files read and
  // the folder's notes quiet about each, neither read would take its file
  // again, so the looks alone answer. Anything else goes the reads' way,
  // where a note the looks found is still there to be told.
  const bool quiet = read_ && states_read_ && watch_.Quiet(File) && watch_.Quiet(stateFile());
  if (!quiet) {
    if (base::Error err = load()) return std::unexpected(err);
    if (auto states = readStates(); !states) return std::unexpected(states.error());
  }
  return Versions{.Plans = plans_version_, .States = states_version_};
}

base::Result<std::optional<Service>> Store::PanelOn(std::string_view date) {
  auto today = Today(date);
  if (!today || *today) return today;
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  if (!data_.Services || data_.Services->empty()) return std::nullopt;
  // The date order sortServices gives, without a copy of every service.
  const auto before = [](const Service* a, const Service* b) {
    if (a->Date != b->Date) return a->Date < b->Date;
    return startOf(*a) < startOf(*b);
  };
  const Service* first = nullptr;
  const Service* last = nullptr;
  for (const Service& s : *data_.Services) {
    if (s.Date >= date && (!first || before(&s, first))) first = &s;
    if (!last || !before(&s, last)) last = &s;
  }
  return first ? *first : *last;
}

base::Result<std::optional<Service>> Store::Today(std::string_view date) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  // Every GO from outside asks this: only the date's services are looked
  // at and copied, and of their live states only whether each finished,
  // so a plan's past services and a state's cue log cost it nothing.
  std::vector<const Service*> dated;
  if (data_.Services) {
    for (const Service& s : *data_.Services) {
      if (s.Date == date) dated.push_back(&s);
    }
  }
  if (dated.empty()) return std::nullopt;
  // A date's only service is its service, finished or not.
  if (dated.size() == 1) return *dated.front();
  std::stable_sort(dated.begin(), dated.end(),
                   [](const Service* a, const Service* b) { return startOf(*a) < startOf(*b); });
  // A state that can't be read counts as not started.
  auto states = readStates();
  const auto finished = [&](const Service& s) {
    if (!states) return false;
    auto it = (*states)->find(s.ID);
    return it != (*states)->end() && it->second.Finished;
  };
  for (const Service* s : dated) {
    if (!finished(*s)) return *s;
  }
  return *dated.back();
}

}  // namespace tovanel::serviceplan
