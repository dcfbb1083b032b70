/*
 * Runs the store against a real file in a temporary directory with a clock the tests move by hand,
 * so the ends of windows, days and nights are hit to the exact moment. Most cases make a code,
 * claim it, and then look at the outcome through the store's other methods, the file's bytes or a
 * second store on the same path. The last tests need no store: they cover the end of the night,
 * the role list and what the phone policies allow.
 */
#include "internal/pairing/pairing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/policy/policy.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/zone.h"

namespace tovanel::pairing {
namespace {

using namespace std::chrono_literals;
using base::Time;

// 40 characters, inside the 32 to 128 that Claim accepts.
const std::string kToken(40, 't');

// A new directory, clock and store for each test, starting at 18:00 on Monday 2 March 2026 with no
// file yet.
class Phones : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    store_.File = Path("phones.json");
    store_.clock = &clock_;
  }
  Code Make(std::string_view role = "volunteer", Time until = {}) {
    // With until left at zero, the code's access ends at 04:00 the next morning.
    auto c = store_.NewFor(role, until, "Sam", "Ana");
    EXPECT_TRUE(c) << c.error().Message();
    // A failure is recorded above and an empty code returned, so the test goes on to its own
    // checks instead of reading a missing value.
    return c.value_or(Code{});
  }

  // Comes first because members are built in order: local time is UTC before the clock and the
  // store exist. The clock likewise outlives the store that points to it.
  testkit::ScopedTZ tz_{"UTC"};
  base::FakeClock clock_{Time::Date(2026, 3, 2, 18, 0, 0, 0)};
  Store store_;
};

TEST_F(Phones, ACodeIsClaimedOnceWithinItsWindow) {
  store_.CodePrefix = [] { return std::string("rig7-"); };
  Code c = Make();
  EXPECT_TRUE(c.Code.starts_with("rig7-"));
  // Five characters of prefix and 22 of random text.
  EXPECT_EQ(c.Code.size(), 5u + 22u);
  EXPECT_EQ(c.Expires, clock_.Now().Add(15min));
  EXPECT_EQ(c.Until, Time::Date(2026, 3, 3, 4, 0, 0, 0));
  EXPECT_EQ(store_.Links(), (std::vector<cloud::Link>{{.Path = "/p/" + c.Code, .Expires = c.Expires}}));

  // One nanosecond before the window closes, the last moment at which the code still works.
  clock_.Advance(15min - 1ns);
  ASSERT_TRUE(store_.Peek(c.Code));
  auto s = store_.Claim(c.Code, kToken, "192.168.1.30");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->ID.size(), 12u);
  EXPECT_EQ(s->Role, "volunteer");
  EXPECT_EQ(s->For, "Ana");
  // The session takes the code's Until, not an end counted from the claim.
  EXPECT_EQ(s->Expires, c.Until);
  EXPECT_EQ(Read("phones.json").find(kToken), std::string::npos) << "only the token's hash is kept";
  EXPECT_EQ(Mode(Path("phones.json")), 0600u);
  EXPECT_TRUE(store_.Links().empty());

  EXPECT_EQ(store_.Peek(c.Code).error(), ErrUsed);
  // Another token of valid length, so the refusal can only come from the code having been used.
  EXPECT_EQ(store_.Claim(c.Code, std::string(40, 'u'), "x").error(), ErrUsed);
  // A changed address doesn't end the session.
  EXPECT_EQ(store_.Check(kToken, "192.168.1.31")->ID, s->ID);
  EXPECT_EQ(store_.Check(std::string(40, 'x'), "a").error(), ErrGone);
}

TEST_F(Phones, ChangesOfTheWaitingCodesAreToldWithTheLockReleased) {
  // What the cloud relay sends when told: the claim pages waiting then,
  // read back from the store, as a hook run under its lock couldn't.
  std::vector<size_t> told;
  // Links takes the store's lock itself, so this would hang if Changed ran with the lock held.
  store_.Changed = [&] { told.push_back(store_.Links().size()); };
  Code a = Make();
  Code b = Make();
  ASSERT_TRUE(store_.Claim(a.Code, kToken, "192.168.1.30"));
  ASSERT_TRUE(store_.Revoke(b.Code).first);
  Make();
  ASSERT_FALSE(store_.RevokeAll().second);
  // Waiting codes after each step: made 1, made 2, claimed 1, revoked 0, made 1, all revoked 0.
  EXPECT_EQ(told, (std::vector<size_t>{1, 2, 1, 0, 1, 0}));
}

