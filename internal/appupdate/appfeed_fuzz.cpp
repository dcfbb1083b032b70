// The update feed and the engine's update view reach the desktop app from
// outside; the install result comes from a file anyone may have written.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/appcore/updateversion.h"
#include "internal/appupdate/checks.h"
#include "internal/appupdate/records.h"
#include "internal/appupdate/updater.h"
#include "internal/appupdate/updates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel;
  using appcore::UpdateVersion;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)base::DecodeJSON<appupdate::UpdateOrder>(in);
  (void)appupdate::ParseLink(in);
  (void)appupdate::UpdateVerifier::ArtifactMessage(in, in);
  if (auto r = base::DecodeJSON<appupdate::UpdateResult>(in)) {
    // What the app writes reads back as the same result.
    auto text = base::MarshalJSON(base::Json(*r));
    if (!text || base::DecodeJSON<appupdate::UpdateResult>(*text).value_or(appupdate::UpdateResult{}) != *r) {
      __builtin_trap();
    }
  }
  if (auto view = appupdate::UpdateView::Parse(in)) {
    (void)appupdate::Updater::Status(*view, base::Zone::UTC());
    (void)appupdate::Updater::WhatsNew(*view);
  }
  auto feed = appupdate::UpdateFeed::Parse(in);
  if (!feed) return 0;
  if (!UpdateVersion::IsVersion(feed->version)) __builtin_trap();
  (void)feed->WhatsNew();
  (void)appupdate::Updates::Judge(feed, {"1.4.0", "13.2.0", "band files"});
  // The order is one: a version ranks equal to itself and to its cleaned
  // release when it is none, and two versions compare both ways alike.
  const auto& v = feed->version;
  if (UpdateVersion::Compare(v, v) != 0) __builtin_trap();
  if (UpdateVersion::Compare(v, feed->minimumMacOS) != -UpdateVersion::Compare(feed->minimumMacOS, v)) {
    __builtin_trap();
  }
  if (!UpdateVersion::IsPrerelease(v) && UpdateVersion::Compare(v, UpdateVersion::Clean(v)) != 0) __builtin_trap();
  return 0;
}
