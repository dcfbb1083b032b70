#pragma once
// The app's build settings for the cloud service. They agree with the
// engine's (internal/config: kCloudWebDomain, kCloudHost); a build for
// another service changes both.

#include <string_view>

namespace tovanel::appcore {

// The service's name in the texts people read.
inline constexpr std::string_view kCloudName = "tovanel.app";
// The service's base address, under which it publishes the update feeds
// ("linux/latest.json"); the engine's updates::kCloudBase.
inline constexpr std::string_view kCloudBaseURL = "https://cloud.tovanel.app/";
// The address the proxy is chosen for: the engine's link to the service.
inline constexpr std::string_view kCloudConnectURL = "https://cloud.tovanel.app/connect";

}  // namespace tovanel::appcore
