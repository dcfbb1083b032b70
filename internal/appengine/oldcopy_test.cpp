// Stopping an older engine on the admin port, found in a process table of
// the test's own and in the system's: only programs named like an engine
// are signalled, this app's own child never, and a process that no longer
// names an engine is not killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appengine/supervisor_test.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "tests/process.h"

namespace tovanel::appengine {
namespace {

using namespace std::chrono_literals;

class OldCopyTest : public SupervisorTest {
 protected:
  // An older engine: a stand-in that waits, reaped by the test as its parent
  // so that it is gone once it ends.
  struct Old {
    ~Old() {
      if (proc) proc->Signal(SIGKILL);  // before the reaper is joined
    }
    std::optional<testproc::Process> proc;
    std::jthread reaper;
  };
  std::unique_ptr<Old> StartOld(const nlohmann::json& plan) {
    std::string rel = "old-" + std::to_string(olds_++);
    Write(rel + "/standin.json", plan.dump());
    std::string own = Path(rel);
    auto o = std::make_unique<Old>();
    o->proc.emplace(testproc::Process::Start({kStandin}, {.Dir = own}));
    EXPECT_TRUE(testkit::Eventually([&] { return testkit::Exists(own + "/launches.jsonl"); }));
    o->reaper = std::jthread([p = &*o->proc] { p->Wait(60s); });
    return o;
  }
  // A process table of the test's own: these ids each hold a socket
  // listening on the admin port, named as given (none: gone). Beside them,
  // what must not be taken for the port's holder: a process connected to
  // the port, and one listening on the next; theirs, when wanted, a socket
  // of another user's on the port whose process this user can't see.
  void Tools(const std::vector<pid_t>& ids, const std::map<pid_t, std::string>& names, bool otherUser = false) {
    const std::string proc = Path("proc");
    std::filesystem::remove_all(proc);
    const unsigned uid = ::geteuid();
    std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    auto socket = [&](std::string_view local, std::string_view remote, std::string_view st, unsigned owner,
                      uint64_t inode, std::optional<pid_t> pid) {
      tcp += fmt::format("   0: {} {} {} 00000000:00000000 00:00000000 00000000 {:5} 0 {} 1 0000000000000000 100 0 0 10 0\n",
                         local, remote, st, owner, inode);
      if (!pid) return;
      std::filesystem::create_directories(fmt::format("{}/{}/fd", proc, *pid));
      std::filesystem::create_symlink(fmt::format("socket:[{}]", inode), fmt::format("{}/{}/fd/{}", proc, *pid, inode));
    };
    uint64_t inode = 4000;
    for (pid_t id : ids) socket("0100007F:1F99", "00000000:0000", "0A", uid, ++inode, id);
    socket("0100007F:9C40", "0100007F:1F99", "01", uid, 7001, kBystander);
    socket("0100007F:1F9A", "00000000:0000", "0A", uid, 7002, kBystander);
    if (otherUser) socket("00000000:1F99", "00000000:0000", "0A", uid + 1, 7003, std::nullopt);
    for (const auto& [id, name] : names) Write(fmt::format("proc/{}/comm", id), name + "\n");
    Write(fmt::format("proc/{}/comm", kBystander), "tovanel-engine\n");
    Write("proc/net/tcp", tcp);
    Write("proc/net/tcp6", "  sl  local_address                         remote_address\n");
    engine->proc = proc;
  }
  // No process has this id: taking it for the port's holder fails the stop.
  static constexpr pid_t kBystander = 999998;
  // Runs the stop, moving the clock on while it waits; its outcome.
  base::Error StopOld() {
    std::optional<base::Error> got;
    On([&] { engine->StopOldCopy([&](base::Error e) { got = std::move(e); }); });
    for (int i = 0; i < 400 && !On([&] { return got.has_value(); }); ++i) {
      testkit::Eventually([&] { return On([&] { return got.has_value(); }); }, 20ms);
      Advance(50ms);
    }
    EXPECT_TRUE(On([&] { return got.has_value(); }));
    return On([&] { return got.value_or(base::Error()); });
  }
  static std::string Said(const base::Error& e) {
    const StopError* s = base::As<StopError>(e);
    return s != nullptr ? s->Message() : "(no stop error) " + e.Message();
  }
  static bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  int olds_ = 0;
};

TEST_F(OldCopyTest, StopsEnginesByNameAndStartsItsOwn) {
  Serve();
  auto halvard = StartOld({});
  auto second = StartOld({});
  Boot();
  Tools({halvard->proc->Pid(), second->proc->Pid()},
        {{halvard->proc->Pid(), "HALVARD-Engine"}, {second->proc->Pid(), "tovanel-engine"}});
  On([&] { engine->state.Update(EngineState::OtherCopy()); });
  uint64_t announced = On([&] { return engine->state.Announcements(); });
  EXPECT_FALSE(StopOld());
  EXPECT_TRUE(testkit::Eventually([&] { return !Alive(halvard->proc->Pid()) && !Alive(second->proc->Pid()); }));
  EXPECT_GT(On([&] { return engine->state.Announcements(); }), announced);
  ASSERT_TRUE(Running()) << State().String();
  EXPECT_EQ(Launches().size(), 1u);
}

TEST_F(OldCopyTest, LeavesOtherProgramsAndItsOwnChildAlone) {
  Serve();
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Running());
  pid_t own = On([&] { return engine->ProcessID(); });
  auto web = StartOld({});
  struct Case {
    const char* name;
    std::vector<pid_t> ids;
    std::map<pid_t, std::string> names;
    std::string said;
    bool otherUser = false;
  };
  const Case cases[] = {
      {"a web server",
       {web->proc->Pid()},
       {{web->proc->Pid(), "nginx"}},
       "The program on the engine's port is nginx, not Tovanel, so it was left alone."},
      {"gone before ps looked",
       {999999},
       {},
       "The program on the engine's port is , not Tovanel, so it was left alone."},
      // The system service's engine runs as its own user: its socket shows,
      // its process doesn't.
      {"the service's engine, out of this user's sight",
       {},
       {},
       "It belongs to another user or to an older Tovanel service, so this app can't stop it. "
       "Remove the older service: choose More → Find the WING again.",
       true},
      {"only our own child", {own}, {{own, "tovanel-standin"}}, "Nothing is holding the engine's port anymore."},
      {"nothing", {}, {}, "Nothing is holding the engine's port anymore."},
      {"init, which is not ours to stop",
       {1},
       {{1, "tovanel-service"}},
       ::geteuid() == 0 ? ""
                        : "It belongs to another user or to an older Tovanel service, so this app can't stop it. "
                          "Remove the older service: choose More → Find the WING again."},
  };
  for (const auto& c : cases) {
    if (std::string(c.said).empty()) continue;  // as root everything may be signalled
    Tools(c.ids, c.names, c.otherUser);
    EXPECT_EQ(Said(StopOld()), c.said) << c.name;
    EXPECT_TRUE(Alive(web->proc->Pid())) << c.name;
    EXPECT_EQ(On([&] { return engine->ProcessID(); }), own) << c.name;
    EXPECT_EQ(State(), EngineState::Running()) << c.name;
  }
}

TEST_F(OldCopyTest, KillsOnlyWhatStillNamesAnEngine) {
  Serve();
  auto stubborn = StartOld({{"term", "ignore"}});
  auto renamed = StartOld({{"term", "rename"}});
  Boot();
  Tools({stubborn->proc->Pid(), renamed->proc->Pid()},
        {{stubborn->proc->Pid(), "tovanel-standin"}, {renamed->proc->Pid(), "tovanel-standin"}});
  EXPECT_FALSE(StopOld());
  EXPECT_TRUE(testkit::Eventually([&] { return !Alive(stubborn->proc->Pid()); })) << "killed after 3 s";
  EXPECT_TRUE(Alive(renamed->proc->Pid())) << "another program by now: spared";
}

TEST_F(OldCopyTest, ItsOwnChildStillRunningIsWatchedAgain) {
  Serve();
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Running());
  pid_t own = On([&] { return engine->ProcessID(); });
  auto old = StartOld({});
  Tools({own, old->proc->Pid()}, {{old->proc->Pid(), "tovanel-engine"}, {own, "tovanel-standin"}});
  EXPECT_FALSE(StopOld());
  EXPECT_EQ(On([&] { return engine->ProcessID(); }), own);
  // Its health answers take the state on from notSetUp again.
  ASSERT_TRUE(Running()) << State().String();
  EXPECT_EQ(Launches().size(), 1u);
}

