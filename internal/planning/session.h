#pragma once
// A planning session: one planned show running on its own simulated console
// on loopback, next to the live console, its tree written back into the
// show's folder every 20 s when it changed.
//
//   auto s = planning::StartSession(stop, store, "2026-10-04-spring-gala", log);
//   auto [osc, native] = (*s)->Ports();      // a second engine core points here
//   std::jthread serve([&](std::stop_token) { (*s)->Serve(stop); });
//
// Lock order: the session's save lock, then the simulator's, then the
// store's (only to record the save time).

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/planning/store.h"
#include "internal/wingsim/loopback.h"

namespace tovanel::wingsim {
class Sim;
}

namespace tovanel::planning {

// What a session's console calls itself, and the model and firmware of a
// snapshot that names none.
inline constexpr std::string_view kSessionConsole = "Virtual WING";
inline constexpr std::string_view kDefaultModel = "wing-rack";
inline constexpr std::string_view kDefaultFirmware = "3.1-0";

// The first text that is not empty once blanks are trimmed, as it stands;
// empty when there is none.
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts);

class Session {
 public:
  planning::Store* Store = nullptr;  // the store the show lives in
  planning::Show Show;               // as read at the start
  std::shared_ptr<wingsim::Sim> Sim;
  std::string OSC;     // 127.0.0.1:<port>
  std::string Native;  // 127.0.0.1:<port>, also the discovery port over UDP
  base::Time Since;    // when the session opened (UTC)
  std::shared_ptr<base::Logger> Log;

  // The show's data folder; empty for an id that is not one.
  std::string DataDir() const;
  // The band file the show records now (it may be put in after the start),
  // as a full path; empty when there is none.
  std::string BandFile() const;
  // The OSC and native ports; 0 for an address without one.
  std::pair<uint16_t, uint16_t> Ports() const;

  // Writes the show's console when it changed since the last save, or always
  // with force.
  base::Error Save(bool force);

  struct SaveState {
    base::Time At;
    bool Unsaved = false;
    std::string Error;
  };
  SaveState Saved() const;

  // Saves every 20 s when changed until stop fires, then once more. Never
  // fails.
  base::Error Serve(std::stop_token stop);

 private:
  friend base::Result<std::unique_ptr<Session>> StartSession(std::stop_token, planning::Store&, std::string_view,
                                                             std::shared_ptr<base::Logger>, base::Clock*);
  std::unique_ptr<wingsim::Saver> saver_;
  wingsim::NativePair native_;
};

// Loads the show's console into a simulator answering on loopback: OSC on
// one port, the native protocol and discovery on another. Its listeners close
// when stop fires. clock (nullptr: the system's) drives the saves.
base::Result<std::unique_ptr<Session>> StartSession(std::stop_token stop, Store& store, std::string_view id,
                                                    std::shared_ptr<base::Logger> log, base::Clock* clock = nullptr);

}  // namespace tovanel::planning
