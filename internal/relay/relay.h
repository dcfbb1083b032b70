#pragma once
// The relays' records (records.h) and the engine's local "/proxy" commands
// that the OSC relay and the browser console run.
//
// Packages that only read sessions and messages include records.h, which
// needs neither the policy nor the console.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/console/context.h"
#include "internal/osc/osc.h"
#include "internal/policy/policy.h"
#include "internal/relay/records.h"

namespace tovanel::relay {

// Addresses the relays remember for warnings given once per quiet spell;
// past this many (a flood of sources) the memory starts again.
inline constexpr size_t kMaxNoted = 4096;

// The kind a reported message has for the policy's access kind.
MessageKind KindOf(policy::Kind k);

// ---- Local commands ----

// The engine's handler of its own "/proxy" commands: given a context that
// ends after a while, who asks and the message, the reply text or an error.
using LocalFunc = std::function<base::Result<std::string>(const console::Context& ctx, const policy::Subject& who,
                                                          const osc::Message& m)>;

// The failure when no handler is installed.
inline constexpr std::string_view kNoTriggers =
    "Tovanel's triggers aren't available here (they need the assistant and the state cache)";

// True for "/proxy" and every address beginning "/proxy/".
bool IsLocal(std::string_view address);

// What a local command answers: the reply text, or "error: " and the cause
// together with the error.
struct LocalAnswer {
  std::string Reply;
  base::Error Err;
};

// Runs a local command through the handler (none: the kNoTriggers error).
LocalAnswer RunLocal(const console::Context& ctx, const LocalFunc& handler, const policy::Subject& who,
                     const osc::Message& m);

}  // namespace tovanel::relay
