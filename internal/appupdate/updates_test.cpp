/*
 * Exercises the update check from feed to opened link, using a local fake server and callbacks
 * that record what was shown and opened. The DirectCheck fixture calls Look on the test's own
 * thread, which covers fetching, parsing and judging without a loop. The other tests take Show
 * alone, Check across a real loop and worker pool, a quit during a read, and the small static
 * helpers. Findings are compared whole, so a change to an alert's wording, buttons or links has to
 * be made here as well.
 */
#include "internal/appupdate/updates.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/appcore/mainloop.h"
#include "internal/appcore/workers.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::appupdate {
namespace {

using updates::testing::FakeServer;
using Kind = Finding::Kind;

// The closing words "band files" come from the facts set in SetUp; the two must change together.
const std::string kAdvice =
    "\n\nDownload it, quit Tovanel, and drag the new one into Applications. Your settings and band files are kept.";

// Leaves loop and workers unset, as Look needs neither and blocks until it has a finding.
class DirectCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    u.feed = server.URL("/linux/latest.json");
    // Fixed facts keep the results independent of the machine that runs the test: the app is 1.4.0
    // on system 13.2.0 in each case.
    u.facts = [] { return Facts{"1.4.0", "13.2.0", "band files"}; };
  }
  // Sets what the path answers and then runs one whole look at it, so a case depends only on its
  // own status and body.
  Finding answered(int status, std::string body) {
    server.Serve("/linux/latest.json", {status, status == 200 ? "OK" : "Other", {}, std::move(body)});
    return u.Look({});
  }

  FakeServer server;
  Updates u;
};

