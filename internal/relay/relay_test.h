#pragma once
// Test helpers of the relays: collectors of reports and sessions that can be
// waited on, a log that can be waited on, and an OSC app on loopback.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/osc/osc.h"
#include "internal/relay/relay.h"
#include "internal/testkit/messages.h"
#include "internal/testkit/waiters.h"

namespace tovanel::relay {

// Directions and kinds by their text in test failures.
inline void PrintTo(Direction d, std::ostream* os) { *os << DirectionName(d); }
inline void PrintTo(MessageKind k, std::ostream* os) { *os << '"' << KindName(k) << '"'; }

}  // namespace tovanel::relay

namespace tovanel::relay::testing {

using namespace std::chrono_literals;
using testkit::Collector;
using testkit::LogWaiter;

// An OSC app: a UDP socket on a loopback address of its own.
class App {
 public:
  explicit App(std::string_view address = "127.0.0.2") {
    auto s = base::UdpSocket::Listen(*base::Endpoint::FromAddress(address, 0));
    if (!s) ADD_FAILURE() << s.error().Message();
    if (s) sock_ = std::move(*s);
  }
  base::Endpoint Addr() const { return sock_.LocalEndpoint(); }
  void Send(const base::Endpoint& to, const osc::Message& m) {
    auto b = m.Encode();
    ASSERT_TRUE(b) << b.error().Message();
    ASSERT_FALSE(sock_.SendTo(*b, to));
  }
  void SendRaw(const base::Endpoint& to, std::string_view bytes) { ASSERT_FALSE(sock_.SendTo(bytes, to)); }
  // The next datagram, decoded; nothing after the timeout. Its sender in from.
  std::optional<osc::Message> Recv(std::chrono::milliseconds timeout = 10s, base::Endpoint* from = nullptr) {
    auto raw = RecvRaw(timeout, from);
    if (!raw) return std::nullopt;
    auto m = osc::Decode(*raw);
    if (!m) {
      ADD_FAILURE() << "undecodable datagram: " << m.error().Message();
      return std::nullopt;
    }
    return *m;
  }
  std::optional<std::string> RecvRaw(std::chrono::milliseconds timeout = 10s, base::Endpoint* from = nullptr) {
    std::string buf(65536, '\0');
    auto d = sock_.RecvFrom(buf, std::stop_token(), timeout);
    if (!d) return std::nullopt;
    if (from != nullptr) *from = d->from;
    buf.resize(d->size);
    return buf;
  }

 private:
  base::UdpSocket sock_;
};

using testkit::Msg;

inline osc::Message Text(std::string address, std::string text) {
  return osc::Message{std::move(address), "s", {std::move(text)}};
}

// A one-shot gate that blocked callers wait on.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A socket bound to a loopback address of its own (127.0.0.2 and up act as
// other hosts), not yet connected.
inline int BoundSocket(std::string_view from = "127.0.0.2") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0) << base::ErrnoText(errno);
  base::Endpoint local = *base::Endpoint::FromAddress(from, 0);
  EXPECT_EQ(::bind(fd, local.Sockaddr(), local.SockaddrLen()), 0) << base::ErrnoText(errno);
  return fd;
}

// Connects a socket from BoundSocket.
inline base::TcpConn Connect(int fd, const base::Endpoint& to) {
  EXPECT_EQ(::connect(fd, to.Sockaddr(), to.SockaddrLen()), 0) << base::ErrnoText(errno);
  return base::TcpConn::FromFd(fd);
}

// Connects from a loopback address of its own.
inline base::TcpConn Dial(const base::Endpoint& to, std::string_view from = "127.0.0.2") {
  return Connect(BoundSocket(from), to);
}

// Reads until n bytes came or the peer closed.
inline std::string ReadN(base::TcpConn& c, size_t n) {
  std::string out;
  std::string buf(4096, '\0');
  while (out.size() < n) {
    auto got = c.ReadSome(buf, std::stop_token(), 10s);
    if (!got || *got == 0) break;
    out.append(buf, 0, *got);
  }
  return out;
}

// True when the peer closes the connection (after any bytes still coming).
inline bool SeesEnd(base::TcpConn& c) {
  std::string buf(4096, '\0');
  for (;;) {
    auto got = c.ReadSome(buf, std::stop_token(), 10s);
    if (!got) return !base::Is(got.error(), base::ErrTimeout);  // a reset is an end too
    if (*got == 0) return true;
  }
}

// The console's native port: echoes every byte and counts what it got.
class EchoPeer {
 public:
  EchoPeer() {
    auto ln = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(ln) << ln.error().Message();
    ln_ = std::move(*ln);
    acceptor_ = std::jthread([this](std::stop_token st) { Accept(st); });
  }
  ~EchoPeer() {
    acceptor_.request_stop();
    acceptor_.join();
    std::list<std::jthread> conns;
    {
      std::lock_guard lock(mu_);
      conns.swap(conns_);
    }
    conns.clear();  // stops and joins, outside the lock the echoes take
  }
  base::Endpoint Addr() const { return ln_.LocalEndpoint(); }
  size_t Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  bool WaitClosed(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return closed_ >= n; });
  }
  int Accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  void Accept(std::stop_token st) {
    for (;;) {
      auto c = ln_.Accept(st);
      if (!c) {
        if (st.stop_requested() || !base::SleepFor(st, 1ms)) return;
        continue;
      }
      std::lock_guard lock(mu_);
      accepted_++;
      conns_.emplace_back([this, conn = std::move(*c)](std::stop_token cst) mutable { Echo(conn, cst); });
    }
  }
  void Echo(base::TcpConn& c, std::stop_token st) {
    std::string buf(4096, '\0');
    for (;;) {
      auto n = c.ReadSome(buf, st);
      if (!n || *n == 0) break;
      {
        std::lock_guard lock(mu_);
        received_ += *n;
      }
      if (c.WriteAll(std::string_view(buf.data(), *n), st)) break;
    }
    c.Close();
    {
      std::lock_guard lock(mu_);
      closed_++;
    }
    cv_.notify_all();
  }

  base::TcpListener ln_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t received_ = 0;
  int closed_ = 0;
  int accepted_ = 0;
  std::list<std::jthread> conns_;
  std::jthread acceptor_;
};

}  // namespace tovanel::relay::testing
