// The source, playback and venue-mic routes on the stage service.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/files.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/web/feature_test.h"

namespace tovanel::stage::roster::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

// A small band whose parts lean on each other, which is what the route tests check. Nora.GTR is
// named by the Amp's input and is the one source of the GTR bus, so taking it out has to reach
// both. TRK1 holds USB.1 and channel 30, which decides what counts as a free input. There is no
// venue section, so the venue starts out as null. Changing a name, port or channel here changes
// the values expected further down.
constexpr const char* kSourceListBand = R"(band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    sings: lead
    position: {x_m: 0, y_m: 1.2}
    monitor: {type: iem, mix: Nora.IEM}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1, buses: [GTR]}
      - {name: Nora.VOX, kind: vocal-mic, port: A.2, channel: 2}
equipment:
  - {name: Amp, kind: amp, position: {x_m: 1, y_m: 2}, input: Nora/Nora.GTR}
mix:
  buses:
    - {name: GTR, purpose: group, sources: [Nora.GTR], house: true}
playback:
  position: {x_m: 3, y_m: 4}
  sources:
    - {name: TRK1, kind: playback, port: USB.1, channel: 30}
)";

// Runs the routes against a band file on disk, with a stage service but no service plans. Without
// plans cuesUsing returns an empty list, so these tests see the band file side alone;
// SourceRoutesWithCues adds the library.
class SourceRoutes : public stage::web::FeatureTest<Context> {
 protected:
  void SetUp() override {
    // The lambda reads locked_ at each call, so a test can lock the rack after SetUp and the next
    // request sees it.
    svc_->RackLocked = [this] { return locked_; };
    UseBand(kSourceListBand);
    // Written once as the engine writes it whole, so a restore can be
    // compared byte for byte (a save keeps a hand-kept layout as it is).
    auto f = svc_->Load();
    ASSERT_TRUE(f) << f.error().Message();
    auto whole = f->YAML();
    ASSERT_TRUE(whole) << whole.error().Message();
    UseBand(*whole);
    KeepLog();
    Build(Context{.Stage = svc_});
    // Read after the second UseBand and before the first request, so it holds the engine's own
    // layout. Taken any earlier, it would hold the hand-written one and the comparisons after a
    // restore would fail.
    before_ = *base::ReadFile(Path("band.yaml"));
  }
  // Reads the disk anew at each call, so a comparison sees what a route saved, not a copy kept in
  // memory.
  std::string Band() { return *base::ReadFile(Path("band.yaml")); }
  std::string before_;
};

TEST(SourceRoutesWithoutStage, EachNeedsTheStage) {
  // An empty Context has no stage service. The list matches the six routes of RouteSourceList; a
  // route added there needs a row here to be covered.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/source/remove"},
                                                     {"POST", "/api/stage/source/restore"},
                                                     {"POST", "/api/stage/playback"},
                                                     {"GET", "/api/stage/playback/inputs"},
                                                     {"GET", "/api/stage/venue"},
                                                     {"POST", "/api/stage/venue"}});
}

TEST_F(SourceRoutes, RemoveThenRestore) {
  // Both names are in lower case on purpose: the lookup ignores case, and the answer gives the
  // band file's own spelling, Nora.GTR.
  const base::Json body{{"musician", "nora"}, {"source", "nora.gtr"}};
  Answer preview = Post("/api/stage/source/remove?preview=1", body);
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json.at("preview"), true);
  // With no cue in use the key is still there, as an empty array rather than missing or null.
  EXPECT_EQ(preview.json.at("cues"), base::Json::array());
  EXPECT_EQ(Band(), before_);
  EXPECT_TRUE(Lines().empty());

  Answer gone = Post("/api/stage/source/remove", body);
  ASSERT_EQ(gone.code, 200) << gone.body;
  const base::Json& removed = gone.json.at("removed");
  EXPECT_EQ(removed.at("source"), "Nora.GTR");
  // The knock-on effects of the removal: Amp took its input from Nora.GTR, and the GTR bus had no
  // other source, so it is dropped with it.
  EXPECT_EQ(removed.at("gear"), base::Json::array({"Amp"}));
  EXPECT_EQ(removed.at("dropped"), base::Json::array({"GTR"}));
  EXPECT_NE(Band(), before_);
  // Just one line, because the preview logged nothing and the warning about cues needs a cue in
  // use.
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("admin: source removed"), std::string::npos) << Lines()[0];

  // The undo record goes back just as it came. The route decodes the whole record from the body,
  // so the page has to hold on to it until the restore.
  Answer back = Post("/api/stage/source/restore", removed.at("undo"));
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_EQ(back.json, (base::Json{{"ok", true}}));
  EXPECT_EQ(Band(), before_);
  EXPECT_NE(Lines().back().find("admin: source put back"), std::string::npos);

  // A restore can't be repeated. The name is taken again after the first one, and
  // roster::RestoreSource refuses before the route gets to the cue library.
  Answer twice = Post("/api/stage/source/restore", removed.at("undo"));
  EXPECT_EQ(twice.code, 422);
  EXPECT_EQ(twice.json.at("error"), "there's a Nora.GTR in this setup already");
}

