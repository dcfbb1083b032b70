// An announcement: the announcement mic up in the house and the music down,
// and afterwards everything put back as the line-up remembers it. One
// journal entry each way; the engineer's page and a handoff link's phone
// start and end it alike, the phone under stricter rules.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/handoff/web/web.h"
#include "internal/showweb/festival/festival.h"
#include "internal/showweb/festival/festival_internal.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace {

// Raises the announcement mic and ducks the music, then reverses both. The engineer's route and
// the handoff seam both come down to Announce, which holds the store's lock from AnnounceLocks
// while it reads the state, builds the changes, applies them and stores the old levels. announceOn
// builds the start, and HandoffMayChange limits what a named person may touch. The order matters:
// the console changes first, the memory follows, and a start that can't be remembered is undone.
constexpr double kMusicFloor = -90;

// One lock per line-up store, shared by every Festival over that store
// (the routes and the handoff pages each hold their own): it lives while
// an announcement holds it, and the table forgets stores that are gone.
class AnnounceLocks {
 public:
  // Keys compare by owner, and a weak key keeps its control block allocated, so a new store is
  // never taken for one that is gone. The caller must keep the returned pointer for as long as it
  // uses the mutex, since the table holds only a weak one.
  std::shared_ptr<base::Mutex> For(const std::shared_ptr<changeover::Store>& store) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    for (auto it = by_store_.begin(); it != by_store_.end();) {
      it = it->first.expired() || it->second.expired() ? by_store_.erase(it) : std::next(it);
    }
    auto& slot = by_store_[store];
    // While somebody still holds or waits on the mutex, the same one comes back; a new one is made
    // only when nobody has it.
    if (auto held = slot.lock()) return held;
    auto made = std::make_shared<base::Mutex>();
    slot = made;
    return made;
  }

 private:
  base::Mutex mu_;
  std::map<std::weak_ptr<changeover::Store>, std::weak_ptr<base::Mutex>, std::owner_less<>> by_store_
      GUARDED_BY(mu_);
};

AnnounceLocks& announceLocks() {
  static AnnounceLocks locks;
  return locks;
}

// The name a handoff page gives, without its role ending.
std::string shortName(std::string_view name) {
  // Each ending is tried once, in this order: "Jordan (volunteer) (stage manager)" becomes
  // "Jordan", but with the two swapped only " (volunteer)" goes.
  for (std::string_view ending : {" (stage manager)", " (volunteer)"}) {
    if (name.ends_with(ending)) name.remove_suffix(ending.size());
  }
  return std::string(name);
}

struct Applied {
  std::optional<assistant::Entry> Entry{};
  base::Error Err{};
};

}  // namespace

namespace festival {

base::Error HandoffMayChange(const changeover::Mics& mics, const changeover::Changes& changes) {
  std::set<std::string> allowed;
  std::vector<std::string> strips = mics.Music;
  strips.push_back(mics.Announce);
  for (const auto& s : strips) {
    // Without this an unset mic would put "/fdr" and "/mute" on the list.
    if (s.empty()) continue;
    allowed.insert(s + "/fdr");
    allowed.insert(s + "/mute");
  }
  // A strip ducked earlier may no longer be among the chosen music, and its fader must still be
  // able to go back.
  for (const auto& [strip, level] : mics.Ducked) allowed.insert(strip + "/fdr");
  for (const auto& c : changes) {
    if (!allowed.contains(c.Path)) return base::NewError("an announcement can't change " + c.Path);
  }
  return base::Error();
}

}  // namespace festival

