// The kept band-share codes against their file.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/band/shares.h"
#include "internal/base/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::band {
namespace {

// As the engine has always written band-shares.json.
constexpr std::string_view kKept = R"({
  "shares": [
    {
      "code": "K7QM-2XPA",
      "expires": "2027-01-05T12:00:00Z",
      "file": "/bands/duo.yaml"
    },
    {
      "code": "R4TN-8WCE",
      "expires": "2027-01-09T18:30:00Z",
      "file": "/bands/duo.yaml"
    }
  ]
}
)";

// Dereferences the result unchecked, so pass only well-formed times.
base::Time At(std::string_view rfc3339) { return *base::ParseRFC3339(rfc3339); }

class ShareStoreTest : public testkit::TempDirTest {};

// Adding a share and removing it again must bring back kKept byte for byte, which pins the field
// names, indentation, time format and final newline.
TEST_F(ShareStoreTest, ReadsAnExistingFileAndWritesTheSameBytes) {
  const std::string path = Write("band-shares.json", kKept, 0600);
  ShareStore s(path);
  // Before both expiries in kKept, so Add drops neither; a later time would change the bytes
  // compared at the end.
  const base::Time now = At("2027-01-02T09:00:00Z");
  auto cur = s.Current("/bands/duo.yaml", now);
  ASSERT_TRUE(cur.has_value()) << cur.error().Message();
  EXPECT_EQ(cur->Code, "R4TN-8WCE");  // the newest of the two
  // An Error is true when something failed, hence ASSERT_FALSE for success.
  ASSERT_FALSE(s.Add({.Code = "Z9ZZ-1AAA", .Expires = At("2027-01-03T00:00:00Z"), .File = "/bands/trio.yaml"}, now));
  ASSERT_EQ(s.Has("Z9ZZ-1AAA").value_or(false), true);
  auto left = s.Remove("Z9ZZ-1AAA", "/bands/trio.yaml", now);
  ASSERT_TRUE(left.has_value()) << left.error().Message();
  // The duo's shares are still kept, but the answer is for the trio, which has none left.
  EXPECT_EQ(left->Code, "");
  EXPECT_EQ(base::ReadFile(path).value_or(""), kKept);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ShareStoreTest, KeepingOneDropsTheSharesThatRanOut) {
  const std::string path = Write("band-shares.json", kKept, 0600);
  ShareStore s(path);
  // Half a day after K7QM-2XPA ran out, three days before R4TN-8WCE does.
  const base::Time now = At("2027-01-06T00:00:00Z");
  ASSERT_FALSE(s.Add({.Code = "NEW1-CODE", .Expires = At("2027-01-07T00:00:00Z"), .File = "/bands/duo.yaml"}, now));
  // The fallback is the opposite of the expected answer, so a failed load can't pass for a "no".
  EXPECT_EQ(s.Has("K7QM-2XPA").value_or(true), false);
  EXPECT_EQ(s.Has("R4TN-8WCE").value_or(false), true);
  // A store read afresh sees what was written.
  ShareStore again(path);
  // NEW1-CODE was added later but ends on January 7, so the share that lasts until January 9 wins.
  EXPECT_EQ(again.Current("/bands/duo.yaml", now)->Code, "R4TN-8WCE");
  // Half an hour past the last expiry: the shares are still in the file, yet none is current.
  EXPECT_EQ(again.Current("/bands/duo.yaml", At("2027-01-09T19:00:00Z"))->Code, "");
}

TEST_F(ShareStoreTest, NoFileIsNoShares) {
  ShareStore s(Path("band-shares.json"));
  EXPECT_EQ(s.Current("/bands/duo.yaml", At("2027-01-02T09:00:00Z"))->Code, "");
  EXPECT_EQ(s.Has("K7QM-2XPA").value_or(true), false);
}

TEST_F(ShareStoreTest, ADamagedFileIsRefusedAndNeverWrittenOver) {
  // One text that isn't JSON, one with the wrong outermost type, one whose "shares" is no array.
  for (std::string_view damaged : {"{not json", "[]", R"({"shares": {}})"}) {
    SCOPED_TRACE(damaged);
    const std::string path = Write("band-shares.json", damaged, 0600);
    ShareStore s(path);
    auto cur = s.Current("/bands/duo.yaml", At("2027-01-02T09:00:00Z"));
    ASSERT_FALSE(cur.has_value());
    EXPECT_EQ(cur.error().Message(), path + " isn't a list of band shares");
    // Add has to fail while loading, before it writes; otherwise a list with only the new share
    // would replace the damaged file and whatever could be rescued from it.
    EXPECT_TRUE(s.Add({.Code = "NEW1-CODE", .Expires = At("2027-01-07T00:00:00Z"), .File = "/b.yaml"},
                      At("2027-01-02T09:00:00Z")));
    EXPECT_EQ(base::ReadFile(path).value_or(""), damaged);
  }
}

}  // namespace
}  // namespace tovanel::band
