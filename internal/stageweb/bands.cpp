// The band chooser's routes: the band files to choose from, putting one on
// stage, a draft from the console and the band builder. Putting a band on
// stage is one operation (UseBand) that the first connect's save shares.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/log.h"
#include "internal/settings/settings.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"
#include "internal/texting/texting.h"

namespace tovanel::stageweb {

namespace {

// Folder of the configuration file. Empty means there is no store, the store has no path, or the
// path is a bare file name without a folder, so a caller that must tell these apart checks Store
// itself.
std::string ConfigDir(const Web& web) {
  if (!web.Settings->Store || web.Settings->Store->Path.empty()) return "";
  return std::filesystem::path(web.Settings->Store->Path).parent_path().string();
}

void Unprocessable(httpd::ResponseWriter& w, const base::Error& err) {
  admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
}

// The show-mode guard (when asked), the stage service and the body under
// the larger limit.
stage::Service* Prelude(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r,
                        const std::function<void(const base::Json&)>& fill, bool rack = true) {
  // A null return ends the request: the handlers return at once and write nothing more. The guard
  // runs before the body is decoded, so a request refused in show mode never reaches fill.
  if (rack && detail::ShowMode(p.Stage.get(), w)) return nullptr;
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc || !admin::DecodeWith(w, r, fill, admin::kMaxLargeBody)) return nullptr;
  return svc;
}

void Bands(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  base::Json list = base::Json::array();
  for (const stage::Candidate& c : stage::Candidates(*svc, BandRoots(p, web, *svc))) list.push_back(c);
  admin::WriteJSON(w, base::Json{{"current", svc->File()}, {"candidates", std::move(list)}});
}

// A missing or non-string "file" leaves the name empty, which ListedBand refuses, so such a
// request gets the same 404 as an unlisted path.
void Choose(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string file;
  stage::Service* svc = Prelude(p, w, r, [&](const base::Json& j) {
    if (auto it = j.find("file"); it != j.end() && it->is_string()) file = it->get<std::string>();
  });
  if (!svc) return;
  // Phones reach this too: only a file the chooser lists goes on stage
  // and into band.file, never any path a request names.
  if (!detail::ListedBand(p, web, *svc, file)) {
    return admin::WriteJSONStatus(w, 404, base::Json{{"error", detail::kNotListed}});
  }
  auto [assigned, err] = UseBand(p, web, *svc, file, true);
  if (err) return Unprocessable(w, err);
  base::LoggerOr(web.Log).Info("admin: band chosen", {{"file", file}, {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"file", file}, {"assigned", assigned}});
}

void DraftRoute(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name;
  stage::Service* svc = Prelude(p, w, r, [&](const base::Json& j) {
    if (auto it = j.find("name"); it != j.end() && it->is_string()) name = it->get<std::string>();
  });
  if (!svc) return;
  auto path = stage::Draft(*svc, name, BandsDir(p, web));
  if (!path) return Unprocessable(w, path.error());
  // The drafted file goes on stage the same way as a chosen one. The assignment result is dropped
  // here; this answer carries just the path.
  if (auto [assigned, err] = UseBand(p, web, *svc, *path, true); err) return Unprocessable(w, err);
  base::LoggerOr(web.Log).Info("admin: band drafted from the console", {{"file", *path}, {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"file", *path}});
}

void BuildRoute(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  // Exactly "1" asks for a preview; any other value, "true" included, builds for real. A preview
  // also skips the show-mode guard, through the last argument to Prelude.
  const bool preview = r.Query("preview") == "1";
  stage::BuildRequest req;
  stage::Service* svc = Prelude(p, w, r, [&](const base::Json& j) { j.get_to(req); }, !preview);
  if (!svc) return;
  auto [built, err] = stage::Build(*svc, req, BandsDir(p, web), preview);
  base::Json assigned = nullptr;
  // std::tie writes into the existing assigned and err, so the one error branch below covers both
  // the build and putting the band on stage. built is dereferenced here because err is known to be
  // clear.
  if (!err && !preview) std::tie(assigned, err) = UseBand(p, web, *svc, built->Path, true);
  if (err) {
    // 409 tells the page that the band already exists, apart from other failures. built may be
    // empty after an error, hence the test before reading Exists.
    const int status = base::Is(err, stage::ErrBandExists) ? 409 : 422;
    return admin::WriteJSONStatus(w, status,
                                  base::Json{{"error", err.Message()}, {"exists", built ? built->Exists : false}});
  }
  if (!preview && svc->People) {
    // Phones that don't read as a mobile number, or a failed save, are
    // skipped: the band is built either way. A save that failed is logged,
    // since the page believes the number was kept.
    for (const library::Player& pl : req.Players) {
      // An empty phone is skipped rather than stored, so leaving the field blank doesn't clear a
      // number through this loop.
      if (pl.Phone.empty()) continue;
      auto number = texting::Normalize(pl.Phone);
      if (!number || number->empty()) continue;
      if (base::Error err = svc->People->SetPhone(built->File.Band, pl.Name, *number)) {
        base::LoggerOr(web.Log).Warn("admin: a player's phone number wasn't saved",
                                     {{"band", built->File.Band}, {"player", pl.Name}, {"err", err}});
      }
    }
  }
  if (!preview) {
    base::LoggerOr(web.Log).Info("admin: band built", {{"band", built->File.Band},
                                                       {"players", static_cast<int64_t>(built->File.Musicians.size())},
                                                       {"channels", built->Channels},
                                                       {"file", built->Path},
                                                       {"remote", detail::Remote(r)}});
  }
  // assigned stays null for a preview, since nothing was put on stage.
  admin::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"built", *built}, {"assigned", assigned}});
}

}  // namespace