TEST_F(Phones, ClaimRefusals) {
  Code late = Make();
  Code taken = Make();
  Code gone = Make();
  ASSERT_TRUE(store_.Revoke(gone.Code).first);
  ASSERT_TRUE(store_.Claim(taken.Code, kToken, ""));
  struct Case {
    std::string code, token;
    std::string want;
  };
  const std::string ended = "this code has ended or isn't right: ask for a new one on the mixer";
  // The lengths 31 and 129 lie just outside the accepted range. The last row reuses the token that
  // claimed the other code.
  const Case cases[] = {
      {"nope", kToken, ended},
      {gone.Code, std::string(40, 'a'), ended},
      {late.Code, std::string(31, 'a'), "that isn't a session token"},
      {late.Code, std::string(129, 'a'), "that isn't a session token"},
      {late.Code, kToken, "that session token is taken"},
  };
  for (const Case& c : cases) {
    auto got = store_.Claim(c.code, c.token, "");
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // The three refusals above were about the token, and the code must outlast them.
  ASSERT_TRUE(store_.Peek(late.Code)) << "the refusals used nothing";
  clock_.Advance(15min);  // its window's exact end
  EXPECT_EQ(store_.Peek(late.Code).error(), ErrEnded);
  // 128 characters is the longest token accepted, so what is refused here is the code.
  EXPECT_EQ(store_.Claim(late.Code, std::string(128, 'b'), "").error(), ErrEnded);
}

TEST_F(Phones, NewForRefusals) {
  EXPECT_EQ(store_.NewFor("admin", {}, "", "").error().Message(), "no such role: \"admin\"");
  // Four minutes of access is too short; the five asked for next are just enough.
  EXPECT_EQ(store_.NewFor("band", clock_.Now().Add(4min), "", "").error().Message(),
            "a phone connects for at least a few minutes");
  EXPECT_TRUE(store_.NewFor("band", clock_.Now().Add(5min), "", ""));
  // Starts at 1 because the band code above already waits: 19 more make 20, and the next is
  // refused.
  for (int i = 1; i < 20; ++i) Make("readonly");
  EXPECT_EQ(store_.NewFor("band", {}, "", "").error().Message(),
            "20 codes are waiting to be scanned: cancel some first");
  // The clock stood still while the codes were made, so all 20 run out together and free their
  // places.
  clock_.Advance(15min);
  EXPECT_TRUE(store_.NewFor("band", {}, "", "")) << "the others ended";
}

// The engineer asks for tonight on the way out of a late show: the code is
// made, and its phone keeps working past the 04:00 a few minutes away.
TEST_F(Phones, ACodeForTonightInTheNightsLastMinutes) {
  // The store is the same in all three rounds and refuses a token it has seen, so each round takes
  // the next letter.
  char token = 'a';
  for (std::chrono::seconds left : {240s, 60s, 1s}) {
    SCOPED_TRACE(left.count());
    // With 240 seconds left it is 03:56. The 04:00 ahead would be under the five-minute minimum,
    // so the code must run to 15:56 instead.
    base::FakeClock late{Time::Date(2026, 3, 3, 4, 0, 0, 0).Add(-left)};
    store_.clock = &late;
    auto c = store_.NewFor("readonly", {}, "Sam", "");
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ(c->Until, late.Now().Add(12h));
    auto s = store_.Claim(c->Code, std::string(40, token++), "");
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->Expires, late.Now().Add(12h));
  }
}

TEST_F(Phones, CodesForADay) {
  const Time today = Time::Date(2026, 3, 2, 0, 0, 0, 0);
  struct Case {
    Time day;
    std::string err;
  };
  // The days on both sides of each limit: yesterday and day 15 are refused, today and day 14
  // accepted.
  const Case cases[] = {
      {today.AddDate(0, 0, -1), "that day has passed: choose today or a day to come"},
      {today.AddDate(0, 0, 15), "a code can be made up to two weeks ahead"},
      {today, ""},
      {today.AddDate(0, 0, 14), ""},
  };
  for (const Case& c : cases) {
    auto got = store_.NewForDay("band", c.day, "Sam", "Nora");
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
    }
  }
  // Given as 15:00 to show that the code opens at midnight, whatever the hour passed in.
  auto sat = store_.NewForDay("band", Time::Date(2026, 3, 7, 15, 0, 0, 0), "Sam", "Nora");
  ASSERT_TRUE(sat);
  EXPECT_EQ(sat->From, Time::Date(2026, 3, 7, 0, 0, 0, 0));
  auto early = store_.Peek(sat->Code);
  ASSERT_FALSE(early);
  // The error carries its own text with the day in it, so it is matched by its cause and not by
  // equality.
  EXPECT_TRUE(base::Is(early.error(), ErrNotYet));
  EXPECT_EQ(early.error().Message(), "this code works on Saturday, March 7: open it again then");

  // From Monday evening to 23:00 on the code's Saturday, an hour before it can no longer be
  // scanned.
  clock_.Advance(Time::Date(2026, 3, 7, 23, 0, 0, 0).Sub(clock_.Now()));
  auto s = store_.Claim(sat->Code, kToken, "");
  ASSERT_TRUE(s) << s.error().Message();
  // Past the code's own end at midnight: that limits the scanning, not the session it started.
  EXPECT_EQ(s->Expires, Time::Date(2026, 3, 8, 4, 0, 0, 0));
  // Now 01:00 on Sunday the 8th. The code made next is for that same day, so it is open at once.
  clock_.Advance(2h);  // the day after
  Code d = *store_.NewForDay("band", Time::Date(2026, 3, 7, 0, 0, 0, 0).AddDate(0, 0, 1), "", "");
  EXPECT_TRUE(store_.Peek(d.Code));
}

