// Install conditions, the view, "Update now", the macOS app's hand-over, the
// Linux helper's status and the alpha roll-back.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/updates/manager.h"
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

// A manager whose state already knows a feed (from a check).
struct Known : ManagerSetup {
  // The version is what the feed offers; the manager itself still runs the fixture's 0.4.8. The
  // feed is published before Check because Check reads it. A base::Error is false when nothing
  // went wrong, so EXPECT_FALSE here means that Latest is filled.
  explicit Known(const std::string& version = "0.5.0", const std::string& mode = "") {
    m->Mode = mode;
    feed.Publish(feed.Feed(version));
    EXPECT_FALSE(m->Check({}));
  }
};

const char* const kMacNotRunning =
    "Tovanel for Mac isn't running, so it can't install the update. Open it, or download the new version.";

TEST(View, NothingKnown) {
  ManagerSetup s;
  auto j = base::Json(s.m->View(""));
  EXPECT_EQ(j["current"], "0.4.8");
  EXPECT_EQ(j["available"], false);
  EXPECT_EQ(j["notes"], base::Json::array());
  EXPECT_EQ(j["log"], base::Json::array());
  EXPECT_EQ(j["channel"], "stable");
  EXPECT_EQ(j["check_every_hours"], 24);
  EXPECT_EQ(j["platform"], "mac");
  EXPECT_EQ(j["window"], "2:00 to 5:00 AM");
  EXPECT_EQ(j["can_install"], false);
  EXPECT_EQ(j["why_not"], "Download the new version: this Tovanel wasn't started by Tovanel for Mac.");
  EXPECT_EQ(j["drops"].size(), 4u);
  // A value that isn't known or doesn't apply leaves its key out, rather than being null or false:
  // can_roll_back is missing here and true in the alpha test below.
  for (const char* absent : {"latest", "download", "alpha", "prerelease", "last_check", "install", "can_roll_back"}) {
    EXPECT_FALSE(j.contains(absent)) << absent;
  }
}

// No check is run: the alpha flag, its build date and can_roll_back don't need a feed. The date is
// the version's last part, 20260301 shown as 2026-03-01.
TEST(View, AlphaPrereleaseWindowAndDrops) {
  ManagerSetup s;
  s.m->Current = "0.5.0-alpha.20260301";
  s.m->Mode = "mac-app";
  // The window is in minutes after midnight: 90 is 1:30 and 330 is 5:30.
  s.m->Window = {90, 330};
  auto j = base::Json(s.m->View(""));
  EXPECT_EQ(j["alpha"], true);
  EXPECT_EQ(j["alpha_built"], "2026-03-01");
  EXPECT_EQ(j["prerelease"], true);
  EXPECT_EQ(j["can_roll_back"], true);
  EXPECT_EQ(j["window"], "1:30 to 5:30 AM");
  EXPECT_EQ(j["drops"].back(), "Tovanel for Mac quits and opens again by itself.");
}

// Items naming the asked edition come first, then those for all editions or with none named, then
// those for another edition. The feed lists "church" first, so for "standard" it has to move to
// the end while "all" and "plain" keep their order.
TEST(View, NotesOrderedForTheEditionAndTheLogWithoutRepeats) {
  ManagerSetup s;
  auto doc = s.feed.Feed("0.5.0");
  doc["items"] = base::Json::array({base::Json{{"title", "church"}, {"editions", {"church"}}},
                                    base::Json{{"title", "all"}, {"editions", {"all"}}},
                                    base::Json{{"title", "plain"}}});
  s.feed.Publish(doc);
  ASSERT_FALSE(s.m->Check({}));
  auto titles = [&](const char* edition) {
    std::vector<std::string> out;
    for (const auto& it : s.m->View(edition).Notes) out.push_back(it.Title);
    return out;
  };
  EXPECT_EQ(titles("church"), (std::vector<std::string>{"church", "all", "plain"}));
  EXPECT_EQ(titles("standard"), (std::vector<std::string>{"all", "plain", "church"}));
  EXPECT_EQ(titles(""), (std::vector<std::string>{"all", "plain", "church"}));

  updates::Prefs p;
  for (int i = 0; i < 23; ++i) {
    p.Auto = !p.Auto;
    s.m->SetPrefs(p);
  }
  // Two failed checks in a row write the same sentence twice.
  s.feed.Server().Serve("/latest.json", Answer{503, "Service Unavailable", {}, ""});
  (void)s.m->Check({});
  (void)s.m->Check({});
  auto v = s.m->View("");
  // The log now holds the first check's event, 23 flips of Auto and two equal failures, 26 in all.
  // View drops the repeat before it cuts the list: 26 becomes 25, then 20. Cutting first would
  // leave 19.
  ASSERT_EQ(v.Log.size(), 20u);
  // View lists the newest event first, the reverse of State::Log, where Note appends. Finding the
  // words at position 0 tests for a prefix, since what follows depends on the failure.
  EXPECT_EQ(v.Log[0].Text.rfind("Couldn't check for updates: ", 0), 0u);
  EXPECT_EQ(v.Log[1].Text, "Automatic updates turned off");
  for (size_t i = 1; i < v.Log.size(); ++i) EXPECT_NE(v.Log[i].Text, v.Log[i - 1].Text);
}

