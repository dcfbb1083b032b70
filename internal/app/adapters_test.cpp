/*
 * Builds the app's adapters from small configs, stores and environment variables, and checks the
 * fields and closures they come back with. The tests that need files share the TempDir fixture:
 * Path names a file in its folder and Write puts content there. NewUpdates also takes settings
 * from the environment, so the EnvVar objects that set them must be alive when it is called.
 * Several checks lean on the order of ConfigNames, where the admin password is at index 2.
 */
#include "internal/app/adapters.h"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/claude/reader.h"
#include "internal/eventplan/store.h"
#include "internal/serviceplan/contacts.h"
#include "internal/telemetry/client.h"
#include "internal/testkit/env.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/manager.h"

namespace tovanel::app {
namespace {

using TempDir = testkit::TempDirTest;

using EnvVar = testkit::ScopedEnv;

TEST(ConfigNames, KeepsOrderAndEmptyValues) {
  config::Config cfg;
  cfg.Proxy.Name = "FOH";
  cfg.Admin.Password = "hunter2";
  cfg.Listeners.resize(2);
  cfg.Listeners[0].Name = "band";
  cfg.Listeners[0].VirtualName = "Band desk";
  cfg.Listeners[1].Name = "iem";
  // Unset names keep their place as empty strings, so an entry's index doesn't depend on which
  // others are set. The telemetry and scrubber tests below read the password at [2] with no proxy
  // name configured.
  EXPECT_EQ(ConfigNames(cfg), (std::vector<std::string>{"FOH", "", "hunter2", "band", "Band desk", "iem", ""}));
}

TEST(NewRundownReader, FromTheAssistantSettings) {
  config::Config cfg;
  cfg.Assistant.AnthropicKey = " sk-ant ";
  cfg.Assistant.Model = "claude-opus-5";
  auto reader = NewRundownReader(cfg);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Name(), "AI");
  // The factory hands out the general reader type; the cast reaches the fields of the concrete
  // one. The pointer is borrowed from reader, which must stay in scope.
  const auto* ai = dynamic_cast<const claude::RundownReader*>(reader.get());
  ASSERT_NE(ai, nullptr);
  ASSERT_NE(ai->Client, nullptr);
  EXPECT_TRUE(ai->Ready());
  // The key is carried over exactly as configured, with the spaces around it: the adapter doesn't
  // trim.
  EXPECT_EQ(ai->Client->Key, " sk-ant ");
  EXPECT_EQ(ai->Client->Model, "claude-opus-5");
  // The rest stays at the client's defaults: the service's own address.
  EXPECT_TRUE(ai->Client->URL.empty());
  EXPECT_FALSE(ai->Client->HTTP.has_value());
  EXPECT_EQ(ai->Client->Retry, base::Duration::zero());

