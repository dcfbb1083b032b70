// Every route of the run's own table, on the console simulator after its
// first full read, asked with JSON of the wrong kinds: a body that is no
// object, and objects whose every field a route might read holds a value
// of another kind. Whatever the route, the refusal is JSON the pages read,
// in a person's words: the field by its name and what it takes ("channel
// must be a number, like 9"), never the JSON reader's, the number parser's
// or the YAML reader's own words. A route named by a refusal has that field
// taken out and is asked again, so every field it reads is refused in turn.
// The field names come from the engine's own sources, where the routes read
// them. The run starts from the walks' fixture (testdata/walk), so a route
// reads its fields against stores that hold something. The test runs in a
// network namespace of its own: a scan or a cloud call a route starts
// finds loopback alone.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "internal/admin/server.h"
#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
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

// The words of the readers underneath, which no person should read (a
// field named "type" may well "must be" something).
const RE2 kReadersWords(
    R"re((type must be (object|array|string|number|boolean|null|binary)|invalid JSON: type|strconv\.ParseFloat|)re"
    R"re(parse error|syntax error|unexpected end of input|illegal base64|cannot read |cannot unmarshal|)re"
    R"re(json\.exception|UnmarshalJSON|, but is |invalid syntax|out_of_range|key '))re");

// A sentence with a hole where a name or a value was left empty: two
// spaces, a sentence that opens or ends on a space, an empty quote, a
// name "called" nothing, a space before a stop.
const RE2 kHole(R"re((  |^\s|\s$|""|\bcalled\s*($|[:;,.)])| [,.:;](\s|$)))re");

// Bodies that are JSON but no object.
const std::vector<std::string> kNotObjects = {R"("loud")", "[1]", "7", "true"};

// Bodies that are no JSON at all: nothing, one cut short, and text.
const std::vector<std::string> kUnread = {"", R"({"name":)", "{", "loud"};

// Bodies of JSON objects that hold none of what a route takes.
const std::vector<std::string> kNothing = {"{}", R"({"zz":true})"};

// The actions with no fields, or with fields that only shape what they
// make: they act whatever the body says, so they are not asked here (a
// restart would drop the run under the test).
const std::set<std::string> kFieldlessActions = {
    "POST /api/backups",
    "POST /api/changeover/cancel",
    "POST /api/changeover/house",
    "POST /api/discover/skip",
    "POST /api/macros/back",
    "POST /api/macros/go",
    "POST /api/macros/undo",
    "POST /api/phones/local/start",
    "POST /api/power/split",
    "POST /api/restart",
    "POST /api/setup/first/backup",
    "POST /api/stage/boxes/sync",
    "POST /api/stage/fit-room",
    "POST /api/stage/floorplan/console/remove",
    "POST /api/stage/house/cues",
    "POST /api/stage/print",
    "POST /api/stage/soundcheck/save",
    "POST /api/stage/tech/remove",
    "POST /api/stage/undo",
    "POST /api/theater/log",
    "POST /api/updates/check",
    "POST /api/virtual/back",
};

