/*
 * Runs the link and notice store against a file in a temporary directory, on a clock that moves
 * only when a test moves it. The fixture hands one store its file and clock; tests then make
 * links, advance the time and read the effects back through lookups, the active lists, the notices
 * and the file. Expiry, the tap allowance and the age of notices all follow that clock, so nothing
 * waits in real time. Where the file itself is the subject, a second store opens the same path, or
 * a test writes broken JSON there first.
 */
#include "internal/handoff/store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::handoff {
namespace {

using namespace std::chrono_literals;

// The smallest grant Create accepts, for tests that don't care what a link may do: an empty one is
// refused with "choose at least one thing they can do".
const Grant kCues{.Cues = true};

class HandoffStore : public testkit::TempDirTest {
 protected:
  // The file and the clock are set before any call to the store, since both creating and looking
  // up links depend on them.
  void SetUp() override {
    store_.File = Path("handoffs.json");
    store_.clock = &clock_;
  }
  // Reports a refusal with EXPECT and not ASSERT, because gtest's ASSERT macros need a function
  // that returns void. A test goes on after a failed Make with whatever link came back.
  Link Make(Link l, std::string_view pin = "") {
    auto [made, err] = store_.Create(std::move(l), pin);
    EXPECT_FALSE(err) << err.Message();
    return made;
  }

  // Six in the evening, so a link that ends with the night, made now, ends at 04:00 on 3 March,
  // ten hours on. Declared before the store, which holds a pointer to it, so it is destroyed after
  // the store.
  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 0, 0, 0)};
  Store store_;
};

// Checks run as kind, name, grant, PIN, and the first failure is the one reported. The "vip" case
// breaks all four rules and hears only of its kind; the blank name with an empty grant and a
// one-digit PIN hears only of its name.
TEST_F(HandoffStore, CreateRefusesInOrder) {
  struct Case {
    Link link;
    std::string pin;
    std::string want;
  };
  // The NUL case gives its length, 4, because a string built from the plain literal would stop at
  // "Ana" and pass the name check. The last two PINs, of 3 and 13 digits, stand just outside the
  // allowed 4 to 12.
  const Case cases[] = {
      {{.Kind = "vip", .Name = "", .Grant = {}}, "1", "no such kind of link: \"vip\""},
      {{.Kind = "", .Name = "Ana", .Grant = kCues}, "", "no such kind of link: \"\""},
      {{.Kind = "show", .Name = " \t ", .Grant = {}}, "1", "give their name: it goes in the undo history"},
      // The names' one check, as the line-up's.
      {{.Kind = "show", .Name = std::string("Ana\0", 4), .Grant = kCues},
       "",
       "their name can't hold a control character (U+0000): type it without it"},
      {{.Kind = "usher", .Name = "Ana \u202enimda", .Grant = kCues},
       "",
       "their name can't hold a mark that turns the writing direction (U+202E): type it without it"},
      {{.Kind = "usher", .Name = "\u2067Ana", .Grant = kCues},
       "",
       "their name can't hold a mark that turns the writing direction (U+2067): type it without it"},
      {{.Kind = "show", .Name = "Ana", .Grant = {}}, "1", "choose at least one thing they can do"},
      {{.Kind = "show", .Name = "Ana", .Grant = kCues}, "123", "a PIN is 4 to 12 digits"},
      {{.Kind = "show", .Name = "Ana", .Grant = kCues}, "1234567890123", "a PIN is 4 to 12 digits"},
  };
  for (const Case& c : cases) {
    auto [l, err] = store_.Create(c.link, c.pin);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(l.Token.empty());
  }
  // After all the refusals there is still no link and no file: neither a refused Create nor a read
  // of the active list brings the file into being.
  EXPECT_TRUE(store_.Active("").empty());
  EXPECT_FALSE(std::filesystem::exists(store_.File)) << "nothing was written";
}

