#include "internal/httpd/server.h"

#include <poll.h>
#include <time.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

#include <array>
#include <charconv>
#include <functional>
#include <list>
#include <unordered_map>
#include <thread>

#include "internal/httpd/conn.h"
#include "internal/httpd/path.h"
#include "internal/httpd/tls_internal.h"

namespace tovanel::httpd {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using detail::ConnStream;

namespace {

// Answers up to this size are held and sent whole with their length.
constexpr size_t kHoldLimit = 64 * 1024;
// A body the handler left unread is read and dropped up to this size so the
// connection can carry the next request; a larger one ends the connection.
constexpr size_t kDrainLimit = 256 * 1024;

// "Mon, 02 Jan 2006 15:04:05 GMT" for the Date header, once a second per thread.
std::string_view HTTPDate() {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local time_t last = -1;
  thread_local std::string text;
  time_t now = ::time(nullptr);
  if (now != last) {
    struct tm tm{};
    ::gmtime_r(&now, &tm);
    text = fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    last = now;
  }
  return text;
}

bool BodyAllowed(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

bool ValidFieldName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A header value with line breaks and NUL turned into spaces, so that no
// value can start a header of its own.
std::string SafeValue(std::string_view v) {
  std::string out(v);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

using Parser = http::request_parser<http::buffer_body>;

// The body of the request being served, read from the connection when the
// handler asks.
class ConnBody final : public detail::Body {
 public:
  // declared: the request's Content-Length, -1 when it has none. A read of
  // the body stops at reading (the server's stop: a request whose body is
  // still coming is cut then, not given the grace of answers being
  // written); the stream goes back to writing after it.
  ConnBody(ConnStream& s, beast::flat_buffer& buf, Parser& p, int64_t declared,
           std::function<base::Error()> on_first_read, std::stop_token reading, std::stop_token writing)
      : s_(s),
        buf_(buf),
        p_(p),
        declared_(declared),
        on_first_read_(std::move(on_first_read)),
        reading_(std::move(reading)),
        writing_(std::move(writing)) {}

  base::Result<std::string> ReadAll(size_t limit) override {
    if (closed_) return std::unexpected(base::NewError("http: read of a finished request's body"));
    std::string out;
    if (auto err = Read(limit, &out)) return std::unexpected(err);
    return out;
  }

  // Reads and drops what is left, up to kDrainLimit; false when the
  // connection cannot carry another request.
  bool Drain() {
    if (broken_) return false;
    if (p_.is_done()) return true;
    return !Read(kDrainLimit, nullptr);
  }

  void Close() { closed_ = true; }
  bool Broken() const { return broken_; }

 private:
  base::Error Read(size_t limit, std::string* out) {
    if (broken_) return base::NewError("http: invalid read of a broken body");
    if (p_.is_done()) return {};
    if (!started_ && declared_ >= 0 && static_cast<uint64_t>(declared_) > limit) {
      broken_ = true;
      return ErrBodyTooLarge;
    }
    started_ = true;
    if (on_first_read_) {
      auto first = std::exchange(on_first_read_, nullptr);
      if (base::Error err = first()) {
        broken_ = true;
        return err;
      }
    }
    s_.SetStop(reading_);
    struct Back {
      ConnStream& s;
      const std::stop_token& to;
      ~Back() { s.SetStop(to); }
    } back{s_, writing_};
    std::array<char, 16 * 1024> tmp;
    size_t total = 0;
    while (!p_.is_done()) {
      p_.get().body().data = tmp.data();
      p_.get().body().size = tmp.size();
      beast::error_code ec;
      http::read(s_, buf_, p_, ec);
      if (ec == http::error::need_buffer) ec = {};
      size_t n = tmp.size() - p_.get().body().size;
      if (ec) {
        broken_ = true;
        if (base::Error last = s_.LastError()) return base::Wrap(last, "http: reading the body");
        return base::Errorf("http: reading the body: {}", ec.message());
      }
      total += n;
      if (total > limit) {
        broken_ = true;
        return ErrBodyTooLarge;
      }
      if (out != nullptr) out->append(tmp.data(), n);
    }
    return {};
  }

  ConnStream& s_;
  beast::flat_buffer& buf_;
  Parser& p_;
  int64_t declared_;
  std::function<base::Error()> on_first_read_;
  const std::stop_token reading_;
  const std::stop_token writing_;
  bool started_ = false;
  bool broken_ = false;
  bool closed_ = false;
};

// The answer to one request, written to the connection.
class ConnWriter final : public ResponseWriter {
 public:
  // drain: once requested, answers close their connection.
  ConnWriter(ConnStream& s, const Request& req, bool keep_alive, std::stop_token drain)
      : s_(s), version_(req.Version), head_(req.Method == "HEAD"), keep_alive_(keep_alive), drain_(std::move(drain)) {}

  Headers& Header() override { return header_; }

  void WriteHeader(int status) override {
    if (status_ != 0) return;
    if (status < 100 || status > 999) status = 500;
    status_ = status;
    sent_ = header_;
  }

  base::Error Write(std::string_view data) override {
    if (err_) return err_;
    if (status_ == 0) WriteHeader(200);
    if (!BodyAllowed(status_)) return base::NewError("http: the status of this answer allows no body");
    written_ += data.size();
    if (head_) return {};
    if (mode_ == Mode::kHold) {
      if (held_.size() + data.size() <= kHoldLimit) {
        held_.append(data);
        return {};
      }
      if (base::Error err = StartStream()) return err;
    }
    return Send(data);
  }

  base::Error Flush() override {
    if (err_) return err_;
    if (status_ == 0) WriteHeader(200);
    if (mode_ == Mode::kHold) return StartStream();
    return {};
  }

  int Status() const override { return status_; }

  // Ends the answer after the handler returned; false when the connection
  // cannot carry another request.
  bool Finish() {
    if (err_) return false;
    if (status_ == 0) WriteHeader(200);
    if (mode_ == Mode::kHold) {
      std::string out;
      if (BodyAllowed(status_)) {
        if (!head_ || written_ > 0) {
          sent_.Set("Content-Length", std::to_string(head_ ? written_ : held_.size()));
        }
      } else {
        sent_.Del("Content-Length");
      }
      sent_.Del("Transfer-Encoding");
      out = HeaderText();
      if (!head_) out += held_;
      if (base::Error err = s_.WriteAll(out)) {
        err_ = err;
        return false;
      }
      return !close_;
    }
    if (mode_ == Mode::kChunked) {
      if (base::Error err = s_.WriteAll(std::string_view("0\r\n\r\n"))) {
        err_ = err;
        return false;
      }
    }
    if (declared_ >= 0 && static_cast<int64_t>(written_) != declared_) close_ = true;
    return !close_;
  }

  // Whether anything reached the connection yet.
  bool Started() const { return mode_ != Mode::kHold; }
  // Forgets a held answer (a handler that failed before sending anything).
  void Reset() {
    header_ = Headers();
    sent_ = Headers();
    held_.clear();
    status_ = 0;
    written_ = 0;
  }
  void MustClose() { close_ = true; }
  bool Closing() const { return close_; }
  // Whether writing the answer failed.
  bool Failed() const { return static_cast<bool>(err_); }

 private:
  enum class Mode { kHold, kChunked, kRaw };

  std::string HeaderText() {
    http::response<http::empty_body> res;
    res.version(version_);
    res.result(static_cast<unsigned>(status_));
    if (auto text = StatusText(status_); !text.empty()) res.reason(beast::string_view(text.data(), text.size()));
    for (const auto& [name, value] : sent_.Fields()) {
      if (!ValidFieldName(name) || EqualFold(name, "Connection")) continue;
      std::string v = SafeValue(value);
      res.insert(beast::string_view(name.data(), name.size()), beast::string_view(v.data(), v.size()));
    }
    if (!sent_.Has("Date")) {
      auto d = HTTPDate();
      res.set(http::field::date, beast::string_view(d.data(), d.size()));
    }
    if (drain_.stop_requested()) close_ = true;
    res.keep_alive(keep_alive_ && !close_);
    http::response_serializer<http::empty_body> sr(res);
    sr.split(true);
    std::string out;
    beast::error_code ec;
    while (!sr.is_header_done()) {
      sr.next(ec, [&](beast::error_code& e, const auto& buffers) {
        e = {};
        size_t n = 0;
        for (auto b : beast::buffers_range_ref(buffers)) {
          out.append(static_cast<const char*>(b.data()), b.size());
          n += b.size();
        }
        sr.consume(n);
      });
      if (ec) break;
    }
    return out;
  }

  // Sends the header and turns the answer into a stream.
  base::Error StartStream() {
    std::string_view cl = sent_.Get("Content-Length");
    int64_t declared = -1;
    if (!cl.empty()) {
      auto [p, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), declared);
      if (ec != std::errc() || p != cl.data() + cl.size() || declared < 0) declared = -1;
    }
    if (!BodyAllowed(status_) || head_) {
      mode_ = Mode::kRaw;
      close_ = close_ || head_;
    } else if (declared >= 0) {
      mode_ = Mode::kRaw;
      declared_ = declared;
    } else if (version_ >= 11) {
      mode_ = Mode::kChunked;
      sent_.Del("Content-Length");
      sent_.Set("Transfer-Encoding", "chunked");
    } else {
      mode_ = Mode::kRaw;
      sent_.Del("Content-Length");
      close_ = true;  // the end of the connection ends the body
    }
    if (mode_ != Mode::kChunked) sent_.Del("Transfer-Encoding");
    // The header and what was held go out in one write: the client reads
    // the answer in one piece rather than waking for each.
    return Send(std::exchange(held_, std::string()), HeaderText());
  }

  base::Error Send(std::string_view data, std::string out = {}) {
    if (data.empty() && out.empty()) return {};
    base::Error err;
    if (mode_ == Mode::kChunked && !data.empty()) {
      out += fmt::format("{:x}\r\n", data.size());
      out.append(data);
      out.append("\r\n");
      err = s_.WriteAll(out);
    } else {
      if (declared_ >= 0 && static_cast<int64_t>(written_) > declared_) {
        if (!out.empty()) {
          if (base::Error e = s_.WriteAll(out)) return err_ = e;
        }
        return base::NewError("http: wrote more than the declared Content-Length");
      }
      if (out.empty()) {
        err = s_.WriteAll(data);
      } else {
        out.append(data);
        err = s_.WriteAll(out);
      }
    }
    if (err) err_ = err;
    return err;
  }

  ConnStream& s_;
  int version_;
  bool head_;
  bool keep_alive_;
  std::stop_token drain_;
  Headers header_;
  Headers sent_;
  int status_ = 0;
  Mode mode_ = Mode::kHold;
  std::string held_;
  size_t written_ = 0;
  int64_t declared_ = -1;
  bool close_ = false;
  base::Error err_;
};

// A bare answer written before any handler ran (a request that cannot be
// read), always closing the connection.
void WriteBare(ConnStream& s, int status, std::string_view text) {
  std::string body = std::string(text) + "\n";
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      status, StatusText(status), body.size(), body);
  (void)s.WriteAll(out);
}

// The sentence of a connection refused for want of room, before any
// request of its was read.
std::string BusySentence(size_t max) {
  return fmt::format("The engine has {} connections open already, as many as it can serve: try again in a moment.",
                     max);
}

// A whole 503 answer with the sentence, closing its connection.
std::string BusyAnswer(std::string_view sentence) {
  const std::string body = std::string(sentence) + "\n";
  return fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: "
      "no-store\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      body.size(), body);
}

// The sentence of a connection refused because no thread could be started
// to serve it.
constexpr std::string_view kNoThreadSentence =
    "The engine can't take another connection just now (this computer is short of memory or threads): try again in "
    "a moment.";

// Answers a connection the acceptor can't serve, on a fresh socket whose
// send buffer is empty (so it never waits long); what the client sent
// already is read and dropped first, so the close doesn't reset the
// connection before the answer is read.
void RefuseUnserved(base::TcpConn& conn, const std::stop_token& stop, std::string_view answer) {
  if (conn.WriteAll(answer, stop, std::chrono::milliseconds(100))) return;
  if (conn.ShutdownWrite()) return;
  std::array<std::byte, 16 * 1024> sink;
  for (size_t total = 0; total < 256 * 1024;) {
    auto n = conn.ReadSome(sink, stop, base::Duration::zero());
    if (!n || *n == 0) return;
    total += *n;
  }
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool PeerGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  int n = ::poll(&p, 1, 0);
  return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

struct ServeState {
  const Server& srv;
  std::stop_token drain;  // stop accepting, close idle connections, stop handlers
  std::stop_token io;     // stop every socket operation
  base::Logger& log;
  const base::EventFd& wake;      // wakes the acceptor
  std::atomic<bool>& wantsIdle;  // the acceptor is full and waits for an idle connection
};

// What the acceptor and a connection's thread share.
struct Slot {
  std::jthread thread;
  // The connection, the acceptor's until its thread has started and takes
  // it: one whose thread can't start is still there to be answered.
  base::TcpConn conn;
  std::atomic<bool> done{false};
  // Since when the connection waits for its next request (steady clock
  // nanoseconds), 0 while a request is being served.
  std::atomic<int64_t> idleSince{0};
  // Whether an answer went out on it: one still waiting for its first
  // request never gives room in silence.
  std::atomic<bool> answered{false};
  std::stop_source closeIdle;  // ends the wait for the next request
  // Since when its answer is an event stream (steady clock nanoseconds), 0
  // before; set by the connection's thread, which then wakes the acceptor.
  std::atomic<int64_t> streamSince{0};
  std::stop_source handlerStop;  // the request's Stop(): the server's stop, or made to give room
  bool shortOnly = false;        // set before its thread starts: one short request, then closed
  // The acceptor's own.
  std::string addr;      // the client's plain address
  bool local = false;    // 127.0.0.1 or ::1
  bool counted = true;   // still counted against the limits (not yet told to close)
  bool reserve = false;  // counted among the slots kept for short requests
};

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The engine's own computer as the macOS app and the health check reach it.
bool LocalPeer(const base::Endpoint& e) {
  const std::string a = e.Address();
  return a == "127.0.0.1" || a == "::1" || a == "::ffff:127.0.0.1";
}

// A folded header line (a line of the header that starts with a space or a
// tab), which some peers read as a header of its own.
bool FoldedHeader(std::string_view raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) end = raw.find("\n\n");
  if (end == std::string_view::npos) end = raw.size();
  std::string_view head = raw.substr(0, end);
  return head.find("\n ") != std::string_view::npos || head.find("\n\t") != std::string_view::npos;
}

// The end of a connection whose request is still being sent: the answer is
// out, this side says it is done, and what the client still sends is read
// and dropped, until it pauses or for a while and up to a bound, before the
// close.
constexpr base::Duration kLingerFor = std::chrono::seconds(2);
constexpr base::Duration kLingerPause = std::chrono::milliseconds(250);
constexpr size_t kLingerBytes = 64 << 20;

void LingerClose(base::TcpConn& conn, const std::stop_token& stop) {
  if (conn.ShutdownWrite()) return;
  const base::Deadline until(kLingerFor);
  std::array<std::byte, 64 * 1024> sink;
  for (size_t total = 0; total < kLingerBytes;) {
    base::Duration left = until.Remaining();
    if (left <= base::Duration::zero()) return;
    auto n = conn.ReadSome(sink, stop, std::min(left, kLingerPause));
    if (!n || *n == 0) return;
    total += *n;
  }
}

void ServeConn(const ServeState& st, base::TcpConn conn, Slot& slot) {
  (void)conn.SetNoDelay(true);
  ConnStream s(conn, st.srv.StallTimeout);
  beast::flat_buffer buf;
  std::stop_callback drain_idle(st.drain, [&slot] { slot.closeIdle.request_stop(); });
  std::stop_callback drain_handler(st.drain, [&slot] { slot.handlerStop.request_stop(); });
  const std::stop_token idle_stop = slot.closeIdle.get_token();
  // A slot kept for short requests serves one whose whole comes quickly.
  const base::Duration header_timeout =
      slot.shortOnly ? std::min(st.srv.HeaderTimeout, st.srv.ShortRequestTimeout) : st.srv.HeaderTimeout;
  const base::Duration request_timeout =
      slot.shortOnly ? std::min(st.srv.RequestTimeout, st.srv.ShortRequestTimeout) : st.srv.RequestTimeout;
  std::unique_ptr<detail::Layer> tls;
  if (st.srv.TLS) {
    s.SetStop(st.drain);
    s.SetDeadline(header_timeout);
    auto layer = detail::ServerHandshake(*st.srv.TLS, s);
    s.ClearDeadline();
    if (!layer) {
      st.log.Debug("http: TLS handshake failed", {{"client", conn.PeerEndpoint().String()}, {"error", layer.error()}});
      return;
    }
    tls = std::move(*layer);
    s.SetLayer(tls.get());
  }
  bool first = true;
  std::string raw;
  while (true) {
    // Wait for the next request (the first within the header timeout).
    if (buf.size() == 0) {
      if (!first) slot.answered.store(true);  // before it shows as idle again
      slot.idleSince.store(SteadyNanos());
      if (st.wantsIdle.exchange(false)) st.wake.Signal();
      const base::Duration wait = first ? header_timeout : st.srv.IdleTimeout;
      bool ready = false;
      if (tls) {
        // The TLS layer may already hold the next request (taken off the
        // socket with the handshake or the last one), which the socket's
        // readiness doesn't show: the wait is a read.
        s.SetStop(idle_stop);
        s.SetDeadline(wait);
        beast::error_code ec;
        size_t n = s.read_some(buf.prepare(16 * 1024), ec);
        buf.commit(n);
        s.ClearDeadline();
        ready = !ec && n > 0;
      } else {
        auto r = base::WaitReadable(conn.fd(), idle_stop, wait);
        ready = r && *r == base::WaitStatus::kReady;
      }
      slot.idleSince.store(0);
      if (!ready && idle_stop.stop_requested() && !st.drain.stop_requested()) {
        // Made to give room: a request already here is answered all the
        // same (then the connection closes); a connection that never had
        // an answer is told why it is closed, in a sentence.
        if (buf.size() > 0 || s.Holds() || Readable(conn.fd())) {
          ready = true;
        } else if (first) {
          s.SetStop(st.drain);
          if (!s.WriteAll(BusyAnswer(BusySentence(st.srv.MaxConns)))) LingerClose(conn, st.drain);
          return;
        }
      }
      if (!ready) return;
    }
    // Told to make room just as a request came in: it is answered, then the
    // connection closes.
    const bool last = idle_stop.stop_requested();
    first = false;
    const base::Deadline request_deadline(request_timeout);
    Parser p;
    p.header_limit(static_cast<uint32_t>(std::min<size_t>(st.srv.MaxHeaderBytes, UINT32_MAX)));
    p.body_limit(boost::none);
    s.SetStop(st.drain);
    s.SetDeadline(std::min(header_timeout, request_timeout));
    raw.assign(static_cast<const char*>(buf.data().data()), buf.size());
    s.Record(&raw, st.srv.MaxHeaderBytes + 1024);
    beast::error_code ec;
    http::read_header(s, buf, p, ec);
    s.Record(nullptr);
    s.SetDeadline(request_deadline);  // the body shares the request's time
    s.SetStop(st.io);
    if (ec) {
      if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
          ec == boost::asio::error::timed_out || ec == boost::asio::error::operation_aborted ||
          ec == boost::asio::error::connection_reset) {
        return;
      }
      if (ec == http::error::header_limit) {
        WriteBare(s, 431, "431 Request Header Fields Too Large");
      } else {
        WriteBare(s, 400, "400 Bad Request");
      }
      return;
    }

    // A request refused once its header is read may still be sending its
    // body: the refusal is kept from a reset as an unread body's answer is.
    auto refuse = [&](std::string_view text) {
      WriteBare(s, 400, text);
      LingerClose(conn, st.drain);
    };
    const auto& msg = p.get();
    // Two Host headers or a folded line: a proxy in front and this server
    // could read the request differently.
    if (msg.count(http::field::host) > 1 || FoldedHeader(raw)) return refuse("400 Bad Request");
    Request req;
    req.Method = std::string(msg.method_string());
    req.Target = std::string(msg.target());
    req.Version = static_cast<int>(msg.version());
    for (const auto& f : msg) req.Header.Add(std::string(f.name_string()), std::string(f.value()));
    req.Remote = conn.PeerEndpoint();
    req.Local = conn.LocalEndpoint();
    auto target = ParseTarget(req.Target);
    if (!target) return refuse("400 Bad Request");
    if (req.Version >= 11 && !req.Header.Has("Host")) return refuse("400 Bad Request: missing required Host header");
    req.Path = std::move(target->Path);
    req.RawPath = std::move(target->RawPath);
    req.RawQuery = std::move(target->RawQuery);
    req.SetStop(slot.handlerStop.get_token());
    int fd = conn.fd();
    req.SetGone([fd] { return PeerGone(fd); });
    req.SetOnStream([&slot, &wake = st.wake] {
      if (slot.streamSince.exchange(SteadyNanos()) == 0) wake.Signal();
    });
    bool taken = false;
    // Over TLS the socket alone would carry nothing the peer can read.
    if (!tls) {
      req.SetTake([&] {
        taken = true;
        return std::move(conn);
      });
    } else {
      req.SetTakeStream([&] {
        taken = true;
        s.ClearDeadline();
        return &s;
      });
    }

    bool keep = p.keep_alive() && !last && !slot.shortOnly && !st.drain.stop_requested();
    ConnWriter w(s, req, keep, st.drain);
    bool expect_continue = req.Version >= 11 && EqualFold(req.Header.Get("Expect"), "100-continue");
    int64_t declared = -1;
    if (std::string_view cl = req.Header.Get("Content-Length"); !cl.empty()) {
      auto [ptr, err] = std::from_chars(cl.data(), cl.data() + cl.size(), declared);
      if (err != std::errc() || ptr != cl.data() + cl.size()) declared = -1;
    }
    auto body = std::make_shared<ConnBody>(s, buf, p, declared, [&]() -> base::Error {
      if (!expect_continue || w.Started()) return {};
      return s.WriteAll(std::string_view("HTTP/1.1 100 Continue\r\n\r\n"));
    }, st.drain, st.io);
    req.SetBody(body);

    bool aborted = false;
    try {
      st.srv.Handler(w, req);
    } catch (const AbortHandler&) {
      aborted = true;
    } catch (const std::exception& e) {
      st.log.Error("http: handler failed", {{"path", LoggedPath(req.Path)}, {"error", e.what()}});
      if (w.Started()) {
        aborted = true;
      } else {
        w.Reset();
        w.MustClose();
        WriteError(w, "Internal Server Error", 500);
      }
    } catch (...) {
      st.log.Error("http: handler failed", {{"path", LoggedPath(req.Path)}});
      aborted = true;
    }
    body->Close();
    slot.streamSince.store(0);
    if (aborted || taken) return;
    const bool unread = body->Broken() || !body->Drain();
    if (unread) w.MustClose();
    s.ClearDeadline();
    const bool again = w.Finish();
    // A body left unread (over its limit) is still coming: closed now, the
    // connection would be reset and the answer lost before the client
    // reads it.
    if (unread && !w.Failed()) return LingerClose(conn, st.drain);
    if (!again) return;
    if (!keep || last || slot.handlerStop.stop_requested()) return;
  }
}

}  // namespace

