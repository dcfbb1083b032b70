// The roster routes on a route table of their own, with the band file and
// the people store in a temporary folder.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/sourcetypes/classify.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

// Sends requests through a route table to the roster handlers and on to a band file on disk, then
// checks the answer, the file's text, the people store and the log. The tests lean on this band's
// details: ports A.1 and A.2 are taken, Nora has two sources and the mix Nora.IEM, and playback
// sits on USB.1, channel 30. Most tests edit the file and read it back, so a change to this text
// moves the ports, counts and messages they expect.
constexpr const char* kRosterBand = R"(band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Nora
    role: guitar
    sings: lead
    position: {x_m: 0, y_m: 1.2}
    monitor: {type: iem, mix: Nora.IEM}
    sources:
      - {name: Nora.GTR, kind: instrument-mic, port: A.1, channel: 1}
      - {name: Nora.VOX, kind: vocal-mic, port: A.2, channel: 2, buses: [VOX.BGV]}
playback:
  position: {x_m: 3, y_m: 4}
  sources:
    - {name: TRK1, kind: playback, port: USB.1, channel: 30}
)";

// Holds what a test and the handlers share: the lock flag, the log buffer, the people store, the
// stage service and the route table. GoogleTest builds a new fixture for each test, so an edit, a
// lock or a log line in one never reaches the next. The service and the store are shared pointers,
// so a change a test makes to them later is seen by routes registered in SetUp.
class RosterRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // The stream is a temporary, destroyed at the end of the statement, which flushes and closes
    // the file before a request can read it.
    std::ofstream(Path("band.yaml")) << kRosterBand;
    svc_->SetBandFile(Path("band.yaml"));
    // The lambda captures the fixture and reads locked_ at each call, so a test turns show mode on
    // and off between two requests without registering the routes again.
    svc_->RackLocked = [this] { return locked_; };
    people_->File = Path("people.json");
    // The edit handler moves phones and links only when the service has a people store. The test
    // keeps the same pointer, so it can look up what the handler moved.
    svc_->People = people_;
    // BandFor stays unset here, so these routes report no copy of their own for the band; the test
    // of a console switch registers a second table where it needs one.
    Register({.Stage = svc_,
              .Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs_.Output())})(
        table_);
  }
  httpd::ResponseRecorder Call(std::string_view method, std::string_view target, const std::string& body) {
    auto r = httpd::Request::New(std::string(method), std::string(target), body);
    EXPECT_TRUE(r);
    // The handlers put the caller's address in their log lines, so the request is given one.
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    httpd::ResponseRecorder w;
    table_.Serve(w, *r);
    return w;
  }
  base::Json JSON(const httpd::ResponseRecorder& w) { return *base::ParseJSON(w.Body()); }
  // Reads the whole file anew each time. Comparing full text means a refused change also fails the
  // test if it only rewrote the file in another layout.
  std::string Bytes() { return *base::ReadFile(Path("band.yaml")); }

  bool locked_ = false;
  base::LogBuffer logs_;
  std::shared_ptr<stage::People> people_ = std::make_shared<stage::People>();
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  httpd::Router table_;
};