// CanInstall and WhyNot have to agree: a reason is given exactly when installing isn't possible.
// Each case builds its own manager, so no state or helper unit is carried over.
TEST(CanInstall, Reasons) {
  struct Case {
    const char* name;
    std::string mode;
    std::string platform;
    bool unit;
    std::function<void(base::Json&)> change;
    std::string why;  // empty: possible
  };
  const std::string no_pkg =
      "There's no package for this computer in this update: download it from cloud.tovanel.app.";
  const Case cases[] = {
      {"deb ready", "deb", "linux", true, nullptr, ""},
      {"deb without the helper", "deb", "linux", false, nullptr,
       "This install's updater isn't set up: reinstall the Tovanel package, or update by hand."},
      {"deb digest 63", "deb", "linux", true,
       [](base::Json& d) { d["packages"]["deb-amd64"]["sha256"] = std::string(63, 'a'); }, no_pkg},
      {"deb no arch", "deb", "linux", true, [](base::Json& d) { d["packages"].erase("deb-amd64"); }, no_pkg},
      {"mac by hand", "mac-app", "", true, [](base::Json& d) { d["url"] = ""; },
       "This update has to be downloaded and installed by hand."},
      {"mac plain", "", "", true, nullptr, "Download the new version: this Tovanel wasn't started by Tovanel for Mac."},
      {"windows", "", "windows", true, nullptr,
       "Download the new version and run it: Windows installs update by hand for now."},
      {"linux by hand", "", "linux", true, nullptr,
       "Download the new version from cloud.tovanel.app: this install updates by hand."},
  };
  for (const auto& c : cases) {
    ManagerSetup s;
    s.m->Mode = c.mode;
    s.m->Platform = c.platform;
    if (c.unit) s.InstallUnit();
    auto doc = s.feed.Feed("0.5.0");
    if (c.change) c.change(doc);
    s.feed.Publish(doc);
    // Check accepts a feed whose package is missing or has a 63-digit digest, one short of
    // SHA-256's 64 hex digits. The gap shows only when View works out whether the update can be
    // installed.
    ASSERT_FALSE(s.m->Check({})) << c.name;
    // Without a poll the app counts as not running, and that reason could stand in for the one
    // under test.
    if (c.mode == "mac-app") (void)s.m->MacPoll();
    auto v = s.m->View("");
    EXPECT_EQ(v.CanInstall, c.why.empty()) << c.name;
    EXPECT_EQ(v.WhyNot, c.why) << c.name;
  }
}

// The limit is inclusive: 180 seconds after the poll still counts, 181 doesn't, and a new poll
// starts the count again. InstallNow refuses with the same sentence that View shows, even when its
// first argument is true.
TEST(CanInstall, TheMacAppCountsAsRunningFor180SecondsAfterAPoll) {
  Known s("0.5.0", "mac-app");
  EXPECT_EQ(s.m->View("").WhyNot, kMacNotRunning);
  (void)s.m->MacPoll();
  EXPECT_TRUE(s.m->View("").CanInstall);
  s.clock.Advance(seconds(180));
  EXPECT_TRUE(s.m->View("").CanInstall);
  s.clock.Advance(seconds(1));
  EXPECT_EQ(s.m->View("").WhyNot, kMacNotRunning);
  EXPECT_EQ(s.m->InstallNow(true, false).Message(), kMacNotRunning);
  (void)s.m->MacPoll();
  EXPECT_TRUE(s.m->View("").CanInstall);
}

