/*
 * Checks that the settings map of a console is turned into the expected strip model. Most tests
 * fill a Values map by hand with paths such as /ch/1/fdr, pass it to Build, and read strips back
 * through at() or compare their JSON text. Two later tests start from the simulator's built-in
 * snapshot instead, one to compare Rebuild with a full Build and one to check that copied models
 * stay independent when written. The JSON comparisons are exact, so field order, omitted fields
 * and number format count as part of the expected result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/assistant/model.h"
#include "internal/assistant/model_test.h"
#include "internal/assistant/simvalues_test.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::assistant {
namespace {

using modeltest::at;
using modeltest::json;
using std::string;
using modeltest::kInf;
using modeltest::kNaN;

TEST(Build, EmptyMapGivesTheStripTable) {
  Model m = Build(Values{});
  ASSERT_EQ(m.Order.size(), 92u);
  ASSERT_EQ(m.Strips.size(), 92u);
  const char* firsts[] = {"/ch/1", "/aux/1", "/bus/1", "/main/1", "/mtx/1", "/dca/1"};
  // Each start is the sum of the groups before it: 40 ch, 8 aux, 16 bus, 4 main and 8 mtx put the
  // first dca at 76, and 16 dca strips end the table at 92.
  const size_t starts[] = {0, 40, 48, 64, 68, 76};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m.Order[starts[i]], firsts[i]);
  EXPECT_EQ(m.Order.back(), "/dca/16");
  for (const auto& path : m.Order) {
    const Strip& s = at(m, path);
    // With neither a name nor a patched socket, the label falls back to the kind and number, as in
    // ch12.
    EXPECT_EQ(s.Label, s.Kind + std::to_string(s.Num));
    EXPECT_EQ(s.Fader, 0);
    EXPECT_FALSE(s.Muted);
    EXPECT_TRUE(s.Mains.empty() && s.Sends.empty() && s.DCAs.empty());
    EXPECT_FALSE(s.InUse());
  }
  // The fader and mute are written even at 0 and false, while the empty source, gain, phantom,
  // dynamics and route lists are left out altogether.
  EXPECT_EQ(json(at(m, "/ch/12")), R"({"kind":"ch","num":12,"path":"/ch/12","label":"ch12","fader_db":0,"muted":false})");
  EXPECT_NE(m.Values, nullptr);
  // A null settings pointer is accepted and counts as an empty map, so the strip table still comes
  // out whole.
  EXPECT_EQ(Build(std::shared_ptr<const Values>()).Order.size(), 92u);
}

TEST(Build, Inputs) {
  Values v{
      // A patched channel with a named socket, gain, phantom and a leveler.
      {"/ch/1/in/conn/grp", string("A")}, {"/ch/1/in/conn/in", 3.0},
      {"/io/in/A/3/name", string("Kick In")}, {"/io/in/A/3/g", 24.5}, {"/io/in/A/3/vph", 1.0},
      {"/ch/1/dyn/on", 1.0}, {"/ch/1/dyn/mdl", string("LA")}, {"/ch/1/dyn/peak", 35.0},
      // A named channel keeps its name whatever its socket is called.
      {"/ch/2/name", string("Kick")}, {"/ch/2/in/conn/grp", string("A")}, {"/ch/2/in/conn/in", 4.0},
      {"/io/in/A/4/name", string("Sub")},
      // OFF: a source, no name, gain or phantom; the dynamics still read.
      {"/ch/3/in/conn/grp", string("OFF")}, {"/ch/3/in/conn/in", 1.0}, {"/io/in/OFF/1/name", string("x")},
      {"/io/in/OFF/1/g", 3.0}, {"/ch/3/dyn/on", 1.0}, {"/ch/3/dyn/mdl", string("COMP")},
      // No group: no source at all; dynamics still read.
      {"/ch/4/in/conn/in", 5.0}, {"/ch/4/dyn/on", 1.0}, {"/ch/4/dyn/mdl", string("COMP")},
      // A socket without a gain value: absent, not 0.
      {"/ch/5/in/conn/grp", string("LCL")}, {"/ch/5/in/conn/in", 2.0},
      // Buses and mains have no inputs.
      {"/bus/1/in/conn/grp", string("A")}, {"/bus/1/in/conn/in", 3.0},
      {"/ch/6/fdr", string("-oo")}, {"/ch/6/mute", 1.0},
  };
  Model m = Build(std::move(v));

  // The source comes from the group and input number, A and 3 giving A.3. The same pair picks the
  // /io/in/A/3 entries that supply the socket name, gain and phantom.
  const Strip& kick = at(m, "/ch/1");
  EXPECT_EQ(kick.Source, "A.3");
  EXPECT_EQ(kick.SourceName, "Kick In");
  EXPECT_EQ(kick.Label, "Kick In");
  EXPECT_EQ(kick.GainDB, 24.5);
  EXPECT_TRUE(kick.Phantom);
  EXPECT_EQ(kick.Dynamics, "LA peak 35");
  EXPECT_TRUE(kick.InUse());
  EXPECT_EQ(json(kick),
            R"({"kind":"ch","num":1,"path":"/ch/1","source":"A.3","source_name":"Kick In","label":"Kick In",)"
            R"("fader_db":0,"muted":false,"preamp_db":24.5,"phantom":true,"dynamics":"LA peak 35"})");

  EXPECT_EQ(at(m, "/ch/2").Label, "Kick");

  const Strip& off = at(m, "/ch/3");
  EXPECT_EQ(off.Source, "OFF.1");
  EXPECT_EQ(off.SourceName, "");
  // The map does hold a gain of 3 for /io/in/OFF/1, so this shows that the OFF group is never
  // looked up there, not merely that the value was missing.
  EXPECT_EQ(off.GainDB, std::nullopt);
  EXPECT_FALSE(off.Phantom);
  EXPECT_EQ(off.Dynamics, "COMP peak");  // the word stays without a peak value
  // Having a source text and dynamics switched on is not enough to count as in use when the group
  // is OFF.
  EXPECT_FALSE(off.InUse());

  const Strip& none = at(m, "/ch/4");
  EXPECT_EQ(none.Source, "");
  EXPECT_EQ(none.Dynamics, "COMP peak");

  const Strip& noGain = at(m, "/ch/5");
  EXPECT_EQ(noGain.Source, "LCL.2");
  EXPECT_EQ(noGain.GainDB, std::nullopt);
  EXPECT_EQ(json(noGain).find("preamp_db"), string::npos);

  EXPECT_EQ(at(m, "/bus/1").Source, "");
  // The console's text for a fader that is fully down, -oo, becomes the number -144, so later sums
  // can work on it.
  EXPECT_EQ(at(m, "/ch/6").Fader, -144);
  EXPECT_TRUE(at(m, "/ch/6").Muted);
}

TEST(Build, RoutesAndDCAs) {
  Values v{
      {"/main/1/name", string("Main L")},
      {"/bus/3/name", string("Drums")},
      {"/ch/1/main/1/on", 1.0}, {"/ch/1/main/1/lvl", -3.0},
      {"/ch/1/main/2/on", 0.0}, {"/ch/1/main/2/lvl", -1.0},
      {"/ch/1/main/4/on", 1.0},  // no level: 0
      {"/ch/1/send/MX3/on", 1.0}, {"/ch/1/send/MX3/lvl", -10.0}, {"/ch/1/send/MX3/mode", string("POST")},
      {"/ch/1/send/7/on", 1.0}, {"/ch/1/send/7/mode", string("POST")}, {"/ch/1/send/7/pre", 1.0},
      {"/ch/1/send/3/on", 1.0}, {"/ch/1/send/3/mode", string("GRP")},
      {"/ch/1/send/4/on", 0.0},
      {"/ch/1/tags", string("#D1, #D12,#M3,free word,#D,#d2,#D+3,#D99999999999999999999,#D-2")},
      {"/bus/7/send/7/on", 1.0},  // a bus does not send to itself
      {"/bus/7/send/8/on", 1.0},
      {"/bus/7/main/1/on", 1.0},
      {"/main/2/send/1/on", 1.0},  // mains send to matrices only
      {"/main/2/send/MX1/on", 1.0},
      {"/main/2/main/1/on", 1.0},
      {"/main/2/tags", string("#D4")},
      {"/mtx/1/send/1/on", 1.0}, {"/mtx/1/main/1/on", 1.0}, {"/mtx/1/tags", string("#D1")},
      {"/dca/1/main/1/on", 1.0}, {"/dca/1/tags", string("#D1")},
  };
  Model m = Build(std::move(v));

  // The route to main 2 is switched off and therefore missing, although it has a level. This
  // leaves mains 1 and 4, and the one without a stored level reads as 0.
  const Strip& ch = at(m, "/ch/1");
  ASSERT_EQ(ch.Mains.size(), 2u);
  EXPECT_EQ(ch.Mains[0].To, "/main/1");
  EXPECT_EQ(ch.Mains[0].ToLabel, "Main L");
  EXPECT_EQ(ch.Mains[0].Level, -3);
  EXPECT_EQ(ch.Mains[1].To, "/main/4");
  EXPECT_EQ(ch.Mains[1].Level, 0);
  ASSERT_EQ(ch.Sends.size(), 3u);  // send order: 3, 7, MX3
  EXPECT_EQ(ch.Sends[0].To, "/bus/3");
  EXPECT_EQ(ch.Sends[0].ToLabel, "Drums");
  EXPECT_EQ(ch.Sends[0].Mode, "GRP");
  EXPECT_EQ(ch.Sends[1].To, "/bus/7");
  // Send 7 has the mode POST but also its pre switch on, and the switch wins.
  EXPECT_EQ(ch.Sends[1].Mode, "PRE");
  EXPECT_EQ(ch.Sends[2].To, "/mtx/3");
  EXPECT_EQ(ch.Sends[2].ToLabel, "mtx3");
  EXPECT_EQ(ch.Sends[2].Level, -10);
  // Tags are split at commas and trimmed, and a tag counts only as an upper-case #D with a number
  // that fits. So #M3, free word, #D, #d2 and the overlong number drop out, while #D+3 gives 3. A
  // negative number such as -2 is kept, so code that uses these numbers as DCA paths has to check
  // the range.
  EXPECT_EQ(ch.DCAs, (std::vector<int64_t>{1, 12, 3, -2}));
  EXPECT_EQ(json(ch),
            R"({"kind":"ch","num":1,"path":"/ch/1","label":"ch1","fader_db":0,"muted":false,)"
            R"("mains":[{"to":"/main/1","to_label":"Main L","level_db":-3},{"to":"/main/4","to_label":"main4","level_db":0}],)"
            R"("sends":[{"to":"/bus/3","to_label":"Drums","level_db":0,"mode":"GRP"},)"
            R"({"to":"/bus/7","to_label":"bus7","level_db":0,"mode":"PRE"},)"
            R"({"to":"/mtx/3","to_label":"mtx3","level_db":-10,"mode":"POST"}],"dcas":[1,12,3,-2]})");

  // Of its two sends that are on, the one to bus 7 itself is dropped, which leaves only bus 8.
  const Strip& bus = at(m, "/bus/7");
  ASSERT_EQ(bus.Sends.size(), 1u);
  EXPECT_EQ(bus.Sends[0].To, "/bus/8");
  EXPECT_EQ(bus.Mains.size(), 1u);

  // The send named 1 would lead to a bus and is ignored, while MX1 leads to matrix 1. A main's own
  // main assignment is ignored too, but its DCA tag is read.
  const Strip& main = at(m, "/main/2");
  EXPECT_TRUE(main.Mains.empty());
  ASSERT_EQ(main.Sends.size(), 1u);
  EXPECT_EQ(main.Sends[0].To, "/mtx/1");
  EXPECT_EQ(main.DCAs, std::vector<int64_t>{4});

  // Matrices and DCAs end the signal path here: their routes and tags stay empty even though the
  // map switches some on.
  for (const char* p : {"/mtx/1", "/dca/1"}) {
    const Strip& s = at(m, p);
    EXPECT_TRUE(s.Mains.empty() && s.Sends.empty() && s.DCAs.empty()) << p;
  }
}

// A level the console reports as not finite must not make the strip
// unwritable: -inf is fully down, +inf and NaN are no number.
TEST(Build, LevelsThatAreNotFinite) {
  Values v{
      {"/ch/1/fdr", -kInf}, {"/ch/2/fdr", kInf}, {"/ch/3/fdr", kNaN},
      {"/ch/1/main/1/on", 1.0}, {"/ch/1/main/1/lvl", kNaN},
      {"/ch/1/send/1/on", kNaN}, {"/ch/1/send/1/lvl", -kInf},  // NaN counts as on
      {"/ch/1/in/conn/grp", string("A")}, {"/ch/1/in/conn/in", 1.0}, {"/io/in/A/1/g", kInf},
      {"/ch/2/in/conn/grp", string("A")}, {"/ch/2/in/conn/in", 2.0}, {"/io/in/A/2/g", -kInf},
      {"/ch/3/in/conn/grp", string("A")}, {"/ch/3/in/conn/in", 3.0}, {"/io/in/A/3/g", kNaN},
  };
  Model m = Build(std::move(v));
  EXPECT_EQ(at(m, "/ch/1").Fader, -144);
  EXPECT_EQ(at(m, "/ch/2").Fader, 0);
  EXPECT_EQ(at(m, "/ch/3").Fader, 0);
  // A route whose level is NaN stays in the list at 0 instead of vanishing, so the link is still
  // shown.
  EXPECT_EQ(at(m, "/ch/1").Mains.at(0).Level, 0);
  EXPECT_EQ(at(m, "/ch/1").Sends.at(0).Level, -144);
  // For a gain, +inf and NaN mean absent, whereas a fader falls back to 0. Only -inf yields a
  // number in both cases, -144.
  EXPECT_EQ(at(m, "/ch/1").GainDB, std::nullopt);
  EXPECT_EQ(at(m, "/ch/2").GainDB, -144);
  EXPECT_EQ(at(m, "/ch/3").GainDB, std::nullopt);
  for (const auto& path : m.Order) {
    base::Json j = at(m, path);
    // The marshal result is tested for every strip, because a single value that is not finite
    // would be enough to make its strip fail.
    EXPECT_TRUE(base::MarshalJSON(j)) << path;
  }
}

TEST(Build, Labels) {
  Values v{
      {"/ch/1/name", string("Vox")}, {"/ch/1/in/conn/grp", string("A")}, {"/ch/1/in/conn/in", 1.0},
      {"/io/in/A/1/name", string("Lead Mic")},
      {"/aux/2/in/conn/grp", string("USB")}, {"/aux/2/in/conn/in", 2.0}, {"/io/in/USB/2/name", string("Track")},
      {"/dca/5/name", string("Band")},
  };
  Model m = Build(std::move(v));
  // The strip's own name comes before the socket's name, and the kind with the number is the last
  // resort.
  EXPECT_EQ(at(m, "/ch/1").Label, "Vox");
  EXPECT_EQ(at(m, "/aux/2").Label, "Track");
  EXPECT_EQ(at(m, "/dca/5").Label, "Band");
  EXPECT_EQ(at(m, "/main/1").Label, "main1");
}

TEST(Build, ReadBackFromJSON) {
  Values v{{"/ch/1/main/1/on", 1.0}, {"/ch/1/send/2/on", 1.0}, {"/ch/1/send/2/mode", string("POST")},
           {"/ch/1/in/conn/grp", string("A")}, {"/ch/1/in/conn/in", 1.0}, {"/io/in/A/1/g", 3.0},
           {"/ch/1/tags", string("#D2")}};
  Model m = Build(std::move(v));
  const Strip& s = at(m, "/ch/1");
  Strip back = base::Json(s).get<Strip>();
  // The two strips are compared by their JSON text, so a field that is not written to JSON would
  // go unnoticed here.
  EXPECT_EQ(json(back), json(s));
}

// The simulator's built-in console: every strip there, its channels patched
// to the local sockets and assigned to main 1.
TEST(Build, SimulatorConsole) {
  auto snap = wingsim::Builtin();
  ASSERT_TRUE(snap) << snap.error().Message();
  Values values = SimValues(*snap);
  EXPECT_GT(values.size(), 29000u);
  Model m = Build(std::move(values));
  ASSERT_EQ(m.Order.size(), 92u);

  const Strip& ch1 = at(m, "/ch/1");
  EXPECT_EQ(ch1.Label, "ch1");
  EXPECT_EQ(ch1.Source, "LCL.1");
  // The built-in console starts with this fader fully down, yet its route to main 1 exists,
  // because routes depend on their own switches and not on the fader.
  EXPECT_EQ(ch1.Fader, -144);
  ASSERT_FALSE(ch1.Mains.empty());
  EXPECT_EQ(ch1.Mains[0].To, "/main/1");
  EXPECT_EQ(ch1.Mains[0].ToLabel, "main1");
  // The snapshot's level is close to 0 but need not be exactly 0, hence the tolerance.
  EXPECT_NEAR(ch1.Mains[0].Level, 0, 0.01);
  EXPECT_TRUE(ch1.GainDB.has_value());
  EXPECT_EQ(at(m, "/aux/1").Source.substr(0, 4), "USB.");
  EXPECT_EQ(at(m, "/dca/16").Label, "dca16");

  auto way = m.Reaches("/ch/1", "/main/1");
  ASSERT_TRUE(way);
  // The way is given as strip labels, not paths, and includes both ends.
  EXPECT_EQ(*way, (std::vector<string>{"ch1", "main1"}));
  for (const auto& path : m.Order) {
    base::Json j = at(m, path);
    EXPECT_TRUE(base::MarshalJSON(j)) << path;
  }
}

// Rebuild gives Build's model for every kind of change, whether it reads a
// few strips again or the whole console.
TEST(Build, RebuiltAfterChanges) {
  auto snap = wingsim::Builtin();
  ASSERT_TRUE(snap) << snap.error().Message();
  Values sim = SimValues(*snap);
  // Bus 4 is named before the first build, so the cases below can test both a new send to a named
  // bus and the renaming of a bus whose label is already in use.
  sim.Set("/bus/4/name", string("Boost"));
  const Model from = Build(std::move(sim));
  // Turns a model into one text: its strips in console order plus the index of who feeds whom.
  // Comparing this text catches a rebuild that gets the strips right but leaves the feed index
  // stale.
  auto all = [](const Model& m) {
    base::Json j = base::Json::array();
    for (const auto& path : m.Order) j.push_back(at(m, path));
    base::Json fed = base::Json::object();
    for (const auto& [to, feeders] : *m.FeedIndex) fed[to] = feeders;
    return json(base::Json{{"strips", j}, {"fed", fed}});
  };
  struct Case {
    const char* name;
    std::vector<std::pair<string, Value>> set;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"a fader and a mute", {{"/ch/3/fdr", -10.0}, {"/ch/3/mute", 1.0}}},
      {"a send on, to a named bus", {{"/ch/5/send/4/on", 1.0}, {"/ch/5/send/4/lvl", -6.0}}},
      {"every main off", {{"/ch/1/main/1/on", 0.0}, {"/ch/1/main/2/on", 0.0}, {"/bus/1/main/1/on", 0.0}}},
      {"a DCA tag and dynamics", {{"/aux/2/tags", string("#D3")}, {"/ch/40/dyn/on", 1.0}}},
      {"EQ only", {{"/ch/2/eq/3f", 3000.0}, {"/ch/2/eq/3g", -3.0}}},
      {"a bus renamed", {{"/bus/4/name", string("Lead")}}},
      {"an input moved", {{"/ch/7/in/conn/grp", string("A")}, {"/ch/7/in/conn/in", 2.0}}},
      {"a socket renamed", {{"/io/in/LCL/1/name", string("Kick")}}},
      {"a path of no strip", {{"/ch/41/fdr", 0.0}, {"/chx/1/fdr", 0.0}}},
      {"a strip number with a zero", {{"/ch/01/fdr", 3.0}}},
      {"a main's and a matrix's mute", {{"/main/1/mute", 1.0}, {"/mtx/8/fdr", -20.0}}},
      {"levels alone, every route where it was", {{"/ch/1/main/1/lvl", -5.0}, {"/ch/5/send/4/lvl", -12.0}}},
      {"one send on and another off on a strip", {{"/ch/6/send/2/on", 1.0}, {"/ch/6/send/3/on", 0.0}}},
      {"a send's tap moved", {{"/ch/8/send/1/on", 1.0}, {"/ch/8/send/1/pre", 1.0}}},
  };
  // The rebuilt models share from's strips: none of them may change it.
  const string was = all(from);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The changes are laid over the old settings, and the same paths are collected for Rebuild.
    // The list has to name what was changed, since it tells Rebuild what to read again.
    Values wanted = Values::Over(from.Values);
    std::vector<string> paths;
    for (const auto& [path, v] : c.set) {
      wanted.Set(path, v);
      paths.push_back(path);
    }
    auto values = std::make_shared<const Values>(std::move(wanted));
    const Model again = Rebuild(from, values, paths);
    // This compares pointers, so the new model must hold the very settings object passed in, not
    // an equal copy.
    EXPECT_EQ(again.Values, values);
    EXPECT_EQ(all(again), all(Build(values)));
    EXPECT_EQ(all(from), was);
  }

  // A model put together by hand is built whole.
  Model hand;
  // This model has one strip and no settings of its own, so it is no basis for a partial update.
  // Rebuild must return the full 92 strips, not the single one.
  hand.Order = {"/ch/1"};
  Strip one;
  one.Kind = "ch";
  one.Num = 1;
  one.Path = "/ch/1";
  one.Label = "x";
  hand.Strips["/ch/1"] = one;
  EXPECT_EQ(Rebuild(hand, from.Values, {"/ch/1/fdr"}).Order.size(), 92u);
}

// A copy of a model shares its strips until one of the two is written:
// a write through either, whichever way it reaches the strip, shows in that
// one alone.
TEST(Build, CopiesWrittenApart) {
  auto snap = wingsim::Builtin();
  ASSERT_TRUE(snap) << snap.error().Message();
  const Model built = Build(SimValues(*snap));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. Each takes the
    // table as non-const, which selects the writing form of the access under test.
    void (*write)(StripTable&);
  };
  const Case cases[] = {
      {"at", [](StripTable& t) { t.at("/ch/3").Name = "New"; }},
      {"brackets", [](StripTable& t) { t["/ch/3"].Name = "New"; }},
      {"find", [](StripTable& t) { t.find("/ch/3")->second.Name = "New"; }},
      {"lower bound", [](StripTable& t) { t.LowerBound("/ch/3")->second.Name = "New"; }},
      {"a walk over every strip",
       [](StripTable& t) {
         for (auto& [path, s] : t) {
           if (path == "/ch/3") s.Name = "New";
         }
       }},
      {"replaced", [](StripTable& t) {
         // Reading through as_const uses the const access, so the copying can only come from Put.
         // Put returns false in second because the path was already there and its strip was
         // replaced.
         Strip s = std::as_const(t).at("/ch/3");
         s.Name = "New";
         EXPECT_FALSE(t.Put("/ch/3", std::move(s)).second);
       }}};
  const string name = built.Strips.at("/ch/3").Name;
  // If the strip were already called New, the checks below could not tell a written table from an
  // untouched one.
  ASSERT_NE(name, "New");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool original : {false, true}) {
      SCOPED_TRACE(original ? "written through the original" : "written through the copy");
      // Three models share strips at this point: built, a and b. A write through a or b must leave
      // the other two as they were.
      Model a = built;
      Model b = a;
      c.write(original ? a.Strips : b.Strips);
      // The const references make the checks below read through the const access, so that looking
      // at a table cannot itself separate it from the others.
      const Model& written = original ? a : b;
      const Model& kept = original ? b : a;
      EXPECT_EQ(written.Strips.at("/ch/3").Name, "New");
      EXPECT_EQ(kept.Strips.at("/ch/3").Name, name);
      EXPECT_EQ(built.Strips.at("/ch/3").Name, name);
      EXPECT_EQ(json(at(written, "/ch/4")), json(at(built, "/ch/4")));
    }
  }

  // Paths the table doesn't hold: asked, refused, and added in order.
  Model m = built;
  // A reference, not a copy, so it also sees the strips added to m further down.
  const StripTable& held = m.Strips;
  EXPECT_EQ(held.find("/ch/99"), held.end());
  EXPECT_FALSE(held.contains("/ch/99"));
  EXPECT_THROW((void)held.at("/ch/99"), std::out_of_range);
  auto labelled = [](const char* label) {
    Strip s;
    s.Label = label;
    return s;
  };
  EXPECT_TRUE(m.Strips.emplace("/ch/0", labelled("zero")).second);
  // Adding under a path that exists changes nothing, so the label stays zero, not again.
  EXPECT_FALSE(m.Strips.emplace("/ch/0", labelled("again")).second);
  m.Strips["/zz"].Label = "last";
  // 92 strips plus /ch/0 and /zz make 94, while the model they were copied from stays at 92.
  EXPECT_EQ(m.Strips.size(), 94u);
  EXPECT_EQ(built.Strips.size(), 92u);
  EXPECT_EQ(held.at("/ch/0").Label, "zero");
  EXPECT_EQ(std::prev(held.end())->first, "/zz");
  // The table is sorted by path text, which differs from the console order kept in Order: as text,
  // /aux/1 comes before /ch/1.
  EXPECT_TRUE(std::is_sorted(held.begin(), held.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; }));
}

TEST(Build, StripSchema) {
  base::Json s = base::Schema<Strip>();
  EXPECT_EQ(s["required"], base::Json::parse(R"(["kind","num","path","label","fader_db","muted"])"));
  // The gain may be null because a socket can have no usable value, which differs from a gain of
  // 0.
  EXPECT_EQ(s["properties"]["preamp_db"]["type"], base::Json::parse(R"(["number","null"])"));
  // The mode is not required, since routes to mains are written without one.
  EXPECT_EQ(s["properties"]["mains"]["items"]["required"], base::Json::parse(R"(["to","to_label","level_db"])"));
  EXPECT_EQ(s["properties"]["dcas"]["items"]["type"], "integer");
  base::Json match = base::Schema<Match>();
  EXPECT_EQ(match["properties"].size(), 3u);  // the score is not written
}

}  // namespace
}  // namespace tovanel::assistant
