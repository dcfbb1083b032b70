// The engineer's handoff routes on a route table of their own: links in a
// store in a temporary folder, changes through a change service over a
// console held in a map, journalled in memory.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/assistant/fakeconsole_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/paper_test_tools.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/handoff/store.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/stageweb/handoff.h"
#include "internal/stageweb/routes_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stageweb {
namespace {

using json = base::Json;

// Drives the engineer's handoff routes from request to console without a running server. SetUp
// puts the same levels in a fake console and a cache, joins them to a change service with a
// journal, and registers the routes on a table of the fixture's own. Tests post JSON through Post,
// HandOff and Tap, then check the answer, the link store and the console's values. The store is
// shared with the routes, so a test can read or add links directly. Two plain tests at the end
// check the channel choices and the link's view on data made by hand.
class Engineer : public testkit::TempDirTest {
 protected:
  // The starting levels are what later numbers are measured from: the main at 0 dB, channels 1 to
  // 10 at -10 dB, nothing muted. Channels are named Ch1 to Ch10, so "/ch/99" can stand for one
  // that doesn't exist.
  void SetUp() override {
    std::vector<std::pair<std::string, osc::Value>> values = {{"/main/1/fdr", 0.0f}, {"/main/1/mute", int32_t{0}}};
    for (int ch = 1; ch <= 10; ++ch) {
      std::string p = "/ch/" + std::to_string(ch);
      values.push_back({p + "/fdr", -10.0f});
      values.push_back({p + "/mute", int32_t{0}});
      values.push_back({p + "/name", std::string("Ch") + std::to_string(ch)});
    }
    // Console and cache must start out equal, or a level read from one would disagree with a
    // change made on the other.
    for (const auto& [path, v] : values) {
      console_->Put(path, v);
      cache_->Set(path, v, "", "dump");
    }
    change_->Cache = cache_;
    change_->Console = console_;
    change_->Journal = *assistant::OpenJournal("");
    change_->Settle = std::chrono::milliseconds(1);
    svc_->Assistant = change_;
    links_->File = Path("handoffs.json");
    srv_.Handoffs = links_;
    table_ = std::make_shared<httpd::Router>();
    // Apart from the stage, the pages have no collaborators: no cue list, rooms, announcement or
    // texting. Several tests count on those being absent.
    HandoffPages p = pages_;
    p.Stage = svc_;
    HandoffRoutes(p)(srv_, *table_);
  }
  Answer Post(std::string_view target, const json& body) { return Ask(*table_, "POST", target, body.dump()); }
  // The name and the main are fixed, so expected counts include one level for the main, and
  // refusal texts can name Ana Lee.
  Answer HandOff(json channels) {
    return Post("/api/handoff", {{"volunteer", "Ana Lee"}, {"main", true}, {"channels", std::move(channels)}});
  }
  // A tap of the link's phone.
  Answer Tap(const std::string& token, const json& body) {
    clock_.Advance(std::chrono::seconds(1));
    return Post("/api/h/" + token + "/do", body);
  }
  // The console's value at path now.
  double Now(const std::string& path) {
    // Reads through the change service, as the handlers' changes go. A failed read or a value that
    // isn't a number gives -999, far from the levels used here, so a comparison with it fails too.
    auto v = change_->Read(assistant::Context(), path);
    EXPECT_TRUE(v) << path;
    return v ? state::Number(v->Raw).value_or(-999) : -999;
  }

