// The unplug memory: its keys, its size and the undo of an action without
// a journal entry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/stage/devices/devices.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {
namespace {

// Exercises the memo store on a bare Service, through rememberUnplug, UndoDevice and putPlan, with
// no journal taking part. The helper's memos hold just a port and an after event, so undoing one
// leaves the band file and floorplan alone and clears the port's event. Passing 0 draws the next
// negative key, while another id is used as the key itself.
UnplugMemo memoOfPort(const std::string& port, const std::string& step) {
  return UnplugMemo{.Port = port, .EvAfter = DeviceEvent{.Port = port, .Step = step}};
}

TEST(UnplugMemory, NegativeKeysAreUsedOnce) {
  Service svc;
  EXPECT_EQ(rememberUnplug(svc, 0, memoOfPort("A", "ask")), -1);
  EXPECT_EQ(rememberUnplug(svc, 0, memoOfPort("B", "ask")), -2);
  EXPECT_EQ(rememberUnplug(svc, 7, memoOfPort("C", "ask")), 7);

  DeviceStoreOf(svc).setEvent("A", DeviceEvent{.Port = "A", .Step = "ask"});
  EXPECT_FALSE(UndoDevice(svc, {}, -1));
  EXPECT_FALSE(DeviceStoreOf(svc).deviceEvent("A")) << "a before side without an event removes the port's";
  EXPECT_EQ(UndoDevice(svc, {}, -1).Message(),
            "there's nothing to put back: the change was made before Tovanel last started, or it was already put back");
  // The counter is lowered before it is used, so 0 is never handed out as a key.
  EXPECT_EQ(UndoDevice(svc, {}, 0), ErrNothingToPutBack);
}

// Ten negative and ten positive keys fill the memory. Adding -11 makes twenty-one, and -1 goes
// because its absolute value is the smallest; -2 still being there shows that one memo was
// dropped.
TEST(UnplugMemory, TheTwentyFirstPushesOutTheNearestZero) {
  Service svc;
  for (int i = 0; i < 10; ++i) rememberUnplug(svc, 0, memoOfPort("A", "ask"));  // -1 .. -10
  for (int64_t id = 101; id <= 110; ++id) rememberUnplug(svc, id, memoOfPort("A", "ask"));
  EXPECT_EQ(rememberUnplug(svc, 0, memoOfPort("A", "ask")), -11);
  EXPECT_EQ(UndoDevice(svc, {}, -1), ErrNothingToPutBack) << "pushed out";
  EXPECT_FALSE(UndoDevice(svc, {}, -2));
  EXPECT_FALSE(UndoDevice(svc, {}, -11));
}

TEST(UnplugMemory, PuttingBackRecordsAndDroppingThemAgain) {
  Service svc;
  DeviceStore& store = DeviceStoreOf(svc);
  const unplug::GoneRecord drums{.Port = "B", .Label = "Drums", .Model = "SD8"};
  const UnplugMemo memo{.Port = "B",
                        .EvBefore = DeviceEvent{.Port = "B", .Step = "ask"},
                        .Records = {drums},
                        .DropRecs = {"Drums"}};
  ASSERT_FALSE(putPlan(svc, true, memo));
  EXPECT_EQ(store.recordsFor("B"), std::vector<unplug::GoneRecord>{drums});
  EXPECT_EQ(store.deviceEvent("B")->Step, "ask");
  // Going forward uses the after side: EvAfter is empty, so the event is cleared, and the record
  // is dropped by its label.
  ASSERT_FALSE(putPlan(svc, false, memo));
  EXPECT_TRUE(store.recordsFor("B").empty());
  EXPECT_FALSE(store.deviceEvent("B"));
}

TEST(UnplugMemory, ABandFileThatCantBeSavedStopsBeforeTheEvent) {
  Service svc;  // no band file set: the save is refused
  DeviceStoreOf(svc).setEvent("A", DeviceEvent{.Port = "A", .Step = "ask"});
  // A BandBefore that is set, even to an empty file, makes putPlan try the save, and its error
  // returns before the event is touched.
  const UnplugMemo memo{.Port = "A", .BandBefore = band::File{}};
  EXPECT_EQ(putPlan(svc, true, memo), ErrNoBandFile);
  EXPECT_EQ(DeviceStoreOf(svc).deviceEvent("A")->Step, "ask");
}

}  // namespace
}  // namespace tovanel::stage::devices
