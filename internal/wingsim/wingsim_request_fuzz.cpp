// Outside bytes the simulated console takes: OSC requests (with node-dump
// texts inside them), describe texts and snapshot files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/param.h"
#include "internal/wingsim/sim.h"

using namespace tovanel;

// The first byte chooses one of four targets and the rest is its input, so an empty input has
// nothing to choose with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const wingsim::Snapshot tree = *wingsim::Builtin();
  // One simulator serves all inputs, so what a request changes is still there for later ones.
  static auto sim = wingsim::New(tree);
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto m = osc::Decode(rest);
      if (m) (void)sim->Handle(*m, base::Endpoint::Loopback(40000));
      break;
    }
    case 1: {
      for (const auto& [name, p] : wingsim::ParseDesc(rest)) {
        // The huge values at both ends reach far past ordinary ranges, so snapping and formatting
        // also run at their extremes with whatever limits the text described.
        for (double v : {-1e300, -144.0, -1.0, 0.0, 0.5, 80.0, 1e300}) {
          (void)p.Display(p.Snap(v));
          (void)p.Normalized(v);
        }
        (void)p.String();
      }
      break;
    }
    case 2:
      (void)sim->WriteNode("/ch/1", rest);
      break;
    case 3:
      (void)wingsim::DecodeSnapshot("fuzz.json", rest);
      break;
  }
  return 0;
}