TEST_F(SourceRoutes, TheRackLockStopsChangesButNotPreviews) {
  locked_ = true;
  EXPECT_EQ(Post("/api/stage/source/remove?preview=1", {{"musician", "Nora"}, {"source", "Nora.GTR"}}).code, 200);
  EXPECT_EQ(Post("/api/stage/source/remove", {{"musician", "Nora"}, {"source", "Nora.GTR"}}).code, 409);
  // RestoreSource doesn't look at preview, so the query changes nothing. The lock is checked
  // before the body is decoded, hence 409 here, while the same incomplete body gets 422 on an
  // unlocked rack in Refusals.
  EXPECT_EQ(Post("/api/stage/source/restore?preview=1", {{"musician", "Nora"}}).code, 409);
  EXPECT_EQ(Post("/api/stage/playback?preview=1", {{"name", "CLICK"}}).code, 200);
  EXPECT_EQ(Post("/api/stage/playback", {{"name", "CLICK"}}).code, 409);
  EXPECT_EQ(Post("/api/stage/venue?preview=1", {{"room", "rta"}}).code, 200);
  EXPECT_EQ(Post("/api/stage/venue", {{"room", "rta"}}).code, 409);
  EXPECT_EQ(Band(), before_);
}

TEST_F(SourceRoutes, Refusals) {
  struct Case {
    std::string target;
    base::Json body;
    std::string want;
  };
  // These bodies are well-formed JSON that the roster turns down, so the status is 422 and the
  // text is what the operator reads. "trk1" clashes with TRK1 because names are compared without
  // regard to case.
  const Case cases[] = {
      {"/api/stage/source/remove", {{"musician", "Bo"}, {"source", "X"}}, R"(no one named "Bo" in this setup)"},
      {"/api/stage/source/restore", {{"musician", "Nora"}}, "there's nothing to put back"},
      {"/api/stage/playback", {{"name", "trk1"}}, "there's a TRK1 in this setup already"},
      {"/api/stage/playback",
       {{"name", "CLICK"}, {"port", "usb3"}},
       R"("usb3" isn't an input: like USB.3, or USB.3-4 for a pair)"},
      {"/api/stage/venue", {{"talkback", "desk"}}, "talkback's switch is on the mic or the console"},
  };
  for (const Case& c : cases) {
    Answer a = Post(c.target, c.body);
    EXPECT_EQ(a.code, 422) << c.target << " " << a.body;
    // A missing "error" key reads as "", which differs from the wanted texts, so the case fails
    // with a readable message instead of an exception.
    EXPECT_EQ(a.json.value("error", ""), c.want);
  }
  EXPECT_EQ(PostText("/api/stage/playback", "{").code, 400);
  // Leading spaces are legal JSON, so this 5002-byte body is at fault for its size alone, and 413
  // can't be mistaken for a parse error.
  EXPECT_EQ(PostText("/api/stage/source/remove", std::string(5000, ' ') + "{}").code, 413) << "over 4 KiB";
  EXPECT_EQ(Band(), before_);
  EXPECT_TRUE(Lines().empty());
}

