// A week's run sheet read into draft cues: pasted text, a text, CSV or
// word-processor file through the text importer, a picture or PDF through
// the server's AI reader. These routes own the limits and the time given to
// a reading and how each failure is answered; the readers own the reading.
// Nothing is stored: the page adds the drafts to a service.

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/cues/rundown.h"
#include "internal/httpd/httpd.h"
#include "internal/serviceplan/web/internal.h"
#include "internal/serviceplan/web/web.h"

namespace tovanel::serviceplan::web {

namespace {

using namespace std::chrono_literals;

// A rundown's body, Base64 and all.
constexpr size_t kMostRundownBody = 16 << 20;

bool Ready(const cues::Importer* reader) { return reader && reader->Ready(); }

void ReaderView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  const cues::Importer* reader = c.Reader.get();
  admin::kit::WriteJSON(w, base::Json{{"ai", Ready(reader)}, {"reader", ReaderName(reader)}});
}

void RundownImport(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!c.Services) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoServicePlan}});
  cues::Source src;
  {
    auto body = r.ReadBody(kMostRundownBody);
    if (!body && base::Is(body.error(), httpd::ErrBodyTooLarge)) {
      return admin::kit::WriteJSONStatus(
          w, 400,
          base::Json{{"error", fmt::format("that file is too big (the most is {} MB)", cues::kMostFileBytes >> 20)}});
    }
    if (!body) return (void)admin::kit::RefuseUnread(w, body.error());
    // A body that is no JSON, or a field of another kind, is refused as
    // every route refuses it, by the field.
    if (!admin::kit::DecodeText(w, *body, "text", [&](const base::Json& j) { j.get_to(src); })) return;
  }
  if (src.File.empty() && base::TrimSpaceUnicode(src.Text).empty()) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", "choose the rundown's file, or paste its text"}});
  }
  // The server's reader is offered ready or not: when it isn't set up, its
  // own answer says so.
  const cues::Importer& reader = cues::Pick(src, {c.Reader.get()});
  const std::string name = reader.Name();
  // Ends with the request too; nothing outlives this call.
  const base::Context ctx = base::Context(r.Stop()).WithTimeout(name == "text" ? 90s : 150s);
  auto drafts = reader.Split(ctx, src);
  if (!drafts) {
    const base::Error& err = drafts.error();
    base::Json body{{"error", err.Message()}};
    const auto* said = base::As<cues::ReadError>(err);
    if (said || base::Is(err, cues::ErrNeedsAIReader)) body["paste"] = true;
    if (said && said->Setup) body["setup"] = "assistant";
    if (said) {
      base::LoggerOr(c.Log).Warn("admin: rundown not read",
                                   {{"reader", name}, {"why", said->Text}, {"remote", admin::kit::Remote(r)}});
    }
    return admin::kit::WriteJSONStatus(w, 422, body);
  }
  if (drafts->empty()) {
    return admin::kit::WriteJSONStatus(
        w, 422, base::Json{{"error", "no cues found in it: one line per cue works best"}, {"paste", true}});
  }
  base::LoggerOr(c.Log).Info(
      "admin: rundown read",
      {{"cues", static_cast<int64_t>(drafts->size())}, {"reader", name}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"drafts", *drafts}, {"reader", name}});
}

}  // namespace

std::string ReaderName(const cues::Importer* reader) { return Ready(reader) ? reader->Name() : "text"; }

void RouteRundown(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/services/import", mark::kAnyPhone, ReaderView);
  On(t, c, "POST /api/services/import", mark::kOperator, RundownImport);
}

}  // namespace tovanel::serviceplan::web
