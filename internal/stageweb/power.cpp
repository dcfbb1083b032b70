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

#include "internal/admin/edition.h"
#include "internal/admin/kit/answer.h"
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
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

// A name of their own: the package is compiled a batch of files at a time.
namespace {
namespace power_routes {

// Region answers this both for a blank id and for one that ValidRegion turns down.
constexpr std::string_view kNoRegion =
    "Choose the United States and Canada, the United Kingdom, Europe, or Australia and New Zealand";
// Answer sends this when the body holds neither an answer nor an undo.
constexpr std::string_view kSayWhat = "say what its label shows, or pick what it is";

// The circuit plan's records in this web API, keyed as the band file keeps
// them.
base::Json CircuitJSON(const power::Circuit& c) {
  // Where and use are left out when empty, while breaker is written whatever it holds, so a reader
  // has to take a missing where or use as empty.
  base::Json j = {{"id", c.ID}, {"name", c.Name}};
  if (!c.Where.empty()) j["where"] = c.Where;
  j["breaker"] = c.Breaker;
  if (!c.Use.empty()) j["use"] = c.Use;
  return j;
}

// ReadPlan reads these same keys back. The page posts a plan it was given as "before" to undo a
// change, so a key added here and not there would be lost on undo.
base::Json PlanJSON(const power::Plan& p) {
  // Begun as an array because a default Json is null: a plan with no circuits must go out as [].
  base::Json circuits = base::Json::array();
  for (const auto& c : p.Circuits) circuits.push_back(CircuitJSON(c));
  // Assign is written even with nothing assigned, as an empty object, so the page can look loads
  // up in it without a check. Skip and count appear only when they hold something.
  base::Json j = {{"circuits", std::move(circuits)},
                  {"assign", p.Assign.empty() ? base::Json::object() : base::Json(p.Assign)}};
  if (!p.Skip.empty()) j["skip"] = p.Skip;
  if (!p.Count.empty()) j["count"] = p.Count;
  return j;
}

// Null and a missing key both mean empty here; a value of the wrong kind throws. The throw is
// meant to happen inside the decode callback in SetPlan, before anything is stored.
power::Plan ReadPlan(const base::Json& j) {
  power::Plan p;
  if (!j.is_object()) {
    if (!j.is_null()) throw base::JSONError(std::string("plan must be an object, but is ") + j.type_name());
    return p;
  }
  // The circuits keep the order they were posted in. A null list is passed over like an absent
  // one, but a string or an object is refused.
  if (auto it = j.find("circuits"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw base::JSONError("circuits must be a list");
    for (const auto& c : *it) {
      power::Circuit out;
      base::ReadField(c, "id", out.ID);
      base::ReadField(c, "name", out.Name);
      base::ReadField(c, "where", out.Where);
      base::ReadField(c, "breaker", out.Breaker);
      base::ReadField(c, "use", out.Use);
      p.Circuits.push_back(std::move(out));
    }
  }
  base::ReadField(j, "assign", p.Assign);
  base::ReadField(j, "skip", p.Skip);
  base::ReadField(j, "count", p.Count);
  return p;
}

// Works for any type base::ToJSON takes. An empty list gives [], never null.
template <class T>
base::Json Records(const std::vector<T>& list) {
  base::Json out = base::Json::array();
  for (const T& v : list) out.push_back(base::ToJSON(v));
  return out;
}

// The totals sit flat beside the circuit's own id, name and breaker instead of under a key of
// their own, so a name added to CircuitJSON must not clash with one below.
base::Json TotalJSON(const power::CircuitTotal& c) {
  base::Json j = CircuitJSON(c.Circuit);
  j["typical_w"] = c.TypicalW;
  j["peak_w"] = c.PeakW;
  j["typical_a"] = c.TypicalA;
  j["peak_a"] = c.PeakA;
  j["limit_a"] = c.LimitA;
  j["status"] = c.Status;
  j["words"] = c.Words;
  j["comparable"] = c.Comparable;
  j["loads"] = Records(c.Loads);
  // Suggest and mixed are there only when they apply; the page reads their absence as no
  // suggestion and not mixed.
  if (c.Suggest) j["suggest"] = base::ToJSON(*c.Suggest);
  if (c.Mixed) j["mixed"] = true;
  return j;
}

// Circuits and unassigned are present even when empty. Bus and skipped are written only when they
// hold a load.
base::Json BoardJSON(const power::Board& b) {
  base::Json circuits = base::Json::array();
  for (const auto& c : b.Circuits) circuits.push_back(TotalJSON(c));
  base::Json j = {{"region", base::ToJSON(b.Region)}, {"circuits", std::move(circuits)},
                  {"unassigned", Records(b.Unassigned)}};
  if (!b.Bus.empty()) j["bus"] = Records(b.Bus);
  if (!b.Skipped.empty()) j["skipped"] = Records(b.Skipped);
  j["typical_w"] = b.TypicalW;
  j["peak_w"] = b.PeakW;
  j["typical_a"] = b.TypicalA;
  j["peak_a"] = b.PeakA;
  j["ask"] = b.Ask;
  return j;
}

// All ten keys are written on each call. The plan goes out beside the board worked out from it, in
// the form ReadPlan takes, so the page can edit it and post it whole.
base::Json ViewJSON(const stage::PowerView& v) {
  return {{"board", BoardJSON(v.Board)},
          {"plan", PlanJSON(v.Plan)},
          {"teach", v.Teach},
          {"region", base::ToJSON(v.Region)},
          {"sheet", base::ToJSON(v.Sheet)},
          {"words", base::ToJSON(v.Words)},
          {"loads", Records(v.Loads)},
          {"rigs", Records(v.Rigs)},
          {"regions", Records(v.Regions)},
          {"asked", Records(v.Asked)}};
}

// Read from the settings on each call and not kept, so a region chosen through Region counts from
// the next request on. Web.Settings must be set: it is used without a check.
power::Region RegionNow(const Web& web) { return power::RegionOf(web.Settings->CurrentPowerRegion()); }

// The fresh view with the change's own keys beside it.
void PowerOut(const Web& web, httpd::ResponseWriter& w, const stage::Service& svc, base::Json extra = {}) {
  // The view is built after the caller's change, so it shows the new state. If building it fails
  // the answer is an error, although the change has already been made.
  auto view = stage::PowerViewOf(svc, RegionNow(web));
  if (!view) return admin::Fail(w, view.error());
  base::Json j = {{"view", ViewJSON(*view)}};
  // A plain view passes no extra, which is a null Json and not an object, so nothing is added.
  if (extra.is_object()) {
    // Keys are laid over the answer: an extra called "view" would replace the view itself, so
    // callers keep to names such as ok, before and saved.
    for (auto& [k, v] : extra.items()) j[k] = v;
  }
  admin::WriteJSON(w, j);
}

void View(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request&) {
  // A null service means the 404 has been written already, so the handler must not write again.
  // The other handlers follow the same rule.
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (svc) PowerOut(web, w, *svc);
}

// Needs no stage service, since it reads only the built-in library and the settings. It therefore
// answers where View gives a 404.
void Library(const Pages&, const Web& web, httpd::ResponseWriter& w, httpd::Request&) {
  admin::WriteJSON(w, base::Json{{"entries", Records(power::Lib().Entries())},
                                 {"regions", Records(power::Regions())},
                                 {"region", base::ToJSON(RegionNow(web))},
                                 {"everyday", Records(power::EverydayLoads())}});
}

void Sheet(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  // Builds the whole view and sends two parts of it, so the printed sheet is counted the same way
  // as the page.
  auto view = stage::PowerViewOf(*svc, RegionNow(web));
  if (!view) return admin::Fail(w, view.error());
  admin::WriteJSON(w, base::Json{{"power", base::ToJSON(view->Sheet)}, {"words", base::ToJSON(view->Words)}});
}

// Replaces the whole plan, not single circuits, so the page has to post the parts it didn't touch
// as well.
void SetPlan(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  // True means the refusal has been written already. It comes before the body is read, so a change
  // refused during a show costs nothing.
  if (detail::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  power::Plan plan;
  // The order matters: with no service the decode is never run, so only one answer is written. The
  // body may be as large as kMaxLargeBody because a plan carries every circuit and assignment at
  // once.
  if (!svc || !admin::DecodeWith(
                  w, r, [&](const base::Json& j) {
                    // A body without "plan" leaves the plan empty, just as a null one does, and
                    // that empty plan goes on to SetPowerPlan.
                    if (j.is_object() && j.contains("plan")) plan = ReadPlan(j["plan"]);
                  }, admin::kMaxLargeBody)) {
    return;
  }
  auto [before, err] = stage::SetPowerPlan(*svc, std::move(plan), RegionNow(web));
  if (err) return admin::Fail(w, err);
  // Before is the plan that was replaced. Posting it to this same route as "plan" undoes the
  // change.
  PowerOut(web, w, *svc, {{"ok", true}, {"before", PlanJSON(before)}});
}

// No body is read: the split works from what is stored.
void Split(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request&) {
  if (detail::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto [before, after, err] = stage::SplitPower(*svc, RegionNow(web));
  if (err) return admin::Fail(w, err);
  // A split is undone through SetPlan: before has the shape ReadPlan takes. The new plan needs no
  // key of its own, as the fresh view holds it.
  PowerOut(web, w, *svc, {{"ok", true}, {"before", PlanJSON(before)}});
}

// Null stands for a load with no record. The key is still sent, so the page can post the value
// back as "restore" unchanged.
base::Json PowerOrNull(const std::optional<band::Power>& v) { return v ? base::Json(*v) : base::Json(nullptr); }

// Takes one of two kinds of body: an answer to be resolved into a record, or undo with the earlier
// record in restore. The callback only reads; the choice between them comes after ChangePrelude
// has let the request through.
void Answer(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string key;
  std::optional<stage::PowerAnswer> answer;
  std::optional<band::Power> restore;
  bool undo = false;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "key", key);
    base::ReadField(j, "undo", undo);
    if (auto it = j.find("answer"); it != j.end() && !it->is_null()) {
      // FromJSON fills an object that already exists, so the optional has to be given one first.
      answer.emplace();
      base::FromJSON(*it, *answer);
    }
    if (auto it = j.find("restore"); it != j.end() && !it->is_null()) restore = it->get<band::Power>();
  });
  if (!svc) return;
  std::optional<band::Power> record;
  // An answer wins when both are sent. Restore is looked at only together with undo, so a stray
  // restore alone ends in the kSayWhat error and clears nothing.
  if (answer) {
    // Resolving depends on the mains region, so the region in force now decides what the same
    // answer comes to.
    auto got = answer->Resolve(RegionNow(web));
    if (!got) return admin::Fail(w, got.error());
    record = std::move(*got);
  } else if (undo) {
    // An absent or null restore leaves the record empty. That is how a load with none before goes
    // back: its "before" was null, and null is posted here.
    record = std::move(restore);
  } else {
    return admin::Fail(w, base::NewError(std::string(kSayWhat)));
  }
  // Record is passed without a move because the answer below still reads it as "saved".
  auto [before, err] = stage::SetLoadPower(*svc, base::TrimSpace(key), record);
  if (err) return admin::Fail(w, err);
  PowerOut(web, w, *svc, {{"ok", true}, {"before", PowerOrNull(before)}, {"saved", PowerOrNull(record)}});
}

// Works without a stage service: the region is the server's.
void Region(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  if (detail::ShowMode(p.Stage.get(), w)) return;
  std::string id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "region", id); })) return;
  // Spaces and capitals are forgiven: " EU " is checked, stored and logged as "eu".
  id = base::ToLower(base::TrimSpace(id));
  if (id.empty() || !power::ValidRegion(id)) return admin::Fail(w, base::NewError(std::string(kNoRegion)));
  // Stored first, set in memory second: if the write fails, the running region stays as it was and
  // agrees with the store. Without a store the choice lasts only as long as the process.
  if (web.Settings->Store) {
    if (base::Error err = admin::PatchUI(*web.Settings->Store, "power_region", id)) {
      return admin::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
    }
  }
  web.Settings->SetPowerRegion(id);
  base::LoggerOr(web.Log).Info("admin: power region chosen", {{"region", id}, {"remote", detail::Remote(r)}});
  // Only the region is answered, without a fresh view, because building one needs a stage service.
  admin::WriteJSON(w, base::Json{{"ok", true}, {"region", base::ToJSON(power::RegionOf(id))}});
}