// Nora's guitar is channel 1: two library cues use it, one of them run by
// a point and an item of one service and an item of another.
class SourceRoutesWithCues : public SourceRoutes {
 protected:
  void SetUp() override {
    SourceRoutes::SetUp();
    // c1 mutes /ch/1 and c2 makes it the lead, so both have to change. c3 names only /ch/2 and has
    // to come through untouched. c1 also unmutes /ch/2, which shows that a cue loses one channel
    // and not all it does.
    Write("services.json", R"({
      "services": [
        {"id": "2026-10-11", "date": "2026-10-11", "title": "Harvest", "rev": 1,
         "timeline": [{"id": "p1", "time": "10:00", "name": "Start", "items": [{"id": "i1", "name": "Offering", "cue": "c2"}]}]},
        {"id": "2026-10-04", "date": "2026-10-04", "title": "Sunday Worship", "rev": 1,
         "timeline": [{"id": "p1", "time": "10:00", "name": "Service start", "cue": "c1",
                       "items": [{"id": "i1", "name": "Opening song", "cue": "c1"}]}]}],
      "library": {"cues": [
        {"id": "c1", "name": "Band in", "unmute": ["/ch/2"], "mute": ["/ch/1"], "updated": "2026-10-01T09:00:00Z"},
        {"id": "c2", "name": "Guitar lead", "lead": "/ch/1", "updated": "2026-10-01T09:00:00Z"},
        {"id": "c3", "name": "Vocals", "unmute": ["/ch/2"], "updated": "2026-10-01T09:00:00Z"}]}
    })");
    plans_->File = Path("services.json");
    context_.Services = plans_;
    // The parent's SetUp built the routes without plans, so they are built again once context_ has
    // them. The library is read last, as the state to compare with.
    Rebuild();
    before_lib_ = Library();
  }
  cues::Library Library() {
    auto [lib, err] = plans_->Library();
    // EXPECT rather than ASSERT, since a gtest ASSERT returns without a value and can't be used in
    // a function that returns one.
    EXPECT_FALSE(err) << err.Message();
    return lib;
  }
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  cues::Library before_lib_;
};

TEST_F(SourceRoutesWithCues, RemovalNamesRewritesAndRestoresTheCues) {
  const base::Json body{{"musician", "Nora"}, {"source", "Nora.GTR"}};
  // The order is part of the check: cues as the library lists them, and within a service the
  // timeline point before its items, so "Service start" comes before "Opening song". c3 is absent
  // because Uses gives nothing for /ch/1.
  const base::Json want = base::Json::parse(R"([
    {"id": "c1", "name": "Band in", "does": ["mute"],
     "in": ["Sunday Worship (2026-10-04): Service start", "Sunday Worship (2026-10-04): Opening song"]},
    {"id": "c2", "name": "Guitar lead", "does": ["make it the lead"], "in": ["Harvest (2026-10-11): Offering"]}])");
  Answer preview = Post("/api/stage/source/remove?preview=1", body);
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json.at("cues"), want);
  EXPECT_EQ(Library(), before_lib_) << "a preview changes nothing";
  // Cues enter the undo record inside EditLibrary, which a preview doesn't call.
  EXPECT_FALSE(preview.json.at("removed").at("undo").contains("cues"));

  Answer gone = Post("/api/stage/source/remove", body);
  ASSERT_EQ(gone.code, 200) << gone.body;
  EXPECT_EQ(gone.json.at("cues"), want) << "as they were before the change";
  const cues::Library after = Library();
  // Without takes out the one path: c1 keeps its unmute of /ch/2, and c2 is left with no changes
  // but stays in the library, so the timeline item that runs it still finds it.
  EXPECT_EQ(after.Cues[0].Changes, (cues::Changes{.Unmute = {"/ch/2"}}));
  EXPECT_EQ(after.Cues[1].Changes, cues::Changes{});
  EXPECT_EQ(after.Cues[2], before_lib_.Cues[2]);
  const base::Json& undo = gone.json.at("removed").at("undo");
  ASSERT_EQ(undo.at("cues").size(), 2u);
  // The record holds the cues as they were, because each is copied before its Changes are
  // overwritten.
  EXPECT_EQ(undo.at("cues")[0].get<cues::Cue>(), before_lib_.Cues[0]);
  EXPECT_EQ(undo.at("cues")[1].get<cues::Cue>(), before_lib_.Cues[1]);
  ASSERT_FALSE(Lines().empty());
  EXPECT_NE(Lines().back().find("cues=2"), std::string::npos) << Lines().back();

  Answer back = Post("/api/stage/source/restore", undo);
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_EQ(Band(), before_);
  EXPECT_EQ(Library(), before_lib_);
}

