// The guides: the built-in ones listed (GET /api/guides; GET /guides goes to
// the page that lists them) and shown as
// pages or as their Markdown (GET /guides/{name}, /guides/{name}.md), their
// style sheet (GET /guides/guide.css), and a band's own guide beside its
// band file (GET /guides/band/{file...}). A band guide's path comes from
// the URL: the stage service refuses any that leaves the band file's
// folder, and every refusal is the plain 404 a missing page gets.

#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/guides/guides.h"
#include "internal/guides/web/web.h"
#include "internal/httpd/router.h"
#include "internal/stage/routing/routing.h"
#include "internal/stage/web/web.h"

namespace tovanel::guides::web {

std::string BandGuideLinks(std::string page, std::string_view file) {
  std::string up;
  const size_t levels = static_cast<size_t>(std::count(file.begin(), file.end(), '/')) + 1;
  for (size_t i = 0; i < levels; ++i) up += "../";
  // The bar's ways back up, then the sheet beside the guides.
  constexpr std::string_view kUp = "href=\"../";
  for (size_t at = page.find(kUp); at != std::string::npos && at < page.find("</header>"); at = page.find(kUp, at)) {
    at += std::string_view("href=\"").size();
    page.insert(at, up);
    at += up.size();
  }
  constexpr std::string_view kSheet = "href=\"guide.css\"";
  if (const size_t at = page.find(kSheet); at != std::string::npos) {
    page.insert(at + std::string_view("href=\"").size(), up);
  }
  return page;
}

namespace {

void Write(httpd::ResponseWriter& w, std::string_view type, std::string_view body) {
  w.Header().Set("Content-Type", std::string(type));
  w.WriteHeader(200);
  (void)w.Write(body);
}

void GuideList(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  admin::kit::WriteJSON(w, base::Json{{"guides", guides::List()}});
}

void GuideSheet(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  Write(w, "text/css; charset=utf-8", guides::StyleSheet());
}

// The list of guides is a page of the web application beside /guides.
void GuideIndex(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  w.Header().Set("Location", "guides.html");
  w.WriteHeader(303);
}

void GuidePage(const Context&, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name(r.PathValue("name"));
  const bool markdown = name.ends_with(".md");
  if (markdown) name.resize(name.size() - 3);
  auto md = guides::Get(name);
  if (!md) return admin::kit::PlainError(w, "404 page not found", 404);
  if (markdown) return Write(w, "text/markdown; charset=utf-8", *md);
  Write(w, "text/html; charset=utf-8", guides::Page(*md));
}

void BandGuidePage(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  const std::string file(r.PathValue("file"));
  auto md = stage::routing::BandGuide(*svc, file);
  if (!md) return admin::kit::PlainError(w, "404 page not found", 404);
  Write(w, "text/html; charset=utf-8", BandGuideLinks(guides::Page(*md), file));
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/guides", mark::kAnyPhone, GuideList);
    on("GET /guides", mark::kAnyPhone, GuideIndex);
    on("GET /guides/guide.css", mark::kAnyPhone, GuideSheet);
    on("GET /guides/{name}", mark::kAnyPhone, GuidePage);
    on("GET /guides/band/{file...}", mark::kAnyPhone, BandGuidePage);
  };
}

}  // namespace tovanel::guides::web
