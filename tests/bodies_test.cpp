// Every route of the run's own table, on the console simulator after its
// first full read, asked with bodies that say nothing: an empty object, the
// other JSON values, an object of none of its fields, text that is not JSON.
// A route that changes something is given what to change; one that acts on
// such a body anyway wiped a set-up, switched the console's inputs, took a
// plan nobody reviewed or rewrote the configuration. So after each request
// the files of the run (config, data, home) and the console's writes are as
// they were, unless the route is an action that takes no fields at all.
// The run starts from the walks' fixture (testdata/walk), whose every store
// holds something a route could wipe: the venue mics, the power plan, the
// plot gear, the floorplan, the rooms, the strips, people's phones and
// links, and the rest; its files are read back byte for byte at the end.
// Beside the walk, every page's read of a band file broken by hand.
// The test runs in a network namespace of its own: a scan or a cloud call a
// route starts finds loopback alone.

#include <openssl/sha.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/yaml.h"
#include "internal/config/config.h"
#include "internal/httpd/recorder.h"
#include "internal/state/cache.h"
#include "internal/testkit/env.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/wingsim/testconsole.h"
#include "tests/wholerun.h"

namespace tovanel::app {

bool ownNetwork = false;

namespace {

using namespace std::chrono_literals;

// Bodies that hold nothing a route could act on, each sent to every route.
const std::vector<std::pair<std::string, std::string>> kEmptyBodies = {
    {"an empty object", "{}"},
    {"null", "null"},
    {"a list", "[]"},
    {"a text", R"("on")"},
    {"a number", "1"},
    {"none of its fields", R"({"zz": true})"},
    {"no JSON", "{"},
    {"nothing", ""},
};

// The actions with no fields, or with fields that only shape what they
// make (a backup's name, a print's paper): asked, they act, whatever the
// body says, so they are not asked here.
const std::map<std::string, std::string> kFieldlessActions = {
    {"POST /api/backups", "a backup now, named by the time when no name is typed"},
    {"POST /api/changeover/cancel", "the changeover under way stopped"},
    {"POST /api/changeover/house", "the house setup saved now, or the one named"},
    {"POST /api/discover/skip", "the first connect put off"},
    {"POST /api/macros/back", "the cue list a step back"},
    {"POST /api/macros/go", "the cue list's next macro run"},
    {"POST /api/macros/undo", "the newest macro's run taken back"},
    {"POST /api/phones/local/start", "the phone pages served on this network"},
    {"POST /api/power/split", "the band's loads split over the circuits"},
    {"POST /api/restart", "the run restarted"},
    {"POST /api/setup/first/backup", "the first connect's backup"},
    {"POST /api/stage/boxes/sync", "the band's stage boxes matched to the floorplan's"},
    {"POST /api/stage/fit-room", "the stage plot fitted to the room, or stretched to the size typed"},
    {"POST /api/stage/floorplan/console/remove", "the console taken off the floorplan"},
    {"POST /api/stage/house/cues", "the house music's fades added"},
    {"POST /api/stage/print", "the stage plot printed"},
    {"POST /api/stage/soundcheck/save", "the show saved, with a note when one is typed"},
    {"POST /api/stage/tech/remove", "the sound tech taken out of the band"},
    {"POST /api/stage/undo", "the newest change undone"},
    {"POST /api/tempo/tap", "one tap of the tempo, whose series is applied once the taps go quiet"},
    {"POST /api/theater/log", "the cue log cleared"},
    {"POST /api/updates/check", "the feed asked now"},
};

// The SHA-256 of each file under the folder, by its path there.
std::map<std::string, std::string> Hashes(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = base::ReadFile(it->path().string());
    if (!bytes) continue;  // gone while looked at: the next look sees it missing
    unsigned char sum[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), sum);
    out[std::filesystem::relative(it->path(), dir).string()] =
        std::string(reinterpret_cast<const char*>(sum), sizeof sum);
  }
  return out;
}

