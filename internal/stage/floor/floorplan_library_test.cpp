// The venue store's own operations: the venue pages, the floorplan library,
// the trash with its purge timer, gig uses and the default.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor {
namespace {

using namespace std::chrono_literals;

// Runs a real store on a file in a temporary folder, with a fake clock in place of the time of
// day. Tests either go through the store's calls or write venues.json themselves, and then compare
// answers with what is on disk.
class Store : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    venues_.File = Path("venues.json");
    venues_.clock = &clock_;
    std::filesystem::create_directories(Path("floorplans"));
  }
  std::string File() { return base::ReadFile(venues_.File).value_or("<missing>"); }
  // Parses the file anew at each call, so it shows what was saved and not what the store holds in
  // memory.
  base::Json Doc() { return base::ParseJSON(File()).value_or(base::Json()); }
  // Reports a failure and still returns, so the test that called it goes on.
  Venue Made(std::string_view name) {
    auto [v, err] = venues_.Create(name);
    EXPECT_FALSE(err) << err.Message();
    return v;
  }
  std::vector<std::string> RowNames() {
    std::vector<std::string> out;
    auto rows = venues_.Library();
    EXPECT_TRUE(rows) << rows.error().Message();
    for (const auto& r : rows.value_or(std::vector<FloorplanRow>{})) out.push_back(r.Name);
    return out;
  }

  // Declared before the store, so the store (and its purge thread) goes first.
  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 500000000)};
  Venues venues_;
};

// ---- The venue pages ----

TEST_F(Store, VenuePages) {
  EXPECT_TRUE(venues_.List()->Venues.empty());
  EXPECT_FALSE(venues_.Current());
  EXPECT_FALSE(std::filesystem::exists(venues_.File)) << "reading makes no file";

  auto [hall, err] = venues_.Add("  Main  Hall \t", " side door ");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(hall.Name, "Main  Hall") << "white space inside stays";
  EXPECT_EQ(hall.Notes, "side door");
  EXPECT_EQ(venues_.Current()->ID, "main-hall");

  Made("Annex");
  // Add with a name that is already there, in whatever case, answers with the existing venue and
  // makes no second one. That is why the list below still holds two.
  auto [again, err2] = venues_.Add("MAIN  HALL", "other notes");
  ASSERT_FALSE(err2);
  EXPECT_EQ(again.ID, "main-hall");
  EXPECT_EQ(again.Notes, "side door") << "the notes given are not used";
  EXPECT_EQ(venues_.List()->Venues.size(), 2u);
  EXPECT_EQ(venues_.List()->Current, "main-hall");

  // The current venue is main-hall, so this gives it the name that the other venue already has.
  // RenameVenue would refuse that.
  auto [renamed, err3] = venues_.Rename(" Annex ");
  ASSERT_FALSE(err3) << "the venue page's rename compares no names";
  EXPECT_EQ(renamed.Name, "Annex");

  // Select goes by ID and minds the case, unlike the name comparison in Add.
  EXPECT_EQ(venues_.Select("Main-Hall").second.Message(), "no venue \"Main-Hall\"");
  EXPECT_EQ(venues_.Select("annex").first.ID, "annex");

  // Adds t0 to t20, one more than the 20 that are kept. Only t0 is pushed out, so t1 is at the
  // front afterwards.
  for (int i = 0; i < 21; ++i) {
    ASSERT_FALSE(venues_.AddTuning(Tuning{.Target = "t" + std::to_string(i), .Positions = i}).second);
  }
  auto annex = venues_.Current().value();
  ASSERT_EQ(annex.Tunings.size(), 20u);
  EXPECT_EQ(annex.Tunings.front().Target, "t1") << "the oldest goes";
}

TEST_F(Store, VenuePageRefusals) {
  // The letter takes two bytes in UTF-8, so this name has 80 characters in 160 bytes. It is
  // accepted below, which shows that the limit counts characters.
  const std::string accented = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "é";
    return s;
  }();
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{std::string(80, 'x'), true}, {std::string(81, 'x'), false}, {accented, true}, {" \t ", false}};
  for (const auto& c : cases) {
    auto [v, err] = venues_.Add(c.name, "");
    EXPECT_EQ(!err, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(err.Message(), "give the venue a name (up to 80 characters)");
    }
  }

  // Written behind the store's back: the next call is expected to read the new content, where
  // "current" names a venue that isn't in the list.
  Write("venues.json", R"({"current": "gone", "venues": [{"id": "a", "name": "A"}]})");
  EXPECT_FALSE(venues_.Current()) << "a current naming no venue is none";
  EXPECT_EQ(venues_.Rename("B").second.Message(),
            "say which place this is first: what a socket goes to is kept with the place");
  // The error has its own wording for the page and can still be recognised as ErrNoPlace by code.
  EXPECT_TRUE(base::Is(venues_.Rename("B").second, ErrNoPlace));
  // There is still no current venue here, so the answer shows that the name is checked before the
  // place.
  EXPECT_EQ(venues_.Rename("").second.Message(), "give it a name (up to 80 characters)");
  EXPECT_EQ(venues_.AddTuning({}).second.Message(), "choose the venue first");
}

