/*
 * Tests the output page, the patch plan and the venue notes at two levels. The first part calls
 * the wording and warning functions directly, on contexts built from a handful of console values
 * or on rows written by hand. From the OutputsTest fixture on, the tests put values into a state
 * cache that the change service reads, then call the page, plan, label and confirm operations as a
 * caller would. Several of those tests re-route a socket and ask again, so their steps build on
 * one another and can't be reordered.
 */
#include "internal/stage/patch/outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/state/cache.h"

namespace tovanel::stage::patch {
namespace {

using Words = std::vector<std::string>;

// A context on a console of these values and nothing else.
OutCtx Ctx(assistant::Values v) {
  // Nothing of the band or the venue is filled in. A test that needs owners, monitor sets or the
  // label helper t adds them to the returned context itself.
  OutCtx c;
  c.model = std::make_shared<const assistant::Model>(assistant::Build(std::move(v)));
  c.indexRoutes();
  return c;
}

// ---- Vocabulary ----

TEST(OutputWords, MixOfAndSourceID) {
  struct Case {
    const char* grp;
    int64_t n;
    const char* path;
    const char* side;
    const char* id;
  };
  // The number is a side, two to a mix: BUS 5 and 6 both give bus 3, the odd one left. MON has an
  // id but no strip path, SEND drops its number from the id, and the input groups collapse to
  // "IN".
  const Case cases[] = {
      {"BUS", 5, "/bus/3", "left", "BUS.3"}, {"BUS", 6, "/bus/3", "right", "BUS.3"},
      {"MAIN", 1, "/main/1", "left", "MAIN.1"}, {"MTX", 4, "/mtx/2", "right", "MTX.2"},
      {"MTX", 0, "", "", "MTX.0"},           {"MON", 1, "", "", "MON.1"},
      {"MON", 3, "", "", "MON.2"},           {"SEND", 1, "", "", "SEND"},
      {"SEND", 2, "", "", "SEND"},           {"A", 17, "", "", "IN"},
      {"LCL", 3, "", "", "IN"},              {"OSC", 1, "", "", "IN"},
      {"", 0, "", "", "OFF"},                {"OFF", 4, "", "", "OFF"},
  };
  for (const Case& c : cases) {
    // mixOf and sourceID are checked on the same input because the page uses them together: one
    // finds the strip, the other names the source.
    auto [path, side] = mixOf(c.grp, c.n);
    EXPECT_EQ(path, c.path) << c.grp << " " << c.n;
    EXPECT_EQ(side, c.side) << c.grp << " " << c.n;
    EXPECT_EQ(sourceID(c.grp, c.n), c.id) << c.grp << " " << c.n;
  }
}

TEST(OutputWords, Possessive) {
  // A name ending in s, in either case, takes just the apostrophe. An empty name still gets "'s".
  const std::pair<const char*, const char*> cases[] = {
      {"Bass", "Bass'"}, {"DRUMS", "DRUMS'"}, {"Singer", "Singer's"}, {"", "'s"}, {"Ana", "Ana's"}};
  for (const auto& [name, want] : cases) EXPECT_EQ(possessive(name), want) << name;
}

TEST(OutputWords, CheckMixWords) {
  // Words that already read well in a sentence come back unchanged; FOH and the dotted names are
  // wrapped as "the … mix".
  const std::pair<const char*, const char*> cases[] = {
      {"Singer's in-ears", "Singer's in-ears"}, {"Main mix", "Main mix"},     {"Cry room", "Cry room"},
      {"FOH", "the FOH mix"},                   {"SINGER.IEM", "the SINGER.IEM mix"},
      {"A.B c", "the A.B c mix"}};
  for (const auto& [words, want] : cases) EXPECT_EQ(checkMixWords(words), want) << words;
}

TEST(OutputWords, ExpandPorts) {
  // A part that can't be read is left out without spoiling its neighbours, a reversed range gives
  // nothing, and a socket named twice stays twice.
  const std::pair<const char*, Words> cases[] = {
      {"LCL.7-8, A.1", {"LCL.7", "LCL.8", "A.1"}},
      {"A.6-5", {}},
      {"lcl.1", {}},
      {"", {}},
      {"B.2, nonsense, B.2", {"B.2", "B.2"}},
      {"$A.1", {}},
      // A digit run no console has is no socket list, never a wrapped number.
      {"A.99999999999999999999", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(expandPorts(text), want) << text;
  // A wide range is cut at 64 sockets: A.1-100 ends with A.64.
  const Words wide = expandPorts("A.1-100");
  ASSERT_EQ(wide.size(), 64u);
  EXPECT_EQ(wide.front(), "A.1");
  EXPECT_EQ(wide.back(), "A.64");
}

TEST(OutputWords, SocketWords) {
  // The box's outputs start at number 9 of AES50 A, so A.11 is the box's output 11 - 9 + 1 = 3.
  // The detail keeps the AES50 numbers.
  auto box = std::make_shared<const ChainBox>(ChainBox{.Label = "A1", .Port = "A", .OutFirst = 9, .OutLast = 16});
  struct Case {
    OutSocket s;
    int64_t last;
    const char* words;
    const char* detail;
  };
  // The second value is the last socket of the row. When it equals the socket's own number the
  // words name one socket, otherwise an en dash range.
  const Case cases[] = {
      {{.Grp = "LCL", .N = 7}, 8, "WING out 7\u20138", ""},
      {{.Grp = "LCL", .N = 3}, 3, "WING out 3", ""},
      {{.Grp = "AUX", .N = 2}, 2, "Aux out 2", ""},
      {{.Grp = "A", .N = 5}, 5, "AES50 A out 5", ""},
      {{.Grp = "A", .N = 11, .Box = box}, 12, "A1 out 3\u20134", "AES50 A outputs 11\u201312"},
      {{.Grp = "SC", .N = 3}, 3, "StageConnect 3", ""},
      {{.Grp = "USB", .N = 1}, 2, "USB 1\u20132", ""},
      {{.Grp = "REC", .N = 1}, 1, "Recorder 1", ""},
      {{.Grp = "AES", .N = 2}, 2, "AES out 2", ""},
      {{.Grp = "CRD", .N = 5}, 5, "Card 5", ""},
      {{.Grp = "MOD", .N = 2}, 2, "Module 2", ""},
  };
  for (const Case& c : cases) {
    auto [words, detail] = socketWords(c.s, c.last);
    EXPECT_EQ(words, c.words) << c.s.Name();
    EXPECT_EQ(detail, c.detail) << c.s.Name();
  }
}

TEST(OutputWords, Carries) {
  // Buses 4 and 5 differ in busmono, 1 against 0, to show that the value decides and not its mere
  // presence.
  OutCtx c = Ctx({{"/bus/3/name", std::string("Band")},
                  {"/bus/4/name", std::string("Band")},
                  {"/bus/4/busmono", 1.0},
                  {"/bus/5/busmono", 0.0}});
  struct Case {
    const char* grp;
    int64_t n;
    Carried want;
  };
  // Side numbers again: BUS 7 is bus 4, whose side is dropped because it's mono, and BUS 10 is the
  // right of bus 5. MON 3 is the left of the second feed. A group nobody knows falls back to its
  // own name and number.
  const Case cases[] = {
      {"OFF", 0, {"Nothing", "none", ""}},
      {"", 3, {"Nothing", "none", ""}},
      {"MON", 2, {"The headphone feed", "phones", "right"}},
      {"MON", 3, {"The speaker monitor feed", "phones", "left"}},
      {"BUS", 5, {"Band", "other", "left"}},
      {"BUS", 7, {"Band", "other", ""}},   // bus 4 is mono
      {"BUS", 10, {"Bus 5", "other", "right"}},  // busmono 0 keeps the side
      {"LCL", 3, {"WING input 3", "input", ""}},
      {"A", 20, {"AES50 A input 20", "input", ""}},
      {"OSC", 1, {"The test tone", "input", ""}},
      {"PLAY", 2, {"USB player 2", "input", ""}},
      {"SC", 5, {"StageConnect input 5", "input", ""}},
      {"AUX", 1, {"Aux input 1", "input", ""}},
      {"USR", 2, {"User signal 2", "other", ""}},
      {"SEND", 4, {"Effects send 4", "other", ""}},
      {"ZZZ", 9, {"ZZZ 9", "other", ""}},
  };
  for (const Case& k : cases) EXPECT_EQ(c.carries(k.grp, k.n), k.want) << k.grp << " " << k.n;
}

TEST(OutputWords, MixNames) {
  // The names are chosen in near pairs: "PA fill" counts as house while "Music fill" doesn't, and
  // "Stream" means recording on a bus and on a main alike.
  OutCtx c = Ctx({{"/bus/2/name", std::string("Singer IEM")},
                  {"/bus/6/name", std::string("Stream")},
                  {"/bus/8/name", std::string("PA fill")},
                  {"/bus/9/name", std::string("Music fill")},
                  {"/mtx/1/name", std::string("Lobby")},
                  {"/mtx/2/name", std::string("Livestream")},
                  {"/mtx/3/name", std::string("PA delay")},
                  {"/main/3/name", std::string("Stream")},
                  {"/main/4/name", std::string("Wedges")}});
  // From here the context says things the names don't: monitor and room sets, owners with their
  // monitor type, and kinds set by hand. Bus 2 is in the monitor set but has no owner, so it keeps
  // its strip name.
  c.mons.insert("/bus/2");
  c.rooms.insert("/bus/10");
  c.owner["/bus/11"] = "Singer";
  c.monType["Singer"] = "iem";
  c.owner["/bus/12"] = "Bass";
  // A monitor type without words of its own falls back to "mix", which gives "Bass' mix".
  c.monType["Bass"] = "tin can";
  c.set["/bus/13"] = "room";
  c.set["/bus/14"] = "stream";
  LabelPersons persons;
  // Has to follow the building of the context, because it takes the context's model.
  c.t.emplace(c.m(), std::nullopt, std::nullopt, persons);
  // Bus 17 is past the last bus, so its path is returned as its name. An unnamed matrix defaults
  // to a room and an unnamed main to the house, while a main's name can still turn it into a
  // recording or monitor mix.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/bus/17", "/bus/17", "other"},         {"/bus/2", "Singer IEM", "monitor"},
      {"/bus/6", "Stream", "recording"},       {"/bus/7", "Bus 7", "other"},
      {"/bus/8", "PA fill", "house"},          {"/bus/9", "Music fill", "other"},
      {"/bus/10", "Bus 10", "room"},           {"/bus/11", "Singer's in-ears", "monitor"},
      {"/bus/12", "Bass' mix", "monitor"},     {"/bus/13", "Bus 13", "room"},
      {"/bus/14", "Bus 14", "recording"},      {"/mtx/1", "Lobby", "room"},
      {"/mtx/2", "Livestream", "recording"},   {"/mtx/3", "PA delay", "house"},
      {"/mtx/4", "Mix 4", "room"},             {"/main/1", "Main mix", "house"},
      {"/main/2", "Main 2", "house"},          {"/main/3", "Stream", "recording"},
      {"/main/4", "Wedges", "monitor"},
  };
  for (const auto& [path, name, kind] : cases) {
    auto [gotName, gotKind] = c.mixName(path);
    EXPECT_EQ(gotName, name) << path;
    EXPECT_EQ(gotKind, kind) << path;
  }
}

TEST(OutputWords, DestOf) {
  const OutSocket lcl{.Grp = "LCL", .N = 1};
  const OutSocket usb{.Grp = "USB", .N = 1};
  // Loose is set by hand here; in the page it comes from the socket list.
  const OutSocket loose{.Grp = "B", .N = 12, .Loose = true};
  struct Case {
    const OutSocket* s;
    const char* kind;
    const char* goesTo;
    const char* dest;
    const char* want;
  };
  // The cases follow the order of precedence. Loose beats a chosen destination, a chosen
  // destination beats an empty socket, and a USB socket is recording even with a monitor mix on
  // it. After that the kind decides, and for an input the words "FOH amp" do.
  const Case cases[] = {
      {&loose, "monitor", "FOH amp", "house", "loose"},
      {&lcl, "none", "", "", "free"},
      {&lcl, "none", "", "rooms", "rooms"},
      {&usb, "monitor", "", "", "recording"},
      {&lcl, "room", "", "", "rooms"},
      {&lcl, "house", "", "", "house"},
      {&lcl, "phones", "", "", "monitors"},
      {&lcl, "monitor", "", "", "monitors"},
      {&lcl, "recording", "", "", "recording"},
      {&lcl, "input", "FOH amp", "", "house"},
      {&lcl, "input", "Wedge amp", "", "other"},
      {&lcl, "other", "", "", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(destOf(*c.s, c.kind, c.goesTo, c.dest), c.want) << c.kind << c.goesTo;
}

TEST(OutputWords, Fed) {
  // Two ways to feed a mix: a channel's send that is on, for bus 3, and a direct input that is on,
  // for matrix 2. The empty path counts as not fed.
  assistant::Model m = assistant::Build(assistant::Values{{"/ch/1/send/3/on", 1.0},
                                                          {"/mtx/2/dir/on", 1.0},
                                                          {"/mtx/2/dir/in", std::string("MAIN.1")}});
  EXPECT_TRUE(fed(m, "/bus/3"));
  EXPECT_TRUE(fed(m, "/mtx/2"));
  EXPECT_FALSE(fed(m, "/bus/4"));
  EXPECT_FALSE(fed(m, ""));
}

// ---- Warnings and checks ----

OutputRow Row(std::string port, std::string socket, std::string source, std::string carries, std::string kind,
              std::string group) {
  // The port is used twice, so it's copied and not moved. A test that wants a pair replaces Ports
  // afterwards.
  return OutputRow{.Port = port,
                   .Ports = {port},
                   .Socket = std::move(socket),
                   .Source = std::move(source),
                   .Carries = std::move(carries),
                   .Kind = std::move(kind),
                   .Group = std::move(group)};
}

TEST(OutputWarnings, RowWarnings) {
  // Bus 4 is the one mix with a send, so Ana's row below is warned about for the house PA and not
  // for silence as well.
  OutCtx c = Ctx({{"/ch/1/send/4/on", 1.0}});
  std::vector<OutputRow> rows = {
      Row("LCL.4", "WING out 4", "OFF", "Nothing", "none", "free"),
      Row("LCL.5", "WING out 5", "MTX.2", "Mix 2 (left)", "room", "rooms"),
      Row("LCL.6", "WING out 6", "MAIN.2", "Main 2 (right)", "house", "house"),
      Row("LCL.7", "WING out 7", "BUS.4", "Ana's in-ears (left)", "monitor", "house"),
      Row("B.1", "AES50 B out 1", "MTX.2", "Mix 2", "room", "loose"),
      Row("LCL.8", "WING out 8", "OFF", "Nothing", "none", "free"),
  };
  // Rows 0 and 5 are both empty; just this one gets a destination, and so just this one is worth a
  // warning.
  rows[0].GoesTo = "Cry room amp";
  auto [warnings, checks] = outputWarnings(c, rows);
  // The page's list follows the order of the rows, not the type of warning.
  const Words want = {
      "WING out 4 goes to Cry room amp, but it carries nothing.",
      "WING out 5 carries Mix 2, and nothing is sent to it: it's silent.",
      "WING out 7 goes to the house PA, but it carries Ana's in-ears, a monitor mix: the house would hear that "
      "player's mix.",
  };
  EXPECT_EQ(warnings, want);
  EXPECT_EQ(rows[0].Warn, Words{want[0]});
  EXPECT_TRUE(rows[2].Warn.empty()) << "mains are not judged for silence";
  EXPECT_TRUE(rows[4].Warn.empty()) << "loose rows are not judged";
  EXPECT_TRUE(rows[5].Warn.empty());
  // MTX.2 is on two rows, but the loose one isn't judged, so it counts once. MAIN.2 is a house mix
  // and stays out as well.
  EXPECT_TRUE(checks.empty());
}

TEST(OutputWarnings, Checks) {
  OutCtx c = Ctx({{"/ch/1/send/4/on", 1.0}, {"/ch/1/send/10/on", 1.0}, {"/ch/1/send/2/on", 1.0},
                  {"/ch/1/send/MX1/on", 1.0}});
  // Known for A.11 alone, yet it also has to label the two-socket row that starts there.
  c.sockFor["A.11"] = "Singer's in-ears";
  // Makes new rows for each use, since outputWarnings writes check ids and warnings into the ones
  // it's given.
  auto rows4 = [] {
    return std::vector<OutputRow>{Row("LCL.1", "WING out 1", "BUS.4", "FOH", "other", "other"),
                                  Row("LCL.3", "WING out 3", "BUS.4", "FOH", "other", "other")};
  };
  {
    auto rows = rows4();
    auto [w, checks] = outputWarnings(c, rows);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ID, "BUS.4");
    EXPECT_EQ(checks[0].Mix, "the FOH mix");
    EXPECT_EQ(checks[0].Ports, (Words{"LCL.1", "LCL.3"}));
    // The sockets carry no name here because neither row has a destination and sockFor knows
    // neither port.
    EXPECT_EQ(checks[0].Sockets, (Words{"WING output 1", "WING output 3"}));
    // The mix's words start with a small letter inside a sentence, and the first letter is raised
    // when they open one.
    EXPECT_EQ(checks[0].Text, "The FOH mix goes out of WING output 1 and WING output 3.");
    EXPECT_EQ(rows[0].Check, "BUS.4");
    EXPECT_EQ(rows[1].Check, "BUS.4");
  }
  // One row accounted for still asks; all of them accounted for does not.
  const std::vector<std::pair<std::pair<bool, bool>, std::pair<bool, bool>>> notes = {
      {{true, false}, {false, false}}, {{true, false}, {true, false}},
      {{false, true}, {false, true}},  {{true, false}, {false, true}}};
  // Lines up with notes by index. In notes, each row's pair holds first whether it has a
  // destination, then whether it's confirmed; either one accounts for the row.
  const bool asks[] = {true, false, false, false};
  for (size_t i = 0; i < notes.size(); ++i) {
    auto rows = rows4();
    rows[0].GoesTo = notes[i].first.first ? "Amp" : "";
    rows[0].Confirmed = notes[i].first.second;
    rows[1].GoesTo = notes[i].second.first ? "Amp" : "";
    rows[1].Confirmed = notes[i].second.second;
    EXPECT_EQ(outputWarnings(c, rows).second.size(), asks[i] ? 1u : 0u) << i;
  }
  // Inputs, fixed rows, recording rows and single rows never ask; checks
  // come in ascending source id.
  std::vector<OutputRow> rows = {
      Row("LCL.1", "WING out 1", "IN", "WING input 1", "input", "other"),
      Row("LCL.2", "WING out 2", "IN", "WING input 2", "input", "other"),
      Row("USB.1", "USB 1", "MTX.1", "Mix 1", "room", "recording"),
      Row("USB.2", "USB 2", "MTX.1", "Mix 1", "room", "recording"),
      Row("LCL.5", "WING out 5", "MTX.1", "Mix 1", "room", "rooms"),
      Row("LCL.6", "WING out 6", "BUS.2", "Bus 2 (left)", "other", "other"),
      Row("LCL.7", "WING out 7", "BUS.2", "Bus 2 (right)", "other", "other"),
      Row("A.11", "A1 out 3\u20134", "BUS.10", "Band", "other", "other"),
      Row("LCL.8", "WING out 8", "BUS.10", "Band", "other", "other"),
  };
  // Leaves the input kind as the sole reason these two rows raise no check, although they share
  // the source "IN".
  rows[0].Fixed = rows[1].Fixed = false;
  // One row with two ports: the check lists both ports but names the row once.
  rows[7].Ports = {"A.11", "A.12"};
  auto [w, checks] = outputWarnings(c, rows);
  // MTX.1 appears on three rows, but two of them are recording rows, which leaves one and so no
  // check.
  ASSERT_EQ(checks.size(), 2u);
  // The ids compare as text, where "BUS.10" sorts before "BUS.2".
  EXPECT_EQ(checks[0].ID, "BUS.10");
  EXPECT_EQ(checks[0].Sockets, (Words{"A1 outputs 3\u20134 (Singer's in-ears)", "WING output 8"}));
  EXPECT_EQ(checks[0].Ports, (Words{"A.11", "A.12", "LCL.8"}));
  EXPECT_EQ(checks[1].ID, "BUS.2");
  EXPECT_EQ(checks[1].Mix, "Bus 2") << "the side is not part of the mix's words";
}

TEST(OutputWarnings, SocketPeople) {
  // No model is needed: socketPeople looks at the row and at sockFor, nothing else.
  OutCtx c;
  c.sockFor["A.11"] = "Singer's in-ears";
  OutputRow row = Row("A.11", "A1 out 3\u20134", "BUS.1", "x", "other", "other");
  row.Ports = {"A.11", "A.12"};
  EXPECT_EQ(c.socketPeople(row), "A1 outputs 3\u20134 (Singer's in-ears)");
  // The destination written on the row now replaces the words sockFor gave for the same socket.
  row.GoesTo = "Side fill amp";
  EXPECT_EQ(c.socketPeople(row), "A1 outputs 3\u20134 (Side fill amp)");
  // These words have no " out " in them, so the range isn't turned into "outputs".
  EXPECT_EQ(c.socketPeople(Row("USB.1", "USB 1\u20132", "IN", "x", "input", "recording")), "USB 1\u20132");
  EXPECT_EQ(c.socketPeople(Row("LCL.3", "WING out 3", "IN", "x", "input", "other")), "WING output 3");
}

TEST(OutputWarnings, Sources) {
  // A console without a single value still offers silence, the main mix and the headphone feed.
  OutCtx bare = Ctx({});
  LabelPersons persons;
  bare.t.emplace(bare.m(), std::nullopt, std::nullopt, persons);
  Words ids;
  for (const OutputSource& s : bare.sources()) ids.push_back(s.ID);
  EXPECT_EQ(ids, (Words{"OFF", "MAIN.1", "MON.1"}));

  // Main 1 sits at -144, the value shown as "off". The two matrices have names that make one a
  // room and the other a house fill, with the higher number on the room.
  OutCtx c = Ctx({{"/main/1/fdr", -144.0}, {"/main/2/name", std::string("Subs")}, {"/mtx/7/name", std::string("Lobby")},
                  {"/mtx/2/name", std::string("PA delay")}, {"/bus/3/name", std::string("Band")},
                  {"/bus/3/mute", 1.0}, {"/bus/3/fdr", -6.0}});
  c.t.emplace(c.m(), std::nullopt, std::nullopt, persons);
  const std::vector<OutputSource> got = c.sources();
  ids.clear();
  for (const OutputSource& s : got) ids.push_back(s.ID);
  // MTX.7 comes before MTX.2 because rooms are listed ahead of house mixes. Main 2 is in because
  // it has a name.
  EXPECT_EQ(ids, (Words{"OFF", "MAIN.1", "MAIN.2", "MTX.7", "MTX.2", "BUS.3", "MON.1"}));
  EXPECT_EQ(got[0].Stereo, false);
  EXPECT_EQ(got[1].Fader, "off");
  EXPECT_EQ(got[1].Name, "Main mix");
  // Index 5 is BUS.3 in the list checked above.
  EXPECT_TRUE(got[5].Muted);
  // The words use the minus sign U+2212, not a hyphen, so a plain "-6 dB" wouldn't match.
  EXPECT_EQ(got[5].Fader, "\u22126 dB");
  EXPECT_EQ(got[6].Name, "The headphone feed");
  EXPECT_EQ(got[6].Kind, "phones");
}

// ---- The service's side: a state cache behind the change service ----

class OutputsTest : public stage_test::ServiceTest {
 protected:
  OutputsTest() : ServiceTest("outputs") {
    auto a = std::make_shared<assistant::Service>();
    // The cache member is already made at this point, since members are initialised before the
    // constructor's body runs. Sharing the pointer lets later Puts reach the service.
    a->Cache = cache_;
    svc_.Assistant = a;
  }
  // Writes straight into the cache, so these tests need no console connection.
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Splits at the dot: "A.5" becomes /io/out/A/5. The number is stored as a double, while a plan
  // writes it as an integer, so the reading side has to accept the double.
  void Route(const std::string& socket, const std::string& grp, int64_t in) {
    const size_t dot = socket.find('.');
    const std::string base = "/io/out/" + socket.substr(0, dot) + "/" + socket.substr(dot + 1);
    Put(base + "/grp", grp);
    Put(base + "/in", static_cast<double>(in));
  }
  // Flattens the groups into copies. Pointers from RowAt point into this vector, so a test either
  // keeps it in a variable or uses the pointer within the same statement.
  std::vector<OutputRow> Rows(const OutputsView& v) {
    std::vector<OutputRow> out;
    for (const OutputGroup& g : v.Groups) out.insert(out.end(), g.Rows.begin(), g.Rows.end());
    return out;
  }
  const OutputRow* RowAt(const std::vector<OutputRow>& rows, std::string_view port) {
    for (const OutputRow& r : rows) {
      // Compares the row's first port only. The right socket of a pair isn't found under its own
      // name.
      if (r.Port == port) return &r;
    }
    return nullptr;
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
};

TEST_F(OutputsTest, RefusedWithoutTheCache) {
  // Has no assistant at all, so both calls must stop at the readiness check before touching the
  // service further.
  Service bare;
  auto v = Outputs(bare);
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), ErrOutputsNeed));
  auto p = planOutput(bare, "", {.Port = "LCL.1"});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "outputs need the state cache and the assistant (both on by default)");
}

TEST_F(OutputsTest, SocketListWithoutBandOrVenue) {
  Route("B.12", "BUS", 1);
  Route("USB.3", "LCL", 1);
  // Switched off, so it must not put the StageConnect socket on the list.
  Route("SC.2", "OFF", 0);
  auto socks = outputSockets(svc_, *svc_.Assistant->Model().Values);
  Words names;
  for (const OutSocket& s : socks) names.push_back(s.Name());
  Words want;
  // The eight local and eight aux outputs are listed even though nothing here routes them. The
  // other groups appear because a socket of theirs carries something.
  for (int n = 1; n <= 8; ++n) want.push_back("LCL." + std::to_string(n));
  for (int n = 1; n <= 8; ++n) want.push_back("AUX." + std::to_string(n));
  want.push_back("B.12");
  want.push_back("USB.3");
  EXPECT_EQ(names, want);
  EXPECT_EQ(socks[0].Device, "console");
  // The sixteen console sockets take indices 0 to 15, so 16 is B.12, an AES50 socket that no box
  // accounts for, and 17 is USB.3.
  EXPECT_TRUE(socks[16].Loose);
  EXPECT_FALSE(socks[17].Loose);
}

TEST_F(OutputsTest, ContextFromBandFile) {
  // The two musicians both claim LCL.7, to show which one the context keeps. The Singer's range
  // also has to give LCL.8 on its own.
  Use("band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Singer, monitor: {type: iem, path: /bus/3, output: 'LCL.7-8'}, sources: []}\n"
      "  - {name: Bass, monitor: {type: wedge, path: /mtx/2, output: 'LCL.7'}, sources: []}\n");
  // No musician points at this bus; its name alone has to make it a monitor mix. The same goes for
  // bus 7, where a dot joins the words.
  Put("/bus/5/name", std::string("Singer IEM"));
  Put("/bus/6/name", std::string("IEM fill"));
  Put("/bus/7/name", std::string("SINGER.IEM"));
  const OutCtx c = outCtx(svc_);
  EXPECT_TRUE(c.mons.contains("/bus/3")) << "a band-file monitor bus";
  EXPECT_TRUE(c.mons.contains("/bus/5"));
  EXPECT_TRUE(c.mons.contains("/bus/7"));
  EXPECT_EQ(c.owner.at("/mtx/2"), "Bass");
  EXPECT_EQ(c.sockFor.at("LCL.7"), "Bass' wedge") << "the later musician wins";
  EXPECT_EQ(c.sockFor.at("LCL.8"), "Singer's in-ears");
  // The bus has no name on the console, so the words come from its owner and the type of monitor.
  EXPECT_EQ(c.mixName("/bus/3"), (std::pair<std::string, std::string>{"Singer's in-ears", "monitor"}));
}

TEST_F(OutputsTest, Page) {
  Put("/bus/3/name", std::string("Band"));
  Put("/ch/1/send/3/on", 1.0);
  Route("LCL.1", "BUS", 5);  // a pair on LCL.1-2
  Route("LCL.2", "BUS", 6);
  Route("LCL.3", "BUS", 5);  // LCL.3 carries bus 3's left, LCL.4 another mix's right
  Route("LCL.4", "MTX", 2);
  Route("LCL.6", "BUS", 5);  // a pair must not start on an even socket
  Route("LCL.7", "BUS", 6);
  Route("AUX.1", "LCL", 4);  // an input on a local panel is an ordinary row
  // The inputs run backwards, USB.1 from A 8 down to USB.8 from A 1. A run needs neighbouring
  // sockets, not neighbouring inputs.
  for (int n = 1; n <= 8; ++n) Route("USB." + std::to_string(n), "A", 9 - n);
  Route("USB.9", "BUS", 1);
  // A run of a single socket.
  Route("SC.1", "LCL", 2);
  auto view = Outputs(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_FALSE(view->Meters);
  const auto rows = Rows(*view);

  const OutputRow* pair = RowAt(rows, "LCL.1");
  ASSERT_NE(pair, nullptr);
  // LCL.2 has been taken into this row, so it doesn't get one of its own.
  EXPECT_EQ(pair->Ports, (Words{"LCL.1", "LCL.2"}));
  EXPECT_TRUE(pair->Stereo);
  // Empty because the row holds both sides; for the same reason Carries has no "(left)" after it.
  EXPECT_EQ(pair->Side, "");
  EXPECT_EQ(pair->Source, "BUS.3");
  EXPECT_EQ(pair->Socket, "WING out 1\u20132");
  EXPECT_EQ(pair->Carries, "Band");
  EXPECT_EQ(pair->Mix, "/bus/3");

  const OutputRow* left = RowAt(rows, "LCL.3");
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->Ports, Words{"LCL.3"});
  // LCL.3 is odd and LCL.4 exists without a lock, so the two could be made a pair although they
  // carry different mixes now.
  EXPECT_TRUE(left->PairOK);
  EXPECT_EQ(left->Carries, "Band (left)");
  EXPECT_NE(RowAt(rows, "LCL.6"), nullptr);
  EXPECT_NE(RowAt(rows, "LCL.7"), nullptr) << "LCL.6 and LCL.7 are two rows";
  // The side comes from the source number, 5, and not from the socket being even.
  EXPECT_EQ(RowAt(rows, "LCL.6")->Side, "left");

  const OutputRow* usb = RowAt(rows, "USB.1");
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->Ports.size(), 8u);
  EXPECT_TRUE(usb->Fixed);
  EXPECT_EQ(usb->Carries, "8 inputs straight out");
  EXPECT_EQ(usb->Socket, "USB 1\u20138");
  EXPECT_EQ(usb->Group, "recording");
  ASSERT_NE(RowAt(rows, "USB.9"), nullptr) << "the run stops at a mix";
  const OutputRow* sc = RowAt(rows, "SC.1");
  ASSERT_NE(sc, nullptr);
  EXPECT_TRUE(sc->Fixed);
  // With one socket in the run, the input's own words stay instead of a count.
  EXPECT_EQ(sc->Carries, "WING input 2");
  const OutputRow* aux = RowAt(rows, "AUX.1");
  ASSERT_NE(aux, nullptr);
  // Carries an input just as SC.1 does, but an aux socket isn't a recording, StageConnect or loose
  // one, so it can be re-patched.
  EXPECT_FALSE(aux->Fixed);

