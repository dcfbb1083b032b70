/*
 * Runs the phone record on a fake clock and checks how a name becomes words, how long a phone
 * counts as connected, how long it is remembered, which meter stream survives, and how band mixes
 * are found by person. Several tests write through one name and read through another bound to the
 * same object, as two servers sharing a record would. Time moves only through clock.Advance, so an
 * expectation depends on the sum of the steps before it.
 */
#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/phones/phones.h"

namespace tovanel::phones {
namespace {

// ---- Phones seen ----

TEST(PhonesSeen, WordsForAPhone) {
  struct Case {
    std::string name, words;
  } cases[] = {
      {"Ana", "Ana's phone"},      {"Chris", "Chris' phone"}, {"JAMES", "JAMES's phone"},
      {"  Bo  ", "Bo's phone"},    {"   ", "a paired phone"}, {"", "a paired phone"},
  };
  // Names are trimmed before the ending is chosen, so three spaces give the fallback. A lower-case
  // s at the end takes a bare apostrophe (Chris' phone), a capital S doesn't (JAMES's phone).
  for (const auto& c : cases) EXPECT_EQ(PhoneWords(c.name, "a paired phone"), c.words) << c.name;
}

TEST(PhonesSeen, ConnectedForTwoMinutesKeptForAnHour) {
  base::FakeClock clock;
  Phones live;
  Phones& show = live;  // a planning show's server holds the live one's record
  live.clock = &clock;
  show.PhoneSeen("old", "Ola");
  clock.Advance(std::chrono::minutes(2));
  show.PhoneSeen("kept", "Kim");
  // "old" was seen 61 minutes before these visits, "kept" 59.
  clock.Advance(std::chrono::minutes(59));
  live.PhoneSeen("b", "Ana");
  live.PhoneSeen("a", "Ana");
  live.PhoneSeen("z", "");
  live.PhoneSeen("b", " ");  // keeps its name
  live.PhoneSeen("", "nobody");
  auto seen = live.PhonesSeen();
  EXPECT_EQ(seen.count("old"), 0u);
  EXPECT_EQ(seen.count("kept"), 1u);
  EXPECT_EQ(seen["b"].Name, "Ana");
  EXPECT_EQ(seen.count(""), 0u);

  // The steps add up to 0, 119 and 120 seconds after the last visits: a phone still counts at 119
  // and no longer at 120. "kept", seen 59 minutes earlier, is in the record but not in this list.
  struct Case {
    int advance;  // seconds on from the last step
    std::vector<std::string> words;
  } cases[] = {{0, {"Ana's phone", "Ana's phone", "a phone with a link"}},
               {119, {"Ana's phone", "Ana's phone", "a phone with a link"}},
               {1, {}}};
  for (const auto& c : cases) {
    clock.Advance(std::chrono::seconds(c.advance));
    std::vector<std::string> words;
    for (const Connected& p : show.PhonesNow()) words.push_back(p.Words);
    EXPECT_EQ(words, c.words) << c.advance;
    EXPECT_EQ(show.PhonesConnected(), static_cast<int>(c.words.size())) << c.advance;
  }
  // A visit without a name brings the phone back as connected under the name the record still
  // holds.
  live.PhoneSeen("a", "");
  show.ForgetPhone("b");
  auto now = live.PhonesNow();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0], (Connected{.Words = "Ana's phone", .Token = "a"}));
  show.ForgetPhone("a");
  EXPECT_EQ(live.PhonesConnected(), 0);
}

// Each phone keeps one meter stream: a newer one cancels the older, and a
// stale release leaves the newer registration alone. A planning show's
// server holds the live one's record, so a stream opened through it counts
// as the phone's too.
TEST(PhoneStreams, OnePhoneMeterStreamEach) {
  Phones live;
  Phones& show = live;
  std::vector<std::string> cancelled;
  auto cancel = [&](std::string name) { return [&cancelled, name] { cancelled.push_back(name); }; };

  auto releaseA1 = live.OnePhoneMeterStream("phoneA", cancel("A1"));
  auto releaseB1 = live.OnePhoneMeterStream("phoneB", cancel("B1"));
  EXPECT_TRUE(cancelled.empty()) << "another phone's stream stays";
  auto releaseA2 = show.OnePhoneMeterStream("phoneA", cancel("A2"));
  EXPECT_EQ(cancelled, std::vector<std::string>{"A1"});
  releaseA1();  // A1 ends after A2 replaced it
  // A3 has to cancel A2. Had releaseA1 removed the entry by token alone, A2 would have gone
  // unregistered and run on beside A3.
  auto releaseA3 = live.OnePhoneMeterStream("phoneA", cancel("A3"));
  EXPECT_EQ(cancelled, (std::vector<std::string>{"A1", "A2"})) << "the stale release kept A2 registered";
  releaseA3();
  releaseB1();
  auto releaseA4 = live.OnePhoneMeterStream("phoneA", cancel("A4"));
  (void)live.OnePhoneMeterStream("phoneB", cancel("B2"));
  EXPECT_EQ(cancelled, (std::vector<std::string>{"A1", "A2"})) << "released streams are not cancelled again";
  releaseA2();
  releaseA4();
}

TEST(PhoneSeen, NamesTrimmedAndAnHourKept) {
  base::FakeClock clock;
  Phones phones;
  phones.clock = &clock;
  phones.PhoneSeen("", "nobody");
  phones.PhoneSeen("a", "  Ana ");
  phones.PhoneSeen("b", "Bo");
  // Phone a comes back at minute 50. At minute 70 it was last seen 20 minutes ago, but b 70, so b
  // alone drops out.
  clock.Advance(std::chrono::minutes(50));
  phones.PhoneSeen("a", "   ");
  auto seen = phones.PhonesSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen["a"].Name, "Ana") << "a blank name keeps the one before";
  clock.Advance(std::chrono::minutes(20));
  seen = phones.PhonesSeen();
  EXPECT_EQ(seen.size(), 1u) << "b not seen for over an hour";
}

TEST(BandMixes, MixesOfIgnoresCaseAndNoMixWords) {
  std::vector<BandMix> mixes = {{"Nora", "Nora's mix", "/bus/3"}, {"nora", "Nora wedge", "/mtx/2"},
                                {"Sam", "Sam's mix", "/bus/4"}};
  auto [paths, names] = MixesOf(mixes, "  NORA ");
  EXPECT_EQ(paths, (std::vector<std::string>{"/bus/3", "/mtx/2"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Nora's mix", "Nora wedge"}));
  // A blank name matches no mix, rather than matching them all.
  EXPECT_TRUE(MixesOf(mixes, "  ").first.empty());
  EXPECT_TRUE(MixesOf(mixes, "Ana").first.empty());
  EXPECT_EQ(NoMixWords(" "), "a band member's phone changes only one person's monitor mix: choose whose");
  EXPECT_EQ(NoMixWords("Ana "),
            "Ana  doesn't have a monitor mix of their own yet, so a band member's phone would change nothing");
}

}  // namespace
}  // namespace tovanel::phones
