/*
 * Answers the run's settings under one mutex: edition and units come from a page's choice when
 * there is one, else from the configured value, while the room-QR switch and the power region are
 * overwritten in place. Plot words and crew are looked up from the copy CurrentEdition returns,
 * after the lock is released.
 */
#include "internal/settings/current.h"

#include "internal/base/text.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {

Current::Current(Choices configured) : configured_(std::move(configured)) {}

bool Current::RoomQROn() const {
  base::MutexLock lock(mu_);
  return configured_.RoomQR;
}

void Current::SetRoomQR(bool on) {
  base::MutexLock lock(mu_);
  configured_.RoomQR = on;
}

std::string Current::CurrentEdition() const {
  base::MutexLock lock(mu_);
  const std::string& edition = edition_ ? *edition_ : configured_.Edition;
  return edition.empty() ? "standard" : edition;
}

PlotWords Current::CurrentPlotWords() const { return PlotWordsFor(CurrentEdition()); }
Crew Current::CurrentCrew() const { return CrewFor(CurrentEdition()); }

void Current::ChooseEdition(std::string id) {
  base::MutexLock lock(mu_);
  edition_ = std::move(id);
}

std::string Current::CurrentUnits() const {
  base::MutexLock lock(mu_);
  const std::string& units = units_ ? *units_ : configured_.Units;
  return units == "m" ? "m" : "ft";
}

base::Result<std::string> Current::SetUnits(std::string_view units) {
  std::string u = base::ToLower(base::TrimSpace(units));
  if (u != "ft" && u != "m") return std::unexpected(ErrUnitsChoice);
  if (Store) {
    // The file is patched before the lock is taken, so a failed write leaves units_ as it was and
    // readers don't wait for the disk.
    if (base::Error err = PatchUI(*Store, "units", u)) return std::unexpected(err);
  }
  base::MutexLock lock(mu_);
  units_ = u;
  return u;
}

std::string Current::CurrentPowerRegion() const {
  base::MutexLock lock(mu_);
  return configured_.PowerRegion;
}

void Current::SetPowerRegion(std::string id) {
  base::MutexLock lock(mu_);
  configured_.PowerRegion = std::move(id);
}

}  // namespace tovanel::settings
