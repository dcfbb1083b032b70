/*
 * Builds small console models in memory, drafts a band file from each and compares the result
 * field by field. R, Ch and Other make routes and strips, ModelOf turns them plus a flat map of
 * console values into a model, and that model goes to FromConsole or OutputsFrom. The expectations
 * sit in tables, either as a check function per case or as the text wanted. Routes find their
 * targets by path, so a path such as "/bus/2" in a send has to match the strip Other makes for
 * kind "bus" and number 2.
 */
#include "internal/band/fromconsole.h"

#include <gtest/gtest.h>
#include <fmt/core.h>

#include <functional>
#include <map>

#include "internal/assistant/model.h"
#include "internal/base/time.h"

namespace tovanel::band {
namespace {

using assistant::Route;
using assistant::Strip;

// An input strip assigned to main 1 (unless routed is false).
Route R(std::string to, std::string label = "") {
  // Mode keeps its default here; the in-ear test sets it to "PRE" by hand on the one send that
  // needs it.
  Route r;
  r.To = std::move(to);
  r.ToLabel = std::move(label);
  return r;
}

// The source is a socket written as group and number, "LCL.1". Being routed is the default because
// a channel that feeds nothing is left out of the draft, which would hide what most cases look at.
Strip Ch(int num, std::string label, std::string source, std::string source_name = "", bool routed = true) {
  Strip s;
  s.Kind = "ch";
  s.Num = num;
  s.Path = fmt::format("/ch/{}", num);
  s.Name = label;
  s.Source = std::move(source);
  s.SourceName = std::move(source_name);
  s.Label = label;
  // The label falls back from the name to the source name to the number: Ch(1, "", "OFF.1") gets
  // the label "ch1".
  if (s.Label.empty()) s.Label = s.SourceName.empty() ? fmt::format("ch{}", num) : s.SourceName;
  if (routed) s.Mains.push_back(R("/main/1", "Main"));
  return s;
}

// Makes a strip with no source, mains or sends, so a case that needs them adds them afterwards.
// The kind goes into the path as it is: ("mtx", 1) gives "/mtx/1".
Strip Other(std::string kind, int num, std::string name) {
  Strip s;
  s.Kind = kind;
  s.Num = num;
  s.Path = fmt::format("/{}/{}", kind, num);
  s.Name = name;
  s.Label = name;
  if (s.Label.empty()) s.Label = kind + std::to_string(num);
  return s;
}

// Takes the strips by value, so a case's own list stays usable after its strips are moved into the
// model.
assistant::Model ModelOf(std::vector<Strip> strips, assistant::Values values = {}) {
  assistant::Model m;
  for (Strip& s : strips) {
    // The path is copied into Order before the strip is moved away; Order keeps the sequence in
    // which the case lists its strips, which need not be channel order.
    m.Order.push_back(s.Path);
    m.Strips[s.Path] = std::move(s);
  }
  m.Values = std::make_shared<const assistant::Values>(std::move(values));
  return m;
}

// The pointer leads into f.Musicians, so it holds only while f lives unchanged. Null means nobody
// has that exact name, hence the ASSERT before each use.
const Musician* Find(const File& f, std::string_view name) {
  for (const Musician& m : f.Musicians) {
    if (m.Name == name) return &m;
  }
  return nullptr;
}

// Has to match the draft's last note letter for letter; it is expected even when the draft has no
// musicians.
constexpr std::string_view kClosing =
    "Positions, power, the stage size and equipment are placeholders (assumed: true): confirm them with the band.";

TEST(FromConsole, Cases) {
  struct Case {
    std::string name;
    std::vector<Strip> strips;
    assistant::Values values;
    std::vector<Member> roster;
    std::function<void(const File&)> check;
  };
  // Other leaves an aux without a socket or an assignment, so both are added to make it count as a
  // live input.
  Strip aux3 = Other("aux", 3, "Click");
  aux3.Source = "USB.5";
  aux3.Mains.push_back(R("/main/1"));
  // Not assigned to a main, so only its sends can bring it into the draft. One goes to a bus and
  // one to a matrix, to show that just the bus is listed among the source's buses.
  Strip with_send = Ch(4, "Bass DI", "A.4", "", false);
  with_send.Sends.push_back(R("/bus/2", "Band"));
  with_send.Sends.push_back(R("/mtx/1", "Fill"));

  const std::vector<Case> cases = {
      {"nothing patched", {Ch(1, "", "OFF.1"), Ch(2, "Kick", "")}, {}, {},
       [](const File& f) {
         // Both channels are assigned to the main, yet neither has a real socket: one is in group
         // OFF, the other has an empty source. They are dropped without a note, so only the
         // closing note remains.
         EXPECT_EQ(f.Band, "Band");
         EXPECT_EQ(f.Stage, (Stage{16, 9}));
         EXPECT_TRUE(f.Musicians.empty());
         EXPECT_FALSE(f.Playback);
         EXPECT_FALSE(f.Mix);
         EXPECT_EQ(f.Notes, std::vector<std::string>{std::string(kClosing)});
       }},
      {"stereo pair from its first socket", {Ch(1, "Keys L", "LCL.1"), Ch(2, "Keys R", "LCL.2")},
       {{"/io/in/LCL/1/mode", "ST"}}, {},
       [](const File& f) {
         // Two channels become one source: socket 1 is in stereo mode, so channel 1 stands for
         // LCL.1-2 and channel 2, on the second half of the pair, adds nothing.
         ASSERT_EQ(f.Musicians.size(), 1u);
         const Musician& keys = f.Musicians[0];
         EXPECT_EQ(keys.Name, "Keys (name?)");
         ASSERT_EQ(keys.Sources.size(), 1u);
         EXPECT_EQ(keys.Sources[0].Port, "LCL.1-2");
         EXPECT_TRUE(keys.Sources[0].Stereo);
         EXPECT_EQ(keys.Sources[0].Channel, 1);
         EXPECT_EQ(keys.Sources[0].Kind, "keyboard");
       }},
      {"stereo pair from its second socket", {Ch(2, "Keys", "LCL.2")}, {{"/io/in/LCL/2/mode", "ST"}}, {},
       [](const File& f) {
         // The mode is set on socket 2 and no channel uses socket 1, but the pair is still named
         // from its odd socket.
         ASSERT_EQ(f.Musicians.size(), 1u);
         EXPECT_EQ(f.Musicians[0].Sources[0].Port, "LCL.1-2");
       }},
      {"unrouted and OFF channels left out; a send is enough",
       {Ch(1, "Kick", "LCL.1", "", false), Ch(2, "Snare", "OFF.2"), with_send}, {}, {},
       [](const File& f) {
         // Kick has a socket but feeds nothing, Snare feeds the main but has no socket. Only the
         // bass has both, its feed being a send.
         ASSERT_EQ(f.Musicians.size(), 1u);
         EXPECT_EQ(f.Musicians[0].Name, "Bass (name?)");
         EXPECT_EQ(f.Musicians[0].Sources[0].Buses, std::vector<std::string>{"Band"});
         EXPECT_EQ(f.Musicians[0].Sources[0].Kind, "di");
       }},
      {"aux click is playback", {aux3}, {}, {},
       [](const File& f) {
         // An aux has no channel number, so Channel is 0 and the notes carry "aux 3" instead.
         EXPECT_TRUE(f.Musicians.empty());
         ASSERT_TRUE(f.Playback);
         ASSERT_EQ(f.Playback->Sources.size(), 1u);
         EXPECT_EQ(f.Playback->Sources[0].Channel, 0);
         EXPECT_EQ(f.Playback->Sources[0].Notes, "aux 3");
         EXPECT_EQ(f.Playback->Sources[0].Kind, "playback");
         EXPECT_TRUE(f.Playback->Position.Assumed);
         EXPECT_EQ(f.Playback->Position.XM, 1.3);
         ASSERT_EQ(f.Playback->Power.size(), 1u);
         EXPECT_EQ(f.Playback->Power[0].For, "computer and interface");
       }},
      {"talkback gets a note", {Ch(12, "Talkback", "LCL.12")}, {}, {},
       [](const File& f) {
         EXPECT_TRUE(f.Musicians.empty());
         // The channel is live but its name fits no musician, so the draft reports it by number,
         // label and socket ahead of the closing note.
         EXPECT_EQ(f.Notes, (std::vector<std::string>{"channel 12 Talkback (LCL.12) isn't assigned to a musician",
                                                      std::string(kClosing)}));
       }},
      {"drums and vocals without a roster",
       {Ch(3, "Vox 2", "A.3"), Ch(1, "Kick In", "A.1"), Ch(2, "Snare", "A.2"), Ch(5, "Lead Vox", "A.5")}, {}, {},
       [](const File& f) {
         // The strips are listed out of channel order, 3, 1, 2, 5, and both vocal channels fall to
         // one unnamed musician, with channel 3 first.
         ASSERT_EQ(f.Musicians.size(), 2u);
         const Musician& vox = f.Musicians[0];
         EXPECT_EQ(vox.Name, "Vocals (name?)");
         ASSERT_EQ(vox.Sources.size(), 2u);
         EXPECT_EQ(vox.Sources[0].Channel, 3);
         EXPECT_EQ(vox.Sources[0].Kind, "vocal-mic");
         EXPECT_EQ(vox.Sources[0].Stand, "boom");
         EXPECT_EQ(vox.Sources[0].Connector, "xlr");
         EXPECT_TRUE(vox.Power.empty());
         const Musician& drums = f.Musicians[1];
         EXPECT_EQ(drums.Name, "Drums (name?)");
         EXPECT_EQ(drums.Role, "drums");
         EXPECT_EQ(drums.Position, (Position{0, 4.0, 0, true}));
         ASSERT_EQ(drums.Power.size(), 1u);
         EXPECT_EQ(drums.Power[0].For, "drum module");
         EXPECT_TRUE(drums.Power[0].Assumed);
         EXPECT_EQ(drums.Sources[0].Kind, "drum");
       }},
      {"a singer joins their own musician", {Ch(1, "Mira Vox", "A.1"), Ch(2, "Synth", "A.2")}, {},
       {{.Name = "Mira", .Role = "keys", .Sings = "backing", .Instrument = "Nord", .SourceKind = "di"}},
       [](const File& f) {
         // Mira gets channel 1 by her name and channel 2 by her role. Her source kind and
         // instrument apply to the synth only: the vocal stays a vocal-mic.
         ASSERT_EQ(f.Musicians.size(), 1u);
         const Musician& mira = f.Musicians[0];
         EXPECT_EQ(mira.Name, "Mira");
         EXPECT_EQ(mira.Role, "keys");
         EXPECT_EQ(mira.Sings, "backing");
         ASSERT_EQ(mira.Sources.size(), 2u);
         EXPECT_EQ(mira.Sources[0].Kind, "vocal-mic");
         EXPECT_EQ(mira.Sources[1].Kind, "di");
         EXPECT_EQ(mira.Sources[1].Notes, "Nord");
       }},
      {"two guitarists are one musician; absent and empty members drop out", {Ch(1, "Gtr", "A.1")}, {},
       {{.Name = "Al", .Role = "guitar"}, {.Name = "Bo", .Role = "Guitar"}, {.Name = "Cy", .Role = "bass"}, {}},
       [](const File& f) {
         // Roles compare without regard to case, so Al and Bo claim the same channel; the later
         // entry wins and keeps its own spelling, "Guitar". Cy has no bass channel and the last
         // entry is empty, so both drop out.
         ASSERT_EQ(f.Musicians.size(), 1u);
         EXPECT_EQ(f.Musicians[0].Name, "Bo");
         EXPECT_EQ(f.Musicians[0].Role, "Guitar");
       }},
      {"monitors from matrices",
       {Ch(1, "Mira Vox", "A.1"), Ch(2, "Kick", "A.2"), Other("mtx", 1, "Mira IEM"), Other("mtx", 2, "Mira Wedge"),
        Other("mtx", 3, "Drum wedge")},
       {{"/io/out/LCL/7/grp", "MTX"}, {"/io/out/LCL/7/in", 1.0}, {"/io/out/LCL/8/grp", "MTX"},
        {"/io/out/LCL/8/in", "2"}, {"/io/out/LCL/9/grp", "MTX"}, {"/io/out/LCL/9/in", "3"}},
       {{.Name = "Mira", .Role = "keys"}},
       [](const File& f) {
         // Two matrices carry Mira's name and the in-ear mix is the one expected. Matrix 1 owns
         // the output inputs 1 and 2, so sockets 7 and 8 form its pair, while socket 9 with input
         // 3 belongs to matrix 2. Input 1 is stored as a number and 2 as text: both forms have to
         // be read.
         const Musician* mira = Find(f, "Mira");
         ASSERT_TRUE(mira && mira->Monitor);
         EXPECT_EQ(*mira->Monitor, (Monitor{"iem", "Mira IEM", "/mtx/1", "LCL.7-8", ""}));
         const Musician* drums = Find(f, "Drums (name?)");
         ASSERT_TRUE(drums && drums->Monitor);
         EXPECT_EQ(drums->Monitor->Type, "wedge");
         EXPECT_EQ(drums->Monitor->Mix, "Drum wedge");
       }},
      {"a roster member with no channel and no matrix stays out", {Ch(1, "Kick", "A.1")}, {},
       {{.Name = "Ann", .Role = "fiddle"}},
       [](const File& f) {
         ASSERT_EQ(f.Musicians.size(), 1u);
         EXPECT_EQ(f.Musicians[0].Name, "Drums (name?)");
       }},
      {"mix plan from buses", {Ch(1, "Kick", "A.1"), Other("bus", 1, "Drums"), Other("bus", 2, "Vox"),
                               Other("bus", 3, "Muted"), Other("bus", 4, "Unfed")},
       {}, {},
       [](const File& f) {
         // Bus 1 is fed and goes to a main, so it is a stem; bus 2 is fed but goes nowhere, so it
         // is a group. The muted bus 3 and the unfed bus 4 appear in neither list.
         ASSERT_TRUE(f.Mix);
         EXPECT_EQ(f.Mix->Stems, std::vector<std::string>{"Drums"});
         EXPECT_EQ(f.Mix->Groups, std::vector<std::string>{"Vox"});
         EXPECT_FALSE(f.Mix->Vocals);
       }},
  };
  // The mix-plan case needs its feeds: channel 1 sends to buses 1 to 3,
  // bus 1 goes to a main, bus 3 is muted.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "mix plan from buses") {
      // The channel is strips[0], so bus b sits at index b. The loop variable is a copy, which
      // leaves the const table untouched.
      for (int b = 1; b <= 3; ++b) c.strips[0].Sends.push_back(R(fmt::format("/bus/{}", b)));
      c.strips[1].Mains.push_back(R("/main/1"));
      c.strips[3].Muted = true;
    }
    // The date is read on both sides of the call, so a run that crosses midnight still passes.
    const std::string before = base::Now().Local().Format("2006-01-02");
    File f = FromConsole(ModelOf(c.strips, c.values), c.roster);
    const std::string after = base::Now().Local().Format("2006-01-02");
    EXPECT_TRUE(f.Updated == before || f.Updated == after) << f.Updated;
    EXPECT_EQ(f.Notes.back(), kClosing);
    c.check(f);
  }
}

