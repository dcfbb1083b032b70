// The power page's routes: the view and what each change answers to undo
// it, the region kept in the configuration and on the live server, the
// presets by edition, and the refusals.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/router.h"
#include "internal/settings/current.h"
#include "internal/settings/edition.h"
#include "internal/settings/settings.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/power/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::power::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;

// The context as the engine's feature list fills it, on these settings.
Context ContextOf(Context c, const std::shared_ptr<settings::Current>& settings) {
  // Each function holds the settings by shared pointer and asks them when called, so a test that
  // changes the edition or region sees it in the next request without registering again.
  c.Edition = [settings] { return settings->CurrentEdition(); };
  c.Region = [settings] { return settings->CurrentPowerRegion(); };
  c.SetRegion = [settings](const std::string& id) {
    // The file is written before the live value. If the write fails the error goes back at once,
    // and the running server keeps the region the file still has. Without a store only the live
    // value changes.
    if (settings->Store) {
      if (base::Error err = settings::PatchUI(*settings->Store, "power_region", id)) return err;
    }
    settings->SetPowerRegion(id);
    return base::Error();
  };
  return c;
}

// Gives the tests their load keys: p:Bassist:0 and p:Bassist:1 for the two needs, e:sub1 for the
// speaker. Ana has no power need on purpose. The equipment list has to stay last, since a test
// appends another entry to the end of this text.
constexpr std::string_view kPowerBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Bassist
    position: {x_m: -2, y_m: 1}
    power: [{outlets: 2, watts: 150, for: amp}, {outlets: 1, watts: 20}]
  - name: Ana
    position: {x_m: 1, y_m: 1}
equipment:
  - id: sub1
    name: Sub
    kind: speaker
    position: {x_m: 2, y_m: 0}
    power: [{outlets: 1, watts: 300, assumed: true}]
)";

class PowerRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    store_->Path = Path("config.yaml");
    // No ui.power_region in it, so a test starts in the default region until it chooses one.
    ASSERT_FALSE(base::WriteFileAtomic(store_->Path, "console: {host: 10.0.0.2}\nlisteners: [{name: foh, address: 10.0.0.3}]\n", 0600));
    settings_->Store = store_;
    // Reads the flag at each call, so a test can lock and unlock between two requests.
    svc_->RackLocked = [this] { return locked_; };
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), kPowerBand, 0640));
    svc_->SetBandFile(Path("band.yaml"));
    svc_->Venues = std::make_shared<floor::Venues>();
    svc_->Venues->File = Path("venues.json");
    // Keeps each log line in memory. The lock is the same one Lines takes, so a line logged from
    // another thread can't tear the copy.
    log_ = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    // Register only returns the group of routes; calling that with the table is what adds them.
    Register(ContextOf({.Stage = svc_, .Log = log_}, settings_))(table_);
  }
  void TearDown() override { svc_.reset(); }
  Answer Do(std::string method, std::string_view target, std::string body = "") {
    return Ask(table_, std::move(method), target, std::move(body));
  }
  Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  // Sends the text as it is, for bodies that Post can't make: broken JSON, an empty body, or one
  // whose exact spelling matters.
  Answer PostText(std::string_view target, std::string body) { return Do("POST", target, std::move(body)); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Reads up to 65,536 bytes. A file that can't be read gives an empty string, so a search in it
  // fails the test instead of crashing it.
  std::string Config() { return base::ReadFile(store_->Path, 1 << 16).value_or(""); }

  bool locked_ = false;  // what the service's RackLocked answers
  // Members are destroyed in reverse order, so the lock and the lines outlive the logger that
  // writes to them. Keep both above log_.
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::shared_ptr<base::Logger> log_;
  std::shared_ptr<settings::Current> settings_ = std::make_shared<settings::Current>();
  std::shared_ptr<settings::Store> store_ = std::make_shared<settings::Store>();
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
  httpd::Router table_;
};