changeover::AnnounceStart announceOn(const Festival& f, const assistant::Values& values, const changeover::Mics& mics) {
  changeover::AnnounceStart plain = changeover::AnnounceOn(values, mics);
  std::vector<std::string> music;
  for (const auto& m : mics.Music) {
    // The mic may be listed as music too; ducking it would work against raising it.
    if (m != mics.Announce) music.push_back(m);
  }
  if (music.empty() || !f.Stage) return plain;
  // A depth of 12 gives a delta of -12; zero or less falls back to 15, so the delta is never
  // upwards.
  const double depth = mics.DuckDB > 0 ? mics.DuckDB : 15;
  stage::Planned planned = stage::PlanRebalance(
      *f.Stage, {.Members = music, .Target = music, .Delta = -depth, .Floor = kMusicFloor, .SetLabel = "the music"});
  if (planned.Err || !planned.Plan) return plain;
  const stage::RebalancePlan& plan = *planned.Plan;

  changeover::AnnounceStart out;
  // The closing slash keeps "/ch/1" from also matching "/ch/12/fdr".
  const std::string mic = mics.Announce + "/";
  // Only the mic's changes are taken from the plain start; the plan brings the music's, and both
  // together would set the music twice.
  for (const auto& c : plain.Changes) {
    if (!mics.Announce.empty() && c.Path.starts_with(mic)) out.Changes.push_back(c);
  }
  out.Changes.insert(out.Changes.end(), plan.Changes.begin(), plan.Changes.end());
  for (const auto& m : plan.Moves) {
    // A strip that didn't move has nothing to restore. For the others "/ch/7/fdr" is kept as
    // "/ch/7" with its level before, the form to which HandoffMayChange adds "/fdr" again.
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

base::Result<base::Json> Announce(const Festival& f, const assistant::Context& ctx, bool on, std::string_view name) {
  // Declared before the lock, so the mutex is released before this pointer to it goes.
  auto gate = announceLocks().For(f.Lineup);
  base::MutexLock serial(*gate);

  auto st = micsState(f);
  if (!st) return std::unexpected(st.error());
  if (st->Mics.Announce.empty()) return std::unexpected(base::NewError("choose the announcement mic first"));
  if (!name.empty() && st->Guessed) return std::unexpected(handoff::web::ErrNoAnnounceMic);

  const assistant::Model model = f.Stage->Assistant->Model();
  auto [lineup, read_err] = f.Lineup->Get();
  changeover::Mics mics = st->Mics;
  mics.Ducked = lineup.Mics.Ducked;
  mics.AnnounceWas = lineup.Mics.AnnounceWas;
  // A repeated start stops here: music taken from -5 to -20 would otherwise be remembered at -20.
  // This answer has no entry, which both callers treat as nothing changed.
  if (st->Announcing == on) return base::Json{{"ok", true}, {"state", *st}};

  const std::string reason_of = on ? "announcement: mic up, music down" : "announcement over: music back";
  const assistant::Service as = name.empty() ? *f.Stage->Assistant : f.Stage->Assistant->As(std::string(name));
  auto apply = [&](const changeover::Changes& changes) -> Applied {
    if (name.empty()) {
      auto [e, err] = f.Stage->Apply(ctx, reason_of, changes);
      if (err) return {.Err = err};
      return {.Entry = e};
    }
    // Checked before anything is sent, so one path off the list refuses the whole set of changes.
    if (auto err = festival::HandoffMayChange(mics, changes)) return {.Err = err};
    auto [e, err] = as.Set(ctx, "Handoff, " + shortName(name) + ": " + reason_of, changes);
    if (err) return {.Err = err};
    return {.Entry = e};
  };

  base::Json out = {{"ok", true}};
  if (on) {
    changeover::AnnounceStart start = announceOn(f, *model.Values, mics);
    Applied done = apply(start.Changes);
    if (done.Err) return std::unexpected(done.Err);
    auto [after, store_err] = f.Lineup->Update([&](changeover::Lineup& l) {
      // On a guess the line-up may have no mic yet; the guessed choice is then saved along with
      // the levels, so the end works on the same strips.
      if (l.Mics.Announce.empty()) l.Mics = mics;
      l.Mics.Ducked = start.Ducked;
      l.Mics.AnnounceWas = start.Was;
      return base::Error();
    });
    if (store_err) {
      // Unremembered, the music would stay down with nothing to bring it
      // back from: the entry just made is undone.
      auto [undone, undo_err] = as.Undo(ctx, done.Entry->ID, false);
      if (undo_err) {
        return std::unexpected(base::NewError(store_err.Message() + "; the console couldn't be put back: " +
                                              undo_err.Message()));
      }
      return std::unexpected(store_err);
    }
    out["entry"] = stage::web::EntryOrNull(done.Entry);
    out["lines"] = start.Lines;
  } else {
    auto [changes, lines] = changeover::AnnounceOff(*model.Values, mics);
    std::optional<assistant::Entry> entry;
    // With nothing to move there is no entry, but the code still goes on to clear the memory. A
    // failed apply returns before that, so the levels stay for another try.
    if (!changes.empty()) {
      Applied done = apply(changes);
      if (done.Err) return std::unexpected(done.Err);
      entry = done.Entry;
    }
    (void)f.Lineup->Update([](changeover::Lineup& l) {
      l.Mics.Ducked.clear();
      l.Mics.AnnounceWas.reset();
      return base::Error();
    });
    out["entry"] = stage::web::EntryOrNull(entry);
    out["lines"] = lines;
  }
  if (!out["lines"].is_array()) out["lines"] = base::Json::array();
  // Built again after the line-up's update, because st still describes the state before it.
  out["state"] = festival::StateJSON(f);
  return out;
}

namespace festival {

void AnnounceRoute(const Festival& f, httpd::ResponseWriter& w, httpd::Request& r) {
  bool on = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "on", on); })) return;
  auto done = Announce(f, admin::ChangeContext(r), on, "");
  if (!done) return admin::Fail(w, done.error());
  if (const auto it = done->find("entry"); it != done->end() && it->is_object()) {
    base::LoggerOr(f.Log).Info("admin: announcement", {{"on", on}, {"remote", stage::web::Remote(r)}});
  }
  admin::WriteJSON(w, *done);
}

}  // namespace festival

}  // namespace tovanel::showweb
