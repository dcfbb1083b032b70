// The power page's routes: the view of what each wall circuit carries, the
// gear power library, the printable sheet, the circuit plan and its split,
// the answers about each load's draw, the lighting presets and rigs, and the
// mains region the whole plan is counted in. A change answers the fresh
// view beside what it replaced, which the page posts back to undo it;
// nothing here touches the console.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/versions.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/power/library.h"
#include "internal/power/plan.h"
#include "internal/power/totals.h"
#include "internal/stage/power/edits.h"
#include "internal/stage/power/presets.h"
#include "internal/stage/power/view.h"
#include "internal/stage/power/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::power::web {

namespace {

// Region answers this for an empty id as well as for one it doesn't know, so the sentence lists
// the choices instead of quoting what was sent.
constexpr std::string_view kNoRegion =
    "Choose the United States and Canada, the United Kingdom, Europe, or Australia and New Zealand";
// Answer's refusal when the body holds neither an answer nor an undo; "answer": null counts as
// none.
constexpr std::string_view kSayWhat = "say what its label shows, or pick what it is";

// Every part named, empty ones too: a page that sends a plan back as it was
// handed out (an undo's "before") sets each part, as a save keeps the parts
// it leaves out.
base::Json PlanJSON(const tovanel::power::Plan& p) {
  base::Json j = power::PowerPlanJSON(p);
  // SetPlan goes by which keys are there, so a skip or count that PowerPlanJSON leaves out has to
  // go out as []. Without it, posting this plan back would keep a list that the undo should empty.
  for (const char* part : {"skip", "count"}) {
    if (!j.contains(part)) j[part] = base::Json::array();
  }
  return j;
}

// A plan (or null) that names none of its parts would clear them all.
constexpr std::string_view kPlanNamesNothing =
    "plan names nothing to change: send its circuits, assign, skip or count; \"circuits\": [] takes every circuit away";

// A part left out and a part sent as null both come back empty, so the result alone can't say
// which parts to change. SetPlan looks at the keys themselves for that. What is thrown here
// refuses the whole request, before anything is stored.
tovanel::power::Plan ReadPlan(const base::Json& j) {
  tovanel::power::Plan p;
  if (!j.is_object()) {
    if (!j.is_null()) throw base::JSONFieldError("plan", "an object of fields in braces");
    return p;
  }
  // Presence counts, not the value: {"skip": null} passes and clears skip, while {"circuit": []}
  // is refused because it holds none of the four names.
  if (!j.contains("circuits") && !j.contains("assign") && !j.contains("skip") && !j.contains("count")) {
    throw base::JSONError(std::string(kPlanNamesNothing));
  }
  // null skips the loop and leaves the list empty, so "circuits": null does the same as
  // "circuits": [].
  if (auto it = j.find("circuits"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw base::JSONError("circuits must be a list");
    for (const auto& c : *it) {
      // A key the circuit doesn't have would be dropped without a word: the
      // breaker sent as "amps" saves the breaker it had.
      if (c.is_object()) {
        for (const auto& [key, value] : c.items()) {
          if (key == "id" || key == "name" || key == "where" || key == "breaker" || key == "use") continue;
          throw base::JSONError("a circuit has no " + base::Quote(key) + ": its keys are id, name, where, breaker and use");
        }
      }
      // A new Circuit for each entry: a field the body leaves out keeps its default and can't
      // carry over from the circuit before.
      tovanel::power::Circuit out;
      base::ReadField(c, "id", out.ID);
      base::ReadField(c, "name", out.Name);
      base::ReadField(c, "where", out.Where);
      base::ReadField(c, "breaker", out.Breaker);
      base::ReadField(c, "use", out.Use);
      p.Circuits.push_back(std::move(out));
    }
  }
  // assign maps a load's key to a circuit's id, as in {"p:Bassist:0": id}; skip and count are
  // plain lists of load keys.
  base::ReadField(j, "assign", p.Assign);
  base::ReadField(j, "skip", p.Skip);
  base::ReadField(j, "count", p.Count);
  return p;
}

// Starts from an explicit array so that an empty list goes out as [] and not as null, which a page
// looping over it would trip on. T needs a base::ToJSON.
template <class T>
base::Json Records(const std::vector<T>& list) {
  base::Json out = base::Json::array();
  for (const T& v : list) out.push_back(base::ToJSON(v));
  return out;
}

// The circuit's own keys come first and its totals are laid beside them in the same object.
// "suggest" and "mixed" are there only when they apply, so a reader must test for the key.
base::Json TotalJSON(const tovanel::power::CircuitTotal& c) {
  base::Json j = power::PowerCircuitJSON(c.Circuit);
  j["typical_w"] = c.TypicalW;
  j["peak_w"] = c.PeakW;
  j["typical_a"] = c.TypicalA;
  j["peak_a"] = c.PeakA;
  j["limit_a"] = c.LimitA;
  j["status"] = c.Status;
  j["words"] = c.Words;
  j["comparable"] = c.Comparable;
  j["loads"] = Records(c.Loads);
  if (c.Suggest) j["suggest"] = base::ToJSON(*c.Suggest);
  if (c.Mixed) j["mixed"] = true;
  return j;
}

base::Json BoardJSON(const tovanel::power::Board& b) {
  base::Json circuits = base::Json::array();
  for (const auto& c : b.Circuits) circuits.push_back(TotalJSON(c));
  base::Json j = {{"region", base::ToJSON(b.Region)}, {"circuits", std::move(circuits)},
                  {"unassigned", Records(b.Unassigned)}};
  // Unlike "unassigned", which goes out even when empty, these two keys are left out when there is
  // nothing to list.
  if (!b.Bus.empty()) j["bus"] = Records(b.Bus);
  if (!b.Skipped.empty()) j["skipped"] = Records(b.Skipped);
  j["typical_w"] = b.TypicalW;
  j["peak_w"] = b.PeakW;
  j["typical_a"] = b.TypicalA;
  j["peak_a"] = b.PeakA;
  j["ask"] = b.Ask;
  return j;
}

// The plan and its version are made from the same v.Plan, so a page that saves with this version
// is checked against exactly the plan it was shown.
base::Json ViewJSON(const power::PowerView& v) {
  return {{"board", BoardJSON(v.Board)},
          {"plan", PlanJSON(v.Plan)},
          // What a save of the whole plan sends back (the kit's versions).
          {"plan_version", power::PowerPlanVersion(v.Plan)},
          {"teach", v.Teach},
          {"region", base::ToJSON(v.Region)},
          {"sheet", base::ToJSON(v.Sheet)},
          {"words", base::ToJSON(v.Words)},
          {"loads", Records(v.Loads)},
          {"rigs", Records(v.Rigs)},
          {"regions", Records(v.Regions)},
          {"asked", Records(v.Asked)}};
}

// Asked anew for each request, so a region chosen through the Region route counts from the next
// answer on. A context without a Region function hands RegionOf an empty id.
tovanel::power::Region RegionNow(const Context& c) {
  return tovanel::power::RegionOf(c.Region ? c.Region() : std::string());
}

// The fresh view with the change's own keys beside it.
void PowerOut(const Context& c, httpd::ResponseWriter& w, const stage::Service& svc, base::Json extra = {}) {
  // The view is read after the change, so the page gets what was stored and not what it posted. A
  // failure here is about reading that view; the change itself was made before this call.
  auto view = power::PowerViewOf(svc, RegionNow(c));
  if (!view) return admin::kit::Fail(w, view.error());
  base::Json j = {{"view", ViewJSON(*view)}};
  // The default extra is null, not an object, so a plain read answers "view" alone. A change adds
  // keys such as "ok", "before" and "saved" at the same level.
  if (extra.is_object()) {
    for (auto& [k, v] : extra.items()) j[k] = v;
  }
  admin::kit::WriteJSON(w, j);
}

void View(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  // StageOr404 has already answered when it returns null, so a handler must write nothing more
  // after that.
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (svc) PowerOut(c, w, *svc);
}

void Library(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  // Built from the gear library and the region, with no stage service and no band file, so it
  // answers where the view can't.
  admin::kit::WriteJSON(w, base::Json{{"entries", Records(tovanel::power::Lib().Entries())},
                                 {"regions", Records(tovanel::power::Regions())},
                                 {"region", base::ToJSON(RegionNow(c))},
                                 {"everyday", Records(tovanel::power::EverydayLoads())}});
}

void Sheet(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  // The same view the page gets, cut down to two of its parts, so the printed figures can't differ
  // from those on the screen.
  auto view = power::PowerViewOf(*svc, RegionNow(c));
  if (!view) return admin::kit::Fail(w, view.error());
  admin::kit::WriteJSON(w, base::Json{{"power", base::ToJSON(view->Sheet)}, {"words", base::ToJSON(view->Words)}});
}

void SetPlan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // The lock is asked first, before the stage and the body: during a show the answer is the same
  // whatever was posted.
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  tovanel::power::Plan plan;
  power::PlanParts sent;
  std::optional<std::string> version;
  // A part of the plan the body leaves out stays as stored; null clears
  // only its own part, and a plan that names none of them is refused.
  if (!svc || !admin::kit::DecodeFields(
                  w, r, {"plan"},
                  [&](const base::Json& j) {
                    const base::Json& sentPlan = j.at("plan");
                    // ReadPlan would take null as an empty plan, so it has to be refused before
                    // that call.
                    if (sentPlan.is_null()) throw base::JSONError(std::string(kPlanNamesNothing));
                    plan = ReadPlan(sentPlan);
                    // For {"skip": null} only sent.Skip is true while plan.Skip is empty: skip is
                    // cleared, and circuits, assign and count stay as stored.
                    sent = {.Circuits = sentPlan.contains("circuits"),
                            .Assign = sentPlan.contains("assign"),
                            .Skip = sentPlan.contains("skip"),
                            .Count = sentPlan.contains("count")};
                    version = admin::kit::SentVersion(j);
                  },
                  admin::kit::kMaxLargeBody)) {
    // The answer is already written on either path, by StageOr404 or by DecodeFields.
    return;
  }
  auto [before, err] = power::SetPowerPlanAt(*svc, std::move(plan), RegionNow(c), version, sent);
  // Must come before Fail: a stale save gets its own 409 answer with the version now stored, where
  // Fail would make it an ordinary refusal.
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return admin::kit::Fail(w, err);
  PowerOut(c, w, *svc, {{"ok", true}, {"before", PlanJSON(before)}});
}

// No body is read: the split works from what is stored.
void Split(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto [before, after, err] = power::SplitPower(*svc, RegionNow(c));
  if (err) return admin::kit::Fail(w, err);
  // The split has no undo of its own: the page posts "before" to the plan route, and PlanJSON has
  // named the parts that must be emptied again.
  PowerOut(c, w, *svc, {{"ok", true}, {"before", PlanJSON(before)}});
}

// null means the load had no record. Answer reads a null "restore" the same way, so a "before" can
// be posted back just as it came.
base::Json PowerOrNull(const std::optional<band::Power>& v) { return v ? base::Json(*v) : base::Json(nullptr); }

// One route takes two kinds of change. An answer is worked out and stored, even when undo is sent
// beside it; undo without an answer puts back "restore", or removes the record if there is none. A
// body with neither is refused.
void Answer(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string key;
  std::optional<power::PowerAnswer> answer;
  std::optional<band::Power> restore;
  bool undo = false;
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "key", key);
    base::ReadField(j, "undo", undo);
    if (auto it = j.find("answer"); it != j.end() && !it->is_null()) {
      // FromJSON fills an answer that exists, so one is made first. From here on the answer counts
      // as sent, even if its fields turn out to be wrong.
      answer.emplace();
      base::FromJSON(*it, *answer);
    }
    if (auto it = j.find("restore"); it != j.end() && !it->is_null()) restore = it->get<band::Power>();
  });
  if (!svc) return;
  // A restored record skips Resolve. It was worked out when it was first stored, and a second pass
  // would change its watts.
  if (!answer && undo) {
    // The record the answer replaced goes back as it was; none takes away
    // the one the answer made.
    auto [before, err] = power::RestoreLoadPower(*svc, base::TrimSpace(key), restore);
    if (err) return admin::kit::Fail(w, err);
    return PowerOut(c, w, *svc, {{"ok", true}, {"before", PowerOrNull(before)}, {"saved", PowerOrNull(restore)}});
  }
  if (!answer) return admin::kit::Fail(w, base::NewError(std::string(kSayWhat)));
  // Turns what was typed into the record to store: a label of 300 W becomes watts 180 with peak
  // 300.
  auto got = answer->Resolve(RegionNow(c));
  if (!got) return admin::kit::Fail(w, got.error());
  const std::optional<band::Power> record = std::move(*got);
  auto [before, err] = power::SetLoadPower(*svc, base::TrimSpace(key), record);
  if (err) return admin::kit::Fail(w, err);
  PowerOut(c, w, *svc, {{"ok", true}, {"before", PowerOrNull(before)}, {"saved", PowerOrNull(record)}});
}