TEST_F(SourceRoutesWithCues, ARestoreSkipsACueDeletedSince) {
  Answer gone = Post("/api/stage/source/remove", {{"musician", "Nora"}, {"source", "Nora.GTR"}});
  ASSERT_EQ(gone.code, 200) << gone.body;
  // The second of the pair is the error, so false means the cue was deleted.
  ASSERT_FALSE(plans_->DeleteCue("c1").second);
  Answer back = Post("/api/stage/source/restore", gone.json.at("removed").at("undo"));
  ASSERT_EQ(back.code, 200) << back.body;
  const cues::Library lib = Library();
  ASSERT_EQ(lib.Cues.size(), 2u);
  // c1 stays deleted, so c2 has moved from index 1 to index 0.
  EXPECT_EQ(lib.Cues[0], before_lib_.Cues[1]) << "the other one comes back";
  EXPECT_EQ(Band(), before_);
}

TEST_F(SourceRoutesWithCues, ACueLibraryThatCantBeSaved) {
  // A directory under the temporary file's name makes saving the library fail, while reading it
  // still works. The removal therefore finds the cues in use and fails only when it writes them.
  std::filesystem::create_directory(Path("services.json.tmp"));
  Answer gone = Post("/api/stage/source/remove", {{"musician", "Nora"}, {"source", "Nora.GTR"}});
  ASSERT_EQ(gone.code, 200) << "the source is removed all the same";
  // The warning is logged before the line for the removal itself, so it is at index 0 and there
  // are at least two lines.
  ASSERT_GE(Lines().size(), 2u);
  EXPECT_NE(Lines()[0].find("admin: source removed, but its cues weren't changed"), std::string::npos) << Lines()[0];
  // The cues were copied into the undo record before the save failed, so this restore has cues to
  // write and meets the same obstacle. The band file is saved first, which is why it is back
  // despite the 422.
  Answer back = Post("/api/stage/source/restore", gone.json.at("removed").at("undo"));
  EXPECT_EQ(back.code, 422) << "the band file is back, the cues' changes are not saved";
  EXPECT_EQ(Band(), before_);
}

TEST_F(SourceRoutesWithCues, ASourceNoCueUses) {
  // Playback sources are removed under the name "Playback" in place of a musician's. TRK1 is on
  // channel 30, which no cue names, so EditLibrary isn't called.
  Answer gone = Post("/api/stage/source/remove", {{"musician", "Playback"}, {"source", "TRK1"}});
  ASSERT_EQ(gone.code, 200) << gone.body;
  EXPECT_EQ(gone.json.at("cues"), base::Json::array());
  EXPECT_EQ(Library(), before_lib_);
  EXPECT_FALSE(testkit::Exists(Path("services.json.tmp")));
}

TEST_F(SourceRoutes, ARestoreBodyMayBeLarge) {
  // Index 9 lies past the end of Nora's two sources, and the restore still has to succeed.
  base::Json record{{"musician", "Nora"},
                    {"index", 9},
                    {"source", {{"name", "Nora.KEYS"}, {"kind", "keyboard"}}},
                    {"cues", base::Json::array()}};
  // At 42 to 45 bytes a cue, 3000 of them come to over 130,000 bytes, far beyond the 4 KiB that
  // stops a removal. A restore is read with kMaxLargeBody because its record carries whole cues.
  for (int i = 0; i < 3000; ++i) {
    record["cues"].push_back({{"id", "c" + std::to_string(i)}, {"name", "cue"}, {"mute", {"/ch/1"}}});
  }
  ASSERT_GT(record.dump().size(), 100000u);
  Answer a = Post("/api/stage/source/restore", record);
  ASSERT_EQ(a.code, 200) << a.body.substr(0, 200);
  EXPECT_NE(Band().find("Nora.KEYS"), std::string::npos);
}

TEST_F(SourceRoutes, PlaybackAndItsFreeInputs) {
  Answer inputs = Do("GET", "/api/stage/playback/inputs?stereo=1");
  ASSERT_EQ(inputs.code, 200) << inputs.body;
  // TRK1 on USB.1 spoils the pair USB.1-2, so the first free pair is USB.3-4.
  EXPECT_EQ(inputs.json.at("inputs").at(0), (base::Json{{"port", "USB.3-4"}, {"group", "USB"}}));
  // Leaving TRK1 out of the count frees its own port, so USB.1 leads the list again.
  Answer except = Do("GET", "/api/stage/playback/inputs?except=TRK1");
  EXPECT_EQ(except.json.at("inputs").at(0).at("port"), "USB.1");

  Answer preview = Post("/api/stage/playback?preview=1", {{"name", "CLICK"}, {"port", "usb.3"}, {"stereo", true}});
  ASSERT_EQ(preview.code, 200) << preview.body;
  EXPECT_EQ(preview.json.at("added").at("sources").at(0).at("port"), "USB.3-4");
  EXPECT_EQ(Band(), before_);
  // With no port in the body the first free one is taken: USB.1 belongs to TRK1, so it is USB.2.
  Answer added = Post("/api/stage/playback", {{"name", "CLICK"}});
  ASSERT_EQ(added.code, 200) << added.body;
  EXPECT_EQ(added.json.at("added").at("musician"), "Playback");
  EXPECT_EQ(added.json.at("added").at("sources").at(0).at("port"), "USB.2");
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_NE(Lines()[0].find("admin: added to the band"), std::string::npos);
}

