#pragma once
// The operating system and processor this engine was built for, in the
// words reports and the update feed's User-Agent use ("linux", "amd64").

#include <string_view>

namespace tovanel::base {

constexpr std::string_view BuildOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

constexpr std::string_view BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace tovanel::base
