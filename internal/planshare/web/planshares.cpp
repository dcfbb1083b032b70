// The plan-share routes: the view with the flags that say whether sharing
// works here, making and managing shares, the QR code of a kept code, and
// the plans received from others.

#include "internal/planshare/web/web.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/band/png.h"
#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/cloud/client.h"
#include "internal/cloud/http.h"
#include "internal/cloud/registry.h"
#include "internal/planning/manager.h"
#include "internal/serviceplan/service.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/floor/saved.h"

namespace tovanel::planshare::web {

// Named, not anonymous: this package's files share a unity build.
namespace sharepages {

using namespace std::chrono_literals;

// ShareEvents sorts before it applies this limit, so the latest dates are the ones that fall off.
constexpr size_t kMostEvents = 20;
// Both limits are laid over the request's own stop signal, so the call ends at whichever comes
// first: the request stopping or the time running out.
constexpr base::Duration kRefreshLimit = 20s;
constexpr base::Duration kMakeLimit = 90s;
constexpr std::string_view kNoPlanHere = "no such shared plan here";
constexpr std::string_view kPlainNotFound = "404 page not found";

// An adapter from the route's interface to the real service. It shares ownership, so the service
// lives as long as the routes that hold it, and it uses s_ without a check because PlanSharingOf
// refuses a null service.
class EngineSharing final : public PlanSharing {
 public:
  explicit EngineSharing(std::shared_ptr<planshare::Service> s) : s_(std::move(s)) {}
  // This is worked out afresh at each call, so a registration made or lost while the server runs
  // shows at the next request. A missing client, a client without a registry and a registry
  // without an identity all count as not registered.
  bool Registered() override {
    const cloud::Client* c = s_->Cloud.get();
    return c != nullptr && c->Registry && c->Registry->Identity().has_value();
  }
  planshare::View View() override { return s_->View(); }
  void Refresh(const base::Context& ctx) override { s_->Refresh(ctx); }
  base::Result<cloud::PlanShareMade> Share(const base::Context& ctx, std::string_view kind,
                                           const cloud::PlanShareRequest& req) override {
    return s_->Share(ctx, kind, req);
  }
  base::Result<cloud::PlanShareMade> Again(const base::Context& ctx, std::string_view id) override {
    return s_->Again(ctx, id);
  }
  base::Result<cloud::PlanShare> Extend(const base::Context& ctx, std::string_view id, base::Time ends) override {
    return s_->Extend(ctx, id, ends);
  }
  base::Error Revoke(const base::Context& ctx, std::string_view id) override { return s_->Revoke(ctx, id); }
  base::Result<planshare::Received> Shared(std::string_view id) override { return s_->Shared(id); }
  base::Error Seen(std::string_view id) override { return s_->Seen(id); }
  base::Error Forget(std::string_view id) override { return s_->Forget(id); }
  base::Result<stage::floor::SavedPlan> Copy(std::string_view id) override { return s_->Copy(id); }

 private:
  std::shared_ptr<planshare::Service> s_;
};

// The handlers are plain function pointers and can capture nothing, so whatever they need beyond
// the request must come in here. The routes of one router share one const copy.
struct Ctx {
  Context pages;

