// The native protocol's TCP side: the listener, the life of a connection with
// its threads, the framing of the byte stream into channels, and the parser
// of the meter channel that records meter requests.

#include "internal/wingsim/native_server.h"

#include <array>
#include <atomic>
#include <thread>

#include "internal/base/text.h"

namespace tovanel::wingsim {

namespace {

// One fill brings at most this many bytes. A token or an escape pair may straddle two fills,
// because the reader keeps its state between them.
constexpr size_t kReadBuffer = 4096;

// The framed byte stream of one connection: data bytes and the current
// channel.
class FramedReader {
 public:
  // The fill function is held by reference and must outlive the reader; Read keeps its reader on
  // the stack, within the lifetime of its own argument.
  FramedReader(const NativeServer::Fill& fill, std::function<void()> seen) : fill_(fill), seen_(std::move(seen)) {}

  // The next data byte; the channel follows every selection on the way.
  base::Result<uint8_t> Data() {
    for (;;) {
      auto b = Raw();
      if (!b) return b;
      if (*b != kEscape) return b;
      auto next = Raw();
      if (!next) return next;
      // An escaped pair stands for one data byte: 0xDF 0xDE gives a single 0xDF.
      if (*next == kEscapedData) return kEscape;
      if (*next >= kSelectFirst && *next <= kSelectLast) {
        // 0xDF 0xD1 selects channel 1. A selection yields no data, so one in the middle of a token
        // changes the channel while the caller goes on collecting that token.
        channel_ = *next - kSelectFirst;
        continue;
      }
      // The byte kept back may itself start an escape: 0xDF 0xDF 0xDE returns 0xDF now, and the
      // next call reads the remaining pair as a second 0xDF.
      pushed_ = *next;  // read again as the next byte
      return kEscape;
    }
  }

  // The channel the last data byte came on; -1 until the first selection.
  int Channel() const { return channel_; }

  // A big-endian number of n data bytes.
  base::Result<uint32_t> BigEndian(int n) {
    // Going through Data undoes escapes inside the number: 0xDF 0xDE 0x00 read with n = 2 is
    // 0xDF00. More than four bytes would shift the first ones out.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      auto b = Data();
      if (!b) return std::unexpected(b.error());
      v = (v << 8) | *b;
    }
    return v;
  }

 private:
  base::Result<uint8_t> Raw() {
    // One slot is enough, because Data pushes a byte back only after its own calls of Raw have
    // emptied it.
    if (pushed_ >= 0) {
      auto b = static_cast<uint8_t>(pushed_);
      pushed_ = -1;
      return b;
    }
    if (pos_ == len_) {
      auto n = fill_(std::span<uint8_t>(buf_));
      if (!n) return std::unexpected(n.error());
      // A fill of no bytes is the end of the stream and becomes an error, so callers have one way
      // to see that no byte came.
      if (*n == 0) return std::unexpected(base::ErrEOF);
      pos_ = 0;
      len_ = *n;
      // Every byte of one read arrived at the same moment.
      seen_();
    }
    return buf_[pos_++];
  }

  const NativeServer::Fill& fill_;
  std::function<void()> seen_;
  std::array<uint8_t, kReadBuffer> buf_{};
  size_t pos_ = 0, len_ = 0;
  // An int, so that -1 can mean none while 0 to 255 remain ordinary bytes.
  int pushed_ = -1;
  int channel_ = -1;
};

}  // namespace

base::Result<base::Endpoint> resolveV4(const std::string& addr) {
  auto ep = base::Resolve(addr);
  if (!ep) return ep;
  if (!ep->IsV4()) return std::unexpected(base::Errorf("address {}: not an IPv4 address", addr));
  return ep;
}

// ---------------------------------------------------------------- connections

void NativeConn::Send(std::span<const uint8_t> bytes) {
  // Without this, an empty answer would still queue the channel selection and wake the writer.
  if (bytes.empty()) return;
  {
    base::MutexLock lock(out_mu_);
    // The selection is queued raw, under the same lock as the bytes, so it precedes all other
    // output. TakeOutput does not reset the flag, so later output carries no second selection.
    if (!selected_) {
      out_.push_back(kEscape);
      out_.push_back(static_cast<uint8_t>(kSelectFirst + kControlChannel));
      selected_ = true;
    }
    // A final 0xDF is closed with 0xDE within this call, so it cannot form an escape sequence with
    // the bytes of the next Send.
    AppendEscaped(out_, bytes);
  }
  (void)wake_.TryPush('w');
}

std::vector<uint8_t> NativeConn::TakeOutput() {
  base::MutexLock lock(out_mu_);
  std::vector<uint8_t> out;
  // The swap empties the queue at once, which lets the writer do its slow socket write without
  // holding the lock.
  out.swap(out_);
  return out;
}

