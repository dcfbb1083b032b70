// A crowd at the browser console of an engine already running (started by
// bench/console_crowd.sh under 1,024 descriptors), on loopback:
//   - 500 WebSocket opens from one login, each kept open: how many opened,
//     were refused (with their sentence) or gave their place, and an
//     ordinary page meanwhile and after (GET /api/health on the admin
//     listener, GET /api/me on the browser console's): answered or not,
//     p50 and p99. Goal: answered, p50 under 5 ms.
//   - a logout with 40 sessions of its login open whose browsers read
//     nothing: the time its answer takes. Goal: at once (under 100 ms).
//
//   consolecrowd_bench ADMIN WEB USER PASSWORD [opens]
//
// Prints figures against their goals, never a verdict.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/fdlimit.h"
#include "internal/base/net.h"
#include "internal/httpd/testclient.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wsock = boost::beast::websocket;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using WS = wsock::stream<asio::ip::tcp::socket>;

[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "consolecrowd_bench: {}\n", what);
  std::exit(1);
}

std::string Login(const base::Endpoint& web, const std::string& user, const std::string& password) {
  httpd::Headers h;
  h.Set("Content-Type", "application/json");
  auto r = httpd::Fetch(web, "POST", "/api/login", h,
                        nlohmann::json{{"user", user}, {"password", password}}.dump());
  if (!r || r->Status != 200) Die("login: " + (r ? r->Body : r.error().Message()));
  return nlohmann::json::parse(r->Body).value("token", std::string());
}

struct Opened {
  std::unique_ptr<WS> ws;
  int closed = 0;  // the close code, when the console closed it at once
  std::string reason;
};

Opened Open(asio::io_context& io, const base::Endpoint& web, const std::string& token) {
  Opened o;
  o.ws = std::make_unique<WS>(io);
  beast::error_code ec;
  o.ws->next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address(web.Address()), web.Port()), ec);
  if (ec) {
    o.closed = -1;
    o.reason = ec.message();
    return o;
  }
  o.ws->set_option(wsock::stream_base::decorator(
      [&](wsock::request_type& req) { req.set(http::field::authorization, "Bearer " + token); }));
  o.ws->handshake(web.String(), "/ws", ec);
  if (ec) {
    o.closed = -1;
    o.reason = ec.message();
    return o;
  }
  // The first message: the greeting, or the close of a refused session.
  beast::flat_buffer buf;
  o.ws->read(buf, ec);
  if (ec) {
    o.closed = o.ws->reason().code;
    o.reason = std::string(o.ws->reason().reason.c_str());
  }
  return o;
}

// n requests one after another: the answered share and the p50 and p99 in ms.
struct Page {
  int ok = 0, n = 0;
  double p50 = 0, p99 = 0;
};
Page Ask(const base::Endpoint& at, std::string_view target, const std::string& token, int n) {
  std::vector<double> ms;
  Page p{.n = n};
  httpd::Headers h;
  if (!token.empty()) h.Set("Authorization", "Bearer " + token);
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    auto r = httpd::Fetch(at, "GET", target, h);
    if (r && r->Status == 200) {
      p.ok++;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    p.p50 = ms[ms.size() / 2];
    p.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  return p;
}

void PrintPage(std::string_view what, const Page& p) {
  fmt::print("  {}: {} of {} answered, p50 {:.2f} ms ({:.0f} % of the 5 ms goal), p99 {:.2f} ms\n", what, p.ok, p.n,
             p.p50, 100 * p.p50 / 5, p.p99);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) Die("ADMIN WEB USER PASSWORD [opens]");
  (void)base::RaiseDescriptorLimit();
  auto admin = base::Endpoint::Parse(argv[1]);
  auto web = base::Endpoint::Parse(argv[2]);
  if (!admin || !web) Die("addresses as host:port");
  const int opens = argc > 5 ? std::atoi(argv[5]) : 500;
  asio::io_context io;

  const std::string token = Login(*web, argv[3], argv[4]);
  fmt::print("{} WebSocket opens from one login, each kept open\n", opens);
  std::vector<Opened> all;
  int open = 0, refused = 0, failed = 0;
  std::string sentence;
  const auto t0 = Clock::now();
  for (int i = 0; i < opens; ++i) {
    Opened o = Open(io, *web, token);
    if (o.closed == 0) {
      open++;
    } else if (o.closed < 0) {
      failed++;
      if (sentence.empty()) sentence = o.reason;
    } else {
      refused++;
      if (sentence.empty()) sentence = fmt::format("{} {}", o.closed, o.reason);
    }
    all.push_back(std::move(o));
    if (i == opens / 2) {
      PrintPage("GET /api/health meanwhile", Ask(*admin, "/api/health", "", 50));
    }
  }
  fmt::print("  {:.1f} s: {} greeted, {} closed at once, {} failed to connect; first refusal: {}\n",
             std::chrono::duration<double>(Clock::now() - t0).count(), open, refused, failed,
             sentence.empty() ? "none" : sentence);
  PrintPage("GET /api/health after", Ask(*admin, "/api/health", "", 200));
  PrintPage("GET /api/me after", Ask(*web, "/api/me", token, 200));
  all.clear();

  // A logout while 40 sessions of its login are open and read nothing.
  std::this_thread::sleep_for(1s);
  const std::string other = Login(*web, argv[3], argv[4]);
  std::vector<Opened> quiet;
  for (int i = 0; i < 40; ++i) quiet.push_back(Open(io, *web, other));
  int held = 0;
  for (const auto& q : quiet) held += q.closed == 0 ? 1 : 0;
  httpd::Headers h;
  h.Set("Authorization", "Bearer " + other);
  h.Set("Content-Type", "application/json");
  const auto l0 = Clock::now();
  auto out = httpd::Fetch(*web, "POST", "/api/logout", h, "{}");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - l0).count();
  fmt::print("logout with {} of its sessions open, reading nothing: {} in {:.1f} ms (goal: at once, 100 ms: {:.0f} %)\n",
             held, out && out->Status == 200 ? "answered" : "not answered", ms, ms);
  return 0;
}
