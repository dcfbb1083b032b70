/*
 * Runs the Consoles store against a real consoles.json in a temporary folder, with a fake clock
 * that the tests advance themselves. They look at both sides, what the store answers and what the
 * file holds, since the two must agree after a save, a failed save and a replaced file.
 */
#include "internal/stage/consoles.h"
#include "internal/stage/stores_internal.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage {
namespace {

using namespace std::chrono_literals;

class ConsoleStore : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    store_.File = Path("consoles.json");
    store_.clock = &clock_;
  }
  std::string File() { return base::ReadFile(store_.File).value_or("<missing>"); }

  // The quarter second is there to be dropped: LastSeen must come back as 18:04:05 exactly.
  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 250000000)};
  Consoles store_;
};

TEST_F(ConsoleStore, RememberWritesOnChangeOrHourly) {
  EXPECT_FALSE(store_.Get("WING 1").second);
  EXPECT_TRUE(store_.All().empty());
  ASSERT_FALSE(store_.Remember("WING 1", "10.0.0.5", "WING", "", "hw"));
  EXPECT_FALSE(std::filesystem::exists(store_.File)) << "no model: nothing";

  ASSERT_FALSE(store_.Remember("WING 1", "10.0.0.5", "WING", "wing-rack", "hw"));
  auto [rec, ok] = store_.Get("WING 1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(rec.FirstSeen, rec.LastSeen);
  EXPECT_EQ(rec.LastSeen, base::Time::Date(2026, 3, 2, 18, 4, 5, 0)) << "whole seconds";

  // Times count from the last write: 10 minutes with nothing changed writes nothing, a new host
  // writes at once, and 61 minutes after that the same values are written again.
  struct Step {
    base::Duration after;
    const char* host;
    bool writes;
  } steps[] = {{10min, "10.0.0.5", false}, {1min, "10.0.0.6", true}, {61min, "10.0.0.6", true}};
  for (const auto& s : steps) {
    clock_.Advance(s.after);
    const auto before = VersionOf(store_.File);
    ASSERT_FALSE(store_.Remember("WING 1", s.host, "WING", "wing-rack", "hw"));
    EXPECT_EQ(VersionOf(store_.File) != before, s.writes) << s.host;
  }
}

TEST_F(ConsoleStore, UpdateAndTheFile) {
  EXPECT_EQ(store_.Update("", nullptr).second.Message(), "the console hasn't said who it is yet");
  EXPECT_FALSE(std::filesystem::exists(store_.File));
  auto [rec, err] = store_.Update("b 2", [](ConsoleRecord&) {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(rec.Identity, "b 2");
  ASSERT_FALSE(store_.Update("a 1", [](ConsoleRecord& r) { r.Floorplan = "hall"; }).second);
  // Records come out in key order, not in the order they were made, and empty optional fields are
  // left out. Update doesn't set LastSeen by itself, so last_seen is missing too.
  EXPECT_EQ(File(),
            "{\n"
            "  \"a 1\": {\n"
            "    \"identity\": \"a 1\",\n"
            "    \"first_seen\": \"2026-03-02T18:04:05Z\",\n"
            "    \"floorplan\": \"hall\"\n"
            "  },\n"
            "  \"b 2\": {\n"
            "    \"identity\": \"b 2\",\n"
            "    \"first_seen\": \"2026-03-02T18:04:05Z\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(Mode(store_.File), 0640u);
}

TEST_F(ConsoleStore, BrokenFileIsLeftAlone) {
  Write("consoles.json", "not json");
  // Both must return the load error; a write here would replace the unreadable file with one
  // holding a single record.
  EXPECT_TRUE(store_.Update("a", nullptr).second);
  EXPECT_TRUE(store_.Remember("a", "h", "n", "m", "hw"));
  EXPECT_FALSE(store_.Get("a").second);
  EXPECT_EQ(File(), "not json");
}

// The setup bundle's restore replaces consoles.json under a running store.
TEST_F(ConsoleStore, RestoredFileSurvivesTheNextChange) {
  // This gives the store records in memory, so the next Update has to notice that the file on disk
  // is no longer the one it wrote.
  ASSERT_FALSE(store_.Update("old", nullptr).second);
  Write("consoles.json", R"({"restored": {"identity": "restored", "first_seen": "2025-01-01T00:00:00Z"}})");
  ASSERT_FALSE(store_.Update("new", nullptr).second);
  auto doc = base::ParseJSON(File()).value();
  EXPECT_TRUE(doc.contains("restored"));
  EXPECT_TRUE(doc.contains("new"));
  EXPECT_FALSE(doc.contains("old"));
}

TEST_F(ConsoleStore, FailedSaveKeepsNothing) {
  ASSERT_FALSE(store_.Update("WING 1", [](ConsoleRecord& r) { r.Floorplan = "club"; }).second);
  const std::string before = File();
  // The temporary file's place taken: the write fails after a good read.
  ASSERT_TRUE(std::filesystem::create_directory(store_.File + ".tmp"));
  // WING 1 exists already and WING 2 doesn't: a failed save must undo both a changed record and a
  // new one.
  EXPECT_TRUE(store_.Update("WING 1", [](ConsoleRecord& r) { r.Floorplan = "barn"; }).second);
  EXPECT_TRUE(store_.Update("WING 2", [](ConsoleRecord& r) { r.Floorplan = "barn"; }).second);
  EXPECT_EQ(store_.Get("WING 1").first.Floorplan, "club");
  EXPECT_FALSE(store_.Get("WING 2").second);
  EXPECT_EQ(File(), before);
}

TEST_F(ConsoleStore, LastKnown) {
  auto seen = [&](const char* id, const char* host, const char* model, base::Duration ago) {
    ASSERT_FALSE(store_
                     .Update(id,
                             [&](ConsoleRecord& r) {
                               r.Host = host;
                               r.Model = model;
                               r.LastSeen = clock_.Now().UTC().Add(-ago);
                             })
                     .second);
  };
  EXPECT_FALSE(store_.LastKnown("10.0.0.5").second);
  // The older sighting at the asked host must beat the newer one elsewhere, and nomodel, the
  // newest at that host, must not count.
  seen("here", "10.0.0.5", "wing", 24h);
  seen("elsewhere", "10.0.0.9", "wing", 1min);
  seen("nomodel", "10.0.0.5", "", 0s);
  EXPECT_EQ(store_.LastKnown("10.0.0.5").first.Identity, "here");
  // No record has this host, so the latest sighting with a model is the answer.
  EXPECT_EQ(store_.LastKnown("10.0.0.7").first.Identity, "elsewhere");
}

}  // namespace
}  // namespace tovanel::stage
