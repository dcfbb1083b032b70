#include "internal/cloud/mock.h"

#include <condition_variable>
#include <deque>
#include <variant>

#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/frames.h"
#include "internal/httpd/websocket.h"

namespace tovanel::cloud::detail {
std::string RandomHex(size_t bytes);
}

namespace tovanel::cloud {

namespace {

constexpr size_t kBodyLimit = 16 << 20;
constexpr auto kAnswerWait = std::chrono::seconds(30);
constexpr auto kGoneCheck = std::chrono::milliseconds(250);
constexpr auto kAnswerSpin = std::chrono::microseconds(100);
// A busy phone's next answer comes this soon after its last, and the reader
// waits for it awake rather than be woken for it.
constexpr auto kAnswerLinger = std::chrono::microseconds(250);
// A poll waits this long for frames before it is answered empty; an engine
// that hasn't polled for kPollGone has gone.
constexpr auto kPollWait = std::chrono::seconds(20);
constexpr auto kPollGone = std::chrono::seconds(60);
constexpr size_t kPollBody = 64 << 20;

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
  // The phone's answer, for an answer that comes whole in one frame: the
  // thread reading the engine's link writes it to the phone itself, so the
  // phone isn't kept waiting for the request's thread to wake. Set while
  // the request's thread waits and won't touch it; taken once.
  httpd::ResponseWriter* w = nullptr;
  bool taken = false;
  bool answered = false;
};

// Whether an answer of this status carries a body of its own length.
bool OwnLength(int status) { return status >= 200 && status != 204 && status != 304; }

// Writes an answer's status and headers to the phone; sized: with the
// length of its data, so that a flush puts all of it on the connection.
void HeadToPhone(httpd::ResponseWriter& w, const frame::Response& head, bool sized) {
  for (const auto& [k, v] : head.Headers) {
    if (!HopByHop(k)) w.Header().Add(k, v);
  }
  if (sized) w.Header().Set("Content-Length", std::to_string(head.Data.size()));
  w.WriteHeader(head.Status);
}

// Writes a whole answer to the phone.
void AnswerPhone(httpd::ResponseWriter& w, const frame::Response& head, bool sized) {
  HeadToPhone(w, head, sized);
  if (!head.Data.empty()) (void)w.Write(head.Data);
}

}  // namespace

struct Mock::Engine {
  std::unique_ptr<httpd::WebSocket> ws;  // none while the engine polls
  std::string rig;
  // The polling link: frames waiting for the engine's next poll.
  std::string poll_id;
  std::deque<std::string> out;
  bool closed = false;
  int polling = 0;  // polls waiting now
  std::chrono::steady_clock::time_point last_poll = std::chrono::steady_clock::now();
  std::condition_variable_any out_cv;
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
    if (auto* head = std::get_if<frame::Response>(&f); head && head->End && OwnLength(head->Status)) {
      httpd::ResponseWriter* w = nullptr;
      {
        std::lock_guard lock(p->mu);
        if (p->w != nullptr && !p->taken) {
          p->taken = true;
          w = p->w;
        }
      }
      if (w != nullptr) {
        AnswerPhone(*w, *head, true);
        (void)w->Flush();
        {
          std::lock_guard lock(p->mu);
          p->answered = true;
        }
        p->cv.notify_all();
        return;
      }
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
  // Sends one frame; true when the link has ended.
  bool Write(const std::string& text) {
    if (ws) return static_cast<bool>(ws->Write(text));
    {
      std::lock_guard lock(mu);
      if (closed) return true;
      out.push_back(text);
    }
    out_cv.notify_all();
    return false;
  }
  void Close() {
    if (ws) return ws->Close();
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    out_cv.notify_all();
  }
  // A polling engine that stopped polling is gone.
  bool Stale() {
    if (ws) return false;
    std::lock_guard lock(mu);
    return closed || (polling == 0 && std::chrono::steady_clock::now() - last_poll > kPollGone);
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
    if (r.Path == "/connect/poll") return Poll(w, r);
    if (Service(w, r)) return;
    Public(w, r);
  };
}

void Mock::Attach(const std::shared_ptr<Engine>& e) {
  std::shared_ptr<Engine> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(engines_[e->rig], e);
    if (!e->poll_id.empty()) polls_[e->poll_id] = e;
  }
  if (old) {
    old->Close();
    old->Ended();
  }
}

