/*
 * Starts a planned show on a simulated console and keeps its file up to date. StartSession loads
 * the snapshot, gives the simulator a new identity, ties a saver to the store and then opens the
 * listeners. Save, Saved and Serve go through that saver, so they need a session made by
 * StartSession; in one built by hand it is null.
 */
#include "internal/planning/session.h"

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/wingsim/sim.h"

namespace tovanel::planning {

std::string FirstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    // Trimming serves only the check: "   " is passed over, but " 3.2 " keeps its blanks.
    if (!base::TrimSpace(t).empty()) return std::string(t);
  }
  return "";
}

std::string Session::DataDir() const {
  auto dir = Store->DataDir(Show.ID);
  return dir ? *dir : "";
}

std::string Session::BandFile() const {
  // Asks the store again, because the Show member is a copy from the start and misses later
  // changes.
  auto show = Store->Show(Show.ID);
  if (!show || show->Band.empty()) return "";
  return DataDir() + "/" + show->Band;
}

std::pair<uint16_t, uint16_t> Session::Ports() const { return {wingsim::PortOf(OSC), wingsim::PortOf(Native)}; }

base::Error Session::Save(bool force) { return saver_->Save(force); }

Session::SaveState Session::Saved() const {
  wingsim::Saver::State s = saver_->Saved();
  return SaveState{s.At, s.Unsaved, s.Error};
}

base::Error Session::Serve(std::stop_token stop) {
  // The callback uses this session, so it must live until Serve returns. Failures are logged and
  // not returned.
  saver_->Serve(stop, [this](const base::Error& err, bool final) {
    base::Logger& log = base::LoggerOr(Log);
    if (final) {
      log.Error("planning: saving the show's console", {{"show", Show.ID}, {"error", err}});
    } else {
      log.Warn("planning: saving the show's console", {{"show", Show.ID}, {"error", err}});
    }
  });
  return {};
}

base::Result<std::unique_ptr<Session>> StartSession(std::stop_token stop, Store& store, std::string_view id,
                                                    std::shared_ptr<base::Logger> log, base::Clock* clock) {
  auto show = store.Show(id);
  if (!show) return std::unexpected(show.error());
  auto snap = store.ShowSnapshot(id);
  if (!snap) return std::unexpected(base::Wrap(snap.error(), "the show's console"));
  if (auto data = store.DataDir(id); data) {
    if (base::Error err = base::EnsureDir(*data, 0750)) return std::unexpected(err);
  }

  // Has to come before the snapshot is moved into the simulator below.
  IdentityFields f = IdentityParts(snap->Identity);
  auto s = std::make_unique<Session>();
  s->Sim = wingsim::New(std::move(*snap));
  s->Sim->Log = log;
  s->Sim->Identity =
      Identity(kSessionConsole, FirstNonEmpty({f.Model, kDefaultModel}), FirstNonEmpty({f.Firmware, kDefaultFirmware}));
  s->Store = &store;
  s->Show = *show;
  s->Since = base::ClockOr(clock).Now().UTC();
  s->Log = log;
  // A record without an id takes the one it was asked for by.
  const std::string show_id = show->ID.empty() ? std::string(id) : show->ID;
  s->Show.ID = show_id;
  // The callback holds the store by reference and the id by value, so the store must outlive the
  // session.
  s->saver_ = std::make_unique<wingsim::Saver>(
      s->Sim, [&store, show_id](const wingsim::Snapshot& snap) { return store.SaveShowSnapshot(show_id, snap); },
      show->Saved, clock);

  // Port 0 lets the system pick a free one; the address returned has the real number.
  auto osc = s->Sim->Listen(stop, "127.0.0.1:0");
  if (!osc) return std::unexpected(base::Wrap(osc.error(), "the show's console"));
  s->OSC = *osc;
  auto pair = wingsim::NativePair::Listen(stop, *s->Sim);
  if (!pair) return std::unexpected(base::Wrap(pair.error(), "the show's console"));
  s->Native = pair->Addr();
  s->native_ = std::move(*pair);
  return s;
}

}  // namespace tovanel::planning
