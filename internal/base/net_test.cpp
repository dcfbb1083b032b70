/*
 * Exercises address parsing, name lookup and the UDP and TCP sockets against the real kernel,
 * mostly over loopback. Listeners bind port 0 and the tests read the chosen port back through
 * LocalEndpoint, so runs do not collide on fixed numbers; the lookup test, which needs port 53,
 * runs in a child with its own network. Where a call should block, a second thread makes it while
 * the test requests a stop, and joining that thread comes before its result is read. Must and
 * TcpPair do the set-up and throw on failure, so a test body starts with working sockets.
 */
#include "internal/base/net.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>

#include "internal/base/base_test.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/netns.h"

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

using basetest::kLong;

// Copies the bytes with their exact length, so a NUL inside does not end the text. The caller must
// cut the span to the received size first, or leftover buffer content joins the comparison.
std::string Text(std::span<const std::byte> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// Unwraps a Result where ASSERT macros can't be used, since those return void. A failure is
// recorded with its message, then thrown to end the test before an empty value is read.
template <class T>
T Must(Result<T> r) {
  EXPECT_TRUE(r) << r.error().Message();
  if (!r) throw std::runtime_error(r.error().Message());
  // Sockets own their descriptor and can't be copied, so the value has to be moved out of the
  // Result.
  return std::move(*r);
}

// A port on 127.0.0.1 that nobody listens on right now.
uint16_t ClosedUdpPort() {
  // The port number is read before s is destroyed on return; the destructor then closes the
  // descriptor, which leaves the port without a listener.
  auto s = Must(UdpSocket::Listen(Endpoint::Loopback(0)));
  return s.LocalEndpoint().Port();
}

// ---- Addresses ----

TEST(Endpoint, ParseAndString) {
  // For an accepted input, want may be nullptr, which skips the text comparison but still checks
  // the round trip. For a rejected one it must be a real string, because its first character is
  // read.
  struct Case {
    std::string_view in;
    const char* want;  // String(), or the error text ("" for any error)
    bool ok;
  };
  // The accepted rows also pin the normal form: 2001:db8:0:0::1 comes back as 2001:db8::1, and an
  // empty host as 0.0.0.0. The two rows with a NUL give their length explicitly, since a plain
  // literal would end at that NUL.
  const Case cases[] = {
      {"127.0.0.1:2223", "127.0.0.1:2223", true},
      {"[::1]:0", "[::1]:0", true},
      {"[2001:db8:0:0::1]:10023", "[2001:db8::1]:10023", true},
      {":8080", "0.0.0.0:8080", true},
      {"[fe80::1%1]:80", nullptr, true},  // zone by number; its name is the system's
      {"127.0.0.1", "address 127.0.0.1: missing port in address", false},
      {"::1:80", "address ::1:80: too many colons in address", false},
      {"[::1:80", "address [::1:80: missing ']' in address", false},
      {"[::1]", "address [::1]: missing port in address", false},
      {"[::1]x:80", "address [::1]x:80: missing port in address", false},
      {"127.0.0.1:70000", "address 127.0.0.1:70000: invalid port", false},
      {"127.0.0.1:", "address 127.0.0.1:: invalid port", false},
      {"127.0.0.1:-1", "address 127.0.0.1:-1: invalid port", false},
      {"console.local:2223", "address console.local:2223: invalid IP address", false},
      {"300.1.1.1:1", "address 300.1.1.1:1: invalid IP address", false},
      {std::string_view("10.0.0.1\0junk:80", 16), "", false},  // NUL must not cut the address
      {std::string_view("[::1\0x]:80", 11), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    auto e = Endpoint::Parse(c.in);
    if (!c.ok) {
      ASSERT_FALSE(e);
      if (*c.want != 0) {
        EXPECT_EQ(e.error().Message(), c.want);
      }
      continue;
    }
    ASSERT_TRUE(e) << e.error().Message();
    if (c.want != nullptr) {
      EXPECT_EQ(e->String(), c.want);
    }
    // What String gives parses back to the same endpoint.
    auto again = Endpoint::Parse(e->String());
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(*again, *e);
  }
}

TEST(Endpoint, Properties) {
  Endpoint v4 = *Endpoint::Parse("127.0.0.2:5");
  Endpoint v6 = *Endpoint::Parse("[::1]:5");
  EXPECT_TRUE(v4.IsV4());
  EXPECT_TRUE(v6.IsV6());
  EXPECT_TRUE(v4.IsLoopback());
  EXPECT_TRUE(v6.IsLoopback());
  EXPECT_FALSE(Endpoint::Parse("10.1.2.3:1")->IsLoopback());
  EXPECT_TRUE(Endpoint::Any().IsUnspecified());
  EXPECT_TRUE(Endpoint::Any6().IsUnspecified());
  EXPECT_EQ(Endpoint::Any6(7).String(), "[::]:7");
  EXPECT_EQ(v4.Address(), "127.0.0.2");
  EXPECT_EQ(v4.Port(), 5);
  EXPECT_EQ(v4.WithPort(9).String(), "127.0.0.2:9");
  EXPECT_TRUE(v4.SameAddress(v4.WithPort(9)));
  EXPECT_FALSE(v4.SameAddress(Endpoint::Loopback(5)));
  EXPECT_EQ(Endpoint::IPv4(192, 168, 1, 40, 2222).String(), "192.168.1.40:2222");
  // The brackets are accepted here as well, and equality covers the port: v6 has port 5, so it is
  // moved to 3 before comparing.
  EXPECT_EQ(*Endpoint::FromAddress("[::1]", 3), v6.WithPort(3));
  EXPECT_FALSE(Endpoint().IsValid());
  EXPECT_EQ(Endpoint().String(), "");

  // Ordering and hashing make endpoints usable as keys.
  std::map<Endpoint, int> ordered{{v4, 1}, {v6, 2}, {v4.WithPort(1), 3}};
  // The same address with ports 5 and 1 gives two separate keys; with the IPv6 endpoint that makes
  // three.
  EXPECT_EQ(ordered.size(), 3u);
  // v4 already has port 5, so v4.WithPort(5) equals it and must hash alike; the three entries
  // collapse to two.
  std::unordered_set<Endpoint> hashed{v4, v6, v4.WithPort(5)};
  EXPECT_EQ(hashed.size(), 2u);
}

TEST(Endpoint, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},   {"LocalHost", true}, {"127.0.0.1", true},      {"127.255.0.9", true},
      {"::1", true},         {"::ffff:127.0.0.2", true}, {"128.0.0.1", false}, {"10.0.0.1", false},
      {"::ffff:10.0.0.1", false}, {"example.org", false}, {"localhost.", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(Endpoint, EmptyEndpointHasNoStrayBytes) {
  // Comparing and hashing read the whole IPv6 address, zone included: a fresh
  // endpoint must not carry what was in its memory before.
  alignas(Endpoint) unsigned char raw[sizeof(Endpoint)];
  // Endpoint has its own constructor, so Endpoint() does not zero the storage by itself. Any byte
  // the constructor leaves alone would still read 0xAB below.
  std::memset(raw, 0xAB, sizeof raw);
  auto* e = new (raw) Endpoint();
  const auto* bytes = reinterpret_cast<const unsigned char*>(e->Sockaddr());
  // sockaddr_in6 is the largest member of the union, so its size covers the bytes that the IPv4
  // view doesn't reach.
  for (size_t i = 0; i < sizeof(sockaddr_in6); i++) EXPECT_EQ(bytes[i], 0) << i;
  // Placement new does not own the storage, so the destructor is called by hand and nothing is
  // freed.
  e->~Endpoint();
  EXPECT_EQ(*Endpoint::Parse("[fe80::1]:80"), *Endpoint::Parse("[fe80::1]:80"));
}

TEST(Endpoint, FromSockaddrUnmapsIPv4) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(2223);
  // An IPv4-mapped address is ten zero bytes, two 0xff bytes and then the IPv4 address. Bytes 12
  // to 15 become 10, 0, 0, 7 here, the middle two from the zero initialisation.
  sa.sin6_addr.s6_addr[10] = 0xff;
  sa.sin6_addr.s6_addr[11] = 0xff;
  sa.sin6_addr.s6_addr[12] = 10;
  sa.sin6_addr.s6_addr[15] = 7;
  auto e = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->IsV4());
  EXPECT_EQ(e->String(), "10.0.0.7:2223");
}

TEST(Endpoint, SplitAndJoinHostPort) {
  auto hp = SplitHostPort("console.local:2223");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->host, "console.local");
  EXPECT_EQ(hp->port, "2223");
  hp = SplitHostPort("[fe80::1%eth0]:80");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->host, "fe80::1%eth0");
  EXPECT_EQ(JoinHostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(JoinHostPort("console.local", "2223"), "console.local:2223");
  EXPECT_EQ(ParsePort("65535").value(), 65535);
  EXPECT_EQ(ParsePort("http").error().Message(), "invalid port \"http\"");
}

