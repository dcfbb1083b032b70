/*
 * Sends one HTTP request through libcurl and gives back the server's answer or an error. Send sets
 * up the handle with proxyenv's help and runs it while OnHeader collects into a Transfer; KindOf
 * sorts curl's code when no answer came. A status such as 404 is still an Answer, so callers have
 * to look at Status. Secure is a separate step that Send doesn't take: it judges whether a key may
 * go to an address.
 */
#include "internal/cloud/http.h"

#include <curl/curl.h>

#include <chrono>

#include <fmt/format.h>

#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/proxyenv/curl.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {
namespace {

struct Transfer {
  Answer A;
  bool StatusOnly = false;
  bool Ended = false;  // ended at the status line, as asked
};

// Gets one header line per call, not ended by a zero byte. Returning anything but size * n makes
// curl break off the transfer, which is how StatusOnly stops at the status line.
size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  if (base::HasPrefix(line, "HTTP/")) {
    if (t->StatusOnly) {
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int st = 0;
        // "HTTP/1.1 101 Switching Protocols" gives the characters 101, and st runs 1, 10, 101.
        for (char c : line.substr(sp + 1, 3)) st = st * 10 + (c - '0');
        t->A.Status = st;
      }
      t->Ended = true;
      return 0;
    }
    // A new status line (after a 100 Continue or a proxy's CONNECT answer)
    // starts the headers over.
    t->A.Location.clear();
    t->A.ContentType.clear();
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = base::ToLower(base::TrimSpace(line.substr(0, colon)));
  std::string value(base::TrimSpace(line.substr(colon + 1)));
  if (name == "location") t->A.Location = value;
  if (name == "content-type") t->A.ContentType = value;
  return size * n;
}

Failure KindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::kProxyName;
    case CURLE_COULDNT_RESOLVE_HOST: return Failure::kName;
    case CURLE_COULDNT_CONNECT: return Failure::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION: return Failure::kCertificate;
    case CURLE_SSL_CONNECT_ERROR: return Failure::kTLS;
    case CURLE_OPERATION_TIMEDOUT: return Failure::kTimeout;
    default: return Failure::kOther;
  }
}

}  // namespace

// An address that doesn't parse, or has no host, comes back whole.
std::string HostOf(std::string_view url) {
  auto u = proxyenv::ParseURL(url);
  if (!u || u->Host.empty()) return std::string(url);
  return u->Host;
}

base::Error Secure(std::string_view url) {
  auto u = proxyenv::ParseURL(url);
  if (!u) return base::Errorf("the cloud service's address {} isn't a web address", base::Quote(url));
  if (u->Scheme == "https" || u->Scheme == "wss") return {};
  if ((u->Scheme == "http" || u->Scheme == "ws") && base::IsLoopbackHost(u->Host)) return {};
  return base::Errorf(
      "Tovanel won't send this mixer's key to {} over a connection anyone on the way could read: "
      "its address must start with https:// or wss://",
      u->Host);
}

base::Result<Answer> Send(const base::Context& ctx, const Request& r) {
  if (base::Error err = ctx.Err()) return std::unexpected(err);
  proxyenv::Handles hs(ctx.Stop);
  if (!hs.Made()) return std::unexpected(base::NewError("cannot make an HTTP client"));
  Transfer t;
  t.StatusOnly = r.StatusOnly;
  proxyenv::Body got;
  got.Limit = r.Limit;
  for (const std::string& h : r.Headers) hs.Add(h);
  char errbuf[CURL_ERROR_SIZE];
  // Emptied first, so the last line can tell whether curl wrote a message or curl_easy_strerror
  // has to serve.
  errbuf[0] = '\0';
  const bool post = r.Method == "POST";
  // A body given with GET is not sent.
  const bool body = post || (r.Method != "GET" && !r.Body.empty());
  hs.Add("Content-Type: application/json");
  hs.Add("Accept: application/json");
  if (!r.Bearer.empty()) hs.Add("Authorization: Bearer " + r.Bearer);
  // Nothing after the colon takes the header out; curl could otherwise send Expect: 100-continue
  // with a larger body and wait for the go-ahead.
  hs.Add("Expect:");
  std::chrono::nanoseconds limit{0};
  if (ctx.Deadline) {
    limit = *ctx.Deadline - base::Context::Clock::now();
    // A limit of 0 is what a call without a deadline passes on, so a spent deadline has to end
    // here.
    if (limit <= std::chrono::nanoseconds::zero()) return std::unexpected(base::ErrDeadlineExceeded);
  }
  CURL* h = hs.Easy;
  proxyenv::Prepare(h, {.URL = r.URL.c_str(), .Headers = hs.Headers, .ErrorText = errbuf, .Post = post,
                        .Body = r.Body, .Limit = limit, .CAPEM = r.CAPEM, .Into = &got});
  if (!post) {
    if (r.Method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.Method.c_str());
    if (body) {
      // curl keeps this pointer and makes no copy, so r.Body must stay unchanged until Perform
      // returns.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.Body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.Body.size()));
    }
  }
  // Keeps a proxy's CONNECT answer away from OnHeader, where StatusOnly would take its status for
  // the server's.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (!r.Verify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (base::Error err = proxyenv::Apply(h, r.Proxies.get(), r.URL)) return std::unexpected(err);
  CURLcode rc = proxyenv::Perform(hs.Multi, h, ctx.Stop);
  // Comes before rc is looked at, since the deliberate break-off shows there as an error.
  if (t.Ended) return std::move(t.A);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.A.Status = int(status);
  t.A.Body = std::move(got.Text);
  t.A.Cut = got.Cut;
  if (got.Done(rc)) return std::move(t.A);
  if (ctx.Stop.stop_requested()) return std::unexpected(base::ErrStopped);
  // Only a timeout past the caller's own deadline gets this error; another one goes out as
  // kTimeout.
  if (rc == CURLE_OPERATION_TIMEDOUT && ctx.Deadline && base::Context::Clock::now() >= *ctx.Deadline) {
    return std::unexpected(base::ErrDeadlineExceeded);
  }
  // A proxy that wants a login keeps its own error, apart from the TransportError below.
  if (base::Error perr = proxyenv::CurlError(h, rc); perr && proxyenv::NeedsLogin(perr)) {
    return std::unexpected(perr);
  }
  return std::unexpected(base::MakeError(TransportError{KindOf(rc), errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)}));
}

}  // namespace tovanel::cloud
