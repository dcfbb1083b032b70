/*
 * Reads the whole packet before judging, then takes its messages in order and stops at the first
 * one a lock refuses. Refusals for other reasons are passed over, leaving the opaque verdict.
 */
#include "internal/policy/bundle.h"

#include <string>
#include <utility>

#include "internal/osc/bundle.h"

namespace tovanel::policy {

Verdict JudgeBundle(const Subject& who, std::span<const uint8_t> packet, const Verdict& opaque) {
  auto inside = osc::DecodeBundle(packet);
  if (!inside) {
    // The console may read what this reader can't: nothing unchecked goes.
    Verdict v = opaque;
    v.Allowed = false;
    v.Rule = "lock";
    v.Refusal = Refusal::kLocked;
    v.Lock = std::string(kUnreadableBundle);
    return v;
  }
  for (osc::Message& m : *inside) {
    Verdict v = who.Judge(m, true);
    if (!v.Allowed && v.Refusal == Refusal::kLocked) {
      // The lock's words stay, under the kind the bundle arrived as.
      v.Kind = opaque.Kind;
      return v;
    }
  }
  return opaque;
}

}  // namespace tovanel::policy