// Where one routed channel ends up by its name: with the musician of its
// category, among the playback sources, or in the notes.
TEST(FromConsole, ChannelNamesDecideWhereTheyGo) {
  // The order of the checks matters: playback also leaves no musicians, and so does an unassigned
  // channel. The closing note is always there, so a second note means nobody took the channel.
  auto where = [](const File& f) -> std::string {
    if (f.Playback) return "playback";
    if (f.Notes.size() > 1) return "note";
    if (f.Musicians.size() != 1) return fmt::format("{} musicians", f.Musicians.size());
    return f.Musicians[0].Role;
  };
  // Whole words decide, not beginnings: "Pad" is drums but "Pads" gets a note. A keys word beats
  // "Pad" on either side of it, "Vox" beats "Guitar", and dots, underscores and slashes separate
  // words as blanks do.
  struct Case {
    std::string label;
    std::string want;
  } cases[] = {
      {"Kick In", "drums"},    {"Bass DI", "bass"},     {"Vox 2", "vocals"},  {"Click", "playback"},
      {"Talkback", "note"},    {"Keys L", "keys"},      {"Ac.Gtr", "guitar"}, {"Hi-Hat", "drums"},
      {"Pad", "drums"},        {"Pads", "note"},        {"Percussion", "drums"},
      {"Synth Pad", "keys"},   {"Pad Synth", "keys"},   {"Keys Pad", "keys"},
      {"Tracks", "playback"},  {"Guitar Vox", "vocals"}, {"Fiddle_2", "fiddle"}, {"TB/Dir", "note"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(where(FromConsole(ModelOf({Ch(4, c.label, "LCL.4")}), {})), c.want) << c.label;
  }
}

// A Pad that says no more is the keyboard player's when the band has one
// and no drummer; with a drummer, or nobody, it stays the drums'.
TEST(FromConsole, APadGoesToTheKeysWithoutADrummer) {
  struct Case {
    std::vector<Member> roster;
    std::string want;
  } cases[] = {
      {{{.Name = "Mira", .Role = "Keys"}}, "Keys"},
      {{{.Name = "Mira", .Role = "keys"}, {.Name = "Bo", .Role = "bass"}}, "keys"},
      {{{.Name = "Mira", .Role = "keys"}, {.Name = "Dee", .Role = "Drums"}}, "Drums"},
      {{{.Name = "Bo", .Role = "bass"}}, "drums"},
  };
  for (const Case& c : cases) {
    File f = FromConsole(ModelOf({Ch(4, "Pad", "LCL.4")}), c.roster);
    std::string got;
    for (const Musician& m : f.Musicians) {
      // Musicians without sources are skipped, and several owners would be joined with commas, so
      // a pad handed out twice fails visibly. The role's spelling tells who took it: "Drums" is
      // Dee's, "drums" the draft's own musician.
      if (!m.Sources.empty()) got += (got.empty() ? "" : ",") + m.Role;
    }
    EXPECT_EQ(got, c.want) << c.roster.size() << " " << c.roster[0].Role;
  }
}

// A vocal channel goes to the roster member whose name it starts like: the
// first four letters (three for a three-letter name) in any case.
TEST(FromConsole, SingerByTheStartOfTheName) {
  // "MIRANDA" and "Mirabel" share "mira", so they match. "Jonathan" needs "jona", which "Jon Vox"
  // lacks, and two letters as in "Al" are too few to match at all.
  struct Case {
    std::string label;
    std::string member;
    std::string want;
  } cases[] = {
      {"Mira Vox", "Mira", "Mira"},
      {"MIRANDA vox", "Mirabel", "Mirabel"},
      {"Jonathan Vox", "Jon", "Jon"},
      {"Jon Vox", "Jonathan", "Vocals (name?)"},
      {"Al Vox", "Al", "Vocals (name?)"},
  };
  for (const Case& c : cases) {
    // The member's role is guitar, so only the name can bring a vocal channel to them.
    File f = FromConsole(ModelOf({Ch(2, c.label, "A.2")}), {Member{.Name = c.member, .Role = "guitar"}});
    ASSERT_EQ(f.Musicians.size(), 1u) << c.label;
    EXPECT_EQ(f.Musicians[0].Name, c.want) << c.label;
    ASSERT_EQ(f.Musicians[0].Sources.size(), 1u) << c.label;
    EXPECT_EQ(f.Musicians[0].Sources[0].Kind, "vocal-mic") << c.label;
  }
}

// Sorting is by text, so "A.10" comes before "A.3". Three sockets in a row stay single: only
// exactly two neighbours in a group are joined.
TEST(OutputsFrom, PairsAndOrder) {
  struct Case {
    std::vector<std::string> sockets;  // group.number patched from matrix 2
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"A.9", "A.10", "LCL.3"}, "A.9-10, LCL.3"},
      {{"A.3", "A.10"}, "A.10, A.3"},
      {{"LCL.7", "LCL.8", "LCL.9"}, "LCL.7, LCL.8, LCL.9"},
      {{"AUX.1", "A.3"}, "A.3, AUX.1"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    assistant::Values v;
    for (size_t i = 0; i < c.sockets.size(); ++i) {
      const std::string& s = c.sockets[i];
      const size_t dot = s.find('.');
      const std::string base = fmt::format("/io/out/{}/{}", s.substr(0, dot), s.substr(dot + 1));
      v.Set(base + "/grp", std::string("MTX"));
      // Matrix 2 owns inputs 3 and 4 (2 × 2 - 1 and 2 × 2). The first socket gets 4 and the next
      // 3, so pairing cannot depend on which side comes first.
      v.Set(base + "/in", std::string(i % 2 ? "3" : "4"));
    }
    // Not this mix, not a matrix, not a socket number: all ignored.
    v.Set("/io/out/B/1/grp", std::string("MTX"));
    // Input 5 is the first of matrix 3, so this socket belongs to another mix.
    v.Set("/io/out/B/1/in", std::string("5"));
    v.Set("/io/out/B/2/grp", std::string("BUS"));
    v.Set("/io/out/B/2/in", std::string("3"));
    v.Set("/io/out/B/x/grp", std::string("MTX"));
    v.Set("/io/out/B/x/in", std::string("3"));
    EXPECT_EQ(OutputsFrom(ModelOf({}, std::move(v)), "MTX", 2), c.want);
  }
}