TEST(Endpoint, Resolve) {
  // Numeric texts never reach the resolver.
  EXPECT_EQ(Resolve("127.0.0.2:99")->String(), "127.0.0.2:99");
  EXPECT_EQ(Resolve("[::1]:99")->String(), "[::1]:99");
  EXPECT_EQ(Resolve("nohost").error().Message(), "address nohost: missing port in address");
  // localhost comes from the hosts file, never from the network; IPv4 first.
  auto all = ResolveAll("localhost:2223");
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_FALSE(all->empty());
  for (const auto& e : *all) {
    EXPECT_TRUE(e.IsLoopback()) << e.String();
    EXPECT_EQ(e.Port(), 2223);
  }
  // The order can be seen only when the hosts file gives more than one address; a machine with a
  // single localhost entry passes without this check.
  if (all->size() > 1) {
    EXPECT_TRUE(all->front().IsV4());
  }
}

// The look-up that a stop or a time limit ends: in a child with a network
// and mount namespace of its own, the resolver asks a name server on
// loopback that takes every question and answers none (the system's resolver
// would wait 30 s on it).
TEST(Endpoint, LookupGivesUpOnStopAndTimeLimit) {
  // The parent sees nothing of the child but this int, so the body reports through CHILD_CHECK
  // instead of gtest assertions and returns 0 at its end.
  int rc = testkit::InNetns([]() -> int {
    CHILD_CHECK(::unshare(CLONE_NEWNS) == 0);
    // A new mount namespace may still share mount events with its parent. Making the whole tree
    // private first keeps the bind mount below from appearing outside the child.
    CHILD_CHECK(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    // mkstemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char conf[] = "/tmp/tovanel-resolv-XXXXXX";
    int fd = ::mkstemp(conf);
    CHILD_CHECK(fd >= 0);
    // One attempt of 30 s is far longer than the limits tested below, so a lookup that ends sooner
    // was ended by its stop or its deadline, not by the resolver giving up.
    const std::string_view text = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    CHILD_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    ::close(fd);
    CHILD_CHECK(::mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0);
    // The socket must stay open and unread: questions then queue up without an answer. With port
    // 53 closed, the kernel would refuse them and the lookup could fail early for another reason.
    auto silent = UdpSocket::Listen(*Endpoint::Parse("127.0.0.1:53"));
    CHILD_CHECK(silent.has_value());

    // Numeric texts and a stop already asked answer without the resolver.
    CHILD_CHECK(ResolveAll(Context(), "127.0.0.2:99").value().front().String() == "127.0.0.2:99");
    // Made by a function: GCC 12 warns, wrongly, of a stop source built in
    // place in this lambda as used before it is made.
    const std::stop_source asked = [] {
      std::stop_source s;
      s.request_stop();
      return s;
    }();
    auto early = ResolveAll(Context(asked.get_token()), "console.example:2223");
    CHILD_CHECK(!early && Is(early.error(), ErrStopped));

    // A stop while the name server is silent.
    std::stop_source stop;
    // The delay lets the lookup get under way before the stop arrives. The thread is declared
    // after the stop source, so it is joined before the source is destroyed.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    auto stopped = ResolveV4(Context(stop.get_token()), "console.example:2223");
    CHILD_CHECK(!stopped && Is(stopped.error(), ErrStopped));
    // The message names the host without its port. Just the prefix is compared, as the wording
    // after it is not fixed here.
    CHILD_CHECK(stopped.error().Message().starts_with("lookup console.example: "));

    // The caller's own deadline, then the look-up's own limit and its sentence.
    auto late = ResolveAll(Context().WithTimeout(std::chrono::milliseconds(200)), "console.example:2223");
    // The caller's 200 ms run out before the lookup's own 5 s, so the context's wording appears.
    // The next lookup has no deadline of its own and gets the "no answer within 5s" sentence; both
    // errors still match ErrDeadlineExceeded.
    CHILD_CHECK(!late && Is(late.error(), ErrDeadlineExceeded));
    CHILD_CHECK(late.error().Message() == "lookup console.example: context deadline exceeded");
    auto silentName = ResolveAll(Context(), "console.example:2223");
    CHILD_CHECK(!silentName && Is(silentName.error(), ErrDeadlineExceeded));
    CHILD_CHECK(silentName.error().Message() == "lookup console.example: no answer within 5s");

    // The hosts file still answers through the same path.
    auto local = ResolveV4(Context(), "localhost:2223");
    CHILD_CHECK(local && local->IsLoopback() && local->Port() == 2223);
    ::unlink(conf);
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

// ---- UDP ----

TEST(Udp, SendAndReceiveBetweenTwoHosts) {
  // 127.0.0.2 plays another machine.
  auto server = Must(UdpSocket::Listen(*Endpoint::Parse("127.0.0.2:0")));
  Endpoint serverAt = server.LocalEndpoint();
  EXPECT_EQ(serverAt.Address(), "127.0.0.2");
  ASSERT_NE(serverAt.Port(), 0);

  // The client is bound but not connected on purpose: the answer below comes from a new socket
  // with another port, and a connected UDP socket would drop datagrams that are not from its peer.
  auto client = Must(UdpSocket::Listen(Endpoint::Loopback(0)));
  // An Error converts to true when it holds a failure, so ASSERT_FALSE on such a call means that
  // it succeeded.
  ASSERT_FALSE(client.SendTo(std::string("/ch/1/fdr"), serverAt));

  std::array<std::byte, 64> buf;
  auto d = server.RecvFrom(buf, {}, kLong);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(Text(std::span(buf).first(d->size)), "/ch/1/fdr");
  EXPECT_EQ(d->from, client.LocalEndpoint());
  EXPECT_FALSE(d->truncated);

  // Answer on a connected socket.
  auto back = Must(UdpSocket::Dial(d->from));
  EXPECT_EQ(back.RemoteEndpoint(), client.LocalEndpoint());
  std::vector<uint8_t> reply = {1, 2, 3};
  ASSERT_FALSE(back.Send(reply));
  std::vector<uint8_t> in(16);
  auto n = client.Recv(in, {}, kLong);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(in[2], 3);
}

TEST(Udp, LongDatagramIsCutAndFlagged) {
  auto server = Must(UdpSocket::Listen(Endpoint::Loopback(0)));
  auto client = Must(UdpSocket::Dial(server.LocalEndpoint()));
  // The 90 bytes that don't fit into the 10-byte buffer are discarded with their datagram, so the
  // next receive yields "short" and not the rest of the x's. It must also clear the truncation
  // flag.
  ASSERT_FALSE(client.Send(std::string(100, 'x')));
  ASSERT_FALSE(client.Send("short"));

  std::array<char, 10> buf;
  auto d = server.RecvFrom(buf, {}, kLong);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size, 10u);
  EXPECT_TRUE(d->truncated);
  EXPECT_TRUE(server.LastTruncated());

  auto n = server.Recv(buf, {}, kLong);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  EXPECT_FALSE(server.LastTruncated());
}

TEST(Udp, BindConflictNamesTheAddress) {
  auto first = Must(UdpSocket::Listen(Endpoint::Loopback(0)));
  Endpoint at = first.LocalEndpoint();
  auto second = UdpSocket::Listen(at);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "udp bind " + at.String() + ": address already in use");
  // The system's code stays reachable beneath the readable message, so callers can test for
  // EADDRINUSE without matching text. The socket flag tells this error from one built by
  // ErrnoError for a file.
  const SysError* se = As<SysError>(second.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->code, EADDRINUSE);
  EXPECT_TRUE(se->socket);
  Error file_err = ErrnoError("open /x", EACCES);
  const SysError* file = As<SysError>(file_err);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->socket);
}

TEST(Udp, CloseReportsWhatTheSystemSaid) {
  auto s = Must(UdpSocket::Listen(Endpoint::Loopback(0)));
  EXPECT_FALSE(Must(UdpSocket::Listen(Endpoint::Loopback(0))).Close());
  // The socket still holds the old number, so its own Close gets EBADF. No descriptor may be
  // opened in between: the kernel could reuse the number, and Close would then succeed on the
  // wrong one.
  ASSERT_EQ(::close(s.fd()), 0);  // behind the socket's back
  Error err = s.Close();
  EXPECT_EQ(err.Message(), "close: bad file descriptor");
  // The descriptor is forgotten even though close failed, so the second Close has nothing to do
  // and reports no error.
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.Close());
}