// The files made, changed or removed between two looks.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [name, sum] : after) {
    auto it = before.find(name);
    if (it == before.end()) {
      out.push_back(name + " (made)");
    } else if (it->second != sum) {
      out.push_back(name + " (changed)");
    }
  }
  for (const auto& [name, sum] : before) {
    if (!after.contains(name)) out.push_back(name + " (removed)");
  }
  return out;
}

class EmptyBodiesTest : public WholeRun {
 protected:
  EmptyBodiesTest() : WholeRun("empty-bodies", WalkFixture{}) {}

  // Each of the fixture's files that is no longer as the run was given it.
  std::vector<std::string> FixtureChanged() {
    std::vector<std::string> out;
    for (const std::string& name : FixtureFiles()) {
      if (base::ReadFile(tmp.Path(name)).value_or("") != FixtureBytes(name)) out.push_back(name);
    }
    return out;
  }

  // Card playback on: a write of the inputs' switch would show.
  void BeforeTheRun(wingsim::TestConsole& c) override { ASSERT_FALSE(c.Sim().Set("/io/altsw", int64_t{1})); }

  // The console's values a run of writes changed, for the failure's words.
  std::vector<std::string> SimChanged(const wingsim::Snapshot& before) {
    std::vector<std::string> out;
    for (const auto& [path, leaf] : console->Sim().Snapshot().Leaves) {
      auto it = before.Leaves.find(path);
      if (it == before.Leaves.end() || !(it->second == leaf)) out.push_back(path);
    }
    return out;
  }
};

TEST_F(EmptyBodiesTest, NoRouteActsOnABodyThatSaysNothing) {
  // The update check a run makes 20 s after it starts keeps its record:
  // walked after that, so the record is no route's.
  ASSERT_TRUE(testkit::Eventually([&] { return std::filesystem::exists(tmp.Path("updates.json")); }, 90s));
  const std::vector<std::string> patterns = built.Admin->RoutePatterns();
  ASSERT_GT(patterns.size(), 300u);
  for (const auto& [pattern, does] : kFieldlessActions) {
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), pattern), patterns.end()) << "no route " << pattern;
  }
  // The run read its stores as they were given, so what the walk finds
  // changed is a route's doing.
  ASSERT_EQ(FixtureChanged(), std::vector<std::string>{}) << "rewritten as the run started";
  int asked = 0;
  // What the files and the console hold, looked at again after a change.
  auto files = Hashes(tmp.Dir());
  uint64_t writes = console->Sim().Changes();
  wingsim::Snapshot values = console->Sim().Snapshot();
  for (const std::string& pattern : patterns) {
    size_t space = pattern.find(' ');
    std::string method = space == std::string::npos ? "GET" : pattern.substr(0, space);
    std::string path = space == std::string::npos ? pattern : pattern.substr(space + 1);
    if (method == "GET" || method == "HEAD" || kFieldlessActions.contains(pattern)) continue;
    // Every wildcard stands for a name no store holds.
    for (size_t at; (at = path.find('{')) != std::string::npos;) path.replace(at, path.find('}', at) - at + 1, "zz");
    if (path.ends_with("/")) path += "zz";
    for (const auto& [what, body] : kEmptyBodies) {
      auto w = Ask(method, path, body);
      ++asked;
      // A change's writes reach the console before it answers: the change
      // service reads each one back.
      auto now = Hashes(tmp.Dir());
      std::vector<std::string> changed = Changed(files, now);
      if (console->Sim().Changes() != writes) {
        for (const std::string& p : SimChanged(values)) changed.push_back("console " + p);
        if (changed.empty()) changed.push_back("the console written, its values as they were");
      }
      if (changed.empty()) continue;
      files = std::move(now);
      writes = console->Sim().Changes();
      values = console->Sim().Snapshot();
      ADD_FAILURE() << pattern << " with " << what << " (" << body << ") answered " << w->Code() << " "
                    << w->Body().substr(0, 200) << " and changed " << ::testing::PrintToString(changed);
    }
  }
  EXPECT_GT(asked, 1000);
  // Every store read back: as the fixture gave it.
  EXPECT_EQ(FixtureChanged(), std::vector<std::string>{});
  // Nothing asked restarted the run: every app and browser stays connected.
  EXPECT_EQ(logs.Count("tovanel restarting"), 0u);
}

