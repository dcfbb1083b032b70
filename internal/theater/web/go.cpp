// The scene step's route (GO, Back or a jump from the pages) and the cue
// log as an after-show report.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/cues/log.h"
#include "internal/httpd/httpd.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

void Go(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  struct Body {
    std::string Do;
    std::string At;
    std::string To;
    int64_t Rev = 0;
  } body;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        body.Do = j.value("do", "");
        body.At = j.value("at", "");
        body.To = j.value("to", "");
        body.Rev = j.value("rev", int64_t{0});
      })) {
    return;
  }
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  if (body.Do.empty()) body.Do = "go";
  // The pages are always checked against the revision they show.
  if (body.Rev < 0) body.Rev = 0;
  Stepped done = StepScene(c.Theater, admin::ChangeContext(r), *ready->Store, ready->Key,
                           {.Do = body.Do, .Rev = body.Rev, .At = body.At, .To = body.To, .Who = ""});
  if (done.Err) {
    if (base::Is(done.Err, theater::ErrEnd)) {
      std::string words = done.Err.Message();
      if (words.starts_with("end: ")) words.erase(0, 5);
      return admin::WriteJSONStatus(w, 409, base::Json{{"error", words}, {"end", true}});
    }
    if (!done.Entry && done.Plan && !base::Is(done.Err, theater::ErrMovedOn)) {
      return admin::WriteJSONStatus(w, 422, base::Json{{"error", done.Err.Message()}, {"plan", *done.Plan}});
    }
    return Fail(w, done.Err, done.Show);
  }
  base::LoggerOr(c.Theater.Log)
      .Info("admin: theater " + body.Do, {{"scene", done.Plan->Scene.Name},
                                          {"changes", static_cast<int64_t>(done.Plan->Changes.size())},
                                          {"remote", stage::web::Remote(r)}});
  base::Json out{{"plan", *done.Plan}, {"entry", stage::web::EntryOrNull(done.Entry)}, {"show", done.Show}};
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::WriteJSON(w, out);
}

void Log(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  if (r.Method == "POST") {
    if (stage::web::ShowMode(c.Theater.Stage.get(), w)) return;
    if (auto err = ready->Store->ClearLog(ready->Key)) return Fail(w, err, nullptr);
  }
  auto [show, err] = ready->Store->Get(ready->Key);
  if (err) return Fail(w, err, nullptr);
  admin::WriteJSON(w, base::Json{{"report", cues::MakeReport(show.Log, "")}});
}

}  // namespace tovanel::theater::web
