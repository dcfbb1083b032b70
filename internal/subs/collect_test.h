/*
 * Gives tests real endpoints on loopback, so that delivery can be checked over sockets. Each
 * receiver binds a port chosen by the system in its constructor, then reads on its own thread
 * until it is destroyed. What arrives is stored under a lock, and the test waits for a number of
 * items before it reads a copy. Both receivers declare their thread last, so it is stopped and
 * joined before the socket and the storage it uses go away.
 */
#pragma once
// Test helpers: collectors of delivered messages and log lines, and small
// OSC and HTTP receivers on loopback.

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/osc/osc.h"
#include "internal/subs/hub.h"
#include "internal/testkit/waiters.h"

namespace tovanel::subs::testing {

using testkit::LogWaiter;

// Delivered messages, with the names the hub tests read them by.
class Collector : public testkit::Collector<osc::Message> {
 public:
  // Returns as soon as n messages have arrived, or gives up at the timeout. Check the result
  // before indexing into Got().
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) { return WaitCount(n, timeout); }
  std::vector<osc::Message> Got() const { return All(); }
  std::vector<std::string> Addresses() const {
    std::vector<std::string> out;
    for (const auto& m : All()) out.push_back(m.Address);
    return out;
  }
};

// An OSC receiver on loopback that collects what it gets.
class OSCReceiver {
 public:
  OSCReceiver() {
    // Port 0 lets the system pick a free one. The socket is bound before the thread starts, so
    // Addr() is valid once the constructor returns.
    sock_ = *base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    thread_ = std::jthread([this](std::stop_token st) {
      std::array<std::byte, 2048> buf;
      for (;;) {
        auto n = sock_.Recv(buf, st);
        // A stop request ends the loop here, and so does any receive error.
        if (!n) return;
        auto m = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), *n));
        // A datagram that isn't valid OSC is dropped without a trace, so a test waiting for it
        // times out.
        if (m) deliver_(*m);
      }
    });
  }
  std::string Addr() const { return sock_.LocalEndpoint().String(); }
  Collector got;

 private:
  base::UdpSocket sock_;
  // Members are initialised in the order they are declared, so got must stay above this line.
  DeliverFunc deliver_ = got.Func();
  std::jthread thread_;
};

// A small HTTP/1.1 receiver on loopback: one connection at a time, keep-alive,
// answers each request with the status it is set to (0: never answers).
class HTTPReceiver {
 public:
  struct Request {
    std::string method, target, body;
    std::map<std::string, std::string> headers;  // lower-case names
  };

  HTTPReceiver() {
    ln_ = *base::TcpListener::Listen(base::Endpoint::Loopback(0));
    thread_ = std::jthread([this](std::stop_token st) { Serve(st); });
  }
  std::string URL(std::string_view rest = "/hook") const {
    return "http://" + ln_.LocalEndpoint().String() + std::string(rest);
  }
  void SetStatus(int s) { status_.store(s); }
  // True once at least n requests have been read in full, counted since the start. False after ten
  // seconds.
  bool WaitRequests(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return reqs_.size() >= n; });
  }
  std::vector<Request> Requests() {
    std::lock_guard lock(mu_);
    return reqs_;
  }

 private:
  void Serve(std::stop_token st) {
    for (;;) {
      auto c = ln_.Accept(st);
      if (!c) return;
      Handle(*c, st);
    }
  }
  // Serves one connection until it closes, fails or is stopped. Bytes read beyond one request stay
  // in the buffer and begin the next, which is what makes keep-alive work.
  void Handle(base::TcpConn& c, std::stop_token st) {
    std::string in;
    std::array<std::byte, 4096> buf;
    for (;;) {
      size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        auto n = c.ReadSome(buf, st);
        // Zero bytes means the peer has closed the connection.
        if (!n || *n == 0) return;
        in.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      Request r;
      std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      r.method = first.substr(0, first.find(' '));
      // The target lies between the first and the last space. In "POST /hook HTTP/1.1" these are
      // at 4 and 10, so 5 characters are taken from position 5.
      r.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
      size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        size_t colon = line.find(':');
        std::string name = base::ToLower(line.substr(0, colon));
        r.headers[name] = std::string(base::TrimSpace(line.substr(colon + 1)));
        pos = e + 2;
      }
      // The body is measured by Content-Length alone. Without that header it is taken as empty.
      size_t len = r.headers.contains("content-length") ? std::stoul(r.headers["content-length"]) : 0;
      while (in.size() < len) {
        auto n = c.ReadSome(buf, st);
        if (!n || *n == 0) return;
        in.append(reinterpret_cast<const char*>(buf.data()), *n);
      }
      r.body = in.substr(0, len);
      in.erase(0, len);
      int s = status_.load();  // before the test can see the request and move on
      {
        std::lock_guard lock(mu_);
        reqs_.push_back(r);
      }
      cv_.notify_all();
      // Keeps the connection open without an answer until the receiver is stopped, so a client
      // runs into its own timeout. The accept loop waits here too, so no further connection is
      // served.
      if (s == 0) {
        base::Notifier never;
        never.Wait(st);
        return;
      }
      std::string resp = fmt::format("HTTP/1.1 {} X\r\nContent-Length: 5\r\n\r\nhello", s);
      if (c.WriteAll(resp, st)) return;
    }
  }

  base::TcpListener ln_;
  std::atomic<int> status_{204};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Request> reqs_;
  std::jthread thread_;
};

}  // namespace tovanel::subs::testing
