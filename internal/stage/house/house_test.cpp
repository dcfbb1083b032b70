// House music on SD card 2 against console values the test sets: the strip
// choice, the set-up's changes and warnings, the card read from the console
// with the cache standing in, the transport, the review check and the cues.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>

#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/house/house.h"

namespace tovanel::stage::house {
namespace {

using Strings = std::vector<std::string>;

// A console that answers the paths it was given (a value and a display
// text), fails every other read, and keeps what was written to it.
class HouseConsole final : public assistant::Console {
 public:
  // Keyed by the exact path. What a test leaves out fails with a plain error instead of an empty
  // value, and that is what makes the card's read fall back to the cache for that key.
  std::map<std::string, console::Value> Answers;
  // Each write as path and value text, in order of arrival. Tests compare the whole list, so an
  // extra write fails them as surely as a wrong one.
  std::vector<std::pair<std::string, std::string>> Written;
  // Counts attempts, not answers: Get raises it before it looks at Frozen or Answers, so a read
  // that fails is counted too.
  std::atomic<int> Reads{0};
  // Takes every read and answers none, as a frozen console does: the
  // client gives up on each with no reply.
  bool Frozen = false;

  base::Result<console::Value> Get(const console::Context&, std::string_view path) override {
    ++Reads;
    // The kind of error matters here. After ErrNoReply the card's read asks for nothing more,
    // while the plain "no answer" below costs one key and the reading goes on. Swapping the two
    // would change the read counts the tests expect.
    if (Frozen) return std::unexpected(console::ErrNoReply);
    if (auto it = Answers.find(std::string(path)); it != Answers.end()) return it->second;
    return std::unexpected(base::NewError("no answer"));
  }
  // Takes every write and echoes the value as the reply. Answers stays as it was, so a later read
  // of the same path gives what the test set: after PLAY is written, the control path still
  // answers STOP.
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value, const console::Value&) override {
    Written.emplace_back(std::string(path), osc::ValueText(value));
    return osc::Message{.Address = std::string(path), .Tags = "", .Args = {value}};
  }
  base::Result<osc::Message> Request(const console::Context&, std::string_view, const osc::Message&) override {
    return std::unexpected(base::NewError("no requests here"));
  }
  bool ReadOnly() const override { return false; }
};

// Two band channels with different jobs. 39 is the first one tried when the auxes are taken, so
// the band holding it moves the choice to 38. 5 is the one that a test names HOUSE, and the one
// left unnamed to show that the band's claim alone keeps a channel from being free.
constexpr const char* kHouseBand =
    "band: Trio\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
    "  - name: Ana\n    sources:\n"
    "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 5}\n"
    "      - {name: Keys, kind: keyboard, port: A.2, channel: 39}\n";

class HouseTest : public stage_test::CacheServiceTest {
 protected:
  HouseTest() : CacheServiceTest("stage-house") {}
  void SetUp() override {
    Use(kHouseBand);
    // The card type is compared as exact text, and without it House, HouseStatus, HouseTransport
    // and ApplyHouse all refuse with ErrNoLiveCard.
    Put("/cards/$type", std::string("WLIVE"));
  }
  void UseConsole() {
    console_ = std::make_shared<HouseConsole>();
    change_->Console = console_;
  }
  // A console with the card and nothing else known, with a change service
  // of its own (no shared model of an earlier case).
  void Reset() {
    // The order matters: the new cache and service must be in place, and svc_ pointed at them,
    // before anything is put. The band stays loaded because svc_ itself is kept, so channels 5 and
    // 39 remain the band's after a reset.
    cache_ = std::make_shared<state::Cache>();
    change_ = std::make_shared<assistant::Service>();
    change_->Cache = cache_;
    // Null in a test that hasn't called UseConsole: the plan then has the cache alone to work
    // from.
    change_->Console = console_;
    svc_.Assistant = change_;
    // Put again because the value from SetUp went with the old cache.
    Put("/cards/$type", std::string("WLIVE"));
  }
  void Name(const std::string& strip, const std::string& name) { Put(strip + "/name", name); }
  // The strip as an applied set-up leaves it, its fader at fdr.
  void SetUpStrip(const std::string& s, double fdr) {
    // These values are the ones a plan compares, so with all of them in place it has no change to
    // offer. Dropping one here would add its path to the changes of each test that starts from a
    // finished strip.
    Put("/cards/wlive/sdlink", std::string("IND"));
    Put("/io/in/CRD/33/mode", std::string("ST"));
    Put("/io/in/CRD/33/name", std::string("HOUSE"));
    Name(s, "HOUSE");
    Put(s + "/in/conn/grp", std::string("CRD"));
    // A number here, while other cases put the text "33": the plan has to take both as the same
    // input.
    Put(s + "/in/conn/in", 33.0);
    Put(s + "/in/set/srcauto", 0.0);
    Put(s + "/main/1/on", 1.0);
    Put(s + "/main/1/lvl", 0.0);
    Put(s + "/fdr", fdr);
    // Muted on purpose, where a fresh set-up would write 0. Together with the caller's fader it
    // shows that a strip already set up keeps its mute and level.
    Put(s + "/mute", 1.0);
  }
  std::shared_ptr<HouseConsole> console_;
};

TEST_F(HouseTest, WithoutTheCardEveryOperationRefusesAndNoCardIsRead) {
  UseConsole();
  // The lower-case "wlive" is among the refused types, so the match on the type minds its case.
  for (std::string type : {"", "NONE", "wlive", "DANTE"}) {
    Put("/cards/$type", type);
    auto plan = House(svc_, {});
    ASSERT_FALSE(plan) << type;
    EXPECT_TRUE(base::Is(plan.error(), ErrNoLiveCard)) << type;
    auto card = HouseStatus(svc_, {});
    ASSERT_FALSE(card);
    EXPECT_TRUE(base::Is(card.error(), ErrNoLiveCard));
    // "dance" is no action at all, yet the error is still the missing card: the card is checked
    // before the action.
    for (std::string action : {"play", "open", "dance"}) {
      auto sent = HouseTransport(svc_, {}, action, 0);
      ASSERT_FALSE(sent) << action;
      EXPECT_TRUE(base::Is(sent.error(), ErrNoLiveCard)) << action;
    }
    auto [none, entry, err] = ApplyHouse(svc_, {}, 0, "");
    EXPECT_TRUE(base::Is(err, ErrNoLiveCard));
    EXPECT_FALSE(none);
  }
  // One console serves all four types, so these totals cover every refusal above. The type comes
  // from the cache, which is why not even one read is spent.
  EXPECT_EQ(console_->Reads.load(), 0);
  EXPECT_TRUE(console_->Written.empty());
}

TEST_F(HouseTest, TheStripIsNamedHouseElseAFreeAuxElseAFreeChannelBelow40) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> values;  // path → text
    bool allNamed;                               // every aux and channels 1-38 named
    std::string want;                            // strip, or the error
    bool fresh;
  };
  const std::string noStrip =
      "no free aux or channel for house music: free one up (no name, no source), or name one HOUSE";
  // Order of choice: a strip named HOUSE in any case, even a musician's, then the lowest free aux,
  // then the highest free channel below 40. Fresh turns on the source and not on the name alone:
  // channel 5 named "house" on card input 34 is still fresh, on input 33 it isn't.
  const std::vector<Case> cases = {
      {"an empty console", {}, false, "/aux/1", true},
      {"a named aux and one with an input", {{"/aux/1/name", "Pads"}, {"/aux/2/in/conn/grp", "A"}}, false, "/aux/3",
       true},
      {"an aux whose input is OFF is free", {{"/aux/1/in/conn/grp", "OFF"}}, false, "/aux/1", true},
      {"house in lower case on a musician's channel",
       {{"/ch/5/name", "house"}, {"/ch/5/in/conn/grp", "CRD"}, {"/ch/5/in/conn/in", "34"}},
       false,
       "/ch/5",
       true},
      {"the same on card input 33",
       {{"/ch/5/name", "house"}, {"/ch/5/in/conn/grp", "CRD"}, {"/ch/5/in/conn/in", "33"}},
       false,
       "/ch/5",
       false},
      {"a named strip is taken before a free aux", {{"/ch/12/name", "House"}}, false, "/ch/12", true},
      {"auxes named: channel 39 is the band's, so 38", {}, true, "/ch/38", true},
      {"channel 38 named too", {{"/ch/38/name", "Spare"}}, true, "/ch/37", true},
  };
  // A reset for each case, or the names put by one would take strips away from the next.
  for (const Case& c : cases) {
    Reset();
    // Names the eight auxes and no channel. The choice then runs down from 39, which the band
    // holds, to 38, and to 37 in the case that names 38 as well.
    if (c.allNamed) {
      for (int n = 1; n <= 8; ++n) Name("/aux/" + std::to_string(n), "Aux");
    }
    for (const auto& [path, text] : c.values) Put(path, text);
    auto plan = House(svc_, {});
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().Message();
    EXPECT_EQ(plan->Strip, c.want) << c.name;
    EXPECT_EQ(plan->Fresh, c.fresh) << c.name;
  }

  // All auxes named and channels 1-39 named or the band's: channel 40 is
  // never taken, empty as it is.
  for (int n = 1; n <= 8; ++n) Name("/aux/" + std::to_string(n), "Aux");
  for (int n = 1; n <= 38; ++n) {
    // Channel 5 stays without a name or source, so what rules it out here is the band's use of it.
    if (n != 5) Name("/ch/" + std::to_string(n), "Ch");
  }
  auto none = House(svc_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), noStrip);

  // A channel on the computer's USB input as the console comes is offered,
  // and the plan says what it replaces; another input is someone's.
  Put("/ch/36/name", "");
  // Channel 36 now has no name but does have a local input, so it isn't free. It has to be ruled
  // out for the two refusals below: once 37 is refused, the search goes on down to 36.
  Put("/ch/36/in/conn/grp", "LCL");
  Put("/ch/37/name", "");
  Put("/ch/37/in/conn/grp", "USB");
  Put("/ch/37/in/conn/in", "5");
  auto usb = House(svc_, {});
  ASSERT_TRUE(usb) << usb.error().Message();
  EXPECT_EQ(usb->Strip, "/ch/37");
  EXPECT_EQ(usb->Warnings,
            std::vector<std::string>{"Ch 37 takes USB.5 now, which nothing in the band uses: house music replaces it."});
  // Same strip and same input group, with the input alone changed from 5 to 1: that is enough to
  // take the offer back.
  Put("/ch/37/in/conn/in", "1");
  EXPECT_EQ(House(svc_, {}).error().Message(), noStrip) << "USB 1 is the Mac's music";
  Put("/ch/37/in/conn/in", "5");
  Put("/ch/37/name", "Laptop");
  EXPECT_EQ(House(svc_, {}).error().Message(), noStrip) << "a named USB channel is someone's";

  // Without a band file nothing counts as the band's: channel 39 is free.
  Use("band: [not a band");
  // The bracket is never closed, so the text doesn't parse as YAML. The plan still succeeds, and
  // 39, with no name and no source in the cache, is reached before the named 38 and 37.
  auto unloaded = House(svc_, {});
  ASSERT_TRUE(unloaded) << unloaded.error().Message();
  EXPECT_EQ(unloaded->Strip, "/ch/39");
}

