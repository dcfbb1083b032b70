/*
 * Builds small models from console paths and values and checks what Describe and DCAMembers make
 * of them. The tests of the lists go through describe to JSON, so they pin the field names and
 * which empty fields are left out as well as the values. Where whole text is compared, the order
 * of fields and entries counts too. The lint and member-order tests work on the model itself, and
 * each test builds its own, so none depends on another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "internal/assistant/describe.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
namespace {

using std::string;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

base::Json describe(Values v) { return base::Json(Build(std::move(v)).Describe()); }

// The JSON text as the engine writes it (whole floats without ".0").
string text(const base::Json& j) { return *base::MarshalJSON(j); }

// The one entry of a list with the path, or null.
base::Json entry(const base::Json& list, const string& path) {
  // Reading "path" from a const entry needs the key to be there; the input, bus and DCA summaries
  // write it even when empty.
  for (const auto& e : list) {
    if (e["path"] == path) return e;
  }
  // Becomes a JSON null, so a test can ask is_null() for a strip that was left out.
  return nullptr;
}

// The lists and the lint map aren't marked kOmitEmpty, so a client finds each key even when there
// is nothing under it.
TEST(Describe, EmptyConsoleHasEveryListAndTheMap) {
  EXPECT_EQ(text(describe({})), R"({"inputs":[],"buses":[],"mains":[],"matrices":[],"dcas":[],"lint":{}})");
}

TEST(Describe, WhichInputsAreListed) {
  base::Json d = describe(Values{
      // named, source OFF: listed with its source
      {"/ch/1/name", string("Spare")},
      {"/ch/1/in/conn/grp", string("OFF")},
      {"/ch/1/in/conn/in", 1.0},
      // no name, source OFF, assigned to a main: not listed
      {"/ch/2/in/conn/grp", string("OFF")},
      {"/ch/2/in/conn/in", 1.0},
      {"/ch/2/main/1/on", 1.0},
      // no name, no source, one send: listed
      {"/ch/3/send/4/on", 1.0},
      {"/bus/4/name", string("Wedges")},
      // named, nothing routed
      {"/ch/4/name", string("Kick")},
      {"/ch/4/fdr", -5.0},
      {"/ch/4/mute", 1.0},
  });
  const auto& in = d["inputs"];
  // A false "muted" is left out, while "to" stays as an empty list and a fader at 0 is still
  // written.
  EXPECT_EQ(text(entry(in, "/ch/1")), R"({"path":"/ch/1","label":"Spare","source":"OFF.1","fader_db":0,"to":[]})");
  EXPECT_TRUE(entry(in, "/ch/2").is_null());
  EXPECT_EQ(entry(in, "/ch/3")["to"], base::Json::array({"Wedges"}));
  EXPECT_EQ(text(entry(in, "/ch/4")), R"({"path":"/ch/4","label":"Kick","fader_db":-5,"muted":true,"to":[]})");
  // Channels 1, 3 and 4; the exact size also catches an unused strip slipping into the list.
  EXPECT_EQ(in.size(), 3u);
}

TEST(Describe, RoutesDCAsAndSources) {
  base::Json d = describe(Values{
      {"/ch/5/name", string("Lead")},
      {"/ch/5/in/conn/grp", string("A")},
      {"/ch/5/in/conn/in", 3.0},
      {"/io/in/A/3/name", string("Vox Mic")},
      {"/io/in/A/3/g", 32.5},
      {"/io/in/A/3/vph", 1.0},
      {"/ch/5/main/1/on", 1.0},
      {"/main/1/name", string("PA")},
      {"/ch/5/send/2/on", 1.0},
      {"/ch/5/send/2/mode", string("PRE")},
      {"/ch/5/send/3/on", 1.0},
      {"/ch/5/send/3/mode", string("POST")},
      {"/bus/2/name", string("Drums")},
      {"/bus/3/name", string("Verb")},
      // DCA 2 twice, DCA 40 that the console does not have
      {"/ch/5/tags", string("#D2, #D40, #D2")},
      {"/dca/2/name", string("Vocals")},
      {"/dca/5/name", string("")},
  });
  // Mains come before sends, hence PA first. DCA 40 finds no strip and is dropped, while the
  // repeated tag for DCA 2 is kept twice. The raw string needs its j delimiter because "Drums
  // (pre)" holds the characters that would end a plain one.
  EXPECT_EQ(text(entry(d["inputs"], "/ch/5")),
            R"({"path":"/ch/5","label":"Lead","source":"A.3","source_name":"Vox Mic","preamp_db":32.5,)"
            R"j("phantom":true,"fader_db":0,"to":["PA","Drums (pre)","Verb"],"dcas":["Vocals","Vocals"]})j");
  // A DCA is listed with a member once per tag; one without members or name is not.
  EXPECT_EQ(text(d["dcas"]), R"([{"path":"/dca/2","label":"Vocals","fader_db":0,"members":["Lead","Lead"]}])");
}

TEST(Describe, BusesMainsMatrices) {
  base::Json d = describe(Values{
      {"/bus/1/name", string("Spare")},  // named, fed by nothing
      {"/bus/2/fdr", -3.0},              // unnamed, fed by nothing: left out
      {"/ch/1/send/6/on", 1.0},
      {"/bus/6/name", string("Verb")},
      {"/bus/6/main/1/on", 1.0},
      {"/bus/6/postins/on", 1.0},
      {"/bus/6/postins/ins", string("FX2")},
      {"/fx/2/fxmix", 100.0},
      {"/fx/2/mdl", string("HALL")},
      {"/ch/1/main/1/on", 1.0},
      {"/main/1/mute", 1.0},
      {"/main/1/send/MX1/on", 1.0},
      {"/mtx/1/name", string("Fills")},
  });
  // Bus 1 shows an empty "fed_by" but no "to", since only the latter is omitted when empty.
  EXPECT_EQ(text(d["buses"]), R"([{"path":"/bus/1","label":"Spare","fader_db":0,"fed_by":[]},)"
                              R"({"path":"/bus/6","label":"Verb","fader_db":0,"fed_by":["ch1"],"to":["main1"],)"
                              R"j("effect":"FX2 (HALL, fully wet, on Verb)"}])j");
  auto main = entry(d["mains"], "/main/1");
  EXPECT_EQ(main["muted"], true);
  // An unnamed channel is labelled by its kind and number, so ch1 stands beside the named Verb.
  EXPECT_EQ(main["fed_by"], base::Json::array({"ch1", "Verb"}));
  EXPECT_FALSE(main.contains("effect"));
  EXPECT_EQ(entry(d["matrices"], "/mtx/1")["fed_by"], base::Json::array({"main1"}));
}

TEST(Describe, LintCountsPerSeverity) {
  Values v{{"/bus/1/fdr", 6.0},
           {"/bus/2/fdr", 5.0},
           {"/ch/1/send/1/on", 1.0},
           {"/ch/1/send/2/on", 1.0},
           {"/ch/1/main/1/on", 1.0}};
  Model m = Build(v);
  std::map<string, int64_t> want;
  for (const auto& f : m.Lint()) ++want[f.Severity];
  // Without this, a model with no findings would compare two empty maps and prove nothing.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(m.Describe().Lint, want);
}

TEST(Describe, DCAMembersInModelOrder) {
  Model m = Build(Values{{"/ch/9/tags", string("#D1")},
                         {"/ch/2/tags", string("x,#D1")},
                         {"/bus/1/tags", string("#D1")},
                         {"/ch/3/tags", string("#D2")}});
  std::vector<string> paths;
  for (const Strip* s : m.DCAMembers(*m.StripAt("/dca/1"))) paths.push_back(s->Path);
  // Channel 9 is given first yet comes after channel 2: members follow the model's order, not that
  // of the values or tags.
  EXPECT_THAT(paths, ElementsAre("/ch/2", "/ch/9", "/bus/1"));
  EXPECT_THAT(m.DCAMembers(*m.StripAt("/dca/3")), IsEmpty());
}

}  // namespace
}  // namespace tovanel::assistant
