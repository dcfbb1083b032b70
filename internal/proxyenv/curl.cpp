// The proxy choice applied to libcurl handles.

#include "internal/proxyenv/curl.h"

#include "internal/proxyenv/proxyenv.h"

namespace tovanel::proxyenv {

namespace {

base::Error SetText(CURL* easy, CURLoption opt, const char* value) {
  CURLcode rc = curl_easy_setopt(easy, opt, value);
  if (rc != CURLE_OK) return base::Errorf("proxy: {}", curl_easy_strerror(rc));
  return {};
}

}  // namespace

base::Error Apply(CURL* easy, std::string_view url) {
  auto p = Proxy(url);
  if (!p) return p.error();
  // An empty proxy text turns libcurl's own proxy off; an empty exclusion
  // list keeps it from consulting NO_PROXY behind our back.
  if (!p->has_value()) return SetText(easy, CURLOPT_PROXY, "");
  const URL& proxy = **p;
  if (auto err = SetText(easy, CURLOPT_PROXY, proxy.String().c_str())) return err;
  if (auto err = SetText(easy, CURLOPT_NOPROXY, "")) return err;
  if (proxy.HasLogin()) {
    if (auto err = SetText(easy, CURLOPT_PROXYUSERNAME, proxy.User.c_str())) return err;
    if (auto err = SetText(easy, CURLOPT_PROXYPASSWORD, proxy.Password.c_str())) return err;
  } else {
    if (auto err = SetText(easy, CURLOPT_PROXYUSERNAME, nullptr)) return err;
    if (auto err = SetText(easy, CURLOPT_PROXYPASSWORD, nullptr)) return err;
  }
  return {};
}

base::Error CurlError(CURL* easy, CURLcode code) {
  long connect = 0, response = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response);
  if (connect == 407 || response == 407) return base::NewError("proxy: 407 Proxy Authentication Required");
  if (code == CURLE_OK) return {};
  return base::NewError(curl_easy_strerror(code));
}

}  // namespace tovanel::proxyenv
