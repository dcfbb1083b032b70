/*
 * Checks how shared plans are sent, queued, listed, received and copied, mostly with a fake cloud
 * and a fake clock, so that pauses of minutes pass at once. The fixture puts a band file and one
 * venue in a temporary folder and hands the same stage data to each service it makes. Many tests
 * call the loop's steps by hand in the order a tick needs: refresh to learn what is shared, look
 * to notice a change, queueDue once it has settled, flush to send it. One test runs the real loop
 * in a thread, and the last one goes through the real cloud client against a loopback server.
 */
#include "internal/planshare/service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "internal/base/files.h"
#include "internal/cloud/client.h"
#include "internal/cloud/stub_test.h"
#include "internal/planshare/allow.h"
#include "internal/stage/floor/photo_test_pictures.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/saved.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::planshare {
namespace {

using namespace std::chrono_literals;

// The phone number in the wedge's notes is there to be looked for: tests search what is uploaded
// for "7700" and must not find it. The text "x_m: 1, y_m: 1.5" occurs once, at Ana's position, and
// tests replace it to make a real change, so keep both when editing this.
constexpr std::string_view kBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    position: {x_m: 1, y_m: 1.5, facing: 0}
    sources: [{name: Vox}]
equipment:
  - {id: e1, name: Wedge, kind: wedge, item: wedge, position: {x_m: 1, y_m: 0.5, facing: 180},
     notes: "Ana's tech: +44 7700 900123"}
)";

// Both have the form the service accepts, "sh_" and 20 lowercase hex digits; a shorter or
// uppercase one is refused before a file is looked for.
constexpr char kShare[] = "sh_0123456789abcdef0123";
constexpr char kOther[] = "sh_aaaaaaaaaaaaaaaaaaaa";

// The service's answers, kept in memory: uploads get versions, and a photo
// is held once it came in full.
struct FakeCloud final : Remote {
  // Needed for the test that runs Serve in its own thread. The other tests call the service from
  // one thread and touch the fields without it.
  std::mutex mu;
  std::vector<cloud::PlanUpload> uploads;
  // A new source starts at 0 and is raised before use, so its first upload is version 1.
  std::map<std::string, int64_t> versions;  // source to version
  std::set<std::string> photos;             // the photos held, by hash
  // Counts down by one with each refused upload. A refused one is still recorded in uploads.
  int failures = 0;                         // uploads still to refuse
  // Serves once: the refusal clears it, so the repeat of the upload can succeed.
  bool forget_photo = false;                // answer that the photo is needed
  cloud::PlanShareLists lists;
  std::map<std::string, cloud::SharedPlan> plans;
  int listed = 0, fetched = 0;

  base::Result<cloud::PlanSent> Send(const cloud::PlanUpload& up) {
    std::lock_guard lock(mu);
    // Recorded before the refusals below, so Uploads() counts tries and not successes; the tests
    // of retries and of the photo rely on that.
    uploads.push_back(up);
    if (failures > 0) {
      --failures;
      return std::unexpected(base::NewError("connection refused"));
    }
    auto plan = base::Json::parse(up.Plan);
    std::string photo;
    if (plan.contains("photo")) {
      if (plan["photo"].contains("sha256")) {
        photo = plan["photo"]["sha256"];
        // A plan that names its photo by hash is taken only when that photo came in full before.
        // Otherwise the answer is a 409 with Photo set, which tells the sender to repeat the
        // upload with the bytes.
        if (forget_photo || !photos.contains(photo)) {
          forget_photo = false;
          return std::unexpected(base::MakeError(cloud::ErrPlanStatus{.Status = 409, .Msg = "send the photo", .Photo = true}));
        }
      } else {
        // The hash is taken over the decoded bytes, so a later upload by reference is accepted
        // only if the service hashed the same bytes it sent.
        auto data = stage::floor::unbase64(plan["photo"]["data"].get<std::string>());
        unsigned char md[32];
        EVP_Digest(data->data(), data->size(), md, nullptr, EVP_sha256(), nullptr);
        for (unsigned char c : md) photo += fmt::format("{:02x}", c);
        photos.insert(photo);
      }
    }
    const int64_t v = ++versions[up.Source];
    // The ID comes from the source: the same source keeps its plan, and another installation's
    // source gives another plan.
    return cloud::PlanSent{.Plan = {.ID = "pl_" + up.Source.substr(0, 20), .Version = v, .Updated = {}}, .Photo = photo,
                           .Shares = 1, .Unchanged = false};
  }
  size_t Uploads() {
    std::lock_guard lock(mu);
    return uploads.size();
  }
  base::Result<cloud::SharedPlan> FetchSharedPlan(const base::Context&, std::string_view id) override {
    std::lock_guard lock(mu);
    // Counts failed fetches too, so an unchanged count proves that no download was even tried.
    ++fetched;
    auto it = plans.find(std::string(id));
    if (it == plans.end()) return std::unexpected(base::MakeError(cloud::ErrPlanStatus{.Status = 404, .Msg = "no such share"}));
    return it->second;
  }
  base::Result<cloud::PlanShareLists> PlanShares(const base::Context&) override {
    std::lock_guard lock(mu);
    ++listed;
    return lists;
  }
};