TEST(Udp, ReuseAddrAndBroadcastOptions) {
  auto s = Must(UdpSocket::Listen(Endpoint::Loopback(0), {.reuseAddr = true, .broadcast = true}));
  int v = 0;
  socklen_t len = sizeof v;
  ASSERT_EQ(::getsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &v, &len), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(::getsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &v, &len), 0);
  EXPECT_EQ(v, 1);
  EXPECT_FALSE(s.SetBroadcast(false));
  ASSERT_EQ(::getsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &v, &len), 0);
  EXPECT_EQ(v, 0);
  EXPECT_NE(::fcntl(s.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(Udp, RefusedIsReportedAndTheSocketGoesOn) {
  Endpoint nobody = Endpoint::Loopback(ClosedUdpPort());
  auto s = Must(UdpSocket::Dial(nobody));
  // UDP has no handshake, so this send succeeds. The refusal comes back as an ICMP message, which
  // the kernel hands to a later call on the connected socket.
  ASSERT_FALSE(s.Send("ping"));
  std::array<std::byte, 16> buf;
  auto n = s.Recv(buf, {}, kLong);
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrConnRefused));
  EXPECT_EQ(n.error().Message(), "udp recv " + nobody.String() + ": connection refused");

  // The error is reported once; the socket is still good.
  n = s.Recv(buf, {}, 1ms);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), ErrTimeout);

  // Binding the very port that refused before shows that s reaches it without a new Dial.
  auto listener = Must(UdpSocket::Listen(nobody));
  ASSERT_FALSE(s.Send("again"));
  auto d = listener.RecvFrom(buf, {}, kLong);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->size, 5u);
}

