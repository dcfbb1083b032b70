// The session in the clear (ws://), for a service on this computer or a
// test's.

#include "internal/cloud/relay_session_internal.h"

namespace tovanel::cloud::detail {

void SpawnPlainSession(Client& c, Link& l, const Target& t, std::optional<proxyenv::URL> proxy, std::string bearer,
                       std::string rig, Down& f, std::function<void(std::exception_ptr)> done) {
  asio::co_spawn(l.strand,
                 Session<Stream<beast::tcp_stream>, false>(c, l, t, std::move(proxy), std::move(bearer),
                                                              std::move(rig), nullptr, f),
                 std::move(done));
}

}  // namespace tovanel::cloud::detail
