// The relay link: a WebSocket to the cloud service over which it hands on
// phones' requests. The socket is driven on a strand by a small pool of
// threads. The thread that read a request serves it, and an answer done at
// once is written by the thread that made it: a relayed read wakes one
// thread of the engine's and no other. A waiting thread takes the reading
// over from a request that runs longer than a millisecond, so a blocking
// handler or an event stream never holds the link for longer. The threads
// are kept for the link's next requests: starting one costs more than
// serving a small read.
//
// Where the upgrade is turned away (venues' filters do), the same frames go
// over plain HTTPS instead: a long poll of "/connect/poll" brings the
// service's frames, and a second thread posts the engine's as they queue.
//
// The WebSocket sessions are in relay_wss.cpp and relay_ws.cpp.

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/frames.h"
#include "internal/cloud/http.h"
#include "internal/cloud/relay_internal.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::cloud {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using detail::Down;
using detail::kConnectTimeout;
using detail::kMaxFrame;
using detail::kMaxHeader;
using detail::Target;

namespace {

// An answer goes out in pieces of at most this many bytes.
constexpr size_t kChunk = 32 * 1024;
constexpr auto kFirstWait = std::chrono::seconds(1);
constexpr auto kLongestWait = std::chrono::seconds(60);
constexpr auto kLinksEvery = std::chrono::seconds(5);

base::Result<Target> ParseTarget(std::string_view url) {
  auto u = proxyenv::ParseURL(url);
  if (!u) return std::unexpected(u.error());
  Target t;
  if (u->Scheme == "wss") {
    t.TLS = true;
  } else if (u->Scheme != "ws") {
    return std::unexpected(base::Errorf("cloud.url must be a wss:// address, not {}", base::Quote(url)));
  }
  t.Host = u->Host;
  t.Port = u->Port.empty() ? (t.TLS ? "443" : "80") : u->Port;
  t.HostHeader = u->HostPort();
  t.Path = u->Path.empty() ? "/" : u->Path;
  return t;
}

// The IP address in text that may carry a port ("203.0.113.9",
// "203.0.113.9:5123", "[2001:db8::1]:443", "2001:db8::1"), unmapped.
std::optional<std::array<unsigned char, 16>> IP(std::string_view text, bool& v4) {
  std::string host(text);
  if (auto hp = base::SplitHostPort(text); hp) host = hp->host;
  std::array<unsigned char, 16> a{};
  in_addr four{};
  if (inet_pton(AF_INET, host.c_str(), &four) == 1) {
    v4 = true;
    std::memcpy(a.data(), &four, 4);
    return a;
  }
  in6_addr six{};
  if (inet_pton(AF_INET6, host.c_str(), &six) != 1) return std::nullopt;
  std::memcpy(a.data(), &six, 16);
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.data(), kMapped, 12) == 0) {
    v4 = true;
    std::memmove(a.data(), a.data() + 12, 4);
    std::fill(a.begin() + 4, a.end(), 0);
    return a;
  }
  v4 = false;
  return a;
}

// The phone's address as the request's client address. A loopback address
// would pass for the engine's own computer (which opens the health check
// and more), so a phone never gets one: it stays unknown then.
base::Endpoint PhoneEndpoint(std::string_view remote) {
  auto e = base::Endpoint::Parse(remote);
  if (!e) e = base::Endpoint::Parse(base::JoinHostPort(remote, uint16_t{0}));
  if (!e) {
    if (auto hp = base::SplitHostPort(remote); hp) e = base::Endpoint::Parse(base::JoinHostPort(hp->host, uint16_t{0}));
  }
  if (!e || e->IsLoopback() || e->IsUnspecified()) return {};
  return *e;
}

// A poll waits this long at most; the service answers within 20 s.
constexpr auto kPollLimit = std::chrono::seconds(60);

}  // namespace

