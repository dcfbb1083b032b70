/*
 * Drives the lineup store and its JSON form against a real file in a temporary folder. Most tests
 * change one store through its own calls, then compare the returned lineup, the error and the
 * bytes on disk. A committed change raises the version by one, so an expected version counts the
 * writes made earlier in that test. Where two stores share one path, the second shows what was
 * saved rather than what the first still holds in memory. A clock set by hand makes the on-stage
 * times exact.
 */
#include "internal/changeover/lineup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::changeover {
namespace {

namespace fs = std::filesystem;

base::Time at(int64_t unix) { return base::Time::FromUnix(unix); }

class LineupStore : public testkit::TempDirTest {
 protected:
  LineupStore() {
    store.File = dir + "/night/lineup.json";
    store.clock = &clock;
  }
  Act put(std::string name, std::string start = "") {
    auto [l, a, err] = store.PutAct({.Name = std::move(name), .Band = "/bands/x.yaml", .Start = std::move(start)});
    EXPECT_FALSE(err) << err.Message();
    return a;
  }
  // Needs a write first: the read result is used without a check, and before any change there is
  // no file.
  std::string file() const { return *base::ReadFile(store.File); }

  // Declared ahead of the store, which keeps a pointer to it: members are destroyed in reverse
  // order, so the clock outlives its user.
  base::FakeClock clock{at(1790000000)};
  Store store;
};

TEST_F(LineupStore, ANewLineupAndItsFirstWrite) {
  auto [l, err] = store.Get();
  ASSERT_FALSE(err);
  EXPECT_TRUE(l.Acts.empty());
  EXPECT_EQ(l.Version, 0);
  EXPECT_EQ(*EncodeLineup(l), "{\n  \"acts\": [],\n  \"mics\": {},\n  \"log\": [],\n  \"version\": 0\n}");
  EXPECT_FALSE(fs::exists(store.File)) << "reading writes nothing";

  auto [after, err2] = store.Update([](Lineup&) { return base::Error{}; });
  ASSERT_FALSE(err2);
  EXPECT_EQ(after.Version, 1) << "a change that changes nothing still commits";
  EXPECT_EQ(file(), "{\n  \"acts\": [],\n  \"mics\": {},\n  \"log\": [],\n  \"version\": 1\n}");
  EXPECT_EQ(testkit::TempDir::Mode(store.File), 0600u);
  EXPECT_EQ(testkit::TempDir::Mode(dir + "/night"), 0755u);

  // The change sets 99, yet the commit takes the stored version 1 and adds one.
  auto [v, err3] = store.Update([](Lineup& l) {
    l.Version = 99;
    return base::Error{};
  });
  EXPECT_EQ(v.Version, 2) << "the store counts, not the change";
  // A change that fails after editing its lineup leaves nothing behind: the returned one is the
  // last committed, still at version 2 and with no place.
  auto [same, err4] = store.Update([](Lineup& l) {
    l.Place = "lost";
    return base::NewError("no");
  });
  EXPECT_EQ(err4.Message(), "no");
  EXPECT_EQ(same.Version, 2);
  EXPECT_EQ(same.Place, "");
}

TEST_F(LineupStore, TheFileKeepsTimesInUTCAndReadsBack) {
  const Act a = put("Juniper Lane", "21:30");
  // The same instant on a clock two hours ahead reads 16:13:20, so 14:13:20Z in the file proves
  // the conversion. The nine decimals check that nanoseconds survive the round trip.
  const base::Time local = base::Time::FromUnix(1790000000, 123456789).In(2 * 3600);
  store.Update([&](Lineup& l) {
    l.OnStage = a.ID;
    l.OnStageAt = local;
    l.note("stage", "x", 0, local);
    return base::Error{};
  });
  const std::string text = file();
  EXPECT_NE(text.find("\"on_stage_at\": \"2026-09-21T14:13:20.123456789Z\""), std::string::npos) << text;
  Store again;
  again.File = store.File;
  auto [l, err] = again.Get();
  ASSERT_FALSE(err);
  EXPECT_EQ(l.Acts.at(0), a);
  EXPECT_EQ(*l.OnStageAt, local);
  EXPECT_EQ(l.Log.back().At.Offset(), 0);
}

// Check both tidies and judges: it trims, cuts and pads the act in place, and returns an error for
// what it can't mend. A table row therefore names either the message or the act as it should look
// afterwards.
TEST_F(LineupStore, ActChecks) {
  struct Case {
    Act in;
    std::string err;   // "" when it passes
    Act want{};        // the fields checked when it passes
  };
  // Names are cut to 60 characters, not bytes: the row that begins with an é keeps it and 59 more,
  // which is 61 bytes.
  const std::string seventy(70, 'x');
  const std::string notes = std::string(499, 'n') + "\u00e9";  // 501 bytes: the é would be split
  const Case cases[] = {
      {{.Name = "   "}, "give the act a name"},
      {{.Name = seventy}, "", {.Name = std::string(60, 'x')}},
      {{.Name = std::string(70, 'x').replace(0, 2, "\u00e9")}, "", {.Name = "\u00e9" + std::string(59, 'x')}},
      {{.Name = " Ana ", .Start = " 9:05 "}, "", {.Name = "Ana", .Start = "09:05"}},
      {{.Name = "Ana", .Start = "24:00"}, "Ana: say the set time as 21:30"},
      {{.Name = "Ana", .Start = "9:5"}, "Ana: say the set time as 21:30"},
      {{.Name = "Ana", .Start = "21.30"}, "Ana: say the set time as 21:30"},
      {{.Name = "Ana", .Start = "23:59"}, "", {.Name = "Ana", .Start = "23:59"}},
      {{.Name = "Ana", .Minutes = 600, .Changeover = 240}, "", {.Name = "Ana", .Minutes = 600, .Changeover = 240}},
      {{.Name = "Ana", .Minutes = 601}, "Ana: a set runs up to 10 hours and a changeover up to 4"},
      {{.Name = "Ana", .Changeover = 241}, "Ana: a set runs up to 10 hours and a changeover up to 4"},
      {{.Name = "Ana", .Minutes = -1}, "Ana: a set runs up to 10 hours and a changeover up to 4"},
      {{.Name = "Ana", .Notes = notes}, "", {.Name = "Ana", .Notes = std::string(499, 'n')}},
      // The names' one check: nothing a page shows as nothing or turned round.
      {{.Name = std::string("Ana\0Lee", 7)},
       "the act's name can't hold a control character (U+0000): type it without it"},
      {{.Name = "Ana \u202eeeL"},
       "the act's name can't hold a mark that turns the writing direction (U+202E): type it without it"},
      {{.Name = "\u05d3\u05e0\u05d4"}, "", {.Name = "\u05d3\u05e0\u05d4"}},
  };
  for (const Case& c : cases) {
    // Checked on a copy, because the call rewrites the act and the row's own name still labels a
    // failure.
    Act a = c.in;
    base::Error err = a.Check();
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.in.Name;
    if (c.err.empty()) {
      EXPECT_EQ(a, c.want) << c.in.Name;
    }
  }
}

TEST_F(LineupStore, PutActAddsReplacesAndKeepsTheBackup) {
  const Act a = put("A");
  EXPECT_EQ(a.ID.size(), 10u);
  EXPECT_EQ(a.ID.find_first_not_of("0123456789abcdef"), std::string::npos);
  store.Update([&](Lineup& l) {
    l.Acts[0].Backup = "bk1";
    return base::Error{};
  });

  auto [l1, kept, err1] = store.PutAct({.ID = a.ID, .Name = "A2"});
  ASSERT_FALSE(err1);
  EXPECT_EQ(kept.Backup, "bk1") << "an empty backup keeps the stored one";
  auto [l2, given, err2] = store.PutAct({.ID = a.ID, .Name = "A3", .Backup = "bk2"});
  EXPECT_EQ(l2.Acts.at(0).Backup, "bk2");
  EXPECT_EQ(l2.Acts.at(0).Name, "A3");
  // The backup is the exception. The band that put stored was dropped by the first replacement,
  // which didn't name one.
  EXPECT_EQ(l2.Acts.at(0).Band, "") << "replaced field for field";

  auto [l3, none, err3] = store.PutAct({.ID = "nosuchact0", .Name = "B"});
  EXPECT_TRUE(base::Is(err3, ErrMissingAct));
  auto [l4, bad, err4] = store.PutAct({.Name = " "});
  EXPECT_EQ(err4.Message(), "give the act a name");
  EXPECT_EQ(l4.Acts.size(), 1u);

  for (int i = 1; i < 40; ++i) put("Act " + std::to_string(i));
  auto [full, extra, err5] = store.PutAct({.Name = "Forty-one"});
  EXPECT_EQ(err5.Message(), "a lineup holds up to 40 acts");
  EXPECT_EQ(full.Acts.size(), 40u);
  auto [full2, replaced, err6] = store.PutAct({.ID = a.ID, .Name = "Still fits"});
  EXPECT_FALSE(err6) << "a replacement has no limit";
}

TEST_F(LineupStore, RemoveMoveAndTheirRefusals) {
  // Three puts bring the version to 3, which is why the first move, though it changes no order,
  // commits as 4.
  const Act a = put("A"), b = put("B"), c = put("C");
  auto [m0, e0] = store.MoveAct(a.ID, -1);
  ASSERT_FALSE(e0);
  EXPECT_EQ(m0.Acts[0].ID, a.ID) << "nothing moves past the top";
  EXPECT_EQ(m0.Version, 4) << "yet the version rises";
  auto [m1, e1] = store.MoveAct(a.ID, 1);
  EXPECT_EQ(m1.Acts[0].ID, b.ID);
  EXPECT_EQ(m1.Acts[1].ID, a.ID);

  // B is the current act, A has only the on-stage mark and C is the target of an unfinished run,
  // so each reason for refusing, and the one case that is allowed, has its own act.
  store.Update([&](Lineup& l) {
    l.Current = b.ID;
    l.OnStage = a.ID;
    l.OnStageAt = at(5);
    // Qualified because a bare Run in a test body finds the member function of gtest's Test class
    // before the type.
    l.Run = changeover::Run{.To = c.ID};
    return base::Error{};
  });
  struct Case {
    std::string id, err;
  };
  const Case refusals[] = {{"nope", "that act isn't on the lineup"},
                           {b.ID, "that act is on stage now: change over to the next one first"},
                           {c.ID, "a changeover to that act is under way"}};
  for (const Case& r : refusals) EXPECT_EQ(store.RemoveAct(r.id).second.Message(), r.err) << r.id;
  EXPECT_EQ(store.MoveAct("nope", 1).second.Message(), "that act isn't on the lineup");

  auto [gone, err] = store.RemoveAct(a.ID);
  ASSERT_FALSE(err);
  EXPECT_EQ(gone.Acts.size(), 2u);
  EXPECT_EQ(gone.OnStage, "") << "the marked act's mark goes with it";
  EXPECT_FALSE(gone.OnStageAt);

  // The run stays on the lineup with a finish time, so it is that time and not the run's absence
  // that frees C.
  store.Update([&](Lineup& l) {
    l.Run->Finished = at(6);
    return base::Error{};
  });
  EXPECT_FALSE(store.RemoveAct(c.ID).second) << "a finished run holds nothing";
}

TEST_F(LineupStore, OnStageMarksAndTheirUndo) {
  const Act a = put("Ana"), b = put("Bo");
  clock.Set(at(1000));
  store.MarkOnStage(a.ID, true, "Sam at the desk");
  const base::Time a_at = store.Get().first.OnStageAt.value();
  EXPECT_EQ(a_at, at(1000));
  auto [again, e] = store.MarkOnStage(a.ID, true, "");
  EXPECT_EQ(again.Log.size(), 1u) << "marking the marked act logs nothing";
  auto [off, e2] = store.MarkOnStage(b.ID, false, "");
  EXPECT_EQ(off.OnStage, a.ID) << "clearing an unmarked act changes nothing";
  EXPECT_EQ(off.Log.size(), 1u);

  // Three different times tell the parts of an undo apart: Ana's mark goes back to 1000, while the
  // log entry for the undo carries 3000.
  clock.Set(at(2000));
  store.MarkOnStage(b.ID, true, "");
  clock.Set(at(3000));
  auto [back, err] = store.RestoreOnStage(a.ID, a_at, "at the desk");
  ASSERT_FALSE(err);
  EXPECT_EQ(back.OnStage, a.ID);
  EXPECT_EQ(*back.OnStageAt, a_at) << "with its old time";
  std::vector<std::string> texts;
  for (const LogEntry& l : back.Log) texts.push_back(l.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Ana on stage (Sam at the desk)", "Bo on stage",
                                             "Undone: Ana on stage (at the desk)"}));
  EXPECT_EQ(back.Log.back().At, at(3000));
  EXPECT_EQ(back.Log.back().Kind, "stage");

  auto [nobody, e3] = store.RestoreOnStage("", std::nullopt, "");
  EXPECT_EQ(nobody.OnStage, "");
  EXPECT_EQ(nobody.Log.back().Text, "Undone: nobody on stage");
  auto [still, e4] = store.RestoreOnStage("", std::nullopt, "");
  EXPECT_EQ(still.Log.size(), nobody.Log.size()) << "already nobody";
  auto [off2, e5] = store.MarkOnStage(a.ID, true, "");
  auto [off3, e6] = store.MarkOnStage(a.ID, false, "x");
  EXPECT_EQ(off3.Log.back().Text, "Ana off stage (x)");
  // Clearing a mark that isn't set passes quietly for an act on the lineup, but an unknown ID is
  // still refused.
  EXPECT_EQ(store.MarkOnStage("nope", false, "").second.Message(), "that act isn't on the lineup");
  EXPECT_EQ(store.RestoreOnStage("nope", std::nullopt, "").second.Message(), "that act isn't on the lineup");
}

