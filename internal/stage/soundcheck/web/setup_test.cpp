// The hookup, virtual soundcheck and sound tech routes on a route table of
// their own, with a band file in a temporary folder and console values the
// test sets (no console to write to).

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/web/route_test.h"
#include "internal/state/cache.h"

namespace tovanel::stage::soundcheck::web {
namespace {

// The context is empty, so Stage is null, and each of the seven routes must give the answer for a
// missing stage. TechRemove hands that null to ShowMode before StageOr404 sees it, so its entry
// also requires ShowMode to accept a null service.
TEST(SetupRoutesBare, EachNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/hookup"},
                                                     {"GET", "/api/stage/vsc"},
                                                     {"POST", "/api/stage/vsc"},
                                                     {"POST", "/api/stage/inputs"},
                                                     {"GET", "/api/stage/tech"},
                                                     {"POST", "/api/stage/tech"},
                                                     {"POST", "/api/stage/tech/remove"}});
}

using admin::kit::Answer;

// Runs the routes over console values the tests fill in by hand. A request reaches them through
// svc_, whose Assistant is change_, whose Cache is cache_, so a Put is seen by the next request.
class SetupRoutes : public stage::web::RouteTest {
 protected:
  void SetUp() override {
    change_->Cache = cache_;
    svc_->Assistant = change_;
    // The lambda reads locked_ at each call instead of copying it here, so a test can turn show
    // mode on and off between requests without building the routes again.
    svc_->RackLocked = [this] { return locked_; };
    Build();
  }
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    // LiveWhy stays an empty function, as none of the handlers asked here calls it.
    return Register({.Stage = std::move(stage), .Log = log_});
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Two sources, on channels 1 and 2, and no tech. The sheet's total of 2, the two tracks of the
  // virtual soundcheck and the null tech in SoundTech all follow from this text.
  void Band() {
    UseBand("band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
            "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
            "  - {name: Bo, sources: [{name: Bass, kind: di, port: A.2, channel: 2}]}\n");
  }
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

TEST_F(SetupRoutes, HookupSheet) {
  // Asked before Band(), so HookupOf itself fails and the handler passes its error on through
  // Fail.
  Answer a = Do("GET", "/api/stage/hookup");
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "no band file is set: choose one under Settings → Band");
  Band();
  a = Do("GET", "/api/stage/hookup");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["band"], "Duo");
  EXPECT_EQ(a.json["total"], 2);
  EXPECT_EQ(a.json["inputs"][0]["id"], "Vox@A.1");
  // An empty object and an empty array, not null: a page can walk both without testing for them
  // first.
  EXPECT_EQ(a.json["checked"], base::Json::object());
  EXPECT_EQ(a.json["conflicts"], base::Json::array());
}

TEST_F(SetupRoutes, VirtualSoundcheckWithoutAndWithTheCard) {
  Band();
  Answer a = Do("GET", "/api/stage/vsc");
  EXPECT_EQ(a.code, 404);
  // The whole body is compared because VSCView answers this one error itself, with no_card beside
  // the message. SetInputs below meets the same error but goes through Fail, hence 422 and not
  // 404.
  EXPECT_EQ(a.json, (base::Json{{"error", "virtual soundcheck needs a WING-LIVE card in the console"}, {"no_card", true}}));
  a = Post("/api/stage/inputs", {{"alt", true}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "virtual soundcheck needs a WING-LIVE card in the console");

  Put("/cards/$type", std::string("WLIVE"));
  // Patches each channel to the port the band file gives it: channel 1 to A.1, channel 2 to A.2.
  for (int ch : {1, 2}) {
    Put("/ch/" + std::to_string(ch) + "/in/conn/grp", std::string("A"));
    Put("/ch/" + std::to_string(ch) + "/in/conn/in", static_cast<double>(ch));
  }
  a = Do("GET", "/api/stage/vsc");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["tracks"].size(), 2u);
  EXPECT_EQ(a.json["rectracks"], "8");
  // Kept from the reviewed plan so that the applies below can differ from it in one respect at a
  // time.
  const auto n = static_cast<int64_t>(a.json["changes"].size());
  const std::string token = a.json["token"].get<std::string>();

  locked_ = true;
  // The body can't be parsed, so a 409 here shows that the lock was looked at before any parsing.
  EXPECT_EQ(PostText("/api/stage/vsc", "not json").code, 409) << "show mode comes before the body";
  EXPECT_EQ(PostText("/api/stage/inputs", "not json").code, 409);
  locked_ = false;

  // The same count with another plan's token, and another count: stale.
  for (const base::Json& body : {base::Json{{"expect", n}, {"token", "000000000000"}}, base::Json{{"expect", n + 1}}}) {
    // The first body has the right count and fails on its token. The second sends no token, so the
    // count alone is checked, and n + 1 is one too many.
    a = Post("/api/stage/vsc", body);
    EXPECT_EQ(a.code, 409) << body.dump();
    EXPECT_EQ(a.json["error"], "the console or band file changed since you looked: review the changes again");
    // Nothing was applied in between, so the plan returned with the refusal is still the one first
    // read, down to its token.
    EXPECT_EQ(a.json["plan"]["token"], token);
  }
}

