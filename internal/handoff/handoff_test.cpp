#include "internal/handoff/handoff.h"

#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "internal/testkit/zone.h"

namespace tovanel::handoff {
namespace {

using base::Time;

TEST(EndOfNight, TheNextFourInTheMorningAtMostTwelveHoursAhead) {
  struct Case {
    Time now;
    Time want;
  };
  const base::Zone utc = base::Zone::UTC();
  const base::Zone east = base::Zone::Fixed(-5 * 3600);
  const Case cases[] = {
      // Before 04:00: the same morning; from 04:00 on: the next, capped at 12 h.
      {Time::Date(2026, 3, 2, 1, 30, 0, 0, utc), Time::Date(2026, 3, 2, 4, 0, 0, 0, utc)},
      {Time::Date(2026, 3, 2, 3, 0, 0, 0, utc), Time::Date(2026, 3, 2, 4, 0, 0, 0, utc)},  // an hour left
      // In the night's last hour: the next night's, so 12 h on.
      {Time::Date(2026, 3, 2, 3, 0, 1, 0, utc), Time::Date(2026, 3, 2, 15, 0, 1, 0, utc)},
      {Time::Date(2026, 3, 2, 3, 52, 0, 0, utc), Time::Date(2026, 3, 2, 15, 52, 0, 0, utc)},
      {Time::Date(2026, 3, 2, 3, 59, 59, 0, utc), Time::Date(2026, 3, 2, 15, 59, 59, 0, utc)},
      {Time::Date(2026, 3, 2, 4, 0, 0, 0, utc), Time::Date(2026, 3, 2, 16, 0, 0, 0, utc)},
      {Time::Date(2026, 3, 2, 15, 0, 0, 0, utc), Time::Date(2026, 3, 3, 3, 0, 0, 0, utc)},
      {Time::Date(2026, 3, 2, 16, 0, 0, 0, utc), Time::Date(2026, 3, 3, 4, 0, 0, 0, utc)},
      {Time::Date(2026, 3, 2, 23, 0, 0, 0, utc), Time::Date(2026, 3, 3, 4, 0, 0, 0, utc)},
      // The last day of a month runs into the next.
      {Time::Date(2026, 2, 28, 22, 0, 0, 0, utc), Time::Date(2026, 3, 1, 4, 0, 0, 0, utc)},
      // A fixed offset counts 04:00 on its own clock, and its last hour.
      {Time::Date(2026, 3, 2, 20, 0, 0, 0, east), Time::Date(2026, 3, 3, 4, 0, 0, 0, east)},
      {Time::Date(2026, 3, 3, 3, 30, 0, 0, east), Time::Date(2026, 3, 3, 15, 30, 0, 0, east)},
  };
  for (const Case& c : cases) EXPECT_EQ(EndOfNight(c.now), c.want) << c.now.FormatRFC3339();
}

// Local times have to be made while their zone is in force.
TEST(EndOfNight, DaylightSavingNights) {
  testkit::ScopedTZ tz("America/New_York");
  const base::Zone local = base::Zone::Local();
  struct Case {
    int y, mo, d, h, mi;
    int wy, wmo, wd, wh;
  };
  const Case cases[] = {
      // Clocks go forward at 02:00 on 8 March: 04:00 EDT is 1.5 real hours
      // after 01:30 EST.
      {2026, 3, 8, 1, 30, 2026, 3, 8, 4},
      // 18:00 EST the evening before: 04:00 EDT is 9 real hours later.
      {2026, 3, 7, 18, 0, 2026, 3, 8, 4},
      // 15:00 EST: 04:00 EDT is exactly 12 real hours later.
      {2026, 3, 7, 15, 0, 2026, 3, 8, 4},
      // Clocks go back at 02:00 on 1 November: from 17:00 EDT, 04:00 EST is
      // 12 real hours later; from 16:00 EDT the cap is 04:00 EDT = 03:00 EST.
      {2026, 10, 31, 17, 0, 2026, 11, 1, 4},
      {2026, 10, 31, 16, 0, 2026, 11, 1, 3},
  };
  for (const Case& c : cases) {
    Time now = Time::Date(c.y, c.mo, c.d, c.h, c.mi, 0, 0, local);
    Time want = Time::Date(c.wy, c.wmo, c.wd, c.wh, 0, 0, 0, local);
    Time got = EndOfNight(now);
    EXPECT_EQ(got, want) << now.FormatRFC3339() << " gave " << got.FormatRFC3339();
    EXPECT_LE(got.Sub(now), std::chrono::hours(12));
  }
}

TEST(LevelNext, StepsWithinSixDecibelsOfItsBase) {
  struct Case {
    Level level;
    double present;
    int dir;
    std::optional<double> want;  // none: as far as it goes
  };
  const Case cases[] = {
      {{.Base = -10, .Step = 2}, -10, 1, -8},
      {{.Base = -10, .Step = 2}, -10, -1, -12},
      {{.Base = -10, .Step = 0}, -10, 1, -9},    // no step: 1 dB
      {{.Base = -10, .Step = -3}, -10, 0, -11},  // direction 0 is down
      {{.Base = -10, .Step = 2}, -5, 1, -4},     // stops at Base + 6
      {{.Base = -10, .Step = 2}, -15, -1, -16},  // stops at Base - 6
      {{.Base = -10, .Step = 2}, -4.06, 1, -4},
      {{.Base = -10, .Step = 2}, -4.05, 1, std::nullopt},
      {{.Base = -10, .Step = 2}, -4, 1, std::nullopt},
      {{.Base = -10, .Step = 2}, 3, 1, std::nullopt},  // moved above the window on the console
      {{.Base = -10, .Step = 2}, -15.95, -1, std::nullopt},
      {{.Base = -10, .Step = 2}, -15.94, -1, -16},
      {{.Base = -10, .Step = 2}, -20, 1, -16},  // from below the window: into it
      {{.Base = -10, .Step = 2}, -144, 1, -10},  // from off: the chosen level
      {{.Base = -10, .Step = 2}, -143.96, 1, -10},
      {{.Base = -10, .Step = 2}, -143.9, 1, -16},
      {{.Base = -10, .Step = 2}, -144, -1, std::nullopt},
      {{.Base = 0, .Step = 0.25}, 0.33, 1, 0.6},  // rounded to 0.1 dB
  };
  for (const Case& c : cases) {
    auto got = c.level.Next(c.present, c.dir);
    if (!c.want) {
      ASSERT_FALSE(got) << c.present;
      EXPECT_EQ(got.error(), ErrAsFarAsItGoes);
      EXPECT_EQ(got.error().Message(), "that's as far as it goes from here");
      continue;
    }
    ASSERT_TRUE(got) << c.present << ": " << got.error().Message();
    EXPECT_DOUBLE_EQ(*got, *c.want) << c.present << " " << c.dir;
  }
}

TEST(LinkActor, ByKind) {
  struct Case {
    const char* kind;
    const char* want;
  };
  const Case cases[] = {
      {"mix", "Ana (mixing)"},           {"cues", "Ana (stage manager)"}, {"stage", "Ana (stage manager)"},
      {"usher", "Ana (usher)"},          {"helper", "Ana (helper)"},      {"stream", "Ana (livestream)"},
      {"show", "Ana (volunteer)"},       {"", "Ana (volunteer)"},         {"room", "Hall B page"},
  };
  for (const Case& c : cases) {
    Link l{.Kind = c.kind, .Name = "Ana", .Room = "Hall B"};
    EXPECT_EQ(l.Actor(), c.want) << c.kind;
  }
}

TEST(LinkCheckPIN, SaltedHashInConstantTime) {
  EXPECT_TRUE(Link{}.CheckPIN("anything"));
  auto a = HashPIN("1234");
  auto b = HashPIN("1234");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "each hash has its own salt";
  EXPECT_EQ(a->find("1234"), std::string::npos);
  Link l{.PIN = *a};
  EXPECT_TRUE(l.CheckPIN("1234"));
  EXPECT_FALSE(l.CheckPIN("1235"));
  EXPECT_FALSE(l.CheckPIN(""));
  EXPECT_FALSE(Link{.PIN = "damaged"}.CheckPIN("1234"));
}

TEST(LinkValid, RevokedOrPastItsEnd) {
  const Time now = Time::Date(2026, 3, 2, 20, 0, 0, 0);
  EXPECT_TRUE(Link{}.Valid(now)) << "no expiry";
  EXPECT_TRUE(Link{.Expires = now.Add(std::chrono::seconds(1))}.Valid(now));
  EXPECT_FALSE(Link{.Expires = now}.Valid(now)) << "at its exact end";
  EXPECT_FALSE(Link{.Revoked = now}.Valid(now));
  EXPECT_TRUE(Link{.Kind = "mix"}.Retired());
  EXPECT_FALSE((Link{.Kind = "mix", .Grant = {.Mix = "/bus/3"}}.Retired()));
  EXPECT_FALSE(Link{.Kind = "show"}.Retired());
}

TEST(Grant, BalancePartsAndPaths) {
  Grant g{.Levels = {{.Path = "/ch/1/fdr"}, {.Path = "/ch/2/fdr"}, {.Path = "/ch/1/fdr"}},
          .Mutes = {{.Path = "/ch/5/mute"}, {.Path = ""}},
          .Feedback = "/main/1/fdr",
          .Mics = {"/ch/5/mute", "/ch/6/mute"},
          .Balance = {"/ch/1/fdr", "/ch/2/fdr", "/ch/9/fdr"},
          .Parts = {"/bus/4"},
          .Groups = {{.Key = "drums", .Levels = {{.Path = "/bus/7/fdr"}}, .Members = {{.Path = "/ch/8/fdr"}}}}};
  EXPECT_TRUE(g.InBalance("/ch/1/fdr"));
  EXPECT_TRUE(g.InBalance("/ch/9/fdr")) << "a member of the set even without a level of its own";
  EXPECT_FALSE(g.InBalance("/ch/3/fdr"));
  Grant lone{.Levels = {{.Path = "/ch/1/fdr"}}, .Balance = {"/ch/1/fdr", "/ch/9/fdr"}};
  EXPECT_FALSE(lone.InBalance("/ch/1/fdr")) << "one granted level is no set";
  EXPECT_TRUE(g.Part("/bus/4"));
  EXPECT_FALSE(g.Part("/bus/5"));
  EXPECT_EQ(g.Paths(), (std::vector<std::string>{"/bus/7/fdr", "/ch/1/fdr", "/ch/2/fdr", "/ch/5/mute", "/ch/6/mute",
                                                 "/ch/8/fdr", "/main/1/fdr"}));
  EXPECT_TRUE(Grant{}.Empty());
  EXPECT_FALSE(Grant{.Carve = true}.Empty());
}

TEST(Grant, StoredWithoutEmptyKeys) {
  EXPECT_EQ(base::Json(Grant{}).dump(), "{}");
  Grant g{.Cues = true, .Mutes = {{.Path = "/ch/1/mute", .Label = "Pastor", .UnmuteOnly = true}}};
  EXPECT_EQ(base::Json(g).dump(),
            R"({"cues":true,"mutes":[{"path":"/ch/1/mute","label":"Pastor","unmute_only":true,"mute_only":false}]})");
  EXPECT_EQ(base::Json(g).get<Grant>(), g);
  Notice n{.ID = 3, .For = "Nora", .Kind = "call", .Text = "t", .From = "Ana", .At = Time::Date(2026, 3, 2, 20, 0, 0, 0)};
  EXPECT_EQ(base::Json(n).dump(),
            R"({"id":3,"for":"Nora","kind":"call","text":"t","from":"Ana","at":"2026-03-02T20:00:00Z"})");
}

}  // namespace
}  // namespace tovanel::handoff
