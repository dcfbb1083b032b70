// Every load-in and soundcheck route whose change the console takes but
// never reads back: the change is made, so the route answers it as a
// confirmed one with the warning beside it, the simulator holds what was
// sent, the journal has the entry, and what follows a change (the band
// file's tech, auto gain's list, the line check's marks) follows it too.
// Refused, the person would press again and the console be written twice.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/service.h"
#include "internal/assistant/simservice_test.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::soundcheck::web {
namespace {

using admin::kit::Answer;

constexpr std::string_view kDuo =
    "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
    "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]}\n"
    "  - {name: Bo, sources: [{name: Bass, kind: di, port: A.2, channel: 2}]}\n";

class MadeRoutes;

// One route frozen between its write and the read-back: ready runs on the
// answering console (a preview, auto gain switched on) and gives the body;
// after checks what the change leaves beyond the journal and the console.
struct Frozen {
  std::string name;
  std::string target;
  std::string reason;  // the journal entry's
  std::function<base::Json(MadeRoutes&)> ready;
  std::function<void(MadeRoutes&, const Answer&)> after;
  // Where the answer carries the entry: "entry", or auto gain's "result".
  std::string within{};
};

// A row by its name, where a failure says which.
void PrintTo(const Frozen& row, std::ostream* os) { *os << row.name; }

class MadeRoutes : public stage::web::SimRouteTest, public ::testing::WithParamInterface<Frozen> {
 public:
  // For the rows, which ask and look as the test does.
  using SimRouteTest::change_;
  using SimRouteTest::client_;
  using SimRouteTest::Do;
  using SimRouteTest::Post;
  using SimRouteTest::Refill;
  using SimRouteTest::SimText;
  using SimRouteTest::svc_;

  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          for (int ch : {1, 2}) {
            const std::string p = "/ch/" + std::to_string(ch);
            ASSERT_FALSE(sim.Set(p + "/in/conn/grp", std::string("A")));
            ASSERT_FALSE(sim.Set(p + "/in/conn/in", int32_t{ch}));
          }
          ASSERT_FALSE(sim.Set("/io/in/A/1/g", 20.0f));
          ASSERT_FALSE(sim.Set("/io/in/A/2/g", 30.0f));
        },
        kDuo,
        [this](std::shared_ptr<assistant::Console> c) {
          quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
          return quiet_;
        });
  }
  void TearDown() override {
    if (svc_) soundcheck::StopAutoGain(*svc_);
    SimRouteTest::TearDown();
  }
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    return Register({.Stage = std::move(stage), .Log = log_});
  }

  // The apply's body for a plan the person looked at: its count and token.
  base::Json Reviewed(const Answer& seen, base::Json body = base::Json::object()) {
    EXPECT_EQ(seen.code, 200) << seen.body;
    const base::Json& plan = seen.json.contains("plan") ? seen.json["plan"] : seen.json;
    EXPECT_FALSE(plan["changes"].empty()) << "the row needs something to write: " << seen.body;
    body["expect"] = plan["changes"].size();
    body["token"] = plan["token"];
    return body;
  }
  // A line check item as the page gets it, its mark among its keys.
  base::Json ItemOf(const std::string& id) {
    Answer a = Do("GET", "/api/stage/linecheck");
    EXPECT_EQ(a.code, 200) << a.body;
    for (const base::Json& it : a.json["linecheck"]["items"]) {
      if (it["id"] == id) return it;
    }
    ADD_FAILURE() << "no item " << id << " in " << a.body;
    return base::Json::object();
  }
  base::Json AutoGainNow() { return Do("GET", "/api/stage/linecheck/autogain").json["autogain"]; }

  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

