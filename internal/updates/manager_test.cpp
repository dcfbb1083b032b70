/*
 * Drives the update manager through its public calls against a signed loopback feed and a fake
 * clock, then reads back what it kept. A typical case publishes or plants something first, calls
 * Check, SetPrefs or Serve, and judges the result by Snapshot, by the log, or by the JSON on disk.
 * The loop tests run Serve on a second thread, and there the clock is moved only once the loop is
 * seen waiting on it. The disk test uses a bare Manager without a feed, and the last test covers
 * only the JSON forms of the stored types.
 */
#include "internal/updates/manager.h"

#include <stop_token>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/testkit/fulldisk.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/updates/manager_fixture_test.h"

namespace tovanel::updates {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::Answer;
using testing::ManagerSetup;
using testing::ReadText;
using testing::WriteText;

// Returns the keys in the order the object holds them. The lists compared against are not
// alphabetical, so the checks rest on base::Json keeping insertion order.
std::vector<std::string> Keys(const base::Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Prefs is the first call on a new manager, so it has to read the file itself. A document that
// can't be used counts as no document, and a key that is absent keeps its default: with only auto
// stored as false, check still comes out true.
TEST(ManagerState, DefaultsWhenTheFileIsMissingOrBroken) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    bool want_auto;
    bool want_check;
  };
  const Case cases[] = {
      {"missing", nullptr, true, true},
      {"not JSON", "{not json", true, true},
      {"only auto off", R"({"prefs":{"auto":false}})", false, true},
      {"a list", "[1,2]", true, true},
  };
  for (const auto& c : cases) {
    ManagerSetup s;
    if (c.file != nullptr) WriteText(s.m->File, c.file);
    auto p = s.m->Prefs();
    EXPECT_EQ(p.Auto, c.want_auto) << c.name;
    EXPECT_EQ(p.Check, c.want_check) << c.name;
  }
}

TEST(ManagerCheck, StoresTheFeedTheNotesAndTheEventInKeyOrder) {
  ManagerSetup s;
  s.feed.Publish(s.feed.Feed("0.5.0"), "stable");
  // The list holds the new version and the running one. Only 0.5.0 is newer than 0.4.8, so one
  // note is stored and "Old" is left out.
  s.feed.Server().Serve("/releases.json",
                        Answer{200, "OK", {}, R"([{"version":"0.5.0","items":[{"title":"From the list"}]},
                                                {"version":"0.4.8","items":[{"title":"Old"}]}])"});
  ASSERT_FALSE(s.m->Check({}));
  auto j = s.StateJSON();
  // Empty members are not written at all: after a first good check there is no last_error,
  // install, back or skip_through.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"prefs", "last_check", "latest", "notes", "log", "channel"}));
  EXPECT_EQ(j["last_check"], "2026-03-10T14:00:00Z");
  EXPECT_EQ(j["latest"]["version"], "0.5.0");
  ASSERT_EQ(j["notes"].size(), 1u);
  EXPECT_EQ(j["notes"][0]["title"], "From the list");
  EXPECT_EQ(j["log"][0]["kind"], "check");
  EXPECT_EQ(j["log"][0]["text"], "Tovanel 0.5.0 is ready (you have 0.4.8)");
  // The first channel is stored without an event.
  EXPECT_EQ(j["log"].size(), 1u);
  // The 14 characters are the brace, a line break, two spaces, the quoted key, the colon, a space
  // and the second brace, which pins the file to indented output.
  EXPECT_EQ(ReadText(s.m->File).substr(0, 14), "{\n  \"prefs\": {");
  EXPECT_EQ(testing::ModeOf(s.m->File), 0640u);

  // A different channel later is an event; the same version is up to date.
  s.m->Current = "0.5.0";
  // The channel header is trimmed and lower-cased before it is compared and stored, so "Beta "
  // becomes "beta". The log then holds the first check, the channel change and the second check,
  // in that order.
  s.feed.Publish(s.feed.Feed("0.5.0"), "Beta ");
  ASSERT_FALSE(s.m->Check({}));
  auto st = s.m->Snapshot();
  EXPECT_EQ(st.Channel, "beta");
  ASSERT_EQ(st.Log.size(), 3u);
  EXPECT_EQ(st.Log[1].Text, "Update channel: beta");
  EXPECT_EQ(st.Log[1].Kind, "settings");
  EXPECT_EQ(st.Log[2].Text, "Up to date (0.5.0)");
  // Nothing in the release list is newer than the running 0.5.0 any more, so the notes of the
  // first check are dropped.
  EXPECT_TRUE(st.Notes.empty());
}

