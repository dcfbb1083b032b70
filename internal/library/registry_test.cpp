/*
 * Runs the built-in registry against a real submissions file and checks its answers, its error
 * texts and the file it leaves behind. The fixture gives each test a fresh directory and a
 * registry from NewMock; tests that need known neighbours swap in their own catalogue, and the one
 * on receipts sets a fake clock. The last test needs no registry: it pins the receipt's JSON,
 * which is also the format of the file.
 */
#include "internal/library/registry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/library/catalog.h"

namespace tovanel::library {
namespace {

namespace fs = std::filesystem;

// A featured player (not support).
Member Featured(std::string name, std::vector<std::string> plays) {
  Member m;
  m.Name = std::move(name);
  m.Plays = std::move(plays);
  return m;
}

Entry Act(std::string id, std::string band, std::string lineup, std::vector<Member> members) {
  Entry e;
  e.ID = std::move(id);
  e.Band = std::move(band);
  e.Lineup = std::move(lineup);
  e.Members = std::move(members);
  return e;
}

// The guitarist also has "lead-vocal", which is why the expected combo begins with "singing
// guitarist".
std::vector<Member> Trio() { return {Featured("G", {"guitar", "lead-vocal"}), Featured("B", {"bass"}), Featured("D", {"drums"})}; }

class MockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "registry-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable string that ends in them.
    // The submissions file itself doesn't exist yet, so a test's first Submit also covers Load's
    // missing-file path.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/library-submissions.json";
    auto m = NewMock(file_);
    ASSERT_TRUE(m) << m.error().Message();
    mock_ = *m;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Submission Sub(std::string band, std::vector<Member> members) {
    Submission s;
    // Id and lineup stay empty: Submit requires only the band name and members, and makes the
    // receipt's id itself.
    s.Entry = Act("", std::move(band), "", std::move(members));
    return s;
  }

  std::string dir_;
  std::string file_;
  std::shared_ptr<Mock> mock_;
};

TEST_F(MockTest, BuiltInCatalogListedBySize) {
  EXPECT_EQ(mock_->Source(), "built-in catalog (not synced: set up tovanel.app in Settings to sync it)");
  auto list = mock_->List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), Catalog().Entries.size());
  // Compares neighbours only, so the test holds whatever the built-in catalogue contains.
  for (size_t i = 1; i < list->size(); ++i) EXPECT_LE((*list)[i - 1].Size, (*list)[i].Size);

  // Given as c, a, b with sizes 2, 1, 1. The expected a, b, c shows both the order by size and
  // that a and b keep their catalogue order.
  mock_->SetCatalog({Act("c", "C", "", {Featured("a", {"bass"}), Featured("b", {"keys"})}), Act("a", "A", "", {Featured("a", {"bass"})}),
                     Act("b", "B", "", {Featured("a", {"keys"})})});
  list = mock_->List();
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.Entry.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));

  auto got = mock_->Get("b");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Band, "B");
  // Ids are matched exactly, so a capital "B" must not find "b".
  auto missing = mock_->Get("B");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound));
  EXPECT_EQ(missing.error().Message(), "\"B\": not in the talent library");
}

