// The song's lead handed to another singer, the Go panel's big buttons
// (read, saved whole with the revision it was read at, pressed), and the
// cue log after the show. A switch or a press is one journal entry and a
// line of the live state, so an undo made anywhere takes it back.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/log.h"
#include "internal/cues/log.h"
#include "internal/cues/web/web.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/showweb/golive/golive.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"

namespace tovanel::showweb::golive {

namespace {

// PanelView sends this to the page as "max". Nothing else in this file reads it, so changing it
// here changes only what the page is told.
constexpr int64_t kMostButtons = 8;
// Press puts this before the button's label for the journal and cuts the same length off again for
// the cue log: "Go panel: Opening" in the journal is "Opening" in the log. Both uses must share
// this constant, or the log's names come out cut in the wrong place.
constexpr std::string_view kPanelPrefix = "Go panel: ";

// An absent plan becomes an explicit null, so a refused press always carries the "plan" key.
base::Json planOrNull(const std::optional<stage::GoPlan>& p) { return p ? base::Json(*p) : base::Json(nullptr); }

// Either source is enough to lock: the macro manager's check is asked first, then the stage
// service's. A check that isn't set counts as not locked.
bool rackLocked(const Context& c) {
  if (c.Macros && c.Macros->Locked && c.Macros->Locked()) return true;
  return c.Stage && c.Stage->RackLocked && c.Stage->RackLocked();
}

// The lead's name for the press's reason: the button's own label for one
// of its leads, "the lead" for its main one, else the channel itself.
std::string leadName(const serviceplan::Button& b, std::string_view lead) {
  // The labels are tried before the main lead, so a main lead that is also listed here goes by its
  // label. An empty label comes back empty, and Press then leaves the brackets out.
  for (const cues::Lead& l : b.Changes.Leads) {
    if (l.Path == lead) return l.Label;
  }
  if (lead == b.Changes.Lead) return "the lead";
  std::string out(lead);
  // "/ch/07" becomes "07"; a path of another kind is kept whole.
  if (out.starts_with("/ch/")) out.erase(0, 4);
  return out;
}

}  // namespace

// Plans a cue that changes nothing but the lead, applies it, then records the result in the live
// state. The path is checked against the leads stored in the state after undos are followed, not
// against the service's plan, so a switch undone elsewhere is already taken back when the new one
// is planned.
base::Result<StepResult> SwitchLead(const Context& c, const assistant::Context& ctx,
                                    const serviceplan::Service& service, std::string_view path) {
  auto [state, follow_err] = Follow(c, service.ID);
  if (follow_err) return std::unexpected(follow_err);
  const cues::Lead* chosen = nullptr;
  // The loop doesn't stop at a match, so if a path is listed twice the last one gives the label.
  for (const cues::Lead& l : state.Leads) {
    if (l.Path == path) chosen = &l;
  }
  if (!chosen) return std::unexpected(base::NewError("that isn't one of this song's leads"));
  const std::string label = chosen->Label;

  stage::GoPlanned planned = stage::PlanCue(
      *c.Stage, cues::Changes{.Lead = std::string(path)},
      stage::CueOptions{.MacroName = [&c](std::string_view id) { return CueName(c, id); }}, state);
  if (planned.Err) return std::unexpected(planned.Err);
  if (!planned.Plan) return std::unexpected(base::NewError("the lead couldn't be planned"));
  stage::GoPlan plan = std::move(*planned.Plan);

  // An error beside a finished apply is only a warning. Failed tells the two apart, and the
  // warning is passed on in the result below.
  auto [entry, apply_err] = ApplyPlan(c, ctx, "Lead: " + label, plan);
  if (Failed(entry, apply_err)) return std::unexpected(apply_err);

  // Before() has to be called ahead of the assignments to Lead and Ducked, so that the position
  // kept for an undo is the one from before this switch. Without a journal entry there is nothing
  // to undo, so no switch is recorded, but the planned lead is still stored.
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
  return StepResult{.Entry = std::move(entry),
                    .Plan = plan,
                    .State = stored,
                    .Run = RunOf(c, lib, service, stored),
                    .Warning = apply_err ? apply_err.Message() : "",
                    .OpenPanel = false};
}

void Lead(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, path;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "path", path);
      })) {
    return;
  }
  // Taken after the body is read, so a slow sender doesn't hold up other steps, and held to the
  // end of the function, so the answer is written under it.
  base::MutexLock hold(Mu());
  auto service = GoService(c, w, id, false);
  // GoService has already written the refusal.
  if (!service) return;
  auto done = SwitchLead(c, admin::ChangeContext(r), *service, path);
  if (!done) {
    // 409 is kept for a switch that would change a monitor mix; every other failure, from an
    // unknown path to a failed store, is a 422.
    const int status = base::Is(done.error(), stage::ErrWouldChangeMonitor) ? 409 : 422;
    return admin::WriteJSONStatus(w, status, base::Json{{"error", done.error().Message()}});
  }
  base::LoggerOr(c.Log).Info("admin: go live lead",
                             {{"service", service->ID}, {"path", path}, {"remote", r.Remote.String()}});
  admin::WriteJSON(w, base::Json(*done));
}

