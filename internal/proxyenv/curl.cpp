// The proxy choice applied to libcurl handles.

#include "internal/proxyenv/curl.h"

#include "internal/proxyenv/proxyenv.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace tovanel::proxyenv {

void GlobalInit() {
  static std::once_flag once;
  // A thread that arrives while another is still inside the set-up waits here until it is
  // finished, so no caller goes on to make a handle early.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Handles::Handles(const std::stop_token& stop) {
  GlobalInit();
  Easy = curl_easy_init();
  Multi = curl_multi_init();
  // Multi has to exist first: if stop was already requested, the callback runs right here, inside
  // the constructor.
  if (Multi != nullptr) wake_.emplace(stop, Wake{Multi});
}

Handles::~Handles() {
  // Destroying the stop callback waits for a call running on another thread, so curl_multi_wakeup
  // never gets a Multi that is already freed.
  wake_.reset();
  if (Headers != nullptr) curl_slist_free_all(Headers);
  if (Easy != nullptr) curl_easy_cleanup(Easy);
  if (Multi != nullptr) curl_multi_cleanup(Multi);
}

// libcurl copies the text, so header may be a temporary. Headers stays null until the first call,
// so add the headers before copying the pointer into a Request.
void Handles::Add(const std::string& header) { Headers = curl_slist_append(Headers, header.c_str()); }

namespace {

// Keeps what still fits, then returns fewer bytes than it was given, which libcurl turns into
// CURLE_WRITE_ERROR. With Limit 10 and 8 bytes held, a chunk of 5 leaves room for 2: those are
// appended, Cut is set and 0 is returned. A body of exactly Limit bytes is not cut.
size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* b = static_cast<Body*>(p);
  size_t len = size * n;
  // The min keeps the unsigned subtraction from wrapping if Text is already longer than Limit.
  size_t room = b->Limit - std::min(b->Limit, b->Text.size());
  if (len > room) {
    b->Text.append(data, room);
    b->Cut = true;
    return 0;
  }
  b->Text.append(data, len);
  return len;
}

base::Error SetText(CURL* easy, CURLoption opt, const char* value) {
  CURLcode rc = curl_easy_setopt(easy, opt, value);
  if (rc != CURLE_OK) return base::Errorf("proxy: {}", curl_easy_strerror(rc));
  return {};
}

}  // namespace

base::Error Apply(CURL* easy, const Proxies* proxies, std::string_view url) {
  auto p = Proxy(proxies, url);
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
    // Null resets both options, so a login left on a reused handle is not sent to a proxy that has
    // none.
    if (auto err = SetText(easy, CURLOPT_PROXYUSERNAME, nullptr)) return err;
    if (auto err = SetText(easy, CURLOPT_PROXYPASSWORD, nullptr)) return err;
  }
  return {};
}

base::Error CurlError(CURL* easy, CURLcode code) {
  long connect = 0, response = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response);
  // Checked before code, because a 407 to a plain http request is an ordinary answer with
  // CURLE_OK, while a refused CONNECT fails the transfer. NeedsLogin searches for this wording, so
  // the two must change together.
  if (connect == 407 || response == 407) return base::NewError("proxy: 407 Proxy Authentication Required");
  if (code == CURLE_OK) return {};
  return base::NewError(curl_easy_strerror(code));
}

CURLcode Perform(CURLM* multi, CURL* easy, const std::stop_token& stop) {
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        rc = msg->data.result;
        done = true;
      }
    }
    // Looked at before the stop, so a transfer that has just finished keeps its own result.
    if (done) break;
    if (stop.stop_requested()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // A wake-up given before this call makes it return at once.
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  // Every way out of the loop comes through here, leaving easy free to be cleaned up or added
  // again.
  curl_multi_remove_handle(multi, easy);
  return rc;
}

void Prepare(CURL* easy, const Request& r) {
  curl_easy_setopt(easy, CURLOPT_URL, r.URL);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (r.Post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps only this pointer. The explicit size below is needed because a string_view has
    // no terminator and may hold NUL bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.Body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.Body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r.Headers);
  if (r.ErrorText != nullptr) curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, r.ErrorText);
  if (r.Limit > std::chrono::nanoseconds::zero()) {
    // A limit of 400 microseconds casts to 0 and is raised to 1.
    auto ms = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(r.Limit).count());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(ms));
  }
  if (!r.CAPEM.empty()) {
    // The blob is a local, and the copy flag makes libcurl take its own copy of the certificates.
    curl_blob blob{const_cast<char*>(r.CAPEM.data()), r.CAPEM.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    // Without this, a default certificate directory could still add roots beside the given ones.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (r.Into != nullptr) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    // OnBody casts this pointer back to Body, and curl_easy_setopt does not check the type.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, r.Into);
  }
}

}  // namespace tovanel::proxyenv
