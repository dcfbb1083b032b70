#pragma once
// The outbound proxy for libcurl handles: every client of the cloud service,
// the update feed, problem reports and telemetry prepares its handle here so
// that all of them follow the same proxy choice.
//
//   CURL* h = curl_easy_init();
//   curl_easy_setopt(h, CURLOPT_URL, url.c_str());
//   if (auto err = proxyenv::Apply(h, c.Proxies.get(), url)) return err;
//   CURLcode rc = curl_easy_perform(h);
//   if (auto err = proxyenv::CurlError(h, rc)) {
//     if (proxyenv::NeedsLogin(err)) ... "the proxy wants a login"
//   }

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::proxyenv {

// libcurl's global set-up, once per process: curl_global_init is not safe
// to call from two threads at once, and every client here may be the first.
// Call before the first curl_easy_init.
void GlobalInit();

// The handles of one transfer, made and freed together, and a wake-up of
// Multi when stop is requested, so that Perform ends within its wait. The
// wake-up goes before the handles do. Easy or Multi is null when libcurl
// could not make it (see Made).
class Handles {
 public:
  explicit Handles(const std::stop_token& stop);
  ~Handles();
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  bool Made() const { return Easy != nullptr && Multi != nullptr; }
  // Adds one request header, "Name: value".
  void Add(const std::string& header);

  CURL* Easy = nullptr;
  CURLM* Multi = nullptr;
  curl_slist* Headers = nullptr;

 private:
  struct Wake {
    CURLM* Multi;
    void operator()() const { curl_multi_wakeup(Multi); }
  };
  std::optional<std::stop_callback<Wake>> wake_;
};

// The answer's body, kept up to Limit bytes: the first byte past it ends
// the transfer (CURLE_WRITE_ERROR) with Cut set, so an endless or hostile
// answer never fills the memory.
struct Body {
  std::string Text;
  size_t Limit = 0;
  bool Cut = false;
  // Whether rc is a finished transfer: CURLE_OK, or the write error of a
  // body cut at the limit.
  bool Done(CURLcode rc) const { return rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && Cut); }
};

// One request as every client here makes it. URL, Body, CAPEM, the headers
// and Into are kept alive by the caller until the transfer ends.
struct Request {
  const char* URL = nullptr;
  curl_slist* Headers = nullptr;
  char* ErrorText = nullptr;  // CURL_ERROR_SIZE bytes, or none
  bool Post = false;
  std::string_view Body;  // what a POST sends
  std::chrono::nanoseconds Limit{0};  // the whole transfer's time; none when zero or less
  std::string_view CAPEM;  // roots to trust in place of the system's; "" = the system's
  proxyenv::Body* Into = nullptr;  // where the answer's body goes; none = libcurl's default
};

// Sets easy up for r: http and https only, redirects not followed (an
// answer that moves is an error, never a new place to send a key or a
// body), no signals, a limit of at least a millisecond, as libcurl takes 0
// for none, the roots to trust and the body's limit. The proxy is set
// apart, by Apply.
void Prepare(CURL* easy, const Request& r);

// Sets the handle's proxy for a request to url: the chosen proxy with its
// login, or explicitly none, so libcurl's own reading of the environment
// never overrides the choice. With no proxies (null) the environment
// alone decides.
base::Error Apply(CURL* easy, const Proxies* proxies, std::string_view url);

// The error of a finished transfer, or none for CURLE_OK without a proxy
// refusal. A proxy that refused the tunnel with 407 gives an error that
// NeedsLogin recognises.
base::Error CurlError(CURL* easy, CURLcode code);

// One transfer of easy through multi, waiting in curl_multi_poll so that a
// stop ends it within the wait: the caller wakes multi from a
// std::stop_callback (curl_multi_wakeup), since curl's own progress check
// comes only about once a second. The handle is added and removed here.
// CURLE_ABORTED_BY_CALLBACK when stopped, CURLE_FAILED_INIT when the multi
// handle fails.
CURLcode Perform(CURLM* multi, CURL* easy, const std::stop_token& stop);

}  // namespace tovanel::proxyenv