TEST_F(HouseTest, AFreshStripGetsTheWholeSetUpInOrder) {
  // Of these four, the three that are on each get a change to 0 at the end of the list. Send 4 is
  // off already and gets none: a plan lists differences, not the full state.
  Put("/aux/1/send/3/on", 1.0);
  Put("/aux/1/send/4/on", 0.0);
  Put("/aux/1/main/2/on", 1.0);
  Put("/aux/1/send/MX2/on", 1.0);
  auto plan = House(svc_, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Strip, "/aux/1");
  EXPECT_EQ(plan->Label, "Aux 1");
  EXPECT_TRUE(plan->Fresh);
  EXPECT_FALSE(plan->Ready);
  // Flattened to path and text so that the list compares in one step, order included. Moving a
  // step of the set-up fails the test even when the same values are written.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : plan->Changes) got.emplace_back(c.Path, osc::ValueText(c.Value));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/cards/wlive/sdlink", "IND"}, {"/io/in/CRD/33/mode", "ST"}, {"/io/in/CRD/33/name", "HOUSE"},
      {"/aux/1/name", "HOUSE"},       {"/aux/1/in/conn/grp", "CRD"}, {"/aux/1/in/conn/in", "33"},
      {"/aux/1/in/set/srcauto", "0"}, {"/aux/1/mute", "0"},          {"/aux/1/fdr", "-10"},
      {"/aux/1/main/1/on", "1"},      {"/aux/1/main/1/lvl", "0"},    {"/aux/1/main/2/on", "0"},
      {"/aux/1/send/3/on", "0"},      {"/aux/1/send/MX2/on", "0"}};
  EXPECT_EQ(got, want);
  // The token is worked out from the changes alone, so anyone holding the same list can work it
  // out again. The apply test below relies on that to make a token for another strip.
  EXPECT_EQ(plan->Token, PlanToken(plan->Changes));

  const base::Json j = *plan;
  EXPECT_EQ(j["label"], "Aux 1");
  EXPECT_EQ(j["changes"].size(), want.size());
  // Nothing warns here, yet the key is there as an empty list, so a reader of the JSON can loop
  // over it without checking for it first.
  EXPECT_TRUE(j["warnings"].is_array());
  EXPECT_TRUE(j["card"]["list"].is_array());
  EXPECT_EQ(j["card"].count("problem"), 0u);  // the cache has no SD text: no problem
}