// Every way a venue is named takes the names' one check, as the line-up's
// acts do: nothing shown as nothing, nothing turned round.
TEST_F(Store, VenueNamesWithControlOrDirectionCharacters) {
  // The length is given because a plain C string would end at the zero character and leave just
  // "Hall". The six characters are H, a, l, l, the zero and B.
  const std::string nul("Hall\0B", 6), flip = "Hall \u202eB", isolate = "\u2066Hall";
  auto [hall, made] = venues_.Create("Hall");
  ASSERT_FALSE(made) << made.Message();
  // Wraps four calls with different parameters into one shape, so the same bad names can go
  // through them all. Rename acts on the current venue and is tried on its own further down.
  const std::vector<std::function<base::Error(const std::string&)>> names = {
      [&](const std::string& n) { return venues_.Add(n, "").second; },
      [&](const std::string& n) { return venues_.Create(n).second; },
      [&](const std::string& n) { return venues_.RenameVenue(hall.ID, n).second; },
      [&](const std::string& n) { return venues_.Duplicate(hall.ID, n).second; },
  };
  // Compared again after the loop: a refusal must not have changed the file in passing.
  const std::string before = Read("venues.json");
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(names[i](nul).Message(), "the venue's name can't hold a control character (U+0000): type it without it");
    EXPECT_EQ(names[i](flip).Message(),
              "the venue's name can't hold a mark that turns the writing direction (U+202E): type it without it");
    EXPECT_EQ(names[i](isolate).Message(),
              "the venue's name can't hold a mark that turns the writing direction (U+2066): type it without it");
  }
  EXPECT_EQ(Read("venues.json"), before) << "nothing was saved";
  ASSERT_FALSE(venues_.Select(hall.ID).second);
  EXPECT_EQ(venues_.Rename(flip).second.Message(),
            "the venue's name can't hold a mark that turns the writing direction (U+202E): type it without it");
  EXPECT_FALSE(venues_.Add("\u05d0\u05d5\u05dc\u05dd", "").second) << "a name written right to left needs no mark";
}

// The file as written: key order, omitted keys, times, indent, no newline.
TEST_F(Store, FileFormat) {
  // Clearing a default that isn't set changes nothing, but it still saves, which is the way to get
  // a file from a store without venues.
  ASSERT_FALSE(venues_.SetDefault(""));
  EXPECT_EQ(File(), "{\n  \"current\": \"\",\n  \"venues\": null\n}") << "a document that never held a venue";
  EXPECT_EQ(Mode(venues_.File), 0640u);

  Made("Main Hall");
  EXPECT_EQ(File(),
            "{\n"
            "  \"current\": \"main-hall\",\n"
            "  \"venues\": [\n"
            "    {\n"
            "      \"id\": \"main-hall\",\n"
            "      \"name\": \"Main Hall\",\n"
            "      \"created\": \"2026-03-02T18:04:05Z\",\n"
            "      \"tunings\": []\n"
            "    }\n"
            "  ]\n"
            "}");

  Made("Annex");
  // Gives annex a gig and makes it the default, so that the delete has both to move into the trash
  // entry. The next line puts the hall in use, because a venue in use can't be deleted.
  ASSERT_FALSE(venues_.Use("annex", "show:1", "Friday", "2026-03-06", true).second);
  ASSERT_FALSE(venues_.Use("main-hall", "", "", "", false).second);
  ASSERT_TRUE(venues_.Delete("annex"));
  const base::Json doc = Doc();
  std::vector<std::string> keys;
  for (const auto& [k, _] : doc.items()) keys.push_back(k);
  // The order counts here as well as the names: sorted keys would put "trash" before "venues".
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "venues", "trash"})) << "uses and default left the store";
  const base::Json& entry = doc["trash"][0];
  EXPECT_EQ(entry["deleted"], "2026-03-02T18:04:05.5Z") << "the full fraction";
  EXPECT_EQ(entry["default"], true);
  // The use went into the trash as it was, with its set time in whole seconds, while the deleted
  // time beside it keeps the fraction.
  EXPECT_EQ(base::MarshalJSON(entry["uses"]["show:1"]).value(),
            R"({"venue":"annex","label":"Friday","date":"2026-03-06","set":"2026-03-02T18:04:05Z"})");
}

