#pragma once
// One HTTPS request to the cloud service, as the registration, the sign-in,
// the plan calls and the connection test make it: through the configured
// proxy, redirects never followed, the answer's body read up to a limit.
//
//   auto a = cloud::Send(ctx, {.Method = "POST", .URL = base + "/api/plans", .Bearer = token, .Body = json});
//   if (!a) ...                       // no answer: the cause in words, never the token
//   if (a->Status == 401) ...
//
// Secrets go only where nobody on the way can read them: Secure refuses a
// plain http:// or ws:// address unless it names this computer.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {

struct Request {
  std::string Method = "GET";
  std::string URL{};
  std::string Bearer{};     // "" = no Authorization header; a secret, never logged
  std::string Body{};       // sent for any method but GET when not empty, or always for POST
  std::string CAPEM{};      // roots to trust in place of the system's; "" = the system's
  size_t Limit = 16 << 20;  // the most of the answer's body kept
  bool Verify = true;   // check the server's certificate
  // End the transfer at the answer's status line, keeping only the status
  // (a WebSocket upgrade's 101, which no body follows).
  bool StatusOnly = false;
  std::vector<std::string> Headers{};  // more request headers, "Name: value"
  std::shared_ptr<const proxyenv::Proxies> Proxies{};  // the engine's proxy choice; none: the environment's
};

struct Answer {
  int Status = 0;
  std::string Body;
  std::string ContentType;
  std::string Location;  // where a redirect points
  bool Cut = false;      // the body was longer than the limit
};

// Why a request got no answer, as far as the connection test tells them
// apart.
enum class Failure { kOther, kProxyName, kName, kConnect, kCertificate, kTLS, kTimeout };

// The error of a request that got no answer.
struct TransportError {
  Failure Kind = Failure::kOther;
  std::string Text;  // the transport's own words
  std::string Message() const { return Text; }
};

// Makes the request within ctx (its stop and deadline). The error says why
// no answer came, naming the address without any login in it.
base::Result<Answer> Send(const base::Context& ctx, const Request& r);

// Whether a key, token or registration may go to url: https:// and wss://
// anywhere, http:// and ws:// only to this computer (127.0.0.0/8, ::1,
// "localhost"). The error names the host and says why nothing was sent.
base::Error Secure(std::string_view url);

// The host name in url, for messages; the url as given when it has none.
std::string HostOf(std::string_view url);

}  // namespace tovanel::cloud
