// The native protocol's TCP side: the listener, the life of a connection with
// its threads, the framing of the byte stream into channels, and the parser
// of the meter channel that records meter requests.

#include <atomic>
#include <thread>

#include "internal/base/text.h"
#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

constexpr size_t kReadBuffer = 4096;

using Fill = std::function<base::Result<size_t>(std::span<uint8_t>)>;

// The framed byte stream of one connection: data bytes and the current
// channel.
class framedReader {
 public:
  framedReader(const Fill& fill, std::function<void()> seen) : fill_(fill), seen_(std::move(seen)) {}

  // The next data byte; the channel follows every selection on the way.
  base::Result<uint8_t> data() {
    for (;;) {
      auto b = raw();
      if (!b) return b;
      if (*b != kEscape) return b;
      auto next = raw();
      if (!next) return next;
      if (*next == kEscapedData) return kEscape;
      if (*next >= kSelectFirst && *next <= kSelectLast) {
        channel = *next - kSelectFirst;
        continue;
      }
      pushed_ = *next;  // read again as the next byte
      return kEscape;
    }
  }

  int channel = -1;  // -1 until the first selection

 private:
  base::Result<uint8_t> raw() {
    if (pushed_ >= 0) {
      auto b = static_cast<uint8_t>(pushed_);
      pushed_ = -1;
      return b;
    }
    if (pos_ == len_) {
      auto n = fill_(std::span<uint8_t>(buf_));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(base::ErrEOF);
      pos_ = 0;
      len_ = *n;
      // Every byte of one read arrived at the same moment.
      seen_();
    }
    return buf_[pos_++];
  }

  const Fill& fill_;
  std::function<void()> seen_;
  std::array<uint8_t, kReadBuffer> buf_{};
  size_t pos_ = 0, len_ = 0;
  int pushed_ = -1;
};

base::Result<base::Endpoint> resolveV4(const std::string& addr) {
  auto ep = base::Resolve(addr);
  if (!ep) return ep;
  if (!ep->IsV4()) return std::unexpected(base::Errorf("address {}: not an IPv4 address", addr));
  return ep;
}

}  // namespace

// ---------------------------------------------------------------- tables and helpers

const std::array<meterSection, 14> meterSections = {{
    {0xA0, 8, 40},
    {0xA1, 8, 8},
    {0xA2, 8, 16},
    {0xA3, 8, 4},
    {0xA4, 8, 8},
    {0xA5, 4, 8},
    {0xA6, 10, 16},
    {0xA9, 6, 1},
    {0xAA, 120, 1},
    {0xAB, 11, 40},
    {0xAC, 11, 8},
    {0xAD, 11, 16},
    {0xAE, 11, 4},
    {0xAF, 11, 8},
}};

const meterSection* findSection(uint8_t section) {
  for (const auto& s : meterSections) {
    if (s.section == section) return &s;
  }
  return nullptr;
}

void appendEscaped(std::vector<uint8_t>& out, std::span<const uint8_t> in) {
  out.reserve(out.size() + in.size() + 2);
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] != kEscape) continue;
    if (i + 1 == in.size() || (in[i + 1] >= kSelectFirst && in[i + 1] <= kEscapedData)) out.push_back(kEscapedData);
  }
}

// ---------------------------------------------------------------- connections and hub

void nativeConn::send(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  {
    std::lock_guard lock(outMu);
    if (!selected) {
      out.push_back(kEscape);
      out.push_back(static_cast<uint8_t>(kSelectFirst + kControlChannel));
      selected = true;
    }
    appendEscaped(out, bytes);
  }
  (void)wake.TryPush('w');
}

bool nativeConn::live(int64_t now) const {
  return now - lastSeen.load(std::memory_order_relaxed) < std::chrono::nanoseconds(kLiveFor).count();
}

void nativeHub::add(std::shared_ptr<nativeConn> c) {
  std::lock_guard lock(mu);
  conns.push_back(std::move(c));
}

void nativeHub::remove(const nativeConn* c) {
  std::lock_guard lock(mu);
  std::erase_if(conns, [c](const std::shared_ptr<nativeConn>& x) { return x.get() == c; });
}

int64_t Sim::monoNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- listener

base::Result<std::string> Sim::ListenNative(std::stop_token stop, const std::string& addr) {
  auto ep = resolveV4(addr);
  if (!ep) return std::unexpected(ep.error());
  auto ln = base::TcpListener::Listen(*ep);
  if (!ln) return std::unexpected(ln.error());
  auto shared = std::make_shared<base::TcpListener>(std::move(*ln));
  std::string bound = shared->LocalEndpoint().String();
  startWorker(stop, [this, shared](std::stop_token s) { acceptNative(s, shared); });
  return bound;
}

