// The night's on-stage marks and the printed running order on the simulated
// console over loopback: marks made, refused and put back from the mark the
// page was given, who made them in the night's log, and the running order's
// PDF read back with pdfinfo and pdftotext, with and without the stage
// manager's link.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/night.h"
#include "internal/changeover/stageconsole.h"
#include "internal/changeover/web/web.h"
#include "internal/handoff/store.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::changeover::web {
namespace {

using admin::kit::Answer;

// Exercises the on-stage and print routes over HTTP and checks each result in several places: the
// JSON answer, the line-up store, the night's own log lines and the engine's log. The fixture
// shares one line-up store, one hand-off store and one fake clock with the Night it registers, so
// a test can change or read behind the routes. A mark answers with the mark it replaced under
// "was", and posting that value back unchanged is the undo. Prints are written to the temporary
// folder and read back as text, so they need the PDF tools on the path.
constexpr std::string_view kNightBand = R"(band: Juniper Lane
musicians:
  - name: Ana
    role: vocals
    sources:
      - {name: Vox, kind: vocal-mic, port: LCL.1, channel: 1}
  - name: Ben
)";

// "Basic" for admin:pw and for sam:pw.
const admin::kit::RequestHeaders kAdmin = {{"Authorization", "Basic YWRtaW46cHc="}};
// The name in this login reaches the night's log: a mark made with it reads "(sam at the desk)",
// while one made with kAdmin or with no login reads "(at the desk)".
const admin::kit::RequestHeaders kSamAuth = {{"Authorization", "Basic c2FtOnB3"}};

// Runs cmd through the shell and collects its standard output, so callers put single quotes round
// paths. The exit status is dropped: a command that can't start gives an empty string, and the
// caller's text checks have to show it.
std::string ShellOut(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// The line-up holds two acts, a_ with a band file and b_ without one. lineup_ is null until Routes
// has run, so nothing may use it before StartSim.
class NightRoutes : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    lineup_ = std::make_shared<changeover::Store>();
    // The store reads the same clock as the Night, so a mark's time is exactly what wall_ says and
    // advancing wall_ moves both.
    lineup_->clock = &wall_;
    Night::Parts c{.Stage = stage,
                   .Lineup = lineup_,
                   .Console = ConsoleOf({.Stage = stage, .Log = log_}),
                   .Handoffs = handoffs_,
                   .Log = log_,
                   .clock = &wall_};
    // Stands in for the lookup of an address phones can reach. Each call records its hint, so a
    // test can tell whether the address was asked for at all, and with what; an empty base_ makes
    // it fail with a text the printed page then repeats.
    c.LinkBase = [this](std::string_view hint) -> base::Result<std::string> {
      hints_.emplace_back(hint);
      if (base_.empty()) return std::unexpected(base::NewError("phones on this Wi-Fi can't reach the engine"));
      return base_;
    };
    return Register(std::make_shared<const Night>(std::move(c)));
  }
  // The order matters: the hand-off store gets its file first, StartSim builds the routes and with
  // them lineup_, and only then can the acts be put on the line-up.
  void SetUp() override {
    handoffs_->File = Path("handoffs.json");
    StartSim([](wingsim::Sim&) {}, kNightBand);
    auto [l1, a, e1] = lineup_->PutAct({.Name = "Juniper Lane", .Band = Path("band.yaml")});
    auto [l2, b, e2] = lineup_->PutAct({.Name = "The Foos"});
    ASSERT_FALSE(e1 || e2);
    a_ = a.ID;
    b_ = b.ID;
  }
  // Without on the key is left out of the body altogether, which differs from sending it as null.
  // Without who the request carries no login.
  Answer Mark(const std::string& id, std::optional<bool> on, const admin::kit::RequestHeaders& who = {}) {
    base::Json body{{"id", id}};
    if (on) body["on"] = *on;
    return Do("POST", "/api/lineup/onstage", body.dump(), who);
  }
  // Reads the line-up's own log, which the night keeps with its acts; Logged() and Lines() look at
  // the engine's log instead.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> out;
    for (const auto& e : lineup_->Get().first.Log) out.push_back(e.Text);
    return out;
  }
  // The PDF of a print request, kept in the temporary folder as file.
  Answer Print(const base::Json& body, const std::string& file = "order.pdf") {
    Answer a = Post("/api/lineup/print", body);
    // Only a 200 is written, so after a refused print the file still holds the previous PDF.
    // Callers assert the code before reading the text.
    if (a.code == 200) { EXPECT_FALSE(base::WriteFileAtomic(Path(file), a.body, 0600)); }
    return a;
  }
  std::string Text(const std::string& file = "order.pdf") { return ShellOut("pdftotext -layout '" + Path(file) + "' -"); }
  // Takes what follows "Page size:" up to the line's end; 10 is the length of that label. When the
  // label is missing the whole pdfinfo output comes back, so a failed comparison shows what was
  // there.
  std::string PageSize(const std::string& file = "order.pdf") {
    std::string info = ShellOut("pdfinfo '" + Path(file) + "'");
    const size_t at = info.find("Page size:");
    if (at == std::string::npos) return info;
    std::string line = info.substr(at + 10, info.find('\n', at) - at - 10);
    return std::string(base::TrimSpace(line));
  }

  base::FakeClock wall_{base::Time::Date(2026, 9, 29, 21, 30, 0, 0, base::Zone::UTC())};
  std::shared_ptr<changeover::Store> lineup_;
  std::shared_ptr<handoff::Store> handoffs_ = std::make_shared<handoff::Store>();
  std::string base_ = "http://192.168.1.20:8089";
  std::vector<std::string> hints_;
  std::string a_, b_;
};

