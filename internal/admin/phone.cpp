#include "internal/admin/phone.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/reach.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

monitor::Console MonitorConsole(const monitor::Monitor& mon) { return mon.Status().Console; }

std::vector<std::string_view> Segments(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

}  // namespace

monitor::Console (*ConsoleStatus)(const monitor::Monitor& mon) = MonitorConsole;

void to_json(base::Json& j, const PhoneConsole& c) {
  j = base::Json::object();
  j["reachable"] = c.Reachable;
  j["reading"] = c.Reading;
  j["pct"] = c.Pct;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& PhoneWrites() {
  static const auto* table = [] {
    std::vector<std::string> band = {"/api/stage/apply", "/api/stage/impact", "/api/stage/undo",
                                     "/api/changes/undo", "/api/tempo/tap",  "/api/tempo/plan",
                                     "/api/tempo/set"};
    std::vector<std::string> volunteer = {
        "/api/stage/apply",  "/api/stage/impact", "/api/stage/undo",     "/api/changes/undo",
        "/api/macros/go",    "/api/macros/back",  "/api/macros/finish",  "/api/macros/*/run",
        "/api/macros/*/next", "/api/tempo/tap",   "/api/tempo/plan",     "/api/tempo/set",
        "/api/golive/go",    "/api/golive/press", "/api/golive/step",    "/api/golive/lead",
        "/api/stage/rooms/set", "/api/stage/house/transport"};
    return new std::map<std::string, std::vector<std::string>, std::less<>>{{"band", std::move(band)},
                                                                            {"volunteer", std::move(volunteer)}};
  }();
  return *table;
}

bool Matches(std::string_view pattern, std::string_view path) {
  auto want = Segments(pattern);
  auto got = Segments(path);
  if (want.size() != got.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "*" && want[i] != got[i]) return false;
  }
  return true;
}

bool PhoneMayPost(std::string_view role, std::string_view path) {
  const auto& table = PhoneWrites();
  auto it = table.find(role);
  if (it == table.end()) return false;
  for (const auto& p : it->second) {
    if (Matches(p, path)) return true;
  }
  return false;
}

std::span<const std::string_view> PhoneNever() {
  static constexpr std::string_view kNever[] = {
      "/mcp",          "/api/settings",       "/api/register",         "/api/restart",
      "/api/profiles", "/api/clients",        "/api/sessions",         "/api/pair",
      "/api/osc",      "/api/osc.jsonl",      "/api/history.jsonl",    "/api/policy/test",
      "/api/stage/people", "/api/stage/outbox", "/api/stage/musician", "/api/services/contacts",
      "/api/handoff/link", "/api/handoff/qr",  "/api/setup/interfaces", "/api/setup/scan",
      "/api/setup/test", "/api/privacy",       "/api/telemetry",        "/api/mac/privacy"};
  return kNever;
}

std::span<const std::string_view> PhoneOperatorNot() {
  static constexpr std::string_view kNot[] = {
      "/api/edition",       "/api/backups/restore", "/api/backups/restore-diff", "/api/backups/delete",
      "/api/handoff",       "/api/festival/handoff", "/api/library/submit",     "/api/macros/lock",
      "/api/golive/panel",  "/api/sourcetypes",     "/api/updates",            "/api/plan-shares"};
  return kNot;
}

bool Covers(std::string_view prefix, std::string_view path) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

namespace {

bool AnyCovers(std::span<const std::string_view> prefixes, std::string_view path) {
  for (std::string_view p : prefixes) {
    if (Covers(p, path)) return true;
  }
  return false;
}

// An operator's phone may switch show mode on, never off: the rack stays
// locked against it.
bool SwitchesOn(std::string_view body) {
  auto j = base::Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto it = j.find("on");
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool PhoneMay(std::string_view role, std::string_view method, std::string_view path, std::string_view body) {
  if (!path.starts_with("/api/") && !path.starts_with("/guides/")) return false;
  if (AnyCovers(PhoneNever(), path)) return false;
  if (method == "GET") return true;
  if (method != "POST") return false;
  if (role == "operator") {
    if (AnyCovers(PhoneOperatorNot(), path)) return false;
    return path != "/api/show" || SwitchesOn(body);
  }
  if (role == "readonly") return false;
  return PhoneMayPost(role, path);
}

std::pair<std::vector<std::string>, std::vector<std::string>> MixesOf(const std::vector<BandMix>& mixes,
                                                                      std::string_view name) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  std::string_view who = base::TrimSpace(name);
  if (who.empty()) return out;
  for (const BandMix& m : mixes) {
    if (!base::EqualFold(m.Name, who)) continue;
    out.first.push_back(m.Path);
    out.second.push_back(m.Mix);
  }
  return out;
}

std::string NoMixWords(std::string_view name) {
  if (base::TrimSpace(name).empty()) return "a band member's phone changes only one person's monitor mix: choose whose";
  return std::string(name) + " doesn't have a monitor mix of their own yet, so a band member's phone would change nothing";
}

PhoneConsole ConsoleWatch::PhoneConsoleNow() const {
  PhoneConsole out;
  if (Monitor) {
    monitor::Console c = ConsoleStatus(*Monitor);
    // Until the first probe nothing says the console is away.
    if (!c.LastCheck.IsZero()) out.Reachable = c.Reachable;
  }
  if (State) {
    state::Readiness ready = State->Readiness();
    out.Reading = !ready.Complete;
    out.Pct = ready.Percent;
  }
  return out;
}

bool ConsoleWatch::MixerAway(httpd::ResponseWriter& w) const {
  PhoneConsole c = PhoneConsoleNow();
  if (c.Reachable) return false;
  WriteJSONStatus(w, 503, base::Json{{"error", kMixerAway}, {"console", c}});
  return true;
}

}  // namespace tovanel::admin
