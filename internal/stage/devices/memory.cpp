// The unplug memory: per action the band file, floorplan and device event
// before and after, for the journal's undo and redo to take along and for
// the actions without a journal entry to be undone at all. For this run
// only.

#include <cstdlib>

#include "internal/assistant/made.h"
#include "internal/base/sync.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {

namespace {

struct UnplugMemory {
  base::Mutex mu;
  std::map<int64_t, UnplugMemo> memos GUARDED_BY(mu);
  int64_t next GUARDED_BY(mu) = 0;
};

UnplugMemory& unplugMemoryOf(const Service& svc) { return svc.State<UnplugMemory>(); }

}  // namespace

FPBoxes snapFP(const floor::Floorplan& fp) {
  return FPBoxes{.Drops = fp.Drops.value_or(std::vector<floor::DropPoint>{}),
                 .Items = fp.Items,
                 .Cables = fp.Cables,
                 .Hand = fp.Hand};
}

int64_t rememberUnplug(const Service& svc, int64_t id, UnplugMemo memo) {
  UnplugMemory& mem = unplugMemoryOf(svc);
  base::MutexLock lock(mem.mu);
  const int64_t key = id == 0 ? --mem.next : id;
  mem.memos[key] = std::move(memo);
  if (mem.memos.size() > kUnplugMemos) {
    // The oldest action has the key nearest zero; of a journal id and a
    // negative key of one size, the negative one goes first.
    auto oldest = mem.memos.begin();
    for (auto it = mem.memos.begin(); it != mem.memos.end(); ++it) {
      if (std::llabs(it->first) < std::llabs(oldest->first)) oldest = it;
    }
    mem.memos.erase(oldest);
  }
  return key;
}

base::Error putPlan(const Service& svc, bool back, const UnplugMemo& memo) {
  const std::optional<band::File>& band = back ? memo.BandBefore : memo.BandAfter;
  const std::optional<FPBoxes>& fp = back ? memo.FPBefore : memo.FPAfter;
  const std::optional<DeviceEvent>& ev = back ? memo.EvBefore : memo.EvAfter;
  if (band) {
    base::Error err = svc.Edit([&](band::File& f) -> base::Error {
      f = band->Clone();
      return {};
    });
    if (err) return err;
  }
  if (fp && !memo.Venue.empty() && svc.Venues) {
    if (base::Error err = putFloorplan(svc, memo.Venue, *fp)) return err;
  }
  DeviceStore& store = DeviceStoreOf(svc);
  if (!memo.Port.empty()) store.setEvent(memo.Port, ev);
  if (back && !memo.Records.empty()) store.keepRecords(memo.Records);
  if (!back && !memo.DropRecs.empty()) store.dropRecords(memo.Port, memo.DropRecs);
  return {};
}

base::Error putFloorplan(const Service& svc, const std::string& venue, const FPBoxes& fp) {
  if (!svc.Venues) return {};
  return svc.Venues
      ->EditFloorplan(venue,
                      [&](floor::Floorplan& plan) -> base::Error {
                        plan.Drops = fp.Drops;
                        plan.Items = fp.Items;
                        plan.Cables = fp.Cables;
                        plan.Hand = fp.Hand;
                        return {};
                      })
      .second;
}

void followUnplug(const Service& svc, const assistant::Entry& reversed, std::string_view kind) {
  if (!svc.Assistant || !svc.Assistant->Journal) return;
  const assistant::Entry origin = svc.Assistant->Journal->Origin(reversed);
  UnplugMemo memo;
  {
    UnplugMemory& mem = unplugMemoryOf(svc);
    base::MutexLock lock(mem.mu);
    auto it = mem.memos.find(origin.ID);
    if (it == mem.memos.end()) return;
    memo = it->second;
  }
  const bool back = !(kind == "redo" && reversed.ID != origin.ID);
  // The journal's hook answers nothing: the console part is reversed all
  // the same, so a plan left behind is at least told.
  if (base::Error err = putPlan(svc, back, memo); err && svc.Assistant->Log) {
    svc.Assistant->Log->Warn("stage: the band file, floorplan or device event didn't follow the journal",
                             {{"entry", reversed.ID}, {"kind", kind}, {"error", err}});
  }
}

base::Error UndoDevice(const Service& svc, const assistant::Context& ctx, int64_t id, std::string* warning) {
  if (id > 0) {
    if (!svc.Assistant) return base::NewError("Tovanel isn't connected to the console yet");
    // Refused because the console moved since, it is said in the change
    // lines' words, the journal's own text kept beneath.
    auto undone = svc.Assistant->Undo(ctx, id, false);
    if (!undone) return base::WrapMessage(svc.Assistant->ErrorWords(undone.error()), undone.error());
    if (warning) *warning = assistant::WarningOf(*undone);
    return {};
  }
  UnplugMemo memo;
  {
    UnplugMemory& mem = unplugMemoryOf(svc);
    base::MutexLock lock(mem.mu);
    auto it = mem.memos.find(id);
    if (it == mem.memos.end()) return ErrNothingToPutBack;
    memo = std::move(it->second);
    mem.memos.erase(it);
  }
  return putPlan(svc, true, memo);
}

}  // namespace tovanel::stage::devices