TEST(ManagerCheck, TheFeedsOwnItemsWhenTheReleaseListFails) {
  ManagerSetup s;
  auto doc = s.feed.Feed("0.5.0");
  doc["items"] = base::Json::array({base::Json{{"title", "From the feed"}}});
  s.feed.Publish(doc);
  s.feed.Server().Serve("/releases.json", testing::NotFound());
  ASSERT_FALSE(s.m->Check({}));
  auto st = s.m->Snapshot();
  ASSERT_EQ(st.Notes.size(), 1u);
  EXPECT_EQ(st.Notes[0].Title, "From the feed");
}

TEST(ManagerCheck, AFailedCheckIsRecordedAndKeepsWhatWasKnown) {
  ManagerSetup s;
  s.feed.Publish(s.feed.Feed("0.5.0"));
  ASSERT_FALSE(s.m->Check({}));
  auto before = s.m->Snapshot();
  // Moving from 14:00 to 15:00 separates the two checks: LastCheck must show the failed attempt,
  // while Latest and Notes stay those of the good one.
  s.clock.Advance(hours(1));
  s.feed.Server().Serve("/latest.json", Answer{503, "Service Unavailable", {}, ""});
  base::Error err = s.m->Check({});
  ASSERT_TRUE(err);
  auto st = s.m->Snapshot();
  EXPECT_EQ(st.LastCheck, base::Time::Date(2026, 3, 10, 15, 0, 0, 0));
  EXPECT_EQ(st.LastError, CheckWords(s.m->FeedURL, err));
  EXPECT_EQ(st.LastError.find("Get "), std::string::npos) << "what people read: " << st.LastError;
  EXPECT_EQ(st.Latest, before.Latest);
  EXPECT_EQ(st.Notes, before.Notes);
  EXPECT_EQ(st.Log.back().Kind, "error");
  EXPECT_EQ(st.Log.back().Text, "Couldn't check for updates: " + st.LastError);
  EXPECT_NE(s.logs.Text().find("level=WARN"), std::string::npos);
  // A good signature but another key: the same failure path.
  testing::KeyPair other("other");
  // The downloads named in this feed are still signed by the trusted key. Only the signature over
  // the feed document comes from the other one, so that is what ErrUnsigned answers to.
  std::string body = s.feed.Feed("0.6.0").dump();
  s.feed.Server().Serve("/latest.json", Answer{200, "OK", {}, body});
  s.feed.Server().Serve("/latest.json.sig", Answer{200, "OK", {}, other.SigFile(body)});
  EXPECT_TRUE(base::Is(s.m->Check({}), ErrUnsigned));
  EXPECT_EQ(s.m->Snapshot().Latest->Version, "0.5.0");
}

TEST(ManagerLog, KeepsTheNewestHundredEvents) {
  ManagerSetup s;
  updates::Prefs p;
  // Auto starts on, so even rounds turn it off and odd rounds turn it on. Each round changes the
  // value and therefore logs one event; Check stays on, which keeps SetPrefs from refusing.
  for (int i = 0; i < 101; ++i) {
    p.Auto = !p.Auto;
    s.m->SetPrefs(p);
  }
  auto st = s.m->Snapshot();
  ASSERT_EQ(st.Log.size(), 100u);
  // The first event (turned off) went; the newest is the 101st (off again).
  EXPECT_EQ(st.Log.front().Text, "Automatic updates turned on");
  EXPECT_EQ(st.Log.back().Text, "Automatic updates turned off");
}