TEST(Udp, TimeoutAndStop) {
  auto s = Must(UdpSocket::Listen(Endpoint::Loopback(0)));
  std::array<std::byte, 16> buf;

  auto n = s.Recv(buf, {}, 2ms);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), ErrTimeout);  // as it is, not wrapped

  std::stop_source stopped;
  stopped.request_stop();
  auto self = Must(UdpSocket::Dial(s.LocalEndpoint()));
  ASSERT_FALSE(self.Send("x"));
  // The stopped call leaves the datagram queued, which is why the receiver thread below drains it
  // before its endless wait.
  n = s.Recv(buf, stopped.get_token(), kLong);  // a datagram waits, the stop wins
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), ErrStopped);

  // A pending receive without a timeout ends when the stop comes.
  std::stop_source src;
  Result<Datagram> got;
  std::jthread receiver([&] {
    std::array<std::byte, 16> b;
    (void)s.Recv(b, {}, 0s);  // drain the waiting datagram
    got = s.RecvFrom(b, src.get_token());
  });
  // The stop may arrive before or during the receive. A requested stop stays requested, so both
  // orders end in ErrStopped and no sleep is needed.
  src.request_stop();
  receiver.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrStopped);
}

TEST(Udp, DualStackSocketTalksIPv4) {
  auto s6 = UdpSocket::Listen(Endpoint::Any6(0));
  if (!s6) GTEST_SKIP() << "no IPv6 here: " << s6.error().Message();
  auto s4 = Must(UdpSocket::Listen(Endpoint::Loopback(0)));
  ASSERT_FALSE(s4.SendTo("hello", Endpoint::Loopback(s6->LocalEndpoint().Port())));
  std::array<std::byte, 16> buf;
  auto d = s6->RecvFrom(buf, {}, kLong);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->from, s4.LocalEndpoint());  // unmapped: reads as the IPv4 peer
  ASSERT_FALSE(s6->SendTo("back", d->from));
  auto n = s4.Recv(buf, {}, kLong);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 4u);
}

