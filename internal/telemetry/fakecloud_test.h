#pragma once
// A fake cloud service on 127.0.0.1:0 for the report tests. Each request
// takes the next scripted reply (the last one repeats): an answer, a slow
// answer (the status line and headers, then nothing until the client
// leaves) or no answer at all (the request is read and never answered).
// Every connection answers one request and closes.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/testkit/httphead.h"

namespace tovanel::telemetry::testing {

struct Reply {
  enum class Mode { kAnswer, kSlow, kSilent };
  int Status = 200;
  std::string Reason = "OK";
  std::string Body;
  Mode How = Mode::kAnswer;
};

inline Reply Status(int code, std::string reason, std::string body = "") { return Reply{code, std::move(reason), std::move(body)}; }
inline Reply Slow() { return Reply{200, "OK", "", Reply::Mode::kSlow}; }
inline Reply Silent() { return Reply{0, "", "", Reply::Mode::kSilent}; }

struct Got {
  std::string Method;
  std::string Target;
  std::map<std::string, std::string> Headers;  // lower-case names
  std::string Body;
};

class FakeCloud {
 public:
  FakeCloud() {
    ln_ = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
    acceptor_ = std::jthread([this] { Accept(); });
  }
  ~FakeCloud() {
    stop_.request_stop();
    acceptor_.join();
    std::vector<std::jthread> conns;
    {
      std::lock_guard lock(mu_);
      conns = std::move(conns_);
    }
    conns.clear();
  }
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // The replies to the next requests, in order.
  void Script(std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    script_.assign(replies.begin(), replies.end());
  }
  std::string Base() const { return "http://" + ln_.LocalEndpoint().String(); }
  std::string HostPort() const { return ln_.LocalEndpoint().String(); }

  std::vector<Got> Requests() {
    std::lock_guard lock(mu_);
    return got_;
  }
  // Waits until n requests have come (false after 10 s: a failing test).
  bool WaitRequests(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
  }

 private:
  void Accept() {
    for (;;) {
      auto c = ln_.Accept(stop_.get_token());
      if (!c) return;
      std::lock_guard lock(mu_);
      conns_.emplace_back([this, c = std::move(*c)]() mutable { Handle(std::move(c)); });
    }
  }

  void Handle(base::TcpConn c) {
    std::stop_token stop = stop_.get_token();
    std::string in;
    char buf[4096];
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      auto n = c.ReadSome(std::span(reinterpret_cast<std::byte*>(buf), sizeof buf), stop);
      if (!n || *n == 0 || in.size() > 65536) return;
      in.append(buf, *n);
    }
    Got g;
    testkit::RequestHead head = testkit::ParseRequestHead(std::string_view(in.data(), end));
    g.Method = std::move(head.Method);
    g.Target = std::move(head.Target);
    g.Headers = std::move(head.Headers);
    size_t want = 0;
    if (auto it = g.Headers.find("content-length"); it != g.Headers.end()) want = std::stoul(it->second);
    g.Body = in.substr(end + 4);
    while (g.Body.size() < want) {
      auto n = c.ReadSome(std::span(reinterpret_cast<std::byte*>(buf), sizeof buf), stop);
      if (!n || *n == 0) return;
      g.Body.append(buf, *n);
    }
    Reply r;
    {
      std::lock_guard lock(mu_);
      if (!script_.empty()) {
        r = script_.front();
        if (script_.size() > 1) script_.pop_front();
      }
      got_.push_back(std::move(g));
      cv_.notify_all();
    }
    if (r.How == Reply::Mode::kAnswer) {
      std::string out = "HTTP/1.1 " + std::to_string(r.Status) + " " + r.Reason + "\r\nContent-Length: " +
                        std::to_string(r.Body.size()) + "\r\nConnection: close\r\n\r\n" + r.Body;
      (void)c.WriteAll(out, stop);
      return;
    }
    if (r.How == Reply::Mode::kSlow) {
      (void)c.WriteAll("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", stop);
    }
    // Hold the connection until the client leaves or the server stops.
    while (true) {
      auto n = c.ReadSome(std::span(reinterpret_cast<std::byte*>(buf), sizeof buf), stop);
      if (!n || *n == 0) return;
    }
  }

  base::TcpListener ln_;
  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Reply> script_;
  std::vector<Got> got_;
  std::vector<std::jthread> conns_;
  std::jthread acceptor_;
};

}  // namespace tovanel::telemetry::testing
