// The stage manager's Go link on the simulated console over loopback: the
// link made, shown, read back from its QR code and taken back (with its file
// unwritable too); the phone's state and its GO and Back, each tap's refusals against what the console,
// the journal and golive.json hold.

#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/simservice_test.h"
#include "internal/band/paper_test_tools.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/stop.h"
#include "internal/base/time.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/golive/smlink/smlink_test_fixtures.h"
#include "internal/golive/smlink/web/web.h"
#include "internal/handoff/store.h"
#include "internal/httpd/recorder.h"
#include "internal/phones/phone_local.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/fulldisk.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"

namespace tovanel::golive::smlink::web {
namespace {

using admin::kit::Answer;
using namespace smlink_test;

class SMTest : public SMBase {
 protected:
  admin::kit::RouteGroup Group(std::shared_ptr<stage::Service> stage) override {
    ctx_.Go = go_;
    ctx_.Links.Stage = std::move(stage);
    ctx_.Links.Handoffs = links_;
    ctx_.Links.Services = plans_;
    ctx_.Links.clock = &wall_;
    ctx_.Links.Log = log_;
    return Register(ctx_);
  }
  // A link straight in the store, as the theater's page or another card makes it.
  std::string Link(std::string kind, std::string name, const handoff::Grant& grant) {
    auto [l, err] = links_->Create({.Kind = std::move(kind), .Name = std::move(name), .Grant = grant}, "");
    EXPECT_FALSE(err) << err.Message();
    return l.Token;
  }
  std::string GoLink(std::string name = "Sam Reyes") {
    Answer a = Post("/api/golive/handoff", {{"name", name}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["handoff"].value("token", std::string());
  }
  Answer Tap(const std::string& token, const std::string& how, const std::string& at) {
    return Post("/api/h/" + token + "/timeline", {{"do", how}, {"at", at}});
  }
  Answer Read(const std::string& token) { return Do("GET", "/api/h/" + token + "/timeline"); }


  Context ctx_;
};

// ---- The engineer's side ----

TEST_F(SMTest, TheLinkIsMadeShownReadFromItsQRAndTakenBack) {
  Plans(base::Json::array({Sunday()}));
  Answer a = Post("/api/golive/handoff", {{"name", "  "}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"], "give their name: it goes in the undo history");

  const std::string token = GoLink();
  ASSERT_FALSE(token.empty());
  auto [stored, found] = links_->Get(token);
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.Kind, "cues");
  EXPECT_EQ(stored.Grant, handoff::Grant{.Timeline = true});
  EXPECT_TRUE(stored.PIN.empty());
  EXPECT_EQ(stored.CreatedBy, "127.0.0.1:40000");
  EXPECT_EQ(Logged("admin: go live stage manager link"), 1u);

  a = Do("GET", "/api/golive/handoff");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["handoff"]["name"], "Sam Reyes");
  EXPECT_EQ(a.json["handoff"]["token"], token);
  EXPECT_EQ(a.json["handoff"]["path"], "/h/" + token + "/golive");
  EXPECT_TRUE(a.json["handoff"].contains("expires"));

  // A paired phone sees who has GO, never the token that would give it GO.
  {
    auto r = httpd::Request::New("GET", "/api/golive/handoff");
    ASSERT_TRUE(r);
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->SetValue(admin::kit::kPairedPhoneKey, true);
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    const base::Json seen = base::ParseJSON(w.Body()).value_or(base::Json());
    EXPECT_EQ(seen["handoff"]["name"], "Sam Reyes");
    EXPECT_FALSE(seen["handoff"].contains("token"));
    EXPECT_FALSE(seen["handoff"].contains("path"));
  }

  // The QR code reads back to the page on the phone listener.
  ctx_.Links.Links->Local = std::make_shared<phones::PhoneLocal>();
  ctx_.Links.Links->Local->Listen = "192.168.1.20:8090";
  ctx_.Links.Links->Local->SetUp(true, {});
  Rebuild();
  Answer qr = Do("GET", "/api/golive/handoff/qr?token=" + token + "&base=http://10.0.0.5:8089");
  EXPECT_EQ(band::papertest::QRAnswerReads(qr, Path("qr.png")), "http://192.168.1.20:8090/h/" + token + "/golive\n");

  // Another kind's link is none of this card's: no QR, no taking it back.
  const std::string helper = Link("helper", "Jo", {.Levels = {{.Path = "/ch/1/fdr"}}});
  qr = Do("GET", "/api/golive/handoff/qr?token=" + helper);
  EXPECT_EQ(qr.code, 404);
  EXPECT_EQ(qr.headers.Get("Content-Type").substr(0, 10), "text/plain");
  EXPECT_EQ(qr.body, "no such link\n");
  a = Post("/api/golive/handoff", {{"revoke", helper}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["error"], "no such link");
  EXPECT_TRUE(links_->Lookup(helper).has_value()) << "the helper's link still works";

  a = Post("/api/golive/handoff", {{"revoke", token}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_FALSE(links_->Lookup(token).has_value());
  EXPECT_TRUE(Do("GET", "/api/golive/handoff").json["handoff"].is_null());
  EXPECT_EQ(Logged("admin: go live stage manager link taken back"), 1u);

  // The phone then hears the link is gone.
  a = Read(token);
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["gone"], true);
}

// A take back the file can't keep, on a full disk or with a folder where
// its replacement goes, shuts the phone out all the same: the answer says
// it is taken back and not saved yet, naming what to do (never the engine's
// path or the system's words), the file still holds the link as it was, and
// the first use once the cause is gone saves it taken back for the next
// start. The theater's card takes its link back through the same route code.
TEST_F(SMTest, ATakeBackTheFileCannotKeepStopsTheLinkAndSaysWhatToDo) {
  Plans(base::Json::array({Sunday()}));
  // Run in the test or in a full disk's child, so it reports as a child does.
  auto takeBack = [this](const std::string& dir, const std::function<bool()>& block,
                         const std::function<bool()>& unblock, const std::string& said) -> int {
    const std::string file = dir + "/handoffs.json";
    links_->File = file;
    const std::string token = GoLink();
    CHILD_CHECK(!token.empty());
    const auto kept = base::ReadFile(file);
    CHILD_CHECK(kept.has_value() && kept->find(token) != std::string::npos);
    CHILD_CHECK(block());

    Answer back = Post("/api/golive/handoff", {{"revoke", token}});
    if (back.code != 200) std::fprintf(stderr, "answered %d: %s\n", back.code, back.body.c_str());
    CHILD_CHECK(back.code == 200);
    CHILD_CHECK(back.json["ok"] == true);
    CHILD_CHECK(back.json["warning"].is_string());
    const std::string warning = back.json["warning"];
    if (!warning.starts_with(said)) std::fprintf(stderr, "warned: %s\n", warning.c_str());
    CHILD_CHECK(warning.starts_with(said + " Until then, restarting Tovanel opens the link again until "));
    for (const std::string& raw : {dir, base::ErrnoText(ENOSPC), base::ErrnoText(EISDIR), base::ErrnoText(EEXIST)}) {
      CHILD_CHECK(warning.find(raw) == std::string::npos);
    }
    CHILD_CHECK(!links_->Lookup(token).has_value());
    CHILD_CHECK(Do("GET", "/api/golive/handoff").json["handoff"].is_null());
    Answer phone = Read(token);
    CHILD_CHECK(phone.code == 404 && phone.json["gone"] == true);
    CHILD_CHECK(base::ReadFile(file).value_or("") == *kept);

    CHILD_CHECK(unblock());
    CHILD_CHECK(Do("GET", "/api/golive/handoff").code == 200);
    handoff::Store restarted;
    restarted.File = file;
    auto [stored, found] = restarted.Get(token);
    CHILD_CHECK(found && !stored.Revoked.IsZero());
    return 0;
  };

  const std::string folder = Path("data");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string blocked = folder + "/handoffs.json.tmp";
  EXPECT_EQ(takeBack(
                folder, [&] { return std::filesystem::create_directory(blocked); },
                [&] { return std::filesystem::remove(blocked); },
                "The link is taken back, but handoffs.json in the data folder can't be written, so that isn't saved "
                "yet: check that folder's disk and permissions, and it's saved with the next change that can be."),
            0)
      << "a folder where the file's replacement goes";

  int rc = testkit::OnFullDisk([&](const std::string& dir) -> int {
    const std::string filler = dir + "/.filled";
    CHILD_CHECK(::truncate(filler.c_str(), 0) == 0);
    return takeBack(
        dir, [&] { return testkit::FillUp(filler); }, [&] { return ::truncate(filler.c_str(), 0) == 0; },
        "The link is taken back, but the disk is full, so that isn't saved yet: free some space and it's saved "
        "with the next change.");
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces are not permitted here");
  EXPECT_EQ(rc, 0) << "a full disk";
}

TEST_F(SMTest, OneCuesLinkAtATimeWhicheverPageMadeIt) {
  Plans(base::Json::array({Sunday()}));
  const std::string go = GoLink();
  // The theater's stage manager link ends it, and shows as no Go link.
  const std::string theater = Link("cues", "Jordan", {.Scenes = true});
  EXPECT_FALSE(links_->Lookup(go).has_value());
  EXPECT_TRUE(Do("GET", "/api/golive/handoff").json["handoff"].is_null());
  // The theater's link on the timeline: refused as gone, named in the log.
  Answer a = Read(theater);
  EXPECT_EQ(a.code, 403);
  EXPECT_EQ(a.json["error"], "this link can't call the cues");
  EXPECT_EQ(a.json["gone"], true);
  bool named = false;
  for (const std::string& l : Lines()) {
    named |= l.find("a link without the timeline tried to call it") != std::string::npos &&
             l.find("Jordan (stage manager)") != std::string::npos;
  }
  EXPECT_TRUE(named);
  // And the other way round.
  GoLink("Kim");
  EXPECT_FALSE(links_->Lookup(theater).has_value());
}

TEST_F(SMTest, ThePageAndScriptAreServedWhateverTheToken) {
  Answer a = Do("GET", "/h/nope/golive");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  EXPECT_NE(a.body.find("Cues"), std::string::npos);
  a = Do("GET", "/h/nope/golive.js");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  // Its first poll then says the link is gone.
  a = Read("nope");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.json["gone"], true);

  httpd::ResponseRecorder w;
  SMFile(w, "no-such-page.html", "text/html; charset=utf-8");
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Body(), "not found\n");
}

// ---- The phone ----

TEST_F(SMTest, GOAndBackFromThePhone) {
  Plans(base::Json::array({Sunday()}));
  const std::string token = GoLink();
  Answer a = Read(token);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["name"], "Sam Reyes");
  EXPECT_EQ(a.json["service"], "Sunday");
  EXPECT_EQ(a.json["edition"], "church");
  EXPECT_EQ(a.json["console"]["reachable"], true);
  EXPECT_EQ(a.json["count"], 5);
  EXPECT_EQ(a.json["position"], 0);
  EXPECT_EQ(a.json["at"], "");
  EXPECT_TRUE(a.json["current"].is_null());
  EXPECT_EQ(a.json["next"], (base::Json{{"name", "Doors"}}));
  EXPECT_EQ(a.json["anchor"]["name"], "Doors");
  EXPECT_EQ(a.json["anchor"]["time"], "09:30");
  EXPECT_EQ(a.json["now"], "2026-10-04T10:00:00+02:00");

  a = Tap(token, "go", "");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "GO: Doors");
  EXPECT_EQ(a.json["warning"], "");
  EXPECT_EQ(StoredAt(), "p1");
  a = Tap(token, "go", "p1");
  ASSERT_EQ(a.code, 200) << a.body;
  a = Tap(token, "go", "p2");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "GO: Opening song");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  auto entries = journal_->Entries(0);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].Reason, "Handoff, Sam Reyes: GO: Opening song");
  EXPECT_EQ(entries[0].Actor, "Sam Reyes (stage manager)");