TEST_F(HouseTest, ASetUpStripIsLeftAsItIs) {
  struct Case {
    std::string name;
    std::map<std::string, double> numbers;
    std::map<std::string, std::string> texts;
    Strings want;  // the paths still changed
  };
  // Main 1 is wanted at 0 dB with a small tolerance: -0.03 passes as equal, -0.05 brings one
  // change. A send with no value in the cache counts as off. The card input's name must match
  // HOUSE exactly, although the strip choice accepts "house".
  const std::vector<Case> cases = {
      {"its fader at -25 dB and muted", {}, {}, {}},
      {"main 1 at -0.03 dB", {{"/ch/20/main/1/lvl", -0.03}}, {}, {}},
      {"main 1 at -0.05 dB", {{"/ch/20/main/1/lvl", -0.05}}, {}, {"/ch/20/main/1/lvl"}},
      {"a send the console has not reported, one off", {{"/ch/20/send/2/on", 0}}, {}, {}},
      {"a matrix send on", {{"/ch/20/send/MX8/on", 1}}, {}, {"/ch/20/send/MX8/on"}},
      {"the input as text", {}, {{"/ch/20/in/conn/in", "33"}}, {}},
      {"the card's input named in lower case", {}, {{"/io/in/CRD/33/name", "house"}}, {"/io/in/CRD/33/name"}},
  };
  for (const Case& c : cases) {
    Reset();
    // A ready card with sessions has no problem to report, which keeps the warnings empty for the
    // check below.
    Put("/cards/wlive/2/$stat/sdstate", std::string("READY"));
    Put("/cards/wlive/2/$stat/sessions", 2.0);
    SetUpStrip("/ch/20", -25);
    for (const auto& [path, v] : c.numbers) Put(path, v);
    for (const auto& [path, v] : c.texts) Put(path, v);
    auto plan = House(svc_, {});
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->Strip, "/ch/20") << c.name;
    EXPECT_FALSE(plan->Fresh) << c.name;
    EXPECT_EQ(stage_test::ChangePaths(*plan), c.want) << c.name;
    EXPECT_EQ(plan->Ready, c.want.empty()) << c.name;
    EXPECT_TRUE(plan->Warnings.empty()) << c.name;
    // An empty list has the fixed token "none", so a reviewed plan with nothing to do can still be
    // told from one with changes.
    EXPECT_EQ(plan->Token, c.want.empty() ? "none" : PlanToken(plan->Changes)) << c.name;
  }
}

