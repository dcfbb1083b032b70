/*
 * Checks that a source's own console colour is saved and cleared, that the colour plan writes or
 * counts the right channels, and that type treatments fill only sources without settings. The
 * colour tests put a band file in use and read it back after each change, so they see what was
 * saved and not only what was returned. The planning tests turn a handful of console values into a
 * model, run the plan on it and compare the changed paths. Type colours are asked of the default
 * set, so the expected results follow the defaults.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/band/file.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/sourcecolors.h"

namespace tovanel::stage::roster {
namespace {

using stage_test::ChangePaths;

// Vox and VOX differ only in case, so a lookup without a musician finds two, while Keys has a
// single owner. Vox alone has a colour of its own, and Bass sits on channel 41, one past the
// channels the colour plan covers.
constexpr const char* kSourceColorsBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1, console_color: {color: 9, lit: true}}
      - {name: Keys, kind: keyboard, stereo: true, port: A.3-4, channel: 2}
  - name: Ben
    role: bass
    sources:
      - {name: VOX, kind: vocal-mic, port: A.5, channel: 3}
      - {name: Bass, kind: di, port: A.6, channel: 41}
)";

class SourceColors : public stage_test::ServiceTest {
 protected:
  SourceColors() : ServiceTest("stage-sourcecolors") {}
  void SetUp() override { Use(kSourceColorsBand); }
};

TEST_F(SourceColors, SetsClearsAndRefuses) {
  // 0 and 19 lie just outside the accepted range of 1 to 18.
  for (int64_t bad : {0, 19}) {
    auto [was, err] = SourceColor(svc_, "Ana", "Vox", band::ConsoleColor{.Color = bad});
    EXPECT_EQ(err.Message(), "choose one of the console's 18 colors") << bad;
  }
  struct Refusal {
    const char* musician;
    const char* source;
    std::string error;
  } refusals[] = {
      {"", "Nope", "no source called \"Nope\" in the band file"},
      {"Ana", "Bass", "Ana has no source called \"Bass\""},
      {"Cy", "Vox", "no one named \"Cy\" in this setup"},
      {"", "vox", "Ana and Ben each have a source called \"vox\": say whose"},
  };
  // The raw bytes are kept, so even a rewrite that changed nothing but the layout would show in
  // the comparison after the loop.
  const std::string before = Bytes();
  for (const Refusal& r : refusals) {
    auto [was, err] = SourceColor(svc_, r.musician, r.source, band::ConsoleColor{.Color = 5});
    EXPECT_EQ(err.Message(), r.error) << r.musician << "/" << r.source;
    EXPECT_FALSE(was);
  }
  EXPECT_EQ(Bytes(), before) << "nothing refused changed the band file";

  // Ben's VOX differs from Ana's Vox only in case: his name picks his.
  auto [was, err] = SourceColor(svc_, "ben", "vox", band::ConsoleColor{.Color = 5});
  ASSERT_EQ(err, base::Error{});
  EXPECT_FALSE(was);
  band::File f = Loaded();
  EXPECT_EQ(f.Musicians[1].Sources[0].ConsoleColor, (band::ConsoleColor{.Color = 5}));
  EXPECT_EQ(f.Musicians[0].Sources[0].ConsoleColor, (band::ConsoleColor{.Color = 9, .Lit = true}));

  // nullopt clears the colour, and what comes back is the colour before the call with its LED
  // state.
  auto [back, cleared] = SourceColor(svc_, "Ana", "VOX", std::nullopt);
  ASSERT_EQ(cleared, base::Error{});
  EXPECT_EQ(back, (band::ConsoleColor{.Color = 9, .Lit = true}));
  EXPECT_FALSE(Loaded().Musicians[0].Sources[0].ConsoleColor);
  // Ben's colour from the step before is still there, so clearing by the name VOX reached Ana's
  // source alone.
  EXPECT_EQ(Loaded().Musicians[1].Sources[0].ConsoleColor, (band::ConsoleColor{.Color = 5}));
  auto [keys, one] = SourceColor(svc_, "", "keys", band::ConsoleColor{.Color = 2});
  ASSERT_EQ(one, base::Error{}) << "a name only one player has needs no owner";
  EXPECT_EQ(Loaded().Musicians[0].Sources[1].ConsoleColor, (band::ConsoleColor{.Color = 2}));
}

// Two players whose names share a start each have a Vox: Ana Maria's is
// the one coloured, read back from the band file, and Ana's stays.
TEST_F(SourceColors, TheRepeatedNameOfTheSecondPlayer) {
  Use(R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Ana Maria
    sources:
      - {name: Vox, kind: vocal-mic, port: A.2, channel: 2}
)");
  auto [was, err] = SourceColor(svc_, "Ana Maria", "Vox", band::ConsoleColor{.Color = 12, .Lit = true});
  ASSERT_EQ(err, base::Error{});
  EXPECT_FALSE(was);
  const band::Parsed read = band::Load(svc_.File());
  ASSERT_TRUE(read.file) << (read.err ? read.err.Message() : "");
  EXPECT_EQ(read.file->Musicians[1].Sources[0].ConsoleColor, (band::ConsoleColor{.Color = 12, .Lit = true}));
  EXPECT_FALSE(read.file->Musicians[0].Sources[0].ConsoleColor) << "Ana's Vox untouched";
}

// The model of a console with these values, and the band file above.
struct Planned {
  patch::ConsolePlan plan;
  std::vector<std::string> lines;
};

// Runs colorPlan on an empty plan. The lines gather in the StepBook first, so the plan has a step
// to read only after Into.
Planned PlanColors(const band::File& file, assistant::Values values, bool ours) {
  Planned out;
  patch::StepBook step;
  colorPlan(sourcetypes::NewSet(sourcetypes::Defaults()), assistant::Build(std::move(values)), file, out.plan, step,
            ours);
  step.Into(out.plan, {{"color", "Color %d channel%s"}});
  // A plan with nothing to write has no steps, and then lines stays empty.
  if (!out.plan.Steps.empty()) out.lines = out.plan.Steps[0].Lines;
  return out;
}

TEST_F(SourceColors, PlanWritesOwnColorsAndCountsTheRest) {
  band::File file = Loaded();
  const sourcetypes::Set types = sourcetypes::NewSet(sourcetypes::Defaults());
  // Keys and Ben's VOX have no colour of their own, so these are their types' colours.
  const int64_t keys = types.Color(&file.Musicians[0], file.Musicians[0].Sources[1]).Color;
  const int64_t vox = types.Color(&file.Musicians[1], file.Musicians[1].Sources[0]).Color;
  ASSERT_NE(keys, 0);

  // Channel 1 follows its input (clink) and the input is red already, but
  // the LED is dark: only the LED. Channel 2 follows its input A.3 (the
  // stereo pair's first): both are written. Channel 3 is grey.
  assistant::Values values{{"/ch/1/clink", 1.0},    {"/io/in/A/1/col", 9.0}, {"/ch/1/led", 0.0}, {"/ch/2/clink", 1.0},
                           {"/io/in/A/3/col", 1.0}, {"/ch/2/col", 1.0},      {"/ch/2/led", 0.0}, {"/ch/3/col", 17.0}};
  // Input A.3 must start with another colour than Keys gets, or no write would be planned for it:
  // when the type's colour is 1, the seed becomes 2.
  if (keys == 1) values.Set("/io/in/A/3/col", 2.0);

  Planned own = PlanColors(file, values, false);
  EXPECT_EQ(ChangePaths(own.plan), std::vector<std::string>{"/ch/1/led"});
  ASSERT_EQ(own.lines.size(), 1u);
  EXPECT_EQ(own.lines[0],
            "ch 1 Vox: red, lit (" + types.For(&file.Musicians[0], file.Musicians[0].Sources[0]).Name + ")");
  // Channel 2 differs from its type by the values above and counts once. Channel 3 shows 17, so it
  // adds a second only when the vocal type's colour isn't 17.
  EXPECT_EQ(own.plan.Recolor, vox == 17 ? 1 : 2);
  EXPECT_FALSE(own.plan.OurColors);

  Planned all = PlanColors(file, values, true);
  // The comparison minds the order: channel 3 comes after both writes for channel 2, and index 1
  // further down is channel 2's colour.
  std::vector<std::string> want{"/ch/1/led", "/ch/2/col", "/io/in/A/3/col"};
  if (vox != 17) want.push_back("/ch/3/col");
  EXPECT_EQ(ChangePaths(all.plan), want);
  // Each difference has become a write, so none is left to count.
  EXPECT_EQ(all.plan.Recolor, 0);
  ASSERT_GE(all.lines.size(), 2u);
  EXPECT_EQ(all.lines[1].substr(0, 10), "ch 2 Keys:");
  EXPECT_EQ(all.plan.Changes[1].Value, osc::Value(keys));
}

TEST_F(SourceColors, NothingToColorWithoutOwnColors) {
  band::File file = Loaded();
  // This clears the loaded copy only; the band file in use keeps Ana's colour.
  for (auto& m : file.Musicians) {
    for (auto& s : m.Sources) s.ConsoleColor.reset();
  }
  // Nothing read from the console: every channel differs, none is written.
  Planned p = PlanColors(file, {}, false);
  EXPECT_TRUE(p.plan.Changes.empty());
  EXPECT_TRUE(p.plan.Steps.empty());
  EXPECT_EQ(p.plan.Recolor, 3);  // channel 41 is no console channel
}

TEST(SourceTreatments, PlaybackAndOwnSettings) {
  const sourcetypes::Set types = sourcetypes::NewSet(sourcetypes::Defaults());
  // Tracks has no settings and must be filled, while Click has one and must keep exactly that.
  std::vector<band::Source> list{{.Name = "Tracks", .Kind = "playback"},
                                 {.Name = "Click", .Kind = "playback", .Settings = {{.Set = "flt/lc"}}}};
  withTreatments(types, list, nullptr);
  EXPECT_EQ(settingsKey(list[0].Settings), settingsKey(vocalTreatment(types, nullptr, list[0])));
  ASSERT_EQ(list[1].Settings.size(), 1u);
  EXPECT_EQ(list[1].Settings[0].Set, "flt/lc");

  // A singer without a voice gets the type's own treatment.
  band::Musician ana{.Name = "Ana", .Role = "vocals", .Sings = "lead"};
  std::vector<band::Source> mic{{.Name = "Vox", .Kind = "vocal-mic"}};
  withTreatments(types, mic, &ana);
  EXPECT_EQ(settingsKey(mic[0].Settings), settingsKey(types.For(&ana, mic[0]).Treatment.Settings()));
}

}  // namespace
}  // namespace tovanel::stage::roster
