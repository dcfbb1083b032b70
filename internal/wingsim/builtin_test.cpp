/*
 * Checks the simulator's built-in console data from three sides: against the generator's output,
 * against the describe texts the data carries, and against the paths and start values the engine
 * counts on. Tests that only read go through BuiltinSnapshot() or the one tree behind
 * builtinTree(), while tests that write build their own simulator with New(BuiltinSnapshot()). The
 * effects tests compare the model file, loaded once by fxFile(), with the loaded slots, with the
 * templates in Models and with what a simulator does when a slot's model is written. Replies are
 * compared through sameReply(), so a number's stored type doesn't matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "internal/base/files.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/builtin.h"
#include "internal/wingsim/builtin_gen.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/models.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/tree.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Whether two stored values are the same: the same tags and texts, and the
// same numbers whether they were read from a file (doubles) or made by the
// simulator (whole numbers as integers).
::testing::AssertionResult sameReply(const Reply& a, const Reply& b) {
  // The size check has to come first: the loop indexes b.Args by a's length and only runs while
  // `same` holds, so a shorter b is never read past its end.
  bool same = a.Tags == b.Tags && a.Args.size() == b.Args.size();
  for (size_t i = 0; same && i < a.Args.size(); ++i) {
    bool text_a = std::holds_alternative<std::string>(a.Args[i]),
         text_b = std::holds_alternative<std::string>(b.Args[i]);
    // Both arguments must be text or both numbers, so the text "4" never equals the number 4.
    // Numbers are compared with no tolerance, so a position such as 3.0 / 15.0 has to match
    // exactly.
    same = text_a == text_b &&
           (text_a ? TextOf(a.Args[i]) == TextOf(b.Args[i]) : NumberOf(a.Args[i]) == NumberOf(b.Args[i]));
  }
  if (same) return ::testing::AssertionSuccess();
  auto show = [](const Reply& r) {
    std::string s = r.Tags + " [";
    for (const auto& v : r.Args) s += " " + TextOf(v);
    return s + " ]";
  };
  return ::testing::AssertionFailure() << show(a) << " vs " << show(b);
}

// The built-in tree as the simulator holds it, shared by the tests that only
// read.
const Tree& builtinTree() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // tree is set up once however many tests use it. It is handed out const, as a write in one test
  // would otherwise show up in the next.
  static const Tree tree(BuiltinSnapshot());
  return tree;
}

// ---------------------------------------------------------------- the generated files

// The generator's output is committed; it must be what the tables give
// today. WINGSIM_REGENERATE=1 writes it instead.
TEST(BuiltinData, RegeneratesByteForByte) {
  // The order of the returned files matters: below, entry 0 is compared with BuiltinData() and
  // entry 1 with BuiltinFXData().
  auto files = gen::Files();
  ASSERT_TRUE(files) << files.error().Message();
  const std::filesystem::path dir = TOVANEL_PACKAGE_DIR;
  const char* regenerate = std::getenv("WINGSIM_REGENERATE");
  // The null check must stay in front: getenv gives null for an unset variable, and building a
  // std::string from null is undefined. Any value other than exactly "1" leaves the test in
  // comparing mode.
  if (regenerate != nullptr && std::string(regenerate) == "1") {
    // WriteFileAtomic's result is true when there is an error, hence ASSERT_FALSE. The mode is
    // octal: owner may write, everyone may read.
    for (const auto& f : *files) ASSERT_FALSE(base::WriteFileAtomic((dir / f.Name).string(), f.Bytes, 0644)) << f.Name;
    // The skip also leaves the test here. The data inside this binary was built in before the
    // files were rewritten, so the comparisons below would still see the old bytes.
    GTEST_SKIP() << "regenerated: build again to carry the new data";
  }
  // This is an ASSERT because the fixed indexes used at the end of the test need the entries to
  // exist.
  ASSERT_EQ(files->size(), 3u);
  for (const auto& f : *files) {
    auto committed = base::ReadFile((dir / f.Name).string());
    ASSERT_TRUE(committed) << committed.error().Message();
    // Comparing inside EXPECT_TRUE keeps a mismatch readable: the message gives the name and both
    // sizes, where EXPECT_EQ would print the contents of both files.
    EXPECT_TRUE(*committed == f.Bytes) << f.Name << " (" << committed->size()
                                       << " bytes) differs from what the tables give (" << f.Bytes.size()
                                       << " bytes): regenerate it (see builtin_gen.h)";
  }
  // What the engine carries is the committed data.
  EXPECT_TRUE(BuiltinData() == (*files)[0].Bytes) << "rebuild after regenerating";
  // The third file has no such check; it is only compared with its committed copy in the loop
  // above.
  EXPECT_TRUE(BuiltinFXData() == (*files)[1].Bytes) << "rebuild after regenerating";
}

// ---------------------------------------------------------------- the tree

TEST(Builtin, Stats) {
  // The figures hang together: 8264 + 7138 + 14290 = 29692 parameters, and there is one
  // description fewer than nodes because the root has none. Any change to the tables that adds or
  // drops a leaf has to change this line too.
  EXPECT_EQ(BuiltinSnapshot().Stats(), "5980 nodes, 29692 parameters (s:8264 sff:7138 sfi:14290), 5979 descriptions");
}

// A leaf's record from the tables is the one the built-in tree's describe
// text gives it, for every leaf of a few strips, an io socket and an
// effects slot, and for an effects slot another model's.
TEST(Builtin, ParamsAreTheTreesOwn) {
  const Snapshot& s = BuiltinSnapshot();
  int checked = 0;
  for (const std::string node : {"/ch/1", "/ch/1/eq", "/ch/1/dyn", "/ch/40/dyn", "/ch/1/in/set", "/bus/3/eq",
                                 "/io/in/A/1", "/fx/6", "/mtx/2/eq"}) {
    // The expected records are parsed straight from the node's describe text, which makes this a
    // second route to the same facts that BuiltinParam must agree with.
    const std::map<std::string, Param> records = ParseDesc(s.Descs.at(node));
    for (const std::string& leaf : s.Nodes.at(node)) {
      auto it = records.find(leaf);
      // A child with no parameter line in the describe text has nothing to compare and is passed
      // over. The count of compared leaves below keeps the test from passing when nearly
      // everything was skipped.
      if (it == records.end()) continue;
      const std::optional<Param> got = BuiltinParam(node + "/" + leaf);
      ASSERT_TRUE(got) << node << "/" << leaf;
      EXPECT_EQ(*got, it->second) << node << "/" << leaf;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  auto fx = BuiltinFXModels();
  ASSERT_TRUE(fx);
  const std::map<std::string, Param> plate = ParseDesc(fx->at("PLATE"));
  for (const auto& [leaf, record] : plate) {
    // The model is given in lower case while the expected records come from "PLATE", so the lookup
    // must not depend on the case of the model name. Passing a model asks for that model's leaves,
    // whatever the slot holds in the built-in tree.
    const std::optional<Param> got = BuiltinParam("/fx/6/" + leaf, "plate");
    ASSERT_TRUE(got) << leaf;
    EXPECT_EQ(*got, record) << leaf;
  }
  EXPECT_TRUE(BuiltinParam("/ch/1/eq/1f", "STD"));
  EXPECT_FALSE(BuiltinParam("/ch/1/eq/1f", "SOUL")) << "another model's shape isn't carried";
  EXPECT_TRUE(BuiltinParam("/ch/1/eq/mdl", "SOUL")) << "the model itself is";
  // From here on each lookup must come back empty: a channel past the last one, 40; a node instead
  // of a leaf; a path without its leading slash; and a leaf the named model doesn't have.
  EXPECT_FALSE(BuiltinParam("/ch/41/fdr"));
  EXPECT_FALSE(BuiltinParam("/ch/1/eq"));
  EXPECT_FALSE(BuiltinParam("ch/1/fdr"));
  EXPECT_FALSE(BuiltinParam("/fx/6/nothing", "PLATE"));
}

// These are the structural rules that code walking the snapshot can lean on. The two directions,
// list to entry and leaf to list, are checked separately because either can break alone.
TEST(Builtin, Shape) {
  const Snapshot& s = BuiltinSnapshot();
  auto id = wing::ParseIdentity(s.Identity);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->Model, "WING");
  EXPECT_EQ(id->Hardware, "wing-rack");
  // rfind with position 0 can only match at the very start, so this is a prefix test: any firmware
  // text beginning with 3.1 passes.
  EXPECT_EQ(id->Firmware.rfind("3.1", 0), 0u);
  // ElementsAre compares the order as well as the names, so moving a top-level node in the tables
  // fails here even when nothing is lost.
  EXPECT_THAT(s.Nodes.at("/"), ElementsAre("$stat", "cfg", "$syscfg", "io", "ch", "aux", "bus", "main", "mtx", "dca",
                                           "mgrp", "fx", "cards", "play", "rec", "$ctl", "$globals"));
  EXPECT_EQ(s.Descs.size(), s.Nodes.size() - 1) << "every node but the root has a describe text";
  EXPECT_FALSE(s.Descs.contains("/"));
  EXPECT_TRUE(s.Hashes.empty());
  for (const auto& [path, names] : s.Nodes) EXPECT_FALSE(names.empty()) << path << " is empty";
  // Every child is a node or a leaf, and every leaf and node hangs in a list.
  for (const auto& [path, names] : s.Nodes) {
    for (const auto& n : names) {
      std::string child = Join(path, n);
      // Together with the next line this asks for exactly one of the two: a listed name is a node
      // or a leaf, never both and never neither.
      EXPECT_TRUE(s.Nodes.contains(child) || s.Leaves.contains(child)) << child;
      EXPECT_FALSE(s.Nodes.contains(child) && s.Leaves.contains(child)) << child;
    }
  }
  for (const auto& [path, _] : s.Leaves) {
    auto [parent, name] = SplitPath(path);
    // An ASSERT, because the next line reads the parent's list with at(), which throws when the
    // parent is unknown.
    ASSERT_TRUE(s.Nodes.contains(parent)) << path;
    EXPECT_THAT(s.Nodes.at(parent), ::testing::Contains(name)) << path;
  }
  for (const auto& [path, r] : s.Leaves) {
    // There is one tag letter for each argument. "s" carries a text alone; "sff" and "sfi" carry
    // the display text followed by two numbers.
    EXPECT_EQ(r.Tags.size(), r.Args.size()) << path;
    EXPECT_TRUE(r.Tags == "s" || r.Tags == "sff" || r.Tags == "sfi") << path << " " << r.Tags;
  }
  // Builtin hands out a new record each time.
  auto again = Builtin();
  ASSERT_TRUE(again.has_value());
  // The new record must equal the shared one in every field that the snapshot's comparison covers,
  // so the two ways of getting the data can't drift apart.
  EXPECT_EQ(*again, s);
}

// Every path that a feature of the engine reads or writes on the console,
// with what it is: a node, or a leaf and the form its value takes.
TEST(Builtin, PathsTheEngineReadsAndWrites) {
  const Snapshot& s = BuiltinSnapshot();
  struct Case {
    std::string path;
    std::string kind;  // "node", or the leaf's type tags
  };
  // The expectations are first gathered into one list, partly spelled out and partly built from
  // leaf tables, and are looked up only in the loop at the end of the test.
  std::vector<Case> cases = {
      // Strips and their sections.
      {"/ch", "node"},
      {"/aux", "node"},
      {"/bus", "node"},
      {"/main", "node"},
      {"/mtx", "node"},
      {"/dca", "node"},
      {"/mgrp", "node"},
      {"/fx", "node"},
      {"/io", "node"},
      {"/cfg", "node"},
      {"/cards", "node"},
      {"/play", "node"},
      {"/rec", "node"},
      {"/$stat", "node"},
      {"/$ctl", "node"},
      {"/$ctl/user", "node"},
      {"/$ctl/daw", "node"},
      {"/ch/1/in", "node"},
      {"/ch/1/in/set", "node"},
      {"/ch/1/in/conn", "node"},
      {"/ch/1/flt", "node"},
      {"/ch/1/eq", "node"},
      {"/ch/1/gate", "node"},
      {"/ch/1/gatesc", "node"},
      {"/ch/1/dyn", "node"},
      {"/ch/1/dynsc", "node"},
      {"/ch/1/dynxo", "node"},
      {"/ch/1/peq", "node"},
      {"/ch/1/preins", "node"},
      {"/ch/1/postins", "node"},
      {"/ch/1/main", "node"},
      {"/ch/1/main/1", "node"},
      {"/ch/1/send", "node"},
      {"/ch/1/send/1", "node"},
      {"/ch/40/send/16", "node"},
      {"/ch/1/send/MX1", "node"},
      {"/ch/40/send/MX8", "node"},
      {"/main/1/eq", "node"},
      {"/main/1/send/MX1", "node"},
      {"/mtx/1/dir", "node"},
      {"/bus/1/dly", "node"},
  };
  // Leaves of every strip family, for the first and the last strip.
  const std::vector<std::pair<std::string, std::string>> strip_leaves = {
      {"name", "s"}, {"$name", "s"},  {"col", "sfi"}, {"$col", "sfi"}, {"led", "sfi"}, {"icon", "sfi"},
      {"tags", "s"}, {"mute", "sfi"}, {"fdr", "sff"}, {"$fdr", "sff"}, {"pan", "sff"}, {"$solo", "sfi"},
  };
  // Paths here are relative to a strip and may go through sub-nodes. This table is applied to
  // channels and aux strips, the next one to channels only.
  const std::vector<std::pair<std::string, std::string>> input_leaves = {
      {"clink", "sfi"},         {"in/conn/grp", "s"},      {"in/conn/in", "sfi"},    {"in/conn/altgrp", "s"},
      {"in/conn/altin", "sfi"}, {"in/set/srcauto", "sfi"}, {"in/set/altsrc", "sfi"}, {"in/set/trim", "sff"},
      {"main/1/on", "sfi"},     {"main/1/lvl", "sff"},     {"main/4/on", "sfi"},     {"main/1/pre", "sfi"},
      {"send/1/on", "sfi"},     {"send/1/lvl", "sff"},     {"send/16/lvl", "sff"},   {"send/1/pan", "sff"},
      {"send/1/mode", "s"},     {"send/1/plink", "sfi"},   {"send/1/pon", "sfi"},    {"send/MX1/on", "sfi"},
      {"send/MX8/lvl", "sff"},  {"send/MX2/mode", "s"},    {"send/MX4/pan", "sff"},  {"dyn/on", "sfi"},
      {"dyn/mdl", "s"},         {"dynsc/type", "s"},       {"dynsc/f", "sff"},       {"dynsc/q", "sff"},
      {"dynsc/src", "s"},       {"dynsc/tap", "s"},        {"eq/on", "sfi"},         {"eq/mdl", "s"},
      {"eq/lg", "sff"},         {"eq/lq", "sff"},          {"eq/1g", "sff"},         {"eq/2f", "sff"},
      {"eq/4q", "sff"},         {"eq/hg", "sff"},          {"eq/hq", "sff"},         {"preins/on", "sfi"},
      {"preins/ins", "s"},      {"postins/on", "sfi"},     {"postins/mode", "s"},    {"postins/ins", "s"},
      {"postins/w", "sff"},
  };
  const std::vector<std::pair<std::string, std::string>> channel_leaves = {
      {"flt/lc", "sfi"},   {"flt/lcf", "sff"},  {"flt/hc", "sfi"},   {"flt/hcf", "sff"},
      {"gate/on", "sfi"},  {"gate/mdl", "s"},   {"gate/thr", "sff"}, {"gate/range", "sff"},
      {"gate/att", "sff"}, {"gate/hld", "sff"}, {"gate/rel", "sff"}, {"gatesc/type", "s"},
      {"gatesc/f", "sff"}, {"gatesc/q", "sff"}, {"gatesc/src", "s"}, {"peq/on", "sfi"},
  };
  // These parameters belong to the dynamics model a strip has loaded, so the table only holds for
  // strips whose model has all of them.
  const std::vector<std::pair<std::string, std::string>> compressor_leaves = {
      {"dyn/thr", "sff"}, {"dyn/ratio", "sff"}, {"dyn/gain", "sff"}, {"dyn/att", "sff"},
      {"dyn/rel", "sff"}, {"dyn/knee", "sfi"},  {"dyn/auto", "sfi"},
  };
  // Applied to buses, mains and matrices. Their EQ is checked up to band 6, while the input
  // strips' table stops at band 4.
  const std::vector<std::pair<std::string, std::string>> mix_leaves = {
      {"busmono", "sfi"},    {"eq/on", "sfi"},     {"eq/mdl", "s"},   {"eq/lg", "sff"},     {"eq/1g", "sff"},
      {"eq/1f", "sff"},      {"eq/1q", "sff"},     {"eq/6g", "sff"},  {"eq/6f", "sff"},     {"eq/6q", "sff"},
      {"eq/hg", "sff"},      {"dyn/on", "sfi"},    {"dyn/mdl", "s"},  {"preins/on", "sfi"}, {"preins/ins", "s"},
      {"postins/on", "sfi"}, {"postins/ins", "s"}, {"dly/on", "sfi"}, {"dynsc/type", "s"},
  };
  // Joins the strip and the relative leaf: add("/ch/1", {{"dyn/att", "sff"}}) appends the case
  // {"/ch/1/dyn/att", "sff"}. It appends to `cases` by reference, so it must not be called after
  // the checking loop has begun.
  auto add = [&](const std::string& strip, const std::vector<std::pair<std::string, std::string>>& leaves) {
    for (const auto& [leaf, tags] : leaves) cases.push_back({strip + "/" + leaf, tags});
  };
  for (const char* strip :
       {"/ch/1", "/ch/40", "/aux/1", "/aux/8", "/bus/1", "/bus/16", "/main/1", "/main/4", "/mtx/1", "/mtx/8"})
    add(strip, strip_leaves);
  // Channel 39 stands in for the last channel here because channel 40 starts with the model "LA",
  // whose parameters differ; its "dyn/peak" is checked further down.
  for (const char* strip : {"/ch/1", "/ch/39", "/aux/1", "/aux/8", "/bus/1", "/bus/16", "/main/1", "/main/4", "/mtx/8"})
    add(strip, compressor_leaves);
  for (const char* strip : {"/ch/1", "/ch/40", "/aux/1", "/aux/8"}) add(strip, input_leaves);
  for (const char* strip : {"/ch/1", "/ch/40"}) add(strip, channel_leaves);
  for (const char* strip : {"/bus/1", "/bus/16", "/main/1", "/main/4", "/mtx/1", "/mtx/8"}) add(strip, mix_leaves);
  add("/bus/7", {{"main/1/on", "sfi"},
                 {"main/1/lvl", "sff"},
                 {"main/4/pre", "sfi"},
                 {"send/MX1/on", "sfi"},
                 {"send/MX8/lvl", "sff"},
                 {"send/MX3/pre", "sfi"},
                 {"send/MX1/pan", "sff"},
                 {"dyn/att", "sff"}});
  add("/main/1", {{"send/MX1/on", "sfi"}, {"send/MX8/lvl", "sff"}, {"send/MX1/pre", "sfi"}});
  add("/mtx/3", {{"dir/on", "sfi"}, {"dir/in", "s"}, {"dir/lvl", "sff"}});
  for (const char* strip : {"/mtx/1", "/mtx/8"}) add(strip, {{"eq/leq", "s"}, {"eq/tilt", "sff"}, {"eq/mix", "sff"}});
  add("/ch/40", {{"dyn/peak", "sff"}});  // the leveler's peak reduction
  for (const char* dca : {"/dca/1", "/dca/16"})
    add(dca, {{"name", "s"}, {"mute", "sfi"}, {"fdr", "sff"}, {"col", "sfi"}});
  for (const char* mgrp : {"/mgrp/1", "/mgrp/8"}) add(mgrp, {{"name", "s"}, {"mute", "sfi"}});
  // Effects slots, and the parameters of the models loaded in them.
  for (int n : {1, 16}) add("/fx/" + std::to_string(n), {{"mdl", "s"}, {"fxmix", "sff"}});
  // These two lines depend on which model the slot is loaded with. Giving slot 5 or 6 another
  // model in the tables replaces the parameters and breaks them.
  add("/fx/6", {{"dcy", "sff"}, {"pdel", "sff"}, {"lc", "sff"}, {"hc", "sff"}});  // HALL
  add("/fx/5", {{"time", "sff"}, {"fact", "s"}});                                 // ST-DL
  // Inputs and outputs.
  cases.push_back({"/io/altsw", "sfi"});
  for (const char* socket : {"/io/in/LCL/1", "/io/in/LCL/24", "/io/in/A/1", "/io/in/A/48", "/io/in/B/48", "/io/in/C/48",
                             "/io/in/SC/32", "/io/in/USB/48", "/io/in/CRD/64", "/io/in/MOD/64"})
    add(socket, {{"name", "s"}, {"mode", "s"}, {"col", "sfi"}, {"mute", "sfi"}, {"g", "sff"}});
  // Only some socket groups are asked for "vph", so it stays out of the common list above.
  for (const char* socket : {"/io/in/LCL/1", "/io/in/A/12", "/io/in/SC/1"}) add(socket, {{"vph", "sfi"}});
  // For these groups only the name, mode and mute are asked for, without the colour and gain of
  // the sockets above.
  for (const char* socket :
       {"/io/in/AUX/1", "/io/in/AUX/8", "/io/in/PLAY/1", "/io/in/AES/2", "/io/in/USR/1", "/io/in/OSC/2"})
    add(socket, {{"name", "s"}, {"mode", "s"}, {"mute", "sfi"}});
  for (const char* user : {"/io/in/USR/1", "/io/in/USR/24", "/io/in/USR/56"})
    add(user, {{"user/grp", "s"}, {"user/in", "sfi"}, {"user/tap", "s"}, {"user/lr", "s"}});
  add("/io/in/OSC/1", {{"osc/mode", "s"}, {"osc/f", "sff"}, {"osc/lvl", "sff"}});
  for (const char* socket : {"/io/out/LCL/1", "/io/out/LCL/8", "/io/out/AUX/8", "/io/out/A/48", "/io/out/B/1",
                             "/io/out/C/48", "/io/out/SC/32", "/io/out/USB/48", "/io/out/CRD/64", "/io/out/MOD/64"})
    add(socket, {{"grp", "s"}, {"in", "sfi"}, {"name", "s"}});
  // Status of the AES50 ports and StageConnect.
  for (const char* port : {"/$stat/A", "/$stat/B", "/$stat/C"})
    add(port, {{"dev", "s"}, {"stat", "s"}, {"errorsc", "sfi"}, {"errorsu", "sfi"}, {"clrerr", "sfi"}});
  add("/$stat", {{"sc_devices", "s"}, {"sc_stat", "s"}, {"sc_dncnt", "sfi"}, {"sc_upcnt", "sfi"}, {"sc_uprout", "s"}});
  // Configuration.
  add("/cfg", {{"clkrate", "sff"},
               {"amix/x", "sfi"},
               {"mon/1/src", "s"},
               {"solo/mon", "s"},
               {"solo/chtap", "s"},
               {"talk/B/B1", "sfi"},
               {"talk/B/B16", "sfi"}});
  // The WING-LIVE card.
  add("/cards", {{"$type", "s"},
                 {"wlive/sdlink", "s"},
                 {"wlive/$actlink", "s"},
                 {"wlive/autoin", "s"},
                 {"wlive/auto_play", "s"},
                 {"wlive/auto_rec", "s"},
                 {"wlive/auto_stop", "s"}});
  for (const char* slot : {"/cards/wlive/1", "/cards/wlive/2"}) {
    add(slot, {{"$ctl/control", "s"},       {"$ctl/gotomarker", "sfi"},   {"$ctl/stime", "sfi"},
               {"$ctl/opensession", "sfi"}, {"$ctl/formatsdcard", "sfi"}, {"$stat/state", "s"},
               {"$stat/sdstate", "s"},      {"$stat/etime", "sff"},       {"$stat/sessions", "sfi"},
               {"$stat/sessionlist", "s"},  {"$stat/snamelist", "s"},     {"$stat/sessionpos", "sfi"},
               {"$stat/sessionlen", "sff"}, {"$stat/tracks", "s"},        {"$stat/start", "sfi"},
               {"$stat/stop", "sfi"},       {"$stat/errorcode", "sfi"},   {"$stat/errormessage", "s"},
               {"cfg/rectracks", "sff"},    {"cfg/playmode", "s"}});
  }
  // User controls: every slot of every page of the control layouts.
  cases.push_back({"/$ctl/user/mode", "s"});
  // The loops below make 240 slots: 16 layers × 4 columns × 3 controls = 192, and for each of 4
  // columns another 8 on the U and D pages plus 4 for MM, gpio and user. Each slot then adds one
  // node and three leaves, 960 cases in all.
  std::vector<std::string> slots;
  for (int layer = 1; layer <= 16; ++layer) {
    for (int n = 1; n <= 4; ++n) {
      for (const char* c : {"enc", "bu", "bd"}) slots.push_back(fmt::format("/$ctl/user/{}/{}/{}", layer, n, c));
    }
  }
  for (int n = 1; n <= 4; ++n) {
    for (const char* page : {"U", "D"}) {
      // The page letter and the first number are joined without a slash, so page "U" with b = 4
      // and n = 1 gives "/$ctl/user/U4/1/bu".
      for (int b = 1; b <= 4; ++b) slots.push_back(fmt::format("/$ctl/user/{}{}/{}/bu", page, b, n));
    }
    slots.push_back(fmt::format("/$ctl/user/MM/{}/bu", n));
    slots.push_back(fmt::format("/$ctl/user/gpio/{}/bu", n));
    slots.push_back(fmt::format("/$ctl/user/user/{}/bu", n));
    slots.push_back(fmt::format("/$ctl/user/user/{}/bd", n));
  }
  for (const auto& slot : slots) {
    cases.push_back({slot, "node"});
    add(slot, {{"mode", "s"}, {"name", "s"}, {"$fname", "s"}});
  }
  add("/$ctl", {{"midi/encustctl", "s"},
                {"daw/on", "sfi"},
                {"daw/conn", "s"},
                {"daw/emul", "s"},
                {"daw/config", "s"},
                {"daw/ccup", "sfi"},
                {"daw/preset", "sfi"},
                {"daw/$on", "sfi"}});

  // A failed case doesn't end the loop, so one run names every path that is absent or has another
  // form.
  for (const auto& c : cases) {
    if (c.kind == "node") {
      EXPECT_TRUE(s.Nodes.contains(c.path)) << c.path << " is no node";
      continue;
    }
    auto it = s.Leaves.find(c.path);
    // The end iterator must be caught before the tags are read below; continuing here reports the
    // path and goes on with the rest.
    if (it == s.Leaves.end()) {
      ADD_FAILURE() << c.path << " is no leaf";
      continue;
    }
    EXPECT_EQ(it->second.Tags, c.kind) << c.path;
  }
}

TEST(Builtin, StartValuesTheEngineRelies) {
  // Reads the first argument, the display text, which every form of reply has. That is why numbers
  // are compared as texts such as "32" below. An unknown path makes at() throw, which fails the
  // test.
  auto str = [](const std::string& path) { return TextOf(BuiltinSnapshot().Leaves.at(path).Args[0]); };
  // Reports of stage boxes start empty.
  for (const char* port : {"A", "B", "C"}) {
    EXPECT_EQ(str(fmt::format("/$stat/{}/dev", port)), "");
    EXPECT_EQ(str(fmt::format("/$stat/{}/stat", port)), "-");
    EXPECT_EQ(str(fmt::format("/$stat/{}/errorsc", port)), "0");
    EXPECT_EQ(str(fmt::format("/$stat/{}/errorsu", port)), "0");
  }
  EXPECT_EQ(str("/$stat/sc_devices"), "");
  EXPECT_EQ(str("/$stat/sc_stat"), "-");
  EXPECT_EQ(str("/$stat/sc_dncnt"), "32");
  EXPECT_EQ(str("/$stat/sc_upcnt"), "32");
  // The card is a WING-LIVE; every user control is off.
  EXPECT_EQ(str("/cards/$type"), "WLIVE");
  for (const auto& [path, r] : BuiltinSnapshot().Leaves) {
    // The last condition leaves out "/$ctl/user/mode", which also ends in "/mode" but belongs to
    // the whole section and not to a single control.
    if (path.starts_with("/$ctl/user/") && path.ends_with("/mode") && path != "/$ctl/user/mode") {
      EXPECT_EQ(TextOf(r.Args[0]), "OFF") << path;
    }
  }
  EXPECT_TRUE(
      sameReply(BuiltinSnapshot().Leaves.at("/cards/wlive/1/$stat/etime"), TimeReply(std::chrono::milliseconds(0))));
  // Here and in the lines around it the whole reply is compared, tags and both numbers included,
  // where str() would only see the text.
  EXPECT_TRUE(sameReply(BuiltinSnapshot().Leaves.at("/cards/wlive/2/$stat/sessions"), IntReply(0, 100)));
  EXPECT_TRUE(sameReply(BuiltinSnapshot().Leaves.at("/io/altsw"), IntReply(0, 1)));
  EXPECT_TRUE(sameReply(BuiltinSnapshot().Leaves.at("/$stat/B/errorsc"), IntReply(0, 9999)));
  EXPECT_TRUE(sameReply(BuiltinSnapshot().Leaves.at("/$stat/sc_dncnt"), IntReply(32, 32)));
  // Faders of strips at -oo, of DCAs at 0 dB; the last channel levels.
  EXPECT_EQ(str("/ch/1/fdr"), "-oo");
  EXPECT_EQ(str("/dca/16/fdr"), "0.0");
  // The path test depends on this model: it expects "dyn/peak" on channel 40 and leaves that
  // channel out of the common compressor leaves.
  EXPECT_EQ(str("/ch/40/dyn/mdl"), "LA");
}

// A matrix feeds speakers: its EQ's low band is also a high-pass and the
// whole EQ tilts and mixes in, where the EQ of a bus or a main has no such
// settings. A fresh matrix EQ is flat and fully in.
TEST(Builtin, AMatrixEQTakesAHighPassATiltAndAMix) {
  // This test writes, so it gets a simulator of its own and stays away from the tree shared
  // through builtinTree().
  auto sim = New(BuiltinSnapshot());
  // An absent leaf reads as "(none)", which keeps it apart from a leaf whose text is empty and
  // lets the checks below state absence as an ordinary comparison.
  auto text = [&](const std::string& path) {
    auto r = sim->Leaf(path);
    return r ? TextOf(r->Args[0]) : std::string("(none)");
  };
  EXPECT_EQ(text("/mtx/3/eq/tilt"), "0.0");
  EXPECT_EQ(text("/mtx/3/eq/mix"), "100");
  for (const char* slope : {"BW6", "BW12", "BW18", "BW24"}) {
    // Set returns an error that is false on success, so EXPECT_FALSE means the write was accepted
    // and EXPECT_TRUE further down means it was refused.
    EXPECT_FALSE(sim->Set("/mtx/3/eq/leq", osc::Value(std::string(slope)))) << slope;
    EXPECT_EQ(text("/mtx/3/eq/leq"), slope);
  }
  EXPECT_FALSE(sim->Set("/mtx/3/eq/tilt", -1.5));
  EXPECT_EQ(text("/mtx/3/eq/tilt"), "-1.5");
  EXPECT_FALSE(sim->Set("/mtx/3/eq/mix", 40.0));
  // The text follows the parameter's own step and not the number written: 40.0 reads back as "40"
  // here, while the tilt keeps its decimal as "-1.5".
  EXPECT_EQ(text("/mtx/3/eq/mix"), "40");
  for (const char* mix : {"/bus/1", "/main/1"}) {
    const std::string eq = std::string(mix) + "/eq/";
    // "leq" exists on these strips but doesn't take this value. The refused write must leave "SHV"
    // in place, whereas "tilt" and "mix" aren't there at all.
    EXPECT_TRUE(sim->Set(eq + "leq", osc::Value(std::string("BW24")))) << mix << " has no high-pass";
    EXPECT_EQ(text(eq + "leq"), "SHV") << mix;
    EXPECT_EQ(text(eq + "tilt"), "(none)") << mix;
    EXPECT_EQ(text(eq + "mix"), "(none)") << mix;
  }
}

// The card's and the player's times are kept as time replies, which no
// parameter record shows.
bool timeLeaf(const std::string& path) {
  // The card's leaves are matched by their ending, which covers both slots of the card; the
  // player's and recorder's are matched by their whole path.
  return path.ends_with("/$stat/etime") || path.ends_with("/$stat/sessionlen") || path == "/play/$pos" ||
         path == "/play/$len" || path == "/rec/$time";
}

TEST(Builtin, ValuesAreWhatTheConsoleWouldHold) {
  const Tree& tree = builtinTree();
  const Snapshot& s = BuiltinSnapshot();
  for (const auto& [path, stored] : s.Leaves) {
    // The record comes back as a pointer that is null when the leaf has no describe line, so it
    // has to be checked before ValueOf uses it.
    const Param* p = tree.Record(path);
    ASSERT_TRUE(p != nullptr) << path << " has no describe line";
    // The time leaves have to leave the loop before the round trip below, which converts by the
    // parameter record; they are compared with a zero time instead.
    if (timeLeaf(path)) {
      EXPECT_TRUE(sameReply(stored, TimeReply(std::chrono::milliseconds(0)))) << path;
      continue;
    }
    // Writing a leaf's own display text back changes nothing.
    auto again = ValueOf(p, stored, osc::Value(TextOf(stored.Args[0])));
    ASSERT_TRUE(again.has_value()) << path << ": " << again.error().Message();
    // The comparison is exact, so the tables must store precisely the number the display text
    // converts to. A value with more digits than its text shows would fail here.
    EXPECT_TRUE(sameReply(*again, stored)) << path;
  }
  // The describe texts show the stored values.
  for (const auto& [node, desc] : s.Descs) EXPECT_EQ(tree.Describe(node, true), desc) << node;
}

// Read-only leaves are status: a backup leaves "$" names out and a restore
// writes everything else, so a read-only leaf elsewhere could not go back.
TEST(Builtin, ReadOnlyLeavesAreStatus) {
  for (const auto& [path, _] : BuiltinSnapshot().Leaves) {
    const Param* p = builtinTree().Record(path);
    // A leaf without a record is passed over here because the test above already demands a record
    // for every leaf.
    if (!p || !p->RO) continue;
    // Looks for "/$" anywhere in the path, so a plain leaf below a "$" node counts as status too:
    // "/$stat/A/dev" passes through its ancestor.
    EXPECT_TRUE(path.find("/$") != std::string::npos) << path;
  }
}

TEST(Builtin, DumpsFitWhereTheEngineReadsThemWhole) {
  for (int ch = 1; ch <= 40; ++ch) {
    std::string node = "/ch/" + std::to_string(ch);
    size_t leaves = 0;
    for (const auto& [path, _] : BuiltinSnapshot().Leaves) {
      // The slash added to the node keeps "/ch/1" from also counting the leaves of "/ch/10". Paths
      // with a "$" name at any level are left out, matching what a dump carries.
      if (path.rfind(node + "/", 0) == 0 && path.find("/$") == std::string::npos) ++leaves;
    }
    std::string d = builtinTree().Bulk(node);
    EXPECT_LE(d.size(), 8000u) << "a channel reads in one dump";
    // The size limit alone could be met by a dump that lost leaves, so the parsed entries are
    // counted against the tree as well.
    EXPECT_EQ(wing::ParseBulk(d).size(), leaves) << "every leaf of a channel but the $ ones";
  }
  EXPECT_GT(builtinTree().Bulk("/ch").size(), 32000u) << "the whole channel list is read child by child";
}

// A node's dump written back to it changes no value: what a backup takes, a
// restore puts back as it was.
TEST(Builtin, DumpsWriteBackUnchanged) {
  auto sim = New(BuiltinSnapshot());
  const Snapshot before = sim->Snapshot();
  for (const auto& top : BuiltinSnapshot().Nodes.at("/")) {
    std::string node = "/" + top;
    // The dump is returned by value, so it can be used after Read has finished; the tree itself is
    // only touched inside the lambda.
    std::string dump = sim->Desk().Read([&](const Tree& t) { return t.Bulk(node); });
    if (dump.empty()) continue;
    EXPECT_FALSE(sim->WriteNode(node, dump)) << node;
  }
  const Snapshot after = sim->Snapshot();
  // Walking the old leaves with at() on the new ones also catches a leaf that has gone. The node
  // lists are compared next because writing a model rebuilds a slot's children.
  for (const auto& [path, r] : before.Leaves) EXPECT_TRUE(sameReply(after.Leaves.at(path), r)) << path;
  EXPECT_EQ(after.Nodes, before.Nodes) << "no model changed";
}

// ---------------------------------------------------------------- effects models

const std::vector<std::string> kModelOrder = {
    "EXT",     "HALL",      "ROOM",    "CHAMBER", "PLATE",   "CONCERT", "AMBI",   "V-ROOM",  "V-REV",  "V-PLATE",
    "GATED",   "REVERSE",   "DEL/REV", "SHIMMER", "SPRING",  "DIMCRS",  "CHORUS", "FLANGER", "ST-DL",  "TAP-DL",
    "TAPE-DL", "OILCAN",    "BBD-DL",  "PITCH",   "D-PITCH", "VSS3",    "BPLATE", "GEQ",     "PIA",    "DOUBLE",
    "PCORR",   "LIMITER",   "DE-S2",   "ENHANCE", "EXCITER", "P-BASS",  "ROTARY", "PHASER",  "PANNER", "TAPE",
    "MOOD",    "SUB",       "RACKAMP", "UKROCK",  "ANGEL",   "JAZZC",   "DELUXE", "BODY",    "SOUL",   "E88",
    "E84",     "F110",      "PULSAR",  "MACH4",   "C5-CMB",  "SUB-M",   "V-IMG",  "SPKMAN",  "DEQ3",   "*EVEN*",
    "*SOUL*",  "*VINTAGE*", "*BUS*",   "*MASTER*"};

const std::map<std::string, std::string>& fxFile() {
  // The lambda runs once, on the first call, so a load error is reported inside the test that asks
  // first. Later tests then find an empty map, and their at() calls throw.
  static const std::map<std::string, std::string> m = [] {
    auto f = BuiltinFXModels();
    EXPECT_TRUE(f) << f.error().Message();
    return f ? *f : std::map<std::string, std::string>{};
  }();
  return m;
}

TEST(EffectsModels, TheFileHoldsEveryModelWithTheCommonLines) {
  ASSERT_EQ(fxFile().size(), 64u);
  // The order is taken from gen::FXModels() because fxFile() is a std::map, which sorts by name
  // and can't show the order of the tables.
  std::vector<std::string> order;
  for (const auto& m : gen::FXModels()) order.push_back(m.Name);
  EXPECT_EQ(order, kModelOrder);
  // Builds the text the "mdl" parameter must show, "list [NONE, EXT, HALL, ...]". NONE leads the
  // choices but isn't in kModelOrder, so it is added by hand.
  const std::string mdl_kind = "list [NONE, " + [] {
    std::string s;
    for (const auto& m : kModelOrder) s += (s.empty() ? "" : ", ") + m;
    return s;
  }() + "]";
  size_t most = 0;
  for (const auto& [model, desc] : fxFile()) {
    ASSERT_TRUE(desc.ends_with("\n")) << model;
    auto names = DescOrder(desc);
    // Six common lines and at least one of the model's own. The ASSERT also protects the begin() +
    // 6 below, which would run past a shorter list.
    ASSERT_GE(names.size(), 7u) << model;
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 6),
                ElementsAre("mdl", "fxmix", "$esrc", "$emode", "$a_chn", "$a_pos"))
        << model;
    auto params = ParseDesc(desc);
    // ParseDesc gives a map, so the counts differ when a line fails to parse and also when two
    // lines share a name.
    EXPECT_EQ(params.size(), names.size()) << model << ": every line parses";
    EXPECT_EQ(DefaultOf(desc, "mdl"), model);
    EXPECT_EQ(DefaultOf(desc, "fxmix"), "12");
    EXPECT_EQ(params.at("mdl").String(), mdl_kind);
    EXPECT_EQ(params.at("fxmix").String(), "lin [0 .. 100 %], 101 steps");
    // String() isn't the text of the file, which reads "[0 .. 448]": it leaves a blank where a
    // unit would stand, and a kind that states no step count shows 0 steps.
    EXPECT_EQ(params.at("$esrc").String(), "r/o int [0 .. 448 ], 0 steps");
    EXPECT_EQ(params.at("$emode").String(), "r/o list [M, ST, M/S]");
    EXPECT_EQ(params.at("$a_chn").String(), "r/o int [0 .. 76 ], 0 steps");
    EXPECT_EQ(params.at("$a_pos").String(), "r/o int [0 .. 1 ], 0 steps");
    EXPECT_EQ(DefaultOf(desc, "$emode"), "ST");
    EXPECT_LE(names.size() - 6, 33u) << model;
    most = std::max(most, names.size() - 6);
  }
  // The loop above sets 33 as the upper bound; this makes sure some model reaches it, so the bound
  // is exact.
  EXPECT_EQ(most, 33u);
  for (const char* model : {"GEQ", "*EVEN*", "*MASTER*"})
    EXPECT_EQ(DescOrder(fxFile().at(model)).size(), 6u + 33u) << model;
  EXPECT_EQ(DescOrder(fxFile().at("BODY")).size(), 7u);
  EXPECT_EQ(DefaultOf(fxFile().at("HALL"), "nosuch"), "");
}

TEST(EffectsModels, GivenTexts) {
  auto own = [](const std::string& model) {
    const std::string& desc = fxFile().at(model);
    size_t at = 0;
    // Each turn moves to the start of the next line, so after six turns `at` stands on the model's
    // first own line. It needs six line breaks to be present, which the previous test establishes.
    for (int i = 0; i < 6; ++i) at = desc.find('\n', at) + 1;
    return desc.substr(at);
  };
  // Step counts include both ends of a range: "slp" runs from -24.0 to 24.0 in steps of 0.5, which
  // is 48 / 0.5 + 1 = 97.
  EXPECT_EQ(own("TAP-DL"),
            "  time           300                 lin [1 .. 2000 ms], 2000 steps\n"
            "  rep            4                   int [1 .. 16]\n"
            "  slp            -3.0                lin [-24.0 .. 24.0 dB], 97 steps\n"
            "  fact           1                   list [1/3, 1/2, 2/3, 3/4, 1, 5/4, 4/3, 3/2, 2]\n"
            "  pdel           0                   lin [0 .. 500 ms], 501 steps\n"
            "  mode           MOVE                list [MOVE, JUMP, FOCUS, SPREAD]\n"
            "  wid            70                  lin [-100 .. 100 %], 201 steps\n"
            "  diff           0                   lin [0 .. 100], 101 steps\n"
            "  lc             20                  log [20 .. 400 Hz], 51 steps\n"
            "  hc             20k0                log [200 .. 20k0 Hz], 51 steps\n");
  EXPECT_EQ(own("EXT"),
            "  egrp           OFF                 list [OFF, LCL, AUX, A, B, C, SC, USB, CRD, MOD, PLAY, AES]\n"
            "  ein            1                   int [1 .. 64]\n"
            "  emode          ST                  list [M, ST, M/S]\n"
            "  lat            45                  int [0 .. 800]\n"
            "  trim           0.0                 lin [-18.0 .. +18.0 dB], 361 steps\n");
  EXPECT_EQ(fxFile().at("TAP-DL").substr(0, 37), "  mdl            TAP-DL              ") << "the kind from column 38";
  // The "r/o " prefix fills the four columns before the kind, so "int" still starts at column 38
  // as on writable lines.
  EXPECT_THAT(fxFile().at("HALL"), HasSubstr("  $esrc          0               r/o int [0 .. 448]\n"));

  // The delays keep their time in milliseconds first; no other model has one.
  std::set<std::string> timed;
  for (const auto& [model, desc] : fxFile()) {
    auto params = ParseDesc(desc);
    auto t = params.find("time");
    // The unit is checked as well as the name because OILCAN also has a "time", one without a
    // unit, and must not be counted among the timed models.
    if (t != params.end() && t->second.Unit == "ms") {
      timed.insert(model);
      // Index 6 is the first name after the six common ones.
      EXPECT_EQ(DescOrder(desc)[6], "time") << model;
    }
  }
  EXPECT_EQ(timed, (std::set<std::string>{"DEL/REV", "ST-DL", "TAP-DL", "TAPE-DL"}));
  auto oilcan = ParseDesc(fxFile().at("OILCAN"));
  ASSERT_TRUE(oilcan.contains("time"));
  EXPECT_EQ(oilcan.at("time").Unit, "");
  // The ranges the tempo features fit a delay time or a speed into.
  struct Range {
    std::string model, param;
    double min, max;
    int steps;
  } ranges[] = {{"TAPE-DL", "time", 60, 650, 591}, {"DEL/REV", "time", 1, 3000, 3000}, {"ST-DL", "time", 1, 3000, 3000},
                {"TAP-DL", "time", 1, 2000, 2000}, {"CHORUS", "spd", 0.05, 5, 201},    {"FLANGER", "spd", 0.05, 5, 201},
                {"PHASER", "spd", 0.05, 5, 201},   {"PANNER", "spd", 0.05, 5, 201},    {"MOOD", "spd", 0.05, 20, 301}};
  for (const auto& r : ranges) {
    auto params = ParseDesc(fxFile().at(r.model));
    // Without this ASSERT an unknown parameter would make at() throw on the next line and hide
    // which model it was.
    ASSERT_TRUE(params.contains(r.param)) << r.model;
    const Param& p = params.at(r.param);
    EXPECT_EQ(p.Min, r.min) << r.model;
    EXPECT_EQ(p.Max, r.max) << r.model;
    EXPECT_EQ(p.Steps, r.steps) << r.model;
  }
  EXPECT_EQ(ParseDesc(fxFile().at("ST-DL")).at("fact").List,
            (std::vector<std::string>{"1/4", "1/3", "1/2", "2/3", "3/4", "1", "3/8", "5/4", "4/3", "3/2", "2"}));
}

// The effects slots of the built-in console show the same texts as the file
// for the models they hold.
TEST(EffectsModels, LoadedSlotsMatchTheFile) {
  std::set<std::string> loaded;
  for (int n = 1; n <= 16; ++n) {
    std::string slot = "/fx/" + std::to_string(n);
    std::string model = TextOf(BuiltinSnapshot().Leaves.at(slot + "/mdl").Args[0]);
    loaded.insert(model);
    // The snapshot's text lacks the last line break, so one is added. Describe texts include the
    // values, so equality also means that every loaded slot starts at its model's defaults.
    EXPECT_EQ(BuiltinSnapshot().Descs.at(slot) + "\n", fxFile().at(model)) << slot;
  }
  // Sixteen slots give ten different models, so some models are loaded in more than one slot.
  EXPECT_EQ(loaded, (std::set<std::string>{"V-ROOM", "V-REV", "SUB", "DOUBLE", "ST-DL", "HALL", "*EVEN*", "V-IMG",
                                           "TAPE", "PCORR"}));
}

TEST(EffectsModels, TemplatesCompleteThoseOfTheTree) {
  // Built from the tree alone; the test then shows that models no slot holds have been filled in
  // from the file.
  const Models learnt(builtinTree());
  const auto& models = learnt.Templates();
  size_t fx = 0;
  for (const auto& [key, t] : models) {
    if (!key.starts_with("fx/fx/")) continue;
    ++fx;
    // "fx/fx/" is six characters long. Cutting by length and not at the last slash keeps a name
    // like "DEL/REV" whole.
    const std::string model = key.substr(6);
    ASSERT_TRUE(fxFile().contains(model)) << key;
    EXPECT_EQ(t.Children, DescOrder(fxFile().at(model))) << key;
    // A default text that didn't convert to a reply would leave its leaf out and make this count
    // smaller than the list of children.
    EXPECT_EQ(t.Leaves.size(), t.Children.size()) << key << ": every default converts";
  }
  EXPECT_EQ(fx, 64u);
  // The ten models of the tree's slots keep what the tree holds (its
  // describe text has no final line break); the others come from the file.
  EXPECT_EQ(models.at("fx/fx/HALL").Desc, BuiltinSnapshot().Descs.at("/fx/6"));
  EXPECT_EQ(models.at("fx/fx/TAP-DL").Desc, fxFile().at("TAP-DL"));
  const Reply& time = models.at("fx/fx/TAP-DL").Leaves.at("time");
  ASSERT_EQ(time.Tags, "sff");
  EXPECT_EQ(TextOf(time.Args[0]), "300");
  // The first number is the position within the range: 300 in 1 .. 2000 lies at (300 - 1) / (2000
  // - 1), about 0.15. The second is the value itself.
  EXPECT_NEAR(NumberOf(time.Args[1]), 299.0 / 1999.0, 1e-12);
  EXPECT_NEAR(NumberOf(time.Args[2]), 300, 1e-9);
  EXPECT_TRUE(sameReply(models.at("fx/fx/TAP-DL").Leaves.at("fact"), Reply{"s", {"1"}}));
  // For this whole number the last argument counts from the minimum: with a range of 1 .. 16 the
  // text "4" goes with 4 - 1 = 3, and its position is 3 / 15 = 0.2.
  EXPECT_TRUE(sameReply(models.at("fx/fx/TAP-DL").Leaves.at("rep"), Reply{"sfi", {"4", 3.0 / 15.0, 3.0}}));
  // The tree's other models are learnt too.
  EXPECT_TRUE(models.contains("ch/dyn/COMP"));
  EXPECT_TRUE(models.contains("ch/dyn/LA"));
  EXPECT_TRUE(models.contains("ch/gate/GATE"));
  EXPECT_TRUE(models.contains("bus/eq/STD"));
  EXPECT_TRUE(models.contains("ch/flt/TILT"));
}

TEST(EffectsModels, WritingAModelRebuildsTheSlot) {
  auto sim = New(BuiltinSnapshot());
  // No slot holds TAP-DL: the template from the file serves.
  ASSERT_FALSE(sim->Set("/fx/3/mdl", std::string("TAP-DL")));
  // The slot's list of children must now be the file's list for TAP-DL, in the same order.
  auto kids = sim->Snapshot().Nodes.at("/fx/3");
  EXPECT_EQ(kids, DescOrder(fxFile().at("TAP-DL")));
  EXPECT_EQ(TextOf(sim->Leaf("/fx/3/time")->Args[0]), "300");
  EXPECT_EQ(TextOf(sim->Leaf("/fx/3/fxmix")->Args[0]), "12") << "the new model's mix";
  // Leaves of the old model have to go when the slot is rebuilt; otherwise a reader could still
  // find values that belong to no parameter.
  EXPECT_FALSE(sim->Leaf("/fx/3/oct1")) << "SUB's parameters are gone";
  EXPECT_EQ(sim->Param("/fx/3/time")->Unit, "ms");
  EXPECT_THAT(sim->Desk().Read([](const Tree& t) { return t.Describe("/fx/3", true); }),
              HasSubstr("  time           300"));
  ASSERT_FALSE(sim->Set("/fx/3/time", 512.4));
  // The range 1 .. 2000 ms has 2000 steps, one per millisecond, so 512.4 settles on 512.
  EXPECT_EQ(TextOf(sim->Leaf("/fx/3/time")->Args[0]), "512");
  // Another slot taking TAP-DL now copies /fx/3, the slot that holds it.
  ASSERT_FALSE(sim->Set("/fx/12/mdl", std::string("TAP-DL")));
  // The result is 512 and not the default 300, so a live slot takes precedence over the file's
  // template and its current values come along.
  EXPECT_EQ(TextOf(sim->Leaf("/fx/12/time")->Args[0]), "512");
  // A model the tree holds comes from the slot that holds it.
  ASSERT_FALSE(sim->Set("/fx/3/mdl", std::string("HALL")));
  // The lambda returns the list by value, so it is copied while Read still runs. The same list is
  // checked through the live tree here and through a snapshot on the next line.
  EXPECT_EQ(sim->Desk().Read([](const Tree& t) { return *t.Children("/fx/3"); }), BuiltinSnapshot().Nodes.at("/fx/6"));
  EXPECT_EQ(sim->Snapshot().Nodes.at("/fx/3"), BuiltinSnapshot().Nodes.at("/fx/6"));
}

// The copy taken under the lock holds the tree as it was then, rebuilt slot
// included; what the tree does later does not reach it.
TEST(EffectsModels, ACopyKeepsTheTreeAsItWas) {
  auto sim = New(BuiltinSnapshot());
  ASSERT_FALSE(sim->Set("/fx/3/mdl", std::string("TAP-DL")));
  // The copy and the snapshot after it are taken with no write in between, so they must describe
  // the same state.
  TreeCopy copy = sim->Desk().Read([](const Tree& t) { return t.Copy(); });
  const Snapshot then = sim->Snapshot();
  ASSERT_FALSE(sim->Set("/fx/3/mdl", std::string("HALL")));
  // The two later writes differ in kind: the model change replaces a node's children, this one
  // only changes a value. The copy has to be untouched by both.
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Later")));
  // ToSnapshot is called on an rvalue, so `copy` must not be used after this line. The identity is
  // passed in separately from the copied tree.
  const Snapshot got = std::move(copy).ToSnapshot(sim->Identity);
  EXPECT_EQ(got, then);
  EXPECT_EQ(got.Nodes.at("/fx/3"), DescOrder(fxFile().at("TAP-DL")));
  EXPECT_THAT(got.Descs.at("/fx/3"), HasSubstr("time"));
  // Shows that the live tree has moved on, without which the equality above would prove nothing.
  EXPECT_NE(sim->Snapshot().Nodes.at("/fx/3"), got.Nodes.at("/fx/3"));
}

}  // namespace
}  // namespace tovanel::wingsim