class Shares : public ::testing::Test {
 protected:
  Shares() {
    // The order matters: the band file has to be there before the stage is given its path, and the
    // service is made last, once the stage data is complete.
    band_ = dir_.Dir() + "/band.yaml";
    WriteBand(kBand);
    stage_->SetBandFile(band_);
    stage_->Venues = std::make_shared<stage::floor::Venues>();
    stage_->Venues->File = dir_.Dir() + "/venues.json";
    auto [v, err] = stage_->Venues->Add("Hall", "");
    EXPECT_FALSE(err);
    hall_ = v.ID;
    svc_ = Make(dir_.Dir() + "/plan-shares");
  }
  // A second service on the same folder plays a restart, as it shares only the files with the
  // first; another folder plays another installation. Cloud stays unset, with Remote and Sender
  // taking its place.
  std::shared_ptr<Service> Make(const std::string& dir) {
    auto s = std::make_shared<Service>();
    s->Stage = stage_;
    s->Dir = dir;
    s->clock = &clock_;
    s->Remote = cloud_;
    s->Sender = [c = cloud_](const base::Context&, const cloud::PlanUpload& up) { return c->Send(up); };
    return s;
  }
  // The stream is a temporary, closed at the end of the statement, so the file is complete when
  // the next look takes its stamp.
  void WriteBand(std::string_view yaml) { std::ofstream(band_, std::ios::binary | std::ios::trunc) << yaml; }
  // A live share of the plan last uploaded for key.
  void ShareLive(const std::string& id, const std::string& plan_id, std::string state = "live", std::string how = "org") {
    // Only the fake's list changes; the service learns of the share at its next refresh. To count
    // as a share of a plan sent from here, plan_id must be the ID that upload got, which PlanID
    // returns.
    cloud::PlanShare s;
    s.ID = id;
    s.Plan = plan_id;
    s.How = std::move(how);
    s.State = std::move(state);
    cloud_->lists.Made.push_back(std::move(s));
  }
  // Empty until a plan of that kind has been sent, so send comes before ShareLive in the tests
  // that use both.
  std::string PlanID(std::string_view kind) {
    auto v = svc_->View();
    for (const auto& p : v.Sent) {
      if (p.Kind == kind) return p.ID;
    }
    return "";
  }
  base::Context Ctx() { return base::Context(std::stop_token()); }
  // The band file saved anew, as an edit would.
  void Edit(int n) { WriteBand(std::string(kBand) + "# edit " + std::to_string(n) + "\n"); }

  testkit::TempDir dir_;
  // The service holds a plain pointer to this clock. Declared before svc_, it is destroyed after
  // it.
  base::FakeClock clock_;
  std::string band_, hall_;
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<FakeCloud> cloud_ = std::make_shared<FakeCloud>();
  std::shared_ptr<Service> svc_;
};

TEST_F(Shares, WhatIsSharedNow) {
  auto cur = svc_->current("stageplot");
  ASSERT_TRUE(cur) << cur.error().Message();
  EXPECT_EQ(cur->Key, "stageplot:Trio");
  EXPECT_EQ(cur->Upload.Plan.find("7700"), std::string::npos);
  EXPECT_NE(cur->Upload.Inputs.find("Vox"), std::string::npos);
  auto floor = svc_->current("floorplan");
  ASSERT_TRUE(floor) << floor.error().Message();
  EXPECT_EQ(floor->Key, "floorplan:" + hall_);
  EXPECT_EQ(floor->Title, "Hall");
  // Inputs belong to the stage plot alone; a floorplan goes without them.
  EXPECT_TRUE(floor->Upload.Inputs.empty());

  EXPECT_EQ(svc_->current("layout").error().Message(), "share a floorplan or a stage plot, not \"layout\"");
  // With neither Stage nor Cloud set, the call has to give a sentence and not crash.
  Service bare;
  EXPECT_EQ(bare.current("floorplan").error().Message(), "there's nothing to share yet");
  // A fresh venue list on a file that doesn't exist has no room in use, and a floorplan's key
  // needs the room's ID.
  stage_->Venues = std::make_shared<stage::floor::Venues>();
  stage_->Venues->File = dir_.Dir() + "/none.json";
  EXPECT_EQ(svc_->current("floorplan").error().Message(), "name the room first: the floorplan belongs to it");
  // Without a band name there is nothing to build the "stageplot:" key from, so the export or the
  // key has to fail; only the failure is checked, not its words.
  WriteBand("band: \"\"\nstage: {width_m: 8, depth_m: 6}\n");
  auto noband = svc_->current("stageplot");
  ASSERT_FALSE(noband);
}

