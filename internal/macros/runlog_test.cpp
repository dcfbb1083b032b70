// The run log beside macros.json: GO, Back and runs append a line and leave
// the library file as it was, whatever the macros' size; opening lays the
// log over the file; whatever a kill -9 leaves behind opens.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "internal/macros/file_internal.h"
#include "internal/macros/macros_test.h"

namespace tovanel::macros {
namespace {

class RunLogTest : public MacrosTest {
 protected:
  void SetUp() override {
    MacrosTest::SetUp();
    for (int f = 1; f <= 5; ++f) {
      Have(fmt::format("/ch/{}/fdr", f), -30.0);
      ids.push_back(Stored(fmt::format("M{}", f), {{fmt::format("/ch/{}/fdr", f), -10.0, 0}}).ID);
    }
  }
  std::string Log() { return tmp.Read("macros.json.runs"); }
  std::string Go() {
    auto went = m->Go(assistant::Context(), {});
    return went ? went->ID : "error: " + went.error().Message();
  }
  std::vector<std::string> ids;
};

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST_F(RunLogTest, GoAndBackAppendALineAndLeaveTheFile) {
  const std::string file = tmp.Read("macros.json");
  ASSERT_EQ(Lines(Log()), 1u) << "a saved library starts its log: " << Log();
  ASSERT_EQ(Go(), ids[0]);
  clock.Advance(std::chrono::minutes(1));
  ASSERT_EQ(Go(), ids[1]);
  ASSERT_FALSE(m->Back());
  ASSERT_FALSE(m->SetNext(ids[4]));
  EXPECT_EQ(tmp.Read("macros.json"), file) << "nothing written afresh";
  EXPECT_EQ(Lines(Log()), 1u + 2 + 2 + 1 + 1) << "a run and a move per GO, a move per Back and per choice";

  Reopen();
  EXPECT_EQ(m->Status().Next, 4);
  EXPECT_EQ(m->Detail(ids[0])->LastRun, clock.Now().Add(-std::chrono::minutes(1)));
  EXPECT_EQ(m->Detail(ids[1])->LastRun, clock.Now());
  EXPECT_EQ(Lines(Log()), 1u) << "opening writes the log into the file";
  auto saved = decodeSaved(tmp.Read("macros.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->cue.Next, 4);
  EXPECT_EQ(saved->macros[1].LastSet.at("/ch/2/fdr"), osc::Value(-10.0));
}

// Back appends the same line whether the library holds a macro of ten
// thousand steps or not: its cost doesn't grow with the file.
TEST_F(RunLogTest, BackCostsTheSameOnALongMacro) {
  auto grown = [&]() {
    const size_t was = Log().size();
    const std::string file = tmp.Read("macros.json");
    EXPECT_FALSE(m->Back());
    EXPECT_EQ(tmp.Read("macros.json"), file);
    return Log().size() - was;
  };
  ASSERT_FALSE(m->SetNext(ids[1]));
  const size_t small = grown();
  std::vector<Step> steps;
  for (int i = 0; i < 10000; ++i) steps.push_back({"/ch/1/fdr", -20.0 + i % 10, i});
  Stored("Long", steps);
  ASSERT_GT(tmp.Read("macros.json").size(), 500000u);
  ASSERT_FALSE(m->SetNext(ids[1]));
  EXPECT_EQ(grown(), small);
}

// What a crash can leave: a line cut short, a log that names the file
// before the last save (killed between the two), no log at all, a log
// with a line of garbage between good ones.
TEST_F(RunLogTest, WhatACrashLeavesOpens) {
  struct Case {
    std::string what;
    std::function<void()> leave;
    int64_t want_next;
    bool want_run;  // the second GO's run is kept
  };
  const std::vector<Case> cases = {
      {"the last line cut short",
       [this] {
         const std::string log = Log();
         tmp.Write("macros.json.runs", log.substr(0, log.size() - 4));
       },
       1, true},
      {"a log naming the file before",
       [this] { tmp.Write("macros.json.runs", logHeader("00") + nextLine(4)); }, 0, false},
      {"no log", [this] { std::filesystem::remove(tmp.Path("macros.json.runs")); }, 0, false},
      {"garbage between",
       [this] {
         const std::string log = Log();
         tmp.Write("macros.json.runs", log + "{\"next\": [\n\x01\x02\n" + nextLine(3));
       },
       3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reopen();
    ASSERT_FALSE(m->SetNext(ids[0]));
    Reopen();  // the log starts from the file
    clock.Advance(std::chrono::hours(1));
    ASSERT_EQ(Go(), ids[0]);
    ASSERT_EQ(Go(), ids[1]);
    c.leave();
    Reopen();
    EXPECT_EQ(m->Status().Next, c.want_next);
    EXPECT_EQ(m->Status().Macros.size(), 5u);
    EXPECT_EQ(m->Detail(ids[1])->LastRun == clock.Now(), c.want_run);
  }
}

// An engine killed with SIGKILL at any moment of a show of GOs and Backs:
// the library opens, and its pointer is the last one the engine reported
// or the one after it.
TEST_F(RunLogTest, AKillMidShowLeavesFilesThatOpen) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // GO through the list, then back to the top, until killed.
    for (;;) {
      auto went = m->Go(assistant::Context(), {});
      if (!went && m->SetNext(ids[0])) ::_exit(2);
      const char next = static_cast<char>(m->Status().Next);
      if (::write(pipe_fds[1], &next, 1) != 1) ::_exit(3);
    }
  }
  ::close(pipe_fds[1]);
  std::vector<char> reported;
  char got = 0;
  // A child that stops reporting is killed all the same: the test ends.
  pollfd wait{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
  while (reported.size() < 40 && ::poll(&wait, 1, 30000) == 1 && ::read(pipe_fds[0], &got, 1) == 1) {
    reported.push_back(got);
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the engine ran until killed: " << status;
  while (::read(pipe_fds[0], &got, 1) == 1) reported.push_back(got);
  ::close(pipe_fds[0]);
  ASSERT_GE(reported.size(), 40u);

  m.reset();
  Reopen();
  const int64_t last = reported.back();
  const int64_t next = m->Status().Next;
  // After the last report the engine may have played one more (a run and
  // its move), or chosen the top again.
  EXPECT_TRUE(next == last || next == last + 1 || next == 0) << "next " << next << " after " << last;
  EXPECT_EQ(m->Status().Macros.size(), 5u);
  EXPECT_TRUE(decodeSaved(tmp.Read("macros.json")));
}

}  // namespace
}  // namespace tovanel::macros