TEST_F(SourceRoutes, VenueMics) {
  Answer none = Do("GET", "/api/stage/venue");
  ASSERT_EQ(none.code, 200);
  EXPECT_EQ(none.json, (base::Json{{"venue", nullptr}}));
  Answer set = Post("/api/stage/venue", {{"talkback", "mic"}, {"md", true}});
  ASSERT_EQ(set.code, 200) << set.body;
  EXPECT_EQ(set.json.at("result").at("added").size(), 2u);
  // The body names neither channel nor input; both are picked by the engine and reported in the
  // notes.
  EXPECT_EQ(set.json.at("result").at("notes").at(0), "TALKBACK on channel 40, console input 1");
  Answer now = Do("GET", "/api/stage/venue");
  EXPECT_EQ(now.json.at("venue").at("talkback").at("source").at("name"), "TALKBACK");
  EXPECT_NE(Lines().back().find("admin: venue mics set"), std::string::npos);

  // A band file that can't be loaded has to be an error, not the null that stands for a band
  // without venue mics.
  svc_->SetBandFile(Path("missing.yaml"));
  EXPECT_EQ(Do("GET", "/api/stage/venue").code, 422);
}

// A person's notes at the top of the band file outlive a save by a route.
TEST_F(SourceRoutes, ABandFileKeepsItsOwnNotesAtTheTop) {
  const std::string notes = "# Duo at Grace Hall: Nora's amp is the venue's\n#\n# ask Sam about the second DI\n";
  // The notes go in front of the hand-written layout, so the save has to carry over a heading the
  // engine didn't write, and not add its own.
  ASSERT_EQ(base::WriteFileAtomic(Path("band.yaml"), notes + kSourceListBand, 0600), base::Error{});
  Answer a = Post("/api/stage/playback", {{"name", "CLICK"}});
  ASSERT_EQ(a.code, 200) << a.body;
  const std::string now = Band();
  EXPECT_NE(now.find("CLICK"), std::string::npos);
  EXPECT_EQ(now.substr(0, notes.size()), notes);
  EXPECT_EQ(now.find("# Band file. Stage coordinates:"), std::string::npos);
}

// The lines of one mic of the band file's venue section ("  talkback:" and
// all under it), "" when it has none.
std::string VenueMic(const std::string& band, const std::string& key) {
  size_t at = band.find("\nvenue:\n");
  if (at == std::string::npos) return "";
  std::string out;
  bool in = false;
  // The 8 is the length of "\nvenue:\n", so the walk starts on the first line under the heading.
  for (at += 8; at < band.size();) {
    size_t eol = band.find('\n', at);
    // The line keeps its newline, and a last line without one runs to the end of the text, so what
    // is returned compares byte for byte.
    eol = eol == std::string::npos ? band.size() : eol + 1;
    const std::string line = band.substr(at, eol - at);
    at = eol;
    if (!line.starts_with(" ")) break;  // the section is over
    // A line indented by fewer than three spaces is a key of the section and switches collecting
    // on or off; deeper lines follow the key above them. For "talkback", "  talkback:" turns it
    // on, "    source:" is kept, and "  md_mic:" turns it off.
    if (!line.starts_with("   ")) in = line.starts_with("  " + key + ":");
    if (in) out += line;
  }
  return out;
}

