// The library file, the cue list's repair, finding, access, house-cue puts,
// export and import.

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/base/files.h"
#include "internal/macros/file_internal.h"
#include "internal/macros/macros_test.h"
#include "internal/policy/policy.h"

namespace tovanel::macros {
namespace {

// Builds a role named crew through policy::Compile. An empty set_paths adds no rule at all, so
// that role's rights come only from the macros word; otherwise one rule allows setting the given
// paths.
std::shared_ptr<const policy::Role> RoleOf(std::string macros, std::vector<std::string> set_paths) {
  policy::RoleSpec role{.Macros = std::move(macros)};
  if (!set_paths.empty()) {
    policy::List paths;
    for (auto& p : set_paths) paths.push_back(p);
    role.Rules.push_back(policy::RuleSpec{.Allow = {"set"}, .Paths = paths});
  }
  auto pol = policy::Compile({{"crew", role}}, {});
  EXPECT_TRUE(pol) << pol.error().Message();
  return (*pol)->Role("crew");
}

// A macro object of a hand-made file.
std::string MacroText(std::string id, std::string name, std::string created) {
  // The three texts are pasted in unescaped, so they must hold no quotes or backslashes. The
  // created time is what the cue repair sorts left-out macros by, and the zero last_run reads as
  // never run.
  return "{\"id\":\"" + id + "\",\"name\":\"" + name +
         "\",\"style\":\"snap\",\"steps\":[{\"path\":\"/ch/1/fdr\",\"value\":-3,\"at_ms\":0}],\"pre\":null,"
         "\"created\":\"" + created + "\",\"last_run\":\"0001-01-01T00:00:00Z\"}";
}

using LibraryTest = MacrosTest;

TEST_F(LibraryTest, AMissingFileOpensEmptyAndIsWrittenOnlyAtTheFirstChange) {
  EXPECT_TRUE(m->Status().Macros.empty());
  EXPECT_FALSE(testkit::Exists(tmp.Path("macros.json")));
  ASSERT_FALSE(m->Lock(false));
  // The file writes an empty library as null lists, while Export writes [] for the same state. The
  // locked key is absent while the lock is off, so this Lock(false) changes no state and still
  // creates the file.
  EXPECT_EQ(tmp.Read("macros.json"), "{\n \"macros\": null,\n \"cue\": {\n  \"order\": null,\n  \"next\": 0\n }\n}");
  EXPECT_EQ(testkit::TempDir::Mode(tmp.Path("macros.json")), 0640u);
  ASSERT_FALSE(m->Lock(true));
  EXPECT_NE(tmp.Read("macros.json").find("\"locked\": true"), std::string::npos);
}

// Two folder levels are missing, core and core/a. Back gives the new manager something to write
// before the inner folder's mode is checked.
TEST_F(LibraryTest, AFolderThatIsMissingIsMadePrivate) {
  auto opened = Open(svc, tmp.Path("core/a/macros.json"));
  ASSERT_TRUE(opened);
  ASSERT_FALSE((*opened)->Back());
  EXPECT_EQ(testkit::TempDir::Mode(tmp.Path("core/a")), 0750u);
}

// The repair drops unknown ids and repeats, appends macros missing from the order by created time,
// and clamps next to 0..length. For example, bb, zz, bb, aa loses zz and the second bb, then gains
// cc at the end: bb, aa, cc. With only bb listed, cc (1 January) goes before aa (3 January).
TEST_F(LibraryTest, OpeningRepairsTheCueList) {
  struct Case {
    std::string what;
    std::string order;
    int64_t next;
    std::vector<std::string> want_order;
    int64_t want_next;
  };
  const std::vector<Case> cases = {
      {"a next past the end", "[\"aa\",\"bb\",\"cc\"]", 7, {"aa", "bb", "cc"}, 3},
      {"a negative next", "[\"aa\",\"bb\",\"cc\"]", -1, {"aa", "bb", "cc"}, 0},
      {"an unknown id and a repeat", "[\"bb\",\"zz\",\"bb\",\"aa\"]", 1, {"bb", "aa", "cc"}, 1},
      {"left out, oldest first", "[\"bb\"]", 0, {"bb", "cc", "aa"}, 0},
      {"a null order", "null", 0, {"cc", "bb", "aa"}, 0},
  };
  for (const Case& c : cases) {
    // The null macro and the unknown extra key are there on purpose: neither may stop the open,
    // and the null must not show up as a macro.
    tmp.Write("macros.json", "{\"macros\":[" + MacroText("aa", "A", "2026-01-03T00:00:00Z") + "," +
                                 MacroText("bb", "B", "2026-01-02T00:00:00Z") + ",null," +
                                 MacroText("cc", "C", "2026-01-01T00:00:00Z") + "],\"cue\":{\"order\":" + c.order +
                                 ",\"next\":" + std::to_string(c.next) + "},\"extra\":1}");
    Reopen();
    Status st = m->Status();
    std::vector<std::string> order;
    for (const View& v : st.Macros) order.push_back(v.ID);
    EXPECT_EQ(order, c.want_order) << c.what;
    EXPECT_EQ(st.Next, c.want_next) << c.what;
  }
}

TEST_F(LibraryTest, AFileThatDoesNotDecodeStopsTheOpen) {
  // Cut-off JSON is a syntax error. The second text below is well-formed, but its step value is an
  // array, where only a number or a text will do. Both must fail the open rather than yield an
  // empty or partial library.
  const std::string path = tmp.Write("macros.json", "{\"macros\": [1");
  auto opened = Open(svc, path);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Message().starts_with("macros " + path + ": ")) << opened.error().Message();
  tmp.Write("macros.json", "{\"macros\": [{\"id\": \"aa\", \"steps\": [{\"value\": [1]}]}]}");
  EXPECT_FALSE(Open(svc, path));
}

TEST_F(LibraryTest, TheFileHoldsTheLibraryInItsOwnForm) {
  // These seed the values the macro's pre is taken from. The steps name /ch/2 first, yet pre lists
  // /ch/1 first, because steps keep their time order while the pre map sorts its keys by bytes.
  Have("/ch/2/fdr", -10.0);
  Have("/ch/1/fdr", -20.0);
  Macro a = Stored("Walk in", {{"/ch/2/fdr", -3.0, 0}, {"/ch/1/fdr", "-oo", 5}});
  const std::string once = tmp.Read("macros.json");
  EXPECT_EQ(once,
            "{\n \"macros\": [\n  {\n   \"id\": \"" + a.ID +
                "\",\n   \"name\": \"Walk in\",\n   \"style\": \"snap\",\n   \"steps\": [\n    {\n     \"path\": "
                "\"/ch/2/fdr\",\n     \"value\": -3,\n     \"at_ms\": 0\n    },\n    {\n     \"path\": \"/ch/1/fdr\",\n "
                "    \"value\": \"-oo\",\n     \"at_ms\": 5\n    }\n   ],\n   \"pre\": {\n    \"/ch/1/fdr\": -20,\n    "
                "\"/ch/2/fdr\": -10\n   },\n   \"created\": \"2026-01-01T00:00:00Z\",\n   \"last_run\": "
                "\"0001-01-01T00:00:00Z\"\n  }\n ],\n \"cue\": {\n  \"order\": [\n   \"" + a.ID +
                "\"\n  ],\n  \"next\": 0\n }\n}");
  // The pointer is already at 0, so Back has nothing to move. Exact bytes matter because the run
  // log names the file it belongs to, and a log naming other bytes is not laid over it.
  ASSERT_FALSE(m->Back());
  EXPECT_EQ(tmp.Read("macros.json"), once) << "two saves with nothing changed between";
  Reopen();
  ASSERT_FALSE(m->Back());
  EXPECT_EQ(tmp.Read("macros.json"), once) << "read back and written again";
}

TEST_F(LibraryTest, DeletingKeepsTheNextIndexByNumber) {
  Macro a = Stored("A", {{"/ch/1/fdr", 0.0, 0}});
  Stored("B", {{"/ch/2/fdr", 0.0, 0}});
  Stored("C", {{"/ch/3/fdr", 0.0, 0}});
  // The pointer is an index, not an id. With C at index 2, deleting A leaves B and C at 0 and 1
  // while next stays 2, so C is no longer the next cue.
  ASSERT_FALSE(m->SetNext(m->Status().Macros[2].ID));
  ASSERT_FALSE(m->Delete(a.ID));
  EXPECT_EQ(m->Status().Next, 2) << "now the end of the two-macro list";
  EXPECT_EQ(m->Delete(a.ID).Message(), "no such macro");
}

TEST_F(LibraryTest, AnEmptyFileNameKeepsTheLibraryInMemory) {
  auto opened = Open(svc, "");
  ASSERT_TRUE(opened);
  auto& mem = *opened;
  ASSERT_TRUE(mem->Put("A", "snap", 0, "", {{"/ch/1/fdr", 0.0, 0}}));
  ASSERT_FALSE(mem->Lock(true));
  EXPECT_TRUE(mem->Locked());
  EXPECT_EQ(mem->Status().Macros.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Dir()) ||
              !testkit::Exists(tmp.Path("macros.json")));
}