// With a file that can't be parsed, changes return an error and simple questions answer as if
// nothing were stored. The broken text has to stay as it is, so that someone can still repair it
// by hand.
TEST_F(Store, UnreadableFileWritesNothingUntilRepaired) {
  const std::string broken = R"({"current": "a", "venues": [)";
  Write("venues.json", broken);
  EXPECT_FALSE(venues_.List());
  EXPECT_TRUE(venues_.Add("Hall", "").second);
  EXPECT_TRUE(venues_.Create("Hall").second);
  EXPECT_TRUE(venues_.Delete("a").error());
  EXPECT_TRUE(venues_.SetDefault(""));
  EXPECT_FALSE(venues_.Current());
  EXPECT_TRUE(venues_.Uses().empty());
  EXPECT_EQ(venues_.UniqueName("Hall"), "Hall");
  EXPECT_EQ(File(), broken);

  // The same store object goes on after the repair; an earlier failed read must not stick.
  Write("venues.json", R"({"current": "a", "venues": [{"id": "a", "name": "A"}]})");
  EXPECT_EQ(venues_.Current()->Name, "A") << "the repaired file is read";
}

// A failed write keeps the change in memory; the next good save writes both.
TEST_F(Store, FailedWriteIsWrittenByTheNextSave) {
  Made("Hall");
  // A folder with something in it stands in the way of the save, so the write fails until the
  // folder is removed below.
  std::filesystem::create_directories(venues_.File + ".tmp/blocker");
  auto [annex, err] = venues_.Create("Annex");
  EXPECT_TRUE(err);
  // The new venue is handed back together with the error, since it exists in memory.
  EXPECT_EQ(annex.ID, "annex");
  std::filesystem::remove_all(venues_.File + ".tmp");
  ASSERT_FALSE(venues_.Create("Loft").second);
  // Hall was saved at once, Annex only failed to reach the disk, and Loft's save writes all three.
  EXPECT_EQ(Doc()["venues"].size(), 3u);
}

// The setup bundle's restore replaces venues.json: the next change starts
// from the restored file, not from what the store held.
TEST_F(Store, RestoredFileSurvivesTheNextChange) {
  Made("Old Hall");
  // Replaces the file while the store still remembers Old Hall. The two venues expected below are
  // Barn and Loft, so the remembered one must not come back.
  Write("venues.json", R"({"current": "barn", "venues": [{"id": "barn", "name": "Barn"}]})");
  ASSERT_FALSE(venues_.Create("Loft").second);
  const base::Json doc = Doc();
  ASSERT_EQ(doc["venues"].size(), 2u);
  EXPECT_EQ(doc["venues"][0]["id"], "barn");
  EXPECT_EQ(doc["venues"][1]["id"], "loft");
  // Loft isn't put in use, because the file that was read already names a current venue.
  EXPECT_EQ(doc["current"], "barn");
  std::filesystem::remove(venues_.File);
  EXPECT_TRUE(venues_.List()->Venues.empty()) << "a file removed on purpose is an empty list";
}

// ---- Naming rules ----

TEST_F(Store, IdRule) {
  // The rows share one store and build on each other: "room-2" and "room-3" come out as they do
  // because earlier rows took the IDs before them. Moving a row changes what the others should
  // expect.
  struct Case {
    std::string name;
    std::string id;
  } cases[] = {
      {"Main Hall", "main-hall"},
      {"main hall!", "main-hall-2"},  // the same slug
      {"!!!", "room"},                // no letters or digits
      {"???", "room-2"},
      {"Rock & Roll", "rock-and-roll"},
      {"O'Malley's Pub", "omalleys-pub"},
      {std::string(75, 'a'), std::string(70, 'a')},
      {std::string(69, 'b') + " c", std::string(69, 'b')},  // cut at 70, "-" trimmed
      {std::string(80, '&'), "room-3"},                     // a slug past 81 characters
  };
  for (const auto& c : cases) EXPECT_EQ(Made(c.name).ID, c.id) << c.name;
}

