// The privacy choice and what the web application reports: the Settings
// page's choice and what was sent (/api/privacy), the Mac app's toggle
// (/api/mac/privacy), the pages' own errors and page counts, and what the
// telemetry client asks of the web server's side (its install record, its
// counts and the names its reports must not carry). Every route follows the
// run's one client, so a show's window reports as the live console does.

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/settings.h"
#include "internal/admin/telemetry.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/serviceplan/contacts.h"
#include "internal/state/cache.h"
#include "internal/telemetry/client.h"
#include "tovanel_version.h"

namespace tovanel::admin {

namespace {

constexpr std::string_view kNoTelemetry = "install counts and error reports aren't available in this copy of Tovanel";

struct PrivacyChoice {
  std::optional<bool> on;
};
void from_json(const base::Json& j, PrivacyChoice& r) { base::ReadField(j, "on", r.on); }

struct UIErrorRequest {
  std::string area, type, message, stack;
};
void from_json(const base::Json& j, UIErrorRequest& r) {
  base::ReadField(j, "area", r.area);
  base::ReadField(j, "type", r.type);
  base::ReadField(j, "message", r.message);
  base::ReadField(j, "stack", r.stack);
}

// A page's address in a stack names this engine's host and port, and its
// assets carry a version query: neither says anything about the error.
const RE2& PageOrigin() {
  static const RE2 re(R"((?:https?|wss?)://[^/\s)]+/)");
  return re;
}
const RE2& AssetVersion() {
  static const RE2 re(R"(\?v=[^:\s)]*)");
  return re;
}
const RE2& NotAreaChar() {
  static const RE2 re("[^a-z0-9-]");
  return re;
}

std::string WithoutPageAddresses(std::string text) {
  RE2::GlobalReplace(&text, PageOrigin(), "/");
  RE2::GlobalReplace(&text, AssetVersion(), "");
  return text;
}

// A page's error as the client takes it: the addresses gone, the area one
// lower-case word.
telemetry::Report TelemetryUIError(UIErrorRequest req) {
  std::string area = base::ToLower(req.area);
  RE2::GlobalReplace(&area, NotAreaChar(), "");
  return telemetry::Report{.Source = "ui",
                           .Area = std::move(area),
                           .Type = WithoutPageAddresses(std::move(req.type)),
                           .Message = WithoutPageAddresses(std::move(req.message)),
                           .Stack = WithoutPageAddresses(std::move(req.stack))};
}

// The privacy page's view: enabled, then the client's own keys.
base::Json PrivacyView(telemetry::Client* c) {
  base::Json j = base::Json::object();
  j["enabled"] = c != nullptr;
  if (c == nullptr) return j;
  if (auto v = base::ParseJSON(c->View().JSON())) {
    for (auto& [k, val] : v->items()) j[k] = val;
  }
  return j;
}

// The Mac app's toggle: three switches, all false without a client.
base::Json MacPrivacyView(telemetry::Client* c) {
  if (c == nullptr) return base::Json{{"enabled", false}, {"asked", false}, {"on", false}};
  telemetry::Prefs p = c->Prefs();
  return base::Json{{"enabled", true}, {"asked", p.Asked}, {"on", p.On}};
}

// The console models as telemetry names them.
std::string TelemetryModelName(std::string_view hardware, std::string_view model) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"wing", "WING"}, {"wing-compact", "Compact"}, {"wing-rack", "Rack"}};
  for (std::string_view key : {hardware, model}) {
    if (auto it = names.find(base::ToLower(key)); it != names.end()) return it->second;
  }
  return std::string(model);
}

}  // namespace

// ---- What the client asks ----

std::shared_ptr<telemetry::Client> Telemetry::Now() const { return Client ? Client() : nullptr; }

telemetry::Info Telemetry::TelemetryInfo() const {
  telemetry::Info info{.Version = build::kVersion, .Edition = Settings ? Settings->CurrentEdition() : "standard"};
  if (Monitor) {
    auto [id, known] = Monitor->ConsoleIdentity();
    if (known) {
      info.ConsoleModel = TelemetryModelName(id.Hardware, id.Model);
      info.Firmware = id.Firmware;
    }
  }
  return info;
}