TEST_F(Phones, NamesRevokesAndTheFileReadBack) {
  auto a = store_.Claim(Make().Code, kToken, "");
  // Sets the two sessions a minute apart, so that "newest first" has an order to show.
  clock_.Advance(1min);
  auto b = store_.Claim(Make("band").Code, std::string(64, 'b'), "");
  Code waiting = Make("readonly");
  ASSERT_TRUE(a && b);

  struct Case {
    std::string typed, want;
  };
  // White space is joined and trimmed; then the cut. Five times "Émile" with blanks between is 29
  // characters, the next blank would be the 30th, and X finds no room, so the blank goes too. The
  // last row is cut inside a word.
  for (const Case& c : {Case{"  Front \t of\n house  ", "Front of house"},
                        Case{"Émile Émile Émile Émile Émile X", "Émile Émile Émile Émile Émile"},
                        Case{std::string(35, 'x'), std::string(30, 'x')}}) {
    auto got = store_.SetName(a->ID, c.typed);
    ASSERT_TRUE(got) << c.typed;
    EXPECT_EQ(got->Name, c.want);
  }
  EXPECT_EQ(store_.SetName(a->ID, " \t").error().Message(), "give a name: it goes in the undo history");
  EXPECT_EQ(store_.SetName("nope", "x").error(), ErrGone);

  Waiting w = store_.Active();
  ASSERT_EQ(w.Sessions.size(), 2u);
  EXPECT_EQ(w.Sessions[0].ID, b->ID) << "newest first";
  ASSERT_EQ(w.Codes.size(), 1u);

  // A second store on the same path, with nothing in memory: what it knows comes from the file.
  Store again;
  again.File = store_.File;
  again.clock = &clock_;
  EXPECT_EQ(again.Check(kToken, "")->Name, std::string(30, 'x'));

  // An unknown id is no error, only false.
  EXPECT_EQ(store_.Revoke("nope"), std::make_pair(false, base::Error{}));
  EXPECT_TRUE(store_.Revoke(waiting.Code).first);
  auto [ended, err] = store_.RevokeAll();
  ASSERT_FALSE(err);
  std::vector<std::string> want{a->ID, b->ID};
  // The ids are random, so either may come first; RevokeAll returns them sorted.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ended, want);
  // This store already holds the session as connected from its earlier Check, so it has to notice
  // that the file changed.
  EXPECT_EQ(again.Check(kToken, "").error(), ErrGone) << "the other store reads the replaced file";
  EXPECT_TRUE(store_.Active().Sessions.empty());
}

TEST_F(Phones, ADamagedFileIsNeverWrittenOver) {
  // JSON cut off in the middle, as the store would find it on first use.
  Write("phones.json", "{\"sessions\": [");
  EXPECT_FALSE(store_.NewFor("band", {}, "", ""));
  EXPECT_FALSE(store_.RevokeAll().second.Message().empty());
  // The error must differ from ErrGone, which would tell the phone to scan a new code though its
  // session may still be in the file.
  EXPECT_NE(store_.Check(kToken, "").error(), ErrGone);
  // Links can't return an error, so the damage shows as an empty list.
  EXPECT_TRUE(store_.Links().empty());
  EXPECT_EQ(Read("phones.json"), "{\"sessions\": [");
}

