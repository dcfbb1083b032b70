// The Stage page's meters: GET /api/stage/meters and /api/stage/meters/stream.

#include "internal/stageweb/stagemeters.h"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/text.h"
#include "internal/pairing/pairing.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace detail {

namespace {

// Tenths of a dB, halves away from zero: the frames stay small.
double tenth(double db) { return std::round(db * 10) / 10; }

}  // namespace

std::vector<int> MeterNumbers(std::string_view list, int max) {
  std::vector<int> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view piece = base::TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    auto n = Whole(piece);
    if (n && *n >= 1 && *n <= max) out.push_back(static_cast<int>(*n));
  }
  return out;
}

base::Json MeterSnapshot(const MeterSource* src) {
  if (!src) return base::Json{{"live", false}, {"reason", kMetersOff}};
  const meters::Status st = src->Status();
  base::Json out{{"live", st.Live}};
  if (!st.LastError.empty()) out["reason"] = st.LastError;
  if (auto levels = src->Levels()) {
    base::Json chans = base::Json::array();
    for (const meters::Level& l : *levels) {
      base::Json s{{"i", tenth(l.In)}, {"o", tenth(l.Out)}, {"p", tenth(l.Peak)}, {"k", tenth(l.DynKey)}};
      if (l.Signal) s["s"] = true;
      if (l.Clip) s["c"] = true;
      chans.push_back(std::move(s));
    }
    out["channels"] = std::move(chans);
  }
  return out;
}

void PhoneAwareMeterStream(const Web& web, httpd::ResponseWriter& w, httpd::Request& r, const MeterSource* src,
                           base::Clock& clock, const std::vector<int>& chans, const std::vector<int>& auxes) {
  const stage::web::OnePhoneStream one = [phones = web.Phones](const std::string& session,
                                                                std::function<void()> cancel) {
    return phones->OnePhoneMeterStream(session, std::move(cancel));
  };
  stage::web::PhoneAwareMeterStream(one, w, r, src, clock, chans, auxes);
}

}  // namespace detail

namespace {

using detail::StageOr404;

void SnapshotRoute(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  if (!svc->Meters) return admin::WriteJSON(w, detail::MeterSnapshot(nullptr));
  const detail::MeterSource src = detail::SourceOf(svc->Meters);
  admin::WriteJSON(w, detail::MeterSnapshot(&src));
}

void StreamRoute(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = StageOr404(p.Stage, w);
  if (!svc) return;
  if (!w.CanFlush()) return admin::PlainError(w, "streaming unsupported", 500);
  std::vector<int> chans = detail::MeterNumbers(r.Query("ch"), 40);
  std::vector<int> auxes = detail::MeterNumbers(r.Query("aux"), 8);
  if (chans.empty() && auxes.empty()) {
    for (int n = 1; n <= 40; ++n) chans.push_back(n);
  }
  base::Clock& clock = base::ClockOr(p.clock);
  if (!svc->Meters) return detail::PhoneAwareMeterStream(web, w, r, nullptr, clock, chans, auxes);
  const detail::MeterSource src = detail::SourceOf(svc->Meters);
  detail::PhoneAwareMeterStream(web, w, r, &src, clock, chans, auxes);
}

}  // namespace

void RouteStageMeters(const Pages& pages, const Web& web, httpd::Router& t) {
  detail::Registrar on(pages, web, t);
  on.On("GET /api/stage/meters", SnapshotRoute);
  on.On("GET /api/stage/meters/stream", StreamRoute);
}

}  // namespace tovanel::stageweb