namespace detail {

bool Near(std::string_view phone, std::string_view engine) {
  bool pv4 = false, ev4 = false;
  auto p = IP(phone, pv4);
  auto e = IP(engine, ev4);
  if (!p || !e || pv4 != ev4) return false;
  return std::memcmp(p->data(), e->data(), pv4 ? 4 : 8) == 0;
}

// The answer of a relayed request, sent back as a response frame, then its
// body in chunks (at each Flush, or when a piece is full), then an end.
class Link::Writer final : public httpd::ResponseWriter {
 public:
  Writer(Link& l, int64_t id) : l_(l), id_(id) {}

  httpd::Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status < 100 || status > 999 ? 500 : status;
    sent_ = header_;
  }
  base::Error Write(std::string_view data) override {
    if (err_) return err_;
    if (status_ == 0) WriteHeader(200);
    buf_.append(data);
    if (buf_.size() >= kChunk) return Push();
    return {};
  }
  base::Error Flush() override {
    if (status_ == 0) WriteHeader(200);
    return Push();
  }
  int Status() const override { return status_; }

  void Finish() {
    if (status_ == 0) WriteHeader(200);
    if (err_) return;
    // Most answers are small and done at once: one frame for all of it.
    if (!head_sent_ && buf_.size() <= kChunk) {
      if (!l_.Send(Head(std::exchange(buf_, {}), true), true)) err_ = base::ErrStopped;
      head_sent_ = true;
      return;
    }
    if (Push()) return;
    if (!l_.Send(frame::End{.ID = id_}, true)) err_ = base::ErrStopped;
  }
  bool Started() const { return head_sent_; }
  void Reset() {
    status_ = 0;
    header_ = {};
    buf_.clear();
  }

 private:
  base::Error Push() {
    if (err_) return err_;
    if (!head_sent_) {
      if (!l_.Send(Head({}, false))) return err_ = base::ErrStopped;
      head_sent_ = true;
    }
    for (size_t at = 0; at < buf_.size(); at += kChunk) {
      if (!l_.Send(frame::Chunk{.ID = id_, .Data = buf_.substr(at, kChunk)})) return err_ = base::ErrStopped;
    }
    buf_.clear();
    return {};
  }

  frame::Response Head(std::string data, bool end) const {
    frame::Response r{.ID = id_, .Status = status_, .Data = std::move(data), .End = end};
    for (const auto& [k, v] : sent_.Fields()) r.Headers.emplace_back(k, v);
    return r;
  }

  Link& l_;
  int64_t id_;
  httpd::Headers header_;
  httpd::Headers sent_;
  int status_ = 0;
  bool head_sent_ = false;
  std::string buf_;
  base::Error err_;
};

void Link::ServeRequest(frame::Request f, const std::string& engine_addr, std::stop_token stop) {
  size_t header_bytes = f.Target.size();
  for (const auto& [k, v] : f.Headers) header_bytes += k.size() + v.size() + 4;
  if (header_bytes > kMaxHeader) return Refuse(f.ID, 431, "431 Request Header Fields Too Large");
  auto made = httpd::Request::New(f.Method, f.Target, std::move(f.Body));
  if (!made) return Refuse(f.ID, 400, "400 Bad Request");
  httpd::Request& r = *made;
  for (auto& [k, v] : f.Headers) r.Header.Add(k, v);
  // Only the engine's own marks count, set just below.
  r.Header.Del("X-Tovanel-Via");
  r.Header.Del("X-Tovanel-Near");
  r.Remote = PhoneEndpoint(f.Remote);
  r.SetStop(stop);
  r.SetGone([stop] { return stop.stop_requested(); });
  if (c_.Mark) c_.Mark(r, Near(f.Remote, engine_addr));
  {
    base::MutexLock lock(c_.mu_);
    c_.status_.Requests++;
  }
  const httpd::Handler& h = f.Phone && c_.Phone ? c_.Phone : c_.Handler;
  if (!h) return Refuse(f.ID, 503, "this Tovanel serves nothing through the cloud service yet");
  Writer w(*this, f.ID);
  try {
    h(w, r);
  } catch (const httpd::AbortHandler&) {
    Send(frame::End{.ID = f.ID}, true);
    return;
  } catch (const std::exception& e) {
    base::LoggerOr(c_.Log).Error("relay: a relayed request failed", {{"error", e.what()}});
    if (!w.Started()) {
      w.Reset();
      httpd::WriteError(w, "Internal Server Error", 500);
    }
  }
  w.Finish();
}