TEST_F(HouseTest, WarningsAndLocksNeverDecideReadiness) {
  const std::string linked =
      "The SD cards are linked, so card 2 mirrors card 1: this makes them independent. Card 1 keeps recording the "
      "band on 1–32.";
  const std::string follows =
      "The card's input switching follows SD card 2, so playing house music would switch the band's channels to the "
      "card. Set the card's auto input to 1 on the WING.";
  const std::string noSessions = "SD card 2 has no sessions yet: copy a stereo house music session onto it.";
  struct Case {
    std::string name;
    std::map<std::string, std::string> texts;
    bool lock;
    Strings warnings;
    Strings changes;
  };
  // Warnings and changes vary on their own here: linked cards give both, while input switching on
  // card 2 and an empty card give a warning with nothing to change, and those plans are ready.
  // Input switching on card 1 gives neither.
  const std::vector<Case> cases = {
      {"linked cards", {{"/cards/wlive/sdlink", "PAR"}}, false, {linked}, {"/cards/wlive/sdlink"}},
      {"input switching on card 2", {{"/cards/wlive/autoin", "2"}, {"/cards/wlive/auto_play", "ALT"}}, false,
       {follows}, {}},
      {"input switching on card 1", {{"/cards/wlive/autoin", "1"}, {"/cards/wlive/auto_play", "ALT"}}, false, {}, {}},
      {"no sessions", {{"/cards/wlive/2/$stat/sessions", "0"}}, false, {noSessions}, {}},
      {"linked, a lock on the strip",
       {{"/cards/wlive/sdlink", "PAR"}, {"/ch/20/fdr", "0"}},
       true,
       {linked, "Locked, so left alone: channel 20 (the pastor's)"},
       {"/cards/wlive/sdlink"}},
  };
  for (const Case& c : cases) {
    Reset();
    Put("/cards/wlive/2/$stat/sdstate", std::string("READY"));
    Put("/cards/wlive/2/$stat/sessions", std::string("4"));
    SetUpStrip("/ch/20", -25);
    for (const auto& [path, v] : c.texts) Put(path, v);
    if (c.lock) {
      // The lock drops the change on main 3 and keeps the one on the card link, which lies outside
      // the strip. Its note comes after the plan's own warning, in the order keepUnlocked appends
      // them. Reset gives each case a new service, so the lock doesn't reach a later one.
      auto store = std::make_shared<locks::Store>();
      ASSERT_FALSE(store->Add({.Target = "/ch/20", .Reason = "the pastor's"}).second);
      change_->Locks = assistant::LocksOf(store);
      Put("/ch/20/main/3/on", 1.0);  // a change, but on the locked strip
    }
    auto plan = House(svc_, {});
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->Warnings, c.warnings) << c.name;
    EXPECT_EQ(stage_test::ChangePaths(*plan), c.changes) << c.name;
    // Ready is taken from what the lock filter leaves. A plan whose changes were all locked would
    // count as ready too, with the notes to say why nothing is offered.
    EXPECT_EQ(plan->Ready, c.changes.empty()) << c.name;
  }
}

