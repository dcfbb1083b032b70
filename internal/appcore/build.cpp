/*
 * Finds the app bundle the running program sits in, reads its property list and builds the version
 * texts shown to people. Each path step feeds the next: ProgramFolder, BundlePath, then MainInfo,
 * which gives an empty map outside a bundle. The text methods work from such a map alone and have
 * a fallback for each missing key, so an empty one is valid input.
 */
#include "internal/appcore/build.h"

#include <unistd.h>

#include <cstdlib>

#include <plist/plist.h>

#include "internal/appcore/updateversion.h"
#include "internal/base/files.h"
#include "tovanel_version.h"

namespace tovanel::appcore {

namespace {

// The moment in the form "2025-03-05T14:30:00Z" or with an offset
// ("+01:00"), to the second.
std::optional<base::Time> buildMoment(const InfoDictionary& info) {
  auto it = info.find("TOVBuildDate");
  // A date with a fraction of a second counts as no date, and Line then leaves out the built part.
  if (it == info.end() || it->second.find('.') != std::string::npos) return std::nullopt;
  auto t = base::Parse(base::kRFC3339, it->second);
  if (!t) return std::nullopt;
  return *t;
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> Build::ProgramFolder() {
  char buf[4096];
  // readlink adds no terminating zero, so the text is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // The link is absolute, so only a program at the root has no parent text.
  std::string folder = parentOf(std::string(buf, static_cast<size_t>(n)));
  return folder.empty() ? "/" : folder;
}

std::optional<std::string> Build::BundlePath() {
  auto macos = ProgramFolder();
  if (!macos) return std::nullopt;
  std::string contents = parentOf(*macos);
  // "/Apps/X.app/Contents/MacOS" passes and gives "/Apps/X.app". Any other layout means the
  // program runs outside a bundle.
  if (nameOf(*macos) != "MacOS" || nameOf(contents) != "Contents") return std::nullopt;
  std::string bundle = parentOf(contents);
  if (bundle.empty()) return std::nullopt;
  return bundle;
}

InfoDictionary Build::ReadInfo(const std::string& plistPath) {
  InfoDictionary out;
  auto bytes = base::ReadFile(plistPath, 1 << 20);
  if (!bytes || bytes->empty()) return out;
  plist_t root = nullptr;
  plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
  // root stays null when the bytes don't parse, so that gives an empty map.
  if (root == nullptr) return out;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(root, &it);
    for (;;) {
      char* key = nullptr;
      plist_t val = nullptr;
      plist_dict_next_item(root, it, &key, &val);
      // A null value marks the end of the dictionary. Each key is a copy to free here, while val
      // belongs to root and goes with plist_free.
      if (val == nullptr) {
        std::free(key);
        break;
      }
      // Values of other types are skipped, so callers see them as missing.
      if (key != nullptr && plist_get_node_type(val) == PLIST_STRING) {
        char* s = nullptr;
        plist_get_string_val(val, &s);
        if (s != nullptr) out[key] = s;
        std::free(s);
      }
      std::free(key);
    }
    std::free(it);
  }
  plist_free(root);
  return out;
}

InfoDictionary Build::MainInfo() {
  auto bundle = BundlePath();
  if (!bundle) return {};
  return ReadInfo(*bundle + "/Contents/Info.plist");
}

std::string Build::Short(const InfoDictionary& info) {
  auto it = info.find("CFBundleShortVersionString");
  return it != info.end() ? it->second : tovanel::build::kVersion;
}

std::string Build::Full(const InfoDictionary& info) {
  auto it = info.find("CFBundleVersion");
  return it != info.end() ? it->second : std::string();
}

std::optional<std::string> Build::AlphaLine(const InfoDictionary& info) {
  std::string full = Full(info);
  if (!UpdateVersion::IsAlpha(full)) return std::nullopt;
  auto day = UpdateVersion::AlphaBuilt(full);
  if (!day) return "ALPHA";
  // In UTC, so the day reads the same in every time zone. The format text is a layout showing how
  // a date should look.
  return "ALPHA, built " + day->UTC().Format("Jan 2, 2006");
}

std::string Build::VersionLine(const InfoDictionary& info) {
  std::string line = "Version " + Short(info);
  if (auto alpha = AlphaLine(info)) line += " · " + *alpha;
  return line;
}

std::string Build::Line(const InfoDictionary& info, base::Zone zone) {
  std::string shortVersion = Short(info);
  std::string line = "Version " + shortVersion;
  std::string full = Full(info);
  // Short "1.2" with full "45" gives "Version 1.2 (45)"; when both are the same, the number
  // appears once.
  if (!full.empty() && full != shortVersion) line += " (" + full + ")";
  if (auto at = buildMoment(info)) line += " · built " + at->In(zone).Format("Jan 2, 3:04 PM");
  return line;
}

}  // namespace tovanel::appcore
