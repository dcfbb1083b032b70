// A crowd of pages opening the live event stream (GET /api/events) of an
// engine already running (started by bench/stream_crowd.sh), all at once,
// on loopback:
//   - that many connections begun together, without waiting for each
//     other, each sending its request as soon as it connects: when each
//     connected and when its answer's first byte came (p50, p99, the last),
//     and how many were answered, with a stream or refused in one of the
//     engine's sentences, and how many were closed without an answer;
//   - meanwhile, from the crowd's first connection on, 100 addresses a
//     second blocked and unblocked again through the admin pages (two
//     events each) for the seconds given: the share of the events every
//     page got within 1 s of their firing (goal 100 %), and the latency of
//     those fired after the last page's first byte, from the firing to the
//     page (p50, p99; goal p99 under 100 ms), and how many streams got
//     every event. A block or unblock whose kept-alive connection the
//     engine closed to make room before reading it is asked again on a new
//     one, as a browser does.
//
//   streamcrowd_bench ADMIN [pages] [seconds]   (default 1000 pages, 6 s)
//
// The blocked addresses are 127.3.x.y: nothing is ever sent to them.
// Prints figures against their goals, never a verdict.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "internal/base/fdlimit.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/httpd/testclient.h"

namespace {

using namespace tovanel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  fmt::print(stderr, "streamcrowd_bench: {}\n", what);
  std::exit(1);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The pair of events for the i-th address: blocked, then unblocked.
std::string Address(size_t i) { return fmt::format("127.3.{}.{}", i / 250, 1 + i % 250); }

// One page of the crowd.
struct Page {
  int fd = -1;
  bool sent = false;
  int64_t connected = 0;  // when its connection was made
  int64_t first = 0;      // when the first byte of its answer came
  int status = 0;         // its answer's status, once its header came
  bool ended = false;     // the engine closed it
  std::string buf;
  std::string refusal;       // the body of an answer other than the stream
  std::vector<int64_t> got;  // per event: when it came, 0 while not
};

// The events fired so far: for each, when.
struct Fired {
  std::vector<std::atomic<int64_t>> at;
  explicit Fired(size_t n) : at(n) {}
};

class Crowd {
 public:
  // pairs: the addresses blocked and unblocked, two events each.
  Crowd(const base::Endpoint& admin, size_t pages, const Fired& fired, size_t pairs)
      : admin_(admin), pages_(pages), fired_(fired) {
    get_ = fmt::format("GET /api/events HTTP/1.1\r\nHost: {}\r\nAccept: text/event-stream\r\n\r\n", admin.String());
    for (auto& p : pages_) p.got.assign(2 * pairs, 0);
    for (size_t i = 0; i < pairs; ++i) index_[Address(i)] = i;
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep_ < 0) Die("epoll");
  }
  ~Crowd() {
    for (auto& p : pages_) {
      if (p.fd >= 0) ::close(p.fd);
    }
    ::close(ep_);
  }

  // Begins every connection at once: none waits for another.
  void Open() {
    for (size_t i = 0; i < pages_.size(); ++i) {
      Page& p = pages_[i];
      p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (p.fd < 0) Die(fmt::format("socket: {}", std::strerror(errno)));
      const int r = ::connect(p.fd, admin_.Sockaddr(), admin_.SockaddrLen());
      if (r != 0 && errno != EINPROGRESS) Die(fmt::format("connect: {}", std::strerror(errno)));
      epoll_event e{.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP, .data = {.u64 = i}};
      if (::epoll_ctl(ep_, EPOLL_CTL_ADD, p.fd, &e) != 0) Die("epoll_ctl");
    }
  }

  // Reads every page until stop.
  void Run(const std::atomic<bool>& stop) {
    std::vector<epoll_event> ev(512);
    std::vector<char> buf(1 << 16);
    while (!stop.load()) {
      const int n = ::epoll_wait(ep_, ev.data(), static_cast<int>(ev.size()), 20);
      const int64_t now = NowNs();
      for (int i = 0; i < n; ++i) {
        const size_t at = ev[static_cast<size_t>(i)].data.u64;
        Page& p = pages_[at];
        if (p.fd < 0) continue;
        const uint32_t what = ev[static_cast<size_t>(i)].events;
        if (!p.sent && (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0) {
            End(p);
            continue;
          }
          p.connected = now;
          (void)::send(p.fd, get_.data(), get_.size(), MSG_NOSIGNAL);
          p.sent = true;
          epoll_event e{.events = EPOLLIN | EPOLLRDHUP, .data = {.u64 = at}};
          ::epoll_ctl(ep_, EPOLL_CTL_MOD, p.fd, &e);
        }
        if ((what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) continue;
        for (;;) {
          const ssize_t got = ::recv(p.fd, buf.data(), buf.size(), 0);
          if (got <= 0) {
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) End(p);
            break;
          }
          if (p.first == 0) p.first = now;
          p.buf.append(buf.data(), static_cast<size_t>(got));
        }
        Read(p, now);
      }
    }
  }