// Which fields Create takes from its caller and which it sets itself: the name is trimmed and cut
// and By is kept, while PIN and Revoked are overwritten whatever the caller left in them.
TEST_F(HandoffStore, CreateFillsTheLink) {
  store_.TokenPrefix = [] { return std::string("rig7-"); };
  const std::string long_name(45, 'n');
  Link l = Make({.Kind = "usher", .Name = "  " + long_name + " ", .Grant = {.Mics = {"/ch/1/mute"}},
                 .PIN = "left over", .Revoked = clock_.Now(), .By = "Sam"},
                " 4321 ");
  ASSERT_TRUE(l.Token.starts_with("rig7-")) << l.Token;
  // Five characters of prefix and 22 after it. The alphabet check below starts at position 5, so
  // it covers only the part the store makes, which has to go into a link's path as it stands.
  EXPECT_EQ(l.Token.size(), 5u + 22u);
  EXPECT_EQ(l.Token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 5),
            std::string::npos);
  // The spaces around the name go first, then the 45 letters are cut to 40.
  EXPECT_EQ(l.Name, std::string(40, 'n'));
  EXPECT_EQ(l.Created, clock_.Now());
  EXPECT_EQ(l.Expires, base::Time::Date(2026, 3, 3, 4, 0, 0, 0));
  EXPECT_TRUE(l.Revoked.IsZero());
  EXPECT_EQ(l.By, "Sam");
  // The PIN argument, " 4321 ", counts with its spaces trimmed. The link's own PIN field, "left
  // over", must not survive as one that opens it.
  EXPECT_TRUE(l.CheckPIN("4321"));
  EXPECT_FALSE(l.CheckPIN("left over"));
  EXPECT_EQ(store_.Get(l.Token), std::make_pair(l, true));

  Link room = Make({.Kind = "room", .Name = "Door", .Room = "Hall", .Grant = kCues});
  EXPECT_TRUE(room.Expires.IsZero()) << "a room's page never expires";
  EXPECT_TRUE(room.PIN.empty());
  // A year on, the room link made without an end still answers, while the usher's, which ended at
  // 04:00 the next morning, doesn't.
  clock_.Advance(24h * 365);
  EXPECT_TRUE(store_.Lookup(room.Token));
  EXPECT_FALSE(store_.Lookup(l.Token));
}

// Every kind that ends with the night, made in its last hour (the stage
// manager's and a volunteer's on the way out of a late show), runs to the
// next night's end, 12 hours on, as a pairing code does; made before it,
// to 04:00. A room's page never ends.
TEST_F(HandoffStore, LinksMadeInTheNightsLastHour) {
  // The edge is strict: at 03:00 exactly a full hour is left and the link still ends at 04:00,
  // while one made at 03:01 runs to 15:01.
  struct Case {
    base::Time made, want;
  } times[] = {
      {base::Time::Date(2026, 3, 3, 2, 59, 0, 0), base::Time::Date(2026, 3, 3, 4, 0, 0, 0)},
      {base::Time::Date(2026, 3, 3, 3, 0, 0, 0), base::Time::Date(2026, 3, 3, 4, 0, 0, 0)},
      {base::Time::Date(2026, 3, 3, 3, 1, 0, 0), base::Time::Date(2026, 3, 3, 15, 1, 0, 0)},
      {base::Time::Date(2026, 3, 3, 3, 52, 0, 0), base::Time::Date(2026, 3, 3, 15, 52, 0, 0)},
      {base::Time::Date(2026, 3, 3, 3, 59, 59, 0), base::Time::Date(2026, 3, 3, 15, 59, 59, 0)},
  };
  // Numbers the names "Sam 1", "Sam 2" and so on, since links of one kind from earlier rounds may
  // still be open and Create refuses a second open link with the same label.
  int n = 0;
  for (std::string_view kind : kKinds) {
    for (const Case& c : times) {
      SCOPED_TRACE(std::string(kind) + " made at " + c.made.FormatRFC3339());
      clock_.Set(c.made);
      Link l = Make({.Kind = std::string(kind), .Name = "Sam " + std::to_string(++n), .Room = "Hall", .Grant = kCues});
      EXPECT_EQ(l.Expires, kind == "room" ? base::Time{} : c.want);
      // An hour on tells the two rules apart. A link made at 02:59 is looked up at 03:59 and still
      // holds; one made at 03:00 is looked up at 04:00, its exact end, and is refused; one made at
      // 03:01 has until 15:01.
      clock_.Set(c.made.Add(1h));
      EXPECT_EQ(store_.Lookup(l.Token).has_value(), kind == "room" || c.want.After(clock_.Now()))
          << "an hour after it was made";
    }
  }
}