  const OutputRow* free = RowAt(rows, "LCL.5");
  ASSERT_NE(free, nullptr);
  // The socket was never put into the cache, and a missing routing reads as switched off.
  EXPECT_EQ(free->Source, "OFF");
  EXPECT_EQ(free->Kind, "none");
  EXPECT_EQ(free->Group, "free");

  // Groups in their fixed order, only those with rows.
  Words keys;
  for (const OutputGroup& g : view->Groups) {
    keys.push_back(g.Key);
    EXPECT_FALSE(g.Rows.empty()) << g.Key;
    if (g.Key == "recording") {
      EXPECT_EQ(g.Title, "Recording and stream");
      EXPECT_EQ(g.Job, "Recorders, the computer on USB, the stream.");
    }
  }
  const Words order = {"house", "monitors", "rooms", "recording", "other", "free", "loose"};
  Words sorted = keys;
  // Sorting the keys by their place in the fixed order and comparing checks the order without
  // spelling out which groups this setup produces.
  std::sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
    return std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b);
  });
  EXPECT_EQ(keys, sorted);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "free"), keys.end());
  // Nothing here carries a main or is labelled for the house, so that group is empty and must be
  // dropped.
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "house"), keys.end());
}

TEST_F(OutputsTest, MainOneIsAlwaysHouse) {
  Route("LCL.1", "MAIN", 1);
  // Side 2 is the right of main 1, not main 2, so the two sockets fold into the row of LCL.1.
  Route("LCL.2", "MAIN", 2);
  auto view = Outputs(svc_);
  ASSERT_TRUE(view);
  const auto rows = Rows(*view);
  ASSERT_NE(RowAt(rows, "LCL.1"), nullptr);
  EXPECT_EQ(RowAt(rows, "LCL.1")->MixType, "house");
  EXPECT_EQ(RowAt(rows, "LCL.1")->Group, "house");
}

