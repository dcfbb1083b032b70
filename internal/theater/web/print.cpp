// The cue sheet as a PDF download: the show as it stands once undos made
// elsewhere are followed, its cast from the band file in use, titled with
// the band's name.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/admin/kit/answer.h"
#include "internal/band/printer.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/httpd.h"
#include "internal/stage/web/filename.h"
#include "internal/stage/web/web.h"
#include "internal/theater/sheet.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

void Print(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string paper;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "paper", paper); })) return;
  if (base::Error bad = band::PaperError(paper)) return admin::Fail(w, bad);
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  Follow(c.Theater, *ready->Store, ready->Key);
  auto [show, err] = ready->Store->Get(ready->Key);
  if (err) return Fail(w, err, nullptr);
  CastOf cast = CastFor(c.Theater, show);
  if (cast.Err) return admin::WriteJSONStatus(w, 422, base::Json{{"error", cast.Err.Message()}});
  const std::string title = cast.Band.empty() ? std::string("The show") : cast.Band;
  // With the macros off every cue is nameless: the sheet says it is missing.
  auto cue_name = [&c](std::string_view id) {
    return c.Theater.Macros && c.Theater.Macros->Name ? c.Theater.Macros->Name(id) : std::string();
  };
  theater::CueSheet sheet = theater::MakeCueSheet(title, cue_name, show, cast.Cast);
  auto pdf = sheet.Print(band::PrintOptions{.Paper = paper, .Time = base::ClockOr(c.Theater.clock).Now()});
  if (!pdf) return admin::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  base::LoggerOr(c.Theater.Log)
      .Info("admin: theater cue sheet printed",
            {{"show", title}, {"scenes", static_cast<int64_t>(show.Scenes.size())}, {"remote", stage::web::Remote(r)}});
  stage::web::WritePDF(w, *pdf, stage::web::SafeFileName(title) + " cue sheet.pdf");
}

}  // namespace tovanel::theater::web