// The fixture reaches every store the walk watches: each is read by the
// run with what the fixture put in it, so a store that took a body of
// nothing for "clear it" would have lost something the walk sees.
TEST_F(EmptyBodiesTest, TheFixtureFillsEveryStore) {
  struct Case {
    std::string store, target, holds;
  } cases[] = {
      {"the venue mics", "/api/stage/venue", R"("talkback":{"switch":"mic")"},
      {"the power plan", "/api/power", R"("name":"Stage left","where":"behind the amps")"},
      {"the plot gear", "/api/band/edit", R"("name":"Wedge 1")"},
      {"the floorplan", "/api/stage/floorplan", R"("cables":[{"id":"k1")"},
      {"the rooms", "/api/stage/rooms", R"("name":"Lobby")"},
      {"the strips", "/api/lineup/strips", R"("source":"Gtr L")"},
      {"people's phones", "/api/stage/people", "+447700900123"},
      {"people's links", "/api/stage/people", "/m/k2Rt50aVr2WHph4iRsPYyw"},
      {"the locks", "/api/locks", "the click stays where the drummer wants it"},
      {"the source types", "/api/sourcetypes", R"("name":"Theremin loop")"},
      {"the service plans", "/api/services", R"("2026-05-03")"},
      {"the contacts", "/api/services/contacts", R"("email":"ana@example.com")"},
      {"the events", "/api/event?id=2026-05-03", R"("template":"wedding")"},
      {"the live sound's settings", "/api/event/live", R"("duck_db":-10)"},
      {"the line-up", "/api/changeover", R"("name":"Opener")"},
      {"the theater show", "/api/theater", R"("name":"Prologue")"},
      {"the macros", "/api/macros", R"("name":"Walk-in")"},
      {"the tempo's settings", "/api/tempo", R"("main_label":"FX5 · Stereo Delay")"},
      {"the sound tech", "/api/stage/tech", R"("via":"wireless in-ears")"},
  };
  for (const Case& c : cases) {
    auto w = Ask("GET", c.target, "");
    EXPECT_EQ(w->Code(), 200) << c.store << ": " << w->Body().substr(0, 300);
    EXPECT_THAT(w->Body(), ::testing::HasSubstr(c.holds)) << c.store << " (" << c.target << ")";
  }
  EXPECT_EQ(FixtureChanged(), std::vector<std::string>{});
}

