// The "rebalance" tool for AI clients: a thin adapter over Rebalance that
// turns the stale-plan and rack-lock refusals into notes beside the plan.

#include <nlohmann/json.hpp>

#include "internal/assistant/tools.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/mcp/typed.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rebalance/rebalance_internal.h"
#include "internal/stage/service.h"

namespace tovanel::assistant {

// A change as the plan lists it: a path and the value written there.
base::Json JSONSchemaOf(const SetRequest*) {
  // The pointer is unnamed and never read; its type alone selects this overload. The empty object
  // under value is a JSON schema without constraints, so it admits a number, a string or any other
  // type.
  return {{"type", "object"},
          {"properties", {{"path", {{"type", "string"}}}, {"value", base::Json::object()}}},
          {"required", {"path", "value"}}};
}

}  // namespace tovanel::assistant

namespace tovanel::stage::rebalance {

namespace {

// The tool's arguments as the client sends them. Fields ties each JSON key to its member, and
// toolRebalance copies the members into a levels::RebalanceRequest, so a new argument needs a
// member, an entry in Fields and a line in that copy.
struct rebalanceIn {
  std::string Set{};
  std::vector<std::string> Members{};
  std::string Mix{};
  std::vector<std::string> Target{};
  double Delta = 0;
  // Optional, so that a missing limit stays distinct from 0, which is a real level in dB. An unset
  // limit is passed on unset, and no default is filled in here.
  std::optional<double> Ceiling{};
  std::optional<double> Floor{};
  // These flags go into the request as given. The one combination toolRebalance checks itself is
  // Apply without Expect; the limits that the field texts describe, such as measure not going with
  // carve, aren't tested here.
  bool KeepLoudness = false;
  bool Reset = false;
  bool ProtectMonitors = false;
  bool HoldTarget = false;
  bool Measure = false;
  bool Carve = false;
  bool CarveMonitors = false;
  bool Apply = false;
  std::string Expect{};
  bool Confirmed = false;

  // The keys are what clients write and can differ from the member names, as delta_db does from
  // Delta. Target and Delta are the two entries without kOmitEmpty.
  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    using I = rebalanceIn;
    return base::Fields(
        base::Field("set", &I::Set, o, "a set by name: vocals, band, or a group bus's name (VOX.BGV); or give members"),
        base::Field("members", &I::Members, o,
                    "the set's strips, e.g. [/ch/10, /ch/11, /ch/12] (find turns names into paths)"),
        base::Field("mix", &I::Mix, o, "rebalance the sends into this monitor mix (/mtx/4) instead of the faders"),
        base::Field("target", &I::Target, "the strip (or strips) to promote or demote, e.g. [/ch/13]"),
        base::Field("delta_db", &I::Delta,
                    "dB against the rest of the set: positive promotes, negative demotes, e.g. 3"),
        base::Field("ceiling_db", &I::Ceiling, o,
                    "the highest a level goes; default +6 dB on faders, 0 dB on monitor-mix sends"),
        base::Field("floor_db", &I::Floor, o, "the lowest a level is pushed; default -40 dB"),
        base::Field("keep_loudness", &I::KeepLoudness, o,
                    "move the bus, main or mix the set shares against the others, so they stay where they were in "
                    "the room"),
        base::Field("reset", &I::Reset, o, "put the set back where it was before its first rebalance this session"),
        base::Field("protect_monitors", &I::ProtectMonitors, o,
                    "keep every monitor mix as it is: move only the sends and mains that reach the house and no "
                    "monitor mix, never a fader; a plan that would still move a monitor mix is refused"),
        base::Field("hold_target", &I::HoldTarget, o, "leave the target where it is: the others take the whole move"),
        base::Field("measure", &I::Measure, o,
                    "with apply: read the meters after the change and correct it in up to 3 small steps until the "
                    "target is louder by delta_db where it's heard (takes a few seconds; stops on silence or uneven "
                    "signals). Not with carve, keep_loudness or reset"),
        base::Field("carve", &I::Carve, o,
                    "make room for it: dip the target's band (2-4 kHz for a voice, from its instrument) on the "
                    "others' channel EQ instead of turning them down, up to 6 dB; promotes only. The monitor mixes "
                    "hear the dip as a change of tone: say so. Reset takes the dips out"),
        base::Field("carve_monitors", &I::CarveMonitors, o,
                    "with protect_monitors and carve: dip channels that feed a monitor mix too; only when the user "
                    "agrees to the change of tone in the monitors"),
        base::Field("apply", &I::Apply, o, "make the change; without it only the plan is returned"),
        base::Field("expect", &I::Expect, o, "with apply: the plan's token, so exactly what was shown is applied"),
        base::Field("confirmed", &I::Confirmed, o, "with the rack locked: only when the user has confirmed"));
  }
};

// Note has two uses: it says why nothing was changed, or carries a warning after a change. EntryID
// stays 0 for a plan alone and for a refusal, and is set only when Rebalance hands back an entry.
struct rebalanceOut {
  RebalancePlan Plan{};
  int64_t EntryID = 0;
  std::string Note{};