bool NativeConn::Live(int64_t now) const {
  // The comparison is strict: at exactly ten seconds of silence the connection is no longer live.
  return now - LastSeen() < std::chrono::nanoseconds(kLiveFor).count();
}

void NativeConn::Record(uint32_t id, MeterReport report) {
  base::MutexLock lock(reports_mu_);
  reports_[id] = std::move(report);
}

void NativeConn::Renew(uint32_t id, base::MonoTime until) {
  base::MutexLock lock(reports_mu_);
  // Looking the id up rather than indexing the map keeps an unknown id from creating an empty
  // report.
  if (auto it = reports_.find(id); it != reports_.end()) it->second.Until = until;
}

std::vector<std::pair<uint32_t, MeterReport>> NativeConn::LiveReports(base::MonoTime t) {
  base::MutexLock lock(reports_mu_);
  // A report whose lapse equals t is kept. The rest are returned as copies, so the caller can use
  // them without the lock.
  std::erase_if(reports_, [t](const auto& kv) { return kv.second.Until < t; });
  return {reports_.begin(), reports_.end()};
}

std::map<uint32_t, MeterReport> NativeConn::Reports() const {
  base::MutexLock lock(reports_mu_);
  return reports_;
}

// ---------------------------------------------------------------- the server

NativeServer::NativeServer(Desk& desk, const Settings& settings)
    : desk_(desk),
      settings_(settings),
      signals_(desk.Read([&settings](const Tree& tree) { return Signals(tree, settings.Now()); })) {}

// The threads use this object's members, so they must be joined before any member is destroyed.
NativeServer::~NativeServer() { Stop(); }

int64_t NativeServer::MonoNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(settings_.Now().time_since_epoch()).count();
}

std::shared_ptr<NativeConn> NativeServer::Connect() {
  auto c = std::make_shared<NativeConn>();
  // The time starts at zero, so it is set before the connection becomes visible in the list; a new
  // client then counts as live for its first ten seconds.
  c->Seen(MonoNanos());
  base::MutexLock lock(mu_);
  conns_.push_back(c);
  return c;
}

void NativeServer::Disconnect(const NativeConn& c) {
  base::MutexLock lock(mu_);
  std::erase_if(conns_, [&c](const std::shared_ptr<NativeConn>& x) { return x.get() == &c; });
}

size_t NativeServer::Connections() const {
  base::MutexLock lock(mu_);
  return conns_.size();
}

std::vector<std::map<uint32_t, MeterReport>> NativeServer::Reports() const {
  std::vector<std::shared_ptr<NativeConn>> conns;
  {
    base::MutexLock lock(mu_);
    // Copying the list lets mu_ go before a connection's report lock is taken, as that lock is to
    // be taken alone. The shared pointers keep connections alive if they leave the list meanwhile.
    conns = conns_;
  }
  std::vector<std::map<uint32_t, MeterReport>> out;
  out.reserve(conns.size());
  for (const auto& c : conns) out.push_back(c->Reports());
  return out;
}

// ---------------------------------------------------------------- listener

base::Result<std::string> NativeServer::Listen(std::stop_token stop, const std::string& addr) {
  auto ep = resolveV4(addr);
  if (!ep) return std::unexpected(ep.error());
  auto ln = base::TcpListener::Listen(*ep);
  if (!ln) return std::unexpected(ln.error());
  auto shared = std::make_shared<base::TcpListener>(std::move(*ln));
  // The address is read after binding, so a request for port 0 returns the port actually given.
  std::string bound = shared->LocalEndpoint().String();
  threads_.Start(std::move(stop), [this, shared](std::stop_token s) { Accept(s, shared); });
  return bound;
}

void NativeServer::Accept(std::stop_token stop, std::shared_ptr<base::TcpListener> ln) {
  struct Running {
    std::shared_ptr<std::atomic<bool>> Done;
    std::jthread Thread;
  };
  std::vector<Running> conns;
  // Connections that have ended are joined as new ones come, so the list
  // holds the open ones.
  auto reap = [&conns] {
    std::erase_if(conns, [](Running& r) {
      // The flag is set after Serve has returned, so this join waits for no open connection.
      if (!r.Done->load()) return false;
      r.Thread.join();
      return true;
    });
  };
  for (;;) {
    auto c = ln->Accept(stop);
    if (!c) break;
    reap();
    // The flag lives on the heap because the Running entries move when the vector grows or is
    // thinned out, while the thread keeps pointing at it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    conns.push_back(Running{done, std::jthread([this, stop, done, sock = std::move(*c)]() mutable {
                              Serve(stop, std::move(sock));
                              done->store(true);
                            })});
  }
  ln->Close();
  // Connections that are open go on until the listener's stop.
  for (auto& r : conns) r.Thread.join();
}

