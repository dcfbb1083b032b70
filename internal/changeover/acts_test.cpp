// The acts' list and the night's date and place saved at the version a page
// read them at.

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/listsave.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/night.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::changeover {
namespace {

// Gives each test a store in its own temporary folder and a Night built on that store alone.
class ActsAt : public testkit::TempDirTest {
 protected:
  ActsAt() { store.File = dir + "/night/lineup.json"; }
  std::string File() const { return *base::ReadFile(store.File); }
  // Computed from the store's present acts, the way a page would get the version it sends back.
  static std::string ActsNow(Store& s) { return base::ListVersion(ActsJSON(s.Get().first)); }
  // The night over a line-up store alone: the acts' edits need nothing else.
  static Night NightOver(Store& s) { return Night({.Lineup = std::shared_ptr<Store>(std::shared_ptr<Store>(), &s)}); }
  // Must stay declared before the night, which is built from it and points to it without owning
  // it. The file path set in the constructor still reaches the night, since both use this same
  // object.
  Store store;
  Night night = NightOver(store);
};

// Runs four edits in three ways each, twelve cases: at the version read and with no version the
// edit is written, and at an older one it is refused with the file unchanged.
TEST_F(ActsAt, EditsAtTheVersionRead) {
  enum Op { kPut, kRemove, kMove, kDay };
  struct Case {
    std::string name;
    Op op;
    bool current, none, written;
  };
  std::vector<Case> cases;
  for (auto [op, word] : std::vector<std::pair<Op, std::string>>{{kPut, "put"}, {kRemove, "remove"}, {kMove, "move"},
                                                                  {kDay, "day"}}) {
    cases.push_back({word + ", version read", op, true, false, true});
    cases.push_back({word + ", no version", op, false, true, true});
    cases.push_back({word + ", older read", op, false, false, false});
  }
  for (const Case& c : cases) {
    Store store;
    // Each case gets a file of its own, named by its index, so one case's edits don't show in the
    // next.
    store.File = dir + "/night/" + std::to_string(&c - cases.data()) + ".json";
    const Night night = NightOver(store);
    auto File = [&] { return *base::ReadFile(store.File); };
    auto [l0, first, e0] = store.PutAct({.Name = "Juniper Lane", .Band = "/bands/x.yaml"});
    ASSERT_FALSE(e0) << e0.Message();
    // The second act gives the move down by one place somewhere to go.
    ASSERT_FALSE(std::get<2>(store.PutAct({.Name = "Second Act", .Band = "/bands/y.yaml"}))) << c.name;
    ASSERT_FALSE(night.SetDay("2026-09-30", "Tent", std::nullopt)) << c.name;
    const std::string acts = ActsNow(store), day = DayVersion("2026-09-30", "Tent");
    std::optional<std::string> version = c.op == kDay ? day : acts;
    // Stands for an older read: a day with another date, or the version of a null list, neither of
    // which matches what is stored.
    if (!c.current) version = c.op == kDay ? DayVersion("2026-09-29", "Tent") : base::ListVersion(nullptr);
    if (c.none) version.reset();
    const std::string was = File();
    base::Error err;
    switch (c.op) {
      case kPut:
        // The id of a stored act makes this an edit of that act, and the added note makes the file
        // differ.
        err = night.PutAct({.ID = first.ID, .Name = "Juniper Lane", .Notes = "late"}, version);
        break;
      case kRemove:
        err = night.RemoveAct(first.ID, version);
        break;
      case kMove:
        err = night.MoveAct(first.ID, 1, version);
        break;
      case kDay:
        err = night.SetDay("2026-10-01", "Barn", version);
        break;
    }
    if (c.written) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_NE(File(), was) << c.name;
      continue;
    }
    EXPECT_TRUE(base::Is(err, c.op == kDay ? ErrNightStale : ErrActsStale)) << c.name << ": " << err.Message();
    // The refusal must also carry the present version, not only say that the old one is stale.
    const base::StaleSave* stale = base::As<base::StaleSave>(err);
    ASSERT_NE(stale, nullptr) << c.name;
    EXPECT_EQ(stale->Now, c.op == kDay ? day : acts) << c.name;
    EXPECT_EQ(File(), was) << c.name;
  }
}

TEST_F(ActsAt, AMoveOfTwoPlacesIsRefusedBeforeTheVersion) {
  auto [l, act, err] = store.PutAct({.Name = "Juniper Lane"});
  ASSERT_FALSE(err) << err.Message();
  // This version is stale as well, so getting the message about places shows that the step is
  // checked first.
  base::Error moved = night.MoveAct(act.ID, 2, "0123456789abcdef");
  EXPECT_EQ(moved.Message(), "move an act up or down one place");
}

// Two threads edit from the same read. Whichever lands first changes the version, so the other
// must be refused.
TEST_F(ActsAt, TwoEditsAtOneVersionOneLands) {
  auto [l, act, err] = store.PutAct({.Name = "Juniper Lane"});
  ASSERT_FALSE(err) << err.Message();
  const std::string read = ActsNow(store);
  std::vector<base::Error> errs(2);
  {
    // The latch lets both threads go together. Both join at the end of this block, so the errors
    // are complete when they are read below.
    std::latch start(2);
    std::jthread put([&] {
      start.arrive_and_wait();
      errs[0] = night.PutAct({.ID = act.ID, .Name = "Juniper Lane", .Notes = "first"}, read);
    });
    std::jthread remove([&] {
      start.arrive_and_wait();
      errs[1] = night.RemoveAct(act.ID, read);
    });
  }
  ASSERT_NE(static_cast<bool>(errs[0]), static_cast<bool>(errs[1])) << errs[0].Message() << errs[1].Message();
  EXPECT_TRUE(base::Is(errs[0] ? errs[0] : errs[1], ErrActsStale));
  // A second store on the same file checks what was written, not what the first store holds in
  // memory.
  Store fresh;
  fresh.File = store.File;
  auto [now, read_err] = fresh.Get();
  ASSERT_FALSE(read_err) << read_err.Message();
  // If the put was refused, the removal landed and no act is left; otherwise the edited act is
  // still there.
  EXPECT_EQ(now.Acts.size(), errs[0] ? 0u : 1u);
}

}  // namespace
}  // namespace tovanel::changeover