// Walks one request through its three outcomes: a preview while locked, a save refused while
// locked, and a save once unlocked. The file is compared with the text taken at the start, so the
// first must leave it alone and the last must not.
TEST_F(RosterRoutes, AddPlayerPreviewsInShowModeAndSaves) {
  const std::string before = Bytes();
  locked_ = true;
  auto w = Call("POST", "/api/stage/player?preview=1", R"({"instrument":"bass","monitor":"wedge"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json j = JSON(w);
  EXPECT_EQ(j["preview"], true);
  EXPECT_EQ(j["added"]["musician"], "Bassist");
  // Nora holds A.1 and A.2, so the next free port is A.3.
  EXPECT_EQ(j["added"]["sources"][0]["port"], "A.3");
  EXPECT_EQ(Bytes(), before);

  // Only the value 1 is shown to ask for a preview: preview=true counts as a save, so it meets the
  // show-mode refusal here and writes the file once the rack is unlocked.
  w = Call("POST", "/api/stage/player?preview=true", R"({"instrument":"bass"})");
  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(JSON(w)["show_mode"], true);
  locked_ = false;

  w = Call("POST", "/api/stage/player?preview=true", R"({"instrument":"bass"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["preview"], false);
  EXPECT_NE(Bytes(), before);
  EXPECT_NE(logs_.Text().find("admin: added to the band"), std::string::npos);

  w = Call("POST", "/api/stage/player", R"({"instrument":"kazoo"})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], R"(choose an instrument (not "kazoo"))");
  // The body is valid JSON, 5000 spaces and then an empty object, so its 5002 bytes are the sole
  // reason for the 413.
  w = Call("POST", "/api/stage/player", std::string(5000, ' ') + "{}");
  EXPECT_EQ(w.Code(), 413);
}

// The table is registered with an empty Context. The instruments handler uses neither the stage
// nor the request, so it answers 200 where the other roster routes need a stage.
TEST_F(RosterRoutes, InstrumentsAnswerWithoutAStage) {
  httpd::Router table;
  Register({})(table);
  auto r = httpd::Request::New("GET", "/api/stage/instruments", "");
  httpd::ResponseRecorder w;
  table.Serve(w, *r);
  ASSERT_EQ(w.Code(), 200);
  const base::Json j = *base::ParseJSON(w.Body());
  EXPECT_EQ(j["instruments"][0]["id"], "vocals");
}

TEST_F(RosterRoutes, EditRenamesThePeopleEntries) {
  // These calls return an error that tests true on failure, hence ASSERT_FALSE for success.
  ASSERT_FALSE(people_->SetPhone("Duo", "Nora", "+15550100"));
  // The phone is filed under the band's name and the link under the band file's path, which is why
  // the handler gives Rename both. A rename that moved just one of them would fail one of the two
  // lookups below.
  ASSERT_FALSE(people_->Link(Path("band.yaml"), "Nora").second);
  // The musician is asked for as "nora" though the file says Nora, so the match ignores case and
  // the answer's "was" gives the file's spelling. The spaces sit inside an empty array: they
  // lengthen the body without changing its meaning, and the edit route reads with the larger
  // kMaxLargeBody limit.
  const std::string body =
      R"({"musician":"nora","name":"Petra","sings":"lead","restore":[)" + std::string(3000, ' ') + "]}";
  auto w = Call("POST", "/api/stage/player/edit?preview=1", body);
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // A preview skips the whole block that calls Rename, so nothing is filed under Petra yet.
  EXPECT_EQ(people_->Phone("Duo", "Petra"), "");

  w = Call("POST", "/api/stage/player/edit", body);
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const base::Json j = JSON(w);
  EXPECT_EQ(j["edited"]["was"], "Nora");
  EXPECT_EQ(j["edited"]["undo"]["name"], "Nora");
  EXPECT_EQ(people_->Phone("Duo", "Petra"), "+15550100");
  EXPECT_TRUE(people_->Active(Path("band.yaml"), "petra").second);
  EXPECT_NE(logs_.Text().find("admin: player edited"), std::string::npos);

  // The undo in the answer is itself an edit body and is posted back as it stands. It is a rename
  // like any other, so the phone number follows it back to Nora.
  w = Call("POST", "/api/stage/player/edit", j["edited"]["undo"].dump());
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(people_->Phone("Duo", "Nora"), "+15550100");
}

// A voice the band file holds that the editor doesn't offer ("alto") is
// kept through an edit of anything else, and an edit that changes it is
// undone back to it; only a new word is checked against the editor's.
TEST_F(RosterRoutes, AVoiceTheEditorDoesntListIsKept) {
  std::string band = kRosterBand;
  // The text replaced is 16 characters long: four spaces, the 11 of "sings: lead" and the line
  // break. It is put back with a voice line after it at the same indent, which keeps the YAML
  // under Nora. The count must change with the searched text.
  band.replace(band.find("    sings: lead\n"), 16, "    sings: lead\n    voice: alto\n");
  std::ofstream(Path("band.yaml")) << band;
  ASSERT_NE(Bytes().find("voice: alto"), std::string::npos);

  // The body sends back the word the file already holds, so it isn't checked against the editor's
  // list, and the answer leaves voice out as unchanged. The new monitor type shows that the edit
  // was stored all the same.
  auto w = Call("POST", "/api/stage/player/edit",
                R"({"musician":"Nora","name":"Nora","sings":"lead","voice":"alto","monitor":"wedge"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_FALSE(JSON(w)["edited"].contains("voice")) << w.Body();
  EXPECT_NE(Bytes().find("voice: alto"), std::string::npos);
  EXPECT_NE(Bytes().find("type: wedge"), std::string::npos);

  w = Call("POST", "/api/stage/player/edit", R"({"musician":"Nora","name":"Nora","sings":"lead","voice":"female"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const base::Json edited = JSON(w)["edited"];
  EXPECT_EQ(edited["voice"], "female");
  EXPECT_EQ(edited["undo"]["voice"], "alto");
  EXPECT_NE(Bytes().find("voice: female"), std::string::npos);
  // By now the file holds "female", so "alto" is no longer the current word, yet the undo must be
  // accepted. The plain edit to "tenor" further down is refused, so a word outside the list isn't
  // let through in general.
  w = Call("POST", "/api/stage/player/edit", edited["undo"].dump());
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["edited"]["voice"], "alto");
  EXPECT_NE(Bytes().find("voice: alto"), std::string::npos);

  const std::string before = Bytes();
  w = Call("POST", "/api/stage/player/edit", R"({"musician":"Nora","name":"Nora","sings":"lead","voice":"tenor"})");
  EXPECT_EQ(w.Code(), 422);
  EXPECT_EQ(JSON(w)["error"], R"(voice should be female (higher), middle, male (lower) or empty, not "tenor")");
  EXPECT_EQ(Bytes(), before);
}

// A rename whose phone and mix link could not follow still answers the
// edit, and the log names who was left under the old name.
TEST_F(RosterRoutes, EditLogsPeopleLeftUnderTheOldName) {
  // Text that isn't JSON makes the store's Rename fail. The band file has been written by then,
  // and the handler only logs the failure and carries on, so the answer is still 200 with the new
  // name.
  ASSERT_FALSE(base::WriteFileAtomic(Path("people.json"), "{not json", 0600));
  auto w = Call("POST", "/api/stage/player/edit", R"({"musician":"Nora","name":"Petra","sings":"lead"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["edited"]["was"], "Nora");
  EXPECT_NE(Bytes().find("name: Petra"), std::string::npos) << "the edit stands";
  std::string line;
  // Picks out the one warning line, so the parts checked next must all stand in it and can't be
  // supplied by another line, such as the one for the edit itself.
  for (const std::string& l : logs_.Lines()) {
    if (l.find("msg=\"admin: the player's phone and mix links kept the old name\"") != std::string::npos) line = l;
  }
  ASSERT_FALSE(line.empty()) << logs_.Text();
  for (const char* part : {"level=WARN", "band=Duo", "from=Nora", "to=Petra", "err="}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  const std::string text = logs_.Text();
  EXPECT_NE(text.find("admin: player edited"), std::string::npos);

  // An edit that keeps the name never asks the store, so logs nothing.
  logs_.Clear();
  // The people file is still broken, so a call to the store would show up as a warning here.
  w = Call("POST", "/api/stage/player/edit", R"({"musician":"Petra","name":"Petra","sings":"backing"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(logs_.Text().find("level=WARN"), std::string::npos) << logs_.Text();
}

TEST_F(RosterRoutes, InstrumentRemoveAndColor) {
  // "new" is false because Nora is already in the band. The handler doesn't read "stereo" by name:
  // it comes in when the whole body is read into the library::Setup, so this also checks that
  // step.
  auto w = Call("POST", "/api/stage/instrument?preview=1", R"({"musician":"Nora","instrument":"keys","stereo":true})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["added"]["new"], false);
  EXPECT_EQ(JSON(w)["added"]["sources"][0]["stereo"], true);

  // Colour names match by case: "Pink" is refused and "pink" is stored.
  w = Call("POST", "/api/stage/color", R"({"musician":"Nora","color":"Pink"})");
  EXPECT_EQ(w.Code(), 422);
  w = Call("POST", "/api/stage/color", R"({"musician":"Nora","color":"pink"})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_NE(Bytes().find("color: pink"), std::string::npos);

  locked_ = true;
  // A removal has no preview form, so while the rack is locked it is refused whatever the query
  // says.
  w = Call("POST", "/api/stage/remove", R"({"musician":"Nora"})");
  EXPECT_EQ(w.Code(), 409);
  locked_ = false;
  // Naming a source takes off that input alone; a body without sources asks for the whole player
  // to go.
  w = Call("POST", "/api/stage/remove", R"({"musician":"Nora","sources":["Nora.GTR"]})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(Bytes().find("Nora.GTR"), std::string::npos);
  w = Call("POST", "/api/stage/remove", R"({"musician":"Nobody"})");
  EXPECT_EQ(JSON(w)["error"], R"(no musician named "Nobody" in the band file)");
}

// Two players each with a Vox: the editor is told each one's own type.
TEST_F(RosterRoutes, BandSourceEditorTypesEachOwnersSource) {
  // Overwrites the file SetUp wrote, at the path the service already has. Besides sharing a source
  // name, the two players have names where one begins with the other, so the owners must be
  // matched by their full names.
  std::ofstream(Path("band.yaml")) << R"(band: Duo
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
  - name: Ana Maria
    role: guitar
    sources:
      - {name: Vox, kind: di, channel: 2}
playback:
  sources:
    - {name: TRK1, kind: playback, port: USB.1, channel: 30}
)";
  auto w = Call("GET", "/api/band/edit", "");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const base::Json typed = JSON(w)["typed"];
  EXPECT_EQ(typed["Ana"]["Vox"]["type_name"], "Singer's mic: lead") << typed.dump();
  EXPECT_EQ(typed["Ana Maria"]["Vox"]["type_name"], "Electric guitar") << typed.dump();
  EXPECT_TRUE(typed["Playback"].contains("TRK1")) << typed.dump();
}

TEST_F(RosterRoutes, BandSourceEditor) {
  auto w = Call("GET", "/api/band/edit", "");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json j = JSON(w);
  EXPECT_EQ(j["file"], Path("band.yaml"));
  EXPECT_EQ(j["band"]["band"], "Duo");
  EXPECT_EQ(j["problems"], base::Json::array());
  // The count is fixed on purpose next to the comparison with the classifier's list: adding or
  // dropping a kind there fails here until this number is changed too.
  EXPECT_EQ(j["kinds"].size(), 8u);
  // Every kind offered is one the classifier knows, in its order, and the
  // words for a kind nobody knows name the same ones.
  std::vector<std::string> offered(sourcetypes::OfferedKinds().begin(), sourcetypes::OfferedKinds().end());
  EXPECT_EQ(j["kinds"].get<std::vector<std::string>>(), offered);
  for (const std::string& k : offered) {
    EXPECT_TRUE(sourcetypes::KnownKind(k)) << k;
    EXPECT_NE(sourcetypes::UnknownKindWords("xyz").find(k), std::string::npos) << k;
  }
  EXPECT_EQ(j["stands"][5], "table");
  EXPECT_TRUE(j["typed"].is_object());

  const std::string before = Bytes();
  locked_ = true;
  // A check is answered while the rack is locked, as a preview is. The lower-case "playback" and
  // "usb.1" are both accepted. "ok" means no problems were found, and "saved" stays false because
  // a check never stores.
  w = Call("POST", "/api/band/sources?check=1",
           R"({"musician":"playback","sources":[{"name":"TRK1","kind":"playback","port":"usb.1","channel":30}]})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  j = JSON(w);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["saved"], false);
  EXPECT_EQ(j["conflicts"], base::Json::array());
  w = Call("POST", "/api/band/sources", R"({"musician":"Nora","sources":[]})");
  EXPECT_EQ(w.Code(), 409);
  locked_ = false;

  // Channel 41 is one past the last of 40, so the save is refused with 422 and the file keeps its
  // text. The next save differs only in the channel, 2, and goes through.
  w = Call("POST", "/api/band/sources",
           R"({"musician":"Nora","sources":[{"name":"Nora.VOX","kind":"vocal-mic","port":"A.2","channel":41}],)"
           R"("monitor":{"type":"iem","mix":"Nora.IEM"}})");
  ASSERT_EQ(w.Code(), 422) << w.Body();
  j = JSON(w);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["saved"], false);
  EXPECT_EQ(j["problems"].back(), "Nora / Nora.VOX: channel 41: the WING has channels 1 to 40");
  EXPECT_EQ(Bytes(), before);

  w = Call("POST", "/api/band/sources",
           R"({"musician":"Nora","sources":[{"name":"Nora.VOX","kind":"vocal-mic","port":"A.2","channel":2}],)"
           R"("monitor":{"type":"iem","mix":"Nora.IEM"}})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["saved"], true);
  EXPECT_NE(logs_.Text().find("admin: band sources edited"), std::string::npos);

  w = Call("POST", "/api/band/sources", R"({"musician":"Nobody","sources":[]})");
  EXPECT_EQ(w.Code(), 422);

  svc_->SetBandFile("");
  w = Call("GET", "/api/band/edit", "");
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(JSON(w)["no_band"], true);
  // Now a path is set but no file is there. The status is 404 again, but the error isn't
  // stage::ErrNoBandFile, so no_band is false and the page can tell the two cases apart.
  svc_->SetBandFile(Path("missing.yaml"));
  w = Call("GET", "/api/band/edit", "");
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(JSON(w)["no_band"], false);
}

// Two editors open Nora; one saves, then the other: the second is refused
// and Nora's sources stay the first one's. A save of another player, with
// its own version, still goes through.
TEST_F(RosterRoutes, BandSourceEditorRefusesAStaleSave) {
  base::Json read = JSON(Call("GET", "/api/band/edit", ""));
  ASSERT_TRUE(read["versions"]["Nora"].is_string()) << read.dump();
  ASSERT_TRUE(read["versions"]["Playback"].is_string()) << read.dump();
  // The channel is pasted into the JSON as text, so "7" arrives as the number 7. The version is
  // set after parsing, so it can be passed on just as the page read it. No rig is sent, so SentRig
  // gives none.
  auto save = [&](const char* channel, const base::Json& version) {
    base::Json body = base::Json::parse(
        std::string(R"({"musician":"Nora","sources":[{"name":"Nora.VOX","kind":"vocal-mic","port":"A.2","channel":)") +
        channel + R"(}],"monitor":{"type":"iem","mix":"Nora.IEM"}})");
    body["version"] = version;
    return Call("POST", "/api/band/sources", body.dump());
  };
  auto w = save("7", read["versions"]["Nora"]);
  ASSERT_EQ(w.Code(), 200) << w.Body();
  ASSERT_EQ(JSON(w)["saved"], true);
  const std::string first = Bytes();

  // The same version is sent a second time. The first save changed Nora's record, so her version
  // has moved on and this save gets a 409 instead of overwriting channel 7 with 9.
  w = save("9", read["versions"]["Nora"]);
  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(JSON(w)["error"], "the console or band file changed since you looked: review the changes again");
  EXPECT_EQ(Bytes(), first) << "the stale save wrote nothing";

  // A check while typing is never refused: it saves nothing.
  w = Call("POST", "/api/band/sources?check=1",
           R"({"musician":"Nora","sources":[],"version":")" + read["versions"]["Nora"].get<std::string>() + R"("})");
  EXPECT_EQ(w.Code(), 200) << w.Body();

  // Uses the playback version from the first read, taken before Nora's save. Versions are kept for
  // each owner, so it is still good.
  base::Json playback = base::Json::parse(
      R"({"musician":"Playback","sources":[{"name":"TRK1","kind":"playback","port":"USB.1","channel":31}]})");
  playback["version"] = read["versions"]["Playback"];
  w = Call("POST", "/api/band/sources", playback.dump());
  EXPECT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(JSON(w)["saved"], true) << "Nora's save does not make the playback rig stale";

  // Reading again gives Nora's present version, and the save to channel 9 that was refused before
  // now goes through.
  read = JSON(Call("GET", "/api/band/edit", ""));
  w = save("9", read["versions"]["Nora"]);
  EXPECT_EQ(w.Code(), 200) << w.Body();
}

// The page reads Nora's sources on one band file; Tovanel is then switched
// to another console, whose band file holds the same Nora (a virtual
// console's copy of the band, or the real console's file again). The save
// sent with what the page read is refused in words naming where it would
// land, and neither file changes; read again, it saves where the page read.
TEST_F(RosterRoutes, BandSourceEditorRefusesASaveAcrossASwitch) {
  // ownCopy settles two things in each pass: which of the two files the page reads first, and
  // whether the routes switched to are given a BandFor.
  struct Case {
    std::string name;
    bool ownCopy;  // the console switched to keeps its own copy of the band
    std::string console, want;
  } cases[] = {
      {"to a virtual console", true, "Sunday (virtual)",
       "Nora's sources and monitor weren't saved: Tovanel was switched to Sunday (virtual) since this page read "
       "them, and a save now would land in that console's own copy of the band, not in the band file they were "
       "read from. Your edit stays on this page: switch back to save them there, or Reload to edit the copy."},
      {"back to the real console", false, "FOH S1",
       "Nora's sources and monitor weren't saved: the band in use changed since this page read them (Tovanel now "
       "runs on FOH S1 with the band in band.yaml), and a save now would land there, not in the band file they "
       "were read from. Your edit stays on this page: switch back to save them where they were read, or Reload "
       "to edit the band in use."},
  };
  ASSERT_FALSE(base::EnsureDir(Path("copy"), 0755));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = c.ownCopy ? Path("band.yaml") : Path("copy/band.yaml");
    const std::string to = c.ownCopy ? Path("copy/band.yaml") : Path("band.yaml");
    // Both files are written afresh in each pass, since the pass before saved into one of them.
    // They hold the same text, so Nora's version is the same in both and can't reveal the switch;
    // the rig has to.
    ASSERT_FALSE(base::WriteFileAtomic(from, kRosterBand, 0644));
    ASSERT_FALSE(base::WriteFileAtomic(to, kRosterBand, 0644));
    svc_->SetBandFile(from);
    // Clears the console the pass before set, so the first read is made as if no switch had
    // happened.
    svc_->Console = nullptr;
    base::Json read = JSON(Call("GET", "/api/band/edit", ""));
    ASSERT_TRUE(read["rig"].is_string()) << read.dump();

    // The switch restarts the run on the other band file, with the routes
    // of the console switched to.
    svc_->SetBandFile(to);
    // The handler takes only the first of the pair, the console's name, which the refusal then
    // quotes. The name is captured by value, so the function doesn't depend on the loop's case.
    svc_->Console = [console = c.console] { return std::pair<std::string, std::string>(console, "wing-rack"); };
    httpd::Router switched;
    Context ctx{.Stage = svc_};
    // The handler only asks whether BandFor is set, and that chooses between the two wordings
    // expected: the console's own copy of the band, or the band in use. It must be set before
    // Register is given the context.
    if (c.ownCopy) ctx.BandFor = [to](const std::string&) -> base::Result<std::string> { return to; };
    Register(ctx)(switched);
    auto save = [&](const base::Json& at) {
      base::Json body = base::Json::parse(
          R"({"musician":"Nora","sources":[{"name":"Nora.VOX","kind":"vocal-mic","port":"A.2","channel":7}]})");
      body["version"] = at["versions"]["Nora"];
      body["rig"] = at["rig"];
      // Builds the request by hand because Call serves the fixture's own table, which knows
      // nothing of the switch.
      auto r = httpd::Request::New("POST", "/api/band/sources", body.dump());
      EXPECT_TRUE(r);
      httpd::ResponseRecorder w;
      switched.Serve(w, *r);
      return w;
    };

    auto w = save(read);
    EXPECT_EQ(w.Code(), 409) << w.Body();
    EXPECT_EQ(JSON(w)["stale"], true) << "the page keeps the edit and offers Reload";
    EXPECT_EQ(JSON(w)["error"], c.want);
    EXPECT_EQ(*base::ReadFile(from), kRosterBand);
    EXPECT_EQ(*base::ReadFile(to), kRosterBand);

    auto r = httpd::Request::New("GET", "/api/band/edit", "");
    ASSERT_TRUE(r);
    httpd::ResponseRecorder again;
    switched.Serve(again, *r);
    // The second read goes through the switched routes, so it carries the rig of the file now in
    // use and the save lands there.
    w = save(JSON(again));
    EXPECT_EQ(w.Code(), 200) << w.Body();
    EXPECT_EQ(*base::ReadFile(from), kRosterBand) << "the band file read first is left alone";
    EXPECT_NE(base::ReadFile(to)->find("channel: 7"), std::string::npos) << *base::ReadFile(to);
  }
}

// A body names what it changes: a field left out keeps what Nora's record
// holds, null clears only its own field, and a body of only whose record it
// is is refused with the fields it could carry. Each read back from the
// band file.
TEST_F(RosterRoutes, BandSourceEditorKeepsWhatABodyLeavesOut) {
  // Parses the file from disk rather than trusting the answer. The musician is returned as a copy,
  // since the parsed file ends with the lambda; at(0) throws if the band has no musicians.
  auto nora = [&] {
    band::Parsed p = band::Load(Path("band.yaml"));
    EXPECT_TRUE(p.file);
    return p.file->Musicians.at(0);
  };
  // The rows tell two states apart that both leave Nora without a monitor: null clears the monitor
  // and leaves NoMonitor unset, while no_monitor true also sets it. In the row with one source,
  // the list sent replaces the old one, so two become one.
  struct Case {
    std::string name, body;
    size_t sources;                   // Nora's sources after
    std::optional<std::string> mix;   // her monitor's mix after; nullopt: none
    bool noMonitor;
  } cases[] = {
      {"the monitor alone", R"({"musician":"Nora","monitor":{"type":"wedge","mix":"Nora.WEDGE"}})", 2, "Nora.WEDGE",
       false},
      {"the sources alone", R"({"musician":"Nora","sources":[{"name":"Nora.VOX","kind":"vocal-mic","port":"A.2"}]})", 1,
       "Nora.IEM", false},
      {"the monitor cleared", R"({"musician":"Nora","monitor":null})", 2, std::nullopt, false},
      {"no monitor", R"({"musician":"Nora","no_monitor":true})", 2, std::nullopt, true},
      {"the sources cleared", R"({"musician":"Nora","sources":null})", 0, "Nora.IEM", false},
  };
  const std::string original = Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the original text back before each row, so the counts are measured from Nora's two
    // sources and not from what the last row left.
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), original, 0644));
    auto w = Call("POST", "/api/band/sources", c.body);
    ASSERT_EQ(w.Code(), 200) << w.Body();
    ASSERT_EQ(JSON(w)["saved"], true) << w.Body();
    const band::Musician m = nora();
    EXPECT_EQ(m.Sources.size(), c.sources);
    // The nullopt keeps "no monitor" apart from a monitor whose mix is empty.
    EXPECT_EQ(m.Monitor ? std::optional<std::string>(m.Monitor->Mix) : std::nullopt, c.mix);
    EXPECT_EQ(m.NoMonitor, c.noMonitor);
  }

  ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), original, 0644));
  // A misspelt field counts as no field at all, so it is refused instead of being answered as
  // saved. The playback rig has only sources to change, so a monitor sent for it leaves nothing to
  // do either.
  struct Refusal {
    std::string body, want;
  } refusals[] = {
      {R"({"musician":"Nora"})", "nothing to change for Nora: send sources, monitor or no_monitor with what they should hold"},
      {R"({"musician":"Nora","sources_typo":[]})",
       "nothing to change for Nora: send sources, monitor or no_monitor with what they should hold"},
      {R"({"musician":"Playback","monitor":null})",
       "nothing to change for the playback rig: send sources with what they should hold"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.body);
    auto w = Call("POST", "/api/band/sources", r.body);
    EXPECT_EQ(w.Code(), 422) << w.Body();
    EXPECT_EQ(JSON(w)["error"], r.want) << w.Body();
    EXPECT_EQ(Bytes(), original);
  }
}

// A save the band file can't take stores nothing and is refused in words,
// where it answered 200 with only ok false: a caller reading the status
// took sources null (which would leave the front of house's stem naming a
// source that is gone) for saved. Checked first (?check=1), the same body
// is an answer with the problems, as the form shows them while typing.
TEST_F(RosterRoutes, BandSourceEditorRefusesASaveWithProblems) {
  // Adds a stem that names Nora's guitar as owner/source. Clearing her sources would then leave
  // the stem pointing at nothing, which is the first case below.
  std::ofstream(Path("band.yaml")) << kRosterBand << R"(front_of_house:
  runs: venue
  stems:
    - name: Guitars
      sources: [Nora/Nora.GTR]
)";
  const std::string original = Bytes();
  // The error is compared whole, so each body must raise just the one problem named; a second
  // would be joined on after a semicolon. The playback rig has its own opening words because it
  // isn't a player.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"musician":"Nora","sources":null})",
       "Nora's sources and monitor weren't saved: front_of_house: stem Guitars: there's no source \"Nora/Nora.GTR\""},
      {R"({"musician":"Nora","sources":[{"name":"Nora.GTR","kind":"instrument-mic","channel":41}]})",
       "Nora's sources and monitor weren't saved: Nora / Nora.GTR: channel 41: the WING has channels 1 to 40"},
      {R"({"musician":"Playback","sources":[{"name":"TRK1","kind":"playback"},{"name":"TRK1","kind":"playback"}]})",
       "The playback channels weren't saved: Playback: two sources are called TRK1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto w = Call("POST", "/api/band/sources", c.body);
    EXPECT_EQ(w.Code(), 422) << w.Body();
    EXPECT_EQ(JSON(w)["error"], c.want);
    EXPECT_EQ(JSON(w)["saved"], false);
    EXPECT_FALSE(JSON(w)["problems"].empty()) << w.Body();
    EXPECT_EQ(Bytes(), original);
    // The check sends the same body after the refused save and must find the same problems. Only
    // the status differs: 200, because a check never promised to store anything.
    auto checked = Call("POST", "/api/band/sources?check=1", c.body);
    EXPECT_EQ(checked.Code(), 200) << checked.Body();
    EXPECT_EQ(JSON(checked)["ok"], false);
    EXPECT_EQ(JSON(checked)["problems"], JSON(w)["problems"]);
  }
}