TEST_F(LineupStore, TheLogKeepsTheNewest200) {
  store.Update([](Lineup& l) {
    // Entries 0 to 249 make 250; the oldest 50 go, so the log begins at 50.
    for (int i = 0; i < 250; ++i) l.note("x", std::to_string(i), i, base::Time::FromUnix(i));
    return base::Error{};
  });
  auto [l, err] = store.Get();
  ASSERT_EQ(l.Log.size(), 200u);
  EXPECT_EQ(l.Log.front().Text, "50");
  EXPECT_EQ(l.Log.back().Text, "249");
}

TEST_F(LineupStore, AFailedWriteLeavesMemoryAndFileAsTheyWere) {
  put("Ana");
  const std::string before = file();
  const bool root = ::geteuid() == 0;
  // Root writes anywhere: a folder in the temporary file's place stops it.
  if (root) {
    // A file can't be opened for writing where a folder stands, and the one inside it keeps a
    // plain remove from clearing the way.
    fs::create_directories(store.File + ".tmp/blocker");
  } else {
    // Without write permission on the folder, no file can be created or renamed in it, even though
    // the lineup file itself stays writable.
    ASSERT_EQ(::chmod((dir + "/night").c_str(), 0500), 0);
  }
  struct Case {
    std::string what;
    std::function<base::Error()> change;
  };
  const Case changes[] = {
      {"put", [&] { return std::get<2>(store.PutAct({.Name = "Bo"})); }},
      {"update", [&] { return store.Update([](Lineup& l) { l.Place = "x"; return base::Error{}; }).second; }},
      {"mark", [&] { return store.MarkOnStage(store.Get().first.Acts[0].ID, true, "").second; }},
      {"house", [&] { return store.SetHouse("bk", "House").second; }},
  };
  // The changes share one store, so an edit that stayed in memory after a failed write would show
  // in the checks that follow it.
  for (const Case& c : changes) {
    EXPECT_TRUE(c.change()) << c.what;
    auto [l, err] = store.Get();
    EXPECT_FALSE(err);
    EXPECT_EQ(l.Acts.size(), 1u) << c.what;
    EXPECT_EQ(l.Version, 1) << c.what;
    EXPECT_EQ(l.Place, "");
    EXPECT_EQ(l.OnStage, "");
  }
  EXPECT_EQ(file(), before);
  if (root) {
    fs::remove_all(store.File + ".tmp");
  } else {
    // The permission has to come back before the last put, which shows that the same store can
    // write again once the obstacle is gone.
    ASSERT_EQ(::chmod((dir + "/night").c_str(), 0755), 0);
  }
  EXPECT_FALSE(std::get<2>(store.PutAct({.Name = "Bo"})));
}

