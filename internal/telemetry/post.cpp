#include "internal/telemetry/post.h"

#include <curl/curl.h>

#include <algorithm>

#include "internal/base/stop.h"
#include "internal/proxyenv/curl.h"

namespace tovanel::telemetry {
namespace {

struct Handles {
  CURL* h = curl_easy_init();
  CURLM* m = curl_multi_init();
  curl_slist* headers = nullptr;
  ~Handles() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
    if (m != nullptr) curl_multi_cleanup(m);
  }
};

struct Transfer {
  Answer answer;
  size_t limit = 0;
  bool cut = false;  // we stopped reading at the limit
};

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

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  size_t room = t->limit - std::min(t->limit, t->answer.Body.size());
  t->answer.Body.append(data, std::min(room, len));
  if (len > room) {
    t->cut = true;
    return 0;  // enough: the rest is not read
  }
  return len;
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
  proxyenv::GlobalInit();
  Handles hs;
  if (hs.h == nullptr || hs.m == nullptr) return std::unexpected(base::WrapMessage("cannot make an HTTP client", ErrRequest));
  if (stop.stop_requested()) return std::unexpected(base::WrapMessage("stopped", base::ErrStopped));
  for (const auto& hd : headers) hs.headers = curl_slist_append(hs.headers, hd.c_str());
  // libcurl would otherwise wait a second for a 100 Continue.
  hs.headers = curl_slist_append(hs.headers, "Expect:");
  Transfer t;
  t.limit = body_limit;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  CURL* h = hs.h;
  base::Duration d = limit;
  if (http.Timeout > base::Duration::zero() && (d <= base::Duration::zero() || http.Timeout < d)) d = http.Timeout;
  proxyenv::Prepare(h, {.URL = url.c_str(), .Headers = hs.headers, .ErrorText = errbuf, .Post = true, .Body = body,
                        .Limit = d});
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (!http.CAPEM.empty()) {
    curl_blob blob{const_cast<char*>(http.CAPEM.data()), http.CAPEM.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (auto err = proxyenv::Apply(h, url)) return std::unexpected(base::WrapMessage(err.Message(), ErrRequest));

  std::stop_callback wake(stop, [m = hs.m] { curl_multi_wakeup(m); });
  CURLcode rc = proxyenv::Perform(hs.m, h, stop);
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) {
    return std::unexpected(base::WrapMessage("stopped", base::ErrStopped));
  }
  if (rc == CURLE_WRITE_ERROR && t.cut) rc = CURLE_OK;
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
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
  return std::move(t.answer);
}

}  // namespace tovanel::telemetry
