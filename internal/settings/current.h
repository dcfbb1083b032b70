#pragma once
// The run's settings as the pages change them: the edition (with its
// stage-plot and crew words), the length units, the power region and the
// room-QR switch, each the configured one until a page chooses another (the
// choice also goes into the configuration file, and holds until the engine
// restarts); and the configuration file's editor with the restart that
// applies it. One per run, shared by the live server and every planning
// show's. Named Current because Store is the file, this the run's own view
// of it.
//
//   auto current = std::make_shared<settings::Current>(settings::Choices{.Edition = cfg.UI.Edition, ...});
//   current->Store = store;                  // absent: nothing is kept in a file
//   current->CurrentEdition();               // "standard" when none
//
// Every choice is read and set under one lock, so a page switching one
// never races a page or a phone reading it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/settings/edition.h"

namespace tovanel::settings {

struct Store;
struct Refusal;

// The choices as the configuration has them (ui.edition, ui.units,
// ui.power_region, ui.room_qr).
struct Choices {
  std::string Edition{};
  std::string Units{};
  std::string PowerRegion{};
  bool RoomQR = false;
};

// Why SetUnits refused the units it was given, as the page shows it.
inline const base::Error ErrUnitsChoice = base::NewError("Choose feet or meters");

class Current {
 public:
  explicit Current(Choices configured = {});

  std::shared_ptr<settings::Store> Store;  // the configuration file's editor; may be absent
  std::function<void()> Restart;           // restarts the engine with the saved configuration; may be unset
  // The settings the restart before this run couldn't serve on, which the
  // settings page shows; absent when the run is on the file's own.
  std::shared_ptr<const settings::Refusal> Refused;
  std::shared_ptr<base::Logger> Log;

  // The chosen edition id, "standard" when none, and its words.
  std::string CurrentEdition() const EXCLUDES(mu_);
  PlotWords CurrentPlotWords() const;
  Crew CurrentCrew() const;
  // Takes the edition id (checked by the caller) as chosen now.
  void ChooseEdition(std::string id) EXCLUDES(mu_);

  // "m" or "ft" (the default).
  std::string CurrentUnits() const EXCLUDES(mu_);
  // Changes the units (saved in ui.units) and answers the units now chosen,
  // or ErrUnitsChoice for anything but feet or meters, or the reason the
  // file can't be written (the choice unchanged then).
  base::Result<std::string> SetUnits(std::string_view units) EXCLUDES(mu_);

  // The power region id as configured or chosen since.
  std::string CurrentPowerRegion() const EXCLUDES(mu_);
  void SetPowerRegion(std::string id) EXCLUDES(mu_);

  // Whether the rooms' QR pages open.
  bool RoomQROn() const EXCLUDES(mu_);
  void SetRoomQR(bool on) EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  Choices configured_ GUARDED_BY(mu_);
  // The edition and the units chosen on the pages; none while the
  // configured ones hold.
  std::optional<std::string> edition_ GUARDED_BY(mu_);
  std::optional<std::string> units_ GUARDED_BY(mu_);
};

}  // namespace tovanel::settings