// A failed or rolled back record holds back the version it names, not a newer one. SkipThrough
// holds back versions up to and including its own: 0.5.0 stops 0.5.0, 0.4.9 doesn't.
TEST(Decide, RetrySkipThroughAndPending) {
  struct Case {
    const char* name;
    std::string skip_through;
    std::optional<std::string> record_version;
    std::string record_state;
    std::string want;
  };
  // At 14:00 with automatic installs on, an allowed version waits for the
  // night; one not to be retried is only announced.
  const Case cases[] = {
      {"nothing recorded", "", std::nullopt, "", "wait"},
      {"skip through it", "0.5.0", std::nullopt, "", "notify"},
      {"newer than skip", "0.4.9", std::nullopt, "", "wait"},
      {"failed this version", "", "0.5.0", "failed", "notify"},
      {"rolled back this version", "", "0.5.0", "rolled_back", "notify"},
      {"failed an older one", "", "0.4.9", "failed", "wait"},
      {"installed", "", "0.5.0", "installed", "wait"},
      {"pending", "", "0.5.0", "pending", "wait"},
  };
  for (const auto& c : cases) {
    Known s("0.5.0", "deb");
    s.InstallUnit();
    State st = s.m->Snapshot();
    st.SkipThrough = c.skip_through;
    if (c.record_version) {
      st.Install.emplace();
      st.Install->Version = *c.record_version;
      st.Install->State = c.record_state;
    }
    // A manager reads its file once and then works from memory, so the edited state has to be
    // written out and read by a second manager. That one shares the file, the helper's paths and
    // the clock with the first.
    WriteText(s.m->File, base::Json(st).dump());
    auto fresh = std::make_unique<Manager>();
    fresh->Current = s.m->Current;
    fresh->File = s.m->File;
    fresh->Mode = "deb";
    fresh->Deb = s.m->Deb;
    fresh->clock = &s.clock;
    auto d = fresh->View("").Decision;
    EXPECT_EQ(d.Action, c.want) << c.name;
    if (c.record_state == "pending") {
      EXPECT_TRUE(d.At.IsZero()) << c.name;
      EXPECT_TRUE(d.Blocks.empty()) << c.name;
    }
  }
}

// The clock stands at 14:00, so 23 hours ahead is 13:00 tomorrow and within the day, while 25
// hours is 15:00 and outside it. The third span began three hours ago and lasted two: it ended at
// 13:00 and no longer counts.
TEST(Decide, AnAlphaWaitsForThePersonWhenAShowIsWithinADay) {
  struct Case {
    const char* name;
    base::Duration start_in;
    base::Duration lasts;
    bool held;
  };
  const Case cases[] = {
      {"in 23 hours", hours(23), hours(2), true},
      {"in 25 hours", hours(25), hours(2), false},
      {"ended an hour ago", -hours(3), hours(2), false},
  };
  for (const auto& c : cases) {
    Known s("0.6.0-alpha.20260309", "deb");
    s.m->Current = "0.5.0";
    s.InstallUnit();
    base::Time start = s.clock.Now().Add(c.start_in);
    // The lambda copies the start and the case, so the callback the manager keeps doesn't refer to
    // the loop's own variables.
    s.m->Spans = [=](base::Time) { return std::vector<Span>{SpanFor(start, start.Add(c.lasts))}; };
    auto d = s.m->View("").Decision;
    if (c.held) {
      EXPECT_EQ(d.Action, "notify") << c.name;
      ASSERT_FALSE(d.Blocks.empty()) << c.name;
      EXPECT_EQ(d.Blocks.back().Code, "show_day") << c.name;
      EXPECT_EQ(d.Blocks.back().Text,
                "A service or show is planned within a day: this alpha waits for you to install it")
          << c.name;
      EXPECT_EQ(d.Blocks.back().At, start) << c.name;
    } else {
      EXPECT_EQ(d.Action, "wait") << c.name;
    }
  }
}