  // Without a key the reader is there all the same, and not ready.
  auto unset = NewRundownReader(config::Config{});
  const auto* off = dynamic_cast<const claude::RundownReader*>(unset.get());
  ASSERT_NE(off, nullptr);
  EXPECT_FALSE(off->Ready());
}

TEST_F(TempDir, TelemetryInfoAndLogger) {
  // An empty edition is reported as "standard"; a set one, such as "club", is passed on unchanged.
  for (auto [edition, want] : {std::pair{"", "standard"}, std::pair{"club", "club"}}) {
    SCOPED_TRACE(want);
    config::Config cfg;
    cfg.UI.Edition = edition;
    cfg.Admin.Password = "secret";
    std::string lines;
    // The sink writes into lines by reference, so lines is declared before log and tel and is
    // destroyed after them.
    auto log = base::NewLogger("info", "text", [&](std::string_view l) {
      lines += l;
      return base::Error{};
    });
    auto tel = NewTelemetry(cfg, Path("data"), log, "0.4.8");
    ASSERT_NE(tel.Client, nullptr);
    ASSERT_NE(tel.Log, nullptr);
    EXPECT_EQ(tel.Client->File, Path("data/telemetry.json"));
    auto info = tel.Client->Info();
    EXPECT_EQ(info.Version, "0.4.8");
    EXPECT_EQ(info.Edition, want);
    // The client's list follows the order of ConfigNames, with the password third even though the
    // names before it are empty.
    EXPECT_EQ(tel.Client->Names()[2], "secret");
    EXPECT_TRUE(tel.Client->HTTP.has_value());
    // The wrapped logger writes where the run's logger writes.
    tel.Log->Error("start: broken", {{"error", "x"}});
    EXPECT_NE(lines.find("msg=\"start: broken\""), std::string::npos) << lines;
  }
}

TEST_F(TempDir, TheScrubberLearnsTheContactsNames) {
  config::Config cfg;
  cfg.Admin.Password = "secret";
  // Counted instead of written as a number, so the checks below measure only what the contacts
  // add.
  const size_t config_names = ConfigNames(cfg).size();
  auto contacts = std::make_shared<serviceplan::Contacts>();
  contacts->File = Path("contacts.json");
  auto names = ScrubNames(cfg, contacts);
  EXPECT_EQ(names().size(), config_names) << "no cards yet";
  // Set returns its error as the second of a pair; no error converts to false.
  ASSERT_FALSE(contacts->Set("Ruth Miller", "", "").second);
  std::vector<std::string> got = names();
  ASSERT_EQ(got.size(), config_names + 1);
  // The config's names come first and the cards are appended, so indexes into the config part stay
  // the same when cards are added.
  EXPECT_EQ(got[2], "secret");
  EXPECT_EQ(got.back(), "Ruth Miller") << "asked afresh each time";

  // This drops the test's only owner. The closure must not keep the contacts alive itself, or the
  // card's name would still be in the list.
  contacts.reset();
  EXPECT_EQ(names().size(), config_names) << "cards that are gone add nothing";

  auto damaged = std::make_shared<serviceplan::Contacts>();
  // A lone brace is incomplete JSON, so the cards can't be decoded. The result falls back to the
  // config's names alone.
  damaged->File = Write("damaged/contacts.json", "{");
  EXPECT_EQ(ScrubNames(cfg, damaged)().size(), config_names) << "nor cards that can't be read";
}

// Each row combines a version, a feed, the desktop app flag and the helper's unit file, and states
// the expected mode. Only a development build without a feed never starts checking: "dev" with
// nullptr gives never = true, while "dev" with a feed, or "0.4.8" without one, gives false.
TEST_F(TempDir, NewUpdatesVersionFeedAndInstaller) {
  struct Case {
    std::string name;
    std::string version;
    // nullptr means no feed is configured, and FeedURL is then expected to be empty.
    const char* feed;
    bool mac;
    bool helper;  // the package's helper is installed
    std::string mode;
    bool never;
  };
  const std::vector<Case> cases = {
      {"release from a build folder", "0.4.8", nullptr, false, false, "", false},
      {"development build", "dev", nullptr, true, false, "", true},
#if defined(__APPLE__)
      {"release under the Mac app", "0.4.8", nullptr, true, false, "mac-app", false},
      {"development build with a feed", "dev", "http://127.0.0.1:9/feed", true, false, "mac-app", false},
#endif
#if defined(__linux__)
      // The desktop app's own engine from a build folder is updated by hand,
      // as Linux updates one: never the Mac app's hand-over.
      {"release from a build folder under the desktop app", "0.4.8", nullptr, true, false, "", false},
      {"development build with a feed under the desktop app", "dev", "http://127.0.0.1:9/feed", true, false, "",
       false},
      {"release from the Debian package", "0.4.8", nullptr, false, true, "deb", false},
      {"release from the Debian package under the desktop app", "0.4.8", nullptr, true, true, "deb", false},
      {"development build from the package, with a feed", "dev", "http://127.0.0.1:9/feed", false, true, "deb",
       false},
#endif
  };
  // The unit's path lies in the test's own folder, so each row decides whether the helper looks
  // installed, whatever the machine has.
  const std::string unit = Path("tovanel-update.path");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvVar feed("TOVANEL_UPDATE_FEED", c.feed);
    EnvVar releases("TOVANEL_UPDATE_RELEASES", "http://127.0.0.1:9/releases");
    // The rows share one folder, so a unit file written for an earlier row has to go first.
    // Removing a file that isn't there is no error.
    std::filesystem::remove(unit);
    if (c.helper) Write("tovanel-update.path", "[Path]\n");
    auto m = NewUpdates("/data", c.mac, nullptr, c.version, unit);
    EXPECT_EQ(m->Current, c.version);
    EXPECT_EQ(m->File, "/data/updates.json");
    EXPECT_EQ(m->Mode, c.mode);
#if defined(__linux__)
    EXPECT_EQ(m->Platform, "linux") << "a Linux engine reads Linux's feed, never the Mac's";
    if (!c.mac) {
      EXPECT_EQ(m->Deb.Unit, unit);
#if defined(__x86_64__)
      EXPECT_EQ(m->Arch, "amd64") << "the package key the helper's dpkg installs";
#endif
    }
#endif
    // A null pointer can't be compared with a string, hence the empty text in its place.
    EXPECT_EQ(m->FeedURL, c.feed ? c.feed : "");
    EXPECT_EQ(m->Releases, "http://127.0.0.1:9/releases");
    // The longest possible delay stands for "never", so both sides are plain yes or no values.
    EXPECT_EQ(m->StartDelay == base::Duration::max(), c.never);
    EXPECT_EQ(m->Keys.Keys.size(), updates::BuiltinKeys().Keys.size());
  }
}

