// The line-up page's routes on the simulated console over loopback, with
// the configuration, the band folder and the profiles in a temporary
// folder, and the mock cloud service on loopback for shares: the edits and
// their refusals, a stale save from a second page, which band files may be
// an act's (climbs, links and a sibling folder refused), saved acts, the
// import by upload, saved act and code, putting an act on stage, and the
// act's channel strips put on the console.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/strips.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/night.h"
#include "internal/changeover/stageconsole.h"
#include "internal/changeover/web/web.h"
#include "internal/cloud/client.h"
#include "internal/cloud/mock.h"
#include "internal/httpd/server.h"
#include "internal/locks/locks.h"
#include "internal/settings/settings.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/web/ask_test.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::changeover::web {
namespace {

namespace fs = std::filesystem;
using admin::kit::Answer;

constexpr std::string_view kLineupDuo = stage::testbands::kDuo;

constexpr std::string_view kVisitor = R"(band: Les Élans!
contact: Kim, kim@elans.example, +33 1 23 45 67 89
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Zoé
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
      - {name: Gtr, kind: di, port: LCL.2, channel: 2}
)";

// What the folders beside the band folder may hold besides band files.
constexpr std::string_view kNotABand = "secret: the house's own\n";

constexpr std::string_view kActsStale =
    "The lineup was changed on another screen: here it is as it is now. Make your change again.";

class LineupRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    lineup_ = std::make_shared<changeover::Store>();
    lineup_->File = Path("data/lineup.json");
    ctx_ = Night::Parts{.Stage = stage, .Lineup = lineup_, .Log = log_};
    if (with_config_) ctx_.Home = {.Config = settings_};
    ctx_.Cloud = [this] { return cloud_; };
    ctx_.Console = ConsoleOf({.Stage = std::move(stage), .State = cache_, .Home = ctx_.Home, .Log = log_});
    return Register(std::make_shared<const Night>(ctx_));
  }
  // Whether file may be an act's band file, as an act put with it finds.
  base::Error MayBeAnActs(const std::string& file) {
    return Night(ctx_).PutAct({.Name = "Juniper Lane", .Band = file}, std::nullopt);
  }
  // The configuration in etc (its band folder etc/bands), the band in use
  // two folders down in venue, so that the folders searched for band
  // files are etc and venue, never the machine's temporary folder.
  void SetUp() override {
    Write("etc/config.yaml", "console: {host: 10.0.0.2}\nlisteners: [{name: foh, address: 10.0.0.3}]\n");
    settings_->Path = Path("etc/config.yaml");
    StartSim([](wingsim::Sim&) {}, kLineupDuo,
             [this](std::shared_ptr<assistant::Console> c) {
               quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
               return quiet_;
             });
    Write("venue/stage/band.yaml", kLineupDuo);
    svc_->SetBandFile(InUse());
  }
  std::string InUse() const { return Path("venue/stage/band.yaml"); }
  std::string Bands(std::string_view rel) const { return Path("etc/bands/" + std::string(rel)); }
  void TearDown() override {
    if (serve_.joinable()) {
      serve_.request_stop();
      serve_.join();
    }
    stage::web::SimRouteTest::TearDown();
  }
  // The mock cloud service on loopback and a client of it.
  void StartCloud() {
    listener_ = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
    const base::Endpoint addr = listener_.LocalEndpoint();
    mock_.Key = "k-lineup";
    mock_.PublicURL = "http://" + addr.String();
    server_.Handler = mock_.Handler();
    serve_ = std::jthread([this](std::stop_token st) { server_.Serve(listener_, st); });
    cloud_ = std::make_shared<cloud::Client>();
    cloud_->URL = "ws://" + addr.String() + "/connect";
    cloud_->Key = "k-lineup";
  }
  std::string Share(std::string_view yaml, const std::string& strips) {
    auto made = cloud_->ShareBand(base::Context(), {.BandYAML = std::string(yaml), .Strips = strips});
    EXPECT_TRUE(made) << made.error().Message();
    return made ? made->Code : "";
  }
  void Lock(const std::string& target, const std::string& reason) {
    if (!locks_) {
      locks_ = std::make_shared<locks::Store>();
      change_->Locks = assistant::LocksOf(locks_);
    }
    ASSERT_FALSE(locks_->Add({.Target = target, .Reason = reason}).second);
  }
  // The acts' version as the page reads it.
  std::string Version() { return Do("GET", "/api/changeover").json["acts_version"]; }
  changeover::Act Put(const changeover::Act& a) {
    auto [l, act, err] = lineup_->PutAct(a);
    EXPECT_FALSE(err) << err.Message();
    return act;
  }

  bool with_config_ = true;
  // Answers every read until a test arms it.
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
  std::shared_ptr<settings::Store> settings_ = std::make_shared<settings::Store>();
  std::shared_ptr<changeover::Store> lineup_;
  std::shared_ptr<locks::Store> locks_;
  std::shared_ptr<cloud::Client> cloud_;
  Night::Parts ctx_;
  cloud::Mock mock_;
  base::TcpListener listener_;
  httpd::Server server_;
  std::jthread serve_;
};