// The first argument says that the person has agreed to go on. Without it a block ends in
// ErrConfirm, which carries the blocks to show, and nothing is recorded. With it the same block is
// passed over and the install starts.
TEST(InstallNow, AsksFirstWhileSomethingRunsThenStarts) {
  Known s("0.5.0", "mac-app");
  (void)s.m->MacPoll();
  s.m->Blocks = [](base::Time) { return std::vector<Block>{{"live", "\"Sunday\" is running", {}}}; };
  base::Error err = s.m->InstallNow(false, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "something is running: ask first");
  const auto* ask = base::As<ErrConfirm>(err);
  ASSERT_NE(ask, nullptr);
  ASSERT_EQ(ask->Blocks.size(), 1u);
  EXPECT_EQ(ask->Blocks[0].Code, "live");
  EXPECT_FALSE(s.m->Snapshot().Install);

  ASSERT_FALSE(s.m->InstallNow(true, false));
  auto st = s.m->Snapshot();
  ASSERT_TRUE(st.Install);
  EXPECT_EQ(st.Install->State, "pending");
  EXPECT_TRUE(st.Install->Manual);
  EXPECT_EQ(st.Install->From, "0.4.8");
  EXPECT_EQ(st.Install->Message, "Waiting for Tovanel for Mac to download it…");
  EXPECT_EQ(st.Log.back().Text, "Installing 0.5.0 (chosen with Update now)");
  EXPECT_EQ(s.m->InstallNow(true, false).Message(), "an update is already installing");
}

// The second argument allows an older version and nothing else: 0.5.0 over 0.5.0 is refused with
// or without it. The feed offers 0.5.0 throughout, and Current varies around it.
TEST(InstallNow, VersionsAndSignatures) {
  struct Case {
    const char* name;
    std::string current;
    bool downgrade;
    bool bad_signature;
    std::string err;  // empty: started
  };
  const Case cases[] = {
      {"same", "0.5.0", false, false, "there's no newer version to install"},
      {"older", "0.6.0", false, false, "that's an older version: it's only installed when asked for"},
      {"older, asked for", "0.6.0", true, false, ""},
      {"same, downgrade asked", "0.5.0", true, false, "there's no newer version to install"},
      {"bad signature", "0.4.8", false, true, ErrUnsigned.Message()},
  };
  for (const auto& c : cases) {
    ManagerSetup s;
    s.m->Mode = "deb";
    s.m->Current = c.current;
    s.InstallUnit();
    auto doc = s.feed.Feed("0.5.0");
    // The feed's own key signs the wrong message: release 0.5.1 and digest 00 instead of 0.5.0 and
    // the package's digest. So the key is genuine and the refusal has to come from the signed
    // content. The check still passes; it is InstallNow that turns the package down.
    if (c.bad_signature) doc["packages"]["deb-amd64"]["signature"] = s.feed.Key().SignArtifact("0.5.1", "00");
    s.feed.Publish(doc);
    ASSERT_FALSE(s.m->Check({})) << c.name;
    base::Error err = s.m->InstallNow(true, c.downgrade);
    EXPECT_EQ(err.Message(), c.err) << c.name;
    auto st = s.m->Snapshot();
    EXPECT_EQ(st.Install.has_value(), c.err.empty()) << c.name;
    if (c.bad_signature) {
      EXPECT_EQ(st.Log.back().Text, "Didn't install 0.5.0: it isn't signed by Tovanel");
    }
  }
}

TEST(InstallNow, TheLinuxRequestIsForItsOwnerAndCarriesARecentToken) {
  Known s("0.5.0", "deb");
  s.InstallUnit();
  // Known has already checked once, without Auth. ClientFor hooks Auth up at its next call, so a
  // second check is needed before the manager remembers a token.
  s.m->Auth = [](std::stop_token) { return std::string("tok-1"); };
  s.m->Client->AuthHost = s.feed.Server().HostPort();
  ASSERT_FALSE(s.m->Check({}));  // hands out the token at 14:00
  // 49 minutes keeps the token within its 50, so it still goes into the request, which is stamped
  // 14:00 plus 49 minutes.
  s.clock.Advance(minutes(49));
  ASSERT_FALSE(s.m->InstallNow(true, false));
  auto req = base::ParseJSON(ReadText(s.m->Deb.RequestFile));
  ASSERT_TRUE(req);
  EXPECT_EQ((*req)["version"], "0.5.0");
  EXPECT_EQ((*req)["token"], "tok-1");
  EXPECT_EQ((*req)["requested"], "2026-03-10T14:49:00Z");
  EXPECT_EQ((*req)["sha256"], s.m->Snapshot().Latest->Packages.at("deb-amd64").SHA256);
  // The request holds a token, so only its owner may read or write it.
  EXPECT_EQ(testing::ModeOf(s.m->Deb.RequestFile), 0600u);
  EXPECT_EQ(s.m->Snapshot().Install->Message, "Downloading and checking the update…");
}

