/*
 * Checks the telemetry answers on a Telemetry object built by hand, and the what's-new route
 * through a whole test site. The first two tests set only the members their case needs; what stays
 * unset must count as nothing, so an exact list or map can be expected. The model test needs a
 * monitor that really serves, since the model and firmware are filled in only once the console is
 * known. The what's-new test goes through Site's handler, so the edition reaches the route as it
 * does for a page.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "internal/admin/admin_test.h"
#include "internal/releases/releases.h"
#include "internal/telemetry/client.h"
#include "internal/testkit/eventually.h"

namespace tovanel::admin {
namespace {

using testing::Call;
using testing::ParseBody;
using testing::Req;

httpd::ResponseRecorder Send(const httpd::Handler& h, std::string method, std::string target, std::string body = "") {
  return Call(h, Req{.Method = std::move(method),
                     .Target = std::move(target),
                     .Headers = {{"Content-Type", "application/json"}},
                     .Body = std::move(body)});
}

// Each case has the model WING, so the hardware decides. The hardware name ngc-full isn't in the
// table and falls back to the model, giving "WING"; WING-RACK matches wing-rack because the lookup
// lowers the case first.
TEST(Privacy, TheConsoleModelAsTelemetryNamesIt) {
  struct Case {
    std::string model, hardware, want;
  } cases[] = {
      {"WING", "ngc-full", "WING"},
      {"WING", "wing-compact", "Compact"},
      {"WING", "wing-rack", "Rack"},
      {"WING", "WING-RACK", "Rack"},
  };
  for (const auto& c : cases) {
    Telemetry tel;
    tel.Settings = std::make_shared<settings::Current>(settings::Choices{.Edition = "church"});
    auto mon = monitor::New("tovanel", "1.0", "127.0.0.1", 2223, {}, nullptr);
    mon->Query = [c](std::stop_token) -> base::Result<wing::Identity> {
      return wing::Identity{.Model = c.model, .IP = "127.0.0.1", .Name = "FOH", .Hardware = c.hardware,
                            .Serial = "S1", .Firmware = "3.1-0"};
    };
    // The thread holds its own reference to the monitor, and its destructor stops and joins it at
    // the end of each case, so no case leaves a monitor serving.
    std::jthread serving([mon](std::stop_token st) { (void)mon->Serve(st); });
    // Until the query has answered, TelemetryInfo leaves the model and firmware empty, so reading
    // it without this wait would race with the thread.
    ASSERT_TRUE(testkit::Eventually([&] { return mon->ConsoleIdentity().second; }));
    tel.Monitor = mon;
    telemetry::Info info = tel.TelemetryInfo();
    EXPECT_EQ(info.ConsoleModel, c.want) << c.hardware;
    EXPECT_EQ(info.Firmware, "3.1-0");
    EXPECT_EQ(info.Edition, "church");
    EXPECT_EQ(info.OS, "");
    EXPECT_EQ(info.Arch, "");
    EXPECT_THAT(tel.TelemetryNames(), ::testing::Contains("FOH"));
  }
}

TEST(Privacy, TheNamesReportsMustNotCarry) {
  Telemetry tel;
  tel.State = std::make_shared<state::Cache>();
  tel.State->Set("/ch/1/name", std::string("Pastor Mic"), "", "dump");
  tel.State->Set("/ch/1/fdr", 0.5, "", "dump");
  tel.State->Set("/io/in/A/3/name", std::string(""), "", "dump");
  tel.BandPeople = [] { return std::vector<std::string>{"Nora"}; };
  // Of three cached values one name is left: the fader's path doesn't end in /name and the input's
  // name is empty. The cache's names come before the band's people, so the order counts.
  EXPECT_EQ(tel.TelemetryNames(), (std::vector<std::string>{"Pastor Mic", "Nora"}));
  EXPECT_EQ(tel.TelemetryCounts(), (std::map<std::string, int64_t>{{"channels_in_use", 0}, {"phones_paired", 0}}));
}

TEST(WhatsNew, TheNotesSinceAVersionInTheEditionsWords) {
  auto all = releases::Load();
  ASSERT_TRUE(all);
  // Releases after 0.4.8 in the notes are left out, and the notes' own order is kept because the
  // answer is compared element by element.
  std::vector<std::string> upToNow;
  for (const auto& r : *all) {
    if (releases::Compare(r.Version, "0.4.8") <= 0) upToNow.push_back(r.Version);
  }
  // The starting version itself is excluded: since 0.4.5 gives 0.4.8, 0.4.7 and 0.4.6, and since
  // 0.4.8 gives none. The query v0.4.7%2Bb12 decodes to v0.4.7+b12 and must count as 0.4.7. An
  // unreadable version gives the same full list as no version.
  struct Case {
    std::string query, edition;
    std::vector<std::string> versions;
  } cases[] = {
      {"?since=0.4.5", "church", {"0.4.8", "0.4.7", "0.4.6"}},
      {"?since=v0.4.7%2Bb12", "standard", {"0.4.8"}},
      {"?since=0.4.8", "church", {}},
      {"?since=x", "church", upToNow},
      {"", "church", upToNow},
  };
  for (const auto& c : cases) {
    testserver::Site site;
    site.settings = std::make_shared<settings::Current>(settings::Choices{.Edition = c.edition});
    auto h = site.Handler();
    auto w = Send(h, "GET", "/api/whatsnew" + c.query);
    ASSERT_EQ(w.Code(), 200) << c.query;
    base::Json j = ParseBody(w);
    EXPECT_EQ(j["current"], "0.4.8");
    std::vector<std::string> got;
    for (const auto& r : j["releases"]) got.push_back(r["version"]);
    EXPECT_EQ(got, c.versions) << c.query;
    EXPECT_EQ(j["order"], base::Json::parse(R"(["safety","new","improved","fixed"])"));
    EXPECT_EQ(j["kinds"]["safety"], "Safety");
  }
  // The settings are replaced before Handler is called, because the routes take their pointer when
  // it wires the site.
  testserver::Site church;
  church.settings = std::make_shared<settings::Current>(settings::Choices{.Edition = "church"});
  base::Json j = ParseBody(Send(church.Handler(), "GET", "/api/whatsnew?since=0.4.7"));
  ASSERT_EQ(j["releases"].size(), 1u);
  EXPECT_EQ(j["releases"][0]["title"], "Ready for Sunday");
  EXPECT_EQ(j["releases"][0]["summary"],
            "Set up before the first service in one command, and meters that come back by themselves.");
  EXPECT_FALSE(j["releases"][0]["items"][0]["html"].get<std::string>().empty());
}

}  // namespace
}  // namespace tovanel::admin