TEST_F(LibraryTest, FindTriesTheIdThenTheNameInCueOrder) {
  Macro walk = Stored("Walk In", {{"/ch/1/fdr", 0.0, 0}});
  Macro first = Stored("Band", {{"/ch/2/fdr", 0.0, 0}});
  // A macro named like another's id.
  Macro named_id = Stored(walk.ID, {{"/ch/3/fdr", 0.0, 0}});
  EXPECT_EQ(m->Find("  walk in ").first, walk.ID);
  EXPECT_EQ(m->Find(walk.ID).first, walk.ID) << "an id wins over a name";
  EXPECT_EQ(m->Find("").second, false);
  EXPECT_EQ(m->Find("nobody").second, false);
  EXPECT_EQ(m->Find("BAND").first, first.ID);
  (void)named_id;
}

TEST_F(LibraryTest, PathsListEachSettingOnceInFirstMoveOrder) {
  Macro x = Stored("X", {{"/ch/1/fdr", -10.0, 0}, {"/ch/1/mute", 1.0, 5}, {"/ch/1/fdr", -5.0, 10}, {"/ch/1/fdr", 0.0, 20}});
  EXPECT_EQ(m->Paths(x.ID), (std::vector<std::string>{"/ch/1/fdr", "/ch/1/mute"}));
  // An unknown id gives an empty list, not an error, so a caller can't tell it from a macro
  // without paths by this call alone.
  EXPECT_TRUE(m->Paths("none").empty());
}

