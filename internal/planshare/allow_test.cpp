/*
 * Checks what leaves in a shared plan: the text cleaning, the share id form, the floorplan, the
 * photo, the stage plot and the two lists. The inputs are built in memory, so no test reads a file
 * or depends on another. SampleFloor serves both floorplan tests, while Gif and JpegSize serve the
 * photo tests: the one makes pictures to feed in, the other decodes the result to measure it. The
 * plan tests mix values that must stay with values that must go, so a rule that is too loose fails
 * as well as one that is too strict.
 */
#include "internal/planshare/allow.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/band/sheet.h"
#include "internal/stage/floor/photo_test_pictures.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"

namespace tovanel::planshare {
namespace {

using stage::floor::Picture;
namespace pt = stage::floor::photo_test;

// Pins the exact borders of Scrub, with cases on both sides of a limit where there is one. A
// change to a pattern usually shows up here first.
TEST(Scrub, WhatGoesAndWhatStays) {
  struct Case {
    std::string in, want;
  };
  // Digits count across spaces and dashes: 555-1234 has 7 and stays, 5551-23456 has 9 and goes. A
  // date followed by an hour has 10, so it goes too, and the colon ends the run, which leaves
  // ":30". Colon groups go from four on: 12:30:45 stays, 12:30:45:10 doesn't. A lone newline
  // between words is kept, but " \n " is a run and becomes one space.
  const std::vector<Case> cases = {
      {"Call the drummer on +44 7700 900123 before soundcheck", "Call the drummer on before soundcheck"},
      {"Tel 555-1234", "Tel 555-1234"},
      {"Tel 5551-23456", "Tel"},
      {"0800 123 456", ""},
      {"Doors 2024-06-01 19:30", "Doors :30"},
      {"desk at 192.168.1.20:8089 and fe80:0:0:0:1:2:3:4", "desk at and"},
      {"1.2.3.4.5", ".5"},
      {"fe80::1", "fe80::1"},
      {"aa:bb:cc:dd:ee:ff", ""},
      {"12:30:45:10", ""},
      {"12:30:45", "12:30:45"},
      {"Cafe.lan.party", ".party"},
      {"see https://maps.example.org/x?y=1 for the map", "see for the map"},
      {"mail ana@example.org or ben.b+gigs@mail.example.co.uk", "mail or"},
      {"the desk is foh-mac.local now", "the desk is now"},
      {"  spaced   out  ", "spaced out"},
      {"one\ntwo", "one\ntwo"},
      {"one \n two", "one two"},
      {"", ""},
  };
  // The input is printed on failure, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(Scrub(c.in), c.want) << c.in;
}

// The limit counts code points, not bytes: "Grüß" is 4 characters but 6 bytes in UTF-8, so a cut
// by bytes would split or lose letters. The space at the end of "hello " shows that the cut comes
// after the trimming.
TEST(Scrub, CutsByCharacters) {
  EXPECT_EQ(text("hello world", 6), "hello ");
  EXPECT_EQ(text("Grüße aus Köln", 4), "Grüß");
  EXPECT_EQ(text("short", 60), "short");
  EXPECT_EQ(text("", 3), "");
}

TEST(ShareID, OnlyTheServicesForm) {
  EXPECT_TRUE(IsShareID("sh_0123456789abcdef0123"));
  // One departure from the form each: upper case, 19 digits, 21 digits, another prefix, a newline
  // at the end, a path in front, and nothing at all. The newline and the path matter because file
  // names are made from an id that passes.
  for (std::string bad : {"sh_0123456789ABCDEF0123", "sh_0123456789abcdef012", "sh_0123456789abcdef01234",
                          "pl_0123456789abcdef0123", "sh_0123456789abcdef0123\n", "../sh_0123456789abcdef0123", ""}) {
    EXPECT_FALSE(IsShareID(bad)) << bad;
  }
}

// A plan in which nearly every part carries something that must not travel: a phone number in the
// room's name, addresses in labels, an output, a place and a cable run keyed to an input. The
// second room's name is nothing but an e-mail address, so it comes out empty.
stage::floor::PlanFile SampleFloor() {
  stage::floor::PlanFile f{.Format = "tovanel-floorplan", .Version = 1, .Exported = "2026-01-01T00:00:00Z",
                    .Room = "Hall (call 0171 2345 6789)", .Units = "M", .Width = 2000, .Height = 1250};
  f.Areas.push_back({.ID = "a1", .Kind = "stage", .Points = {}, .Label = "Stage, ask ben@example.org", .Front = 2});
  f.Items.push_back({.ID = "item1", .Kind = "stagebox", .At = {0.5, 0.5}, .Angle = 90, .W = 0, .D = 0,
                     .Label = "Box at 10.0.0.7", .Box = stage::floor::PlanBoxRef{.Label = "A1", .Model = "SD16"},
                     .Console = false, .Room = "", .Output = "AES50 A", .Source = "Ana/Vox"});
  f.Cables.push_back({.ID = "c1", .Key = "run:1", .Kind = "xlr", .From = "item1", .To = "item2", .Bends = {}, .Diag = true});
  f.Cables.push_back({.ID = "c2", .Key = "input:Ana/Vox", .Kind = "", .From = "", .To = "", .Bends = {}, .Diag = false});
  f.Boxes.push_back({.Label = "A1", .Model = "SD16", .Where = "stage left", .At = stage::floor::Point{0.1, 0.2}});
  f.Console = stage::floor::PlanConsole{.Where = "FOH riser", .At = std::nullopt};
  f.Rooms.push_back({.Name = "Lobby", .At = stage::floor::Point{0.9, 0.9}});
  f.Rooms.push_back({.Name = "ana@example.org", .At = std::nullopt});
  f.Places["Trio"]["Ana"] = stage::floor::Point{0.5, 0.4};
  f.HasPlaces = true;
  return f;
}

TEST(Floorplan, FieldByField) {
  const stage::floor::PlanFile in = SampleFloor();
  auto got = Floorplan(in);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Room, "Hall (call )");
  EXPECT_EQ(got->Units, "ft") << "only exactly m stays m";
  EXPECT_EQ(got->Exported, in.Exported);
  ASSERT_EQ(got->Areas.size(), 1u);
  EXPECT_EQ(got->Areas[0].Label, "Stage, ask");
  EXPECT_EQ(got->Areas[0].Front, 2);
  ASSERT_EQ(got->Items.size(), 1u);
  EXPECT_EQ(got->Items[0].Label, "Box at");
  EXPECT_EQ(got->Items[0].Output, "") << "outputs stay here";
  EXPECT_EQ(got->Items[0].Source, "Ana/Vox");
  // Asserted, not just expected, because the next line reads through the optional.
  ASSERT_TRUE(got->Items[0].Box);
  EXPECT_EQ(got->Items[0].Box->Model, "SD16");
  ASSERT_EQ(got->Cables.size(), 1u) << "the band's own runs stay here";
  // The run stays but its id is blanked; Key is what still identifies it.
  EXPECT_EQ(got->Cables[0].ID, "");
  EXPECT_EQ(got->Cables[0].Key, "run:1");
  EXPECT_TRUE(got->Cables[0].Diag);
  ASSERT_EQ(got->Rooms.size(), 1u) << "a room whose name comes out empty is left out";
  EXPECT_EQ(got->Rooms[0].Name, "Lobby");
  EXPECT_TRUE(got->Places.empty());
  EXPECT_FALSE(got->Photo);
  EXPECT_EQ(in.Items[0].Output, "AES50 A") << "the argument is not changed";

