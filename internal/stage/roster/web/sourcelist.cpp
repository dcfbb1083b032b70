// One source out of the band and back, playback channels, and the venue's
// own mics, from the stage page. Every change but a restore can be asked
// for as a preview (?preview=1), answered while the rack is locked and
// saving nothing; none of them touches the console.
//
// A removed source's channel may be named by cues of the library kept with
// the service plans. The removal refuses nothing on their account: its
// preview lists them with what they do to the channel and where services
// run them, and the removal itself takes the channel out of them and keeps
// each cue as it was in the restore record, which puts them back. The band
// file and the cue library are two saves, in that order.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record.h"
#include "internal/base/record_json.h"
#include "internal/cues/cue.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/roster/playback.h"
#include "internal/stage/roster/removal.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/venuemics.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::roster::web {

namespace {

using admin::kit::Preview;

// A library cue that uses a channel: what it does to it and where services
// run it ("Sunday Worship (2026-10-04): Opening song").
struct CueUse {
  std::string ID{};
  std::string Name{};
  std::vector<std::string> Does{};
  std::vector<std::string> In{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &CueUse::ID, ""), base::Field("name", &CueUse::Name, ""),
                        base::Field("does", &CueUse::Does, ""), base::Field("in", &CueUse::In, base::kOmitEmpty, ""));
  }
};
void to_json(base::Json& j, const CueUse& v) { base::ToJSON(j, v); }

// The cues of the library that name the console path, in library order;
// none without service plans or a path, or when they can't be read.
std::vector<CueUse> cuesUsing(const Context& c, const std::string& path) {
  std::vector<CueUse> out;
  if (!c.Services || path.empty()) return out;
  auto view = c.Services->View();
  if (!view) return out;
  for (const auto& cue : view->Library.Cues) {
    CueUse use{.ID = cue.ID, .Name = cue.Name, .Does = cue.Changes.Uses(path)};
    if (use.Does.empty()) continue;
    for (const auto& s : view->Services) {
      for (const auto& p : s.Timeline) {
        auto place = [&](const std::string& name) {
          use.In.push_back(fmt::format("{} ({}): {}", s.Title, s.Date, name));
        };
        if (p.Cue == cue.ID) place(p.Name);
        for (const auto& it : p.Items) {
          if (it.Cue == cue.ID) place(it.Name);
        }
      }
    }
    out.push_back(std::move(use));
  }
  return out;
}

void RemoveSource(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  std::string musician, source;
  stage::Service* svc = stage::web::ChangePrelude(
      p.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadNeeded(j, "musician", musician, "say whose input to take out");
        base::ReadField(j, "source", source);
      },
      !preview);
  if (!svc) return;
  auto removed = roster::RemoveSource(*svc, musician, source, preview);
  if (!removed) return admin::kit::Fail(w, removed.error());
  const std::string path = removed->Channel > 0 ? fmt::format("/ch/{}", removed->Channel) : "";
  // Read before any change, so that a preview warns of the same cues.
  const std::vector<CueUse> uses = cuesUsing(p, path);
  if (!preview && !uses.empty() && removed->Undo) {
    roster::SourceRestore& undo = *removed->Undo;
    // Runs under the store's lock: it touches only the library and the record.
    base::Error err = p.Services
                          ->EditLibrary([&](cues::Library& work, base::Time) {
                            for (const auto& use : uses) {
                              cues::Cue* cue = work.Cue(use.ID);
                              if (cue == nullptr) continue;  // deleted meanwhile
                              undo.Cues.push_back(*cue);
                              cue->Changes = cue->Changes.Without(path);
                            }
                            return base::Error{};
                          })
                          .second;
    if (err) {
      base::LoggerOr(p.Log).Warn("admin: source removed, but its cues weren't changed",
                                 {{"source", removed->Source}, {"err", err}});
    }
  }
  if (!preview) {
    base::LoggerOr(p.Log).Info("admin: source removed", {{"musician", removed->Musician},
                                                         {"source", removed->Source},
                                                         {"cues", static_cast<int64_t>(uses.size())},
                                                         {"remote", admin::kit::Remote(r)}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"removed", *removed}, {"cues", uses}});
}

void RestoreSource(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  roster::SourceRestore record;
  if (!svc || !admin::kit::DecodeWith(
                  w, r, [&](const base::Json& j) { j.get_to(record); }, admin::kit::kMaxLargeBody))
    return;
  if (auto err = roster::RestoreSource(*svc, record)) return admin::kit::Fail(w, err);
  if (!record.Cues.empty() && p.Services) {
    // The cues' changes as they were; their names, notes and update times
    // stay as they are now. A cue deleted meanwhile stays deleted.
    base::Error err = p.Services
                          ->EditLibrary([&](cues::Library& work, base::Time) {
                            for (const auto& saved : record.Cues) {
                              if (cues::Cue* cue = work.Cue(saved.ID)) cue->Changes = saved.Changes.Copy();
                            }
                            return base::Error{};
                          })
                          .second;
    if (err) return admin::kit::Fail(w, err);
  }
  base::LoggerOr(p.Log).Info(
      "admin: source put back",
      {{"musician", record.Musician}, {"source", record.Source.Name}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void AddPlayback(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  roster::PlaybackAdd req;
  stage::Service* svc = stage::web::ChangePrelude(
      p.Stage, w, r, [&](const base::Json& j) { j.get_to(req); }, !preview);
  if (!svc) return;
  AddResult(p, w, r, roster::AddPlayback(*svc, req, preview), preview);
}

void PlaybackInputs(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  std::vector<std::string> except;
  if (std::string e = r.Query("except"); !e.empty()) except.push_back(std::move(e));
  auto inputs = roster::FreeInputs(*svc, r.Query("stereo") == "1", except);
  if (!inputs) return admin::kit::Fail(w, inputs.error());
  admin::kit::WriteJSON(w, base::Json{{"inputs", *inputs}});
}

void Venue(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  auto file = svc->Load();
  if (!file) return admin::kit::Fail(w, file.error());
  admin::kit::WriteJSON(w, base::Json{{"venue", file->Venue ? base::Json(*file->Venue) : base::Json(nullptr)}});
}

void SetVenue(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  roster::VenueRequest req;
  // A field left out keeps what the band file has and null clears that one
  // field, so a body of one field changes only that; a body of none of them
  // is refused rather than read as "change nothing".
  stage::Service* svc = stage::web::ChangePrelude(
      p.Stage, w, r, {"room", "room_installed", "talkback", "md", "md_switched", "md_crowd"},
      [&](const base::Json& j) { j.get_to(req); }, !preview);
  if (!svc) return;
  auto got = roster::SetVenue(*svc, req, preview);
  if (!got) return admin::kit::Fail(w, got.error());
  if (!preview) {
    base::LoggerOr(p.Log).Info(
        "admin: venue mics set",
        {{"room", req.Room}, {"talkback", req.Talkback}, {"md", req.MD}, {"remote", admin::kit::Remote(r)}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"result", *got}});
}

}  // namespace

void RouteSourceList(Handlers& on) {
  on("GET /api/stage/venue", mark::kAnyPhone, Venue);
  on("POST /api/stage/venue", mark::kOperator, SetVenue);
  on("POST /api/stage/source/remove", mark::kOperator, RemoveSource);
  on("POST /api/stage/source/restore", mark::kOperator, RestoreSource);
  on("POST /api/stage/playback", mark::kOperator, AddPlayback);
  on("GET /api/stage/playback/inputs", mark::kAnyPhone, PlaybackInputs);
}

}  // namespace tovanel::stage::roster::web