// A new show link ends the earlier show link and leaves the cues link and the usher's alone.
TEST_F(HandoffStore, ShowCuesAndStageEndTheEarlierLinksOfTheirKind) {
  Link show1 = Make({.Kind = "show", .Name = "Ana", .Grant = kCues});
  Link cues1 = Make({.Kind = "cues", .Name = "Bo", .Grant = kCues});
  Link usher1 = Make({.Kind = "usher", .Name = "Cy", .Grant = kCues});
  // Gives the second pair a later creation time than the first, so that "newest first" can be
  // tested and the first show's Revoked can be matched to the minute its successor was made.
  clock_.Advance(1min);
  Link show2 = Make({.Kind = "show", .Name = "Di", .Grant = kCues});
  Link usher2 = Make({.Kind = "usher", .Name = "Ed", .Grant = kCues});

  EXPECT_EQ(store_.Get(show1.Token).first.Revoked, clock_.Now());
  EXPECT_TRUE(store_.Get(cues1.Token).first.Revoked.IsZero());
  EXPECT_TRUE(store_.Get(usher1.Token).first.Revoked.IsZero()) << "ushers may be many";
  std::vector<std::string> active;
  for (const Link& l : store_.Active("")) active.push_back(l.Token);
  // Four are left: the cues link, both ushers and the second show. That show and the second usher
  // were made at the same instant, so either may head the list.
  EXPECT_EQ(active.size(), 4u);
  EXPECT_TRUE(active[0] == show2.Token || active[0] == usher2.Token) << "newest first";
  EXPECT_EQ(store_.Active("show").size(), 1u);
  EXPECT_EQ(store_.Last().first.Token, show2.Token);
  // A day later every link here has expired. Last still gives the show link, which is what the
  // engineer's page falls back on when no show is active.
  clock_.Advance(24h);
  EXPECT_TRUE(store_.Active("").empty());
  EXPECT_EQ(store_.Last().first.Token, show2.Token) << "valid or not";
}

TEST_F(HandoffStore, UnknownRevokedAndExpiredTokensGiveOneError) {
  Link a = Make({.Kind = "usher", .Name = "Ana", .Grant = kCues});
  Link b = Make({.Kind = "usher", .Name = "Bo", .Grant = kCues});
  auto [revoked, err] = store_.Revoke(b.Token);
  ASSERT_FALSE(err);
  EXPECT_EQ(revoked.Revoked, clock_.Now());
  clock_.Advance(1h);
  // Revoking twice is allowed and keeps the first time, although the clock is an hour further on.
  // Only a token the store doesn't have gives an error.
  EXPECT_EQ(store_.Revoke(b.Token).first.Revoked, revoked.Revoked) << "the first time stays";
  EXPECT_EQ(store_.Revoke("nope").second, ErrEnded);

  // An unknown token and a revoked one give the same error, so whoever holds a dead link can't
  // learn from the answer whether it ever existed.
  for (const std::string& token : {std::string("nope"), b.Token}) {
    auto got = store_.Lookup(token);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), ErrEnded);
  }
  ASSERT_TRUE(store_.Lookup(a.Token));
  // The end is exclusive: at the very instant of Expires the link no longer answers.
  clock_.Advance(a.Expires.Sub(clock_.Now()));  // its exact end
  auto gone = store_.Lookup(a.Token);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), ErrEnded);
  EXPECT_EQ(gone.error().Message(), "this link has expired or been taken back: ask for a new one");
  // Get finds a link whether or not it is still valid, unlike Lookup. The engineer's undo of an
  // ended link's changes depends on that.
  EXPECT_TRUE(store_.Get(a.Token).second) << "still there to show";
}

TEST_F(HandoffStore, CreateAndRevokeAreToldWithTheLockReleased) {
  // What the cloud relay sends when told: the links valid then, read back
  // from the store, as a hook run under its lock couldn't.
  std::vector<std::vector<std::string>> told;
  store_.Changed = [&] {
    std::vector<std::string> now;
    for (const Link& l : store_.Active("")) now.push_back(l.Name);
    told.push_back(std::move(now));
  };
  Link ana = Make({.Kind = "usher", .Name = "Ana", .Grant = kCues});
  // Makes Bo strictly newer than Ana, so the order {"Bo", "Ana"} expected below is certain.
  clock_.Advance(1min);
  Make({.Kind = "usher", .Name = "Bo", .Grant = kCues});
  ASSERT_FALSE(store_.Revoke(ana.Token).second);
  // One call for each of the three changes, and each sees the list as the change left it: Ana's
  // own creation already shows Ana, and her removal no longer does.
  EXPECT_EQ(told, (std::vector<std::vector<std::string>>{{"Ana"}, {"Bo", "Ana"}, {"Bo"}}));
}

