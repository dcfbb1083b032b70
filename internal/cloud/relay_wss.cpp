// The session over TLS (wss://), the one every rig uses.

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "internal/cloud/relay_session_internal.h"

namespace tovanel::cloud::detail {

// Only the address of tls goes into the coroutine, so the context must stay alive for as long as
// the session can use it.
void SpawnSecureSession(Client& c, Link& l, const Target& t, std::optional<proxyenv::URL> proxy, std::string bearer,
                        std::string rig, asio::ssl::context& tls, Down& f,
                        std::function<void(std::exception_ptr)> done) {
  // Returns without waiting for the session; done later gets the exception that ended it, or null.
  asio::co_spawn(l.strand,
                 Session<Stream<ssl::stream<beast::tcp_stream>>, true>(c, l, t, std::move(proxy), std::move(bearer),
                                                                         std::move(rig), &tls, f),
                 std::move(done));
}

}  // namespace tovanel::cloud::detail
