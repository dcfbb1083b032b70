// The simulated console answering OSC on loopback: reads of one parameter
// and node dumps of a whole channel, with one and with four clients; then a
// capture of its whole tree, one request in flight, against the read rate
// at one request in flight (goal: within 1.2 x of it).
//
// Each client is an OSC app on its own UDP socket. "one in flight" sends the
// next request when the answer to the previous one came back (the way the
// engine's console client and tree reader work); "32 in flight" keeps that
// many requests outstanding per client and measures what the simulator can
// answer. The named baseline is the goal the simulator must meet so it never
// holds back the engine's own benchmarks: 50,000 reads a second.
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench wingsim_bench
//   build/bench/bench/wingsim_bench

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/capture.h"
#include "internal/wingsim/testconsole.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 50000;  // reads a second
constexpr auto kRun = 2s;

struct Result {
  long answered = 0;
  long lost = 0;
  double seconds = 0;
};

// One client: requests go round the 40 channels.
Result client(const std::string& addr, bool dump, int window, Clock::time_point until) {
  Result r;
  auto sock = base::UdpSocket::Dial(*base::Endpoint::Parse(addr));
  if (!sock) {
    std::fprintf(stderr, "client: %s\n", sock.error().Message().c_str());
    return r;
  }
  std::vector<std::vector<uint8_t>> packets;
  for (int ch = 1; ch <= 40; ++ch) {
    osc::Message m = dump ? osc::Message{"/ch/" + std::to_string(ch), "s", {std::string("*")}}
                          : osc::Message{"/ch/" + std::to_string(ch) + "/fdr", "", {}};
    packets.push_back(*m.Encode());
  }
  std::vector<std::byte> buf(65536);
  size_t next = 0;
  auto sendOne = [&] {
    (void)sock->Send(packets[next % packets.size()]);
    ++next;
  };
  auto start = Clock::now();
  for (int i = 0; i < window; ++i) sendOne();
  int outstanding = window;
  while (true) {
    auto n = sock->Recv(std::span<std::byte>(buf), std::stop_token(), 200ms);
    if (!n) {
      // Lost on the way (a full socket buffer): count it and keep the window full.
      r.lost += outstanding;
      outstanding = 0;
    } else {
      ++r.answered;
      --outstanding;
    }
    if (Clock::now() >= until) break;
    while (outstanding < window) {
      sendOne();
      ++outstanding;
    }
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

double run(const std::string& addr, bool dump, int clients, int window) {
  std::vector<Result> results(clients);
  std::vector<std::thread> threads;
  auto until = Clock::now() + kRun;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] { results[i] = client(addr, dump, window, until); });
  }
  for (auto& t : threads) t.join();
  long answered = 0, lost = 0;
  double seconds = 0;
  for (const auto& r : results) {
    answered += r.answered;
    lost += r.lost;
    seconds = std::max(seconds, r.seconds);
  }
  double rate = seconds > 0 ? answered / seconds : 0;
  std::printf("%-6s %d client%s, %2d in flight: %9.0f answers/s  (%ld answered, %ld lost)\n", dump ? "dumps" : "reads",
              clients, clients == 1 ? " " : "s", window, rate, answered, lost);
  return rate;
}

}  // namespace

int main() {
  auto console = wingsim::TestConsole::Start();
  if (!console) {
    std::fprintf(stderr, "simulator: %s\n", console.error().Message().c_str());
    return 1;
  }
  const std::string addr = (*console)->OSCAddr();
  std::printf("simulated console on %s, %u threads of hardware\n\n", addr.c_str(), std::thread::hardware_concurrency());

  double best = 0, one_in_flight = 0;
  for (int clients : {1, 4}) {
    for (int window : {1, 32}) {
      double rate = run(addr, false, clients, window);
      if (clients == 1 && window == 1) one_in_flight = rate;
      best = std::max(best, rate);
    }
  }
  for (int clients : {1, 4}) {
    for (int window : {1, 32}) run(addr, true, clients, window);
  }
  std::printf("\nbaseline \"goal\": %.0f reads/s; best read rate %.0f/s = %.2f x the goal\n", kGoal, best, best / kGoal);

  // The whole tree read as sim capture reads a console: one request for
  // every node and leaf and one describe request for every node below the
  // root, each sent when the answer before it came back.
  auto start = Clock::now();
  auto snap = wingsim::Capture(std::stop_token(), addr, "/", nullptr);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!snap) {
    std::fprintf(stderr, "capture: %s\n", snap.error().Message().c_str());
    return 1;
  }
  const double requests = static_cast<double>(snap->Nodes.size() + snap->Leaves.size() + snap->Descs.size());
  const double rate = requests / seconds;
  std::printf("capture: %.0f requests in %.2f s = %.0f/s; baseline \"one in flight\": %.0f reads/s = %.2f x the capture's "
              "time per request (goal: at most 1.20)\n",
              requests, seconds, rate, one_in_flight, rate > 0 ? one_in_flight / rate : 0);
  return 0;
}