  std::string CloudName() const {
    if (!pages.CloudName.empty()) return pages.CloudName;
    std::string base = pages.Registry ? pages.Registry->Base : std::string();
    if (base.empty()) base = cloud::Site("");
    return cloud::HostOf(base);
  }
  std::string RegisterSentence() const { return fmt::format("Register this mixer on {} to share plans.", CloudName()); }
};

using Handler = void (*)(const Ctx&, httpd::ResponseWriter&, httpd::Request&);

// The stored lambda copies the shared_ptr, which keeps the Ctx alive for as long as the router
// keeps the route.
void On(httpd::Router& t, const std::shared_ptr<const Ctx>& c, const char* pattern, httpd::Marks marks, Handler h) {
  // A conflict is a bug of this file's patterns; the server reports it
  // through RouteErrors.
  (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
}

// The register flag sets this 403 apart for the page, which would otherwise have to read the
// sentence. Guard and ShareErr both answer through here, so the two ways of finding out look the
// same.
void RegisterFirst(const Ctx& c, httpd::ResponseWriter& w) {
  admin::kit::WriteJSONStatus(w, 403, base::Json{{"error", c.RegisterSentence()}, {"register", true}});
}

// The registration guard of the routes that ask the cloud service.
PlanSharing* Guard(const Ctx& c, httpd::ResponseWriter& w) {
  // A null return means the 403 is already written, so the caller must return at once and write
  // nothing more. The pointer is borrowed from c and is good for the length of the request.
  PlanSharing* s = c.pages.Sharing.get();
  if (s == nullptr || !s->Registered()) {
    RegisterFirst(c, w);
    return nullptr;
  }
  return s;
}

// Turns a failure of a cloud call into an answer. A registration can be refused by the cloud even
// after Guard let the request through, which is why ErrNotRegistered is handled again here.
void ShareErr(const Ctx& c, httpd::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, cloud::ErrNotRegistered)) return RegisterFirst(c, w);
  if (base::Is(err, cloud::ErrNotSetUp)) {
    const std::string name = c.CloudName();
    return admin::kit::WriteJSONStatus(
        w, 503,
        base::Json{{"error", fmt::format("Tovanel isn't connected to {}. Register this mixer in Settings → {}.", name, name)},
                   {"register", true}});
  }
  // Only a 4xx says something about the request itself, so it goes through unchanged: 409 stays
  // 409. Any other status becomes 502, so a 500 or a 302 from the cloud isn't taken for this
  // server's own failure or for a redirect.
  if (const auto* ps = base::As<cloud::ErrPlanStatus>(err)) {
    const int status = ps->Status >= 400 && ps->Status <= 499 ? ps->Status : 502;
    return admin::kit::WriteJSONStatus(w, status, base::Json{{"error", ps->Msg}});
  }
  admin::kit::Fail(w, err);
}

// Make and Again answer with the same fields, so a page can show a new code and a renewed one in
// the same way.
base::Json MadeAnswer(const cloud::PlanShareMade& m) {
  return base::Json{{"ok", true}, {"share", m.Share}, {"code", m.Code}, {"url", m.URL}, {"accept_url", m.AcceptURL}};
}

// The id (and for extend the end) of a share-id request.
bool ReadID(httpd::ResponseWriter& w, httpd::Request& r, std::string& id, std::string* ends = nullptr) {
  // False means DecodeWith has already answered the bad body, and the caller just returns. An
  // "ends" in the body is ignored unless the caller passes a place for it, as Extend does.
  return admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
    base::ReadField(j, "id", id);
    if (ends != nullptr) base::ReadField(j, "ends", *ends);
  });
}

// Year first with padded numbers, so that ShareEvents can compare dates as text. The day is the
// local one, not the UTC one.
std::string Today(const Ctx& c) { return base::ClockOr(c.pages.clock).Now().Local().Format("2006-01-02"); }

base::Json ViewOf(const Ctx& c) {
  base::Json j;
  PlanSharing* s = c.pages.Sharing.get();
  if (s != nullptr) {
    j = s->View();
  } else {
    // The same six keys that the service's view brings, so the page finds its lists here too,
    // empty or null.
    j = base::Json{{"registered", false},     {"connected", false}, {"made", base::Json::array()},
                   {"received", base::Json::array()}, {"waiting", nullptr}, {"sent", nullptr}};
  }
  bool available = false, reg = false;
  std::string note;
  // The missing registry is tested first because registering is no help there: such a server gets
  // the note but keeps register false. With a registry, it is either available or asks for a
  // registration, never both.
  if (!c.pages.Registry) {
    note = "Sharing works from the live console's Tovanel, not while planning a show.";
  } else if (s != nullptr && s->Registered()) {
    available = true;
  } else {
    reg = true;
    note = fmt::format("Register this mixer on {} to share plans. It takes a minute: you approve it there with your account.",
                       c.CloudName());
  }
  j["available"] = available;
  // The key is left out altogether when there is nothing to say, so its presence is the signal.
  if (!note.empty()) j["note"] = note;
  j["register"] = reg;
  j["events"] = base::Json::array();
  for (const ShareEvent& e : ShareEvents(c.pages, Today(c))) j["events"].push_back({{"title", e.Title}, {"date", e.Date}});
  j["service"] = c.pages.Registry ? c.pages.Registry->Base : std::string();
  return j;
}