TEST_F(HandoffStore, TwoOpenLinksNeverShareALabel) {
  Link usher = Make({.Kind = "usher", .Name = "Usher", .Grant = kCues});
  // The leading space is trimmed before the label is compared, so this is "Usher (usher)" again.
  auto [_, err] = store_.Create({.Kind = "usher", .Name = " Usher", .Grant = kCues}, "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "another open link is already called \"Usher (usher)\": give a name that tells them apart");
  // Another kind is another label; the replaced link and taken-back ones don't count.
  Make({.Kind = "helper", .Name = "Usher", .Grant = kCues});
  // Takes the same label as the open usher link, and passes because Replaces names that link and
  // so leaves it out of the comparison.
  Make({.Kind = "usher", .Name = "Usher", .Grant = kCues, .Replaces = usher.Token});
  store_.Revoke(usher.Token);
  // The one-at-a-time kinds end their predecessor, and a room may have many pages.
  Make({.Kind = "show", .Name = "Ana", .Grant = kCues});
  Make({.Kind = "show", .Name = "Ana", .Grant = kCues});
  Make({.Kind = "room", .Name = "Door", .Room = "Hall", .Grant = kCues});
  Make({.Kind = "room", .Name = "Desk", .Room = "Hall", .Grant = kCues});
  // A show link called "Hall" is no room page, but "Usher" as a volunteer is
  // "Usher (volunteer)": free.
  Make({.Kind = "stream", .Name = "Usher", .Grant = kCues});
}

// Each token has a bucket of five taps that refills at one a second. "t" is no link in the store:
// Allow counts by the string alone and leaves validity to Lookup.
TEST_F(HandoffStore, TapsOneASecondFiveHeld) {
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(store_.Allow("t").first) << i;
  auto [ok, wait] = store_.Allow("t");
  EXPECT_FALSE(ok);
  EXPECT_EQ(wait, 1s);
  clock_.Advance(400ms);
  // 400 ms have put back 0.4 of a tap, so 600 ms are left to wait. A refused tap costs nothing:
  // 600 ms later exactly one is allowed. The wait is rounded to milliseconds because the refill
  // may leave a fraction.
  auto [still, rest] = store_.Allow("t");
  EXPECT_FALSE(still);
  EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(rest), 600ms);
  EXPECT_TRUE(store_.Allow("other").first) << "one bucket per token";
  clock_.Advance(600ms);
  EXPECT_TRUE(store_.Allow("t").first);
  EXPECT_FALSE(store_.Allow("t").first);

  // Taking the link back forgets its bucket.
  Link l = Make({.Kind = "usher", .Name = "Ana", .Grant = kCues});
  for (int i = 0; i < 5; ++i) store_.Allow(l.Token);
  EXPECT_FALSE(store_.Allow(l.Token).first);
  store_.Revoke(l.Token);
  EXPECT_TRUE(store_.Allow(l.Token).first);
}

TEST_F(HandoffStore, Notices) {
  // IDs run across all people from 1: this notice is 1, the six for NORA are 2 to 7 and Sam's is
  // 8. "Nora", "NORA" and "nora" are one person.
  ASSERT_FALSE(store_.Notify("Nora", "call", "Ana called you.", "Ana"));
  clock_.Advance(1min);
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(store_.Notify("NORA", "mics", "m" + std::to_string(i), "Bo"));
  ASSERT_FALSE(store_.Notify("Sam", "call", "x", "Bo"));

  std::vector<Notice> mine = store_.Notices("nora");
  // Seven notices are Nora's, but her list holds the newest five, 7 down to 3, so "m5" comes
  // first.
  ASSERT_EQ(mine.size(), 5u);
  EXPECT_EQ(mine[0].ID, 7);
  EXPECT_EQ(mine[0].Text, "m5");
  EXPECT_EQ(mine[4].ID, 3);

  ASSERT_FALSE(store_.Dismiss("Nora", 7));
  EXPECT_EQ(store_.Dismiss("Sam", 6), ErrNoNotice) << "another person's notice";
  EXPECT_EQ(store_.Dismiss("Nora", 99).Message(), "no such notice");
  // With 7 dismissed the next newest leads her list. The refused calls just above changed nothing:
  // 6 is still there.
  EXPECT_EQ(store_.Notices("Nora")[0].ID, 6);
  EXPECT_EQ(store_.Recent(3).size(), 3u);
  EXPECT_EQ(store_.Recent(3)[1].ID, 7) << "dismissed ones stay in the recent list";

  clock_.Advance(12h);  // the first is 12 h 1 min old, the others exactly 12 h
  // Twelve hours is already too old: the notices aged exactly 12 h are gone along with the older
  // one, from the person's list and the recent one alike.
  EXPECT_TRUE(store_.Notices("Nora").empty());
  EXPECT_TRUE(store_.Recent(100).empty());
}

