#include "internal/cloud/mock.h"

#include <condition_variable>
#include <deque>
#include <variant>

#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/frames.h"
#include "internal/httpd/websocket.h"

namespace tovanel::cloud {

namespace {

constexpr size_t kBodyLimit = 16 << 20;
constexpr auto kAnswerWait = std::chrono::seconds(30);
constexpr auto kGoneCheck = std::chrono::milliseconds(250);

// The path prefixes whose next segment is a link's token or a pairing code.
constexpr std::string_view kTokenPrefixes[] = {"/api/h/", "/api/me/", "/h/", "/m/", "/p/", "/api/p/"};

// The token or code in a phone's path; "" when the path carries none.
std::string_view TokenOf(std::string_view path) {
  for (std::string_view p : kTokenPrefixes) {
    if (!path.starts_with(p)) continue;
    std::string_view rest = path.substr(p.size());
    return rest.substr(0, rest.find('/'));
  }
  return {};
}

// Header fields the two hops set for themselves.
bool HopByHop(std::string_view name) {
  for (std::string_view h : {"Connection", "Keep-Alive", "Transfer-Encoding", "Content-Length", "Upgrade",
                             "Proxy-Authorization", "TE", "Trailer"}) {
    if (base::EqualFold(name, h)) return true;
  }
  return false;
}

// One relayed request waiting for its answer's frames.
struct Pending {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<frame::Any> frames;
  bool gone = false;  // the engine's link ended
};

}  // namespace

struct Mock::Engine {
  std::unique_ptr<httpd::WebSocket> ws;
  std::string rig;
  std::mutex mu;
  std::vector<Link> links;
  int link_sends = 0;
  int64_t next_id = 1;
  std::map<int64_t, std::shared_ptr<Pending>> pending;

  void Deliver(int64_t id, frame::Any f) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mu);
      auto it = pending.find(id);
      if (it == pending.end()) return;
      p = it->second;
    }
    {
      std::lock_guard lock(p->mu);
      p->frames.push_back(std::move(f));
    }
    p->cv.notify_all();
  }
  void Ended() {
    std::lock_guard lock(mu);
    for (auto& [id, p] : pending) {
      {
        std::lock_guard plock(p->mu);
        p->gone = true;
      }
      p->cv.notify_all();
    }
  }
  bool Published(std::string_view token) {
    std::lock_guard lock(mu);
    for (const Link& l : links) {
      if (TokenOf(l.Path) == token) return true;
    }
    return false;
  }
};

Mock::Mock() = default;
Mock::~Mock() { DropAll(); }

httpd::Handler Mock::Handler() {
  return [this](httpd::ResponseWriter& w, httpd::Request& r) {
    if (r.Path == "/connect") return Connect(w, r);
    Public(w, r);
  };
}

void Mock::Connect(httpd::ResponseWriter& w, httpd::Request& r) {
  base::Logger& log = base::LoggerOr(Log);
  if (BlockWebSockets.load()) {
    httpd::WriteError(w, "WebSockets are turned away here", 403);
    return;
  }
  std::string_view auth = r.Header.Get("Authorization");
  std::string bearer(auth.starts_with("Bearer ") ? auth.substr(7) : std::string_view());
  std::string rig(r.Header.Get("X-Tovanel-Rig"));
  if (rig.empty()) rig = detail::RigFromKey(bearer);
  if (bearer.empty() || (!Key.empty() && bearer != Key) || rig.empty()) {
    log.Warn("cloudmock: refused a proxy", {{"remote", r.Remote.String()}});
    httpd::WriteError(w, "unknown proxy", 401);
    return;
  }
  auto ws = httpd::WebSocket::Accept(w, r);
  if (!ws) return;
  auto e = std::make_shared<Engine>();
  e->ws = std::move(*ws);
  e->rig = rig;
  std::shared_ptr<Engine> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(engines_[rig], e);
  }
  if (old) old->ws->Close();
  log.Info("cloudmock: an engine connected", {{"rig", rig}, {"name", std::string(r.Header.Get("X-Tovanel-Name"))}});
  e->ws->Write(frame::Encode(frame::Hello{.PublicURL = PublicURL, .Address = r.Remote.Address()}));
  while (true) {
    auto msg = e->ws->Read();
    if (!msg) break;
    auto f = frame::Decode(*msg);
    if (!f) continue;
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, frame::Response> || std::is_same_v<T, frame::Chunk> ||
                        std::is_same_v<T, frame::End>) {
            e->Deliver(v.ID, std::move(v));
          } else if constexpr (std::is_same_v<T, frame::Links>) {
            std::lock_guard lock(e->mu);
            e->links = std::move(v.List);
            e->link_sends++;
          } else if constexpr (std::is_same_v<T, frame::TunnelAsk>) {
            e->ws->Write(frame::Encode(frame::Tunnel{.Error = "this service makes no tunnels"}));
          }
        },
        *f);
  }
  {
    std::lock_guard lock(mu_);
    if (auto it = engines_.find(rig); it != engines_.end() && it->second == e) engines_.erase(it);
  }
  e->ws->Close();
  e->Ended();
  log.Info("cloudmock: an engine went", {{"rig", rig}});
}

