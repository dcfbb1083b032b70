/*
 * Keeps the Mac app's last self-check report and one stored boolean, and serves both under
 * "/api/mac". A posted report is decoded, filtered, stamped with its arrival time and swapped in
 * by Receive, which hands back the attention ids from before and after so that the route logs a
 * change and not each report. MacNow builds the view that the GET route and both POST routes
 * answer with. The report and the setting are shared between requests under mu_, and a method
 * whose name ends in Locked expects its caller to hold that lock.
 */
#include "internal/admin/mac.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include <openssl/crypto.h>

#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/phone_links.h"
#include "internal/admin/reach.h"
#include "internal/admin/settings.h"
#include "internal/admin/tries.h"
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

// Checks a "ok", b "warning" and c "problem" give "b,c". A null report and a report without such
// checks both give "", so a first report with nothing wrong does not count as a change.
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

bool FromMacApp(const httpd::Request& r, std::string_view key) {
  // An empty key would match an empty header value, since a comparison of zero bytes succeeds.
  if (key.empty()) return false;
  // The app's own paths only: "/api/mac" and what lies below it, not
  // "/api/macros".
  if (r.Path != "/api/mac" && !r.Path.starts_with("/api/mac/")) return false;
  if (!ClientIP(r).IsLoopback()) return false;
  std::string_view sent = r.Header.Get("X-Tovanel-App");
  // The sizes are compared first because CRYPTO_memcmp reads key.size() bytes from both sides. Its
  // running time does not depend on where the bytes differ.
  return sent.size() == key.size() && CRYPTO_memcmp(sent.data(), key.data(), key.size()) == 0;
}

// ---- The app's link ----

bool MacLink::FromApp(const httpd::Request& r) const { return FromMacApp(r, AppKey); }

// Reads the setting on first use. Any early return leaves house_ as it was, so a missing,
// unreadable or malformed file means the value from before the load.
void MacLink::loadLocked() {
  if (loaded_) return;
  // Set before the read, so a file that can't be used is not tried again on each request.
  loaded_ = true;
  if (File.empty()) return;
  auto text = base::ReadFile(File, kMaxMacReport);
  if (!text) return;
  auto j = base::ParseJSON(*text);
  if (!j || !j->is_object()) return;
  auto it = j->find("house_from_mac");
  // The type is tested first because get<bool>() throws on a value that is not a boolean.
  if (it != j->end() && it->is_boolean()) house_ = it->get<bool>();
}

base::Error MacLink::writeLocked() {
  // Without a file name the setting lives in memory, and that counts as success.
  if (File.empty()) return {};
  base::Json j = base::Json::object();
  j["house_from_mac"] = house_;
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  // A bare "mac.json" has an empty parent path, and then there is no directory to make.
  std::string dir = std::filesystem::path(File).parent_path().string();
  if (!dir.empty()) {
    if (base::Error err = base::EnsureDir(dir, 0750)) return err;
  }
  return base::WriteFileAtomic(File, *text, 0640);
}

base::Json MacLink::MacNow() {
  // Read before the Mac state's lock: no other lock is taken under it.
  std::map<std::string, std::string> words = MacWords(Settings ? Settings->CurrentEdition() : "standard");
  const base::Time now = base::ClockOr(clock).Now();
  // The app words its console check from the engine's own diagnosis.
  base::Json console = Console ? base::Json(Console->ConsoleReach()) : base::Json(ConsoleReachView{});
  base::Json phones = Phones ? Phones->PhoneReach() : PhoneLinks().PhoneReach();
  base::MutexLock lock(mu_);
  loadLocked();
  base::Json j = base::Json::object();
  j["house_from_mac"] = house_;
  // Before the first report the field is null, not left out.
  j["report"] = report_ ? base::Json(*report_) : base::Json(nullptr);
  // A report 179 seconds old is fresh; at exactly 180 seconds it no longer is. A stale report is
  // still shown under "report", but its checks no longer fill "attention", which stays an empty
  // list.
  const bool fresh = report_ && now.Sub(report_->Received) < kMacFresh;
  j["fresh"] = fresh;
  j["attention"] = base::Json::array();
  if (fresh) {
    for (const auto& c : report_->Checks) {
      if (NeedsAttention(c)) j["attention"].push_back(base::Json(c));
    }
  }
  j["phones"] = std::move(phones);
  j["console"] = std::move(console);
  j["words"] = std::move(words);
  return j;
}