// ---- TCP ----

struct TcpPair {
  TcpListener listener;
  TcpConn client;
  TcpConn server;
  // One thread is enough: the kernel completes the handshake into the listener's queue, so Connect
  // returns before Accept is called.
  TcpPair() {
    listener = Must(TcpListener::Listen(Endpoint::Loopback(0)));
    client = Must(TcpConn::Connect(listener.LocalEndpoint(), kLong, {}));
    server = Must(listener.Accept({}, kLong));
  }
};

TEST(Tcp, ConnectAcceptAndTalk) {
  TcpPair p;
  EXPECT_EQ(p.client.PeerEndpoint(), p.listener.LocalEndpoint());
  EXPECT_EQ(p.server.PeerEndpoint(), p.client.LocalEndpoint());
  // An accepted connection keeps the listener's address and port; connections are told apart by
  // the peer's endpoint.
  EXPECT_EQ(p.server.LocalEndpoint(), p.listener.LocalEndpoint());
  EXPECT_FALSE(p.client.SetNoDelay(true));
  EXPECT_NE(::fcntl(p.server.fd(), F_GETFD) & FD_CLOEXEC, 0);

  ASSERT_FALSE(p.client.WriteAll(std::string("hello, console"), {}, kLong));
  std::array<std::byte, 5> five;
  ASSERT_FALSE(p.server.ReadFull(five, {}, kLong));
  EXPECT_EQ(Text(five), "hello");

  ASSERT_FALSE(p.client.ShutdownWrite());
  std::vector<char> rest(64);
  std::string got;
  // TCP keeps no message boundaries, so the remaining 9 bytes may come in several pieces. The loop
  // gathers them until a read of 0 marks the half-close.
  for (;;) {
    auto n = p.server.ReadSome(rest, {}, kLong);
    ASSERT_TRUE(n) << n.error().Message();
    if (*n == 0) break;  // the client's end
    got.append(rest.data(), *n);
  }
  EXPECT_EQ(got, ", console");

  // The other direction still works after the half-close.
  ASSERT_FALSE(p.server.WriteAll("ok", {}, kLong));
  std::array<char, 2> ok;
  ASSERT_FALSE(p.client.ReadFull(AsWritableBytes(ok), {}, kLong));
}