TEST_F(PowerRoutes, TheViewInTheRegionInEffect) {
  auto a = Do("GET", "/api/power");
  ASSERT_EQ(a.code, 200) << a.body;
  const base::Json& v = a.json["view"];
  EXPECT_EQ(v["region"]["id"], "us") << "no ui.power_region";
  EXPECT_EQ(v["board"]["region"]["volts"], 120);
  // As many as the sentence that refuses an unknown region names.
  EXPECT_EQ(v["regions"].size(), 4u);
  EXPECT_TRUE(v["plan"]["circuits"].is_array());
  EXPECT_FALSE(v["loads"].empty());
  EXPECT_TRUE(v["sheet"]["rows"].is_array());
  EXPECT_TRUE(v["words"].contains("arrive"));

  auto lib = Do("GET", "/api/power/library");
  ASSERT_EQ(lib.code, 200);
  EXPECT_EQ(lib.json["region"]["id"], "us");
  EXPECT_FALSE(lib.json["entries"].empty());
  ASSERT_FALSE(lib.json["everyday"].empty());
  // These records go out with capitalised keys, unlike "id" or "volts" elsewhere. The page reads
  // them by these names, so a change of case would break it.
  EXPECT_TRUE(lib.json["everyday"][0].contains("Name"));
  EXPECT_TRUE(lib.json["everyday"][0].contains("Watts"));

  auto sheet = Do("GET", "/api/power/sheet");
  ASSERT_EQ(sheet.code, 200);
  EXPECT_EQ(sheet.json["power"]["volts"], 120);
  EXPECT_TRUE(sheet.json.contains("words"));
  // The sheet sends its two parts and nothing else of the view.
  EXPECT_EQ(sheet.json.size(), 2u);
}

// A read writes nothing: plot gear without an id, in a file with a comment
// of the person's own, is shown and counted under the id its first change
// gives it, and the file keeps its bytes; an answer for that gear, by the
// key the view gave, lands on it.
TEST_F(PowerRoutes, TheViewWritesNothing) {
  // The text continues the equipment list that kPowerBand ends with, so its indentation has to
  // match the sub's entry.
  const std::string band = std::string(kPowerBand) +
                           "  # the wedge has no id yet\n"
                           "  - name: Wedge\n"
                           "    kind: wedge\n"
                           "    position: {x_m: -1, y_m: 0}\n";
  ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), band, 0640));
  // The view is asked for twice, so that a write made only on a later read would show as well.
  for (const char* target : {"/api/power", "/api/power/sheet", "/api/power"}) {
    EXPECT_EQ(Do("GET", target).code, 200) << target;
    EXPECT_EQ(Read("band.yaml"), band) << target << " wrote the band file";
    // Comparing the bytes alone would miss a save that wrote the same text again; a backup beside
    // the file would give it away.
    EXPECT_FALSE(std::filesystem::exists(Path("band.yaml.bak"))) << target;
  }
  auto view = Do("GET", "/api/power");
  std::string key;
  // Looked up by name, because the wedge's id is made by the view and the test can't know it
  // beforehand.
  for (const base::Json& l : view.json["view"]["loads"]) {
    if (l["name"] == "Wedge") key = l["key"].get<std::string>();
  }
  ASSERT_FALSE(key.empty()) << view.body;
  auto a = Post("/api/power/answer", {{"key", key}, {"answer", {{"from", "label"}, {"watts", 120}}}});
  ASSERT_EQ(a.code, 200) << a.body;
  auto loaded = svc_->Load();
  ASSERT_TRUE(loaded) << loaded.error().Message();
  ASSERT_EQ(loaded->Equipment.size(), 2u);
  // The id the view showed has to be the very one the save writes. If each made up its own, the
  // page's key would point at no gear.
  EXPECT_EQ("e:" + loaded->Equipment[1].ID, key);
  ASSERT_EQ(loaded->Equipment[1].Power.size(), 1u);
  EXPECT_EQ(loaded->Equipment[1].Power[0].From, "label");
  EXPECT_EQ(loaded->Equipment[0].ID, "sub1");
  ASSERT_EQ(loaded->Equipment[0].Power.size(), 1u);
  EXPECT_EQ(loaded->Equipment[0].Power[0].Watts, 300) << "the sub as it was";
}