TEST(InstallNow, AStaleTokenIsLeftOutAndAnUnwritableRequestFails) {
  Known s("0.5.0", "deb");
  s.InstallUnit();
  s.m->Auth = [](std::stop_token) { return std::string("tok-1"); };
  s.m->Client->AuthHost = s.feed.Server().HostPort();
  ASSERT_FALSE(s.m->Check({}));
  // One minute past the token's life. The install must go ahead all the same, with no token key in
  // the request rather than an empty one.
  s.clock.Advance(minutes(51));
  // The request's name is taken by a folder: the write fails.
  std::filesystem::create_directories(s.m->Deb.RequestFile);
  base::Error err = s.m->InstallNow(true, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("couldn't ask the installer: ", 0), 0u) << err.Message();
  // A request that couldn't be written leaves no pending record, so the second try below isn't
  // refused as already installing.
  EXPECT_FALSE(s.m->Snapshot().Install);
  std::filesystem::remove(s.m->Deb.RequestFile);
  ASSERT_FALSE(s.m->InstallNow(true, false));
  auto req = base::ParseJSON(ReadText(s.m->Deb.RequestFile));
  EXPECT_FALSE(req->contains("token"));
}

// Polling does two jobs: it marks the app as running, which InstallNow needs, and it fetches the
// order. The first poll finds no order but does the first job.
TEST(MacPoll, OrdersUntilTheAppTakesItAndTheRollBackFeedForARollBack) {
  Known s("0.5.0", "mac-app");
  EXPECT_FALSE(s.m->MacPoll());
  ASSERT_FALSE(s.m->InstallNow(true, false));
  auto first = s.m->MacPoll();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Version, "0.5.0");
  EXPECT_EQ(first->SHA256, s.m->Snapshot().Latest->SHA256);
  // Fetching the order doesn't use it up, so an app that lost the answer gets it again at the next
  // poll. Its report of "installing" ends that.
  EXPECT_EQ(s.m->MacPoll(), first);
  auto j = base::Json(*first);
  EXPECT_EQ(j.begin().key(), "version");
  ASSERT_FALSE(s.m->MacResult("0.5.0", "installing", "Downloading"));
  EXPECT_FALSE(s.m->MacPoll());
  EXPECT_EQ(s.m->Snapshot().Install->Message, "Downloading");
}

// Progress on another version is refused, but a failure of one is taken, and the record then names
// that version. The app can't report "installed": Settle finds that out when the running version
// equals the recorded one.
TEST(MacResult, Reports) {
  struct Case {
    const char* name;
    std::string version;
    std::string state;
    std::string err;
    std::string want_state;  // of the record afterwards
    std::string event;       // the newest event's text, when one is added
  };
  const Case cases[] = {
      {"failed", "0.5.0", "failed", "", "failed", "Didn't install 0.5.0: no disk"},
      {"rolled back", "0.5.0", "rolled_back", "", "rolled_back", "Went back to 0.4.8: no disk"},
      {"installed", "0.5.0", "installed", "unknown state \"installed\"", "pending", ""},
      {"empty", "0.5.0", "", "unknown state \"\"", "pending", ""},
      {"other installing", "0.6.0", "installing", "that update isn't the one being installed", "pending", ""},
      {"other failed", "0.6.0", "failed", "", "failed", "Didn't install 0.6.0: no disk"},
  };
  for (const auto& c : cases) {
    Known s("0.5.0", "mac-app");
    (void)s.m->MacPoll();
    ASSERT_FALSE(s.m->InstallNow(true, false));
    EXPECT_EQ(s.m->MacResult(c.version, c.state, "no disk").Message(), c.err) << c.name;
    auto st = s.m->Snapshot();
    EXPECT_EQ(st.Install->State, c.want_state) << c.name;
    if (!c.event.empty()) {
      EXPECT_EQ(st.Log.back().Text, c.event) << c.name;
      EXPECT_EQ(st.Install->Version, c.version) << c.name;
      EXPECT_EQ(st.Install->From, "0.4.8") << c.name;
    }
  }
}

