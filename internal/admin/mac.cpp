#include "internal/admin/mac.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "internal/admin/kit/answer.h"
#include "internal/admin/reach.h"
#include "internal/admin/server_impl.h"
#include "internal/base/files.h"
#include "internal/base/record_json.h"

namespace tovanel::admin {

void to_json(base::Json& j, const MacCheck& c) { base::ToJSON(j, c); }
void from_json(const base::Json& j, MacCheck& c) { base::FromJSON(j, c); }
void to_json(base::Json& j, const MacReport& r) { base::ToJSON(j, r); }

// Read by hand: the checks go through nlohmann's own list reading, whose
// error texts the app already sees for a report that is not a list.
void from_json(const base::Json& j, MacReport& r) {
  base::ReadField(j, "mac", r.Mac);
  base::ReadField(j, "app", r.App);
  base::ReadField(j, "engine", r.Engine);
  base::ReadField(j, "checks", r.Checks);
  base::ReadField(j, "received", r.Received);
}

namespace {

bool NeedsAttention(const MacCheck& c) { return c.State == "warning" || c.State == "problem"; }

bool AcceptedState(std::string_view s) { return s == "ok" || s == "info" || s == "warning" || s == "problem"; }

struct HouseRequest {
  bool on = false;
};
void from_json(const base::Json& j, HouseRequest& r) { base::ReadField(j, "on", r.on); }

}  // namespace

std::string AttentionIDs(const MacReport* r) {
  if (r == nullptr) return {};
  std::string out;
  for (const auto& c : r->Checks) {
    if (!NeedsAttention(c)) continue;
    if (!out.empty()) out.push_back(',');
    out += c.ID;
  }
  return out;
}

std::map<std::string, std::string> MacWords(std::string_view edition) {
  if (edition == "church") {
    return {{"setup_page", "Before the service"}, {"band_files", "saved setups"}, {"main_room", "Sanctuary"}};
  }
  if (edition == "venue" || edition == "theater" || edition == "festival") {
    return {{"setup_page", "Soundcheck"}, {"band_files", "band files"}, {"main_room", "House"}};
  }
  return {{"setup_page", "Soundcheck"}, {"band_files", "band files"}, {"main_room", "Main room"}};
}

// ---- The server's side ----

void Server::Impl::LoadMacLocked(const std::string& file) {
  if (mac_.Loaded) return;
  mac_.Loaded = true;
  if (file.empty()) return;
  auto text = base::ReadFile(file, kMaxMacReport);
  if (!text) return;
  auto j = base::ParseJSON(*text);
  if (!j || !j->is_object()) return;
  auto it = j->find("house_from_mac");
  if (it != j->end() && it->is_boolean()) mac_.House = it->get<bool>();
}

base::Error Server::Impl::WriteMacLocked(const std::string& file) {
  if (file.empty()) return {};
  base::Json j = base::Json::object();
  j["house_from_mac"] = mac_.House;
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  std::string dir = std::filesystem::path(file).parent_path().string();
  if (!dir.empty()) {
    if (base::Error err = base::EnsureDir(dir, 0755)) return err;
  }
  return base::WriteFileAtomic(file, *text, 0644);
}

std::string Server::Impl::CurrentMacFile() { return Live().srv_.MacFile; }

base::Json Server::Impl::MacNow() {
  // Read before the Mac state's lock: no lock of the server is taken under
  // another.
  std::map<std::string, std::string> words = MacWords(CurrentEdition());
  const base::Time now = Clk().Now();
  Impl& l = Live();
  // The app words its console check from the engine's own diagnosis.
  base::Json console = l.srv_.ConsoleReach();
  base::Json phones = l.srv_.PhoneReach();
  const std::string file = l.srv_.MacFile;
  base::MutexLock lock(l.mac_mu_);
  l.LoadMacLocked(file);
  base::Json j = base::Json::object();
  j["house_from_mac"] = l.mac_.House;
  j["report"] = l.mac_.Report ? base::Json(*l.mac_.Report) : base::Json(nullptr);
  const bool fresh = l.mac_.Report && now.Sub(l.mac_.Report->Received) < kMacFresh;
  j["fresh"] = fresh;
  j["attention"] = base::Json::array();
  if (fresh) {
    for (const auto& c : l.mac_.Report->Checks) {
      if (NeedsAttention(c)) j["attention"].push_back(base::Json(c));
    }
  }
  j["phones"] = std::move(phones);
  j["console"] = std::move(console);
  j["words"] = std::move(words);
  return j;
}

base::Error Server::Impl::SetMacHouse(bool on) {
  Impl& l = Live();
  const std::string file = l.srv_.MacFile;
  base::MutexLock lock(l.mac_mu_);
  l.LoadMacLocked(file);
  l.mac_.House = on;
  return l.WriteMacLocked(file);
}

void Server::Impl::RouteMac(httpd::Router& t) {
  t.Handle("GET /api/mac", [this](httpd::ResponseWriter& w, httpd::Request& r) { MacView(w, r); });
  t.Handle("POST /api/mac/report", [this](httpd::ResponseWriter& w, httpd::Request& r) { ReceiveMacReport(w, r); });
  t.Handle("POST /api/mac/house", [this](httpd::ResponseWriter& w, httpd::Request& r) { MacHouse(w, r); });
}

void Server::Impl::MacView(httpd::ResponseWriter& w, httpd::Request&) {
  base::Json now = MacNow();
  const auto& plan = Live().srv_.MacHouse;
  if (!plan) return WriteJSON(w, now);
  auto house = plan();
  if (!house) return WriteJSON(w, now);
  // The house-music fields follow the Mac's choice, before the report.
  base::Json j = base::Json::object();
  for (auto it = now.begin(); it != now.end(); ++it) {
    const bool fromMac = it.key() == "house_from_mac" && it.value().is_boolean() && it.value().get<bool>();
    j[it.key()] = std::move(it.value());
    if (it.key() != "house_from_mac") continue;
    if (fromMac) j["mac_house_ready"] = house->Ready;
    if (!house->USBWords.empty()) j["mac_house_usb"] = house->USBWords;
  }
  WriteJSON(w, j);
}

void Server::Impl::ReceiveMacReport(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!CurrentAppKey().empty() && !FromMacApp(r)) {
    return PlainError(w, "only the Tovanel app on this Mac reports its checks", 403);
  }
  auto body = r.ReadBody(kMaxMacReport);
  if (!body) return PlainError(w, "invalid JSON: " + body.error().Message(), 400);
  MacReport rep;
  if (base::Error err = base::DecodeJSONWith(*body, 0, [&](const base::Json& j) { j.get_to(rep); })) {
    return PlainError(w, "invalid JSON: " + err.Message(), 400);
  }
  std::vector<MacCheck> kept;
  for (auto& c : rep.Checks) {
    if (kept.size() == kMaxMacChecks) break;
    if (!c.ID.empty() && AcceptedState(c.State)) kept.push_back(std::move(c));
  }
  rep.Checks = std::move(kept);
  rep.Received = Clk().Now();

  std::string before, after = AttentionIDs(&rep);
  {
    Impl& l = Live();
    const std::string file = l.srv_.MacFile;
    base::MutexLock lock(l.mac_mu_);
    l.LoadMacLocked(file);
    before = AttentionIDs(l.mac_.Report ? &*l.mac_.Report : nullptr);
    l.mac_.Report = rep;
  }
  if (before != after) {
    Log().Info("admin: the Mac's self check", {{"mac", rep.Mac}, {"attention", after}});
  }
  WriteJSON(w, MacNow());
}

void Server::Impl::MacHouse(httpd::ResponseWriter& w, httpd::Request& r) {
  HouseRequest req;
  if (!Decode(w, r, req)) return;
  if (base::Error err = SetMacHouse(req.on)) {
    base::Json j = base::Json::object();
    j["error"] = err.Message();
    return WriteJSONStatus(w, 500, j);
  }
  Log().Info("admin: house music from the Mac", {{"on", req.on}, {"remote", r.Remote.String()}});
  WriteJSON(w, MacNow());
}

}  // namespace tovanel::admin
