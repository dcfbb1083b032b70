/*
 * Runs the store's photo calls against a real folder and checks which uploads are refused, which
 * files and plan fields each change leaves, and which names from venues.json are followed. A test
 * writes venues.json as text, calls the store, then compares the returned error, the files in the
 * photo folder and the plan read back, which have to agree with each other.
 */
#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/stage/floor/photo_test_pictures.h"
#include "internal/stage/floor/venues.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor {
namespace {

using namespace photo_test;

class PhotoStore : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    venues_.File = Path("venues.json");
    venues_.clock = &clock_;
  }
  void List(const std::string& json) { Write("venues.json", json, 0640); }
  // The files in the photo folder.
  std::set<std::string> Files() {
    std::set<std::string> names;
    std::error_code ec;
    // With an error code, iterating a missing folder ends at once instead of throwing, so a folder
    // that was never made counts as one without files.
    for (const auto& e : std::filesystem::directory_iterator(venues_.FloorplanDir(), ec))
      names.insert(e.path().filename().string());
    return names;
  }
  // Answers an empty plan for a venue without one and also for a failed read, but the failed read
  // fails the test as well.
  Floorplan Plan(std::string_view id = "hall") {
    auto v = venues_.get(id);
    EXPECT_TRUE(v) << v.error().Message();
    return v && v->Floorplan ? *v->Floorplan : Floorplan{};
  }

  // The extra 250 ms are there to be cut off: an upload stores its time truncated to whole
  // seconds.
  base::FakeClock clock_{base::Time::FromUnix(1767225600, 250'000'000)};
  Venues venues_;
};

const std::string kHall = R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall"}]})";

std::string SmallJpeg(int w, int h) { return Jpeg(Quadrants(Picture::PixelLayout::kRGB, w, h)); }
std::string SmallPng(int w, int h) { return Png(Quadrants(Picture::PixelLayout::kRGBA, w, h)); }

TEST_F(PhotoStore, RefusalsTouchNothing) {
  List(R"({"current": "", "venues": [
    {"id": "hall", "name": "Hall"},
    {"id": "-stage", "name": "Stage"},
    {"id": "a)" + std::string(81, 'b') + R"(", "name": "Long"}]})");
  const std::string jpeg = SmallJpeg(40, 30);
  struct Case {
    std::string id, picture, want;
  };
  // The first four stop at the venue: none is current, no such id, and two ids that are in the
  // list but fail the id pattern, "-stage" and one of 82 characters. The last names a good venue
  // and stops earlier, at the empty picture.
  const Case cases[] = {
      {"", jpeg, "choose or add the venue first"},
      {"nowhere", jpeg, "no venue \"nowhere\""},
      {"-stage", jpeg, "venue \"-stage\" can't have a floorplan"},
      {"a" + std::string(81, 'b'), jpeg, "venue \"a" + std::string(81, 'b') + "\" can't have a floorplan"},
      {"hall", "", "the picture is empty"},
  };
  for (const auto& c : cases) {
    auto [venue, prepared, err] = venues_.SetFloorplanPicture(c.id, c.picture);
    EXPECT_EQ(err.Message(), c.want) << c.id;
    auto [v2, p2, err2] = venues_.SetSquaredPicture(c.id, c.picture);
    EXPECT_EQ(err2.Message(), c.want) << c.id;
  }
  // The folder is made only after the venue and its id were accepted, so its absence shows that no
  // refusal got as far as writing.
  EXPECT_FALSE(std::filesystem::exists(venues_.FloorplanDir()));
  EXPECT_TRUE(Plan().Image.empty());
}

