// The scene step's route (GO, Back or a jump from the pages) and the cue
// log as an after-show report.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/cues/log.h"
#include "internal/httpd/httpd.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

void Go(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  struct Body {
    std::string Do;
    std::string At;
    std::string To;
    int64_t Rev = 0;
  } body;
  // A body of none of them is said as such, never taken for the first
  // GO of an old revision and called another device's change.
  if (!admin::kit::DecodeFields(w, r, {"do", "at", "to", "rev"}, [&](const base::Json& j) {
        base::ReadField(j, "do", body.Do);
        base::ReadField(j, "at", body.At);
        base::ReadField(j, "to", body.To);
        base::ReadField(j, "rev", body.Rev);
      })) {
    return;
  }
  if (body.Do.empty()) body.Do = "go";
  // The pages are always checked against the revision they show.
  if (body.Rev < 0) body.Rev = 0;
  auto done = c.Theater->Step(admin::kit::ChangeContext(r),
                              {.Do = body.Do, .Rev = body.Rev, .At = body.At, .To = body.To, .Who = ""});
  if (!done) {
    const base::Error& err = done.error();
    if (base::Is(err, theater::ErrEnd)) {
      std::string words = err.Message();
      if (words.starts_with("end: ")) words.erase(0, 5);
      return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", words}, {"end", true}});
    }
    const theater::Refused* refused = base::As<theater::Refused>(err);
    if (refused && refused->Plan && !base::Is(err, theater::ErrMovedOn)) {
      return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"plan", *refused->Plan}});
    }
    return Fail(w, err);
  }
  base::LoggerOr(c.Theater->Logger())
      .Info("admin: theater " + body.Do, {{"scene", done->Plan.Scene.Name},
                                          {"changes", static_cast<int64_t>(done->Plan.Changes.size())},
                                          {"remote", admin::kit::Remote(r)}});
  base::Json out{{"plan", done->Plan}, {"entry", admin::kit::EntryOrNull(done->Entry)}, {"show", done->Show}};
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  admin::kit::WriteJSON(w, out);
}

void Log(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (base::Error err = c.Theater->Ready()) return Fail(w, err);
  const bool clear = r.Method == "POST";
  if (clear && admin::kit::RefuseShowMode(w, c.Theater->RackLocked())) return;
  auto report = c.Theater->Log(clear);
  if (!report) return Fail(w, report.error());
  admin::kit::WriteJSON(w, base::Json{{"report", *report}});
}

}  // namespace tovanel::theater::web