TEST_F(Shares, SendsOnlyWhatChanged) {
  auto first = svc_->send(Ctx(), "stageplot", false);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->Version, 1);
  EXPECT_EQ(first->Hash.size(), 64u);
  EXPECT_EQ(cloud_->Uploads(), 1u);
  clock_.Advance(5s);  // exported again at another time: the same content
  ASSERT_TRUE(svc_->send(Ctx(), "stageplot", false));
  EXPECT_EQ(cloud_->Uploads(), 1u) << "unchanged content sends nothing";
  ASSERT_TRUE(svc_->send(Ctx(), "stageplot", true));
  EXPECT_EQ(cloud_->Uploads(), 2u) << "forced, it goes";

  // After a restart the hash and the salt are read back.
  auto again = Make(dir_.Dir() + "/plan-shares");
  // This service starts with no state in memory. Were the hash not read from plan-shares.json, a
  // third upload would go here.
  ASSERT_TRUE(again->send(Ctx(), "stageplot", false));
  EXPECT_EQ(cloud_->Uploads(), 2u);
  auto text = base::ReadFile(dir_.Dir() + "/plan-shares/plan-shares.json");
  ASSERT_TRUE(text);
  auto j = base::Json::parse(*text);
  EXPECT_EQ(j["salt"].get<std::string>().size(), 32u);
  // Two uploads went under one source, the first and the forced one, so the version kept is the
  // second answer's.
  EXPECT_EQ(j["plans"]["stageplot:Trio"]["version"], 2);
  EXPECT_EQ(std::filesystem::status(dir_.Dir() + "/plan-shares/plan-shares.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Another installation sends another source for the same band.
  auto elsewhere = Make(dir_.Dir() + "/elsewhere");
  // A new folder holds no hash and no salt, so the plan is sent, and under a source made with
  // another salt.
  ASSERT_TRUE(elsewhere->send(Ctx(), "stageplot", false));
  ASSERT_EQ(cloud_->Uploads(), 3u);
  EXPECT_EQ(cloud_->uploads[0].Source, cloud_->uploads[1].Source);
  EXPECT_NE(cloud_->uploads[0].Source, cloud_->uploads[2].Source);
  EXPECT_EQ(cloud_->uploads[0].Source.size(), 32u);
}

TEST_F(Shares, ThePhotoGoesByReferenceOnceHeld) {
  namespace pt = stage::floor::photo_test;
  auto [v, img, err] =
      stage_->Venues->SetFloorplanPicture(hall_, pt::Jpeg(pt::Quadrants(stage::floor::Picture::PixelLayout::kRGB, 64, 48)));
  ASSERT_FALSE(err) << err.Message();
  // Reads the photo part of the upload with index i, counted from 0 over refused ones too.
  auto photo_of = [&](size_t i) { return base::Json::parse(cloud_->uploads.at(i).Plan)["photo"]; };

  ASSERT_TRUE(svc_->send(Ctx(), "floorplan", false));
  EXPECT_TRUE(photo_of(0).contains("data")) << "new: in full";
  // Forced, because the content is unchanged and would otherwise not go. The photo is held by now,
  // so only its type and hash travel.
  ASSERT_TRUE(svc_->send(Ctx(), "floorplan", true));
  EXPECT_EQ(photo_of(1).size(), 2u) << photo_of(1);
  EXPECT_EQ(photo_of(1)["type"], "image/jpeg");
  EXPECT_EQ(photo_of(1)["sha256"].get<std::string>().size(), 64u);

  cloud_->forget_photo = true;  // the service asks for it: once more in full
  ASSERT_TRUE(svc_->send(Ctx(), "floorplan", true));
  // Four uploads from three calls to send: the third call's reference (index 2) is refused with a
  // 409, and the same call repeats it with the bytes (index 3).
  ASSERT_EQ(cloud_->Uploads(), 4u);
  EXPECT_TRUE(photo_of(2).contains("sha256"));
  EXPECT_TRUE(photo_of(3).contains("data"));

  // A replaced photo goes in full.
  std::tie(v, img, err) =
      stage_->Venues->SetFloorplanPicture(hall_, pt::Jpeg(pt::Quadrants(stage::floor::Picture::PixelLayout::kRGB, 80, 48)));
  ASSERT_FALSE(err);
  ASSERT_TRUE(svc_->send(Ctx(), "floorplan", false));
  // Not forced: the new photo alone makes the content differ. Index 4 carries the bytes at the
  // first try, without a refused reference before it.
  EXPECT_TRUE(photo_of(4).contains("data"));
}

TEST_F(Shares, PlainSentences) {
  const std::string host = "cloud.example.org";
  struct Case {
    base::Error err;
    std::string want;
  };
  // A refusal from the service keeps its own words, made into a sentence with a capital and a full
  // stop. An error without a status, such as a refused connection, is replaced by a general
  // sentence and its raw text is not shown.
  const std::vector<Case> cases = {
      {cloud::ErrNotRegistered, "Register this mixer on cloud.example.org to share plans."},
      {cloud::ErrNotSetUp, "Tovanel isn't connected to cloud.example.org."},
      {base::MakeError(cloud::ErrPlanStatus{.Status = 403, .Msg = "that plan isn't yours"}), "That plan isn't yours."},
      {base::MakeError(cloud::ErrPlanStatus{.Status = 400, .Msg = "too big."}), "Too big.."},
      {base::NewError("connection refused"), "cloud.example.org couldn't be reached: it goes when it can."},
  };
  for (const auto& c : cases) EXPECT_EQ(plainErr(c.err, host), c.want);
}

TEST_F(Shares, OneUpdateAfterTheEditsSettle) {
  ASSERT_TRUE(svc_->send(Ctx(), "stageplot", false));
  ShareLive(kShare, PlanID("stageplot"));
  // Without the lists the service doesn't know that the plan is shared, and queueDue would drop
  // the changes.
  svc_->refresh(Ctx());
  svc_->look();  // the first look only records
  svc_->queueDue();
  EXPECT_TRUE(svc_->View().Waiting.empty());
  // Edits are noticed at 2, 4 and 6 s of the fake clock. Each restarts the quiet time of 8 s, the
  // default as Debounce is unset, so the update is due at 14 s: still quiet at 12 s, queued at 14
  // s.
  for (int i = 0; i < 3; ++i) {
    Edit(i);
    clock_.Advance(2s);
    svc_->look();
    svc_->queueDue();
    svc_->flush(Ctx(), false);
  }
  EXPECT_EQ(cloud_->Uploads(), 1u) << "nothing while the edits go on";
  clock_.Advance(6s);
  svc_->look();
  svc_->queueDue();
  EXPECT_TRUE(svc_->View().Waiting.empty()) << "6 s after the last edit";
  clock_.Advance(2s);
  svc_->look();
  svc_->queueDue();
  ASSERT_EQ(svc_->View().Waiting.size(), 1u) << "8 s after the last edit";
  svc_->flush(Ctx(), false);
  // The stamp only says that the file was written; send compares the content's hash before
  // anything goes, and the entry leaves the queue all the same.
  EXPECT_EQ(cloud_->Uploads(), 1u) << "the edits were comments: the content is the same, nothing goes";
  EXPECT_TRUE(svc_->View().Waiting.empty());

  // A real change goes once.
  std::string moved(kBand);
  // 16 is the length of the text replaced.
  moved.replace(moved.find("x_m: 1, y_m: 1.5"), 16, "x_m: 2, y_m: 1.5");
  WriteBand(moved);
  clock_.Advance(2s);
  // The quiet time starts at the look that notices the change, not when the file was written, so
  // this look must come before the 8 s pass.
  svc_->look();
  clock_.Advance(8s);
  svc_->look();
  svc_->queueDue();
  svc_->flush(Ctx(), false);
  EXPECT_EQ(cloud_->Uploads(), 2u);
}

// The engine stopped, the band file edited, the engine started again: the
// first look after the start sends the edit once it has settled; a plan
// that is as it was sent sends nothing.
TEST_F(Shares, AnEditMadeWhileStoppedGoesAtTheFirstLook) {
  ASSERT_TRUE(svc_->send(Ctx(), "stageplot", false));
  ShareLive(kShare, PlanID("stageplot"));
  const size_t sent = cloud_->Uploads();
  // The unchanged run comes first, as the edit stays in the file. Counting from one upload, the
  // runs end at 1 and 2.
  for (bool edited : {false, true}) {
    if (edited) {
      std::string moved(kBand);
      moved.replace(moved.find("x_m: 1, y_m: 1.5"), 16, "x_m: 2, y_m: 1.5");
      WriteBand(moved);
    }
    // Stamps are not part of the state file, so this service has none from the earlier run to
    // compare with. What tells it whether to send is the hash kept with the plan.
    auto again = Make(dir_.Dir() + "/plan-shares");  // the next run's service, on the same files
    again->refresh(Ctx());
    again->look();
    clock_.Advance(8s);
    again->look();
    again->queueDue();
    again->flush(Ctx(), false);
    EXPECT_EQ(cloud_->Uploads(), sent + (edited ? 1 : 0)) << (edited ? "edited while stopped" : "unchanged");
    EXPECT_TRUE(again->View().Waiting.empty());
  }
  // The last upload must carry Ana's new position, which shows that the edited file was exported
  // and not an older copy.
  EXPECT_NE(cloud_->uploads.back().Plan.find("\"x_m\":2"), std::string::npos) << cloud_->uploads.back().Plan;
}

TEST_F(Shares, ChangesToUnsharedPlansAreDropped) {
  ASSERT_TRUE(svc_->send(Ctx(), "stageplot", false));
  svc_->look();
  Edit(1);
  clock_.Advance(10s);
  svc_->look();
  clock_.Advance(10s);
  // The quiet time is over, but no list has been fetched, so nothing counts as shared and the
  // change is dropped, not held back for later.
  svc_->queueDue();
  EXPECT_TRUE(svc_->View().Waiting.empty()) << "before any list";
  // Being listed isn't enough: the state is "revoked", so the second edit isn't queued either.
  ShareLive(kShare, PlanID("stageplot"), "revoked");
  svc_->refresh(Ctx());
  Edit(2);
  svc_->look();
  clock_.Advance(10s);
  svc_->queueDue();
  EXPECT_TRUE(svc_->View().Waiting.empty()) << "a revoked share";
}

TEST_F(Shares, FailedUpdatesWaitLongerEachTime) {
  ASSERT_TRUE(svc_->send(Ctx(), "stageplot", false));
  ShareLive(kShare, PlanID("stageplot"));
  svc_->refresh(Ctx());
  svc_->look();
  std::string moved(kBand);
  moved.replace(moved.find("x_m: 1, y_m: 1.5"), 16, "x_m: 2, y_m: 1.5");
  WriteBand(moved);
  // The moved file has the same size as before, "2" for "1", so this look notices it by the
  // modification time.
  svc_->look();
  clock_.Advance(8s);
  svc_->queueDue();
  // More than the eight tries below, so none of them succeeds.
  cloud_->failures = 100;
  // Seconds after each failed try: 30, doubled each time up to 480; the next doubling would give
  // 960 and is held at 600.
  const std::vector<int> pauses = {30, 60, 120, 240, 480, 600, 600, 600};
  size_t tries = cloud_->Uploads();
  for (size_t i = 0; i < pauses.size(); ++i) {
    svc_->flush(Ctx(), false);
    ASSERT_EQ(cloud_->Uploads(), ++tries) << "try " << i + 1;
    auto w = svc_->View().Waiting;
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].Tries, static_cast<int64_t>(i + 1));
    EXPECT_EQ(w[0].Next.Sub(clock_.Now()), std::chrono::seconds(pauses[i])) << "after try " << i + 1;
    EXPECT_TRUE(w[0].Error.ends_with(" couldn't be reached: it goes when it can.")) << w[0].Error;
    // One second short of the pause nothing may go. The last second is added after the check, so
    // the next round starts exactly when the update is due.
    clock_.Advance(std::chrono::seconds(pauses[i] - 1));
    svc_->flush(Ctx(), false);
    ASSERT_EQ(cloud_->Uploads(), tries) << "not before its time";
    clock_.Advance(1s);
  }
  // The page's refresh tries at once, whatever the time.
  cloud_->failures = 0;
  svc_->Refresh(Ctx());
  EXPECT_EQ(cloud_->Uploads(), tries + 1);
  EXPECT_TRUE(svc_->View().Waiting.empty());
}

