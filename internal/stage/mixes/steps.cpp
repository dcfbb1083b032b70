// The band file's side of a monitor set-up, kept with its journal entry:
// a matrix the console no longer names for someone must not stay theirs
// in the band file once the set-up is undone, or the next chooser would
// call it free while the band file still gives it away.

#include <algorithm>

#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"

namespace tovanel::stage::mixes {

namespace {

// A set-up's entries kept at most: one undo or redo reaches back this far.
constexpr size_t kMonitorSteps = 64;

struct MonitorStep {
  MonitorEntries Before{}, After{};  // only what the set-up changed
  bool TechChanged = false;
};

struct MonitorStepMemory {
  base::Mutex Mu;
  std::map<int64_t, MonitorStep> Steps GUARDED_BY(Mu);
};

// Puts one side of a step where the band file still holds the other.
void putSide(band::File& f, const MonitorStep& step, bool back) {
  const MonitorEntries& from = back ? step.After : step.Before;
  const MonitorEntries& to = back ? step.Before : step.After;
  for (band::Musician& m : f.Musicians) {
    auto want = to.Musicians.find(m.Name);
    auto was = from.Musicians.find(m.Name);
    if (want == to.Musicians.end() || was == from.Musicians.end()) continue;
    if (m.Monitor != was->second.first || m.NoMonitor != was->second.second) continue;
    m.Monitor = want->second.first;
    m.NoMonitor = want->second.second;
  }
  if (step.TechChanged && f.Tech == from.Tech) f.Tech = to.Tech;
}

}  // namespace

MonitorEntries monitorEntriesOf(const band::File& file) {
  MonitorEntries out{.Tech = file.Tech};
  for (const band::Musician& m : file.Musicians) out.Musicians.try_emplace(m.Name, m.Monitor, m.NoMonitor);
  return out;
}

void rememberMonitorStep(const Service& svc, int64_t entry, const MonitorEntries& before, const MonitorEntries& after) {
  if (entry <= 0) return;
  MonitorStep step{.TechChanged = before.Tech != after.Tech};
  if (step.TechChanged) {
    step.Before.Tech = before.Tech;
    step.After.Tech = after.Tech;
  }
  for (const auto& [name, now] : after.Musicians) {
    auto it = before.Musicians.find(name);
    const std::pair<std::optional<band::Monitor>, bool> was =
        it == before.Musicians.end() ? std::pair<std::optional<band::Monitor>, bool>{} : it->second;
    if (was == now) continue;
    step.Before.Musicians.emplace(name, was);
    step.After.Musicians.emplace(name, now);
  }
  if (step.Before.Musicians.empty() && !step.TechChanged) return;
  auto& memory = svc.State<MonitorStepMemory>();
  base::MutexLock lock(memory.Mu);
  memory.Steps[entry] = std::move(step);
  // Journal ids only grow: the oldest entry has the smallest.
  while (memory.Steps.size() > kMonitorSteps) memory.Steps.erase(memory.Steps.begin());
}

void followMonitorStep(const Service& svc, const assistant::Entry& reversed, std::string_view kind) {
  if (!svc.Assistant || !svc.Assistant->Journal) return;
  const assistant::Journal& journal = *svc.Assistant->Journal;
  const assistant::Entry origin = journal.Origin(reversed);
  MonitorStep step;
  {
    auto& memory = svc.State<MonitorStepMemory>();
    base::MutexLock lock(memory.Mu);
    auto it = memory.Steps.find(origin.ID);
    if (it == memory.Steps.end()) return;
    step = it->second;
  }
  // Reversing the set-up itself or a redo of it takes it back; reversing
  // an undo of it puts it again.
  const bool back = reversed.ID == origin.ID || journal.Kind(reversed) != "undo";
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    putSide(f, step, back);
    return {};
  });
  // The journal's hook answers nothing, but a band file left behind the
  // console must not go unnoticed.
  if (err && svc.Assistant->Log) {
    svc.Assistant->Log->Error("stage: the band file's monitors didn't follow the journal",
                              {{"entry", reversed.ID}, {"kind", kind}, {"error", err}});
  }
}

}  // namespace tovanel::stage::mixes
