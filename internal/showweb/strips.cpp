// The channel strips a visiting act brought in its share, on the Patch bay
// page: what of them differs from the console for the band file in use, and
// putting that on as one journal entry, noted in the night's log. The page
// sends back the count and the token of the changes it showed, so a console
// that moved since (another page put them on, a setting changed) is told,
// not overwritten with what the person didn't see.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/band/strips.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"
#include "internal/httpd/router.h"
#include "internal/showweb/internal.h"
#include "internal/showweb/showweb.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace {

using Ptr = std::shared_ptr<const Context>;

constexpr std::string_view kStripsStale = "The console changed since you looked: check again.";

struct StripsState {
  base::Json View;
  std::optional<band::StripPlan> Plan;
};

StripsState ReadStrips(const Ptr& c) {
  StripsState s;
  s.View = base::Json{{"band", ""}, {"channels", base::Json::array()}, {"changes", 0}};
  const std::string path = c->Stage->File();
  if (path.empty()) return s;
  s.View["band"] = BandName(path);
  if (!c->Stage->Assistant) return s;
  const assistant::Model model = c->Stage->Assistant->Model();
  auto console = ConsoleOf(c);
  s.Plan = band::PlanStrips(path, *model.Values, [&](std::string_view p) { return console->Locked(p); });
  if (!s.Plan) return s;
  base::Json rows = base::Json::array();
  for (const band::StripRow& row : s.Plan->Rows) {
    base::Json j;
    band::to_json(j, row);
    rows.push_back(std::move(j));
  }
  s.View["channels"] = std::move(rows);
  s.View["changes"] = s.Plan->Changes.size();
  s.View["token"] = stage::PlanToken(s.Plan->Changes);
  if (!s.Plan->Line.empty()) s.View["line"] = s.Plan->Line;
  return s;
}

void StripsRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  admin::WriteJSON(w, ReadStrips(c).View);
}

void ApplyRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage.get(), w)) return;
  if (!stage::web::StageOr404(c->Stage, w)) return;
  int64_t expect = 0;
  std::string token;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "token", token);
      })) {
    return;
  }
  StripsState s = ReadStrips(c);
  if (!s.Plan || s.Plan->Changes.empty()) {
    return admin::WriteJSON(w, base::Json{{"ok", true}, {"state", std::move(s.View)}});
  }
  // The count alone passes a console that differs as often but elsewhere:
  // the token of the changes says which settings.
  const bool sameCount = expect == static_cast<int64_t>(s.Plan->Changes.size());
  if (!sameCount || (!token.empty() && token != stage::PlanToken(s.Plan->Changes))) {
    return admin::WriteJSONStatus(w, 409, base::Json{{"error", kStripsStale}, {"state", std::move(s.View)}});
  }
  const std::string band = s.View["band"].get<std::string>();
  const int changes = static_cast<int>(s.Plan->Changes.size());
  auto [entry, err] =
      c->Stage->Apply(admin::ChangeContext(r), band + ": channel strips from their share", s.Plan->Changes);
  if (err) return admin::Fail(w, err);
  const base::Time now = base::ClockOr(c->clock).Now().UTC();
  auto [lineup, log_err] = c->Lineup->Update([&](changeover::Lineup& l) {
    l.note("strips", band + ": channel strips from their share put on (" + std::to_string(changes) + " settings)",
           entry.ID, now);
    return base::Error();
  });
  if (log_err) base::LoggerOr(c->Log).Warn("admin: noting the strips in the lineup", {{"error", log_err.Message()}});
  base::LoggerOr(c->Log).Info("admin: imported strips applied", {{"band", band},
                                                                 {"changes", changes},
                                                                 {"entry", entry.ID},
                                                                 {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true},
                                 {"entry", stage::web::EntryOrNull(entry)},
                                 {"state", ReadStrips(c).View}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

std::string BandName(const std::string& path) {
  band::Parsed loaded = band::Load(path);
  if (loaded.file && !loaded.file->Band.empty()) return loaded.file->Band;
  return std::filesystem::path(path).filename().string();
}

void RouteStrips(const Ptr& c, httpd::Router& t) {
  auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
  };
  // Both compare the strips with the whole console.
  on("GET /api/lineup/strips", mark::kConsole, StripsRoute);
  on("POST /api/lineup/strips", mark::kConsole, ApplyRoute);
}

}  // namespace tovanel::showweb