TEST_F(Shares, TheLoopTicksAndWakes) {
  svc_->Tick = 2s;
  // If an assertion returns early, the thread's destructor asks for the stop and joins, before the
  // fixture's service is destroyed.
  std::jthread loop([&](std::stop_token st) { svc_->Serve(st); });
  // Once the loop waits on the fake clock its work at the start is done, so the count of lists can
  // be compared exactly.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  {
    std::lock_guard lock(cloud_->mu);
    EXPECT_EQ(cloud_->listed, 1) << "the lists at the start";
  }
  svc_->Nudge();
  svc_->Nudge();  // merged, and never blocking
  ASSERT_TRUE(testkit::Eventually([&] {
    std::lock_guard lock(cloud_->mu);
    // At least 2, not exactly: the loop may wake between the two nudges and refresh once for each.
    return cloud_->listed >= 2;
  }));
  // The clock may move only when the loop is waiting again. An advance made before that would be
  // missed, and the loop would then wait for a tick that never comes.
  ASSERT_TRUE(clock_.BlockUntilWaiters(1));
  // 300 s is the default of Poll, which is unset here.
  clock_.Advance(300s);  // a tick past the poll
  ASSERT_TRUE(testkit::Eventually([&] {
    std::lock_guard lock(cloud_->mu);
    return cloud_->listed >= 3;
  }));
  loop.request_stop();
}