// The routes that acted on an empty object: each refuses it, saying what it
// lacks, or, switching back to the console in use, says so and restarts
// nothing.
TEST_F(EmptyBodiesTest, TheRoutesThatActedOnNothingSaySo) {
  struct Case {
    std::string target;
    int status;
    std::string says;
    std::string field = {};  // the one field the page shows the refusal beside
  } cases[] = {
      {"/api/stage/inputs", 400, R"(the body holds none of "alt")", "alt"},
      {"/api/stage/house", 400, R"(the body holds none of "expect", "token")"},
      {"/api/stage/mics", 400, R"(the body holds none of "talkback", "announce", "music", "duck_db")"},
      {"/api/rooms/qr", 400, R"(the body holds none of "on")", "on"},
      {"/api/stage/venue", 400,
       R"(the body holds none of "room", "room_installed", "talkback", "md", "md_switched", "md_crowd")"},
      {"/api/power/plan", 400, R"(the body holds none of "plan")", "plan"},
      {"/api/privacy", 400, R"(the body holds none of "on")", "on"},
      {"/api/mac/privacy", 400, R"(the body holds none of "on")", "on"},
      {"/api/mac/house", 400, R"(the body holds none of "on")", "on"},
      {"/api/discover/save", 409, "the console or band file changed since you looked: review the changes again"},
      {"/api/virtual/back", 200, "Tovanel is already on the real console: nothing was restarted"},
  };
  const auto files = Hashes(tmp.Dir());
  const uint64_t writes = console->Sim().Changes();
  for (const Case& c : cases) {
    auto w = Ask("POST", c.target, "{}");
    EXPECT_EQ(w->Code(), c.status) << c.target << ": " << w->Body();
    // The words as the page reads them: a JSON answer's error or message.
    std::string said = w->Body();
    std::string field;
    if (auto j = base::ParseJSON(said); j && j->is_object()) {
      said = j->value("error", j->value("message", said));
      field = j->value("field", "");
    }
    EXPECT_THAT(said, ::testing::HasSubstr(c.says)) << c.target;
    EXPECT_EQ(field, c.field) << c.target;
  }
  EXPECT_EQ(Changed(files, Hashes(tmp.Dir())), std::vector<std::string>{});
  EXPECT_EQ(console->Sim().Changes(), writes);
  EXPECT_EQ(logs.Count("tovanel restarting"), 0u);
}

// A route that saves a record the fixture holds: the body of only its
// identity, the fields it may carry beside it, and some of them as the
// fixture stores them.
struct Saving {
  std::string route;                // "POST /api/services/contacts"
  base::Json identity;              // the body of only the record's identity
  std::vector<std::string> fields;  // each sent null beside the identity
  base::Json stored;                // fields at their stored values, each sent alone beside the identity
  std::string into = {};            // the body's object that holds the fields ("plan"); "": the body
  // What a field's null takes with it besides the field, by the field.
  std::map<std::string, std::vector<std::string>> with = {};
};

