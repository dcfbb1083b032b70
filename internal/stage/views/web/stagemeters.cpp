// The Stage page's meters: GET /api/stage/meters and /api/stage/meters/stream.

#include "internal/stage/views/web/stagemeters.h"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/stage/service.h"
#include "internal/stage/views/web/routes.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::views::web {

namespace {

// Tenths of a dB, halves away from zero: the frames stay small.
double tenth(double db) { return std::round(db * 10) / 10; }

}  // namespace

// Cuts one piece off the front of the list per turn and keeps it if it passes, so order and
// repeats survive. An empty list never enters the loop.
std::vector<int> MeterNumbers(std::string_view list, int max) {
  std::vector<int> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view piece = base::TrimSpace(list.substr(0, comma));
    // After the last piece there is no comma, and the list is emptied to end the loop. Adding 1 to
    // npos would wrap to 0 and start over with the same piece.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // One leading plus is taken off, so "+7" counts as 7.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    auto n = admin::kit::Whole(piece);
    // The range is checked before the cast, so a number too wide for int can't be narrowed into a
    // valid channel.
    if (n && *n >= 1 && *n <= max) out.push_back(static_cast<int>(*n));
  }
  return out;
}

base::Json MeterSnapshot(const MeterSource* src) {
  if (!src) return base::Json{{"live", false}, {"reason", kMetersOff}};
  const meters::Status st = src->Status();
  base::Json out{{"live", st.Live}};
  if (!st.LastError.empty()) out["reason"] = st.LastError;
  // Without current levels the channels member is left out altogether, not sent as an empty array.
  if (auto levels = src->Levels()) {
    base::Json chans = base::Json::array();
    for (const meters::Level& l : *levels) {
      base::Json s{{"i", tenth(l.In)}, {"o", tenth(l.Out)}, {"p", tenth(l.Peak)}, {"k", tenth(l.DynKey)}};
      // Both flags are written only when true; a reader takes a missing one as false.
      if (l.Signal) s["s"] = true;
      if (l.Clip) s["c"] = true;
      chans.push_back(std::move(s));
    }
    out["channels"] = std::move(chans);
  }
  return out;
}

void PhoneAwareMeterStream(phones::Phones* phones, httpd::ResponseWriter& w, httpd::Request& r, const MeterSource* src,
                           base::Clock& clock, const std::vector<int>& chans, const std::vector<int>& auxes) {
  // Stays empty without a registry. Otherwise it holds the bare phones pointer, so the registry
  // must outlive the stream.
  stage::web::OnePhoneStream one;
  if (phones) {
    one = [phones](const std::string& session, std::function<void()> cancel) {
      return phones->OnePhoneMeterStream(session, std::move(cancel));
    };
  }
  stage::web::PhoneAwareMeterStream(one, w, r, src, clock, chans, auxes);
}


namespace {

using stage::web::StageOr404;

void SnapshotRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  if (!svc->Meters) return admin::kit::WriteJSON(w, MeterSnapshot(nullptr));
  const MeterSource src = SourceOf(svc->Meters);
  admin::kit::WriteJSON(w, MeterSnapshot(&src));
}

// The checks that can fail come before the stream begins, while an error status can still be sent.
void StreamRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  if (!w.CanFlush()) return admin::kit::PlainError(w, "streaming unsupported", 500);
  std::vector<int> chans = MeterNumbers(r.Query("ch"), 40);
  std::vector<int> auxes = MeterNumbers(r.Query("aux"), 8);
  // The fallback looks at what survived the filter: "ch=41" alone gives all 40 channels, while
  // "aux=2" alone gives that aux and no channels.
  if (chans.empty() && auxes.empty()) {
    for (int n = 1; n <= 40; ++n) chans.push_back(n);
  }
  base::Clock& clock = base::ClockOr(c.Clock);
  if (!svc->Meters) return PhoneAwareMeterStream(c.Phones.get(), w, r, nullptr, clock, chans, auxes);
  // The source lives on this stack frame and is passed by pointer, which works because the call
  // below returns only once the stream has ended.
  const MeterSource src = SourceOf(svc->Meters);
  PhoneAwareMeterStream(c.Phones.get(), w, r, &src, clock, chans, auxes);
}

}  // namespace

void RouteStageMeters(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/stage/meters", mark::kAnyPhone, SnapshotRoute);
  On(t, c, "GET /api/stage/meters/stream", mark::kAnyPhone, StreamRoute);
}

}  // namespace tovanel::stage::views::web