// This Night is built with no Stage, so each route has to refuse before it touches the line-up.
TEST_F(NightRoutes, EveryRouteNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(
      Register(std::make_shared<const Night>(Night::Parts{.Lineup = std::make_shared<changeover::Store>()})),
      {{"POST", "/api/lineup/onstage"}, {"POST", "/api/lineup/onstage/undo"}, {"POST", "/api/lineup/print"}});
}

TEST_F(NightRoutes, BodiesThatDontDecode) {
  for (const char* target : {"/api/lineup/onstage", "/api/lineup/onstage/undo", "/api/lineup/print"}) {
    Answer a = PostText(target, "");
    EXPECT_EQ(a.code, 400) << target;
    EXPECT_TRUE(admin::kit::RefusedBody(a.body)) << target << ": " << a.body;
    // 5000 spaces and then {} would be valid JSON of 5002 bytes, so only its size can be the
    // reason for the 413.
    EXPECT_EQ(PostText(target, std::string(5000, ' ') + "{}").code, 413) << target;
  }
}

TEST_F(NightRoutes, MarksAndTheirUndo) {
  // Nobody on stage: the mark says so in was, and its undo clears it again.
  Answer a = Mark(a_, true);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["changed"], true);
  // Nobody on stage is an empty id with a null time, a value the undo route accepts as it is.
  EXPECT_EQ(a.json["was"], (base::Json{{"id", ""}, {"at", nullptr}}));
  EXPECT_EQ(a.json["state"]["lineup"]["on_stage"], a_);
  Answer undo = Post("/api/lineup/onstage/undo", a.json["was"]);
  ASSERT_EQ(undo.code, 200) << undo.body;
  EXPECT_EQ(undo.json["ok"], true);
  EXPECT_FALSE(undo.json["state"]["lineup"].contains("on_stage"));
  // An undo doesn't take the earlier line away; it adds one of its own.
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Juniper Lane on stage (at the desk)",
                                                   "Undone: nobody on stage (at the desk)"}));

  // B on stage since 21:30; A marked at 21:40; its undo puts B back as it was.
  ASSERT_EQ(Mark(b_, true).code, 200);
  // Moves the clock so that a restored time (21:30) can be told from the time of the mark or of
  // its undo (21:40).
  wall_.Advance(std::chrono::minutes(10));
  a = Mark(a_, true, kSamAuth);
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["was"], (base::Json{{"id", b_}, {"at", "2026-09-29T21:30:00Z"}}));
  ASSERT_EQ(Do("POST", "/api/lineup/onstage/undo", a.json["was"].dump(), kAdmin).code, 200);
  changeover::Lineup l = lineup_->Get().first;
  EXPECT_EQ(l.OnStage, b_);
  ASSERT_TRUE(l.OnStageAt);
  EXPECT_EQ(l.OnStageAt->UTC(), base::Time::Date(2026, 9, 29, 21, 30, 0, 0, base::Zone::UTC()));
  std::vector<std::string> log = LogTexts();
  // Two lines from the first mark and its undo, then B marked, A marked and A's undo: five, with
  // the last two at index 3 and 4.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[3], "Juniper Lane on stage (sam at the desk)");
  EXPECT_EQ(log[4], "Undone: The Foos on stage (at the desk)");

  // What changes nothing adds no line, but answers and is logged.
  struct Case {
    std::string what, id;
    std::optional<bool> on;
  } same[] = {
      {"B marked again", b_, true},
      {"A's set over while B is on", a_, false},
  };
  for (const Case& c : same) {
    SCOPED_TRACE(c.what);
    // Counted before the request because earlier marks have already logged this message; only the
    // difference matters.
    const size_t logged = Logged("admin: act marked on stage");
    Answer m = Mark(c.id, c.on);
    ASSERT_EQ(m.code, 200) << m.body;
    EXPECT_EQ(m.json["changed"], false);
    EXPECT_EQ(lineup_->Get().first.OnStage, b_);
    EXPECT_EQ(LogTexts().size(), 5u);
    EXPECT_EQ(Logged("admin: act marked on stage"), logged + 1);
  }

  // A body that doesn't say on or over is refused by the field, nothing
  // marked or logged.
  for (const base::Json& body : {base::Json{{"id", a_}}, base::Json{{"id", a_}, {"on", nullptr}}}) {
    // A missing "on" and a null one must be refused alike, so neither is taken as false, which
    // would mean the set is over.
    SCOPED_TRACE(body.dump());
    const size_t logged = Logged("admin: act marked on stage");
    Answer m = Post("/api/lineup/onstage", body);
    EXPECT_EQ(m.code, 400) << m.body;
    EXPECT_EQ(m.json["error"], "say whether the act is on stage: \"on\" true, or false for its set over");
    EXPECT_EQ(m.json["field"], "on") << m.body;
    EXPECT_EQ(lineup_->Get().first.OnStage, b_);
    EXPECT_EQ(LogTexts().size(), 5u);
    EXPECT_EQ(Logged("admin: act marked on stage"), logged);
  }

  // B's set over, then put back with no time: marked now.
  ASSERT_EQ(Mark(b_, false).json["changed"], true);
  // The clock stood at 21:40, so this makes it 21:45. The undo below sends no "at", and the
  // expected time is therefore the present one rather than B's earlier 21:30.
  wall_.Advance(std::chrono::minutes(5));
  ASSERT_EQ(Post("/api/lineup/onstage/undo", {{"id", b_}}).code, 200);
  l = lineup_->Get().first;
  EXPECT_EQ(l.OnStage, b_);
  ASSERT_TRUE(l.OnStageAt);
  EXPECT_EQ(l.OnStageAt->UTC(), base::Time::Date(2026, 9, 29, 21, 45, 0, 0, base::Zone::UTC()));

  // An act the line-up doesn't have.
  for (const char* target : {"/api/lineup/onstage", "/api/lineup/onstage/undo"}) {
    // The body carries "on" so that the mark route gets past its field check and fails on the
    // unknown id; the answer is then 422 and not 400.
    Answer no = Post(target, {{"id", "0123456789"}, {"on", true}});
    EXPECT_EQ(no.code, 422) << target;
    EXPECT_EQ(no.json["error"], "that act isn't on the lineup") << target;
  }
  EXPECT_EQ(lineup_->Get().first.OnStage, b_);
}

