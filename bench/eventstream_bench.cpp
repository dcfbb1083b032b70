// The live event stream (GET /api/events) followed by many pages at once,
// on loopback.
//
//   eventstream_bench [pages...]      (default 100 300 1000)
//     The admin server's stream fan-out with the session monitor, in this
//     process, and that many pages (sockets read by one thread of the
//     bench, with epoll) while the monitor publishes 1,000 events a second
//     for 5 s: the share of the events every page had 1.5 s after the
//     last, each event's latency from its publication to its arrival (p50,
//     p99), and the processor time of the fan-out (the process's, less the
//     bench's reader and publisher). Goals: 300 pages 100 % and p99 under
//     20 ms; 1,000 pages 100 % and p99 under 100 ms.
//
//   eventstream_bench memory HOST:PORT PID RELAY [pages] [seconds]
//     An engine already running (its admin listener, its process id and
//     one of its OSC relays): its resident memory idle, while that many
//     pages follow the stream for the seconds given (default 300 pages, 30
//     s) with an app writing 1,000 messages a second through the relay, and
//     every 10 s for a minute after they left. Goal: a minute after, within
//     10 % of idle before (bench/stream_memory.sh runs it).
//
// Prints figures against their goals, never a verdict.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/server.h"
#include "internal/base/fdlimit.h"
#include "internal/base/net.h"
#include "internal/monitor/monitor.h"
#include "internal/osc/osc.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "eventstream_bench: {}\n", what);
  std::exit(1);
}

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double ThreadCPU() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCPU() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One page: its socket and what it has read of the stream.
struct Page {
  int fd = -1;
  std::string buf;
  size_t events = 0;   // the published events it got
  size_t skipped = 0;  // notices that it missed some
  bool ended = false;
};

// Pages opened on the stream at addr, each sending its request; the sockets
// are left non-blocking.
std::vector<Page> OpenPages(const base::Endpoint& addr, size_t n) {
  std::vector<Page> pages(n);
  const std::string get = fmt::format("GET /api/events HTTP/1.1\r\nHost: {}\r\n\r\n", addr.String());
  for (auto& p : pages) {
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p.fd < 0) Die(fmt::format("socket: {}", std::strerror(errno)));
    if (::connect(p.fd, addr.Sockaddr(), addr.SockaddrLen()) != 0) Die(fmt::format("connect: {}", std::strerror(errno)));
    if (::send(p.fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size())) Die("send");
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) | O_NONBLOCK);
  }
  return pages;
}

// Reads every page with one thread until stop; for each published event a
// page gets, its latency from pub[session].
class Reader {
 public:
  Reader(std::vector<Page>& pages, const std::vector<std::atomic<int64_t>>* pub) : pages_(pages), pub_(pub) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < pages_.size(); ++i) {
      epoll_event e{.events = EPOLLIN, .data = {.u64 = i}};
      ::epoll_ctl(ep_, EPOLL_CTL_ADD, pages_[i].fd, &e);
    }
    thread_ = std::jthread([this](std::stop_token st) { Run(st); });
  }
  ~Reader() {
    Stop();
    ::close(ep_);
  }
  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }
  std::vector<double> TakeLatencies() { return std::move(lat_us_); }
  double CPU() const { return cpu_.load(); }

 private:
  void Run(std::stop_token st) {
    std::vector<epoll_event> ev(256);
    std::vector<char> buf(1 << 16);
    const double cpu0 = ThreadCPU();
    while (!st.stop_requested()) {
      const int n = ::epoll_wait(ep_, ev.data(), static_cast<int>(ev.size()), 50);
      for (int i = 0; i < n; ++i) {
        Page& p = pages_[ev[static_cast<size_t>(i)].data.u64];
        for (;;) {
          const ssize_t got = ::recv(p.fd, buf.data(), buf.size(), 0);
          if (got <= 0) {
            if (got == 0) p.ended = true;
            break;
          }
          p.buf.append(buf.data(), static_cast<size_t>(got));
        }
        Frames(p);
      }
    }
    cpu_.store(ThreadCPU() - cpu0);
  }
  // The whole frames read so far; the rest waits for its end.
  void Frames(Page& p) {
    const int64_t now = NowNs();
    size_t start = 0;
    for (size_t end; (end = p.buf.find("\n\n", start)) != std::string::npos; start = end + 2) {
      std::string_view frame(p.buf.data() + start, end - start);
      if (frame.find("events_skipped") != std::string_view::npos) p.skipped++;
      if (pub_ == nullptr || frame.find("event: event\n") == std::string_view::npos) continue;
      size_t at = frame.find("\"session\":");
      if (at == std::string_view::npos) continue;
      uint64_t id = 0;
      const char* from = frame.data() + at + 10;
      std::from_chars(from, frame.data() + frame.size(), id);
      if (id == 0 || id >= pub_->size()) continue;
      const int64_t sent = (*pub_)[id].load(std::memory_order_acquire);
      if (sent == 0) continue;
      p.events++;
      lat_us_.push_back(static_cast<double>(now - sent) / 1e3);
    }
    p.buf.erase(0, start);
  }

  std::vector<Page>& pages_;
  const std::vector<std::atomic<int64_t>>* pub_;
  int ep_ = -1;
  std::vector<double> lat_us_;
  std::atomic<double> cpu_{0};
  std::jthread thread_;
};

double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

struct Figures {
  size_t pages = 0;
  double delivered = 0, p50 = 0, p99 = 0, fanoutCPU = 0, seconds = 0;
  size_t skipped = 0;
};

