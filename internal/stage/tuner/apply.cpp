// The correction within a session: the view of the plan (with what was
// applied and the check measured after it), applying it as one journal
// entry, switching it out and in to compare, and a strip's EQ in words.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "internal/assistant/made.h"
#include "internal/state/cache.h"
#include "internal/stage/service.h"
#include "internal/stage/tuner/tuner.h"
#include "internal/stage/tuner/tuner_internal.h"
#include "internal/stage/views/correction.h"
#include "internal/stage/words.h"

namespace tovanel::stage::tuner {

namespace {

// The positions as the room measured them, without the mic's own curve.
std::vector<std::vector<double>> compensated(const std::vector<std::vector<double>>& positions,
                                             const std::string& micType) {
  const auto& curves = MicCurves();
  auto curve = curves.find(micType);
  if (curve == curves.end()) return positions;
  std::vector<std::vector<double>> out = positions;
  for (auto& pos : out) {
    // Stops at the shorter of the two, so neither is read past its end; where the mic reads 3 dB
    // high, 3 dB comes off.
    for (size_t i = 0; i < pos.size() && i < curve->second.size(); ++i) pos[i] -= curve->second[i];
  }
  return out;
}

// An empty floor becomes none at all: PlanCorrection then counts each band as reliable, where it
// would refuse an empty list for its length.
std::optional<std::vector<double>> floorOf(const RoomSession& s) {
  if (s.Floor.empty()) return std::nullopt;
  return s.Floor;
}

// Plans from the positions from up to, but without, to; both must lie within the list, from not
// past to.
base::Result<Correction> planFor(const RoomSession& s, size_t from, size_t to, std::string_view target) {
  const std::vector<std::vector<double>> part(s.Positions.begin() + static_cast<ptrdiff_t>(from),
                                              s.Positions.begin() + static_cast<ptrdiff_t>(to));
  return PlanCorrection(compensated(part, s.MicType), floorOf(s), target);
}

const base::Error& applyNoSession() {
  static const base::Error err = base::NewError("no tuning session");
  return err;
}

}  // namespace

// Once a correction is on, the positions before CheckFrom are what it was planned from and the
// later ones check it: applied after three positions with two more measured since, the plan uses
// the first three and the check the other two.
base::Result<Correction> RoomTuner::RoomCorrection(std::string_view target) {
  RoomSession s;
  {
    base::MutexLock lock(mu_);
    RoomRun* r = running();
    if (!r) return std::unexpected(applyNoSession());
    // Planned on a copy, so mu_ isn't held for the arithmetic.
    s = copyOf(*r);
  }
  const bool applied = !s.Applied.empty();
  const size_t checkFrom = std::min(static_cast<size_t>(s.CheckFrom), s.Positions.size());
  auto c = planFor(s, 0, applied ? checkFrom : s.Positions.size(), target);
  if (!c || !applied) return c;
  // A plan made now for another target could differ; EQ shows the bands that were applied.
  c->EQ = s.Applied;
  if (checkFrom == s.Positions.size()) return c;
  // Only the measured curve is wanted; when this plan fails, the rest is still returned.
  if (auto check = planFor(s, checkFrom, s.Positions.size(), target)) c->Check = check->Measured;
  return c;
}

base::Result<RoomApplied> RoomTuner::RoomApply(const Service& svc, const assistant::Context& ctx,
                                               std::string_view target) {
  // Two at once would both find nothing applied on their own copies.
  base::MutexLock one(apply_mu_);
  RoomSession s;
  uint64_t gen = 0;
  {
    base::MutexLock lock(mu_);
    RoomRun* r = running();
    if (!r) return std::unexpected(applyNoSession());
    s = copyOf(*r);
    gen = r->gen;
  }
  // A sweep still under way would add its position after the copy, and the plan would miss it.
  if (!s.Busy.empty()) return std::unexpected(base::NewError("wait for the measurement to finish"));
  auto c = planFor(s, 0, s.Positions.size(), target);
  if (!c) return std::unexpected(c.error());
  if (!s.Applied.empty()) {
    return std::unexpected(
        base::NewError("the correction is on already: measure to check it, or undo it first"));
  }
  if (c->EQ.empty()) {
    return std::unexpected(base::NewError(
        "nothing to correct: the room measured even (or too quiet to trust), so the main EQ is left as it is"));
  }
  // Drops what follows " ("; without one, find gives npos and the whole name stays.
  std::string name = s.EQName.substr(0, s.EQName.find(" ("));
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  const std::string reason = fmt::format("tuned the room: {} bands on the {} EQ", c->EQ.size(), name);
  // mu_ is free during this call, so the session can change or end meanwhile; gen tells below
  // whether it's the same one.
  auto applied = svc.Apply(ctx, reason, views::CorrectionChanges(c->EQ, s.EQOn));
  if (!applied) return std::unexpected(applied.error());
  // Made, confirmed or not: the session holds the correction as on, so a
  // second apply doesn't stack it on the first.
  {
    base::MutexLock lock(mu_);
    RoomRun* r = running();
    if (r && r->gen == gen) {
      r->rec.Applied = c->EQ;
      // Counted on the live record, not the copy: the positions from here on are the check.
      r->rec.CheckFrom = static_cast<int64_t>(r->rec.Positions.size());
    }
  }
  return RoomApplied{
      .Correction = std::move(*c), .Entry = std::move(applied->Entry), .Warning = assistant::WarningOf(*applied)};
}

base::Result<RoomSession> RoomTuner::RoomAB(bool out) {
  base::MutexLock lock(mu_);
  RoomRun* r = running();
  if (!r) return std::unexpected(applyNoSession());
  if (r->rec.Applied.empty()) return std::unexpected(base::NewError("apply the correction first, then compare"));
  r->beat = base::ClockOr(clock).Mono();
  // Only the EQ's switch moves, the bands keep their settings; Bypassed follows once the send went
  // through.
  if (auto err = sendLocked(*r, r->rec.EQOn + "/eq/on", out ? 0.0 : 1.0)) return std::unexpected(err);
  r->rec.Bypassed = out;
  return copyOf(*r);
}

std::vector<std::string> MainEQNow(const Service& svc, std::string_view strip) {
  const std::string path = strip.empty() ? "/main/1" : std::string(strip);
  const assistant::Model model = svc.Assistant->Model();
  const assistant::Values& values = *model.Values;
  std::vector<std::string> out;
  for (const char* key : {"1", "2", "3", "4", "5", "6", "l", "h"}) {
    const std::string at = path + "/eq/" + key;
    const assistant::Value* v = values.Find(at + "g");
    if (!v) continue;
    // The gain may be held as a number or as text; both go through state::Number, and one that
    // gives nothing is skipped.
    std::optional<double> gain;
    if (const auto* d = std::get_if<double>(v)) gain = state::Number(osc::Value(*d));
    if (const auto* t = std::get_if<std::string>(v)) gain = state::Number(osc::Value(*t));
    // Under half a dB counts as flat: +0.4 is left out, -0.5 is listed.
    if (!gain || std::abs(*gain) < 0.5) continue;
    out.push_back(fmt::format("{} {:+.1f} dB", values.Str(at + "f"), *gain));
  }
  return out;
}

}  // namespace tovanel::stage::tuner