TEST_F(PowerRoutes, WithoutABandFileOnlyTheLibraryAndPresetsAnswer) {
  // The service is still there, only its file is gone, so the answer is a 422 with advice and not
  // the 404 of a missing stage.
  svc_->SetBandFile("");
  for (const char* target : {"/api/power", "/api/power/sheet"}) {
    auto a = Do("GET", target);
    EXPECT_EQ(a.code, 422) << target;
    EXPECT_EQ(a.json["error"], "no band file is set: choose one under Settings \u2192 Band") << target;
  }
  EXPECT_EQ(Do("GET", "/api/power/library").code, 200);
  EXPECT_EQ(Do("GET", "/api/power/presets").code, 200);
}

TEST_F(PowerRoutes, SplitAndUndoWithThePlanBefore) {
  // The body isn't JSON, so a 200 shows that the split never tries to read it.
  auto split = Do("POST", "/api/power/split", "not read");
  ASSERT_EQ(split.code, 200) << split.body;
  EXPECT_EQ(split.json["ok"], true);
  EXPECT_EQ(split.json["before"]["circuits"], base::Json::array());
  EXPECT_FALSE(split.json["view"]["plan"]["circuits"].empty());
  EXPECT_FALSE(split.json["view"]["board"]["circuits"].empty());

  // What the split answered as "before" is posted back unchanged, just as the page's Undo does it.
  auto undo = Post("/api/power/plan", base::Json{{"plan", split.json["before"]}});
  ASSERT_EQ(undo.code, 200) << undo.body;
  // The undo answers the split plan as its own "before", so it can be undone in turn.
  EXPECT_EQ(undo.json["before"]["circuits"], split.json["view"]["plan"]["circuits"]);
  EXPECT_EQ(undo.json["view"]["plan"]["circuits"], base::Json::array());

  base::Json many = base::Json::array();
  // 25 circuits, one more than a plan may hold.
  for (int i = 0; i < 25; ++i) many.push_back({{"name", "C" + std::to_string(i)}, {"breaker", 15}});
  auto over = Post("/api/power/plan", base::Json{{"plan", {{"circuits", many}}}});
  EXPECT_EQ(over.code, 422);
  EXPECT_EQ(over.json["error"], "a plan holds 24 circuits at most");
  // The refused plan was turned away whole: not even the first 24 circuits were kept.
  EXPECT_EQ(Do("GET", "/api/power").json["view"]["plan"]["circuits"], base::Json::array());
}

// Two pages opened the plan: the second save, from what it read before the
// first, is refused with a sentence, and the plan is the first one's.
TEST_F(PowerRoutes, AStalePlanIsRefused) {
  // Taken before either save, so both pages start from the same version.
  const std::string read = Do("GET", "/api/power").json["view"]["plan_version"];
  // The inner braces make circuits a list with one object in it. With one pair fewer it would be
  // an object, which ReadPlan refuses.
  base::Json left = {{"circuits", {{{"name", "Stage left"}, {"breaker", 20}}}}};
  base::Json door = {{"circuits", {{{"name", "By the door"}, {"breaker", 15}}}}};
  auto first = Post("/api/power/plan", base::Json{{"plan", left}, {"version", read}});
  ASSERT_EQ(first.code, 200) << first.body;
  EXPECT_NE(first.json["view"]["plan_version"], read);
  auto second = Post("/api/power/plan", base::Json{{"plan", door}, {"version", read}});
  EXPECT_EQ(second.code, 409) << second.body;
  EXPECT_EQ(second.json["stale"], true);
  EXPECT_EQ(second.json["error"], "someone else changed the circuit plan since you opened it: reload to see theirs");
  // The refusal carries the version now stored, the one the next save has to send to get through.
  EXPECT_EQ(second.json["version"], first.json["view"]["plan_version"]);
  auto now = Do("GET", "/api/power").json["view"]["plan"]["circuits"];
  ASSERT_EQ(now.size(), 1u) << now.dump();
  EXPECT_EQ(now[0]["name"], "Stage left");
  // With the version it read, the same page's next save goes through.
  auto next = Post("/api/power/plan", base::Json{{"plan", door}, {"version", second.json["version"]}});
  EXPECT_EQ(next.code, 200) << next.body;
}

