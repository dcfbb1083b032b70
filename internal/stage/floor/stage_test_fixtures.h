#pragma once
// What the stage tests share: the text of an exported file, the size edge
// of a file reader, and a stage service on a band file (and, when asked, a
// venue list) in a folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::stage_test {

// The numbers no reader of a file or a request may let through.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The paths a console plan writes, in its order.
template <class Plan>
std::vector<std::string> ChangePaths(const Plan& p) {
  std::vector<std::string> out;
  for (const auto& c : p.Changes) out.push_back(c.Path);
  return out;
}

// A file of FORMAT at version 1: the fields HEAD, then BODY (empty, or more
// fields after a comma).
inline std::string FileText(std::string_view format, std::string_view head, std::string_view body) {
  std::string out = R"({"format": ")";
  out += format;
  out += R"(", "version": 1, )";
  out += head;
  out += body;
  out += '}';
  return out;
}

// A reader of files up to MAX bytes takes FILE padded with spaces to
// exactly MAX and refuses one byte more with TOO_BIG.
template <class Parse>
void ExpectSizeEdge(std::string file, size_t max, Parse parse, std::string_view tooBig) {
  ASSERT_LE(file.size(), max);
  file.append(max - file.size(), ' ');
  EXPECT_TRUE(parse(file));
  file.push_back(' ');
  auto over = parse(file);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), tooBig);
}

// A stage service on a band file in a temporary folder named after the test.
class ServiceTest : public ::testing::Test {
 protected:
  explicit ServiceTest(std::string_view dir) : tmp_(dir) {}

  // Writes the band file and points the service at it.
  void Use(std::string_view yaml) {
    const std::string path = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << yaml;
    svc_.SetBandFile(path);
  }
  // Gives the service an empty venue list in the folder.
  void UseVenues() {
    venues_ = std::make_shared<floor::Venues>();
    venues_->File = (std::filesystem::path(tmp_.Dir()) / "venues.json").string();
    svc_.Venues = venues_;
  }
  // The venue list holding one venue, "Hall", whose id is hall_.
  void AddHall() {
    UseVenues();
    auto [v, err] = venues_->Add("Hall", "");
    ASSERT_EQ(err, base::Error{});
    hall_ = v.ID;
  }
  // Writes the band file in the service's own form, as the writer writes
  // it whole, so a refused or previewed change can be checked to leave
  // exactly these bytes and an undo to give them back; returns them. (A
  // save keeps a hand-kept layout as it is.)
  std::string UseSaved(std::string_view yaml) {
    Use(yaml);
    auto f = svc_.Load();
    EXPECT_TRUE(f) << f.error().Message();
    if (f) {
      auto whole = f->YAML();
      EXPECT_TRUE(whole) << whole.error().Message();
      if (whole) Use(*whole);
    }
    return Bytes();
  }
  band::File Loaded() {
    auto f = svc_.Load();
    EXPECT_TRUE(f) << f.error().Message();
    return f ? *f : band::File{};
  }
  std::string Bytes() {
    auto r = base::ReadFile(svc_.File());
    return r ? *r : "";
  }

  testkit::TempDir tmp_;
  std::shared_ptr<floor::Venues> venues_;
  std::string hall_;
  Service svc_;
};

// A stage service on a band file whose change service reads a state cache
// the test fills value by value, as a full read of the console would.
class CacheServiceTest : public ServiceTest {
 protected:
  explicit CacheServiceTest(std::string_view dir) : ServiceTest(dir) {
    change_->Cache = cache_;
    svc_.Assistant = change_;
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

}  // namespace tovanel::stage::stage_test
