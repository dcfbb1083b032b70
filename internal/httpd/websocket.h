#pragma once
// The server's side of a WebSocket: a handler upgrades its request and then
// reads and writes messages on its own thread until either end closes.
//
//   httpd::Handler h = [](httpd::ResponseWriter& w, httpd::Request& r) {
//     auto ws = httpd::WebSocket::Accept(w, r);
//     if (!ws) return;                          // already answered 400
//     while (auto msg = (*ws)->Read()) (*ws)->Write(*msg);
//   };
//
// Reads belong to one thread; writes may come from any (they take turns).
// Over TLS the upgrade reads and writes through the server's TLS layer
// (Request::TakeStream), one operation at a time.
// The request's stop token (the server stopping) and Close end a read.
// Beast stays in the .cpp file.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/httpd/httpd.h"

namespace tovanel::httpd {

// Whether the request asks to become a WebSocket.
bool WantsWebSocket(const Request& r);

class WebSocket {
 public:
  // Upgrades r, taking its connection from the server. Messages longer than
  // max_message end the link. A request that is no WebSocket upgrade is
  // answered 400 "not a WebSocket request" and gives an error.
  static base::Result<std::unique_ptr<WebSocket>> Accept(ResponseWriter& w, Request& r,
                                                          size_t max_message = 16 << 20);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // The next message. ErrEOF when the peer closed, ErrStopped after Close or
  // a stop, another error when the link broke.
  base::Result<std::string> Read();
  // Sends one text message.
  base::Error Write(std::string_view text);
  // Tells a waiting Read, from any thread, that a message is due soon: it
  // polls the socket for up to spin before it sleeps again. For a peer on
  // this computer that answers at once; it spends a processor meanwhile.
  void Expect(std::chrono::microseconds spin);
  // After each message, a Read polls the socket for up to spin before it
  // sleeps: for a peer on this computer whose messages come close on each
  // other's heels, it spares a wake-up for each (and Expect's own).
  void Linger(std::chrono::microseconds spin);
  // While a Read waits for the peer, it also watches fd: each time fd has
  // something to read (or an error), it calls ready on the reading thread
  // and then waits on. For a socket whose traffic belongs to this link (a
  // session's own console socket): an answer finds awake the thread that
  // sent the question a moment before, and goes out without another
  // thread's wake-up. ready may Write, never Read; it should take what is
  // there and return. Set before the first Read; fd must outlive the reads.
  void WatchAlongside(int fd, std::function<void()> ready);
  // Closes the link from any thread; a waiting Read returns.
  void Close();
  // Ends a waiting Read, and every later one, from any thread, without
  // waiting for anything: the link stays open, so the reading thread can
  // close it with a code and reason of its own (Close below) while the
  // caller goes on.
  void Interrupt();
  // Sends a close frame with the code and reason (at most 123 bytes of
  // it), then closes the link as Close does. It doesn't wait for the
  // peer's own close frame.
  void Close(int code, std::string_view reason);
  // Each write must be done within d, else it fails (a peer that stopped
  // reading).
  void SetWriteLimit(base::Duration d);

  struct Impl;

  // The peer's address.
  const base::Endpoint& Remote() const;

 private:
  explicit WebSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovanel::httpd