// Walks one venue through the states of its photo. The steps share one store and run in table
// order, each starting from what the step before it left, so moving or dropping one can change
// what later rows should expect.
TEST_F(PhotoStore, PhotoStatesFromUploadToRemoval) {
  List(kHall);
  const std::string first = SmallJpeg(40, 30), second = SmallJpeg(48, 36), png = SmallPng(40, 30),
                    squared = SmallPng(50, 50);
  struct Step {
    std::string name;
    std::function<base::Error()> run;
    std::set<std::string> files;
    std::string image, type;
    int64_t width, height;
    std::string kept;  // the squaring record's file, "" without one
  };
  auto upload = [&](const std::string& b, bool sq = false) {
    // The flag is a parameter, gone by the time the step runs, so the closure holds copies instead
    // of references.
    return [&, b, sq] {
      auto [venue, prepared, err] = sq ? venues_.SetSquaredPicture("", b) : venues_.SetFloorplanPicture("", b);
      EXPECT_TRUE(prepared.Data.empty());
      return err;
    };
  };
  auto keep = [&](double w, Point corner) {
    return [&, w, corner] {
      // The file name and width given here must not survive: KeepOriginal overwrites them from the
      // plan at a first squaring, and from the earlier record at a later one.
      auto r = venues_.KeepOriginal("hall", FloorSquare{.Corners = {corner, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}},
                                                        .W = w,
                                                        .D = 3,
                                                        .Image = "ignored.png",
                                                        .Width = 7});
      return r ? base::Error{} : r.error();
    };
  };
  auto putBack = [&] {
    auto kept = venues_.OriginalImage("hall");
    if (!kept) return kept.error();
    EXPECT_EQ(kept->Type, "image/png");
    // Read before the upload, because an ordinary upload deletes the kept file.
    auto bytes = base::ReadFile(kept->Path);
    if (!bytes) return bytes.error();
    auto [venue, prepared, err] = venues_.SetFloorplanPicture("hall", *bytes);
    return err;
  };
  auto remove = [&] { return venues_.RemoveFloorplanImage("hall").second; };
  // The file name follows the picture's type: a second JPEG overwrites hall.jpg, while a PNG is
  // written as hall.png and hall.jpg is then removed. A squared upload leaves the kept copy; an
  // ordinary upload or a removal deletes it. A removal empties the name but leaves type and size,
  // hence image/jpeg at 40 by 30 in the last two rows.
  const Step steps[] = {
      {"first JPEG", upload(first), {"hall.jpg"}, "hall.jpg", "image/jpeg", 40, 30, ""},
      {"another JPEG over it", upload(second), {"hall.jpg"}, "hall.jpg", "image/jpeg", 48, 36, ""},
      {"a PNG in its place", upload(png), {"hall.png"}, "hall.png", "image/png", 40, 30, ""},
      {"squaring", keep(4, {1.3, -0.2}), {"hall.png", "hall.original.png"}, "hall.png", "image/png", 40, 30,
       "hall.original.png"},
      {"squared upload", upload(squared, true), {"hall.png", "hall.original.png"}, "hall.png", "image/png", 50, 50,
       "hall.original.png"},
      {"squaring again", keep(5, {0.2, 0.2}), {"hall.png", "hall.original.png"}, "hall.png", "image/png", 50, 50,
       "hall.original.png"},
      {"photo put back", putBack, {"hall.png"}, "hall.png", "image/png", 40, 30, ""},
      {"squaring, then an ordinary upload", [&] { return keep(4, {0, 0})() ? base::NewError("keep") : upload(first)(); },
       {"hall.jpg"}, "hall.jpg", "image/jpeg", 40, 30, ""},
      {"squared, then removed", [&] { return keep(4, {0, 0})() ? base::NewError("keep") : remove(); }, {}, "",
       "image/jpeg", 40, 30, ""},
      {"removed again", remove, {}, "", "image/jpeg", 40, 30, ""},
  };
  for (const auto& s : steps) {
    ASSERT_FALSE(s.run()) << s.name;
    EXPECT_EQ(Files(), s.files) << s.name;
    Floorplan fp = Plan();
    EXPECT_EQ(fp.Image, s.image) << s.name;
    EXPECT_EQ(fp.Type, s.type) << s.name;
    EXPECT_EQ(fp.Width, s.width) << s.name;
    EXPECT_EQ(fp.Height, s.height) << s.name;
    EXPECT_EQ(fp.Square ? fp.Square->Image : "", s.kept) << s.name;
    ASSERT_TRUE(fp.Dim) << s.name;  // the first JPEG gave it, and it stays
    EXPECT_EQ(fp.Dim->Color, "black");
    EXPECT_EQ(fp.Dim->Opacity, 0.4);
    for (const auto& f : s.files) EXPECT_EQ(Mode(venues_.FloorplanDir() + "/" + f), 0640u) << s.name << " " << f;
    if (s.name == "squaring again") {
      // The record still describes the photo as taken; only the corners and
      // sizes are new.
      EXPECT_EQ(fp.Square->Type, "image/png");
      // The plan is 50 by 50 after the squared upload, so 40 by 30 can only come from the record
      // made at the first squaring.
      EXPECT_EQ(fp.Square->Width, 40);
      EXPECT_EQ(fp.Square->Height, 30);
      EXPECT_EQ(fp.Square->W, 5);
      EXPECT_EQ(fp.Square->Corners[0], (Point{0.2, 0.2}));
    }
    if (s.name == "squaring") {
      // The corner was given as (1.3, -0.2) and is clamped to the picture.
      EXPECT_EQ(fp.Square->Corners[0], (Point{1, 0}));
      EXPECT_EQ(Read("floorplans/hall.original.png"), png);
    }
    if (s.name == "photo put back") {
      EXPECT_EQ(Read("floorplans/hall.png"), png);
    }
  }
  EXPECT_EQ(Mode(venues_.FloorplanDir()), 0750u);
  EXPECT_EQ(Plan().Updated, base::Time::FromUnix(1767225600));  // whole seconds
}

