/*
 * Pins down how names on a console are read: which person a label stands for, when two spellings
 * are one person, and what a mix is for. Most tests are tables of input and expected answer, with
 * the input printed on failure. The later ones build on the earlier: ChannelPeople gathers names
 * through PersonIn, GuessMix takes such a list of known people, and the mix typer puts hand-set
 * types and the band file ahead of the guess. The LabelMemo tests cover the cache that goes
 * between labels and PersonIn.
 */
#include "internal/stage/people.h"

#include <gtest/gtest.h>

#include "internal/stage/labelmemo.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/service.h"

namespace tovanel::stage {
namespace {

TEST(People, PersonIn) {
  // An empty answer means that no person was read. Small differences decide: ELIN.IEM gives Elin,
  // but ELIN IEM with a blank gives nobody, and so does ELIN.MARSH. Tobi is read from "Tobi Vox",
  // while "tobi" in small letters is not taken for a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tobi Vox", "Tobi"},
      {"Tobi Keys 2", "Tobi"},
      {"Pastor Bram Lav", "Pastor Bram"},
      {"Rev. Dr. Elin Marsh", ""},
      {"Kick In", ""},
      {"Lead Vox", ""},
      {"tobi", ""},
      {"DJ Rafa", ""},
      {"ELIN.IEM", "Elin"},
      {"ELIN IEM", ""},
      {"ELIN.MARSH", ""},
      {"O'Hara Gtr", "O'Hara"},
      {"Greta-Ines", "Greta Ines"},
      {"PASTOR", "Pastor"},
      {"Bram Pastor", "Bram Pastor"},
      {"PASTOR BRAM.IEM", ""},
      {"Choir Petra", ""},
      {"Émile (Vox)", "Émile"},
      {"Merch", ""},
      {"Catering Bar", ""},
      {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(PersonIn(name), want) << name;

  EXPECT_TRUE(NameWord("Ed"));
  EXPECT_TRUE(NameWord("Åsa"));
  EXPECT_FALSE(NameWord("TOBI"));
  EXPECT_FALSE(NameWord("Tobi2"));
  EXPECT_TRUE(IsLetters("ÅSA"));
  EXPECT_FALSE(IsLetters(""));
  // The blank and the bracket next to each other, and the bracket at the end, leave no empty words
  // behind.
  EXPECT_EQ(NameTokens("Tobi.IEM (L)"), (std::vector<std::string>{"Tobi", "IEM", "L"}));
}

TEST(People, SamePersonAndFind) {
  // A shorter name matches a longer one that starts with it, but two letters are too few: Mar and
  // Mara are one person, Ed and Edvin are not. Ines and Inez part at the last letter. A title with
  // different names after it does not match, nor does a title and name against the name alone.
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"Tobi", "Tobias", true},         {"Rafa", "Rafael", true},      {"Mar", "Mara", true},
      {"Ed", "Edvin", false},           {"Ines", "Inez", false},       {"Pastor Bram", "Pastor Wren", false},
      {"Pastor Bram", "pastor bram", true}, {"Pastor Bram", "Bram", false}, {"", "Tobi", false},
      {"tobi vox", "TOBI", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePerson(c.a, c.b), c.want) << c.a << " / " << c.b;

  KnownPeople known;
  known.Add("Tobias");
  // SamePerson holds for TOBI and Tobias, yet both go in: Add drops only a name equal to an entry
  // but for case, as with "tobias" next.
  known.Add("TOBI");
  known.Add("tobias");
  EXPECT_EQ(known.Names(), (std::vector<std::string>{"Tobias", "TOBI"}));
  // TOBI wins although Tobias was added first, because an entry equal but for case is looked for
  // before a similar one. "Tob" equals neither, so it gets the first similar entry, Tobias.
  EXPECT_EQ(known.Find("tobi"), "TOBI");
  EXPECT_EQ(known.Find("Tob"), "Tobias");
  EXPECT_EQ(known.Find(""), "");
  EXPECT_EQ(known.Find("Wren"), "");
  known.Add("");
  EXPECT_EQ(known.Names().size(), 2u) << "an empty name counts as there once the list holds any";
}

TEST(People, ChannelPeople) {
  band::File f;
  // Praise Team is a group and is left out of the people.
  f.Musicians = {{.Name = "Tobias"}, {.Name = "Praise Team"}};
  const assistant::Model m = assistant::Build(assistant::Values{
      {"/ch/1/name", std::string("Tobi Vox")}, {"/ch/2/name", std::string("Elin Gtr")},
      {"/aux/1/name", std::string("Bram Keys")}, {"/bus/1/name", std::string("Wren")}});
  LabelPersons persons;
  // Tobi from the first channel is already known as Tobias and adds nobody, and Wren is missing
  // because bus names are not read. Without the band file, below, the label's own spelling Tobi is
  // kept.
  EXPECT_EQ(ChannelPeople(m, &f, persons).Names(), (std::vector<std::string>{"Tobias", "Elin", "Bram"}));
  EXPECT_EQ(ChannelPeople(m, nullptr, persons).Names(), (std::vector<std::string>{"Tobi", "Elin", "Bram"}));
}

// A service's memo answers from what that service saw; another service's
// has seen nothing.
TEST(LabelMemo, EachServiceKeepsItsOwn) {
  Service a, b;
  // Makes a callback that returns a fixed word, so the result tells which callback filled the
  // memo. Seeing "again" would mean that a remembered answer was worked out anew.
  auto answer = [](const char* word) { return [word] { return std::string(word); }; };
  EXPECT_EQ(LabelPersonsOf(a).Of("Tobi Vox", answer("a's")), "a's");
  EXPECT_EQ(LabelPersonsOf(a).Of("Tobi Vox", answer("again")), "a's");
  EXPECT_EQ(LabelPersonsOf(b).Of("Tobi Vox", answer("b's")), "b's");
  EXPECT_EQ(LabelPersonsOf(a).Of("Tobi Vox", answer("again")), "a's");
}

TEST(LabelMemo, RemembersEachLabelsAnswerUntilTheBound) {
  LabelMemo<std::string> memo;
  // Counts the calls of the callback: a remembered label leaves it unchanged, a new one raises it
  // by one.
  int made = 0;
  auto of = [&](const std::string& label) {
    return memo.Of(label, [&] {
      ++made;
      return "<" + label + ">";
    });
  };
  struct Case {
    const char* label;
    const char* want;
    int made;  // answers worked out so far
  };
  // Labels are kept apart exactly as written: another case, a blank at the end and the empty label
  // each count as new, so five lookups make four answers.
  const std::vector<Case> cases = {
      {"Kick", "<Kick>", 1}, {"Kick", "<Kick>", 1}, {"kick", "<kick>", 2}, {"", "<>", 3}, {"Kick ", "<Kick >", 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(of(c.label), c.want) << c.label;
    EXPECT_EQ(made, c.made) << c.label;
  }
  // Enough different labels to pass the memo's bound, whatever was remembered before them.
  for (int i = 0; i < 5000; ++i) of("label " + std::to_string(i));
  const int before = made;
  EXPECT_EQ(of("Kick"), "<Kick>");
  EXPECT_EQ(made, before + 1) << "past the bound the memo forgot and works the answer out again";
}

TEST(People, GuessMix) {
  // Three lists of known people, since the same mix name can be guessed differently depending on
  // who is known.
  KnownPeople nobody, elin, bram;
  elin.Add("Elin");
  bram.Add("Bram");
  // Rows to compare in pairs. A bus named Bram is a group while nobody is known, and Bram's iem
  // once he is; a mtx with that name is his either way. Hall is fx on a bus and a room on a mtx.
  // ELIN.IEM on a bus keeps its capitals until a known Elin supplies the spelling. Bar is a room,
  // but Barbara is a person, so room words must match as whole words.
  struct Case {
    std::string kind;
    int num;
    std::string name;
    const KnownPeople* known;
    MixGuess want;
  } cases[] = {
      {"bus", 3, "ELIN.IEM", &nobody, {"iem", "ELIN", "named ELIN.IEM"}},
      {"bus", 3, "ELIN.IEM", &elin, {"iem", "Elin", "named ELIN.IEM"}},
      {"bus", 3, "Bram.PHONES", &nobody, {"headphones", "Bram", "named Bram.PHONES"}},
      {"main", 1, "", &nobody, {"house", "", "the console's main mix"}},
      {"main", 2, "", &nobody, {"house", "", "one of the console's mains"}},
      {"main", 1, "Stream", &nobody, {"stream", "", "named Stream"}},
      {"main", 3, "Choir Wedge", &nobody, {"house", "", "named Choir Wedge"}},
      {"main", 2, "Elin IEM", &elin, {"iem", "Elin", "named Elin IEM"}},
      {"main", 2, "ELIN.IEM", &nobody, {"iem", "Elin", "named ELIN.IEM"}},
      {"bus", 5, "  ", &nobody, {"unknown", "", "no name"}},
      {"bus", 6, "Vocal Verb", &nobody, {"fx", "", "named Vocal Verb"}},
      {"mtx", 2, "Hall", &nobody, {"room", "", "named Hall"}},
      {"mtx", 2, "Echo", &nobody, {"room", "", "named Echo"}},
      {"mtx", 2, "Delay", &nobody, {"house", "", "named Delay"}},
      {"bus", 2, "Hall", &nobody, {"fx", "", "named Hall"}},
      {"mtx", 1, "House Music", &nobody, {"unknown", "", "named House Music"}},
      {"bus", 7, "Walk-in Music PA", &nobody, {"group", "", "named Walk-in Music PA"}},
      {"mtx", 4, "Bram", &nobody, {"iem", "Bram", "named for Bram"}},
      {"bus", 8, "Bram", &nobody, {"group", "", "named Bram"}},
      {"bus", 8, "Bram", &bram, {"iem", "Bram", "named for Bram"}},
      {"bus", 9, "Bram Wedge", &nobody, {"wedge", "Bram", "named Bram Wedge"}},
      {"bus", 9, "Wedge 2", &nobody, {"wedge", "", "named Wedge 2"}},
      {"mtx", 3, "Lobby", &nobody, {"room", "", "named Lobby"}},
      {"mtx", 3, "Livestream", &nobody, {"stream", "", "named Livestream"}},
      // The everyday rooms: named with one word and nobody's monitor.
      {"mtx", 5, "Merch", &nobody, {"room", "", "named Merch"}},
      {"mtx", 5, "Catering", &nobody, {"room", "", "named Catering"}},
      {"mtx", 5, "Backstage", &nobody, {"room", "", "named Backstage"}},
      {"mtx", 5, "Green Room", &nobody, {"room", "", "named Green Room"}},
      {"mtx", 5, "Bar", &nobody, {"room", "", "named Bar"}},
      {"mtx", 5, "VIP", &nobody, {"room", "", "named VIP"}},
      {"bus", 10, "Merch", &nobody, {"room", "", "named Merch"}},
      {"main", 2, "Backstage Mon", &nobody, {"house", "", "named Backstage Mon"}},
      {"mtx", 5, "Barbara", &nobody, {"iem", "Barbara", "named for Barbara"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GuessMix(c.kind, c.num, c.name, *c.known), c.want) << c.kind << " " << c.num << " " << c.name;
  }
  EXPECT_EQ(MixTypes().size(), 9u);
}

// The mix typer on a console with buses named for people and a band file
// with monitors.
TEST(MixTyperTest, HandSetThenBandFileThenGuess) {
  // Only four buses get names. The test also asks for /main/1 and /bus/5, which the model has to
  // hold without a name.
  const assistant::Model m = assistant::Build(assistant::Values{
      {"/bus/1/name", std::string("Ana Mix")}, {"/bus/2/name", std::string("bo ears")},
      {"/bus/3/name", std::string("Cy")},      {"/bus/4/name", std::string("ELIN.IEM")}});
  band::File f;
  // Ana and Cy are tied to their mixes by path, Bo and Bo2 by mix name in another case or the
  // same. Bo and Bo2 claim one bus, and the musician listed first gets it.
  f.Musicians = {{.Name = "Ana", .Monitor = band::Monitor{.Type = "iem", .Path = "/bus/1"}},
                 {.Name = "Bo", .Monitor = band::Monitor{.Type = "headphones", .Mix = "BO EARS"}},
                 {.Name = "Bo2", .Monitor = band::Monitor{.Type = "wedge", .Mix = "bo ears"}},
                 {.Name = "Main", .Monitor = band::Monitor{.Type = "other", .Path = "/main/1"}},
                 {.Name = "Cy", .Monitor = band::Monitor{.Type = "wedge", .Path = "/bus/3"}}};
  // at() throws for a path the model lacks, so a wrong path fails the test instead of adding an
  // empty strip.
  auto strip = [&](const char* path) -> const assistant::Strip& { return m.Strips.at(path); };
  LabelPersons persons;

  MixTyper band_only(m, f, std::nullopt, persons);
  EXPECT_EQ(band_only.Of(strip("/bus/1")), (MixGuess{"iem", "Ana", "the band file's"}));
  EXPECT_EQ(band_only.Of(strip("/bus/2")), (MixGuess{"headphones", "Bo", "the band file's"}));
  EXPECT_EQ(band_only.Of(strip("/bus/3")), (MixGuess{"wedge", "Cy", "the band file's"}));
  EXPECT_EQ(band_only.Of(strip("/main/1")), (MixGuess{"house", "", "the console's main mix"}))
      << "mains never match a monitor";

  MixTyper by_hand(m, f,
                   std::map<std::string, std::string>{
                       {"/bus/1", "room"}, {"/bus/3", "iem"}, {"/bus/4", "wedge"}, {"/bus/5", "headphones"}},
                   persons);
  // A type set by hand beats the band file. A room is nobody's own mix, so Ana is dropped as
  // owner.
  EXPECT_EQ(by_hand.Of(strip("/bus/1")), (MixGuess{"room", "", "set by hand"}));
  // For a personal type the owner is still looked up: Cy comes from the band file here, ELIN from
  // the bus name on the next line, and the unnamed /bus/5 has nobody.
  EXPECT_EQ(by_hand.Of(strip("/bus/3")), (MixGuess{"iem", "Cy", "set by hand"}));
  EXPECT_EQ(by_hand.Of(strip("/bus/4")), (MixGuess{"wedge", "ELIN", "set by hand"}));
  EXPECT_EQ(by_hand.Of(strip("/bus/5")), (MixGuess{"headphones", "", "set by hand"}));

  // With neither a band file nor hand-set types, the answer rests on the names on the console
  // alone.
  MixTyper guess(m, std::nullopt, std::nullopt, persons);
  EXPECT_EQ(guess.Of(strip("/bus/4")), (MixGuess{"iem", "ELIN", "named ELIN.IEM"}));
  EXPECT_EQ(guess.Of(strip("/bus/3")), (MixGuess{"group", "", "named Cy"})) << "nobody knows Cy without the band";
}

}  // namespace
}  // namespace tovanel::stage