// Reads without taking Mu(). When no service is found the answer is still a 200 with "service"
// null, the channels and the macros; "state" is then left out.
void PanelView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  auto found = cues::web::PanelService(*c.Services, r.Query("service"));
  if (!found) return serviceplan::web::ServiceFail(w, found.error());
  base::Json out{{"service", nullptr},
                 {"locked", c.Macros && c.Macros->Locked ? c.Macros->Locked() : false},
                 {"channels", stage::PanelChannels(*c.Stage)},
                 {"cues", base::Json::array()},
                 {"max", kMostButtons}};
  if (c.Macros && c.Macros->List) {
    for (const auto& [id, name] : c.Macros->List()) out["cues"].push_back(base::Json{{"id", id}, {"name", name}});
  }
  if (*found) {
    const serviceplan::Service& s = **found;
    out["service"] = s;
    out["state"] = c.Services->State(s.ID).first;  // an unreadable state shows as not started
    // "template" is sent only when the service's profile is found in the store's view. A view that
    // can't be read merely leaves it out.
    if (!s.Profile.empty()) {
      if (auto view = c.Services->View()) {
        for (const serviceplan::Profile& p : view->Profiles) {
          if (p.ID == s.Profile) {
            out["template"] = p.Name;
            break;
          }
        }
      }
    }
  }
  admin::WriteJSON(w, out);
}

void PanelSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // The lock is checked before the body is read, so a locked rack refuses the save whatever was
  // sent.
  if (admin::RefuseShowMode(w, rackLocked(c))) return;
  if (!Ready(c, w)) return;
  std::string id;
  int64_t rev = 0;
  std::vector<serviceplan::Button> buttons;
  bool in_template = false;
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "service_id", id);
            base::ReadField(j, "rev", rev);
            base::ReadField(j, "buttons", buttons);
            base::ReadField(j, "template", in_template);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  // Doesn't take Mu(): the revision the page read is what guards against overwriting another
  // page's save.
  auto [saved, err] = c.Services->SavePanel(id, rev, buttons, in_template);
  if (err) {
    // The service as it stands now goes with the refusal, so the page can show what it would have
    // overwritten. If it can't be read either, the plain refusal below is sent.
    if (base::Is(err, serviceplan::ErrChanged)) {
      if (auto now = c.Services->Get(id)) {
        const base::Json current = *now;
        return serviceplan::web::ServiceFail(w, err, &current);
      }
    }
    return serviceplan::web::ServiceFail(w, err);
  }
  base::LoggerOr(c.Log).Info("admin: go panel saved", {{"service", id},
                                                      {"buttons", static_cast<int64_t>(saved.Panel.size())},
                                                      {"template", in_template},
                                                      {"remote", r.Remote.String()}});
  admin::WriteJSON(w, base::Json{{"service", saved}});
}

