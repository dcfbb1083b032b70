// The band chooser's routes: the band files to choose from, putting one on
// stage, a draft from the console and the band builder. Putting a band on
// stage is one operation (stage::UseBand, then the quiet assignment) that
// the first connect's save shares.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"
#include "internal/texting/texting.h"

namespace tovanel::stage::roster::web {

namespace {

void Unprocessable(httpd::ResponseWriter& w, const base::Error& err) {
  admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
}

// The show-mode guard (when asked), the stage service and the body under
// the larger limit.
stage::Service* Prelude(const Context& p, httpd::ResponseWriter& w, httpd::Request& r,
                        const std::function<void(const base::Json&)>& fill, bool rack = true) {
  if (rack && stage::web::ShowMode(p.Stage.get(), w)) return nullptr;
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc || !admin::kit::DecodeWith(w, r, fill, admin::kit::kMaxLargeBody)) return nullptr;
  return svc;
}

void Bands(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  base::Json list = base::Json::array();
  for (const roster::Candidate& c : roster::BandFiles(*svc, BandRoots(HomeOf(p), *svc))) list.push_back(c);
  admin::kit::WriteJSON(w, base::Json{{"current", svc->File()}, {"candidates", std::move(list)}});
}

void Choose(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string file;
  stage::Service* svc = Prelude(p, w, r, [&](const base::Json& j) {
    if (auto it = j.find("file"); it != j.end() && it->is_string()) file = it->get<std::string>();
  });
  if (!svc) return;
  // Phones reach this too: only a file the chooser lists goes on stage
  // and into band.file, never any path a request names.
  if (base::Error why = ListedBand(HomeOf(p), *svc, file)) {
    return admin::kit::WriteJSONStatus(w, why == ErrNotListedBand ? 404 : 422, base::Json{{"error", why.Message()}});
  }
  auto [assigned, err] = UseBand(p, *svc, file, true);
  if (err) return Unprocessable(w, err);
  base::LoggerOr(p.Log).Info("admin: band chosen", {{"file", file}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"file", file}, {"assigned", assigned}});
}

void DraftRoute(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name;
  stage::Service* svc = Prelude(p, w, r, [&](const base::Json& j) {
    if (auto it = j.find("name"); it != j.end() && it->is_string()) name = it->get<std::string>();
  });
  if (!svc) return;
  auto path = roster::Draft(*svc, name, BandsDir(HomeOf(p)));
  if (!path) return Unprocessable(w, path.error());
  if (auto [assigned, err] = UseBand(p, *svc, *path, true); err) return Unprocessable(w, err);
  base::LoggerOr(p.Log).Info("admin: band drafted from the console",
                             {{"file", *path}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"file", *path}});
}

void BuildRoute(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = r.Query("preview") == "1";
  roster::BuildRequest req;
  stage::Service* svc = Prelude(
      p, w, r, [&](const base::Json& j) { j.get_to(req); }, !preview);
  if (!svc) return;
  auto [built, err] = roster::Build(*svc, req, BandsDir(HomeOf(p)), preview);
  base::Json assigned = nullptr;
  if (!err && !preview) std::tie(assigned, err) = UseBand(p, *svc, built->Path, true);
  if (err) {
    const int status = base::Is(err, stage::ErrBandExists) ? 409 : 422;
    return admin::kit::WriteJSONStatus(w, status,
                                  base::Json{{"error", err.Message()}, {"exists", built ? built->Exists : false}});
  }
  if (!preview && svc->People) {
    // Phones that don't read as a mobile number, or a failed save, are
    // skipped: the band is built either way. A save that failed is logged,
    // since the page believes the number was kept.
    for (const library::Player& pl : req.Players) {
      if (pl.Phone.empty()) continue;
      auto number = texting::Normalize(pl.Phone);
      if (!number || number->empty()) continue;
      if (base::Error err = svc->People->SetPhone(built->File.Band, pl.Name, *number)) {
        base::LoggerOr(p.Log).Warn("admin: a player's phone number wasn't saved",
                                   {{"band", built->File.Band}, {"player", pl.Name}, {"err", err}});
      }
    }
  }
  if (!preview) {
    base::LoggerOr(p.Log).Info("admin: band built", {{"band", built->File.Band},
                                                     {"players", static_cast<int64_t>(built->File.Musicians.size())},
                                                     {"channels", built->Channels},
                                                     {"file", built->Path},
                                                     {"remote", admin::kit::Remote(r)}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"built", *built}, {"assigned", assigned}});
}

}  // namespace

void RouteBands(Handlers& on) {
  on("GET /api/stage/bands", mark::kAnyPhone, Bands);
  on("POST /api/stage/band", mark::kOperator, Choose);
  on("POST /api/stage/draft", mark::kOperator, DraftRoute);
  on("POST /api/stage/build", mark::kOperator, BuildRoute);
}

BandHome HomeOf(const Context& c) {
  return {.BandFor = c.BandFor, .Config = c.Config ? c.Config() : nullptr, .BandsDir = c.BandsDir};
}

std::pair<base::Json, base::Error> UseBand(const Context& c, Service& svc, const std::string& path, bool assign) {
  if (base::Error err = roster::UseBand(svc, path, HomeOf(c))) return {nullptr, err};
  if (!assign) return {nullptr, {}};
  return {patch::AutoAssign(&svc, c.Log, "band put on stage"), {}};
}

}  // namespace tovanel::stage::roster::web