const Frozen kRows[] = {
    {.name = "SoundTech",
     .target = "/api/stage/tech",
     .reason = "set up the sound tech (Sam)",
     .ready =
         [](MadeRoutes& t) {
           const base::Json req{{"name", "Sam"}, {"hears", "main"}, {"outputs", {"AUX.3", "AUX.4"}}, {"stereo", true}};
           return t.Reviewed(t.Post("/api/stage/tech?preview=1", req), req);
         },
     .after =
         [](MadeRoutes& t, const Answer& a) {
           EXPECT_EQ(t.SimText("/io/out/AUX/3/grp"), "MON");
           EXPECT_EQ(t.SimText("/io/out/AUX/4/in"), "2");
           EXPECT_EQ(t.SimText("/cfg/solo/mon"), "PH");
           // The band file has the tech, as after a confirmed set-up.
           auto file = t.svc_->Load();
           ASSERT_TRUE(file) << file.error().Message();
           ASSERT_TRUE(file->Tech) << "the band file has no tech: entry";
           EXPECT_EQ(file->Tech->Name, "Sam");
           EXPECT_EQ(file->Tech->Outputs, (std::vector<std::string>{"AUX.3", "AUX.4"}));
           EXPECT_EQ(t.Do("GET", "/api/stage/tech").json["tech"]["name"], "Sam");
           // Its undo takes the band file's tech back with the console's, by
           // the journal's hook as the engine wires it.
           t.change_->OnReverse = [&t](const assistant::Entry& e, std::string_view kind) {
             mixes::followMonitorStep(*t.svc_, e, kind);
           };
           t.Refill();
           ASSERT_EQ(assistant::ErrorOf(t.change_->Undo(assistant::Context{}, a.json["entry"]["id"], false)),
                     base::Error{});
           file = t.svc_->Load();
           ASSERT_TRUE(file) << file.error().Message();
           EXPECT_FALSE(file->Tech);
         }},
    {.name = "ConsoleSetUp",
     .target = "/api/stage/console",
     .reason = "set up the console for the band",
     .ready = [](MadeRoutes& t) { return t.Reviewed(t.Do("GET", "/api/stage/console")); },
     .after =
         [](MadeRoutes& t, const Answer& a) {
           EXPECT_EQ(t.SimText("/ch/1/name"), "Vox");
           EXPECT_EQ(t.SimText("/ch/2/name"), "Bass");
           EXPECT_EQ(a.json["plan"]["token"].get<std::string>().size(), 12u) << a.body;
           // Unread, nothing is said to be kept otherwise than asked.
           EXPECT_FALSE(a.json.contains("kept")) << a.json["kept"];
           for (const base::Json& w : a.json["plan"]["warnings"]) {
             EXPECT_EQ(w.get<std::string>().find("the rest is set up"), std::string::npos) << w;
           }
         }},
    {.name = "VirtualSoundcheck",
     .target = "/api/stage/vsc",
     .reason = "virtual soundcheck",
     .ready = [](MadeRoutes& t) { return t.Reviewed(t.Do("GET", "/api/stage/vsc")); },
     .after =
         [](MadeRoutes& t, const Answer&) {
           EXPECT_EQ(t.SimText("/ch/2/in/conn/altgrp"), "CRD");
           EXPECT_EQ(t.SimText("/cards/wlive/auto_play"), "ALT");
         }},
    {.name = "InputsSwitch",
     .target = "/api/stage/inputs",
     .reason = "playback from the card",
     .ready = [](MadeRoutes&) { return base::Json{{"alt", true}}; },
     .after = [](MadeRoutes& t, const Answer&) { EXPECT_EQ(t.SimText("/io/altsw"), "1"); }},
    {.name = "Treatment",
     .target = "/api/stage/treatment",
     .reason = "ch1: Singer's mic: backing treatment (default for singer's mic: backing)",
     .ready =
         [](MadeRoutes& t) {
           const base::Json req{{"path", "/ch/1"}, {"preset", "default"}};
           Answer seen = t.Post("/api/stage/treatment", req);
           EXPECT_GT(seen.json["plan"]["changes"], 0) << seen.body;
           base::Json body = req;
           body["expect"] = seen.json["plan"]["token"];
           return body;
         },
     .after =
         [](MadeRoutes& t, const Answer& a) {
           EXPECT_EQ(a.json["channel"]["path"], "/ch/1") << "the channel's card, as after a confirmed one";
           // The channel holds it: planned again, nothing is left to write.
           t.quiet_->Answer();
           t.Refill();
           Answer again = t.Post("/api/stage/treatment", {{"path", "/ch/1"}, {"preset", "default"}});
           EXPECT_EQ(again.json["plan"]["changes"], 0) << again.body;
         }},
    {.name = "StartingTreatments",
     .target = "/api/stage/treatment/all",
     .reason = "starting treatments for 2 channels",
     .ready =
         [](MadeRoutes& t) {
           Answer seen = t.Post("/api/stage/treatment/all", base::Json::object());
           EXPECT_GT(seen.json["plan"]["changes"], 0) << seen.body;
           return base::Json{{"expect", seen.json["plan"]["token"]}};
         },
     .after =
         [](MadeRoutes& t, const Answer&) {
           t.quiet_->Answer();
           t.Refill();
           Answer again = t.Post("/api/stage/treatment/all", base::Json::object());
           EXPECT_EQ(again.json["plan"]["changes"], 0) << again.body;
         }},
    {.name = "AutoGain",
     .target = "/api/stage/linecheck/gain",
     .reason = "auto gain: Vox peaked at -18.0 dBFS",
     .ready =
         [](MadeRoutes& t) {
           EXPECT_EQ(t.Post("/api/stage/linecheck/autogain", {{"do", "start"}}).code, 200);
           return base::Json{{"id", "Vox@A.1"}, {"peak_db", -18}};
         },
     .after =
         [](MadeRoutes& t, const Answer& a) {
           EXPECT_EQ(a.json["result"]["to_db"], 26) << a.body;
           EXPECT_EQ(t.SimText("/io/in/A/1/g"), "26");
           // Auto gain keeps it for its undo, and the line check marks it set.
           const base::Json run = t.AutoGainNow();
           ASSERT_EQ(run["changes"].size(), 1u) << run.dump();
           EXPECT_EQ(run["changes"][0]["from_db"], 20);
           const base::Json item = t.ItemOf("Vox@A.1");
           EXPECT_EQ(item.value("gain_set", false), true) << item.dump();
           EXPECT_EQ(item["set_to_db"], 26) << item.dump();
         },
     .within = "result"},
    {.name = "AutoGainUndo",
     .target = "/api/stage/linecheck/autogain",
     .reason = "auto gain undone: 1 gain put back",
     .ready =
         [](MadeRoutes& t) {
           EXPECT_EQ(t.Post("/api/stage/linecheck/autogain", {{"do", "start"}}).code, 200);
           Answer set = t.Post("/api/stage/linecheck/gain", {{"id", "Vox@A.1"}, {"peak_db", -18}});
           EXPECT_EQ(set.code, 200) << set.body;
           EXPECT_EQ(t.SimText("/io/in/A/1/g"), "26");
           t.Refill();
           return base::Json{{"do", "undo"}};
         },
     .after =
         [](MadeRoutes& t, const Answer& a) {
           EXPECT_EQ(a.json["count"], 1) << a.body;
           EXPECT_EQ(t.SimText("/io/in/A/1/g"), "20");
           // Put back and forgotten: a second undo has nothing to write.
           EXPECT_EQ(t.AutoGainNow()["changes"], base::Json::array());
           EXPECT_FALSE(t.ItemOf("Vox@A.1").value("gain_set", false));
           Answer again = t.Post("/api/stage/linecheck/autogain", {{"do", "undo"}});
           EXPECT_EQ(again.code, 422);
           EXPECT_EQ(again.json["error"], "auto gain hasn't changed any gains");
         }},
    {.name = "GainFixes",
     .target = "/api/stage/soundcheck/gains",
     .reason = "soundcheck: fix 1 gain",
     .ready = [](MadeRoutes&) { return base::Json{{"fixes", {{{"id", "Bass@A.2"}, {"peak_db", -3}}}}}; },
     .after =
         [](MadeRoutes& t, const Answer& a) {
           EXPECT_EQ(a.json["results"][0]["message"], "Bass: 30.0 → 21.0 dB (peaked at -3.0 dBFS)") << a.body;
           EXPECT_EQ(t.SimText("/io/in/A/2/g"), "21");
         }},
};

