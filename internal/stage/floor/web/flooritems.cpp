// The room editor's routes: the gear on the floorplan, the units, the drawn
// cables and their slack, the room's cable sheet as a PDF, the walls and
// areas, the room's size; squaring up the photo and putting the photo as
// taken back; fitting the band's stage plot to the room and the stage
// plot's own gear.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/download.h"
#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/versions.h"
#include "internal/band/cards.h"
#include "internal/band/printer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/service.h"
#include "internal/stage/views/floorview.h"
#include "internal/stage/web/filename.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/picture.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::floor::web {

namespace {

using stage::web::FloorplanChange;
using stage::web::FloorplanService;

// Answers the room editor's requests, one function per route, with no state kept between requests:
// what lasts is in the stage service and its venue list. A handler first gets the service from a
// helper that has already answered when it returns null, then decodes the body into locals, makes
// its change and answers in JSON. The handlers that save a whole list also pass on the version the
// page sent, and ask AnswerStale about an error before Fail gets it. RouteFloorItems ties the
// functions to their paths and holds the shared context alive for them.
template <class T>
base::Json Stored(const floor::Venue& v, std::vector<T> floor::Floorplan::*field) {
  // A venue without a floorplan gives [] and not null, so the page can read a list either way. The
  // member pointer lets Cables and Areas share this.
  if (!v.Floorplan) return base::Json::array();
  return (*v.Floorplan).*field;
}

// Saves the gear list sent by the page. Everything that can refuse the request, the body, the
// console's rooms and the gear links, is settled before SetFloorItemsAt runs, so a refusal up to
// there leaves the plan as it was.
void Items(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::vector<floor::FloorItem> items;
  std::optional<std::string> version;
  // The whole list travels in one body, hence the larger limit. When decoding fails the answer has
  // already been written, so the handler only returns; writing again would send a second answer.
  if (!admin::kit::DecodeFields(
          w, r, {"items"},
          [&](const base::Json& j) {
            base::ReadField(j, "items", items);
            version = admin::kit::SentVersion(j);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  // A speaker linked to a room asks the console which rooms it feeds, which
  // it can't say before its first read: a room would read as gone.
  const bool rooms =
      std::any_of(items.begin(), items.end(), [](const floor::FloorItem& it) { return !base::TrimSpace(it.Room).empty(); });
  // Only gear that names a room has to wait for the console. A list without rooms, or a stage
  // without an assistant, is saved at once.
  if (rooms && svc->Assistant && admin::kit::StillReading(w, svc->Assistant->Cache.get())) return;
  auto links = detail::GearLinksOf(c);
  if (!links) return admin::kit::Fail(w, base::NewError("the gear list can't be read: " + links.error().Message()));
  auto [fp, moved, err] = floor::SetFloorItemsAt(*svc, std::move(items), *links, version);
  // Comes before Fail, which would answer an outdated list as an ordinary refusal. AnswerStale
  // returns true when it has written the answer itself.
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return admin::kit::Fail(w, err);
  // The page gets the items as the plan now holds them, not an echo of what it sent.
  base::Json out{{"ok", true}, {"items", fp.Items}};
  // A box that moved with its gear takes the inputs nearest to it.
  if (moved) out["assigned"] = patch::AutoAssign(svc, c.Log, "gear moved on the floorplan");
  // "assigned" is there only when a box moved. The assignment runs after the save, so it works
  // from the new places.
  admin::kit::WriteJSON(w, out);
}

// Reads the body here and leaves the rest, the answer included, to the SetUnits hook. The body is
// used up by then, which is why the units go along as an argument.
void Units(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::string units;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "units", units); })) return;
  // Without the hook the route answers as if it didn't exist. The body is decoded first, so a bad
  // one is refused as such even then.
  if (!c.SetUnits) return httpd::NotFound(w, r);
  c.SetUnits(w, r, units);
}

// The same path as Items, without the gear links and the wait for the console.
void Cables(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::vector<floor::FloorCable> cables;
  std::optional<std::string> version;
  if (!admin::kit::DecodeFields(
          w, r, {"cables"},
          [&](const base::Json& j) {
            base::ReadField(j, "cables", cables);
            version = admin::kit::SentVersion(j);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  auto [v, err] = floor::SetFloorCablesAt(*svc, std::move(cables), version);
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return admin::kit::Fail(w, err);
  // Read from the venue that came back from the save, so the page sees the cables as stored.
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"cables", Stored(v, &floor::Floorplan::Cables)}});
}

