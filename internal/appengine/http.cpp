/*
 * Makes one blocking HTTP request per call through libcurl: Fetch sets up a handle of its own from
 * the Request, httpCollect gathers the body while the transfer runs, and headers and handle are
 * freed before either outcome is returned.
 */
#include "internal/appengine/http.h"

#include <curl/curl.h>

#include <mutex>

namespace tovanel::appengine {

namespace {

// May run several times for one body, so it appends; returning any other count would make curl
// abort the transfer.
size_t httpCollect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

base::Result<Answer> Fetch(const Request& r) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (h == nullptr) return std::unexpected(base::NewError("curl: cannot make a request"));
  Answer a;
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : r.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(r.timeout).count());
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  // curl takes 0 as no time-out at all, so anything that rounds down to 0, such as 500 µs, becomes
  // 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms > 0 ? ms : 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, httpCollect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a.body);
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (r.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps only the pointer; r outlives the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
  } else if (r.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return std::unexpected(base::Errorf("{}: {}", r.url, curl_easy_strerror(rc)));
  return a;
}

}  // namespace tovanel::appengine