TEST_P(MadeRoutes, AChangeTheConsoleDidntConfirmIsMade) {
  const Frozen& row = GetParam();
  const base::Json body = row.ready(*this);
  ASSERT_FALSE(HasFailure());
  const size_t entries = journal_->Size();

  quiet_->armed = true;
  Answer a = Post(row.target, body);
  quiet_->Answer();

  ASSERT_EQ(a.code, 200) << a.body;
  const base::Json& entry = row.within.empty() ? a.json["entry"] : a.json[row.within]["entry"];
  ASSERT_TRUE(entry["id"].is_number()) << a.body;
  const int64_t id = entry["id"];
  EXPECT_EQ(a.json["warning"],
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(id) + " in the history)");
  if (!row.reason.empty()) {
    EXPECT_EQ(entry["reason"], row.reason);
  }

  // The journal holds it, unconfirmed, and the console what was sent.
  ASSERT_EQ(journal_->Size(), entries + 1);
  auto kept = journal_->Get(id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Reason, entry["reason"]);
  ASSERT_FALSE(kept->Changes.empty());
  for (const assistant::Change& c : kept->Changes) {
    EXPECT_TRUE(c.Unconfirmed) << c.Path;
    auto now = client_->Get(console::Context(), c.Path);
    ASSERT_TRUE(now) << c.Path << ": " << now.error().Message();
    EXPECT_TRUE(assistant::HoldsSent(c.Sent, now->Raw)) << c.Path << " holds " << now->String();
  }
  row.after(*this, a);
}

INSTANTIATE_TEST_SUITE_P(EachCaller, MadeRoutes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Frozen>& info) { return info.param.name; });

}  // namespace
}  // namespace tovanel::stage::soundcheck::web