// The scale stays when the proportions do, compared by cross products: from 20 by 15 to 40 by 30
// both are 600, while to 30 by 30 they are 600 and 450, so the scale goes. A plan of width 0 has
// no frame to compare with and keeps its scale. A dim layer already set stays, even at opacity 0.
TEST_F(PhotoStore, ScaleAndDimFollowTheNewPhoto) {
  auto plan = [](int w, int h, std::string extra) {
    return R"({"current": "hall", "venues": [{"id": "hall", "name": "Hall", "floorplan": {"width": )" +
           std::to_string(w) + R"(, "height": )" + std::to_string(h) +
           R"(, "scale": {"a": {"x": 0.1, "y": 0.1}, "b": {"x": 0.5, "y": 0.1}, "meters": 4}, "drops": [])" + extra +
           "}}]}";
  };
  struct Case {
    std::string name, list, picture;
    bool scaleKept;
    std::optional<FloorDim> dim;
  };
  const Case cases[] = {
      {"same shape", plan(20, 15, ""), SmallJpeg(40, 30), true, FloorDim{"black", 0.4}},
      {"square photo", plan(20, 15, ""), SmallJpeg(30, 30), false, FloorDim{"black", 0.4}},
      {"no frame yet", plan(0, 0, ""), SmallJpeg(30, 30), true, FloorDim{"black", 0.4}},
      {"a PNG gets no dim", plan(20, 15, ""), SmallPng(40, 30), true, std::nullopt},
      {"a dim set stays", plan(20, 15, R"(, "dim": {"color": "white", "opacity": 0})"), SmallJpeg(40, 30), true,
       FloorDim{"white", 0}},
  };
  for (const auto& c : cases) {
    List(c.list);
    // A new store for each case reads the list just written and carries nothing over from the case
    // before.
    Venues fresh;
    fresh.File = venues_.File;
    auto [venue, prepared, err] = fresh.SetFloorplanPicture("hall", c.picture);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    ASSERT_TRUE(venue.Floorplan);
    EXPECT_EQ(venue.Floorplan->Scale.has_value(), c.scaleKept) << c.name;
    EXPECT_EQ(venue.Floorplan->Dim, c.dim) << c.name;
  }
}

