// The front-of-house routes: the view of how the band meets the venue's
// sound system, saving that set-up, suggested venue channels, the console
// patch for the venue (previewed, then applied as one journal entry), and
// the venue sheet as data and as a PDF download.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/download.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/versions.h"
#include "internal/assistant/journal.h"
#include "internal/band/plot.h"
#include "internal/band/printer.h"
#include "internal/band/venuesheet.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/settings/edition.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/goplan/fohpatch.h"
#include "internal/stage/service.h"
#include "internal/stage/views/fohview.h"
#include "internal/stage/views/web/routes.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::views::web {

// Gives the word for the place and the word for the act's own side, in that order. An empty or
// unknown edition gets the last pair, so callers may pass an empty string when no edition is set.
std::pair<std::string, std::string> SheetWords(std::string_view edition) {
  if (edition == "church") return {"host", "us"};
  if (edition == "events" || edition == "theater") return {"venue", "us"};
  return {"venue", "the band"};
}

// The act's name comes from the band file and goes through SafeFileName; the place is one of the
// fixed words of SheetWords and is added unchanged. With the place "host" the name ends in "host
// sheet.pdf".
std::string SheetFileName(std::string_view act, std::string_view place) {
  return admin::kit::SafeFileName(act) + " " + std::string(place) + " sheet.pdf";
}

namespace {

using stage::web::StageOr404;

void FOHViewRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  // StageOr404 has already written the answer when it returns null, so every route here just
  // returns.
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  // Read before the view: a save in between makes the page's save stale.
  const std::string version = views::FrontOfHouseVersion(*svc);
  auto view = views::FrontOfHouse(*svc);
  if (!view)
    return admin::kit::WriteJSONStatus(w, stage::web::BandFileStatus(view.error(), 503),
                                  base::Json{{"error", view.error().Message()}});
  base::Json out = *view;
  out["version"] = version;
  admin::kit::WriteJSON(w, out);
}

// Saves the whole set-up against the version the page last saw, then answers with the new view and
// version so the page can go on editing without another request.
void FOHSaveRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  band::FrontOfHouse foh;
  // A whole set-up of up to 128 venue channels with their notes is far
  // larger than the short bodies of the other routes.
  std::optional<std::string> version;
  if (!admin::kit::DecodeFields(
          w, r, {"runs", "split", "feeds", "stems", "mix", "mains", "needs", "contact"},
          [&](const base::Json& j) {
            // The version is the page's stamp and not part of the set-up, so it is read first and
            // then taken out of a copy, as j is const. The is_object test is needed because
            // erasing a key from any other JSON type throws.
            version = admin::kit::SentVersion(j);
            base::Json setUp = j;
            if (setUp.is_object()) setUp.erase("version");
            setUp.get_to(foh);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  if (auto err = views::SaveFrontOfHouseAt(*svc, std::move(foh), version)) {
    // AnswerStale goes first: it returns true once it has answered a version conflict, and any
    // other error falls through to Fail.
    if (admin::kit::AnswerStale(w, err)) return;
    return admin::kit::Fail(w, err);
  }
  // Taken before the view, in the same order as in FOHViewRoute and for the same reason.
  const std::string now = views::FrontOfHouseVersion(*svc);
  auto view = views::FrontOfHouse(*svc);
  if (!view)
    return admin::kit::WriteJSONStatus(w, stage::web::BandFileStatus(view.error(), 503),
                                  base::Json{{"error", view.error().Message()}});
  base::Json shown = *view;
  shown["version"] = now;
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"view", shown}});
}

void FOHSuggestRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string kind;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadNeeded(j, "kind", kind, "choose mic splits, direct outs, stems or a stereo mix");
      }))
    return;
  // The page's word for stems is the plural; the stage service's the singular.
  auto got = views::SuggestFeeds(*svc, kind == "stems" ? "stem" : kind);
  if (!got) return admin::kit::Fail(w, got.error());
  // Both lists start as arrays, because a default JSON value would go out as null when there are
  // no suggestions.
  base::Json feeds = base::Json::array();
  for (const auto& f : got->Feeds) feeds.push_back(f);
  base::Json stems = base::Json::array();
  for (const auto& s : got->Stems) stems.push_back(s);
  admin::kit::WriteJSON(w, base::Json{{"feeds", std::move(feeds)}, {"stems", std::move(stems)}});
}

// Keeps the plan key present in failure answers, as null when planning got too far off to produce
// one.
base::Json PlanOrNull(const std::optional<goplan::FOHPatchPlan>& plan) {
  return plan ? base::Json(*plan) : base::Json(nullptr);
}

