// Putting a venue's saved room tuning back: the refusals, and the 21 EQ
// changes of the last tuning written to a console double as one entry.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/fakeconsole_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/floor/web/routes_test.h"
#include "internal/stage/floor/web/web.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor::web {
namespace {

// Drives the venue-use route end to end: a real router and a journal file in the temporary
// directory, over a fake console. The console and the stage service are shared pointers, so a test
// can change either after Build and the routes see it on the next request.
class VenueUse : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // Seeds the addresses a tuning writes: 6 bands times f, g and q is 18, and lg, hg and on make
    // 21. These Puts don't count as writes, since the refusal tests expect Written() to be empty
    // after them.
    for (int n = 1; n <= 6; ++n) {
      for (const char* p : {"f", "g", "q"}) console_->Put("/main/1/eq/" + std::to_string(n) + p, 0.0f);
    }
    for (const char* p : {"/main/1/eq/lg", "/main/1/eq/hg", "/main/1/eq/on"}) console_->Put(p, 0.0f);
    auto change = std::make_shared<assistant::Service>();
    change->Console = console_;
    auto journal = assistant::OpenJournal(Path("journal.jsonl"), nullptr);
    ASSERT_TRUE(journal) << journal.error().Message();
    change->Journal = *journal;
    svc_->Assistant = change;
    svc_->Venues = std::make_shared<floor::Venues>();
    svc_->Venues->File = Path("venues.json");
    // Read through the fixture at call time, so a test flips locked_ without building the routes
    // again.
    svc_->RackLocked = [this] { return locked_; };
    Build(svc_);
  }
  void TearDown() override { svc_.reset(); }
  // Starts from an empty router each time, so a test can swap in a bare service, or none, without
  // the earlier routes still answering.
  void Build(std::shared_ptr<stage::Service> svc) {
    table_ = std::make_shared<httpd::Router>();
    Register({.Stage = std::move(svc)})(*table_);
  }
  std::pair<int, base::Json> Use() {
    // The body is deliberately not JSON: the route acts on the current venue and its last tuning,
    // and must succeed without parsing anything.
    auto r = httpd::Request::New("POST", "/api/venues/use", "not read");
    EXPECT_TRUE(r);
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    // An answer that isn't JSON comes back as a JSON string of the raw body, so a failed check can
    // still print it.
    return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json(w.Body()))};
  }

  bool locked_ = false;
  std::shared_ptr<assistant::FakeConsole> console_ = std::make_shared<assistant::FakeConsole>();
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(VenueUse, Refusals) {
  auto [code, j] = Use();
  EXPECT_EQ(code, 422);
  EXPECT_EQ(j["error"], "this venue hasn't been tuned yet") << "no venue chosen";
  // Add returns the error second, so false means the venue was stored. It also becomes the current
  // one, which the later steps rely on.
  ASSERT_FALSE(svc_->Venues->Add("Hall", "").second);
  std::tie(code, j) = Use();
  EXPECT_EQ(j["error"], "this venue hasn't been tuned yet") << "a venue without tunings";

  // The venue still has no tuning here, so a 409 instead of the 422 above shows that the lock is
  // checked before the tuning is looked up.
  locked_ = true;
  std::tie(code, j) = Use();
  EXPECT_EQ(code, 409);
  EXPECT_EQ(j["show_mode"], true);
  locked_ = false;

  // A service with neither assistant nor venues gets a refusal naming what is needed, while no
  // service at all gets a plain 404.
  Build(std::make_shared<stage::Service>());
  std::tie(code, j) = Use();
  EXPECT_EQ(code, 422);
  EXPECT_EQ(j["error"], "the venue database needs the assistant (assistant.journal)");
  Build(nullptr);
  std::tie(code, j) = Use();
  EXPECT_EQ(code, 404);
  EXPECT_TRUE(console_->Written().empty());
}