// Each View here reads the status file again. A status counts when its version matches the record
// and its request is no more than a second older than the record's start.
TEST(ReadHelper, FoldsTheHelpersStatusIntoTheRecord) {
  Known s("0.5.0", "deb");
  s.InstallUnit();
  ASSERT_FALSE(s.m->InstallNow(true, false));
  base::Time started = s.m->Snapshot().Install->Started;
  auto write_status = [&](const std::string& version, const std::string& state, base::Time requested) {
    DebStatus st{version, "0.4.8", state, "it broke", requested, s.clock.Now().UTC()};
    WriteText(s.m->Deb.StatusFile, base::Json(st).dump());
  };
  // An older request's status and another version's are ignored.
  write_status("0.5.0", "failed", started.Add(-seconds(2)));
  EXPECT_EQ(s.m->View("").Install->State, "pending");
  write_status("0.4.9", "failed", started);
  EXPECT_EQ(s.m->View("").Install->State, "pending");
  // 900 ms before the start is within the one-second allowance; the 2 seconds above were not.
  write_status("0.5.0", "rolled_back", started.Add(-std::chrono::milliseconds(900)));
  auto v = s.m->View("");
  EXPECT_EQ(v.Install->State, "rolled_back");
  EXPECT_EQ(v.Install->Message, "it broke");
  EXPECT_EQ(v.Log[0].Text, "Went back to 0.4.8: it broke");
  EXPECT_EQ(v.Log[0].Kind, "rolled_back");
  // The same status again adds nothing.
  EXPECT_EQ(s.m->View("").Log.size(), v.Log.size());
}

// ---- Roll-back ----

struct Alpha : ManagerSetup {
  // Unlike Known, this runs no check, so RollBack has to read the feed itself. The backup callback
  // keeps its label, which lets a test see that it was called and with what words.
  explicit Alpha(const std::string& mode, const std::string& stable = "0.4.8") {
    m->Current = "0.5.0-alpha.20260301";
    m->Mode = mode;
    InstallUnit();
    feed.Publish(feed.Feed(stable));
    m->Backup = [this](std::string_view label) -> base::Result<std::string> {
      labels.emplace_back(label);
      return std::string("/backups/x.zip");
    };
  }
  std::vector<std::string> labels;
};

TEST(RollBack, GoesBackToTheNewestBetaOrStableBuild) {
  Alpha s("deb");
  auto r = s.m->RollBack({}, false);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Version, "0.4.8");
  EXPECT_EQ(r->Backup, "/backups/x.zip");
  EXPECT_EQ(s.labels, (std::vector<std::string>{"before going back from 0.5.0-alpha.20260301 to 0.4.8"}));
  auto sent = s.feed.Server().RequestsFor("/latest.json");
  ASSERT_FALSE(sent.empty());
  // The feed is asked for beta at most, as another alpha would be no way back.
  EXPECT_EQ(sent.back().Header("x-tovanel-max-channel"), "beta");
  auto st = s.m->Snapshot();
  EXPECT_EQ(st.Install->State, "pending");
  EXPECT_TRUE(st.Install->Rollback);
  EXPECT_TRUE(st.Install->Manual);
  EXPECT_EQ(st.Install->From, "0.5.0-alpha.20260301");
  EXPECT_EQ(st.Install->Message, "Downloading and checking 0.4.8…");
  // Skipping through the alpha just left keeps automatic installs from bringing it back: versions
  // up to this one are only announced.
  EXPECT_EQ(st.SkipThrough, "0.5.0-alpha.20260301");
  EXPECT_EQ(st.Back->Version, "0.4.8");
  EXPECT_EQ(st.Log.back().Text, "Going back from 0.5.0-alpha.20260301 to 0.4.8 (an alpha tester's rollback)");
  auto req = base::ParseJSON(ReadText(s.m->Deb.RequestFile));
  EXPECT_EQ((*req)["allow_downgrade"], true);
  EXPECT_EQ((*req)["max_channel"], "beta");
  // A second one is refused while the first is under way.
  EXPECT_EQ(s.m->RollBack({}, false).error().Message(),
            "rolling back is for alpha testers, on an install that updates itself");
}