TEST_F(DirectCheck, WhatTheFeedSays) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Finding want;
  };
  const Alert upToDate{"Tovanel is up to date", "You have 1.4.0.", {"OK"}};
  const Alert failed{"Couldn't check for updates", "tovanel.app didn't answer. Try again later.", {"OK"}};
  // Fields left out of a wanted Finding are empty, so the rows without links also check that none
  // was set. The 500 row carries a valid newer version to show that the status is weighed before
  // the body. The row with an http notesUrl has a good releaseNotes beside it and still expects no
  // "What's New" button.
  const std::vector<Case> cases = {
      {"equal", 200, R"({"version": "1.4.0", "url": "https://x/T.dmg"})", {Kind::kUpToDate, upToDate}},
      {"equal with a v", 200, R"({"version": "v1.4.0", "url": "https://x/T.dmg"})", {Kind::kUpToDate, upToDate}},
      {"older", 200, R"({"version": "1.3.9", "url": "https://x/T.dmg"})", {Kind::kUpToDate, upToDate}},
      {"a later build of the release", 200, R"({"version": "1.4.0-3-gabc123", "url": "https://x/T.dmg"})",
       {Kind::kUpToDate, upToDate}},
      {"later, http link", 200, R"({"version": "1.5.0", "url": "http://x/T.dmg"})", {Kind::kUpToDate, upToDate}},
      {"later, no link", 200, R"({"version": "1.5.0"})", {Kind::kUpToDate, upToDate}},
      {"later, newer system wanted", 200,
       R"({"version": "1.5.0", "url": "https://x/T.dmg", "minimumMacOS": "14.0"})",
       {Kind::kNeedsNewerSystem,
        {"Tovanel 1.5.0 needs a newer macOS",
         "It needs macOS 14.0 or later; this Mac has 13.2.0. Version 1.4.0 keeps working.",
         {"OK"}}}},
      {"later, the system as wanted", 200,
       R"({"version": "1.5.0", "url": "https://x/T.dmg", "minimumMacOS": "13.2"})",
       {Kind::kOffer, {"Tovanel 1.5.0 is ready", "You have 1.4.0." + kAdvice, {"Download", "Not now"}},
        "https://x/T.dmg"}},
      {"offer with items and a notes link", 200,
       R"({"version": "1.5.0-beta.1", "url": "https://x/T.dmg", "notes": "Summary",
           "items": [{"title": "Faster start", "body": "not shown"}, {"title": "Phones pair by code"}],
           "notesUrl": "https://x/notes", "releaseNotes": "https://x/release"})",
       {Kind::kOffer,
        {"Tovanel 1.5.0-beta.1 is ready",
         "You have 1.4.0.\n\n\u2022 Faster start\n\u2022 Phones pair by code" + kAdvice,
         {"Download", "Not now", "What's New"}},
        "https://x/T.dmg", "https://x/notes"}},
      {"offer with the summary and the release's page", 200,
       R"({"version": "1.5.0", "url": "https://x/T.dmg", "notes": "Summary", "releaseNotes": "https://x/release"})",
       {Kind::kOffer,
        {"Tovanel 1.5.0 is ready", "You have 1.4.0.\n\nSummary" + kAdvice, {"Download", "Not now", "What's New"}},
        "https://x/T.dmg", "https://x/release"}},
      {"offer with an http notes link", 200,
       R"({"version": "1.5.0", "url": "https://x/T.dmg", "notesUrl": "http://x/notes",
           "releaseNotes": "https://x/release"})",
       {Kind::kOffer, {"Tovanel 1.5.0 is ready", "You have 1.4.0." + kAdvice, {"Download", "Not now"}},
        "https://x/T.dmg"}},
      {"not modified", 304, "", {Kind::kFailed, failed}},
      {"server error", 500, R"({"version": "1.5.0", "url": "https://x/T.dmg"})", {Kind::kFailed, failed}},
      {"not found", 404, "404 page not found\n", {Kind::kFailed, failed}},
      {"no object", 200, "[]", {Kind::kFailed, failed}},
      {"no version", 200, R"({"version": "soon", "url": "https://x/T.dmg"})", {Kind::kFailed, failed}},
      {"no JSON", 200, "<html>", {Kind::kFailed, failed}},
  };
  for (const auto& c : cases) EXPECT_EQ(answered(c.status, c.body), c.want) << c.name;
  for (const auto& seen : server.RequestsFor("/linux/latest.json")) EXPECT_EQ(seen.Method, "GET");
}

TEST_F(DirectCheck, FeedsThatCannotBeFetched) {
  for (std::string address : {updates::testing::GoneURL("/latest.json"), std::string("not a link"), std::string(""),
                              server.URL("/latest.json").replace(0, 4, "ftp")}) {
    // An empty feed would make Look turn to Feed() and leave the test's own server, so "://" takes
    // its place as an address that does not parse as a link.
    u.feed = address.empty() ? "://" : address;
    EXPECT_EQ(u.Look({}).kind, Kind::kFailed) << u.feed;
  }
  // A feed that moved is followed to https only.
  server.Serve("/moved.json", updates::testing::Redirect(server.URL("/linux/latest.json")));
  // This answer would be an offer if it were reached, so a failure together with no request
  // recorded for the path shows that the redirect was refused.
  server.Serve("/linux/latest.json", {200, "OK", {}, R"({"version": "1.5.0", "url": "https://x/T.dmg"})"});
  u.feed = server.URL("/moved.json");
  EXPECT_EQ(u.Look({}).kind, Kind::kFailed);
  EXPECT_TRUE(server.RequestsFor("/linux/latest.json").empty());
  // Every answer is kept to 1 MiB: a longer one is no feed.
  std::string pad(1 << 20, ' ');
  // The feed still points at the moved address, while answered serves the path set here.
  u.feed = server.URL("/linux/latest.json");
  // The padding alone is 1048576 bytes, exactly 1 MiB, so the JSON before it takes the body over
  // the limit. Trailing spaces are valid JSON, which leaves the length as the reason to fail.
  EXPECT_EQ(answered(200, R"({"version": "1.5.0", "url": "https://x/T.dmg"})" + pad).kind, Kind::kFailed);
}

// Calls Show directly with ready-made findings; no feed is read and no loop is needed.
TEST(Updates, Showing) {
  const Finding offer{Kind::kOffer, {"Tovanel 1.5.0 is ready", "t", {"Download", "Not now", "What's New"}},
                      "https://x/T.dmg", "https://x/notes"};
  const Finding plain{Kind::kOffer, {"Tovanel 1.5.0 is ready", "t", {"Download", "Not now"}}, "https://x/T.dmg"};
  struct Case {
    const char* name;
    Finding finding;
    bool interactive;
    int answer;
    bool shown;
    std::vector<std::string> opened;
  };
  // The silent rows answer 0, the download button, so a wrongly shown alert could not pass as a
  // refusal. The last row answers 2 on an offer without notes, where Show must not open an empty
  // link.
  const std::vector<Case> cases = {
      {"failure, silent", {Kind::kFailed, {"Couldn't check for updates"}}, false, 0, false, {}},
      {"up to date, silent", {Kind::kUpToDate, {"Tovanel is up to date"}}, false, 0, false, {}},
      {"newer system, silent", {Kind::kNeedsNewerSystem, {"needs"}}, false, 0, false, {}},
      {"failure, asked", {Kind::kFailed, {"Couldn't check for updates"}}, true, 0, true, {}},
      {"offer, silent check, download", offer, false, 0, true, {"https://x/T.dmg"}},
      {"offer, not now", offer, true, 1, true, {}},
      {"offer, what's new", offer, true, 2, true, {"https://x/notes"}},
      {"offer, closed", offer, true, -1, true, {}},
      {"offer without notes, third answer", plain, true, 2, true, {}},
  };
  for (const auto& c : cases) {
    std::vector<Alert> shown;
    std::vector<std::string> opened;
    Updates u;
    u.desk.alert = [&](const Alert& a) {
      shown.push_back(a);
      return c.answer;
    };
    u.desk.open = [&](const std::string& url) { opened.push_back(url); };
    u.Show(c.finding, c.interactive);
    EXPECT_EQ(shown.size(), c.shown ? 1u : 0u) << c.name;
    // EXPECT lets the test go on after a mismatch, so the emptiness check keeps shown[0] from
    // reading past an empty vector.
    if (c.shown && !shown.empty()) {
      EXPECT_EQ(shown[0], c.finding.alert) << c.name;
    }
    EXPECT_EQ(opened, c.opened) << c.name;
  }
  // Without a window layer nothing happens.
  Updates bare;
  bare.Show(offer, true);
}

TEST(Updates, CheckShowsOnTheLoop) {
  FakeServer server;
  server.Serve("/latest.json", {200, "OK", {}, R"({"version": "2.0.0", "url": "https://x/T.dmg"})"});
  appcore::MainLoop loop;
  appcore::Workers workers(2);
  // Declared after the loop and the workers, so on an early exit this thread is stopped and joined
  // before they are destroyed.
  std::jthread main([&](std::stop_token st) { (void)loop.Serve(st); });

  std::vector<Alert> shown;
  std::vector<std::string> opened;
  bool onLoop = false;
  Updates u{.loop = &loop, .workers = &workers, .feed = server.URL("/latest.json")};
  // A word other than the fixture's shows that the alert takes it from the facts.
  u.facts = [] { return Facts{"1.4.0", "13.2.0", "songs"}; };
  u.desk.alert = [&](const Alert& a) {
    onLoop = loop.OnLoop();
    shown.push_back(a);
    return 0;
  };
  u.desk.open = [&](const std::string& url) { opened.push_back(url); };
  std::promise<void> done;
  // Check is not interactive here, yet the alert is expected, because 2.0.0 against 1.4.0 is an
  // offer.
  loop.Post([&] { u.Check(false, [&] { done.set_value(); }); });
  // Show runs before done in the same posted task, so once this wait ends the alert has been
  // answered and the link opened.
  done.get_future().wait();
  main.request_stop();
  // After the join no other thread touches shown, opened or onLoop, so they can be read without a
  // lock.
  main.join();

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(onLoop);
  EXPECT_EQ(shown[0].message, "Tovanel 2.0.0 is ready");
  EXPECT_EQ(shown[0].text,
            "You have 1.4.0.\n\nDownload it, quit Tovanel, and drag the new one into Applications. Your settings and "
            "songs are kept.");
  EXPECT_EQ(opened, std::vector<std::string>{"https://x/T.dmg"});
}

TEST(Updates, TheAppsQuitEndsAReadInFlight) {
  appcore::MainLoop loop;
  // Held in an optional so that the test can destroy the pool at a chosen point, before the loop
  // ends.
  std::optional<appcore::Workers> workers(std::in_place, 2);
  std::jthread main([&](std::stop_token st) { (void)loop.Serve(st); });
  std::stop_source quitting;
  std::promise<void> reading, ended;
  int shown = 0;
  bool done = false;
  // The address is not contacted, as fetch is replaced, but it must parse as a link or Look would
  // skip the fetch and reading would never be set.
  Updates u{.loop = &loop, .workers = &*workers, .feed = "https://feed.invalid/latest.json", .stop = quitting.get_token()};
  u.facts = [] { return Facts{"1.4.0", "13.2.0", "songs"}; };
  // A feed that never answers: the read ends only when it is stopped
  // (or after a bound against a hang).
  u.fetch = [&](std::stop_token stop, const std::string&, base::Duration) -> base::Result<FeedAnswer> {
    reading.set_value();
    // 400 rounds of 50 ms make 20 s, longer than the 15 s wait below, so a read that ignores the
    // quit fails the test instead of hanging it.
    for (int i = 0; i < 400 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended.set_value();
    return std::unexpected(base::NewError("stopped"));
  };
  u.desk.alert = [&](const Alert&) { return ++shown, 0; };
  loop.Post([&] { u.Check(true, [&] { done = true; }); });
  // Waits until the read has begun; otherwise the quit could come before it and the test would not
  // cover a read in flight.
  reading.get_future().wait();
  quitting.request_stop();
  auto gone = ended.get_future();
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the read went on after the quit";
  // The job has ended once the workers are gone (the quit alone ended it:
  // their own stop comes only now); whatever it posted runs before this.
  workers.reset();
  std::promise<void> turned;
  loop.Post([&] { turned.set_value(); });
  turned.get_future().wait();
  main.request_stop();
  main.join();
  // The job returns before posting once a stop is requested, so neither the alert nor the done
  // callback may have run.
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(done);
}

TEST(Updates, SmallParts) {
  struct Link {
    std::optional<std::string_view> text;
    std::optional<std::string> want;
  };
  // The scheme must be there in lower case, but no host is asked for: "https:notes" passes,
  // "HTTPS:" does not. A space inside makes the text no link at all.
  for (const auto& c : std::vector<Link>{{"https://tovanel.app/notes/1.5", "https://tovanel.app/notes/1.5"},
                                         {"https:notes", "https:notes"},
                                         {"HTTPS://tovanel.app/notes", std::nullopt},
                                         {"http://tovanel.app/notes", std::nullopt},
                                         {"tovanel.app/notes", std::nullopt},
                                         {"https://tovanel.app/a b", std::nullopt},
                                         {"", std::nullopt},
                                         {std::nullopt, std::nullopt}}) {
    EXPECT_EQ(Updates::Link(c.text), c.want) << c.text.value_or("(none)");
  }

  struct System {
    const char* version;
    std::optional<std::string> want;
  };
  // Missing parts are filled with 0, a fourth is dropped, and text that starts with no digit gives
  // none rather than 0.0.0.
  for (const auto& c : std::vector<System>{{"14.4.1", "14.4.1"},
                                           {"13.4", "13.4.0"},
                                           {"12", "12.0.0"},
                                           {"24.04", "24.4.0"},
                                           {"6.1.0-18-amd64", "6.1.0"},
                                           {"13.4.1.2", "13.4.1"},
                                           {"rolling", std::nullopt},
                                           {"", std::nullopt}}) {
    EXPECT_EQ(Updates::SystemFrom(c.version), c.want) << c.version;
  }
  // The value depends on the machine, so only its form is checked; the last resort "0.0.0" passes
  // too.
  EXPECT_TRUE(Updates::SystemFrom(Updates::System())) << Updates::System();

  EXPECT_EQ(Updates::Current({{"CFBundleShortVersionString", "1.4.0"}}), "1.4.0");
  // Another version key in the bundle is not used in place of the missing one.
  EXPECT_EQ(Updates::Current({{"CFBundleVersion", "1.4.0-alpha.20260301"}}), "0");

  EXPECT_EQ(Updates::FeedFor(""), "https://cloud.tovanel.app/linux/latest.json");
  // A setting is taken as it stands, plain http included; the https rule is for links the app
  // opens.
  EXPECT_EQ(Updates::FeedFor("http://127.0.0.1:9/feed.json"), "http://127.0.0.1:9/feed.json");
}

}  // namespace
}  // namespace tovanel::appupdate
