/*
 * Checks the words made for sockets, strips, mixes and outputs against exact sentences. One small
 * band file, one model with two named strips and one chain of three boxes are shared by several
 * tests, chosen so that names clash or are absent and the lookups have to fall back. Tests of the
 * namer build it from the band file and the model; those of the free functions pass their input
 * directly.
 */
#include <gtest/gtest.h>

#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage::unplug {
namespace {

using std::string;

band::File namerBand() {
  band::File f;
  f.Band = "The Testers";
  f.Musicians = {
      {.Name = "Singer",
       .Monitor = band::Monitor{.Type = "iem", .Path = "/bus/5"},
       .Sources = {{.Name = "Singer Vox", .Port = "A.1"}}},
      {.Name = "Drummer", .Sources = {{.Name = "Kick In", .Port = "A.5"}}},
      // Claims A.5 after Drummer: the socket is named after Bass.
      {.Name = "Bass",
       .Monitor = band::Monitor{.Type = "wedge", .Path = "/bus/6"},
       .Sources = {{.Name = "BASS.DI", .Port = "A.5-6"}}},
      {.Name = "Keys", .Monitor = band::Monitor{.Type = "sidefill"}},
  };
  f.Playback = band::Playback{.Sources = {{.Name = "CLICK_TRACK", .Port = "A.9"}}};
  return f;
}

// Channel 3 gives source() a strip label to fall back on, and matrix 2 has a label whose side part
// has to go. Neither is named in the band file.
assistant::Model namerModel() {
  assistant::Values v;
  v.Set("/ch/3/name", "Kick");
  v.Set("/mtx/2/name", "FILL.L");
  return assistant::Build(std::move(v));
}

// The boxes cover inputs 1 to 40 without a gap. Two share the model SD16 and one is an SD8, which
// boxesWords tells apart.
Shift namerShift() {
  Shift sh;
  sh.Port = "A";
  sh.Before = {{.Port = "A", .Label = "Stage Left", .Model = "SD8", .Place = 1, .First = 1, .Last = 8},
               {.Port = "A", .Label = "Drums", .Model = "SD16", .Place = 2, .First = 9, .Last = 24},
               {.Port = "A", .Label = "A3", .Model = "SD16", .Place = 3, .First = 25, .Last = 40}};
  return sh;
}

TEST(UnplugNamer, WhatIsPluggedIntoASocket) {
  const band::File f = namerBand();
  const assistant::Model m = namerModel();
  const Shift sh = namerShift();
  UnplugNamer nm = newUnplugNamer(&f, &m);
  // The namer only borrows the shift, so sh has to live as long as nm is used.
  nm.sh = &sh;
  // Has no band file, model or shift, so only the words for the socket itself are left.
  UnplugNamer bare = newUnplugNamer(nullptr, nullptr);
  struct Case {
    const UnplugNamer* nm;
    const char* socket;
    const char* strip;
    const char* want;
  };
  // The cases walk down the fallbacks. A.20 lies on the Drums box, yet the strip label "Kick" wins
  // because it is tried earlier. A.12 has no strip and becomes socket 4 of the box that starts at
  // 9. A.44 lies beyond the last box, and LCL.3 is on another port.
  for (const Case& c : std::vector<Case>{
           {&nm, "A.1", "/ch/1", "Singer's vox"},
           {&nm, "A.5", "", "Bass' di"},
           {&nm, "A.6", "", "Bass' di"},
           {&nm, "A.9", "", "Click track"},
           {&nm, "A.20", "/ch/3", "Kick"},
           {&nm, "A.20", "/ch/3:alt", "Kick"},
           {&nm, "A.12", "", "whatever is plugged into Drums socket 4"},
           {&nm, "A.44", "", "stage box A, input 44"},
           {&nm, "LCL.3", "", "console input 3"},
           {&bare, "A.12", "/ch/3", "stage box A, input 12"},
           {&bare, "not a socket", "", "not a socket"},
       }) {
    EXPECT_EQ(c.nm->source(c.socket, c.strip), c.want) << c.socket << " " << c.strip;
  }
}

TEST(UnplugNamer, ReadableLabels) {
  struct Case {
    const char* label;
    const char* want;
  };
  // The label is first cut to what the console can hold, so BACKING_VOCALS_ONE ends in "o", and
  // the backslash in the last case disappears. Only then are the separators read.
  for (const Case& c : std::vector<Case>{
           {"Lead Vox", "Lead Vox"},
           {"Kick", "Kick"},
           {"BASS.DI", "Bass di"},
           {"KEYS_L", "Keys"},
           {"AMB.ST", "Amb"},
           {"KICK_IN", "Kick in"},
           {"ANN.IEM", "ANN's in-ears"},
           {"ANN.X.IEMS", "ANN's in-ears"},
           {"DRUM.MON", "DRUM's monitor"},
           {"SIDE_HP", "SIDE's headphones"},
           {"L_R", "L_R"},
           {"..", ".."},
           {"  GTR.L  ", "Gtr"},
           {"BACKING_VOCALS_ONE", "Backing vocals o"},
           {"VOX\\2ALEAD", "VOX2ALEAD"},
       }) {
    EXPECT_EQ(plainLabel(c.label), c.want) << c.label;
  }
}

TEST(UnplugNamer, SourcesWithTheirOwners) {
  // The refs below point at these locals, which is why they are declared ahead of the table.
  band::Source vox{.Name = "Singer Vox"}, kick{.Name = "Kick In"}, di{.Name = "BASS.DI"}, room{.Name = "ROOM.MIC"},
      click{.Name = "Click"}, bgv{.Name = "BGV 2"};
  struct Case {
    SrcRef ref;
    const char* want;
  };
  // Bass with BASS.DI first becomes "bass di"; the owner's name is then cut from the front,
  // leaving "di". BGV 2 does not begin with Choir and keeps its capitals.
  for (const Case& c : std::vector<Case>{
           {{.Who = "Singer", .Src = &vox}, "Singer's vox"},
           {{.Who = "Drummer", .Src = &kick}, "Drummer's kick in"},
           {{.Who = "Bass", .Src = &di}, "Bass' di"},
           {{.Who = "Venue mics", .Src = &room}, "Room mic"},
           {{.Who = "Playback", .Src = &click}, "Click"},
           {{.Who = "Choir", .Src = &bgv}, "Choir's BGV 2"},
       }) {
    EXPECT_EQ(whoWhat(c.ref), c.want);
  }
  // Two spaces in a row come out as one.
  EXPECT_EQ(keepCapsLower("DI  BGV Vox SM58 2"), "DI BGV vox sm58 2");
}

TEST(UnplugNamer, StripsInWords) {
  EXPECT_EQ(uStrip("/ch/3"), "channel 3");
  EXPECT_EQ(uStrip("/aux/2"), "aux 2");
  EXPECT_EQ(uStrip("/io/in/USR/4"), "user patch 4");
  EXPECT_EQ(uStrip("/ch/3:alt"), "channel 3's second input");
  // A bus is no input strip, so its path is returned untouched.
  EXPECT_EQ(uStrip("/bus/5"), "/bus/5");
  struct Case {
    std::vector<string> phrases;
    const char* want;
  };
  // One phrase that is not a plain channel number switches the whole list to full phrases. An
  // empty list gives empty text.
  for (const Case& c : std::vector<Case>{
           {{"channel 3", "channel 5"}, "channels 3 and 5"},
           {{"channel 3", "channel 5", "channel 9"}, "channels 3, 5 and 9"},
           {{"channel 3", "aux 2"}, "channel 3 and aux 2"},
           {{"channel 3's second input", "channel 4"}, "channel 3's second input and channel 4"},
           {{"channel 3"}, "channel 3"},
           {{}, ""},
       }) {
    EXPECT_EQ(stripsWords(c.phrases), c.want);
  }
}

// A user signal sent out of a socket is a strip's direct out at its tap,
// named for the strip it takes, never as a raw input.
TEST(UnplugNamer, AUserSignalIsTheDirectOutItCarries) {
  assistant::Values v;
  v.Set("/ch/3/name", "Kick");
  // Writes into v by reference, so the calls have to come before v is moved into the model.
  const auto user = [&](int n, const char* grp, double in, const char* tap) {
    const string at = "/io/in/USR/" + std::to_string(n) + "/user/";
    v.Set(at + "grp", grp);
    v.Set(at + "in", in);
    v.Set(at + "tap", tap);
  };
  user(1, "CH", 3, "PRE");
  user(2, "BUS", 5, "POST");
  user(3, "CH", 7, "IN");
  // The input number is valid, but the group names no strip, so the signal carries nothing.
  user(4, "OFF", 1, "PRE");
  user(5, "AUX", 2, "PRE");
  const assistant::Model m = assistant::Build(std::move(v));
  const band::File f = namerBand();
  const UnplugNamer nm = newUnplugNamer(&f, &m);
  struct Case {
    int n;
    const char* want;
  };
  // Signal 3 takes channel 7, which has no name, so no brackets follow the number. Signal 6 was
  // never set and gets the bare words, without the claim that it carries nothing.
  for (const Case& c : std::vector<Case>{
           {1, "the direct out of channel 3 (Kick), with its EQ and compression"},
           {2, "the direct out of Singer's in-ears, after its fader"},
           {3, "the direct out of channel 7, before its EQ and compression"},
           {4, "user signal 4, which carries nothing"},
           {5, "the direct out of aux 2, with its EQ and compression"},
           {6, "user signal 6"},
       }) {
    EXPECT_EQ(uOut(nm, "USR", c.n), (std::pair<string, string>{c.want, ""})) << c.n;
  }
}

TEST(UnplugNamer, MixesAndOutputs) {
  const band::File f = namerBand();
  const assistant::Model m = namerModel();
  const UnplugNamer nm = newUnplugNamer(&f, &m);
  // The type "sidefill" has no word of its own, so the general one is stored.
  EXPECT_EQ(nm.mon.at("Keys"), "mix");
  EXPECT_EQ(nm.mixName("/bus/5"), "Singer's in-ears");
  EXPECT_EQ(nm.mixName("/bus/6"), "Bass' wedge");
  EXPECT_EQ(nm.mixName("/mtx/2"), "Fill");
  // Without the model the label of matrix 2 can't be found, and the path itself is returned.
  EXPECT_EQ(newUnplugNamer(&f, nullptr).mixName("/mtx/2"), "/mtx/2");

  using Out = std::pair<string, string>;
  // Two outputs belong to one bus: 9 falls on bus 5, and 12 is the right side of bus 6. The
  // in-ears lose the side and the wedge keeps it. The second value repeats the owner's words
  // without a side.
  EXPECT_EQ(uOut(nm, "BUS", 9), (Out{"Singer's in-ears", "Singer's in-ears"}));
  EXPECT_EQ(uOut(nm, "BUS", 12), (Out{"Bass' wedge (right)", "Bass' wedge"}));
  EXPECT_EQ(uOut(nm, "MTX", 3), (Out{"Fill (left)", ""}));
  // A is also a group of inputs, so the output passes a raw input on; SEND is neither a mix nor an
  // input group.
  EXPECT_EQ(uOut(nm, "A", 3), (Out{"the raw stage box A, input 3", ""}));
  EXPECT_EQ(uOut(nm, "SEND", 2), (Out{"send 2", ""}));
  EXPECT_EQ(uOut(nm, "USR", 1), (Out{"user signal 1", ""})) << "nothing read of it";

  struct Case {
    const char* grp;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"A", "AES50 A output 2"},
                                         {"SC", "StageConnect output 2"},
                                         {"AES", "AES/EBU output 2"},
                                         {"AUX", "WING aux output 2"},
                                         {"CRD", "card output 2"},
                                         {"LCL", "WING output 2"},
                                         {"MOD", "expansion card output 2"},
                                         {"REC", "USB recorder track 2"},
                                         {"USB", "USB output 2"},
                                         {"usb", "usb output 2"}}) {
    EXPECT_EQ(outName(c.grp, 2), c.want);
  }
}

TEST(UnplugNamer, SocketsBoxesAndRuns) {
  Shift sh = namerShift();
  // The box starts at 9, so input 11 is its socket 11 - 9 + 1 = 3. Input 45 is past the last box
  // and keeps the port's own number.
  EXPECT_EQ(uSocket(sh, 11), "Drums socket 3");
  EXPECT_EQ(uSocket(sh, 45), "AES50 A 45");
  sh.Gone = {sh.Before[1], sh.Before[2]};
  // Both lost boxes are SD16s and follow each other, so the model is named once. The lone SD8
  // below gets no group name.
  EXPECT_EQ(boxesWords(sh), "the SD16s");
  sh.Gone = {sh.Before[0]};
  EXPECT_EQ(boxesWords(sh), "");

  EXPECT_EQ(rangesWords({1, 2, 3, 5, 7, 8}), "1\u20133, 5 and 7\u20138");
  // Runs keep the order given: 5 stands alone because 3 does not follow it.
  EXPECT_EQ(rangesWords({5, 3, 4}), "5 and 3\u20134");
  EXPECT_EQ(rangesWords({4}), "4");
  EXPECT_EQ(rangesWords({}), "");
}

}  // namespace
}  // namespace tovanel::stage::unplug
