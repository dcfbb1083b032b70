/*
 * An acceptor thread takes loopback connections and gives each a thread of its own, which reads
 * one request, records it, looks up a handler by path and writes the answer the handler returns.
 * Tests add routes and read back the recorded requests from their own thread while this goes on,
 * so one mutex guards the routes, the requests and the list of threads. Socket waits also watch a
 * shared stop token, which lets the destructor end stalled connections and join them all.
 */
#pragma once
// A fake update service on loopback for the client's tests: plain HTTP, or
// HTTPS with a certificate the test makes. Each connection answers one
// request and closes (or hangs, or pauses midway, as told).

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/testkit/httphead.h"

namespace tovanel::updates::testing {

// A request as the server got it.
struct Seen {
  std::string Method;
  std::string Target;
  std::map<std::string, std::string> Headers;  // lower-case names
  std::string Body;                            // as long as its Content-Length

  // An absent header and an empty one both give ""; Has tells them apart. The name must be
  // lower-case already, as the lookup is exact.
  std::string Header(const std::string& lower_name) const {
    auto it = Headers.find(lower_name);
    return it == Headers.end() ? "" : it->second;
  }
  bool Has(const std::string& lower_name) const { return Headers.contains(lower_name); }
};

// How to answer.
struct Answer {
  int Status = 200;
  std::string Reason = "OK";
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Content-Length to announce; -1: the body's size.
  int64_t Length = -1;
  // Wait this long after the first half of the body (a slow server).
  base::Duration Pause{};
  // After the body, keep the connection until the client leaves.
  bool Hang = false;
};

inline Answer NotFound() { return Answer{404, "Not Found", {}, "404 page not found\n"}; }
// Any status but 301 goes out with the phrase "Found", so 307 is sent as "307 Found"; HTTP clients
// act on the number.
inline Answer Redirect(std::string to, int status = 302) {
  return Answer{status, status == 301 ? "Moved Permanently" : "Found", {{"Location", std::move(to)}}, ""};
}

class FakeServer {
 public:
  // Listens on host:0; with cert_pem and key_pem it speaks TLS.
  explicit FakeServer(std::string host = "127.0.0.1", std::string cert_pem = "", std::string key_pem = "") {
    // Port 0 lets the system pick a free port, so several servers can run side by side; HostPort
    // reads the port back.
    auto ep = base::Endpoint::Parse(host + ":0");
    ln_ = std::move(*base::TcpListener::Listen(*ep));
    if (!cert_pem.empty()) {
      // The context is made only when there is a certificate, and later its presence alone selects
      // TLS in Conn and https in URL.
      ctx_.reset(SSL_CTX_new(TLS_server_method()));
      std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_mem_buf(cert_pem.data(), int(cert_pem.size())), BIO_free);
      std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(key_pem.data(), int(key_pem.size())), BIO_free);
      X509* cert = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr);
      EVP_PKEY* key = PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr);
      SSL_CTX_use_certificate(ctx_.get(), cert);
      SSL_CTX_use_PrivateKey(ctx_.get(), key);
      // The context holds its own references to the certificate and the key, so these calls drop
      // only the local ones.
      X509_free(cert);
      EVP_PKEY_free(key);
    }
    // Started last, because the thread uses the listener and the context set up above.
    acceptor_ = std::jthread([this] { Accept(); });
  }

  ~FakeServer() {
    // The stop wakes the acceptor and the waiting connections. The acceptor is joined first, so
    // that no thread can be added to conns_ once the list is taken.
    stop_.request_stop();
    acceptor_.join();
    std::vector<std::jthread> conns;
    {
      std::lock_guard lock(mu_);
      // Taken under the lock but joined outside it: a handler may still need mu_ to record its
      // request, and joining with the lock held would deadlock.
      conns = std::move(conns_);
    }
    conns.clear();  // joins
  }

  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // The path is given without a query, since Handle cuts that off before the lookup. A second call
  // for the same path replaces the first, also while the server is running.
  void Route(const std::string& path, std::function<Answer(const Seen&)> h) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(h);
  }
  void Serve(const std::string& path, Answer a) {
    Route(path, [a = std::move(a)](const Seen&) { return a; });
  }

  std::string HostPort() const { return ln_.LocalEndpoint().String(); }
  std::string URL(std::string_view path) const {
    return std::string(ctx_ ? "https://" : "http://") + HostPort() + std::string(path);
  }

  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Blocks until n requests for target have come in (false after 10 s).
  bool WaitRequests(const std::string& target, size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      // Compares the whole target, query included, unlike the route lookup. A request counts as
      // soon as it is recorded, which is before its answer is written.
      return size_t(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.Target == target; })) >= n;
    });
  }

  std::vector<Seen> RequestsFor(const std::string& target) {
    std::vector<Seen> out;
    for (auto& s : Requests()) {
      if (s.Target == target) out.push_back(s);
    }
    return out;
  }

 private:
  // One connection, plain or TLS, on a non-blocking socket.
  class Conn {
   public:
    Conn(base::TcpConn c, SSL_CTX* ctx, std::stop_token stop) : c_(std::move(c)), stop_(std::move(stop)) {
      int fl = fcntl(c_.fd(), F_GETFL);
      // Without this a silent client would hold a thread inside recv, where the stop token can't
      // reach it, and the destructor would wait on it.
      fcntl(c_.fd(), F_SETFL, fl | O_NONBLOCK);
      if (ctx != nullptr) {
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, c_.fd());
      }
    }
    ~Conn() {
      // SSL_set_fd doesn't hand over the descriptor, so freeing the session leaves the socket to
      // c_.
      if (ssl_ != nullptr) SSL_free(ssl_);
    }
    bool Handshake() {
      if (ssl_ == nullptr) return true;
      for (;;) {
        int r = SSL_accept(ssl_);
        if (r == 1) return true;
        // A handshake takes several round trips; each time OpenSSL says which direction it waits
        // for, and the same call is then repeated.
        if (!Wait(SSL_get_error(ssl_, r))) return false;
      }
    }
    // Bytes read; 0 at the end or on any failure.
    size_t Read(char* buf, size_t n) {
      for (;;) {
        if (ssl_ != nullptr) {
          int r = SSL_read(ssl_, buf, int(n));
          if (r > 0) return size_t(r);
          if (!Wait(SSL_get_error(ssl_, r))) return 0;
        } else {
          ssize_t r = ::recv(c_.fd(), buf, n, 0);
          // A 0 here is the peer's orderly end and is passed on as the end of the data.
          if (r >= 0) return size_t(r);
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
          if (!Ready(false)) return 0;
        }
      }
    }
    bool Write(std::string_view data) {
      while (!data.empty()) {
        if (ssl_ != nullptr) {
          int r = SSL_write(ssl_, data.data(), int(data.size()));
          if (r > 0) {
            data.remove_prefix(size_t(r));
            continue;
          }
          if (!Wait(SSL_get_error(ssl_, r))) return false;
        } else {
          // MSG_NOSIGNAL turns a client that has hung up into an error return; otherwise SIGPIPE
          // could end the whole test process.
          ssize_t r = ::send(c_.fd(), data.data(), data.size(), MSG_NOSIGNAL);
          if (r >= 0) {
            data.remove_prefix(size_t(r));
            continue;
          }
          if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
          if (!Ready(true)) return false;
        }
      }
      return true;
    }

   private:
    bool Wait(int ssl_err) {
      if (ssl_err == SSL_ERROR_WANT_READ) return Ready(false);
      if (ssl_err == SSL_ERROR_WANT_WRITE) return Ready(true);
      // OpenSSL's error queue belongs to the thread, and leftovers would confuse a later
      // SSL_get_error, so it is emptied before giving up.
      ERR_clear_error();
      return false;
    }
    // A stop, 30 seconds without readiness and a failed wait all give false, and the callers end
    // the connection on each of them.
    bool Ready(bool write) {
      auto st = write ? base::WaitWritable(c_.fd(), stop_, std::chrono::seconds(30))
                      : base::WaitReadable(c_.fd(), stop_, std::chrono::seconds(30));
      return st && *st == base::WaitStatus::kReady;
    }

    base::TcpConn c_;
    std::stop_token stop_;
    SSL* ssl_ = nullptr;
  };

  void Accept() {
    for (;;) {
      auto c = ln_.Accept(stop_.get_token());
      if (!c) return;
      std::lock_guard lock(mu_);
      // The lambda is mutable so that the connection can be moved on into Handle. Finished threads
      // stay in the list until the destructor joins them.
      conns_.emplace_back([this, c = std::move(*c)]() mutable { Handle(std::move(c)); });
    }
  }

  void Handle(base::TcpConn tcp) {
    Conn c(std::move(tcp), ctx_.get(), stop_.get_token());
    if (!c.Handshake()) return;
    std::string in;
    char buf[4096];
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      size_t n = c.Read(buf, sizeof buf);
      // The size is tested before appending, so a head can grow to 65536 bytes plus one last read.
      // A request cut short is neither recorded nor answered.
      if (n == 0 || in.size() > 65536) return;
      in.append(buf, n);
    }
    Seen s;
    testkit::RequestHead head = testkit::ParseRequestHead(std::string_view(in.data(), end));
    s.Method = std::move(head.Method);
    s.Target = std::move(head.Target);
    s.Headers = std::move(head.Headers);
    if (auto it = s.Headers.find("content-length"); it != s.Headers.end()) {
      size_t want = std::strtoull(it->second.c_str(), nullptr, 10);
      // Part of the body may have come in with the head. With 200 bytes read and end at 150, the
      // body starts at 154 and has 46 bytes; a Content-Length of 100 leaves 54 to read.
      s.Body = in.substr(end + 4);
      while (s.Body.size() < want && s.Body.size() <= (16u << 20)) {
        size_t n = c.Read(buf, sizeof buf);
        if (n == 0) return;
        s.Body.append(buf, n);
      }
    }
    std::function<Answer(const Seen&)> h;
    {
      std::lock_guard lock(mu_);
      // Recorded before the answer goes out, so a client that has its answer will find its request
      // in Requests.
      seen_.push_back(s);
      cv_.notify_all();
      std::string path = s.Target.substr(0, s.Target.find('?'));
      if (auto it = routes_.find(path); it != routes_.end()) h = it->second;
    }
    // The handler is a copy and runs without the lock, so it may itself call Route or Requests.
    Answer a = h ? h(s) : NotFound();
    // The announced length may differ from what is sent: Length 100 with a 40-byte body looks like
    // a download cut short.
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n", a.Status,
                                  a.Reason, a.Length >= 0 ? a.Length : int64_t(a.Body.size()));
    for (const auto& [k, v] : a.Headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    if (!c.Write(out)) return;
    std::string_view body = a.Body;
    if (a.Pause > base::Duration::zero()) {
      // The first half is rounded down: of 5 bytes, 2 go out before the pause and 3 after it.
      if (!c.Write(body.substr(0, body.size() / 2))) return;
      body.remove_prefix(body.size() / 2);
      // A slow peer: libcurl's time-outs run on real time.
      if (!base::SleepFor(stop_.get_token(), a.Pause)) return;
    }
    if (!c.Write(body)) return;
    if (a.Hang) {
      // Whatever the client still sends is dropped; the loop ends when it leaves, when 30 seconds
      // pass in silence or on a stop.
      while (c.Read(buf, sizeof buf) > 0) {
      }
    }
  }

  base::TcpListener ln_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::function<Answer(const Seen&)>> routes_;
  std::vector<Seen> seen_;
  std::vector<std::jthread> conns_;
  std::jthread acceptor_;
};

// An address where nothing listens any more.
inline std::string GoneURL(std::string_view path) {
  // Binding and then closing yields a port that was free a moment ago, so a connection attempt is
  // normally refused at once instead of timing out.
  auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
  std::string hp = l->LocalEndpoint().String();
  l->Close();
  return "http://" + hp + std::string(path);
}

}  // namespace tovanel::updates::testing