TEST_F(LineupRoutes, EveryRouteNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(
      Register(std::make_shared<const Night>(Night::Parts{.Lineup = std::make_shared<changeover::Store>()})),
      {{"POST", "/api/lineup/act"},
       {"POST", "/api/lineup/remove"},
       {"POST", "/api/lineup/move"},
       {"POST", "/api/lineup/day"},
       {"GET", "/api/lineup/saved"},
       {"POST", "/api/lineup/import"},
       {"POST", "/api/lineup/stage"},
       {"GET", "/api/lineup/strips"},
       {"POST", "/api/lineup/strips"}});
}

TEST_F(LineupRoutes, EditsAnswerTheNight) {
  Answer a = Post("/api/lineup/act", {{"name", "  Juniper Lane "}, {"start", "21:30"}, {"minutes", 50}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  const base::Json first = a.json["state"]["lineup"]["acts"][0];
  EXPECT_EQ(first["name"], "Juniper Lane");
  EXPECT_EQ(first["start"], "21:30");
  const std::string id = first["id"];
  ASSERT_EQ(Post("/api/lineup/act", {{"name", "The Foos"}}).code, 200);

  // An edit changes the fields it sends: one left out keeps what is
  // stored, one sent empty or null clears it, and an edit of none is
  // refused with the fields it could carry, the act as it was.
  a = Post("/api/lineup/act", {{"id", id}, {"name", "Juniper Lane"}, {"notes", "own drums"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["lineup"]["acts"][0]["notes"], "own drums");
  EXPECT_EQ(a.json["state"]["lineup"]["acts"][0]["start"], "21:30");
  EXPECT_EQ(a.json["state"]["lineup"]["acts"][0]["minutes"], 50);
  a = Post("/api/lineup/act", {{"id", id}, {"start", ""}, {"minutes", nullptr}});
  ASSERT_EQ(a.code, 200) << a.body;
  const base::Json edited = a.json["state"]["lineup"]["acts"][0];
  EXPECT_FALSE(edited.contains("start"));
  EXPECT_FALSE(edited.contains("minutes"));
  EXPECT_EQ(edited["notes"], "own drums");
  a = Post("/api/lineup/act", {{"id", id}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json.value("error", ""),
            "nothing to change for the act: send name, band, kind, start, minutes, changeover, backup or notes with "
            "what they should hold");
  EXPECT_EQ(Post("/api/lineup/act", {{"id", id}, {"name", nullptr}}).code, 422) << "an act keeps a name";
  const changeover::Act stored = lineup_->Get().first.Acts[0];
  EXPECT_EQ(stored.Name, "Juniper Lane");
  EXPECT_EQ(stored.Notes, "own drums");
  EXPECT_EQ(stored.Start, "");
  EXPECT_EQ(stored.Minutes, 0);

  // Moving the first earlier leaves the order; later swaps it.
  a = Post("/api/lineup/move", {{"id", id}, {"by", -1}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["lineup"]["acts"][0]["id"], id);
  a = Post("/api/lineup/move", {{"id", id}, {"by", 1}});
  EXPECT_EQ(a.json["state"]["lineup"]["acts"][1]["id"], id);

  a = Post("/api/lineup/remove", {{"id", id}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["lineup"]["acts"].size(), 1u);

  // The night: the date checked as a real one, the place cut and trimmed.
  a = Post("/api/lineup/day", {{"date", "2026-09-29"}, {"place", "  Main stage  "}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["state"]["lineup"]["date"], "2026-09-29");
  EXPECT_EQ(a.json["state"]["lineup"]["place"], "Main stage");
  a = Post("/api/lineup/day", {{"date", ""}, {"place", std::string(70, 'x')}});
  EXPECT_FALSE(a.json["state"]["lineup"].contains("date"));
  EXPECT_EQ(a.json["state"]["lineup"]["place"], std::string(60, 'x'));
  // 59 letters and a two-byte character across the cut: the character goes.
  a = Post("/api/lineup/day", {{"place", std::string(59, 'x') + "é"}});
  EXPECT_EQ(a.json["state"]["lineup"]["place"], std::string(59, 'x'));
  // Nothing logged: these are the page's own edits.
  EXPECT_EQ(Lines().size(), 0u);
}

TEST_F(LineupRoutes, EditsRefused) {
  const changeover::Act held = Put({.Name = "Held"});
  testkit::TempDir elsewhere("elsewhere");
  const std::string outside = elsewhere.Write("x.yaml", kLineupDuo);
  struct Case {
    std::string route;
    base::Json body;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/lineup/act", {{"name", " "}}, "give the act a name"},
           {"/api/lineup/act", {{"name", "Foo"}, {"start", "9.30"}}, "Foo: say the set time as 21:30"},
           {"/api/lineup/act",
            {{"name", "Foo"}, {"minutes", 601}},
            "Foo: a set runs up to 10 hours and a changeover up to 4"},
           {"/api/lineup/act", {{"id", "0123456789"}, {"name", "Foo"}}, "that act isn't on the lineup"},
           {"/api/lineup/act", {{"name", "Foo"}, {"band", outside}}, "x.yaml isn't a saved act: import it first"},
           {"/api/lineup/remove", {{"id", "0123456789"}}, "that act isn't on the lineup"},
           {"/api/lineup/move", {{"id", held.ID}, {"by", 2}}, "move an act up or down one place"},
           {"/api/lineup/move", {{"id", held.ID}, {"by", 0}}, "move an act up or down one place"},
           {"/api/lineup/move", {{"id", "0123456789"}, {"by", 1}}, "that act isn't on the lineup"},
           {"/api/lineup/day", {{"date", "2026-02-30"}}, "say the date as 2026-09-29"},
           {"/api/lineup/day", {{"date", "29.09.2026"}}, "say the date as 2026-09-29"},
           {"/api/lineup/day", {{"date", "2026-9-29"}}, "say the date as 2026-09-29"},
       }) {
    Answer a = Post(c.route, c.body);
    EXPECT_EQ(a.code, 422) << c.route << " " << c.body.dump();
    EXPECT_EQ(a.json["error"], c.error) << c.route << " " << c.body.dump();
  }
  EXPECT_EQ(lineup_->Get().first.Acts.size(), 1u);
  for (const char* route : {"/api/lineup/act", "/api/lineup/remove", "/api/lineup/move", "/api/lineup/day"}) {
    Answer a = PostText(route, "");
    EXPECT_EQ(a.code, 400) << route;
    EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << a.body;
  }
}

// Two pages read the same acts; the first one's save goes through, the
// second's (made on what it read before) is refused and changes nothing.
TEST_F(LineupRoutes, AStaleSaveOfTheActsIsRefused) {
  const changeover::Act act = Put({.Name = "Juniper Lane"});
  const std::string read = Version();
  Answer a = Post("/api/lineup/act", {{"id", act.ID}, {"name", "Juniper Lane"}, {"notes", "first"}, {"version", read}});
  ASSERT_EQ(a.code, 200) << a.body;
  for (const auto& [route, body] : std::vector<std::pair<std::string, base::Json>>{
           {"/api/lineup/act", {{"id", act.ID}, {"name", "Juniper Lane"}, {"notes", "second"}, {"version", read}}},
           {"/api/lineup/remove", {{"id", act.ID}, {"version", read}}},
           {"/api/lineup/move", {{"id", act.ID}, {"by", 1}, {"version", read}}}}) {
    a = Post(route, body);
    EXPECT_EQ(a.code, 409) << route;
    EXPECT_EQ(a.json["error"], kActsStale) << route;
    EXPECT_EQ(a.json["stale"], true) << route;
    EXPECT_EQ(a.json["version"], Version()) << route;
  }
  auto file = base::ParseJSON(*base::ReadFile(Path("data/lineup.json")));
  ASSERT_TRUE(file);
  ASSERT_EQ((*file)["acts"].size(), 1u);
  EXPECT_EQ((*file)["acts"][0]["notes"], "first");
}

// Two screens read the night: the first one's save goes through, the
// second's date and place (typed on what it read before) are refused with
// a sentence and the first one's kept; saved again at the version now,
// they go through.
TEST_F(LineupRoutes, AStaleSaveOfTheNightIsRefused) {
  ASSERT_EQ(Post("/api/lineup/day", {{"date", "2026-09-29"}, {"place", "Main stage"}}).code, 200);
  const std::string read = Do("GET", "/api/changeover").json["day_version"];
  Answer first = Post("/api/lineup/day", {{"date", "2026-09-30"}, {"place", "Tent"}, {"version", read}});
  ASSERT_EQ(first.code, 200) << first.body;
  const std::string now = first.json["state"]["day_version"];
  EXPECT_NE(now, read);

  Answer second = Post("/api/lineup/day", {{"date", "2026-10-01"}, {"place", "Barn"}, {"version", read}});
  EXPECT_EQ(second.code, 409) << second.body;
  EXPECT_EQ(second.json["stale"], true);
  EXPECT_EQ(second.json["error"],
            "The night was changed on another screen: here it is as it is now. Make your change again.");
  EXPECT_EQ(second.json["version"], now);
  EXPECT_EQ(lineup_->Get().first.Date, "2026-09-30");
  EXPECT_EQ(lineup_->Get().first.Place, "Tent");

  Answer again = Post("/api/lineup/day", {{"date", "2026-10-01"}, {"place", "Barn"}, {"version", now}});
  EXPECT_EQ(again.code, 200) << again.body;
  EXPECT_EQ(lineup_->Get().first.Place, "Barn");
}

// A body that holds neither the date nor the place is refused and saves
// nothing; one that leaves out the date keeps it, and an empty date clears
// it.
TEST_F(LineupRoutes, TheNightKeepsWhatABodyLeavesOut) {
  ASSERT_EQ(Post("/api/lineup/day", {{"date", "2026-09-29"}, {"place", "Main stage"}}).code, 200);
  for (const base::Json& body :
       {base::Json::object(), base::Json{{"version", "0123456789abcdef"}}, base::Json{{"when", "2026-10-01"}}}) {
    Answer a = Post("/api/lineup/day", body);
    EXPECT_EQ(a.code, 400) << body.dump();
    EXPECT_EQ(a.json["error"], "the body holds none of \"date\", \"place\": nothing was saved") << body.dump();
  }
  EXPECT_EQ(lineup_->Get().first.Date, "2026-09-29");
  EXPECT_EQ(lineup_->Get().first.Place, "Main stage");

  Answer place = Post("/api/lineup/day", {{"place", "Tent"}});
  ASSERT_EQ(place.code, 200) << place.body;
  EXPECT_EQ(lineup_->Get().first.Date, "2026-09-29");
  EXPECT_EQ(lineup_->Get().first.Place, "Tent");
  Answer date = Post("/api/lineup/day", {{"date", ""}});
  ASSERT_EQ(date.code, 200) << date.body;
  EXPECT_EQ(lineup_->Get().first.Date, "");
  EXPECT_EQ(lineup_->Get().first.Place, "Tent");
}

// Below the band folder is allowed, saved or not; a climb out of it, a link
// out of it and a folder whose name only begins the same are not.
TEST_F(LineupRoutes, WhichBandFilesMayBeAnActs) {
  Write("etc/bands/duo/duo.yaml", kLineupDuo);
  Write("etc/bands-old/x.yaml", kNotABand);
  testkit::TempDir away("away");
  away.Write("x.yaml", kNotABand);
  testkit::TempDir elsewhere("elsewhere");
  const std::string far = elsewhere.Write("x.yaml", kLineupDuo);
  fs::create_directory_symlink(away.Dir(), Bands("out"));
  struct Case {
    std::string file;
    std::string error;  // "" for allowed
  };
  for (const Case& c : std::vector<Case>{
           {Bands("duo/duo.yaml"), ""},
           {Bands("new/unsaved.yaml"), ""},
           {Bands("duo/../duo/duo.yaml"), ""},
           {Bands("../bands-old/x.yaml"), "x.yaml isn't a saved act: import it first"},
           {Path("etc/bands-old/x.yaml"), "x.yaml isn't a saved act: import it first"},
           {Bands("out/x.yaml"), "x.yaml isn't a saved act: import it first"},
           {Bands("../../../etc/x.yaml"), "x.yaml isn't a saved act: import it first"},
           {far, "x.yaml isn't a saved act: import it first"},
       }) {
    base::Error err = MayBeAnActs(c.file);
    EXPECT_EQ(err ? err.Message() : "", c.error) << c.file;
  }
  // The band file in use is a saved act (its folder is searched), so it may
  // be one however it is written.
  EXPECT_FALSE(MayBeAnActs(InUse()));
  EXPECT_FALSE(MayBeAnActs(Bands("../../venue/stage/band.yaml")));
}

TEST_F(LineupRoutes, SavedActsEachOnceAndWhetherCodesWork) {
  Write("etc/bands/duo/duo.yaml", kLineupDuo);
  Write("shows/trio.yaml", "band: Trio\nstage: {width_m: 6, depth_m: 4}\n");
  ASSERT_TRUE(settings_->SaveProfile("Friday", "", nullptr)) << "profile";
  ASSERT_TRUE(settings_->LinkProfile("Friday", {.Backup = "", .BackupName = "", .Band = "../shows/trio.yaml"}));
  ASSERT_TRUE(settings_->SaveProfile("Saturday", "", nullptr));
  ASSERT_TRUE(settings_->LinkProfile("Saturday", {.Backup = "", .BackupName = "", .Band = Bands("duo/duo.yaml")}));
  Answer a = Do("GET", "/api/lineup/saved");
  ASSERT_EQ(a.code, 200) << a.body;
  std::vector<std::string> seen;
  for (const base::Json& act : a.json["acts"]) {
    seen.push_back(act["name"].get<std::string>() + " " + act["file"].get<std::string>() + " " +
                   act.value("setup", std::string("-")));
  }
  // The band folders' files by band name and path, then the profile's own;
  // the one both name is listed once, from the folders.
  const std::string trio = stage::ResolveBandFile("../shows/trio.yaml", Path("etc/config.yaml"));
  EXPECT_EQ(seen, (std::vector<std::string>{"Duo " + Bands("duo/duo.yaml") + " -", "Duo " + InUse() + " -",
                                            "Trio " + trio + " Friday"}));
  EXPECT_EQ(a.json["acts"][0]["musicians"], 1);
  EXPECT_FALSE(a.json["acts"][2].contains("musicians"));
  EXPECT_EQ(a.json["share"], false);
  EXPECT_EQ(a.json["share_note"],
            "Importing by code needs Tovanel connected to cloud.tovanel.app (the Back Panel's Settings): upload the "
            "band file, or pick a saved act.");
  // A profile's band file counts as saved wherever it is.
  EXPECT_FALSE(MayBeAnActs(Path("shows/trio.yaml")));

  StartCloud();
  a = Do("GET", "/api/lineup/saved");
  EXPECT_EQ(a.json["share"], true);
  EXPECT_FALSE(a.json.contains("share_note"));
}

TEST_F(LineupRoutes, AnUploadCheckedThenKept) {
  Lock("/ch/1", "House: lectern");
  const base::Json body{{"source", "upload"}, {"yaml", kVisitor}};
  Answer a = Post("/api/lineup/import", body);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["name"], "Les Élans!");
  EXPECT_EQ(a.json["musicians"], 1);
  ASSERT_EQ(a.json["mapping"]["moves"].size(), 1u) << a.body;
  EXPECT_EQ(a.json["mapping"]["moves"][0]["from_ch"], 1);
  for (const char* key : {"ok", "file", "act", "state", "code", "strips"}) EXPECT_FALSE(a.json.contains(key)) << key;
  EXPECT_FALSE(fs::exists(Path("etc/bands")));

  // A strips file left by an earlier share of the same name goes.
  Write("etc/bands/les-lans.strips.json", R"({"console":"x","channels":[]})");
  Write("etc/bands/les-lans.yaml", "band: earlier\n");
  base::Json keep = body;
  keep["save"] = true;
  a = Post("/api/lineup/import", keep);
  ASSERT_EQ(a.code, 200) << a.body;
  const std::string file = Bands("les-lans.yaml");
  EXPECT_EQ(a.json["file"], file);
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_EQ(a.json["act"]["name"], "Les Élans!");
  EXPECT_EQ(a.json["act"]["kind"], "band");
  EXPECT_EQ(a.json["act"]["band"], file);
  EXPECT_EQ(a.json["state"]["lineup"]["acts"].size(), 1u);
  EXPECT_FALSE(fs::exists(Bands("les-lans.strips.json")));
  // Written as the stage writes band files: the moved channel in it, the
  // one it replaced kept, neither readable by others.
  band::Parsed kept = band::Load(file);
  ASSERT_TRUE(kept.file) << kept.err.Message();
  EXPECT_NE(kept.file->Musicians[0].Sources[0].Channel, 1);
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(Read("etc/bands/les-lans.yaml.bak"), "band: earlier\n");
  EXPECT_EQ(Mode(Bands("les-lans.yaml.bak")), 0640u);
  EXPECT_EQ(Logged("admin: visiting act imported"), 1u);
}

TEST_F(LineupRoutes, TheNameAndAHeldPlace) {
  const changeover::Act held = Put({.Name = "Support", .Start = "20:00", .Notes = "own backline"});
  // A name of spaces falls back to the band file's.
  Answer a = Post("/api/lineup/import",
                  {{"source", "upload"}, {"yaml", kVisitor}, {"name", "   "}, {"act", held.ID}, {"save", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["act"]["id"], held.ID);
  EXPECT_EQ(a.json["act"]["name"], "Les Élans!");
  EXPECT_EQ(a.json["act"]["start"], "20:00");
  EXPECT_EQ(a.json["act"]["notes"], "own backline");
  EXPECT_EQ(a.json["act"]["band"], Bands("les-lans.yaml"));
  // Into the same act again, under another name: the act keeps its own.
  a = Post("/api/lineup/import",
           {{"source", "upload"}, {"yaml", kVisitor}, {"name", "Élans"}, {"act", held.ID}, {"save", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["act"]["name"], "Les Élans!");
  EXPECT_EQ(a.json["act"]["band"], Bands("lans.yaml"));
  // An act that isn't on the line-up: a new one.
  a = Post("/api/lineup/import",
           {{"source", "upload"}, {"yaml", kVisitor}, {"name", "!!!"}, {"act", "0123456789"}, {"save", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_NE(a.json["act"]["id"], "0123456789");
  EXPECT_EQ(a.json["act"]["band"], Bands("act.yaml"));
  EXPECT_EQ(lineup_->Get().first.Acts.size(), 2u);
}

TEST_F(LineupRoutes, AnImportRefused) {
  Write("etc/bands-old/x.yaml", kNotABand);
  struct Case {
    base::Json body;
    int code;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"source", "mail"}}, 422, "upload a band file or pick a saved act"},
           {{{"source", "saved"}, {"file", ""}}, 422, "upload a band file or pick a saved act"},
           {{{"source", "saved"}, {"file", Bands("../bands-old/x.yaml")}},
            422,
            "x.yaml isn't a saved act: import it first"},
           {{{"source", "upload"}, {"yaml", "band: [\n"}}, 422, ""},
           {{{"source", "code"}, {"code", "ABCD-EF23"}},
            503,
            "Importing by code needs Tovanel connected to cloud.tovanel.app: upload the band file instead."},
       }) {
    Answer a = Post("/api/lineup/import", c.body);
    EXPECT_EQ(a.code, c.code) << c.body.dump() << a.body;
    if (!c.error.empty()) {
      EXPECT_EQ(a.json["error"], c.error);
    }
    if (c.code == 422) {
      EXPECT_TRUE(a.json["problems"].is_array() && !a.json["problems"].empty()) << a.body;
      EXPECT_FALSE(a.json["problems"][0].get<std::string>().starts_with("band file: ")) << a.body;
    }
  }
  // Kept on a locked rack: refused; only checked: answered.
  locked_ = true;
  const base::Json body{{"source", "upload"}, {"yaml", kVisitor}};
  EXPECT_EQ(Post("/api/lineup/import", body).code, 200);
  base::Json keep = body;
  keep["save"] = true;
  Answer a = Post("/api/lineup/import", keep);
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["show_mode"], true);
  locked_ = false;
  // Without a configuration there is no band folder to keep it in.
  with_config_ = false;
  Rebuild();
  a = Post("/api/lineup/import", keep);
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "importing needs a config file to keep band files beside");
  EXPECT_EQ(lineup_->Get().first.Acts.size(), 0u);
}

TEST_F(LineupRoutes, ASavedActImported) {
  Write("etc/bands/duo/duo.yaml", kLineupDuo);
  Answer a = Post("/api/lineup/import", {{"source", "saved"}, {"file", Bands("duo/duo.yaml")}, {"save", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["name"], "Duo");
  EXPECT_EQ(a.json["file"], Bands("duo.yaml"));
  EXPECT_FALSE(a.json.contains("strips"));
}

// A share brings its band file without contact details, and its channel
// strips, renumbered onto the channels the act was given.
TEST_F(LineupRoutes, AShareByCode) {
  StartCloud();
  Rebuild();
  Lock("/ch/1", "House: lectern");
  const std::string code = Share(kVisitor, R"({"console":"WING S-1","channels":[)"
                                           R"({"source":"Vox","ch":1,"values":{"eq/1g":4.5}},)"
                                           R"({"source":"Gtr","ch":2,"values":{"in/set/trim":6}}]})");
  ASSERT_FALSE(code.empty());
  Answer a = Post("/api/lineup/import", {{"source", "code"}, {"code", code}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["code"], code);
  EXPECT_TRUE(a.json["expires"].is_string());
  EXPECT_EQ(a.json["strips"], 2);
  a = Post("/api/lineup/import", {{"source", "code"}, {"code", code}, {"save", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  const std::string file = Bands("les-lans.yaml");
  EXPECT_EQ(Read("etc/bands/les-lans.yaml").find("kim@elans.example"), std::string::npos)
      << Read("etc/bands/les-lans.yaml");
  auto strips = band::ReadStrips(file);
  ASSERT_TRUE(strips);
  band::Parsed kept = band::Load(file);
  ASSERT_TRUE(kept.file);
  ASSERT_EQ(strips->Channels.size(), 2u);
  for (const band::StripChannel& ch : strips->Channels) {
    const auto& sources = kept.file->Musicians[0].Sources;
    const auto& source = sources[ch.Source == "Vox" ? 0 : 1];
    EXPECT_EQ(ch.Source, source.Name);
    EXPECT_EQ(ch.Ch, source.Channel) << ch.Source << " follows its source";
  }
  EXPECT_NE(kept.file->Musicians[0].Sources[0].Channel, 1) << "the house's channel 1 is locked";

  a = Post("/api/lineup/import", {{"source", "code"}, {"code", "ZZZZ-ZZZZ"}});
  EXPECT_EQ(a.code, 422) << a.body;
  EXPECT_TRUE(a.json["problems"].is_array());
  a = Post("/api/lineup/import", {{"source", "code"}, {"code", "nope"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "\"nope\" isn't a share code");
}

TEST_F(LineupRoutes, AnActPutOnStage) {
  const changeover::Act held = Put({.Name = "Held"});
  Answer a = Post("/api/lineup/stage", {{"id", held.ID}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "that act has no band file yet: import one");
  a = Post("/api/lineup/import", {{"source", "upload"}, {"yaml", kVisitor}, {"act", held.ID}, {"save", true}});
  ASSERT_EQ(a.code, 200) << a.body;
  a = Post("/api/lineup/stage", {{"id", held.ID}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["file"], Bands("les-lans.yaml"));
  EXPECT_EQ(svc_->File(), Bands("les-lans.yaml"));
  EXPECT_NE(Read("etc/config.yaml").find("bands/les-lans.yaml"), std::string::npos) << Read("etc/config.yaml");
  locked_ = true;
  EXPECT_EQ(Post("/api/lineup/stage", {{"id", held.ID}}).code, 409);
}

TEST_F(LineupRoutes, TheActsStripsOnTheConsole) {
  // No strips beside the band file in use: the band's name, nothing else.
  Answer a = Do("GET", "/api/lineup/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"band", "Duo"}, {"channels", base::Json::array()}, {"changes", 0}}));
  a = Post("/api/lineup/strips", {{"expect", 0}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("entry"));

  ASSERT_FALSE(band::SaveStrips(
      InUse(), band::Strips{.Console = "x", .Channels = {{.Source = "Vox", .Ch = 1, .Values = {{"eq/1g", 4.5}}}}}));
  a = Do("GET", "/api/lineup/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["channels"].size(), 1u) << a.body;
  EXPECT_EQ(a.json["changes"], 1);
  EXPECT_EQ(a.json["channels"][0]["parts"], base::Json::array({"EQ"}));
  EXPECT_TRUE(a.json["line"].is_string());
  const std::string token = a.json["token"];

  // A count or a token the page didn't see: refused with the state now.
  for (const base::Json& body :
       {base::Json{{"expect", 2}, {"token", token}}, base::Json{{"expect", 1}, {"token", "000000000000"}}}) {
    Answer stale = Post("/api/lineup/strips", body);
    EXPECT_EQ(stale.code, 409) << body.dump();
    EXPECT_EQ(stale.json["error"], "The console changed since you looked: check again.");
    EXPECT_EQ(stale.json["state"]["changes"], 1);
  }
  a = Post("/api/lineup/strips", {{"expect", 1}, {"token", token}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_TRUE(a.json["entry"]["id"].is_number());
  EXPECT_EQ(a.json["state"]["changes"], 0);
  EXPECT_EQ(a.json["state"]["channels"][0]["changes"], 0) << "now the same as the console";
  EXPECT_EQ(SimText("/ch/1/eq/1g"), "4.5");
  const auto log = lineup_->Get().first.Log;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Kind, "strips");
  EXPECT_EQ(log[0].Text, "Duo: channel strips from their share put on (1 settings)");
  EXPECT_EQ(log[0].Entry, a.json["entry"]["id"].get<int64_t>());
  EXPECT_EQ(Logged("admin: imported strips applied"), 1u);
  // Applied from another page meanwhile: the count this one saw is stale.
  EXPECT_EQ(Post("/api/lineup/strips", {{"expect", 1}, {"token", token}}).code, 200)
      << "nothing left to change answers ok";

  // A locked channel is listed with why, and left alone.
  Lock("/ch/1", "House: lectern");
  ASSERT_FALSE(band::SaveStrips(
      InUse(), band::Strips{.Console = "x", .Channels = {{.Source = "Vox", .Ch = 1, .Values = {{"eq/1g", -3}}}}}));
  a = Do("GET", "/api/lineup/strips");
  EXPECT_EQ(a.json["changes"], 0);
  EXPECT_EQ(a.json["channels"][0]["locked"], 1);
  EXPECT_NE(a.json["channels"][0]["why"].get<std::string>().find("House: lectern"), std::string::npos);
}

// Strips the console took but didn't read back are put on: 200 with their
// entry and what is unsure as the warning, the entry journalled unconfirmed
// and noted in the night's log, the console holding them; refused, they
// would be put on again.
TEST_F(LineupRoutes, StripsTheConsoleTookButDidntConfirmArePutOn) {
  ASSERT_FALSE(band::SaveStrips(
      InUse(), band::Strips{.Console = "x", .Channels = {{.Source = "Vox", .Ch = 1, .Values = {{"eq/1g", 4.5}}}}}));
  Answer a = Do("GET", "/api/lineup/strips");
  ASSERT_EQ(a.json["changes"], 1) << a.body;
  const size_t entries = journal_->Size();
  quiet_->armed = true;
  a = Post("/api/lineup/strips", {{"expect", 1}, {"token", a.json["token"]}});
  quiet_->Answer();
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["entry"]["id"].is_number()) << a.body;
  const int64_t id = a.json["entry"]["id"];
  EXPECT_EQ(a.json["warning"],
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(id) + " in the history)");
  EXPECT_EQ(SimText("/ch/1/eq/1g"), "4.5");
  ASSERT_EQ(journal_->Size(), entries + 1);
  auto entry = journal_->Get(id);
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->Changes.size(), 1u);
  EXPECT_TRUE(entry->Changes[0].Unconfirmed);
  const auto log = lineup_->Get().first.Log;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Text, "Duo: channel strips from their share put on (1 settings)");
  EXPECT_EQ(log[0].Entry, id);
  EXPECT_EQ(Logged("admin: imported strips applied"), 1u);
}

// An act's EQ at 250 Hz: the console keeps it on its own step (249.98), so
// after one "put on" the strips match, and the next finds nothing to put on
// and journals nothing. An EQ model the console doesn't have is never
// written: it is named once, in the strips' notes.
TEST_F(LineupRoutes, ImportedStripsSettleOnTheConsolesStep) {
  ASSERT_FALSE(band::SaveStrips(
      InUse(),
      band::Strips{
          .Console = "x",
          .Channels = {{.Source = "Vox", .Ch = 1, .Values = {{"eq/1f", 250}, {"eq/1g", -3}, {"eq/mdl", "PEQ"}}}}}));
  Answer a = Do("GET", "/api/lineup/strips");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["changes"], 2) << a.body;
  ASSERT_EQ(a.json["notes"].size(), 1u) << a.body;
  EXPECT_EQ(a.json["notes"][0],
            "Channel 1 (Vox), eq/mdl: \"PEQ\" isn't one the console has (STD, SOUL, E88, E84, F110, PULSAR or "
            "MACH4), so it stays as it is.");
  a = Post("/api/lineup/strips", {{"expect", 2}, {"token", a.json["token"]}});
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_TRUE(a.json["entry"]["id"].is_number()) << a.body;
  EXPECT_FALSE(a.json["state"].contains("kept")) << a.body;
  EXPECT_EQ(a.json["state"]["changes"], 0) << a.body;
  EXPECT_FALSE(a.json["state"].contains("line")) << a.body;
  const std::string held = SimText("/ch/1/eq/1f");
  EXPECT_NE(held, "250") << "the console keeps its own step";
  EXPECT_EQ(held.substr(0, 5), "249.9") << held;
  EXPECT_EQ(SimText("/ch/1/eq/mdl"), "STD");

  const size_t entries = journal_->Size();
  a = Do("GET", "/api/lineup/strips");
  EXPECT_EQ(a.json["changes"], 0) << a.body;
  a = Post("/api/lineup/strips", {{"expect", 0}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_FALSE(a.json.contains("entry")) << a.body;
  EXPECT_EQ(journal_->Size(), entries);
}

}  // namespace
}  // namespace tovanel::changeover::web
