// An announcement: the announcement mic up in the house and the music down,
// and afterwards everything put back as the line-up remembers it. One
// journal entry each way; the engineer's page and a handoff link's phone
// start and end it alike, the phone under stricter rules.

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/festival/festival.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"

namespace tovanel::festival {

namespace {

constexpr double kMusicFloor = -90;

// The entry as the answers carry it, null for none.
base::Json entryOrNull(const std::optional<assistant::Entry>& e) {
  return e ? base::Json::parse(assistant::EncodeEntry(*e)) : base::Json(nullptr);
}

// The name a handoff page gives, without its role ending.
std::string shortName(std::string_view name) {
  for (std::string_view ending : {" (stage manager)", " (volunteer)"}) {
    if (name.ends_with(ending)) name.remove_suffix(ending.size());
  }
  return std::string(name);
}

struct Applied {
  std::optional<assistant::Entry> Entry{};
  base::Error Err{};
  std::string Warning{};  // made, but what the console or the disk left unsure
};

}  // namespace

base::Error HandoffMayChange(const changeover::Mics& mics, const changeover::Changes& changes) {
  std::set<std::string> allowed;
  std::vector<std::string> strips = mics.Music;
  strips.push_back(mics.Announce);
  for (const auto& s : strips) {
    if (s.empty()) continue;
    allowed.insert(s + "/fdr");
    allowed.insert(s + "/mute");
  }
  for (const auto& [strip, level] : mics.Ducked) allowed.insert(strip + "/fdr");
  for (const auto& c : changes) {
    if (!allowed.contains(c.Path)) {
      return base::WrapMessage("an announcement can't change " + c.Path, handoff::ErrAnnounceReach);
    }
  }
  return base::Error();
}

changeover::AnnounceStart Festival::announceOn(const assistant::Values& values, const changeover::Mics& mics) const {
  changeover::AnnounceStart plain = changeover::AnnounceOn(values, mics);
  std::vector<std::string> music;
  for (const auto& m : mics.Music) {
    if (m != mics.Announce) music.push_back(m);
  }
  if (music.empty() || !parts_.Stage) return plain;
  const double depth = mics.DuckDB > 0 ? mics.DuckDB : 15;
  stage::rebalance::Planned planned = stage::rebalance::PlanRebalance(
      *parts_.Stage,
      {.Members = music, .Target = music, .Delta = -depth, .Floor = kMusicFloor, .SetLabel = "the music"});
  if (planned.Err || !planned.Plan) return plain;
  const stage::rebalance::RebalancePlan& plan = *planned.Plan;

  changeover::AnnounceStart out;
  const std::string mic = mics.Announce + "/";
  for (const auto& c : plain.Changes) {
    if (!mics.Announce.empty() && c.Path.starts_with(mic)) out.Changes.push_back(c);
  }
  out.Changes.insert(out.Changes.end(), plan.Changes.begin(), plan.Changes.end());
  for (const auto& m : plan.Moves) {
    if (m.Before == m.After) continue;
    std::string_view path = m.Path;
    if (path.ends_with("/fdr")) path.remove_suffix(4);
    out.Ducked[std::string(path)] = m.Before;
  }
  out.Was = plain.Was;
  if (!mics.Announce.empty()) out.Lines.push_back("Announcement mic up at 0 dB");
  if (!plan.Words.empty()) out.Lines.push_back(plan.Words);
  out.Lines.insert(out.Lines.end(), plan.Skipped.begin(), plan.Skipped.end());
  return out;
}

base::Result<base::Json> Festival::Announce(const assistant::Context& ctx, bool on, std::string_view name) {
  base::MutexLock serial(mu_);
  return announce(ctx, on, name);
}

base::Result<base::Json> Festival::announce(const assistant::Context& ctx, bool on, std::string_view name) {
  auto st = Mics();
  if (!st) return std::unexpected(st.error());
  if (st->Mics.Announce.empty()) return std::unexpected(base::NewError("choose the announcement mic first"));
  if (!name.empty() && st->Guessed) return std::unexpected(handoff::ErrNoAnnounceMic);

  const assistant::Model model = parts_.Stage->Assistant->Model();
  auto [lineup, read_err] = parts_.Lineup->Get();
  changeover::Mics mics = st->Mics;
  mics.Ducked = lineup.Mics.Ducked;
  mics.AnnounceWas = lineup.Mics.AnnounceWas;
  if (st->Announcing == on) return base::Json{{"ok", true}, {"state", *st}};

  const std::string reason_of = on ? "announcement: mic up, music down" : "announcement over: music back";
  const assistant::Service as =
      name.empty() ? *parts_.Stage->Assistant : parts_.Stage->Assistant->As(std::string(name));
  // Made but unsure goes on as made: the music is down on the console, so
  // what brings it back must be remembered all the same.
  auto apply = [&](const changeover::Changes& changes) -> Applied {
    base::Result<assistant::Recorded> applied;
    if (name.empty()) {
      applied = parts_.Stage->Apply(ctx, reason_of, changes);
    } else {
      if (auto err = HandoffMayChange(mics, changes)) return {.Err = err};
      applied = as.Set(ctx, "Handoff, " + shortName(name) + ": " + reason_of, changes);
    }
    if (!applied) return {.Err = applied.error()};
    std::string warning = assistant::WarningOf(*applied);
    return {.Entry = std::move(applied->Entry), .Warning = std::move(warning)};
  };
  std::string warning;

  base::Json out = {{"ok", true}};
  if (on) {
    changeover::AnnounceStart start = announceOn(*model.Values, mics);
    Applied done = apply(start.Changes);
    if (done.Err) return std::unexpected(done.Err);
    warning = done.Warning;
    auto [after, store_err] = parts_.Lineup->Update([&](changeover::Lineup& l) {
      if (l.Mics.Announce.empty()) l.Mics = mics;
      l.Mics.Ducked = start.Ducked;
      l.Mics.AnnounceWas = start.Was;
      return base::Error();
    });
    if (store_err) {
      // Unremembered, the music would stay down with nothing to bring it
      // back from: the entry just made is undone.
      // Put back but unconfirmed is put back: only the words say so.
      auto undone = as.Undo(ctx, done.Entry->ID, false);
      if (!undone) {
        return std::unexpected(base::NewError(store_err.Message() + "; the console couldn't be put back: " +
                                              as.ErrorWords(undone.error())));
      }
      if (const std::string unsure = assistant::WarningOf(*undone); !unsure.empty()) {
        return std::unexpected(base::NewError(store_err.Message() + "; the console was put back, but " + unsure));
      }
      return std::unexpected(store_err);
    }
    out["entry"] = entryOrNull(done.Entry);
    out["lines"] = start.Lines;
  } else {
    auto [changes, lines] = changeover::AnnounceOff(*model.Values, mics);
    std::optional<assistant::Entry> entry;
    if (!changes.empty()) {
      Applied done = apply(changes);
      if (done.Err) return std::unexpected(done.Err);
      entry = done.Entry;
      warning = done.Warning;
    }
    (void)parts_.Lineup->Update([](changeover::Lineup& l) {
      l.Mics.Ducked.clear();
      l.Mics.AnnounceWas.reset();
      return base::Error();
    });
    out["entry"] = entryOrNull(entry);
    out["lines"] = lines;
  }
  if (!out["lines"].is_array()) out["lines"] = base::Json::array();
  out["state"] = State();
  if (!warning.empty()) out["warning"] = warning;
  return out;
}

}  // namespace tovanel::festival
