// The start-up question's listener: while the engine waits to hear whether
// it stays on a virtual console, the admin listener answers nothing but the
// question, the two ways to answer it and the page that asks. The security
// layer stays in front, so a browser's answer needs the admin login
// whenever one is configured; the Mac app answers with its app key.

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/assets.h"
#include "internal/admin/server_impl.h"
#include "internal/mac/mac.h"
#include "internal/virtualwing/question.h"
#include "tovanel_version.h"

namespace tovanel::admin {

namespace {

constexpr std::string_view kStarting = "Tovanel is starting. It connects to a console in a few seconds.";
constexpr std::string_view kBadChoice = "Choose to stay on the virtual WING or connect to the real console";
constexpr size_t kMaxAnswer = 4096;

base::Json QuestionView(const virtualwing::Question& q) {
  base::Json j = base::Json::object();
  j["id"] = q.ID;
  j["copy"] = q.Copy;
  j["real"] = q.Real;
  j["edition"] = q.Edition;
  j["deadline"] = q.Deadline;
  return j;
}

// Whole seconds left, rounded up, so the page never shows 0 while waiting.
int64_t SecondsLeft(const virtualwing::Question& q) {
  auto left = q.Left();
  auto s = std::chrono::ceil<std::chrono::seconds>(left).count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

}  // namespace

void Server::Impl::StartupHealth(httpd::ResponseWriter& w, httpd::Request&) {
  const virtualwing::Question& q = *srv_.Startup;
  base::Json console = base::Json::object();
  console["host"] = "";
  console["reachable"] = false;
  console["last_check"] = base::Time{};
  base::Json st = base::Json::object();
  st["pending"] = true;
  for (auto [key, value] : {std::pair{"id", &q.ID}, {"copy", &q.Copy}, {"real", &q.Real}, {"edition", &q.Edition}}) {
    if (!value->empty()) st[key] = *value;
  }
  st["seconds_left"] = SecondsLeft(q);
  if (auto [answer, ok] = q.Answered(); ok) st["answered"] = answer;
  base::Json j = base::Json::object();
  j["console"] = std::move(console);
  j["version"] = build::kVersion;
  j["startup"] = std::move(st);
  kit::WriteJSON(w, j);
}

void Server::Impl::AnswerStartup(httpd::ResponseWriter& w, httpd::Request& r, bool mac) {
  if (mac && !mac::FromMacApp(r, srv_.AppKey))
    return kit::PlainError(w, "only the Tovanel app on this Mac answers here", 403);
  std::string choice;
  auto body = r.ReadBody(kMaxAnswer);
  if (!body) return kit::PlainError(w, "invalid JSON: " + body.error().Message(), 400);
  if (!kit::DecodeText(w, *body, "choice", [&](const base::Json& j) { base::ReadField(j, "choice", choice); })) return;
  if (choice != "stay" && choice != "connect") {
    base::Json j = base::Json::object();
    j["error"] = kBadChoice;
    return kit::WriteJSONStatus(w, 422, j);
  }
  std::string who = "the Mac app";
  if (!mac) {
    who = "a browser at " + kit::ClientIP(r).Address();
    if (auto creds = kit::BasicAuth(r)) who += " (" + creds->first + ")";
  }
  virtualwing::Question& q = *srv_.Startup;
  base::Json j = base::Json::object();
  j["ok"] = true;
  if (q.Answer(choice == "stay", who)) {
    j["stay"] = choice == "stay";
    j["restarting"] = true;
  } else {
    j["already"] = true;
    j["stay"] = q.Answered().first.Stay;
  }
  kit::WriteJSON(w, j);
}

httpd::Handler Server::Impl::StartupHandler() {
  auto t = std::make_shared<httpd::Router>();
  t->Handle("GET /api/virtual/startup", mark::kAnyPhone,
            [this](httpd::ResponseWriter& w, httpd::Request&) { kit::WriteJSON(w, QuestionView(*srv_.Startup)); });
  t->Handle("POST /api/virtual/startup", mark::kOperator,
            [this](httpd::ResponseWriter& w, httpd::Request& r) { AnswerStartup(w, r, false); });
  t->Handle("POST /api/mac/startup", mark::kOperator,
            [this](httpd::ResponseWriter& w, httpd::Request& r) { AnswerStartup(w, r, true); });
  auto starting = [this](httpd::ResponseWriter& w, httpd::Request&) {
    base::Json j = base::Json::object();
    j["error"] = kStarting;
    j["startup"] = QuestionView(*srv_.Startup);
    kit::WriteJSONStatus(w, 503, j);
  };
  // Per method, so that "GET /" below stays the page's and neither pattern
  // is wider than the other.
  for (std::string_view m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) t->Handle(fmt::format("{} /api/", m), mark::kNone, starting);
  // The page's own files (its script, style sheet, icon) are served as they
  // are; every page path asks the question, and the page is never kept, so
  // the engine's own pages load once the question is settled.
  t->Handle("GET /", mark::kNone, [](httpd::ResponseWriter& w, httpd::Request& r) {
    std::string_view name = std::string_view(r.Path).substr(1);
    if (!name.empty() && !name.ends_with(".html") && kit::ServeAsset(w, r, name, "no-cache")) return;
    if (!kit::ServeAsset(w, r, "startup.html", "no-store")) kit::PlainError(w, "404 page not found", 404);
  });
  return [t](httpd::ResponseWriter& w, httpd::Request& r) { t->Serve(w, r); };
}

}  // namespace tovanel::admin