// Works without a stage service: the region is the server's.
void Region(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "region", id); })) return;
  // Tidied before the check and the save, so "  EU " is stored and logged as "eu".
  id = base::ToLower(base::TrimSpace(id));
  if (id.empty() || !tovanel::power::ValidRegion(id)) return admin::kit::Fail(w, base::NewError(std::string(kNoRegion)));
  if (c.SetRegion) {
    // A 500, because the choice was valid and it was the server that failed to keep it. Returning
    // here also keeps the log line below from telling of a change that wasn't made.
    if (base::Error err = c.SetRegion(id)) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
  }
  base::LoggerOr(c.Log).Info("admin: power region chosen", {{"region", id}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"region", base::ToJSON(tovanel::power::RegionOf(id))}});
}

void Presets(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json list = base::Json::array();
  for (const auto& preset : power::LightingPresetsFor(c.Edition ? c.Edition() : std::string())) {
    list.push_back({{"id", preset.ID}, {"name", preset.Name}, {"sub", preset.Sub}});
  }
  admin::kit::WriteJSON(w, base::Json{{"presets", std::move(list)}});
}

void Preset(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id;
  std::vector<std::string> undo;
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "id", id);
    base::ReadField(j, "undo", undo);
  });
  if (!svc) return;
  // An undo list wins over an id. An empty list counts as no undo and falls through to the id
  // check, so {"undo": []} is told to choose a preset.
  if (!undo.empty()) {
    if (base::Error err = power::RemoveGear(*svc, undo)) return admin::kit::Fail(w, err);
    return admin::kit::WriteJSON(w, base::Json{{"ok", true}});
  }
  if (base::TrimSpace(id).empty()) return (void)admin::kit::RefuseField(w, "id", "choose a lighting preset");
  auto ids = power::AddLightingPreset(*svc, id);
  if (!ids) return admin::kit::Fail(w, ids.error());
  // These ids are what the page posts back as "undo". No view goes with them, so the page has to
  // ask for it again.
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"ids", *ids}});
}