void Sim::acceptNative(std::stop_token stop, std::shared_ptr<base::TcpListener> ln) {
  struct running {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::vector<running> conns;
  auto reap = [&conns] {
    std::erase_if(conns, [](running& r) {
      if (!r.done->load()) return false;
      r.thread.join();
      return true;
    });
  };
  for (;;) {
    auto c = ln->Accept(stop);
    if (!c) break;
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    conns.push_back(running{done, std::thread([this, stop, done, sock = std::move(*c)]() mutable {
                              serveNative(stop, std::move(sock));
                              done->store(true);
                            })});
  }
  ln->Close();
  // Connections that are open go on until the listener's stop.
  for (auto& r : conns) r.thread.join();
}

void Sim::serveNative(std::stop_token stop, base::TcpConn sock) {
  std::stop_source connStop;
  std::stop_callback link(stop, [&connStop] { connStop.request_stop(); });

  auto c = std::make_shared<nativeConn>();
  c->stats = &hub_;
  c->lastSeen.store(monoNanos());
  hub_.add(c);

  std::thread writer([&] {
    std::stop_token done = connStop.get_token();
    while (c->wake.Pop(done)) {
      std::vector<uint8_t> buf;
      {
        std::lock_guard lock(c->outMu);
        buf.swap(c->out);
      }
      if (buf.empty()) continue;
      if (sock.WriteAll(buf, done, kWriteDeadline)) {
        // The reader ends the connection.
        connStop.request_stop();
        return;
      }
    }
  });
  std::thread sender;
  const base::Endpoint local = sock.LocalEndpoint(), remote = sock.PeerEndpoint();
  if (local.IsValid() && remote.IsValid()) {
    sender = std::thread([&] { sendMeters(connStop.get_token(), *c, local.WithPort(0), remote.WithPort(0)); });
  }
  base::LoggerOr(Log).Debug("wingsim: native connection", {{"from", remote.String()}});

  std::stop_token rs = connStop.get_token();
  readNative(*c, [&](std::span<uint8_t> buf) -> base::Result<size_t> {
    return sock.ReadSome(std::as_writable_bytes(buf), rs);
  });

  hub_.remove(c.get());
  connStop.request_stop();
  writer.join();
  if (sender.joinable()) sender.join();
  sock.Close();
}

// ---------------------------------------------------------------- read loop

void Sim::readNative(nativeConn& c, const Fill& fill) {
  framedReader rd(fill, [this, &c] { c.lastSeen.store(monoNanos(), std::memory_order_relaxed); });
  // The meter parser's state lives as long as the connection.
  uint16_t port = 0;
  uint32_t id = 0;
  auto bigEndian = [&rd](int n) -> base::Result<uint32_t> {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      auto b = rd.data();
      if (!b) return std::unexpected(b.error());
      v = (v << 8) | *b;
    }
    return v;
  };

  for (;;) {
    auto b = rd.data();
    if (!b) return;
    if (rd.channel == kControlChannel) {
      bool first = true;
      auto tok = readCtlToken([&]() -> base::Result<uint8_t> {
        if (first) {
          first = false;
          return *b;
        }
        return rd.data();
      });
      if (!tok) return;
      control(c, *tok);
      continue;
    }
    if (rd.channel != kMeterChannel) continue;

    switch (*b) {
      case 0xD3: {
        auto v = bigEndian(2);
        if (!v) return;
        port = static_cast<uint16_t>(*v);
        break;
      }
      case 0xD4: {
        auto v = bigEndian(4);
        if (!v) return;
        id = *v;
        auto until = now() + kReportLife;
        std::lock_guard lock(c.mu);
        if (auto it = c.reports.find(id); it != c.reports.end()) it->second.until = until;
        break;
      }
      case 0xDC: {
        std::vector<meterItem> items;
        uint8_t section = 0;
        for (;;) {
          auto x = rd.data();
          if (!x) return;
          if (*x == 0xDE) break;
          if (*x >= 0xA0 && *x <= 0xAF) {
            section = *x;
            if (const auto* s = findSection(section); s != nullptr && s->count == 1) items.push_back({section, 0});
          } else if (*x <= 0x7F && section != 0) {
            items.push_back({section, *x});
          }
        }
        if (port == 0) break;
        size_t n = items.size();
        {
          std::lock_guard lock(c.mu);
          c.reports[id] = report{port, std::move(items), now() + kReportLife};
        }
        base::LoggerOr(Log).Debug("wingsim: meters requested",
                                  {{"id", uint64_t{id}}, {"port", int64_t{port}}, {"meters", uint64_t{n}}});
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace tovanel::wingsim