TEST(PhoneEndOfNight, LocalFourInTheMorning) {
  testkit::ScopedTZ tz("Europe/Berlin");
  struct Case {
    Time at, want;
  };
  // Times are in UTC; Berlin is one hour ahead in March and two in July, so 04:00 there is 03:00
  // or 02:00 here. The first row has exactly an hour left and still ends that night; one second
  // later, the fifth row goes on for 12 hours.
  const Case cases[] = {
      {Time::Date(2026, 3, 2, 2, 0, 0, 0), Time::Date(2026, 3, 2, 3, 0, 0, 0)},   // 03:00 UTC is 04:00 there
      {Time::Date(2026, 3, 2, 3, 0, 0, 0), Time::Date(2026, 3, 2, 15, 0, 0, 0)},  // at 04:00: 12 h on
      {Time::Date(2026, 3, 2, 20, 0, 0, 0), Time::Date(2026, 3, 3, 3, 0, 0, 0)},
      {Time::Date(2026, 7, 2, 20, 0, 0, 0), Time::Date(2026, 7, 3, 2, 0, 0, 0)},  // summer time
      // The night's last hour is too short for a phone: the next night's
      // end, still 12 h at most, as for every link that ends with the night.
      {Time::Date(2026, 3, 2, 2, 0, 1, 0), Time::Date(2026, 3, 2, 14, 0, 1, 0)},
      {Time::Date(2026, 3, 2, 2, 52, 0, 0), Time::Date(2026, 3, 2, 14, 52, 0, 0)},  // 03:52 there
      {Time::Date(2026, 3, 2, 2, 59, 59, 0), Time::Date(2026, 3, 2, 14, 59, 59, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(EndOfNight(c.at), c.want) << c.at.FormatRFC3339();
}

TEST(Roles, TheFourInOrder) {
  std::vector<std::string> ids;
  for (const RoleInfo& r : Roles()) ids.push_back(r.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"readonly", "band", "volunteer", "operator"}));
  // Live and Room are written even when empty or false, so the pages find all five keys.
  EXPECT_EQ(base::Json(Roles()[1]).dump(),
            R"({"id":"band","label":"Band member","can":"Their own monitor mix: what's in it and how loud",)"
            R"("live":"","room":false})");
}

TEST(PhonePolicy, VolunteersAndMixes) {
  auto vol = PhonePolicy()->Role("phone-volunteer");
  ASSERT_TRUE(vol);
  EXPECT_TRUE(vol->RunMacros);
  struct Case {
    std::string path;
    bool volunteer;
  };
  // Faders and mutes are allowed; names, sends and the console's settings are not.
  for (const Case& c : {Case{"/ch/3/fdr", true}, Case{"/main/1/mute", true}, Case{"/dca/2/fdr", true},
                        Case{"/mgrp/4/mute", true}, Case{"/mgrp/4/name", false}, Case{"/ch/3/name", false},
                        Case{"/ch/3/send/2/lvl", false}, Case{"/cfg/clock", false}}) {
    EXPECT_EQ(vol->Allows(policy::Op::kSet, c.path), c.volunteer) << c.path;
  }
  ASSERT_TRUE(PhonePolicy()->Role("phone-band"));
  // Without a mix of its own, a band phone can't change any send.
  EXPECT_FALSE(PhonePolicy()->Role("phone-band")->Allows(policy::Op::kSet, "/ch/1/send/1/lvl"));

  // Only the first two become sends: a channel isn't a mix, and "03" has a leading zero.
  const std::vector<std::string> mixes{"/bus/3", "/mtx/2", "/ch/1", "/bus/03"};
  MixRoles roles;
  auto mix = roles.For(mixes);
  ASSERT_TRUE(mix);
  // Compares pointers: the same mixes in another order, without the dropped paths, must find the
  // role already made.
  EXPECT_EQ(mix, roles.For(std::vector<std::string>{"/mtx/2", "/bus/3"})) << "made once per set";
  EXPECT_NE(mix, MixRoles().For(mixes)) << "another owner's roles are its own";
  struct MixCase {
    std::string path;
    bool want;
  };
  // Sends into bus 3 and matrix 2 are open from any strip. Bus 3's own fader stays closed, since
  // the role covers what goes into the mix and not its output.
  for (const MixCase& c : {MixCase{"/ch/7/send/3/lvl", true}, MixCase{"/aux/1/send/3/on", true},
                           MixCase{"/bus/5/send/MX2/lvl", true}, MixCase{"/ch/7/send/4/lvl", false},
                           MixCase{"/ch/7/fdr", false}, MixCase{"/bus/3/fdr", false}}) {
    EXPECT_EQ(mix->Allows(policy::Op::kSet, c.path), c.want) << c.path;
  }
  // Reading comes from the observer role it extends, so it isn't limited to the mixes.
  EXPECT_TRUE(mix->Allows(policy::Op::kRead, "/ch/7/fdr"));
  // No mixes at all, or none that is a bus or matrix, gives the shared band role itself and not a
  // copy.
  EXPECT_EQ(roles.For({}), PhonePolicy()->Role("phone-band"));
  EXPECT_EQ(roles.For(std::vector<std::string>{"/main/1"}), PhonePolicy()->Role("phone-band"));
}

}  // namespace
}  // namespace tovanel::pairing
