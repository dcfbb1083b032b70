/*
 * Checks the chains a Model builds from a strip and into one, and the routing helpers under them.
 * A test writes console paths into Values, builds a Model and compares what comes back, mostly
 * flattened to short texts so that a failure prints the whole list. The helpers links, levelsTo,
 * routesTo, carriedBy and chainPaths take an Analysis made over the model, while ChainFrom and
 * ChainTo are asked of the model itself. The golden test compares one whole chain with a file
 * under testdata, and the mesh test holds both directions to their bound on routes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/analysis.h"
#include "internal/assistant/chain.h"
#include "internal/assistant/model.h"
#include "internal/assistant/model_test.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
namespace {

namespace fs = std::filesystem;
using modeltest::at;
using modeltest::json;
using std::string;
using Strings = std::vector<string>;

// Keeps the chain's own order, so an expectation built on it pins where a strip is listed as well
// as whether it is there.
Strings nodePaths(const Chain& c) {
  Strings out;
  for (const auto& n : c.Nodes) out.push_back(n.Path);
  return out;
}

// Runs parallel to nodePaths: entry i is the column of the strip at entry i there.
std::vector<int> columns(const Chain& c) {
  std::vector<int> out;
  for (const auto& n : c.Nodes) out.push_back(n.Column);
  return out;
}

// Leaves out the level and the controls, so these expectations hold when only a level changes.
Strings linkTexts(const Chain& c) {
  Strings out;
  for (const auto& l : c.Links) out.push_back(fmt::format("{} {} {} {}", l.From, l.Kind, l.Tap, l.To));
  return out;
}

// One expected text serves both outcomes: a strip that is found is compared by its path, a failure
// by its message.
TEST(ParseStripRef, Table) {
  Model m = Build(Values{{"/ch/10/name", string("Lead Vox")}, {"/bus/3/name", string("Drums")}});
  struct Case {
    string ref, want;  // a path, or the error
  };
  // Case, surrounding blanks (a no-break space among them) and a trailing slash do not matter, and
  // a label matches in any case. The number must be written plainly: 010 and +10 fail although
  // both would read as 10. ch.41 has the right form but names no strip.
  const Case cases[] = {
      {"ch.10", "/ch/10"},
      {"CH.10", "/ch/10"},
      {"  main.1 ", "/main/1"},
      {"\u00a0aux.3\t", "/aux/3"},
      {"mtx.2", "/mtx/2"},
      {"dca.4", "/dca/4"},
      {"bus.3", "/bus/3"},
      {"/ch/10/", "/ch/10"},
      {"/bus/3", "/bus/3"},
      {"lead vox", "/ch/10"},
      {"drums", "/bus/3"},
      {"ch.010", "nothing on the console matches \"ch.010\""},
      {"ch.+10", "nothing on the console matches \"ch.+10\""},
      {"ch.41", "nothing on the console matches \"ch.41\""},
      {"x/y.1", "nothing on the console matches \"x/y.1\""},
  };
  for (const auto& c : cases) {
    auto s = m.ParseStripRef(c.ref);
    EXPECT_EQ(s ? (*s)->Path : s.error().Message(), c.want) << c.ref;
  }
}

// The tap of a channel's send comes from its mode: GRP gives group, PFL gives pre, and a send with
// no mode written is post. The main assignment takes its tap from a pre switch instead.
TEST(Links, TapsMonitorsAndControls) {
  Model m = Build(Values{
      {"/ch/1/main/1/on", 1.0},     {"/ch/1/main/1/pre", 1.0},    {"/ch/1/main/1/lvl", -3.0},
      {"/ch/1/send/1/on", 1.0},     {"/ch/1/send/1/mode", string("GRP")},
      {"/ch/1/send/2/on", 1.0},     {"/ch/1/send/2/mode", string("PFL")},
      {"/ch/1/send/3/on", 1.0},
      {"/ch/1/send/MX1/on", 1.0},   {"/bus/1/main/1/on", 1.0},
      {"/bus/1/send/MX2/on", 1.0},  {"/bus/1/send/MX2/pre", 1.0},
      {"/main/1/send/MX3/on", 1.0}, {"/main/1/send/MX3/mode", string("POST")},
  });
  Analysis c(m);
  // The main assignment comes before the sends, and the matrix send comes last; the indexes into
  // ch below rely on that order.
  auto ch = links(c, at(m, "/ch/1"));
  Strings got;
  for (const auto& l : ch) got.push_back(fmt::format("{} {} {} {}", l.To, l.Kind, l.Tap, l.Monitor));
  // Bus 1 has a main assignment, so the send to it is no monitor send. Buses 2 and 3 and matrix 1
  // reach no main, so the sends to them are.
  EXPECT_EQ(got, (Strings{"/main/1 main pre false", "/bus/1 send group false", "/bus/2 send pre true",
                          "/bus/3 send post true", "/mtx/1 send post true"}));
  EXPECT_EQ(json(base::Json(ch[0])),
            R"({"from":"/ch/1","to":"/main/1","kind":"main","tap":"pre","level_db":-3,"params":[{"key":"lvl",)"
            R"("label":"Level","path":"/ch/1/main/1/lvl","value":-3,"kind":"fader","min":-144,"max":10,"unit":"dB"},)"
            R"({"key":"on","label":"On","path":"/ch/1/main/1/on","value":1,"kind":"switch"}]})");
  // A send lists its level, its on switch and then its tap control, so Params[2] is the tap. The
  // main assignment above has just the first two.
  EXPECT_EQ(json(base::Json(ch[4].Params[2])),
            R"({"key":"mode","label":"Tap","path":"/ch/1/send/MX1/mode","value":"","kind":"choice",)"
            R"("options":["PRE","POST","GRP"]})");
  EXPECT_EQ(ch[1].Params[2].Value, ChainParam::Setting(string("GRP")));

  // A bus taps its sends with a pre-fader switch where a channel has a choice of modes, so the
  // third control differs in key and kind.
  auto bus = links(c, at(m, "/bus/1"));
  ASSERT_EQ(bus.size(), 2u);
  EXPECT_EQ(json(base::Json(bus[1].Params[2])),
            R"({"key":"pre","label":"Pre-fader","path":"/bus/1/send/MX2/pre","value":1,"kind":"switch"})");
  auto main = links(c, at(m, "/main/1"));
  ASSERT_EQ(main.size(), 1u);
  // The mode written for this send in the setup is not a control of a main's send. The link shows
  // the pre switch, which was not set and so reads 0.
  EXPECT_EQ(main[0].Params[2].Path, "/main/1/send/MX3/pre");
  EXPECT_EQ(main[0].Params[2].Value, ChainParam::Setting(int64_t{0}));
}

// levelsTo gives one level per route, in dB, adding up what lies along the route.
TEST(LevelsTo, Routes) {
  Model m = Build(Values{
      {"/ch/1/send/1/on", 1.0},      {"/ch/1/send/MX1/on", 1.0},   {"/ch/1/send/MX1/lvl", -6.0},
      {"/bus/1/send/MX1/on", 1.0},   {"/bus/1/send/MX1/lvl", -6.0},
      // ch2: fader -5, DCA at -2, muted; a pre-fader send at -10 to bus 2,
      // a post-fader one at -10 to bus 3.
      {"/ch/2/fdr", -5.0},           {"/ch/2/mute", 1.0},          {"/ch/2/tags", string("#D1")},
      {"/dca/1/fdr", -2.0},          {"/ch/2/send/2/on", 1.0},     {"/ch/2/send/2/lvl", -10.0},
      {"/ch/2/send/2/pre", 1.0},     {"/ch/2/send/3/on", 1.0},     {"/ch/2/send/3/lvl", -10.0},
      // ch3: levels adding up below -144.
      {"/ch/3/fdr", -100.0},         {"/ch/3/send/4/on", 1.0},     {"/ch/3/send/4/lvl", -60.0},
  });
  Analysis c(m);
  // Two routes: the direct send at -6, and the send to bus 1 at its unset level of 0 followed by
  // the bus's send at -6, which is 0 - 6 = -6.
  EXPECT_EQ(levelsTo(c, at(m, "/ch/1"), "/mtx/1"), (std::vector<double>{-6, -6}));
  // A pre-fader send leaves before the fader, so neither the fader at -5 nor the DCA at -2 counts,
  // and the send's own -10 remains.
  EXPECT_EQ(levelsTo(c, at(m, "/ch/2"), "/bus/2"), std::vector<double>{-10});
  // After the fader all three add up: -5 - 2 - 10 = -17. The mute does not remove the route or
  // lower its level.
  EXPECT_EQ(levelsTo(c, at(m, "/ch/2"), "/bus/3"), std::vector<double>{-17});
  // -100 - 60 is -160, which is held at the floor of -144.
  EXPECT_EQ(levelsTo(c, at(m, "/ch/3"), "/bus/4"), std::vector<double>{-144});
  // No route gives an empty list, which differs from a route at the floor.
  EXPECT_TRUE(levelsTo(c, at(m, "/ch/3"), "/bus/5").empty());
}

// Buses 1 and 2 feed each other, so the search has to end on a loop as well as find its way
// through buses and mains.
TEST(RoutesTo, ThroughBusesAndMains) {
  Model m = Build(Values{
      {"/ch/1/send/1/on", 1.0},    {"/bus/1/send/2/on", 1.0},   {"/bus/2/send/1/on", 1.0},
      {"/bus/2/main/2/on", 1.0},   {"/bus/2/send/MX3/on", 1.0}, {"/ch/2/main/1/on", 1.0},
      {"/main/1/send/MX1/on", 1.0}, {"/ch/3/send/MX2/on", 1.0},  {"/mtx/2/name", string("Fills")},
  });
  Analysis c(m);
  // Starts each question with an empty visited set, so that no answer depends on the pairs asked
  // before it.
  auto reaches = [&](const string& from, const string& to) {
    StripSet visited;
    return routesTo(c, from, to, visited);
  };
  EXPECT_TRUE(reaches("/ch/1", "/mtx/3"));
  EXPECT_TRUE(reaches("/ch/1", "/bus/1"));  // back round the loop of buses 1 and 2
  EXPECT_TRUE(reaches("/ch/2", "/mtx/1"));  // through main 1
  // ch3 feeds matrix 2 alone, and ch1 gets to main 2 through bus 2 but has no way to main 1.
  EXPECT_FALSE(reaches("/ch/3", "/mtx/1"));
  EXPECT_FALSE(reaches("/ch/1", "/main/1"));

  // The targets worked out once per strip say the same for every pair.
  for (const auto& from : m.Order) {
    // The pairs include a strip with itself, so both methods must also agree about buses 1 and 2,
    // which lead back to themselves.
    for (const auto& to : m.Order) {
      EXPECT_EQ(c.RouteTargets(stripIndex(from)).test(static_cast<size_t>(stripIndex(to))), reaches(from, to))
          << from << " " << to;
    }
  }
  // The input is found two buses away, by ch1, bus 1, bus 2 and matrix 3, and is given by its
  // label, not its path.
  EXPECT_EQ(carriedBy(c, "/mtx/3", nullptr), Strings{"ch1"});
  EXPECT_EQ(carriedBy(c, "/mtx/2", nullptr), Strings{"ch3"});
}

// Main 1 is listed second but stands in column 2: it has to be to the right of bus 1, which feeds
// it, although ch1 also feeds it directly.
TEST(ChainFrom, ChannelToMainAndThroughABus) {
  Model m = Build(Values{{"/ch/1/main/1/on", 1.0}, {"/ch/1/send/1/on", 1.0}, {"/bus/1/main/1/on", 1.0}});
  Chain c = m.ChainFrom(at(m, "/ch/1"));
  EXPECT_EQ(nodePaths(c), (Strings{"/ch/1", "/main/1", "/bus/1"}));
  EXPECT_EQ(columns(c), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(linkTexts(c), (Strings{"/ch/1 main post /main/1", "/ch/1 send post /bus/1", "/bus/1 main post /main/1"}));
  EXPECT_EQ(c.From, "/ch/1");
  EXPECT_EQ(c.To, "");
  ASSERT_EQ(c.Paths.size(), 2u);
  // The two routes arrive at 0 dB each and add as amplitudes: 20 * log10(1 + 1) = 6.02, which is
  // given as 6.
  EXPECT_EQ(c.CombinedDB.at("main1"), 6);
  EXPECT_EQ(c.Nodes[2].Shared, Strings{});  // the source itself is not "other"
  EXPECT_TRUE(c.Nodes[1].ReachesMain);
}

// A strip that goes nowhere still gives a chain of one node. The empty links, paths and combined
// levels are written out, while the preamp gain and the contributors are left out of the JSON, and
// the warning says why there is nothing to show.
TEST(ChainFrom, NoRoutes) {
  Model m = Build(Values{});
  Chain c = m.ChainFrom(at(m, "/ch/7"));
  EXPECT_EQ(nodePaths(c), Strings{"/ch/7"});
  EXPECT_EQ(columns(c), std::vector<int>{0});
  std::string j = json(base::Json(c));
  EXPECT_NE(j.find(R"("links":[],"paths":[],"combined_db":{},"warnings":[{"rule":"no-main")"), string::npos) << j;
}

// Bus 5 and matrix 1 lead to no main and count as monitor mixes; bus 6 has a main assignment and
// does not. ch1 is an input, and main 1 counts as reaching a main by being one.
TEST(ChainFrom, MonitorNodes) {
  Model m = Build(Values{
      {"/ch/1/main/1/on", 1.0},  {"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/5/on", 1.0},
      {"/ch/1/send/6/on", 1.0},  {"/bus/6/main/1/on", 1.0},  {"/ch/2/in/conn/grp", string("A")},
      {"/ch/2/in/conn/in", 1.0}, {"/ch/2/send/5/on", 1.0},   {"/ch/3/send/5/on", 1.0},
      {"/ch/3/in/conn/grp", string("OFF")},
  });
  Chain c = m.ChainFrom(at(m, "/ch/1"));
  EXPECT_EQ(nodePaths(c), (Strings{"/ch/1", "/main/1", "/bus/5", "/bus/6", "/mtx/1"}));
  std::vector<string> got;
  for (const auto& n : c.Nodes) got.push_back(fmt::format("{} {} {}", n.Path, n.Monitor, n.ReachesMain));
  EXPECT_EQ(got, (Strings{"/ch/1 false true", "/main/1 false true", "/bus/5 true false", "/bus/6 false true",
                          "/mtx/1 true false"}));
  // ch2 shares bus 5; ch3 sends there too, but its source is OFF.
  EXPECT_EQ(c.Nodes[2].Shared, Strings{"ch2"});
}

// ch2 has its source OFF and no name, so it is left out although it is assigned to main 1. ch5
// stays as a node, since it is linked, but adds no contributor.
TEST(ChainTo, FeedersAndContributors) {
  Values v{
      {"/ch/1/name", string("Kick")},
      {"/ch/1/main/1/on", 1.0},
      {"/ch/1/main/1/lvl", -6.0},
      {"/ch/2/in/conn/grp", string("OFF")},
      {"/ch/2/main/1/on", 1.0},
      {"/ch/3/send/1/on", 1.0},
      {"/bus/1/main/1/on", 1.0},
      {"/bus/1/main/1/lvl", -6.0},
      {"/ch/4/main/2/on", 1.0},  // another main: not in the chain
      {"/ch/5/send/2/on", 1.0},  // through a fully wet effect bus only: no contributor
      {"/bus/2/postins/on", 1.0},
      {"/bus/2/postins/ins", string("FX1")},
      {"/fx/1/fxmix", 100.0},
      {"/bus/2/main/1/on", 1.0},
  };
  Model m = Build(v);
  Chain c = m.ChainTo(at(m, "/main/1"));
  EXPECT_EQ(c.To, "/main/1");
  EXPECT_EQ(nodePaths(c), (Strings{"/ch/1", "/ch/3", "/ch/5", "/bus/1", "/bus/2", "/main/1"}));
  EXPECT_EQ(linkTexts(c), (Strings{"/ch/1 main post /main/1", "/ch/3 send post /bus/1", "/ch/5 send post /bus/2",
                                   "/bus/1 main post /main/1", "/bus/2 main post /main/1"}));
  std::vector<string> got;
  for (const auto& k : c.Contributors) got.push_back(fmt::format("{} {} {}", k.Path, k.Label, k.DB));
  // ch1 comes in at its assignment's -6, and ch3 at 0 to bus 1 and then -6 from there, so the two
  // tie.
  EXPECT_EQ(got, (Strings{"/ch/1 Kick -6", "/ch/3 ch3 -6"}));  // equal levels keep console order
  EXPECT_TRUE(c.Paths.empty());
  EXPECT_TRUE(c.CombinedDB.empty());
  // ch1 feeds the main directly and still shares column 0 with the inputs that go through a bus.
  EXPECT_EQ(columns(c), (std::vector<int>{0, 0, 0, 1, 1, 2}));

  // With a name of its own, the channel without a source is a node and a
  // contributor.
  v.Set("/ch/2/name", string("Spare"));
  Model named = Build(v);
  Chain d = named.ChainTo(at(named, "/main/1"));
  EXPECT_EQ(nodePaths(d).size(), 7u);
  ASSERT_EQ(d.Contributors.size(), 3u);
  // ch2 arrives at 0 dB, ahead of the two at -6, so it moves to the front.
  EXPECT_EQ(d.Contributors[0].Label, "Spare");
}

// Nodes and contributors follow different rules here: ch2 is in the chain by way of main 1, and
// the matrix lists it as shared, but it gets no level of its own.
TEST(ChainTo, Matrix) {
  Model m = Build(Values{
      {"/ch/1/send/1/on", 1.0},    {"/ch/1/send/MX1/on", 1.0}, {"/ch/1/send/MX1/lvl", -6.0},
      {"/bus/1/send/MX1/on", 1.0}, {"/bus/1/send/MX1/lvl", -6.0},
      {"/ch/2/main/1/on", 1.0},    {"/main/1/send/MX1/on", 1.0},
  });
  Chain c = m.ChainTo(at(m, "/mtx/1"));
  EXPECT_EQ(nodePaths(c), (Strings{"/ch/1", "/ch/2", "/bus/1", "/main/1", "/mtx/1"}));
  ASSERT_EQ(c.Contributors.size(), 1u);  // ch2 reaches it only through a main
  EXPECT_EQ(c.Contributors[0].Path, "/ch/1");
  // Two routes at -6 dB are about 0.501 each in amplitude. They add to 1.002, or 0.02 dB, which
  // rounds to 0.
  EXPECT_EQ(c.Contributors[0].DB, 0);
  EXPECT_EQ(c.Nodes[4].Shared, (Strings{"ch1", "ch2"}));
}

// chainPaths lists routes that end at a main. Bus 3 leads to a matrix alone in the first model, so
// there are none, although the chain itself has links.
TEST(ChainPaths, MonitorOnlyHasNoRoutes) {
  Model m = Build(Values{{"/ch/1/send/3/on", 1.0}, {"/bus/3/send/MX1/on", 1.0}});
  Analysis c(m);
  Chain chain = m.ChainFrom(at(m, "/ch/1"));
  EXPECT_TRUE(chainPaths(c, chain).empty());

  Model routed = Build(Values{{"/ch/1/send/3/on", 1.0}, {"/bus/3/main/2/on", 1.0}, {"/ch/1/main/1/on", 1.0}});
  Analysis r(routed);
  auto paths = chainPaths(r, routed.ChainFrom(at(routed, "/ch/1")));
  // The direct assignment comes before the route through the bus, as the links do.
  EXPECT_EQ(paths, (std::vector<Strings>{{"/ch/1", "/main/1"}, {"/ch/1", "/bus/3", "/main/2"}}));
}

// One chain written out whole: a named vocal on a stage input through its
// bus to the main and a monitor send, with stages, controls and warnings.
Values goldenConsole() {
  // Any change to these values changes the chain that is written out, so the golden file has to be
  // written again with it.
  return Values{
      {"/ch/1/name", string("Vox")},
      {"/ch/1/in/conn/grp", string("A")},
      {"/ch/1/in/conn/in", 1.0},
      {"/io/in/A/1/name", string("Mic 1")},
      {"/io/in/A/1/g", 28.0},
      {"/io/in/A/1/vph", 1.0},
      {"/ch/1/in/set/trim", -1.5},
      {"/ch/1/flt/lc", 1.0},
      {"/ch/1/flt/lcf", 100.0},
      {"/ch/1/eq/on", 1.0},
      {"/ch/1/eq/2g", 3.0},
      {"/ch/1/eq/2f", 2500.0},
      {"/ch/1/dyn/on", 1.0},
      {"/ch/1/dyn/mdl", string("COMP")},
      {"/ch/1/dyn/thr", -18.0},
      {"/ch/1/dyn/ratio", string("3")},
      {"/ch/1/fdr", -4.0},
      {"/ch/1/pan", 0.0},
      {"/ch/1/tags", string("#D1")},
      {"/ch/1/ptap", string("PFL")},
      {"/ch/1/send/1/on", 1.0},
      {"/ch/1/send/1/lvl", 0.0},
      {"/ch/1/send/1/mode", string("POST")},
      {"/ch/1/send/9/on", 1.0},
      {"/ch/1/send/9/lvl", -8.0},
      {"/ch/1/send/9/mode", string("PRE")},
      {"/dca/1/name", string("Vocals")},
      {"/dca/1/fdr", -12.0},
      {"/bus/1/name", string("Vox Bus")},
      {"/bus/1/eq/on", 1.0},
      {"/bus/1/eq/2g", -3.0},
      {"/bus/1/eq/2f", 2000.0},
      {"/bus/1/dyn/on", 1.0},
      {"/bus/1/dyn/mdl", string("LA")},
      {"/bus/1/dyn/peak", 30.0},
      {"/bus/1/main/1/on", 1.0},
      {"/bus/1/main/1/lvl", -2.0},
      {"/bus/9/name", string("Wedge 1")},
      {"/io/out/A/5/grp", string("BUS")},
      {"/io/out/A/5/in", 17.0},
      {"/main/1/name", string("PA")},
      {"/main/1/fdr", -1.0},
  };
}

// Guards the JSON as a whole: field names, their order, what is left out when empty, the stages
// and the texts of the warnings.
TEST(ChainFrom, Golden) {
  Model m = Build(goldenConsole());
  Chain c = m.ChainFrom(at(m, "/ch/1"));
  auto got = base::MarshalJSONIndent(base::Json(c));
  ASSERT_TRUE(got) << got.error().Message();
  fs::path file = fs::path(TOVANEL_PACKAGE_DIR) / ".." / ".." / "testdata" / "assistant" / "chain_from_vox.json";
  // Any value of the variable counts, even an empty one. The file is then rewritten before it is
  // read, so the comparison below holds whatever the chain is; a run without the variable is what
  // checks it.
  if (std::getenv("TOVANEL_UPDATE_GOLDEN") != nullptr) {
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the file is opened for reading.
    std::ofstream(file) << *got << "\n";
  }
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::stringstream want;
  want << in.rdbuf();
  // The file ends with the newline added when it was written, which the marshalled text does not
  // have.
  EXPECT_EQ(*got + "\n", want.str());

  // The record reads back as written.
  Chain back;
  // Compares the JSON of both records, so a field that to_json writes and from_json drops shows up
  // as a difference.
  from_json(base::Json(c), back);
  EXPECT_EQ(base::MarshalJSON(base::Json(back)).value(), base::MarshalJSON(base::Json(c)).value());
}

// Sixteen buses all sending to each other, fed by channel 1: each chain
// answers promptly with what it found and a warning that routes are missing.
TEST(BusMesh, ChainsStopAtTheirBound) {
  Values v{{"/ch/1/send/1/on", 1.0}, {"/ch/1/main/1/on", 1.0}, {"/ch/2/send/2/on", 1.0}};
  for (int a = 1; a <= 16; ++a) {
    v.Set(fmt::format("/bus/{}/main/1/on", a), 1.0);
    v.Set(fmt::format("/bus/{}/eq/on", a), 1.0);
    // Even buses boost and odd ones cut at the same frequency, so neighbours on a route have
    // opposite EQ settings.
    v.Set(fmt::format("/bus/{}/eq/1g", a), a % 2 == 0 ? 3.0 : -3.0);
    v.Set(fmt::format("/bus/{}/eq/1f", a), 1000.0);
    for (int b = 1; b <= 16; ++b) {
      // Leaves out a bus sending to itself, which makes 16 * 15 = 240 sends. Routes through all
      // sixteen buses from bus 1 alone number 15!, over a trillion, so listing them all is out of
      // the question.
      if (a != b) v.Set(fmt::format("/bus/{}/send/{}/on", a, b), 1.0);
    }
  }
  Model m = Build(v);

  Chain from = m.ChainFrom(at(m, "/ch/1"));
  // ch1, main 1 and the sixteen buses: the bound on routes does not cost the chain any nodes.
  EXPECT_EQ(from.Nodes.size(), 18u);
  EXPECT_LE(from.Paths.size(), kMaxListedRoutes);
  bool warned = false;
  for (const auto& w : from.Warnings) warned |= w.Rule == "too-many-routes" && w.Message == cappedNote("ch1");
  EXPECT_TRUE(warned);

  Chain to = m.ChainTo(at(m, "/main/1"));
  // Both inputs keep a level at the main although not all their routes were followed.
  ASSERT_EQ(to.Contributors.size(), 2u);
  warned = false;
  for (const auto& w : to.Warnings) {
    if (w.Rule == "too-many-routes") warned = w.Paths == Strings{"/main/1"};
  }
  EXPECT_TRUE(warned);

}

}  // namespace
}  // namespace tovanel::assistant