TEST_F(Store, NameRulesAndRefusals) {
  // Create folds white space inside a name into one space, while Add on the venue page keeps it.
  EXPECT_EQ(Made("  Main \t  Hall  ").Name, "Main Hall");
  struct Case {
    std::string name;
    std::string err;
  } cases[] = {
      {"", "give it a name (up to 80 characters)"},
      {std::string(81, 'x'), "give it a name (up to 80 characters)"},
      {"MAIN HALL", "there's a floorplan called \"MAIN HALL\" already: choose another name"},
  };
  for (const auto& c : cases) EXPECT_EQ(venues_.Create(c.name).second.Message(), c.err) << c.name;
  // The name is trimmed and compared without regard to case, so a plan can't be duplicated under
  // its own name.
  EXPECT_EQ(venues_.Duplicate("main-hall", " main hall ").second.Message(),
            "there's a floorplan called \"main hall\" already: choose another name");
  EXPECT_EQ(venues_.RenameVenue("nope", "X").second.Message(), "that floorplan isn't here any more");
  EXPECT_EQ(venues_.RenameVenue("main-hall", "main hall").first.Name, "main hall") << "its own name, other case";
  Made("Annex");
  EXPECT_EQ(venues_.RenameVenue("annex", "Main  Hall").second.Message(),
            "there's a floorplan called \"Main Hall\" already: choose another name");

  // The given spelling is kept and only the number is added, although the name it clashes with is
  // written "Annex".
  EXPECT_EQ(venues_.UniqueName(" annex "), "annex 2");
  EXPECT_EQ(venues_.UniqueName("Loft"), "Loft");
  EXPECT_EQ(venues_.UniqueName(""), "");
  // With "tail" this is 78 characters, within the limit of 80, yet it is cut to 74. That leaves
  // six characters for a space and a number.
  const std::string long74 = std::string(74, 'L');
  EXPECT_EQ(venues_.UniqueName(long74 + "tail"), long74);
}

TEST_F(Store, CreateLimitsAndCurrent) {
  Write("venues.json", R"({"current": "", "venues": []})");
  Made("First");
  Made("Second");
  EXPECT_EQ(venues_.List()->Current, "first") << "only an empty current is filled";

  // The first venue is in use from its creation, so another has to take over before it can be
  // deleted.
  ASSERT_FALSE(venues_.Use("second", "", "", "", false).second);
  ASSERT_TRUE(venues_.Delete("first"));
  EXPECT_EQ(Made("First").ID, "first-2") << "a trashed id is never reused";

  // Two venues are live at this point, second and first-2. The loop adds 98 more, which makes
  // exactly 100.
  for (int i = 3; i <= 100; ++i) Made("Plan " + std::to_string(i));
  EXPECT_EQ(venues_.Create("One more").second.Message(), "there are 100 floorplans already: delete one first");
  EXPECT_EQ(venues_.Duplicate("second", "").second.Message(), "there are 100 floorplans already: delete one first");
  // Leaves 99 live venues and two in the trash. The create after it works, so the limit counts
  // live ones alone.
  ASSERT_TRUE(venues_.Delete("plan-3"));
  EXPECT_FALSE(venues_.Create("One more").second) << "the trash does not count";
}

// ---- Duplicate ----

TEST_F(Store, DuplicateCopiesPhotosUnderTheNewId) {
  // Has both kinds of photo, with different extensions, and a tuning that the copy must not take
  // over.
  Write("venues.json", R"({"current": "hall", "venues": [
    {"id": "hall", "name": "Hall", "notes": "n", "created": "2025-01-01T00:00:00Z",
     "tunings": [{"target": "flat"}],
     "floorplan": {"image": "hall.jpg", "width": 800, "height": 600, "drops": [],
                   "square": {"corners": [], "w": 1, "d": 1, "image": "hall.original.png", "type": "image/png",
                              "width": 1, "height": 1}}}]})");
  Write("floorplans/hall.jpg", "JPEG");
  Write("floorplans/hall.original.png", "PNG");

  auto [copy, err] = venues_.Duplicate("hall", "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(copy.Name, "Hall (copy)");
  EXPECT_EQ(copy.ID, "hall-copy");
  EXPECT_EQ(copy.Notes, "n");
  EXPECT_TRUE(copy.Tunings.empty());
  EXPECT_EQ(copy.Floorplan->Image, "hall-copy.jpg");
  EXPECT_EQ(copy.Floorplan->Square->Image, "hall-copy.original.png");
  EXPECT_EQ(copy.Floorplan->Updated, base::Time::Date(2026, 3, 2, 18, 4, 5, 0));
  EXPECT_EQ(Read("floorplans/hall-copy.jpg"), "JPEG");
  EXPECT_EQ(Read("floorplans/hall-copy.original.png"), "PNG");
  EXPECT_EQ(Mode(Path("floorplans/hall-copy.jpg")), 0640u);
  EXPECT_EQ(venues_.List()->Current, "hall") << "the copy is not put in use";

  EXPECT_EQ(venues_.Duplicate("hall", "").first.Name, "Hall (copy) 2");

  // The kept unsquared photo is missing: the photo copied before it goes too.
  std::filesystem::remove(Path("floorplans/hall.original.png"));
  auto [none, err2] = venues_.Duplicate("hall", "Third");
  EXPECT_TRUE(err2.Message().starts_with("couldn't copy the photo: ")) << err2.Message();
  EXPECT_FALSE(std::filesystem::exists(Path("floorplans/third.jpg")));
  EXPECT_FALSE(venues_.Get("third"));
}

