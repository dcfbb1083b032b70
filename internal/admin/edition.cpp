#include "internal/admin/edition.h"

#include <nlohmann/json.hpp>

#include "internal/admin/answer.h"
#include "internal/admin/server.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/settings/settings.h"

namespace tovanel::admin {

PlotWords plotWordsFor(std::string_view edition) {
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

Crew crewFor(std::string_view edition) {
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
void from_json(const base::Json& j, EditionRequest& r) { base::ReadField(j, "edition", r.edition); }

base::Json Refusal(std::string_view message) {
  base::Json j = base::Json::object();
  j["ok"] = false;
  j["error"] = message;
  return j;
}

}  // namespace

// Sets key of the configuration's ui section, making the section when it is
// missing or not a mapping.
base::Error patchUI(settings::Store& store, std::string_view key, std::string value) {
  auto saved = store.Patch([&](settings::Doc& doc) {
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

Server& Server::live() {
  Server* s = this;
  while (s->Live != nullptr) s = s->Live;
  return *s;
}

std::string Server::currentEdition() {
  Server& l = live();
  std::lock_guard lock(l.editionMu);
  return l.Edition.empty() ? "standard" : l.Edition;
}

std::string Server::CurrentEdition() { return currentEdition(); }

PlotWords Server::plotWords() { return plotWordsFor(currentEdition()); }

Crew Server::crew() { return crewFor(currentEdition()); }

void Server::routeEdition(httpd::Router& t) {
  t.Handle("GET /api/edition", [this](httpd::ResponseWriter& w, httpd::Request& r) { editionView(w, r); });
  t.Handle("POST /api/edition", [this](httpd::ResponseWriter& w, httpd::Request& r) { editionSet(w, r); });
}

void Server::editionView(httpd::ResponseWriter& w, httpd::Request&) {
  base::Json j = base::Json::object();
  j["edition"] = currentEdition();
  j["editions"] = base::Json::array();
  for (const auto& e : config::EditionList()) j["editions"].push_back(base::Json(e));
  writeJSON(w, j);
}

void Server::editionSet(httpd::ResponseWriter& w, httpd::Request& r) {
  EditionRequest req;
  if (!decode(w, r, req)) return;
  std::string id = base::ToLower(base::TrimSpace(req.edition));
  if (!config::ValidEdition(id)) {
    writeJSONStatus(w, 422, Refusal("Choose " + config::EditionChoices()));
    return;
  }
  if (Settings) {
    if (base::Error err = patchUI(*Settings, "edition", id)) {
      writeJSONStatus(w, 500, Refusal(err.Message()));
      return;
    }
  }
  {
    Server& l = live();
    std::lock_guard lock(l.editionMu);
    l.Edition = id;
  }
  base::LoggerOr(Log).Info("admin: edition chosen", {{"edition", id}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["edition"] = id;
  writeJSON(w, j);
}

}  // namespace tovanel::admin
