#pragma once
// The running app's build, in the words the user sees: the version line at
// the foot of the status menu, the splash screen's line and the alpha line
// of internal test builds. Everything comes from the bundle's Info.plist,
// read afresh at every use; outside a bundle the version is the one this
// build was made with, the engine's own (tovanel_version.h):
//
//   Tovanel.app/Contents/Info.plist        CFBundleShortVersionString  0.4.8
//   Tovanel.app/Contents/MacOS/Tovanel      CFBundleVersion             0.5.0-alpha.20250305
//   Tovanel.app/Contents/MacOS/tovanel-engine  TOVBuildDate             2025-03-05T14:30:00Z
//
//   Build::Line(Build::MainInfo())   // "Version 0.4.8 (0.5.0-alpha.20250305) · built Mar 5, 3:30 PM"
//
// Dates are written with the fixed English month names, the alpha day in
// UTC (it is the day the version itself names), the build time in the
// local zone.

#include <map>
#include <optional>
#include <string>

#include "internal/base/time.h"

namespace tovanel::appcore {

// The text values of an information dictionary, by key.
using InfoDictionary = std::map<std::string, std::string>;

struct Build {
  // The folder of the running program's executable (/proc/self/exe's), or
  // none when it cannot be read.
  static std::optional<std::string> ProgramFolder();
  // The folder of the bundle that holds the running program
  // (<bundle>/Contents/MacOS/<program>), or none outside a bundle.
  static std::optional<std::string> BundlePath();
  // The text entries of <bundle>/Contents/Info.plist; none without a bundle
  // or when the file does not read as a property list.
  static InfoDictionary ReadInfo(const std::string& plistPath);
  // The running bundle's dictionary, read now.
  static InfoDictionary MainInfo();

  // "CFBundleShortVersionString", or the build's version when the
  // dictionary has none.
  static std::string Short(const InfoDictionary& info);
  // "CFBundleVersion", or "".
  static std::string Full(const InfoDictionary& info);
  // "ALPHA", "ALPHA, built Mar 5, 2025", or none for a build that is no alpha.
  static std::optional<std::string> AlphaLine(const InfoDictionary& info);
  // "Version 0.4.8", and " · " and the alpha line for an alpha.
  static std::string VersionLine(const InfoDictionary& info);
  // "Version 0.4.8", the full version in parentheses when it says more, and
  // " · built " with the build time in zone when the dictionary has one.
  static std::string Line(const InfoDictionary& info, base::Zone zone = base::Zone::Local());
};

}  // namespace tovanel::appcore