// The version stands both in the listed share and in the fetched plan; the first tells whether a
// download is needed. The date is fixed because a copy's name contains it.
cloud::SharedPlan Fetched(const std::string& id, int64_t version, const std::string& data, std::string state = "live") {
  cloud::PlanShare s;
  s.ID = id;
  s.Plan = "pl_1";
  s.How = "org";
  s.Kind = "stageplot";
  s.Title = "Trio";
  s.From = {.ID = "o1", .Name = "Ana's Band"};
  s.State = std::move(state);
  s.Version = version;
  return cloud::SharedPlan{.Share = s, .Version = version, .Updated = base::Time::Date(2026, 10, 18, 12, 0, 0, 0), .Data = data};
}

// Builds the data as delivered, the plan beside its inputs. The width is written with six
// decimals, 10 as 10.000000, and the sentence about the change must still say 10.
std::string PlotData(double width, const std::string& person) {
  return R"({"plan":{"format":"tovanel-stageplot","version":1,"band":"Trio","stage":{"width_m":)" +
         std::to_string(width) + R"(,"depth_m":6},"people":[{"name":")" + person +
         R"(","position":{"x_m":0,"y_m":1,"facing":0}}],"gear":[]},"inputs":[]})";
}

TEST_F(Shares, ReceivedVersions) {
  // Puts the plan up for download and makes it the only listed one, then refreshes and reads what
  // was kept. Both halves are needed: the list announces a version, the fetch delivers it.
  auto list = [&](const cloud::SharedPlan& p) {
    cloud_->plans[p.Share.ID] = p;
    cloud_->lists.Received = {p.Share};
    svc_->refresh(Ctx());
    return svc_->Shared(p.Share.ID);
  };
  // The first version.
  auto got = list(Fetched(kShare, 1, PlotData(8, "Ana")));
  ASSERT_TRUE(got) << got.error().Message();
  // A first version has nothing to be compared with, so it isn't marked as news.
  EXPECT_TRUE(got->Seen);
  EXPECT_TRUE(got->Changes.empty());
  EXPECT_FALSE(got->ChangedAt);
  const std::string file = dir_.Dir() + "/plan-shares/received/" + kShare + ".json";
  auto text = base::ReadFile(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos) << "compact";
  EXPECT_EQ(std::filesystem::status(dir_.Dir() + "/plan-shares/received").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0750));

  // A newer one, with words for what changed.
  clock_.Advance(1h);
  got = list(Fetched(kShare, 2, PlotData(10, "Ana")));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Version, 2);
  EXPECT_EQ(got->Changes, std::vector<std::string>{"Stage size: 10 × 6 m"});
  EXPECT_FALSE(got->Seen);
  ASSERT_TRUE(got->ChangedAt);
  // An error is true when set, so ASSERT_FALSE means that the call succeeded.
  ASSERT_FALSE(svc_->Seen(kShare));
  got = svc_->Shared(kShare);
  EXPECT_TRUE(got->Seen);
  EXPECT_EQ(got->Changes.size(), 1u) << "the page can still show what changed last";

  // One without words: seen, and changed_at set.
  got = list(Fetched(kShare, 3, PlotData(10, "Ana")));
  EXPECT_TRUE(got->Seen);
  EXPECT_TRUE(got->Changes.empty());
  EXPECT_TRUE(got->ChangedAt);

  // An older one never replaces it; the same version frozen rewrites the
  // record and keeps the data.
  const int before = cloud_->fetched;
  // Version 2 is below the 3 held, so the listing is passed over and the fake's data with Ben is
  // never fetched.
  got = list(Fetched(kShare, 2, PlotData(12, "Ben")));
  EXPECT_EQ(got->Version, 3);
  // The version is equal and only the state differs: the record takes the new state from the list.
  // The fake offers other data under the same version, so a download would show up as Ben in the
  // comparison.
  got = list(Fetched(kShare, 3, PlotData(12, "Ben"), "frozen"));
  EXPECT_EQ(got->Share.State, "frozen");
  EXPECT_EQ(base::Json::parse(got->Data), base::Json::parse(PlotData(10, "Ana")));
  EXPECT_EQ(cloud_->fetched, before) << "no download for what is held";

  // The list leaves out the data and odd names; forgetting brings it back
  // as a first version.
  std::ofstream(dir_.Dir() + "/plan-shares/received/notes.json") << "{}";
  // The name is a proper share ID but the content can't be read: the list skips it, while Shared
  // reports something other than a plan that isn't here.
  std::ofstream(dir_.Dir() + "/plan-shares/received/" + std::string(kOther) + ".json") << "damaged";
  auto held = svc_->SharedList();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].Data.empty());
  EXPECT_EQ(svc_->Forget("notes").Message(), "no such shared plan");
  EXPECT_TRUE(std::filesystem::exists(dir_.Dir() + "/plan-shares/received/notes.json"));
  EXPECT_TRUE(svc_->Shared(kOther).error().Message() != "no such shared plan here");
  ASSERT_FALSE(svc_->Forget(kShare));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Forgetting removed the file and with it the version held, so version 3 is fetched again and
  // counts as a first one, seen and without a change time.
  got = list(Fetched(kShare, 3, PlotData(10, "Ana")));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Seen);
  EXPECT_FALSE(got->ChangedAt);
}