// A body naming some fields changes only those: each left out keeps what
// the band file has (a mic none of whose fields came, byte for byte, hand
// edits and all), and null clears just that one.
TEST_F(SourceRoutes, AVenueBodyOfSomeFieldsKeepsTheRest) {
  const base::Json whole = {{"room", "rta"}, {"room_installed", false}, {"talkback", "mic"},
                            {"md", true},    {"md_switched", false},    {"md_crowd", false}};
  ASSERT_EQ(Post("/api/stage/venue", whole).code, 200);
  auto f = svc_->Load();
  ASSERT_TRUE(f) << f.error().Message();
  // Each mic gets a value no request body can carry, so a mic rebuilt from its request fields
  // instead of kept would show up as a difference.
  f->Venue->Talkback->Source->Notes = "Ana's own desk mic, the red one";
  f->Venue->MDMic->Source.Mic = "Beta58";
  f->Venue->RoomMic->Source.Notes = "on the balcony rail";
  ASSERT_EQ(svc_->Save(*f), base::Error{});
  const std::string full = Band();
  const std::vector<std::string> mics = {"room_mic", "talkback", "md_mic"};
  // Without this, two empty strings would compare equal below and the test would pass with nothing
  // to check.
  for (const std::string& m : mics) ASSERT_NE(VenueMic(full, m), "") << m;

  struct Case {
    base::Json body;
    std::string changed;  // the one mic the body is about
    bool gone;            // taken off, rather than set anew
  };
  // Both ways of taking a mic off are covered, null and the empty or false value, then the changes
  // to one field that must leave the mic in place.
  const Case cases[] = {
      {{{"room", nullptr}}, "room_mic", true},
      {{{"room", ""}}, "room_mic", true},
      {{{"talkback", nullptr}}, "talkback", true},
      {{{"md", nullptr}}, "md_mic", true},
      {{{"md", false}}, "md_mic", true},
      {{{"room_installed", true}}, "room_mic", false},
      {{{"talkback", "console"}}, "talkback", false},
      {{{"md_crowd", true}}, "md_mic", false},
  };
  for (const Case& c : cases) {
    // Each case starts from the same full file; otherwise a mic taken off by one case would be
    // missing in the next.
    ASSERT_EQ(base::WriteFileAtomic(Path("band.yaml"), full, 0600), base::Error{});
    Answer a = Post("/api/stage/venue", c.body);
    ASSERT_EQ(a.code, 200) << c.body.dump() << ": " << a.body;
    const std::string now = Band();
    for (const std::string& m : mics) {
      if (m == c.changed) {
        if (c.gone) {
          EXPECT_EQ(VenueMic(now, m), "") << c.body.dump() << " keeps " << m;
        } else {
          EXPECT_NE(VenueMic(now, m), "") << c.body.dump() << " took " << m << " off";
        }
      } else {
        EXPECT_EQ(VenueMic(now, m), VenueMic(full, m)) << c.body.dump() << " changed " << m;
      }
    }
    // Everything above the venue section has to stay the same too. No case takes off more than one
    // of the three mics, so the section is still there to cut at.
    EXPECT_EQ(now.substr(0, now.find("\nvenue:")), full.substr(0, full.find("\nvenue:"))) << c.body.dump();
  }
  // What was left out of a mic's own fields is read from the file.
  ASSERT_EQ(base::WriteFileAtomic(Path("band.yaml"), full, 0600), base::Error{});
  ASSERT_EQ(Post("/api/stage/venue", {{"room_installed", true}}).code, 200);
  auto room = svc_->Load();
  ASSERT_TRUE(room && room->Venue && room->Venue->RoomMic);
  // The body didn't name room, so "rta" can only have come from the file.
  EXPECT_EQ(room->Venue->RoomMic->Use, "rta");
  EXPECT_TRUE(room->Venue->RoomMic->Installed);
  ASSERT_EQ(base::WriteFileAtomic(Path("band.yaml"), full, 0600), base::Error{});
  ASSERT_EQ(Post("/api/stage/venue", {{"md_crowd", true}}).code, 200);
  auto md = svc_->Load();
  ASSERT_TRUE(md && md->Venue && md->Venue->MDMic);
  EXPECT_TRUE(md->Venue->MDMic->Crowd);
  EXPECT_FALSE(md->Venue->MDMic->Switched);

  // The page's body of every field, as it was, sets them all as it says.
  ASSERT_EQ(Post("/api/stage/venue", whole).code, 200);
  auto page = svc_->Load();
  ASSERT_TRUE(page && page->Venue);
  EXPECT_EQ(page->Venue->RoomMic->Use, "rta");
  EXPECT_FALSE(page->Venue->RoomMic->Installed);
  EXPECT_FALSE(page->Venue->MDMic->Crowd);
  EXPECT_EQ(page->Venue->Talkback->Switch, "mic");
}

}  // namespace
}  // namespace tovanel::stage::roster::web