Figures Streams(size_t n, int rate, std::chrono::seconds length) {
  auto mon = monitor::New("tovanel", "bench", "127.0.0.1", 2223, {});
  admin::Server web;
  web.Monitor = mon;
  web.MaxStreams = n + 16;
  web.MaxConns = 512;
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0), 1024);
  if (!l) Die("listen: " + l.error().Message());
  const base::Endpoint at = l->LocalEndpoint();
  web.Listen = at.String();
  std::jthread serving([&](std::stop_token st) {
    if (auto err = web.ServeListener(*l, st)) fmt::print(stderr, "admin: {}\n", err.Message());
  });

  const size_t events = static_cast<size_t>(rate) * static_cast<size_t>(length.count());
  std::vector<std::atomic<int64_t>> pub(events + 1);
  std::vector<Page> pages = OpenPages(at, n);
  Figures f{.pages = n};
  {
    Reader reader(pages, &pub);
    std::this_thread::sleep_for(1s);  // every page's opening has come
    const double cpu0 = ProcessCPU();
    const auto t0 = Clock::now();
    double publisher = 0;
    {
      std::jthread publish([&] {
        const double c0 = ThreadCPU();
        relay::Session s;
        s.Listener = "foh/osc";
        s.Client = *base::Endpoint::Parse("10.0.0.2:5000");
        s.User = "bench";
        s.Allowed = true;
        for (size_t i = 1; i <= events; ++i) {
          std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000 / rate) * static_cast<int64_t>(i));
          s.ID = i;
          s.Start = base::Now();
          pub[i].store(NowNs(), std::memory_order_release);
          mon->SessionStarted(s);
        }
        publisher = ThreadCPU() - c0;
      });
    }
    std::this_thread::sleep_for(1500ms);
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    reader.Stop();
    f.fanoutCPU = ProcessCPU() - cpu0 - reader.CPU() - publisher;
    std::vector<double> lat = reader.TakeLatencies();
    size_t got = 0;
    for (const auto& p : pages) {
      got += p.events;
      f.skipped += p.skipped;
    }
    f.delivered = 100.0 * static_cast<double>(got) / static_cast<double>(events * n);
    f.p50 = Percentile(lat, 0.5) / 1e3;
    f.p99 = Percentile(lat, 0.99) / 1e3;
  }
  for (auto& p : pages) ::close(p.fd);
  serving.request_stop();
  return f;
}

int64_t RSSKiB(int pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

int Memory(const base::Endpoint& admin, int pid, const base::Endpoint& relay, size_t n, int seconds) {
  const int64_t idle = RSSKiB(pid);
  fmt::print("idle: {} KiB\n", idle);
  auto app = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  if (!app) Die("app: " + app.error().Message());
  std::vector<std::vector<uint8_t>> writes;
  for (int ch = 1; ch <= 40; ++ch) writes.push_back(*osc::Message{fmt::format("/ch/{}/fdr", ch), "f", {-10.0f}}.Encode());
  int64_t peak = 0;
  {
    std::vector<Page> pages = OpenPages(admin, n);
    Reader reader(pages, nullptr);
    const auto t0 = Clock::now();
    size_t sent = 0;
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
      std::this_thread::sleep_until(t0 + 1ms * static_cast<int64_t>(sent + 1));
      (void)app->SendTo(writes[sent % writes.size()], relay);
      ++sent;
      if (sent % 1000 == 0) peak = std::max(peak, RSSKiB(pid));
    }
    reader.Stop();
    size_t ended = 0;
    for (auto& p : pages) {
      ended += p.ended ? 1 : 0;
      ::close(p.fd);
    }
    fmt::print("{} pages for {} s with 1,000 messages a second: peak {} KiB ({} streams ended by the engine)\n", n,
               seconds, peak, ended);
  }
  int64_t last = 0;
  for (int s = 10; s <= 60; s += 10) {
    std::this_thread::sleep_for(10s);
    last = RSSKiB(pid);
    fmt::print("  {:2d} s after they left: {} KiB\n", s, last);
  }
  fmt::print("a minute after: {} KiB, {:+.1f} % of idle (goal: within 10 %)\n", last,
             100.0 * (static_cast<double>(last) / static_cast<double>(idle) - 1));
  return 0;
}

void PrintLoad() {
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) fmt::print("machine load average: {}", load);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)base::RaiseDescriptorLimit();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "memory") {
    if (args.size() < 4) Die("memory HOST:PORT PID RELAY [pages] [seconds]");
    auto admin = base::Endpoint::Parse(args[1]);
    auto relay = base::Endpoint::Parse(args[3]);
    if (!admin || !relay) Die("addresses as host:port");
    return Memory(*admin, std::atoi(args[2].c_str()), *relay,
                  args.size() > 4 ? static_cast<size_t>(std::atoi(args[4].c_str())) : 300,
                  args.size() > 5 ? std::atoi(args[5].c_str()) : 30);
  }
  std::vector<size_t> counts;
  for (const auto& a : args) counts.push_back(static_cast<size_t>(std::atoi(a.c_str())));
  if (counts.empty()) counts = {100, 300, 1000};
  PrintLoad();
  fmt::print("{} events a second for 5 s to every page; delivered by 1.5 s after the last\n", 1000);
  for (size_t n : counts) {
    Figures f = Streams(n, 1000, 5s);
    const double goal = n <= 300 ? 20 : 100;
    fmt::print(
        "  {:5d} pages: delivered {:6.2f} %  latency p50 {:6.2f} ms  p99 {:7.2f} ms (goal {:.0f} ms: {:3.0f} %)  "
        "skipped notices {}  fan-out processor {:.2f} s in {:.1f} s\n",
        f.pages, f.delivered, f.p50, f.p99, goal, 100 * f.p99 / goal, f.skipped, f.fanoutCPU, f.seconds);
  }
  fmt::print("goals: 300 pages 100 % and p99 under 20 ms; 1,000 pages 100 % and p99 under 100 ms\n");
  return 0;
}
