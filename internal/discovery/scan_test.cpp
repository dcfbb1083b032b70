// Scans broadcast, so they run only inside a network namespace of their own
// (a child process that unshares its network, with only loopback up).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "internal/discovery/discovery.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/needs.h"

namespace tovanel::discovery {
namespace {

using namespace std::chrono_literals;

using testkit::IP;

// True only for exit status 0, so a command that fails or can't start counts as false.
bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A console in the namespace: it hears requests on the shared discovery port
// and answers from its own address with the given datagrams, in order.
class NsConsole {
 public:
  // The address in `from` must already be on an interface, or binding out_ to it fails. That
  // binding gives the answers their source address; in_ takes the wildcard address to hear
  // broadcasts, with reuseAddr so several consoles can share one port.
  NsConsole(uint16_t port, std::string from, std::vector<std::string> answers) : answers_(std::move(answers)) {
    in_ = *base::UdpSocket::Listen(base::Endpoint::Any(port), base::UdpOptions{.reuseAddr = true});
    out_ = *base::UdpSocket::Listen(IP(from));
    thread_ = std::jthread([this](std::stop_token st) {
      std::array<std::byte, 1500> buf;
      for (;;) {
        auto d = in_.RecvFrom(buf, st);
        if (!d) return;
        // Each request gets the whole list again, so two broadcasts to one subnet bring every
        // answer twice.
        for (const auto& a : answers_) (void)out_.SendTo(a, d->from);
      }
    });
  }

 private:
  std::vector<std::string> answers_;
  base::UdpSocket in_, out_;
  // Declared last so it is destroyed first: the jthread destructor requests stop and joins while
  // the sockets and answers_ it uses still exist.
  std::jthread thread_;
};

TEST(Scan, FindsEachConsoleOnceSortedByAddress) {
  int rc = testkit::InNetns([]() -> int {
    for (const char* a : {"10.9.9.1", "10.9.9.2", "10.9.9.3", "10.9.9.10"}) {
      CHILD_CHECK(Sh(std::string("ip addr add ") + a + "/24 brd + dev lo"));
    }
    // A port of our own, then shared by every console.
    auto probe = base::UdpSocket::Listen(base::Endpoint::Any(0), base::UdpOptions{.reuseAddr = true});
    CHILD_CHECK(probe);
    // The kernel chose this port; probe stays open until the lambda ends, so the port remains
    // taken while the consoles bind beside it.
    uint16_t port = probe->LocalEndpoint().Port();

    // The fields before the filler take 31 characters, so the datagram is 631 bytes and a cut at
    // 512 leaves 481 of the f's.
    std::string big = "WING,10.9.9.3,Big,wing-rack,S3," + std::string(600, 'f');
    // Two well-formed answers from one sender: the first is kept, hence Ten and not Again below.
    NsConsole twice(port, "10.9.9.10", {"WING,10.9.9.10,Ten,ngc-full,S10,3.1-0", "WING,10.9.9.10,Again,x,y,z"});
    NsConsole junkFirst(port, "10.9.9.2", {"hello", "WING,10.9.9.2,Two,wing-compact,S2,3.0-1"});
    // This one answers from an address the interface list gives as the scan's own, so it must be
    // missing from the results: four responders, three found.
    NsConsole ownResponder(port, "10.9.9.1", {"WING,10.9.9.1,Me,ngc-full,HV,3.1-0"});
    NsConsole longAnswer(port, "10.9.9.3", {big});

    // The scan's interface list: 10.9.9.1/24 twice (two broadcasts to one subnet).
    ScanOptions opts;
    opts.Interfaces = []() -> base::Result<std::vector<Interface>> {
      return std::vector<Interface>{{1, "lo", {{IP("127.0.0.1"), 8}, {IP("10.9.9.1"), 24}, {IP("10.9.9.1"), 24}}}};
    };
    auto found = Scan(std::stop_token(), port, 500ms, opts);
    CHILD_CHECK(found);
    CHILD_CHECK(found->size() == 3);
    const auto& f = *found;
    CHILD_CHECK(f[0].From == "10.9.9.10" && f[0].Name == "Ten");
    CHILD_CHECK(f[1].From == "10.9.9.2" && f[1].Name == "Two" && f[1].Hardware == "wing-compact");
    CHILD_CHECK(f[2].From == "10.9.9.3" && f[2].Name == "Big");
    // Parsed from the first 512 bytes only.
    CHILD_CHECK(f[2].Firmware == big.substr(big.size() - 600, 512 - (big.size() - 600)));
    CHILD_CHECK(FoundJSON(f[1]) ==
                R"({"Model":"WING","IP":"10.9.9.2","Name":"Two","Hardware":"wing-compact","Serial":"S2",)"
                R"("Firmware":"3.0-1","From":"10.9.9.2"})");
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

TEST(Scan, WithoutInterfacesStillAsksTheLimitedBroadcast) {
  int rc = testkit::InNetns([]() -> int {
    CHILD_CHECK(Sh("ip addr add 10.9.9.1/24 brd + dev lo"));
    CHILD_CHECK(Sh("ip addr add 10.9.9.7/24 brd + dev lo"));
    CHILD_CHECK(Sh("ip route add default dev lo"));
    auto probe = base::UdpSocket::Listen(base::Endpoint::Any(0), base::UdpOptions{.reuseAddr = true});
    CHILD_CHECK(probe);
    uint16_t port = probe->LocalEndpoint().Port();
    NsConsole c(port, "10.9.9.7", {"WING,10.9.9.7,Seven,ngc-full,S7,3.1-0"});
    ScanOptions opts;
    opts.Interfaces = []() -> base::Result<std::vector<Interface>> {
      // Failing to list interfaces must not fail the scan, which still has to succeed and find the
      // one console.
      return std::unexpected(base::NewError("no interfaces"));
    };
    auto found = Scan(std::stop_token(), port, 300ms, opts);
    CHILD_CHECK(found);
    CHILD_CHECK(found->size() == 1);
    CHILD_CHECK((*found)[0].From == "10.9.9.7");
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

TEST(Scan, EndsAtAnEarlierDeadline) {
  int rc = testkit::InNetns([]() -> int {
    ScanOptions opts;
    opts.Interfaces = []() -> base::Result<std::vector<Interface>> { return std::vector<Interface>{}; };
    opts.Deadline = std::chrono::steady_clock::now() + 50ms;
    auto start = std::chrono::steady_clock::now();
    auto found = Scan(std::stop_token(), 9, 60s, opts);
    CHILD_CHECK(found && found->empty());
    // The 30s bound sits between the 50ms deadline and the 60s window, so only a scan that heeds
    // the deadline passes, with ample slack for a slow machine.
    CHILD_CHECK(std::chrono::steady_clock::now() - start < 30s);
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace tovanel::discovery
