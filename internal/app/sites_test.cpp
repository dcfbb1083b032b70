#include "internal/app/sites.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "internal/admin/phone_gate.h"
#include "internal/admin/rig.h"
#include "internal/admin/server.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/httpd/testclient.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"
#include "internal/phones/phones.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/serving.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::app {
namespace {

using ::testing::HasSubstr;

// A free loopback port, held until released.
struct HeldPort {
  HeldPort() : l(std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")))) {}
  std::string Addr() const { return l.LocalEndpoint().String(); }
  base::TcpListener l;
};

struct Phones {
  explicit Phones(std::string data) : dir(std::move(data)) {
    srv.Listen = links->Listen = "127.0.0.1:8089";
    srv.Log = links->Log = std::make_shared<base::Logger>(base::Level::kInfo, base::LogFormat::kText, logs.Output());
  }
  std::shared_ptr<PhoneSite> Site(std::string listen) {
    return PhoneSite::New(*links, admin::LocalPhoneHandler(links, srv.Handler()), std::move(listen), dir, srv.Log);
  }
  std::string Mark() const { return dir + "/phones-local.ok"; }

  std::string dir;
  base::LogBuffer logs;
  admin::Server srv;
  std::shared_ptr<phones::PhoneLinks> links = std::make_shared<phones::PhoneLinks>();
};

// Connections begun together to a listener that takes none of them yet:
// how many the system made and holds in the listener's queue. A connection
// past the queue waits for the system's next try, seconds later; the wait
// here ends once every one is made, or with those made by then.
size_t QueuedOf(const base::Endpoint& at, size_t n) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur < n + 64) {
    l.rlim_cur = n + 64;
    l.rlim_max = std::max<rlim_t>(l.rlim_max, l.rlim_cur);
    if (::setrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  }
  std::vector<pollfd> fds;
  for (size_t i = 0; i < n; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    (void)::connect(fd, at.Sockaddr(), at.SockaddrLen());
    fds.push_back({fd, POLLOUT, 0});
  }
  size_t made = 0;
  for (base::Deadline until(std::chrono::seconds(5)); !until.Expired();) {
    made = 0;
    for (auto& p : fds) made += p.fd < 0 ? 1 : 0;
    if (made == fds.size()) break;
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (auto& p : fds) {
      if (p.fd >= 0 && (p.revents & POLLOUT) != 0) {
        ::close(p.fd);
        p.fd = -1;  // made; poll leaves it out
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  return made;
}

TEST(PhoneSite, FirstStartWaitsForAPersonThenRemembers) {
  testkit::TempDir data;
  Phones p(data.Dir());
  std::string addr;
  {
    HeldPort free;
    addr = free.Addr();
  }
  auto site = p.Site(addr);
  EXPECT_TRUE(p.links->Local->Gate);
  testkit::Serving serving;
  serving.Start(*site);
  EXPECT_FALSE(p.links->Local->Now().Up);
  EXPECT_EQ(p.links->PhoneLANBase(), "");
  EXPECT_FALSE(httpd::Fetch(*base::Endpoint::Parse(addr), "GET", "/handoff/h.js"));

  ASSERT_FALSE(p.links->Local->Start());
  EXPECT_FALSE(p.links->Local->Start()) << "a second start is no failure";
  EXPECT_TRUE(p.links->Local->Now().Up);
  struct stat st {};
  ASSERT_EQ(::stat(p.Mark().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*base::ReadFile(p.Mark()), kPhonesMarkText);
  EXPECT_THAT(p.logs.Text(), HasSubstr("phones: the phone pages are served on this network"));

  // Only what phones may fetch without a login is there.
  auto ep = *base::Endpoint::Parse(addr);
  EXPECT_TRUE(testkit::Eventually([&] { return httpd::Fetch(ep, "GET", "/api/status").has_value(); }));
  auto other = httpd::Fetch(ep, "GET", "/api/status");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Status, 404);
  EXPECT_EQ(other->Body, "404 page not found\n");
  auto page = httpd::Fetch(ep, "GET", "/handoff/h.js");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->Status, 200) << page->Body;
  EXPECT_TRUE(p.links->Local->Now().Seen.IsZero()) << "this computer's own request is no phone";
  serving.Stop();
  site.reset();  // the listener goes with the run

  // The next start of the engine opens at once.
  Phones again(data.Dir());
  auto next = again.Site(addr);
  EXPECT_FALSE(again.links->Local->Gate);
  serving.Start(*next);
  EXPECT_TRUE(testkit::Eventually([&] { return again.links->Local->Now().Up; }));
  serving.Stop();
}

TEST(PhoneSite, APortInUseIsShownAndAStartLaterSucceeds) {
  testkit::TempDir data;
  Phones p(data.Dir());
  ASSERT_FALSE(base::WriteFileAtomic(p.Mark(), kPhonesMarkText, 0600));
  auto held = std::make_unique<HeldPort>();
  const std::string addr = held->Addr();
  auto site = p.Site(addr);
  testkit::Serving serving;
  serving.Start(*site);
  EXPECT_TRUE(testkit::Eventually([&] { return !p.links->Local->Now().Error.empty(); }));
  EXPECT_FALSE(p.links->Local->Now().Up);
  EXPECT_TRUE(testkit::Eventually([&] {
    return p.logs.Text().find("phones: the phone pages can't be served on this network") != std::string::npos;
  }));
  EXPECT_THAT(p.logs.Text(), HasSubstr(addr));

  held.reset();
  EXPECT_FALSE(p.links->Local->Start());
  EXPECT_TRUE(p.links->Local->Now().Up);
  EXPECT_EQ(p.links->Local->Now().Error, "");
  serving.Stop();
}

// A crowd of phones arriving at once waits in the system's queue for the
// phone listener and the tunnel site, however many the system takes: none
// waits seconds for the system to try it again while the site takes the
// first ones.
TEST(PhoneSite, ACrowdArrivingAtOnceWaitsInTheSystemsQueue) {
  testkit::TempDir data;
  Phones p(data.Dir());
  std::string addr;
  {
    HeldPort free;
    addr = free.Addr();
  }
  auto site = p.Site(addr);
  ASSERT_FALSE(p.links->Local->Start());  // listening, not yet serving
  EXPECT_EQ(QueuedOf(*base::Endpoint::Parse(addr), 1000), 1000u);

  auto t = TunnelSite::New(httpd::Handler([](httpd::ResponseWriter&, httpd::Request&) {}), "/nonexistent/cloudflared",
                           p.dir, p.srv.Log);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(QueuedOf(*base::Endpoint::Parse("127.0.0.1:" + std::to_string((*t)->Port())), 1000), 1000u);
}

TEST(TunnelSite, ServesOnLoopbackAndAnswers404) {
  testkit::TempDir data;
  Phones p(data.Dir());
  auto phones = std::make_shared<phones::Phones>();
  auto gate = std::make_shared<const httpd::Handler>(p.srv.Handler());
  auto t = TunnelSite::New(admin::RigHandler(phones, gate), "/nonexistent/cloudflared", p.dir, p.srv.Log);
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_GT((*t)->Port(), 0);
  EXPECT_THAT(p.logs.Text(), HasSubstr("tunnel: the rig's own address is served here for cloudflared"));
  testkit::Serving serving;
  serving.Start(**t);
  auto ep = *base::Endpoint::Parse("127.0.0.1:" + std::to_string((*t)->Port()));
  EXPECT_TRUE(testkit::Eventually([&] { return httpd::Fetch(ep, "GET", "/").has_value(); }));
  EXPECT_EQ(httpd::Fetch(ep, "GET", "/")->Status, 404);
  (*t)->Set("", "", "no tunnels today");
  EXPECT_THAT(p.logs.Text(), HasSubstr("couldn't make one: phones connect through the relay"));
  serving.Stop();
}

}  // namespace
}  // namespace tovanel::app