base::Error MacLink::SetMacHouse(bool on) {
  base::MutexLock lock(mu_);
  // Loaded before the change: otherwise the first later load would put the file's old value over
  // the new one.
  loadLocked();
  house_ = on;
  return writeLocked();
}

// Reading the old ids and storing the new report happen under one lock, so of two reports arriving
// together each is compared with the one it really replaced.
std::pair<std::string, std::string> MacLink::Receive(MacReport rep) {
  std::string after = AttentionIDs(&rep);
  base::MutexLock lock(mu_);
  loadLocked();
  std::string before = AttentionIDs(report_ ? &*report_ : nullptr);
  report_ = std::move(rep);
  return {std::move(before), std::move(after)};
}

// ---- The routes ----

namespace {

void MacView(const MacPages& p, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json now = p.Mac->MacNow();
  const auto& plan = p.Mac->House;
  // House is an optional callback that may also return nothing. In both cases the plain view goes
  // out.
  if (!plan) return kit::WriteJSON(w, now);
  auto house = plan();
  if (!house) return kit::WriteJSON(w, now);
  // The house-music fields follow the Mac's choice, before the report.
  base::Json j = base::Json::object();
  // The object is rebuilt key by key so that the extra fields are inserted right after
  // "house_from_mac" and not at the end.
  for (auto it = now.begin(); it != now.end(); ++it) {
    // Read before the next line moves the value out.
    const bool fromMac = it.key() == "house_from_mac" && it.value().is_boolean() && it.value().get<bool>();
    j[it.key()] = std::move(it.value());
    if (it.key() != "house_from_mac") continue;
    if (fromMac) j["mac_house_ready"] = house->Ready;
    if (!house->USBWords.empty()) j["mac_house_usb"] = house->USBWords;
  }
  kit::WriteJSON(w, j);
}

void ReceiveMacReport(const MacPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // FromApp refuses when the key is empty, so without the first test an engine with no app key
  // would turn down each report.
  if (!p.Mac->AppKey.empty() && !p.Mac->FromApp(r)) {
    return kit::PlainError(w, "only the Tovanel app on this Mac reports its checks", 403);
  }
  MacReport rep;
  // A body of none of the report's fields would wipe the one the app sent.
  if (!kit::DecodeFields(w, r, {"mac", "app", "engine", "checks"}, [&](const base::Json& j) { j.get_to(rep); },
                    kMaxMacReport)) {
    return;
  }
  // Checks with an empty id or an unknown state are dropped without an error. The limit counts the
  // kept ones: of 25 checks with 5 unusable, the other 20 all stay.
  std::vector<MacCheck> kept;
  for (auto& c : rep.Checks) {
    if (kept.size() == kMaxMacChecks) break;
    if (!c.ID.empty() && AcceptedState(c.State)) kept.push_back(std::move(c));
  }
  rep.Checks = std::move(kept);
  // Overwrites whatever "received" the body carried, so freshness is measured on the engine's
  // clock alone.
  rep.Received = base::ClockOr(p.Mac->clock).Now();
  // Copied for the log line, because rep is moved away in the next call.
  const std::string mac = rep.Mac;
  auto [before, after] = p.Mac->Receive(std::move(rep));
  if (before != after) {
    base::LoggerOr(p.Log).Info("admin: the Mac's self check", {{"mac", mac}, {"attention", after}});
  }
  kit::WriteJSON(w, p.Mac->MacNow());
}

void MacHouse(const MacPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  HouseRequest req;
  if (!kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { j.get_to(req); })) return;
  if (base::Error err = p.Mac->SetMacHouse(req.on)) {
    base::Json j = base::Json::object();
    j["error"] = kit::ErrorText(err);
    return kit::WriteJSONStatus(w, 500, j);
  }
  base::LoggerOr(p.Log).Info("admin: house music from the Mac", {{"on", req.on}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, p.Mac->MacNow());
}

}  // namespace

kit::RouteGroup MacRoutes(MacPages pages) {
  // The returned function owns pages, so it can run after MacRoutes has returned.
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<MacPages> on(pages, t);
    on("GET /api/mac", mark::kAnyPhone, MacView);
    on("POST /api/mac/report", mark::kOperator, ReceiveMacReport);
    on("POST /api/mac/house", mark::kOperator, MacHouse);
  };
}

}  // namespace tovanel::admin
