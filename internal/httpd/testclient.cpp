/*
 * Writes HTTP/1.1 requests as text onto one loopback connection and parses the answers with Beast.
 * Requests all go out through SendRaw, which also drops whatever streaming state the last answer
 * left. An answer is then read either whole by ReadResponse, or in pieces: ReadHeader sets up a
 * parser, ReadSome pulls body bytes through it, and NextEvent cuts those bytes into events. The
 * connection, read buffer, parser and pending bytes live in Impl, which exists only once Dial or
 * DialFrom has succeeded.
 */
#include "internal/httpd/testclient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <optional>

#include "internal/httpd/conn.h"

namespace tovanel::httpd {

namespace beast = boost::beast;
namespace http = boost::beast::http;

struct TestClient::Impl {
  base::TcpConn conn;
  base::Endpoint server;
  // Outlives the single read: Beast may take more off the socket than one message needs, and the
  // rest must be there for the next read.
  beast::flat_buffer buf;
  // Set by ReadHeader and cleared by SendRaw; ReadSome refuses to run without it.
  std::optional<http::response_parser<http::buffer_body>> stream;
  std::string pending;  // streamed bytes not yet taken as events
};

// These are defined here, not in the header, because unique_ptr needs the complete Impl to delete
// it.
TestClient::TestClient() = default;
TestClient::~TestClient() = default;
TestClient::TestClient(TestClient&&) noexcept = default;
TestClient& TestClient::operator=(TestClient&&) noexcept = default;

base::Result<TestClient> TestClient::Dial(const base::Endpoint& server, base::Duration timeout) {
  if (!server.IsLoopback()) {
    return std::unexpected(base::Errorf("test client: {} is not a loopback address", server.String()));
  }
  // The timeout bounds the connect only; later reads and writes go by timeout_.
  auto conn = base::TcpConn::Connect(server, timeout, std::stop_token());
  if (!conn) return std::unexpected(conn.error());
  TestClient c;
  c.impl_ = std::make_unique<Impl>();
  c.impl_->conn = std::move(*conn);
  c.impl_->server = server;
  (void)c.impl_->conn.SetNoDelay(true);
  return c;
}

base::Result<TestClient> TestClient::DialFrom(const base::Endpoint& server, std::string_view from) {
  // Port 0 leaves the choice of local port to the system. An address that doesn't parse gets the
  // same error as one that isn't loopback.
  auto local = base::Endpoint::FromAddress(from, 0);
  if (!server.IsLoopback() || !local || !local->IsLoopback()) {
    return std::unexpected(base::Errorf("test client: {} or {} is not a loopback address", server.String(), from));
  }
  int fd = ::socket(server.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(base::Errorf("test client: socket: {}", std::strerror(errno)));
  if (::bind(fd, local->Sockaddr(), local->SockaddrLen()) != 0 ||
      ::connect(fd, server.Sockaddr(), server.SockaddrLen()) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(base::Errorf("test client: connect from {}: {}", from, std::strerror(e)));
  }
  TestClient c;
  c.impl_ = std::make_unique<Impl>();
  c.impl_->conn = base::TcpConn::FromFd(fd);
  c.impl_->server = server;
  (void)c.impl_->conn.SetNoDelay(true);
  return c;
}

namespace {
// Prefers the connection's own error, which stays recognisable under the wrap; ec's message serves
// when the connection has none, as with a malformed answer.
base::Error ErrorOf(const detail::ConnStream& s, const beast::error_code& ec, std::string_view what) {
  if (base::Error last = s.LastError()) return base::Wrap(last, what);
  return base::Errorf("{}: {}", what, ec.message());
}

void CopyHeader(const http::response_header<>& h, TestClient::Response& out) {
  out.Status = static_cast<int>(h.result_int());
  for (const auto& f : h) out.Header.Add(std::string(f.name_string()), std::string(f.value()));
}
}  // namespace

base::Error TestClient::Send(std::string_view method, std::string_view target, const Headers& header,
                             std::string_view body) {
  if (!impl_) return base::NewError("test client: not connected");
  std::string text = fmt::format("{} {} HTTP/1.1\r\n", method, target);
  if (!header.Has("Host")) text += "Host: " + impl_->server.String() + "\r\n";
  for (const auto& [k, v] : header.Fields()) text += k + ": " + v + "\r\n";
  // With a Transfer-Encoding from the caller the body still goes out as given, so it must already
  // be encoded that way.
  if (!body.empty() && !header.Has("Content-Length") && !header.Has("Transfer-Encoding")) {
    text += fmt::format("Content-Length: {}\r\n", body.size());
  }
  text += "\r\n";
  text.append(body);
  return SendRaw(text);
}

base::Error TestClient::SendRaw(std::string_view bytes) {
  if (!impl_) return base::NewError("test client: not connected");
  impl_->stream.reset();
  impl_->pending.clear();
  return impl_->conn.WriteAll(bytes, std::stop_token(), timeout_);
}

base::Result<TestClient::Response> TestClient::ReadResponse(bool head) {
  if (!impl_) return std::unexpected(base::NewError("test client: not connected"));
  detail::ConnStream s(impl_->conn, timeout_);
  http::response_parser<http::string_body> p;
  // Beast's default limits would turn a large answer into an error.
  p.body_limit(boost::none);
  p.header_limit(1 << 20);
  // The answer to a HEAD may state a Content-Length yet carry no body; without this the parser
  // would wait for bytes that never come.
  if (head) p.skip(true);
  beast::error_code ec;
  http::read(s, impl_->buf, p, ec);
  if (ec) return std::unexpected(ErrorOf(s, ec, "test client: reading the answer"));
  Response out;
  CopyHeader(p.get().base(), out);
  out.Body = std::move(p.get().body());
  return out;
}

base::Result<TestClient::Response> TestClient::Do(std::string_view method, std::string_view target,
                                                  const Headers& header, std::string_view body) {
  if (base::Error err = Send(method, target, header, body)) return std::unexpected(err);
  return ReadResponse(method == "HEAD");
}

base::Result<TestClient::Response> TestClient::ReadHeader() {
  if (!impl_) return std::unexpected(base::NewError("test client: not connected"));
  detail::ConnStream s(impl_->conn, timeout_);
  auto& p = impl_->stream.emplace();
  p.body_limit(boost::none);
  beast::error_code ec;
  http::read_header(s, impl_->buf, p, ec);
  if (ec) return std::unexpected(ErrorOf(s, ec, "test client: reading the answer's header"));
  Response out;
  CopyHeader(p.get().base(), out);
  return out;
}

base::Result<std::string> TestClient::ReadSome() {
  if (!impl_ || !impl_->stream) return std::unexpected(base::NewError("test client: no streamed answer"));
  auto& p = *impl_->stream;
  detail::ConnStream s(impl_->conn, timeout_);
  std::array<char, 16 * 1024> tmp;
  while (!p.is_done()) {
    // The parser writes into tmp and lowers size to the room left, so both are set anew on each
    // pass.
    p.get().body().data = tmp.data();
    p.get().body().size = tmp.size();
    beast::error_code ec;
    http::read_some(s, impl_->buf, p, ec);
    // This only says that tmp is full, which is no failure here.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return std::unexpected(ErrorOf(s, ec, "test client: reading the body"));
    // With 16084 of the 16384 bytes still free, n is 300.
    size_t n = tmp.size() - p.get().body().size;
    // A pass may consume only chunk framing and yield no body. It goes round again, because an
    // empty string means the end to callers.
    if (n > 0) return std::string(tmp.data(), n);
  }
  return std::string();
}

base::Result<TestClient::Event> TestClient::NextEvent() {
  while (true) {
    // For "event: status\ndata: {}\n\nev" end is 22: the frame is the first 22 bytes, 24 are
    // erased and "ev" waits for more. Without impl_ the search is skipped and ReadSome below gives
    // the error.
    size_t end = impl_ ? impl_->pending.find("\n\n") : std::string::npos;
    if (end != std::string::npos) {
      std::string frame = impl_->pending.substr(0, end);
      impl_->pending.erase(0, end + 2);
      Event ev;
      size_t pos = 0;
      while (pos <= frame.size()) {
        size_t nl = frame.find('\n', pos);
        std::string_view line = std::string_view(frame).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (line.starts_with("event: ")) ev.Name = std::string(line.substr(7));
        // Each data line replaces the one before, so the last in a frame wins; lines with other
        // prefixes are ignored.
        if (line.starts_with("data: ")) ev.Data = std::string(line.substr(6));
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
      return ev;
    }
    auto more = ReadSome();
    if (!more) return std::unexpected(more.error());
    // An event cut off before its blank line is not returned.
    if (more->empty()) return std::unexpected(base::NewError("test client: the stream ended"));
    impl_->pending += *more;
  }
}

bool TestClient::WaitClosed() {
  if (!impl_) return true;
  std::array<std::byte, 4096> tmp;
  // One deadline for the whole loop, so a server that keeps sending can't extend the wait.
  base::Deadline dl(timeout_);
  while (true) {
    auto n = impl_->conn.ReadSome(tmp, std::stop_token(), dl.Remaining());
    // Any failure but a timeout, such as a reset, counts as closed.
    if (!n) return !base::Is(n.error(), base::ErrTimeout);
    if (*n == 0) return true;
  }
}

void TestClient::Close() {
  // impl_ stays, so later calls reach the closed connection instead of reporting "not connected".
  if (impl_) impl_->conn.Close();
}

base::Result<TestClient::Response> Fetch(const base::Endpoint& server, std::string_view method,
                                         std::string_view target, const Headers& header, std::string_view body) {
  auto c = TestClient::Dial(server);
  if (!c) return std::unexpected(c.error());
  return c->Do(method, target, header, body);
}

}  // namespace tovanel::httpd
