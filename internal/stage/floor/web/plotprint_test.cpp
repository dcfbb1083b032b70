// The print route on a band file in a temporary folder, its PDF read back
// with pdfinfo and pdftotext, a loopback stand-in for the cloud service, and
// the re-publishing timer on a fake clock.

#include "internal/stage/floor/web/plotprint.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/cloud/client.h"
#include "internal/cloud/cloud.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::stage::floor::web {
namespace {

using namespace std::chrono_literals;
using Reply = updates::testing::Answer;
using updates::testing::FakeServer;
using updates::testing::Seen;

// Drives the print route through a router and reads back what a venue, an operator and the cloud
// service would each get: the PDF's text, the reply's headers and the upload's body. The fixture
// wires one publisher to a real stage service, a fake clock and a log kept in memory; a test calls
// Online to add the cloud address and Band to rewrite the band file, with or without a plot id.
// The timer tests run Serve on a thread of their own and move the clock by hand, so no test sits
// through the five seconds.
constexpr std::string_view kNotOnline = "Not online: add this Tovanel's ";
constexpr std::string_view kPlanning = "Planning: this plan isn't published; the code opens the band's current plot";
// Twenty characters, the same length as the id a first print makes.
constexpr std::string_view kID = "abcdefghijklmnopqrst";

// The standard output of a command line over our own paths.
std::string Shell(const std::string& cmd) {
  // Collects until a read gives nothing, so output longer than the 4096-byte buffer still comes
  // back whole.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

struct Printed {
  int code = 0;
  std::string body;
  httpd::Headers headers;
};

class PlotPrint : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    Band("Duo", "");
    stage_->SetBandFile(Path("band.yaml"));
    // Lines can come from the timer's thread while a test reads the log, hence the lock here and
    // in Log.
    pub_->Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      log_ += std::string(l);
      return base::Error();
    });
    pub_->Stage = stage_;
    pub_->Settings = settings_;
    pub_->clock = &clock_;
    // The routes share this publisher instead of copying it, so a cloud client that Online sets
    // later is seen by the next print.
    RegisterPrint({.Plots = pub_})(table_);
  }

  // An empty plot_id leaves the line out of the file altogether, the state of a plot that was
  // never printed. Calling this again replaces the whole file, which is how a test changes the
  // name or the id midway.
  void Band(std::string_view name, std::string_view plot_id) {
    std::ofstream f(Path("band.yaml"));
    f << "band: \"" << name << "\"\n";
    if (!plot_id.empty()) f << "plot_id: " << plot_id << "\n";
    f << "stage: {width_m: 6, depth_m: 4}\nmusicians:\n"
         "  - name: Ana\n    position: {x_m: 0, y_m: 1, facing: 0}\n"
         "    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]\n";
  }

  // A cloud client of the stand-in, signing in with a key.
  void Online() {
    auto c = std::make_shared<cloud::Client>();
    c->URL = "ws://" + cloud_.HostPort() + "/connect";
    c->Key = "k-plot";
    pub_->Cloud = c;
  }

  Printed Print(httpd::Router& table, std::string paper = "a4") {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("POST", "/api/stage/print", base::Json{{"paper", paper}}.dump());
    EXPECT_TRUE(r);
    // The route logs the caller's address, so the request needs one.
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->Header.Set("Content-Type", "application/json");
    table.Serve(w, *r);
    return {w.Code(), w.Body(), w.Sent()};
  }
  Printed Print(std::string paper = "a4") { return Print(table_, std::move(paper)); }

  std::string Text(const std::string& pdf) {
    std::ofstream(Path("p.pdf"), std::ios::binary) << pdf;
    return Shell("pdftotext -layout '" + Path("p.pdf") + "' -");
  }
  std::string Info(const std::string& pdf) {
    std::ofstream(Path("p.pdf"), std::ios::binary) << pdf;
    return Shell("pdfinfo '" + Path("p.pdf") + "'");
  }
  // Read from the band file and not from a reply, so an id found here is one that was really
  // saved.
  std::string PlotIDNow() {
    auto f = stage_->Load();
    return f ? f->PlotID : "";
  }
  size_t Uploads() { return cloud_.RequestsFor("/api/plots/" + PlotIDNow()).size(); }
  std::string Log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  // Time stands still unless a test calls Advance, so a publish falls due at an exact, repeatable
  // moment.
  base::FakeClock clock_{base::Time::Date(2026, 3, 1, 20, 0, 0, 0, base::Zone::Fixed(0))};
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<PlotPublisher> pub_ = std::make_shared<PlotPublisher>();
  std::shared_ptr<settings::Current> settings_ = std::make_shared<settings::Current>();
  httpd::Router table_;
  FakeServer cloud_;
  std::mutex mu_;
  std::string log_;
};