void View(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Any text counts, so refresh=0 refreshes too, while refresh= does not. The refresh runs before
  // the view is built, so the answer holds what it brought; it returns no error, and the view is
  // answered either way.
  if (c.pages.Sharing && !r.Query("refresh").empty()) {
    c.pages.Sharing->Refresh(base::Context(r.Stop()).WithTimeout(kRefreshLimit));
  }
  admin::kit::WriteJSON(w, ViewOf(c));
}

void Make(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // The guard comes before the body is read, so an unregistered mixer gets the 403 even for a body
  // that can't be parsed.
  PlanSharing* s = Guard(c, w);
  if (s == nullptr) return;
  std::string kind;
  cloud::PlanShareRequest req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "kind", kind);
        base::ReadField(j, "how", req.How);
        base::ReadField(j, "label", req.Label);
        base::ReadField(j, "event", req.Event);
        base::ReadField(j, "event_date", req.EventDate);
        base::ReadField(j, "ends", req.Ends);
      })) {
    return;
  }
  // Exact match, checked before the cloud is asked: "Floorplan" with a capital is refused.
  if (kind != "floorplan" && kind != "stageplot") {
    return admin::kit::Fail(w, base::NewError("share the floorplan or the stage plot"));
  }
  // Whatever isn't "page" becomes "org", including a missing value or an unknown one such as
  // "venue", so the service sees just these two.
  if (req.How != "page") req.How = "org";
  auto made = s->Share(base::Context(r.Stop()).WithTimeout(kMakeLimit), kind, req);
  if (!made) return ShareErr(c, w, made.error());
  admin::kit::WriteJSON(w, MadeAnswer(*made));
}

void Again(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  PlanSharing* s = Guard(c, w);
  if (s == nullptr) return;
  std::string id;
  if (!ReadID(w, r, id)) return;
  auto made = s->Again(base::Context(r.Stop()), id);
  if (!made) return ShareErr(c, w, made.error());
  admin::kit::WriteJSON(w, MadeAnswer(*made));
}

void Extend(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  PlanSharing* s = Guard(c, w);
  if (s == nullptr) return;
  std::string id, ends;
  if (!ReadID(w, r, id, &ends)) return;
  // A bare day such as "2026-10-18" doesn't parse: RFC 3339 wants the time and the offset as well.
  // An empty or missing end lands here too, so the service isn't asked without a real time.
  auto at = base::ParseRFC3339(ends);
  if (!at) return admin::kit::Fail(w, base::NewError("choose the new end date"));
  auto got = s->Extend(base::Context(r.Stop()), id, *at);
  if (!got) return ShareErr(c, w, got.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"share", *got}});
}

void Revoke(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  PlanSharing* s = Guard(c, w);
  if (s == nullptr) return;
  std::string id;
  if (!ReadID(w, r, id)) return;
  // A base::Error is true when it holds a failure, so the body of this if is the error path.
  if (base::Error err = s->Revoke(base::Context(r.Stop()), id)) return ShareErr(c, w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void QR(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // There is no Guard here: the code is drawn from the view already held, so it can be shown
  // without a registration. The errors are plain text, since the answer is a picture and not JSON.
  PlanSharing* s = c.pages.Sharing.get();
  if (s == nullptr) return admin::kit::PlainError(w, kPlainNotFound, 404);
  const std::string id(r.Query("id"));
  std::string url;
  // The loop's reference to Made keeps the whole temporary view alive until the loop ends and no
  // longer, so url takes a copy of the link.
  for (const planshare::MadeShare& m : s->View().Made) {
    if (m.Share.ID == id && m.Code) {
      // A share for one organisation may come with its accept link alone.
      url = m.Code->URL.empty() ? m.Code->AcceptURL : m.Code->URL;
      break;
    }
  }
  // An unknown id, a share whose code is no longer kept and a code without any link all end here
  // with the same answer.
  if (url.empty()) return admin::kit::PlainError(w, "that share's QR code can't be used any more", 404);
  auto png = band::QRPNG(url, 8);
  if (!png) return admin::kit::PlainError(w, png.error().Message(), 500);
  w.Header().Set("Content-Type", "image/png");
  // The picture holds a working link, so browsers are told not to keep it: one shown again after a
  // revoke has to be asked for anew.
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*png);
}

void Received(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  PlanSharing* s = c.pages.Sharing.get();
  if (s == nullptr) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoPlanHere}});
  // Received plans are looked up without a registration. Whatever Shared refuses becomes a 404
  // with the service's own message.
  auto got = s->Shared(r.Query("id"));
  if (!got) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", got.error().Message()}});
  admin::kit::WriteJSON(w, *got);
}

