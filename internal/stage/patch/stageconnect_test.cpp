/*
 * Tests the StageConnect view, the switch settings and the fresh device reads, each with its own
 * setup. The view tests need only a set of values made by Line. The switch tests write a venue
 * file into a temporary folder and read the floorplan back through the venue list. The read tests
 * connect a real console client to a fake console, script its answers or its silence, and look at
 * both the merged values and the messages that arrived.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/console/client.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/service.h"
#include "internal/testkit/fake_console.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::patch {
namespace {

using Kind = testkit::FakeConsole::Kind;

// down and up are of the general value type, so that a test can also pass a text or no value at
// all.
assistant::Values Line(const std::string& devices, const std::string& status, assistant::Value down,
                       assistant::Value up) {
  assistant::Values v;
  v.Set("/$stat/sc_devices", devices);
  v.Set("/$stat/sc_stat", status);
  v.Set("/$stat/sc_dncnt", down);
  v.Set("/$stat/sc_upcnt", up);
  return v;
}

TEST(StageConnect, TheLineInWords) {
  auto v = stageConnectView(Line("DN4816-O, DN4816-I", "OK", 32.0, 16.0));
  EXPECT_EQ(v.Devices, (std::vector<std::string>{"DN4816-O", "DN4816-I"}));
  EXPECT_EQ(v.Outs, 16);
  EXPECT_EQ(v.Down, 32);
  EXPECT_EQ(v.Up, 16);
  EXPECT_EQ(v.Words, "Connected \u00b7 32 channels down to DN4816-O and DN4816-I, 16 up");
  // Compared as one text, which pins the field names and their order, and that unset switches are
  // written as null but channels as an empty list.
  EXPECT_EQ(base::Json(v).dump(),
            "{\"devices\":[\"DN4816-O\",\"DN4816-I\"],\"status\":\"OK\",\"words\":\"Connected \u00b7 32 channels down "
            "to DN4816-O and DN4816-I, 16 up\",\"down\":32,\"up\":16,\"outs\":16,\"channels\":[],\"switches\":null}");

  // 0, 40 and -3 lie outside 1 to 32 and the monostate holds no number, so all four give 32. A
  // count that comes as the text "12" is still read as 12.
  const struct {
    assistant::Value down;
    int64_t want;
  } downs[] = {{0.0, 32}, {40.0, 32}, {std::string("12"), 12}, {std::monostate{}, 32}, {-3.0, 32}};
  for (const auto& d : downs) EXPECT_EQ(stageConnectView(Line("DN4816-O", "", d.down, 0.0)).Down, d.want);
  // A count of 1 drops the plural s, and the dash status reads as a connected line.
  EXPECT_EQ(stageConnectView(Line("DN4816-O", "-", 1.0, 0.0)).Words, "Connected \u00b7 1 channel down to DN4816-O");
  EXPECT_EQ(stageConnectView(Line("DN4816-O", "-", 1.0, 0.0)).Status, "");

  // Device and status are matched in any case: "err" gives the error words and "dn4816-o" still
  // has its 16 outputs.
  EXPECT_EQ(stageConnectView(Line("dn4816-o", "err", 8.0, 0.0)).Words,
            "The StageConnect link has errors: check the XLR cable, and that only one box on it takes power from the "
            "console");
  EXPECT_EQ(stageConnectView(Line("dn4816-o", "err", 8.0, 0.0)).Outs, 16);
  // A status other than empty, dash, OK or ERR gets the general words. The DN4816-O is second on
  // this line, so Outs stays 0.
  EXPECT_EQ(stageConnectView(Line("DN4816-I, DN4816-O", "UPD", 8.0, 0.0)).Words,
            "The console shows an unusual StageConnect state: see its StageConnect page on the console");
  EXPECT_EQ(stageConnectView(Line("DN4816-I, DN4816-O", "UPD", 8.0, 0.0)).Outs, 0);

  auto empty = stageConnectView({});
  EXPECT_TRUE(empty.Devices.empty());
  EXPECT_EQ(empty.Down, 32);
}

// A venue list with one current venue, in a folder of the test's own.
class SCSwitchTest : public ::testing::Test {
 protected:
  // WriteFileAtomic returns an error that is true on failure, hence ASSERT_FALSE; without the file
  // the tests would have no current venue.
  void SetUp() override {
    venues_->File = dir_ + "/venues.json";
    ASSERT_FALSE(base::WriteFileAtomic(
        venues_->File, R"({"current": "hall", "venues": [{"id": "hall", "name": "Main Hall"}]})", 0640));
    svc_.Venues = venues_;
  }
  // Reads the venue back through the list, so a test sees what was stored. A venue without a
  // floorplan gives an empty map, the same as one with no switch set.
  std::map<std::string, std::map<std::string, std::string>> Switches() {
    auto v = venues_->get("hall");
    return v && v->Floorplan ? v->Floorplan->SCSwitches : decltype(Switches()){};
  }

  // The order of these members matters: the folder must exist before dir_ asks for its path, and
  // as the first member it is destroyed last, after the venue list that uses it.
  testkit::TempDir tmp_{"scswitch"};
  std::string dir_ = tmp_.Dir();
  std::shared_ptr<floor::Venues> venues_ = std::make_shared<floor::Venues>();
  Service svc_;
};

// Some rows make two mistakes to show which one is reported: place 9 with "nope" names the switch,
// not the place. Place 0 with an empty value skips the settings check and fails on the place.
// "Sync" and "slave" show that names and settings must match in case.
TEST_F(SCSwitchTest, RefusalsInTheirOrder) {
  const struct {
    int64_t place;
    const char* key;
    const char* value;
    const char* want;
  } cases[] = {
      {1, "Sync", "SLAVE", "a StageConnect box has no \"Sync\" switch"},
      {1, "odd\"key", "", "a StageConnect box has no \"odd\\\"key\" switch"},
      {9, "nope", "", "a StageConnect box has no \"nope\" switch"},
      {1, "sync", "slave", "its sync switch is one of SLAVE, ULTRANET, MASTER"},
      {1, "config", "16X16", "its config switch is one of 0x16, 16x16, 16x0"},
      {9, "sync", "SLAVE", "pick a box on the StageConnect line"},
      {0, "mode", "", "pick a box on the StageConnect line"},
  };
  for (const auto& c : cases) {
    auto [where, err] = SetSCSwitch(svc_, c.place, c.key, c.value);
    EXPECT_EQ(err.Message(), c.want) << c.key;
  }
  // No refusal may leave a trace in the floorplan.
  EXPECT_TRUE(Switches().empty());

  // No venue list at all and a list without a current venue are told apart by their texts. The
  // second case rewrites the file under the same list, which must notice the change.
  Service bare;
  EXPECT_EQ(SetSCSwitch(bare, 1, "sync", "MASTER").second.Message(),
            "the switch settings are kept with the room: add the venue on the Stage page first");
  ASSERT_FALSE(base::WriteFileAtomic(venues_->File, R"({"current": "", "venues": []})", 0640));
  EXPECT_EQ(SetSCSwitch(svc_, 1, "sync", "MASTER").second.Message(),
            "the switch settings are kept with the room: add or pick the venue on the Stage page first");
}

TEST_F(SCSwitchTest, SetAndClear) {
  auto [where, err] = SetSCSwitch(svc_, 2, "mode", "SHARED");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(where, "Main Hall");
  // A second switch of the same box joins the first under key "2" and does not replace it.
  ASSERT_FALSE(SetSCSwitch(svc_, 2, "sync", "MASTER").second);
  EXPECT_EQ(Switches(), (decltype(Switches()){{"2", {{"mode", "SHARED"}, {"sync", "MASTER"}}}}));
  // Clearing goes one switch at a time; the entry for the place goes with the last one.
  ASSERT_FALSE(SetSCSwitch(svc_, 2, "mode", "").second);
  ASSERT_FALSE(SetSCSwitch(svc_, 2, "sync", "").second);
  EXPECT_TRUE(Switches().empty()) << "no entry left for place 2";
  ASSERT_FALSE(SetSCSwitch(svc_, 3, "config", "").second) << "clearing what was never set";
  EXPECT_TRUE(Switches().empty());
}

// ---- Fresh device reads against a scripted console on loopback ----

class FreshDevices : public ::testing::Test {
 protected:
  // The start is checked before the result is used. The client then gets the fake's address and
  // becomes the console of the assistant service, the one part of svc_ that freshDevices uses.
  void SetUp() override {
    auto fake = testkit::FakeConsole::Start();
    ASSERT_TRUE(fake) << fake.error().Message();
    fake_ = std::move(*fake);
    client_->Addr = fake_->Addr();
    change_->Console = assistant::ClientConsole(client_);
    svc_.Assistant = change_;
  }
  // The addresses of the messages the fake console received, so that a test can also prove what
  // was not asked.
  std::vector<std::string> Asked() {
    std::vector<std::string> out;
    for (const auto& m : fake_->Messages()) out.push_back(m.Address);
    return out;
  }

  std::unique_ptr<testkit::FakeConsole> fake_;
  std::shared_ptr<console::Client> client_ = std::make_shared<console::Client>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  Service svc_;
};

TEST_F(FreshDevices, OnlyKnownPathsAndTheRightKinds) {
  // B/dev has an answer ready but is missing from the cached values, so the test shows that the
  // cache, not the console, decides what is read.
  fake_->SetValue("/$stat/A/dev", std::string("SD16,SD8"));
  fake_->SetValue("/$stat/A/stat", std::string("OK"));
  fake_->SetValue("/$stat/A/errorsc", int32_t{7});
  fake_->SetValue("/$stat/A/errorsu", std::string("3"));  // a count answered as text
  fake_->SetValue("/$stat/B/dev", std::string("S32"));

  assistant::Values cached;
  cached.Set("/ch/1/name", std::string("Kick"));
  cached.Set("/$stat/A/dev", std::string("SD16"));
  cached.Set("/$stat/A/stat", std::string("ERR"));
  cached.Set("/$stat/A/errorsc", 1.0);
  cached.Set("/$stat/A/errorsu", 2.0);

  auto fresh = freshDevices(svc_, std::make_shared<const assistant::Values>(cached));
  // The order is that of freshDevicePaths. The channel name is cached too, but is not on that list
  // and so is not asked.
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/$stat/A/dev", "/$stat/A/stat", "/$stat/A/errorsc",
                                               "/$stat/A/errorsu"}))
      << "paths never read are not read now";
  EXPECT_EQ(fresh.Str("/$stat/A/dev"), "SD16,SD8");
  EXPECT_EQ(fresh.Str("/$stat/A/stat"), "OK");
  EXPECT_EQ(fresh.Num("/$stat/A/errorsc"), 7);
  EXPECT_EQ(fresh.Num("/$stat/A/errorsu"), 2) << "a count in text keeps the cached one";
  EXPECT_EQ(fresh.Find("/$stat/B/dev"), nullptr);
  // Not set on the fresh layer, so it is found in the values beneath.
  EXPECT_EQ(fresh.Str("/ch/1/name"), "Kick");
  EXPECT_EQ(cached.Str("/$stat/A/dev"), "SD16") << "the values handed in are not changed";

  // A text path answered with a number keeps its text.
  fake_->SetValue("/$stat/A/dev", int32_t{3});
  EXPECT_EQ(freshDevices(svc_, std::make_shared<const assistant::Values>(cached)).Str("/$stat/A/dev"), "SD16");
}

TEST_F(FreshDevices, SilenceKeepsTheCachedValues) {
  assistant::Values cached;
  // Every path is cached first, because an unknown one would be skipped and would not show the
  // effect of a silent console.
  for (const std::string& p : freshDevicePaths()) cached.Set(p, std::string("old"));
  for (const std::string& p : freshDevicePaths()) fake_->Silence(Kind::kRead, p);
  auto fresh = freshDevices(svc_, std::make_shared<const assistant::Values>(cached));
  for (const std::string& p : freshDevicePaths()) EXPECT_EQ(fresh.Str(p), "old") << p;
  // The reads stop once the shared deadline has passed: not all sixteen
  // waited their own timeout.
  EXPECT_LT(fake_->Count(), 2 * freshDevicePaths().size());
}

// Covers both ways to have no console: a service without an assistant, and an assistant with no
// console set. The size of 1 shows that no entry is added for the paths that were not read.
TEST(FreshDevicesNoConsole, GivesTheValuesBack) {
  assistant::Values cached;
  cached.Set("/$stat/A/dev", std::string("SD16"));
  Service svc;
  EXPECT_EQ(freshDevices(svc, std::make_shared<const assistant::Values>(cached)).Str("/$stat/A/dev"), "SD16");
  svc.Assistant = std::make_shared<assistant::Service>();
  auto same = freshDevices(svc, std::make_shared<const assistant::Values>(cached));
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same.Str("/$stat/A/dev"), "SD16");
}

}  // namespace
}  // namespace tovanel::stage::patch
