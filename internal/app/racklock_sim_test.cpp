// The rack lock of a core on the console simulator when macros.json can't
// be written (a folder stands where its replacement goes): the switch is
// refused in words a person can act on, the engine's path and the system's
// words kept out of them, and the rack stays as it was.

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/app/simcore_test.h"
#include "internal/base/stop.h"
#include "internal/stage/service.h"

namespace tovanel::app {
namespace {

class RackLockOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    ASSERT_NO_FATAL_FAILURE(StartCore());
    ASSERT_TRUE(core->LockRack && core->Stage && core->Stage->RackLocked);
  }
};

TEST_F(RackLockOnTheSimulator, ASwitchTheFileCannotKeepSaysWhatToDoAndLeavesTheRack) {
  struct Case {
    const char* name;
    bool on;
    const char* words;
  };
  const Case cases[] = {
      {"locking an open rack", true,
       "Show mode couldn't be saved, as macros.json in the data folder can't be written: check that folder's disk "
       "and permissions, then turn Lock the rack on in Show Control"},
      {"opening a locked rack", false,
       "Show mode couldn't be saved, as macros.json in the data folder can't be written: check that folder's disk "
       "and permissions, then turn Lock the rack off in Show Control"},
  };
  const std::filesystem::path blocked = tmp.Path("macros.json.tmp");
  for (const Case& k : cases) {
    // The rack starts where the switch would take it from.
    ASSERT_FALSE(core->LockRack(!k.on)) << k.name;
    ASSERT_TRUE(std::filesystem::create_directory(blocked)) << k.name;
    base::Error err = core->LockRack(k.on);
    std::filesystem::remove(blocked);
    ASSERT_TRUE(err) << k.name << ": a switch the file didn't take is called kept";
    EXPECT_EQ(err.Message(), k.words) << k.name;
    for (const std::string& raw : {tmp.Dir(), base::ErrnoText(EEXIST), base::ErrnoText(EISDIR)}) {
      EXPECT_EQ(err.Message().find(raw), std::string::npos) << k.name << " says " << raw;
    }
    EXPECT_FALSE(base::IsDiskFull(err)) << k.name;
    EXPECT_EQ(core->Stage->RackLocked(), !k.on) << k.name;
  }
}

}  // namespace
}  // namespace tovanel::app