TEST_F(Store, DuplicateOfALongName) {
  const std::string name = std::string(70, 'n') + " end";  // 74 characters
  // The made name has 75 characters, and " (copy)" takes it to 82. Cut to 74, it is the plain 70
  // letters and " end" again. Duplicating that one gives 81 characters and the same cut, so this
  // time the name is taken and gets a number.
  Made(name + "s");
  auto [copy, err] = venues_.Duplicate(venues_.List()->Venues[0].ID, "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(copy.Name, name);
  EXPECT_EQ(venues_.Duplicate(copy.ID, "").first.Name, name + " 2") << "cut to 74, then numbered";
}

// ---- Library rows ----

TEST_F(Store, LibraryRows) {
  // The four venues cover the kinds of row: in use without a plan, with a photo, drawn without a
  // photo, and a name that equals another but for its case. The uses are set up so that date, set
  // time and a missing date each decide one place in the order.
  Write("venues.json", R"({"current": "zed", "default": "bare", "venues": [
    {"id": "zed", "name": "Zed", "created": "2025-01-01T00:00:00Z"},
    {"id": "photo", "name": "beta", "floorplan": {"image": "photo.jpg", "width": 800, "height": 600,
       "scale": {"a": {"x": 0, "y": 0}, "b": {"x": 1, "y": 0}, "meters": 12.5},
       "drops": [{"id": "d1", "label": "A", "port": "A", "chain": 1, "model": "SD16", "first": 1, "last": 16,
                  "at": {"x": 0.5, "y": 0.5}},
                 {"id": "d2", "label": "B", "port": "B", "chain": 1, "model": "SD16", "first": 1, "last": 16}]}},
    {"id": "bare", "name": "Alpha", "tunings": [{"target": "flat"}],
     "floorplan": {"drops": [], "areas": [{"id": "a1", "kind": "wall", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]}],
                   "items": [{"id": "g1", "kind": "chair", "at": {"x": 0.25, "y": 0.75}}]}},
    {"id": "beta2", "name": "Beta"}],
   "uses": {
    "show:a": {"venue": "bare", "label": "A", "set": "2026-01-01T00:00:00Z"},
    "show:b": {"venue": "bare", "label": "B", "date": "2026-02-01", "set": "2026-01-01T00:00:00Z"},
    "show:c": {"venue": "bare", "label": "C", "date": "2026-02-01", "set": "2026-01-02T00:00:00Z"},
    "show:d": {"venue": "bare", "label": "D", "date": "2026-03-01", "set": "2025-01-01T00:00:00Z"}}})");
  auto rows = venues_.Library().value();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Zed", "Alpha", "beta", "Beta"}))
      << "in use first, then lower-cased names, document order among equals";

  EXPECT_EQ(base::MarshalJSON(base::Json(rows[0])).value(),
            R"({"id":"zed","name":"Zed","created":"2025-01-01T00:00:00Z","drawn":false,"photo":false,"width":2000,)"
            R"("height":1250,"scale":0,"gear":0,"boxes":0,"tunings":0,"in_use":true,"default":false,"used_by":[]})");

  const FloorplanRow& alpha = rows[1];
  EXPECT_TRUE(alpha.Default);
  EXPECT_TRUE(alpha.Drawn);
  EXPECT_EQ(alpha.Tunings, 1);
  EXPECT_EQ(alpha.Gear, 1);
  ASSERT_TRUE(alpha.Thumb);
  EXPECT_EQ(base::MarshalJSON(base::Json(*alpha.Thumb)).value(),
            R"({"areas":[{"kind":"wall","points":[{"x":0,"y":0},{"x":1,"y":0}]}],"items":[{"x":0.25,"y":0.75}]})");
  // show:d has the oldest set time but the latest date, so the date weighs more. show:c and show:b
  // share a date and are ordered by set time.
  std::vector<std::string> gigs;
  for (const Gig& g : alpha.UsedBy) gigs.push_back(g.Key);
  EXPECT_EQ(gigs, (std::vector<std::string>{"show:d", "show:c", "show:b", "show:a"}))
      << "later dates first, then the later use; undated last";

  const FloorplanRow& photo = rows[2];
  EXPECT_TRUE(photo.Photo);
  EXPECT_FALSE(photo.Thumb) << "a photo needs no outline";
  EXPECT_EQ(photo.Width, 800);
  EXPECT_EQ(photo.Scale, 12.5);
  // The plan has two drops, and d2 has no "at".
  EXPECT_EQ(photo.Boxes, 1) << "only boxes with a place";
  EXPECT_EQ(photo.Gear, 1) << "the placed box's item, from the sync";
  // The row counted one item, yet the plan in the store still has none, as the sync ran on a copy.
  EXPECT_FALSE(venues_.Get("photo")->Floorplan->Items.size()) << "the stored plan is not synced";
}