// Finds the button, plans its changes against the stored state, applies them as one journal entry,
// then stores the outcome with a line in the cue log. Every refusal up to and including the failed
// apply leaves the live state unwritten.
void Press(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, button_id, lead;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "id", button_id);
        base::ReadField(j, "lead", lead);
      })) {
    return;
  }
  base::MutexLock hold(Mu());
  auto service = GoService(c, w, id, false);
  if (!service) return;
  // Points into service->Panel, so the service must not be reassigned or its panel changed before
  // the last use below.
  const serviceplan::Button* button = nullptr;
  for (const serviceplan::Button& b : service->Panel) {
    if (b.ID == button_id) {
      button = &b;
      break;
    }
  }
  if (!button) {
    return admin::WriteJSONStatus(w, 404, base::Json{{"error", "that button isn't on the Go panel any more"}});
  }
  if (!lead.empty() && button->Kind != "song") {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", "only a song has leads"}});
  }
  auto [state, state_err] = c.Services->State(service->ID);
  if (state_err) return serviceplan::web::ServiceFail(w, state_err);

  // HasHouseCard is also false when the console's state can't be read, so the planner is then told
  // there is no house card.
  stage::GoPlanned planned =
      stage::PlanCue(*c.Stage, button->Changes,
                     stage::CueOptions{.Kind = button->Kind,
                                       .ButtonID = button->ID,
                                       .Panel = service->Panel,
                                       .Lead = lead,
                                       .MacroName = [&c](std::string_view m) { return CueName(c, m); },
                                       .NoHouseCard = !HasHouseCard(c.Stage.get())},
                     state);
  // The planner may return an error together with a plan. The plan is sent with the refusal so the
  // page can show what the press would have done.
  if (planned.Err || !planned.Plan) {
    const base::Error err = planned.Err ? planned.Err : base::NewError("the button couldn't be planned");
    const int status = base::Is(err, stage::ErrWouldChangeMonitor) ? 409 : 422;
    return admin::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}, {"plan", planOrNull(planned.Plan)}});
  }
  stage::GoPlan plan = std::move(*planned.Plan);

  std::string reason = std::string(kPanelPrefix) + button->Label;
  // The name comes from the lead the plan settled on, not from the one in the request. A song
  // "Opening" whose planned lead is labelled "Anna" gives "Go panel: Opening (Anna)".
  if (!plan.Lead.empty() && button->Kind == "song") {
    if (std::string name = leadName(*button, plan.Lead); !name.empty()) reason += " (" + name + ")";
  }
  auto [entry, apply_err] = ApplyPlan(c, admin::ChangeContext(r), reason, plan);
  if (Failed(entry, apply_err)) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", apply_err.Message()}, {"plan", plan}});
  }

  const base::Time now = c.Services->Clock().UTC().Truncate(std::chrono::seconds(1));
  auto [stored, store_err] = c.Services->UpdateState(service->ID, [&](serviceplan::ServiceState& st) {
    st.Pressed = button->ID;
    st.Lead = plan.Lead;
    st.Ducked = plan.Ducked;
    // This must follow the assignment of Ducked, which it overrides. Finished becomes true only
    // for a service that had started, so a shutdown pressed before the start doesn't mark it
    // finished. With Leads empty, SwitchLead refuses every path.
    if (plan.Shutdown) {
      st.Finished = st.StartedAt.has_value();
      st.Ducked.clear();
      st.Leads.clear();
    }
    // The press is logged even when the console didn't change; Entry is then 0.
    st.Log(cues::LogEntry{.At = now,
                          .ID = button->ID,
                          .Name = reason.substr(kPanelPrefix.size()),
                          .Kind = "button",
                          .How = "press",
                          .Entry = entry ? entry->ID : 0});
  });
  if (store_err) return serviceplan::web::ServiceFail(w, store_err);
  base::LoggerOr(c.Log).Info("admin: go panel", {{"service", service->ID},
                                                {"button", button->ID},
                                                {"lead", lead},
                                                {"changes", static_cast<int64_t>(plan.Changes.size())},
                                                {"remote", r.Remote.String()}});
  base::Json out{{"entry", EntryOrNull(entry)}, {"plan", plan}, {"state", stored}};
  // Only a warning can get this far, since a failed apply has already been answered.
  if (apply_err) out["warning"] = apply_err.Message();
  admin::WriteJSON(w, out);
}

void Log(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Asks for the plan store alone instead of calling Ready, because the report is built from
  // stored data and needs no console.
  if (!c.Services) {
    return admin::WriteJSONStatus(
        w, 404,
        base::Json{{"error", "the service plan needs the assistant's journal (assistant.journal), where it's kept"}});
  }
  auto found = cues::web::PanelService(*c.Services, r.Query("service"));
  if (!found) return serviceplan::web::ServiceFail(w, found.error());
  // No service still answers 200 with an empty report, so the page gets the same keys either way.
  if (!*found) {
    return admin::WriteJSON(w, base::Json{{"service", nullptr}, {"report", cues::MakeReport({}, "")}});
  }
  const serviceplan::Service& s = **found;
  auto [state, err] = c.Services->State(s.ID);
  // Unlike PanelView, an unreadable state is an error here: the report is made from it, and an
  // empty one would look like a show without cues.
  if (err) return serviceplan::web::ServiceFail(w, err);
  // As stored: the log is the show's record, not where it stands now.
  const cues::Report report = cues::MakeReport(state.LogEntries, s.Date, c.Services->Clock().GetZone());
  admin::WriteJSON(w, base::Json{{"service", {{"id", s.ID}, {"title", s.Title}, {"date", s.Date}, {"kind", s.Kind}}},
                                 {"report", report}});
}

}  // namespace tovanel::showweb::golive
