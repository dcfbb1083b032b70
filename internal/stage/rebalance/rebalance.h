#pragma once
// Rebalance: one signal (or several) against the rest of a set, in the house
// faders or in one monitor mix. A plan first, with its token; then an apply
// that plans again, writes one journal entry (measured and corrected on the
// meters when asked) and remembers where the set started, so a reset puts
// it back. AI clients reach the same through the "rebalance" tool.
//
//   auto sets = stage::rebalance::RebalanceSets(svc);
//   auto [plan, err] = stage::rebalance::PlanRebalance(svc, {.Set = "band", .Target = {"/ch/13"}, .Delta = 3});
//   req.Expect = plan->Token;
//   auto done = stage::rebalance::Rebalance(svc, ctx, req);   // done.Plan, done.Entry, done.Err
//   bool moved = stage::rebalance::BalanceMoved(svc, "", plan->Members);
//
// The balance and carve memories live in the service's State, in memory
// only: empty at every engine start.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/stage/levels/levels.h"

namespace tovanel::mcp {
class Server;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::rebalance {


// ---- Sets and levers ----

struct SetMember {
  std::string Path{};
  std::string Label{};

  bool operator==(const SetMember&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &SetMember::Path, "the strip's console path"),
                        base::Field("label", &SetMember::Label, "its label on the console"));
  }
};
void to_json(base::Json& j, const SetMember& v);

struct BalanceSet {
  std::string Key{};  // "vocals", "band" or "bus:" and the bus's path
  std::string Label{};
  std::vector<SetMember> Members{};  // always two or more

  bool operator==(const BalanceSet&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("key", &BalanceSet::Key, "the set's key: vocals, band or bus:/bus/N"),
                        base::Field("label", &BalanceSet::Label, "its name for people"),
                        base::Field("members", &BalanceSet::Members, "its strips, in order"));
  }
};
void to_json(base::Json& j, const BalanceSet& v);

// The band's vocals, the whole band, then one set per named group bus in
// bus order. Error: no change service or state cache.
base::Result<std::vector<BalanceSet>> RebalanceSets(const Service& svc);
// "/ch/N" of every musician's source, then the playback's, with a channel;
// duplicates kept. None without a file.
std::vector<std::string> bandChannels(const band::File* file);
// The level a member's lever sets in the mix: its fader without a mix, its
// send into a matrix (1 to 8) or bus (1 to 16) with one.
base::Result<std::string> levelPath(std::string_view member, std::string_view mix);
// The bus fed by the fewest strips that every member sends to, else the one
// main all of them are assigned to, else nullptr.
const assistant::Strip* commonOf(const assistant::Model& model, const std::vector<std::string>& members);

// ---- The plan ----

struct RebalancePlan {
  std::string Words{};
  std::string Mix{};
  std::vector<std::string> Members{};
  std::vector<std::string> Target{};
  double Asked = 0;
  double Achieved = 0;
  std::vector<levels::BalanceMove> Moves{};
  std::vector<std::string> Capped{};
  std::vector<std::string> Skipped{};
  std::vector<levels::LevelChange> Levels{};
  std::vector<assistant::SetRequest> Changes{};
  // Every change in words, one a change in the same order: the preview
  // says all the apply writes, the dips in the others' EQ included.
  std::vector<std::string> Lines{};
  std::string Token{};
  bool Reset = false;
  bool CanReset = false;
  std::string Monitors{};
  std::optional<levels::CarvePlan> Carve{};
  std::optional<levels::LoudnessReport> Measured{};
  std::optional<levels::CarveMemory> carveMemory{};  // kept when applied; not serialised
  std::string key{};  // the set's key in the memories: the mix and the lever paths; not serialised

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("words", &RebalancePlan::Words, "what the plan does, in one sentence"),
                        base::Field("mix", &RebalancePlan::Mix, o, "the monitor mix; absent for the faders"),
                        base::Field("members", &RebalancePlan::Members, "the set's strips, targets included"),
                        base::Field("target", &RebalancePlan::Target, "the strips promoted or demoted"),
                        base::Field("asked_db", &RebalancePlan::Asked, "the move asked for, dB"),
                        base::Field("achieved_db", &RebalancePlan::Achieved, "the move the plan makes, dB"),
                        base::Field("moves", &RebalancePlan::Moves, "each lever before and after"),
                        base::Field("capped", &RebalancePlan::Capped, o, "where a limit stopped it"),
                        base::Field("skipped", &RebalancePlan::Skipped, o, "members left alone"),
                        base::Field("levels", &RebalancePlan::Levels, "each member where it is heard"),
                        base::Field("changes", &RebalancePlan::Changes, "the console writes, in order"),
                        base::Field("lines", &RebalancePlan::Lines, "each console write in words, in order"),
                        base::Field("token", &RebalancePlan::Token, "the plan's token"),
                        base::Field("reset", &RebalancePlan::Reset, o, "the plan puts the set back"),
                        base::Field("can_reset", &RebalancePlan::CanReset, o, "there is something to put back"),
                        base::Field("monitors", &RebalancePlan::Monitors, o, "the monitor check's sentence"),
                        base::Field("carve", &RebalancePlan::Carve, o, "the EQ dip that makes room"),
                        base::Field("measured", &RebalancePlan::Measured, o, "how the measurement went"));
  }
};
void to_json(base::Json& j, const RebalancePlan& v);

