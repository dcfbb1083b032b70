// The run of a service as every device shows it: the steps with what each
// does in words, the one before, now, next and two after, the part of the
// plan it is in, the time point to count down to, the song's leads and the
// cue log's size. Built afresh for every answer from copies; kept nowhere.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/time.h"
#include "internal/serviceplan/store.h"
#include "internal/golive/run.h"

namespace tovanel::stage {

namespace {

constexpr std::string_view kNothing = "nothing changes";

void putText(base::Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}

template <class T>
base::Json orNull(const std::optional<T>& v) {
  return v ? base::Json(*v) : base::Json(nullptr);
}

}  // namespace

std::function<std::string(std::string_view)> GoNamer(const GoLive& c) {
  return CueNamer(c.Stage.get(), c.Macros ? c.Macros->Name : MacroNamer());
}

void to_json(base::Json& j, const GoStepView& v) {
  j = base::Json{{"id", v.ID}, {"name", v.Name}, {"kind", v.Kind}};
  putText(j, "time", v.Time);
  putText(j, "notes", v.Notes);
  j["section"] = v.Section;
  putText(j, "group", v.Group);
  putText(j, "run", v.Run);
  putText(j, "cue", v.Cue);
  j["summary"] = v.Summary;
  j["index"] = v.Index;
  if (v.Done) j["done"] = true;
}

void to_json(base::Json& j, const GoAnchorView& v) {
  j = base::Json{{"id", v.ID}, {"name", v.Name}, {"time", v.Time}, {"at", v.At.FormatRFC3339()}};
}

void to_json(base::Json& j, const GoLeadView& v) { j = base::Json{{"label", v.Label}, {"path", v.Path}, {"on", v.On}}; }

void to_json(base::Json& j, const GoRunView& v) {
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

std::string GoStepSummary(const cues::Library& lib, const serviceplan::Service& service, const serviceplan::Step& step,
                          const std::function<std::string(std::string_view)>& names) {
  const cues::Namer describeNames = [&names](const std::string& s) { return names ? names(s) : s; };
  auto [changes, by_cue] = GoStepChanges(lib, step);
  if (by_cue) return changes.Describe(describeNames);

  std::vector<serviceplan::Action> actions;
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
      phrase = cues::Changes{.Do = {a.Kind}}.Describe(describeNames);
    }
    out += (out.empty() ? "" : "; ") + phrase;
  }
  return out;
}

GoRunView GoRunOf(const GoLive& c, const cues::Library& lib, const serviceplan::Service& service,
                  const serviceplan::ServiceState& state) {
  const std::vector<serviceplan::Step> steps = service.Sequence();
  const auto names = GoNamer(c);
  std::map<std::string, std::string> groups;
  for (const cues::Group& g : lib.Groups) groups[g.ID] = g.Name;

  const int64_t at = serviceplan::Index(steps, state.At);
  const int64_t count = static_cast<int64_t>(steps.size());
  auto viewAt = [&](int64_t k) -> std::optional<GoStepView> {
    if (k < 0 || k >= count) return std::nullopt;
    const serviceplan::Step& s = steps[static_cast<size_t>(k)];
    GoStepView v{.ID = s.ID,
                 .Name = s.Name,
                 .Kind = s.Kind,
                 .Time = s.Time,
                 .Notes = s.Notes,
                 .Section = s.Section,
                 .Group = {},
                 .Run = s.Run,
                 .Cue = s.Cue,
                 .Summary = GoStepSummary(lib, service, s, names),
                 .Index = k,
                 .Done = s.Kind == "anchor" && state.Done(s.ID)};
    if (auto it = groups.find(s.Group); !s.Group.empty() && it != groups.end()) v.Group = it->second;
    return v;
  };

  GoRunView run{.At = state.At,
                .Position = at + 1,
                .Count = count,
                .Lead = state.Lead,
                .Log = static_cast<int64_t>(state.LogEntries.size())};
  for (int64_t k = 0; k < count; ++k) run.Steps.push_back(*viewAt(k));
  run.Prev = viewAt(at - 1);
  run.Current = viewAt(at);
  run.Next = viewAt(at + 1);
  for (int64_t k = at + 2; k <= at + 3 && k < count; ++k) run.After.push_back(*viewAt(k));

  if (at >= 0) {
    const int64_t point = steps[static_cast<size_t>(at)].Point;
    if (point >= 0 && static_cast<size_t>(point) < service.Timeline.size()) {
      const int64_t anchor = serviceplan::Index(steps, service.Timeline[static_cast<size_t>(point)].ID);
      run.Section = viewAt(anchor);
    }
  }

  // The first time point still to come, and only that one: a later point
  // with a good time doesn't stand in for one whose time doesn't read.
  for (int64_t k = at + 1; k < count; ++k) {
    const serviceplan::Step& s = steps[static_cast<size_t>(k)];
    if (s.Kind != "anchor" || state.Done(s.ID)) continue;
    const base::Zone zone = c.Services ? c.Services->Clock().GetZone() : base::Zone::Local();
    auto when = base::ParseInZone("2006-01-02 15:04", service.Date + " " + s.Time, zone);
    if (when) run.Anchor = GoAnchorView{.ID = s.ID, .Name = s.Name, .Time = s.Time, .At = *when};
    break;
  }

  for (const cues::Lead& l : state.Leads) {
    run.Leads.push_back(GoLeadView{.Label = l.Label, .Path = l.Path, .On = l.Path == state.Lead});
  }
  if (!state.LogEntries.empty()) run.Last = state.LogEntries.back();
  return run;
}

}  // namespace tovanel::stage