TEST_F(MockTest, SubmitChecks) {
  std::vector<Member> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(Featured("P" + std::to_string(i), {"handheld-mic"}));
  std::vector<Member> seventeen = sixteen;
  seventeen.push_back(Featured("P16", {"handheld-mic"}));
  struct Case {
    Submission s;
    std::string want;  // "" = accepted
  };
  // Sixteen and seventeen members sit on either side of kMaxSubmittedMembers. The kazoo passes the
  // name and size checks and fails only in the trial build, so its message carries Submit's prefix
  // and then the builder's own text.
  const Case cases[] = {
      {Sub("   ", Trio()), "a submission needs a band name and its members"},
      {Sub("X", {}), "a submission needs a band name and its members"},
      {Sub("X", seventeen), "the library takes bands of up to 16"},
      {Sub("X", sixteen), ""},
      {Sub("X", {Featured("A", {"kazoo"})}),
       "that band file can't be rebuilt from its lineup: A: \"kazoo\" isn't an instrument the library knows"},
  };
  for (const auto& c : cases) {
    auto got = mock_->Submit(c.s);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

TEST_F(MockTest, ReceiptsAreKeptOldestFirst) {
  // The extra 123456789 nanoseconds must show up in the id and be cut from Submitted, which keeps
  // whole seconds.
  base::FakeClock clock(base::Time::FromUnix(1767225600, 123456789));
  mock_->clock = &clock;
  auto a = mock_->Submit(Sub(" Trio ", Trio()));
  ASSERT_TRUE(a) << a.error().Message();
  // One nanosecond is enough for a new id, while both receipts still carry the same Submitted
  // second.
  clock.Advance(std::chrono::nanoseconds(1));
  auto b = mock_->Submit(Sub(" Trio ", Trio()));
  ASSERT_TRUE(b);
  EXPECT_EQ(a->ID, "sub-1767225600123456789");
  EXPECT_EQ(b->ID, "sub-1767225600123456790");
  EXPECT_EQ(a->Band, " Trio ");
  EXPECT_EQ(a->Size, 3);
  EXPECT_EQ(a->Combo, "singing guitarist, bass, drums");
  EXPECT_EQ(a->Status, "waiting for review");
  EXPECT_EQ(a->Submitted.FormatRFC3339(), "2026-01-01T00:00:00Z");

  auto list = mock_->Submissions();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Whole receipts are compared, so a field lost on the way through the file would fail here.
  EXPECT_EQ((*list)[0], *a);
  EXPECT_EQ((*list)[1], *b);

  // Written whole through a temporary file, readable only by the group.
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file-type bits and leaves the permissions, which must be the 0640 that
  // Store passes.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(file_ + ".tmp"));
  auto text = base::ReadFile(file_);
  ASSERT_TRUE(text);
  // A JSON array indented by two spaces, as Store asks of MarshalJSONIndent.
  EXPECT_EQ(text->substr(0, 6), "[\n  {\n");

  // The first receipt must keep its status, since SetStatus rewrites the whole list to change one.
  mock_->SetStatus(b->ID, "kept here");
  list = mock_->Submissions();
  EXPECT_EQ((*list)[0].Status, "waiting for review");
  EXPECT_EQ((*list)[1].Status, "kept here");
}

TEST_F(MockTest, ComparedWithTheCatalogue) {
  std::vector<Entry> cat;
  // Five acts with the same trio are more than the three names LikeActs spells out, so the "2
  // more" ending gets used.
  for (const char* band : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) {
    cat.push_back(Act(band, band, "", Trio()));
  }
  // One band under two line-ups, neither of which matches the guitar submitted later, so the two
  // comparisons in Submit give different results.
  cat.push_back(Act("foxes-1", "The Foxes", "1990s", {Featured("A", {"bass"})}));
  cat.push_back(Act("foxes-2", "The Foxes", "2020s", {Featured("A", {"keys"})}));
  cat.push_back(Act("alpha-again", "Alpha", "", Trio()));  // a like act named twice counts once
  mock_->SetCatalog(cat);

  auto five = mock_->Submit(Sub("Zulu", Trio()));
  ASSERT_TRUE(five);
  EXPECT_EQ(five->SameLineupAs, "Alpha, Bravo, Charlie, 2 more");
  EXPECT_TRUE(five->InLibrary.empty());

  auto same = mock_->Submit(Sub("delta!", Trio()));
  ASSERT_TRUE(same);
  // Delta is fourth in the catalogue but moves to the front because "delta!" has the same slug.
  // Alpha and Bravo follow, leaving Charlie and Echo as the "2 more".
  EXPECT_EQ(same->SameLineupAs, "Delta, Alpha, Bravo, 2 more");
  // One empty string and not an empty list: the Delta entry was found, and its Lineup is "".
  EXPECT_EQ(same->InLibrary, std::vector<std::string>{""});

  auto foxes = mock_->Submit(Sub("the foxes", {Featured("A", {"guitar"})}));
  ASSERT_TRUE(foxes);
  EXPECT_EQ(foxes->SameLineupAs, "");
  EXPECT_EQ(foxes->InLibrary, (std::vector<std::string>{"1990s", "2020s"}));
}

TEST_F(MockTest, AnUnreadableFileFailsAndStaysAsItWas) {
  // WriteFileAtomic returns an error that is false on success, so ASSERT_FALSE means the write
  // worked.
  ASSERT_FALSE(base::WriteFileAtomic(file_, "{not json", 0640));
  auto list = mock_->Submissions();
  ASSERT_FALSE(list);
  // rfind from position 0 can match only at the start, so this checks that the message begins with
  // the path.
  EXPECT_EQ(list.error().Message().rfind(file_ + ": ", 0), 0u) << list.error().Message();
  EXPECT_FALSE(mock_->Submit(Sub("Trio", Trio())));
  // SetStatus reports nothing, so the unchanged file below is the proof that it gave up before
  // writing.
  mock_->SetStatus("sub-1", "x");
  EXPECT_EQ(*base::ReadFile(file_), "{not json");
}

TEST(Receipt, JSONRoundTripLeavesOutWhatIsUnset) {
  Receipt r{.ID = "sub-1",
            .Band = "Duo",
            .Size = 2,
            .Combo = "fiddle, bass",
            .Status = "pending",
            .Submitted = base::Time::FromUnix(1767225600)};
  r.Submission.Entry.ID = "duo";
  // The exact text pins the key order as well, and shows that same_lineup_as, in_library, file,
  // note and by are left out while empty; the entry's own empty fields stay.
  EXPECT_EQ(base::Json(r).dump(),
            R"({"id":"sub-1","band":"Duo","size":2,"combo":"fiddle, bass","status":"pending",)"
            R"("submitted":"2026-01-01T00:00:00Z","submission":{"entry":{"id":"duo","band":"","lineup":"",)"
            R"("genre":"","members":[]}}})");
  r.SameLineupAs = "trio";
  r.InLibrary = {"duo-2020"};
  r.Submission.File = "duo.band";
  r.Submission.Note = "new drummer";
  r.Submission.By = "ann";
  base::Json j = r;
  EXPECT_EQ(j["submission"].dump(),
            R"({"entry":{"id":"duo","band":"","lineup":"","genre":"","members":[]},"file":"duo.band",)"
            R"("note":"new drummer","by":"ann"})");
  // With the optional fields now set, reading the JSON back must give an equal receipt.
  EXPECT_EQ(j.get<Receipt>(), r);
}

}  // namespace
}  // namespace tovanel::library
