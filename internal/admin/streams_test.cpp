// The event streams' fan-out on its own: a taken stream's descriptor, owned
// by its reader alone, is never touched once the reader may have closed it.

#include "internal/admin/streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/testkit/eventually.h"

namespace tovanel::admin {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// The system's clock, but the first wait runs a step of the test in the
// waiter's place, its lock held (the producer's wake-up lock: a stream
// joining waits on it).
class FirstWaitRuns final : public base::Clock {
 public:
  std::function<void()> first;

  base::Time Now() override { return base::SystemClock().Now(); }
  base::MonoTime Mono() override { return base::SystemClock().Mono(); }
  bool Sleep(std::stop_token stop, base::Duration d) override { return base::SystemClock().Sleep(stop, d); }
  bool WaitHeld(Held& lock, std::condition_variable_any& cv, std::stop_token stop, base::MonoTime deadline,
                const std::function<bool()>& pred) override {
    if (auto step = std::exchange(first, nullptr)) {
      step();
      return pred();
    }
    return base::SystemClock().WaitHeld(lock, cv, std::move(stop), deadline, pred);
  }
};

// The process's epoll descriptors.
std::set<int> Epolls() {
  std::set<int> out;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string target(256, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + name).c_str(), target.data(), target.size());
    if (n > 0 && target.substr(0, static_cast<size_t>(n)) == "anon_inode:[eventpoll]") out.insert(std::stoi(name));
  }
  ::closedir(d);
  return out;
}

// The descriptors an epoll descriptor watches.
std::vector<int> Watched(int epoll) {
  std::vector<int> out;
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(epoll));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("tfd:")) out.push_back(std::stoi(line.substr(4)));
  }
  return out;
}

// A stream ended (here by the fan-out's stop) after it joined the others
// and before AddSocket is done, its number taken at once by a waker of
// someone else's: AddSocket calls nothing on that number. It watched the
// waker for the streams' writer, which took the waker's wake-ups for a
// page's; had the number gone to another page's stream, that one's own
// watch would have been refused and its stream dropped.
TEST(Streams, ADescriptorIsNotTouchedOnceItsStreamMayHaveClosedIt) {
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(l) << l.error().Message();
  auto page = base::TcpConn::Connect(l->LocalEndpoint(), 10s, std::stop_token());
  ASSERT_TRUE(page) << page.error().Message();
  auto conn = l->Accept(std::stop_token(), 10s);
  ASSERT_TRUE(conn) << conn.error().Message();
  const int number = conn->fd();

  FirstWaitRuns clock;
  std::atomic<Streams*> streams{nullptr};
  std::promise<void> holding;
  base::EventFd waker;  // someone else's, given the stream's number
  std::vector<base::EventFd> below;
  clock.first = [&] {
    holding.set_value();
    // The stream has joined; AddSocket now waits for this lock.
    ASSERT_TRUE(testkit::Eventually([&] { return streams.load() != nullptr && streams.load()->Open() == 1; }));
    streams.load()->Close();
    // Numbers are given lowest first: the free ones below it go first.
    while (!waker.IsOpen() && below.size() < 4096) {
      auto e = base::EventFd::Open();
      ASSERT_TRUE(e) << e.error().Message();
      if (e->fd() == number) {
        waker = std::move(*e);
      } else {
        below.push_back(std::move(*e));
      }
    }
  };
  const std::set<int> before = Epolls();
  Streams s(StreamSources{.Log = base::DiscardLogger(), .clock = &clock});
  std::vector<int> ours;
  for (int fd : Epolls()) {
    if (!before.contains(fd)) ours.push_back(fd);
  }
  ASSERT_EQ(ours.size(), 1u);
  streams = &s;
  holding.get_future().wait();
  auto place = s.Reserve(page->LocalEndpoint());
  ASSERT_TRUE(place) << place.error().Message();
  s.AddSocket(std::move(*place), std::move(*conn), false);

  ASSERT_TRUE(waker.IsOpen());
  EXPECT_THAT(Watched(ours[0]), Not(Contains(number)));
  // The waker is whole: it still wakes whoever waits on it.
  waker.Signal();
  pollfd p{waker.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(waker.Drain());
  EXPECT_EQ(s.Open(), 0u);
}

}  // namespace
}  // namespace tovanel::admin
