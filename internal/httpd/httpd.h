#pragma once
// A small HTTP/1.1 kit: requests, answer writers, handlers and middleware.
//
// A handler is a plain function of the answer writer and the request; it runs
// on its connection's own thread and may block (a console round trip).
// Middleware is a function from a handler to a handler:
//
//   httpd::Handler hello = [](httpd::ResponseWriter& w, httpd::Request& r) {
//     w.Header().Set("Content-Type", "text/plain; charset=utf-8");
//     w.Write("hello " + std::string(r.PathValue("name")) + "\n");
//   };
//
// The writer follows the usual rules: headers may change until WriteHeader
// (or the first Write, which writes 200) takes them; later changes are
// ignored. Small answers are sent whole with a Content-Length when the handler
// returns; Flush sends what is there at once and turns the answer into a
// stream (chunked), as the event stream needs.
//
// This header carries no Boost.Beast: the server and the test client keep it
// in their .cpp files.

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/base/text.h"

namespace tovanel::httpd {

// ---- Headers ----

// Header fields in the order they were added; names compare without regard
// to ASCII case. Values are kept as given; the server replaces line breaks
// and NUL in values by spaces when it writes them.
class Headers {
 public:
  // The first value of the field, "" when absent.
  std::string_view Get(std::string_view name) const;
  // Every value of the field, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field by this one.
  void Set(std::string_view name, std::string_view value);
  // Adds one more value.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of the field.
  void Del(std::string_view name);

  size_t Size() const { return fields_.size(); }
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Whether two header names (or any ASCII texts) are equal ignoring case.
using base::EqualFold;

// "OK", "Not Found"...; "" for an unknown status.
std::string_view StatusText(int status);

// ---- Request context ----

// A typed key for values that travel with a request (who is asking, which
// phone...). Keys are compared by address: define each once, at namespace
// scope, as `inline const httpd::ContextKey<T> kWho{"who"};`.
template <class T>
struct ContextKey {
  const char* Name;
};

namespace detail {
class ConnStream;
// The request body as the server or a test hands it over.
class Body {
 public:
  virtual ~Body() = default;
  // The rest of the body, at most limit bytes; ErrBodyTooLarge beyond.
  virtual base::Result<std::string> ReadAll(size_t limit) = 0;
};
}  // namespace detail

// The error of a body read past its limit.
inline const base::Error ErrBodyTooLarge = base::NewError("http: request body too large");

// ---- Requests ----

class Request {
 public:
  std::string Method;   // "GET"
  std::string Target;   // as sent: "/api/state?limit=5"
  std::string Path;     // decoded path: "/api/state"
  std::string RawPath;  // the path as sent, still escaped
  std::string RawQuery; // after "?", still escaped: "limit=5"
  int Version = 11;     // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers Header;
  base::Endpoint Remote;  // the client's address and port; invalid when unknown
  base::Endpoint Local;   // the address the client reached; invalid when unknown

  // The pattern the router chose ("GET /api/me/{token}"); set by the router.
  std::string Pattern;

  Request();
  ~Request();
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // A request made in the process (tests, a relay handing on a request it
  // received): the target is parsed as the server parses it.
  static base::Result<Request> New(std::string method, std::string_view target, std::string body = {});

  // The value of the wildcard {name} or {name...} of the chosen pattern.
  std::string_view PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);

  // The first value of the query parameter, decoded; "" when absent.
  std::string Query(std::string_view name) const;
  // Whether the query names the parameter at all.
  bool HasQuery(std::string_view name) const;
  // The first cookie of that name, trimmed and without surrounding double
  // quotes; "" without one.
  std::string Cookie(std::string_view name) const;

  // Reads the whole body, at most limit bytes (ErrBodyTooLarge beyond; the
  // connection is then closed after the answer). A second read gives "".
  base::Result<std::string> ReadBody(size_t limit);

