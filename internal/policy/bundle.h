#pragma once
// The lock guard on what an OSC bundle carries: a role that may send
// bundles sends their messages to the console all the same, so each is held
// to the locks as if it came alone.
//
//   policy::Verdict v = who.Judge(msg, decoded);             // a bundle: opaque
//   if (!decoded && v.Allowed && osc::IsBundle(bytes)) v = policy::JudgeBundle(who, bytes, v);

#include <cstdint>
#include <span>

#include "internal/policy/policy.h"

namespace tovanel::policy {

// The words of a bundle refused because what it carries can't be read.
inline constexpr std::string_view kUnreadableBundle =
    "what this bundle carries can't be read, so it can't be checked against the locks";

// The verdict on a bundle whose sender's role lets bundles through (opaque,
// the verdict given): refused in the lock's words when a message inside,
// nested bundles' too, writes a locked path; refused as kUnreadableBundle
// when it doesn't read whole; else opaque as given.
Verdict JudgeBundle(const Subject& who, std::span<const uint8_t> packet, const Verdict& opaque);

}  // namespace tovanel::policy
