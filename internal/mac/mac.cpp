/*
 * Decides whether a request comes from the Mac app, keeps the app's last report in memory and one
 * on/off flag in a JSON file, and builds the menu's view from both. A report is filtered and
 * stamped on arrival and then replaces the one before; it is gone after a restart, while the flag
 * is read back. Both share one mutex, and each method that takes it loads the file first, so a
 * late load can't overwrite a newer choice.
 */
#include "internal/mac/mac.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include <openssl/crypto.h>

#include "internal/base/files.h"
#include "internal/base/prefix.h"
#include "internal/base/record_json.h"

namespace tovanel::mac {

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

}  // namespace

// The same ids in another order give a different string, which a caller comparing two results sees
// as a change. Checks wifi in warning, disk ok and mic in problem give "wifi,mic".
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
  // Without this an empty key would match a request whose header value is empty, as both lengths
  // are 0.
  if (key.empty()) return false;
  // The app's own paths only: "/api/mac" and what lies below it, not
  // "/api/macros".
  if (r.Path != "/api/mac" && !r.Path.starts_with("/api/mac/")) return false;
  // The connection's own address, never a forwarding header's; an IPv4
  // address carried in IPv6 counts as itself.
  if (!r.Remote.IsValid() || !base::Unmap(r.Remote).IsLoopback()) return false;
  std::string_view sent = r.Header.Get("X-Tovanel-App");
  // The lengths must be equal before the bytes are compared, since key.size() bytes are read from
  // both. CRYPTO_memcmp takes the same time wherever the first difference lies.
  return sent.size() == key.size() && CRYPTO_memcmp(sent.data(), key.data(), key.size()) == 0;
}

// ---- The app's link ----

bool MacLink::FromApp(const httpd::Request& r) const { return FromMacApp(r, AppKey); }

void MacLink::loadLocked() {
  if (loaded_) return;
  // Set before the reading, so each early return below also counts as loaded.
  loaded_ = true;
  if (File.empty()) return;
  auto text = base::ReadFile(File, kMaxMacReport);
  if (!text) return;
  auto j = base::ParseJSON(*text);
  if (!j || !j->is_object()) return;
  auto it = j->find("house_from_mac");
  // A value of another type, such as the string "true", leaves the flag as it was; get<bool> would
  // throw on it.
  if (it != j->end() && it->is_boolean()) house_ = it->get<bool>();
}

base::Error MacLink::writeLocked() {
  // Without a file the flag lives in memory alone, and that counts as success.
  if (File.empty()) return {};
  base::Json j = base::Json::object();
  j["house_from_mac"] = house_;
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  std::string dir = std::filesystem::path(File).parent_path().string();
  if (!dir.empty()) {
    if (base::Error err = base::EnsureDir(dir, 0750)) return err;
  }
  return base::WriteFileAtomic(File, *text, 0640);
}

base::Json MacLink::MacNow() {
  // Read before the Mac state's lock: no other lock is taken under it.
  std::map<std::string, std::string> words = MacWords(Edition ? Edition() : "standard");
  const base::Time now = base::ClockOr(clock).Now();
  // The app words its console check from the engine's own diagnosis.
  base::Json console = ConsoleReach ? ConsoleReach() : base::Json(nullptr);
  base::Json phones = PhoneReach ? PhoneReach() : base::Json(nullptr);
  base::MutexLock lock(mu_);
  loadLocked();
  base::Json j = base::Json::object();
  j["house_from_mac"] = house_;
  j["report"] = report_ ? base::Json(*report_) : base::Json(nullptr);
  // The test of report_ comes first, so Received is not read without a report, and the loop below
  // may use report_ whenever fresh holds.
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
  loadLocked();
  // Set before the write, so a failed write returns its error while the new value stays in force
  // for this process.
  house_ = on;
  return writeLocked();
}

std::pair<std::string, std::string> MacLink::Receive(MacReport rep) {
  std::vector<MacCheck> kept;
  for (auto& c : rep.Checks) {
    if (kept.size() == kMaxMacChecks) break;
    if (!c.ID.empty() && AcceptedState(c.State)) kept.push_back(std::move(c));
  }
  rep.Checks = std::move(kept);
  rep.Received = base::ClockOr(clock).Now();
  std::string after = AttentionIDs(&rep);
  base::MutexLock lock(mu_);
  loadLocked();
  // Read under the same lock as the replacement, so reports arriving together each compare with
  // the one they replace.
  std::string before = AttentionIDs(report_ ? &*report_ : nullptr);
  report_ = std::move(rep);
  return {std::move(before), std::move(after)};
}

}  // namespace tovanel::mac