  // Requested when the server shuts down; a handler that waits (an event
  // stream) waits on it.
  std::stop_token Stop() const { return stop_; }
  // Whether the client has closed its side of the connection (checked now,
  // without waiting). Always false for requests made with New.
  bool ClientGone() const { return gone_ ? gone_() : false; }
  // Says that the answer stays open until the client goes or Stop() (an
  // event stream). A server short of connections ends such answers, oldest
  // first, by requesting Stop(); a page reconnects by itself.
  void StreamOpened() const {
    if (on_stream_) on_stream_();
  }
  // Takes the connection from the server, as a protocol upgrade does (see
  // websocket.h): the server then writes no answer and closes nothing. An
  // invalid connection for requests made with New, or when taken before.
  base::TcpConn TakeConn() { return take_ ? std::exchange(take_, nullptr)() : base::TcpConn(); }
  // Over TLS, where the bare socket would carry nothing the peer can read,
  // an upgrade takes the connection's stream instead: it stays the
  // server's and lives until the handler returns, after which the server
  // writes no answer and closes the connection. Null for a plain
  // connection (take it with TakeConn), for requests made with New, or
  // when taken before.
  detail::ConnStream* TakeStream() { return take_stream_ ? std::exchange(take_stream_, nullptr)() : nullptr; }

  // Values that travel with the request.
  template <class T>
  void SetValue(const ContextKey<T>& key, T value) {
    values_[&key] = std::move(value);
  }
  template <class T>
  const T* Value(const ContextKey<T>& key) const {
    auto it = values_.find(&key);
    if (it == values_.end()) return nullptr;
    return std::any_cast<T>(&it->second);
  }
  template <class T>
  bool Has(const ContextKey<T>& key) const {
    return values_.contains(&key);
  }
  template <class T>
  void Remove(const ContextKey<T>& key) {
    values_.erase(&key);
  }

  // For the server and for tests.
  void SetBody(std::shared_ptr<detail::Body> body) { body_ = std::move(body); }
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }
  void SetGone(std::function<bool()> gone) { gone_ = std::move(gone); }
  void SetOnStream(std::function<void()> f) { on_stream_ = std::move(f); }
  void SetTake(std::function<base::TcpConn()> f) { take_ = std::move(f); }
  void SetTakeStream(std::function<detail::ConnStream*()> f) { take_stream_ = std::move(f); }

 private:
  std::shared_ptr<detail::Body> body_;
  std::stop_token stop_;
  std::function<bool()> gone_;
  std::function<void()> on_stream_;
  std::function<base::TcpConn()> take_;
  std::function<detail::ConnStream*()> take_stream_;
  std::map<const void*, std::any> values_;
  std::vector<std::pair<std::string, std::string>> params_;
  mutable std::optional<std::vector<std::pair<std::string, std::string>>> query_;
};

// ---- Answers ----

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The answer's header fields; changes after WriteHeader are ignored.
  virtual Headers& Header() = 0;
  // Fixes the status and the header fields. Only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Body bytes (after WriteHeader(200) when no status was written). An error
  // once the client is gone; the handler then simply returns.
  virtual base::Error Write(std::string_view data) = 0;
  // Sends what has been written so far at once.
  virtual base::Error Flush() = 0;
  // Whether Flush really sends piece by piece.
  virtual bool CanFlush() const { return true; }
  // The status written, 0 before WriteHeader.
  virtual int Status() const = 0;
};

// A writer that hands everything to another; middleware derives from it and
// overrides what it changes.
class WrappedWriter : public ResponseWriter {
 public:
  explicit WrappedWriter(ResponseWriter& inner) : inner_(inner) {}
  Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  base::Error Write(std::string_view data) override { return inner_.Write(data); }
  base::Error Flush() override { return inner_.Flush(); }
  bool CanFlush() const override { return inner_.CanFlush(); }
  int Status() const override { return inner_.Status(); }
  ResponseWriter& Inner() { return inner_; }

 protected:
  ResponseWriter& inner_;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// The plain-text error answer: the status, "Content-Type" text/plain;
// charset=utf-8, "X-Content-Type-Options" nosniff, no "Content-Length", and
// the message followed by one line break.
void WriteError(ResponseWriter& w, std::string_view message, int status);

// 404 "404 page not found".
void NotFound(ResponseWriter& w, Request& r);

// A redirect to location (already escaped) with the status (301, 302...).
void Redirect(ResponseWriter& w, std::string_view location, int status);

// Thrown by a handler to end its connection at once without finishing the
// answer; recovery layers pass it on.
class AbortHandler : public std::exception {
 public:
  const char* what() const noexcept override { return "http: abort handler"; }
};

}  // namespace tovanel::httpd