  static constexpr auto Fields() {
    const auto o = base::kOmitEmpty;
    return base::Fields(base::Field("plan", &rebalanceOut::Plan, ""),
                        base::Field("entry_id", &rebalanceOut::EntryID, o, ""),
                        base::Field("note", &rebalanceOut::Note, o, ""));
  }
};

const base::Error ErrApplyNeedsExpect =
    base::NewError("apply needs expect: the token from the plan (call without apply first)");

// The two notes ask for different next steps: after a stale plan the client must use the new
// plan's token, while a locked rack calls for the user's consent and the confirmed flag.
constexpr std::string_view kToolStaleNote =
    "Nothing changed: the console moved since the plan. This is the new plan: show it, then apply its token.";
constexpr std::string_view kToolRackNote =
    "Nothing changed: the rack is locked. Ask the user, then apply again with confirmed.";

// Adjacent literals are joined with nothing between them, so each piece except the last ends in
// its own space. By the rule this text gives, asking for 3 dB with 1 dB left below the ceiling
// raises the target by 1 and lowers the others by 2.
constexpr std::string_view kToolDescription =
    "Promote (or demote) one signal against the rest of a set: \"bring the keys up 3 dB against the band\", "
    "\"more Mira in Tomas's in-ears\". "
    "Its level goes up first; when it reaches its ceiling (or its meter is near clipping) the others go down by the "
    "rest, so the balance moves by the amount asked. "
    "Nobody goes below the floor. "
    "Without apply it returns the plan: each member before and after, what was capped, the level change at the mains "
    "(or in the mix), and a token. "
    "Show it, then apply with that token as expect: one journal entry, one undo. "
    "Locked strips are left alone. "
    "With carve the others make room in the target's band on their EQ instead; with measure the apply checks the "
    "result on the meters and corrects it (the plan's measured field says how it went).";

// Runs one call: checks the arguments, builds the request, calls Rebalance and sorts its outcome
// into a result or an error. A refusal that comes with a plan can be a normal result with a note,
// so the client gets the new plan and its token instead of a bare error.
base::Result<rebalanceOut> toolRebalance(const Service& svc, const assistant::Context& ctx, const rebalanceIn& in) {
  if (in.Apply && in.Expect.empty()) return std::unexpected(ErrApplyNeedsExpect);
  // The request gets no Apply member; a filled Expect is what carries the wish to apply. A token
  // sent without apply is therefore replaced by an empty string, and the call asks for a plan
  // only. Designated initializers must follow the order in which the struct declares its members.
  levels::RebalanceRequest req{.Set = in.Set,
                       .Members = in.Members,
                       .Mix = in.Mix,
                       .Target = in.Target,
                       .Delta = in.Delta,
                       .Ceiling = in.Ceiling,
                       .Floor = in.Floor,
                       .KeepLoudness = in.KeepLoudness,
                       .Reset = in.Reset,
                       .Expect = in.Apply ? in.Expect : std::string(),
                       .Confirmed = in.Confirmed,
                       .Measure = in.Measure,
                       .ProtectMonitors = in.ProtectMonitors,
                       .HoldTarget = in.HoldTarget,
                       .Carve = in.Carve,
                       .CarveMonitors = in.CarveMonitors};
  Rebalanced done = Rebalance(svc, ctx, req);
  rebalanceOut out;
  // Moving out of *done.Plan takes the contents but leaves the holder set, so the tests of
  // done.Plan below still tell whether a plan came back.
  if (done.Plan) out.Plan = std::move(*done.Plan);
  if (done.Err) {
    // Both conditions are needed: a stale or rack-locked refusal without a plan has nothing to
    // show, so it goes out as an error like the other failures.
    if (base::Is(done.Err, ErrStale) && done.Plan) {
      out.Note = kToolStaleNote;
    } else if (base::Is(done.Err, ErrRackLocked) && done.Plan) {
      out.Note = kToolRackNote;
    } else {
      return std::unexpected(done.Err);
    }
    return out;
  }
  // A plan-only call has no entry to report, so EntryID keeps its 0.
  if (done.Entry) out.EntryID = done.Entry->ID;
  // Made: what the console left unsure is said beside the entry.
  if (!done.Warning.empty()) out.Note = done.Warning;
  return out;
}

}  // namespace

// The handler owns a share of the service through its capture, so the service lives at least as
// long as the registered handler. ReadOnly is false because a call with apply can change the
// console.
base::Error AddRebalanceTool(mcp::Server& server, std::shared_ptr<const Service> svc) {
  return mcp::AddTool<rebalanceIn, rebalanceOut>(
      server,
      {.Name = "rebalance",
       .Title = "Rebalance a set",
       .Description = std::string(kToolDescription),
       .Hints = {.ReadOnly = false, .Destructive = false, .Idempotent = false, .OpenWorld = false}},
      [svc = std::move(svc)](const mcp::Call& call, const rebalanceIn& in) -> base::Result<rebalanceOut> {
        // It plans from the console's values: none until they are read.
        if (svc->Assistant) {
          // A true Error means the values are still being read, and the call ends before any plan
          // is made. Without an assistant this check is skipped and the call goes straight on to
          // Rebalance.
          if (base::Error err = assistant::StillReading(*svc->Assistant)) return std::unexpected(err);
        }
        // The context is built from this call's own Stop, so each call gets a fresh one, while the
        // service is shared between calls.
        return toolRebalance(*svc, assistant::Context(call.Stop), in);
      });
}

}  // namespace tovanel::stage::rebalance
