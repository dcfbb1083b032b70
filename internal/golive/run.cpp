// The run of a service as every device shows it: the steps with what each
// does in words, the one before, now, next and two after, the part of the
// plan it is in, the time point to count down to, the song's leads and the
// cue log's size. Built afresh for every answer from copies; kept nowhere.
// And the reads around it: the page's view, the stage manager's phone, the
// Go panel and the cue log.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/confirm.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/time.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/state/readagain.h"

namespace tovanel::golive {

namespace {

// Gathers the plan, the live state, the cue library and the console's condition into the answers
// the screens draw, and turns those into JSON. View takes today's service, brings its state in
// line with undos, lets RunOf lay out the steps, then adds the due point's plan, the room alerts
// and the console warning, and has the next GO planned at the end. Phone, Panel and Log choose
// their service through PanelService instead. mu_ is held only while undos are followed or the
// last move is copied, so drawing itself doesn't hold up a step. The text below is StepSummary's
// for a time point without actions.
constexpr std::string_view kNothing = "nothing changes";
// The most buttons a Go panel holds.
constexpr int64_t kMostButtons = 8;

// Empty text leaves the key out altogether, so whoever reads the JSON must take a missing key as
// empty.
void putText(base::Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

// Unlike putText this keeps the key in place, with null for a missing value.
template <class T>
base::Json orNull(const std::optional<T>& v) {
  return v ? base::Json(*v) : base::Json(nullptr);
}

// Why the console can't be planned against yet ("" once it can): before
// the first full read a plan would be made on half the console.
std::string stillReading(const stage::Service& svc) {
  // Without an assistant or its cache there is no read to wait for, so this counts as ready.
  if (!svc.Assistant || !svc.Assistant->Cache) return "";
  return stage::PlanReadiness(svc.Assistant->Cache.get()).Message();
}

// The point always comes back. Plan is set only when Go could apply it; when the console is still
// being read or the plan is refused, Words holds the reason instead.
Due dueOf(const Run::Parts& c, const cues::Library& lib, const serviceplan::Service& service,
          const live::ServiceState& state, const serviceplan::Point& point) {
  Due due{.Point = point, .Words = {}, .Plan = std::nullopt};
  if (std::string reading = stillReading(*c.Stage); !reading.empty()) {
    due.Words.push_back(std::move(reading));
    return due;
  }
  const std::vector<serviceplan::Step> steps = service.Sequence();
  const int64_t at = serviceplan::Index(steps, point.ID);
  // A point that isn't among the service's steps is returned with neither words nor a plan.
  if (at < 0) return due;
  auto planned = PlanStep(c, lib, service, state, steps[static_cast<size_t>(at)]);
  if (!planned) {
    // A plan handed back with its refusal isn't what Go would apply.
    due.Words.push_back(planned.error().Message());
    return due;
  }
  // Words are copied before the next line moves the plan they belong to.
  due.Words = planned->Plan.Words;
  due.Plan = std::move(planned->Plan);
  return due;
}

std::vector<std::pair<std::string, std::string>> roomAlerts(const Run::Parts& c, const serviceplan::Service& service,
                                                            const live::ServiceState& state, const std::string& time) {
  std::vector<std::pair<std::string, std::string>> out;
  // Alerts are given only while the service runs and the console has been read, since on half a
  // console the levels of the rooms can't be judged.
  if (!state.Running() || !c.Stage || !stillReading(*c.Stage).empty()) return out;
  const std::string end = service.EndTime();
  // Both are compared as text, which follows the clock because hours and minutes have two digits.
  // With an end of "11:30" the alerts still show at "11:29" and stop at "11:30"; without an end
  // time they go on while the service runs.
  if (!end.empty() && !(time < end)) return out;
  auto rooms = stage::goplan::RoomAlerts(*c.Stage, state.Rooms);
  // A failed check shows no alerts and doesn't fail the page.
  if (!rooms) return out;
  for (const stage::rooms::Room& r : *rooms) out.emplace_back(r.Path, r.Name);
  return out;
}

// On a day without a service: the first after it, which the panel's
// choice is then unless every service lies before today.
std::optional<Upcoming> upcomingAfter(const Run::Parts& c, std::string_view today) {
  if (!c.Services) return std::nullopt;
  auto chosen = c.Services->PanelOn(today);
  // Dates as year, month, day sort as text, so this keeps only a service strictly after today; a
  // failed read or a past service gives none.
  if (!chosen || !*chosen || !((*chosen)->Date > today)) return std::nullopt;
  const serviceplan::Service& s = **chosen;
  return Upcoming{.ID = s.ID,
                  .Title = s.Title,
                  .Date = s.Date,
                  .Time = s.Timeline.empty() ? "" : s.Timeline.front().Time,
                  .Steps = static_cast<int64_t>(s.Sequence().size())};
}

}  // namespace

// Asks the store only for the cues and groups that the steps name, not for the whole library.
// Without a store the library is empty.
cues::Library RunLibrary(const Run::Parts& p, const serviceplan::Service& service) {
  if (!p.Services) return {};
  std::vector<std::string> cues, groups;
  for (const serviceplan::Step& s : service.Sequence()) {
    if (!s.Cue.empty()) cues.push_back(s.Cue);
    if (!s.Group.empty()) groups.push_back(s.Group);
  }
  auto [lib, err] = p.Services->LibraryPart(cues, groups);
  (void)err;  // an empty library: the run without its cues' words
  // lib is a structured binding, which a plain return would copy, so the move has to be spelled
  // out.
  return std::move(lib);
}

base::Result<std::optional<serviceplan::Service>> PanelService(serviceplan::Store& plans, std::string_view id) {
  return stage::goplan::PanelService(plans, id);
}

std::function<std::string(std::string_view)> NamerOf(const Run::Parts& p) {
  return stage::goplan::CueNamer(p.Stage.get(), p.Macros ? p.Macros->Name : stage::goplan::MacroNamer());
}

void to_json(base::Json& j, const StepView& v) {
  j = base::Json{{"id", v.ID}, {"name", v.Name}, {"kind", v.Kind}};
  putText(j, "time", v.Time);
  putText(j, "notes", v.Notes);
  j["section"] = v.Section;
  putText(j, "group", v.Group);
  putText(j, "run", v.Run);
  putText(j, "cue", v.Cue);
  j["summary"] = v.Summary;
  j["index"] = v.Index;
  // Sent only when true; a step without the key isn't done.
  if (v.Done) j["done"] = true;
}

void to_json(base::Json& j, const AnchorView& v) {
  j = base::Json{{"id", v.ID}, {"name", v.Name}, {"time", v.Time}, {"at", v.At.FormatRFC3339()}};
}

void to_json(base::Json& j, const LeadView& v) { j = base::Json{{"label", v.Label}, {"path", v.Path}, {"on", v.On}}; }

void to_json(base::Json& j, const RunView& v) {
  j = base::Json{{"at", v.At},
                 {"position", v.Position},
                 {"count", v.Count},
                 {"section", orNull(v.Section)},
                 {"prev", orNull(v.Prev)},
                 {"current", orNull(v.Current)},
                 {"next", orNull(v.Next)},
                 {"after", v.After},
                 {"anchor", orNull(v.Anchor)},
                 {"steps", v.Steps}};
  putText(j, "lead", v.Lead);
  j["leads"] = v.Leads;
  j["log"] = v.Log;
  if (v.Last) j["last"] = *v.Last;
}

void to_json(base::Json& j, const Upcoming& v) {
  j = base::Json{{"id", v.ID}, {"title", v.Title}, {"date", v.Date}, {"time", v.Time}, {"steps", v.Steps}};
}

void to_json(base::Json& j, const View& v) {
  // A switched-off panel sends this one key and nothing else, so a page has to check it before
  // reading the rest.
  if (!v.Enabled) {
    j = base::Json{{"enabled", false}};
    return;
  }
  base::Json alerts = base::Json::array();
  for (const auto& [path, name] : v.RoomAlerts) alerts.push_back(base::Json{{"path", path}, {"name", name}});
  // The keys a page relies on are set to null or an empty list first and filled in further down,
  // so they are there on a day without a service too. The keys state, run, running and on_go come
  // only with a service.
  j = base::Json{{"enabled", true},
                 {"now", v.Now.FormatRFC3339()},
                 {"date", v.Now.Format("2006-01-02")},
                 {"time", v.Now.Format("15:04")},
                 {"locked", v.Locked},
                 {"service", nullptr},
                 {"due", nullptr},
                 {"next", nullptr},
                 {"room_alerts", base::Json::array()}};
  // The upcoming service is sent only here, null if there is none, and takes the place of
  // everything about a running one.
  if (!v.Service) {
    j["upcoming"] = orNull(v.Upcoming);
    return;
  }
  j["service"] = *v.Service;
  j["state"] = v.State;
  j["running"] = v.State.Running();
  j["on_go"] = v.State.OnGO();
  j["run"] = v.Run;
  if (v.Next) j["next"] = *v.Next;
  if (v.Due) {
    j["due"] = base::Json{{"point", v.Due->Point},
                          {"words", v.Due->Words.empty() ? base::Json::array() : base::Json(v.Due->Words)},
                          {"plan", orNull(v.Due->Plan)}};
  }
  j["room_alerts"] = std::move(alerts);
  if (!v.Console.empty()) j["console"] = v.Console;
}

void to_json(base::Json& j, const Panel& v) {
  base::Json cues = base::Json::array();
  for (const auto& [id, name] : v.Cues) cues.push_back(base::Json{{"id", id}, {"name", name}});
  j = base::Json{{"service", orNull(v.Service)},
                 {"locked", v.Locked},
                 {"channels", v.Channels},
                 {"cues", std::move(cues)},
                 {"max", kMostButtons}};
  if (v.Service) {
    // With a service the state is always sent, as a fresh one if none was read, so the page needs
    // no case for a missing state.
    j["state"] = v.State ? base::Json(*v.State) : base::Json(live::ServiceState{});
    if (!v.Template.empty()) j["template"] = v.Template;
  }
}

std::string StepSummary(const cues::Library& lib, const serviceplan::Service& service, const serviceplan::Step& step,
                        const std::function<std::string(std::string_view)>& names) {
  // An empty names function is allowed: IDs then stand in the text as they are.
  const cues::Namer describeNames = [&names](const std::string& s) { return names ? names(s) : s; };
  auto [changes, by_cue] = StepChanges(lib, step);
  // A step of kind "cue" whose cue isn't in the library also ends here, described from empty
  // changes, because StepChanges counts it as a cue step all the same.
  if (by_cue) return changes.Describe(describeNames);

  std::vector<serviceplan::Action> actions;
  // A step tied to no time point, or to one outside the timeline, has no actions and reads as
  // "nothing changes".
  if (step.Point >= 0 && static_cast<size_t>(step.Point) < service.Timeline.size()) {
    actions = service.Timeline[static_cast<size_t>(step.Point)].Effective();
  }
  if (actions.empty()) return std::string(kNothing);
  std::string out;
  for (const serviceplan::Action& a : actions) {
    std::string phrase;
    if (a.Kind == "cue") {
      phrase = "run " + (names ? names(a.Target) : a.Target);
    } else {
      // Wrapped as the single action of a Changes, so that a time point's action is worded just as
      // it is within a cue.
      phrase = cues::Changes{.Do = {a.Kind}}.Describe(describeNames);
    }
    // Phrases are joined by "; ", so a cue named Welcome followed by one named Prayer reads "run
    // Welcome; run Prayer".
    out += (out.empty() ? "" : "; ") + phrase;
  }
  return out;
}

RunView RunOf(const Run::Parts& c, const cues::Library& lib, const serviceplan::Service& service,
              const live::ServiceState& state) {
  const std::vector<serviceplan::Step> steps = service.Sequence();
  const auto names = NamerOf(c);
  std::map<std::string, std::string> groups;
  for (const cues::Group& g : lib.Groups) groups[g.ID] = g.Name;

  // An index of -1 means the run stands on no step: the position is then 0, there is no previous
  // or current step, and next is the first one.
  const int64_t at = serviceplan::Index(steps, state.At);
  const int64_t count = static_cast<int64_t>(steps.size());
  auto viewAt = [&](int64_t k) -> std::optional<StepView> {
    // Asking outside the steps gives none, so the callers below can ask for the neighbours of the
    // first and last step without checks. The two loops take the value unchecked because they stay
    // in range themselves.
    if (k < 0 || k >= count) return std::nullopt;
    const serviceplan::Step& s = steps[static_cast<size_t>(k)];
    StepView v{.ID = s.ID,
               .Name = s.Name,
               .Kind = s.Kind,
               .Time = s.Time,
               .Notes = s.Notes,
               .Section = s.Section,
               .Group = {},
               .Run = s.Run,
               .Cue = s.Cue,
               .Summary = StepSummary(lib, service, s, names),
               .Index = k,
               .Done = s.Kind == "anchor" && state.Done(s.ID)};
    // A group the library doesn't hold leaves the name empty, and the JSON then has no group.
    if (auto it = groups.find(s.Group); !s.Group.empty() && it != groups.end()) v.Group = it->second;
    return v;
  };

  RunView run{.At = state.At,
              .Position = at + 1,
              .Count = count,
              .Lead = state.Lead,
              .Log = static_cast<int64_t>(state.LogEntries.size())};
  for (int64_t k = 0; k < count; ++k) run.Steps.push_back(*viewAt(k));
  run.Prev = viewAt(at - 1);
  run.Current = viewAt(at);
  run.Next = viewAt(at + 1);
  // The two steps beyond next, fewer near the end. At index 2 of 5 steps, next is 3 and only 4 is
  // left for this list.
  for (int64_t k = at + 2; k <= at + 3 && k < count; ++k) run.After.push_back(*viewAt(k));

  if (at >= 0) {
    const int64_t point = steps[static_cast<size_t>(at)].Point;
    // The current step's Point picks the time point it belongs to, and that point's own step is
    // shown as the section. A step without a valid point leaves the section empty.
    if (point >= 0 && static_cast<size_t>(point) < service.Timeline.size()) {
      const int64_t anchor = serviceplan::Index(steps, service.Timeline[static_cast<size_t>(point)].ID);
      run.Section = viewAt(anchor);
    }
  }

  // The first time point still to come, and only that one: a later point
  // with a good time doesn't stand in for one whose time doesn't read.
  for (int64_t k = at + 1; k < count; ++k) {
    const serviceplan::Step& s = steps[static_cast<size_t>(k)];
    // Time points already done are passed over; after a jump backwards they can lie ahead of the
    // current step again.
    if (s.Kind != "anchor" || state.Done(s.ID)) continue;
    // The plan's times are read in the zone of the store's clock, so the countdown is right on a
    // device set to another zone. The machine's own zone serves only when there is no store.
    const base::Zone zone = c.Services ? c.Services->Clock().GetZone() : base::Zone::Local();
    auto when = base::ParseInZone("2006-01-02 15:04", service.Date + " " + s.Time, zone);
    if (when) run.Anchor = AnchorView{.ID = s.ID, .Name = s.Name, .Time = s.Time, .At = *when};
    break;
  }

  for (const cues::Lead& l : state.Leads) {
    // Paths are compared rather than labels, so the mark follows the stored lead that a switch
    // sets.
    run.Leads.push_back(LeadView{.Label = l.Label, .Path = l.Path, .On = l.Path == state.Lead});
  }
  if (!state.LogEntries.empty()) run.Last = state.LogEntries.back();
  return run;
}

// ---- The reads ----

std::string Run::consoleWords() const {
  const assistant::Service* change = parts_.Stage ? parts_.Stage->Assistant.get() : nullptr;
  if (!change) return "";
  if (change->Cache) {
    const state::Readiness ready = change->Cache->Readiness();
    // Comes first: while a console read whole before is being read again, the other warnings
    // aren't looked at. An unfinished first read isn't reported here.
    if (!ready.Complete && state::ReadAfterAWhole(*change->Cache)) return state::ReadAgainWords(ready.Percent) + ".";
  }
  std::vector<int64_t> last;
  std::string what;
  {
    // Both are copied under one lock so that the entries and their name belong to the same move,
    // and the lock is let go before the journal is asked about them.
    base::MutexLock hold(mu_);
    last = last_;
    what = last_what_;
  }
  if (change->Journal && !last.empty()) {
    // The rule a page's warning of a change follows too: confirmed by a
    // whole read of the console that ended after the entry and its undo,
    // or by the console's own word since for every write it didn't read
    // back, so the warning doesn't stay until the next GO.
    bool unsure = false;
    // A move can have several entries, and one still unconfirmed is enough for the warning, which
    // names the move as a whole.
    for (int64_t id : last) {
      if (assistant::ConfirmedNow(*change, id) == false) unsure = true;
    }
    if (unsure) {
      return fmt::format("The console hasn't confirmed {} yet: check that it is on and connected before the next GO.",
                         what);
    }
  }
  // Asked last, so an unconfirmed move is named in preference to the general word that the console
  // is silent.
  if (change->Gone && change->Gone()) return "The console isn't answering: check that it is on and connected.";
  return "";
}

base::Result<View> Run::View() const {
  const Parts& c = parts_;
  if (!c.Services) return golive::View{};
  // Read once: date and time come from the same instant, so a view drawn at midnight can't pair
  // one day's date with the other's time.
  const base::Time now = c.Services->Clock().Truncate(std::chrono::seconds(1));
  const std::string date = now.Format("2006-01-02");
  const std::string time = now.Format("15:04");
  golive::View out{.Enabled = true, .Now = now, .Locked = c.Macros && c.Macros->Locked ? c.Macros->Locked() : false};

  auto today = c.Services->Today(date);
  if (!today) return std::unexpected(today.error());
  // No service today is an ordinary answer and not an error; the view then carries only what comes
  // next.
  if (!*today) {
    out.Upcoming = upcomingAfter(c, date);
    return out;
  }
  const serviceplan::Service& service = **today;

  // Can write the states file when an undo has moved the state, so a mere look at the page may
  // change what is stored.
  auto followed = followedState(service.ID);
  if (!followed) return std::unexpected(followed.error());
  live::ServiceState& state = *followed;
  // The whole library is needed here, and failing to read it fails the view. Phone makes do with
  // an empty one.
  auto [lib, lib_err] = c.Services->Library();
  if (lib_err) return std::unexpected(lib_err);

  out.Service = service;
  out.Run = RunOf(c, lib, service, state);
  out.Console = consoleWords();
  if (const serviceplan::Point* next = serviceplan::Next(service.Timeline, time)) out.Next = *next;
  // dueOf plans against the stage without checking it, so the due point is left out when there is
  // none.
  if (const serviceplan::Point* due = DueIn(service, state, time, &lib); due && c.Stage) {
    out.Due = dueOf(c, lib, service, state, *due);
  }
  out.RoomAlerts = roomAlerts(c, service, state, time);
  // Moved only now, since the calls above still read the state by reference.
  out.State = std::move(state);
  // A plan edited, or the first look since the start: the next GO is
  // planned now, not when it is pressed.
  rearm(service.ID);
  return out;
}

base::Result<live::ServiceState> Run::followedState(std::string_view service_id) const {
  // Following undos can rewrite the state, so it mustn't run in the middle of a step. The lock
  // ends with this call, and the caller draws from its own copy.
  base::MutexLock hold(mu_);
  return followUndos(service_id, true);
}

base::Result<Showing> Run::Phone() const {
  const Parts& c = parts_;
  Showing out{.Now = c.Services->Clock()};
  auto chosen = PanelService(*c.Services);
  // A failed lookup and no service look alike to the phone: it gets the clock alone and no error.
  if (!chosen || !*chosen) return out;
  const serviceplan::Service& service = **chosen;
  // Only following undos waits for a GO, as for the page's view.
  auto followed = followedState(service.ID);
  if (!followed) return std::unexpected(followed.error());
  live::ServiceState& state = *followed;
  // An unreadable library is an empty one here, as for a step.
  out.Run = RunOf(c, RunLibrary(c, service), service, state);
  out.Service = service;
  return out;
}

base::Result<Panel> Run::Panel(std::string_view service_id) const {
  const Parts& c = parts_;
  auto found = PanelService(*c.Services, service_id);
  if (!found) return std::unexpected(found.error());
  golive::Panel out{.Service = std::nullopt,
                    .State = std::nullopt,
                    .Template = {},
                    .Locked = c.Macros && c.Macros->Locked ? c.Macros->Locked() : false,
                    .Channels = stage::goplan::PanelChannels(*c.Stage),
                    .Cues = {}};
  if (c.Macros && c.Macros->List) out.Cues = c.Macros->List();
  // Without a service the channels and cues are still sent, along with the lock.
  if (!*found) return out;
  const serviceplan::Service& s = **found;
  out.Service = s;
  out.State = c.Services->State(s.ID).value_or(live::ServiceState{});  // an unreadable state shows as not started
  if (!s.Profile.empty()) {
    if (auto view = c.Services->View()) {
      // The service keeps only its profile's ID, so the name is looked up. If the profiles can't
      // be read or the ID is gone, the name stays empty and the JSON leaves it out.
      for (const serviceplan::Profile& p : view->Profiles) {
        if (p.ID == s.Profile) {
          out.Template = p.Name;
          break;
        }
      }
    }
  }
  return out;
}

base::Result<serviceplan::Service> Run::SavePanel(std::string_view service_id, int64_t rev,
                                                  const std::vector<serviceplan::Button>& buttons,
                                                  bool in_template) const {
  auto [saved, err] = parts_.Services->SavePanel(service_id, rev, buttons, in_template);
  if (!err) return std::move(saved);
  // A save made on an outdated revision answers with the service as it stands now, so the caller
  // can show what changed. The store's error is passed along with it, and it goes back alone if
  // the service can't be read.
  if (base::Is(err, serviceplan::ErrChanged)) {
    if (auto now = parts_.Services->Get(service_id)) {
      return std::unexpected(base::MakeError(StalePanelErr{.Err = err, .Current = std::move(*now)}, err));
    }
  }
  return std::unexpected(err);
}

base::Result<CueLog> Run::Log(std::string_view service_id) const {
  const Parts& c = parts_;
  // No store is an error, while a missing service below gives an empty report, so the two can be
  // told apart.
  if (!c.Services) return std::unexpected(ErrNoLog);
  auto found = PanelService(*c.Services, service_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return CueLog{.Service = std::nullopt, .Report = cues::MakeReport({}, "")};
  const serviceplan::Service& s = **found;
  auto state = c.Services->State(s.ID);
  if (!state) return std::unexpected(state.error());
  // As stored: the log is the show's record, not where it stands now.
  return CueLog{.Service = s, .Report = cues::MakeReport(state->LogEntries, s.Date, c.Services->Clock().GetZone())};
}

}  // namespace tovanel::golive