base::Error Server::Serve(base::TcpListener& l, std::stop_token stop) {
  base::Logger& log = base::LoggerOr(Log);
  if (!Handler) return base::NewError("http: no handler");
  auto wake = base::EventFd::Open();
  if (!wake) return wake.error();

  std::stop_source drain;
  std::stop_source io;
  std::stop_callback on_stop(stop, [&] { drain.request_stop(); });
  std::atomic<bool> wantsIdle{false};
  ServeState st{*this, drain.get_token(), io.get_token(), log, *wake, wantsIdle};

  std::list<Slot> conns;
  // Counted connections: in the slots for any request and in those kept for
  // short ones; by address, other computers only (the engine's own computer
  // is where the macOS app and a reverse proxy in front connect from, for
  // many people at once).
  size_t regular = 0, reserved = 0;
  std::unordered_map<std::string, size_t> per_client;
  auto uncount = [&](Slot& slot) {
    if (!slot.counted) return;
    slot.counted = false;
    (slot.reserve ? reserved : regular)--;
    if (slot.local) return;
    if (auto it = per_client.find(slot.addr); it != per_client.end() && --it->second == 0) per_client.erase(it);
  };
  auto reap = [&] {
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->done.load()) {
        it->thread.join();
        uncount(*it);
        it = conns.erase(it);
        OpenConns.fetch_sub(1);
      } else {
        ++it;
      }
    }
  };
  // Tells the connection idle longest among those that match and had an
  // answer to close; with fresh, when none of those is idle, the one waiting
  // longest for its first request (it is answered with the sentence that
  // says why). False when none is.
  auto closeIdle = [&](const std::function<bool(const Slot&)>& match, bool fresh) {
    Slot* oldest = nullptr;
    bool oldest_fresh = false;
    int64_t since = 0;
    for (Slot& slot : conns) {
      if (!slot.counted || !match(slot)) continue;
      const int64_t t = slot.idleSince.load();
      if (t == 0) continue;
      const bool unanswered = !slot.answered.load();
      if (unanswered && !fresh) continue;
      const bool better =
          oldest == nullptr || (oldest_fresh && !unanswered) || (oldest_fresh == unanswered && t < since);
      if (better) {
        oldest = &slot;
        oldest_fresh = unanswered;
        since = t;
      }
    }
    if (oldest == nullptr) return false;
    uncount(*oldest);
    oldest->closeIdle.request_stop();
    return true;
  };
  // Ends the oldest event stream among those that match and are not in a
  // short slot (its page reconnects by itself); false when there is none.
  auto closeStream = [&](const std::function<bool(const Slot&)>& match) {
    Slot* oldest = nullptr;
    int64_t since = 0;
    for (Slot& slot : conns) {
      if (!slot.counted || slot.reserve || !match(slot)) continue;
      const int64_t t = slot.streamSince.load();
      if (t != 0 && (oldest == nullptr || t < since)) {
        oldest = &slot;
        since = t;
      }
    }
    if (oldest == nullptr) return false;
    uncount(*oldest);
    oldest->handlerStop.request_stop();
    return true;
  };
  const auto any = [](const Slot&) { return true; };
  const size_t regular_max = MaxConns > ShortReserve ? MaxConns - ShortReserve : 1;
  const size_t client_max = std::max<size_t>(MaxPerClient, 1);
  // An event stream never keeps a slot meant for short requests: it takes a
  // slot for any request, one that is free or the oldest stream's, or ends.
  auto settleStreams = [&] {
    for (Slot& slot : conns) {
      if (!slot.counted || !slot.reserve || slot.streamSince.load() == 0) continue;
      if (regular < regular_max || closeStream(any)) {
        slot.reserve = false;
        reserved--;
        regular++;
      } else {
        uncount(slot);
        slot.handlerStop.request_stop();
      }
    }
  };

  base::Error result;
  base::Duration backoff{};
  // Connections refused since a thread last failed to start for one.
  size_t threadless = 0;
  while (!st.drain.stop_requested()) {
    wake->Drain();
    reap();
    settleStreams();
    bool full = conns.size() >= MaxConns;
    bool listen = true;
    if (full) {
      // At the limit, when someone waits to connect, the connection idle
      // longest after an answer makes room, else the one waiting longest
      // for its first request, refused in a sentence; its end wakes this
      // loop. Else a short request soon ends, or with none under way the
      // oldest event stream makes room; with neither the next connection
      // to go idle wakes the loop.
      const bool counted_full = regular + reserved >= MaxConns;
      pollfd waiting{l.fd(), POLLIN, 0};
      listen = counted_full && ::poll(&waiting, 1, 0) <= 0;
      if (counted_full && !listen && !closeIdle(any, true) && (reserved > 0 || !closeStream(any))) {
        wantsIdle.store(true);
      }
    }
    std::array<pollfd, 2> fds{pollfd{wake->fd(), POLLIN, 0}, pollfd{l.fd(), POLLIN, 0}};
    auto ready = base::PollWithStop(std::span<pollfd>(fds.data(), listen ? 2 : 1), st.drain);
    if (!ready) {
      result = ready.error();
      break;
    }
    if (*ready == base::WaitStatus::kStopped) break;
    if (full || fds[1].revents == 0) continue;
    auto c = l.Accept(st.drain, base::Duration::zero());
    if (!c) {
      if (base::Is(c.error(), base::ErrTimeout)) continue;
      if (base::Is(c.error(), base::ErrStopped)) break;
      // Out of descriptors or memory: wait a little and go on.
      backoff = backoff == base::Duration::zero() ? std::chrono::milliseconds(5)
                                                 : std::min<base::Duration>(backoff * 2, std::chrono::seconds(1));
      log.Warn("http: accept failed", {{"error", c.error()}, {"retry_in", backoff}});
      if (!base::SleepFor(st.drain, backoff)) break;
      continue;
    }
    backoff = {};
    const bool local = LocalPeer(c->PeerEndpoint());
    std::string addr = c->PeerEndpoint().Address();
    if (!local) {
      if (auto it = per_client.find(addr); it != per_client.end() && it->second >= client_max) {
        const auto same = [&](const Slot& s) { return s.addr == addr; };
        if (!closeIdle(same, false) && !closeStream(same)) {
          // Written on a fresh socket, whose send buffer is empty: no wait.
          (void)c->WriteAll(BusyAnswer(fmt::format("This computer has {} connections open to the engine already, as "
                                                   "many as one computer may: close a page, then try again.",
                                                   client_max)),
                            st.drain, std::chrono::milliseconds(100));
          c->Close();
          continue;
        }
      }
      per_client[addr]++;
    }
    // Fewer than MaxConns are open, so when the slots for any request are
    // taken (and none of them is idle after an answer) one kept for short
    // requests is free: no connection is refused for the newcomer's slot.
    bool reserve = regular >= regular_max && !closeIdle([](const Slot& s) { return !s.reserve; }, false);
    (reserve ? reserved : regular)++;
    Slot& slot = conns.emplace_back();
    slot.addr = std::move(addr);
    slot.local = local;
    slot.reserve = reserve;
    slot.shortOnly = reserve;
    OpenConns.fetch_add(1);
    slot.conn = std::move(*c);
    const base::EventFd& wk = *wake;
    try {
      slot.thread = std::jthread([&st, &slot, &wk] {
        ServeConn(st, std::move(slot.conn), slot);
        slot.done.store(true);
        wk.Signal();
      });
    } catch (const std::exception& e) {
      // Short of threads or memory (a limit on either): this one
      // connection is refused in a sentence, not the server ended.
      if (threadless++ == 0) {
        log.Warn("http: connections refused: no thread starts for them",
                 {{"client", slot.conn.PeerEndpoint().String()}, {"error", e.what()}});
      }
      // Counted out before the sentence goes: a client that reads it may
      // look at the count at once, and this connection is served no more.
      uncount(slot);
      OpenConns.fetch_sub(1);
      if (!TLS) RefuseUnserved(slot.conn, st.drain, BusyAnswer(kNoThreadSentence));
      slot.conn.Close();
      conns.pop_back();
      continue;
    }
    if (threadless > 0) {
      log.Info("http: connections served again", {{"refused", std::exchange(threadless, 0)}});
    }
  }

  // Graceful stop: idle connections and handlers have been told; answers in
  // flight get the grace period, then every socket operation stops.
  drain.request_stop();
  base::Deadline grace(ShutdownGrace);
  while (true) {
    wake->Drain();
    reap();
    if (conns.empty()) break;
    if (grace.Expired()) break;
    std::array<pollfd, 1> fds{pollfd{wake->fd(), POLLIN, 0}};
    auto ready = base::PollWithStop(fds, std::stop_token(), grace.Remaining());
    if (!ready) break;
  }
  io.request_stop();
  for (auto& slot : conns) slot.thread.join();
  OpenConns.fetch_sub(conns.size());
  conns.clear();
  return result;
}

}  // namespace tovanel::httpd
