// The build's lines as the menu and the splash show them, from the bundle's
// information dictionary.

#include "internal/appcore/build.h"

#include <gtest/gtest.h>

#include "internal/appcore/updateversion.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/zone.h"
#include "tovanel_version.h"

namespace tovanel::appcore {
namespace {

// One dictionary with the three texts it must give: Line carries the build time and VersionLine
// the alpha day, and neither shows the other's.
struct BuildCase {
  const char* name;
  InfoDictionary info;
  std::string line;  // in UTC+1
  std::string versionLine;
  std::optional<std::string> alphaLine;
};

TEST(Build, Lines) {
  // Cases without a short version expect this constant, so they follow the engine's version with
  // no edit here.
  const std::string ours = tovanel::build::kVersion;
  // An offset worked through: 23:05 on Dec 31 at -10:00 is 09:05 UTC on Jan 1, so 10:05 AM at
  // UTC+1. A build time that does not read, one with a fraction of a second included, drops the
  // whole "built" part and leaves the rest. An alpha whose day does not read keeps the bare
  // "ALPHA", and "Alpha" with a capital is no alpha at all.
  const BuildCase cases[] = {
      {"nothing known: the build's own version", {}, "Version " + ours, "Version " + ours, std::nullopt},
      {"no short version",
       {{"CFBundleVersion", "1.4.0.27"}},
       "Version " + ours + " (1.4.0.27)",
       "Version " + ours,
       std::nullopt},
      {"the full version says nothing more",
       {{"CFBundleShortVersionString", "1.4.0"}, {"CFBundleVersion", "1.4.0"}},
       "Version 1.4.0",
       "Version 1.4.0",
       std::nullopt},
      {"built at a moment in UTC",
       {{"CFBundleShortVersionString", "1.4.0"},
        {"CFBundleVersion", "1.4.0.27"},
        {"TOVBuildDate", "2025-03-05T14:30:00Z"}},
       "Version 1.4.0 (1.4.0.27) · built Mar 5, 3:30 PM",
       "Version 1.4.0",
       std::nullopt},
      {"built at a moment with an offset, the morning",
       {{"CFBundleShortVersionString", "1.4.0"}, {"TOVBuildDate", "2025-12-31T23:05:00-10:00"}},
       "Version 1.4.0 · built Jan 1, 10:05 AM",
       "Version 1.4.0",
       std::nullopt},
      {"a build time that does not read",
       {{"CFBundleShortVersionString", "1.4.0"}, {"TOVBuildDate", "yesterday"}},
       "Version 1.4.0",
       "Version 1.4.0",
       std::nullopt},
      {"a build time with a fraction of a second",
       {{"CFBundleShortVersionString", "1.4.0"}, {"TOVBuildDate", "2025-03-05T14:30:00.5Z"}},
       "Version 1.4.0",
       "Version 1.4.0",
       std::nullopt},
      {"an alpha with its day",
       {{"CFBundleShortVersionString", "0.5.0"}, {"CFBundleVersion", "0.5.0-alpha.20250305.2"}},
       "Version 0.5.0 (0.5.0-alpha.20250305.2)",
       "Version 0.5.0 · ALPHA, built Mar 5, 2025",
       "ALPHA, built Mar 5, 2025"},
      {"an alpha without a day",
       {{"CFBundleShortVersionString", "0.5.0"}, {"CFBundleVersion", "0.5.0-alpha"}},
       "Version 0.5.0 (0.5.0-alpha)",
       "Version 0.5.0 · ALPHA",
       "ALPHA"},
      {"an alpha whose day does not read",
       {{"CFBundleVersion", "0.5.0-alpha.soon"}},
       "Version " + ours + " (0.5.0-alpha.soon)",
       "Version " + ours + " · ALPHA",
       "ALPHA"},
      {"a beta",
       {{"CFBundleShortVersionString", "0.5.0"}, {"CFBundleVersion", "0.5.0-Alpha.1"}},
       "Version 0.5.0 (0.5.0-Alpha.1)",
       "Version 0.5.0",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The zone is given in seconds, one hour east, so 14:30Z reads 3:30 PM wherever the tests run.
    EXPECT_EQ(Build::Line(c.info, base::Zone::Fixed(3600)), c.line) << c.name;
    EXPECT_EQ(Build::VersionLine(c.info), c.versionLine) << c.name;
    EXPECT_EQ(Build::AlphaLine(c.info), c.alphaLine) << c.name;
  }
}

TEST(Build, TheAlphaDayIsTheOneInTheVersionAndTheBuildTimeIsLocal) {
  InfoDictionary info{{"CFBundleShortVersionString", "0.5.0"},
                      {"CFBundleVersion", "0.5.0-alpha.20250305"},
                      {"TOVBuildDate", "2025-03-05T14:30:00Z"}};
  // POSIX TZ signs run backwards: "<-11>11" is UTC-11 and "<+14>-14" is UTC+14. Midnight UTC on
  // Mar 5 is still Mar 4 in the first, and 14:30Z is already Mar 6 in the second, so a local
  // conversion of either would change the line.
  for (const char* tz : {"<-11>11", "<+14>-14", "UTC0"}) {
    testkit::ScopedTZ zone(tz);
    EXPECT_EQ(Build::AlphaLine(info), "ALPHA, built Mar 5, 2025") << tz;
  }
  // Must stand before the call, because Line's default zone is evaluated at each call; 14:30Z less
  // eleven hours is 3:30 AM.
  testkit::ScopedTZ west("<-11>11");
  EXPECT_EQ(Build::Line(info), "Version 0.5.0 (0.5.0-alpha.20250305) · built Mar 5, 3:30 AM");
}

TEST(UpdateVersion, AlphaDays) {
  EXPECT_TRUE(UpdateVersion::IsAlpha("0.5.0-alpha.20260301"));
  // White space around the version, a small v before it and a build tag after it do not hide the
  // alpha.
  EXPECT_TRUE(UpdateVersion::IsAlpha(" v0.5.0-alpha+build\n"));
  // Refused in turn: a capital in the word, alpha as a later part, no prerelease, no numbers, a
  // capital V, an empty number.
  for (const char* v : {"0.5.0-Alpha.1", "0.5.0-beta.alpha", "0.5.0", "alpha", "V0.5.0-alpha", "1..2-alpha"}) {
    EXPECT_FALSE(UpdateVersion::IsAlpha(v)) << v;
  }
  EXPECT_EQ(UpdateVersion::AlphaBuilt("0.5.0-alpha.20260301.2"), base::Time::Date(2026, 3, 1, 0, 0, 0, 0));
  // The day needs eight digits that make a real date: Feb 30 and the seven-digit 2026031 both give
  // none.
  for (const char* v :
       {"0.5.0-alpha", "0.5.0-alpha.soon", "0.5.0-alpha.20260230", "0.5.0-alpha.2026031", "0.5.0-beta.20260301"}) {
    EXPECT_EQ(UpdateVersion::AlphaBuilt(v), std::nullopt) << v;
  }
  // A tail like "-5-gabc123" is not taken as a prerelease, while the tilde form with capitals
  // below keeps its tail as one.
  auto dev = UpdateVersion::Split("1.2.3-5-gabc123");
  ASSERT_TRUE(dev);
  EXPECT_TRUE(dev->prerelease.empty());
  auto upper = UpdateVersion::Split("1.2.3~5-gABC123");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->prerelease, std::vector<std::string>{"5-gABC123"});
}

class InfoFile : public testkit::TempDirTest {};

TEST_F(InfoFile, ReadsTheTextEntries) {
  std::string path = Write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>app.tovanel.desktop</string>
  <key>CFBundleShortVersionString</key><string>0.4.8</string>
  <key>CFBundleVersion</key><integer>27</integer>
  <key>TOVBuildDate</key><string>2025-03-05T14:30:00Z</string>
</dict>
</plist>
)");
  InfoDictionary info = Build::ReadInfo(path);
  EXPECT_EQ(info, (InfoDictionary{{"CFBundleIdentifier", "app.tovanel.desktop"},
                                  {"CFBundleShortVersionString", "0.4.8"},
                                  {"TOVBuildDate", "2025-03-05T14:30:00Z"}}));
  // A number under CFBundleVersion is no text: no full version.
  EXPECT_EQ(Build::Line(info, base::Zone::UTC()), "Version 0.4.8 · built Mar 5, 2:30 PM");
  // A list cut off inside a key and a missing file both give an empty dictionary, so callers get
  // the fallback texts and no error.
  EXPECT_TRUE(Build::ReadInfo(Write("bad.plist", "<plist><dict><key>x")).empty());
  EXPECT_TRUE(Build::ReadInfo(Path("missing.plist")).empty());
  // The test program is no bundle's.
  EXPECT_EQ(Build::BundlePath(), std::nullopt);
}

}  // namespace
}  // namespace tovanel::appcore