TEST_F(HouseTest, TheCardsProblemBySDText) {
  struct Case {
    std::string sd, sessions, problem;
  };
  // The SD text is looked at before the session count: NONE with 0 sessions reports the missing
  // card, and no text at all reports nothing, even with 0 sessions. A text without wording of its
  // own is quoted with its outer spaces trimmed, so "  ERROR " reads as ERROR.
  const std::vector<Case> cases = {
      {"READY", "0", "SD card 2 has no sessions yet: copy a stereo house music session onto it."},
      {"READY", "3", ""},
      {"", "0", ""},
      {"NONE", "0",
       "There's no SD card in slot 2: put in one with a stereo house music session before the doors open."},
      {"PROTECT", "2", "SD card 2 is write-protected. It still plays."},
      {"FULL", "2", "SD card 2 says FULL: check it before the doors open."},
      {"  ERROR ", "2", "SD card 2 says ERROR: check it before the doors open."},
  };
  for (const Case& c : cases) {
    // No reset is needed between cases, since each one overwrites both values.
    Put("/cards/wlive/2/$stat/sdstate", c.sd);
    Put("/cards/wlive/2/$stat/sessions", c.sessions);
    auto card = HouseStatus(svc_, {});
    ASSERT_TRUE(card) << card.error().Message();
    EXPECT_EQ(card->Problem, c.problem) << c.sd;
    const base::Json j = *card;
    EXPECT_EQ(j.contains("problem"), !c.problem.empty()) << c.sd;
  }
}

TEST_F(HouseTest, TheSessionListTakesNamesElseIdentifiers) {
  struct Case {
    std::string names, ids;
    Strings want;
  };
  // Names and identifiers are paired by position, and a blank name takes the identifier in its
  // place: "Intro, ,Outro" with "1, 2, 3" gives Intro, 2, Outro. Where both are blank, the entry
  // stays empty if a later one has text, so that one keeps its position, and is dropped at the end
  // of the list.
  const std::vector<Case> cases = {
      {"Intro, ,Outro", "1, 2, 3", {"Intro", "2", "Outro"}},
      {"", "1,2,3", {"1", "2", "3"}},
      {"  ", " ", {}},
      {"Intro,Outro,Encore", "1", {"Intro", "Outro", "Encore"}},
      {"Intro,,", "1", {"Intro"}},
      {"A,,", "1,, 3", {"A", "", "3"}},
  };
  for (const Case& c : cases) {
    Put("/cards/wlive/2/$stat/snamelist", c.names);
    Put("/cards/wlive/2/$stat/sessionlist", c.ids);
    auto card = HouseStatus(svc_, {});
    ASSERT_TRUE(card);
    EXPECT_EQ(card->List, c.want) << c.names << " / " << c.ids;
  }

  // A blank text gives no items, but a lone comma gives two empty ones. splitList keeps empty
  // items at the end, so the dropping seen above happens when names and identifiers are joined.
  const std::vector<std::pair<std::string, Strings>> splits = {
      {"", {}}, {"   ", {}}, {"a", {"a"}}, {" a , b ", {"a", "b"}}, {"a,  ,b", {"a", "", "b"}}, {",", {"", ""}}};
  for (const auto& [text, want] : splits) EXPECT_EQ(splitList(text), want) << text;
}

