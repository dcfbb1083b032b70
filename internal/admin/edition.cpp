/*
 * Maps an edition id to the wording that goes with it, and serves the routes that read and change
 * the choice. A change is checked, saved through PatchUI when there is a store, and only then put
 * in force by Settings::ChooseEdition. Settings keeps the configured choices and the later pick
 * behind one mutex; the wording is looked up from CurrentEdition on each call, so the first call
 * after a change gives the new words.
 */
#include "internal/admin/edition.h"

#include <nlohmann/json.hpp>

#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/settings.h"
#include "internal/band/plot.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/settings/settings.h"

namespace tovanel::admin {

// Copied by field name: a field added to both structs stays at its default in the result until it
// is named here too.
band::PlotWords BandPlotWords(const PlotWords& w) {
  return band::PlotWords{.Title = w.Title, .Area = w.Area, .Upstage = w.Upstage, .Audience = w.Audience,
                         .Confirm = w.Confirm, .From = w.From, .Person = w.Person, .Boxes = w.Boxes};
}

// Ids match exactly, in lower case. The values are positional, so they must keep the order of the
// fields in PlotWords.
PlotWords PlotWordsFor(std::string_view edition) {
  if (edition == "church") {
    return {"Input plot", "CHANCEL", "BACK WALL", "FRONT  ·  CONGREGATION / SOUND DESK", "the worship leader",
            "this setup", "Person", "Input boxes"};
  }
  if (edition == "events") return {"", "", "", "FRONT  ·  GUESTS / SOUND DESK", "the organizer", "this setup", "Person", ""};
  if (edition == "theater") {
    return {"", "", "", "DOWNSTAGE  ·  HOUSE / BOOTH", "the director", "the show's setup", "Actor", ""};
  }
  return {};
}

// Any id without a line of its own, "standard" among them, gets the last one.
Crew CrewFor(std::string_view edition) {
  if (edition == "church") return {"a volunteer", "an usher", "Go Live"};
  if (edition == "events") return {"a helper", "an usher", "Show Control"};
  if (edition == "theater") return {"a crew member", "an usher", "Show Control"};
  if (edition == "venue") return {"a house tech", "a staff member", "Show Control"};
  if (edition == "festival") return {"a stagehand", "a staff member", "Show Control"};
  return {"a friend at FOH", "a staff member", "Show Control"};
}

namespace {

struct EditionRequest {
  std::string edition;
};
// The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
// EditionRequest.
void from_json(const base::Json& j, EditionRequest& r) { base::ReadField(j, "edition", r.edition); }

base::Json Refusal(std::string_view message) {
  base::Json j = base::Json::object();
  j["ok"] = false;
  j["error"] = message;
  return j;
}

// Sets key of the configuration's ui section, making the section when it is
// missing or not a mapping.
base::Error PatchUIValue(settings::Store& store, std::string_view key, base::Json value) {
  auto saved = store.Patch([&](settings::Doc& doc) {
    // Lookup by key needs an object, so a document of another kind is replaced whole. In an
    // existing ui section only the one key changes.
    if (!doc.is_object()) doc = base::Json::object();
    auto it = doc.find("ui");
    if (it == doc.end() || !it->is_object()) {
      doc["ui"] = base::Json::object();
      it = doc.find("ui");
    }
    (*it)[std::string(key)] = std::move(value);
  });
  if (!saved) return saved.error();
  return {};
}

void EditionView(const ChoicePages& p, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json j = base::Json::object();
  j["edition"] = p.Settings->CurrentEdition();
  j["editions"] = base::Json::array();
  for (const auto& e : config::EditionList()) j["editions"].push_back(base::Json(e));
  kit::WriteJSON(w, j);
}

void EditionSet(const ChoicePages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  EditionRequest req;
  if (!kit::Decode(w, r, req)) return;
  // Normalized before the check, so " Church " is accepted, saved and matched as "church".
  std::string id = base::ToLower(base::TrimSpace(req.edition));
  if (!config::ValidEdition(id)) {
    kit::WriteJSONStatus(w, 422, Refusal("Choose " + config::EditionChoices()));
    return;
  }
  // Saved first: when the save fails, the answer is 500 and the running edition stays as it was.
  // Without a store the choice lasts only as long as the Settings object.
  if (p.Settings->Store) {
    if (base::Error err = PatchUI(*p.Settings->Store, "edition", id)) {
      kit::WriteJSONStatus(w, 500, Refusal(err.Message()));
      return;
    }
  }
  p.Settings->ChooseEdition(id);
  base::LoggerOr(p.Log).Info("admin: edition chosen", {{"edition", id}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["edition"] = id;
  kit::WriteJSON(w, j);
}

}  // namespace

base::Error PatchUI(settings::Store& store, std::string_view key, std::string value) {
  return PatchUIValue(store, key, std::move(value));
}

// As an overload of PatchUI this would catch string literals, which convert to bool ahead of
// std::string.
base::Error PatchUIFlag(settings::Store& store, std::string_view key, bool value) {
  return PatchUIValue(store, key, value);
}

Settings::Settings(Choices configured) : configured_(std::move(configured)) {}

bool Settings::RoomQROn() const {
  base::MutexLock lock(mu_);
  return configured_.RoomQR;
}

void Settings::SetRoomQR(bool on) {
  base::MutexLock lock(mu_);
  configured_.RoomQR = on;
}

// A pick made while running wins over the configured edition: "church" configured and "events"
// chosen gives "events"; neither gives "standard". The result is a copy, since the reference holds
// only under the lock.
std::string Settings::CurrentEdition() const {
  base::MutexLock lock(mu_);
  const std::string& edition = edition_ ? *edition_ : configured_.Edition;
  return edition.empty() ? "standard" : edition;
}

PlotWords Settings::CurrentPlotWords() const { return PlotWordsFor(CurrentEdition()); }
Crew Settings::CurrentCrew() const { return CrewFor(CurrentEdition()); }

// Takes the id as it comes; EditionSet has checked it by then.
void Settings::ChooseEdition(std::string id) {
  base::MutexLock lock(mu_);
  edition_ = std::move(id);
}

kit::RouteGroup EditionRoutes(ChoicePages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<ChoicePages> on(pages, t);
    on("GET /api/edition", mark::kAnyPhone, EditionView);
    on("POST /api/edition", mark::kSettings, EditionSet);
  };
}

}  // namespace tovanel::admin