// Labels, confirmations and a confirmed row losing its mark after a re-patch.
TEST_F(OutputsTest, LabelsAndConfirmations) {
  OutputLabel label{.Ports = {"LCL.1"}, .GoesTo = "Amp"};
  // Without a venue list both calls are refused before the request itself is looked at.
  EXPECT_EQ(SetOutputLabel(svc_, label).Message(), "labels are kept with the venue list (assistant.journal)");
  EXPECT_EQ(ConfirmOutputs(svc_, {.Ports = {"LCL.1"}, .Source = "BUS.3"}).Message(),
            "confirmations are kept with the venue list (assistant.journal)");
  UseVenues();
  // There is a venue list now but no current place in it, which is a refusal of its own.
  EXPECT_TRUE(base::Is(SetOutputLabel(svc_, label), ErrNoPlace));
  AddHall();

  const std::string sixty(60, 'x');
  std::string accents;
  // Sixty letters of two bytes each, 120 bytes in all. The label must pass, which it would not if
  // the limit were in bytes.
  for (int i = 0; i < 60; ++i) accents += "\u00e9";
  struct Case {
    OutputLabel req;
    std::string err;
  };
  // 65 ports is one over the limit, and repeating one name is enough because the count is checked
  // first. LCL.99 has the right form and is accepted, though it isn't on the console; its note is
  // cleared again near the end.
  const Case cases[] = {
      {{.Ports = {}}, "choose the socket"},
      {{.Ports = Words(65, "LCL.1")}, "choose the socket"},
      {{.Ports = {"LCL.1"}, .GoesTo = sixty + "x"}, "keep where it goes under 60 characters"},
      {{.Ports = {"LCL.1"}, .GoesTo = sixty}, ""},
      {{.Ports = {"LCL.1"}, .GoesTo = accents}, ""},
      {{.Ports = {"LCL.1"}, .Dest = "lobby"},
       "it goes to the house PA, the monitors, a room, recording, or something else"},
      {{.Ports = {"lcl.1"}}, "\"lcl.1\" isn't an output socket"},
      {{.Ports = {"LCL.1-2"}}, "\"LCL.1-2\" isn't an output socket"},
      {{.Ports = {"LCL.99999999999999999999999"}}, "\"LCL.99999999999999999999999\" isn't an output socket"},
      {{.Ports = {"LCL.99"}, .GoesTo = "Nowhere"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SetOutputLabel(svc_, c.req).Message(), c.err) << c.req.GoesTo;

  Put("/bus/3/name", std::string("Band"));
  Route("LCL.1", "BUS", 5);
  Route("LCL.2", "BUS", 6);
  // The spaces around the words are trimmed before they are kept, and both sockets get the same
  // note.
  ASSERT_FALSE(SetOutputLabel(svc_, {.Ports = {"LCL.1", "LCL.2"}, .GoesTo = "  Cry room amp ", .Dest = "rooms"}));
  auto fp = venues_->Current()->Floorplan;
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->Outputs.at("LCL.1").GoesTo, "Cry room amp");
  EXPECT_EQ(fp->Outputs.at("LCL.2").Dest, "rooms");

  // Three refusals: no source given, a source the sockets don't carry, and a socket that carries
  // nothing, whose source is "OFF" and so doesn't equal BUS.3.
  EXPECT_EQ(ConfirmOutputs(svc_, {.Ports = {"LCL.1"}}).Message(), "choose the routing to confirm");
  EXPECT_EQ(ConfirmOutputs(svc_, {.Ports = {"LCL.1", "LCL.2"}, .Source = "BUS.2"}).Message(),
            "that routing has changed since: look again");
  EXPECT_EQ(ConfirmOutputs(svc_, {.Ports = {"LCL.7"}, .Source = "BUS.3"}).Message(),
            "that routing has changed since: look again");
  ASSERT_FALSE(ConfirmOutputs(svc_, {.Ports = {"LCL.1", "LCL.2"}, .Source = "BUS.3"}));
  fp = venues_->Current()->Floorplan;
  EXPECT_EQ(fp->Outputs.at("LCL.1").OK, "BUS.3");
  EXPECT_EQ(fp->Outputs.at("LCL.2").OK, "BUS.3");
  // Confirming sets the confirmation and leaves the destination from before in place.
  EXPECT_EQ(fp->Outputs.at("LCL.2").GoesTo, "Cry room amp");

  auto view = Outputs(svc_);
  ASSERT_TRUE(view);
  EXPECT_TRUE(RowAt(Rows(*view), "LCL.1")->Confirmed);
  EXPECT_EQ(view->Venue, "Hall");
  // Sides 7 and 8 are bus 4. The note still says BUS.3, so comparing it with the row's new source
  // drops the mark.
  Route("LCL.1", "BUS", 7);
  Route("LCL.2", "BUS", 8);
  view = Outputs(svc_);
  ASSERT_TRUE(view);
  EXPECT_FALSE(RowAt(Rows(*view), "LCL.1")->Confirmed) << "re-patched: the mark no longer matches";

  // Clearing a label keeps only the confirmation; an unconfirmed note goes.
  ASSERT_FALSE(SetOutputLabel(svc_, {.Ports = {"LCL.1", "LCL.99"}}));
  fp = venues_->Current()->Floorplan;
  EXPECT_EQ(fp->Outputs.at("LCL.1").OK, "BUS.3");
  EXPECT_EQ(fp->Outputs.at("LCL.1").GoesTo, "");
  EXPECT_FALSE(fp->Outputs.contains("LCL.99"));
}

TEST_F(OutputsTest, OutputsOfAMix) {
  Put("/bus/3/name", std::string("Band"));
  // The right side alone, on a socket that can't join the local pair. It's still an output of bus
  // 3, because a source id doesn't include the side.
  Route("A.5", "BUS", 6);
  Route("LCL.1", "BUS", 5);
  Route("LCL.2", "BUS", 6);
  const auto rows = OutputsOf(svc_, "/bus/3");
  // Two rows for three sockets, the local ones first although A.5 was routed before them.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Ports, (Words{"LCL.1", "LCL.2"}));
  EXPECT_EQ(rows[1].Port, "A.5");
  // A channel has a strip but no output group, so its path becomes an id that matches no row. Bus
  // 99 has no strip, which ends the search earlier. Both give an empty list and no error.
  EXPECT_TRUE(OutputsOf(svc_, "/ch/1").empty());
  EXPECT_TRUE(OutputsOf(svc_, "/bus/99").empty());
}

// ---- The plan ----

TEST_F(OutputsTest, PlanRefusals) {
  Route("LCL.1", "OFF", 0);
  struct Case {
    OutputAssign req;
    const char* err;
  };
  // The long LCL number is 2^64 + 1, which would wrap round to 1 and pass for LCL.1 if it were
  // read carelessly. Even sockets are refused as pairs with a mix and with OFF alike, and each mix
  // group is tried one past its limit.
  const Case cases[] = {
      {{.Port = "lcl.1", .Source = "BUS.3"}, "\"lcl.1\" isn't an output socket"},
      {{.Port = "LCL.1-2", .Source = "BUS.3"}, "\"LCL.1-2\" isn't an output socket"},
      {{.Port = "LCL.18446744073709551617", .Source = "BUS.3"}, "\"LCL.18446744073709551617\" isn't an output socket"},
      {{.Port = "CRD.9", .Source = "BUS.3"}, "there's no output CRD.9 on this console"},
      {{.Port = "LCL.2", .Source = "BUS.3", .Pair = true},
       "a stereo pair starts on an odd socket: its left, then the next for its right"},
      {{.Port = "LCL.2", .Source = "OFF", .Pair = true},
       "a stereo pair starts on an odd socket: its left, then the next for its right"},
      {{.Port = "LCL.1", .Source = "MAIN.5"}, "\"MAIN.5\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "BUS.17"}, "\"BUS.17\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "MTX.9"}, "\"MTX.9\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "BUS.0"}, "\"BUS.0\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "bus.3"}, "\"bus.3\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "IN"}, "\"IN\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "LCL.1"}, "\"LCL.1\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "BUS.99999999999999999999"},
       "\"BUS.99999999999999999999\" isn't a mix a socket can carry"},
      {{.Port = "LCL.1", .Source = "MON.3"}, "\"MON.3\" isn't a mix a socket can carry"},
  };
  for (const Case& c : cases) {
    auto plan = planOutput(svc_, "", c.req);
    ASSERT_FALSE(plan) << c.req.Port << " " << c.req.Source;
    EXPECT_EQ(plan.error().Message(), c.err);
  }
  // The highest numbers allowed for MON and MAIN, and the two spellings of "nothing".
  for (const char* ok : {"MON.1", "MON.2", "OFF", "", "MAIN.4"}) {
    EXPECT_TRUE(planOutput(svc_, "", {.Port = "LCL.1", .Source = ok})) << ok;
  }
}

TEST_F(OutputsTest, PlanLinesAndWarnings) {
  Put("/bus/1/name", std::string("Band"));
  Put("/bus/3/name", std::string("Choir"));
  // Without this send bus 3 would count as silent, and the plan would warn instead of stating the
  // level.
  Put("/ch/1/send/3/on", 1.0);
  Put("/bus/3/fdr", -6.0);

  auto pair = planOutput(svc_, "", {.Port = "LCL.1", .Source = "BUS.3", .Pair = true});
  ASSERT_TRUE(pair) << pair.error().Message();
  // Neither socket has a routing yet, so both need a group and an input number.
  ASSERT_EQ(pair->Changes.size(), 4u);
  EXPECT_EQ(pair->Changes[0].Path, "/io/out/LCL/1/grp");
  EXPECT_EQ(pair->Changes[1].Path, "/io/out/LCL/1/in");
  // Bus 3 is 2 * 3 - 1 = 5 on the left; the right socket gets 6.
  EXPECT_EQ(pair->Changes[1].Value, osc::Value(int64_t{5}));
  EXPECT_EQ(pair->Changes[2].Path, "/io/out/LCL/2/grp");
  EXPECT_EQ(pair->Changes[3].Value, osc::Value(int64_t{6}));
  EXPECT_EQ(pair->Words, "WING out 1\u20132 carries Choir");
  EXPECT_EQ(pair->Lines, (Words{"WING out 1 carries Choir left", "WING out 2 carries Choir right",
                                "Choir's level is \u22126 dB"}));
  EXPECT_TRUE(pair->Warnings.empty());
  EXPECT_EQ(pair->Token, PlanToken(pair->Changes));

  Route("LCL.1", "BUS", 1);
  auto single = planOutput(svc_, "", {.Port = "LCL.1", .Source = "BUS.3"});
  ASSERT_TRUE(single);
  // The socket is already on a bus, so the group stays and only the input number moves, from 1 to
  // 5.
  ASSERT_EQ(single->Changes.size(), 1u);
  EXPECT_EQ(single->Changes[0].Path, "/io/out/LCL/1/in");
  EXPECT_EQ(single->Lines[0], "WING out 1 carries Choir (left side) (was Band (left))");
  EXPECT_EQ(single->Warnings,
            Words{"Only the left side of Choir: for stereo, use the next socket too."});
  // Asking for a side by name gives the right's number, 6, and drops the advice about using the
  // next socket.
  auto right = planOutput(svc_, "", {.Port = "LCL.1", .Source = "BUS.3", .Side = "right"});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->Changes[0].Value, osc::Value(int64_t{6}));
  EXPECT_EQ(right->Lines[0], "WING out 1 carries Choir right (was Band (left))");
  EXPECT_TRUE(right->Warnings.empty());
  Put("/bus/3/busmono", 1.0);
  EXPECT_TRUE(planOutput(svc_, "", {.Port = "LCL.1", .Source = "BUS.3"})->Warnings.empty()) << "a mono mix";

  // The socket now carries just what is asked for. The plan has no changes but still states the
  // mix's level.
  Route("LCL.1", "BUS", 5);
  auto same = planOutput(svc_, "", {.Port = "LCL.1", .Source = "BUS.3"});
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->Changes.empty());
  EXPECT_EQ(same->Token, "none");
  EXPECT_EQ(same->Lines, Words{"Choir's level is \u22126 dB"});

  // LCL.5 has no routing, so switching it off leaves nothing to change and nothing to say beyond
  // the plan's words.
  auto off = planOutput(svc_, "", {.Port = "LCL.5", .Source = "OFF"});
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->Changes.empty());
  EXPECT_TRUE(off->Lines.empty());
  EXPECT_EQ(off->Words, "WING out 5 carries nothing");

  // Levels: a muted bus, a bus nothing is sent to, main 1 always.
  Put("/bus/4/mute", 1.0);
  // Nothing is sent to bus 4 either; the muted line takes precedence over the silence warning.
  EXPECT_EQ(planOutput(svc_, "", {.Port = "LCL.5", .Source = "BUS.4"})->Lines.back(),
            "Bus 4 is muted: nothing is heard until it's unmuted");
  // The silence warning is in front because the one about the left side is added after it.
  EXPECT_EQ(planOutput(svc_, "", {.Port = "LCL.5", .Source = "BUS.5"})->Warnings.front(),
            "Nothing is sent to Bus 5 yet, so it's silent.");
  // A main isn't tested for sends, so the level is given here even though no source feeds it. With
  // no fader value in the cache it reads as 0 dB.
  EXPECT_EQ(planOutput(svc_, "", {.Port = "LCL.5", .Source = "MAIN.1"})->Lines.back(), "Main mix's level is 0 dB");
  auto mon = planOutput(svc_, "", {.Port = "LCL.5", .Source = "MON.1"});
  ASSERT_TRUE(mon);
  // A monitor feed gets no level line, and no advice about the second side although just one
  // socket is patched.
  EXPECT_EQ(mon->Lines, Words{"WING out 5 carries The headphone feed (left side)"});
  EXPECT_TRUE(mon->Warnings.empty());
  // A name passed in replaces the words worked out for the mix.
  EXPECT_EQ(planOutput(svc_, "Cry room", {.Port = "LCL.5", .Source = "BUS.5"})->Words,
            "WING out 5 carries Cry room");
}

