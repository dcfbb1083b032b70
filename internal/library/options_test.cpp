/*
 * Checks the drums words and the option rules through two tables. An empty err in a row means
 * success, and otherwise the full sentence is compared, so a change of wording in the code has to
 * be made here too. The CheckOptions rows run against a hand-made band, a pair of drummers and the
 * catalogue's panel template, and several of them hold two problems at once to pin down which is
 * reported first.
 */
#include "internal/library/options.h"

#include <gtest/gtest.h>

#include "internal/library/catalog.h"
#include "internal/library/entry.h"
#include "internal/library/library_test.h"

namespace tovanel::library {
namespace {

using librarytest::Template;

// Case and spaces count, so Stereo and a leading space both fail. The last row shows that a quote
// and a newline in the input come back escaped in the message.
TEST(ParseDrums, Table) {
  struct Case {
    const char* in;
    Drums want;
    const char* err;
  };
  for (const Case& c : {Case{"", Drums::kMics, ""}, Case{"mics", Drums::kMics, ""},
                        Case{"stereo", Drums::kStereo, ""},
                        Case{"Stereo", Drums::kMics, R"(drums should be "mics" or "stereo", not "Stereo")"},
                        Case{" mics", Drums::kMics, R"(drums should be "mics" or "stereo", not " mics")"},
                        Case{"e\"kit\n", Drums::kMics, R"(drums should be "mics" or "stereo", not "e\"kit\n")"}}) {
    auto got = ParseDrums(c.in);
    // On a failing row want is just a filler and isn't compared.
    if (*c.err) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Message(), c.err);
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_EQ(DrumsName(Drums::kMics), "mics");
  EXPECT_EQ(DrumsName(Drums::kStereo), "stereo");
}

// A touring act: two featured members, two supporting ones and two
// alternates who have played their parts.
Entry Act() {
  Entry e;
  e.ID = "the-act";
  e.Band = "The Act";
  // The fourth value is Support. Ann and Bo leave it out and are therefore featured, which the
  // rows about featured members depend on.
  e.Members = {
      Member{"Ann", {"guitar", "lead-vocal"}},
      Member{"Bo", {"drums"}},
      Member{"Cy", {"keys", "vocals"}, "", true},
      Member{"Di", {"sax"}, "", true},
  };
  // Ed sings backing where Ann sings lead, so he fits only because the lead mark is ignored. Gus
  // matches nobody's part and serves the mismatch row.
  e.Alternates = {
      Member{"Ed", {"guitar", "vocals"}},
      Member{"Flo", {"drums"}},
      Member{"Gus", {"bass"}},
  };
  return e;
}

TEST(CheckOptions, Table) {
  struct Case {
    const char* name;
    // A reference, so the entries below must outlive the table; a temporary in a row would not.
    const Entry& entry;
    Options opts;
    const char* err;
  };
  const Entry act = Act();
  // The seat rows rely on this template having exactly eight panelists and the band name Panel.
  const Entry& panel = Template("panel");
  const Entry twins{.Band = "Twins",
                    .Members = {Member{"A1", {"drums"}}, Member{"A2", {"drums"}}},
                    .Alternates = {Member{"B", {"drums", "lead-vocal"}}}};
  const Case cases[] = {
      {"empty options fit any entry", act, {}, ""},
      {"empty options fit a panel", panel, {}, ""},
      {"three of eight seats", panel, {.Panelists = 3}, ""},
      {"every seat", panel, {.Panelists = 8}, ""},
      {"too many seats", panel, {.Panelists = 9}, "Panel has 1 to 8 panelists, not 9"},
      {"negative seats", panel, {.Panelists = -1}, "Panel has 1 to 8 panelists, not -1"},
      {"seats on a band", act, {.Panelists = 2}, "The Act isn't a panel"},
      {"supporting on the tracks", act, {.Tracks = {"Cy", "Cy"}, .Out = {"Di"}}, ""},
      {"stranger on the tracks", act, {.Tracks = {"Zed"}}, "Zed isn't in The Act"},
      {"names are exact", act, {.Out = {"cy"}}, "cy isn't in The Act"},
      {"alternates aren't members", act, {.Out = {"Gus"}}, "Gus isn't in The Act"},
      {"featured on the tracks", act, {.Tracks = {"Ann"}},
       "Ann is a featured member of The Act: featured members are always live"},
      {"featured left out, though stood in for", act, {.Out = {"Bo"}, .Stand = {{"Bo", "Flo"}}},
       "Bo is a featured member of The Act: featured members are always live"},
      {"tracks and out", act, {.Tracks = {"Di"}, .Out = {"Di"}}, "Di can be on the tracks or left out, not both"},
      {"tracks are checked before out", act, {.Tracks = {"Cy"}, .Out = {"Zed", "Cy"}},
       "Cy can be on the tracks or left out, not both"},
      {"stand-ins of the same part", act, {.Stand = {{"Ann", "Ed"}, {"Bo", "Flo"}}}, ""},
      {"stand-in for a stranger", act, {.Stand = {{"Zed", "Ed"}}}, "Zed isn't in The Act"},
      {"stand-in who never played", act, {.Stand = {{"Ann", "Bo"}}}, "Bo hasn't played with The Act"},
      {"stand-in of another part", act, {.Stand = {{"Cy", "Gus"}}}, "Gus doesn't play Cy's part"},
      {"one stand-in for two", twins, {.Stand = {{"A1", "B"}, {"A2", "B"}}}, "B can't stand in for both A1 and A2"},
  };
  for (const Case& c : cases) {
    // An error that isn't set has an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(CheckOptions(c.entry, c.opts).Message(), c.err) << c.name;
  }
}

}  // namespace
}  // namespace tovanel::library