TEST(FromConsole, InEarMixesOnBusesAreNoGroups) {
  // Ana's in-ears by their name, Ben's mix sent before the fader: mixes to
  // hear, neither the band's groups nor a source's; Drums is a group.
  std::vector<Strip> strips = {Ch(1, "Ana Vox", "A.1"), Ch(2, "Ben Gtr", "A.2"), Other("bus", 1, "Ana IEM"),
                               Other("bus", 2, "Ben"), Other("bus", 3, "Drums")};
  strips[0].Sends = {R("/bus/1", "Ana IEM"), R("/bus/3", "Drums")};
  Route pre = R("/bus/2", "Ben");
  // This bus is named plainly "Ben", so the send's mode is what marks it as a mix to hear.
  pre.Mode = "PRE";
  strips[1].Sends = {pre};
  File f = FromConsole(ModelOf(strips), {});
  ASSERT_TRUE(f.Mix);
  EXPECT_EQ(f.Mix->Groups, std::vector<std::string>{"Drums"});
  std::map<std::string, std::vector<std::string>> in;
  for (const Musician& m : f.Musicians) {
    for (const Source& src : m.Sources) in[src.Name] = src.Buses;
  }
  EXPECT_EQ(in["Ana Vox"], std::vector<std::string>{"Drums"});
  EXPECT_EQ(in["Ben Gtr"], std::vector<std::string>{});
}

