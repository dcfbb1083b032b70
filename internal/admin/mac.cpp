#include "internal/admin/mac.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "internal/admin/answer.h"
#include "internal/admin/server.h"
#include "internal/base/files.h"

namespace tovanel::admin {

void to_json(base::Json& j, const MacCheck& c) {
  j = base::Json::object();
  j["id"] = c.ID;
  j["title"] = c.Title;
  j["state"] = c.State;
  j["message"] = c.Message;
  if (!c.Headline.empty()) j["headline"] = c.Headline;
  if (!c.Tip.empty()) j["tip"] = c.Tip;
  if (!c.Fix.empty()) j["fix"] = c.Fix;
}

void from_json(const base::Json& j, MacCheck& c) {
  base::ReadField(j, "id", c.ID);
  base::ReadField(j, "title", c.Title);
  base::ReadField(j, "state", c.State);
  base::ReadField(j, "message", c.Message);
  base::ReadField(j, "headline", c.Headline);
  base::ReadField(j, "tip", c.Tip);
  base::ReadField(j, "fix", c.Fix);
}

void to_json(base::Json& j, const MacReport& r) {
  j = base::Json::object();
  j["mac"] = r.Mac;
  j["app"] = r.App;
  j["engine"] = r.Engine;
  j["checks"] = base::Json::array();
  for (const auto& c : r.Checks) j["checks"].push_back(base::Json(c));
  j["received"] = r.Received;
}

void from_json(const base::Json& j, MacReport& r) {
  base::ReadField(j, "mac", r.Mac);
  base::ReadField(j, "app", r.App);
  base::ReadField(j, "engine", r.Engine);
  base::ReadField(j, "checks", r.Checks);
  base::ReadField(j, "received", r.Received);
}

namespace {

bool needsAttention(const MacCheck& c) { return c.State == "warning" || c.State == "problem"; }

bool acceptedState(std::string_view s) { return s == "ok" || s == "info" || s == "warning" || s == "problem"; }

struct HouseRequest {
  bool on = false;
};
void from_json(const base::Json& j, HouseRequest& r) { base::ReadField(j, "on", r.on); }

// Reads the state file into st once; a missing or unreadable file leaves
// the flag off and is not read again.
void loadLocked(macState& st, const std::string& file) {
  if (st.loaded) return;
  st.loaded = true;
  if (file.empty()) return;
  auto text = base::ReadFile(file, kMaxMacReport);
  if (!text) return;
  auto j = base::ParseJSON(*text);
  if (!j || !j->is_object()) return;
  auto it = j->find("house_from_mac");
  if (it != j->end() && it->is_boolean()) st.House = it->get<bool>();
}

base::Error writeLocked(const macState& st, const std::string& file) {
  if (file.empty()) return {};
  base::Json j = base::Json::object();
  j["house_from_mac"] = st.House;
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  std::string dir = std::filesystem::path(file).parent_path().string();
  if (!dir.empty()) {
    if (base::Error err = base::EnsureDir(dir, 0755)) return err;
  }
  return base::WriteFileAtomic(file, *text, 0644);
}

}  // namespace

std::string attention(const MacReport* r) {
  if (r == nullptr) return {};
  std::string out;
  for (const auto& c : r->Checks) {
    if (!needsAttention(c)) continue;
    if (!out.empty()) out.push_back(',');
    out += c.ID;
  }
  return out;
}

std::map<std::string, std::string> macWords(std::string_view edition) {
  if (edition == "church") {
    return {{"setup_page", "Before the service"}, {"band_files", "saved setups"}, {"main_room", "Sanctuary"}};
  }
  if (edition == "venue" || edition == "theater" || edition == "festival") {
    return {{"setup_page", "Soundcheck"}, {"band_files", "band files"}, {"main_room", "House"}};
  }
  return {{"setup_page", "Soundcheck"}, {"band_files", "band files"}, {"main_room", "Main room"}};
}

// ---- The server's side ----

std::string Server::macFile() { return live().MacFile; }

macState& Server::mac() { return live().macSt; }

base::Json Server::macNow() {
  macState& st = mac();
  const std::string file = macFile();
  std::lock_guard lock(st.mu);
  loadLocked(st, file);
  base::Json j = base::Json::object();
  j["house_from_mac"] = st.House;
  j["report"] = st.report ? base::Json(*st.report) : base::Json(nullptr);
  const bool fresh = st.report && clk().Now().Sub(st.report->Received) < kMacFresh;
  j["fresh"] = fresh;
  j["attention"] = base::Json::array();
  if (fresh) {
    for (const auto& c : st.report->Checks) {
      if (needsAttention(c)) j["attention"].push_back(base::Json(c));
    }
  }
  // The phone-reach and console-reach views join with their pages.
  j["phones"] = nullptr;
  j["console"] = nullptr;
  j["words"] = macWords(currentEdition());
  return j;
}

base::Error Server::setMacHouse(bool on) {
  macState& st = mac();
  const std::string file = macFile();
  std::lock_guard lock(st.mu);
  loadLocked(st, file);
  st.House = on;
  return writeLocked(st, file);
}

void Server::routeMac(httpd::Router& t) {
  t.Handle("GET /api/mac", [this](httpd::ResponseWriter& w, httpd::Request& r) { macView(w, r); });
  t.Handle("POST /api/mac/report", [this](httpd::ResponseWriter& w, httpd::Request& r) { macReport(w, r); });
  t.Handle("POST /api/mac/house", [this](httpd::ResponseWriter& w, httpd::Request& r) { macHouse(w, r); });
}

void Server::macView(httpd::ResponseWriter& w, httpd::Request&) { writeJSON(w, macNow()); }

void Server::macReport(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!appKey().empty() && !fromMacApp(r)) {
    return plainError(w, "only the Tovanel app on this Mac reports its checks", 403);
  }
  auto body = r.ReadBody(kMaxMacReport);
  if (!body) return plainError(w, "invalid JSON: " + body.error().Message(), 400);
  MacReport rep;
  if (base::Error err = base::DecodeJSONWith(*body, 0, [&](const base::Json& j) { j.get_to(rep); })) {
    return plainError(w, "invalid JSON: " + err.Message(), 400);
  }
  std::vector<MacCheck> kept;
  for (auto& c : rep.Checks) {
    if (kept.size() == kMaxMacChecks) break;
    if (!c.ID.empty() && acceptedState(c.State)) kept.push_back(std::move(c));
  }
  rep.Checks = std::move(kept);
  rep.Received = clk().Now();

  std::string before, after = attention(&rep);
  {
    macState& st = mac();
    const std::string file = macFile();
    std::lock_guard lock(st.mu);
    loadLocked(st, file);
    before = attention(st.report ? &*st.report : nullptr);
    st.report = rep;
  }
  if (before != after) {
    base::LoggerOr(Log).Info("admin: the Mac's self check", {{"mac", rep.Mac}, {"attention", after}});
  }
  writeJSON(w, macNow());
}

void Server::macHouse(httpd::ResponseWriter& w, httpd::Request& r) {
  HouseRequest req;
  if (!decode(w, r, req)) return;
  if (base::Error err = setMacHouse(req.on)) {
    base::Json j = base::Json::object();
    j["error"] = err.Message();
    return writeJSONStatus(w, 500, j);
  }
  base::LoggerOr(Log).Info("admin: house music from the Mac", {{"on", req.on}, {"remote", r.Remote.String()}});
  writeJSON(w, macNow());
}

}  // namespace tovanel::admin
