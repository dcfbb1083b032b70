#include "internal/sourcetypes/classify.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovanel::sourcetypes {
namespace {

TEST(Classify, Examples) {
  struct Case {
    const char* name;
    const char* kind;
    std::optional<band::Musician> musician;
    const char* want;
    const char* stand = "";
    std::vector<std::string> buses = {};
  };
  auto who = [](const char* role, const char* sings = "") {
    return std::optional<band::Musician>(band::Musician{.Name = "Sam", .Role = role, .Sings = sings});
  };
  const Case cases[] = {
      // Names.
      {"Kick In", "", std::nullopt, "kick"},
      {"kick2", "", std::nullopt, "kick"},
      {"BD", "", std::nullopt, "kick"},
      {"Bassdrum", "", std::nullopt, "kick"},
      {"Bass DI", "", std::nullopt, "bass"},
      {"OH L", "", std::nullopt, "cymbals"},
      {"Ride", "", std::nullopt, "cymbals"},
      {"Floor Tom", "", std::nullopt, "toms"},
      {"Tom1", "", std::nullopt, "toms"},
      // Tom the player, not the drum, beside what he plays or sings into.
      {"Tom Gtr", "di", std::nullopt, "electric-guitar"},
      {"Tom Vox", "vocal-mic", who("Guitar", "lead"), "lead-vocal"},
      {"Tom", "drum-mic", std::nullopt, "toms"},
      {"Tom 2", "drum-mic", std::nullopt, "toms"},
      {"Rack Tom", "drum-mic", std::nullopt, "toms"},
      {"Tom Top", "drum-mic", who("Drums"), "toms"},
      {"Pads", "", std::nullopt, "percussion"},
      {"Pad 2", "", std::nullopt, "percussion"},
      {"Talkback", "", std::nullopt, "talkback"},
      {"Talkback 2", "", std::nullopt, "talkback"},
      {"TB1", "", std::nullopt, "other"},
      {"Room L", "", std::nullopt, "ambient"},
      {"Ac Gtr", "", std::nullopt, "acoustic-guitar"},
      {"Nord Stage", "", std::nullopt, "keys"},
      {"Pro7", "", std::nullopt, "computer"},
      // The rules' order decides between words, not the words' order.
      {"Gtr Kick", "", std::nullopt, "kick"},
      {"Keys Snare", "", std::nullopt, "snare"},
      {"HH Snare", "dynamic", std::nullopt, "snare"},
      // HH is a handheld only on a voice mic or a source of no kind.
      {"HH", "", std::nullopt, "speech"},
      {"HH", "vocal-mic", std::nullopt, "speech"},
      {"HH", "dynamic", who("Drums"), "drums"},
      {"HH", "dynamic", std::nullopt, "other"},
      // The vocal rule.
      {"Lead Vox", "vocal-mic", std::nullopt, "speech", "lectern"},
      {"Lead Vox", "vocal-mic", std::nullopt, "speech", "table"},
      {"Lead Vox", "vocal-mic", std::nullopt, "backing-vocal", "Lectern"},
      {"Lead Vox", "vocal-mic", std::nullopt, "choir", "", {"VOX", "cHoIr"}},
      {"Lead Vox", "vocal-mic", std::nullopt, "speech", "", {"speech", "choir"}},
      {"Lead Vox", "vocal-mic", who("Guitar", "lead"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", who("Guitar", "trades-lead"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", std::nullopt, "backing-vocal"},
      {"Lead Vox", "vocal-mic", who("Guitar", "speaking"), "speech"},
      {"Lead Vox", "vocal-mic", who("Senior Pastor", "lead"), "speech"},
      {"Lead Vox", "vocal-mic", who("Choir director", "lead"), "choir"},
      {"Lead Vox", "vocal-mic", who("Keys", "backing"), "backing-vocal"},
      {"Lead Vox", "vocal-mic", who("Lead Vocals"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", who("Singer"), "lead-vocal"},
      {"Lead Vox", "vocal-mic", who("Keys"), "backing-vocal"},
      // Kinds first, whatever the name.
      {"Kick", "playback", std::nullopt, "playback"},
      {"Snare", "room-mic", std::nullopt, "ambient"},
      {"Pad", "e-drum", who("Keys"), "percussion"},
      {"Kit", "e-drum", who("Keys"), "drums"},
      // Roles, then kinds.
      {"DI", "modeler", who("Guitar"), "electric-guitar"},
      {"DI", "modeler", who(""), "electric-guitar"},
      {"DI", "keyboard", who("Bass"), "bass"},
      {"DI", "keyboard", std::nullopt, "keys"},
      {"Mic", "dynamic", who("Upright Bass"), "bass"},
      {"Mic", "dynamic", who("Mandolin"), "acoustic-guitar"},
      {"Mic", "dynamic", who("Baritone Sax"), "horns"},
      {"Mic", "dynamic", who("Cello"), "strings"},
      {"Mic", "dynamic", who("Drum Major"), "drums"},
      {"Mic", "dynamic", who("Speaker"), "speech"},
      {"Mic", "dynamic", who("Percussion"), "percussion"},
      {"", "", std::nullopt, "other"},
      {"?!", "di", std::nullopt, "other"},
  };
  for (const auto& c : cases) {
    band::Source s{.Name = c.name, .Kind = c.kind, .Stand = c.stand, .Buses = c.buses};
    const band::Musician* m = c.musician ? &*c.musician : nullptr;
    EXPECT_EQ(Classify(m, s), c.want) << c.name << " / " << c.kind << " / " << (m ? m->Role : "nobody");
  }
}

}  // namespace
}  // namespace tovanel::sourcetypes
