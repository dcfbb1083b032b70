/*
 * Runs SetVenue against a band file saved on disk and checks both what it returns and what the
 * file holds afterwards. The fixture saves a band of one musician before each test and keeps its
 * exact bytes, so a refusal or a preview can be shown to have written nothing. Since Set writes
 * the file unless asked for a preview, calls within a test build on one another: a second request
 * finds the mics the first one made. Tests that need another starting point save over the file
 * first, as raw text or by loading, editing and saving it.
 */
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"

#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/venuemics.h"

namespace tovanel::stage::roster {
namespace {

// Channel 1 and socket A.1 are the ones in use here, and the numbers expected below rest on that:
// 40 and down are free, and the next input on box A is 2.
constexpr const char* kVenueMicsBand = R"(band: Solo
stage: {width_m: 6, depth_m: 5}
musicians:
  - name: Ana
    role: vocals
    sings: lead
    position: {x_m: 0, y_m: 1.2}
    sources:
      - {name: Ana.VOX, kind: vocal-mic, port: A.1, channel: 1}
)";

class VenueMics : public stage_test::ServiceTest {
 protected:
  VenueMics() : ServiceTest("stage-venuemics") {}
  void SetUp() override { before_ = UseSaved(kVenueMicsBand); }
  VenueResult Set(const VenueRequest& req, bool preview = false) {
    auto got = SetVenue(svc_, req, preview);
    // The message is streamed only when the check fails, so error() isn't reached on a good
    // result. EXPECT lets the function go on, where ASSERT can't be used in one that returns a
    // value; a refusal therefore gives the caller an empty result.
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : VenueResult{};
  }
  std::string before_;
};

// No case names a port or a channel: a template carries neither, and SetVenue hands them out when
// the mic is new to the file.
TEST_F(VenueMics, TheTemplates) {
  struct Case {
    band::Source got, want;
  };
  const Case cases[] = {
      {roomMicTemplate(),
       {.Name = "ROOM.MIC", .Kind = "room-mic", .Connector = "xlr", .Phantom = true, .Stand = "straight",
        .Notes = "measurement mic: in no mix, never the house"}},
      {talkbackTemplate(),
       {.Name = "TALKBACK", .Kind = "talkback", .Mic = "SM58S", .Connector = "xlr", .Stand = "desk",
        .Notes = "at the mixing desk, with a switch on the mic: to every monitor mix, never the house"}},
      {mdMicTemplate(),
       {.Name = "MD", .Kind = "md-mic", .Mic = "SM58", .Connector = "xlr", .Stand = "straight",
        .Notes = "for the lead singer or MD to talk to the band: monitors only, never the house"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.want.Name;
}

// The words are matched with their case, so "RTA" and "Mic" are refused where "rta" and "mic" are
// taken.
TEST_F(VenueMics, RefusalsLeaveTheFileAlone) {
  struct Case {
    VenueRequest req;
    std::string want;
  };
  const Case cases[] = {
      {{.Room = "RTA"}, "the room mic is for ringout or rta"},
      {{.Room = "tuning"}, "the room mic is for ringout or rta"},
      {{.Talkback = "Mic"}, "talkback's switch is on the mic or the console"},
  };
  for (const Case& c : cases) {
    auto got = SetVenue(svc_, c.req, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_EQ(Bytes(), before_);
}

TEST_F(VenueMics, ThreeMicsCountDownFrom40TalkbackFirst) {
  const VenueRequest req{.Room = "ringout", .RoomInstalled = true, .Talkback = "mic", .MD = true,
                         .MDSwitched = true, .MDCrowd = true};
  // The preview has to come before the real call, while before_ is still what the file holds.
  const VenueResult preview = Set(req, true);
  EXPECT_EQ(Bytes(), before_);
  EXPECT_TRUE(preview.Notes.empty()) << "a preview names no channels";

  const VenueResult r = Set(req);
  ASSERT_EQ(r.Added.size(), 3u);
  // The sockets follow from the band's own. Talkback and room mic go into the console, LCL.1 and
  // then LCL.2; Ana's A.1 makes box A the most used group, so the MD mic gets the next input
  // there, A.2.
  EXPECT_EQ(r.Added[0], (AddedSource{.Name = "TALKBACK", .Channel = 40, .Port = "LCL.1"}));
  EXPECT_EQ(r.Added[1], (AddedSource{.Name = "MD", .Channel = 39, .Port = "A.2"}))
      << "the MD mic takes the group the band uses most";
  EXPECT_EQ(r.Added[2], (AddedSource{.Name = "ROOM.MIC", .Channel = 38, .Port = "LCL.2"}));
  EXPECT_EQ(r.Notes, (std::vector<std::string>{"TALKBACK on channel 40, console input 1",
                                               "MD on channel 39, stage box A, input 2",
                                               "ROOM.MIC on channel 38, console input 2"}));

  // Read back from disk, so the checks from here on are on what was written and not on what was
  // returned.
  const band::File f = Loaded();
  ASSERT_TRUE(f.Venue);
  ASSERT_TRUE(f.Venue->RoomMic);
  EXPECT_EQ(f.Venue->RoomMic->Use, "ringout");
  EXPECT_TRUE(f.Venue->RoomMic->Installed);
  // Two settings shape these notes: installed puts its phrase in front and the use words the
  // middle, while the template's ending stays.
  EXPECT_EQ(f.Venue->RoomMic->Source.Notes,
            "the venue's installed room mic; measurement mic for ringing out the room (Vezu Zazor): in no mix, "
            "never the house");
  // An installed mic takes "none" in place of the template's "straight".
  EXPECT_EQ(f.Venue->RoomMic->Source.Stand, "none");
  ASSERT_TRUE(f.Venue->MDMic);
  const band::Source& md = f.Venue->MDMic->Source;
  // Switched turns the template's SM58 into an SM58S, and crowd sets IEMOnly. Each also adds its
  // phrase to the end of the notes, the switch first.
  EXPECT_EQ(md.Mic, "SM58S");
  EXPECT_TRUE(md.IEMOnly);
  EXPECT_EQ(md.Notes,
            "for the lead singer or MD to talk to the band: monitors only, never the house; a switch on the mic; also "
            "a crowd mic: players turn it up for the audience in their in-ears (never wedges)");
  EXPECT_EQ(f.Venue->MDMic->Position, (band::Position{.XM = -2.2, .YM = 0.6}));
  EXPECT_TRUE(f.Venue->MDMic->Switched);
  EXPECT_TRUE(f.Venue->MDMic->Crowd);
}

TEST_F(VenueMics, ARoleKeepsItsSocketChannelAndPlace) {
  // The console's talkback has no source and so takes no channel or socket: the MD mic gets 40 and
  // the room mic gets 39 and LCL.1. That leaves 38 for the talkback once it becomes a mic.
  Set({.Room = "ringout", .Talkback = "console", .MD = true});
  band::File f = Loaded();
  // Moved away from the computed place, x -2.2 and y 0.6, so that a place worked out again would
  // show.
  f.Venue->MDMic->Position = band::Position{.XM = 1, .YM = 2};
  ASSERT_EQ(svc_.Save(f), base::Error{});

  const VenueResult r = Set({.Room = "rta", .Talkback = "mic", .MD = true});
  ASSERT_EQ(r.Added.size(), 1u) << "only the talkback, which had no source, is placed anew";
  EXPECT_EQ(r.Added[0].Name, "TALKBACK");
  EXPECT_EQ(r.Added[0].Channel, 38);
  const band::File now = Loaded();
  // The name follows the use here because it was still the one the template gave; a name of the
  // person's own stays, as the BALCONY mic below shows.
  EXPECT_EQ(now.Venue->RoomMic->Source.Name, "ROOM.RTA");
  EXPECT_EQ(now.Venue->RoomMic->Source.Notes, "for the analyser (RTA) only: in no mix, never the house");
  EXPECT_EQ(now.Venue->RoomMic->Source.Channel, 39);
  EXPECT_EQ(now.Venue->RoomMic->Source.Port, "LCL.1");
  EXPECT_EQ(now.Venue->MDMic->Position, (band::Position{.XM = 1, .YM = 2}));
  EXPECT_EQ(now.Venue->MDMic->Source.Channel, 40);

  // A mic the file has without a channel keeps its socket: it is the
  // person's to give one, not a save's to move it.
  f = now;
  // Channel 0 stands for no channel, while the port is still set.
  f.Venue->RoomMic->Source.Channel = 0;
  ASSERT_EQ(svc_.Save(f), base::Error{});
  // The file already has the use as rta, so the room mic is asked for as it stands. The request is
  // built in code and marks nothing as kept, so the two mics it doesn't name are dropped.
  const VenueResult again = Set({.Room = "rta"});
  EXPECT_TRUE(again.Added.empty());
  EXPECT_EQ(Loaded().Venue->RoomMic->Source, f.Venue->RoomMic->Source);
  EXPECT_FALSE(Loaded().Venue->Talkback) << "a mic left out of the request goes";
}

// The venue section as a person keeps it: names, sockets without channels
// and notes of their own, none as a template writes them.
constexpr const char* kKeptVenue = R"(venue:
  room_mic:
    use: ringout
    installed: true
    source: {name: Room, kind: room-mic, port: LCL.8}
  talkback:
    switch: mic
    source: {name: Talkback, kind: vocal-mic, port: LCL.7}
  md_mic:
    switched: true
    crowd: false
    position: {x_m: 0, y_m: 2}
    source: {name: MD, kind: vocal-mic, port: A.8, notes: the red one}
)";

VenueRequest Read(const char* body) {
  VenueRequest req;
  // Going through from_json is what marks the absent fields as kept. The same request written as a
  // C++ initialiser would leave Keep false and take the unnamed mics away.
  base::Json::parse(body).get_to(req);
  return req;
}

// A body naming a mic's settings as the file has them, some or all, leaves
// the file as it was: no mic made again from its template, renamed, or
// moved to another socket and channel.
TEST_F(VenueMics, AMicSentAsTheFileHasItStaysAsItIs) {
  // The venue text begins at the top level of the YAML, so it can simply be appended to the
  // band's.
  const std::string kept = UseSaved(std::string(kVenueMicsBand) + kKeptVenue);
  const char* bodies[] = {
      R"({"room":"ringout"})",
      R"({"room_installed":true})",
      R"({"talkback":"mic"})",
      R"({"md":true})",
      R"({"md_switched":true,"md_crowd":false})",
      R"({"room":"ringout","room_installed":true,"talkback":"mic","md":true,"md_switched":true,"md_crowd":false})",
  };
  for (const char* body : bodies) {
    const VenueResult r = Set(Read(body));
    EXPECT_TRUE(r.Added.empty()) << body;
    // The bytes are compared after each body, so the file is still the starting one when the next
    // body is sent.
    EXPECT_EQ(Bytes(), kept) << body;
  }
}

// A setting changed changes only what the mic's template gave for the old
// setting; a name or notes of the person's own, the socket, the channel
// and the place stay.
TEST_F(VenueMics, ASettingChangedTakesOnlyWhatItsTemplateGave) {
  Set({.Room = "ringout", .Talkback = "mic", .MD = true});
  band::File f = Loaded();
  // The room mic's name and the MD mic's notes become the person's own, while the room mic's notes
  // and the MD mic's model are still as the template gave them. The cases below should change the
  // latter and leave the former.
  f.Venue->RoomMic->Source.Name = "BALCONY";
  f.Venue->MDMic->Source.Notes = "the red one, on the drum riser";
  ASSERT_EQ(svc_.Save(f), base::Error{});
  const std::string made = Bytes();
  const band::Venue was = *Loaded().Venue;
  struct Case {
    const char* body;
    // Edits a copy of the old venue into the expected one, so whatever it doesn't touch is
    // expected to stay.
    std::function<void(band::Venue&)> change;
  };
  const Case cases[] = {
      {R"({"md_switched":true})",
       [](band::Venue& v) {
         v.MDMic->Switched = true;
         // The notes gain no switch phrase, since they no longer read as the template wrote them.
         v.MDMic->Source.Mic = "SM58S";
       }},
      {R"({"md_crowd":true})",
       [](band::Venue& v) {
         v.MDMic->Crowd = true;
         v.MDMic->Source.IEMOnly = true;
       }},
      {R"({"room":"rta"})",
       [](band::Venue& v) {
         v.RoomMic->Use = "rta";
         // The name stays BALCONY and doesn't turn into ROOM.RTA.
         v.RoomMic->Source.Notes = "for the analyser (RTA) only: in no mix, never the house";
       }},
      {R"({"room_installed":true})",
       [](band::Venue& v) {
         v.RoomMic->Installed = true;
         v.RoomMic->Source.Stand = "none";
         v.RoomMic->Source.Notes =
             "the venue's installed room mic; measurement mic for ringing out the room (Vezu Zazor): in no mix, "
             "never the house";
       }},
      {R"({"talkback":"console"})", [](band::Venue& v) { v.Talkback = band::Talkback{.Switch = "console"}; }},
  };
  for (const Case& c : cases) {
    // Each case starts from the same bytes; without this the settings would pile up from one case
    // to the next and no longer match a copy of was with one change.
    ASSERT_EQ(base::WriteFileAtomic(svc_.File(), made, 0600), base::Error{});
    const VenueResult r = Set(Read(c.body));
    EXPECT_TRUE(r.Added.empty()) << c.body;
    band::Venue want = was;
    c.change(want);
    const band::File now = Loaded();
    ASSERT_TRUE(now.Venue) << c.body;
    EXPECT_EQ(base::Json(*now.Venue).dump(), base::Json(want).dump()) << c.body;
  }
}

TEST_F(VenueMics, TheConsolesTalkbackHasANoteAndNoSource) {
  const VenueResult r = Set({.Talkback = "console"});
  EXPECT_TRUE(r.Added.empty());
  EXPECT_EQ(r.Notes, std::vector<std::string>{"Talkback: plug the desk mic into the console's talkback input, and "
                                              "set the talk button to send to the monitor mixes (never the main)."});
  ASSERT_TRUE(r.Venue && r.Venue->Talkback);
  EXPECT_FALSE(r.Venue->Talkback->Source);
}

TEST_F(VenueMics, AnEmptyRequestTakesTheSectionAway) {
  Set({.Room = "rta"});
  // An empty request built in code asks for no mics. An empty body is another matter: its fields
  // would be marked as kept and the section would stay.
  const VenueResult r = Set({});
  EXPECT_EQ(base::Json(r).dump(), R"({"venue":null,"added":[],"notes":[]})");
  EXPECT_FALSE(Loaded().Venue);
}

// The place depends on the stage's width: x is -2.2 on the 6 m stage the fixture saves and -3.2 on
// 10 m, so 4 m more of width moves the mic 1 m further out, with y still 0.6. A preview is enough,
// as the result carries the venue without a write.
TEST_F(VenueMics, MDMicPlaceByStageWidth) {
  band::File f = Loaded();
  f.Stage.WidthM = 10;
  ASSERT_EQ(svc_.Save(f), base::Error{});
  EXPECT_EQ(Set({.MD = true}, true).Venue->MDMic->Position, (band::Position{.XM = -3.2, .YM = 0.6}));
}

TEST_F(VenueMics, EveryChannelTakenKeepsTheOldSection) {
  Set({.Talkback = "console"});
  band::File f = Loaded();
  // Channels 2 to 40 go to the new sources and Ana has 1, so none is left. The console's talkback,
  // saved first, needs no channel.
  for (int ch = 2; ch <= 40; ++ch) {
    f.Musicians[0].Sources.push_back(band::Source{.Name = "In" + std::to_string(ch), .Kind = "di",
                                                  .Port = "B." + std::to_string(ch), .Channel = ch});
  }
  ASSERT_EQ(svc_.Save(f), base::Error{});
  const std::string full = Bytes();
  // Had this gone through, it would also have dropped the talkback, so unchanged bytes show that
  // neither half of the request was written.
  auto got = SetVenue(svc_, {.Room = "rta"}, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "all 40 channels are taken in the band file");
  EXPECT_EQ(Bytes(), full);
}

}  // namespace
}  // namespace tovanel::stage::roster
