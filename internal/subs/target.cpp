#include "internal/subs/target.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/proxyenv/curl.h"

namespace tovanel::subs {

namespace {

base::Json ArgJSON(const osc::Value& v) {
  return std::visit(
      [](const auto& x) -> base::Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, bool>) {
          return x;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return static_cast<int64_t>(x);
        } else if constexpr (std::is_same_v<T, float>) {
          return base::JSONFloat32(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, osc::Blob>) {
          std::string out(4 * ((x.size() + 2) / 3) + 1, '\0');
          int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), x.data(), static_cast<int>(x.size()));
          out.resize(static_cast<size_t>(n));
          return out;
        } else if constexpr (std::is_same_v<T, osc::Impulse>) {
          return base::Json::object();
        } else if constexpr (std::is_same_v<T, osc::Timetag>) {
          return x.bits;
        }
      },
      v);
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

int Progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* stop = static_cast<std::stop_token*>(p);
  return stop->stop_requested() ? 1 : 0;
}

struct CurlHandle {
  CURL* h = nullptr;
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers != nullptr) curl_slist_free_all(headers);
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

struct CurlMulti {
  CURLM* m = nullptr;
  ~CurlMulti() {
    if (m != nullptr) curl_multi_cleanup(m);
  }
};

}  // namespace

WebhookEvent MakeWebhookEvent(std::string_view subscription, const osc::Message& m, base::Time now) {
  WebhookEvent ev;
  ev.Subscription = std::string(subscription);
  ev.Path = NormalizePath(m.Address);
  ev.Address = m.Address;
  ev.Value = nullptr;
  if (m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args.front())) {
    ev.Display = std::get<std::string>(m.Args.front());
    ev.Value = m.Args.back();
  } else if (!m.Args.empty()) {
    ev.Value = m.Args.front();
  }
  ev.Time = now;
  return ev;
}

// The webhook body's keys; the value is written as ArgJSON gives it.
constexpr auto kWebhookBody = base::Fields(
    base::Field("subscription", &WebhookEvent::Subscription, ""), base::Field("path", &WebhookEvent::Path, ""),
    base::Field("address", &WebhookEvent::Address, ""),
    base::Computed<WebhookEvent>("value", [](const WebhookEvent& ev) { return ArgJSON(ev.Value); }, ""),
    base::Field("display", &WebhookEvent::Display, base::kOmitEmpty, ""),
    base::Field("time", &WebhookEvent::Time, ""));

base::Result<std::string> WebhookBody(const WebhookEvent& ev) {
  base::Json j;
  base::ToJSONWith(j, ev, kWebhookBody);
  return base::MarshalJSON(j);
}

std::string RedactURL(std::string_view url) {
  proxyenv::GlobalInit();
  CURLU* u = curl_url();
  if (u == nullptr) return "(invalid URL)";
  std::string out = "(invalid URL)";
  std::string in(url);
  if (curl_url_set(u, CURLUPART_URL, in.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &s, 0) == CURLUE_OK && s != nullptr) {
      out = s;
      curl_free(s);
    }
  }
  curl_url_cleanup(u);
  return out;
}

Target::Target() = default;

Target::~Target() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  if (flusher_.joinable()) {
    flusher_.request_stop();
    flusher_.join();
  }
}

base::Error Target::Start(std::stop_token stop) {
  if (!OSC.empty()) {
    auto addr = base::Resolve(OSC);
    if (!addr) {
      return base::WrapMessage(fmt::format("subscription {}: osc {}: {}", Name, base::Quote(OSC), addr.error().Message()),
                               addr.error());
    }
    auto sock = base::UdpSocket::Listen(addr->IsV4() ? base::Endpoint::Any(0) : base::Endpoint::Any6(0));
    if (!sock) return base::Wrap(sock.error(), fmt::format("subscription {}", Name));
    oscAddr_ = *addr;
    conn_ = std::move(*sock);
    onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop, std::function<void()>([this] { closed_.store(true); }));
  } else if (!Webhook.empty()) {
    proxyenv::GlobalInit();
    queue_ = std::make_unique<base::BoundedQueue<WebhookEvent>>(kWebhookQueue);
    worker_ = std::jthread([this, stop](std::stop_token own) {
      std::stop_source both;
      std::stop_callback a(stop, [&] { both.request_stop(); });
      std::stop_callback b(own, [&] { both.request_stop(); });
      webhookWorker(both.get_token());
    });
  } else {
    return base::Errorf("subscription {}: nothing to deliver to", Name);
  }
  if (Throttle > base::Duration::zero()) {
    flusher_ = std::jthread([this, stop](std::stop_token own) {
      std::stop_source both;
      std::stop_callback a(stop, [&] { both.request_stop(); });
      std::stop_callback b(own, [&] { both.request_stop(); });
      flushLoop(both.get_token());
    });
  }
  started_.store(true);
  return {};
}

subs::Subscriber Target::Subscriber() {
  subs::Subscriber s;
  s.Key = std::string(kTargetKeyPrefix) + Name;
  s.Format = Format::kFull;
  s.Deliver = [this](const osc::Message& m) { deliver(m); };
  s.Paths = Paths;
  s.Permanent = true;
  return s;
}