TEST_F(HouseTest, TheCardIsReadFromTheConsoleWithTheCacheStandingIn) {
  UseConsole();
  const std::string at = "/cards/wlive/2/";
  // Each answer is a value and its display text. The display text wins when there is one, trimmed:
  // 83000 with "0:01:23" reads as 0:01:23. With an empty display text the value is used, as for
  // the sessions below.
  console_->Answers[at + "$stat/state"] = {osc::Value(std::string("PLAY")), " PLAY "};
  console_->Answers[at + "$stat/etime"] = {osc::Value(83000.0f), "0:01:23"};
  console_->Answers[at + "$stat/sessions"] = {osc::Value(int32_t{3}), ""};
  console_->Answers[at + "$stat/sessionpos"] = {osc::Value(int32_t{2}), "2.5"};
  Put(at + "$stat/sdstate", std::string(" PROTECT"));  // the console does not answer: the cache's
  Put(at + "$stat/sessionlen", std::string("0:04:00"));
  // Differs from the console's 3 on purpose, to show that the cache gives way wherever the console
  // answers.
  Put(at + "$stat/sessions", 9.0);
  Put(at + "cfg/playmode", std::string("LOOP"));
  auto card = HouseStatus(svc_, {});
  ASSERT_TRUE(card) << card.error().Message();
  EXPECT_EQ(card->State, "PLAY");
  EXPECT_EQ(card->Elapsed, "0:01:23");
  EXPECT_EQ(card->Sessions, 3);  // the console's value as text
  // The value 2 isn't used in its place: a display text that is there but can't be read as a whole
  // number gives 0.
  EXPECT_EQ(card->Session, 0);   // its display text is no whole number
  EXPECT_EQ(card->SD, "PROTECT");
  EXPECT_EQ(card->Length, "0:04:00");
  EXPECT_EQ(card->Mode, "LOOP");
  EXPECT_EQ(card->Problem, "SD card 2 is write-protected. It still plays.");
  // The console answers four paths and is still asked nine times, so a plain failure on one key
  // doesn't end the reading.
  EXPECT_EQ(console_->Reads.load(), 9);
}