std::map<std::string, int64_t> Telemetry::TelemetryCounts() const {
  return {{"channels_in_use", ChannelsInUse ? ChannelsInUse() : 0},
          {"phones_paired", PhonesPaired ? PhonesPaired() : 0}};
}

std::vector<std::string> Telemetry::TelemetryNames() const {
  std::vector<std::string> out;
  if (State) {
    State->Each([&](const std::string& path, const state::Value& v) {
      if (!path.ends_with("/name")) return;
      if (const auto* s = std::get_if<std::string>(&v.Value); s != nullptr && !s->empty()) out.push_back(*s);
    });
  }
  if (BandPeople) {
    for (std::string& n : BandPeople()) out.push_back(std::move(n));
  }
  if (Contacts) {
    if (auto cards = Contacts->All()) {
      for (const auto& [name, card] : *cards) out.push_back(card.Name.empty() ? name : card.Name);
    }
  }
  if (Monitor) {
    if (std::string name = Monitor->ConsoleIdentity().first.Name; !name.empty()) out.push_back(std::move(name));
  }
  return out;
}

// ---- The routes ----

namespace {

std::shared_ptr<telemetry::Client> Tel(const TelemetryPages& p) { return p.Telemetry ? p.Telemetry->Now() : nullptr; }

void Privacy(const TelemetryPages& p, httpd::ResponseWriter& w, httpd::Request&) {
  kit::WriteJSON(w, PrivacyView(Tel(p).get()));
}

void PrivacySet(const TelemetryPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  PrivacyChoice req;
  // A body without the choice is no answer to the question.
  if (!kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { j.get_to(req); })) return;
  std::shared_ptr<telemetry::Client> c = Tel(p);
  if (!c) return kit::PlainError(w, kNoTelemetry, 404);
  telemetry::Prefs pref = c->Change(req.on);
  base::LoggerOr(p.Log).Info("admin: error reports and usage statistics",
                             {{"on", pref.On}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, PrivacyView(c.get()));
}

void TelemetryError(const TelemetryPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  UIErrorRequest req;
  // A page's stack may be long; the client cuts what it keeps.
  if (!kit::DecodeWith(
          w, r, [&](const base::Json& j) { j.get_to(req); }, kit::kMaxLargeBody))
    return;
  if (std::shared_ptr<telemetry::Client> c = Tel(p)) c->Report(TelemetryUIError(std::move(req)));
  kit::WriteJSON(w, base::Json{{"ok", true}});
}

void TelemetryView(const TelemetryPages& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (std::shared_ptr<telemetry::Client> c = Tel(p)) c->CountView();
  kit::WriteJSON(w, base::Json{{"ok", true}});
}

void MacPrivacy(const TelemetryPages& p, httpd::ResponseWriter& w, httpd::Request&) {
  kit::WriteJSON(w, MacPrivacyView(Tel(p).get()));
}

void MacPrivacySet(const TelemetryPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  PrivacyChoice req;
  // A body without the choice is no answer to the question.
  if (!kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { j.get_to(req); })) return;
  std::shared_ptr<telemetry::Client> c = Tel(p);
  if (!c) return kit::PlainError(w, kNoTelemetry, 404);
  telemetry::Prefs pref = c->Change(req.on);
  base::LoggerOr(p.Log).Info("admin: error reports and usage statistics", {{"asked", pref.Asked}, {"on", pref.On}});
  kit::WriteJSON(w, MacPrivacyView(c.get()));
}

}  // namespace

kit::RouteGroup TelemetryRoutes(TelemetryPages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<TelemetryPages> on(pages, t);
    on("GET /api/privacy", mark::kNone, Privacy);
    on("POST /api/privacy", mark::kSettings, PrivacySet);
    on("POST /api/telemetry/error", mark::kNone, TelemetryError);
    on("POST /api/telemetry/view", mark::kNone, TelemetryView);
    on("GET /api/mac/privacy", mark::kNone, MacPrivacy);
    on("POST /api/mac/privacy", mark::kSettings, MacPrivacySet);
  };
}

}  // namespace tovanel::admin