TEST(Tcp, EndOfStreamInReadFull) {
  TcpPair p;
  ASSERT_FALSE(p.client.WriteAll("abc", {}, kLong));
  p.client.Close();
  std::array<std::byte, 8> buf;
  Error err = p.server.ReadFull(buf, {}, kLong);
  EXPECT_EQ(err, ErrUnexpectedEOF);
  // The first call consumed the 3 bytes before it met the end, so this one finds the end at once
  // and reports ErrEOF instead.
  err = p.server.ReadFull(buf, {}, kLong);
  EXPECT_EQ(err, ErrEOF);
}

TEST(Tcp, ConnectRefused) {
  auto l = Must(TcpListener::Listen(Endpoint::Loopback(0)));
  Endpoint at = l.LocalEndpoint();
  l.Close();
  auto c = TcpConn::Connect(at, kLong, {});
  ASSERT_FALSE(c);
  EXPECT_TRUE(Is(c.error(), ErrConnRefused));
  EXPECT_EQ(c.error().Message(), "tcp connect " + at.String() + ": connection refused");
}

TEST(Tcp, ListenConflict) {
  auto l = Must(TcpListener::Listen(Endpoint::Loopback(0)));
  auto again = TcpListener::Listen(l.LocalEndpoint());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(),
            "tcp listen " + l.LocalEndpoint().String() + ": address already in use");
}