void Rig(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string key;
  band::Rig rig;
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadField(j, "key", key);
    // A rig left out or sent as null isn't refused here: SetRig gets a default Rig.
    if (auto it = j.find("rig"); it != j.end() && !it->is_null()) rig = it->get<band::Rig>();
  });
  if (!svc) return;
  auto [before, err] = power::SetRig(*svc, base::TrimSpace(key), rig);
  if (err) return admin::kit::Fail(w, err);
  PowerOut(c, w, *svc, {{"ok", true}, {"before", before}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      // The handler keeps its own shared hold on the context. Requests arrive long after Register
      // and this lambda have returned, so capturing by reference would leave it pointing at
      // nothing.
      t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
    };
    // Reads are open to any phone and changes to the plan or the gear need the operator mark.
    on("GET /api/power", mark::kAnyPhone, View);
    on("GET /api/power/library", mark::kAnyPhone, Library);
    on("GET /api/power/sheet", mark::kAnyPhone, Sheet);
    on("POST /api/power/plan", mark::kOperator, SetPlan);
    on("POST /api/power/split", mark::kOperator, Split);
    on("POST /api/power/answer", mark::kOperator, Answer);
    // Marked for settings and not for the operator: the region belongs to the server's
    // configuration, not to the band file.
    on("POST /api/power/region", mark::kSettings, Region);
    on("GET /api/power/presets", mark::kAnyPhone, Presets);
    on("POST /api/power/preset", mark::kOperator, Preset);
    on("POST /api/power/rig", mark::kOperator, Rig);
  };
}

}  // namespace tovanel::stage::power::web