void Link::Helper() {
  base::Clock& clock = base::ClockOr(c_.Clock);
  if (c_.OnConnect) c_.OnConnect();
  if (c_.TunnelPort) {
    if (int port = c_.TunnelPort(); port > 0) Send(frame::TunnelAsk{.Port = port});
  }
  if (!c_.Links) return;
  std::stop_source never;
  // A change of the links is sent at once (Client::LinksChanged); this look
  // catches what ends by itself (a link past its end) and any change the
  // stores didn't tell.
  while (!Closed()) {
    PublishLinks(false);
    base::MutexLock lock(mu_);
    clock.WaitFor(lock, tick_, never.get_token(), kLinksEvery, [&] { return closed_; });
    if (closed_) return;
  }
}

void Dispatch(Client& c, Link& l, frame::Any& got, const char* mode) {
  if (auto* hello = std::get_if<frame::Hello>(&got)) {
    l.Greeted(*hello, mode);
  } else if (auto* req = std::get_if<frame::Request>(&got)) {
    l.Start(std::move(*req));
  } else if (auto* cancel = std::get_if<frame::Cancel>(&got)) {
    l.Cancel(cancel->ID);
  } else if (std::holds_alternative<frame::Plans>(got)) {
    if (c.OnPlans) c.OnPlans();
  } else if (auto* tun = std::get_if<frame::Tunnel>(&got)) {
    if (c.OnTunnel) c.OnTunnel(tun->Host, tun->Token, tun->Error);
  }
}

}  // namespace detail