// The photo of a received floorplan, only when it says it is an image.
std::optional<std::pair<std::string, std::string>> PhotoOf(std::string_view data) {
  // The data came from someone else, so every level is checked for presence and type before it is
  // used; nlohmann's get would throw on a wrong type. The iterators point into j, which has to
  // outlive them.
  auto j = base::ParseJSON(data);
  if (!j || !j->is_object()) return std::nullopt;
  const auto plan = j->find("plan");
  if (plan == j->end() || !plan->is_object()) return std::nullopt;
  const auto photo = plan->find("photo");
  if (photo == plan->end() || !photo->is_object()) return std::nullopt;
  const auto type = photo->find("type");
  const auto bytes = photo->find("data");
  if (type == photo->end() || !type->is_string() || bytes == photo->end() || !bytes->is_string()) return std::nullopt;
  const std::string t = type->get<std::string>();
  // The type is sent on as the Content-Type, so without this test a received plan could have its
  // bytes shown as a web page.
  if (!t.starts_with("image/")) return std::nullopt;
  auto raw = base::DecodeBase64(bytes->get<std::string>());
  if (!raw) return std::nullopt;
  return std::make_pair(t, std::move(*raw));
}

void Photo(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  PlanSharing* s = c.pages.Sharing.get();
  if (s == nullptr) return admin::kit::PlainError(w, kPlainNotFound, 404);
  auto got = s->Shared(r.Query("id"));
  if (!got) return admin::kit::PlainError(w, kPlainNotFound, 404);
  // Every failure on the way to the photo gives the same plain 404, whether the plan, the photo or
  // its encoding is at fault.
  auto photo = PhotoOf(got->Data);
  if (!photo) return admin::kit::PlainError(w, kPlainNotFound, 404);
  w.Header().Set("Content-Type", photo->first);
  // The browser may keep the photo for a minute, so a newer one or a forgotten plan can take that
  // long to show.
  w.Header().Set("Cache-Control", "private, max-age=60");
  // An SVG also has an image/ type and can carry scripts; this policy stops them, and any loading,
  // when the photo is opened on its own.
  w.Header().Set("Content-Security-Policy", "default-src 'none'");
  w.WriteHeader(200);
  (void)w.Write(photo->second);
}

using Action = std::function<base::Result<base::Json>(PlanSharing&, std::string_view id)>;

// The common path of Seen, Copy and Forget. The body is read before the service is looked for, so
// a broken body gets its own error even where there is no service. Refusals by the action go
// through Fail, unlike the 404 of Received.
void ReceivedAction(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r, const Action& act) {
  std::string id;
  if (!ReadID(w, r, id)) return;
  PlanSharing* s = c.pages.Sharing.get();
  if (s == nullptr) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoPlanHere}});
  auto result = act(*s, id);
  if (!result) return admin::kit::Fail(w, result.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"result", std::move(*result)}});
}

// Fits calls that return just an error to the Action type. Success becomes JSON null, so the
// answer still has its "result" key.
base::Result<base::Json> NoResult(base::Error err) {
  if (err) return std::unexpected(err);
  return base::Json(nullptr);
}

void Seen(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  ReceivedAction(c, w, r, [](PlanSharing& s, std::string_view id) { return NoResult(s.Seen(id)); });
}