// Changes one or both slack lengths. Optionals keep "not sent" apart from a length of 0, which is
// a real value here.
void Slack(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  // The half a body leaves out stays as stored; neither is one a person
  // clears alone (no slack is 0 m), so null is refused.
  std::optional<double> ends, stand;
  if (!admin::kit::DecodeFields(w, r, {"ends", "stand"}, [&](const base::Json& j) {
        for (const char* f : {"ends", "stand"}) {
          // The null check comes before the two reads, so a null can't pass for a half that was
          // left out.
          if (j.is_object() && j.contains(f) && j.at(f).is_null()) throw base::JSONFieldError(f, "a length in meters, 0 to 10");
        }
        base::ReadField(j, "ends", ends);
        base::ReadField(j, "stand", stand);
      })) {
    return;
  }
  // The old values are read inside the edit, from the very plan being changed. With ends 1.5 and
  // stand 2 stored, a body of {"ends": 3} calls SetSlack(3, 2). A plan without slack fills the
  // missing half from a default CableSlack.
  auto [v, err] = svc->Venues->EditFloorplan("", [&](floor::Floorplan& fp) {
    const floor::CableSlack was = fp.Slack.value_or(floor::CableSlack{});
    return fp.SetSlack(ends.value_or(was.Ends), stand.value_or(was.Stand));
  });
  if (err) return admin::kit::Fail(w, err);
  // "slack" is in every successful answer, as null when the plan holds none.
  base::Json out{{"ok", true}, {"slack", nullptr}};
  if (v.Floorplan && v.Floorplan->Slack) out["slack"] = *v.Floorplan->Slack;
  admin::kit::WriteJSON(w, out);
}

// Printing reads the plan only, so it works while the rack is locked.
void CablesPrint(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  std::string paper;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "paper", paper); })) return;
  // The paper is checked before the sheet is worked out. A body without "paper" leaves it empty,
  // which passes and prints.
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  auto sheet = views::CableSheet(*svc);
  if (!sheet) return admin::kit::Fail(w, sheet.error());
  const band::PrintOptions options{.Paper = paper, .Time = base::Now()};
  // A PrintCables hook in the context takes the place of the band printer, which lets a test make
  // printing fail or look at the sheet.
  auto pdf = c.PrintCables ? c.PrintCables(*sheet, options) : band::PrintCables(*sheet, options);
  // A failing printer isn't the fault of the request, so it gets a 500 and not the refusal that
  // Fail writes.
  if (!pdf) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  // The file is named after the room on the sheet: "Hall 1/2: A" downloads as "Hall 1-2- A
  // cables.pdf", and no room gives "cables.pdf".
  admin::kit::WritePDF(w, *pdf, stage::web::CablesFileName(sheet->Room));
}

// Works as Cables does, with the plan's areas.
void Areas(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  std::vector<floor::FloorArea> areas;
  std::optional<std::string> version;
  if (!admin::kit::DecodeFields(
          w, r, {"areas"},
          [&](const base::Json& j) {
            base::ReadField(j, "areas", areas);
            version = admin::kit::SentVersion(j);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  auto [v, err] = floor::SetFloorAreasAt(*svc, std::move(areas), version);
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"areas", Stored(v, &floor::Floorplan::Areas)}});
}

// A side that isn't sent arrives at SetRoomSize as 0, so whether that is a size is decided there.
// Unlike Slack, the stored value isn't filled in.
void RoomSize(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  double width = 0, depth = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "w", width);
        base::ReadField(j, "d", depth);
      })) {
    return;
  }
  auto [v, err] = svc->Venues->EditFloorplan("", [&](floor::Floorplan& fp) { return fp.SetRoomSize(width, depth); });
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Square(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  floor::FloorSquare sq;
  if (!admin::kit::Decode(w, r, sq)) return;
  // The answer carries the square KeepOriginal returns, as sq has been moved from.
  auto stored = svc->Venues->KeepOriginal("", std::move(sq));
  if (!stored) return admin::kit::Fail(w, stored.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"square", *stored}});
}

// Only reads, so it asks for the service and not for a change. A missing photo gives plain text
// with 404, as the request is for a picture and not for JSON.
void Original(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(c.Stage, w);
  if (!svc) return;
  auto pic = svc->Venues->OriginalImage(r.Query("venue"));
  if (!pic) return admin::kit::PlainError(w, "no original photo", 404);
  stage::web::ServePicture(w, r, pic->Path, pic->Type, httpd::NotFound);
}