void Mock::Public(httpd::ResponseWriter& w, httpd::Request& r) {
  std::string_view token = TokenOf(r.Path);
  if (token.empty()) {
    if (Allowed(r.Path) && Assets) return Assets(w, r);
    return httpd::NotFound(w, r);
  }
  std::string_view rig = token.substr(0, token.find('-'));
  // A token without the rig's id in front belongs to no engine.
  std::shared_ptr<Engine> e = rig.size() < token.size() ? Find(rig) : nullptr;
  // Only a link the engine published opens; the page with a token reaches
  // the same engine as its calls.
  if (!e || !e->Published(token)) {
    httpd::WriteError(w, "this link isn't available: ask for a new one", 404);
    return;
  }
  auto body = r.ReadBody(kBodyLimit);
  if (!body) {
    httpd::WriteError(w, "request body too large", 413);
    return;
  }
  frame::Request f{.Method = r.Method, .Target = r.Target, .Body = std::move(*body),
                   .Remote = r.Remote.String(),
                   // A paired phone carries its session; a link's page and
                   // calls need none.
                   .Phone = r.Header.Has("X-Tovanel-Phone-Session")};
  for (const auto& [k, v] : r.Header.Fields()) {
    if (!HopByHop(k)) f.Headers.emplace_back(k, v);
  }
  auto p = std::make_shared<Pending>();
  {
    std::lock_guard lock(e->mu);
    f.ID = e->next_id++;
    e->pending[f.ID] = p;
  }
  const int64_t id = f.ID;
  auto forget = [&] {
    std::lock_guard lock(e->mu);
    e->pending.erase(id);
  };
  if (e->ws->Write(frame::Encode(f))) {
    forget();
    httpd::WriteError(w, "this mixer isn't connected", 502);
    return;
  }
  bool started = false;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  while (true) {
    std::optional<frame::Any> next;
    bool gone = false;
    {
      std::unique_lock lock(p->mu);
      p->cv.wait_for(lock, kGoneCheck, [&] { return !p->frames.empty() || p->gone; });
      if (!p->frames.empty()) {
        next = std::move(p->frames.front());
        p->frames.pop_front();
      }
      gone = p->gone && !next;
    }
    if (gone) break;
    if (!next) {
      if (r.ClientGone() || r.Stop().stop_requested() ||
          (!started && std::chrono::steady_clock::now() > deadline)) {
        e->ws->Write(frame::Encode(frame::Cancel{.ID = id}));
        break;
      }
      continue;
    }
    if (auto* head = std::get_if<frame::Response>(&*next)) {
      for (const auto& [k, v] : head->Headers) {
        if (!HopByHop(k)) w.Header().Add(k, v);
      }
      w.WriteHeader(head->Status);
      started = true;
      if (head->End) {
        if (!head->Data.empty()) (void)w.Write(head->Data);
        forget();
        return;
      }
      if (!head->Data.empty() && (w.Write(head->Data) || w.Flush())) {
        e->ws->Write(frame::Encode(frame::Cancel{.ID = id}));
        break;
      }
    } else if (auto* chunk = std::get_if<frame::Chunk>(&*next)) {
      if (w.Write(chunk->Data) || w.Flush()) {
        e->ws->Write(frame::Encode(frame::Cancel{.ID = id}));
        break;
      }
    } else if (std::holds_alternative<frame::End>(*next)) {
      forget();
      return;
    }
  }
  forget();
  if (!started) httpd::WriteError(w, "this mixer didn't answer", 504);
}

std::vector<std::string> Mock::Rigs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [rig, e] : engines_) out.push_back(rig);
  return out;
}

std::shared_ptr<Mock::Engine> Mock::Find(std::string_view rig) const {
  std::lock_guard lock(mu_);
  auto it = engines_.find(rig);
  return it != engines_.end() ? it->second : nullptr;
}

std::vector<Link> Mock::LinksOf(std::string_view rig) const {
  std::shared_ptr<Engine> e = Find(rig);
  if (!e) return {};
  std::lock_guard lock(e->mu);
  return e->links;
}

int Mock::LinkSends(std::string_view rig) const {
  std::shared_ptr<Engine> e = Find(rig);
  if (!e) return 0;
  std::lock_guard lock(e->mu);
  return e->link_sends;
}

void Mock::PlansChanged(std::string_view rig) {
  std::shared_ptr<Engine> e = Find(rig);
  if (e) e->ws->Write(frame::Encode(frame::Plans{}));
}

void Mock::DropAll() {
  std::vector<std::shared_ptr<Engine>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [rig, e] : engines_) all.push_back(e);
  }
  for (auto& e : all) e->ws->Close();
}

}  // namespace tovanel::cloud
