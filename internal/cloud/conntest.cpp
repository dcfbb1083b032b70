/*
 * Sends a few requests towards the relay endpoint and turns what becomes of them into a report of
 * six checks, in a fixed order. One HTTPS request runs first, and its error, herr, is read by the
 * proxy, TLS and HTTPS checks; the name look-up, sign-in page and WebSocket checks do their own
 * work. The flags proxy_ok, name_ok, tls_ok and https_ok carry each outcome forward, so later
 * checks are skipped rather than blamed for an earlier failure. The first problem in order then
 * becomes the report's summary.
 */
#include "internal/cloud/conntest.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/net.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/cloud/cloud.h"
#include "internal/cloud/http.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {

// These stay in the types' own namespace, where nlohmann looks for them by argument-dependent
// lookup.
void to_json(base::Json& j, const Check& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Report& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Report& v) { base::FromJSON(j, v); }

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Limits for one network call each: the look-up has kNameTime, the HTTPS request and the upgrade
// kStepTime each, the plain page kPortTime. Together that is 5 + 10 + 10 + 8 = 33 s, so a caller's
// own limit should leave room for it.
constexpr auto kNameTime = 5s;
constexpr auto kStepTime = 10s;
constexpr auto kPortTime = 8s;

// Uses the steady clock, so a change of the computer's time can't skew it. Fractions are cut off:
// 1.9 ms counts as 1.
int64_t MillisSince(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

// Null when the error isn't a TransportError, so callers must test it before reading Kind.
const TransportError* Transport(const base::Error& err) { return base::As<TransportError>(err); }

// False, too, for an error that has no transport kind at all.
bool Is(const base::Error& err, Failure f) {
  const TransportError* t = Transport(err);
  return t != nullptr && t->Kind == f;
}

// Times one check from its construction to Done. Build it at the top of the check's block, before
// the work, or the work isn't counted.
struct Step {
  Check C;
  Steady::time_point Start = Steady::now();
  Step(std::string id, std::string title) {
    C.ID = std::move(id);
    C.Title = std::move(title);
  }
  // Fills in the check and returns a copy for the report. A skipped check gets 0 ms, as nothing
  // was measured.
  Check Done(std::string state, std::string message, std::string detail = "") {
    C.State = std::move(state);
    C.Message = std::move(message);
    C.Detail = std::move(detail);
    C.MS = C.State == "skipped" ? 0 : MillisSince(Start);
    return C;
  }
};

// Gives the two context errors plain wording; other errors keep their own message.
std::string Words(const base::Error& err) {
  if (base::Is(err, base::ErrDeadlineExceeded)) return "no answer in time";
  if (base::Is(err, base::ErrStopped)) return "the test was stopped";
  return err.Message();
}

}  // namespace