  base::FakeClock clock_;
  admin::Server srv_;
  HandoffPages pages_;
  // Held by the fixture and by srv_, so a link created here directly is seen by the routes, and
  // one made by a route can be looked up here.
  std::shared_ptr<handoff::Store> links_ = std::make_shared<handoff::Store>();
  std::shared_ptr<assistant::FakeConsole> console_ = std::make_shared<assistant::FakeConsole>();
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

// Each refusal comes before the next one is looked at, and none stores a link.
TEST_F(Engineer, HandingOffRefusesInOrder) {
  // Eight good channels and one unknown: too many and wrong at once, which shows which check comes
  // first.
  json nine = json::array();
  for (int ch = 1; ch <= 8; ++ch) nine.push_back("/ch/" + std::to_string(ch));
  nine.push_back("/ch/99");
  // The first row has three faults and is refused for the count. The second keeps the unknown
  // channel and the short number, and the channel is named. The third keeps just the number. The
  // last has a name made of spaces.
  struct Row {
    json body;
    int code;
    std::string error;
  } rows[] = {
      {{{"volunteer", "Ana"}, {"channels", nine}, {"phone", "12"}},
       400,
       "choose up to 8 channels: the page is for small changes"},
      {{{"volunteer", "Ana"}, {"channels", {"/ch/1", "/ch/99"}}, {"phone", "12"}}, 422, "/ch/99 isn't a named channel"},
      {{{"volunteer", "Ana"}, {"channels", {"/ch/1"}}, {"phone", "12"}},
       422,
       "\"12\" doesn't look like a mobile number: use the full number, with + and the country code outside North "
       "America"},
      {{{"volunteer", "  "}, {"channels", {"/ch/1"}}}, 422, "give their name: it goes in the undo history"},
  };
  for (const auto& row : rows) {
    Answer a = Post("/api/handoff", row.body);
    EXPECT_EQ(a.code, row.code) << row.body.dump();
    EXPECT_EQ(a.json["error"], row.error) << row.body.dump();
  }
  EXPECT_TRUE(links_->Active("show").empty());
  // Taking "/ch/99" out leaves exactly eight, so the limit itself is allowed.
  nine.erase(nine.end() - 1);
  EXPECT_EQ(HandOff(nine).code, 200) << "eight are fine";
}

TEST_F(Engineer, TheGrantFromTheChoices) {
  Answer one = HandOff({"/ch/3"});
  ASSERT_EQ(one.code, 200) << one.body;
  EXPECT_EQ(one.json["locked"], false) << "no rack lock";
  auto [l1, found1] = links_->Get(one.json["link"]["token"].get<std::string>());
  ASSERT_TRUE(found1);
  EXPECT_EQ(l1.Grant.Levels.size(), 2u) << "the main first, then the channel";
  EXPECT_EQ(l1.Grant.Levels[0], (handoff::Level{.Path = "/main/1/fdr", .Label = "Main", .Base = 0, .Step = 2}));
  // Base is the fader's level at the moment of handing off, -10 from SetUp, and Step is the dB of
  // one tap.
  EXPECT_EQ(l1.Grant.Levels[1], (handoff::Level{.Path = "/ch/3/fdr", .Label = "Ch3", .Base = -10, .Step = 2}));
  // Just the channel gets a mute; the main can be moved but not silenced.
  EXPECT_EQ(l1.Grant.Mutes, (std::vector<handoff::Mute>{{.Path = "/ch/3/mute", .Label = "Ch3"}}));
  EXPECT_TRUE(l1.Grant.Balance.empty()) << "one channel has nothing to balance against";
  EXPECT_EQ(l1.Grant.Feedback, "/main/1/fdr");
  EXPECT_FALSE(l1.Grant.Cues) << "no cue list on this engine";

  Answer two = HandOff({"/ch/5", "/ch/2"});
  ASSERT_EQ(two.code, 200);
  auto [l2, found2] = links_->Get(two.json["link"]["token"].get<std::string>());
  // The balance set keeps the order of the request, 5 before 2, and leaves out the main.
  EXPECT_EQ(l2.Grant.Balance, (std::vector<std::string>{"/ch/5/fdr", "/ch/2/fdr"}));
  EXPECT_FALSE(links_->Lookup(l1.Token)) << "a second handoff ends the first";
  // With the main at 0 dB this allows -6 to +6, three taps either way; a channel that starts at
  // -10 may go from -16 to -4.
  EXPECT_EQ(two.json["link"]["can"][0], "Make it louder or quieter: 2 dB a tap, up to 6 dB either way");
  EXPECT_EQ(two.json["link"]["can"][1],
            "Ch5: up or down, up to 6 dB either way; at the top, the other channels go down instead");
  EXPECT_FALSE(two.json["link"].contains("grant"));
}

TEST_F(Engineer, ANumberWithoutTextingSaysSo) {
  Answer blank = Post("/api/handoff", {{"volunteer", "Ana"}, {"phone", "   "}});
  EXPECT_FALSE(blank.json.contains("text_error")) << "spaces are no number";
  // The handoff itself succeeds, with no channels named; the text that couldn't go out is reported
  // beside the link instead of failing the request.
  Answer a = Post("/api/handoff", {{"volunteer", "Ana"}, {"phone", "+44 7700 900123"},
                                   {"base", "http://192.168.1.20:8089"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["text_error"], "texting isn't set up");
  EXPECT_EQ(a.json["texting_setup"], true);
}

TEST_F(Engineer, TakeBackThenUndoChecksEveryIdFirst) {
  Answer made = HandOff({"/ch/1", "/ch/2"});
  std::string token = made.json["link"]["token"];
  // Two taps of 2 dB take the main from 0 to 4, and the mute makes a third change. Each tap is an
  // entry of its own, hence the three entries below.
  ASSERT_EQ(Tap(token, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}).code, 200);
  ASSERT_EQ(Tap(token, {{"do", "level"}, {"path", "/main/1/fdr"}, {"dir", 1}}).code, 200);
  ASSERT_EQ(Tap(token, {{"do", "mute"}, {"path", "/ch/1/mute"}, {"on", true}}).code, 200);
  EXPECT_NEAR(Now("/main/1/fdr"), 4, 0.01);

  // No token is sent: the handoff that is active is the one taken back, so a second call finds
  // none.
  Answer back = Post("/api/handoff/takeback", json::object());
  ASSERT_EQ(back.code, 200) << back.body;
  EXPECT_TRUE(back.json["link"].contains("revoked"));
  ASSERT_EQ(back.json["entries"].size(), 3u);
  EXPECT_EQ(Post("/api/handoff/takeback", json::object()).json,
            json({{"error", "there's no handoff to take back"}}));

  // Another person's change among good ids undoes nothing.
  handoff::Link other = links_->Create({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}}, "").first;
  // Made through the change service as the helper, so the journal holds an entry that belongs to
  // another link.
  change_->As(other.Actor()).Set(assistant::Context(), "Helper, Cy: down", {{.Path = "/ch/9/fdr", .Value = -20.0}});
  // The newest entry comes first, so this is the helper's change just made.
  auto theirs = change_->Journal->Entries(1).front();
  int64_t mine = back.json["entries"][0]["id"];
  // One good id and one of the helper's, with "all" set as well: the whole request is refused
  // before the good id is undone.
  Answer stranger = Post("/api/handoff/undo", {{"token", token}, {"ids", {mine, theirs.ID}}, {"all", true}});
  EXPECT_EQ(stranger.code, 403);
  EXPECT_EQ(stranger.json["error"], fmt::format("change {} isn't one of Ana Lee's", theirs.ID));
  EXPECT_NEAR(Now("/main/1/fdr"), 4, 0.01) << "nothing undone";

  // Without ids or "all" nothing is undone; the answer lists what still stands. The link was taken
  // back above, yet its token still works for undoing.
  Answer none = Post("/api/handoff/undo", {{"token", token}});
  EXPECT_EQ(none.json["results"], json::array());
  EXPECT_EQ(none.json["entries"].size(), 3u);

  // Undoing all three takes the main from 4 back to 0 and opens channel 1 again, which leaves no
  // entry standing.
  Answer all = Post("/api/handoff/undo", {{"token", token}, {"all", true}});
  ASSERT_EQ(all.code, 200) << all.body;
  EXPECT_EQ(all.json["results"].size(), 3u);
  EXPECT_EQ(all.json["entries"], json::array());
  EXPECT_NEAR(Now("/main/1/fdr"), 0, 0.01) << "back before the first move";
  EXPECT_EQ(Now("/ch/1/mute"), 0);
  EXPECT_EQ(Post("/api/handoff/undo", {{"token", "nope"}}).json, json({{"error", "no such handoff"}}));
}

TEST_F(Engineer, RevokeAndTheLinkSummary) {
  Answer made = HandOff({"/ch/1", "/ch/2", "/ch/3"});
  std::string token = made.json["link"]["token"];
  EXPECT_EQ(Post("/api/handoff/revoke", {{"token", token}}).json, json({{"ok", true}}));
  EXPECT_EQ(Post("/api/handoff/revoke", {{"token", token}}).json, json({{"ok", true}})) << "twice is fine";
  Answer unknown = Post("/api/handoff/revoke", {{"token", "nope"}});
  EXPECT_EQ(unknown.code, 404);
  EXPECT_EQ(unknown.json["error"], "this link has expired or been taken back: ask for a new one");

  Answer sum = Ask(*table_, "GET", "/api/handoff/link?token=" + token);
  ASSERT_EQ(sum.code, 200) << sum.body;
  // The summary gives counts and flags, not paths. Four levels are the main and three channels;
  // the three mutes are the channels' own. Cues and announce are false because the pages have
  // neither.
  EXPECT_EQ(sum.json["grant"], json({{"levels", 4}, {"mutes", 3}, {"parts", false}, {"feedback", true},
                                     {"mics", false}, {"cues", false}, {"groups", 0}, {"announce", false}}));
  EXPECT_TRUE(sum.json["link"].contains("revoked")) << "a revoked link is still described";
  EXPECT_EQ(sum.json["edition"], "standard");
  EXPECT_EQ(Ask(*table_, "GET", "/api/handoff/link?token=nope").json, json({{"error", "no such link"}}));
}

TEST_F(Engineer, APairedPhoneReadsTheViewWithoutTokens) {
  std::string token = HandOff({"/ch/1"}).json["link"]["token"];
  // A helper's link is added so that both places where a link can appear, active and helpers, have
  // something to check.
  links_->Create({.Kind = "helper", .Name = "Cy", .Grant = {.Feedback = "/main/1/fdr"}}, "");
  Answer eng = Ask(*table_, "GET", "/api/handoff");
  ASSERT_EQ(eng.code, 200) << eng.body;
  EXPECT_EQ(eng.json["active"]["token"], token);
  EXPECT_EQ(eng.json["active"]["link"], "/h/" + token);

  // The request is built by hand because the phone's session has to be set on it before the table
  // serves it; the session key is what makes it a paired phone's.
  auto r = httpd::Request::New("GET", "/api/handoff", "");
  ASSERT_TRUE(r);
  r->SetValue(admin::kPhoneSessionKey, pairing::Session{.ID = "abcdefghijkl"});
  httpd::ResponseRecorder w;
  table_->Serve(w, *r);
  json phone = json::parse(w.Body());
  EXPECT_EQ(phone["active"]["name"], "Ana Lee");
  for (const json& v : {phone["active"], phone["helpers"][0]}) {
    EXPECT_FALSE(v.contains("token")) << v.dump();
    EXPECT_FALSE(v.contains("link")) << v.dump();
  }
  // Searching the raw body also catches the token under a key the loop above doesn't look at.
  EXPECT_EQ(w.Body().find(token), std::string::npos);
}

TEST_F(Engineer, TheQRCodeReadsBackToTheLinksAddress) {
  // Set after the routes were registered, and still expected to win over the base given in the
  // request.
  srv_.PhoneLANBase = [] { return std::string("http://192.168.1.20:8090"); };
  std::string token = HandOff({}).json["link"]["token"];
  Answer qr = Ask(*table_, "GET", "/api/handoff/qr?token=" + token + "&base=http://10.0.0.5:8089");
  ASSERT_EQ(qr.code, 200) << qr.body;
  EXPECT_EQ(qr.headers.Get("Content-Type"), "image/png");
  // The picture holds the link's token, so no cache may keep a copy.
  EXPECT_EQ(qr.headers.Get("Cache-Control"), "no-store");
  const std::string file = Path("qr.png");
  ASSERT_FALSE(base::WriteFileAtomic(file, qr.body, 0600));
  // Decoding needs the zbarimg program on the machine that runs the tests. It prints the text and
  // a line end, which is why the expected value ends in one.
  EXPECT_EQ(band::papertest::Shell("zbarimg --quiet --raw '" + file + "'"), "http://192.168.1.20:8090/h/" + token + "\n")
      << "the phone listener on this Wi-Fi comes first";
  EXPECT_EQ(Ask(*table_, "GET", "/api/handoff/qr?token=nope").body, "no such link\n");
}

TEST_F(Engineer, ThePhoneLinkCheckAndTheListenerStart) {
  // A loopback address means the phone itself when a phone opens it, so such a base can't be used
  // for a link.
  Answer none = Ask(*table_, "GET", "/api/phone-links?base=http://127.0.0.1:8089");
  EXPECT_EQ(none.json["ok"], false);
  EXPECT_TRUE(none.json.contains("error"));
  EXPECT_EQ(none.json["local"], json({{"on", false}}));
  Answer start = Post("/api/phones/local/start", json::object());
  EXPECT_EQ(start.code, 404);
  EXPECT_EQ(start.json, json({{"error", "phone pages on this Wi-Fi are off in Settings"}}));
  Answer lan = Ask(*table_, "GET", "/api/phone-links?base=http://192.168.1.20:8089");
  EXPECT_EQ(lan.json["ok"], true);
  EXPECT_EQ(lan.json["base"], "http://192.168.1.20:8089");
  // A private network address is good for a link, but just for phones on that network.
  EXPECT_EQ(lan.json["anywhere"], false);
}

TEST(HandoffChoices, BandSourcesFirstThenNamedStripsInConsoleOrder) {
  assistant::Model model;
  // Files the strip under its path, and labels an unnamed strip with that path.
  auto strip = [&](std::string kind, int num, std::string name, double fader = 0) {
    std::string path = "/" + kind + "/" + std::to_string(num);
    assistant::Strip& s = model.Strips[path];
    s.Kind = kind;
    s.Num = num;
    s.Path = path;
    s.Name = name;
    s.Label = name.empty() ? path : name;
    s.Fader = fader;
  };
  strip("ch", 1, "Vox", -5);
  strip("ch", 40, "Spare");
  strip("aux", 2, "Laptop");
  strip("ch", 12, "Keys");
  strip("ch", 13, "");  // unnamed: not offered
  strip("ch", 20, "Locked");
  strip("bus", 1, "Wedges");
  strip("main", 1, "PA");
  stage::View view;
  // Ana's second input has no path and can't be offered. Bo shares channel 1 with her, to show
  // that a channel is listed once.
  view.Musicians = {
      {.Name = "Ana", .Monitor = band::Monitor{.Path = "/mtx/2"},
       .Inputs = {{.Name = "vocal", .Kind = "vocal-mic", .Path = "/ch/1"}, {.Name = "keys", .Kind = "di"}}},
      {.Name = "Bo", .Monitor = band::Monitor{.Path = "/bus/3"},
       .Inputs = {{.Name = "vocal again", .Kind = "vocal-mic", .Path = "/ch/1", .Label = "Shared"},
                  {.Name = "keys", .Kind = "keys", .Path = "/ch/12", .Label = "Bo keys"}}},
  };
  band::File file;
  file.Tech = band::Tech{.Name = "Tess", .Hears = "mix", .Path = "/mtx/4"};
  // The lock is on the mute path alone, and that is enough to keep channel 20 off the list.
  HandoffChoices c = ChoicesOf(&view, &file, model, [](std::string_view path) {
    return path == "/ch/20/mute" ? std::string("show: locked") : std::string();
  });
  std::vector<std::string> paths;
  for (const auto& ch : c.Channels) paths.push_back(ch.Path);
  // Channels 1 and 12 come from the players. Of the other strips 40 stands before the aux input;
  // the bus and the main aren't offered as channels.
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/1", "/ch/12", "/ch/40", "/aux/2"}));
  EXPECT_EQ(c.Channels[0].Who, "Ana") << "offered once, under the first";
  EXPECT_TRUE(c.Channels[0].Mic);
  EXPECT_EQ(c.Channels[0].Fader, -5);
  // The label of the player's input goes before the strip's own name, "Keys".
  EXPECT_EQ(c.Channels[1].Label, "Bo keys");
  EXPECT_FALSE(c.Channels[1].Mic);
  EXPECT_EQ(c.Channels[2].Who, "");
  // Bo, whose monitor is a bus, isn't listed; Ana and the tech, both on "/mtx" paths, are.
  EXPECT_EQ(c.People, (std::vector<std::string>{"Ana", "Tess"}));
  EXPECT_EQ(c.Main.Label, "PA");
  EXPECT_EQ(ChoicesOf(nullptr, nullptr, assistant::Model{}, {}).Main.Label, "Main");
  // A channel sorts by its number, an aux input by 100 plus its number (2 gives 102), and a bus
  // gets 1000 whatever its number.
  EXPECT_EQ(StripOrder("/ch/12/fdr"), 12);
  EXPECT_EQ(StripOrder("/aux/2"), 102);
  EXPECT_EQ(StripOrder("/bus/2"), 1000);
}

TEST(LinkView, KeysAndSentencesByKind) {
  handoff::Link stream{.Token = "t", .Kind = "stream", .Name = "Di",
                       .Grant = {.Levels = {{.Path = "/mtx/5/fdr", .Label = "Stream", .Step = 2}},
                                 .Mutes = {{.Path = "/mtx/5/mute", .Label = "Stream"}}}};
  json v = ViewLink(stream);
  // The path is the first level's without its last part: "/mtx/5/fdr" gives "/mtx/5". The room
  // link below has no levels, so its path comes from the mute.
  EXPECT_EQ(v["path"], "/mtx/5");
  EXPECT_EQ(v["link"], "/h/t");
  EXPECT_FALSE(v.contains("pin"));
  EXPECT_FALSE(v.contains("expires"));
  EXPECT_EQ(v["can"], json({"The livestream: Quieter or Louder, 2 dB a tap, up to 6 dB either way",
                            "The livestream: hold Mute for a second to silence it; one tap on the banner brings it "
                            "back"}));
  handoff::Link room{.Token = "r", .Kind = "room", .Name = "Hall",
                     .Grant = {.Mutes = {{.Path = "/mtx/3/mute", .Label = "Hall", .UnmuteOnly = true}}}, .PIN = "x"};
  EXPECT_EQ(ViewLink(room)["can"], json({"Turn the sound on in Hall, if it's muted"}));
  EXPECT_EQ(ViewLink(room)["path"], "/mtx/3");
  // The view says that there is a PIN, not what it is.
  EXPECT_EQ(ViewLink(room)["pin"], true);
  // A grant with nothing to put in words gives null, not an empty list.
  EXPECT_TRUE(ViewLink({.Kind = "show", .Grant = {.Scenes = true}})["can"].is_null());
}

}  // namespace
}  // namespace tovanel::stageweb