// The colour the Band page shows for a player without one of their own is
// the one the stage gives them.
TEST_F(RosterRoutes, BandEditorShowsTheStageColours) {
  base::Json j = JSON(Call("GET", "/api/band/edit", ""));
  ASSERT_TRUE(j["colors"].is_object()) << j.dump();
  // value() falls back to an empty text when Nora has no entry, so a missing colour and an empty
  // one both fail here.
  EXPECT_FALSE(j["colors"].value("Nora", "").empty()) << j.dump();
  ASSERT_EQ(Call("POST", "/api/stage/color", R"({"musician":"Nora","color":"pink"})").Code(), 200);
  j = JSON(Call("GET", "/api/band/edit", ""));
  EXPECT_EQ(j["colors"]["Nora"], "pink");
}

TEST_F(RosterRoutes, EachNeedsTheStage) {
  // The list leaves out the instruments route, which answers without a stage. A new route that
  // needs one belongs here too.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/player"},
                                                     {"POST", "/api/stage/player/edit"},
                                                     {"POST", "/api/stage/instrument"},
                                                     {"POST", "/api/stage/remove"},
                                                     {"POST", "/api/stage/color"},
                                                     {"GET", "/api/band/edit"},
                                                     {"POST", "/api/band/sources"}});
}

}  // namespace
}  // namespace tovanel::stage::roster::web