TEST_F(LineupStore, ADamagedFileIsNeverWrittenOver) {
  // The last two are valid JSON but not objects, and count as damage just like text that doesn't
  // parse.
  const std::string damaged[] = {"{\"acts\": [", "not json at all", "[1, 2]", "\"text\""};
  for (const std::string& bytes : damaged) {
    // A fresh store for each text has no earlier lineup in memory to fall back on.
    Store s;
    s.File = Write("damaged.json", bytes, 0600);
    auto [l, err] = s.Get();
    EXPECT_TRUE(err) << bytes;
    EXPECT_NE(err.Message().find(s.File), std::string::npos) << err.Message();
    EXPECT_TRUE(s.Update([](Lineup&) { return base::Error{}; }).second) << bytes;
    EXPECT_TRUE(std::get<2>(s.PutAct({.Name = "Ana"}))) << bytes;
    EXPECT_TRUE(s.SetHouse("bk", "House").second) << bytes;
    EXPECT_EQ(*base::ReadFile(s.File), bytes) << "left byte for byte";
  }

  // Mended, it reads.
  Store s;
  s.File = Write("damaged.json", "{\"place\": \"Hall\"}", 0600);
  EXPECT_EQ(s.Get().first.Place, "Hall");
}

TEST_F(LineupStore, AValueOfTheWrongTypeIsSkipped) {
  const std::string text = R"({
    "date": 20260929, "place": "Hall",
    "acts": [{"id": "a1", "name": "Ana", "minutes": "long", "changeover": 1.5, "start": "21:00"}, 7,
             {"id": "b1", "name": ["x"], "band": "/b.yaml"}],
    "on_stage_at": "yesterday", "current": "a1",
    "run": {"to": "a1", "started": "2026-09-29T19:00:00+02:00", "minutes": 20,
            "done": {"save": {"kind": "save", "at": "2026-09-29T17:01:00Z", "entry": "x"}, "house": 3}},
    "mics": {"talkback": "/ch/1", "music": ["/aux/1", 2], "duck_db": "deep", "ducked": {"/aux/1": -10, "/aux/2": "x"}},
    "log": null, "version": 7, "unknown": {"deep": true}})";
  // A wrong type costs only the value that has it, or the list or map entry; the rest of the
  // object is kept.
  auto l = DecodeLineup(text);
  ASSERT_TRUE(l) << l.error().Message();
  EXPECT_EQ(l->Date, "");
  EXPECT_EQ(l->Place, "Hall");
  ASSERT_EQ(l->Acts.size(), 2u) << "the act that isn't an object is dropped";
  EXPECT_EQ(l->Acts[0], (Act{.ID = "a1", .Name = "Ana", .Start = "21:00"}));
  EXPECT_EQ(l->Acts[1], (Act{.ID = "b1", .Band = "/b.yaml"}));
  EXPECT_FALSE(l->OnStageAt);
  EXPECT_EQ(l->Current, "a1");
  ASSERT_TRUE(l->Run);
  EXPECT_EQ(l->Run->Started, base::Time::FromUnix(1790701200));
  // The house step is a number instead of an object and goes; the save step stays, its unreadable
  // entry left at 0.
  EXPECT_EQ(l->Run->Done.size(), 1u);
  EXPECT_EQ(l->Run->Done.at("save").Entry, 0);
  EXPECT_EQ(l->Mics.Talkback, "/ch/1");
  EXPECT_EQ(l->Mics.Music, (std::vector<std::string>{"/aux/1"}));
  EXPECT_EQ(l->Mics.DuckDB, 0);
  EXPECT_EQ(l->Mics.Ducked, (std::map<std::string, double>{{"/aux/1", -10}}));
  EXPECT_TRUE(l->Log.empty());
  EXPECT_EQ(l->Version, 7);
  EXPECT_TRUE(EncodeLineup(*l)) << "what reads, writes";
  EXPECT_TRUE(DecodeLineup("null"));
}