TEST_F(OldCopyTest, WithoutAConfigurationNothingStarts) {
  auto old = StartOld({});
  Boot();
  ASSERT_EQ(::unlink(Path("config.yaml").c_str()), 0);
  Tools({old->proc->Pid()}, {{old->proc->Pid(), "tovanel"}});
  EXPECT_FALSE(StopOld());
  EXPECT_EQ(State(), EngineState::NotSetUp());
  EXPECT_FALSE(On([&] { return engine->HasProcess(); }));
}

// Another program on the admin port: it answers HTTP, but not as an engine.
class ForeignServer {
 public:
  explicit ForeignServer(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        static constexpr char kAnswer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ForeignServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::jthread thread_;
};

TEST_F(OldCopyTest, AnotherProgramOnThePortIsNamedAndLeftAlone) {
  // Not an older copy: the program is named as what it is, this app starts
  // no engine of its own, and nothing is signalled.
  ForeignServer foreign(8089);
  ASSERT_TRUE(foreign.Ok());
  Serve();
  Boot();
  // Found in the system's own table: this test's process holds the port.
  auto comm = base::ReadFile("/proc/self/comm");
  ASSERT_TRUE(comm);
  const std::string self(base::TrimSpace(*comm));
  On([&] { engine->Start(); });
  const EngineState want = EngineState::Stopped(
      "Another program, " + self + ", is using port 8089, so the engine can't start. Tovanel leaves it alone: quit it, or "
      "give Tovanel another port (admin.listen in config.yaml), then choose Restart.");
  ASSERT_TRUE(Until([&] { return engine->state.Get() == want; })) << State().String();
  EXPECT_FALSE(On([&] { return engine->HasProcess(); }));
  Advance(5s);
  EXPECT_EQ(State(), want) << "no health read takes it for another copy";
  EXPECT_TRUE(Launches().empty());
}

// An older engine really listening on the admin port, found with what every
// Linux has (no tool handed in): it is stopped and this app's starts.
TEST_F(OldCopyTest, TheSystemsOwnTableFindsTheOldCopy) {
  auto old = StartOld({{"serve", true}, {"health", HealthyAnswer()}});
  ASSERT_TRUE(testkit::Eventually([&] { return Engine::Answering(Paths(dir, std::nullopt, kStandin)); }));
  Serve();
  Boot();
  ASSERT_EQ(On([&] { return engine->proc; }), "/proc");
  On([&] { engine->state.Update(EngineState::OtherCopy()); });
  EXPECT_FALSE(StopOld());
  EXPECT_TRUE(testkit::Eventually([&] { return !Alive(old->proc->Pid()); }));
  ASSERT_TRUE(Running()) << State().String();
  EXPECT_EQ(Launches().size(), 1u);
}

}  // namespace
}  // namespace tovanel::appengine
