// One source out of the band and back, playback channels, and the venue's
// own mics, from the stage page. Every change but a restore can be asked
// for as a preview (?preview=1), answered while the rack is locked and
// saving nothing; none of them touches the console.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/admin/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/playback.h"
#include "internal/stage/removal.h"
#include "internal/stage/roster.h"
#include "internal/stage/venuemics.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

using detail::Preview;

void RemoveSource(const Pages& p, admin::Server& srv, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  std::string musician, source;
  stage::Service* svc = detail::ChangePrelude(
      p, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "musician", musician);
        base::ReadField(j, "source", source);
      },
      !preview);
  if (!svc) return;
  auto removed = svc->RemoveSource(musician, source, preview);
  if (!removed) return admin::Fail(w, removed.error());
  // No cue library is kept here, so no cue uses the channel.
  const base::Json cues = base::Json::array();
  if (!preview) {
    base::LoggerOr(srv.Log).Info("admin: source removed", {{"musician", removed->Musician},
                                                           {"source", removed->Source},
                                                           {"cues", static_cast<int64_t>(cues.size())},
                                                           {"remote", detail::Remote(r)}});
  }
  admin::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"removed", *removed}, {"cues", cues}});
}

void RestoreSource(const Pages& p, admin::Server& srv, httpd::ResponseWriter& w, httpd::Request& r) {
  if (detail::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  stage::SourceRestore record;
  if (!svc || !admin::DecodeWith(w, r, [&](const base::Json& j) { j.get_to(record); }, admin::kMaxLargeBody)) return;
  if (auto err = svc->RestoreSource(record)) return admin::Fail(w, err);
  base::LoggerOr(srv.Log).Info("admin: source put back", {{"musician", record.Musician},
                                                           {"source", record.Source.Name},
                                                           {"remote", detail::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

void AddPlayback(const Pages& p, admin::Server& srv, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  stage::PlaybackAdd req;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { j.get_to(req); }, !preview);
  if (!svc) return;
  detail::AddResult(srv, w, r, svc->AddPlayback(req, preview), preview);
}

void PlaybackInputs(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  std::vector<std::string> except;
  if (std::string e = r.Query("except"); !e.empty()) except.push_back(std::move(e));
  auto inputs = svc->FreeInputs(r.Query("stereo") == "1", except);
  if (!inputs) return admin::Fail(w, inputs.error());
  admin::WriteJSON(w, base::Json{{"inputs", *inputs}});
}

void Venue(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto file = svc->Load();
  if (!file) return admin::Fail(w, file.error());
  admin::WriteJSON(w, base::Json{{"venue", file->Venue ? base::Json(*file->Venue) : base::Json(nullptr)}});
}

void SetVenue(const Pages& p, admin::Server& srv, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  stage::VenueRequest req;
  stage::Service* svc = detail::ChangePrelude(p, w, r, [&](const base::Json& j) { j.get_to(req); }, !preview);
  if (!svc) return;
  auto got = svc->SetVenue(req, preview);
  if (!got) return admin::Fail(w, got.error());
  if (!preview) {
    base::LoggerOr(srv.Log).Info("admin: venue mics set", {{"room", req.Room},
                                                           {"talkback", req.Talkback},
                                                           {"md", req.MD},
                                                           {"remote", detail::Remote(r)}});
  }
  admin::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"result", *got}});
}

}  // namespace

void RouteSourceList(const Pages& pages, admin::Server& srv, httpd::Router& t) {
  detail::Registrar routes(pages, srv, t);
  routes.On("GET /api/stage/venue", Venue);
  routes.On("POST /api/stage/venue", SetVenue);
  routes.On("POST /api/stage/source/remove", RemoveSource);
  routes.On("POST /api/stage/source/restore", RestoreSource);
  routes.On("POST /api/stage/playback", AddPlayback);
  routes.On("GET /api/stage/playback/inputs", PlaybackInputs);
}

}  // namespace tovanel::stageweb