// A plan's save changes the parts it sends: one left out stays as the band
// file has it, and a plan of null or of nothing is refused, where either
// cleared the whole plan.
TEST_F(PowerRoutes, APlanSaveKeepsWhatItLeavesOut) {
  // Reads the band file directly and not through the view, so the checks below see what is on
  // disk. A file without a plan gives an empty one.
  auto stored = [&] {
    band::Parsed p = band::Load(Path("band.yaml"));
    EXPECT_TRUE(p.file);
    return p.file && p.file->PowerPlan ? *p.file->PowerPlan : tovanel::power::Plan{};
  };
  base::Json whole = {{"circuits", {{{"name", "Stage left"}, {"breaker", 20}}}},
                      {"skip", {"e:sub1"}},
                      {"count", {"p:Bassist:1"}}};
  ASSERT_EQ(Post("/api/power/plan", base::Json{{"plan", whole}}).code, 200);
  const tovanel::power::Plan set = stored();
  ASSERT_EQ(set.Circuits.size(), 1u);
  // The circuit was posted without an id and got one in the save. The assignment below has to name
  // it, so it is read back first.
  const std::string id = set.Circuits[0].ID;
  // Sends assign alone: circuits, skip and count must come through untouched.
  ASSERT_EQ(Post("/api/power/plan", base::Json{{"plan", {{"assign", {{"p:Bassist:0", id}}}}}}).code, 200);
  const tovanel::power::Plan assigned = stored();
  EXPECT_EQ(assigned.Circuits, set.Circuits) << "the circuits left out stay";
  EXPECT_EQ(assigned.Skip, std::vector<std::string>{"e:sub1"});
  EXPECT_EQ(assigned.Count, std::vector<std::string>{"p:Bassist:1"});
  EXPECT_EQ(assigned.Assign.at("p:Bassist:0"), id);

  // null clears its own part only.
  auto skip = Post("/api/power/plan", base::Json{{"plan", {{"skip", nullptr}}}});
  ASSERT_EQ(skip.code, 200) << skip.body;
  const tovanel::power::Plan cleared = stored();
  EXPECT_TRUE(cleared.Skip.empty());
  EXPECT_EQ(cleared.Circuits, set.Circuits);
  EXPECT_EQ(cleared.Assign, assigned.Assign);
  EXPECT_EQ(cleared.Count, assigned.Count);

  // Each refusal below is compared with these bytes, so even a save that changed nothing but the
  // layout would fail the test.
  const std::string before = *base::ReadFile(Path("band.yaml"));
  const std::string nothing =
      "plan names nothing to change: send its circuits, assign, skip or count; \"circuits\": [] takes every "
      "circuit away";
  const struct {
    const char* body;
    std::string want;
  } refusals[] = {
      {R"({"plan":null})", nothing},
      {R"({"plan":{}})", nothing},
      {R"({"plan":{"circuit":[]}})", nothing},
      // A breaker sent under another name was saved as the breaker it had.
      {R"({"plan":{"circuits":[{"name":"Stage left","amps":20}]}})",
       "a circuit has no \"amps\": its keys are id, name, where, breaker and use"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.body);
    auto refused = PostText("/api/power/plan", c.body);
    // A 400 and not a 422: these bodies are refused while they are being decoded, before the plan
    // reaches the service.
    EXPECT_EQ(refused.code, 400) << refused.body;
    EXPECT_EQ(refused.json["error"], c.want);
    EXPECT_EQ(*base::ReadFile(Path("band.yaml")), before);
  }
}