  // Lists, never null.
  auto empty = Floorplan(stage::floor::PlanFile{.Units = "m"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Units, "m");
  // The empty lists are checked in the written JSON, since a vector can't show whether it would be
  // written as [] or null. The keys are matched with the writer's exact spacing, here none after
  // the colon.
  const std::string json = stage::floor::PlanFileJSON(*empty);
  for (std::string key : {"\"areas\":[]", "\"items\":[]", "\"cables\":[]", "\"boxes\":[]", "\"rooms\":[]"}) {
    EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
  }
  EXPECT_EQ(json.find("places"), std::string::npos);
}

TEST(Floorplan, ThePhoto) {
  stage::floor::PlanFile f = SampleFloor();
  // A photo entry with empty data is dropped without an error, unlike data that can't be decoded,
  // which fails the whole plan further down.
  f.Photo = stage::floor::PlanPhoto{.Type = "image/png", .Data = ""};
  auto got = Floorplan(f);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->Photo) << "a photo without data is no photo";

  f.Photo->Data = pt::Png(pt::Quadrants(Picture::PixelLayout::kRGBA, 40, 30));
  got = Floorplan(f);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->Photo);
  // Type follows the new picture, not the PNG type that was handed in.
  EXPECT_EQ(got->Photo->Type, "image/jpeg");
  EXPECT_TRUE(got->Photo->Data.starts_with("\xFF\xD8\xFF"));

  f.Photo->Data = "not a picture";
  EXPECT_FALSE(Floorplan(f)) << "the photo's error ends it";
}