TEST_F(Shares, SharesAreReadOnlyByTheirIDs) {
  // The ID becomes a file name in "received", so "../plan-shares" with ".json" added would reach
  // the state file itself. The last one starts with a whole proper ID, so the check has to cover
  // the full string and not just its start.
  for (std::string bad : {"../plan-shares", "sh_0123", "SH_0123456789abcdef0123", "", "sh_0123456789abcdef0123/../x"}) {
    EXPECT_EQ(svc_->Shared(bad).error().Message(), "no such shared plan") << bad;
    EXPECT_EQ(svc_->Seen(bad).Message(), "no such shared plan") << bad;
    EXPECT_EQ(svc_->Forget(bad).Message(), "no such shared plan") << bad;
    EXPECT_EQ(svc_->Copy(bad).error().Message(), "no such shared plan") << bad;
  }
  // A well-formed ID without a file gets another sentence, ending in "here".
  EXPECT_EQ(svc_->Shared(kShare).error().Message(), "no such shared plan here");
  EXPECT_TRUE(svc_->SharedList().empty());
  EXPECT_TRUE(svc_->View().Received.empty());
}

TEST_F(Shares, ACopyIsASavedVersion) {
  cloud_->plans[kShare] = Fetched(kShare, 1, PlotData(8, "Ana"));
  cloud_->lists.Received = {cloud_->plans[kShare].Share};
  svc_->refresh(Ctx());
  auto saved = svc_->Copy(kShare);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->Kind, "stageplot");
  // The name shows the day in the local time zone, so the expected text is worked out the same way
  // and not written as a fixed date.
  const std::string day = base::Time::Date(2026, 10, 18, 12, 0, 0, 0).Local().Format("Jan 2");
  EXPECT_EQ(saved->Name, "Trio (from Ana's Band, " + day + ")");

  // Readable JSON, but without a "plan": it is kept when received, and only the copy fails.
  cloud_->plans[kOther] = Fetched(kOther, 1, R"({"inputs":[]})");
  cloud_->lists.Received = {cloud_->plans[kOther].Share};
  svc_->refresh(Ctx());
  EXPECT_EQ(svc_->Copy(kOther).error().Message(), "that shared plan is damaged: wait for the next update");
}

