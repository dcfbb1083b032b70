// A phone's handoff read, GET /api/h/{token}, relayed through the mock
// cloud service on loopback against the same read sent to the engine's
// web server directly, in requests a second over one kept-alive connection,
// one request after another. Goal: the relayed read runs at half the direct
// one's rate or more. Also printed: the same with 8 phones at once, each on
// a connection of its own, the load a relay mostly carries.
//
//   cloudlink_bench [seconds per run, default 2] [direct|relayed: that alone]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/cloud/client.h"
#include "internal/cloud/mock.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"

namespace {

using namespace tovanel;
using Clock = std::chrono::steady_clock;

// What the engine answers a handoff read with, about the size of a
// volunteer's state.
void Engine(httpd::ResponseWriter& w, httpd::Request& r) {
  w.Header().Set("Content-Type", "application/json");
  std::string body = R"({"token":")" + std::string(r.Path.substr(r.Path.rfind('/') + 1)) + R"(","kind":"volunteer","rows":[)";
  for (int i = 0; i < 24; i++) body += fmt::format(R"({{"path":"/ch/{}/fdr","value":-10.0,"name":"Ch {}"}},)", i + 1, i + 1);
  body.back() = ']';
  body += "}";
  w.Write(body);
}

struct Serving {
  explicit Serving(httpd::Handler h) {
    l = std::move(*base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0")));
    srv.Handler = std::move(h);
    t = std::jthread([this](std::stop_token st) { srv.Serve(l, st); });
  }
  base::Endpoint Addr() const { return l.LocalEndpoint(); }
  base::TcpListener l;
  httpd::Server srv;
  std::jthread t;
};

// Requests a second of target at addr over one connection.
double Rate(const base::Endpoint& addr, const std::string& target, double seconds) {
  auto c = httpd::TestClient::Dial(addr);
  if (!c) {
    std::fprintf(stderr, "cloudlink_bench: %s\n", c.error().Message().c_str());
    std::exit(1);
  }
  for (int i = 0; i < 50; i++) (void)c->Do("GET", target);  // warm up
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long n = 0;
  while (Clock::now() < end) {
    auto a = c->Do("GET", target);
    if (!a || a->Status != 200) {
      std::fprintf(stderr, "cloudlink_bench: %s\n", a ? fmt::format("status {}", a->Status).c_str() : a.error().Message().c_str());
      std::exit(1);
    }
    n++;
  }
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

// Requests a second of target at addr from phones at once, each on a
// connection of its own.
double RateAtOnce(const base::Endpoint& addr, const std::string& target, double seconds, int phones) {
  std::vector<double> rates(phones);
  {
    std::vector<std::jthread> all;
    for (int i = 0; i < phones; i++) all.emplace_back([&, i] { rates[i] = Rate(addr, target, seconds); });
  }
  double sum = 0;
  for (double r : rates) sum += r;
  return sum;
}

constexpr int kPhones = 8;
constexpr int kRuns = 5;

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  Serving direct(Engine);

  cloud::Mock mock;
  mock.Key = "k-bench";
  Serving service(mock.Handler());
  mock.PublicURL = "http://" + service.Addr().String();
  cloud::Client link;
  link.URL = "ws://" + service.Addr().String() + "/connect";
  link.Key = mock.Key;
  link.Handler = Engine;
  const std::string token = link.RigID() + "-benchtoken";
  link.Links = [&] { return std::vector<cloud::Link>{{.Path = "/h/" + token}}; };
  std::jthread running([&](std::stop_token st) { link.Serve(st); });
  const auto wait_until = Clock::now() + std::chrono::seconds(10);
  while (mock.LinksOf(link.RigID()).empty()) {
    if (Clock::now() > wait_until) {
      std::fprintf(stderr, "cloudlink_bench: the link didn't come up: %s\n", link.Status().Error.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::string target = "/api/h/" + token;
  // Runs alternate so that a busy moment of the machine's hits both alike.
  double best_direct = 0, best_relayed = 0, many_direct = 0, many_relayed = 0;
  if (argc > 2) {
    // One kind alone, for a profiler's run.
    const bool d = std::string_view(argv[2]) == "direct";
    std::printf("GET /api/h/{token} %s %10.0f requests/s\n", d ? "direct " : "relayed",
                Rate(d ? direct.Addr() : service.Addr(), target, seconds));
    return 0;
  }
  // Each pair's ratio too: a busy moment spoils one pair, not the median.
  std::vector<double> ratios;
  for (int run = 0; run < kRuns; run++) {
    const double d = Rate(direct.Addr(), target, seconds);
    const double r = Rate(service.Addr(), target, seconds);
    best_direct = std::max(best_direct, d);
    best_relayed = std::max(best_relayed, r);
    ratios.push_back(r / d);
  }
  std::sort(ratios.begin(), ratios.end());
  for (int run = 0; run < 2; run++) {
    many_direct = std::max(many_direct, RateAtOnce(direct.Addr(), target, seconds, kPhones));
    many_relayed = std::max(many_relayed, RateAtOnce(service.Addr(), target, seconds, kPhones));
  }
  const double ratio = best_relayed / best_direct;
  std::printf("GET /api/h/{token} direct   %10.0f requests/s\n", best_direct);
  std::printf("GET /api/h/{token} relayed  %10.0f requests/s\n", best_relayed);
  std::printf("the relay adds %.0f µs a request\n", 1e6 / best_relayed - 1e6 / best_direct);
  std::printf("relayed/direct %.2f (goal: 0.50 or more) %s\n", ratio, ratio >= 0.5 ? "met" : "MISSED");
  std::printf("relayed/direct of each of %d runs: lowest %.2f, median %.2f, highest %.2f\n", kRuns, ratios.front(),
              ratios[ratios.size() / 2], ratios.back());
  std::printf("%d phones at once: direct %.0f, relayed %.0f requests/s, relayed/direct %.2f\n", kPhones, many_direct,
              many_relayed, many_relayed / many_direct);
  return 0;
}