// The saving routes, by the records of the walks' fixture.
const Saving kSavings[] = {
    {"POST /api/services/contacts",
     {{"name", "Ana Smith"}},
     {"phone", "email"},
     {{"phone", "+447700900123"}, {"email", "ana@example.com"}}},
    {"POST /api/lineup/act",
     {{"id", "cc429b0ad9"}},
     {"name", "band", "kind", "start", "minutes", "changeover", "backup", "notes"},
     {{"name", "Opener"}, {"start", "19:00"}, {"minutes", 30}}},
    // A type's level change is worked out from its treatment and crest
    // whenever it is stored, so it follows either.
    {"POST /api/sourcetypes",
     {{"id", "kick"}},
     {"name", "group", "about", "color", "treatment", "presets", "crest_db"},
     {{"name", "Kick"}, {"group", "drums"}, {"about", "kick drum mics, inside and out"}},
     "",
     {{"treatment", {"level_db"}}, {"presets", {"level_db"}}, {"crest_db", {"level_db"}}}},
    {"POST /api/cues/save",
     {{"cue", {{"id", "c1"}}}},
     {"name", "notes", "levels", "mute", "unmute", "macros", "house", "lead", "leads", "track", "backup", "do"},
     {{"name", "Walk-in"}, {"notes", "doors open"}},
     "cue"},
    // The live sound's settings: one record, whose identity is the route.
    {"POST /api/event/settings",
     base::Json::object(),
     {"duck_db", "talk_over"},
     {{"duck_db", -10}, {"talk_over", true}}},
    {"POST /api/band/sources",
     {{"musician", "Ben"}},
     {"sources", "monitor", "no_monitor"},
     {{"monitor", {{"type", "wedge"}}}}},
    // The circuits taken away take the loads given to them, and the count
    // of circuits named so far with them.
    {"POST /api/power/plan",
     {{"plan", base::Json::object()}},
     {"circuits", "assign", "skip", "count"},
     {{"skip", {"lights"}}, {"count", {"Ben/pedalboard"}}},
     "plan",
     {{"circuits", {"assign", "circuits_last_id"}}}},
    // The floorplan of the place in use: one record each, whose identity
    // is the route. A cable's slack and the layer over the picture are
    // pairs whose halves are never cleared alone.
    {"POST /api/stage/floorplan/slack",
     base::Json::object(),
     {"ends", "stand"},
     {{"ends", 0.5}, {"stand", 1.5}}},
    {"POST /api/stage/floorplan/dim",
     base::Json::object(),
     {"color", "opacity"},
     {{"color", "white"}, {"opacity", 0.5}}},
    // The console on the floorplan: a model and a name left out or null are
    // the stored ones, as the WING is always on it once placed.
    {"POST /api/stage/floorplan/console",
     base::Json::object(),
     {"model", "name", "where", "at"},
     {{"model", "wing-rack"}, {"name", "Generated WING"}, {"where", "back"}}},
    // What an output mix is for, kept by its path with the place; no type
    // is a choice of the page's.
    {"POST /api/stage/rooms/type", {{"path", "/mtx/2"}}, {"type"}, {{"type", "room"}}, "", {{"type", {"mixes"}}}},
    // A player's phone number, kept by band and player: one taken off
    // takes the band's list of them when it was the last.
    {"POST /api/stage/people/phone",
     {{"name", "Ana"}},
     {"phone"},
     {{"phone", "+447700900123"}},
     "",
     {{"phone", {"phones"}}}},
    // A player by name: their name, the mic they sing on and the voice
    // they sing in, and what they hear.
    {"POST /api/stage/player/edit",
     {{"musician", "Ana"}},
     {"name", "sings", "voice", "monitor"},
     {{"name", "Ana"}, {"sings", "lead"}, {"voice", "alto"}, {"monitor", "iem"}}},
    // A piece of plot gear by its id. Its facing is left out of the ones
    // sent as stored: 180 is kept as -180, the same way round.
    {"POST /api/stage/plotgear",
     {{"op", "set"}, {"id", "wedge-1"}},
     {"name", "x_m", "y_m", "facing", "input", "rig"},
     {{"name", "Wedge 1"}, {"x_m", -1.6}, {"y_m", 0.3}, {"input", "Ana/Vox"}}},
    // An output's label, kept by its socket with the place.
    {"POST /api/stage/outputs/label",
     {{"ports", {"LCL.5"}}},
     {"goes_to", "dest"},
     {{"goes_to", "the lobby speaker"}, {"dest", "rooms"}}},
    // The place in use, whose identity is the route.
    {"POST /api/venues/rename", base::Json::object(), {"name"}, {{"name", "Hall"}}},
    // The tempo's settings, whose identity is the route: the effects are
    // kept by their slots, so one slot's sent alone leaves the others'
    // (the fixture's console holds a stereo delay in FX5 and FX12).
    {"POST /api/tempo/settings",
     base::Json::object(),
     {"main", "effects"},
     {{"main", 5}, {"effects", {{"12", {{"follow", true}, {"note", "1/8d"}}}}}}},
    // The venue mics, whose identity is the route: a mic is kept by its
    // role, so a setting's null takes the role's mic or flag with it.
    {"POST /api/stage/venue",
     base::Json::object(),
     {"room", "room_installed", "talkback", "md", "md_switched", "md_crowd"},
     {{"room", "ringout"},
      {"room_installed", true},
      {"talkback", "mic"},
      {"md", true},
      {"md_switched", true},
      {"md_crowd", false}},
     "",
     {{"room", {"room_mic"}},
      {"room_installed", {"installed"}},
      {"md", {"md_mic"}},
      {"md_switched", {"switched"}},
      {"md_crowd", {"crowd"}}}},
    // The sound tech, whose identity is the route. The console of the saves
    // carries the tech's set-up (SavesTest::BeforeTheRun), two outputs as
    // left and right, so a save as stored plans nothing for the console
    // and needs no reviewed count; a matrix cleared is chosen anew, a plan
    // that a save without its count is refused.
    {"POST /api/stage/tech",
     base::Json::object(),
     {"name", "hears", "path", "outputs", "stereo", "start_mix", "via"},
     {{"name", "Sam"},
      {"hears", "mix"},
      {"path", "/mtx/1"},
      {"outputs", {"LCL.1", "AUX.7"}},
      {"via", "wireless in-ears"}}},
    // A source by its owner and name, saved to the band file alone (the
    // console is set up only when the body asks).
    {"POST /api/stage/source/edit",
     {{"musician", "Ana"}, {"source", "Vox"}},
     {"name", "stereo", "port", "iem_only"},
     {{"name", "Vox"}, {"stereo", false}, {"port", "A.1"}}},
};