void Copy(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // The return type is spelled out because the two returns have different types, and the compiler
  // couldn't deduce one for both.
  ReceivedAction(c, w, r, [](PlanSharing& s, std::string_view id) -> base::Result<base::Json> {
    auto saved = s.Copy(id);
    if (!saved) return std::unexpected(saved.error());
    return base::Json(*saved);
  });
}

void Forget(const Ctx& c, httpd::ResponseWriter& w, httpd::Request& r) {
  ReceivedAction(c, w, r, [](PlanSharing& s, std::string_view id) { return NoResult(s.Forget(id)); });
}

}  // namespace sharepages

// Null in gives null out, and the handlers take a null Sharing to mean that there is no plan-share
// service.
std::shared_ptr<PlanSharing> PlanSharingOf(std::shared_ptr<planshare::Service> shares) {
  if (!shares) return nullptr;
  return std::make_shared<sharepages::EngineSharing>(std::move(shares));
}

// Collects, drops doubles, sorts and then cuts, in that order. today must be written like
// "2026-10-01", since dates are compared as text; an event of that very day still counts, and one
// without a date sorts before it and is left out.
std::vector<ShareEvent> ShareEvents(const Context& pages, std::string_view today) {
  std::vector<ShareEvent> all;
  if (pages.Planning) {
    for (const planning::ShowView& s : pages.Planning->Status().Shows) {
      if (!s.Template && s.Date >= today && !s.Name.empty()) all.push_back({s.Name, s.Date});
    }
  }
  if (pages.Services) {
    // If the service plans can't be read they are left out, and the shows are still offered.
    if (auto v = pages.Services->View()) {
      for (const serviceplan::Service& s : v->Services) {
        if (s.Kind != "rehearsal" && s.Date >= today && !s.Title.empty()) all.push_back({s.Title, s.Date});
      }
    }
  }
  // The same title on the same day counts once, so a "Gala" that is both a planned show and a
  // service plan appears a single time. The same title on another day stays.
  std::set<std::pair<std::string, std::string>> seen;
  std::vector<ShareEvent> out;
  for (ShareEvent& e : all) {
    // The key is copied into the set before the event is moved out, so the order inside this line
    // matters.
    if (seen.insert({e.Date, e.Title}).second) out.push_back(std::move(e));
  }
  // Stable, so events of one day keep the order they were collected in: shows first, then
  // services.
  std::stable_sort(out.begin(), out.end(), [](const ShareEvent& a, const ShareEvent& b) { return a.Date < b.Date; });
  if (out.size() > sharepages::kMostEvents) out.resize(sharepages::kMostEvents);
  return out;
}

admin::kit::RouteGroup Register(Context c) {
  // The group keeps its own copy of the pages and builds a new Ctx each time it is run on a
  // router. Replacing a pointer in the caller's Context afterwards doesn't reach routes already
  // registered.
  return [pages = std::move(c)](httpd::Router& t) {
    namespace sp = sharepages;
    auto c = std::make_shared<const sp::Ctx>(sp::Ctx{.pages = pages});
    sp::On(t, c, "GET /api/plan-shares", mark::kSecret, sp::View);
    sp::On(t, c, "POST /api/plan-shares", mark::kSecret, sp::Make);
    sp::On(t, c, "POST /api/plan-shares/again", mark::kSecret, sp::Again);
    sp::On(t, c, "POST /api/plan-shares/extend", mark::kSecret, sp::Extend);
    sp::On(t, c, "POST /api/plan-shares/revoke", mark::kNone, sp::Revoke);
    sp::On(t, c, "GET /api/plan-shares/qr", mark::kSecret, sp::QR);
    sp::On(t, c, "GET /api/plan-shares/received", mark::kAnyPhone, sp::Received);
    sp::On(t, c, "GET /api/plan-shares/received/photo", mark::kAnyPhone, sp::Photo);
    sp::On(t, c, "POST /api/plan-shares/received/seen", mark::kNone, sp::Seen);
    sp::On(t, c, "POST /api/plan-shares/received/copy", mark::kNone, sp::Copy);
    sp::On(t, c, "POST /api/plan-shares/received/forget", mark::kNone, sp::Forget);
  };
}

}  // namespace tovanel::planshare::web