// ---- Trash ----

TEST_F(Store, DeleteAndRestoreWithUsesAndDefault) {
  Made("Main Hall");
  Made("Annex");
  EXPECT_TRUE(base::Is(venues_.Delete("main-hall").error(), ErrFloorplanInUse));
  EXPECT_EQ(venues_.Delete("nope").error().Message(), "that floorplan isn't here any more");
  // Each use also puts annex in use, so the hall has to take over again before the delete. The
  // default moves to the hall with that call and is then set back to annex, which gives the delete
  // a default to take along.
  for (const char* gig : {"show:1", "show:2", "show:3"}) ASSERT_FALSE(venues_.Use("annex", gig, gig, "", false).second);
  ASSERT_FALSE(venues_.Use("main-hall", "", "", "", true).second);
  ASSERT_FALSE(venues_.SetDefault("annex"));

  auto gigs = venues_.Delete("annex");
  ASSERT_TRUE(gigs) << gigs.error().Message();
  EXPECT_EQ(gigs->size(), 3u);
  EXPECT_TRUE(venues_.Uses().empty());
  EXPECT_EQ(venues_.DefaultID(), "");

  // Meanwhile: show:2 chooses the hall, a default is set, a venue takes the name.
  ASSERT_FALSE(venues_.Use("main-hall", "show:2", "two", "", false).second);
  ASSERT_FALSE(venues_.SetDefault("main-hall"));
  Made("ANNEX");
  // One second short of the 120 after which an entry can't be restored.
  clock_.Advance(119s);

  auto [back, err] = venues_.Restore("annex");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back.ID, "annex");
  // The venue called "ANNEX" holds the name by now, since case doesn't count, so the restored one
  // is numbered.
  EXPECT_EQ(back.Name, "Annex 2");
  auto uses = venues_.Uses();
  EXPECT_EQ(uses["show:1"].Venue, "annex");
  EXPECT_EQ(uses["show:2"].Venue, "main-hall") << "the newer choice stays";
  EXPECT_EQ(uses["show:3"].Venue, "annex");
  EXPECT_EQ(venues_.DefaultID(), "main-hall") << "a default set meanwhile stays";
  EXPECT_EQ(venues_.List()->Current, "main-hall");
  EXPECT_EQ(venues_.List()->Venues.back().ID, "annex") << "back at the end";
}

TEST_F(Store, DefaultComesBackWhenNoneWasSet) {
  Made("Hall");
  Made("Annex");
  ASSERT_FALSE(venues_.SetDefault("annex"));
  ASSERT_TRUE(venues_.Delete("annex"));
  // No default was chosen in between, so the one recorded in the trash entry is put back.
  ASSERT_FALSE(venues_.Restore("annex").second);
  EXPECT_EQ(venues_.DefaultID(), "annex");
}

TEST_F(Store, TrashTime) {
  Made("Hall");
  Made("Annex");
  Made("Loft");
  ASSERT_TRUE(venues_.Delete("annex"));
  ASSERT_TRUE(venues_.Delete("loft"));
  // Both entries are 119 seconds old now and annex can still be restored. One second later loft is
  // exactly 120 seconds old, which already counts as too late.
  clock_.Set(clock_.Now().Add(119s));
  EXPECT_FALSE(venues_.Restore("annex").second) << "119 s old";
  clock_.Set(clock_.Now().Add(1s));
  EXPECT_EQ(venues_.Restore("loft").second.Message(), "it's too late to put that floorplan back") << "120 s";
  // Answers the same for a live venue as for an expired one, because Restore looks in the trash
  // alone.
  EXPECT_EQ(venues_.Restore("hall").second.Message(), "it's too late to put that floorplan back") << "not trashed";
}