TEST_F(LibraryTest, MayRunAsksTheRoleForTheMacrosPaths) {
  Macro ch = Stored("Channels", {{"/ch/1/fdr", 0.0, 0}, {"/ch/2/fdr", 0.0, 0}});
  Macro main = Stored("Main too", {{"/ch/1/fdr", 0.0, 0}, {"/main/1/fdr", 0.0, 0}});
  // This role has no macros word but may set every channel path. It can therefore run a macro
  // whose paths are all under /ch, and is refused one that also touches /main/1/fdr. The runner is
  // the reverse: no set rule, but the word run covers any path.
  auto channels = RoleOf("", {"/ch/**"});
  auto runner = RoleOf("run", {});
  auto nothing = RoleOf("", {});
  EXPECT_FALSE(m->MayRun(nullptr, main.ID));
  EXPECT_FALSE(m->MayRun(channels.get(), ch.ID));
  EXPECT_TRUE(base::Is(m->MayRun(channels.get(), main.ID), ErrRole));
  EXPECT_EQ(m->MayRun(channels.get(), main.ID).Message(), "your role can't run this macro: it needs macros: run");
  EXPECT_FALSE(m->MayRun(runner.get(), main.ID));
  EXPECT_EQ(m->MayRun(runner.get(), "none").Message(), "no such macro") << "the id comes first";
  EXPECT_TRUE(m->MayRunAny(channels.get()));
  EXPECT_FALSE(m->MayRunAny(nothing.get()));
  // Without the word run, MayRunAny needs at least one stored macro the role could run, and an
  // empty library has none. With it, or with no role, the answer doesn't depend on the library.
  auto empty = Open(svc, "");
  EXPECT_FALSE((*empty)->MayRunAny(channels.get())) << "an empty library";
  EXPECT_TRUE((*empty)->MayRunAny(runner.get()));
  EXPECT_TRUE((*empty)->MayRunAny(nullptr));
}