  a = Read(token);
  EXPECT_EQ(a.json["position"], 3);
  EXPECT_EQ(a.json["section"], "Welcome");
  EXPECT_EQ(a.json["current"], (base::Json{{"name", "Opening song"}, {"notes", "Band in on the count"}}));
  EXPECT_EQ(a.json["prev"], (base::Json{{"name", "Welcome"}}));

  a = Tap(token, "back", "i1");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["said"], "Back to Welcome");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(StoredAt(), "p2");
  EXPECT_EQ(Logged("admin: go live stage manager go"), 3u);
  EXPECT_EQ(Logged("admin: go live stage manager back"), 1u);
}

// Every refusal leaves the console, the journal and the run where they were.
TEST_F(SMTest, TheTapsRefusals) {
  Plans(base::Json::array({Sunday()}));
  State({{"done_points", {"p1", "p2"}}, {"at", "p2"}});
  const std::string token = GoLink();
  const std::string theater = Link("cues", "Jordan", {.Scenes = true});
  const std::string go = GoLink();  // the theater's link ended the first
  struct Case {
    const char* name;
    std::string token, how, at;
    int code;
    std::string error;
    bool run = false;  // the answer carries the run
  };
  const std::vector<Case> cases = {
      {"a jump", go, "jump", "p2", 403, "this link can only GO and go Back"},
      {"an old at", go, "go", "p1", 409, "another device already moved on", true},
      {"a link ended by a newer one", token, "go", "p2", 404,
       "this link has expired or been taken back: ask for a new one"},
      {"the theater's link", theater, "go", "p2", 404, "this link has expired or been taken back: ask for a new one"},
      {"an unknown token", "nope", "go", "p2", 404, "this link has expired or been taken back: ask for a new one"},
  };
  for (const Case& c : cases) {
    Answer a = Tap(c.token, c.how, c.at);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["error"], c.error) << c.name;
    EXPECT_EQ(a.json.contains("run"), c.run) << c.name;
    if (c.run) { EXPECT_EQ(a.json["run"]["at"], "p2") << c.name; }
  }
  EXPECT_EQ(journal_->Size(), 0u);
  EXPECT_EQ(StoredAt(), "p2");
  EXPECT_EQ(SimText("/ch/1/mute"), "0");
  EXPECT_EQ(Logged("admin: go live stage manager link refused"), 1u);

  // Back on the first step and GO on the last: the step machine's words.
  State({{"done_points", base::Json::array()}});
  Answer a = Tap(go, "back", "");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "this is the first cue: there's nothing before it");
  State({{"done_points", {"p1", "p2", "p3", "p4"}}, {"at", "p4"}, {"finished", true}});
  a = Tap(go, "go", "p4");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.json["error"], "that was the last cue: there's nothing after it");
  EXPECT_EQ(journal_->Size(), 0u);
}