// A set-up that leaves a field out keeps what the band file gives the tech,
// where one field alone was refused for want of what they hear or of
// stereo; null or [] takes the outputs away. Which side each kept output
// carries is read from the console, which carries it already.
TEST_F(SetupRoutes, SoundTechKeepsWhatIsLeftOut) {
  const std::string band =
      "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
      "tech: {name: Sam, hears: main, phones: true, outputs: [AUX.1, AUX.2], via: wireless in-ears}\n";
  UseBand(band);
  // Read back as text, so the comparisons below also catch a save that only reorders or reformats
  // the file.
  const std::string before = *base::ReadFile(Path("band.yaml"));
  // The console is set to what the band file asks for, solos in the headphones and both outputs on
  // the monitor feed, so that a kept field has nothing to change. Only the second output's side is
  // left for the loop.
  Put("/cfg/mon/1/src", std::string("MAIN.1"));
  Put("/cfg/solo/mon", std::string("PH"));
  Put("/io/out/AUX/1/grp", std::string("MON"));
  Put("/io/out/AUX/1/in", 1.0);
  Put("/io/out/AUX/2/grp", std::string("MON"));

  // Each body names one field the file already has. In the last, the null stereo counts as left
  // out, because the handler sets Keep.Stereo for null as well as for a missing key.
  const base::Json bodies[] = {
      {{"name", "Sam"}}, {{"hears", "main"}}, {{"via", "wireless in-ears"}}, {{"outputs", {"AUX.1", "AUX.2"}}},
      {{"stereo", nullptr}, {"via", "wireless in-ears"}},
  };
  for (double side : {1.0, 2.0}) {  // the same feed on both, then left and right
    Put("/io/out/AUX/2/in", side);
    for (const base::Json& body : bodies) {
      Answer a = Post("/api/stage/tech?preview=1", body);
      ASSERT_EQ(a.code, 200) << body.dump() << ": " << a.body;
      EXPECT_EQ(a.json["plan"]["changes"], base::Json::array()) << body.dump() << " on side " << side;
      // The preview's token goes back with a count of 0, matching the empty list of changes, so
      // the apply isn't stale.
      base::Json save = body;
      save["expect"] = 0;
      save["token"] = a.json["plan"]["token"];
      a = Post("/api/stage/tech", save);
      ASSERT_EQ(a.code, 200) << body.dump() << ": " << a.body;
      EXPECT_EQ(*base::ReadFile(Path("band.yaml")), before) << body.dump() << " on side " << side;
    }
  }

  // One field changed: that field alone.
  Answer a = Post("/api/stage/tech", {{"via", "a headphone amp"}, {"expect", 0}});
  // No token was sent: the count of 0 is enough, since the console still carries both outputs from
  // the loop's last round.
  ASSERT_EQ(a.code, 200) << a.body;
  auto file = svc_->Load();
  ASSERT_TRUE(file && file->Tech) << a.body;
  // Comparing the whole object shows that phones survived, though no request can name it, and that
  // no stereo or path was written into the file.
  EXPECT_EQ(base::Json(*file->Tech), (base::Json{{"name", "Sam"},
                                                 {"hears", "main"},
                                                 {"phones", true},
                                                 {"outputs", {"AUX.1", "AUX.2"}},
                                                 {"via", "a headphone amp"}}));

  // Both rounds are previews, so the second starts from the same band file as the first.
  for (const base::Json& none : {base::Json(nullptr), base::Json::array()}) {
    a = Post("/api/stage/tech?preview=1", {{"outputs", none}});
    ASSERT_EQ(a.code, 200) << a.body;
    // The default makes a missing key, null and [] pass alike, as each of them is empty.
    EXPECT_TRUE(a.json["plan"]["tech"].value("outputs", base::Json()).empty()) << none.dump() << a.body;
    EXPECT_EQ(a.json["plan"]["tech"]["name"], "Sam") << a.body;
  }

  // Without a tech in the band file, what is left out is theirs to say;
  // a body of none of the fields is refused naming them.
  UseBand("band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
          "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n");
  const std::string bare = *base::ReadFile(Path("band.yaml"));
  struct Refused {
    base::Json body;
    int code;
    std::string error;
  };
  // The order matters: with both missing, the name is asked for first, and hears only once there
  // is a name. The third body holds just expect and token, which aren't among the keys
  // ChangePrelude is given, so it fails with 400 before SetTech is called.
  const Refused refusals[] = {
      {{{"hears", "main"}}, 422, "give the sound tech a name (up to 40 characters)"},
      {{{"name", "Sam"}}, 422, "hears: say whether they hear their own mix (mix) or the main mix (main)"},
      {{{"expect", 0}, {"token", "000000000000"}},
       400,
       R"(the body holds none of "name", "hears", "path", "outputs", "stereo", "start_mix", "via": nothing was saved)"},
  };
  for (const Refused& r : refusals) {
    a = Post("/api/stage/tech", r.body);
    EXPECT_EQ(a.code, r.code) << r.body.dump() << ": " << a.body;
    EXPECT_EQ(a.json["error"], r.error) << r.body.dump();
  }
  // Checked once after the loop: had any of the three refusals saved something, the text would
  // differ.
  EXPECT_EQ(*base::ReadFile(Path("band.yaml")), bare);
}