TEST_F(PowerRoutes, AnswersAndTheirUndo) {
  struct Case {
    std::string name;
    base::Json body;
    int code;
    std::string error;
    base::Json saved;
  };
  // What a label of 300 W is stored as: one outlet, 180 W, and the full 300 W as its peak.
  const base::Json label = {{"outlets", 1}, {"watts", 180}, {"peak", 300}, {"from", "label"}};
  // The cases share one load and run in order, each starting from what the last accepted one
  // stored. Moving a case changes what the next one must answer as "before".
  const Case cases[] = {
      {"only a key", {{"key", "e:sub1"}}, 422, "say what its label shows, or pick what it is", nullptr},
      {"a label", {{"key", " e:sub1 "}, {"answer", {{"from", "label"}, {"watts", 300}}}}, 200, "", label},
      {"an answer wins over undo",
       {{"key", "e:sub1"}, {"undo", true}, {"answer", {{"from", "label"}, {"watts", 300}}}},
       200, "", label},
      {"undo without restore clears", {{"key", "e:sub1"}, {"undo", true}}, 200, "", nullptr},
      {"a bad label", {{"key", "e:sub1"}, {"answer", {{"from", "label"}}}}, 422,
       "type the number on the label: watts, VA or amps", nullptr},
  };
  // The sub's record as kPowerBand has it, which is what the first accepted answer replaces.
  base::Json before = base::Json{{"outlets", 1}, {"watts", 300}, {"assumed", true}};
  for (const Case& c : cases) {
    auto a = Post("/api/power/answer", c.body);
    ASSERT_EQ(a.code, c.code) << c.name << ": " << a.body;
    // A refused case leaves "before" alone, so the next accepted one also proves that the refusal
    // stored nothing.
    if (c.code != 200) {
      EXPECT_EQ(a.json["error"], c.error) << c.name;
      continue;
    }
    EXPECT_EQ(a.json["before"], before) << c.name;
    EXPECT_EQ(a.json["saved"], c.saved) << c.name;
    // Traced through: the label replaces the assumed 300 W, the second answer replaces the label
    // with an equal one, and the undo without restore replaces that with nothing.
    before = c.saved;
  }
  // The load has no record at this point. The restored one must come back with its 180 W as sent;
  // worked out again as a label, it would shrink.
  auto restore = Post("/api/power/answer", {{"key", "e:sub1"}, {"undo", true}, {"restore", label}});
  ASSERT_EQ(restore.code, 200) << restore.body;
  EXPECT_EQ(restore.json["saved"], label);
}