// With the console known gone each read of the card would wait out its
// time: the card and the set-up's plan answer from the copy, say so, and
// ask the console nothing.
TEST_F(HouseTest, WithTheConsoleGoneTheCardIsTheCopySaidAsSuch) {
  UseConsole();
  const std::string at = "/cards/wlive/2/";
  // The console says PLAY and the cache STOP, so the state alone tells which of the two was used.
  console_->Answers[at + "$stat/state"] = {osc::Value(std::string("PLAY")), "PLAY"};
  Put(at + "$stat/state", std::string("STOP"));
  Put(at + "$stat/sdstate", std::string("READY"));
  change_->Gone = [] { return true; };

  auto card = HouseStatus(svc_, {});
  ASSERT_TRUE(card) << card.error().Message();
  EXPECT_EQ(card->State, "STOP") << "the copy's";
  EXPECT_EQ(card->Copy, kCardCopy);
  base::Json j;
  to_json(j, *card);
  EXPECT_EQ(j["copy"], kCardCopy);
  auto plan = House(svc_, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  ASSERT_TRUE(plan->Card);
  EXPECT_EQ(plan->Card->State, "STOP");
  // Exactly one: the plan carries the card and its own warnings, and the note on the copy must not
  // be listed twice.
  EXPECT_EQ(std::count(plan->Warnings.begin(), plan->Warnings.end(), std::string(kCardCopy)), 1);
  EXPECT_EQ(console_->Reads.load(), 0) << "the console was asked";

  // Gone is asked afresh on each call, so the same service goes back to the console as soon as
  // this says false.
  change_->Gone = [] { return false; };
  card = HouseStatus(svc_, {});
  ASSERT_TRUE(card) << card.error().Message();
  EXPECT_EQ(card->State, "PLAY") << "the console's, once it answers";
  EXPECT_EQ(card->Copy, "");
  // j still holds the first card with its "copy" key, so the check below passes when to_json
  // replaces the whole object and would fail if it just filled in keys.
  to_json(j, *card);
  EXPECT_FALSE(j.contains("copy"));
}

// A console that stops answering before the monitor knows it's gone: the
// card asks it once, not once per key, and says the rest is the copy.
TEST_F(HouseTest, AConsoleThatStoppedAnsweringIsAskedOnce) {
  UseConsole();
  console_->Frozen = true;
  const std::string at = "/cards/wlive/2/";
  Put(at + "$stat/state", std::string("PLAY"));
  Put(at + "$stat/sdstate", std::string("READY"));
  Put(at + "$stat/sessions", 2.0);
  // The monitor still believes the console is there, so the first read has to find out by getting
  // no reply.
  change_->Gone = [] { return false; };

  auto card = HouseStatus(svc_, {});
  ASSERT_TRUE(card) << card.error().Message();
  // After one unanswered read the remaining keys come from the cache. Without that stop the caller
  // would wait once for every key.
  EXPECT_EQ(console_->Reads.load(), 1);
  EXPECT_EQ(card->State, "PLAY") << "the copy's";
  EXPECT_EQ(card->Sessions, 2);
  EXPECT_EQ(card->Copy, kCardCopy);

  auto plan = House(svc_, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  // The silence isn't remembered between calls: the plan tries the console again, at the cost of
  // one read.
  EXPECT_EQ(console_->Reads.load(), 2) << "one more for the set-up's card";
  EXPECT_EQ(std::count(plan->Warnings.begin(), plan->Warnings.end(), std::string(kCardCopy)), 1);
}

TEST_F(HouseTest, TransportSendsOneValueToCardTwo) {
  UseConsole();
  const std::string control = "/cards/wlive/2/$ctl/control", open = "/cards/wlive/2/$ctl/opensession";
  console_->Answers[control] = {osc::Value(std::string("STOP")), ""};
  console_->Answers[open] = {osc::Value(int32_t{0}), ""};
  struct Case {
    std::string action;
    int64_t session;
    std::string path, value;  // written; none when the error is set
    std::string error;
  };
  // Sessions 1 and 100 are the ends of the range, 0 and 101 just outside it. The session counts
  // for "open" alone, so "pause" with 7 goes through. Actions mind their case, and an unknown one
  // is quoted back with its inner quotes escaped.
  const std::vector<Case> cases = {
      {"play", 0, control, "PLAY", ""},
      {"pause", 7, control, "PPAUSE", ""},
      {"stop", 0, control, "STOP", ""},
      {"open", 1, open, "1", ""},
      {"open", 100, open, "100", ""},
      {"open", 0, "", "", "choose a session on SD card 2"},
      {"open", 101, "", "", "choose a session on SD card 2"},
      {"OPEN", 1, "", "", "\"OPEN\": play, pause, stop or open"},
      {"", 1, "", "", "\"\": play, pause, stop or open"},
      {"pl\"ay", 1, "", "", "\"pl\\\"ay\": play, pause, stop or open"},
  };
  for (const Case& c : cases) {
    // The console is shared by the cases, so earlier writes must go before the list can be
    // compared whole.
    console_->Written.clear();
    auto card = HouseTransport(svc_, {}, c.action, c.session);
    if (!c.error.empty()) {
      ASSERT_FALSE(card) << c.action;
      EXPECT_EQ(card.error().Message(), c.error);
      EXPECT_TRUE(console_->Written.empty()) << c.action;
      continue;
    }
    ASSERT_TRUE(card) << c.action << ": " << card.error().Message();
    // The list holds a single pair: a transport action that also touched another leaf would fail
    // here.
    const std::vector<std::pair<std::string, std::string>> want = {{c.path, c.value}};
    EXPECT_EQ(console_->Written, want) << c.action;
  }
}

TEST_F(HouseTest, AnApplyOfAnotherReviewWritesNothing) {
  UseConsole();
  auto plan = House(svc_, {});
  ASSERT_TRUE(plan) << plan.error().Message();
  const auto n = static_cast<int64_t>(plan->Changes.size());
  // The same number of changes on another strip: only the token tells.
  HousePlan other = *plan;
  // A copy of the plan with one path altered, so the count is still n. This is the case that a
  // check on the count alone would let through.
  other.Changes.front().Path = "/aux/2/name";
  struct Case {
    std::string name;
    std::optional<int64_t> expect;
    std::string token;
  };
  // Both checks apply when both are sent: a count of 0 is refused even with the right token. An
  // empty token counts as not sent, so in the first case the count alone refuses.
  const std::vector<Case> cases = {
      {"one change fewer", n - 1, ""},
      {"a count of none", 0, plan->Token},
      {"as many on another strip", n, PlanToken(other.Changes)},
      {"a token alone, of another plan", std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    // A stale review hands back neither plan nor entry, so the caller has to ask for a new plan
    // before trying again.
    auto [fresh, entry, err] = ApplyHouse(svc_, {}, c.expect, c.token);
    EXPECT_TRUE(base::Is(err, ErrStale)) << c.name << ": " << err.Message();
    EXPECT_FALSE(fresh) << c.name;
    EXPECT_FALSE(entry) << c.name;
  }
  EXPECT_TRUE(console_->Written.empty());
}

TEST(HouseCues, ThreeCuesFromTheNameTable) {
  const auto cues = HouseCues("/aux/5");
  ASSERT_EQ(cues.size(), 3u);
  // begin and end come from two separate calls, which is valid as long as HouseCueNames gives the
  // same lasting table each time. Returning a new container per call would break this range.
  const Strings names(HouseCueNames().begin(), HouseCueNames().end());
  EXPECT_EQ(names, (Strings{"Walk-in music", "Band on", "Walk-out music"}));
  struct Want {
    std::string style, color;
    int64_t fade;
    size_t steps;
  };
  // The two music cues leave the fade to the 3000 ms of the cue. The timed one has 0 there,
  // because its 18 steps carry the fade themselves.
  const std::vector<Want> want = {{"snap", "emerald", 3000, 2}, {"timed", "amber", 0, 18}, {"snap", "violet", 3000, 2}};
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].Name, names[i]);
    EXPECT_EQ(cues[i].Style, want[i].style) << names[i];
    EXPECT_EQ(cues[i].Color, want[i].color) << names[i];
    EXPECT_EQ(cues[i].FadeMs, want[i].fade) << names[i];
    EXPECT_EQ(cues[i].Steps.size(), want[i].steps) << names[i];
    const base::Json j = cues[i];
    // A fade of 0 is left out of the JSON, not written as 0.
    EXPECT_EQ(j.contains("fade_ms"), want[i].fade != 0) << names[i];
  }
  const std::string control = "/cards/wlive/2/$ctl/control";
  // The first and last cue both start the card and bring the fader to -10, the level a fresh
  // set-up gives the strip.
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(osc::ValueText(cues[i].Steps[0].Value), "PLAY");
    EXPECT_EQ(cues[i].Steps[0].Path, control);
    EXPECT_EQ(cues[i].Steps[1].Path, "/aux/5/fdr");
    EXPECT_EQ(osc::ValueText(cues[i].Steps[1].Value), "-10");
    EXPECT_EQ(cues[i].Steps[1].At, 0);
  }
  const auto& fade = cues[1].Steps;
  // Sixteen steps, 5 dB and 250 ms apart: step 0 is -10 at 0 ms, step 15 is -85 at 3750 ms. The
  // step to -144 follows at 4000 ms.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(fade[i].Path, "/aux/5/fdr");
    EXPECT_EQ(osc::ValueText(fade[i].Value), std::to_string(-10 - 5 * i)) << i;
    EXPECT_EQ(fade[i].At, 250 * i) << i;
  }
  EXPECT_EQ(fade[16].Path, "/aux/5/fdr");
  EXPECT_EQ(osc::ValueText(fade[16].Value), "-144");
  EXPECT_EQ(fade[16].At, 4000);
  EXPECT_EQ(fade[17].Path, control);
  EXPECT_EQ(osc::ValueText(fade[17].Value), "STOP");
  // 50 ms after the fader reaches the bottom, so the card stops once the strip is already down.
  EXPECT_EQ(fade[17].At, 4050);
  const base::Json step = fade[17];
  EXPECT_EQ(step, base::Json::parse(R"({"path": "/cards/wlive/2/$ctl/control", "value": "STOP", "at_ms": 4050})"));

  const auto mac = MacHouseCues("/ch/40");
  ASSERT_EQ(mac.size(), 3u);
  // One step fewer than the card's cues in each place, as there is no card to play or stop. The
  // fade keeps its 16 steps and the one to -144, which makes 17.
  const std::vector<size_t> steps = {1, 17, 1};
  for (size_t i = 0; i < mac.size(); ++i) {
    EXPECT_EQ(mac[i].Name, names[i]);
    EXPECT_EQ(mac[i].Style, want[i].style);
    EXPECT_EQ(mac[i].FadeMs, want[i].fade);
    ASSERT_EQ(mac[i].Steps.size(), steps[i]) << names[i];
    for (const HouseStep& s : mac[i].Steps) EXPECT_EQ(s.Path, "/ch/40/fdr");
  }
  EXPECT_EQ(osc::ValueText(mac[1].Steps.back().Value), "-144");
}

TEST(HouseLabels, StripLabelsAndUSBWords) {
  // The label takes the kind and number from the start of the path, so a leaf such as /ch/7/fdr
  // works as well. Anything that is neither aux nor channel comes out as "Ch 0" and not as an
  // error.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"/aux/3", "Aux 3"}, {"/ch/39", "Ch 39"}, {"/ch/7/fdr", "Ch 7"}, {"/bus/2", "Ch 0"}, {"", "Ch 0"}};
  for (const auto& [path, want] : labels) EXPECT_EQ(stripLabel(path), want) << path;
  // The flag asks for the stereo pair, named by the given input and the next one: 3 gives 3–4, and
  // without the flag just 3.
  EXPECT_EQ(usbWords(1, true), "USB 1–2");
  EXPECT_EQ(usbWords(3, true), "USB 3–4");
  EXPECT_EQ(usbWords(3, false), "USB 3");
}

}  // namespace
}  // namespace tovanel::stage::house