TEST_F(LibraryTest, PutReplacesByNameKeepingIdPlaceAndShortcut) {
  Macro first = Stored("First", {{"/ch/1/fdr", 0.0, 0}});
  auto walk = m->Put("Walk-in music", "snap", 0, "blue", {{"/ch/2/fdr", 0.0, 0}});
  ASSERT_TRUE(walk);
  // Put takes no shortcut, so Update adds one here to show that the later replacement keeps it.
  ASSERT_TRUE(m->Update(walk->ID, {.Name = "Walk-in music", .Color = "blue", .Shortcut = "w"}));
  Stored("Last", {{"/ch/3/fdr", 0.0, 0}});
  // Marking a run first makes the zero LastRun check below prove that replacing clears the
  // history.
  m->MarkRan(walk->ID);

  // Only /ch/4/fdr gets a known value. The replacement also moves /ch/9/fdr, which the cache
  // doesn't know, so pre must leave that path out instead of storing a made-up value.
  Have("/ch/4/fdr", -7.0);
  auto again = m->Put("WALK-IN MUSIC", "timed", 1200, "", {{"/ch/4/fdr", -1.0, 30}, {"/ch/9/fdr", 0.0, 40}});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->ID, walk->ID);
  EXPECT_EQ(again->Shortcut, "w");
  EXPECT_EQ(again->Color, "blue") << "no new colour given";
  EXPECT_EQ(again->Style, "timed");
  EXPECT_TRUE(again->LastRun.IsZero()) << "no run history carried over";
  EXPECT_TRUE(again->LastSet.empty());
  EXPECT_EQ(again->Pre, (ValueMap{{"/ch/4/fdr", -7.0}})) << "only what the cache knows";
  Status st = m->Status();
  ASSERT_EQ(st.Macros.size(), 3u);
  EXPECT_EQ(st.Macros[1].ID, walk->ID) << "its place stays";
  EXPECT_EQ(st.Macros[0].ID, first.ID);

  auto red = m->Put("walk-in music", "snap", 0, "red", {{"/ch/4/fdr", -1.0, 0}});
  EXPECT_EQ(red->Color, "red");
}