// A GIF of w × h whose first frame is red and second blue.
std::string Gif(int w, int h, bool interlace) {
  std::string out;
  // giflib hands back the pointer given to EGifOpen as UserData, so the bytes land in out.
  // Returning n tells it that all of them were written.
  auto write = [](GifFileType* g, const GifByteType* b, int n) {
    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    return n;
  };
  int err = 0;
  GifFileType* g = EGifOpen(&out, write, &err);
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(g, w, h, 1, 0, map);
  std::vector<GifByteType> line(static_cast<size_t>(w));
  for (GifByteType colour : {GifByteType{0}, GifByteType{1}}) {
    // No colour map of its own, so each frame uses the one from the screen descriptor.
    EGifPutImageDesc(g, 0, 0, w, h, interlace, nullptr);
    std::fill(line.begin(), line.end(), colour);
    // giflib wants exactly h lines before the next frame may begin. All lines of a frame are
    // alike, so the row order of an interlaced picture makes no difference.
    for (int y = 0; y < h; ++y) EGifPutLine(g, line.data(), w);
  }
  // Closing writes the trailer and frees g, so out is complete only from here on. The map still
  // belongs to this function, as giflib keeps its own copy.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// Uses EXPECT because gtest's ASSERT macros only work in functions that return void. A picture
// that doesn't decode gives 0 × 0, so the caller's comparison fails as well and nothing empty is
// read.
std::pair<int, int> JpegSize(const std::string& jpeg) {
  auto pic = stage::floor::DecodeImage(stage::floor::ImageFormat::kJPEG, jpeg);
  EXPECT_TRUE(pic);
  return pic ? std::pair{pic->W, pic->H} : std::pair{0, 0};
}

TEST(CleanPhoto, Sizes) {
  struct Case {
    std::string name, picture;
    int w, h;
  };
  const auto rgb = Picture::PixelLayout::kRGB;
  // The longer side comes down to 2400 and the other by the same factor: 2400 × 3000 is scaled by
  // 0.8 to 1920 × 2400. The 1 × 5000 picture would be less than half a pixel wide, so it shows
  // that a side never drops below 1. Pictures already within the limit keep their size and are not
  // enlarged.
  const std::vector<Case> cases = {
      {"4800 × 1200 JPEG", pt::Jpeg(pt::Quadrants(rgb, 4800, 1200)), 2400, 600},
      {"2400 × 3000 JPEG", pt::Jpeg(pt::Quadrants(rgb, 2400, 3000)), 1920, 2400},
      {"1 × 5000 PNG", pt::Png(pt::Quadrants(Picture::PixelLayout::kGray, 1, 5000)), 1, 2400},
      {"1000 × 800 PNG", pt::Png(pt::Quadrants(Picture::PixelLayout::kRGBA, 1000, 800)), 1000, 800},
      {"300 × 200 WebP", pt::WebP(pt::Quadrants(Picture::PixelLayout::kRGBA, 300, 200)), 300, 200},
      {"3000 × 100 GIF", Gif(3000, 100, false), 2400, 80},
  };
  for (const auto& c : cases) {
    auto got = CleanPhoto(c.picture);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_TRUE(got->starts_with("\xFF\xD8\xFF")) << c.name;
    EXPECT_EQ(JpegSize(*got), (std::pair{c.w, c.h})) << c.name;
  }
}

// Puts Exif, XMP and comment segments into a JPEG, then looks for a telltale string of each in the
// result.
TEST(CleanPhoto, OnlyPixelsLeave) {
  const std::string taken = pt::Jpeg(pt::Quadrants(Picture::PixelLayout::kRGB, 64, 48));
  const std::string comment = pt::Segment(0xFE, "Ana's phone, 52.52N 13.40E");
  const std::string with = pt::WithSegments(taken, {pt::Segment(0xE1, pt::Exif(6)), pt::Segment(0xE1, pt::Xmp()), comment});
  auto got = CleanPhoto(with);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->find("Exif"), std::string::npos);
  EXPECT_EQ(got->find("adobe"), std::string::npos);
  EXPECT_EQ(got->find("52.52N"), std::string::npos);
  // The Exif block carries an orientation; a quarter turn would have given 48 × 64.
  EXPECT_EQ(JpegSize(*got), (std::pair{64, 48})) << "no orientation is applied";
}

TEST(CleanPhoto, GifFirstFrameAndRefusals) {
  for (bool interlace : {false, true}) {
    auto got = CleanPhoto(Gif(40, 30, interlace));
    ASSERT_TRUE(got) << got.error().Message();
    auto pic = stage::floor::DecodeImage(stage::floor::ImageFormat::kJPEG, *got);
    ASSERT_TRUE(pic);
    // The middle of the 40 × 30 picture. The limits leave room for JPEG loss, yet the blue second
    // frame would miss both.
    auto px = pt::Pixel(*pic, 20, 15);
    EXPECT_GT(px[0], 200) << "the first frame, red";
    EXPECT_LT(px[2], 60);
  }
  struct Case {
    std::string name, picture, want;
  };
  // An empty want means that only the refusal counts, not its wording. The size case is one pixel
  // over the limit.
  const std::vector<Case> refused = {
      {"no picture", "hello", "that isn't a JPEG, PNG, GIF or WebP picture"},
      {"too large, by its header", pt::PngHeaderOnly(12001, 100),
       "the picture is 12001 × 100 pixels: the most is 12000 pixels each way"},
      {"a GIF cut short", Gif(40, 30, false).substr(0, 40), ""},
      {"a JPEG cut short", pt::Jpeg(pt::Quadrants(Picture::PixelLayout::kRGB, 64, 48)).substr(0, 200), ""},
  };
  for (const auto& c : refused) {
    auto got = CleanPhoto(c.picture);
    ASSERT_FALSE(got) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
  }
}