TEST_F(VenueUse, TheLastTuningGoesBack) {
  ASSERT_FALSE(svc_->Venues->Add("Hall", "").second);
  // Stored first and dated earlier, with a different frequency, so the 125 Hz expected in the
  // answer can only come from the later tuning.
  floor::Tuning old{.At = base::Time::Date(2026, 2, 1, 12, 0, 0, 0), .EQ = {{.Hz = 60, .GainDB = 3, .Q = 1}}};
  // Local noon: the entry names the day as the engine's zone has it.
  floor::Tuning last{.At = base::Time::Date(2026, 3, 5, 12, 0, 0, 0, base::Zone::Local()),
                     .Target = "natural",
                     .EQ = {{.Hz = 125, .GainDB = -4, .Q = 2}, {.Hz = 2500, .GainDB = -1.5, .Q = 0.7}}};
  ASSERT_FALSE(svc_->Venues->AddTuning(old).second);
  ASSERT_FALSE(svc_->Venues->AddTuning(last).second);

  auto [code, j] = Use();
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["words"], "2 bands");
  EXPECT_EQ(j["tuning"]["eq"][0]["hz"], 125);
  EXPECT_EQ(j["entry"]["reason"], "the room tuning saved for Hall (5 Mar 2026)");
  // All six bands are written although only two were saved; otherwise bands left from another
  // tuning would go on colouring the sound.
  EXPECT_EQ(console_->Written().size(), 21u);
  EXPECT_EQ(console_->At("/main/1/eq/1g"), "-4");
  // Band 3 isn't in the tuning and was seeded with 0, so 700 shows that an unused band is given a
  // frequency of its own.
  EXPECT_EQ(console_->At("/main/1/eq/3f"), "700");
  EXPECT_EQ(console_->At("/main/1/eq/on"), "1");
}

// A tuning the console took but didn't read back is put back all the same:
// 200 with the entry and the words of a confirmed one, the warning beside
// them, the console holding the EQ and the journal the entry, unconfirmed.
// Refused, the page offered it again and it was written twice.
TEST_F(VenueUse, ATuningTheConsoleDidntConfirmGoesBack) {
  ASSERT_FALSE(svc_->Venues->Add("Hall", "").second);
  floor::Tuning last{.At = base::Time::Date(2026, 3, 5, 12, 0, 0, 0, base::Zone::Local()),
                     .EQ = {{.Hz = 125, .GainDB = -4, .Q = 2}}};
  ASSERT_FALSE(svc_->Venues->AddTuning(last).second);
  // Once written to, the console answers no read: its writes land, their
  // read-back never confirms them.
  console_->Fail = [this](int, std::string_view) {
    console_->Silent = true;
    return base::Error();
  };
  auto [code, j] = Use();
  ASSERT_EQ(code, 200) << j;
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["words"], "1 bands");
  EXPECT_EQ(j["entry"]["reason"], "the room tuning saved for Hall (5 Mar 2026)");
  // The id comes from the answer, then ties the warning's text and the journal lookup to the same
  // entry.
  const int64_t id = j["entry"]["id"];
  EXPECT_EQ(j["warning"],
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(id) + " in the history)");
  EXPECT_EQ(console_->At("/main/1/eq/1g"), "-4");
  EXPECT_EQ(console_->At("/main/1/eq/on"), "1");
  auto entry = svc_->Assistant->Journal->Get(id);
  ASSERT_TRUE(entry);
  ASSERT_FALSE(entry->Changes.empty());
  EXPECT_TRUE(entry->Changes[0].Unconfirmed);
}

TEST_F(VenueUse, ATuningTheTunerCouldNotHaveMadeStaysOff) {
  ASSERT_FALSE(svc_->Venues->Add("Hall", "").second);
  // Storing accepts the 40 dB gain; the range is checked when the tuning is used, and one bad band
  // keeps the whole tuning off the console.
  floor::Tuning edited{.At = base::Time::Date(2026, 3, 5, 12, 0, 0, 0), .EQ = {{.Hz = 125, .GainDB = 40, .Q = 2}}};
  ASSERT_FALSE(svc_->Venues->AddTuning(edited).second);
  auto [code, j] = Use();
  EXPECT_EQ(code, 422);
  EXPECT_EQ(j["error"],
            "the room tuning saved for Hall doesn't look like one the tuner made, so it stays off the console: its "
            "band at 125 Hz has a gain outside −9 to +3 dB");
  EXPECT_TRUE(console_->Written().empty());
}

}  // namespace
}  // namespace tovanel::stage::floor::web