// The page's Undo of an answer, on the full band file saved once in the
// engine's own form: the file is back byte for byte, whether the record had
// a kind the gear library doesn't hold (Ben's "pedalboard"), flags the
// answer cleared, or wasn't there at all.
TEST_F(PowerRoutes, AnAnswersUndoPutsTheBandFileBackByteForByte) {
  std::ifstream in(std::filesystem::path(TOVANEL_PACKAGE_DIR) / ".." / ".." / ".." / ".." / "testdata" / "band" /
                   "full.yaml");
  // Reads the bytes as they are, line ends and spaces included. The extra parentheses keep the
  // line from being taken as a function declaration.
  const std::string full((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A wrong path gives an empty string and no error, so it is caught here and not in some later
  // comparison.
  ASSERT_FALSE(full.empty());
  struct Case {
    std::string name, key;
    base::Json answer;
    bool had;  // whether the load had a power record before
  };
  // Covers the three kinds of key: p: with a person's name and the number of the need, e: with the
  // gear's id, and pb: with the number of the playback's need. Where had is false, the key points
  // at a record that doesn't exist yet and the answer makes it.
  const Case cases[] = {
      {"label 45 W on Ben's pedalboard", "p:Ben:0", {{"from", "label"}, {"watts", 45}}, true},
      {"a kind on Ben's pedalboard", "p:Ben:0", {{"from", "typical"}, {"kind", "pedalboard-large"}}, true},
      {"none on Ben's pedalboard", "p:Ben:0", {{"from", "none"}}, true},
      {"Ana's first power need", "p:Ana:0", {{"from", "label"}, {"watts", 30}}, false},
      {"the wedge's first record", "e:wedge-1", {{"from", "meter"}, {"watts", 120}}, false},
      {"the playback's second need", "pb:1", {{"from", "amps"}, {"amps", 2}}, false},
      {"the playback's need", "pb:0", {{"from", "label"}, {"watts", 90}}, true},
  };
  for (const Case& c : cases) {
    // Each case starts from the full file again, so one that fails to undo can't spoil the next.
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), full, 0640));
    auto loaded = svc_->Load();
    ASSERT_TRUE(loaded) << loaded.error().Message();
    // The plot gear has the ids an earlier save gave it; the page's view
    // reads them and writes nothing.
    floor::ensureIDs(*loaded);
    // Saved once before the comparison, so that the file is in the engine's own form. Otherwise
    // the first answer would also reformat it, and the undo could never bring back the original
    // bytes.
    ASSERT_FALSE(svc_->Save(*loaded));
    const std::string before = Read("band.yaml");
    ASSERT_EQ(Do("GET", "/api/power").code, 200);
    ASSERT_EQ(Read("band.yaml"), before) << c.name << ": the view wrote the band file";

    auto a = Post("/api/power/answer", {{"key", c.key}, {"answer", c.answer}});
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    // Without this check, an answer that stored nothing would pass the byte comparison below.
    ASSERT_NE(Read("band.yaml"), before) << c.name << ": the answer is stored";
    // A null "before" says there was no record. Sent on as "restore" below, it makes the undo
    // remove the one the answer added.
    EXPECT_EQ(a.json["before"].is_null(), !c.had) << c.name;

    auto undo = Post("/api/power/answer", {{"key", c.key}, {"undo", true}, {"restore", a.json["before"]}});
    EXPECT_EQ(undo.code, 200) << c.name << ": " << undo.body;
    EXPECT_EQ(Read("band.yaml"), before) << c.name;
  }

  // What can't be put back is refused, the file untouched.
  const std::string now = Read("band.yaml");
  struct Refusal {
    base::Json body;
    std::string error;
  };
  // Each body breaks one rule: a need far past the end of Ana's empty list, 40,000 W where 20,000
  // is the most, fewer than 0 outlets, a source that isn't one of the known ones, and gear that
  // isn't on the plot.
  const Refusal refusals[] = {
      {{{"key", "p:Ana:3"}, {"undo", true}, {"restore", {{"outlets", 1}, {"watts", 40}}}},
       "that power need isn't there any more"},
      {{{"key", "p:Ben:0"}, {"undo", true}, {"restore", {{"outlets", 1}, {"watts", 40000}}}},
       "a piece of gear draws between 0 and 20,000 W"},
      {{{"key", "p:Ben:0"}, {"undo", true}, {"restore", {{"outlets", -1}}}}, "a power need is for 0 to 100 outlets"},
      {{{"key", "p:Ben:0"}, {"undo", true}, {"restore", {{"outlets", 1}, {"from", "guess"}}}},
       "how was it found: label, amps, meter, typical, maker or none"},
      {{{"key", "e:gone"}, {"undo", true}}, "that gear isn't on the plot any more"},
  };
  for (const Refusal& r : refusals) {
    auto a = Post("/api/power/answer", r.body);
    EXPECT_EQ(a.code, 422) << r.body.dump() << ": " << a.body;
    EXPECT_EQ(a.json["error"], r.error) << r.body.dump();
  }
  // Checked once after the whole list, so it holds for each refusal in it.
  EXPECT_EQ(Read("band.yaml"), now);
}