// Runs the checks one after another and returns early only for an unusable address. A failed
// request ends up as a check's state and detail, not as an error to the caller.
Report TestConnection(const base::Context& ctx, std::string_view endpoint, std::string_view caPEM,
                      std::shared_ptr<const proxyenv::Proxies> proxies) {
  Report rep;
  rep.At = base::Now().UTC().FormatRFC3339();
  const std::string ca(caPEM);
  auto u = proxyenv::ParseURL(endpoint);
  const std::string shown = proxyenv::Redact(endpoint);
  rep.Note = fmt::format("Tested {}", shown);
  const std::string base = BaseOf(endpoint);
  if (!u || base.empty()) {
    Step s("proxy", "Address");
    rep.Checks.push_back(s.Done("problem", fmt::format("{} isn't a cloud service address: it starts with wss://",
                                                       base::Quote(proxyenv::Redact(endpoint)))));
    // Set by hand, as this return comes before the loop that looks for the first problem.
    rep.Blocked = "proxy";
    rep.Summary = rep.Checks.back().Message;
    return rep;
  }
  const std::string host = u->Host;
  const bool secure = u->Scheme == "wss";
  const std::string port = !u->Port.empty() ? u->Port : (secure ? "443" : "80");
  // An IPv6 host needs brackets to keep its colons apart from the port: host "::1" with wss and no
  // port gives "[::1]:443".
  const std::string hostport = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  auto [proxy, from] = proxyenv::For(proxies.get(), base);
  rep.Proxy = proxy;
  rep.ProxyFrom = from;

  // The HTTPS request comes first: the proxy's and the certificate's checks
  // read what became of it.
  Steady::time_point https_start = Steady::now();
  // BaseOf has stripped the trailing slashes, so exactly one is added. At most 65536 bytes are
  // asked for, as the body isn't used.
  auto https = Send(ctx.WithTimeout(kStepTime), {.URL = base + "/", .CAPEM = ca, .Limit = 64 * 1024, .Proxies = proxies});
  const int64_t https_ms = MillisSince(https_start);
  // Empty once the service has answered. The status isn't looked at: an error page also proves
  // that the connection works.
  const base::Error herr = https ? base::Error() : https.error();

  // 1. The proxy.
  bool proxy_ok = true;
  {
    // Sends nothing itself; it only sorts herr.
    Step s("proxy", "Proxy");
    if (proxy.empty()) {
      rep.Checks.push_back(s.Done("info", "No proxy: Tovanel connects straight to the internet"));
    } else if (herr && proxyenv::NeedsLogin(herr)) {
      proxy_ok = false;
      rep.Checks.push_back(s.Done(
          "problem", fmt::format("The proxy {} wants a user name and password: add them in Settings → Cloud", proxy)));
    } else if (Is(herr, Failure::kProxyName) || Is(herr, Failure::kConnect)) {
      // With a proxy set, a refused connection is the proxy's. Without one, the HTTPS step reads
      // the same kConnect as the service's.
      proxy_ok = false;
      rep.Checks.push_back(s.Done("problem", fmt::format("Tovanel can't reach the proxy {} (set in the {})", proxy, from),
                                  Words(herr)));
    } else {
      // Other errors leave proxy_ok true, so the steps below can name them.
      rep.Checks.push_back(s.Done("ok", fmt::format("Tovanel goes through the proxy {} (set in the {})", proxy, from)));
    }
  }

  // 2. The name look-up (a proxy looks the name up itself).
  bool name_ok = true;
  {
    Step s("dns", "Name look-up");
    if (!proxy.empty()) {
      rep.Checks.push_back(s.Done("skipped", fmt::format("The proxy looks {} up", host)));
    } else if (auto found = base::ResolveAll(ctx.WithTimeout(kNameTime), hostport); !found || found->empty()) {
      // An empty list counts as a failure as well. There's no error to read then, so the detail
      // stays empty.
      name_ok = false;
      rep.Checks.push_back(s.Done(
          "problem",
          fmt::format("This network can't look up {}: its name servers may block it, or there's no internet", host),
          found ? "" : Words(found.error())));
    } else {
      // The list can't be empty here, as the condition above has ruled that out. Only the first
      // address is shown.
      std::string addr = (*found)[0].String();
      rep.Checks.push_back(s.Done("ok", fmt::format("{} is at {}", host, addr)));
    }
  }

  // 3. A sign-in page in the way: plain web pages sent elsewhere.
  {
    Step s("captive", "Sign-in page");
    if (!proxy_ok || !name_ok) {
      rep.Checks.push_back(s.Done("skipped", "Not tested: the steps above failed"));
    } else {
      // Sign-in pages catch plain web pages, on port 80 (or on the port of a
      // plain address).
      std::string probe = secure ? (host.find(':') != std::string::npos ? "[" + host + "]" : host) : hostport;
      auto plain = Send(ctx.WithTimeout(kPortTime), {.URL = "http://" + probe + "/", .Limit = 64 * 1024, .Proxies = proxies});
      std::string to = plain && !plain->Location.empty() ? HostOf(plain->Location) : std::string();
      bool elsewhere = plain && plain->Status >= 300 && plain->Status < 400 && !plain->Location.empty() &&
                       base::ToLower(to) != base::ToLower(host) && base::HasPrefix(plain->Location, "http");
      // 511 is HTTP's "Network Authentication Required", a sign-in demand that needs no redirect.
      if (plain && (elsewhere || plain->Status == 511)) {
        rep.Checks.push_back(s.Done(
            "problem",
            "A sign-in page is in the way: open a web page in a browser on this computer, sign in to the network, then "
            "test again",
            elsewhere ? fmt::format("plain web pages are sent to {}", to) : "the network answered 511"));
      } else if (!plain) {
        // Only "info", so a network that blocks plain web pages can still pass the test.
        rep.Checks.push_back(
            s.Done("info", "Plain web pages don't get through here; Tovanel doesn't need them", Words(plain.error())));
      } else {
        rep.Checks.push_back(s.Done("ok", "No sign-in page is in the way"));
      }
    }
  }

  // 4. TLS, and whether something on the way reads it.
  bool tls_ok = true;
  {
    Step s("tls", "Secure connection");
    if (!secure) {
      // tls_ok stays true here: with no TLS to fail, a plain link goes on to the HTTPS step.
      rep.Checks.push_back(s.Done("skipped", "The address is a plain one (ws://): there's no certificate to check"));
    } else if (!proxy_ok || !name_ok) {
      tls_ok = false;
      rep.Checks.push_back(s.Done("skipped", "Not tested: the steps above failed"));
    } else if (Is(herr, Failure::kCertificate)) {
      tls_ok = false;
      rep.Checks.push_back(
          s.Done("problem",
                 fmt::format("The certificate {} shows isn't one this computer trusts: something on this network may "
                             "be inspecting encrypted traffic. Ask IT to let {} through without inspection",
                             host, host),
                 Words(herr)));
    } else if (Is(herr, Failure::kTLS)) {
      tls_ok = false;
      rep.Checks.push_back(s.Done(
          "problem",
          fmt::format("The secure connection to {} breaks off in its handshake: something on this network is in the way",
                      host),
          Words(herr)));
    } else if (herr) {
      tls_ok = false;
      // Not a TLS fault, so the cause is left for the HTTPS step to name.
      rep.Checks.push_back(s.Done("skipped", fmt::format("Not tested: {} can't be reached", host)));
    } else {
      rep.Checks.push_back(s.Done("ok", fmt::format("The connection to {} is encrypted with a certificate this "
                                                    "computer trusts",
                                                    host)));
    }
  }

  // 5. The service over HTTPS.
  bool https_ok = false;
  {
    Step s("https", "HTTPS");
    if (!proxy_ok || !name_ok || (secure && !tls_ok && !Transport(herr))) {
      rep.Checks.push_back(s.Done("skipped", "Not tested: the steps above failed"));
    } else if (secure && (Is(herr, Failure::kCertificate) || Is(herr, Failure::kTLS))) {
      // The TLS step has already reported this failure, so one cause doesn't show up as two
      // problems.
      rep.Checks.push_back(s.Done("skipped", "Not tested: the secure connection failed"));
    } else if (herr) {
      // kConnect gets here only without a proxy, since the proxy step has already claimed it
      // otherwise. The port is named for the firewall's sake.
      std::string why = Is(herr, Failure::kConnect)
                            ? fmt::format("{} refused the connection on port {}: a firewall may block it", host, port)
                        : base::Is(herr, base::ErrDeadlineExceeded) || Is(herr, Failure::kTimeout)
                            ? fmt::format("{} doesn't answer in time: a firewall may be dropping the connection", host)
                            : fmt::format("Tovanel can't reach {}", host);
      rep.Checks.push_back(s.Done("problem", why, Words(herr)));
      // The request ran before this Step was built, so the time Done took is replaced by the
      // request's own.
      rep.Checks.back().MS = https_ms;
    } else {
      https_ok = true;
      rep.Checks.push_back(s.Done("ok", fmt::format("{} answers over {}", host, secure ? "HTTPS" : "HTTP")));
      rep.Checks.back().MS = https_ms;
    }
  }

  // 6. The WebSocket upgrade the relay link uses.
  {
    Step s("websocket", "WebSocket");
    if (!https_ok) {
      rep.Checks.push_back(s.Done("skipped", "Not tested: the steps above failed"));
    } else {
      std::string url = (secure ? "https://" : "http://") + std::string(endpoint.substr(secure ? 6 : 5));
      // A WebSocket opening handshake sent as an ordinary request. Only the status of the reply is
      // judged, so a fixed Sec-WebSocket-Key will do.
      auto up = Send(ctx.WithTimeout(kStepTime),
                     {.URL = url,
                      .CAPEM = ca,
                      .StatusOnly = true,
                      .Headers = {"Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Version: 13",
                                  "Sec-WebSocket-Key: dG92YW5lbCBjb25uIHRlc3Q="},
                      .Proxies = proxies});
      // 101 is "Switching Protocols", the only status that completes the upgrade.
      if (up && up->Status == 101) {
        rep.Checks.push_back(s.Done("ok", "WebSockets get through"));
      } else if (up && up->Status == 401) {
        // The test carries no key: the service itself turning it down
        // means the upgrade reached it, which is all this step asks.
        rep.Checks.push_back(s.Done("ok", "WebSockets get through: the cloud service answered the upgrade itself",
                                    "it asked for the mixer's key, which this test doesn't send"));
      } else if (up && (up->Status == 404 || up->Status == 410)) {
        // The service answered, from where the relay isn't: the address is
        // wrong, not the network.
        const std::string path = u->Path.empty() ? "/" : u->Path;
        rep.Checks.push_back(s.Done(
            "problem",
            fmt::format("The cloud service at {} answers, but has no relay at {}: the cloud address lacks its path or "
                        "names another. Give the cloud address (cloud.url) the whole address the cloud service gave, "
                        "such as {}",
                        host, path, config::kCloudConnectURL),
            fmt::format("the upgrade was answered {}", up->Status)));
      } else {
        // Reached by any other status and by a failed request, which has no status, so its error
        // is put into words instead.
        std::string detail = up ? fmt::format("the upgrade was answered {}", up->Status) : Words(up.error());
        rep.Checks.push_back(s.Done(
            "problem",
            fmt::format("Something on this network turns WebSockets away: Tovanel falls back to polling over HTTPS, "
                        "which is slower. Ask IT to allow WebSockets to {}",
                        host),
            detail));
      }
    }
  }

  // The first problem wins, because an earlier step often explains the later ones: a sign-in page
  // ahead of a failed HTTPS request gives Blocked "captive".
  for (const Check& c : rep.Checks) {
    if (c.State == "problem") {
      rep.Blocked = c.ID;
      rep.Summary = c.Message;
      break;
    }
  }
  // Only a "problem" counts against OK; "info" and "skipped" don't.
  rep.OK = rep.Blocked.empty();
  if (rep.OK) rep.Summary = "This network lets Tovanel reach the cloud service";
  return rep;
}

}  // namespace tovanel::cloud