TEST_F(TempDir, TheEventsAsOccasions) {
  EXPECT_FALSE(EventOccasions(nullptr).Now) << "no store, no gig";

  base::FakeClock clock(base::Time::Date(2026, 10, 17, 9, 0, 0, 0));
  auto events = std::make_shared<eventplan::Store>();
  events->File = Path("events.json");
  // The store gets a bare pointer to the clock, which is declared first and so outlives it.
  events->clock = &clock;
  Occasions o = EventOccasions(events);
  ASSERT_TRUE(o.Now && o.Today && o.View);
  EXPECT_EQ(o.Now(), clock.Now());
  auto none = o.Today("2026-10-17");
  // Two levels: the outer value says the store could be read, the inner one whether there is an
  // event that day. An empty day is a success with nothing inside.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The later date is added first, so the order checked in View below can't come from the order of
  // adding.
  ASSERT_FALSE(events->New("2026-10-18", "gala").second);
  ASSERT_FALSE(events->New("2026-10-17", "wedding").second);
  auto today = o.Today("2026-10-17");
  ASSERT_TRUE(today && *today);
  EXPECT_EQ((*today)->ID, "2026-10-17");
  EXPECT_EQ((*today)->Title, "Wedding, Oct 17");
  auto all = o.View();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Date, "2026-10-17") << "in date order";
  EXPECT_EQ((*all)[1].Title, "Gala, Oct 18");

  // A file put in the store's place that does not decode: no gig, and the
  // error says why.
  Write("events.json", "not json");
  // The same closures read this file successfully a moment ago, so View has to notice the
  // replacement and not answer from what it read before.
  auto broken = o.View();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with(Path("events.json") + ": "));
}

TEST(NewUpdates, TrustsTheKeyItIsGiven) {
  const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  {
    // The setting is an ID, a space and the key. It takes the place of the built-in keys, hence a
    // count of one. The block ends this setting before the next case makes its own.
    EnvVar set("TOVANEL_UPDATE_KEY", ("test-1 " + key).c_str());
    auto m = NewUpdates("/data", false, nullptr, "0.4.8");
    ASSERT_EQ(m->Keys.Keys.size(), 1u);
    EXPECT_EQ(m->Keys.Keys[0].ID, "test-1");
    EXPECT_EQ(m->Keys.Keys[0].Public, key);
  }
  // A setting that doesn't read leaves the built-in keys alone, and says so.
  EnvVar bad("TOVANEL_UPDATE_KEY", "test-1");
  base::LogBuffer logs;
  // This call gets a real logger, where the others pass nullptr, so that the line about the
  // refused setting can be read.
  auto m = NewUpdates("/data", false, base::NewLogger("info", "text", logs.Output()), "0.4.8");
  EXPECT_EQ(m->Keys.Keys.size(), updates::BuiltinKeys().Keys.size());
  ASSERT_EQ(logs.Lines().size(), 1u);
  EXPECT_NE(logs.Lines()[0].find("msg=\"updates: TOVANEL_UPDATE_KEY isn't used: only the built-in keys are trusted\""),
            std::string::npos)
      << logs.Lines()[0];
}

}  // namespace
}  // namespace tovanel::app
