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
    R"re(parse error|cannot read |cannot unmarshal|json\.exception|UnmarshalJSON|, but is |invalid syntax|)re"
    R"re(out_of_range|key '))re");

// Bodies that are JSON but no object.
const std::vector<std::string> kNotObjects = {R"("loud")", "[1]", "7", "true"};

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
  const RE2 read(R"re((?:ReadField\([^,()]+, *|\.at\(|\.value\(|contains\(|\.find\(|Field\(|ReadText\(j, |\bv\())re"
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

  // The faults of one answer to a body of JSON: the readers' words, or a
  // refusal that is no JSON.
  static std::vector<std::string> Faults(const httpd::ResponseRecorder& w) {
    std::vector<std::string> out;
    std::string word;
    if (RE2::PartialMatch(w.Body(), kReadersWords, &word)) out.push_back("says \"" + word + "\"");
    // A route's own sentence may be plain text ("client must be an IP
    // address"); a body that is JSON is never called invalid JSON, and a
    // refusal of what it held is the JSON the pages read.
    const bool plain = w.Sent().Get("Content-Type") != "application/json";
    if (w.Code() == 400 && plain && (w.Body().starts_with("invalid JSON: ") || w.Body().starts_with("bad request: "))) {
      out.emplace_back("refuses what the body held in plain text, not the JSON the pages read");
    }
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
  int asked = 0, named = 0;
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
    for (const std::string& body : kNotObjects) {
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
          if (w->Code() != 400 || w->Sent().Get("Content-Type") != "application/json") break;
          const base::Json said = base::Json::parse(w->Body(), nullptr, false);
          if (!said.is_object() || !said.contains("field")) break;
          const std::string field = said["field"].get<std::string>();
          const std::string top = field.substr(0, field.find('.'));
          if (!body.contains(top)) {
            ADD_FAILURE() << pattern << " names " << field << ", which the body doesn't hold: " << w->Body();
            break;
          }
          EXPECT_THAT(said["error"].get<std::string>(), ::testing::HasSubstr(" must be "))
              << pattern << ": " << w->Body();
          ++named;
          namedRoutes.insert(pattern);
          body.erase(top);
        }
      }
    }
  }
  EXPECT_GT(asked, 2000);
  EXPECT_GT(namedRoutes.size(), 150u) << named << " refusals named their field";
  // Nothing asked restarted the run.
  EXPECT_EQ(logs.Count("tovanel restarting"), 0u);
}

}  // namespace
}  // namespace tovanel::app

int main(int argc, char** argv) {
  // Before any thread: every thread of the test is then in the namespace.
  tovanel::app::ownNetwork = tovanel::testkit::EnterOwnNetwork();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