  std::vector<Page>& Pages() { return pages_; }

 private:
  // The engine ended the page's connection: closed, as a browser does.
  void End(Page& p) {
    p.ended = true;
    ::close(p.fd);
    p.fd = -1;
  }

  // The answer's header, then the events that came whole.
  void Read(Page& p, int64_t now) {
    if (p.status == 0) {
      const size_t end = p.buf.find("\r\n\r\n");
      if (end == std::string::npos) return;
      p.status = std::atoi(p.buf.c_str() + std::min<size_t>(9, p.buf.size()));
      p.buf.erase(0, end + 4);
    }
    if (p.status != 200) {
      p.refusal += p.buf;
      p.buf.clear();
      return;
    }
    size_t start = 0;
    for (size_t end; (end = p.buf.find("\n\n", start)) != std::string::npos; start = end + 2) {
      std::string_view frame(p.buf.data() + start, end - start);
      if (frame.find("event: event\n") == std::string_view::npos) continue;
      const bool blocked = frame.find("\"type\":\"client_blocked\"") != std::string_view::npos;
      if (!blocked && frame.find("\"type\":\"client_unblocked\"") == std::string_view::npos) continue;
      const size_t at = frame.find("\"client\":\"127.3.");
      if (at == std::string_view::npos) continue;
      const size_t close = frame.find('"', at + 10);
      auto it = index_.find(std::string(frame.substr(at + 10, close - at - 10)));
      if (it == index_.end()) continue;
      const size_t id = 2 * it->second + (blocked ? 0 : 1);
      if (id < p.got.size() && p.got[id] == 0 && fired_.at[id].load(std::memory_order_acquire) != 0) p.got[id] = now;
    }
    p.buf.erase(0, start);
  }

  base::Endpoint admin_;
  std::vector<Page> pages_;
  const Fired& fired_;
  std::unordered_map<std::string, size_t> index_;  // an address's pair
  std::string get_;
  int ep_ = -1;
};

