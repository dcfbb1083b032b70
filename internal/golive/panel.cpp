// The song's lead handed to another singer and the Go panel's big buttons
// pressed. A switch or a press is one journal entry and a
// line of the live state, so an undo made anywhere takes it back.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/cues/log.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/errors.h"
#include "internal/golive/run.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

namespace {

constexpr std::string_view kPanelPrefix = "Go panel: ";

// The lead's name for the press's reason: the button's own label for one
// of its leads, "the lead" for its main one, else the channel itself.
std::string leadName(const serviceplan::Button& b, std::string_view lead) {
  for (const cues::Lead& l : b.Changes.Leads) {
    if (l.Path == lead) return l.Label;
  }
  if (lead == b.Changes.Lead) return "the lead";
  std::string out(lead);
  if (out.starts_with("/ch/")) out.erase(0, 4);
  return out;
}

}  // namespace

base::Result<GoStepResult> SwitchGoLead(const GoLive& c, const assistant::Context& ctx,
                                        const serviceplan::Service& service, std::string_view path) {
  auto [state, follow_err] = FollowUndos(c, service.ID);
  if (follow_err) return std::unexpected(follow_err);
  const cues::Lead* chosen = nullptr;
  for (const cues::Lead& l : state.Leads) {
    if (l.Path == path) chosen = &l;
  }
  if (!chosen) return std::unexpected(base::NewError("that isn't one of this song's leads"));
  const std::string label = chosen->Label;

  // Its lines and levels are worked out once the writes are out.
  stage::GoPlanned planned = stage::PlanCue(
      *c.Stage, cues::Changes{.Lead = std::string(path)},
      stage::CueOptions{.MacroName = [&c](std::string_view id) { return GoCueName(c.Macros, id); }, .WordsAfter = true},
      state);
  if (planned.Err) return std::unexpected(planned.Err);
  if (!planned.Plan) return std::unexpected(base::NewError("the lead couldn't be planned"));
  stage::GoPlan plan = std::move(*planned.Plan);

  auto [entry, apply_err] = ApplyGoPlan(c, ctx, "Lead: " + label, plan);
  WordsNow(plan);
  if (GoFailed(entry, apply_err)) return std::unexpected(apply_err);

  auto [stored, store_err] = c.Services->UpdateState(service.ID, [&](serviceplan::ServiceState& st) {
    serviceplan::Pos p = st.Before();
    if (entry) {
      p.Entry = entry->ID;
      st.Switched(p);
    }
    st.Lead = plan.Lead;
    st.Ducked = plan.Ducked;
  });
  if (store_err) return std::unexpected(store_err);
  auto [lib, lib_err] = c.Services->Library();
  (void)lib_err;  // the run is drawn with what reads
  return GoStepResult{.Entry = std::move(entry),
                      .Plan = plan,
                      .State = stored,
                      .Run = GoRunOf(c, lib, service, stored),
                      .Warning = apply_err ? apply_err.Message() : "",
                      .OpenPanel = false};
}

base::Result<GoMoved> SwitchGoLeadOf(const GoLive& c, const assistant::Context& ctx, std::string_view service_id,
                                     std::string_view path) {
  GoLive::Hold hold(c);
  auto service = GoService(c, service_id, false);
  if (!service) return std::unexpected(service.error());
  auto done = SwitchGoLead(c, ctx, *service, path);
  if (!done) return std::unexpected(done.error());
  return GoMoved{.Service = std::move(*service), .Result = std::move(*done)};
}

base::Result<GoPressed> PressGoButton(const GoLive& c, const assistant::Context& ctx, std::string_view service_id,
                                      std::string_view button_id, std::string_view lead) {
  GoLive::Hold hold(c);
  auto service = GoService(c, service_id, false);
  if (!service) return std::unexpected(service.error());
  const serviceplan::Button* button = nullptr;
  for (const serviceplan::Button& b : service->Panel) {
    if (b.ID == button_id) {
      button = &b;
      break;
    }
  }
  if (!button) return std::unexpected(ErrGoNoButton);
  if (!lead.empty() && button->Kind != "song") return std::unexpected(ErrGoOnlySongLeads);
  auto [state, state_err] = c.Services->State(service->ID);
  if (state_err) return std::unexpected(GoStoreFailed(state_err));

  stage::GoPlanned planned =
      stage::PlanCue(*c.Stage, button->Changes,
                     stage::CueOptions{.Kind = button->Kind,
                                       .ButtonID = button->ID,
                                       .Panel = service->Panel,
                                       .Lead = std::string(lead),
                                       .MacroName = [&c](std::string_view m) { return GoCueName(c.Macros, m); },
                                       .NoHouseCard = !HasHouseCard(c.Stage.get()),
                                       .WordsAfter = true},
                     state);
  if (planned.Err || !planned.Plan) {
    if (planned.Plan) WordsNow(*planned.Plan);
    const base::Error err = planned.Err ? planned.Err : base::NewError("the button couldn't be planned");
    return std::unexpected(ErrGoStepPlan{.Err = err, .Plan = planned.Plan}.Make());
  }
  stage::GoPlan plan = std::move(*planned.Plan);

  std::string reason = std::string(kPanelPrefix) + button->Label;
  if (!plan.Lead.empty() && button->Kind == "song") {
    if (std::string name = leadName(*button, plan.Lead); !name.empty()) reason += " (" + name + ")";
  }
  auto [entry, apply_err] = ApplyGoPlan(c, ctx, reason, plan);
  WordsNow(plan);
  if (GoFailed(entry, apply_err)) {
    // Applied or not, the page shows the plan beside the refusal; only a
    // plan's own refusal may be a monitor mix's.
    return std::unexpected(
        ErrGoStepPlan{.Err = base::WrapMessage(apply_err.Message(), ErrGoApplyFailed), .Plan = plan}.Make());
  }

  const base::Time now = c.Services->Clock().UTC().Truncate(std::chrono::seconds(1));
  auto [stored, store_err] = c.Services->UpdateState(service->ID, [&](serviceplan::ServiceState& st) {
    st.Pressed = button->ID;
    st.Lead = plan.Lead;
    st.Ducked = plan.Ducked;
    if (plan.Shutdown) {
      st.Finished = st.StartedAt.has_value();
      st.Ducked.clear();
      st.Leads.clear();
    }
    st.Log(cues::LogEntry{.At = now,
                          .ID = button->ID,
                          .Name = reason.substr(kPanelPrefix.size()),
                          .Kind = "button",
                          .How = "press",
                          .Entry = entry ? entry->ID : 0});
  });
  if (store_err) return std::unexpected(GoStoreFailed(store_err));
  GoPressed out{.Service = std::move(*service),
                .Entry = std::move(entry),
                .Plan = std::move(plan),
                .State = std::move(stored),
                .Warning = apply_err ? apply_err.Message() : ""};
  return out;
}

}  // namespace tovanel::stage
