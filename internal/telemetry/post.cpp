/*
 * Sends one blocking POST through libcurl and sorts the outcome into an Answer or an error:
 * stopped, request impossible, or transport failure. The code here turns no HTTP status into an
 * error, so callers must check Status themselves. The status line comes in through a header
 * callback and the body through proxyenv's Body, both held in locals of the call while the
 * transfer runs.
 */
#include "internal/telemetry/post.h"

#include <curl/curl.h>

#include "internal/base/stop.h"
#include "internal/proxyenv/curl.h"

namespace tovanel::telemetry {
namespace {

struct Transfer {
  Answer answer;
};

// libcurl calls this once per header line, which has no NUL at its end; returning anything but
// size * n would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each answer (a 100 Continue, then the real one) starts with its status.
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    size_t sp = line.find(' ');
    t->answer.StatusLine = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
  }
  return size * n;
}

}  // namespace

std::string TrimSlashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

bool Stopped(const base::Error& err) { return base::Is(err, base::ErrStopped); }

base::Result<Answer> Post(std::stop_token stop, const HTTPClient& http, const std::string& url,
                          const std::vector<std::string>& headers, std::string_view body, size_t body_limit,
                          base::Duration limit) {
  proxyenv::Handles hs(stop);
  if (!hs.Made()) return std::unexpected(base::WrapMessage("cannot make an HTTP client", ErrRequest));
  if (stop.stop_requested()) return std::unexpected(base::WrapMessage("stopped", base::ErrStopped));
  for (const auto& hd : headers) hs.Add(hd);
  // libcurl would otherwise wait a second for a 100 Continue.
  hs.Add("Expect:");
  Transfer t;
  proxyenv::Body got{.Text = {}, .Limit = body_limit};
  char errbuf[CURL_ERROR_SIZE];
  // libcurl may leave the buffer untouched on a failure, and its first byte decides below whether
  // there is a message to use.
  errbuf[0] = '\0';
  CURL* h = hs.Easy;
  base::Duration d = limit;
  // The shorter positive limit wins: 15 s against a Timeout of 5 s gives 5 s, while a limit of
  // zero takes the Timeout.
  if (http.Timeout > base::Duration::zero() && (d <= base::Duration::zero() || http.Timeout < d)) d = http.Timeout;
  proxyenv::Prepare(h, {.URL = url.c_str(), .Headers = hs.Headers, .ErrorText = errbuf, .Post = true, .Body = body,
                        .Limit = d, .CAPEM = http.CAPEM, .Into = &got});
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (auto err = proxyenv::Apply(h, http.Proxies.get(), url)) return std::unexpected(base::WrapMessage(err.Message(), ErrRequest));

  CURLcode rc = proxyenv::Perform(hs.Multi, h, stop);
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) {
    return std::unexpected(base::WrapMessage("stopped", base::ErrStopped));
  }
  if (got.Done(rc)) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    // With these codes the address or the handle was at fault, not the network, so they become
    // ErrRequest.
    if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_FAILED_INIT) {
      return std::unexpected(base::WrapMessage(why, ErrRequest));
    }
    if (auto err = proxyenv::CurlError(h, rc)) return std::unexpected(err);
    return std::unexpected(base::NewError(why));
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  t.answer.Status = static_cast<int>(code);
  if (t.answer.StatusLine.empty()) t.answer.StatusLine = std::to_string(code);
  t.answer.Body = std::move(got.Text);
  return std::move(t.answer);
}

}  // namespace tovanel::telemetry