namespace tovanel::stage::floor::web {
namespace {

class PlaceRename : public RouteTest {
 protected:
  void SetUp() override {
    UseVenues();
    KeepLog();
    Build({.Stage = svc_});
  }
  // Counts matching lines, not matches: a line holding the text twice adds one.
  size_t Logged(std::string_view msg) {
    size_t n = 0;
    for (const auto& l : Lines()) n += l.find(msg) != std::string::npos;
    return n;
  }
};

TEST_F(PlaceRename, NamesAreTrimmedAndUpToEightyCharacters) {
  std::string accented;
  // Each é takes two bytes in UTF-8, so 80 of them are 160 bytes; accepting them shows the limit
  // counts characters.
  for (int i = 0; i < 80; ++i) accented += "\u00e9";
  struct Case {
    std::string name;
    int code;
    std::string want;  // the name saved, or the refusal
  };
  // The order matters: the cases share one service, so the log counts and the final name below
  // depend on the two accepted renames and on the last refusal changing nothing.
  const Case cases[] = {
      {"   ", 422, "give it a name (up to 80 characters)"},
      {"  The Blue Room  ", 200, "The Blue Room"},
      {accented, 200, accented},
      {accented + "e", 422, "give it a name (up to 80 characters)"},
  };
  for (const Case& c : cases) {
    auto a = Post("/api/venues/rename", {{"name", c.name}});
    ASSERT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (c.code == 200) {
      EXPECT_EQ(a.json["ok"], true);
      EXPECT_EQ(a.json["venue"]["name"], c.want);
    } else {
      EXPECT_EQ(a.json["error"], c.want);
    }
  }
  // The first rename made the place ("This venue") and named it once.
  EXPECT_EQ(Logged("admin: place named for the first change"), 1u);
  // Both accepted renames log this line, including the one that also made the place.
  EXPECT_EQ(Logged("admin: place renamed"), 2u);
  auto list = svc_->Venues->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Venues.size(), 1u);
  EXPECT_EQ(list->Venues[0].Name, accented);
}

TEST_F(PlaceRename, TheLastListedVenueWhenNoneIsCurrent) {
  ASSERT_FALSE(svc_->Venues->Add("Hall", "").second);
  ASSERT_FALSE(svc_->Venues->Add("Barn", "").second);
  // Add leaves a venue current, so the state with none is made by blanking "current" in the saved
  // file and loading that text again.
  auto text = base::ReadFile(Path("venues.json"), 1 << 20);
  ASSERT_TRUE(text);
  auto j = base::ParseJSON(*text);
  ASSERT_TRUE(j);
  (*j)["current"] = "";
  UseVenues(j->dump());
  Build({.Stage = svc_});
  auto a = Post("/api/venues/rename", {{"name", "Old Barn"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["venue"]["name"], "Old Barn");
  EXPECT_EQ(svc_->Venues->List()->Venues.size(), 2u);
  // The rename also makes the venue current, and the count of two shows that it reused Barn
  // instead of adding a place.
  EXPECT_EQ(svc_->Venues->Current()->Name, "Old Barn");
  EXPECT_EQ(Logged("admin: place named for the first change"), 0u);
  EXPECT_EQ(Logged("admin: place renamed"), 1u);
}

TEST_F(PlaceRename, Refusals) {
  EXPECT_EQ(PostText("/api/venues/rename", "nope").code, 400);
  // The routes hold the same service object, so dropping its venues takes effect without another
  // Build.
  svc_->Venues.reset();
  auto a = Post("/api/venues/rename", {{"name", "Hall"}});
  EXPECT_EQ(a.code, 422);
  EXPECT_EQ(a.json["error"],
            "places are kept next to the change history: turn the AI assistant's change history on in Settings");
  ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/venues/rename"}});
}

}  // namespace
}  // namespace tovanel::stage::floor::web