TEST_F(LineupStore, AFileReplacedOnDiskIsReadAgain) {
  put("Ana");
  // The second store adds to what the file holds, so its write has both acts; the first one must
  // notice the change instead of answering from memory.
  Store other;
  other.File = store.File;
  other.PutAct({.Name = "Bo"});
  EXPECT_EQ(store.Get().first.Acts.size(), 2u);
}

TEST(Lineup, NextAndAct) {
  Lineup l{.Acts = {{.ID = "a"}, {.ID = "b"}, {.ID = "a"}}};
  EXPECT_EQ(l.Act("a").second, 0) << "the first match";
  EXPECT_EQ(l.Act("z").first, nullptr);
  EXPECT_EQ(l.Act("z").second, -1);
  struct Case {
    std::string current;
    std::string next;  // "" for none
  };
  // No current act means the first one is next, b at index 1 leads to the a at index 2, and an
  // unknown ID leads nowhere instead of starting over.
  const Case cases[] = {{"", "a"}, {"b", "a"}, {"zz", ""}};
  for (const Case& c : cases) {
    l.Current = c.current;
    const Act* n = l.Next();
    EXPECT_EQ(n ? n->ID : "", c.next) << c.current;
  }
  Lineup last{.Acts = {{.ID = "a"}, {.ID = "b"}}, .Current = "b"};
  EXPECT_EQ(last.Next(), nullptr);
  EXPECT_EQ(Lineup{}.Next(), nullptr);
  EXPECT_EQ((Act{.Changeover = 0}).ChangeoverMinutes(), 15);
  EXPECT_EQ((Act{.Changeover = 20}).ChangeoverMinutes(), 20);
  EXPECT_EQ((changeover::Run{.Started = base::Time::FromUnix(0), .Minutes = 15}).Deadline(), base::Time::FromUnix(900));
}

}  // namespace
}  // namespace tovanel::changeover
