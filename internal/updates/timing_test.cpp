/*
 * Checks the timing rules against fixed moments of 2026, so the results don't depend on the day
 * the tests run. The Berlin fixture covers ordinary June days: spans, decisions, chained spans and
 * JSON. The clock-change tests set a zone of their own and cover the nights on which the window
 * shifts. Times are mostly compared as RFC 3339 text, which shows the offset as well as the hour.
 * The process's local zone is shared state, so a ScopedTZ has to be in place before a local time
 * is built.
 */
#include "internal/updates/timing.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/testkit/zone.h"

namespace tovanel::updates {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

using testkit::ScopedTZ;

// The zone is the one in force at the call, so the same arguments mean another moment under
// another ScopedTZ.
base::Time Local(int month, int day, int hour, int minute) {
  return base::Time::Date(2026, month, day, hour, minute, 0, 0, base::Zone::Local());
}

// The zero time becomes an empty string, so a table row can leave its time out to say that none is
// expected.
std::string Text(base::Time t) { return t.IsZero() ? "" : t.FormatRFC3339(); }

class Berlin : public ::testing::Test {
 protected:
  void SetUp() override {
    // 7200 seconds is Berlin's summer offset of two hours. The tz member is built before SetUp
    // runs, so this sees the new zone, and a fatal failure here keeps the test body from running
    // against wrong times.
    ASSERT_EQ(Local(6, 10, 12, 0).Offset(), 7200) << "needs the system's time zones (Debian tzdata)";
  }
  ScopedTZ tz{"Europe/Berlin"};
  // A plain day: 10 June 2026.
  static base::Time At(int hour, int minute, int day = 10) { return Local(6, day, hour, minute); }
};

TEST_F(Berlin, SpanFor) {
  base::Time start = At(19, 30);
  struct Case {
    base::Time end;
    base::Time from, to;
  };
  // No end, an end equal to the start and an end before it all fall back to 19:30 plus three
  // hours. Only the last row has an end that is used.
  const Case cases[] = {
      {base::Time(), At(16, 30), At(22, 30)},
      {start, At(16, 30), At(22, 30)},
      {At(18, 0), At(16, 30), At(22, 30)},
      {At(23, 0), At(16, 30), At(23, 0)},
  };
  for (const auto& c : cases) {
    Span s = SpanFor(start, c.end);
    EXPECT_EQ(Text(s.From), Text(c.from)) << Text(c.end);
    EXPECT_EQ(Text(s.To), Text(c.to)) << Text(c.end);
    EXPECT_EQ(s.Start, start);
  }
}

TEST_F(Berlin, Decide) {
  struct Case {
    std::string name;
    base::Time now;
    std::vector<Span> spans;
    std::vector<Block> blocks;
    std::string action;
    base::Time at;
    std::vector<std::string> block_texts;
  };
  const Block running{"live", "\"Sunday service\" is running", {}};
  std::vector<Span> every_night;
  // Each span covers the whole 2:00 to 5:00 window of its day. The search from 10 June looks at
  // the 10th to the 17th, so the 9th to the 19th leave it nothing to find.
  for (int d = 9; d <= 19; ++d) every_night.push_back(Span{At(0, 0, d), At(6, 0, d), At(3, 0, d)});
  // A service at 5:00 has a span from 2:00 to 8:00, which swallows that night's window. At 2:30
  // the span covers now and a "soon" block is listed; at 1:59 it hasn't begun, so the answer is
  // the same wait without a block. A service at 6:00 blocks from 3:00, which leaves 2:10 free.
  const std::vector<Case> cases = {
      {"before the window", At(1, 30), {}, {}, "wait", At(2, 0), {}},
      {"in the window", At(2, 30), {}, {}, "install", {}, {}},
      {"last minute", At(4, 59), {}, {}, "install", {}, {}},
      {"the closing is not part of it", At(5, 0), {}, {}, "wait", At(2, 0, 11), {}},
      {"a service at 5:00", At(2, 30), {SpanFor(At(5, 0), {})}, {}, "wait", At(2, 0, 11),
       {"A service starts at 5:00 AM, or is on now"}},
      {"before its span", At(1, 59), {SpanFor(At(5, 0), {})}, {}, "wait", At(2, 0, 11), {}},
      {"span after the moment", At(2, 10), {SpanFor(At(6, 0), At(7, 0))}, {}, "install", {}, {}},
      {"no quiet moment in eight days", At(2, 30), every_night, {}, "wait", {},
       {"A service starts at 3:00 AM, or is on now"}},
      {"blocked in a quiet moment", At(2, 30), {}, {running}, "wait", At(2, 31), {running.Text}},
      {"blocked outside the window", At(12, 0), {}, {running}, "wait", At(2, 0, 11), {running.Text}},
      {"a show tonight", At(18, 0), {SpanFor(At(19, 30), {})}, {}, "wait", At(2, 0, 11),
       {"A service starts at 7:30 PM, or is on now"}},
  };
  for (const auto& c : cases) {
    // Automatic installs are on by default and the three flags are true, so Decide gets past its
    // early answers and the clock, spans and blocks settle the result.
    Decision d = Decide(c.now, Prefs{}, true, true, true, c.blocks, c.spans, kDefaultWindow);
    EXPECT_EQ(d.Action, c.action) << c.name;
    EXPECT_EQ(Text(d.At), Text(c.at)) << c.name;
    std::vector<std::string> texts;
    for (const auto& b : d.Blocks) texts.push_back(b.Text);
    EXPECT_EQ(texts, c.block_texts) << c.name;
  }
}

TEST_F(Berlin, DecideRulesBeforeTheClock) {
  const std::vector<Block> blocks{{"locked", "The rack is locked", {}}};
  // The span runs from 2:00 to 8:00 and covers the 2:30 used below, so a caller's block and a
  // "soon" block are both there to be reported or left out.
  const std::vector<Span> spans{SpanFor(At(5, 0), {})};
  // Nothing newer: nothing to do, whatever stands in the way.
  Decision d = Decide(At(2, 30), Prefs{}, false, true, true, blocks, spans, kDefaultWindow);
  EXPECT_EQ(d.Action, "none");
  EXPECT_TRUE(d.Blocks.empty());
  EXPECT_TRUE(d.At.IsZero());

  struct Case {
    std::string name;
    bool auto_on, installable, allowed;
  };
  for (const auto& c : {Case{"automatic off", false, true, true}, Case{"cannot install", true, false, true},
                        Case{"attempt set aside", true, true, false}}) {
    // Each row turns off one of the three conditions. One is enough for "notify", which gives
    // reasons but no time, as NextQuiet isn't asked.
    d = Decide(At(2, 30), Prefs{c.auto_on, true, ""}, true, c.installable, c.allowed, blocks, spans, kDefaultWindow);
    EXPECT_EQ(d.Action, "notify") << c.name;
    EXPECT_TRUE(d.At.IsZero()) << c.name;
    // Has to be fatal, since the next lines index both elements. The caller's blocks come before
    // the ones made from spans.
    ASSERT_EQ(d.Blocks.size(), 2u) << c.name;
    EXPECT_EQ(d.Blocks[0], blocks[0]);
    EXPECT_EQ(d.Blocks[1], (Block{"soon", "A service starts at 5:00 AM, or is on now", At(5, 0)}));
  }

  // A window that closes before it opens is never quiet.
  for (Window w : {Window{300, 120}, Window{120, 120}}) {
    // With 300 to 120 the day opens at 5:00 and closes at 2:00. The candidate is never earlier
    // than the opening, so it can't come before the close on any of the days, and the zero time
    // comes back.
    d = Decide(At(2, 30), Prefs{}, true, true, true, {}, {}, w);
    EXPECT_EQ(d.Action, "wait");
    EXPECT_TRUE(d.At.IsZero());
  }
}

TEST_F(Berlin, NextQuietChainsSpansInOnePass) {
  // From 1:30 the candidate starts at the opening, 2:00. The first span moves it to 2:20, which
  // lies in the second span, and that one moves it to 2:40.
  std::vector<Span> chained{{At(1, 0), At(2, 20), At(4, 0)}, {At(2, 10), At(2, 40), At(5, 0)}};
  EXPECT_EQ(Text(NextQuiet(At(1, 30), kDefaultWindow, chained)), Text(At(2, 40)));
  // Given out of order, they are sorted first.
  std::vector<Span> reversed{chained[1], chained[0]};
  EXPECT_EQ(Text(NextQuiet(At(1, 30), kDefaultWindow, reversed)), Text(At(2, 40)));
  // Here 2:00 moves to 2:10, and the next span begins only at 2:20. The ten free minutes count,
  // however short they are.
  std::vector<Span> gap{{At(1, 0), At(2, 10), At(4, 0)}, {At(2, 20), At(2, 30), At(5, 0)}};
  EXPECT_EQ(Text(NextQuiet(At(1, 30), kDefaultWindow, gap)), Text(At(2, 10)));
  // The seventh day after today is still looked at; the eighth is not.
  std::vector<Span> week;
  // The 10th is day 0 of the search, so blocking the 10th to the 16th uses up days 0 to 6 and
  // leaves day 7, the 17th.
  for (int d = 10; d <= 16; ++d) week.push_back(Span{At(0, 0, d), At(6, 0, d), At(3, 0, d)});
  EXPECT_EQ(Text(NextQuiet(At(1, 0), kDefaultWindow, week)), Text(At(2, 0, 17)));
  // With the 17th blocked too the result is zero, although the 18th is free.
  week.push_back(Span{At(0, 0, 17), At(6, 0, 17), At(3, 0, 17)});
  EXPECT_TRUE(NextQuiet(At(1, 0), kDefaultWindow, week).IsZero());
}

TEST_F(Berlin, DecisionJSON) {
  // At 18:00 the service's span has been running since 16:30, so the decision has a time and a
  // block. The text is compared whole, so the order of the keys counts as well.
  Decision d = Decide(At(18, 0), Prefs{}, true, true, true, {}, {SpanFor(At(19, 30), {})}, kDefaultWindow);
  EXPECT_EQ(*base::MarshalJSON(base::Json(d)),
            R"({"action":"wait","at":"2026-06-11T02:00:00+02:00","blocks":[{"code":"soon",)"
            R"("text":"A service starts at 7:30 PM, or is on now","at":"2026-06-10T19:30:00+02:00"}]})");
  // An empty time and an empty block list leave no keys behind.
  EXPECT_EQ(*base::MarshalJSON(base::Json(Decide(At(2, 30), Prefs{}, true, true, true, {}, {}, kDefaultWindow))),
            R"({"action":"install"})");
}

// The window is counted in elapsed minutes from local midnight, so on the
// nights the clocks change its wall-clock times move with the change.
TEST(TimingAcrossClockChanges, Table) {
  struct Case {
    const char* tz;
    std::string now;  // RFC 3339 with the zone's offset
    std::string action;
    std::string at;
  };
  // In Berlin on 29 March, 120 minutes after midnight is 3:00 summer time and 300 minutes is 6:00,
  // so the window is 3:00 to 6:00. On 25 October, 300 minutes after midnight is 4:00 winter time,
  // so it runs from 2:00+02:00 to 4:00+01:00. Both still last three hours.
  const Case cases[] = {
      // Europe/Berlin springs forward at 02:00 on 29 March 2026.
      {"Europe/Berlin", "2026-03-29T00:30:00+01:00", "wait", "2026-03-29T03:00:00+02:00"},
      {"Europe/Berlin", "2026-03-29T03:00:00+02:00", "install", ""},
      {"Europe/Berlin", "2026-03-29T05:59:00+02:00", "install", ""},
      {"Europe/Berlin", "2026-03-29T06:00:00+02:00", "wait", "2026-03-30T02:00:00+02:00"},
      {"Europe/Berlin", "2026-03-28T05:30:00+01:00", "wait", "2026-03-29T03:00:00+02:00"},
      // ... and falls back at 03:00 on 25 October 2026.
      {"Europe/Berlin", "2026-10-25T01:00:00+02:00", "wait", "2026-10-25T02:00:00+02:00"},
      {"Europe/Berlin", "2026-10-25T02:30:00+01:00", "install", ""},
      {"Europe/Berlin", "2026-10-25T03:59:00+01:00", "install", ""},
      {"Europe/Berlin", "2026-10-25T04:00:00+01:00", "wait", "2026-10-26T02:00:00+01:00"},
      // America/New_York springs forward at 02:00 on 8 March 2026.
      {"America/New_York", "2026-03-08T01:00:00-05:00", "wait", "2026-03-08T03:00:00-04:00"},
      {"America/New_York", "2026-03-08T06:00:00-04:00", "wait", "2026-03-09T02:00:00-04:00"},
      // A zone without clock changes.
      {"Asia/Tokyo", "2026-03-29T00:30:00+09:00", "wait", "2026-03-29T02:00:00+09:00"},
  };
  for (const auto& c : cases) {
    // Made anew for each row and gone at its end, so a zone doesn't carry over to the next row.
    ScopedTZ tz(c.tz);
    auto parsed = base::ParseRFC3339(c.now);
    ASSERT_TRUE(parsed) << c.now;
    base::Time now = parsed->Local();
    // The offset written in the row must be the one the zone has at that moment. This stops a row
    // with a mistyped offset, as well as a system without the zone's data.
    ASSERT_EQ(now.Offset(), parsed->Offset()) << c.tz << " " << c.now << ": needs the system's time zones";
    Decision d = Decide(now, Prefs{}, true, true, true, {}, {}, kDefaultWindow);
    EXPECT_EQ(d.Action, c.action) << c.tz << " " << c.now;
    EXPECT_EQ(Text(d.At), c.at) << c.tz << " " << c.now;
  }
}

TEST(TimingAcrossClockChanges, SoonShowsTheStartInItsOwnZone) {
  ScopedTZ tz("America/New_York");
  base::Time start = base::Time::Date(2026, 3, 8, 19, 30, 0, 0, base::Zone::Local());
  // 18:30 lies in the span from 16:30 to 22:30. The clocks changed that morning, so the text must
  // show 7:30 PM by the new offset.
  auto blocks = SoonBlocks(start.Add(-hours(1)), {SpanFor(start, {})});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Text, "A service starts at 7:30 PM, or is on now");
  EXPECT_EQ(blocks[0].Code, "soon");
  EXPECT_EQ(blocks[0].At, start);
  // The span's ends: at From it counts, at To it no longer does.
  Span s = SpanFor(start, {});
  EXPECT_EQ(SoonBlocks(s.From, {s}).size(), 1u);
  EXPECT_TRUE(SoonBlocks(s.To, {s}).empty());
  EXPECT_TRUE(SoonBlocks(s.From.Add(-minutes(1)), {s}).empty());
}

TEST(Prefs, JSON) {
  EXPECT_EQ(*base::MarshalJSON(base::Json(Prefs{})), R"({"auto":true,"check":true})");
  EXPECT_EQ(*base::MarshalJSON(base::Json(Prefs{false, true, "beta"})),
            R"({"auto":false,"check":true,"channel":"beta"})");
  // Keys that are absent keep the defaults of Prefs: check stays true and the channel empty.
  auto p = base::DecodeJSON<Prefs>(R"({"auto":false})");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Prefs{false, true, ""}));
}

}  // namespace
}  // namespace tovanel::updates