TEST_F(PlotPrint, WithoutACloudAddressThePaperCarriesNoCodeAndNoNote) {
  Printed p = Print("a4");
  ASSERT_EQ(p.code, 200) << p.body;
  const std::string id = PlotIDNow();
  // The fixture's band file has no plot_id line, so an id found now can only have come from this
  // print.
  ASSERT_EQ(id.size(), 20u) << "the first print gives the plot its id";
  const std::string url = cloud::Site("") + "/plot/" + id;
  EXPECT_EQ(p.headers.Get("Content-Type"), "application/pdf");
  EXPECT_EQ(p.headers.Get("Content-Disposition"), "attachment; filename=\"Duo stage plot.pdf\"");
  EXPECT_EQ(p.headers.Get("Cache-Control"), "no-store");
  EXPECT_EQ(p.headers.Get("X-Plot-URL"), url);
  EXPECT_EQ(p.headers.Get("X-Plot-Published"), "no");
  EXPECT_TRUE(p.headers.Get("X-Plot-Note").starts_with(kNotOnline)) << p.headers.Get("X-Plot-Note");
  EXPECT_TRUE(p.headers.Get("X-Plot-Note").ends_with(" key in Settings to publish it"));
  // What the venue reads: no code to a page that was never published, and
  // not the operator's note, which the page shows.
  std::string text = Text(p.body);
  EXPECT_NE(text.find("Printed"), std::string::npos) << text;
  EXPECT_EQ(text.find("/plot/"), std::string::npos) << text;
  EXPECT_EQ(text.find("Latest version"), std::string::npos) << text;
  EXPECT_EQ(text.find("Not online"), std::string::npos) << text;
  EXPECT_EQ(text.find("Settings"), std::string::npos) << text;
  // A4 lying on its side: 297 mm / 25.4 x 72 = 841.89 points wide and 210 mm / 25.4 x 72 = 595.276
  // high.
  EXPECT_NE(Info(p.body).find("841.89 x 595.276 pts (A4)"), std::string::npos) << Info(p.body);
  EXPECT_NE(Log().find("admin: stage plot not published"), std::string::npos);
  EXPECT_NE(Log().find("admin: stage plot printed"), std::string::npos);
  // The id stays: a second print keeps the address.
  p = Print("letter");
  EXPECT_EQ(p.headers.Get("X-Plot-URL"), url);
  // Letter lying on its side: 11 in x 72 = 792 points by 8.5 in x 72 = 612.
  EXPECT_NE(Info(p.body).find("792 x 612 pts (letter)"), std::string::npos) << Info(p.body);
}

