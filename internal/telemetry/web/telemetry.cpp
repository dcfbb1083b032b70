// The privacy choice and what the web application reports: the Settings
// page's choice and what was sent (/api/privacy), the Mac app's toggle
// (/api/mac/privacy), the pages' own errors and page counts. Every route
// follows the run's one client, so a show's window reports as the live
// console does.

#include "internal/telemetry/web/web.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/telemetry/client.h"

namespace tovanel::telemetry::web {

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

std::shared_ptr<telemetry::Client> Tel(const Context& p) { return p.Client ? p.Client() : nullptr; }

void Privacy(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  admin::kit::WriteJSON(w, PrivacyView(Tel(p).get()));
}

void PrivacySet(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  PrivacyChoice req;
  // A body without the choice is no answer to the question.
  if (!admin::kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { j.get_to(req); })) return;
  std::shared_ptr<telemetry::Client> c = Tel(p);
  if (!c) return admin::kit::PlainError(w, kNoTelemetry, 404);
  telemetry::Prefs pref = c->Change(req.on);
  base::LoggerOr(p.Log).Info("admin: error reports and usage statistics",
                             {{"on", pref.On}, {"remote", r.Remote.String()}});
  admin::kit::WriteJSON(w, PrivacyView(c.get()));
}

void TelemetryError(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  UIErrorRequest req;
  // A page's stack may be long; the client cuts what it keeps.
  if (!admin::kit::DecodeWith(
          w, r, [&](const base::Json& j) { j.get_to(req); }, admin::kit::kMaxLargeBody))
    return;
  if (std::shared_ptr<telemetry::Client> c = Tel(p)) c->Report(TelemetryUIError(std::move(req)));
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void TelemetryView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (std::shared_ptr<telemetry::Client> c = Tel(p)) c->CountView();
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void MacPrivacy(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  admin::kit::WriteJSON(w, MacPrivacyView(Tel(p).get()));
}

void MacPrivacySet(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  PrivacyChoice req;
  // A body without the choice is no answer to the question.
  if (!admin::kit::DecodeFields(w, r, {"on"}, [&](const base::Json& j) { j.get_to(req); })) return;
  std::shared_ptr<telemetry::Client> c = Tel(p);
  if (!c) return admin::kit::PlainError(w, kNoTelemetry, 404);
  telemetry::Prefs pref = c->Change(req.on);
  base::LoggerOr(p.Log).Info("admin: error reports and usage statistics", {{"asked", pref.Asked}, {"on", pref.On}});
  admin::kit::WriteJSON(w, MacPrivacyView(c.get()));
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/privacy", mark::kNone, Privacy);
    on("POST /api/privacy", mark::kSettings, PrivacySet);
    on("POST /api/telemetry/error", mark::kNone, TelemetryError);
    on("POST /api/telemetry/view", mark::kNone, TelemetryView);
    on("GET /api/mac/privacy", mark::kNone, MacPrivacy);
    on("POST /api/mac/privacy", mark::kSettings, MacPrivacySet);
  };
}

}  // namespace tovanel::telemetry::web