TEST_F(NightRoutes, TheRunningOrderPrinted) {
  ASSERT_FALSE(lineup_->Update([](changeover::Lineup& l) {
                  l.Place = "The Cellar";
                  return base::Error();
                }).second);
  ASSERT_EQ(Mark(a_, true).code, 200);

  // No stage manager's link yet: no note, no code.
  Answer a = Print({{"paper", "letter"}, {"title", "  Friday at the Cellar "}, {"base", "http://127.0.0.1:1"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store");
  // The file is named from the line-up's place, not from the title sent, which appears only on the
  // page.
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"The Cellar running order.pdf\"");
  std::string text = Text();
  EXPECT_NE(text.find("Friday at the Cellar"), std::string::npos) << text;
  EXPECT_NE(text.find("Juniper Lane"), std::string::npos) << text;
  // Ben has no role in the band file, so no brackets follow the name.
  EXPECT_NE(text.find("Ana (vocals), Ben"), std::string::npos) << text;
  EXPECT_EQ(text.find("stage manager"), std::string::npos) << text;
  // Letter on its side: 11 by 8.5 inches at 72 points an inch is 792 by 612.
  EXPECT_EQ(PageSize(), "792 x 612 pts (letter)");
  // With no link to print, the address isn't looked up, even though the request sent a base.
  EXPECT_TRUE(hints_.empty());
  EXPECT_EQ(Logged("admin: running order printed"), 1u);
  EXPECT_NE(Lines().back().find("link=false"), std::string::npos) << Lines().back();

  // The titles: trimmed, and the heading's own beyond 40 bytes or when blank.
  const std::string forty(40, 'x');
  struct Title {
    std::string sent, printed;
  } titles[] = {{forty, forty}, {forty + "y", "Running order"}, {"   ", "Running order"}};
  for (const Title& t : titles) {
    SCOPED_TRACE(t.sent);
    ASSERT_EQ(Print({{"paper", "A4"}, {"title", t.sent}}).code, 200);
    EXPECT_NE(Text().find(t.printed), std::string::npos);
    // Looks for the tail of the 41-byte title, which shows that it was replaced whole and not
    // printed beside the heading.
    if (t.printed != forty) { EXPECT_EQ(Text().find("xxxxxxxxxxy"), std::string::npos); }
    EXPECT_EQ(PageSize(), "841.89 x 595.276 pts (A4)");
  }

  // The stage manager's link: printed with its label, or why not.
  handoff::Link sam{.Kind = "stage", .Name = "Sam"};
  // These two grants are what the printed sentence names after the schedule: Announce and On
  // stage.
  sam.Grant.Announce = true;
  sam.Grant.OnStage = true;
  auto [link, made] = handoffs_->Create(std::move(sam), "");
  ASSERT_FALSE(made) << made.Message();
  ASSERT_EQ(Print({{"paper", "a4"}, {"base", "http://127.0.0.1:8089"}}).code, 200);
  text = Text();
  EXPECT_NE(text.find("Sam has the stage manager's link: the schedule, Announce and On stage."), std::string::npos)
      << text;
  EXPECT_NE(text.find("Stage manager's link: scan the code or go to"), std::string::npos) << text;
  // The address comes from LinkBase's answer and the link's token; the loopback base in the
  // request is passed on only as a hint.
  EXPECT_NE(text.find("http://192.168.1.20:8089/h/" + link.Token), std::string::npos) << text;
  // Exactly one entry, so the prints made before the link existed never asked for an address.
  EXPECT_EQ(hints_, (std::vector<std::string>{"http://127.0.0.1:8089"}));
  EXPECT_NE(Lines().back().find("link=true"), std::string::npos) << Lines().back();

  base_.clear();
  ASSERT_EQ(Print({}).code, 200);
  text = Text();
  EXPECT_NE(text.find("Sam's stage manager link isn't printed: phones on this Wi-Fi can't reach the engine"),
            std::string::npos)
      << text;
  // When the address can't be had, the reason is printed and no part of the link may appear.
  EXPECT_EQ(text.find("/h/"), std::string::npos) << text;

  // Taken back: not printed.
  base_ = "http://192.168.1.20:8089";
  // The address works again by now, so the link's absence from the page can only come from its
  // being revoked.
  ASSERT_FALSE(handoffs_->Revoke(link.Token).second);
  ASSERT_EQ(Print({}).code, 200);
  EXPECT_EQ(Text().find("stage manager"), std::string::npos);
}

TEST_F(NightRoutes, DownloadNames) {
  struct Case {
    std::string place, disposition;
  } cases[] = {
      {"", "attachment; filename=\"running order.pdf\""},
      {"   ", "attachment; filename=\"running order.pdf\""},
      {"A/B Trio", "attachment; filename=\"A-B Trio running order.pdf\""},
      {"???", "attachment; filename=\"--- running order.pdf\""},
      {"Tab\there", "attachment; filename=\"Tab-here running order.pdf\""},
      {"Caf\u00e9 M\u00fcller", "attachment; filename*=utf-8''Caf%C3%A9%20M%C3%BCller%20running%20order.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    ASSERT_FALSE(lineup_->Update([&](changeover::Lineup& l) {
                    l.Place = c.place;
                    return base::Error();
                  }).second);
    Answer a = Post("/api/lineup/print", base::Json::object());
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.headers.Get("Content-Disposition"), c.disposition);
  }
}

}  // namespace
}  // namespace tovanel::changeover::web