TEST_F(Store, PurgeRemovesOnlyBareUnsharedPhotos) {
  // Plan a shares one photo with the live plan and has another to itself; b's image points out of
  // the folder; c has a photo of its own.
  Write("venues.json", R"({"current": "keep", "venues": [
    {"id": "keep", "name": "Keep", "floorplan": {"image": "shared.jpg", "drops": []}},
    {"id": "a", "name": "A", "floorplan": {"image": "shared.jpg", "drops": [],
       "square": {"corners": [], "w": 1, "d": 1, "image": "a.original.jpg", "type": "", "width": 1, "height": 1}}},
    {"id": "b", "name": "B", "floorplan": {"image": "../b.jpg", "drops": []}},
    {"id": "c", "name": "C", "floorplan": {"image": "c.jpg", "drops": []}}]})");
  // The file b.jpg is put one folder above floorplans, exactly where "../b.jpg" leads, so a
  // careless removal would be noticed.
  for (const char* f : {"floorplans/shared.jpg", "floorplans/a.original.jpg", "b.jpg", "floorplans/c.jpg"}) {
    Write(f, "x");
  }
  ASSERT_TRUE(venues_.Delete("a"));
  ASSERT_TRUE(venues_.Delete("b"));
  clock_.Set(clock_.Now().Add(120s));
  // At 120 seconds the listing itself drops both entries; the purge timer is not needed for this.
  ASSERT_TRUE(venues_.Library());
  EXPECT_FALSE(Doc().contains("trash")) << "the listing purges and writes";
  EXPECT_TRUE(std::filesystem::exists(Path("floorplans/shared.jpg"))) << "still the photo of a live plan";
  EXPECT_FALSE(std::filesystem::exists(Path("floorplans/a.original.jpg")));
  EXPECT_TRUE(std::filesystem::exists(Path("b.jpg"))) << "a name with a folder part is never removed";

  ASSERT_FALSE(venues_.Discard("c"));
  EXPECT_FALSE(std::filesystem::exists(Path("floorplans/c.jpg")));
  // Leaving the plan in use alone is no error, and neither is an ID that doesn't exist.
  EXPECT_FALSE(venues_.Discard("keep")) << "the plan in use stays";
  EXPECT_FALSE(venues_.Discard("nope"));
  EXPECT_TRUE(venues_.Get("keep"));
}

// The purge timer runs on the store's clock, 121 s after a delete.
TEST_F(Store, PurgeTimer) {
  Made("Hall");
  Made("Annex");
  ASSERT_TRUE(venues_.Delete("annex"));
  // Waits until the timer thread is asleep on its deadline. Moving the clock earlier would leave
  // it open what the check at 120 seconds has seen.
  ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(121s));
  clock_.Advance(120s);
  EXPECT_TRUE(Doc().contains("trash")) << "not yet";
  clock_.Advance(1s);
  // The thread goes back to its day-long idle wait only after purge has returned. Seeing that wait
  // means the file is already written, so it can be read without a race.
  ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(24h)) << "the timer purged and waits again";
  EXPECT_FALSE(Doc().contains("trash"));
}

// A run that ends while a purge is pending stops the timer with the store;
// the next run's store purges at its first listing.
TEST_F(Store, RestartDuringAPendingPurge) {
  {
    // A second store on the same file and clock, which ends with this block while its purge is
    // still to come. The fixture's own store has deleted nothing and so has no timer thread.
    Venues first;
    first.File = venues_.File;
    first.clock = &clock_;
    ASSERT_FALSE(first.Create("Hall").second);
    ASSERT_FALSE(first.Create("Annex").second);
    ASSERT_TRUE(first.Delete("annex"));
    // Makes sure the thread is really waiting when the store goes, so that its end during a wait
    // is what gets tested.
    ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(121s));
  }
  EXPECT_EQ(clock_.Waiters(), 0u) << "the timer went with its store";
  // Time passes the deadline with no store left to act on it, so the entry stays in the file until
  // the listing below.
  clock_.Advance(121s);
  EXPECT_TRUE(Doc().contains("trash"));
  ASSERT_TRUE(venues_.Library());
  EXPECT_FALSE(Doc().contains("trash"));
}

// ---- Uses and the default ----

