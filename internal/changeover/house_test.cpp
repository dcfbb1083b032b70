/*
 * Checks the house candidates, the lock plan and the socket names on small hand-written sets of
 * console values, with no console behind them. The candidate tests build a value map, run
 * HouseCandidates and look results up by id, comparing their locks as short texts. The lock plan
 * test feeds those candidates on to LockPlan with some locks already in place. The socket tests
 * are plain tables of input and expected reading. No state is shared between tests.
 */
#include "internal/changeover/house.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanel::changeover {
namespace {

using V = assistant::Values;

// The pointer points into the list passed in, so it is good only as long as that list lives. Null
// means the id is not listed.
const Candidate* find(const std::vector<Candidate>& list, std::string_view id) {
  for (const Candidate& c : list) {
    if (c.ID == id) return &c;
  }
  return nullptr;
}

// A socket lock reads as "A.3/in", a strip or mix lock as its bare path because its direction is
// empty.
std::vector<std::string> targets(const Candidate& c) {
  std::vector<std::string> out;
  for (const locks::Lock& l : c.Locks) out.push_back(l.Target + (l.Dir.empty() ? "" : "/" + l.Dir));
  return out;
}

TEST(HouseCandidates, Inputs) {
  const V values{
      // Named from its socket.
      {"/ch/1/in/conn/grp", "A"}, {"/ch/1/in/conn/in", 3.0}, {"/io/in/A/3/name", "Lectern"},
      // Named, no socket.
      {"/ch/9/name", "Guest"}, {"/ch/9/in/conn/grp", "OFF"}, {"/ch/9/in/conn/in", 4.0},
      {"/ch/10/name", "Spare"}, {"/ch/10/in/conn/grp", "B"}, {"/ch/10/in/conn/in", "0"},
      // Unnamed everywhere: skipped.
      {"/ch/11/in/conn/grp", "A"}, {"/ch/11/in/conn/in", 5.0},
      // The house-music strip.
      {"/aux/8/name", "Music"}, {"/aux/8/in/conn/grp", "USB"}, {"/aux/8/in/conn/in", 1.0},
      {"/aux/7/name", "DJ"},
  };
  const std::vector<locks::Lock> have = {{.Target = "A.3", .Dir = "in"}};
  const std::vector<Candidate> got = HouseCandidates(values, have, "/aux/8");
  // The five are channels 1, 9 and 10 and aux 7 and 8. Channel 11 has a socket but no name on
  // either the strip or the socket.
  ASSERT_EQ(got.size(), 5u);

  const Candidate* lectern = find(got, "in:/ch/1");
  ASSERT_TRUE(lectern);
  EXPECT_EQ(lectern->Name, "Lectern");
  EXPECT_EQ(lectern->What, "channel 1, stage box A, input 3");
  EXPECT_TRUE(lectern->Guess);
  EXPECT_EQ(targets(*lectern), (std::vector<std::string>{"A.3/in", "/ch/1"}));
  EXPECT_EQ(lectern->Locks[0].Reason, "House: Lectern");
  EXPECT_FALSE(lectern->Locked) << "its socket is locked, its strip isn't";

  // Two ways of having no socket: channel 9 has the group "OFF" with an input number still set,
  // channel 10 has a real group with input "0".
  for (const char* id : {"in:/ch/9", "in:/ch/10"}) {
    const Candidate* c = find(got, id);
    ASSERT_TRUE(c) << id;
    EXPECT_EQ(targets(*c).size(), 1u) << "the strip alone";
    // A comma appears in What only where socket words follow the strip's number.
    EXPECT_EQ(c->What.find(','), std::string::npos) << c->What;
  }
  EXPECT_FALSE(find(got, "in:/ch/11"));

  const Candidate* music = find(got, "in:/aux/8");
  ASSERT_TRUE(music);
  EXPECT_EQ(targets(*music), (std::vector<std::string>{"USB.1/in"}));
  EXPECT_TRUE(music->Guess);
  EXPECT_EQ(music->Note, "House music's strip stays free, so its cues can fade it: only its input is locked.");
  EXPECT_EQ(music->What, "aux 8, USB audio channel 1");

  const V no_socket{{"/aux/8/name", "Music"}};
  EXPECT_TRUE(HouseCandidates(no_socket, {}, "/aux/8").empty()) << "a music strip without a socket has no lock";

  const std::vector<locks::Lock> all = {{.Target = "A.3", .Dir = "in"}, {.Target = "/ch/1"}};
  // The candidate list is a temporary that lives to the end of this statement, so the pointer from
  // find is used at once and not kept.
  EXPECT_TRUE(find(HouseCandidates(values, all, ""), "in:/ch/1")->Locked);
  EXPECT_EQ(targets(*find(HouseCandidates(values, {}, ""), "in:/aux/8")).size(), 2u) << "not set up as music";
}

TEST(HouseCandidates, OutputsAndMixes) {
  const V values{
      {"/io/out/A/1/grp", "MAIN"}, {"/io/out/A/1/in", 1.0},
      {"/io/out/A/2/grp", "MAIN"}, {"/io/out/A/2/in", 2.0},
      {"/io/out/A/3/grp", "MAIN"}, {"/io/out/A/3/in", 3.0}, {"/main/2/name", "Lobby"},
      {"/main/1/name", "Ignored"},
      {"/io/out/LCL/1/grp", "BUS"}, {"/io/out/LCL/1/in", 7.0}, {"/bus/4/name", "Wedge PA"},
      {"/io/out/LCL/2/grp", "MTX"}, {"/io/out/LCL/2/in", 1.0},
      {"/io/out/LCL/3/grp", "CH"}, {"/io/out/LCL/3/in", 1.0},
      {"/io/out/LCL/4/grp", "OFF"}, {"/io/out/LCL/4/in", 1.0},
      {"/io/out/AES/2/grp", "BUS"}, {"/io/out/AES/2/in", 0.0},
      {"/mtx/2/name", "Lobby IEM"}, {"/mtx/3/name", "Lobby"},
  };
  const std::vector<Candidate> got = HouseCandidates(values, {}, "");
  std::vector<std::string> ids;
  for (const Candidate& c : got) ids.push_back(c.ID);
  // The order is part of the check: outputs in the order of the group table, LCL before A, then
  // matrices before buses. Missing on purpose are LCL.3, fed from a channel, LCL.4, which is off,
  // and AES.2, whose signal is 0.
  EXPECT_EQ(ids, (std::vector<std::string>{"out:LCL.1", "out:LCL.2", "out:A.1", "out:A.2", "out:A.3", "mix:/mtx/2",
                                           "mix:/mtx/3", "mix:/bus/4"}));
  struct Want {
    std::string id, name, what;
    bool guess;
  };
  // LCL.1 carries bus signal 7, which is bus 4, so "Wedge PA" turns up twice: guessed as an
  // output, not guessed as a mix. Matrix 1 has no name, so it appears only as the made-up "Monitor
  // mix 1" on LCL.2 and has no mix entry.
  const Want want[] = {
      {"out:A.1", "PA left", "stage box A, output 1 carries PA left", true},
      {"out:A.2", "PA right", "stage box A, output 2 carries PA right", true},
      {"out:A.3", "Lobby", "stage box A, output 3 carries Lobby", true},
      {"out:LCL.1", "Wedge PA", "WING out 1 carries Wedge PA", true},
      {"out:LCL.2", "Monitor mix 1", "WING out 2 carries Monitor mix 1", false},
      {"mix:/mtx/2", "Lobby IEM", "monitor mix 2", false},
      {"mix:/mtx/3", "Lobby", "monitor mix 3", true},
      {"mix:/bus/4", "Wedge PA", "bus 4", false},
  };
  for (const Want& w : want) {
    const Candidate* c = find(got, w.id);
    ASSERT_TRUE(c) << w.id;
    EXPECT_EQ(c->Name, w.name) << w.id;
    EXPECT_EQ(c->What, w.what) << w.id;
    EXPECT_EQ(c->Guess, w.guess) << w.id;
    EXPECT_EQ(c->Locks.at(0).Reason, "House: " + w.name);
  }
  EXPECT_EQ(targets(*find(got, "out:A.1")), (std::vector<std::string>{"A.1/out"}));
  EXPECT_EQ(targets(*find(got, "mix:/bus/4")), (std::vector<std::string>{"/bus/4"}));
}

TEST(HouseCandidates, TheHouseWords) {
  struct Case {
    std::string name;
    bool house;
  };
  // "Spa" and "Paul" hold "pa" with a letter against it, so they must not match. "Bar/Lobby" shows
  // that a slash ends a word, and "HOST" that case doesn't matter.
  const Case cases[] = {{"PA 2", true},  {"Sub-1", true},    {"DJ", true},      {"Subway", false},
                        {"Spa", false},  {"play back", true}, {"HOST", true},    {"Drums", false},
                        {"Bar/Lobby", true}, {"talkback", true}, {"Paul", false}};
  for (const Case& c : cases) {
    // One named bus gives exactly one candidate, so at(0) is that bus. Had the name produced none,
    // at() would throw instead of reading past the end.
    const V values{{"/bus/1/name", c.name}};
    EXPECT_EQ(HouseCandidates(values, {}, "").at(0).Guess, c.house) << c.name;
  }
}

TEST(LockPlan, AddsEachLockOnce) {
  const V values{{"/ch/1/name", "Lectern"}, {"/ch/1/in/conn/grp", "A"}, {"/ch/1/in/conn/in", 7.0},
                 {"/ch/2/name", "Lectern B"}, {"/ch/2/in/conn/grp", "A"}, {"/ch/2/in/conn/in", 7.0},
                 {"/ch/3/name", "Host"}, {"/ch/4/name", "Podium"}, {"/ch/4/in/conn/grp", "A"},
                 {"/ch/4/in/conn/in", 7.0}};
  const std::vector<locks::Lock> have = {{.Target = "/ch/3"}, {.Target = "/ch/4"}};
  const std::vector<Candidate> c = HouseCandidates(values, have, "");
  // Channels 1, 2 and 4 share the socket A.7, channels 3 and 4 have their strips locked already,
  // and "in:/ch/99" matches no candidate.
  auto [add, lines] = LockPlan(c, {"in:/ch/1", "in:/ch/2", "in:/ch/3", "in:/ch/4", "in:/ch/99"}, have);
  std::vector<std::string> got;
  for (const locks::Lock& l : add) got.push_back(l.Target + "/" + l.Dir + " " + l.Reason);
  // The shared socket comes once, under the first candidate's name. The texts put a slash before
  // the direction, so a strip lock, which has none, ends in "/".
  EXPECT_EQ(got, (std::vector<std::string>{"A.7/in House: Lectern", "/ch/1/ House: Lectern", "/ch/2/ House: Lectern B"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"Lectern: channel 1, stage box A, input 7",
                                             "Lectern B: channel 2, stage box A, input 7"}))
      << "Host adds nothing; Podium's socket is Lectern's, its strip is locked";
  auto [none, no_lines] = LockPlan(c, {}, have);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(no_lines.empty());
}

TEST(Sockets, WordsAndNumbers) {
  struct Words {
    std::string socket, dir, want;
  };
  // An empty direction reads as an input. "SC.5" has an unknown group and "Lectern" has no dot,
  // and both come back unchanged.
  const Words words[] = {
      {"A.3-4", "in", "stage box A, input 3-4"}, {"LCL.2", "out", "WING out 2"},  {"LCL.2", "", "WING input 2"},
      {"AUX.1", "out", "aux out 1"},             {"C.9", "out", "stage box C, output 9"},
      {"CRD.4", "out", "card channel 4"},        {"USR.2", "in", "user signal 2"}, {"USB.1", "in", "USB audio channel 1"},
      {"AES.1", "in", "AES/EBU in 1"},           {"AES.2", "out", "AES/EBU out 2"}, {"SC.5", "in", "SC.5"},
      {"Lectern", "in", "Lectern"},
  };
  for (const Words& w : words) EXPECT_EQ(PortWords(w.socket, w.dir), w.want) << w.socket << " " << w.dir;

  struct Num {
    std::string socket;
    bool ok;
    std::string group;
    int first, last;
  };
  // "A.-3" fails because nothing stands before the dash, "A.3--4" because the second number would
  // start with a sign. "A.007" passes since leading zeros don't count towards the three digits,
  // while "A.1000" has four. The twenty-digit numbers must fail without overflowing.
  const Num nums[] = {
      {"A.3-4", true, "A", 3, 4},  {"LCL.8", true, "LCL", 8, 8}, {"A.3-", true, "A", 3, 3},
      {"A.007", true, "A", 7, 7},  {"B.999", true, "B", 999, 999}, {"A", false, "", 0, 0},
      {"A.x", false, "", 0, 0},              {"A.-3", false, "", 0, 0},             {"A.3-x", false, "", 0, 0},
      {"A.1000", false, "", 0, 0},           {"A.99999999999999999999", false, "", 0, 0}, {"A.1-99999999999999999999", false, "", 0, 0},
      {"A.+3", false, "", 0, 0},             {"A.3--4", false, "", 0, 0},           {"A.", false, "", 0, 0},
  };
  for (const Num& n : nums) {
    const PortNumbers p = portNum(n.socket);
    EXPECT_EQ(p.Ok, n.ok) << n.socket;
    // For a name that must fail only Ok is compared; the group and numbers in those rows are
    // fillers.
    if (!n.ok) continue;
    EXPECT_EQ(p.Group, n.group) << n.socket;
    EXPECT_EQ(p.First, n.first) << n.socket;
    EXPECT_EQ(p.Last, n.last) << n.socket;
  }
}

}  // namespace
}  // namespace tovanel::changeover