TEST_F(PlotPrint, PublishesToTheCloudServiceAndSaysWhere) {
  Online();
  std::atomic<int> status{200};
  cloud_.Route("/api/plots/" + std::string(kID), [&](const Seen&) {
    return Reply{status.load(), status == 200 ? "OK" : "Boom", {{"Content-Type", "application/json"}}, "{}"};
  });
  Band("Duo", kID);
  Printed p = Print();
  ASSERT_EQ(p.code, 200) << p.body;
  EXPECT_EQ(p.headers.Get("X-Plot-Published"), "yes");
  EXPECT_FALSE(p.headers.Has("X-Plot-Note"));
  EXPECT_EQ(p.headers.Get("X-Plot-URL"), "http://" + cloud_.HostPort() + "/plot/" + std::string(kID));
  auto seen = cloud_.RequestsFor("/api/plots/" + std::string(kID));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Method, "PUT");
  EXPECT_EQ(seen[0].Header("authorization"), "Bearer k-plot");
  auto j = base::Json::parse(seen[0].Body);
  EXPECT_TRUE(j["sheet"].is_object());
  EXPECT_TRUE(base::DecodeBase64(j["png"].get<std::string>())->starts_with("\x89PNG"));
  // The two PDFs are drawn separately and differ in their label: the uploaded one says "Updated",
  // the one in the reply "Printed".
  std::string online = Text(*base::DecodeBase64(j["pdf"].get<std::string>()));
  EXPECT_NE(online.find("Updated"), std::string::npos) << online;
  EXPECT_NE(Text(p.body).find("Printed"), std::string::npos);

  // A refused upload: the PDF still comes, with the note.
  status = 500;
  p = Print();
  ASSERT_EQ(p.code, 200);
  EXPECT_EQ(p.headers.Get("X-Plot-Published"), "no");
  EXPECT_EQ(p.headers.Get("X-Plot-Note"), "Not updated online: the copy at this address may be older");
  const std::string text = Text(p.body);
  EXPECT_EQ(text.find("Not updated online"), std::string::npos) << "the operator's note, not the venue's";
  // The address stays on the paper after a failed upload, unlike a print without a cloud address,
  // which carries none.
  EXPECT_NE(text.find(p.headers.Get("X-Plot-URL")), std::string::npos) << "the code opens the copy online";
}

TEST_F(PlotPrint, APlanningShowsServerNeverPublishes) {
  Online();
  httpd::Router table;
  // The same publisher with a working cloud address goes into a second table, so the Show flag
  // alone is what holds the upload back.
  RegisterPrint({.Plots = pub_, .Show = true})(table);
  Band("Duo", kID);
  Printed p = Print(table);
  ASSERT_EQ(p.code, 200) << p.body;
  EXPECT_EQ(p.headers.Get("X-Plot-Published"), "no");
  EXPECT_EQ(p.headers.Get("X-Plot-Note"), kPlanning);
  EXPECT_EQ(Text(p.body).find("Planning"), std::string::npos) << "the operator's note, not the venue's";
  EXPECT_EQ(cloud_.RequestsFor("/api/plots/" + std::string(kID)).size(), 0u);
}