// A person whose name comes out empty is left out, while gear in the same state stays, since its
// kind and position still say something. Assumed is set on the way in and must be false on the way
// out, for people and playback alike.
TEST(StagePlot, FieldByField) {
  stage::floor::StagePlotFile f{.Format = "tovanel-stageplot", .Version = 1, .Exported = "2026-01-01T00:00:00Z",
                         .Band = "Trio, bookings ana@example.org", .Stage = {.WidthM = 8, .DepthM = 6}};
  f.People.push_back({.Name = "Ana", .Position = {.XM = 1, .YM = 2, .Facing = 30, .Assumed = true}});
  f.People.push_back({.Name = "ben@example.org", .Position = {}});
  f.Playback = band::Position{.XM = 3, .YM = 4, .Facing = 90, .Assumed = true};
  f.Gear.push_back({.Name = "ana@example.org", .Kind = "wedge", .Item = "wedge", .Position = {.XM = 1, .YM = 0.5, .Facing = 180, .Assumed = true},
                    .Input = "Ana/Vox", .Notes = "call +1 555 123 4567"});
  const auto got = StagePlot(f);
  EXPECT_EQ(got.Band, "Trio, bookings");
  ASSERT_EQ(got.People.size(), 1u);
  EXPECT_FALSE(got.People[0].Position.Assumed);
  ASSERT_TRUE(got.Playback);
  EXPECT_FALSE(got.Playback->Assumed);
  ASSERT_EQ(got.Gear.size(), 1u) << "gear stays with an empty name";
  EXPECT_EQ(got.Gear[0].Name, "");
  EXPECT_EQ(got.Gear[0].Notes, "call");
  EXPECT_EQ(got.Gear[0].Position.Facing, 180);

  const std::string json = stage::floor::StagePlotJSON(StagePlot(stage::floor::StagePlotFile{}));
  // This writer puts a space after the colon, unlike the floorplan's.
  EXPECT_NE(json.find("\"people\": []"), std::string::npos) << json;
  EXPECT_NE(json.find("\"gear\": []"), std::string::npos) << json;
}

TEST(Lists, RowsThatStay) {
  band::Sheet sheet;
  sheet.Channels.push_back({.Ch = "1", .Name = "Kick", .Player = "Ben", .Source = "Kick drum", .MicDI = "Beta 91",
                            .Stand = "none", .Phantom = "48V", .Input = "A1", .Groups = "DRUMS", .Notes = "ben@example.org",
                            .Color = "#ff0000", .ColorName = "red", .Lit = true});
  // Notes alone don't keep a row, whereas the next one stays on its channel number alone.
  sheet.Channels.push_back({.Ch = "", .Name = "", .Notes = "spare"});
  sheet.Channels.push_back({.Ch = "3"});
  sheet.Monitors.push_back({.Player = "Ana", .Type = "In-ear", .Mix = "1", .Output = "P16 1", .Via = "IEM pack"});
  sheet.Monitors.push_back({.Player = "", .Type = "Wedge"});
  auto [inputs, monitors] = Lists(sheet);
  ASSERT_EQ(inputs.size(), 2u) << "a row without channel and name is left out";
  EXPECT_EQ(inputs[0], (Input{.Ch = "1", .Name = "Kick", .Player = "Ben", .Source = "Kick drum", .MicDI = "Beta 91",
                              .Stand = "none", .Phantom = "48V", .Notes = ""}));
  EXPECT_EQ(inputs[1].Ch, "3");
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0], (Monitor{.Player = "Ana", .Type = "In-ear", .Mix = "1", .Via = "IEM pack"}));
  EXPECT_EQ(base::Json(inputs[1]).dump(), R"({"ch":"3"})");
  // Player is the one Monitor field without kOmitEmpty, so it is written even when empty.
  EXPECT_EQ(base::Json(Monitor{.Player = "", .Type = "", .Mix = "", .Via = ""}).dump(), R"({"player":""})");

  auto [none, nobody] = Lists(band::Sheet{});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(nobody.empty());
}

}  // namespace
}  // namespace tovanel::planshare