TEST(Tcp, StopUnblocksAcceptAndRead) {
  auto l = Must(TcpListener::Listen(Endpoint::Loopback(0)));
  auto a = l.Accept({}, 1ms);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), ErrTimeout);

  std::stop_source src;
  Result<TcpConn> accepted;
  std::jthread acceptor([&] { accepted = l.Accept(src.get_token()); });
  src.request_stop();
  acceptor.join();
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error(), ErrStopped);

  TcpPair p;
  std::stop_source rs;
  Result<size_t> read;
  std::jthread reader([&] {
    std::array<std::byte, 8> b;
    read = p.server.ReadSome(b, rs.get_token());
  });
  rs.request_stop();
  reader.join();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ErrStopped);
}

TEST(Tcp, WriteToAPeerThatDoesNotReadEndsInTime) {
  TcpPair p;
  int small = 4096;
  ::setsockopt(p.client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(p.server.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // 8 << 20 is 8 MiB, far more than the shrunken socket buffers hold, so WriteAll must block once
  // they are full.
  std::string big(8 << 20, 'x');
  Error err = p.client.WriteAll(big, {}, 20ms);
  EXPECT_EQ(err, ErrTimeout);

  std::stop_source src;
  // The buffers are still full from the first write and there is no timeout here, so the stop is
  // what ends the call. err is read again only after the join.
  std::jthread writer([&] { err = p.client.WriteAll(big, src.get_token()); });
  src.request_stop();
  writer.join();
  EXPECT_EQ(err, ErrStopped);
}

TEST(Tcp, WriteAfterPeerClosedFailsWithoutSignal) {
  TcpPair p;
  p.server.Close();
  // The first write may still be taken; a later one meets the reset.
  Error err;
  // The peer's kernel answers data for a closed socket with a reset, which can take a few writes
  // to show. The cause may then be a broken pipe or a reset connection, so just the prefix is
  // compared. A SIGPIPE would kill the test process.
  for (int i = 0; i < 100 && !err; i++) err = p.client.WriteAll(std::string(4096, 'x'), {}, kLong);
  ASSERT_TRUE(err);
  EXPECT_TRUE(HasPrefix(err.Message(), "tcp write " + p.listener.LocalEndpoint().String() + ": "))
      << err.Message();
}

TEST(Tcp, ConnectTimeoutCarriesItsContext) {
  // A listener whose queue is full drops further handshakes, so a connect to
  // it hangs until its timeout.
  auto l = Must(TcpListener::Listen(Endpoint::Loopback(0), 0));
  // Holding the successful connections open keeps their places in the listener's queue; nothing
  // accepts them, so it fills up.
  std::vector<TcpConn> queued;
  Result<TcpConn> c;
  for (int i = 0; i < 8; i++) {
    c = TcpConn::Connect(l.LocalEndpoint(), 50ms, {});
    if (!c) break;
    queued.push_back(std::move(*c));
  }
  // c still holds the outcome of the last attempt, so a value here means that the loop ran through
  // its 8 tries without one timing out.
  if (c) GTEST_SKIP() << "this kernel accepted every handshake";
  EXPECT_TRUE(Is(c.error(), ErrTimeout));
  EXPECT_EQ(c.error().Message(), "tcp connect " + l.LocalEndpoint().String() + ": i/o timeout");

  std::stop_source src;
  std::jthread connector([&] { c = TcpConn::Connect(l.LocalEndpoint(), kLong, src.get_token()); });
  src.request_stop();
  connector.join();
  ASSERT_FALSE(c);
  // Unlike the timeout above, a stop comes back without the "tcp connect" context, so it is
  // compared directly and not with Is.
  EXPECT_EQ(c.error(), ErrStopped);
}

}  // namespace
}  // namespace tovanel::base