TEST_F(Shares, CodesAreKeptWhileTheyServe) {
  const std::string gone = "sh_bbbbbbbbbbbbbbbbbbbb", frozen = "sh_cccccccccccccccccccc";
  base::Json codes = base::Json::object();
  for (const std::string& id : {std::string(kShare), std::string(kOther), gone, frozen}) {
    // The two characters after "sh_" tell the codes apart: C-01, C-aa, C-bb and C-cc.
    codes[id] = {{"code", "C-" + id.substr(3, 2)}, {"url", ""}, {"accept_url", ""}, {"made", "2026-01-01T00:00:00Z"}};
  }
  ASSERT_FALSE(base::EnsureDir(dir_.Dir() + "/plan-shares", 0750));
  // A number stands where "plans" should be an object. Salt and codes must still be read; a new
  // salt would give plans already uploaded another source.
  ASSERT_FALSE(base::WriteFileAtomic(dir_.Dir() + "/plan-shares/plan-shares.json",
                                     base::Json{{"salt", "00112233445566778899aabbccddeeff"}, {"codes", codes}, {"plans", 3}}.dump()));
  svc_ = Make(dir_.Dir() + "/plan-shares");
  ShareLive(kShare, "pl_1", "live", "page");   // a venue page while live
  ShareLive(frozen, "pl_1", "frozen", "page");  // ... or frozen
  ShareLive(kOther, "pl_1", "waiting");         // another engine's people, until they accept
  ShareLive(gone, "pl_1", "live");              // accepted: no code needed
  auto before = svc_->View();
  EXPECT_TRUE(before.Made.empty()) << "nothing before the first list";
  EXPECT_FALSE(before.Listed);
  svc_->refresh(Ctx());
  auto v = svc_->View();
  ASSERT_EQ(v.Made.size(), 4u);
  std::map<std::string, bool> kept;
  for (const auto& m : v.Made) kept[m.Share.ID] = m.Code.has_value();
  EXPECT_EQ(kept, (std::map<std::string, bool>{{kShare, true}, {kOther, true}, {gone, false}, {frozen, true}}));
  EXPECT_TRUE(v.Listed);
  // The plan "pl_1" was never sent from this service, so the share isn't counted as made here,
  // though its code is kept.
  EXPECT_FALSE(v.Made[0].Here);
  auto j = base::Json::parse(*base::ReadFile(dir_.Dir() + "/plan-shares/plan-shares.json"));
  EXPECT_EQ(j["salt"], "00112233445566778899aabbccddeeff") << "a value of the wrong type leaves the rest";
  // Dropped from the file as well as from the view, so a restart doesn't bring the code back.
  EXPECT_FALSE(j["codes"].contains(gone));
}

