#pragma once
// The desktop the app's words are for. They were written for a Mac, whose
// places (Finder, System Settings, the menu bar) a Linux desktop names
// otherwise or lacks; every text that names the computer or one of its
// places takes one, so both sets of words are read on any machine.
//
//   "this " + std::string(ComputerNoun(d)) + "'s speakers"
//
// Plain values; any thread.

#include <string_view>

namespace tovanel::appcore {

enum class Desktop { kMac, kLinux };

#if defined(__APPLE__)
inline constexpr Desktop kThisDesktop = Desktop::kMac;
#else
inline constexpr Desktop kThisDesktop = Desktop::kLinux;
#endif

// The computer as the texts call it: "Mac", "computer" ("this Mac", "the
// computer running Tovanel").
constexpr std::string_view ComputerNoun(Desktop d) { return d == Desktop::kMac ? "Mac" : "computer"; }

}  // namespace tovanel::appcore
