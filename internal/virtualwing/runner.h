#pragma once
// A stored virtual console brought to life for one run of the engine: its
// tree in a simulator answering on loopback (OSC on one port, the native
// protocol and discovery on another), written back every 20 s when it
// changed and once more when the run ends.
//
//   auto r = virtualwing::Start(stop, store, "sunday-service", log);
//   auto [osc, native] = (*r)->Ports();      // the engine's console link points here
//   (*r)->Serve(stop);                        // one of the run's services
//
// Lock order: the runner's save lock, then the simulator's, then the store's.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/virtualwing/store.h"
#include "internal/wingsim/loopback.h"

namespace tovanel::wingsim {
class Sim;
}

namespace tovanel::virtualwing {

class Runner {
 public:
  virtualwing::Store* Store = nullptr;
  virtualwing::Wing Wing{};  // as read at the start
  std::shared_ptr<wingsim::Sim> Sim;
  std::string OSC{};
  std::string Native{};  // also the discovery port over UDP
  std::shared_ptr<base::Logger> Log;

  std::pair<uint16_t, uint16_t> Ports() const;
  std::string DataDir() const;
  base::Error Save(bool force);
  wingsim::Saver::State Saved() const;
  base::Error Serve(std::stop_token stop);

 private:
  friend base::Result<std::unique_ptr<Runner>> Start(std::stop_token, virtualwing::Store&, std::string_view,
                                                     std::shared_ptr<base::Logger>, base::Clock*);
  std::unique_ptr<wingsim::Saver> saver_;
  wingsim::NativePair native_;
};

// Starts the virtual console id of store; its sockets close when stop fires.
base::Result<std::unique_ptr<Runner>> Start(std::stop_token stop, Store& store, std::string_view id,
                                            std::shared_ptr<base::Logger> log, base::Clock* clock = nullptr);

}  // namespace tovanel::virtualwing