void NativeServer::Serve(std::stop_token stop, base::TcpConn sock) {
  // Each connection has its own stop source: it can end alone, and the callback passes the
  // listener's stop on to it.
  std::stop_source conn_stop;
  std::stop_callback link(stop, [&conn_stop] { conn_stop.request_stop(); });

  auto c = Connect();

  std::jthread writer([&] {
    std::stop_token done = conn_stop.get_token();
    while (c->WaitOutput(done)) {
      std::vector<uint8_t> buf = c->TakeOutput();
      // A wake-up can outlive its bytes: when Send runs between the wait and TakeOutput, its bytes
      // are taken now and its wake-up finds nothing on the next round.
      if (buf.empty()) continue;
      // A true result is an error here. The stop it leads to also interrupts the read below,
      // through the shared token.
      if (sock.WriteAll(buf, done, kWriteDeadline)) {
        // The reader ends the connection.
        conn_stop.request_stop();
        return;
      }
    }
  });
  std::jthread sender;
  const base::Endpoint local = sock.LocalEndpoint(), remote = sock.PeerEndpoint();
  if (local.IsValid() && remote.IsValid()) {
    sender = std::jthread([&] { SendMeters(conn_stop.get_token(), *c, local.WithPort(0), remote.WithPort(0)); });
  }
  base::LoggerOr(settings_.Log).Debug("wingsim: native connection", {{"from", remote.String()}});

  std::stop_token read_stop = conn_stop.get_token();
  Read(*c, [&](std::span<uint8_t> buf) -> base::Result<size_t> {
    return sock.ReadSome(std::as_writable_bytes(buf), read_stop);
  });

  // The order matters: leaving the list first ends the pushes, the stop then releases both
  // threads, and they are joined before the socket closes because they refer to it and to other
  // locals.
  Disconnect(*c);
  conn_stop.request_stop();
  writer.join();
  if (sender.joinable()) sender.join();
  sock.Close();
}

// ---------------------------------------------------------------- read loop

void NativeServer::Read(NativeConn& c, const Fill& fill) {
  FramedReader rd(fill, [this, &c] { c.Seen(MonoNanos()); });
  // The meter parser's state lives as long as the connection.
  uint16_t port = 0;
  uint32_t id = 0;

  for (;;) {
    auto b = rd.Data();
    if (!b) return;
    if (rd.Channel() == kControlChannel) {
      // The token's first byte was already taken to learn its channel, so it is handed back to the
      // token reader before more of the stream. The channel is not checked again until the next
      // token.
      bool first = true;
      auto tok = ReadCtlToken([&]() -> base::Result<uint8_t> {
        if (first) {
          first = false;
          return *b;
        }
        return rd.Data();
      });
      if (!tok) return;
      Control(c, *tok);
      continue;
    }
    if (rd.Channel() != kMeterChannel) continue;

    switch (*b) {
      case 0xD3: {
        auto v = rd.BigEndian(2);
        if (!v) return;
        port = static_cast<uint16_t>(*v);
        break;
      }
      case 0xD4: {
        auto v = rd.BigEndian(4);
        if (!v) return;
        id = *v;
        // An id with no report renews nothing, but is kept as the id of the next list.
        c.Renew(id, settings_.Now() + kReportLife);
        break;
      }
      case 0xDC: {
        std::vector<MeterItem> items;
        uint8_t section = 0;
        for (;;) {
          auto x = rd.Data();
          if (!x) return;
          if (*x == 0xDE) break;
          if (*x >= 0xA0 && *x <= 0xAF) {
            // 0xA9 has one item, so 0xA9 0x03 records the items 0 and 3. A section missing from
            // the table, such as 0xA7, is still kept for the indexes after it.
            section = *x;
            if (const auto* s = FindSection(section); s != nullptr && s->Count == 1) items.push_back({section, 0});
          } else if (*x <= 0x7F && section != 0) {
            items.push_back({section, *x});
          }
        }
        // The list has been read to its end even without a port, so its bytes are not taken for
        // commands.
        if (port == 0) break;
        // The count is taken before the items are moved into the report, for the log line below.
        size_t n = items.size();
        c.Record(id, MeterReport{port, std::move(items), settings_.Now() + kReportLife});
        base::LoggerOr(settings_.Log)
            .Debug("wingsim: meters requested", {{"id", uint64_t{id}}, {"port", int64_t{port}}, {"meters", uint64_t{n}}});
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace tovanel::wingsim
