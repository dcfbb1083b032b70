// The Stage page's routes: the view, one channel's card, the level impact
// of a change list, applying changes, the lead vocal and a solo through the
// boost bus, undo, and one musician's monitor mix.

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/request.h"
#include "internal/alerts/alerts.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/phones/phone_links.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/lead.h"
#include "internal/stage/routing/routing.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"
#include "internal/stage/views/view.h"
#include "internal/stage/views/web/routes.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::views::web {

namespace {

using stage::web::StageOr404;

struct StageRequest {
  std::string Path;
  std::string Reason;
  std::vector<assistant::SetRequest> Changes;
};

bool DecodeStage(httpd::ResponseWriter& w, httpd::Request& r, StageRequest& req) {
  return admin::kit::DecodeWith(
      w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "path", req.Path);
        base::ReadField(j, "reason", req.Reason);
        if (auto c = j.find("changes"); c != j.end() && !c->is_null()) c->get_to(req.Changes);
      },
      admin::kit::kMaxLargeBody);
}

void ViewRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto view = views::ViewOf(*svc);
  // Where the server keeps the band file is the computer's business, not a
  // phone's: neither the view nor a refusal names it there.
  const bool phone = r.Has(admin::kit::kPairedPhoneKey);
  if (view && phone) {
    base::Json j = *view;
    j.erase("file");
    return admin::kit::WriteJSON(w, j);
  }
  if (view) return admin::kit::WriteJSON(w, *view);
  const bool noBand =
      base::Is(view.error(), stage::ErrNoBandFile) || view.error().Message().find("doesn't exist") != std::string::npos;
  // A band file broken by hand is its writer's to mend, never a fault of
  // the server's.
  const int status = noBand ? 404 : stage::web::BandFileStatus(view.error(), 500);
  std::string said = view.error().Message();
  if (phone) {
    said = noBand ? "there's no band on stage yet: ask the engineer"
                  : "the mixer's computer can't read the stage just now: ask the engineer";
  }
  admin::kit::WriteJSONStatus(w, status, base::Json{{"error", said}, {"no_band", noBand}});
}

void ChannelRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto card = views::ChannelOf(*svc, r.Query("path"));
  if (!card) return admin::kit::PlainError(w, card.error().Message(), 404);
  admin::kit::WriteJSON(w, *card);
}

// impact and levels of the changes on the channel; both null for a path
// that is no strip of the console.
base::Json ImpactJSON(const Service& svc, const std::string& path,
                      const std::vector<assistant::SetRequest>& changes) {
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  if (!model.StripAt(path)) return base::Json{{"impact", nullptr}, {"levels", nullptr}};
  auto im = stage::ImpactOn(model, path, changes);
  return base::Json{{"impact", im.Change}, {"levels", im.After}};
}

void ImpactRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  StageRequest req;
  if (!DecodeStage(w, r, req)) return;
  admin::kit::WriteJSON(w, ImpactJSON(*svc, req.Path, req.Changes));
}

void ApplyStage(const Context& c, httpd::ResponseWriter& w, httpd::Request& r, const Service& svc,
                StageRequest req) {
  if (base::TrimSpaceUnicode(req.Reason).empty()) req.Reason = "stage view";
  auto applied = svc.Apply(admin::kit::ChangeContext(r), req.Reason, req.Changes);
  if (!applied) return admin::kit::Fail(w, applied.error());
  const assistant::Entry& entry = applied->Entry;
  base::LoggerOr(c.Log).Info("admin: stage change", {{"reason", req.Reason},
                                                       {"entry", entry.ID},
                                                       {"changes", static_cast<int64_t>(entry.Changes.size())},
                                                       {"remote", r.Remote.String()}});
  base::Json out{{"entry", base::Json::parse(assistant::EncodeEntry(entry))}};
  if (!req.Path.empty()) {
    if (auto card = views::ChannelOf(svc, req.Path)) out["channel"] = *card;
  }
  if (const std::string warning = assistant::WarningOf(*applied); !warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

void ApplyRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  StageRequest req;
  if (!DecodeStage(w, r, req)) return;
  ApplyStage(c, w, r, *svc, std::move(req));
}

void LeadRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  StageRequest req;
  if (!DecodeStage(w, r, req)) return;
  auto changes = goplan::LeadChanges(*svc, req.Path);
  if (!changes) return admin::kit::Fail(w, changes.error());
  if (changes->empty()) return admin::kit::WriteJSON(w, base::Json{{"unchanged", true}});
  if (!r.Query("preview").empty()) {
    base::Json out = ImpactJSON(*svc, req.Path, *changes);
    out["changes"] = *changes;
    return admin::kit::WriteJSON(w, out);
  }
  req.Changes = std::move(*changes);
  if (req.Reason.empty()) req.Reason = "make " + req.Path + " the lead vocal";
  ApplyStage(c, w, r, *svc, std::move(req));
}