// A link's notices are the engineer's to read while the link is handed
// out; taken back, they go with it. The copies never carry its token,
// which the file keeps for that.
TEST_F(HandoffStore, ALinksNoticesLeaveTheRecentListWithIt) {
  Link val = Make({.Kind = "show", .Name = "Val", .Grant = kCues});
  Link cy = Make({.Kind = "usher", .Name = "Cy", .Room = "Hall", .Grant = {.Mutes = {{.Path = "/mtx/3/mute"}}}});
  ASSERT_FALSE(store_.Notify("Nora", "mics", "Val muted all the mics.", "Val", val.Token));
  ASSERT_FALSE(store_.Notify("Nora", "call", "Cy pressed Call the band.", "Cy", cy.Token));
  ASSERT_FALSE(store_.Notify("Nora", "stage", "You're on in 5", "Usher, Jo"));

  // Reads the recent texts, newest first, and checks on the way that no copy gives away a token,
  // which would open the link it names.
  auto texts = [&] {
    std::vector<std::string> out;
    for (const Notice& n : store_.Recent(5)) {
      EXPECT_EQ(n.Link, "") << "a copy with the link's token";
      out.push_back(n.Text);
    }
    return out;
  };
  EXPECT_EQ(texts(), (std::vector<std::string>{"You're on in 5", "Cy pressed Call the band.", "Val muted all the mics."}));
  store_.Revoke(val.Token);
  EXPECT_EQ(texts(), (std::vector<std::string>{"You're on in 5", "Cy pressed Call the band."}));
  // From 18:00 to 04:00, the usher link's exact end. The notices are only ten hours old, so what
  // takes Cy's out of the recent list is the link's end and not its age. The one sent without a
  // token belongs to no link and stays.
  clock_.Advance(10h);  // past the usher's own end of the night
  EXPECT_EQ(texts(), (std::vector<std::string>{"You're on in 5"}));
  EXPECT_EQ(store_.Notices("Nora").size(), 3u) << "the person's own notices stay until dismissed";
  for (const Notice& n : store_.Notices("Nora")) EXPECT_EQ(n.Link, "");
  EXPECT_NE(base::ReadFile(store_.File)->find(val.Token + "\""), std::string::npos);
}

TEST_F(HandoffStore, TheFileIsReadBackAndKeptPrivate) {
  Link l = Make({.Kind = "mix", .Name = "Ana", .Phone = "+4712345678", .Grant = {.Mix = "/bus/3"}}, "9876");
  ASSERT_FALSE(store_.Notify("Nora", "call", "hi", "Ana"));
  // Readable and writable by its owner alone: the file holds the tokens that open links, and phone
  // numbers.
  EXPECT_EQ(Mode(store_.File), 0600u);

  // A second store shares no memory with the first, so all it finds here, the PIN check included,
  // came from the file.
  Store again;
  again.File = store_.File;
  again.clock = &clock_;
  EXPECT_EQ(again.Get(l.Token), std::make_pair(l, true));
  EXPECT_TRUE(again.Lookup(l.Token)->CheckPIN("9876"));
  ASSERT_EQ(again.Notices("Nora").size(), 1u);

  // A replaced file is read again.
  Store other;
  other.File = store_.File;
  other.clock = &clock_;
  // Written by another store on the same path. The first one already has the link in memory and
  // must still notice the changed file, or a link taken back elsewhere would go on working here.
  other.Revoke(l.Token);
  EXPECT_FALSE(store_.Lookup(l.Token));
}

TEST_F(HandoffStore, ADamagedFileIsNeverWrittenOver) {
  // Valid JSON cut off in mid-value, as a half-written file would be.
  const std::string damaged = "{\"links\": {\"abc\": ";
  Write("handoffs.json", damaged);
  auto [l, err] = store_.Create({.Kind = "usher", .Name = "Ana", .Grant = kCues}, "");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("handoffs.json"), std::string::npos) << err.Message();
  EXPECT_FALSE(store_.Lookup("abc"));
  EXPECT_NE(store_.Lookup("abc").error(), ErrEnded) << "a read error, not an ended link";
  EXPECT_TRUE(store_.Notify("Nora", "call", "hi", "Ana"));
  EXPECT_TRUE(store_.Revoke("abc").second);
  // Active has no way to report an error and gives an empty list for a file it can't read. Callers
  // that must tell this from "no links" ask Readable as well, as the engineer's pages do.
  EXPECT_TRUE(store_.Active("").empty());
  // None of the creating, notifying or revoking calls above touched the file, so whatever can be
  // saved from it by hand is still there.
  EXPECT_EQ(Read("handoffs.json"), damaged);

  // Mended, it works again.
  Write("handoffs.json", "{\"links\": {}, \"notices\": []}");
  // The same store object recovers by itself once the file parses: the earlier read error isn't
  // remembered.
  EXPECT_FALSE(store_.Create({.Kind = "usher", .Name = "Ana", .Grant = kCues}, "").second);
}

}  // namespace
}  // namespace tovanel::handoff