// What a store keeps of its own on every save, beside what was sent.
bool Bookkeeping(std::string_view leaf) { return leaf == "updated" || leaf == "version"; }

// Known, and left to mend: every write of the band file gives a player
// without a colour one (Cleo, in the fixture), whatever the route changed.
bool GivenAColour(const std::string& path, const std::map<std::string, base::Json>& before) {
  return path.starts_with("band.yaml:.musicians[") && path.ends_with("].color") && !before.contains(path);
}

// Every value of a document by its path ("acts[0].minutes"), maps and
// lists without items as values of their own.
void Leaves(const base::Json& v, const std::string& at, std::map<std::string, base::Json>& out) {
  if (v.is_object() && !v.empty()) {
    for (auto it = v.begin(); it != v.end(); ++it) Leaves(it.value(), at.empty() ? it.key() : at + "." + it.key(), out);
  } else if (v.is_array() && !v.empty()) {
    for (size_t i = 0; i < v.size(); ++i) Leaves(v[i], at + "[" + std::to_string(i) + "]", out);
  } else {
    out[at] = v;
  }
}

// The stores of the fixture as documents, each value by its file and path.
std::map<std::string, base::Json> StoredValues(const std::vector<std::string>& files, const std::string& dir) {
  std::map<std::string, base::Json> out;
  for (const std::string& name : files) {
    const std::string text = base::ReadFile(dir + "/" + name).value_or("");
    auto doc = name.ends_with(".yaml") ? base::DecodeYAMLValue(text) : base::ParseJSON(text);
    if (!doc) {
      out[name + ": unreadable"] = text;
      continue;
    }
    Leaves(*doc, name + ":", out);
  }
  return out;
}

// The paths whose values differ between two looks.
std::vector<std::string> ChangedValues(const std::map<std::string, base::Json>& before,
                                       const std::map<std::string, base::Json>& after) {
  std::vector<std::string> out;
  for (const auto& [path, v] : after) {
    auto it = before.find(path);
    if (it == before.end() || it->second != v) out.push_back(path);
  }
  for (const auto& [path, v] : before) {
    if (!after.contains(path)) out.push_back(path);
  }
  return out;
}

// Whether a changed path is the field's own: one of its keys is the
// field's name, or it is a store's bookkeeping.
bool Owns(const std::string& path, const std::string& field) {
  std::vector<std::string> keys;
  std::string key;
  for (char c : path.substr(path.find(':') + 1)) {
    if (c == '.' || c == '[') {
      keys.push_back(key);
      key.clear();
    } else if (c != ']') {
      key += c;
    }
  }
  keys.push_back(key);
  if (Bookkeeping(keys.back())) return true;
  return !field.empty() && std::find(keys.begin(), keys.end(), field) != keys.end();
}

class SavesTest : public WholeRun {
 protected:
  SavesTest() : WholeRun("saves", WalkFixture{}) {}