// A solo through the boost bus, on or off: a preview with ?preview (any
// value), else applied as one stage change. No rack-lock guard: a solo is
// switched while the rack is locked.
void SoloRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  StageRequest req;
  bool on = false;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadNeeded(j, "path", req.Path, "say which source to solo");
            base::ReadField(j, "reason", req.Reason);
            base::ReadField(j, "on", on);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  auto changes = routing::SoloChanges(*svc, req.Path, on);
  if (!changes) return admin::kit::Fail(w, changes.error());
  if (changes->empty()) return admin::kit::WriteJSON(w, base::Json{{"unchanged", true}});
  if (!r.Query("preview").empty()) {
    base::Json out = ImpactJSON(*svc, req.Path, *changes);
    out["changes"] = *changes;
    return admin::kit::WriteJSON(w, out);
  }
  req.Changes = std::move(*changes);
  if (req.Reason.empty()) req.Reason = (on ? "solo boost on for " : "solo boost off for ") + req.Path;
  ApplyStage(c, w, r, *svc, std::move(req));
}

void UndoRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  StageRequest req;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "path", req.Path); })) return;
  if (!svc->Assistant) return admin::kit::Fail(w, base::NewError("nothing to undo"));
  // Taken by the console but not confirmed is undone: answered with its
  // warning, never as refused (Undo pressed again takes back one more).
  auto undone = svc->Assistant->Undo(admin::kit::ChangeContext(r), 0, false);
  if (!undone) return admin::kit::Fail(w, base::WrapMessage(svc->Assistant->ErrorWords(undone.error()), undone.error()));
  base::Json out{{"entry", base::Json::parse(assistant::EncodeEntry(undone->Entry))}};
  if (std::string warning = assistant::WarningOf(*undone); !warning.empty()) out["warning"] = warning;
  if (!req.Path.empty()) {
    if (auto card = views::ChannelOf(*svc, req.Path)) out["channel"] = *card;
  }
  admin::kit::WriteJSON(w, out);
}

// One musician's own monitor mix, as the sound tech sees it; no such
// musician, or no mix for them yet, is a 404 saying which.
void MixRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto mix = views::PersonMix(*svc, r.Query("musician"));
  if (!mix) return admin::kit::PlainError(w, mix.error().Message(), 404);
  admin::kit::WriteJSON(w, *mix);
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  if (!c.Console) c.Console = std::make_shared<admin::kit::ConsoleWatch>();
  if (!c.Banners) c.Banners = std::make_shared<admin::kit::Banners>();
  if (!c.Alerts) c.Alerts = std::make_shared<alerts::Box>();
  if (!c.Links) c.Links = std::make_shared<phones::PhoneLinks>();
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    On(t, c, "GET /api/stage", mark::kAnyPhone, ViewRoute);
    On(t, c, "GET /api/stage/channel", mark::kAnyPhone, ChannelRoute);
    On(t, c, "POST /api/stage/impact", mark::kConsole | mark::kPlayers, ImpactRoute);
    On(t, c, "POST /api/stage/apply", mark::kPlayers, ApplyRoute);
    On(t, c, "POST /api/stage/lead", mark::kConsole | mark::kOperator, LeadRoute);
    On(t, c, "POST /api/stage/solo", mark::kConsole | mark::kOperator, SoloRoute);
    On(t, c, "POST /api/stage/undo", mark::kPlayers, UndoRoute);
    On(t, c, "GET /api/stage/mix", mark::kAnyPhone, MixRoute);
    RouteStageMeters(c, t);
    RouteFrontOfHouse(c, t);
    RouteHouse(c, t);
    RouteMacHouse(c, t);
    RouteMe(c, t);
  };
}

}  // namespace tovanel::stage::views::web