// Every name a route of the engine reads from a body, as its sources read
// them (ReadField, at, value, contains, find, a record's fields).
std::vector<std::string> FieldNames() {
  std::set<std::string> names;
  const RE2 read(
      R"re((?:Read(?:Field|Needed)\([^,()]+, *|NeedField\([^,()]+, *|\.at\(|\.value\(|contains\(|\.find\(|Field\(|ReadText\(j, |\bv\())re"
      R"re("([a-z][a-z0-9_]*)")re");
  for (const auto& e : std::filesystem::recursive_directory_iterator(TOVANEL_SOURCE_DIR "/internal")) {
    const std::string path = e.path().string();
    if (!e.is_regular_file() || path.ends_with("_test.cpp") || !(path.ends_with(".cpp") || path.ends_with(".h"))) {
      continue;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    re2::StringPiece rest(all);
    std::string name;
    while (RE2::FindAndConsume(&rest, read, &name)) names.insert(name);
  }
  return {names.begin(), names.end()};
}

class WrongKindsTest : public WholeRun {
 protected:
  WrongKindsTest() : WholeRun("wrong-kinds", WalkFixture{}) {}

  // What a person reads of an answer: a JSON answer's error (or its
  // message), else the text as it came.
  static std::string Said(const httpd::ResponseRecorder& w) {
    if (Json(w)) {
      const base::Json j = base::Json::parse(w.Body(), nullptr, false);
      if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"].get<std::string>();
      // A JSON-RPC error: its message.
      if (j.is_object() && j.contains("error") && j["error"].is_object()) return j["error"].value("message", "");
      if (j.is_object() && j.contains("message") && j["message"].is_string()) return j["message"].get<std::string>();
      return "";
    }
    std::string text = w.Body();
    if (text.ends_with("\n")) text.pop_back();
    return text;
  }
  static bool Json(const httpd::ResponseRecorder& w) { return w.Sent().Get("Content-Type") == "application/json"; }

  // The faults of one answer to a body a route can't take: the readers'
  // words, a refusal of the body that is no JSON, a sentence with a hole,
  // or a wrong kind refused without its field.
  static std::vector<std::string> Faults(const httpd::ResponseRecorder& w) {
    std::vector<std::string> out;
    std::string word;
    if (RE2::PartialMatch(w.Body(), kReadersWords, &word)) out.push_back("says \"" + word + "\"");
    if (w.Code() == 400 && !Json(w)) out.emplace_back("refuses the body in plain text, not the JSON the pages read");
    if (w.Code() < 400) return out;
    const std::string said = Said(w);
    if (RE2::PartialMatch(said, kHole)) out.push_back("leaves a hole in \"" + said + "\"");
    if (said.find("of the wrong kind") != std::string::npos) out.emplace_back("names no field");
    return out;
  }
};

TEST_F(WrongKindsTest, EveryRouteRefusesAWrongKindInAPersonsWords) {
  const std::vector<std::string> names = FieldNames();
  ASSERT_GT(names.size(), 500u) << "the field names of the engine's sources";
  const std::vector<std::string> patterns = built.Admin->RoutePatterns();
  ASSERT_GT(patterns.size(), 300u);
  // Values of another kind than most fields take: a text field gets an
  // object, every other a text.
  const std::vector<base::Json> wrong = {base::Json::object({{"x", 1}}), base::Json("loud")};
  int asked = 0, named = 0, unread = 0, unlocked = 0;
  std::set<std::string> namedRoutes;
  for (const std::string& pattern : patterns) {
    const size_t space = pattern.find(' ');
    const std::string method = space == std::string::npos ? "GET" : pattern.substr(0, space);
    std::string path = space == std::string::npos ? pattern : pattern.substr(space + 1);
    if (method == "GET" || method == "HEAD" || kFieldlessActions.contains(pattern)) continue;
    for (size_t at; (at = path.find('{')) != std::string::npos;) path.replace(at, path.find('}', at) - at + 1, "zz");
    if (path.ends_with("/")) path += "zz";
    auto fault = [&](const std::string& body, const httpd::ResponseRecorder& w) {
      for (const std::string& f : Faults(w)) {
        ADD_FAILURE() << pattern << " with " << body.substr(0, 120) << ": " << f << ": " << w.Code() << " "
                      << w.Body().substr(0, 300);
      }
    };
    // A body of text fields may well be taken (a show's handoff link named
    // "loud" locks the rack): the rack is unlocked again, so the routes
    // after it are asked, not refused as locked.
    if (base::Json::parse(Ask("GET", "/api/show", "")->Body(), nullptr, false).value("on", false)) {
      ++unlocked;
      EXPECT_EQ(Ask("POST", "/api/show", R"({"on":false})")->Code(), 200);
    }
    // A body that is no JSON is refused as JSON the pages read, in words.
    for (const std::string& body : kUnread) {
      auto w = Ask(method, path, body);
      ++asked;
      fault(body, *w);
      if (w->Code() != 400) continue;
      ++unread;
      EXPECT_THAT(Said(*w), ::testing::AnyOf(::testing::StartsWith("invalid JSON: "), ::testing::StartsWith("That "),
                                             ::testing::StartsWith("Parse error: ")))
          << pattern << " with " << body;
    }
    for (const std::string& body : kNotObjects) {
      auto w = Ask(method, path, body);
      ++asked;
      fault(body, *w);
    }
    // An object of none of its fields: what is missing is named, never
    // left out of the sentence.
    for (const std::string& body : kNothing) {
      auto w = Ask(method, path, body);
      ++asked;
      fault(body, *w);
    }
    // The names in bodies under the limit of an ordinary request.
    for (size_t from = 0; from < names.size(); from += 200) {
      for (const base::Json& value : wrong) {
        base::Json body = base::Json::object();
        for (size_t i = from; i < std::min(names.size(), from + 200); ++i) body[names[i]] = value;
        // A refusal names its field: it goes, and the route is asked again,
        // so the next field it reads is refused in turn.
        for (int round = 0; round < 40 && !body.empty(); ++round) {
          const std::string text = body.dump();
          auto w = Ask(method, path, text);
          ++asked;
          fault(text, *w);
          if (w->Code() != 400 || !Json(*w)) break;
          const base::Json said = base::Json::parse(w->Body(), nullptr, false);
          const std::string error = Said(*w);
          // A field of the wrong kind that a route refuses as such says which.
          if (!said.is_object() || !said.contains("field")) {
            // (JSON-RPC's errors have a shape of their own, for programs.)
            if (error.find(" must be ") != std::string::npos && pattern != "POST /mcp") {
              ADD_FAILURE() << pattern
                            << " refuses a wrong kind without naming the field: " << w->Body().substr(0, 300);
            }
            break;
          }
          const std::string field = said["field"].get<std::string>();
          const std::string top = field.substr(0, field.find('.'));
          if (!body.contains(top)) {
            // A field the route needs and the body leaves out, named as such.
            if (error.find(" must be ") != std::string::npos) {
              ADD_FAILURE() << pattern << " names " << field << ", which the body doesn't hold: " << w->Body();
            }
            break;
          }
          // What it takes, or why its value won't do, by the field's name.
          const std::string last = field.substr(field.rfind('.') + 1);
          EXPECT_THAT(said["error"].get<std::string>(),
                      ::testing::AnyOf(::testing::HasSubstr(" must be "), ::testing::HasSubstr(last)))
              << pattern << ": " << w->Body();
          ++named;
          namedRoutes.insert(pattern);
          body.erase(top);
        }
      }
    }
  }
  EXPECT_GT(asked, 3000);
  EXPECT_GT(unlocked, 0) << "a handoff of the show locked the rack";
  EXPECT_GT(unread, 600) << "bodies that are no JSON refused as such";
  EXPECT_GT(namedRoutes.size(), 150u) << named << " refusals named their field";
  // Nothing asked restarted the run.
  EXPECT_EQ(logs.Count("tovanel restarting"), 0u);
}

// The answers a walk with real clients found with a hole where a name
// was, or with no field: each names the field and what it takes.
TEST_F(WrongKindsTest, EachRefusalNamesItsField) {
  struct Case {
    std::string route, body;
    std::string error, field;
  } cases[] = {
      {"POST /api/privacy", R"({"on":"yes"})", "on must be true or false", "on"},
      {"POST /api/stage/treatment", "{}", "say which channel to treat", "path"},
      {"POST /api/stage/treatment", R"({"path":"/ch/1","keep_narrow":"yes"})", "keep_narrow must be true or false",
       "keep_narrow"},
      {"POST /api/stage/treatment/save", R"({"path":" "})", "say which channel's treatment to save", "path"},
      {"POST /api/stage/routing/remove", "{}", "say which bus to take out", "name"},
      {"POST /api/groups/step", R"({"group":"talking","dir":"down"})", "dir must be 1 for more or -1 for less", "dir"},
      {"POST /api/groups/step", R"({"group":"talking"})", "a step is more or less", "dir"},
      {"POST /api/feedback/channel", "{}", "say which channel the feedback guard is for", "ch"},
      {"POST /api/feedback/channel", R"({"ch":0})", "ch must be a channel's number, 1 or more", "ch"},
      {"POST /api/stage/devices/remove", R"({"port":""})", "say which port: A, B, C or SC", "port"},
      {"POST /api/stage/devices/keep", "{}", "say which port: A, B, C or SC", "port"},
      {"POST /api/services/import", R"({"file":"Zm9","name":"a.csv"})",
       "file must be the file's bytes in Base64, as the page sends them", "file"},
  };
  for (const Case& c : cases) {
    const size_t space = c.route.find(' ');
    auto w = Ask(c.route.substr(0, space), c.route.substr(space + 1), c.body);
    EXPECT_EQ(w->Code(), 400) << c.route << " " << c.body << ": " << w->Body();
    EXPECT_EQ(w->Sent().Get("Content-Type"), "application/json") << c.route << " " << c.body;
    EXPECT_EQ(base::Json::parse(w->Body(), nullptr, false), (base::Json{{"error", c.error}, {"field", c.field}}))
        << c.route << " " << c.body;
  }
  // A route's page that is off still hears which field was wrong.
  for (const char* body : {R"({"auto":"yes"})", R"({"check":7})"}) {
    auto w = Ask("POST", "/api/updates/settings", body);
    if (w->Code() == 404) continue;
    EXPECT_EQ(w->Code(), 400) << body << ": " << w->Body();
    const base::Json said = base::Json::parse(w->Body(), nullptr, false);
    EXPECT_EQ(said.value("error", ""), said.value("field", "?") + " must be true or false") << body;
  }
  // A sentence about the port never has a hole where it was left out.
  for (const std::string_view route :
       {"/api/stage/devices/layout", "/api/stage/devices/restore", "/api/stage/devices/cleanup"}) {
    auto w = Ask("GET", std::string(route) + "?port=", "");
    EXPECT_EQ(base::Json::parse(w->Body(), nullptr, false).value("error", ""), "say which port: A, B, C or SC")
        << route << ": " << w->Body();
  }
}

}  // namespace
}  // namespace tovanel::app

int main(int argc, char** argv) {
  // Before any thread: every thread of the test is then in the namespace.
  tovanel::app::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
