#pragma once
// A small HTTP/1.1 client for tests and benchmarks. It talks to loopback
// addresses only: Dial refuses any other.
//
//   auto c = httpd::TestClient::Dial(addr);
//   auto res = c->Do("GET", "/api/status");
//   EXPECT_EQ(res->Status, 200);
//
//   c->Send("GET", "/api/events");          // a stream
//   auto head = c->ReadHeader();
//   auto ev = c->NextEvent();               // {"status", "{...}"}

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/httpd/httpd.h"

namespace tovanel::httpd {

class TestClient {
 public:
  struct Response {
    int Status = 0;
    Headers Header;
    std::string Body;  // as sent (still compressed when gzip was used)
  };
  struct Event {
    std::string Name;
    std::string Data;
  };

  TestClient();
  ~TestClient();
  TestClient(TestClient&&) noexcept;
  TestClient& operator=(TestClient&&) noexcept;

  // Connects to a loopback address; "not a loopback address" for any other.
  static base::Result<TestClient> Dial(const base::Endpoint& server,
                                       base::Duration timeout = std::chrono::seconds(10));
  // The same from a loopback address of its own (127.0.0.2 and up act as
  // other computers).
  static base::Result<TestClient> DialFrom(const base::Endpoint& server, std::string_view from);

  // Time allowed for each read and write (10 s by default).
  void SetTimeout(base::Duration d) { timeout_ = d; }

  // Sends a request and reads its whole answer. "Host" is added when absent,
  // and "Content-Length" when there is a body.
  base::Result<Response> Do(std::string_view method, std::string_view target, const Headers& header = {},
                            std::string_view body = {});

  // Sends a request without reading the answer.
  base::Error Send(std::string_view method, std::string_view target, const Headers& header = {},
                   std::string_view body = {});
  // Sends bytes as they are (a request written by hand).
  base::Error SendRaw(std::string_view bytes);

  // Reads one whole answer (head: the answer to a HEAD request, no body).
  base::Result<Response> ReadResponse(bool head = false);
  // Reads an answer's header only; its body then comes through ReadSome or
  // NextEvent as the server sends it.
  base::Result<Response> ReadHeader();
  // The next body bytes of a streamed answer; "" at its end.
  base::Result<std::string> ReadSome();
  // The next server-sent event of a streamed answer ("event: name\ndata:
  // data\n\n"); an error at the end of the stream.
  base::Result<Event> NextEvent();

  // Whether the server closes the connection within the timeout (any bytes
  // that come first are read and dropped).
  bool WaitClosed();

  void Close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  base::Duration timeout_ = std::chrono::seconds(10);
};

// Dials, sends one request and reads the answer.
base::Result<TestClient::Response> Fetch(const base::Endpoint& server, std::string_view method,
                                         std::string_view target, const Headers& header = {},
                                         std::string_view body = {});

}  // namespace tovanel::httpd