TEST_F(Store, UseAndUndo) {
  Made("Hall");
  Made("Annex");
  auto [plain, err] = venues_.Use("annex", "", "", "", false);
  ASSERT_FALSE(err);
  // The state holds what was in use before the call, not after it. Without a gig the "gig" and
  // "had" keys are left out.
  EXPECT_EQ(base::MarshalJSON(base::Json(plain)).value(), R"({"current":"hall","default":""})");
  EXPECT_TRUE(venues_.Uses().empty());
  EXPECT_EQ(venues_.Use("gone", "show:1", "", "", false).second.Message(), "that floorplan isn't here any more");

  auto [first, e1] = venues_.Use("hall", "show:1", "Friday", "2026-03-06", false);
  ASSERT_FALSE(e1);
  // The gig already has the hall, so the state has to carry that use in full for the undo to put
  // it back.
  auto [second, e2] = venues_.Use("annex", "show:1", "Friday", "2026-03-06", true);
  ASSERT_FALSE(e2);
  ASSERT_TRUE(second.Had);
  EXPECT_EQ(second.Had->Venue, "hall");
  EXPECT_EQ(base::MarshalJSON(base::Json(second)).value(),
            R"({"current":"hall","gig":"show:1","had":{"venue":"hall","label":"Friday","date":"2026-03-06",)"
            R"("set":"2026-03-02T18:04:05Z"},"default":""})");
  ASSERT_FALSE(venues_.UndoUse(second));
  EXPECT_EQ(venues_.Uses()["show:1"].Venue, "hall");
  EXPECT_EQ(venues_.List()->Current, "hall");
  EXPECT_EQ(venues_.DefaultID(), "");
  // The first use found nothing stored for the gig, so its undo erases the entry instead of
  // restoring one.
  ASSERT_FALSE(venues_.UndoUse(first));
  EXPECT_TRUE(venues_.Uses().empty());

  EXPECT_FALSE(venues_.UndoUse(UseState{}));
  EXPECT_EQ(venues_.List()->Current, "") << "an empty current leaves none in use";
  EXPECT_EQ(venues_.UndoUse(UseState{.Current = "gone"}).Message(),
            "the floorplan that was in use isn't here any more");

  ASSERT_FALSE(venues_.SetDefault("hall"));
  ASSERT_FALSE(venues_.Use("hall", "", "", "", false).second);
  ASSERT_TRUE(venues_.Delete("annex"));
  // annex is in the trash by now. The undo still succeeds for the current venue and just passes
  // over the default.
  ASSERT_FALSE(venues_.UndoUse(UseState{.Current = "hall", .Default = "annex"}));
  EXPECT_EQ(venues_.DefaultID(), "hall") << "a default that is gone is not put back";
  EXPECT_EQ(venues_.SetDefault("annex").Message(), "that floorplan isn't here any more");
  ASSERT_FALSE(venues_.SetDefault(""));
  EXPECT_EQ(venues_.DefaultID(), "");
}

TEST_F(Store, UsesStayAtTwoHundred) {
  Made("Hall");
  for (int i = 0; i < 200; ++i) {
    ASSERT_FALSE(venues_.Use("hall", "show:" + std::to_string(i), "", "", false).second);
    // Spreads the uses over different seconds. Set times are kept in whole seconds, so without
    // this they would be equal and the key would decide which one goes.
    clock_.Advance(1s);
  }
  ASSERT_FALSE(venues_.Use("hall", "show:new", "", "", false).second);
  auto uses = venues_.Uses();
  EXPECT_EQ(uses.size(), 200u);
  EXPECT_FALSE(uses.contains("show:0")) << "the oldest went";

  // Undos hand back uses from the page: they are held to the limit too.
  for (int i = 0; i < 5; ++i) {
    clock_.Advance(1s);
    // Builds the state by hand, with a gig the store hasn't seen, as a page could send it. Being
    // the newest uses, these stay and push out older ones.
    UseState state{.Current = "hall",
                   .Gig = "undo:" + std::to_string(i),
                   .Had = GigUse{.Venue = "hall", .Label = "x", .Set = clock_.Now().UTC()}};
    ASSERT_FALSE(venues_.UndoUse(state));
  }
  EXPECT_EQ(venues_.Uses().size(), 200u);
  EXPECT_TRUE(venues_.Uses().contains("undo:4"));

  // Uses put back by a restore are held to it as well.
  Made("Annex");
  // Takes the limit's last place from an older use. The delete then frees one, leaving 199,
  // show:newer fills it again, and the restore brings the 201st, so one has to go.
  ASSERT_FALSE(venues_.Use("annex", "annex:1", "", "", false).second);
  ASSERT_FALSE(venues_.Use("hall", "", "", "", false).second);
  ASSERT_TRUE(venues_.Delete("annex"));
  ASSERT_FALSE(venues_.Use("hall", "show:newer", "", "", false).second);
  ASSERT_FALSE(venues_.Restore("annex").second);
  EXPECT_EQ(venues_.Uses().size(), 200u);
}

TEST_F(Store, DefaultIDNamesALiveFloorplan) {
  // A file written by hand may name a default that isn't in the list; the store must not pass such
  // an ID on.
  Write("venues.json", R"({"current": "", "default": "gone", "venues": [{"id": "a", "name": "A"}]})");
  EXPECT_EQ(venues_.DefaultID(), "");
  EXPECT_FALSE(venues_.Get("A")) << "ids compare with case";
  EXPECT_TRUE(venues_.Get("a"));
}

}  // namespace
}  // namespace tovanel::stage::floor