// The real cloud client against a stand-in on loopback.
TEST(RoundTrip, ShareThroughTheCloudClient) {
  testkit::TempDir dir;
  cloud::testing::Stub stub;
  auto reg = std::make_shared<cloud::Registry>();
  reg->Dir = dir.Dir() + "/reg";
  reg->Base = stub.Base();
  ASSERT_FALSE(reg->Start(cloud::testing::Ctx(), "FOH", "WING", "S-1", "1.0", ""));
  // Registration goes on in the background after Start returns, and the client needs it finished
  // before it can share.
  ASSERT_TRUE(testkit::Eventually([&] { return reg->State().State == "registered"; }));
  base::FakeClock clock;
  auto client = std::make_shared<cloud::Client>();
  client->URL = stub.Link();
  client->Registry = reg;
  client->Clock = &clock;

  auto stage = std::make_shared<stage::Service>();
  const std::string band = dir.Dir() + "/band.yaml";
  std::ofstream(band) << kBand;
  stage->SetBandFile(band);

  const std::string share = R"({"id":"sh_0123456789abcdef0123","plan":"pl_0123456789abcdef0123","how":"org",
    "kind":"stageplot","title":"Trio","label":"","event":"","event_date":"","from":{"id":"o1","name":"Us"},"to":null,
    "state":"waiting","ends":"2026-02-01T00:00:00Z","created":"2026-01-01T00:00:00Z","version":1,"got_version":0,"page":false})";
  stub.Server().Serve("/api/plans", cloud::testing::Answer{200, "OK", {}, R"({"plan":{"id":"pl_0123456789abcdef0123","version":1,"updated":"2026-01-01T00:00:00Z"},"photo":"","shares":0,"unchanged":false})"});
  stub.Server().Serve("/api/plans/pl_0123456789abcdef0123/shares",
                      cloud::testing::Answer{200, "OK", {}, R"({"share":)" + share + R"(,"code":"ABCD-1234","url":"","accept_url":"https://x/a"})"});
  stub.Server().Serve("/api/plan-shares", cloud::testing::Answer{200, "OK", {}, R"({"made":[)" + share + R"(],"received":[]})"});

  // Sender and Remote stay unset, so uploads and lists go through the cloud client.
  Service svc;
  svc.Cloud = client;
  svc.Stage = stage;
  svc.Dir = dir.Dir() + "/plan-shares";
  svc.clock = &clock;
  // One call runs two requests in order: it uploads the plan, then asks for a share of the plan ID
  // that the upload returned.
  auto made = svc.Share(cloud::testing::Ctx(), "stageplot", {.How = "org", .Label = "", .Event = "", .EventDate = "", .Ends = ""});
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->Code, "ABCD-1234");

  auto up = stub.Server().RequestsFor("/api/plans");
  ASSERT_EQ(up.size(), 1u);
  auto body = base::Json::parse(up[0].Body);
  EXPECT_EQ(body["kind"], "stageplot");
  EXPECT_EQ(body["plan"]["band"], "Trio");
  EXPECT_EQ(up[0].Body.find("7700"), std::string::npos) << "no phone number leaves";
  EXPECT_EQ(body["inputs"][0]["name"], "Vox");

  // No refresh is called in between: after Share the new share is already in the lists that View
  // shows.
  auto v = svc.View();
  EXPECT_TRUE(v.Registered);
  ASSERT_EQ(v.Made.size(), 1u);
  ASSERT_TRUE(v.Made[0].Code);
  EXPECT_EQ(v.Made[0].Code->Value, "ABCD-1234") << "a waiting share keeps its code";
  EXPECT_TRUE(v.Made[0].Here);
  ASSERT_EQ(v.Sent.size(), 1u);
  EXPECT_EQ(v.Sent[0].ID, "pl_0123456789abcdef0123");
  const std::string json = base::Json(v).dump();
  EXPECT_NE(json.find(R"("code":{"code":"ABCD-1234")"), std::string::npos) << json;

  // Revoked: its code goes.
  stub.Server().Serve("/api/plan-shares/sh_0123456789abcdef0123", cloud::testing::Answer{200, "OK", {}, "{}"});
  // The stub's list still gives the share as "waiting", a state that keeps its code, so the code
  // has to go by the revoking itself and not by the list.
  ASSERT_FALSE(svc.Revoke(cloud::testing::Ctx(), "sh_0123456789abcdef0123"));
  EXPECT_FALSE(svc.View().Made[0].Code);
}

}  // namespace
}  // namespace tovanel::planshare