// A plain ASCII name goes out quoted, with the characters a file system refuses made "-". A name
// with other letters takes the encoded form, where a blank is %20 and the ó, two bytes in UTF-8,
// is %C3%B3.
TEST_F(PlotPrint, FileNames) {
  const struct {
    std::string band, header;
  } cases[] = {
      {"AC/DC: Live", "attachment; filename=\"AC-DC- Live stage plot.pdf\""},
      {"Sigur Rós", "attachment; filename*=utf-8''Sigur%20R%C3%B3s%20stage%20plot.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    Band(c.band, "");
    Printed p = Print();
    ASSERT_EQ(p.code, 200) << p.body;
    EXPECT_EQ(p.headers.Get("Content-Disposition"), c.header);
  }
  EXPECT_EQ(PlotFileName("A|B", "Input plot"), "A-B input plot.pdf");
}

TEST_F(PlotPrint, RefusalsBeforeAnyPDF) {
  httpd::Router table;
  // A publisher with no stage service set, which the route refuses before it reads the body.
  RegisterPrint({.Plots = std::make_shared<PlotPublisher>()})(table);
  Printed p = Print(table);
  EXPECT_EQ(p.code, 404);
  EXPECT_EQ(p.body, "the stage view needs the state cache and the assistant (both on by default)\n");
  // The list is never closed, so the YAML can't be parsed and the print ends at loading the file.
  std::ofstream(Path("band.yaml")) << "band: [\n";
  p = Print();
  EXPECT_EQ(p.code, 422) << p.body;
}

// The timer: a burst of saves publishes once, 5 s after the last.
TEST_F(PlotPrint, SavesPublishOnceFiveSecondsAfterTheLast) {
  Online();
  cloud_.Serve("/api/plots/" + std::string(kID), Reply{200, "OK", {}, "{}"});
  Band("Duo", kID);
  // Declared after what it uses and stopped by its own destructor, so the timer has ended before
  // the fixture's members go.
  std::jthread timer([this](std::stop_token st) { (void)pub_->Serve(st); });
  pub_->PlotSaved();
  clock_.Advance(2s);
  pub_->PlotSaved();
  clock_.Advance(2s);
  pub_->PlotSaved();
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  // The saves came at 0, 2 and 4 s, so the publish is due at 9 s. This step reaches 8.9 s, past
  // the due times of the first two saves (5 and 7 s), which shows that the third replaced them.
  clock_.Advance(4900ms);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  EXPECT_EQ(Uploads(), 0u) << "not before 5 s after the third";
  clock_.Advance(100ms);
  EXPECT_TRUE(testkit::Eventually([&] { return Uploads() == 1; }));
  EXPECT_TRUE(testkit::Eventually([&] { return Log().find("admin: stage plot published") != std::string::npos; }));
  // The due time was cleared when the publish fired, so more time passing brings no second upload.
  clock_.Advance(10s);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  EXPECT_EQ(Uploads(), 1u);
}

TEST_F(PlotPrint, ANeverPrintedPlotIsNeverPublishedBySaves) {
  Online();
  std::jthread timer([this](std::stop_token st) { (void)pub_->Serve(st); });
  // The cloud address is set, so this save does start the timer. Fire runs at 5 s, finds no plot
  // id in the file and returns before any upload.
  pub_->PlotSaved();
  clock_.Advance(6s);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  EXPECT_EQ(cloud_.Requests().size(), 0u);
  // Nor without a cloud address: no timer at all.
  pub_->Cloud = nullptr;
  // Now the file has an id, so only the missing address can stop the publish: PlotSaved returns
  // before it sets a due time.
  Band("Duo", kID);
  pub_->PlotSaved();
  clock_.Advance(6s);
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  EXPECT_EQ(cloud_.Requests().size(), 0u);
}

// The run's stop ends an upload in flight: closing never waits on it.
TEST_F(PlotPrint, TheRunsStopEndsAPublishInFlight) {
  Online();
  // Shared with the stand-in's thread, which may outlive this test's body.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
  };
  auto gate = std::make_shared<Gate>();
  cloud_.Route("/api/plots/" + std::string(kID), [gate](const Seen&) {
    std::unique_lock lock(gate->m);
    // Holds the answer back until the test opens the gate, which keeps the upload in flight for as
    // long as the test needs.
    gate->cv.wait(lock, [&] { return gate->release; });
    return Reply{200, "OK", {}, "{}"};
  });
  Band("Duo", kID);
  // A stop source of the test's own with a plain thread, so that the stop and the join are
  // separate steps and the join can be seen to return.
  std::stop_source run;
  std::thread timer([&] { (void)pub_->Serve(run.get_token()); });
  pub_->PlotSaved();
  // Exactly the delay after the save. The due time was fixed by PlotSaved, so it makes no
  // difference whether the timer's thread was already waiting.
  clock_.Advance(5s);
  ASSERT_TRUE(testkit::Eventually([&] { return Uploads() == 1; }));
  run.request_stop();
  timer.join();  // returns with the upload still unanswered
  // The stopped upload comes back to Fire as an error and is logged like any other failed publish.
  EXPECT_TRUE(testkit::Eventually([&] { return Log().find("admin: stage plot not published") != std::string::npos; }));
  {
    std::lock_guard lock(gate->m);
    gate->release = true;
  }
  gate->cv.notify_all();
}

}  // namespace
}  // namespace tovanel::stage::floor::web