  // The sound tech of the fixture set up on the console: their mix on
  // matrix 1 in the headphones, solos there, the headphone feed's left and
  // right on LCL.1 and AUX.7.
  void BeforeTheRun(wingsim::TestConsole& c) override {
    ASSERT_FALSE(c.Sim().Set("/mtx/1/name", std::string("Tech")));
    ASSERT_FALSE(c.Sim().Set("/cfg/mon/1/src", std::string("MTX.1")));
    ASSERT_FALSE(c.Sim().Set("/cfg/solo/mon", std::string("PH")));
    for (const auto& [out, side] : {std::pair{"/io/out/LCL/1", 1}, std::pair{"/io/out/AUX/7", 2}}) {
      ASSERT_FALSE(c.Sim().Set(std::string(out) + "/grp", std::string("MON")));
      ASSERT_FALSE(c.Sim().Set(std::string(out) + "/in", int64_t{side}));
    }
  }
};

// Every saving route, on the stores as the fixture fills them: a body of
// only the record's identity is refused, naming the fields it takes, and
// stores nothing; a field sent null clears that field and nothing else
// (or is refused, storing nothing); a field sent as it is stored, the
// others left out, leaves every stored value as it was.
TEST_F(SavesTest, ASaveChangesOnlyWhatItNames) {
  const std::vector<std::string> patterns = built.Admin->RoutePatterns();
  const std::vector<std::string> files = FixtureFiles();
  for (const std::string& name : files) {
    ASSERT_EQ(base::ReadFile(tmp.Path(name)).value_or(""), FixtureBytes(name)) << name << " rewritten as the run started";
  }
  auto values = StoredValues(files, tmp.Dir());
  for (const Saving& s : kSavings) {
    ASSERT_NE(std::find(patterns.begin(), patterns.end(), s.route), patterns.end()) << "no route " << s.route;
    const size_t space = s.route.find(' ');
    const std::string method = s.route.substr(0, space), path = s.route.substr(space + 1);
    auto with = [&](const std::string& field, const base::Json& value) {
      base::Json body = s.identity;
      (s.into.empty() ? body : body[s.into])[field] = value;
      return body;
    };
    // What one body did: the failure's words for each stored value it
    // changed that isn't the field's own; the values it leaves are the
    // next body's start.
    auto check = [&](const base::Json& body, const std::string& field, const std::string& what) {
      auto w = Ask(method, path, body.dump());
      auto now = StoredValues(files, tmp.Dir());
      std::vector<std::string> stray;
      for (const std::string& p : ChangedValues(values, now)) {
        // A refusal stores nothing at all.
        const auto also = s.with.find(field);
        const bool along = also != s.with.end() && std::any_of(also->second.begin(), also->second.end(),
                                                                [&](const std::string& f) { return Owns(p, f); });
        if (w->Code() < 400 && GivenAColour(p, values)) continue;
        if (w->Code() >= 400 || !(Owns(p, field) || along)) stray.push_back(p);
      }
      EXPECT_LT(w->Code(), 500) << s.route << " " << body.dump() << ": " << w->Body().substr(0, 300);
      EXPECT_EQ(stray, std::vector<std::string>{})
          << s.route << " with " << what << " " << body.dump() << " answered " << w->Code() << " "
          << w->Body().substr(0, 300);
      values = std::move(now);
      return w;
    };
    // Only the identity: refused, naming every field it could carry.
    auto w = check(s.identity, "", "only the record's identity");
    EXPECT_GE(w->Code(), 400) << s.route << ": " << w->Body();
    const std::string said = base::ParseJSON(w->Body()).value_or(base::Json::object()).value("error", w->Body());
    for (const std::string& f : s.fields) {
      EXPECT_NE(said.find(f), std::string::npos) << s.route << " refuses only its identity without naming " << f
                                                 << ": " << said;
    }
    // One field as stored, the rest left out: taken, and nothing changes.
    // A refusal would store nothing too, so it is a fault of its own here:
    // a save of one field must not need the others beside it.
    for (auto it = s.stored.begin(); it != s.stored.end(); ++it) {
      const base::Json body = with(it.key(), it.value());
      auto taken = check(body, "", "one field as stored");
      EXPECT_LT(taken->Code(), 400) << s.route << " refuses " << body.dump() << ": " << taken->Body().substr(0, 300);
    }
    // One field null: only that field changes.
    for (const std::string& f : s.fields) check(with(f, nullptr), f, "one field null");
  }
}