TEST_F(SMTest, ASixthTapInASecondWaitsAndOtherLinksDoNot) {
  Plans(base::Json::array({Sunday()}));
  const std::string token = GoLink();
  // Jumps are refused before the limit: they cost no turn.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Tap(token, "jump", "").code, 403);
  for (int i = 0; i < 5; ++i) {
    // Each refused by the step machine, none by the limit.
    EXPECT_EQ(Tap(token, "back", "").code, 409) << i;
  }
  Answer a = Tap(token, "go", "");
  EXPECT_EQ(a.code, 429);
  EXPECT_EQ(a.headers.Get("Retry-After"), "2");
  EXPECT_EQ(a.json["error"], "one moment: wait a second between taps");
  EXPECT_EQ(StoredAt(), "");
  // A second later there is one more turn.
  wall_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(Tap(token, "go", "").code, 200);
  EXPECT_EQ(StoredAt(), "p1");
  EXPECT_EQ(Tap(token, "go", "p1").code, 429);
  // Another link's taps have turns of their own.
  const std::string other = GoLink("Kim");
  for (const std::string at : {"p1", "p2", "i1"}) EXPECT_EQ(Tap(other, "go", at).code, 200) << at;
  EXPECT_EQ(StoredAt(), "p3");
}

TEST_F(SMTest, WithNothingPlannedTheRunIsEmptyAndATapSaysSo) {
  Plans(base::Json::array());
  const std::string token = GoLink();
  Answer a = Read(token);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["count"], 0);
  EXPECT_FALSE(a.json.contains("service"));
  for (const auto& [edition, words] : std::vector<std::pair<std::string, std::string>>{
           {"church", "there's no service planned"}, {"standard", "there's no show planned"}}) {
    edition_ = edition;
    a = Tap(token, "go", "");
    EXPECT_EQ(a.code, 404) << edition;
    EXPECT_EQ(a.json["error"], words);
  }
}

}  // namespace
}  // namespace tovanel::golive::smlink::web
