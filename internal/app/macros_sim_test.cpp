// A core on the console simulator, on loopback: a fader moved by an OSC app
// through the relay is recorded and saved as a macro, oscsend's GO plays it
// as one journal entry, and undoing that entry puts the console back; a
// timed macro ended by a second GO leaves both entries, the console at both
// macros' end values.

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/app/simcore_test.h"
#include "internal/assistant/recorded_test.h"
#include "internal/base/net.h"
#include "internal/macros/macros.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

class MacrosOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    if (std::system("command -v oscsend >/dev/null 2>&1") != 0) TOVANEL_NEEDS("oscsend (liblo-tools) isn't installed");
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    ASSERT_NO_FATAL_FAILURE(StartCore());
    ASSERT_TRUE(core->Macros);
    relay = *base::Endpoint::Parse(fmt::format("127.0.0.2:{}", console->OSCPort()));
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(s);
    app = std::move(*s);
  }

  // A fader moved by an OSC app through the relay, once the console has
  // answered it: until then the cache shows it as sent, and the change log
  // the recorder reads has nothing of it.
  void Move(const std::string& path, float db) {
    auto bytes = osc::Message{path, "f", {db}}.Encode();
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(app.SendTo(*bytes, relay));
    ASSERT_TRUE(testkit::Eventually([&] {
      auto v = core->Cache->Get(path);
      return v && state::Number(v->Value) && std::abs(*state::Number(v->Value) - db) < 0.1 &&
             !core->Cache->Unanswered(path);
    })) << path << " sim " << SimNumber(path) << " cache "
         << (core->Cache->Get(path) ? osc::ValueText(core->Cache->Get(path)->Value) : std::string("none"));
  }
  // GO from a real OSC client.
  void GoByOSC() {
    ASSERT_EQ(std::system(fmt::format("oscsend 127.0.0.2 {} /proxy/macro/go", console->OSCPort()).c_str()), 0);
  }
  size_t Entries() { return core->Journal->Entries(100).size(); }

  base::Endpoint relay;
  base::UdpSocket app;
};

TEST_F(MacrosOnTheSimulator, ARecordedFaderPlaysFromOSCAsOneUndoableEntry) {
  Move("/ch/3/fdr", -30);
  ASSERT_FALSE(core->Macros->Record());
  Move("/ch/3/fdr", -20);
  Move("/ch/3/fdr", -12.5f);
  auto draft = core->Macros->Stop();
  ASSERT_TRUE(draft) << draft.error().Message();
  ASSERT_EQ(draft->Params.size(), 1u);
  EXPECT_EQ(draft->Params[0].Path, "/ch/3/fdr");
  auto saved = core->Macros->Save({.Name = "Solo up"});
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_TRUE(testkit::Exists(tmp.Path("macros.json")));

  Move("/ch/3/fdr", -40);
  GoByOSC();
  ASSERT_TRUE(testkit::Eventually([&] { return Entries() == 1; })) << "one journal entry";
  EXPECT_TRUE(SimComesTo("/ch/3/fdr", -12.5));
  const assistant::Entry e = core->Journal->Entries(1).front();
  EXPECT_EQ(e.Reason, "macro: Solo up");
  EXPECT_TRUE(testkit::Eventually([&] { return core->Macros->Status().Next == 1; })) << "the pointer moved past it";

  ASSERT_TRUE(testkit::Eventually([&] {
    auto v = core->Cache->Get("/ch/3/fdr");
    return v && std::abs(state::Number(v->Value).value_or(0) + 12.5) < 0.1;
  }));
  auto [undone, err] = assistant::Outcome(core->Assistant->Undo(assistant::Context(), e.ID, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_NEAR(SimNumber("/ch/3/fdr"), -40, 0.1) << "undo puts the console back";
}

TEST_F(MacrosOnTheSimulator, ATimedMacroEndedByASecondGoLeavesBothEntries) {
  Move("/ch/5/fdr", -30);
  Move("/ch/6/fdr", -30);
  auto slow = core->Macros->Put("Slow rise", "timed", 0, "", {{"/ch/5/fdr", -25.0, 0}, {"/ch/5/fdr", -6.0, 600000}});
  ASSERT_TRUE(slow) << slow.error().Message();
  auto after = core->Macros->Put("Next look", "snap", 0, "", {{"/ch/6/fdr", -8.0, 0}});
  ASSERT_TRUE(after) << after.error().Message();

  GoByOSC();
  ASSERT_TRUE(testkit::Eventually([&] { return core->Macros->Status().Playing.has_value(); }));
  ASSERT_TRUE(testkit::Eventually([&] { return std::abs(SimNumber("/ch/5/fdr") + 25) < 0.1; })) << "its first step";
  EXPECT_EQ(Entries(), 0u) << "no entry while it plays";
  GoByOSC();
  ASSERT_TRUE(testkit::Eventually([&] { return Entries() == 2; }));
  auto entries = core->Journal->Entries(2);
  EXPECT_EQ(entries[1].Reason, "macro: Slow rise");
  EXPECT_EQ(entries[0].Reason, "macro: Next look");
  EXPECT_TRUE(SimComesTo("/ch/5/fdr", -6)) << "ended early at its end result";
  EXPECT_TRUE(SimComesTo("/ch/6/fdr", -8));
  EXPECT_FALSE(core->Macros->Status().Playing);
}

}  // namespace
}  // namespace tovanel::app