void Presets(const Pages&, const Web& web, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json list = base::Json::array();
  // The list follows the edition in force at the time of the request.
  for (const auto& preset : stage::LightingPresetsFor(web.Settings->CurrentEdition())) {
    list.push_back({{"id", preset.ID}, {"name", preset.Name}, {"sub", preset.Sub}});
  }
  admin::WriteJSON(w, base::Json{{"presets", std::move(list)}});
}

// One route both adds and removes: an id adds a preset and answers the ids of the new gear, and
// posting those ids as undo takes that gear out again.
void Preset(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id;
  std::vector<std::string> undo;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "id", id);
    base::ReadField(j, "undo", undo);
  });
  if (!svc) return;
  // Undo comes first, so an id sent along with it is ignored. An empty list counts as no undo.
  if (!undo.empty()) {
    if (base::Error err = stage::RemoveGear(*svc, undo)) return admin::Fail(w, err);
    return admin::WriteJSON(w, base::Json{{"ok", true}});
  }
  auto ids = stage::AddLightingPreset(*svc, id);
  if (!ids) return admin::Fail(w, ids.error());
  admin::WriteJSON(w, base::Json{{"ok", true}, {"ids", *ids}});
}

void Rig(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string key;
  band::Rig rig;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) {
    base::ReadField(j, "key", key);
    // A missing or null rig leaves a default one, which SetRig is then given like any other.
    if (auto it = j.find("rig"); it != j.end() && !it->is_null()) rig = it->get<band::Rig>();
  });
  if (!svc) return;
  auto [before, err] = stage::SetRig(*svc, base::TrimSpace(key), rig);
  if (err) return admin::Fail(w, err);
  // Before can be posted back as "rig" with the same key to undo the change.
  PowerOut(web, w, *svc, {{"ok", true}, {"before", before}});
}

}  // namespace power_routes
}  // namespace

// Each path is tied to its handler here. Preset is the one handler that takes no Web, so On has to
// accept both forms.
void RoutePower(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar on(pages, web, t);
  on.On("GET /api/power", power_routes::View);
  on.On("GET /api/power/library", power_routes::Library);
  on.On("GET /api/power/sheet", power_routes::Sheet);
  on.On("POST /api/power/plan", power_routes::SetPlan);
  on.On("POST /api/power/split", power_routes::Split);
  on.On("POST /api/power/answer", power_routes::Answer);
  on.On("POST /api/power/region", power_routes::Region);
  on.On("GET /api/power/presets", power_routes::Presets);
  on.On("POST /api/power/preset", power_routes::Preset);
  on.On("POST /api/power/rig", power_routes::Rig);
}

}  // namespace tovanel::stageweb