void RestoreOriginal(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(c.Stage, w);
  if (!svc) return;
  // Nothing in the body is used, but it still has to decode, so a malformed request is turned away
  // before the picture is touched.
  if (!admin::kit::DecodeWith(w, r, [](const base::Json&) {})) return;
  auto pic = svc->Venues->OriginalImage("");
  if (!pic) return admin::kit::Fail(w, base::NewError("there's no original photo to put back"));
  // The original is loaded into memory before the picture is set. A file that can't be read ends
  // the request with the present picture still in place.
  auto bytes = base::ReadFile(pic->Path);
  if (!bytes) return admin::kit::Fail(w, bytes.error());
  auto [v, img, err] = svc->Venues->SetFloorplanPicture("", *bytes);
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"floorplan", v.Floorplan.value_or(floor::Floorplan{})}});
}

// Changes the stage plot and not the floorplan, so it checks show mode and asks for the stage
// alone, without the floorplan helpers.
void FitRoom(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  double width = 0, depth = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "width_m", width);
        base::ReadField(j, "depth_m", depth);
      })) {
    return;
  }
  // Both sides must be above 0 to set the size by hand: 8 and 6 stretch the stage to 8 × 6 m. With
  // 8 alone the depth stays 0, and the stage is fitted to the room instead.
  auto got = width > 0 && depth > 0 ? floor::StretchStage(*svc, width, depth) : floor::FitStage(*svc);
  if (got.Err) return admin::kit::Fail(w, got.Err);
  base::LoggerOr(c.Log).Info(
      "admin: stage plot fitted to the room",
      {{"width_m", got.Now.WidthM}, {"depth_m", got.Now.DepthM}, {"remote", r.Remote.String()}});
  // "was" gives the page the size from before, next to the new one.
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"stage", got.Now}, {"was", got.Was}});
}

void PlotGear(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  stage::Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  floor::PlotGearRequest req;
  std::optional<std::string> version;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        // Fills the request first; the null case below then changes Input on top of it, and would
        // be lost the other way round.
        j.get_to(req);
        // null takes the piece's link to an input off, as "" does.
        if (j.is_object() && j.contains("input") && j.at("input").is_null()) req.Input.emplace();
        version = admin::kit::SentVersion(j);
      })) {
    return;
  }
  // A missing hook becomes the same kind of error as a catalogue that fails to load, so one check
  // below covers both.
  auto kinds = c.PlotKinds ? c.PlotKinds()
                            : base::Result<std::map<std::string, std::string>>(std::unexpected(base::NewError(
                                  "the gear catalogue couldn't be loaded, so Tovanel can't tell what goes on the stage plot")));
  if (!kinds) return admin::kit::Fail(w, kinds.error());
  auto [index, err] = floor::SetPlotGearAt(*svc, *kinds, req, version);
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"index", index}});
}

}  // namespace

namespace detail {

// Runs once per router, while the routes are set up. The handlers take the context by reference
// and the lambdas around them own it.
void RouteFloorItems(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  // The gear is handed over before the first route is added. The hook gets null when there is no
  // stage, or a stage without tables.
  if (c->HandOverGear) c->HandOverGear(c->Stage ? c->Stage->Tables.get() : nullptr);
  using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
  auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
    // Captures c and h by value: the lambda outlives this function, and its copy of the shared
    // pointer keeps the context alive as long as the route exists.
    t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
  };
  on("POST /api/stage/floorplan/items", mark::kOperator, Items);
  on("POST /api/stage/floorplan/units", mark::kSettings, Units);
  on("POST /api/stage/floorplan/cables", mark::kOperator, Cables);
  on("POST /api/stage/floorplan/slack", mark::kOperator, Slack);
  // The only route here open to two marks, the console's and the operator's.
  on("POST /api/stage/floorplan/cables/print", mark::kConsole | mark::kOperator, CablesPrint);
  on("POST /api/stage/floorplan/areas", mark::kOperator, Areas);
  on("POST /api/stage/floorplan/size", mark::kOperator, RoomSize);
  on("POST /api/stage/floorplan/square", mark::kOperator, Square);
  on("GET /api/stage/floorplan/image/original", mark::kAnyPhone, Original);
  on("POST /api/stage/floorplan/image/original/restore", mark::kOperator, RestoreOriginal);
  on("POST /api/stage/fit-room", mark::kOperator, FitRoom);
  on("POST /api/stage/plotgear", mark::kOperator, PlotGear);
}

}  // namespace detail

}  // namespace tovanel::stage::floor::web