// The pages' own folder wins if it is set and gives a non-empty answer. Otherwise it is "bands"
// beside the configuration file: /srv/stage/conf.json gives /srv/stage/bands. Without a
// configuration folder the result is relative to the working directory.
std::string BandsDir(const Pages& p, const Web& web) {
  if (p.BandsDir) {
    if (std::string dir = p.BandsDir(); !dir.empty()) return dir;
  }
  const std::string conf = ConfigDir(web);
  return conf.empty() ? "bands" : (std::filesystem::path(conf) / "bands").string();
}

// Folders searched for candidates: "bands" beside the configuration, the configuration folder
// itself, then the folder two levels above the band on stage, so /mnt/x/fri/band.json adds /mnt/x.
// A folder can appear twice, as when the current band already lives under the first root. With a
// store but no folder, "." stands in; with neither a store nor a current file the list is empty.
std::vector<std::string> BandRoots(const Pages&, const Web& web, const stage::Service& svc) {
  std::vector<std::string> roots;
  if (const std::string conf = ConfigDir(web); web.Settings->Store) {
    roots.push_back((std::filesystem::path(conf.empty() ? "." : conf) / "bands").string());
    roots.push_back(conf.empty() ? "." : conf);
  }
  if (const std::string file = svc.File(); !file.empty()) {
    roots.push_back(std::filesystem::path(file).parent_path().parent_path().string());
  }
  return roots;
}

// The order matters: load the file, record the choice, then switch the service. Each failure
// returns before SetBandFile, so a file that doesn't load or a choice that can't be saved leaves
// the service on its previous band. The JSON is the assignment result, or null when assign is
// false or an error is returned.
std::pair<base::Json, base::Error> UseBand(const Pages& p, const Web& web, stage::Service& svc,
                                           const std::string& path, bool assign) {
  band::Parsed parsed = band::Load(path);
  if (parsed.err) return {nullptr, parsed.err};
  if (!parsed.file) return {nullptr, base::NewError("band file " + path + " doesn't load")};
  if (p.BandFor) {
    // A planning session or a virtual console keeps its own copy and
    // leaves the live configuration alone.
    auto own = p.BandFor(path);
    if (!own) return {nullptr, own.error()};
    svc.SetBandFile(*own);
  } else {
    if (web.Settings->Store) {
      std::string keep = path;
      const std::string conf = ConfigDir(web);
      if (!conf.empty()) {
        // A band under the configuration folder is stored relative to it, so the folder can move
        // as a whole: with /srv/stage, /srv/stage/bands/fri/band.json is kept as
        // bands/fri/band.json. A path outside gives a result starting with "..", and mixing
        // absolute and relative paths gives an empty one; both keep the path as passed. The
        // comparison is textual and doesn't touch the disk.
        const auto rel = std::filesystem::path(path).lexically_relative(conf);
        if (!rel.empty() && rel.native().rfind("..", 0) != 0) keep = rel.string();
      }
      auto saved = web.Settings->Store->Patch([&](settings::Doc& doc) {
        // Indexing by a string key throws on JSON such as an array or a number, so a document that
        // isn't an object is replaced first. The value under "band" is then replaced whole, not
        // merged.
        if (!doc.is_object()) doc = base::Json::object();
        doc["band"] = base::Json{{"file", keep}};
      });
      if (!saved) return {nullptr, saved.error()};
    }
    // The service gets the path as passed, not the shortened form written to the configuration.
    svc.SetBandFile(path);
  }
  if (!assign) return {nullptr, {}};
  // Runs after the switch, because it works on the service, which must already hold the new band.
  return {detail::AutoAssign(&svc, web, "band put on stage"), {}};
}

namespace detail {

bool ListedBand(const Pages& p, const Web& web, const stage::Service& svc, const std::string& file) {
  // Must come before the comparison below: with no band on stage File() can be empty too, and an
  // empty request would then count as listed.
  if (file.empty()) return false;
  if (file == svc.File()) return true;
  for (const stage::Candidate& c : stage::Candidates(svc, BandRoots(p, web, svc))) {
    // Paths are compared as plain strings, so the request must repeat a candidate's path exactly;
    // another spelling of the same file is not found.
    if (c.Path == file) return true;
  }
  return false;
}

}  // namespace detail

void RouteBands(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar on(pages, web, t);
  on.On("GET /api/stage/bands", Bands);
  on.On("POST /api/stage/band", Choose);
  on.On("POST /api/stage/draft", DraftRoute);
  on.On("POST /api/stage/build", BuildRoute);
}

}  // namespace tovanel::stageweb
