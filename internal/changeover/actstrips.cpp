// The channel strips a visiting act brought in its share: what of them
// differs from the console for the band file in use, and putting that on
// as one journal entry, noted in the night's log. The caller sends back the
// count and the token of the changes it showed, so a console that moved
// since (another page put them on, a setting changed) is told, not
// overwritten with what the person didn't see.

#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/strips.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/changeover/night.h"
#include "internal/stage/service.h"

namespace tovanel::changeover {

struct Night::StripsState {
  base::Json View{};
  std::optional<band::StripPlan> Plan{};
};

base::Json Night::Strips() const { return readStrips().View; }

Night::StripsState Night::readStrips() const {
  const Parts& n = parts_;
  Console& console = *n.Console;
  StripsState s;
  s.View = base::Json{{"band", ""}, {"channels", base::Json::array()}, {"changes", 0}};
  const std::string path = n.Stage->File();
  if (path.empty()) return s;
  s.View["band"] = BandName(path);
  if (!n.Stage->Assistant) return s;
  const assistant::Model model = n.Stage->Assistant->Model();
  s.Plan = band::PlanStrips(path, *model.Values, [&](std::string_view p) { return console.Locked(p); });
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
  if (!s.Plan->Notes.empty()) s.View["notes"] = s.Plan->Notes;
  return s;
}

base::Result<StripsPut> Night::PutStrips(const assistant::Context& ctx, int64_t expect,
                                         const std::string& token) const {
  const Parts& n = parts_;
  StripsState s = readStrips();
  if (!s.Plan || s.Plan->Changes.empty()) return StripsPut{.State = std::move(s.View)};
  // The count alone passes a console that differs as often but elsewhere:
  // the token of the changes says which settings.
  const bool sameCount = expect == static_cast<int64_t>(s.Plan->Changes.size());
  if (!sameCount || (!token.empty() && token != stage::PlanToken(s.Plan->Changes))) {
    return std::unexpected(base::MakeError(StripsStaleErr{.State = std::move(s.View)}, ErrStripsStale));
  }
  const std::string band = s.View["band"].get<std::string>();
  const int changes = static_cast<int>(s.Plan->Changes.size());
  auto applied = n.Stage->Apply(ctx, band + ": channel strips from their share", s.Plan->Changes);
  if (!applied) return std::unexpected(applied.error());
  const assistant::Entry& entry = applied->Entry;
  const base::Time now = base::ClockOr(n.clock).Now().UTC();
  auto [lineup, log_err] = n.Lineup->Update([&](Lineup& l) {
    l.note("strips", band + ": channel strips from their share put on (" + std::to_string(changes) + " settings)",
           entry.ID, now);
    return base::Error();
  });
  if (log_err) base::LoggerOr(n.Log).Warn("admin: noting the strips in the lineup", {{"error", log_err.Message()}});
  // Written though not all confirmed, or not in the history yet: put on,
  // with what is unsure said beside it.
  StripsPut put{
      .Entry = entry, .Band = band, .Changes = changes, .State = readStrips().View, .Unsure = applied->Unsure};
  // Read back: what the console didn't take is said, not taken as put on.
  if (std::string kept = n.Stage->Assistant->KeptWords(n.Stage->Assistant->KeptOf(s.Plan->Changes)); !kept.empty()) {
    kept[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kept[0])));
    put.State["kept"] = kept + ".";
  }
  return put;
}

}  // namespace tovanel::changeover