TEST_F(PowerRoutes, TheRegionIsKeptInTheConfigurationAndTheLiveServer) {
  // Spaces and capitals on purpose: the id must be tidied before it is looked up and stored.
  auto a = Post("/api/power/region", {{"region", "  EU "}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["region"]["id"], "eu");
  EXPECT_EQ(a.json["region"]["volts"], 230);
  // The choice is checked in three places: the file for the next start, the live settings for the
  // running server, and the next view for the page.
  EXPECT_NE(Config().find("power_region: eu"), std::string::npos) << Config();
  EXPECT_EQ(settings_->CurrentPowerRegion(), "eu");
  EXPECT_EQ(Do("GET", "/api/power").json["view"]["region"]["id"], "eu");
  bool logged = false;
  for (const auto& l : Lines()) logged |= l.find("admin: power region chosen") != std::string::npos;
  EXPECT_TRUE(logged);

  // An empty id is refused like an unknown one. It doesn't put the region back to the default.
  for (const char* bad : {"", "mars"}) {
    auto r = Post("/api/power/region", {{"region", bad}});
    EXPECT_EQ(r.code, 422) << bad;
    EXPECT_EQ(r.json["error"],
              "Choose the United States and Canada, the United Kingdom, Europe, or Australia and New Zealand");
  }
  // Neither refusal touched the region chosen before.
  EXPECT_EQ(settings_->CurrentPowerRegion(), "eu");

  locked_ = true;
  EXPECT_EQ(PostText("/api/power/region", "not JSON").code, 409) << "the lock comes before the body";
  locked_ = false;

  // A planning session's server sets the live one's region: it shares the
  // live settings.
  httpd::Router t;
  // A context with no stage at all: there is no lock to ask, and the route goes straight to the
  // settings it shares with the first router.
  Register(ContextOf({}, settings_))(t);
  auto p = Ask(t, "POST", "/api/power/region", R"({"region":"au"})");
  ASSERT_EQ(p.code, 200) << p.body << " (works without a stage service)";
  EXPECT_EQ(settings_->CurrentPowerRegion(), "au");
}

TEST_F(PowerRoutes, PresetsByEditionAndTheirUndo) {
  struct Case {
    std::string edition;
    std::vector<std::string> ids;
  };
  // An empty edition offers the same list as the standard one; church has its own first preset in
  // place of the band's.
  const Case cases[] = {{"", {"band-lights", "small-event"}},
                        {"standard", {"band-lights", "small-event"}},
                        {"church", {"church-wash", "small-event"}}};
  for (const Case& c : cases) {
    // Changes the live settings only. The routes ask for the edition on each request, so they
    // aren't registered again.
    settings_->ChooseEdition(c.edition);
    std::vector<std::string> got;
    const Answer a = Do("GET", "/api/power/presets");
    for (const auto& p : a.json["presets"]) {
      got.push_back(p["id"]);
      EXPECT_TRUE(p.contains("sub"));
    }
    EXPECT_EQ(got, c.ids) << c.edition;
  }

  // The edition is still church from the last case, whose list doesn't offer band-lights, and the
  // preset is added all the same: the edition decides what is listed, not what may be added.
  auto added = Post("/api/power/preset", {{"id", "band-lights"}});
  ASSERT_EQ(added.code, 200) << added.body;
  ASSERT_FALSE(added.json["ids"].empty());
  // The ids are all the page gets; it has to fetch the view itself.
  EXPECT_FALSE(added.json.contains("view"));
  auto undone = Post("/api/power/preset", {{"undo", added.json["ids"]}});
  ASSERT_EQ(undone.code, 200) << undone.body;
  EXPECT_EQ(undone.json, (base::Json{{"ok", true}}));
  // An empty undo list is no undo, and with no id beside it the body asks for nothing. The answer
  // names the field the page should point at.
  auto none = Post("/api/power/preset", {{"undo", base::Json::array()}});
  EXPECT_EQ(none.code, 400);
  EXPECT_EQ(none.json, (base::Json{{"error", "choose a lighting preset"}, {"field", "id"}}));
}

TEST_F(PowerRoutes, TheLockAndTheStage) {
  locked_ = true;
  // The region route has its own lock check in the region test. An empty object would be refused
  // by some of these routes anyway, so the 409 also shows that the lock is asked before the fields
  // are looked at.
  for (const char* target :
       {"/api/power/plan", "/api/power/split", "/api/power/answer", "/api/power/preset", "/api/power/rig"}) {
    auto a = Post(target, base::Json::object());
    EXPECT_EQ(a.code, 409) << target;
    EXPECT_EQ(a.json["show_mode"], true) << target;
  }
  EXPECT_EQ(Do("GET", "/api/power").code, 200) << "reading is never locked";
  EXPECT_EQ(Do("GET", "/api/power/presets").code, 200);
  locked_ = false;
  // Unlocked again, the route gets as far as the body and refuses it as empty, so the 409s above
  // came from the lock.
  EXPECT_EQ(PostText("/api/power/answer", "").code, 400);

  // Registers the routes with an empty context. The library, the presets and the region are
  // missing from the list because they answer without a stage.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/power"},
                                                     {"GET", "/api/power/sheet"},
                                                     {"POST", "/api/power/plan"},
                                                     {"POST", "/api/power/split"},
                                                     {"POST", "/api/power/answer"},
                                                     {"POST", "/api/power/preset"},
                                                     {"POST", "/api/power/rig"}});
}

}  // namespace
}  // namespace tovanel::stage::power::web