// Without expect a preview, which a locked rack doesn't stop; with it the
// apply, asked about once more while a show is live when the speakers'
// feed changes.
void FOHPatchRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  goplan::FOHPatchReq req;
  bool apply = false, confirmed = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "parts", req.Parts);
        base::ReadField(j, "expect", req.Expect);
        base::ReadField(j, "confirmed", confirmed);
        // A null expect counts as absent and gives a preview, while any other value, even an empty
        // one, means apply. The contains test has to come before the lookup, since reading a
        // missing key of a const object is undefined.
        apply = j.is_object() && j.contains("expect") && !j["expect"].is_null();
      })) {
    return;
  }
  // An empty text means no show is live; otherwise it holds the reason, which is shown to the
  // user.
  const std::string live = c.LiveWhy ? c.LiveWhy() : std::string();
  if (!apply) {
    auto got = goplan::PlanFOHPatch(*svc, req);
    if (got.Err) {
      return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", got.Err.Message()}, {"plan", PlanOrNull(got.Plan)}});
    }
    return admin::kit::WriteJSON(w, base::Json{{"plan", *got.Plan}, {"live", live}});
  }
  // Stands after the preview branch so that previews still work in show mode. ShowMode writes its
  // own answer when it returns true.
  if (stage::web::ShowMode(svc, w)) return;
  // A plan that fails here is planned again by the apply, which says why.
  if (auto got = goplan::PlanFOHPatch(*svc, req); !got.Err && got.Plan && got.Plan->Loud && !live.empty() &&
                                                  !confirmed) {
    // The answer carries the plan and the reason, so the page can ask the user and send the same
    // request again with confirmed set. Nothing has been applied at this point.
    return admin::kit::WriteJSONStatus(
        w, 409,
        base::Json{{"error", live + ": say it's all right to change what the speakers get now"},
                   {"live", live},
                   {"plan", *got.Plan}});
  }
  auto done = goplan::ApplyFOHPatch(*svc, admin::kit::ChangeContext(r), req);
  if (done.Err) {
    // A stale plan gets 409, so the page can tell it from a patch that can't be made, which gets
    // 422.
    const int status = base::Is(done.Err, stage::ErrStale) ? 409 : 422;
    return admin::kit::WriteJSONStatus(w, status,
                                  base::Json{{"error", done.Err.Message()}, {"plan", PlanOrNull(done.Plan)}});
  }
  // An apply can succeed without a journal entry; then nothing is logged and the entry goes out as
  // null. The plan is read without a test, so a result without an error must carry one.
  if (done.Entry) {
    base::LoggerOr(c.Log).Info("admin: venue patch", {{"words", done.Plan->Words},
                                                      {"changes", done.Plan->Count},
                                                      {"entry", done.Entry->ID},
                                                      {"remote", admin::kit::Remote(r)}});
  }
  // EncodeEntry returns text, which is parsed again so that the entry is nested as JSON and not
  // sent as a quoted string.
  base::Json out{{"plan", *done.Plan},
                 {"entry", done.Entry ? base::Json::parse(assistant::EncodeEntry(*done.Entry)) : base::Json(nullptr)}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::kit::WriteJSON(w, out);
}

void FOHSheetRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  // The same words are chosen in FOHPrintRoute, which keeps the sheet on screen and the PDF in
  // step.
  auto [place, us] = SheetWords(c.Edition ? c.Edition() : std::string());
  auto sheet = views::VenueSheet(*svc, place, us);
  if (!sheet)
    return admin::kit::WriteJSONStatus(w, stage::web::BandFileStatus(sheet.error(), 503),
                                  base::Json{{"error", sheet.error().Message()}});
  admin::kit::WriteJSON(w, sheet->Shared());
}

void FOHPrintRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::string paper;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "paper", paper); },
                         admin::kit::kMaxLargeBody)) {
    return;
  }
  // Checked before the sheet is built and the band file loaded, so a wrong paper size fails early.
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  auto [place, us] = SheetWords(c.Edition ? c.Edition() : std::string());
  auto sheet = views::VenueSheet(*svc, place, us);
  if (!sheet) return admin::kit::Fail(w, sheet.error());
  // The sheet alone isn't enough: printing is done by the band file, which also supplies the name
  // for the download. Colors are filled into this loaded copy before it prints.
  auto file = svc->Load();
  if (!file) return admin::kit::Fail(w, file.error());
  floor::WithColors(*svc, *file);
  band::PrintOptions o;
  o.Paper = paper;
  o.Time = base::Now();
  const settings::PlotWords pw = c.PlotWords ? c.PlotWords() : settings::PlotWords{};
  o.Words = settings::BandPlotWords(pw);
  // A pointer into the service's own tables, not a copy, so they have to outlive the print call
  // below.
  o.GearSizes = &svc->Tables->GearSizes();
  auto pdf = file->PrintVenueSheet(*sheet, o);
  // By now the request has been accepted and the file loaded, so a failure to print is answered as
  // a server error.
  if (!pdf) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  base::LoggerOr(c.Log).Info("admin: venue sheet printed",
                               {{"band", file->Band}, {"runs", sheet->Runs}, {"remote", r.Remote.String()}});
  admin::kit::WritePDF(w, *pdf, SheetFileName(file->Band, place));
}

}  // namespace

// Binds the routes to the shared context. Both reads are open to kAnyPhone; saving, patching and
// printing carry kConsole and kOperator together, and suggest carries kOperator alone.
void RouteFrontOfHouse(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/stage/frontofhouse", mark::kAnyPhone, FOHViewRoute);
  On(t, c, "POST /api/stage/frontofhouse", mark::kConsole | mark::kOperator, FOHSaveRoute);
  On(t, c, "POST /api/stage/frontofhouse/suggest", mark::kOperator, FOHSuggestRoute);
  On(t, c, "POST /api/stage/frontofhouse/patch", mark::kConsole | mark::kOperator, FOHPatchRoute);
  On(t, c, "GET /api/stage/frontofhouse/sheet", mark::kAnyPhone, FOHSheetRoute);
  On(t, c, "POST /api/stage/frontofhouse/print", mark::kConsole | mark::kOperator, FOHPrintRoute);
}

}  // namespace tovanel::stage::views::web
