#pragma once
// The AI service on 127.0.0.1 for the client's and the reader's tests: it
// records every request and answers from a script (the last answer
// repeats). Nothing in these tests reaches the public endpoint.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/server.h"

namespace tovanel::claude::testing {

struct Reply {
  int Status = 200;
  std::string Body;
  bool Hang = false;  // never answer: wait for the server's stop
};

// A request as the service got it.
struct Seen {
  std::string Method;
  std::string Target;
  httpd::Headers Header;
  std::string Body;

  base::Json JSON() const {
    auto j = base::ParseJSON(Body);
    EXPECT_TRUE(j) << j.error().Message();
    return j ? *j : base::Json();
  }
};

// An answer whose text blocks are texts, ending for stop.
inline std::string Answer(const std::vector<std::string>& texts, const std::string& stop = "end_turn") {
  base::Json j = base::Json::object();
  j["id"] = "msg_1";
  j["type"] = "message";
  j["content"] = base::Json::array();
  for (const auto& t : texts) j["content"].push_back({{"type", "text"}, {"text", t}});
  j["stop_reason"] = stop;
  return j.dump();
}

// The service's error body.
inline std::string Failure(const std::string& type, const std::string& message) {
  return base::Json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
}

class FakeService {
 public:
  FakeService() {
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(l) << l.error().Message();
    listener_ = std::move(*l);
    srv_.Handler = [this](httpd::ResponseWriter& w, httpd::Request& r) { handle(w, r); };
    srv_.ShutdownGrace = std::chrono::seconds(0);
    serving_ = std::jthread([this](std::stop_token st) { (void)srv_.Serve(listener_, st); });
  }
  ~FakeService() {
    serving_.request_stop();
    serving_.join();
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string URL() const { return "http://" + listener_.LocalEndpoint().String() + "/v1/messages"; }

  void Script(std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    script_.assign(replies.begin(), replies.end());
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Connections open now: the client closes its own when its exchange is over.
  size_t OpenConns() const { return srv_.OpenConns.load(); }

 private:
  void handle(httpd::ResponseWriter& w, httpd::Request& r) {
    Seen s{r.Method, r.Target, r.Header, ""};
    if (auto body = r.ReadBody(32 << 20)) s.Body = std::move(*body);
    Reply reply{404, "", false};
    {
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(s));
      if (!script_.empty()) {
        reply = script_.front();
        if (script_.size() > 1) script_.pop_front();
      }
    }
    if (reply.Hang) {
      base::Notifier never;
      (void)never.Wait(r.Stop(), std::chrono::minutes(5));
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(reply.Status);
    (void)w.Write(reply.Body);
  }

  std::mutex mu_;
  std::deque<Reply> script_;
  std::vector<Seen> seen_;
  base::TcpListener listener_;
  httpd::Server srv_;
  std::jthread serving_;
};

}  // namespace tovanel::claude::testing
