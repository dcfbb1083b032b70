/*
 * Checks the list CorrectionChanges builds, without a console: which paths it writes, in which
 * order and with which values. One case compares all 21 changes for two given bands, the others
 * sample too many bands and none at all.
 */
#include "internal/stage/views/correction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanel::stage::views {
namespace {

// Turns each change into path=value, so a mismatch prints readably. A value that isn't a double
// makes std::get throw and fails the test.
std::vector<std::string> ChangeWords(const std::vector<assistant::SetRequest>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.Path + "=" + std::to_string(std::get<double>(c.Value)));
  return out;
}

TEST(CorrectionChanges, SixBandsShelvesFlatAndOn) {
  const auto two =
      CorrectionChanges({{.Hz = 125, .GainDB = -4, .Q = 2, .Why = "boom"}, {.Hz = 2500, .GainDB = 1.5, .Q = 0.7}}, "");
  const std::vector<std::string> want = {
      "/main/1/eq/1f=125.000000",  "/main/1/eq/1g=-4.000000",   "/main/1/eq/1q=2.000000",   "/main/1/eq/2f=2500.000000",
      "/main/1/eq/2g=1.500000",    "/main/1/eq/2q=0.700000",    "/main/1/eq/3f=700.000000", "/main/1/eq/3g=0.000000",
      "/main/1/eq/3q=1.000000",    "/main/1/eq/4f=1500.000000", "/main/1/eq/4g=0.000000",   "/main/1/eq/4q=1.000000",
      "/main/1/eq/5f=3000.000000", "/main/1/eq/5g=0.000000",    "/main/1/eq/5q=1.000000",   "/main/1/eq/6f=6000.000000",
      "/main/1/eq/6g=0.000000",    "/main/1/eq/6q=1.000000",    "/main/1/eq/lg=0.000000",   "/main/1/eq/hg=0.000000",
      "/main/1/eq/on=1.000000",
  };
  EXPECT_EQ(ChangeWords(two), want);

  // Two bands more than the strip has: the count must stay at 21.
  std::vector<floor::EQBand> eight(8, floor::EQBand{.Hz = 90, .GainDB = -1, .Q = 3});
  const auto all = CorrectionChanges(eight, "/bus/3");
  ASSERT_EQ(all.size(), 21u);
  // Each band takes three entries, so the sixth starts at (6 - 1) * 3 = 15.
  EXPECT_EQ(all[15].Path, "/bus/3/eq/6f");
  EXPECT_EQ(std::get<double>(all[15].Value), 90);
  EXPECT_EQ(all[20].Path, "/bus/3/eq/on");
  EXPECT_EQ(CorrectionChanges({}, "").front().Path, "/main/1/eq/1f");
  EXPECT_EQ(std::get<double>(CorrectionChanges({}, "").front().Value), 130);
}

}  // namespace
}  // namespace tovanel::stage::views
