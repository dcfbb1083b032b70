// The room editor's routes: the gear on the floorplan, the units, the drawn
// cables and their slack, the room's cable sheet as a PDF, the walls and
// areas, the room's size; squaring up the photo and putting the photo as
// taken back; fitting the band's stage plot to the room and the stage
// plot's own gear.

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/band/cards.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/bandboxes/web/gear.h"
#include "internal/stage/bandboxes/web/web.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

using detail::FloorplanChange;
using detail::FloorplanService;

// The floorplan's list of that field as stored now, for its version.
template <class T>
base::Json StoredNow(stage::Service& svc, std::vector<T> stage::Floorplan::*field) {
  // No current room, or a room without a floorplan, counts as an empty list and not as an error. A
  // page that loaded nothing and one that loaded an empty list then hold the same version. The
  // member pointer picks the list, so one function serves items, cables and areas.
  std::optional<stage::Venue> v = svc.Venues->Current();
  if (!v || !v->Floorplan) return base::Json::array();
  return (*v->Floorplan).*field;
}

// Works on a venue already in hand, the one an edit gave back, so the answer shows that edit's
// result without reading the store again.
template <class T>
base::Json Stored(const stage::Venue& v, std::vector<T> stage::Floorplan::*field) {
  if (!v.Floorplan) return base::Json::array();
  return (*v.Floorplan).*field;
}

// Replaces the whole list of gear. The order is: guard, body, gear links, lock, version check,
// write. Each step that fails has answered by itself or through Fail, and nothing is stored before
// the last one.
void Items(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  std::vector<stage::FloorItem> items;
  std::optional<std::string> version;
  // The page sends the full list each time, not just the changed piece, hence the larger body
  // limit. The version is read from the same body, so it belongs to the list it came with.
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "items", items);
            version = admin::SentVersion(j);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  // Read before the lock is taken, so an unreadable gear list ends the request without making
  // other saves wait.
  auto links = stage::bandboxesweb::GearLinks();
  if (!links) return admin::Fail(w, base::NewError("the gear list can't be read: " + links.error().Message()));
  // The lock must cover both the version check and the write. Otherwise two pages with the same
  // version could both pass the check, and the second would wipe out the first one's change. It is
  // held to the end of the function and shared with Cables and Areas.
  base::MutexLock lock(admin::ListSaves());
  if (admin::RefuseStale(w, version, StoredNow(*svc, &stage::Floorplan::Items), stage::ErrStale)) return;
  auto [fp, moved, err] = stage::Floorplans(*svc).SetFloorItems(std::move(items), *links);
  if (err) return admin::Fail(w, err);
  // The answer carries the list from the returned floorplan, as the one that was sent has been
  // moved from.
  base::Json out{{"ok", true}, {"items", fp.Items}};
  // A box that moved with its gear takes the inputs nearest to it.
  if (moved) out["assigned"] = detail::AutoAssign(svc, web, "gear moved on the floorplan");
  admin::WriteJSON(w, out);
}

// The service is fetched only for its guard; the units themselves go to the settings. SetUnits
// gets the writer and answers the request, so nothing may be written after it. The value is passed
// along because the body has been read by then.
void Units(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  std::string units;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "units", units); })) return;
  web.Settings->SetUnits(w, r, units);
}

// Replaces all drawn cables at once, in the same steps as Items but without gear links or a new
// assignment of inputs.
void Cables(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  std::vector<stage::FloorCable> cables;
  std::optional<std::string> version;
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "cables", cables);
            version = admin::SentVersion(j);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  // Taken only after the body is in, so a slow upload does not hold up other list saves. Check and
  // edit both happen under it.
  base::MutexLock lock(admin::ListSaves());
  if (admin::RefuseStale(w, version, StoredNow(*svc, &stage::Floorplan::Cables), stage::ErrStale)) return;
  // The callback hands back what SetCables returns, so a refused list can come out as err. The
  // cables are moved in, so the answer below has to use the venue from the edit.
  auto [v, err] =
      svc->Venues->EditFloorplan("", [&](stage::Floorplan& fp) { return fp.SetCables(std::move(cables)); });
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"cables", Stored(v, &stage::Floorplan::Cables)}});
}

