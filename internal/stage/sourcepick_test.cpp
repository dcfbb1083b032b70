/*
 * Checks which sources a list of name patterns takes, and which sources count as sung into, by
 * running tables of made-up sources through SourcePick::Takes and SungInto. The first table goes
 * the whole way: the pattern must match the name, the words of a pattern with a wildcard give a
 * type, and the source's own type, found from its kind, answer and musician, must agree with it.
 * The second hands SungInto its type directly, so only the order of its tests counts. The cases
 * share no state, and each failure prints its source, so a rule can be changed and the broken rows
 * read off.
 */
#include "internal/stage/sourcepick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanel::stage {
namespace {

using std::string;
using std::vector;

TEST(SourcePick, WhatASourceIsFirstItsNameWithinThat) {
  vector<sourcetypes::Type> types = sourcetypes::Defaults();
  // Default knows neither of these two IDs, so Is goes by their groups. "drums" is the group of
  // the type "Tom*" is for, so the rototom is taken. "other" is neither instrumental nor a voice,
  // so crowd-fx is taken on its name alone.
  types.push_back(sourcetypes::Type{.ID = "rototom", .Name = "Rototom", .Group = "drums"});
  types.push_back(sourcetypes::Type{.ID = "crowd-fx", .Name = "Crowd effects", .Group = "other"});
  const sourcetypes::Set set = sourcetypes::NewSet(std::move(types));
  struct Case {
    vector<string> patterns;
    string name, kind, type;  // type: the source's own source_type, "" for none
    // Also decides whether Takes gets a musician at all: with "" it gets nullptr, as for playback.
    string role;              // its musician's; "" for a source of nobody's
    bool want;
    string why;
  };
  // Take the first row: "tom*" matches "tom vox" and its word gives a drum type, but a vocal mic
  // without a source_type is sung into, and Is then refuses any instrumental type. For "*.VOX" and
  // "Vox", the name has no dot, so the rest of the pattern, "vox", is matched instead. "Lead Vox"
  // fails there, because "vox" must match the whole name.
  const vector<Case> cases = {
      {{"Tom*"}, "Tom Vox", "vocal-mic", "", "vocals", false, "a mic someone sings into is no drum"},
      {{"Tom*"}, "Tom 1", "instrument-mic", "", "drums", true, "a tom"},
      {{"Tom*"}, "Tomtom", "instrument-mic", "", "drums", true, "the drummer's, of no one kind of drum"},
      {{"Tom*"}, "Tom Gtr", "di", "", "guitar", false, "Tom's guitar"},
      {{"Kick*"}, "Kick Vox", "vocal-mic", "instrument", "drums", true, "Read your setup's answer: an instrument"},
      {{"vocal*"}, "Vocal Pad", "vocal-mic", "instrument", "keys", false, "Read your setup's answer: an instrument"},
      {{"Tom*"}, "Tom Ride", "instrument-mic", "", "drums", false, "a cymbal"},
      {{"Tom*"}, "Tom 2", "instrument-mic", "lead-vocal", "drums", false, "typed as a voice"},
      {{"Tom*"}, "Tom Roto", "instrument-mic", "rototom", "drums", true, "the band's own drum type"},
      {{"Tom*"}, "Tom Crowd", "instrument-mic", "crowd-fx", "", true, "the band's own type says nothing"},
      {{"Kick*"}, "Kick", "vocal-mic", "", "drums", false, "a vocal mic named Kick"},
      {{"Floor*", "Kick*"}, "Kick In", "instrument-mic", "", "drums", true, "any pattern"},
      {{"Tom Vox"}, "Tom Vox", "vocal-mic", "", "vocals", true, "named exactly: the name decides"},
      {{"TOM.*"}, "TOM.VOX", "vocal-mic", "", "guitar", true, "everything of Tom's, by his prefix"},
      {{"*"}, "Tom Vox", "vocal-mic", "", "vocals", true, "a pattern that says nothing of what"},
      {{"*.SAX*"}, "Joe.Sax", "instrument-mic", "", "sax", true, "a sax"},
      {{"*.SAX*"}, "Joe.Sax Vox", "vocal-mic", "", "sax", false, "the sax player's vocal"},
      {{"*.SAX*"}, "Track.Sax", "playback", "", "", true, "a track carries what its name says"},
      {{"HH*"}, "HH", "instrument-mic", "", "drums", true, "a hi-hat's as often as a handheld's"},
      {{"Talk*"}, "Talkback", "vocal-mic", "", "", true, "talkback is spoken into"},
      {{"Choir*"}, "Choir L", "vocal-mic", "", "choir", true, "a voice pattern takes voices"},
      {{"Choir*"}, "Choir Kick", "instrument-mic", "", "drums", false, "a kick, whatever else its name says"},
      {{"Tom*"}, "Snare", "instrument-mic", "", "drums", false, "the name still has to match"},
      // A voice's word makes a pattern for voices.
      {{"vocal*"}, "Vocal Tom", "drum-mic", "", "drums", false, "a drum with a voice's word"},
      {{"vocal*"}, "Vocal Tom", "", "", "drums", true, "a vocal: its kind says nothing, its word a voice"},
      {{"vocal*"}, "Vocal 2", "vocal-mic", "", "vocals", true, "a vocal"},
      {{"Kick Vox*"}, "Kick Vox", "vocal-mic", "", "vocals", true, "the kick player's vocal"},
      {{"Kick Vox*"}, "Kick Vox", "drum-mic", "", "drums", false, "a drum, whatever its name"},
      {{"*.VOX"}, "Ben.Vox", "vocal-mic", "", "guitar", true, "a player's vocal"},
      {{"*.VOX"}, "Vox", "drum-mic", "", "drums", false, "a drum named Vox"},
      {{"*.VOX"}, "Vox", "", "speech", "", true, "a speech mic is a voice"},
      // A pattern for every player's what also takes the what alone.
      {{"*.VOX"}, "Vox", "vocal-mic", "", "vocals", true, "named without the player"},
      {{"*.SAX*"}, "Sax 2", "instrument-mic", "", "sax", true, "named without the player"},
      {{"*.VOX"}, "Lead Vox", "vocal-mic", "", "vocals", false, "the name still has to match"},
      {{"*.VOX"}, "Ana.Sax.Vox", "vocal-mic", "", "sax", true, "past the first dot"},
  };
  for (const Case& c : cases) {
    // The player's name is the same in every case, so between cases only the role can change what
    // the musician adds to the type.
    const band::Musician player{.Name = "Pat", .Role = c.role};
    const band::Source source{.Name = c.name, .Kind = c.kind, .SourceType = c.type};
    const SourcePick pick(c.patterns, set);
    EXPECT_EQ(pick.Takes(c.role.empty() ? nullptr : &player, source), c.want) << c.name << ": " << c.why;
  }
}

// A source_type, when there is one, settles it by the type's group, and the kind is not looked at.
// Only without one does a vocal mic count by itself.
TEST(SourcePick, SungIntoIsAVocalMicOrAVoiceUnlessAnsweredOtherwise) {
  const sourcetypes::Type& speech = *sourcetypes::Default("speech");
  const sourcetypes::Type& kick = *sourcetypes::Default("kick");
  const sourcetypes::Type& keys = *sourcetypes::Default("keys");
  // A type of the band's own: Default has no "cantor", so GroupOf falls back to the Group given
  // here.
  const sourcetypes::Type cantor{.ID = "cantor", .Name = "Cantor", .Group = "voices"};
  struct Case {
    band::Source source;
    // A reference, so the types above must be declared before the table and outlive it.
    const sourcetypes::Type& type;
    bool want;
  };
  // Name and type are set independently, and SungInto never reads the name: the first and third
  // rows are both "Kick" with the kick type, and only the kind tells them apart. In the last row
  // the answer is "vocal" but the type passed is speech. The answer only has to be non-empty, and
  // the group of speech makes it true.
  const Case cases[] = {
      {{.Name = "Kick", .Kind = "vocal-mic"}, kick, true},
      {{.Name = "Lectern", .Kind = "di"}, speech, true},
      {{.Name = "Kick", .Kind = "instrument-mic"}, kick, false},
      {{.Name = "Solo", .Kind = "di"}, cantor, true},
      // The person's answer in Read your setup, or a type chosen for the
      // source, says what it is over its kind.
      {{.Name = "Kick Vox", .Kind = "vocal-mic", .SourceType = "instrument"}, kick, false},
      {{.Name = "Vox", .Kind = "vocal-mic", .SourceType = "instrument"}, keys, false},
      {{.Name = "Kick Vox", .Kind = "vocal-mic", .SourceType = "kick"}, kick, false},
      {{.Name = "Kick", .Kind = "instrument-mic", .SourceType = "vocal"}, speech, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SungInto(c.source, c.type), c.want) << c.source.Name << " / " << c.source.Kind << " / "
                                                  << c.source.SourceType;
  }
}

}  // namespace
}  // namespace tovanel::stage