namespace {

// What a refused poll means for the link.
Down PollRefused(const Answer& a) {
  std::string said;
  if (auto j = base::Json::parse(a.Body, nullptr, false); j.is_object()) base::ReadField(j, "error", said);
  if (said.size() > 200) said.resize(200);
  std::string why = said.empty() ? fmt::format("it answered {}", a.Status) : said;
  if (a.Status == 401 || a.Status == 403) return {"refused", "the cloud service refused the link: " + why};
  if (a.Status == 410) return {"revoked", "the cloud service ended this mixer's registration: " + why};
  if (a.Status == 407) return {"proxy_login", "the proxy asks for a login (cloud.proxy_user, cloud.proxy_password)"};
  if (a.Status == 404) return {"reconnecting", "the cloud service ended the link"};
  return {"unreachable", "the cloud service didn't take the link: " + why};
}

// Holds the link over HTTPS: the first poll opens a session and brings the
// greeting; each poll after it brings the frames waiting for the engine,
// while the poster sends the engine's. The failure it ends with in f.
void PollSession(Client& c, detail::Link& l, const std::string& bearer, const std::string& rig, Down& f) {
  base::Logger& log = base::LoggerOr(c.Log);
  const std::string url = c.Base() + "/connect/poll";
  std::vector<std::string> headers{"User-Agent: Tovanel"};
  if (!c.Name.empty()) headers.push_back("X-Tovanel-Name: " + c.Name);
  if (!rig.empty()) headers.push_back("X-Tovanel-Rig: " + rig);
  const base::Context halted(l.Halted());
  auto post = [&](const std::string& query, std::string body) {
    return Send(halted.WithTimeout(kPollLimit), {.Method = "POST", .URL = url + query, .Bearer = bearer,
                                                 .Body = std::move(body), .CAPEM = c.CAPEM,
                                                 .Limit = kMaxFrame * 4, .Headers = headers, .Proxies = c.Proxies});
  };
  // The service's frames in an answer; false when it can't be read.
  auto take = [&](const Answer& a, std::string* session) {
    auto j = base::Json::parse(a.Body, nullptr, false);
    if (!j.is_object()) return false;
    if (session != nullptr) base::ReadField(j, "session", *session);
    auto it = j.find("frames");
    if (it == j.end() || !it->is_array()) return false;
    for (const auto& one : *it) {
      l.Count();
      auto got = frame::Decode(one.dump());
      if (!got) {
        log.Warn("relay: the cloud service sent a frame Tovanel can't read");
        continue;
      }
      detail::Dispatch(c, l, *got, "https");
    }
    return true;
  };
  auto opened = post("", "{}");
  if (!opened) {
    f = {"unreachable", fmt::format("couldn't reach {}: {}", HostOf(url), opened.error().Message())};
    return;
  }
  if (opened->Status != 200) {
    f = PollRefused(*opened);
    return;
  }
  std::string session;
  if (!take(*opened, &session) || session.empty()) {
    f = {"unreachable", fmt::format("{} sent a link Tovanel can't read", HostOf(url))};
    return;
  }
  const std::string query = "?session=" + session;
  auto posting = [&] {
    for (;;) {
      std::vector<std::string> batch = l.TakeAll();
      if (batch.empty()) return;
      size_t n = 0;
      std::string body = "{\"frames\":[";
      for (size_t i = 0; i < batch.size(); i++) {
        if (i > 0) body += ',';
        body += batch[i];
        n += batch[i].size();
      }
      body += "]}";
      auto a = post(query + "&wait=0", std::move(body));
      l.Wrote(n, batch.size());
      if (!a || a->Status != 200) {
        l.Close();
        return;
      }
    }
  };
  std::thread poster;
  try {
    poster = std::thread(posting);
  } catch (const std::exception& e) {
    // Short of threads or memory: the link ends, to be made again.
    log.Warn("relay: the link ends: no thread starts for it", {{"error", e.what()}});
    f = {"reconnecting", "this computer is short of memory or threads"};
    l.Close();
    return;
  }
  while (!l.Closed()) {
    auto a = post(query, "{}");
    if (l.Closed()) break;
    if (!a) {
      f = {"reconnecting", "the link broke: " + a.error().Message()};
      break;
    }
    if (a->Status != 200) {
      f = PollRefused(*a);
      break;
    }
    if (!take(*a, nullptr)) {
      f = {"reconnecting", fmt::format("{} sent frames Tovanel can't read", HostOf(url))};
      break;
    }
  }
  l.Close();
  poster.join();
}

// Which state a failed sign-in leaves the link in.
Down BearerFailure(const base::Error& err) {
  std::string text = err.Message();
  if (proxyenv::NeedsLogin(err)) return {"proxy_login", text};
  if (text.starts_with("couldn't reach")) return {"unreachable", text};
  return {"refused", text};
}

}  // namespace

void Client::SetState(std::string state, std::string error, bool connected) {
  base::Time now = base::ClockOr(Clock).Now();
  base::MutexLock lock(mu_);
  if (status_.State != state || status_.Connected != connected) status_.Since = now;
  status_.State = std::move(state);
  status_.Error = std::move(error);
  status_.Connected = connected;
}

void Client::CountMessage() {
  const int64_t hour = base::ClockOr(Clock).Now().Unix() / 3600;
  base::MutexLock lock(mu_);
  if (hour != hour_) {
    status_.MessagesLastHour = hour == hour_ + 1 ? status_.MessagesHour : 0;
    status_.MessagesHour = 0;
    hour_ = hour;
  }
  status_.MessagesHour++;
}