TEST(RollBack, TheMacAppGetsTheOlderFeed) {
  Alpha s("mac-app");
  // No poll came before, so unlike InstallNow a roll-back doesn't need the app to be running. The
  // order waits for its next poll, and as no check ran either, it comes from the feed RollBack
  // read.
  ASSERT_TRUE(s.m->RollBack({}, false));
  EXPECT_EQ(s.m->Snapshot().Install->Message, "Waiting for Tovanel for Mac to download 0.4.8…");
  auto order = s.m->MacPoll();
  ASSERT_TRUE(order);
  EXPECT_EQ(order->Version, "0.4.8");
}

// A refusal must leave no trace, whichever step turned it down, the backup included: the state
// file stays the same byte for byte and no request is written.
TEST(RollBack, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Alpha&)> setup;
    std::string err;
    // True when the refusal is a question that the person's consent would answer.
    bool confirm_error = false;
  };
  // In semver a release ranks above its own pre-releases, so in "already newest" the feed's 0.5.0
  // is newer than the running 0.5.0-alpha.20260301: an update, not a way back.
  const Case cases[] = {
      {"not alpha", [](Alpha& a) { a.m->Current = "0.4.9"; },
       "rolling back is for alpha testers, on an install that updates itself"},
      {"by hand", [](Alpha& a) { a.m->Mode = ""; },
       "rolling back is for alpha testers, on an install that updates itself"},
      {"feed down",
       [](Alpha& a) { a.feed.Server().Serve("/latest.json", Answer{503, "Service Unavailable", {}, ""}); },
       "couldn't read the beta and stable feed: "},
      {"already newest", [](Alpha& a) { a.feed.Publish(a.feed.Feed("0.5.0")); },
       "0.5.0-alpha.20260301 is already the newest beta or stable build, or older: there's nothing to go back to"},
      {"no package",
       [](Alpha& a) {
         auto d = a.feed.Feed("0.4.8");
         d["packages"] = base::Json::object();
         a.feed.Publish(d);
       },
       "there's no package for this computer in 0.4.8"},
      {"helper missing", [](Alpha& a) { std::filesystem::remove(a.m->Deb.Unit); },
       "This install's updater isn't set up: reinstall the Tovanel package, or update by hand."},
      {"backup failed",
       [](Alpha& a) {
         a.m->Backup = [](std::string_view) -> base::Result<std::string> {
           return std::unexpected(base::NewError("disk full"));
         };
       },
       "didn't go back: the backup of this install's data failed (disk full)"},
      {"a show soon",
       [](Alpha& a) {
         base::Time start = a.clock.Now().Add(hours(1));
         a.m->Spans = [=](base::Time) { return std::vector<Span>{SpanFor(start, {})}; };
       },
       "something is running: ask first", true},
  };
  for (const auto& c : cases) {
    Alpha s("deb");
    c.setup(s);
    std::string before = ReadText(s.m->File);
    auto r = s.m->RollBack({}, false);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message().substr(0, c.err.size()), c.err) << c.name;
    EXPECT_EQ(base::As<ErrConfirm>(r.error()) != nullptr, c.confirm_error) << c.name;
    EXPECT_EQ(ReadText(s.m->File), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(s.m->Deb.RequestFile)) << c.name;
  }
}

TEST(RollBack, AMacFeedWithoutAFullDigestIsByHand) {
  Alpha s("mac-app");
  auto d = s.feed.Feed("0.4.8");
  // 63 digits is one short of a full SHA-256. Consent is given in the call below, so the digest is
  // what is left to refuse.
  d["sha256"] = std::string(63, 'a');
  s.feed.Publish(d);
  EXPECT_EQ(s.m->RollBack({}, true).error().Message(), "0.4.8 has to be downloaded and installed by hand");
}

// The limit is inclusive: exactly 50 minutes still gives the token, 51 gives an empty string.
// Times are passed in, so no clock is needed.
TEST(Token, FiftyMinutes) {
  Token t;
  base::Time at = base::Time::Date(2026, 3, 10, 14, 0, 0, 0);
  t.Set("abc", at);
  EXPECT_EQ(t.Get(at.Add(minutes(49))), "abc");
  EXPECT_EQ(t.Get(at.Add(minutes(50))), "abc");
  EXPECT_EQ(t.Get(at.Add(minutes(51))), "");
}

}  // namespace
}  // namespace tovanel::updates