TEST_F(SetupRoutes, SoundTech) {
  Band();
  Put("/cfg/mon/1/src", std::string("MAIN.1"));
  // Solos start on the speakers, unlike in the test above, so setting up the tech has real changes
  // to plan.
  Put("/cfg/solo/mon", std::string("SPK"));
  Answer a = Do("GET", "/api/stage/tech");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["tech"], nullptr);
  EXPECT_EQ(a.json["console"]["phones_plays"], "main 1");
  EXPECT_EQ(a.json["console"]["outputs"].size(), 16u);

  const base::Json req{{"name", "Sam"}, {"hears", "main"}, {"outputs", {"AUX.1"}}};
  locked_ = true;
  // TechSet passes !preview to ChangePrelude, which is why the lock stops the save below but not
  // this.
  a = Post("/api/stage/tech?preview=1", req);
  ASSERT_EQ(a.code, 200) << "a preview is never refused for show mode";
  // With a single output and no side given, AUX.1 gets the left one.
  EXPECT_EQ(a.json["plan"]["lines"],
            (base::Json{"Solos play in the headphones", "Aux out 1 carries the headphone feed (left)"}));
  EXPECT_EQ(Post("/api/stage/tech", req).json["show_mode"], true);
  EXPECT_EQ(Post("/api/stage/tech/remove", base::Json::object()).code, 409);
  locked_ = false;

  a = Post("/api/stage/tech?preview=1", {{"name", ""}, {"hears", "main"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "give the sound tech a name (up to 40 characters)");

  base::Json stale = req;
  // The plan has three changes, so a count of 0 is refused and the plan comes back for another
  // look.
  stale["expect"] = 0;
  a = Post("/api/stage/tech", stale);
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["plan"]["changes"].size(), 3u);

  // No tech was ever saved in this test, as the requests before were previews or refused, so
  // removing one that isn't there must succeed.
  EXPECT_EQ(Post("/api/stage/tech/remove", base::Json::object()).code, 200);
}

}  // namespace
}  // namespace tovanel::stage::soundcheck::web
