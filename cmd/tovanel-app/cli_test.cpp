// The app's command line as a person runs it: from the build, and from the
// bundle scripts/bundle.sh lays out.

#include "cmd/tovanel-app/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "internal/appcore/build.h"
#include "internal/detector/detector_test.h"
#include "internal/detector/soundfile.h"
#include "internal/testkit/tempdir.h"
#include "tests/process.h"
#include "tovanel_version.h"

namespace tovanel::appcmd {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string BuildDir() {
  // Three steps up: for a binary at /b/cmd/tovanel-app/tovanel-app this gives /b, the folder that
  // bundle.sh takes as its first argument.
  return std::filesystem::path(TOVANEL_APP_BINARY).parent_path().parent_path().parent_path().string();
}

TEST(AppCommand, VersionOutsideABundle) {
  std::ostringstream out, err;
  EXPECT_EQ(Main({"-version"}, out, err), 0);
  // What Main wrote in this process is the yardstick for the built program below, so out must hold
  // nothing else until the two are compared.
  EXPECT_EQ(out.str(), std::string("Version ") + tovanel::build::kVersion + "\n");
  // The built programs, started from a folder of neither, say the same version.
  testkit::TempDir elsewhere("elsewhere");
  auto app = testproc::Run({TOVANEL_APP_BINARY, "-version"}, {.Dir = elsewhere.Dir()});
  EXPECT_EQ(app.Code, 0) << app.Err;
  EXPECT_EQ(app.Out, out.str());
  auto engine = testproc::Run({TOVANEL_ENGINE_BINARY, "-version"}, {.Dir = elsewhere.Dir()});
  EXPECT_EQ(engine.Code, 0) << engine.Err;
  EXPECT_THAT(engine.Out, HasSubstr(std::string("tovanel ") + tovanel::build::kVersion));
  // Comes after the comparison because it writes to the same streams. 2 is the exit code for a
  // command line that can't be read, and the message must name the argument.
  EXPECT_EQ(Main({"-nonsense"}, out, err), 2);
  EXPECT_THAT(err.str(), HasSubstr("-nonsense"));
}

TEST(AppCommand, TheBundlePrintsItsLine) {
  testkit::TempDir out("bundle");
  auto laid = testproc::Run({std::string(TOVANEL_SOURCE_DIR) + "/scripts/bundle.sh", BuildDir(), out.Dir()});
  // An ASSERT, since all that follows reads the folder the script laid out.
  ASSERT_EQ(laid.Code, 0) << laid.Err;
  std::string contents = out.Path("Tovanel.app/Contents");
  auto info = appcore::Build::ReadInfo(contents + "/Info.plist");
  EXPECT_EQ(info.count("CFBundleIdentifier"), 1u);
  // Must hold before the key is looked up further down: with an empty version the engine's check
  // would look for "tovanel " alone and pass for any version.
  ASSERT_EQ(info.count("CFBundleShortVersionString"), 1u);
  std::string want = appcore::Build::Line(info);

  auto version = testproc::Run({contents + "/MacOS/Tovanel", "-version"});
  EXPECT_EQ(version.Code, 0) << version.Err;
  EXPECT_EQ(version.Out, want + "\n");
  // The pattern has to match the whole output, newline included: "Version 0.5.0\n" passes,
  // "Version 0.5\n" doesn't.
  EXPECT_THAT(version.Out, MatchesRegex("Version [0-9]+\\.[0-9]+\\.[0-9]+.*\n"));
  // The engine beside it is the build's.
  auto engine = testproc::Run({contents + "/MacOS/tovanel-engine", "-version"});
  EXPECT_EQ(engine.Code, 0) << engine.Err;
  EXPECT_THAT(engine.Out, HasSubstr("tovanel " + info["CFBundleShortVersionString"]));

  // Laid out again over the old one.
  auto again = testproc::Run({std::string(TOVANEL_SOURCE_DIR) + "/scripts/bundle.sh", BuildDir(), out.Dir()});
  EXPECT_EQ(again.Code, 0) << again.Err;
  // A build folder that doesn't exist: the script has to end with 1 and say what it lacks.
  auto missing =
      testproc::Run({std::string(TOVANEL_SOURCE_DIR) + "/scripts/bundle.sh", out.Path("nothing"), out.Dir()});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_THAT(missing.Err, HasSubstr("is missing"));
}

}  // namespace
}  // namespace tovanel::appcmd

namespace tovanel::appcmd {
namespace {

TEST(AppCommand, DetectReadsARecording) {
  testkit::TempDir dir("detect");
  // Two channels: quiet on the first, a tone rising 10 dB/s from -60 dBFS on the second.
  auto tone = detector::testsignal::RisingTone(48000, 2000, -60, 10, 3.0);
  // Samples are interleaved, two for one moment: moment 5 has its first channel at index 10 and
  // its second at 11. The zeros stay as the quiet first channel.
  std::vector<float> stereo(tone.size() * 2, 0.0f);
  for (size_t i = 0; i < tone.size(); ++i) stereo[2 * i + 1] = tone[i];
  std::string wav = dir.Path("rising.wav");
  // WriteSound gives an error that reads as true when the writing failed.
  ASSERT_FALSE(detector::WriteSound(wav, 48000, 2, stereo));

  // Through the program itself, as a person runs it.
  auto ran = testproc::Run({TOVANEL_APP_BINARY, "detect", "-ch", "2", wav});
  ASSERT_EQ(ran.Code, 0) << ran.Err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(ran.Out);
  // parse throws on text that isn't JSON, so a stray message among the findings fails the test.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  // Without a finding the loop below would check nothing and pass.
  ASSERT_FALSE(lines.empty());
  for (const auto& f : lines) {
    // Allows 1998 to 2002 Hz, and 9 to 11 dB/s of growth on the next line.
    EXPECT_NEAR(f["hz"].get<double>(), 2000, 2);
    EXPECT_NEAR(f["growth_db_s"].get<double>(), 10, 1);
    EXPECT_FALSE(f.contains("kind"));
    EXPECT_EQ(f.size(), 4u);
  }
  std::ostringstream out, err;
  // Without -ch the first channel is read. Finding nothing is a success: code 0 and no output.
  EXPECT_EQ(Main({"detect", wav}, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "");  // the first channel is quiet

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  };
  // 2 is for a command line that is wrong in itself, 1 for a good one whose recording can't serve
  // it. The last case shows that spaces and a trailing comma in the -watch list are accepted; its
  // empty text matches any message, so only its code is tested.
  for (const Case& c :
       {Case{{"detect"}, 2, "give one sound file"},
        Case{{"detect", "-sensitivity", "loud", wav}, 2, "-sensitivity is low, normal or high, not \"loud\""},
        Case{{"detect", "-watch", "2513,abc", wav}, 2, "-watch takes frequencies in Hz"},
        Case{{"detect", "-ch", "0", wav}, 2, "-ch is a channel number from 1, not \"0\""},
        Case{{"detect", "-ch", "3", wav}, 1, "the recording has 2 channel(s): there is no channel 3"},
        Case{{"detect", dir.Path("missing.wav")}, 1, "missing.wav"},
        Case{{"detect", "-watch", " 2513 , 800,", "-sensitivity", "high", wav}, 0, ""}}) {
    std::ostringstream o, e;
    EXPECT_EQ(Main(c.args, o, e), c.code) << c.args.back();
    EXPECT_THAT(e.str(), HasSubstr(c.said)) << c.args.back();
  }
}

}  // namespace
}  // namespace tovanel::appcmd