double Percentile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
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
  if (argc < 2) Die("ADMIN [pages] [seconds]");
  auto admin = base::Endpoint::Parse(argv[1]);
  if (!admin) Die("the admin listener as host:port");
  const size_t n = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 1000;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 6;
  const base::DescriptorLimit fds = base::RaiseDescriptorLimit();
  if (fds.Soft < n + 64) Die(fmt::format("{} descriptors are too few for {} pages", fds.Soft, n));
  constexpr int kPairsPerSecond = 100;
  const size_t pairs = static_cast<size_t>(kPairsPerSecond * seconds);
  Fired fired(2 * pairs);

  // The address blocked and unblocked is asked on a connection of its own,
  // open before the crowd comes.
  auto ctl = httpd::TestClient::Dial(*admin);
  if (!ctl) Die("admin: " + ctl.error().Message());
  httpd::Headers json;
  json.Set("Content-Type", "application/json");
  if (auto r = ctl->Do("GET", "/api/health"); !r || r->Status != 200) Die("the engine doesn't answer its health check");

  PrintLoad();
  Crowd crowd(*admin, n, fired, pairs);
  std::atomic<bool> stop{false};
  const int64_t t0 = NowNs();
  crowd.Open();
  std::jthread reader([&] { crowd.Run(stop); });

  const auto start = Clock::now();
  size_t failed_posts = 0, asked_again = 0;
  // The event id fires with the request to path; false when it was refused.
  const auto post = [&](std::string_view path, const std::string& body, size_t id) {
    for (int attempt = 0;; ++attempt) {
      fired.at[id].store(NowNs(), std::memory_order_release);
      auto r = ctl->Do("POST", path, json, body);
      if (r) return r->Status == 200;
      auto again = httpd::TestClient::Dial(*admin);
      if (!again) Die("admin: " + again.error().Message());
      ctl = std::move(again);
      if (attempt > 0) return false;
      asked_again++;
    }
  };
  for (size_t i = 0; i < pairs; ++i) {
    std::this_thread::sleep_until(start +
                                  std::chrono::microseconds(1000000 / kPairsPerSecond) * static_cast<int64_t>(i));
    const std::string body = fmt::format(R"({{"client":"{}"}})", Address(i));
    if (!post("/api/clients/block", body, 2 * i)) failed_posts++;
    if (!post("/api/clients/unblock", body, 2 * i + 1)) failed_posts++;
  }
  std::this_thread::sleep_for(1s);
  stop.store(true);
  reader.join();

  // The crowd's arrival.
  std::vector<Page>& pages = crowd.Pages();
  std::vector<double> conn_ms, first_ms;
  size_t streams = 0, refused = 0, ended = 0, silent = 0, cut = 0;
  int64_t last_first = 0;
  std::map<std::string, size_t> sentences;  // each refusal's, and how many
  for (const auto& p : pages) {
    if (p.connected != 0) conn_ms.push_back(static_cast<double>(p.connected - t0) / 1e6);
    if (p.first != 0) {
      first_ms.push_back(static_cast<double>(p.first - t0) / 1e6);
      last_first = std::max(last_first, p.first);
    }
    if (p.status == 200) {
      streams++;
      if (p.ended) ended++;
    } else if (p.status != 0) {
      refused++;
      sentences[std::string(base::TrimSpace(p.refusal))]++;
    } else {
      silent++;
      if (p.ended) cut++;
    }
  }
  const double last_conn = conn_ms.empty() ? 0 : *std::max_element(conn_ms.begin(), conn_ms.end());
  const double last_byte = first_ms.empty() ? 0 : *std::max_element(first_ms.begin(), first_ms.end());
  fmt::print("{} pages opening the event stream at once:\n", n);
  const auto soon = [](const std::vector<double>& v) {
    return std::count_if(v.begin(), v.end(), [](double ms) { return ms < 100; });
  };
  fmt::print("  connected: p50 {:.1f} ms  p99 {:.1f} ms  the last {:.1f} ms  within 100 ms {}\n",
             Percentile(conn_ms, 0.5), Percentile(conn_ms, 0.99), last_conn, soon(conn_ms));
  fmt::print("  first byte: p50 {:.1f} ms  p99 {:.1f} ms  the last {:.1f} ms  within 100 ms {}\n",
             Percentile(first_ms, 0.5), Percentile(first_ms, 0.99), last_byte, soon(first_ms));
  fmt::print(
      "  answered {:.1f} %: streams {}  refused {}  no answer {} (closed unanswered {})  streams ended by the "
      "engine {}\n",
      100.0 * static_cast<double>(streams + refused) / static_cast<double>(n), streams, refused, silent, cut, ended);
  for (const auto& [text, count] : sentences) fmt::print("  refused {}: {}\n", count, text);

  // The events: in time (within 1 s of firing) on every stream; the
  // latency of those fired after the last first byte.
  size_t due = 0, in_time = 0, whole = 0;
  std::vector<double> lat_ms;
  const size_t events = 2 * pairs;
  for (const auto& p : pages) {
    if (p.status != 200) continue;
    bool all = true;
    for (size_t e = 0; e < events; ++e) {
      const int64_t at = fired.at[e].load();
      if (at == 0) continue;
      due++;
      const int64_t got = p.got[e];
      if (got != 0 && got - at <= 1'000'000'000) in_time++;
      all = all && got != 0;
      if (at >= last_first && got != 0) lat_ms.push_back(static_cast<double>(got - at) / 1e6);
    }
    if (all) whole++;
  }
  const double share = due == 0 ? 0 : 100.0 * static_cast<double>(in_time) / static_cast<double>(due);
  const double p99 = Percentile(lat_ms, 0.99);
  fmt::print("{} events ({} a second for {} s{}{}) to every stream:\n", events, 2 * kPairsPerSecond, seconds,
             failed_posts > 0 ? fmt::format(", {} refused", failed_posts) : "",
             asked_again > 0 ? fmt::format(", {} asked again on a new connection", asked_again) : "");
  fmt::print("  delivered within 1 s: {:.2f} % (goal 100 %)\n", share);
  fmt::print("  streams with every event: {} of {}\n", whole, streams);
  fmt::print("  after the last first byte: {} arrivals, latency p50 {:.2f} ms  p99 {:.2f} ms (goal 100 ms: {:.0f} %)\n",
             lat_ms.size(), Percentile(lat_ms, 0.5), p99, 100 * p99 / 100);
  return 0;
}
