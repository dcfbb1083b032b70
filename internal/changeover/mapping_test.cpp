/*
 * Drives TakenBy, Map and the small helpers with band files built in memory and hand-written
 * Protected values, so no console is needed. TakenBy gets a fake lookup that records the paths it
 * is asked. Map is checked through both of its results, the Mapping it returns and the band file
 * it rewrites in place, and the two must agree. Expectations compare whole sentences, so a change
 * of wording in the mapping code fails here too.
 */
#include "internal/changeover/mapping.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovanel::changeover {
namespace {

// Channel 0 stands for a source that has no channel yet; Map gives it one.
band::Source src(std::string name, std::string port, int64_t channel) {
  return band::Source{.Name = std::move(name), .Port = std::move(port), .Channel = channel};
}

// Keeps the order of Moves, so comparing the result checks the order of the moves as well as their
// wording.
std::vector<std::string> words(const Mapping& m) {
  std::vector<std::string> out;
  for (const Move& mv : m.Moves) out.push_back(mv.Words);
  return out;
}

TEST(TakenBy, AsksEveryPlaceOnce) {
  std::vector<std::string> asked;
  const Protected p = TakenBy([&](std::string_view path) -> std::pair<std::string, bool> {
    asked.emplace_back(path);
    if (path == "/ch/5/name") return {"channel 5: House: Lectern", true};
    if (path == "/io/in/A/3/name") return {"stage box A, input 3: House: Lectern", true};
    if (path == "/io/out/LCL/2/grp") return {"WING out 2: House: PA", true};
    if (path == "/io/in/USB/8/name") return {"USB audio channel 8: House: Lectern", true};
    if (path == "/io/in/USR/56/name") return {"user signal 56: House: Mix", true};
    if (path == "/io/out/REC/4/grp") return {"recorder 4: House: Record", true};
    if (path == "/bus/5/name") return {"bus 5: House: Lobby", true};
    if (path == "/mtx/1/name") return {"", false};
    return {"", false};
  });
  // Every socket the console has, each side: LCL, AUX, A-C, SC, USB, CRD,
  // MOD, PLAY, AES and USR in, LCL, AUX, A-C, SC, USB, CRD, MOD, REC and AES out.
  const size_t inputs = 24 + 8 + 48 * 3 + 32 + 48 + 64 + 64 + 4 + 2 + 56;
  // Unlike the inputs, this side has 8 local sockets instead of 24, REC in place of PLAY and no
  // USR: 374 against 446.
  const size_t outputs = 8 + 8 + 48 * 3 + 32 + 48 + 64 + 64 + 4 + 2;
  // 40 channels, 446 inputs, 374 outputs, 8 matrices and 16 buses make 884 questions.
  EXPECT_EQ(asked.size(), 40u + inputs + outputs + 8 + 16);
  // The count alone would still match if one path were asked twice and another missed; the set
  // rules that out.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size()) << "each asked once";
  // Only places answered true get a key, so being in the map is what marks a place as protected.
  EXPECT_EQ(p.Channels, (std::map<int, std::string>{{5, "channel 5: House: Lectern"}}));
  EXPECT_EQ(p.Inputs, (std::map<std::string, std::string>{{"A.3", "stage box A, input 3: House: Lectern"},
                                                          {"USB.8", "USB audio channel 8: House: Lectern"},
                                                          {"USR.56", "user signal 56: House: Mix"}}));
  EXPECT_EQ(p.Outputs, (std::map<std::string, std::string>{{"LCL.2", "WING out 2: House: PA"},
                                                           {"REC.4", "recorder 4: House: Record"}}));
  EXPECT_EQ(p.Mixes, (std::map<std::string, std::string>{{"/bus/5", "bus 5: House: Lobby"}}));
}

TEST(Map, SourcesKeepOrMove) {
  const Protected taken{.Channels = {{5, "channel 5: House: Lectern"}},
                        .Inputs = {{"A.3", "stage box A, input 3: House: Lectern"}}};
  // The rows are listed by channel, which may differ from the order of the sources.
  struct Case {
    std::string name;
    std::vector<band::Source> sources;
    std::vector<std::string> words, misfits;
    std::vector<Row> rows;
  };
  // Places that can be kept are settled before new ones are handed out: Vocal comes first and
  // loses channel 5, yet gets 2, because Gtr further down already holds 1. A pair moves whole when
  // one half is protected: A.3 is the house's, so A.3-4 becomes A.1-2. USB has no entry among the
  // sockets a source may move to, so Laptop 2 falls through to LCL.1.
  const Case cases[] = {
      {"a free place is kept",
       {src("Vocal", "A.1", 1)},
       {},
       {},
       {{"Ana", "Vocal", "A.1", 1, false}}},
      {"a protected channel moves to the lowest free one",
       {src("Vocal", "A.1", 5), src("Gtr", "A.2", 1)},
       {"Vocal: channel 5 \u2192 2 (channel 5: House: Lectern)"},
       {},
       {{"Ana", "Gtr", "A.2", 1, false}, {"Ana", "Vocal", "A.1", 2, true}}},
      {"a stereo source on a protected socket takes the first free pair",
       {src("Keys", "A.3-4", 3)},
       {"Keys: stage box A, input 3\u20134 \u2192 stage box A, input 1\u20132 (stage box A, input 3: House: Lectern)"},
       {},
       {{"Ana", "Keys", "A.1-2", 3, true}}},
      {"two of one act on a socket: the first keeps it",
       {src("Kick", "A.7", 7), src("Snare", "A.7", 8)},
       {"Snare: stage box A, input 7 \u2192 stage box A, input 1 (taken by another of their sources)"},
       {},
       {{"Ana", "Kick", "A.7", 7, false}, {"Ana", "Snare", "A.1", 8, true}}},
      {"a source without a channel gets one, which is no move",
       {src("DI", "A.9", 0)},
       {},
       {},
       {{"Ana", "DI", "A.9", 1, false}}},
      {"sockets the table doesn't hold are never protected",
       {src("Laptop", "USB.3", 10), src("Laptop 2", "USB.3", 11)},
       {"Laptop 2: USB audio channel 3 \u2192 WING input 1 (taken by another of their sources)"},
       {},
       {{"Ana", "Laptop", "USB.3", 10, false}, {"Ana", "Laptop 2", "LCL.1", 11, true}}},
      {"a number too long to be a socket does not parse, so nothing is reserved",
       {src("Odd", "A.99999999999999999999", 12), src("Odd 2", "A.1-99999999999999999999", 13)},
       {},
       {},
       {{"Ana", "Odd", "A.99999999999999999999", 12, false}, {"Ana", "Odd 2", "A.1-99999999999999999999", 13, false}}},
      {"rows sort by channel",
       {src("C", "A.10", 30), src("B", "A.11", 20), src("A", "A.12", 10)},
       {},
       {},
       {{"Ana", "A", "A.12", 10, false}, {"Ana", "B", "A.11", 20, false}, {"Ana", "C", "A.10", 30, false}}},
  };
  // Map changes the file, so each case builds its own; taken is only read and serves them all.
  for (const Case& c : cases) {
    band::File f{.Band = "Act", .Musicians = {{.Name = "Ana", .Sources = c.sources}}};
    const Mapping m = Map(f, taken);
    // The Mapping points at the caller's file and holds no copy, so the file must outlive it.
    EXPECT_EQ(m.File, &f);
    EXPECT_EQ(words(m), c.words) << c.name;
    EXPECT_EQ(m.Misfits, c.misfits) << c.name;
    EXPECT_EQ(m.Rows, c.rows) << c.name;
    // The file holds the new places.
    for (const band::Source& s : f.Musicians[0].Sources) {
      // The file keeps its own order while rows are sorted by channel, so they are paired by name;
      // names must be unique within a case.
      for (const Row& r : c.rows) {
        if (r.Source != s.Name) continue;
        EXPECT_EQ(s.Port, r.Port) << c.name;
        EXPECT_EQ(s.Channel, r.Channel) << c.name;
      }
    }
  }
}

TEST(Map, OwnersAndWhatFindsNoPlace) {
  band::File f{.Band = "Big"};
  f.Musicians.push_back({.Name = "Ana"});
  // 41 sources here, plus one for playback and one for the room, ask for 40 channels, so the last
  // three gathered go without.
  for (int i = 1; i <= 41; ++i) f.Musicians[0].Sources.push_back(src("S" + std::to_string(i), "", 0));
  f.Playback = band::Playback{.Sources = {src("Tracks", "", 0)}};
  f.Venue = band::Venue{.RoomMic = band::RoomMic{.Source = src("Room", "", 0)}};
  const Mapping m = Map(f, {});
  EXPECT_EQ(m.Misfits.size(), 3u);
  EXPECT_EQ(m.Misfits[0], "Ana's S41: no free channel left");
  EXPECT_EQ(m.Misfits[1], "Playback's Tracks: no free channel left");
  EXPECT_EQ(m.Misfits[2], "Venue's Room: no free channel left");
  ASSERT_EQ(m.Rows.size(), 43u);
  // Rows without a channel hold 0 and sort ahead of channel 1: S41, Tracks and Room fill rows 0 to
  // 2, and S1 follows at row 3.
  EXPECT_EQ(m.Rows[0].Source, "S41") << "without a channel, first";
  EXPECT_EQ(m.Rows[0].Channel, 0);
  EXPECT_EQ(m.Rows[3].Source, "S1");
  EXPECT_EQ(m.Rows[3].Channel, 1);
  EXPECT_EQ(m.Rows[42].Channel, 40);

  band::File full{.Band = "Full", .Musicians = {{.Name = "Bo", .Sources = {src("Vox", "AUX.1", 1)}}}};
  // Channels stay free, so the missing input is the only reason left for a misfit.
  Protected all;
  for (const auto& [group, last] : InputSockets()) {
    for (int n = 1; n <= last; ++n) all.Inputs[group + "." + std::to_string(n)] = "house";
  }
  const Mapping stuck = Map(full, all);
  EXPECT_EQ(stuck.Misfits, (std::vector<std::string>{"Bo's Vox: no free input for it (aux input 1 is the house's)"}));
  EXPECT_EQ(full.Musicians[0].Sources[0].Port, "AUX.1") << "a misfit keeps its place";
}

TEST(Map, Monitors) {
  const Protected taken{.Outputs = {{"A.4", "stage box A, output 4: House: PA"}},
                        .Mixes = {{"/mtx/3", "matrix 3: House: Lobby"}}};
  band::File f{.Band = "Act"};
  auto musician = [](std::string name, std::string path, std::string output) {
    return band::Musician{.Name = std::move(name), .Monitor = band::Monitor{.Path = std::move(path), .Output = std::move(output)}};
  };
  // Ana and Bo both ask for bus 5, and the first keeps it. Cy's pair skips 1-2, held by Ana and
  // Bo, and 3-4, where output 4 is protected, so it lands on 5-6. Ed has no monitor and is passed
  // over.
  f.Musicians = {musician("Ana", "/bus/5", "A.1"), musician("Bo", "/bus/5", "A.2"),
                 musician("Cy", "/mtx/3", "A.3-4"), musician("Di", "/main/1", "A.9"), {.Name = "Ed"}};
  const Mapping m = Map(f, taken);
  // Cy loses both mix and output, but the move is one sentence and gives the mix's reason alone.
  EXPECT_EQ(words(m), (std::vector<std::string>{
                          "Bo's monitor: bus 5 \u2192 bus 1 (taken by another of their monitors)",
                          "Cy's monitor: matrix 3 \u2192 matrix 1, stage box A, output 3\u20134 \u2192 stage box A, "
                          "output 5\u20136 (matrix 3: House: Lobby)"}));
  EXPECT_EQ(f.Musicians[1].Monitor->Path, "/bus/1");
  EXPECT_EQ(f.Musicians[2].Monitor->Output, "A.5-6");
  EXPECT_EQ(f.Musicians[3].Monitor->Path, "/main/1") << "neither matrix nor bus: left alone";
  EXPECT_TRUE(m.Rows.empty()) << "monitors add no rows";
  EXPECT_EQ(m.Moves[0].Source, "monitor");

  // Every matrix taken: a misfit in words.
  Protected mixes;
  // The buses are all still free, yet none is offered: a matrix is replaced only by another
  // matrix.
  for (int n = 1; n <= 8; ++n) mixes.Mixes["/mtx/" + std::to_string(n)] = "house";
  band::File g{.Band = "G", .Musicians = {musician("Ana", "/mtx/3", "")}};
  EXPECT_EQ(Map(g, mixes).Misfits,
            (std::vector<std::string>{"Ana's monitor mix: no free matrix left (matrix 3 is the house's)"}));
}

TEST(Map, TheJSONHasEveryList) {
  band::File f{.Band = "Empty"};
  base::Json j;
  to_json(j, Map(f, {}));
  // Empty lists are written as [] instead of being left out, and the file pointer is not written
  // at all.
  EXPECT_EQ(j.dump(), R"({"rows":[],"moves":[],"misfits":[]})");
  base::Json mv;
  to_json(mv, Move{.Who = "Ana", .Source = "Vox", .FromCh = 5, .ToCh = 7, .Why = "x", .Words = "w"});
  // The empty port, mix and output fields are dropped. Comparing the dumped text also fixes the
  // order of the keys.
  EXPECT_EQ(mv.dump(), R"({"who":"Ana","source":"Vox","from_ch":5,"to_ch":7,"why":"x","words":"w"})");
}

TEST(Mapping, SmallParts) {
  std::set<std::string> used = {"A.1", "A.2", "A.4"};
  // This call adds A.3 to used, and the calls below see it, so their order matters.
  EXPECT_EQ(freeIn("A", 1, used, InputSockets()), (std::pair<std::string, bool>{"A.3", true}));
  EXPECT_EQ(freeIn("A", 2, used, InputSockets()), (std::pair<std::string, bool>{"A.5-6", true})) << "odd starts only";
  // Both sockets of the pair are marked, not just the first.
  EXPECT_TRUE(used.contains("A.6"));
  EXPECT_EQ(freeIn("USB", 1, used, InputSockets()).first, "LCL.1");
  EXPECT_FALSE(freeIn("A", 0, used, InputSockets()).second);
  // The lowest free bus is returned even though bus 5 itself is free. The set is const here, so
  // the caller must record the mix it takes.
  EXPECT_EQ(freeMix("/bus/5", {"/bus/1"}), "/bus/2");
  EXPECT_EQ(freeMix("/main/1", {}), "");
  EXPECT_EQ(mixWords("/mtx/3", true), "matrix 3");
  EXPECT_EQ(mixWords("/bus/12", false), "bus");
  EXPECT_EQ(mixWords("/main/2", true), "mix 2");
  EXPECT_TRUE(portFree("Lectern", used)) << "a name that doesn't parse";

  struct Slugs {
    std::string in, want;
  };
  // Runs of other characters give one dash, and none at either end. The cut at 40 can itself leave
  // a dash last: 39 letters and " b" become 39 letters and "-", which is trimmed to 39.
  const Slugs slugs[] = {{"The Blue Notes!", "the-blue-notes"},
                         {"Caf\u00e9 Noir", "caf-noir"},
                         {"!!!", "act"},
                         {"", "act"},
                         {"  -Lead-  ", "lead"},
                         {std::string(39, 'a') + " b", std::string(39, 'a')},
                         {std::string(50, 'x'), std::string(40, 'x')}};
  for (const Slugs& s : slugs) EXPECT_EQ(Slug(s.in), s.want) << s.in;
}

}  // namespace
}  // namespace tovanel::changeover
