/*
 * Checks how loud strips arrive in the mixes before and after a change to a stage box port, and
 * the sentences made from the difference. Helpers turn path and value pairs into console values, a
 * model and a namer put names to them, and impactBetween or levelImpact returns entries per mix
 * with a line for a strip. Which sockets count as plugged in comes from a Liveness callback, so a
 * test can hold the console values still and change only the boxes. The last tests cover the JSON
 * form, the order of paths and a source number out of range.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage::unplug {
namespace {

using std::string;
using Entries = std::vector<std::pair<string, assistant::Value>>;

assistant::Values impactValues(const Entries& entries) {
  assistant::Values v;
  for (const auto& [path, value] : entries) v.Set(path, value);
  return v;
}

// A channel patched from a socket, on main 1 at level.
Entries onMain(int ch, const string& grp, double in, double level) {
  const string s = "/ch/" + std::to_string(ch);
  return {{s + "/in/conn/grp", grp}, {s + "/in/conn/in", in}, {s + "/main/1/on", 1.0}, {s + "/main/1/lvl", level}};
}

// A channel patched from a socket, sent to a bus at level.
Entries onBus(int ch, const string& grp, double in, int bus, double level) {
  const string s = "/ch/" + std::to_string(ch);
  const string b = std::to_string(bus);
  return {{s + "/in/conn/grp", grp},
          {s + "/in/conn/in", in},
          {s + "/send/" + b + "/on", 1.0},
          {s + "/send/" + b + "/lvl", level}};
}

// Keeps the order of the parts and any repeated path, so a case can lay a gain over a ready-made
// patch or give one channel two sends.
Entries joined(std::initializer_list<Entries> parts) {
  Entries out;
  for (const Entries& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes a socket group and number. It stands for the side before the unplug, where no input may
// count as silent.
const Liveness kImpactAllLive = [](std::string_view, int64_t) { return true; };

// Supplies the two names the cases expect: socket A.1 reads as "Singer's vox" and /bus/5 as
// "Singer's in-ears". Other sockets fall back to the strip's label or to words for the socket.
band::File impactBand() {
  band::File f;
  f.Band = "Impact";
  f.Musicians = {{.Name = "Singer",
                  .Monitor = band::Monitor{.Type = "iem", .Path = "/bus/5"},
                  .Sources = {{.Name = "Singer Vox", .Port = "A.1"}}}};
  return f;
}

TEST(LevelImpact, OneMixLineByLine) {
  // With no box on the chain no socket of port A is live, so a strip patched to A ends silent
  // although its level is unchanged.
  const std::vector<ShiftBox> none;
  // Makes sockets 1 to 16 live. The re-patched case moves its inputs from A.17 and A.18 to A.1 and
  // A.2, inside that range.
  const std::vector<ShiftBox> box = {{.Port = "A", .Label = "A1", .Model = "SD16", .Place = 1, .First = 1, .Last = 16}};
  struct Case {
    const char* name;
    Entries before, after;
    std::vector<ShiftBox> boxesAfter;
    std::vector<string> strips;
    // Path of the one mix to compare. The result may hold others: the "new in a mix" channel feeds
    // /main/1 as well as /main/2.
    string mix;
    std::vector<ImpactLine> lines;
    string words;
    bool louder;
  };
  // Socket gain adds to the send level, and differences are judged in tenths of a dB. From -6, a
  // gain of 0.04 gives -5.96, shown as -6.0 with a change of 0.0; a gain of 0.06 gives -5.94,
  // shown as -5.9 with a change of 0.1, which counts as louder. A gain of -150 reads as off on
  // both sides, and off to off is a change of 0.0, not a missing one.
  const std::vector<Case> cases = {
      {"an input nothing is plugged in for",
       onMain(1, "A", 1, -6),
       onMain(1, "A", 1, -6),
       none,
       {"/ch/1"},
       "/main/1",
       {{"Singer's vox (channel 1)", "-6.0 dB", "silent", std::nullopt, "silent: nothing's plugged in for it"}},
       "1 input stays silent: nothing gets louder than before the unplug",
       false},
      {"two inputs re-patched, levels kept",
       joined({onBus(1, "A", 17, 5, -3), onBus(2, "A", 18, 5, -3)}),
       joined({onBus(1, "A", 1, 5, -3), onBus(2, "A", 2, 5, -3)}),
       box,
       {"/ch/2", "/ch/1"},  // named by their labels: the band has nothing on A.17 and A.18
       "/bus/5",
       {{"ch1 (channel 1)", "-3.0 dB", "-3.0 dB", 0.0, "back as it was: 0.0 dB"},
        {"ch2 (channel 2)", "-3.0 dB", "-3.0 dB", 0.0, "back as it was: 0.0 dB"}},
       "2 come back as they were, 0.0 dB: nothing gets louder than before the unplug",
       false},
      {"+0.04 dB is no change",
       onMain(1, "A", 1, -6),
       joined({onMain(1, "A", 1, -6), {{"/io/in/A/1/g", 0.04}}}),
       box,
       {"/ch/1"},
       "/main/1",
       {{"Singer's vox (channel 1)", "-6.0 dB", "-6.0 dB", 0.0, "back as it was: 0.0 dB"}},
       "1 comes back as it was, 0.0 dB: nothing gets louder than before the unplug",
       false},
      {"+0.06 dB is louder",
       onMain(1, "A", 1, -6),
       joined({onMain(1, "A", 1, -6), {{"/io/in/A/1/g", 0.06}}}),
       box,
       {"/ch/1"},
       "/main/1",
       {{"Singer's vox (channel 1)", "-6.0 dB", "-5.9 dB", 0.1, "+0.1 dB louder than before the unplug"}},
       "something ends louder than before the unplug",
       true},
      {"2 dB down",
       onMain(1, "A", 1, -6),
       onMain(1, "A", 1, -8),
       box,
       {"/ch/1"},
       "/main/1",
       {{"Singer's vox (channel 1)", "-6.0 dB", "-8.0 dB", -2.0, "-2.0 dB quieter than before the unplug"}},
       "nothing gets louder than before the unplug",
       false},
      {"new in a mix",
       onMain(1, "A", 1, -6),
       joined({onMain(1, "A", 1, -6), {{"/ch/1/main/2/on", 1.0}, {"/ch/1/main/2/lvl", -10.0}}}),
       box,
       {"/ch/1"},
       "/main/2",
       {{"Singer's vox (channel 1)", "silent", "-10.0 dB", std::nullopt, "new here"}},
       "something ends louder than before the unplug",
       true},
      {"off on both sides is unchanged",
       joined({onMain(1, "A", 1, -6), {{"/io/in/A/1/g", -150.0}}}),
       joined({onMain(1, "A", 1, -6), {{"/io/in/A/1/g", -150.0}}}),
       box,
       {"/ch/1"},
       "/main/1",
       {{"Singer's vox (channel 1)", "off (-\u221e)", "off (-\u221e)", 0.0, "back as it was: 0.0 dB"}},
       "1 comes back as it was, 0.0 dB: nothing gets louder than before the unplug",
       false},
  };
  const band::File f = impactBand();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const assistant::Values before = impactValues(c.before), after = impactValues(c.after);
    // Built from the values before the change, so strips are named as they stood then. The namer
    // keeps a pointer to this model, which must outlive it.
    const assistant::Model model = assistant::Build(before);
    const UnplugNamer nm = newUnplugNamer(&f, &model);
    const auto got = impactBetween(before, kImpactAllLive, after, chainLive("A", c.boxesAfter), c.strips, nm, nullptr,
                                   "before the unplug");
    // Points into got, so got must stay alive and unchanged until the comparisons below are done.
    const MixImpact* mi = nullptr;
    for (const MixImpact& m : got) {
      if (m.Path == c.mix) mi = &m;
    }
    // A missing mix ends the whole test here, before the null pointer is read; later cases then
    // don't run.
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(mi->Lines, c.lines);
    EXPECT_EQ(mi->Words, c.words);
    EXPECT_EQ(mi->Louder, c.louder);
  }
}

TEST(LevelImpact, BothCountersInOneMix) {
  // The same values serve as before and after, so liveness alone makes the difference: channels 1
  // and 2 on port A fall silent, while channel 3 on LCL is unaffected by the empty chain.
  const assistant::Values before =
      impactValues(joined({onMain(1, "A", 1, -6), onMain(2, "A", 2, -6), onMain(3, "LCL", 1, -6)}));
  const auto got = impactBetween(before, kImpactAllLive, before, chainLive("A", {}), {"/ch/1", "/ch/2", "/ch/3"},
                                 newUnplugNamer(nullptr, nullptr), nullptr, "before the unplug");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Words,
            "2 inputs stay silent, 1 comes back as it was, 0.0 dB: nothing gets louder than before the unplug");
  // With neither band file nor model the namer has no words for a mix and returns its path.
  EXPECT_EQ(got[0].Mix, "/main/1");
}

TEST(LevelImpact, MixesPeopleOwnAndTheOrderOfPaths) {
  // Bus 7 belongs to nobody: left out though every input reaches it.
  const assistant::Values v =
      impactValues(joined({onMain(10, "LCL", 1, -6),
                           onMain(9, "LCL", 2, -6),
                           onBus(1, "LCL", 3, 7, 0),
                           onBus(1, "LCL", 3, 5, 0),
                           {{"/aux/2/in/conn/grp", "LCL"}, {"/aux/2/in/conn/in", 4.0}, {"/aux/2/main/1/on", 1.0}},
                           {{"/mtx/3/name", "Lobby"}, {"/ch/9/send/MX3/on", 1.0}}}));
  const band::File f = impactBand();
  const assistant::Model model = assistant::Build(v);
  const UnplugNamer nm = newUnplugNamer(&f, &model);
  // A name given here replaces the namer's words for a strip. The empty one for channel 10 counts
  // as not given, so that line still reads "ch10 (channel 10)".
  const std::map<string, string> names = {{"/ch/9", "The pastor"}, {"/ch/10", ""}};
  const auto got = impactBetween(v, kImpactAllLive, v, kImpactAllLive, {"/ch/10", "/ch/1", "/ch/9", "/aux/2"}, nm,
                                 &names, "before the unplug");
  std::vector<string> paths;
  for (const MixImpact& m : got) paths.push_back(m.Path);
  // The send called MX3 comes out as /mtx/3. That matrix has no owner either, yet stays in; only
  // the unowned bus is dropped.
  EXPECT_EQ(paths, (std::vector<string>{"/bus/5", "/main/1", "/mtx/3"}));
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].Mix, "Singer's in-ears");
  std::vector<string> who;
  for (const ImpactLine& l : got[1].Lines) who.push_back(l.Who);
  // The strips went in as 10, 1, 9 and aux 2. The lines come out with the aux first, then channels
  // by number, 9 before 10. Channel 1 is absent because it isn't on main 1.
  EXPECT_EQ(who, (std::vector<string>{"aux2 (aux 2)", "The pastor", "ch10 (channel 10)"}));
}

TEST(LevelImpact, TheStripsAPlanTouches) {
  Shift sh;
  sh.Port = "A";
  sh.Before = {{.Port = "A", .Label = "A1", .Model = "SD8", .Place = 1, .First = 1, .Last = 8},
               {.Port = "A", .Label = "A2", .Model = "SD8", .Place = 2, .First = 9, .Last = 16}};
  sh.After = {{.Port = "A", .Label = "A1", .Model = "SD8", .Place = 1, .First = 1, .Last = 8}};
  // Maps old socket to new one, with 0 for a socket that has no place afterwards. The first box's
  // sockets go and the second box's move down by 8, so old socket 9 becomes 1.
  for (int64_t c = 1; c <= 8; ++c) sh.in[c] = 0;
  for (int64_t c = 9; c <= 16; ++c) sh.in[c] = c - 8;
  const assistant::Values v = impactValues(
      joined({onMain(1, "A", 1, -6), onMain(2, "A", 9, -6), onMain(3, "B", 1, -6), onMain(4, "A", 3, -6)}));
  const UnplugNamer nm = newUnplugNamer(nullptr, nullptr);
  // Flattens the lines of the returned mixes. These channels feed main 1 only, so a touched strip
  // shows up once.
  auto whoIn = [&](const std::vector<assistant::SetRequest>& changes) {
    std::vector<string> out;
    for (const MixImpact& m : levelImpact(v, changes, nm, sh)) {
      for (const ImpactLine& l : m.Lines) out.push_back(l.Who);
    }
    return out;
  };
  // The shift alone reports nothing, even though channels 1 and 4 sit on lost sockets; a strip
  // needs a change that reaches it.
  EXPECT_TRUE(whoIn({}).empty());
  // Channel 3 is patched from port B, outside this shift, so neither its fader nor its socket's
  // gain brings it in. The path with x in place of a socket number is passed over.
  EXPECT_TRUE(whoIn({{"/ch/3/fdr", -10.0}}).empty());
  EXPECT_TRUE(whoIn({{"/io/in/B/1/g", 3.0}}).empty());
  EXPECT_TRUE(whoIn({{"/io/in/A/x/g", 3.0}}).empty());
  // Channel 1's socket went; its input is switched off.
  EXPECT_EQ(whoIn({{"/ch/1/in/conn/grp", string("OFF")}}), (std::vector<string>{"stage box A, input 1 (channel 1)"}));
  // A gain set on socket 1 touches the strip on 1 and the one moving to it.
  EXPECT_EQ(whoIn({{"/io/in/A/1/g", 3.0}}),
            (std::vector<string>{"stage box A, input 1 (channel 1)", "stage box A, input 9 (channel 2)"}));
  // The values given stay as they were.
  EXPECT_EQ(v.Str("/ch/1/in/conn/grp"), "A");
}

TEST(LevelImpact, JSONOfALine) {
  nlohmann::ordered_json silent, kept;
  to_json(silent, ImpactLine{"x", "-6.0 dB", "silent", std::nullopt, "silent: nothing's plugged in for it"});
  to_json(kept, ImpactLine{"x", "-6.0 dB", "-6.0 dB", 0.0, "back as it was: 0.0 dB"});
  // A line without a change in dB leaves the key out, while a change of zero is written. Readers
  // can tell "silent" from "back as it was" by the key alone.
  EXPECT_FALSE(silent.contains("delta_db"));
  ASSERT_TRUE(kept.contains("delta_db"));
  EXPECT_EQ(kept["delta_db"], 0);
}

TEST(LevelImpact, PathOrder) {
  // Numbers compare as numbers; as text, "10" would come before "2".
  EXPECT_TRUE(pathLessStage("/ch/2", "/ch/10"));
  EXPECT_FALSE(pathLessStage("/ch/10", "/ch/2"));
  EXPECT_TRUE(pathLessStage("/aux/8", "/ch/1"));
  EXPECT_TRUE(pathLessStage("/bus/16", "/main/1"));
  // The kind of strip decides before the number does, so main 4 still precedes matrix 1.
  EXPECT_TRUE(pathLessStage("/main/4", "/mtx/1"));
  EXPECT_TRUE(pathLessStage("/ch/x", "/ch/1"));
  // A path is not less than itself, which a comparator for std::sort must guarantee.
  EXPECT_FALSE(pathLessStage("/ch/1", "/ch/1"));
  // A number too long for any strip counts as none, never as a wrapped one.
  EXPECT_TRUE(pathLessStage("/ch/99999999999999999999", "/ch/1"));
}

TEST(LevelImpact, ASourceNumberBeyondAnySocket) {
  const assistant::Values v = impactValues(
      {{"/ch/1/in/conn/grp", "A"}, {"/ch/1/in/conn/in", "99999999999999999999"}, {"/ch/1/main/1/on", 1.0}});
  const assistant::Model m = assistant::Build(v);
  // Starts at a value the lookup should not pass, so the 0 expected below also proves that the
  // callback was called.
  int64_t asked = -1;
  auto got = stripLevel(m, "/ch/1", [&](std::string_view, int64_t n) {
    asked = n;
    return true;
  });
  EXPECT_EQ(asked, 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->contains("/main/1"));
  // A strip the values say nothing about gives no result, which differs from a result without
  // mixes.
  EXPECT_FALSE(stripLevel(m, "/ch/2", kImpactAllLive).has_value());
}

}  // namespace
}  // namespace tovanel::stage::unplug