void Client::LinksChanged() {
  std::shared_ptr<detail::Link> link;
  {
    base::MutexLock lock(mu_);
    link = link_;
  }
  if (link) link->PublishLinks(true);
}

void Client::Reconnect() {
  Forget();
  std::shared_ptr<detail::Link> link;
  {
    base::MutexLock lock(mu_);
    redial_ = true;
    link = link_;
  }
  wake_.NotifyAll();
  if (link) link->Close();
}

base::Error Client::Serve(std::stop_token stop) {
  if (URL.empty()) return {};
  base::Clock& clock = base::ClockOr(Clock);
  base::Logger& log = base::LoggerOr(Log);
  SetState("connecting", "", false);
  base::Duration wait = kFirstWait;
  while (!stop.stop_requested()) {
    Down f;
    bool was_up = false;
    auto t = ParseTarget(URL);
    if (!t) {
      f = {"refused", t.error().Message()};
    } else if (auto insecure = Secure(URL)) {
      f = {"refused", insecure.Message()};
    } else {
      auto bearer = Bearer(base::Context(stop).WithTimeout(kConnectTimeout));
      auto proxy = proxyenv::Proxy(Proxies.get(), URL);
      if (!bearer) {
        f = BearerFailure(bearer.error());
      } else if (!proxy) {
        f = {"unreachable", proxy.error().Message()};
      } else {
        std::optional<ssl::context> tls;
        if (t->TLS) {
          tls.emplace(ssl::context::tls_client);
          boost::system::error_code ec;
          if (!CAPEM.empty()) {
            tls->add_certificate_authority(asio::buffer(CAPEM), ec);
          } else {
            tls->set_default_verify_paths(ec);
          }
        }
        auto link = std::make_shared<detail::Link>(*this);
        {
          base::MutexLock lock(mu_);
          link_ = link;
          redial_ = false;
        }
        {
          std::stop_callback on_stop(stop, [&] { link->Close(); });
          // However the session ended, the pool leaves once requests are
          // done; what the session's hooks point at has gone with it.
          auto done = [l = link.get()](const std::exception_ptr&) {
            l->Kick = nullptr;
            l->Closer = nullptr;
            l->Close();
          };
          if (t->TLS) {
            detail::SpawnSecureSession(*this, *link, *t, *proxy, *bearer, RigID(), *tls, f, done);
          } else {
            detail::SpawnPlainSession(*this, *link, *t, *proxy, *bearer, RigID(), f, done);
          }
          link->Run();
          link->Close();
          link->Finish();
          bool redial = false;
          {
            base::MutexLock lock(mu_);
            redial = redial_;
          }
          if (f.Poll && !stop.stop_requested() && !redial) {
            auto polled = std::make_shared<detail::Link>(*this);
            polled->Polling();
            {
              base::MutexLock lock(mu_);
              link_ = polled;
              link = polled;
            }
            f = {};
            std::stop_callback on_stop_poll(stop, [&] { polled->Close(); });
            PollSession(*this, *polled, *bearer, RigID(), f);
            polled->Close();
            polled->Finish();
          }
        }
        base::MutexLock lock(mu_);
        if (link_ == link) link_.reset();
        was_up = status_.Connected;
        if (redial_) f = {"reconnecting", ""};
      }
    }
    if (stop.stop_requested()) break;
    SetState(f.State, f.Error, false);
    if (!f.Error.empty()) log.Warn("relay: the link to the cloud service is down", {{"state", f.State}, {"error", f.Error}});
    if (was_up) wait = kFirstWait;
    base::MutexLock lock(mu_);
    if (!redial_) clock.WaitFor(lock, wake_, stop, wait, [&]() NO_THREAD_SAFETY_ANALYSIS { return redial_; });
    redial_ = false;
    wait = std::min<base::Duration>(wait * 2, kLongestWait);
  }
  base::MutexLock lock(mu_);
  status_.Connected = false;
  return {};
}

}  // namespace tovanel::cloud