// A plan, an error, or the plan with its error (a protect-monitors plan
// that would still change a monitor mix).
struct Planned {
  std::optional<RebalancePlan> Plan{};
  base::Error Err{};
};

// The plan on the console as the change service's model has it now.
Planned PlanRebalance(const Service& svc, const levels::RebalanceRequest& req);
// What a caller planning on its own model hands in beyond the request.
struct RebalanceOn {
  // The monitor mixes the caller typed on that model already; none: typed here.
  const std::set<std::string>* Monitors = nullptr;
  // The levels and token a person reviews; a caller that only writes the
  // changes (a lead's ducking) goes without them.
  bool Review = true;
};
// The plan on a model the caller holds.
Planned planRebalanceOn(const Service& svc, const assistant::Model& model, const levels::RebalanceRequest& req,
                        const RebalanceOn& on = {});
// The strip's house levers (sends to buses that reach a main and no monitor
// mix, main assigns to mains that feed none), lever path → level.
std::map<std::string, double> houseLevers(const assistant::Model& model, const assistant::Strip& strip,
                                          const std::set<std::string>& monitors);
// A channel's peak after its lever at level, dBFS, from the meters.
std::optional<double> peakAfter(const Service& svc, const assistant::Strip& strip, double level);

// ---- Apply and memory ----

struct Rebalanced {
  std::optional<RebalancePlan> Plan{};
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};  // what the console or the disk left unsure of a made change
  base::Error Err{};
};

// Without Expect the plan alone; with it, the plan applied as one journal
// entry. Refusals by identity: ErrStale (with the new plan), ErrRackLocked,
// ErrNoMeters.
Rebalanced Rebalance(const Service& svc, const assistant::Context& ctx, const levels::RebalanceRequest& req);
// Whether the set was rebalanced or carved in the mix since the engine
// started.
bool BalanceMoved(const Service& svc, std::string_view mix, const std::vector<std::string>& members);

// What replaces the meter client's peaks, for tests and planning sessions;
// kept per stage service (Service::State).
class RebalanceHooks {
 public:
  using Peak = std::function<std::optional<double>(int channel)>;
  void SetMeterPeak(Peak f) EXCLUDES(mu_);
  Peak meterPeak() const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  Peak peak_ GUARDED_BY(mu_);
};

// The memories of one stage service: set key → each lever's level before
// the set's first rebalance, set key → the dips made for it, and the dips
// of the volunteer mixes by their own key ("groups:" and the mix), kept
// apart from the sets' under the same lock.
class BalanceMemory {
 public:
  std::optional<std::map<std::string, double>> balance(const std::string& key) const EXCLUDES(bal_mu_);
  std::optional<levels::CarveMemory> carve(const std::string& key) const EXCLUDES(bal_mu_);
  bool has(const std::string& key) const EXCLUDES(bal_mu_);
  void keepCarve(const std::string& key, std::optional<levels::CarveMemory> memory) EXCLUDES(bal_mu_);
  void keepBalance(const std::string& key, const std::map<std::string, double>& before) EXCLUDES(bal_mu_);
  void dropBalance(const std::string& key) EXCLUDES(bal_mu_);
  std::optional<levels::CarveMemory> groupCarve(const std::string& key) const EXCLUDES(bal_mu_);
  // None removes the key.
  void setGroupCarve(const std::string& key, std::optional<levels::CarveMemory> memory) EXCLUDES(bal_mu_);

 private:
  mutable base::Mutex bal_mu_;
  std::map<std::string, std::map<std::string, double>> balance_ GUARDED_BY(bal_mu_);
  std::map<std::string, levels::CarveMemory> carves_ GUARDED_BY(bal_mu_);
  std::map<std::string, levels::CarveMemory> groupCarves_ GUARDED_BY(bal_mu_);
};

// ---- The measured apply ----

// Where the set is heard: the mix, else the first main (model order) the
// targets reach, else the reached destination that sorts first.
base::Result<std::string> loudnessAt(const assistant::Model& model, const levels::RebalanceRequest& req);

// The console's probe whose corrections are fresh rebalance plans sent
// through the run.
class RebalanceProbe : public levels::ConsoleProbe {
 public:
  base::Result<double> Correct(const base::Context& ctx, double db) override;
};

struct MeasuredApply {
  assistant::Entry Entry{};
  std::optional<levels::LoudnessReport> Report{};
  base::Error Err{};
};
// The plan's changes and the corrections of the loop as one run, finished
// as one journal entry even when the request is cancelled.
MeasuredApply applyMeasured(const Service& svc, const assistant::Context& ctx, const assistant::Service& writer,
                            const RebalancePlan& plan, std::string_view reason, const levels::RebalanceRequest& req);

// ---- For AI clients ----

// The "rebalance" tool, added to the tool server.
base::Error AddRebalanceTool(mcp::Server& server, std::shared_ptr<const Service> svc);

}  // namespace tovanel::stage::rebalance
