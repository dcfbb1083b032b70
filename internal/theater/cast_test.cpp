/*
 * Checks how a band file's musicians become the cast: who is an actor, which mics can open, who is
 * pit or playback, what is still missing and what each channel is called. The small helpers build
 * sources and members in memory, and a test hands them as a band::File to BuildCast, with cast
 * info keyed by member name, then compares parts of the result. The word rules underneath (mic
 * kind, area kind, playback, channel words, labels) are also called directly on single values. The
 * tests share no state, so their order doesn't matter.
 */
#include "internal/theater/cast.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/theater/theater_internal.h"

namespace tovanel::theater {
namespace {

// The kind "vocal-mic" is what makes the member an actor. Channel 0 stands for no channel, and the
// source is left wired, so no pack number is asked for.
band::Source vocal(std::string name, int64_t channel, std::string mic = "") {
  return {.Name = std::move(name), .Kind = "vocal-mic", .Mic = std::move(mic), .Channel = channel};
}

// Differs from vocal only in the flag that makes a missing pack number count.
band::Source wireless(std::string name, int64_t channel) {
  band::Source s = vocal(std::move(name), channel);
  s.Wireless = true;
  return s;
}

band::Musician member(std::string name, std::vector<band::Source> sources, std::string role = "vocals") {
  return {.Name = std::move(name), .Role = std::move(role), .Sources = std::move(sources)};
}

// Reduces the actors to their names in order, so one assertion settles both count and order before
// a test indexes into the list.
std::vector<std::string> castNames(const std::vector<Actor>& actors) {
  std::vector<std::string> out;
  for (const auto& a : actors) out.push_back(a.Name);
  return out;
}

TEST(BuildCast, NoBandFileIsTheEmptyCast) {
  // Comparing the JSON text also pins the key order and that empty lists are written as [] instead
  // of being left out. Cast info for Ada alone makes no actor without a band file.
  EXPECT_EQ(base::Json(BuildCast(nullptr, {{"Ada", {.Pack = "4"}}})).dump(),
            R"({"actors":[],"area":[],"pit":[],"playback":[],"mics":[],"missing":[],"names":{}})");
}

TEST(BuildCast, MicKindFromTheWords) {
  struct Case {
    std::string mic, name, kind;
  };
  // Either the mic or the name can decide, with case ignored. When both words appear, as in
  // "headset or lav", headset wins, and no known word at all gives handheld.
  const Case cases[] = {
      {"DPA 4088 HEADSET", "Ada", "headset"},
      {"", "Ada headset", "headset"},
      {"Sennheiser Lavalier", "Ada", "lav"},
      {"", "LAV Sam", "lav"},
      {"headset or lav", "", "headset"},
      {"SM58", "Ada", "handheld"},
      {"", "", "handheld"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MicKind(band::Source{.Name = c.name, .Mic = c.mic}), c.kind) << c.mic << " / " << c.name;
  }
}

TEST(BuildCast, ActorsTakeTheirFirstVocalSourceAndTheirCastInfo) {
  band::File f{.Band = "Into the Woods"};
  f.Musicians = {
      member("Ada", {vocal("Ada headset", 1)}),
      member("Sam", {vocal("Sam", 2, "DPA headset"), vocal("Sam spare", 9)}),
      member("Kim", {band::Source{.Name = "Kim", .Kind = "di", .Channel = 3}, wireless("Kim vox", 4)}),
  };
  // Only Ada gets a colour here. Sam's stays unset so that the check further down proves BuildCast
  // fills one in.
  f.Musicians[0].Color = "red";
  // Zed has cast info but is no musician of the file, so the entry must add no actor. Sam and Kim
  // have none, so their mic kinds come from the source's words.
  const Cast c =
      BuildCast(&f, {{"Ada", {.Character = "Cinderella", .Mic = "lav", .Pack = "4"}}, {"Zed", {.Pack = "9"}}});
  ASSERT_EQ(castNames(c.Actors), (std::vector<std::string>{"Ada", "Sam", "Kim"}));
  EXPECT_EQ(c.Actors[0], (Actor{.Name = "Ada",
                                .Character = "Cinderella",
                                .Mic = "lav",
                                .Pack = "4",
                                .Source = "Ada headset",
                                .Channel = 1,
                                .Path = "/ch/1",
                                .Color = "red"}))
      << "the cast info's kind wins over the source's words";
  EXPECT_EQ(c.Actors[1].Mic, "headset");
  EXPECT_EQ(c.Actors[1].Source, "Sam") << "the first vocal source";
  EXPECT_FALSE(c.Actors[1].Color.empty()) << "every member has a band colour";
  EXPECT_EQ(c.Actors[2].Source, "Kim vox") << "the first vocal-mic source, not the first source";
  EXPECT_TRUE(c.Actors[2].Wireless);
  // One mic per actor: Sam's spare on channel 9 and Kim's di on channel 3 are absent. The label is
  // the member's name, not the source's.
  EXPECT_EQ(c.Mics, (std::vector<Mic>{
                        {.Path = "/ch/1", .Name = "Ada headset", .Who = "Ada", .Kind = "lav", .Label = "Ada"},
                        {.Path = "/ch/2", .Name = "Sam", .Who = "Sam", .Kind = "headset", .Label = "Sam"},
                        {.Path = "/ch/4", .Name = "Kim vox", .Who = "Kim", .Kind = "handheld", .Label = "Kim"},
                    }));
  EXPECT_EQ(c.Names.at("/ch/9"), "Sam: Sam spare") << "the second vocal source only names its channel";
  // Ada and Sam are wired, so Kim, wireless and without cast info, is the one name expected.
  EXPECT_EQ(c.Missing, (std::vector<std::string>{"Kim: no pack number yet"}));
}

TEST(BuildCast, AreaMicsFromTheirKindAndWords) {
  struct Case {
    std::string kind, mic, name, area;
  };
  // The source's kind is weighed before its words: a vocal-mic named "Area float" and a di named
  // "Area" give "". Among room mics, "boundary" beats "Area" and yields float, while "Audience"
  // matches no area word.
  const Case cases[] = {
      {"instrument-mic", "", "Float DS", "float"},
      {"room-mic", "PCC-160 Boundary", "Stage lip", "float"},
      {"room-mic", "", "Area left", "area"},
      {"instrument-mic", "", "choir", "area"},
      {"room-mic", "", "Chorus R", "area"},
      {"room-mic", "Hanging cardioid", "Up", "area"},
      {"room-mic", "boundary", "Area", "float"},
      {"room-mic", "", "Audience", ""},
      {"vocal-mic", "boundary", "Area float", ""},
      {"di", "", "Area", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(areaKind(band::Source{.Name = c.name, .Kind = c.kind, .Mic = c.mic}), c.area)
        << c.kind << " / " << c.mic << " / " << c.name;
  }
}

TEST(BuildCast, AreaPitAndPlayback) {
  band::File f{.Band = "Into the Woods"};
  // The first member has both an area and a playback source, to show that the area source decides
  // where the member goes. Tracks and Shows have no source of kind "playback" and qualify by the
  // names "Click Trk" and "Show PGM".
  f.Musicians = {
      member("Area", {{.Name = "Area DSL", .Kind = "room-mic", .Stereo = true, .Channel = 20},
                      {.Name = "SFX", .Kind = "playback", .Channel = 30}},
             "other"),
      member("Ada", {vocal("Ada", 1)}),
      member("Keys", {{.Name = "Piano", .Kind = "di", .Channel = 10}, {.Name = "Pad", .Kind = "di"}}, "keys"),
      member("Tracks", {{.Name = "Click Trk", .Kind = "di", .Channel = 11}}, "keys"),
      member("Stage manager", {}, "other"),
      member("Shows", {{.Name = "Show PGM", .Kind = "line", .Channel = 12}}, "other"),
  };
  const Cast c = BuildCast(&f, {});
  EXPECT_EQ(c.Area, (std::vector<Mic>{{.Path = "/ch/20",
                                       .Name = "Area DSL",
                                       .Who = "Area",
                                       .Kind = "area",
                                       .Label = "Area",
                                       .Stereo = true}}));
  ASSERT_EQ(c.Mics.size(), 2u);
  EXPECT_EQ(c.Mics[0].Path, "/ch/20") << "in band-file order";
  EXPECT_EQ(c.Mics[1].Path, "/ch/1");
  // Pad has no channel but still takes a 0, so Sources and Channels stay paired by index. A member
  // without sources lands in the pit with both lists empty.
  EXPECT_EQ(c.Pit,
            (std::vector<Other>{{.Name = "Keys", .Role = "keys", .Sources = {"Piano", "Pad"}, .Channels = {10, 0}},
                                {.Name = "Stage manager", .Role = "other"}}));
  ASSERT_EQ(c.Playback.size(), 2u) << "the area member is in neither";
  EXPECT_EQ(c.Playback[0].Name, "Tracks");
  EXPECT_EQ(c.Playback[1].Name, "Shows");
  EXPECT_EQ(base::Json(c.Pit[1]).dump(), R"({"name":"Stage manager","role":"other","sources":[],"channels":[]})");
}

TEST(BuildCast, WhatIsStillMissing) {
  struct Case {
    std::string name;
    std::vector<band::Musician> members;
    std::vector<std::string> missing;
    std::map<std::string, CastInfo> info = {};
  };
  const band::Source area_no_channel{.Name = "Area", .Kind = "room-mic"};
  // Up to three names are spelled out; from four on the line gives a count. In that row Max is
  // wired, so five members give "4 actors". Area sources count one by one, hence "Area, Area and
  // Ada" from two members.
  const Case cases[] = {
      {"all there", {member("Ada", {wireless("Ada", 1)})}, {}, {{"Ada", {.Pack = "4"}}}},
      {"a wired actor needs no pack", {member("Ada", {vocal("Ada", 1)})}, {}},
      {"an actor without a channel", {member("Ada", {vocal("Ada", 0)})}, {"Ada: no channel yet"}},
      {"an area member named once per source",
       {member("Area", {area_no_channel, area_no_channel}, "other"), member("Ada", {vocal("Ada", 0)})},
       {"Area, Area and Ada: no channel yet"}},
      {"two without packs",
       {member("Ada", {wireless("Ada", 1)}), member("Sam", {wireless("Sam", 2)})},
       {"Ada and Sam: no pack number yet"}},
      {"three without packs",
       {member("Ada", {wireless("Ada", 1)}), member("Sam", {wireless("Sam", 2)}), member("Kim", {wireless("Kim", 3)})},
       {"Ada, Sam and Kim: no pack number yet"}},
      {"four without packs are counted",
       {member("Ada", {wireless("Ada", 1)}), member("Sam", {wireless("Sam", 2)}), member("Kim", {wireless("Kim", 3)}),
        member("Lou", {wireless("Lou", 4)}), member("Max", {vocal("Max", 5)})},
       {"4 actors: no pack number yet"}},
      {"both, channels first",
       {member("Ada", {wireless("Ada", 0)})},
       {"Ada: no channel yet", "Ada: no pack number yet"}},
  };
  for (const Case& c : cases) {
    band::File f{.Band = "Show", .Musicians = c.members};
    const Cast cast = BuildCast(&f, c.info);
    EXPECT_EQ(cast.Missing, c.missing) << c.name;
  }
  // An actor without a channel stays in Actors with an empty path but gets no entry in Mics, since
  // there is no channel to open.
  band::File f{.Band = "Show", .Musicians = {member("Ada", {vocal("Ada", 0)})}};
  const Cast cast = BuildCast(&f, {});
  EXPECT_TRUE(cast.Mics.empty());
  EXPECT_EQ(cast.Actors[0].Path, "");
}

TEST(BuildCast, ChannelNames) {
  band::File f{.Band = "Show"};
  // Channel 1 is claimed by both Ada and Keys to test which one names it, and channel -1 must name
  // nothing.
  f.Musicians = {
      member("Ada", {vocal(" Ada Lovelace ", 1), vocal("ADA", 2), vocal("", 3), vocal("Sennh. 2", 4)}),
      member("Keys", {{.Name = "Piano", .Kind = "di", .Channel = 1}, {.Name = "Pad", .Kind = "di", .Channel = 5},
                      {.Name = "Off", .Kind = "di", .Channel = -1}}, "keys"),
  };
  const Cast c = BuildCast(&f, {});
  // Comparing the whole map also proves that "Off" left no entry. Spaces around a source's name
  // are trimmed, and a name that is empty or repeats the member's in another case leaves just
  // "Ada".
  EXPECT_EQ(c.Names, (std::map<std::string, std::string>{{"/ch/1", "Ada: Ada Lovelace"},
                                                         {"/ch/2", "Ada"},
                                                         {"/ch/3", "Ada"},
                                                         {"/ch/4", "Ada"},
                                                         {"/ch/5", "Keys: Pad"}}))
      << "the first source on a channel wins";
  EXPECT_EQ(sourceWords("Ada", " keys "), "Ada: keys");
  EXPECT_EQ(sourceWords("\u00c9mile", "\u00e9MILE"), "\u00c9mile") << "case ignored beyond ASCII";
}

TEST(BuildCast, KindLabels) {
  EXPECT_EQ(kindLabel("headset"), "Headset");
  EXPECT_EQ(kindLabel("lav"), "Lav");
  EXPECT_EQ(kindLabel("handheld"), "Handheld");
  EXPECT_EQ(kindLabel("area"), "Area mic");
  EXPECT_EQ(kindLabel("float"), "Float mic");
  // Kinds are matched exactly, so a capital letter makes the kind unknown and the label empty.
  EXPECT_EQ(kindLabel("Headset"), "");
}

TEST(BuildCast, PlaybackFromItsKindOrName) {
  struct Case {
    std::string kind, name;
    bool playback;
  };
  // The kind must be exactly "playback": "Playback" on a source named Keys doesn't count. The
  // words in the name are found in either case, as "pgm feed" here and "Show PGM" in the test of
  // whole casts show.
  const Case cases[] = {
      {"playback", "Backing", true}, {"di", "Click trk", true}, {"line", "sfx L", true},
      {"di", "pgm feed", true},      {"di", "Keys", false},     {"Playback", "Keys", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPlayback(band::Source{.Name = c.name, .Kind = c.kind}), c.playback) << c.kind << " / " << c.name;
  }
}

}  // namespace
}  // namespace tovanel::theater