TEST_F(OutputsTest, PlanWarnsWhoLosesWhat) {
  AddHall();
  Use("band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Singer, monitor: {type: iem, path: /bus/2}, sources: []}\n");
  Route("LCL.1", "MAIN", 1);
  // Side 3 is the left of bus 2, which the band file gives to the Singer as in-ears.
  Route("LCL.3", "BUS", 3);
  Route("LCL.4", "BUS", 7);
  Route("LCL.5", "MTX", 1);
  ASSERT_FALSE(SetOutputLabel(svc_, {.Ports = {"LCL.1"}, .GoesTo = "FOH amp", .Dest = "house"}));
  // Matrix 1 has no name and so counts as a room. That kind warns only where a destination is
  // known, which this label supplies.
  ASSERT_FALSE(SetOutputLabel(svc_, {.Ports = {"LCL.5"}, .GoesTo = "Lobby amp"}));

  auto quiet = planOutput(svc_, "", {.Port = "LCL.1", .Source = "OFF"});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->Lines, Words{"WING out 1 carries nothing (was Main mix (left))"});
  // The old mix is the main one, so the warning names what goes quiet and adds the destination
  // from the label.
  EXPECT_EQ(quiet->Warnings,
            Words{"WING out 1 stops carrying Main mix (left): whatever it's cabled to (FOH amp) goes quiet."});
  // The side is given so that the advice about the other side stays out of the warnings.
  auto house = planOutput(svc_, "", {.Port = "LCL.1", .Source = "BUS.2", .Side = "left"});
  ASSERT_TRUE(house);
  // Warning 0 is about the main mix going away. The one about the monitor mix follows it, and more
  // may come after, as nothing is sent to bus 2.
  ASSERT_GE(house->Warnings.size(), 2u);
  EXPECT_EQ(house->Warnings[1], "WING out 1 goes to the house PA, and Singer's in-ears is a monitor mix.");
  auto loses = planOutput(svc_, "", {.Port = "LCL.3", .Source = "OFF"});
  ASSERT_TRUE(loses);
  EXPECT_EQ(loses->Warnings,
            Words{"WING out 3 stops carrying Singer's in-ears (left): that player (or whoever listens there) loses it."});
  auto hears = planOutput(svc_, "", {.Port = "LCL.5", .Source = "OFF"});
  ASSERT_TRUE(hears);
  // With the source off the mix's words are "nothing", and the sentence has to read well with
  // them.
  EXPECT_EQ(hears->Warnings, Words{"WING out 5 goes to Lobby amp: it hears nothing from now on."});
}

}  // namespace
}  // namespace tovanel::stage::patch