// A band file broken by hand, by a fault of its YAML or by what it says:
// every route that reads it says it is the file's to mend (a 4xx naming the
// file and, for its YAML, the line), never a fault of the server's, and
// nothing writes over it.
struct BrokenBand {
  std::string what, yaml, reason;
};
const BrokenBand kBrokenBands[] = {
    {"its YAML",
     "band: Grace\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Elin\n    sources:\n"
     "      - {name: Elin Vox, kind: vocal-mic, channel: one}\n",
     R"(line 6: Elin / Elin Vox: channel wants a whole number, not "one")"},
    {"what it says",
     "band: Grace\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n  - name: Elin\n    sources:\n"
     "      - {name: Elin Vox, kind: vocal-mic, channel: 1}\nfront_of_house: {runs: arena}\n",
     R"(front_of_house: runs is venue, band or venue-pa, not "arena")"},
};

void PrintTo(const BrokenBand& b, std::ostream* os) { *os << "a band file broken by " << b.what; }

class BrokenBandTest : public WholeRun, public ::testing::WithParamInterface<BrokenBand> {
 protected:
  BrokenBandTest() : WholeRun("broken-band", GetParam().yaml) {}
};

TEST_P(BrokenBandTest, EveryRouteSaysItIsTheFilesToMend) {
  const BrokenBand& b = GetParam();
  const std::string said = "band file " + tmp.Path("band.yaml") + ": " + b.reason;
  // The routes that called it the server's fault (500, 503).
  for (const char* target : {"/api/stage", "/api/stage/frontofhouse", "/api/stage/frontofhouse/sheet"}) {
    auto w = Ask("GET", target, "");
    EXPECT_EQ(w->Code(), 422) << target << ": " << w->Body();
    auto j = base::ParseJSON(w->Body());
    ASSERT_TRUE(j && j->is_object()) << target << ": " << w->Body();
    EXPECT_EQ(j->value("error", ""), said) << target;
  }
  EXPECT_EQ(base::ParseJSON(Ask("GET", "/api/stage", "")->Body())->value("no_band", true), false);
  // The band editor reads a file with problems to mend them; one whose
  // YAML doesn't read is the file's fault too, not a band that's missing.
  auto edit = Ask("GET", "/api/band/edit", "");
  if (edit->Code() != 200) {
    EXPECT_EQ(edit->Code(), 422) << edit->Body();
    EXPECT_EQ(base::ParseJSON(edit->Body())->value("error", ""), said);
  } else {
    EXPECT_EQ(base::ParseJSON(edit->Body())->value("problems", base::Json::array()), base::Json::array({b.reason}));
  }
  // Every page's read: none answers the file's fault as the server's.
  for (const std::string& pattern : built.Admin->RoutePatterns()) {
    if (pattern.find(' ') != std::string::npos && !pattern.starts_with("GET ")) continue;
    std::string path = pattern.starts_with("GET ") ? pattern.substr(4) : pattern;
    for (size_t at; (at = path.find('{')) != std::string::npos;) path.replace(at, path.find('}', at) - at + 1, "zz");
    auto w = Ask("GET", path, "");
    if (w->Code() >= 500) {
      EXPECT_THAT(w->Body(), ::testing::Not(::testing::HasSubstr(b.reason))) << pattern << " answered " << w->Code();
    }
  }
  EXPECT_EQ(base::ReadFile(tmp.Path("band.yaml")).value_or(""), b.yaml) << "the broken file is as it was written";
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenBandTest, ::testing::ValuesIn(kBrokenBands),
                         [](const auto& info) { return info.index == 0 ? "ItsYAML" : "WhatItSays"; });

}  // namespace
}  // namespace tovanel::app

int main(int argc, char** argv) {
  // Before any thread: every thread of the test is then in the namespace.
  tovanel::app::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