TEST(FromConsole, LeadBoostFromTheLint) {
  // Every singer goes to Vocals; the lead (Mira) also to Lead Boost, and
  // both buses to the main: the lint names the convention.
  std::vector<Strip> strips = {Ch(1, "Mira Vox", "A.1"), Ch(2, "BV Vox", "A.2"), Other("bus", 1, "Vocals"),
                               Other("bus", 2, "Lead Boost")};
  for (Strip& s : strips) {
    // Ch assigned both channels to the main; clearing that leaves the buses as their only way
    // there.
    if (s.Kind == "ch") s.Mains.clear();
  }
  strips[0].Sends = {R("/bus/1", "Vocals"), R("/bus/2", "Lead Boost")};
  strips[1].Sends = {R("/bus/1", "Vocals")};
  strips[2].Mains = {R("/main/1", "Main")};
  strips[3].Mains = {R("/main/1", "Main")};
  const assistant::Model m = ModelOf(strips);
  // "Miranda" matches "Mira Vox" by its first four letters, so the lead is reported under the
  // roster's name rather than the channel's.
  File f = FromConsole(m, {{.Name = "Miranda", .Role = "vocals"}});
  ASSERT_TRUE(f.Mix && f.Mix->Vocals);
  EXPECT_EQ(f.Mix->Vocals->Convention, "lead-boost");
  EXPECT_EQ(f.Mix->Vocals->All, "Vocals");
  EXPECT_EQ(f.Mix->Vocals->Boost, "Lead Boost");
  EXPECT_EQ(f.Mix->Vocals->Lead, "Miranda");
}

}  // namespace
}  // namespace tovanel::band