TEST_F(LibraryTest, PutOfANameSharedByTwoLeavesOne) {
  // Two names equal but for case can't be made through Put, which replaces by name, so the file is
  // written by hand. Put must merge both into one macro, under either id, and leave Other alone.
  tmp.Write("macros.json", "{\"macros\":[" + MacroText("aa", "Band on", "2026-01-01T00:00:00Z") + "," +
                               MacroText("bb", "band ON", "2026-01-02T00:00:00Z") + "," +
                               MacroText("cc", "Other", "2026-01-03T00:00:00Z") + "],\"cue\":{\"order\":[\"aa\",\"bb\",\"cc\"],\"next\":0}}");
  Reopen();
  auto put = m->Put("Band on", "snap", 0, "", {{"/ch/1/fdr", 0.0, 0}});
  ASSERT_TRUE(put);
  Status st = m->Status();
  ASSERT_EQ(st.Macros.size(), 2u);
  EXPECT_TRUE(put->ID == "aa" || put->ID == "bb");
  // The saved file is decoded too, since a removed macro's id left behind in the cue order would
  // be repaired at the next open and go unnoticed.
  auto file = decodeSaved(tmp.Read("macros.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->macros.size(), 2u);
  EXPECT_EQ(file->cue.Order.size(), 2u);
}

TEST_F(LibraryTest, PutRefusals) {
  struct Case {
    std::string name, style;
    int64_t fade;
    std::vector<Step> steps;
    std::string want;
  };
  // Each case breaks one rule and is otherwise valid, so the message can be matched exactly. The
  // blank name is empty once trimmed, and 60001 is one past kMaxFadeMs.
  const std::vector<Case> cases = {
      {"A", "snap", 0, {}, "a macro needs at least one change"},
      {"  ", "snap", 0, {{"/ch/1/fdr", 0.0, 0}}, "give the macro a name"},
      {"A", "fast", 0, {{"/ch/1/fdr", 0.0, 0}}, "style \"fast\": snap or timed"},
      {"A", "snap", 60001, {{"/ch/1/fdr", 0.0, 0}}, "fade must be between 0 and 60 seconds"},
  };
  for (const Case& c : cases) {
    auto put = m->Put(c.name, c.style, c.fade, "", c.steps);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().Message(), c.want);
  }
  ASSERT_FALSE(m->Lock(true));
  auto locked = m->Put("A", "snap", 0, "", {{"/ch/1/fdr", 0.0, 0}});
  ASSERT_FALSE(locked);
  EXPECT_TRUE(base::Is(locked.error(), ErrLocked));
}

TEST_F(LibraryTest, ExportAndImport) {
  auto empty = m->Export();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "{\n \"macros\": [],\n \"cue\": {\n  \"order\": [],\n  \"next\": 0\n }\n}");

  Stored("A", {{"/ch/1/fdr", 0.0, 0}});
  ASSERT_FALSE(m->Lock(true));
  ASSERT_FALSE(m->Import(*empty));
  EXPECT_TRUE(m->Status().Macros.empty()) << "emptied";
  EXPECT_TRUE(m->Locked()) << "the lock stays, and did not stop the import";

  // The null and the macro with an empty id are dropped, as is the unknown zz in the order. That
  // leaves aa, with bb appended, and next 1 now points at bb. The imported locked: false must not
  // unlock the rack.
  ASSERT_FALSE(m->Import("{\"macros\":[" + MacroText("aa", "A", "2026-01-02T00:00:00Z") + "," +
                         MacroText("bb", "B", "2026-01-01T00:00:00Z") + ",null,{\"id\":\"\"}],"
                         "\"cue\":{\"order\":[\"zz\",\"aa\"],\"next\":1},\"locked\":false}"));
  Status st = m->Status();
  ASSERT_EQ(st.Macros.size(), 2u);
  EXPECT_EQ(st.Macros[0].ID, "aa");
  EXPECT_EQ(st.Macros[1].ID, "bb") << "left out, it follows at the end";
  EXPECT_EQ(st.Next, 1);
  EXPECT_TRUE(m->Locked());

  auto again = m->Export();
  ASSERT_TRUE(again);
  // A second, in-memory manager takes the export, so matching bytes can't come from state left in
  // the first one.
  auto other = Open(svc, "");
  ASSERT_FALSE((*other)->Import(*again));
  EXPECT_EQ(*(*other)->Export(), *again) << "an export imports as itself";

  auto bad = m->Import("[1");
  EXPECT_TRUE(bad.Message().starts_with("the profile's macros can't be read: ")) << bad.Message();
  // A locked rack refuses to record, so it is unlocked first. Import ignores the lock but not a
  // recording, and must refuse before it replaces anything.
  ASSERT_FALSE(m->Lock(false));
  ASSERT_FALSE(m->Record());
  EXPECT_EQ(m->Import(*empty).Message(), "a recording is in progress: stop it first");
  EXPECT_EQ(m->Status().Macros.size(), 2u) << "nothing replaced";
}

TEST(MacroIDs, AreTenLowerCaseHexDigits) {
  const std::string id = newID();
  EXPECT_EQ(id.size(), 10u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Ten hex digits are 40 bits, so two random ids are equal about once in 10^12 runs, rare enough
  // for this check to be stable.
  EXPECT_NE(newID(), id);
}

}  // namespace
}  // namespace tovanel::macros
