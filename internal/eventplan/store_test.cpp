/*
 * Drives an event store through its public calls and checks the answers, the text left in
 * events.json and what a second store reads back from that file. The fixture supplies the store, a
 * clock moved by hand and helpers that read the file, put another in its place or make its writes
 * fail. Steps within a test build on each other: an event is saved before it is marked, logged or
 * kept as a template. A true Result holds an answer but a true Error is a failure, so success is
 * ASSERT_TRUE for the one and ASSERT_FALSE for the other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/store_test.h"

namespace tovanel::eventplan {
namespace {

// Keeps the order of the list, so comparing the answer checks the sorting as well as which events
// are there.
std::vector<std::string> IDs(const std::vector<Event>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.ID);
  return out;
}

// Puts something under each top-level key, because settings, templates, swaps and logs are left
// out of the file while empty. The event has to be stored first: MarkDone adds a cue log line only
// for a segment the event has, and SaveTemplate copies the stored run of show.
TEST_F(EventStoreTest, TheFileKeyByKey) {
  Event e = On("2026-10-17", {"19:30"});
  e.Template = "wedding";
  e.Roles = {{.Role = "MC", .Name = "Ann"}};
  e.Segments[0].Actions = {{.Kind = "mics-open", .Target = "Toast"}};
  const Event saved = Saved(e);
  ASSERT_FALSE(store_.MarkDone(saved.ID, "s1"));
  ASSERT_FALSE(store_.SetSettings({.DuckDB = -18, .TalkOver = false}).second);
  ASSERT_FALSE(store_.UpdateLive([](Live& l) { l.Ducked["/ch/40/fdr"] = -5.5; }).second);
  ASSERT_FALSE(store_.SaveTemplate(saved.ID, "Our wedding", false, "Band", "band: Band\n").second);
  ASSERT_FALSE(store_.AddSwap({.Words = "Vocal 1 moved", .File = "/b.yaml"}).second);

  // Checked as raw text because parsing would hide it: two spaces of indent for each level, and no
  // newline after the last brace.
  const std::string text = File();
  EXPECT_TRUE(text.starts_with("{\n  \"events\": [\n    {\n      \"id\": \"2026-10-17\",")) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(Mode(store_.File), 0640u);
  EXPECT_FALSE(testkit::Exists(store_.File + ".tmp"));

  const base::Json j = FileJSON();
  // The expected names are not in alphabetical order, so this holds the order of Doc::Fields as
  // well as the set of keys. Moving a field there changes the file and fails here.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"events", "done", "settings", "live", "templates", "swaps", "logs"}));
  const base::Json& ev = j["events"][0];
  EXPECT_EQ(Keys(ev), (std::vector<std::string>{"id", "date", "title", "template", "notes", "roles", "segments", "rev",
                                                "updated"}))
      << "setup left out when empty, notes always written";
  EXPECT_EQ(ev["updated"], "2026-10-17T17:31:07Z") << "UTC, whole seconds";
  EXPECT_EQ(ev["notes"], "");
  EXPECT_EQ(ev["roles"], base::Json::parse(R"([{"role":"MC","name":"Ann"}])"));
  EXPECT_EQ(ev["segments"][0], base::Json::parse(R"({"id":"s1","time":"19:30","name":"Part at 19:30","kind":"other",
    "actions":[{"kind":"mics-open","target":"Toast"}]})"));
  EXPECT_EQ(j["done"], base::Json::parse(R"({"2026-10-17":["s1"]})"));
  EXPECT_EQ(j["settings"], base::Json::parse(R"({"duck_db":-18,"talk_over":false})"));
  EXPECT_EQ(j["live"], base::Json::parse(R"({"ducked":{"/ch/40/fdr":-5.5}})"));
  EXPECT_EQ(Keys(j["templates"][0]),
            (std::vector<std::string>{"id", "name", "for", "title", "setup", "roles", "segments", "own", "base",
                                      "setup_name", "updated", "setup_yaml"}));
  EXPECT_EQ(j["templates"][0]["setup_yaml"], "band: Band\n");
  EXPECT_EQ(j["templates"][0]["setup"], "") << "always written";
  EXPECT_EQ(j["swaps"][0], base::Json::parse(R"({"id":"w1","at":"2026-10-17T17:31:07Z","words":"Vocal 1 moved",
    "file":"/b.yaml","before":{},"after":{}})"));
  // The line has no "entry" key because MarkDone names no journal entry; a line added by Claimed
  // with entry 7 carries one. The planned time is the segment's own 19:30, while "at" is the
  // clock's time in UTC.
  EXPECT_EQ(j["logs"], base::Json::parse(R"({"2026-10-17":[{"at":"2026-10-17T17:31:07Z","id":"s1",
    "name":"Part at 19:30","kind":"anchor","how":"prompt","planned":"19:30"}]})"));

  // And read back as it was written, by a store of its own.
  Store again;
  // This store shares only the path with store_, so what it answers can come from nowhere but the
  // file.
  again.File = store_.File;
  auto got = again.Get(saved.ID);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, saved);
  auto view = again.View();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Settings, (Settings{.DuckDB = -18, .TalkOver = false}));
  EXPECT_EQ(view->Live.Ducked.at("/ch/40/fdr"), -5.5);
  // The id of an own template is made from its name: "Our wedding" became my-our-wedding.
  auto setup = again.TemplateSetup("my-our-wedding");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->YAML, "band: Band\n");
}

// Each write keeps the text of the parts that did not change: after every
// kind of change the file is still the whole document in the writer's own
// layout, and a store of its own reads back what this one holds.
TEST_F(EventStoreTest, EveryChangeReachesTheFileWhole) {
  // The order matters, as each step works on what earlier ones left: the mark needs the event's
  // s1, the template is copied from that event, and the edit comes before the delete. Each
  // function hands back the error of its own write, so a failing step is named by the trace.
  const std::vector<std::pair<const char*, std::function<base::Error()>>> steps = {
      {"a new event",
       [&] {
         return store_.Save(On("2026-10-17", {"19:30", "20:00"})).second;
       }},
      {"a live change", [&] { return store_.UpdateLive([](Live& l) { l.Ducked["/ch/40/fdr"] = -3; }).second; }},
      {"a done segment", [&] { return store_.MarkDone("2026-10-17", "s1"); }},
      {"an own template", [&] { return store_.SaveTemplate("2026-10-17", "Gala", false, "B", "band: B\n").second; }},
      {"settings", [&] { return store_.SetSettings({.DuckDB = -20}).second; }},
      {"a swap", [&] { return store_.AddSwap({.Words = "moved", .File = "/b.yaml"}).second; }},
      {"an edit",
       [&] {
         // Fetched anew rather than built by hand, because Save takes a change only when it
         // carries the stored rev.
         auto e = store_.Get("2026-10-17");
         e->Title = "Edited";
         return store_.Save(*e).second;
       }},
      {"a rename", [&] { return store_.RenameTemplate("my-gala", "Winter gala").second; }},
      {"a reset", [&] { return store_.ResetDone("2026-10-17"); }},
      {"a live change again", [&] { return store_.UpdateLive([](Live& l) { l.Ducked.clear(); }).second; }},
      {"a delete", [&] { return store_.Delete("2026-10-17"); }},
      {"a template deleted", [&] { return store_.DeleteTemplate("my-gala"); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(step());
    // Parses the file and lays it out again with the same indent, then compares byte for byte. A
    // kept part joined with a wrong comma, indent or key order would still parse but would differ
    // here.
    auto layout = base::MarshalJSONIndent(FileJSON(), "  ");
    ASSERT_TRUE(layout);
    EXPECT_EQ(File(), *layout);
    // The layout check can't see a kept part that is well formed but out of date, such as cue logs
    // from before the reset. A store reading the file for the first time would answer with those
    // old records and differ from store_, which answers from memory.
    Store other;
    other.File = store_.File;
    // Log reads planned times in the zone of the store's clock, so both stores need the same clock
    // for their reports to be comparable.
    other.clock = &clock_;
    EXPECT_EQ(base::Json(*other.View()), base::Json(*store_.View()));
    EXPECT_EQ(base::Json(other.Log("2026-10-17")->Report), base::Json(store_.Log("2026-10-17")->Report));
    // Compares only whether the template is there, since the steps before it is saved and after it
    // is deleted have none on either side.
    EXPECT_EQ(other.TemplateSetup("my-gala").has_value(), store_.TemplateSetup("my-gala").has_value());
  }
}

TEST_F(EventStoreTest, AFreshFileLeavesOutWhatIsEmpty) {
  Saved(On("2026-10-17"));
  const base::Json j = FileJSON();
  // The done list and the live state are written even when empty, as {}; the other four optional
  // parts disappear. Empty segments are likewise written as [] and not as null.
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"events", "done", "live"}));
  EXPECT_EQ(j["done"], base::Json::object());
  EXPECT_EQ(j["live"], base::Json::object());
  EXPECT_EQ(j["events"][0]["segments"], base::Json::array());
}

TEST_F(EventStoreTest, AMissingFileIsAnEmptyStore) {
  auto got = store_.Get("2026-10-17");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNoEvent));
  EXPECT_EQ(got.error().Message(), "there's no such event");
  EXPECT_FALSE(testkit::Exists(store_.File)) << "nothing written";
}

TEST_F(EventStoreTest, ReadingIgnoresUnknownKeysAndNulls) {
  // Null stands for empty in a list, a map and the live state alike, and keys the store doesn't
  // know are passed over both inside an event and at the top level.
  Write("events.json", R"({"events":[{"id":"2026-10-17","date":"2026-10-17","title":"Gala","roles":null,
    "segments":null,"rev":2,"colour":"red"}],"done":null,"live":null,"logs":null,"future":[1,2]})");
  auto got = store_.Get("2026-10-17");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Rev, 2);
  EXPECT_TRUE(got->Segments.empty());
  auto view = store_.View();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->Done.empty());
}

TEST_F(EventStoreTest, AFileThatDoesNotDecodeFailsEveryOperationUntilMended) {
  // Among these are a list cut off in the middle and sound JSON whose events is a number: a wrong
  // type counts as not decoding, just as broken text does.
  for (const std::string bad : {"", "{\"events\": [", "{\"events\": 5}"}) {
    SCOPED_TRACE(bad);
    Write("events.json", bad);
    const std::string prefix = store_.File + ": ";
    auto view = store_.View();
    ASSERT_FALSE(view);
    EXPECT_TRUE(view.error().Message().starts_with(prefix)) << view.error().Message();
    // The event itself passes the check that runs before the file is read, so the error can only
    // come from the file.
    auto [saved, err] = store_.Save(On("2026-10-17"));
    EXPECT_TRUE(err.Message().starts_with(prefix)) << err.Message();
    EXPECT_TRUE(store_.MarkDone("x", "s1").Message().starts_with(prefix));
    EXPECT_TRUE(store_.UpdateLive([](Live&) {}).second.Message().starts_with(prefix));
    EXPECT_TRUE(store_.SaveTemplate("x", "Gala", false, "", "").second.Message().starts_with(prefix));
    EXPECT_TRUE(store_.AddSwap({}).second.Message().starts_with(prefix));
    EXPECT_EQ(Read("events.json"), bad) << "never written over";
  }
  // The same store object goes on. The failed reads left nothing behind that stops it from taking
  // the mended file.
  Write("events.json", R"({"events":[]})");
  EXPECT_EQ(Saved(On("2026-10-17")).ID, "2026-10-17") << "read again once mended, without a restart";
}

TEST_F(EventStoreTest, IDsOnOneDate) {
  EXPECT_EQ(Saved(On("2026-10-17")).ID, "2026-10-17");
  EXPECT_EQ(Saved(On("2026-10-17")).ID, "2026-10-17-2");
  EXPECT_EQ(Saved(On("2026-10-17")).ID, "2026-10-17-3");
  // This leaves -2 and -3. An id counted from the two events left would be -3 again and clash, so
  // the new event takes the free plain id instead.
  ASSERT_FALSE(store_.Delete("2026-10-17"));
  EXPECT_EQ(Saved(On("2026-10-17")).ID, "2026-10-17") << "a deleted event's id is free again";
  EXPECT_EQ(Saved(On("2026-10-18")).ID, "2026-10-18");

  auto moved = store_.Get("2026-10-17-2");
  ASSERT_TRUE(moved);
  // An id is fixed when the event is made and says nothing about its date afterwards. That is why
  // 2026-11-01 is still free for the next event, although the moved one already lies on that day.
  moved->Date = "2026-11-01";
  EXPECT_EQ(Saved(*moved).ID, "2026-10-17-2") << "the id stays when the date changes";
  EXPECT_EQ(Saved(On("2026-11-01")).ID, "2026-11-01");

  EXPECT_TRUE(base::Is(store_.Delete("2026-12-24"), ErrNoEvent));
}

TEST_F(EventStoreTest, RevisionsAndStaleSaves) {
  Event e = On("2026-10-17");
  e.Rev = 7;
  const Event first = Saved(e);
  EXPECT_EQ(first.Rev, 1) << "whatever the request carried";
  Event edit = first;
  // Each save must carry the rev the last one answered, so the edit goes round through the result:
  // rev 1 becomes 2, 3 and then 4.
  for (int i = 0; i < 3; ++i) edit = Saved(edit);
  EXPECT_EQ(edit.Rev, 4);

  const std::string before = File();
  Event stale = edit;
  // One behind the stored rev 4, which is what a device holds that loaded the event before the
  // last save.
  stale.Rev = 3;
  stale.Title = "Written on an older copy";
  auto [current, err] = store_.Save(stale);
  EXPECT_TRUE(base::Is(err, ErrChanged));
  EXPECT_EQ(err.Message(), "this event was changed on another device: here it is as it is now");
  EXPECT_EQ(current, edit) << "the stored event";
  EXPECT_EQ(File(), before) << "nothing written";

  edit.Title = "Gala";
  // Five minutes on from 17:31:07 gives 17:36:07, which shows that Updated is stamped anew on each
  // save and not kept from the first.
  clock_.Advance(std::chrono::minutes(5));
  const Event fifth = Saved(edit);
  EXPECT_EQ(fifth.Rev, 5);
  EXPECT_EQ(fifth.Updated, base::Time::Date(2026, 10, 17, 17, 36, 7, 0));

  Event unknown = On("2026-10-17");
  // Looks like an id the store could have made, but no event has it. An event that comes with an
  // id is only ever a replacement, so it is refused and not stored as new.
  unknown.ID = "2026-10-17-9";
  EXPECT_TRUE(base::Is(store_.Save(unknown).second, ErrNoEvent));
}

TEST_F(EventStoreTest, AFaultIsReturnedBeforeAnythingIsRead) {
  // Both the file and the date are bad, so the message tells which was looked at first. The date
  // fails for want of leading zeros.
  Write("events.json", "not json");
  auto [saved, err] = store_.Save(On("2026-2-3"));
  EXPECT_EQ(err.Message(), "give the event a date, like 2026-10-17") << "the check runs first";
}

TEST_F(EventStoreTest, ReplacingKeepsThePlaceAndSortingKeepsTheFile) {
  // In order of arrival the ids are 2026-10-18, 2026-10-17 (19:00), 2026-10-17-2 (09:00) and
  // 2026-10-17-3 (no segments). The view turns this round by date and start, while the edit of the
  // 19:00 event leaves it second in the file.
  Saved(On("2026-10-18", {"10:00"}));
  const Event evening = Saved(On("2026-10-17", {"19:00"}));
  Saved(On("2026-10-17", {"09:00"}));
  Saved(On("2026-10-17"));
  Event edit = evening;
  edit.Title = "Evening";
  Saved(edit);
  auto view = store_.View();
  ASSERT_TRUE(view);
  EXPECT_EQ(IDs(view->Events), (std::vector<std::string>{"2026-10-17-3", "2026-10-17-2", "2026-10-17", "2026-10-18"}))
      << "by date, then start; no segments first";
  std::vector<std::string> stored;
  const base::Json file = FileJSON();
  for (const auto& ev : file["events"]) stored.push_back(ev["id"]);
  EXPECT_EQ(stored, (std::vector<std::string>{"2026-10-18", "2026-10-17", "2026-10-17-2", "2026-10-17-3"}))
      << "the file keeps the order they came in";
}

// Only the latest 100 are kept; an event that would be dropped the moment
// it is stored is refused instead of answered as saved.
TEST_F(EventStoreTest, TheHundredLatestEvents) {
  // The dates go round January 1 to 28: three full rounds make 84 events and the last 16 fall on
  // days 1 to 16. January 1 therefore holds four events, the plain id and -2 to -4, all at 12:00.
  for (int day = 1; day <= 100; ++day) Saved(On(fmt::format("2027-01-{:02}", (day - 1) % 28 + 1), {"12:00"}));
  ASSERT_FALSE(store_.MarkDone("2027-01-01", "s1"));
  ASSERT_FALSE(store_.MarkDone("2027-01-02", "s1"));

  // Earlier than all of them: nothing stored, nothing written.
  const std::string before = File();
  auto [early, err] = store_.Save(On("2026-12-31", {"12:00"}));
  EXPECT_EQ(err.Message(), "only the latest 100 events are kept, and this one is earlier than those");
  EXPECT_EQ(early.ID, "");
  EXPECT_EQ(File(), before);

  // On the earliest date, but later in the day: the earliest goes, with its
  // done list; its cue log stays.
  const Event later = Saved(On("2027-01-01", {"13:00"}));
  EXPECT_EQ(later.ID, "2027-01-01-5");
  auto view = store_.View();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->Events.size(), 100u);
  EXPECT_EQ(view->Events[0].ID, "2027-01-01-2");
  EXPECT_FALSE(store_.Get("2027-01-01"));
  EXPECT_FALSE(view->Done.contains("2027-01-01"));
  EXPECT_TRUE(view->Done.contains("2027-01-02"));
  EXPECT_TRUE(FileJSON()["logs"].contains("2027-01-01"));
  std::vector<std::string> stored;
  const base::Json file = FileJSON();
  for (const auto& ev : file["events"]) stored.push_back(ev["id"]);
  EXPECT_EQ(stored, IDs(view->Events)) << "kept in sorted order";

  // A day at the same time as the earliest now kept goes after it, so the
  // earliest is dropped rather than the new one.
  EXPECT_EQ(Saved(On("2027-01-01", {"12:00"})).ID, "2027-01-01");
  EXPECT_FALSE(store_.Get("2027-01-01-2"));
}

// A new event that takes the id of a deleted one starts with no cue log
// and no done segments of the old one.
TEST_F(EventStoreTest, AReusedIDStartsClean) {
  const Event old = Saved(On("2026-10-17", {"19:00"}));
  ASSERT_FALSE(store_.MarkDone(old.ID, "s1"));
  ASSERT_FALSE(store_.Delete(old.ID));
  EXPECT_TRUE(FileJSON()["logs"].contains(old.ID)) << "a deleted event's cue log stays";
  auto kept = store_.Log(old.ID);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Report.Rows.size(), 1u);
  // Delete already took the old done list, so this puts one back under the free id. No event has
  // s9, so no cue log line is added, and saving the new event has to clear the list.
  ASSERT_FALSE(store_.MarkDone(old.ID, "s9")) << "a done list of an id no event has";

  const Event fresh = Saved(On("2026-10-17", {"18:00"}));
  ASSERT_EQ(fresh.ID, old.ID);
  auto log = store_.Log(fresh.ID);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->Report.Rows.empty());
  auto today = store_.Today("2026-10-17");
  ASSERT_TRUE(today && *today);
  EXPECT_TRUE((*today)->Done.empty());
  // The old event's log was the only one, so the whole key goes once it is cleared.
  EXPECT_FALSE(FileJSON().contains("logs"));
}

// A setup bundle restored over the file is read before the next answer, and
// the next change is written on top of it.
TEST_F(EventStoreTest, AFileReplacedOnDiskIsReadAgain) {
  Saved(On("2026-10-17"));
  Replace(R"({"events":[{"id":"2026-12-31","date":"2026-12-31","title":"New Year's Eve","rev":3}],"done":{}})");
  auto view = store_.View();
  ASSERT_TRUE(view);
  EXPECT_EQ(IDs(view->Events), (std::vector<std::string>{"2026-12-31"}));
  // A store that wrote from its memory would bring 2026-10-17 back and lose the restored event
  // here.
  Saved(On("2027-01-01"));
  const std::string after = File();
  EXPECT_NE(after.find("New Year's Eve"), std::string::npos);
  EXPECT_EQ(after.find("\"2026-10-17\""), std::string::npos);
}

// The version a plan made ahead is held with moves with every change of
// what the store holds, the file's own and a claim kept in memory alike,
// and stays put for a read.
TEST_F(EventStoreTest, TheVersionMovesWithEveryChangeAndNoRead) {
  const Event e = Saved(On("2026-10-17", {"19:00"}));
  // Taken before the cases run, so putting it back later also undoes the claim and the live change
  // they made.
  const std::string restored = File();
  struct Case {
    std::string name;
    std::function<void()> act;
    bool moves;
  };
  const std::vector<Case> cases = {
      {"a read of the event and the day", [&] { ASSERT_TRUE(store_.Get(e.ID)); ASSERT_TRUE(store_.Today(e.Date)); },
       false},
      {"a segment claimed in memory", [&] { ASSERT_FALSE(store_.ClaimDone(e.ID, "s1")); }, true},
      {"the live state changed", [&] { ASSERT_FALSE(store_.UpdateLive([](Live& l) { l.Automix = true; }).second); },
       true},
      {"a save the disk refuses",
       [&] {
         Block();
         // -10 lies within the allowed -30 to -3 dB, so the error comes from the write and not
         // from the check. The change stays in memory, and that is why the version moves.
         EXPECT_TRUE(store_.ChangeSettings(-10, std::nullopt).second);
         Unblock();
       },
       true},
      {"the file put back as it was written before", [&] { Replace(restored); }, true},
      {"a save of the event as stored", [&] { Saved(*store_.Get(e.ID)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This look also takes in whatever the case before left behind, so only the act between the
    // two looks is measured.
    auto before = store_.Version();
    ASSERT_TRUE(before) << before.error().Message();
    c.act();
    auto after = store_.Version();
    ASSERT_TRUE(after) << after.error().Message();
    EXPECT_EQ(*after != *before, c.moves);
  }
  Replace("{");
  EXPECT_FALSE(store_.Version()) << "a damaged file is an error, not a version";
}

// A held GO's look at the file (Version) and its claim a moment later
// read the folder's notes once: the claim takes the look's mark and reads
// the file again only when anything read, wrote or looked at the store in
// between, or when the look itself read the file anew. The file put back
// before the claim says the segment was done: a claim that reads it is
// refused.
TEST_F(EventStoreTest, AClaimRightAfterALookReadsTheFileOnlyWhenSomethingCameBetween) {
  const Event e = Saved(On("2026-10-17", {"19:00"}));
  // Two versions of the file that differ in whether s1 is done. The claim's answer shows which one
  // the store went by: accepted means it trusted its memory of this one, refused means it read the
  // other.
  const std::string open = File();
  ASSERT_FALSE(store_.MarkDone(e.ID, "s1"));
  const std::string done = File();
  struct Case {
    std::string name;
    std::function<void()> between;
    bool reads;
    bool put_back_before_the_look = false;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, false},
      {"a read of the event", [&] { ASSERT_TRUE(store_.Get(e.ID)); }, true},
      {"another look", [&] { ASSERT_TRUE(store_.Version()); }, true},
      {"another look that takes a mark of its own", [&] {
         // The second look puts its own mark in place of the first. The claim then brings a mark
         // that is no longer the latest, which must count as no mark at all.
         uint64_t other = 0;
         ASSERT_TRUE(store_.Version(&other));
       },
       true},
      {"the live state written", [&] { ASSERT_FALSE(store_.UpdateLive([](Live& l) { l.Automix = true; }).second); },
       true},
      {"nothing, but the look read the file anew", [] {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case claimed or wrote. The read after it matters: without it the look
    // itself would find a new file and give no mark.
    Replace(open);
    ASSERT_TRUE(store_.Get(e.ID));  // read as it is
    // The same text put in place again still counts as another version of the file, so the look
    // reads it anew and gives 0.
    if (c.put_back_before_the_look) Replace(open);
    uint64_t quiet = 0;
    ASSERT_TRUE(store_.Version(&quiet));
    EXPECT_EQ(quiet == 0, c.put_back_before_the_look) << "a mark only for a look that found the file as it was";
    c.between();
    Replace(done);
    const base::Error claimed = store_.Claim(e.ID, "s1", quiet);
    EXPECT_EQ(base::Is(claimed, ErrDoneAlready), c.reads) << claimed.Message();
  }
}

// A GO's claim without its cue log line, which comes once the writes went,
// with their journal entry; a claim taken back leaves the cue log as it is,
// a line of an earlier run of the segment too.
TEST_F(EventStoreTest, AGoClaimGetsItsLineAfterItsWrites) {
  const Event e = Saved(On("2026-10-17", {"19:30", "20:00"}));
  base::Json earlier = FileJSON();
  // A line for s2 that no call of this test made, older than the clock's time. It goes in through
  // the file, and the first claim reads it from there.
  earlier["logs"][e.ID] = base::Json::parse(
      R"([{"at":"2026-10-17T16:00:00Z","id":"s2","name":"Part at 20:00","kind":"anchor","how":"prompt","planned":"20:00"}])");
  Replace(earlier.dump(2));

  ASSERT_FALSE(store_.Claim(e.ID, "s1"));
  EXPECT_TRUE(base::Is(store_.Claim(e.ID, "s1"), ErrDoneAlready));
  EXPECT_TRUE(base::Is(store_.ClaimDone(e.ID, "s1"), ErrDoneAlready));
  ASSERT_FALSE(store_.Claimed(e.ID, "s1", 7));
  // Claim and Claimed work in memory alone. This change does nothing to the live state but writes
  // the file, and the mark and the line go with it.
  ASSERT_FALSE(store_.UpdateLive([](Live&) {}).second);
  base::Json j = FileJSON();
  EXPECT_EQ(j["done"][e.ID], base::Json::parse(R"(["s1"])"));
  ASSERT_EQ(j["logs"][e.ID].size(), 2u);
  EXPECT_EQ(j["logs"][e.ID][1]["id"], "s1");
  EXPECT_EQ(j["logs"][e.ID][1]["how"], "prompt");
  EXPECT_EQ(j["logs"][e.ID][1]["entry"], 7);
  EXPECT_EQ(j["logs"][e.ID][1]["at"], "2026-10-17T17:31:07Z");

  ASSERT_FALSE(store_.Claim(e.ID, "s2"));
  // UnmarkDone would also take the segment's newest cue log line, which here is the one from the
  // earlier run, since this claim never added its own.
  ASSERT_FALSE(store_.Unclaim(e.ID, "s2"));
  j = FileJSON();
  EXPECT_EQ(j["done"][e.ID], base::Json::parse(R"(["s1"])")) << "the claim taken back";
  ASSERT_EQ(j["logs"][e.ID].size(), 2u) << "the earlier run's line of the segment kept";
  EXPECT_EQ(j["logs"][e.ID][0]["id"], "s2");
  EXPECT_FALSE(store_.Unclaim(e.ID, "s2")) << "nothing to take back";
}

TEST_F(EventStoreTest, AFailedWriteKeepsTheChangeForTheNextOne) {
  const Event first = Saved(On("2026-10-17"));
  Block();
  auto [second, err] = store_.Save(On("2026-10-18"));
  EXPECT_TRUE(err);
  EXPECT_EQ(second.ID, "2026-10-18") << "the result shows the change";
  auto [live, err2] = store_.UpdateLive([](Live& l) { l.Automix = true; });
  EXPECT_TRUE(err2);
  EXPECT_TRUE(live.Automix);
  EXPECT_EQ(FileJSON()["events"].size(), 1u);
  Unblock();
  // The reset concerns neither the new event nor the live state, yet both reach the file with it,
  // because a write holds everything in memory and not just its own change.
  ASSERT_FALSE(store_.ResetDone(first.ID));
  EXPECT_EQ(FileJSON()["events"].size(), 2u);
  EXPECT_EQ(FileJSON()["live"], base::Json::parse(R"({"automix":true})"));
}

TEST_F(EventStoreTest, CopiesChangeNothingStored) {
  Event got = Saved(On("2026-10-17", {"19:00"}));
  // Changes a segment inside the event and not just a plain field, so a copy that shared its list
  // with the store would show up below.
  got.Segments[0].Name = "Changed";
  auto view = store_.View();
  ASSERT_TRUE(view);
  view->Events[0].Title = "Changed";
  view->Templates[0].Segments.clear();
  auto again = store_.Get("2026-10-17");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Title, "Party");
  EXPECT_EQ(again->Segments[0].Name, "Part at 19:00");
}

TEST_F(EventStoreTest, TheFirstViewOfAnEmptyStore) {
  auto view = store_.View();
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_FALSE(testkit::Exists(store_.File)) << "nothing written";
  const base::Json j = *view;
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"events", "templates", "kinds", "actions", "done", "settings", "live"}));
  EXPECT_EQ(j["events"], base::Json::array());
  EXPECT_EQ(j["done"], base::Json::object());
  // Nothing is stored yet, so these are the settings in force by default. The file would have no
  // settings key at this point, but the view always answers them.
  EXPECT_EQ(j["settings"], base::Json::parse(R"({"duck_db":-12,"talk_over":true})"));
  EXPECT_EQ(j["live"], base::Json::object());
  ASSERT_EQ(view->Templates.size(), 5u);
  EXPECT_EQ(view->Templates, Templates());
  EXPECT_EQ(view->Kinds.size(), 22u);
  EXPECT_EQ(view->Kinds.front(), "walk-in");
  EXPECT_EQ(view->Kinds.back(), "other");
  EXPECT_EQ(view->Actions, (std::vector<std::string>{"mics-open", "mics-close", "music-down", "music-up", "automix-on",
                                                     "automix-off", "mute-all"}));
}

TEST_F(EventStoreTest, NewFromATemplate) {
  auto [first, err] = store_.New("2026-10-17", "wedding");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(first.ID, "2026-10-17");
  EXPECT_EQ(first.Rev, 1);
  // The title comes from the template with the event's date filled in as month and day.
  EXPECT_EQ(first.Title, "Wedding, Oct 17");
  EXPECT_EQ(first.Segments.size(), 15u);
  EXPECT_EQ(first.Segments[0].ID, "s1");
  EXPECT_EQ(store_.New("2026-10-17", "wedding").first.ID, "2026-10-17-2");

  struct Case {
    const char* date;
    const char* id;
    const char* want;
  };
  // Each row has one fault only, so the message can't come from the other argument.
  const Case faults[] = {
      {"2026-2-3", "wedding", "give the event a date, like 2026-10-17"},
      {"2026-10-17", "banquet", "there's no \"banquet\" run of show to start from"},
      {"2026-10-17", "", "there's no \"\" run of show to start from"},
  };
  for (const auto& c : faults) EXPECT_EQ(store_.New(c.date, c.id).second.Message(), c.want) << c.id;

  // A name given is the event's title, checked as every title is.
  struct Named {
    std::string name, title, error;
  } names[] = {
      {"Smith wedding", "Smith wedding", ""},
      {"  Smith wedding ", "Smith wedding", ""},
      {"   ", "Wedding, Oct 18", ""},
      {std::string(81, 'n'), "", "The title is too long (81 characters; the most is 80)"},
      {"Smith\nwedding", "", "The title must be one line"},
  };
  // Spaces around a name are cut off first, so a name of spaces alone counts as none and the
  // template's title is used. 81 characters is one past the limit. The good rows each store
  // another event on the same date, which changes their ids but not their titles.
  for (const Named& n : names) {
    auto [e, nerr] = store_.New("2026-10-18", "wedding", n.name);
    EXPECT_EQ(nerr.Message(), n.error) << n.name;
    if (!nerr) {
      EXPECT_EQ(e.Title, n.title) << n.name;
    }
  }
}

TEST_F(EventStoreTest, NewPrefersAnOwnTemplate) {
  // An own template under a built-in id, as a hand-edited file may hold.
  Write("events.json", R"({"events":[],"templates":[{"id":"gala","name":"Our gala","for":"","title":"Our gala, {date}",
    "setup":"gala","roles":[],"segments":[{"id":"","time":"19:00","name":"Doors","kind":"walk-in","actions":[]}],
    "own":true,"updated":"2026-01-01T00:00:00Z"}]})");
  auto [e, err] = store_.New("2026-10-17", "gala");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(e.Title, "Our gala, Oct 17");
  ASSERT_EQ(e.Segments.size(), 1u);
  EXPECT_EQ(e.Segments[0].ID, "s1");
  auto view = store_.View();
  ASSERT_TRUE(view);
  // The own template wins only when an event is started. The view leaves both with the id gala in
  // the list.
  ASSERT_EQ(view->Templates.size(), 6u) << "the five built in, then the own one";
  EXPECT_EQ(view->Templates[5].Name, "Our gala");
}

}  // namespace
}  // namespace tovanel::eventplan