// Sets two numbers and asks for no version, so of two pages saving at once the later one wins. The
// values start from the defaults of CableSlack.
void Slack(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  stage::CableSlack s;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "ends", s.Ends);
        base::ReadField(j, "stand", s.Stand);
      })) {
    return;
  }
  auto [v, err] =
      svc->Venues->EditFloorplan("", [&](stage::Floorplan& fp) { return fp.SetSlack(s.Ends, s.Stand); });
  if (err) return admin::Fail(w, err);
  // The slack is null unless the edited floorplan holds one, so the page can tell no stored slack
  // from a stored one.
  base::Json out{{"ok", true}, {"slack", nullptr}};
  if (v.Floorplan && v.Floorplan->Slack) out["slack"] = *v.Floorplan->Slack;
  admin::WriteJSON(w, out);
}

// Printing reads the plan only, so it works while the rack is locked.
void CablesPrint(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(p.Stage, w);
  if (!svc) return;
  std::string paper;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "paper", paper); })) return;
  auto sheet = stage::CableSheet(*svc);
  if (!sheet) return admin::Fail(w, sheet.error());
  const band::PrintOptions options{.Paper = paper, .Time = base::Now()};
  // A printer set in Pages takes the place of the built-in one; both get the same sheet and
  // options.
  auto pdf = p.PrintCables ? p.PrintCables(*sheet, options) : band::PrintCables(*sheet, options);
  // The sheet could be read but not drawn, so this answers with a plain 500 and not through Fail.
  if (!pdf) return admin::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  detail::WritePDF(w, *pdf, stage::bandboxesweb::CablesFileName(sheet->Room));
}

// Follows Cables step by step for the walls and areas, with its own list and version. A change to
// the cables therefore does not make a page's areas stale.
void Areas(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  std::vector<stage::FloorArea> areas;
  std::optional<std::string> version;
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "areas", areas);
            version = admin::SentVersion(j);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  base::MutexLock lock(admin::ListSaves());
  // Compares with the areas stored at this moment, under the lock, and has written the refusal
  // when it returns true.
  if (admin::RefuseStale(w, version, StoredNow(*svc, &stage::Floorplan::Areas), stage::ErrStale)) return;
  auto [v, err] = svc->Venues->EditFloorplan("", [&](stage::Floorplan& fp) { return fp.SetAreas(std::move(areas)); });
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"areas", Stored(v, &stage::Floorplan::Areas)}});
}

// Reads w and d from the body and leaves the judging of the size to SetRoomSize. The answer holds
// no size, so the page goes on with what it sent.
void Size(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  double width = 0, depth = 0;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "w", width);
        base::ReadField(j, "d", depth);
      })) {
    return;
  }
  auto [v, err] = svc->Venues->EditFloorplan("", [&](stage::Floorplan& fp) { return fp.SetRoomSize(width, depth); });
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

// Answers with the square that KeepOriginal gave back, since the one from the body has been moved
// into the call.
void Square(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  stage::FloorSquare sq;
  if (!admin::Decode(w, r, sq)) return;
  auto stored = svc->Venues->KeepOriginal("", std::move(sq));
  if (!stored) return admin::Fail(w, stored.error());
  admin::WriteJSON(w, base::Json{{"ok", true}, {"square", *stored}});
}

// Uses FloorplanService like CablesPrint, as it only reads. The failure is a plain 404 text and
// not JSON, because a picture is asked for here.
void Original(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(p.Stage, w);
  if (!svc) return;
  auto pic = svc->Venues->OriginalImage(r.Query("venue"));
  if (!pic) return admin::PlainError(w, "no original photo", 404);
  detail::ServePicture(w, r, pic->Path, pic->Type, httpd::NotFound);
}

