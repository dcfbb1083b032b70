// The console's native binary protocol (meters and the editor's control
// channel over TCP, native requests inside OSC blobs). This build does not
// speak it: the listener is refused, changes have no native clients to tell
// and a blob request gets no answer.

#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {
const base::Error& errNoNative() {
  static const base::Error e = base::NewError("the native protocol isn't in this build");
  return e;
}
}  // namespace

base::Result<std::string> Sim::ListenNative(std::stop_token /*stop*/, const std::string& /*addr*/) {
  return std::unexpected(errNoNative());
}

void Sim::nativeChanged(const std::string& /*path*/) {}

std::vector<outgoing> Sim::nativeOverOSC(const osc::Message& /*msg*/, const base::Endpoint& /*reply*/) { return {}; }

}  // namespace tovanel::wingsim
