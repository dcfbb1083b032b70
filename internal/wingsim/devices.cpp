// Stage boxes and devices on the console's AES50 and StageConnect ports, as
// the test addresses under "/$sim/" set them. Not simulated in this build.

#include "internal/wingsim/desk.h"

namespace tovanel::wingsim {

namespace {
const base::Error& errNoDevices() {
  static const base::Error e = base::NewError("stage boxes and devices aren't simulated in this build");
  return e;
}
}  // namespace

base::Error Desk::Devices(const osc::Message& /*msg*/, std::vector<Outgoing>& /*out*/) { return errNoDevices(); }

}  // namespace tovanel::wingsim