void Mock::Detach(const std::shared_ptr<Engine>& e) {
  {
    std::lock_guard lock(mu_);
    if (auto it = engines_.find(e->rig); it != engines_.end() && it->second == e) engines_.erase(it);
    if (!e->poll_id.empty()) polls_.erase(e->poll_id);
  }
  e->Close();
  e->Ended();
  base::LoggerOr(Log).Info("cloudmock: an engine went", {{"rig", e->rig}});
}

void Mock::Take(Engine& e, std::string_view text) {
  auto f = frame::Decode(text);
  if (!f) return;
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, frame::Response> || std::is_same_v<T, frame::Chunk> ||
                      std::is_same_v<T, frame::End>) {
          e.Deliver(v.ID, std::move(v));
        } else if constexpr (std::is_same_v<T, frame::Links>) {
          std::lock_guard lock(e.mu);
          e.links = std::move(v.List);
          e.link_sends++;
        } else if constexpr (std::is_same_v<T, frame::TunnelAsk>) {
          e.Write(frame::Encode(frame::Tunnel{.Error = "this service makes no tunnels"}));
        }
      },
      *f);
}

void Mock::Connect(httpd::ResponseWriter& w, httpd::Request& r) {
  base::Logger& log = base::LoggerOr(Log);
  if (BlockWebSockets.load()) {
    httpd::WriteError(w, "WebSockets are turned away here", 403);
    return;
  }
  auto who = BearerOf(r);
  if (!who) {
    log.Warn("cloudmock: refused a proxy", {{"remote", r.Remote.String()}});
    httpd::WriteError(w, "unknown proxy", 401);
    return;
  }
  auto ws = httpd::WebSocket::Accept(w, r);
  if (!ws) return;
  auto e = std::make_shared<Engine>();
  e->ws = std::move(*ws);
  e->ws->Linger(kAnswerLinger);
  e->rig = who->Rig;
  Attach(e);
  log.Info("cloudmock: an engine connected", {{"rig", e->rig}, {"name", std::string(r.Header.Get("X-Tovanel-Name"))}});
  e->Write(frame::Encode(frame::Hello{.PublicURL = PublicURL, .Address = r.Remote.Address()}));
  while (true) {
    auto msg = e->ws->Read();
    if (!msg) break;
    Take(*e, *msg);
  }
  Detach(e);
}