void RestoreOriginal(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  // No field is needed, but the body is still decoded, so a request with an unreadable one stops
  // here before the photo is touched.
  if (!admin::DecodeWith(w, r, [](const base::Json&) {})) return;
  auto pic = svc->Venues->OriginalImage("");
  if (!pic) return admin::Fail(w, base::NewError("there's no original photo to put back"));
  // The whole photo is in memory before the floorplan's picture is replaced, so a failed read
  // leaves the present picture in place. The bytes then go in as a new picture would.
  auto bytes = base::ReadFile(pic->Path);
  if (!bytes) return admin::Fail(w, bytes.error());
  auto [v, img, err] = svc->Venues->SetFloorplanPicture("", *bytes);
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"floorplan", v.Floorplan.value_or(stage::Floorplan{})}});
}

// Fits the stage plot, not the floorplan, so it checks the rack lock and the service itself. The
// lock comes first: a locked rack refuses even when no stage service is there.
void FitRoom(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  if (detail::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  double width = 0, depth = 0;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "width_m", width);
        base::ReadField(j, "depth_m", depth);
      })) {
    return;
  }
  // Both sides must be above zero to stretch the stage to that size. Sending 8 by 0, or leaving
  // both at their starting 0, goes to FitStage, which gets no size at all.
  auto got = width > 0 && depth > 0 ? stage::StretchStage(*svc, width, depth) : stage::FitStage(*svc);
  if (got.Err) return admin::Fail(w, got.Err);
  base::LoggerOr(web.Log).Info(
      "admin: stage plot fitted to the room",
      {{"width_m", got.Now.WidthM}, {"depth_m", got.Now.DepthM}, {"remote", r.Remote.String()}});
  // Both the new and the former size are sent, so the page can show the difference.
  admin::WriteJSON(w, base::Json{{"ok", true}, {"stage", got.Now}, {"was", got.Was}});
}

// Passes the request on with the list of kinds allowed on a plot, so SetPlotGear needs no
// knowledge of the gear list itself. The index it gives back tells the page which entry was meant.
void PlotGear(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (detail::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  stage::PlotGearRequest req;
  if (!admin::Decode(w, r, req)) return;
  auto [gear, gearErr] = stage::bandboxesweb::Gear();
  if (gearErr) return admin::Fail(w, gearErr);
  std::map<std::string, std::string> kinds;
  for (const stage::bandboxesweb::GearKind& k : gear.Items) {
    // Gear flagged neither Plot nor Both stays out of the map, so its ID is unknown to
    // SetPlotGear. If an ID came twice, the later name would stand.
    if (k.Plot || k.Both) kinds[k.ID] = k.Name;
  }
  auto [index, err] = stage::SetPlotGear(*svc, kinds, req);
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"index", index}});
}

}  // namespace

namespace detail {

// The versions are made from the same StoredNow lists that the saves compare with. Both sides must
// keep using it, or a page would be called stale without any change. One version per list lets
// gear, areas and cables be saved independently.
base::Json FloorListVersions(stage::Service& svc) {
  return base::Json{{"items", admin::ListVersion(StoredNow(svc, &stage::Floorplan::Items))},
                    {"areas", admin::ListVersion(StoredNow(svc, &stage::Floorplan::Areas))},
                    {"cables", admin::ListVersion(StoredNow(svc, &stage::Floorplan::Cables))}};
}

}  // namespace detail

// The gear is handed over before the first route is added, so no request can reach these handlers
// ahead of it.
void RouteFloorItems(const Pages& pages, const Web& web, httpd::Router& t) {
  stage::bandboxesweb::HandOverGear();
  detail::Registrar routes(pages, web, t);
  routes.On("POST /api/stage/floorplan/items", Items);
  routes.On("POST /api/stage/floorplan/units", Units);
  routes.On("POST /api/stage/floorplan/cables", Cables);
  routes.On("POST /api/stage/floorplan/slack", Slack);
  routes.On("POST /api/stage/floorplan/cables/print", CablesPrint);
  routes.On("POST /api/stage/floorplan/areas", Areas);
  routes.On("POST /api/stage/floorplan/size", Size);
  routes.On("POST /api/stage/floorplan/square", Square);
  routes.On("GET /api/stage/floorplan/image/original", Original);
  routes.On("POST /api/stage/floorplan/image/original/restore", RestoreOriginal);
  routes.On("POST /api/stage/fit-room", FitRoom);
  routes.On("POST /api/stage/plotgear", PlotGear);
}

}  // namespace tovanel::stageweb