TEST_F(PhotoStore, KeepOriginalChecksTheRectangle) {
  List(kHall);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto keep = [&](double w, double d) {
    auto r = venues_.KeepOriginal("hall", FloorSquare{.Corners = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, .W = w, .D = d});
    return r ? std::string("ok") : r.error().Message();
  };
  // Sizes are checked before the photo is looked for, so this call needs sizes in range to reach
  // the missing photo.
  EXPECT_EQ(keep(4, 3), "add a photo first");
  ASSERT_FALSE(std::get<2>(venues_.SetFloorplanPicture("hall", SmallJpeg(40, 30))));
  const std::string kRange = "the rectangle is between 10 cm and 500 m each way";
  struct Case {
    double w, d;
    std::string want;
  };
  // Both limits belong to the range, as 0.1 by 500 shows. NaN is refused because every comparison
  // with it is false and the check asks whether a size is inside the range.
  const Case cases[] = {
      {0.05, 3, kRange}, {3, 500.5, kRange}, {nan, 3, kRange}, {3, nan, kRange},
      {std::numeric_limits<double>::infinity(), 3, kRange}, {0.1, 500, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(keep(c.w, c.d), c.want) << c.w << " × " << c.d;
  // The list still saves: no NaN reached it.
  EXPECT_FALSE(venues_.RemoveFloorplanImage("hall").second);
}

TEST_F(PhotoStore, NamesFromTheListStayInTheFolder) {
  // A restored bundle can put any name into venues.json.
  Write("config.yaml", "keep me");
  Write("secret.txt", "keep me too");
  // Both venues name files one level above the photo folder, where the two files just written lie.
  // Lobby has no squaring record, because only a first squaring reads the photo to copy it.
  List(R"({"current": "hall", "venues": [
    {"id": "hall", "name": "Hall", "floorplan": {"image": "../config.yaml", "type": "image/png", "width": 40,
      "height": 30, "drops": [], "square": {"corners": [], "w": 1, "d": 1, "image": "../secret.txt",
      "type": "image/png", "width": 40, "height": 30}}},
    {"id": "lobby", "name": "Lobby", "floorplan": {"image": "../config.yaml", "type": "image/png", "width": 40,
      "height": 30, "drops": []}}]})");
  auto photo = venues_.FloorplanImage("hall");
  ASSERT_FALSE(photo);
  EXPECT_TRUE(base::IsNotExist(photo.error())) << photo.error().Message();
  auto kept = venues_.OriginalImage("hall");
  ASSERT_FALSE(kept);
  EXPECT_TRUE(base::IsNotExist(kept.error())) << kept.error().Message();
  // Not read and copied next to the photos.
  auto square = venues_.KeepOriginal("lobby", FloorSquare{.Corners = {}, .W = 2, .D = 2});
  ASSERT_FALSE(square);
  EXPECT_TRUE(base::IsNotExist(square.error())) << square.error().Message();
  // The copy's name would be "../config.original.yaml", which from the photo folder leads to just
  // beside venues.json.
  EXPECT_FALSE(std::filesystem::exists(Path("config.original.yaml")));
  // Not deleted by a new photo or a removal.
  auto [venue, prepared, err] = venues_.SetFloorplanPicture("hall", SmallPng(40, 30));
  ASSERT_FALSE(err) << err.Message();
  // The upload skips deleting both names from the list, then replaces the first and drops the
  // record holding the second.
  EXPECT_EQ(venue.Floorplan->Image, "hall.png");
  EXPECT_FALSE(venue.Floorplan->Square);
  ASSERT_FALSE(venues_.RemoveFloorplanImage("lobby").second);
  EXPECT_EQ(Read("config.yaml"), "keep me");
  EXPECT_EQ(Read("secret.txt"), "keep me too");
  EXPECT_EQ(Files(), (std::set<std::string>{"hall.png"}));
  auto served = venues_.FloorplanImage("hall");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->Path, venues_.FloorplanDir() + "/hall.png");
  EXPECT_EQ(served->Type, "image/png");
}

}  // namespace
}  // namespace tovanel::stage::floor