// The polling link: a POST without a session opens one and is answered
// {session, frames} with the greeting; a POST with ?session= carries the
// engine's frames ({frames: [...]}) and, unless ?wait=0, waits up to 20 s
// for frames to the engine. A session the mock doesn't hold is 404.
void Mock::Poll(httpd::ResponseWriter& w, httpd::Request& r) {
  auto answer = [&](int status, const base::Json& j) {
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(status);
    (void)w.Write(j.dump());
  };
  if (r.Method != "POST") return answer(405, {{"error", "poll with POST"}});
  auto who = BearerOf(r);
  if (!who) {
    base::LoggerOr(Log).Warn("cloudmock: refused a proxy", {{"remote", r.Remote.String()}});
    return answer(401, {{"error", "unknown proxy"}});
  }
  auto body = r.ReadBody(kPollBody);
  if (!body) return answer(413, {{"error", "request body too large"}});
  const std::string id = r.Query("session");
  if (id.empty()) {
    auto e = std::make_shared<Engine>();
    e->rig = who->Rig;
    e->poll_id = detail::RandomHex(16);
    Attach(e);
    base::LoggerOr(Log).Info("cloudmock: an engine connected by polling",
                             {{"rig", e->rig}, {"name", std::string(r.Header.Get("X-Tovanel-Name"))}});
    return answer(200, {{"session", e->poll_id},
                        {"frames", base::Json::array({base::Json::parse(frame::Encode(frame::Hello{
                                       .PublicURL = PublicURL, .Address = r.Remote.Address()}))})}});
  }
  std::shared_ptr<Engine> e;
  {
    std::lock_guard lock(mu_);
    if (auto it = polls_.find(id); it != polls_.end() && it->second->rig == who->Rig) e = it->second;
  }
  if (!e || e->Stale()) {
    if (e) Detach(e);
    return answer(404, {{"error", "this link has ended: connect again"}});
  }
  {
    std::lock_guard lock(e->mu);
    e->polling++;
    e->last_poll = std::chrono::steady_clock::now();
  }
  if (!body->empty()) {
    auto j = base::Json::parse(*body, nullptr, false);
    if (j.is_object() && j.contains("frames") && j["frames"].is_array()) {
      for (const auto& f : j["frames"]) Take(*e, f.dump());
    }
  }
  base::Json frames = base::Json::array();
  bool ended = false;
  {
    std::unique_lock lock(e->mu);
    if (r.Query("wait") != "0") {
      const auto until = std::chrono::steady_clock::now() + kPollWait;
      while (e->out.empty() && !e->closed && !r.Stop().stop_requested() && !r.ClientGone() &&
             std::chrono::steady_clock::now() < until) {
        e->out_cv.wait_for(lock, kGoneCheck, [&] { return !e->out.empty() || e->closed; });
      }
      while (!e->out.empty()) {
        frames.push_back(base::Json::parse(e->out.front(), nullptr, false));
        e->out.pop_front();
      }
    }
    ended = e->closed;
    e->polling--;
    e->last_poll = std::chrono::steady_clock::now();
  }
  if (ended && frames.empty()) {
    Detach(e);
    return answer(404, {{"error", "this link has ended: connect again"}});
  }
  answer(200, {{"frames", frames}});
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
  // A HEAD answer has no body to write at once.
  if (r.Method != "HEAD") p->w = &w;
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
  if (e->Write(frame::Encode(f))) {
    forget();
    httpd::WriteError(w, "this mixer isn't connected", 502);
    return;
  }
  // Most answers come back within this; the reader waits for it awake.
  // Told after the frame went, so that waking it doesn't hold the frame.
  if (e->ws) e->ws->Expect(kAnswerSpin);
  bool started = false;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  while (true) {
    std::optional<frame::Any> next;
    bool gone = false;
    {
      std::unique_lock lock(p->mu);
      p->cv.wait_for(lock, kGoneCheck, [&] { return !p->frames.empty() || p->gone || p->taken; });
      if (p->taken) {
        // The engine's reader writes the answer; w is its until then.
        p->cv.wait(lock, [&] { return p->answered; });
        lock.unlock();
        forget();
        return;
      }
      // Frames from here on come through the queue.
      p->w = nullptr;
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
        e->Write(frame::Encode(frame::Cancel{.ID = id}));
        break;
      }
      continue;
    }
    if (auto* head = std::get_if<frame::Response>(&*next)) {
      started = true;
      if (head->End) {
        AnswerPhone(w, *head, false);
        forget();
        return;
      }
      HeadToPhone(w, *head, false);
      if (!head->Data.empty() && (w.Write(head->Data) || w.Flush())) {
        e->Write(frame::Encode(frame::Cancel{.ID = id}));
        break;
      }
    } else if (auto* chunk = std::get_if<frame::Chunk>(&*next)) {
      if (w.Write(chunk->Data) || w.Flush()) {
        e->Write(frame::Encode(frame::Cancel{.ID = id}));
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
  std::vector<std::string> out;
  std::vector<std::shared_ptr<Engine>> all;
  {
    std::lock_guard lock(mu_);
    for (const auto& [rig, e] : engines_) all.push_back(e);
  }
  for (const auto& e : all) {
    if (!e->Stale()) out.push_back(e->rig);
  }
  return out;
}

std::shared_ptr<Mock::Engine> Mock::Find(std::string_view rig) const {
  std::shared_ptr<Engine> e;
  {
    std::lock_guard lock(mu_);
    auto it = engines_.find(rig);
    if (it != engines_.end()) e = it->second;
  }
  return e && !e->Stale() ? e : nullptr;
}

bool Mock::Polling(std::string_view rig) const {
  std::shared_ptr<Engine> e = Find(rig);
  return e && !e->ws;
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
  if (e) e->Write(frame::Encode(frame::Plans{}));
}

void Mock::DropAll() {
  std::vector<std::shared_ptr<Engine>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [rig, e] : engines_) all.push_back(e);
  }
  for (auto& e : all) e->Close();
}

}  // namespace tovanel::cloud