void Target::deliver(const osc::Message& m) {
  if (Throttle <= base::Duration::zero()) {
    send(m);
    return;
  }
  std::string path = NormalizePath(m.Address);
  base::MonoTime now = clk().Mono();
  base::MutexLock lock(mu_);
  auto it = last_.find(path);
  if (it == last_.end() || now - it->second >= Throttle) {
    last_[path] = now;
    lock.Unlock();
    send(m);
    return;
  }
  auto [p, fresh] = pending_.insert_or_assign(path, m);
  (void)p;
  if (fresh) {
    due_.emplace(it->second + Throttle, std::move(path));
    lock.Unlock();
    cv_.NotifyAll();
  }
}

void Target::flushLoop(std::stop_token stop) {
  base::Clock& c = clk();
  base::MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    if (due_.empty()) {
      c.WaitUntil(lock, cv_, stop, c.Mono() + std::chrono::hours(1),
                  [&]() NO_THREAD_SAFETY_ANALYSIS { return !due_.empty(); });
      continue;
    }
    base::MonoTime at = due_.begin()->first;
    if (c.Mono() < at) {
      c.WaitUntil(lock, cv_, stop, at,
                  [&]() NO_THREAD_SAFETY_ANALYSIS { return !due_.empty() && due_.begin()->first < at; });
      continue;
    }
    std::string path = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    auto held = pending_.extract(path);
    if (held.empty()) continue;
    last_[path] = c.Mono();
    lock.Unlock();
    send(held.mapped());
    lock.Lock();
  }
}

void Target::send(const osc::Message& event) {
  if (!started_.load()) return;
  if (conn_) {
    osc::Message m = Format == Format::kCompact ? CompactForm(event) : event;
    m.Address = NormalizePath(m.Address);
    auto bytes = m.Encode();
    if (!bytes) {
      result(bytes.error());
      return;
    }
    if (closed_.load()) {
      result(base::Errorf("write udp {}: use of closed network connection", oscAddr_.String()));
      return;
    }
    result(conn_->SendTo(*bytes, oscAddr_));
    return;
  }
  if (queue_) {
    if (!queue_->TryPush(MakeWebhookEvent(Name, event, clk().Now()))) {
      int64_t n = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
      if (base::EveryHundredth(static_cast<uint64_t>(n))) {
        log().Warn("subscription: webhook is too slow; dropping events", {{"subscription", Name}, {"dropped", n}});
      }
    }
  }
}

void Target::result(const base::Error& err) {
  if (!err) {
    sent_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  int64_t n = failed_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (base::EveryHundredth(static_cast<uint64_t>(n))) {
    log().Warn("subscription: delivery failed", {{"subscription", Name}, {"error", err}});
  }
  base::MutexLock lock(errMu_);
  lastErr_ = err.Message();
}

void Target::webhookWorker(std::stop_token stop) {
  CurlHandle c;
  c.h = curl_easy_init();
  std::string shown = RedactURL(Webhook);
  bool urlOK = false;
  {
    CURLU* u = curl_url();
    urlOK = u != nullptr && curl_url_set(u, CURLUPART_URL, Webhook.c_str(), 0) == CURLUE_OK;
    if (u != nullptr) curl_url_cleanup(u);
  }
  if (c.h != nullptr) {
    c.headers = curl_slist_append(c.headers, "Content-Type: application/json");
    c.headers = curl_slist_append(c.headers, "Expect:");
    curl_easy_setopt(c.h, CURLOPT_URL, Webhook.c_str());
    curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
    curl_easy_setopt(c.h, CURLOPT_USERAGENT, "tovanel");
    curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(kWebhookTimeout / std::chrono::milliseconds(1)));
    curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(c.h, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);
  }
  char errbuf[CURL_ERROR_SIZE];
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);
  CurlMulti multi;
  multi.m = curl_multi_init();
  // Made after multi and so gone before it: a stop wakes the post in flight.
  std::stop_callback wake(stop, [m = multi.m] {
    if (m != nullptr) curl_multi_wakeup(m);
  });

  while (auto ev = queue_->Pop(stop)) {
    auto body = WebhookBody(*ev);
    if (!body) {
      result(body.error());
      continue;
    }
    if (c.h == nullptr || multi.m == nullptr) {
      result(base::NewError("webhook: cannot make an HTTP client"));
      continue;
    }
    if (!urlOK) {
      result(base::Errorf("post {}: invalid webhook URL", base::Quote(shown)));
      continue;
    }
    errbuf[0] = '\0';
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, body->c_str());
    CURLcode rc = proxyenv::Perform(multi.m, c.h, stop);
    if (rc != CURLE_OK) {
      std::string why = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
      if (rc == CURLE_ABORTED_BY_CALLBACK) why = "context canceled";
      result(base::Errorf("Post {}: {}", base::Quote(shown), why));
      continue;
    }
    long status = 0;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300) {
      result(base::Errorf("HTTP {}", status));
    } else {
      result({});
    }
  }
}

TargetStats Target::Stats() const {
  TargetStats s;
  s.Name = Name;
  s.Paths = Patterns;
  s.Deliver = !OSC.empty() ? "osc " + OSC : "webhook " + RedactURL(Webhook);
  s.Format = std::string(FormatName(Format));
  s.Throttle = std::chrono::duration_cast<std::chrono::milliseconds>(Throttle).count();
  s.Sent = sent_.load(std::memory_order_relaxed);
  s.Dropped = dropped_.load(std::memory_order_relaxed);
  s.Failed = failed_.load(std::memory_order_relaxed);
  base::MutexLock lock(errMu_);
  s.LastError = lastErr_;
  return s;
}

}  // namespace tovanel::subs
