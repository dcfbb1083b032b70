// The song's lead handed to another singer and the Go panel's big buttons
// pressed. A switch or a press is one journal entry and a
// line of the live state, so an undo made anywhere takes it back.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/cues/log.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"

namespace tovanel::golive {

namespace {

// Lead and Press are the two ways in, and both hold mu_ from finding the service until the live
// state is stored and the next GO is armed. Each plans the change against the console and the
// state, writes it with apply under one journal reason, and stores the new lead and ducked levels
// only if the writes went through. A switch is kept as a position record tied to its entry, a
// press as a line of the cue log. The prefix below marks a press in the journal. It matches none
// of the prefixes namedMove looks for, so a press is not taken for a cut-off step.
constexpr std::string_view kPanelPrefix = "Go panel: ";

// The lead's name for the press's reason: the button's own label for one
// of its leads, "the lead" for its main one, else the channel itself.
std::string leadName(const serviceplan::Button& b, std::string_view lead) {
  // The button's own labels are tried before its main lead, so a main lead that is also listed
  // here gets its label rather than "the lead".
  for (const cues::Lead& l : b.Changes.Leads) {
    if (l.Path == lead) return l.Label;
  }
  if (lead == b.Changes.Lead) return "the lead";
  // A channel path is cut to its number: "/ch/07" gives "07". Other paths stay whole, and a bare
  // "/ch/" gives an empty name, for which Press adds no brackets.
  std::string out(lead);
  if (out.starts_with("/ch/")) out.erase(0, 4);
  return out;
}

// The lead a pick names among the song's, or why none.
base::Result<const cues::Lead*> chosenLead(const Run::Parts& c, const std::vector<cues::Lead>& leads,
                                           const LeadPick& pick) {
  // A pick without a name must match a path exactly, while a name only has to occur somewhere in a
  // label. The pointer handed back points into leads, so it is good only as long as that vector
  // is.
  if (!pick.Name) {
    for (const cues::Lead& l : leads) {
      if (l.Path == pick.Path) return &l;
    }
    return std::unexpected(base::NewError("that isn't one of this song's leads"));
  }
  const std::string want = base::ToLowerUnicode(base::TrimSpaceUnicode(*pick.Name));
  // Upper and lower case count the same and the song's order decides: "ann" picks "Joanna" if she
  // is listed ahead of "Ann".
  for (const cues::Lead& l : leads) {
    if (base::ToLowerUnicode(l.Label).find(want) != std::string::npos) return &l;
  }
  // Names on the console are tried only after no label has matched, so a label always wins over a
  // strip name. Without a stage the labels are all there is to search.
  if (c.Stage) {
    // The strip's name as the console has it now.
    const auto strip = stage::goplan::CueNamer(c.Stage.get(), {});
    for (const cues::Lead& l : leads) {
      if (base::ToLowerUnicode(strip(l.Path)).find(want) != std::string::npos) return &l;
    }
  }
  return std::unexpected(base::Errorf("{} isn't one of this song's leads", *pick.Name));
}

}  // namespace

base::Result<Moved> Run::switchLead(const assistant::Context& ctx, const serviceplan::Service& service,
                                    const LeadPick& pick) const {
  const Parts& c = parts_;
  // Undos made elsewhere are followed first, so the plan starts from the lead and ducked levels
  // that stand now and not from ones already taken back. Lead holds mu_ around this.
  auto followed = followUndos(service.ID, true);
  if (!followed) return std::unexpected(followed.error());
  const live::ServiceState& state = *followed;
  auto chosen = chosenLead(c, state.Leads, pick);
  if (!chosen) return std::unexpected(chosen.error());
  const std::string label = (*chosen)->Label;
  const std::string path = (*chosen)->Path;
  // A refusal here ends the switch before anything is planned or written.
  if (base::Error err = confirmLast(ctx)) return std::unexpected(err);

  // Its lines and levels are worked out once the writes are out.
  auto planned = stage::goplan::PlanCue(
      *c.Stage, cues::Changes{.Lead = path},
      stage::goplan::CueOptions{.MacroName = [&c](std::string_view id) { return stage::goplan::GoCueName(c.Macros, id); },
                        .WordsAfter = true},
      state);
  if (!planned) return std::unexpected(planned.error());
  stage::goplan::GoPlan plan = std::move(*planned);

  // The result is looked at only after WordsNow, because the plan was made with WordsAfter and its
  // words are still to be worked out.
  auto applied = apply(ctx, "", "Lead: " + label, plan);
  WordsNow(plan);
  if (!applied) return std::unexpected(applied.error());
  std::optional<assistant::Entry>& entry = applied->Entry;

  auto stored = states_->UpdateState(service.ID, [&](live::ServiceState& st) {
    // Before() has to be taken ahead of the new Lead and Ducked, so that the record describes the
    // state from before the switch.
    live::Pos p = st.Before();
    // Without a journal entry there is nothing an undo could be tied to, so the lead and levels
    // are stored but no position is recorded.
    if (entry) {
      p.Entry = entry->ID;
      st.Switched(p);
    }
    st.Lead = plan.Lead;
    st.Ducked = plan.Ducked;
  });
  // The console has its writes by now. An error here means that the live state wasn't stored, and
  // the calls to pressed and arm are then left out.
  if (!stored) return std::unexpected(stored.error());
  pressed(entry ? std::vector<int64_t>{entry->ID} : std::vector<int64_t>{}, label);
  const cues::Library lib = RunLibrary(c, service);  // the run is drawn with what reads
  return Moved{.Service = service,
               .Entry = std::move(entry),
               .Plan = plan,
               .State = *stored,
               .Run = RunOf(c, lib, service, *stored),
               .Warning = std::move(applied->Warning),
               .OpenPanel = false,
               .Said = label};
}

base::Result<Moved> Run::Lead(const assistant::Context& ctx, const struct Which& which, const LeadPick& lead) const {
  base::MutexLock hold(mu_);
  auto service = find(which, false);
  if (!service) return std::unexpected(service.error());
  auto switched = switchLead(ctx, *service, lead);
  // The next GO is armed only after a switch that went through, and still under the lock.
  if (switched) arm(which);
  return switched;
}

base::Result<Moved> Run::Press(const assistant::Context& ctx, const struct Which& which, const ButtonPick& pick,
                               std::string_view lead) const {
  base::MutexLock hold(mu_);
  const Parts& c = parts_;
  auto service = find(which, false);
  if (!service) return std::unexpected(service.error());
  const serviceplan::Button* button = nullptr;
  // A name matches a button's ID exactly or its label in any case, and the first match in panel
  // order is taken, so of two buttons with one label the earlier is pressed. Without a name only
  // the ID counts.
  if (pick.Name) {
    const std::string_view want = base::TrimSpace(*pick.Name);
    const std::string lower = base::ToLowerUnicode(want);
    for (const serviceplan::Button& b : service->Panel) {
      if (b.ID == want || base::ToLowerUnicode(b.Label) == lower) {
        button = &b;
        break;
      }
    }
    if (!button) return std::unexpected(base::Errorf("no Go panel button named {}", base::Quote(want)));
  } else {
    for (const serviceplan::Button& b : service->Panel) {
      if (b.ID == pick.ID) {
        button = &b;
        break;
      }
    }
    if (!button) return std::unexpected(ErrNoButton);
  }
  // Checked before the state is read or anything planned, so a lead given for another kind of
  // button has no effect on the console.
  if (!lead.empty() && button->Kind != "song") return std::unexpected(ErrOnlySongLeads);
  auto read = c.Services->State(service->ID);
  if (!read) return std::unexpected(StoreFailed(read.error()));
  const live::ServiceState& state = *read;
  // Goes out as a PlanErr without a plan, the same form CueRefusal gives a refusal that carries
  // none.
  if (base::Error err = confirmLast(ctx)) {
    return std::unexpected(PlanErr{.Err = std::move(err), .Plan = std::nullopt}.Make());
  }

  auto planned =
      stage::goplan::PlanCue(*c.Stage, button->Changes,
                     stage::goplan::CueOptions{.Kind = button->Kind,
                                       .ButtonID = button->ID,
                                       .Panel = service->Panel,
                                       .Lead = std::string(lead),
                                       .MacroName = [&c](std::string_view m) { return stage::goplan::GoCueName(c.Macros, m); },
                                       .NoHouseCard = !stage::goplan::HasHouseCard(c.Stage.get()),
                                       .WordsAfter = true},
                     state);
  if (!planned) return std::unexpected(CueRefusal(planned.error()));
  stage::goplan::GoPlan plan = std::move(*planned);

  std::string reason = std::string(kPanelPrefix) + button->Label;
  // The lead named is the one the plan settled on, since the caller may have asked for none. A
  // song button "Worship" with a lead labelled "Anna" gives "Go panel: Worship (Anna)".
  if (!plan.Lead.empty() && button->Kind == "song") {
    if (std::string name = leadName(*button, plan.Lead); !name.empty()) reason += " (" + name + ")";
  }
  auto applied = apply(ctx, "", reason, plan);
  WordsNow(plan);
  if (!applied) {
    // Applied or not, the page shows the plan beside the refusal; only a
    // plan's own refusal may be a monitor mix's.
    return std::unexpected(
        PlanErr{.Err = base::WrapMessage(applied.error().Message(), ErrApplyFailed), .Plan = plan}.Make());
  }
  std::optional<assistant::Entry>& entry = applied->Entry;

  // UTC in whole seconds, the form recordCutOff also gives its log lines.
  const base::Time now = c.Services->Clock().UTC().Truncate(std::chrono::seconds(1));
  auto stored = states_->UpdateState(service->ID, [&](live::ServiceState& st) {
    st.Pressed = button->ID;
    st.Lead = plan.Lead;
    st.Ducked = plan.Ducked;
    // A shutdown finishes the service only if it had started; pressed before the start it leaves
    // Finished false. The ducked levels and the song's leads are dropped either way.
    if (plan.Shutdown) {
      st.Finished = st.StartedAt.has_value();
      st.Ducked.clear();
      st.Leads.clear();
    }
    // The name is the reason without its prefix, such as "Worship (Anna)". The entry's ID matters
    // beyond the log: newestKnown reads it, so this press counts as known when the journal is
    // searched for a lost move. It is 0 when nothing was entered.
    st.Log(cues::LogEntry{.At = now,
                          .ID = button->ID,
                          .Name = reason.substr(kPanelPrefix.size()),
                          .Kind = "button",
                          .How = "press",
                          .Entry = entry ? entry->ID : 0});
  });
  if (!stored) return std::unexpected(StoreFailed(stored.error()));
  pressed(entry ? std::vector<int64_t>{entry->ID} : std::vector<int64_t>{}, button->Label);
  // button points into the service, which is moved into the answer below, so the label is copied
  // out first.
  std::string said = button->Label;
  arm(which);
  return Moved{.Service = std::move(*service),
               .Entry = std::move(entry),
               .Plan = std::move(plan),
               .State = std::move(*stored),
               .Run = {},
               .Warning = std::move(applied->Warning),
               .OpenPanel = false,
               .Said = std::move(said)};
}

}  // namespace tovanel::golive