// A choice the state file doesn't take is refused with the disk's words
// and forgotten, events and all: the page said "Saved." and the next start
// read the old one.
TEST(ManagerPrefs, AChoiceTheFullDiskDoesntTakeIsRefusedAndForgotten) {
  int rc = testkit::OnFullDisk([](const std::string& dir) -> int {
    Manager m;
    m.Current = "0.4.8";
    m.File = dir + "/updates.json";
    const updates::Prefs was = m.Prefs();
    updates::Prefs p = was;
    // With Check on, ErrAutoNeedsCheck can't be the reason for a refusal whichever way Auto flips,
    // so the error has to come from the write.
    p.Check = true;
    p.Auto = !was.Auto;
    base::Error err = m.SetPrefs(p);
    CHILD_CHECK(base::IsDiskFull(err));
    // The same manager is asked again, so this covers the copy in memory: both the preference and
    // its event must be taken back when the write fails.
    CHILD_CHECK(m.Prefs().Auto == was.Auto);
    CHILD_CHECK(m.Snapshot().Log.empty());
    return 0;
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces or memory disks are not permitted here");
  EXPECT_EQ(rc, 0);
}

// The running version here is 0.4.8. A matching install is confirmed whatever its age, even after
// five hours, and a development tail such as -3-gabc123 still counts as a match. Otherwise an
// unfinished install fails once it is too old, and one that already failed is left alone without a
// second event.
TEST(ManagerSettle, ConfirmsAnInstallByTheRunningVersionOrFailsItAfterHalfAnHour) {
  struct Case {
    const char* name;
    std::string version;
    std::string state;
    base::Duration age;
    std::string want_state;
    std::string want_event;  // empty: none
  };
  const Case cases[] = {
      {"same version", "0.4.8", "installing", hours(5), "installed", "Installed 0.4.8"},
      {"development tail", "0.4.8-3-gabc123", "pending", minutes(1), "installed", "Installed 0.4.8-3-gabc123"},
      {"31 minutes old", "0.5.0", "pending", minutes(31), "failed", "Didn't install 0.5.0: it didn't finish"},
      {"29 minutes old", "0.5.0", "pending", minutes(29), "pending", ""},
      {"already failed", "0.5.0", "failed", hours(5), "failed", ""},
  };
  for (const auto& c : cases) {
    ManagerSetup s;
    State st;
    // Started is now and only Updated lies back by the case's age, so the half hour is measured
    // from the record's last change.
    st.Install =
        Install{c.version, "0.4.7", c.state, "msg", false, false, s.clock.Now().UTC(), s.clock.Now().Add(-c.age).UTC()};
    // Back and Notes are filled so that a confirmed install has something to clear.
    st.Back.emplace();
    st.Back->Version = "0.4.7";
    st.Notes.emplace_back();
    st.Notes[0].Title = "n";
    WriteText(s.m->File, base::Json(st).dump());
    // The clock never moves in this test, so the long delay keeps Serve from reaching its first
    // feed check, whose event would upset the log counts below.
    s.m->StartDelay = hours(1);
    std::jthread t([&](std::stop_token stop) { s.m->Serve(stop); });
    // Serve settles the old install before it sleeps, so once it waits on the clock the result is
    // in place and the loop can be stopped.
    ASSERT_TRUE(s.clock.BlockUntilWaiters(1));
    t.request_stop();
    t.join();
    auto got = s.m->Snapshot();
    EXPECT_EQ(got.Install->State, c.want_state) << c.name;
    if (c.want_event.empty()) {
      EXPECT_TRUE(got.Log.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.Log.size(), 1u) << c.name;
    EXPECT_EQ(got.Log[0].Text, c.want_event) << c.name;
    if (c.want_state == "installed") {
      EXPECT_FALSE(got.Back) << c.name;
      EXPECT_TRUE(got.Notes.empty()) << c.name;
      EXPECT_TRUE(got.Install->Message.empty()) << c.name;
    } else {
      EXPECT_EQ(got.Install->Message, "It didn't finish installing.") << c.name;
    }
  }
}

TEST(ManagerLoop, ChecksAfterTheStartDelayThenOncePerPeriodEvenAfterAFailure) {
  ManagerSetup s;
  s.feed.Server().Serve("/latest.json", Answer{503, "Service Unavailable", {}, ""});
  // The thread is declared after the setup, so it is destroyed first. If an assertion leaves the
  // test early, it is stopped and joined while the manager still exists.
  std::jthread t([&](std::stop_token stop) { s.m->Serve(stop); });
  // 20 s to the first check.
  ASSERT_TRUE(s.clock.BlockUntilDeadlineWithin(seconds(20)));
  // Together with the line above, this places the first deadline later than 19 s and no later than
  // 20 s.
  EXPECT_FALSE(s.clock.BlockUntilDeadlineWithin(seconds(19), std::chrono::milliseconds(1)));
  s.clock.Advance(seconds(20));
  ASSERT_TRUE(s.feed.Server().WaitRequests("/latest.json", 1));
  // Steps every 60 s; a failed check is not repeated before 24 h.
  for (int i = 0; i < 30; ++i) {
    // Wait for the loop to be asleep again before each move of the clock; otherwise several
    // minutes could pass within a single step.
    ASSERT_TRUE(s.clock.BlockUntilDeadlineWithin(seconds(60)));
    s.clock.Advance(seconds(60));
  }
  // The last step has to be over before requests are counted, or a repeated check could still be
  // on its way.
  ASSERT_TRUE(s.clock.BlockUntilDeadlineWithin(seconds(60)));
  EXPECT_EQ(s.feed.Server().RequestsFor("/latest.json").size(), 1u);
  // Thirty minutes have already gone by since the failed check, so this jump takes its age to 24.5
  // hours, past the period.
  s.clock.Advance(hours(24));
  ASSERT_TRUE(s.feed.Server().WaitRequests("/latest.json", 2));
  t.request_stop();
}

TEST(ManagerLoop, AKickWakesTheLoopAtOnce) {
  ManagerSetup s;
  s.m->Mode = "deb";
  // In deb mode an install needs the package helper, and the unit file stands for its presence.
  s.InstallUnit();
  s.feed.Publish(s.feed.Feed("0.5.0"));
  // Outside the quiet window: the loop waits until it is told.
  std::jthread t([&](std::stop_token stop) { s.m->Serve(stop); });
  ASSERT_TRUE(s.clock.BlockUntilDeadlineWithin(seconds(20)));
  s.clock.Advance(seconds(20));
  ASSERT_TRUE(s.clock.BlockUntilDeadlineWithin(seconds(60)));
  // 2:00 the next night is a quiet moment; a kick after the clock is set
  // there decides again without waiting for the tick.
  s.clock.Set(base::Time::Date(2026, 3, 11, 2, 30, 0, 0, base::Zone::Local()));
  s.m->Kick();
  // The install is started on the loop's thread. Events are noted under mu_, which Snapshot takes
  // too, so the copy below is made after the step that logged this line.
  ASSERT_TRUE(s.logs.WaitFor("Installing 0.5.0"));
  auto st = s.m->Snapshot();
  ASSERT_TRUE(st.Install);
  EXPECT_EQ(st.Install->State, "pending");
  EXPECT_FALSE(st.Install->Manual);
  EXPECT_EQ(st.Log.back().Text, "Installing 0.5.0 (automatically, in a quiet moment)");
  t.request_stop();
}

TEST(StateJSON, RoundTripWithTimesInUTC) {
  // The same instant written in a zone one hour ahead, 16:00 there. It must be stored as 15:00Z,
  // and the values read back must still compare equal to the originals.
  const base::Time at = base::Time::Date(2026, 3, 10, 15, 0, 0, 0).In(3600);
  Event e{at, "check", "checked"};
  base::Json j = e;
  EXPECT_EQ(j.dump(), R"({"at":"2026-03-10T15:00:00Z","kind":"check","text":"checked"})");
  EXPECT_EQ(j.get<Event>(), e);

  Install in{"0.5.0", "0.4.0", "failed", "no room", true, true, at, at};
  j = in;
  EXPECT_EQ(j.dump(), R"({"version":"0.5.0","from":"0.4.0","state":"failed","message":"no room","manual":true,)"
                      R"("rollback":true,"started":"2026-03-10T15:00:00Z","updated":"2026-03-10T15:00:00Z"})");
  EXPECT_EQ(j.get<Install>(), in);

  State st;
  // Preferences and the last check are written even when untouched, the zero time as year 1; the
  // other members are left out while empty.
  EXPECT_EQ(base::Json(st).dump(), R"({"prefs":{"auto":true,"check":true},"last_check":"0001-01-01T00:00:00Z"})");
  st.LastCheck = at;
  st.LastError = "offline";
  st.Latest = Feed();
  st.Latest->Version = "0.5.0";
  st.Notes = {Item()};
  st.Notes[0].Title = "t";
  st.Install = in;
  st.Log = {e};
  st.Channel = "beta";
  st.Back = Feed();
  st.Back->Version = "0.4.0";
  st.SkipThrough = "0.4.9";
  j = st;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"prefs", "last_check", "last_error", "latest", "notes", "install", "log",
                                            "channel", "back", "skip_through"}));
  auto back = j.get<State>();
  EXPECT_EQ(back.LastCheck, st.LastCheck);
  EXPECT_EQ(back.Latest, st.Latest);
  EXPECT_EQ(back.Install, st.Install);
  EXPECT_EQ(back.Log, st.Log);
  EXPECT_EQ(back.Back, st.Back);
  // Comparing the whole documents also covers the members not compared one by one above, such as
  // the notes, the channel and skip_through.
  EXPECT_EQ(base::Json(back), j);
}

}  // namespace
}  // namespace tovanel::updates
