#include "internal/cloud/mock.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <variant>

#include "internal/base/html.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/frames.h"
#include "internal/httpd/path.h"
#include "internal/httpd/recorder.h"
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
  base::Mutex mu;
  base::CondVar cv;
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
  std::vector<std::string> earlier;  // rig ids it ran under before, routed here too
  // The polling link: frames waiting for the engine's next poll.
  std::string poll_id;
  std::deque<std::string> out;
  bool closed = false;
  int polling = 0;  // polls waiting now
  std::chrono::steady_clock::time_point last_poll = std::chrono::steady_clock::now();
  base::CondVar out_cv;
  base::Mutex mu;
  std::vector<Link> links;
  int link_sends = 0;
  int64_t next_id = 1;
  std::map<int64_t, std::shared_ptr<Pending>> pending;

  void Deliver(int64_t id, frame::Any f) {
    std::shared_ptr<Pending> p;
    {
      base::MutexLock lock(mu);
      auto it = pending.find(id);
      if (it == pending.end()) return;
      p = it->second;
    }
    if (auto* head = std::get_if<frame::Response>(&f); head && head->End && OwnLength(head->Status)) {
      httpd::ResponseWriter* w = nullptr;
      {
        base::MutexLock lock(p->mu);
        if (p->w != nullptr && !p->taken) {
          p->taken = true;
          w = p->w;
        }
      }
      if (w != nullptr) {
        AnswerPhone(*w, *head, true);
        (void)w->Flush();
        {
          base::MutexLock lock(p->mu);
          p->answered = true;
        }
        p->cv.NotifyAll();
        return;
      }
    }
    {
      base::MutexLock lock(p->mu);
      p->frames.push_back(std::move(f));
    }
    p->cv.NotifyAll();
  }
  void Ended() {
    base::MutexLock lock(mu);
    for (auto& [id, p] : pending) {
      {
        base::MutexLock plock(p->mu);
        p->gone = true;
      }
      p->cv.NotifyAll();
    }
  }
  // Sends one frame; true when the link has ended.
  bool Write(const std::string& text) {
    if (ws) return static_cast<bool>(ws->Write(text));
    {
      base::MutexLock lock(mu);
      if (closed) return true;
      out.push_back(text);
    }
    out_cv.NotifyAll();
    return false;
  }
  void Close() {
    if (ws) return ws->Close();
    {
      base::MutexLock lock(mu);
      closed = true;
    }
    out_cv.NotifyAll();
  }
  // A polling engine that stopped polling is gone.
  bool Stale() {
    if (ws) return false;
    base::MutexLock lock(mu);
    return closed || (polling == 0 && std::chrono::steady_clock::now() - last_poll > kPollGone);
  }
  // The greeting: the public address, the engine's own, and every rig id
  // routed to it.
  frame::Hello Hello(const std::string& public_url, std::string address) const {
    frame::Hello h{.PublicURL = public_url, .Address = std::move(address), .Rigs = {rig}};
    for (const std::string& r : earlier) {
      if (std::find(h.Rigs.begin(), h.Rigs.end(), r) == h.Rigs.end()) h.Rigs.push_back(r);
    }
    return h;
  }
  bool Published(std::string_view token) {
    base::MutexLock lock(mu);
    for (const Link& l : links) {
      if (TokenOf(l.Path) == token) return true;
    }
    return false;
  }
  // Whether it has published its links on this connection yet.
  bool Said() {
    base::MutexLock lock(mu);
    return link_sends > 0;
  }
};

Mock::Mock() = default;
Mock::~Mock() { DropAll(); }

httpd::Handler Mock::Handler() {
  return [this](httpd::ResponseWriter& w, httpd::Request& r) {
    if (r.Path == "/connect") return Connect(w, r);
    if (r.Path == "/connect/poll") return Poll(w, r);
    if (Service(w, r)) return;
    if (PhoneSide(w, r)) return;
    Public(w, r);
  };
}

void Mock::Attach(const std::shared_ptr<Engine>& e) {
  std::shared_ptr<Engine> old;
  std::vector<std::shared_ptr<Engine>> gone;
  {
    base::MutexLock lock(mu_);
    old = std::exchange(engines_[e->rig], e);
    // The engine's earlier ids are its own again: another link still
    // holding one is the same engine before it registered.
    for (const std::string& rig : e->earlier) {
      if (rig == e->rig) continue;
      if (auto before = std::exchange(engines_[rig], e); before && before != old && before != e) gone.push_back(before);
    }
    if (!e->poll_id.empty()) polls_[e->poll_id] = e;
  }
  if (old) gone.push_back(old);
  for (const auto& g : gone) {
    g->Close();
    g->Ended();
  }
}

void Mock::Detach(const std::shared_ptr<Engine>& e) {
  std::vector<Link> links;
  {
    base::MutexLock lock(e->mu);
    links = e->links;
  }
  {
    base::MutexLock lock(mu_);
    // The links of a rig whose engine went are kept until it is back: they
    // are away with it, not ended.
    if (auto it = engines_.find(e->rig); it != engines_.end() && it->second == e) {
      engines_.erase(it);
      left_[e->rig] = links;
    }
    for (const std::string& rig : e->earlier) {
      if (auto it = engines_.find(rig); it != engines_.end() && it->second == e) {
        engines_.erase(it);
        left_[rig] = links;
      }
    }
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
          base::MutexLock lock(e.mu);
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
  e->earlier = who->Earlier;
  Attach(e);
  log.Info("cloudmock: an engine connected", {{"rig", e->rig}, {"name", std::string(r.Header.Get("X-Tovanel-Name"))}});
  e->Write(frame::Encode(e->Hello(PublicURL, r.Remote.Address())));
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
    e->earlier = who->Earlier;
    e->poll_id = detail::RandomHex(16);
    Attach(e);
    base::LoggerOr(Log).Info("cloudmock: an engine connected by polling",
                             {{"rig", e->rig}, {"name", std::string(r.Header.Get("X-Tovanel-Name"))}});
    return answer(200, {{"session", e->poll_id},
                        {"frames", base::Json::array({base::Json::parse(
                                       frame::Encode(e->Hello(PublicURL, r.Remote.Address())))})}});
  }
  std::shared_ptr<Engine> e;
  {
    base::MutexLock lock(mu_);
    if (auto it = polls_.find(id); it != polls_.end() && it->second->rig == who->Rig) e = it->second;
  }
  if (!e || e->Stale()) {
    if (e) Detach(e);
    return answer(404, {{"error", "this link has ended: connect again"}});
  }
  {
    base::MutexLock lock(e->mu);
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
    base::MutexLock lock(e->mu);
    if (r.Query("wait") != "0") {
      const auto until = std::chrono::steady_clock::now() + kPollWait;
      while (e->out.empty() && !e->closed && !r.Stop().stop_requested() && !r.ClientGone() &&
             std::chrono::steady_clock::now() < until) {
        e->out_cv.WaitFor(lock, kGoneCheck, [&] { return !e->out.empty() || e->closed; });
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
  // the same engine as its calls. One its engine published before it went
  // is away with it (restarting, or off the internet) until the engine is
  // back and has said its links again.
  if (!e || !e->Published(token)) {
    if (rig.size() < token.size() && (!e || !e->Said()) && Left(rig, token)) return WriteAway(w, kRigAway);
    httpd::WriteError(w, "this link isn't available: ask for a new one", 404);
    return;
  }
  auto body = r.ReadBody(kBodyLimit);
  if (!body) {
    httpd::WriteError(w, "request body too large", 413);
    return;
  }
  // A paired phone carries its session; a link's page and calls need none.
  Forward(e, w, r, std::move(*body), r.Header.Has("X-Tovanel-Phone-Session"));
}

void Mock::Forward(const std::shared_ptr<Engine>& e, httpd::ResponseWriter& w, httpd::Request& r, std::string body,
                   bool phone) {
  frame::Request f{.Method = r.Method, .Target = r.Target, .Body = std::move(body),
                   .Remote = r.Remote.String(), .Phone = phone};
  for (const auto& [k, v] : r.Header.Fields()) {
    if (!HopByHop(k)) f.Headers.emplace_back(k, v);
  }
  auto p = std::make_shared<Pending>();
  // A HEAD answer has no body to write at once.
  if (r.Method != "HEAD") p->w = &w;
  {
    base::MutexLock lock(e->mu);
    f.ID = e->next_id++;
    e->pending[f.ID] = p;
  }
  const int64_t id = f.ID;
  auto forget = [&] {
    base::MutexLock lock(e->mu);
    e->pending.erase(id);
  };
  if (e->Write(frame::Encode(f))) {
    forget();
    WriteAway(w, kRigAway);
    return;
  }
  // Most answers come back within this; the reader waits for it awake.
  // Told after the frame went, so that waking it doesn't hold the frame.
  if (e->ws) e->ws->Expect(kAnswerSpin);
  bool started = false;
  bool went = false;  // the engine's link ended before its answer
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  while (true) {
    std::optional<frame::Any> next;
    bool gone = false;
    {
      base::MutexLock lock(p->mu);
      p->cv.WaitFor(lock, kGoneCheck, [&] { return !p->frames.empty() || p->gone || p->taken; });
      if (p->taken) {
        // The engine's reader writes the answer; w is its until then.
        p->cv.Wait(lock, [&] { return p->answered; });
        lock.Unlock();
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
    if (gone) {
      went = true;
      break;
    }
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
  if (started) return;
  // An engine that went mid-request is restarting or off the internet: the
  // phone waits for it, as for one that isn't connected.
  if (went) return WriteAway(w, kRigAway);
  httpd::WriteError(w, "this mixer didn't answer", 504);
}

// ---- A crew phone's code and its own copy of the pages ----
//
// The service's side of pairing: the claim page of a code ("/p/" and the
// code) looks at it on the engine that made it, through the relay and the
// engine's phone gate, takes a name and claims it with a token made here;
// the phone's own copy of the pages ("/phone/" and its session id) then
// gets the web application's files from Assets and carries the token, kept
// in a cookie of that path, as the session header of its calls.

namespace {

constexpr std::string_view kPhoneCookie = "tov_phone";
constexpr size_t kClaimForm = 4096;

void PhonePage(httpd::ResponseWriter& w, int status, std::string_view title, std::string_view body) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("X-Frame-Options", "DENY");
  w.WriteHeader(status);
  (void)w.Write(
      fmt::format("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                  "<meta name=\"robots\" content=\"noindex\"><title>{0} · Tovanel</title>"
                  "<link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">"
                  "<link rel=\"stylesheet\" href=\"/style.css\"></head>\n<body><main id=\"main\" class=\"phone-claim\">"
                  "<h1>{0}</h1>\n{1}</main></body></html>\n",
                  base::EscapeHTML(title), body));
}

std::string CookieOf(const httpd::Request& r) { return r.Cookie(kPhoneCookie); }

}  // namespace

base::Result<Mock::Asked> Mock::Ask(const std::shared_ptr<Engine>& e, const httpd::Request& from, std::string_view path,
                                    const base::Json& body) {
  auto made = httpd::Request::New("POST", path, body.dump());
  if (!made) return std::unexpected(made.error());
  made->Header.Set("Content-Type", "application/json");
  made->Remote = from.Remote;
  httpd::ResponseRecorder rec;
  Forward(e, rec, *made, body.dump(), true);
  return Asked{.Status = rec.Code(), .Body = base::Json::parse(rec.Body(), nullptr, false)};
}

bool Mock::PhoneSide(httpd::ResponseWriter& w, httpd::Request& r) {
  static const re2::RE2 claim("^/p/([A-Za-z0-9_-]{16,64})$");
  static const re2::RE2 app("^/phone/([A-Za-z0-9_-]{12})/(.*)$");
  std::string code, id, rest;
  if (re2::RE2::FullMatch(r.Path, claim, &code)) {
    Claim(w, r, code);
    return true;
  }
  if (re2::RE2::FullMatch(r.Path, app, &id, &rest)) {
    PhoneApp(w, r, id, rest);
    return true;
  }
  return false;
}

void Mock::Claim(httpd::ResponseWriter& w, httpd::Request& r, const std::string& code) {
  constexpr std::string_view kAsk = "<p>Ask for a new code on the mixer, then scan it again.</p>";
  // The code starts with the rig id of the engine that made it, as a
  // link's token does; only that engine is asked.
  const size_t dash = code.find('-');
  std::shared_ptr<Engine> engine = dash == std::string::npos ? nullptr : Find(std::string_view(code).substr(0, dash));
  if (!engine) return PhonePage(w, 404, "This code has ended", kAsk);
  auto look = Ask(engine, r, "/api/pair/peek", base::Json{{"code", code}});
  if (!look) return PhonePage(w, 502, "This mixer isn't connected", kAsk);
  if (look->Status == 503) {
    return PhonePage(w, 503, "This mixer isn't connected",
                     "<p>Tovanel may be restarting: scan the code again in a moment.</p>");
  }
  auto said = [&](const Asked& a) {
    return base::EscapeHTML(a.Body.is_object() ? a.Body.value("error", std::string()) : std::string());
  };
  if (look->Status == 410) return PhonePage(w, 410, "Already used", "<p>" + said(*look) + "</p>");
  if (look->Status == 429) {
    w.Header().Set("Retry-After", "60");
    return PhonePage(w, 429, "Too many tries", "<p>Wait a minute, then scan the code again.</p>");
  }
  if (look->Status != 200) return PhonePage(w, 404, "This code has ended", "<p>" + said(*look) + "</p>");

  if (r.Method == "GET" || r.Method == "HEAD") {
    const base::Json& v = look->Body;
    std::string what;
    for (const char* key : {"can", "live"}) {
      std::string part = v.value(key, std::string());
      if (base::TrimSpace(part).empty()) continue;
      what += (what.empty() ? ": " : ". ") + base::EscapeHTML(part);
    }
    std::string mixer = v.value("mixer", std::string());
    std::string who = mixer.empty() ? "As" : "To " + base::EscapeHTML(mixer) + ", as";
    return PhonePage(
        w, 200, "Connect this phone",
        fmt::format("<p>{} <b>{}</b>{}. Until {}.</p>\n"
                    "<form method=\"post\" class=\"form\"><div class=\"field\"><label for=\"name\">Your name</label>"
                    "<input id=\"name\" name=\"name\" maxlength=\"30\" required autocomplete=\"name\"></div>\n"
                    "<button type=\"submit\">Connect</button></form>",
                    who, base::EscapeHTML(v.value("role_label", v.value("role", std::string()))), what,
                    base::EscapeHTML(v.value("until_text", std::string()))));
  }
  if (r.Method != "POST") return PhonePage(w, 405, "Not here", kAsk);
  auto form = r.ReadBody(kClaimForm);
  if (!form) return PhonePage(w, 400, "Couldn't connect", kAsk);
  std::string name;
  for (auto& [k, v] : httpd::ParseQuery(*form)) {
    if (k == "name") {
      name = std::move(v);
      break;
    }
  }
  const std::string token = detail::RandomHex(24);
  auto claimed = Ask(engine, r, "/api/pair/claim", base::Json{{"code", code}, {"token", token}, {"name", name}});
  if (!claimed || claimed->Status != 200 || !claimed->Body.is_object()) {
    return PhonePage(w, claimed && claimed->Status == 410 ? 410 : 404, "Couldn't connect",
                     claimed ? "<p>" + said(*claimed) + "</p>" : std::string(kAsk));
  }
  const std::string id = claimed->Body.value("id", std::string());
  if (id.size() != 12) return PhonePage(w, 502, "Couldn't connect", kAsk);
  // The cookie lasts as the session does, so a phone that closes its
  // browser is still paired when it opens the page again.
  base::Time expires;
  try {
    if (claimed->Body.contains("expires")) claimed->Body.at("expires").get_to(expires);
  } catch (const std::exception&) {
    return PhonePage(w, 502, "Couldn't connect", kAsk);
  }
  if (expires.IsZero()) return PhonePage(w, 502, "Couldn't connect", kAsk);
  const int64_t left = std::chrono::duration_cast<std::chrono::seconds>(expires.Sub(Now())).count();
  {
    base::MutexLock lock(mu_);
    phones_[id] = engine->rig;
  }
  base::LoggerOr(Log).Info("cloudmock: a phone connected", {{"rig", engine->rig}, {"id", id}});
  w.Header().Add("Set-Cookie", fmt::format("{}={}; Path=/phone/{}/; Max-Age={}; HttpOnly; SameSite=Lax", kPhoneCookie,
                                           token, id, std::max<int64_t>(left, 1)));
  w.Header().Set("Cache-Control", "no-store");
  httpd::Redirect(w, "/phone/" + id + "/", 303);
}

void Mock::PhoneApp(httpd::ResponseWriter& w, httpd::Request& r, const std::string& id, std::string_view rest) {
  const std::string token = CookieOf(r);
  std::shared_ptr<Engine> e;
  bool known = false;  // a phone claimed here, whose rig may be away now
  {
    base::MutexLock lock(mu_);
    if (auto it = phones_.find(id); it != phones_.end()) {
      known = true;
      if (auto en = engines_.find(it->second); en != engines_.end()) e = en->second;
    }
  }
  if (e && e->Stale()) e = nullptr;
  const bool api = rest.starts_with("api/") || rest.starts_with("guides/");
  if (!known || token.empty()) {
    if (api) {
      w.Header().Set("X-Phone-Ended", "1");
      w.Header().Set("Content-Type", "application/json");
      w.WriteHeader(401);
      (void)w.Write(base::Json{{"error", "this phone isn't connected any more: scan a new code on the mixer"},
                               {"ended", true}}
                        .dump());
      return;
    }
    return PhonePage(w, 401, "This phone isn't connected", "<p>Scan a new code on the mixer.</p>");
  }
  if (!api) {
    static const re2::RE2 file("^[A-Za-z0-9_-][A-Za-z0-9_./-]*$");
    if (!rest.empty() && (!re2::RE2::FullMatch(rest, file) || rest.find("..") != std::string_view::npos)) {
      return httpd::NotFound(w, r);
    }
    r.Path = "/" + std::string(rest.empty() ? std::string_view("index.html") : rest);
    if (!Assets) return httpd::NotFound(w, r);
    return Assets(w, r);
  }
  // Its rig is away (restarting, or off the internet): the session isn't
  // over, and the page waits for the rig with it.
  if (!e) return WriteAway(w, kRigAway);
  auto body = r.ReadBody(kBodyLimit);
  if (!body) return httpd::WriteError(w, "request body too large", 413);
  r.Path = "/" + std::string(rest);
  r.Target = r.RawQuery.empty() ? r.Path : r.Path + "?" + r.RawQuery;
  r.Header.Del("Cookie");
  r.Header.Del("Authorization");
  r.Header.Set("X-Tovanel-Phone-Session", token);
  Forward(e, w, r, std::move(*body), true);
}

std::vector<std::string> Mock::Rigs() const {
  std::vector<std::string> out;
  std::vector<std::shared_ptr<Engine>> all;
  {
    base::MutexLock lock(mu_);
    for (const auto& [rig, e] : engines_) {
      // An engine reached by its earlier ids too is listed once.
      if (rig == e->rig) all.push_back(e);
    }
  }
  for (const auto& e : all) {
    if (!e->Stale()) out.push_back(e->rig);
  }
  return out;
}

std::shared_ptr<Mock::Engine> Mock::Find(std::string_view rig) const {
  std::shared_ptr<Engine> e;
  {
    base::MutexLock lock(mu_);
    auto it = engines_.find(rig);
    if (it != engines_.end()) e = it->second;
  }
  return e && !e->Stale() ? e : nullptr;
}

bool Mock::Left(std::string_view rig, std::string_view token) const {
  const base::Time now = Now();
  base::MutexLock lock(mu_);
  auto it = left_.find(rig);
  if (it == left_.end()) return false;
  for (const Link& l : it->second) {
    if (TokenOf(l.Path) == token) return l.Expires.IsZero() || l.Expires.After(now);
  }
  return false;
}

bool Mock::Polling(std::string_view rig) const {
  std::shared_ptr<Engine> e = Find(rig);
  return e && !e->ws;
}

std::vector<Link> Mock::LinksOf(std::string_view rig) const {
  std::shared_ptr<Engine> e = Find(rig);
  if (!e) return {};
  base::MutexLock lock(e->mu);
  return e->links;
}

int Mock::LinkSends(std::string_view rig) const {
  std::shared_ptr<Engine> e = Find(rig);
  if (!e) return 0;
  base::MutexLock lock(e->mu);
  return e->link_sends;
}

void Mock::PlansChanged(std::string_view rig) {
  std::shared_ptr<Engine> e = Find(rig);
  if (e) e->Write(frame::Encode(frame::Plans{}));
}

void Mock::DropAll() {
  std::vector<std::shared_ptr<Engine>> all;
  {
    base::MutexLock lock(mu_);
    for (auto& [rig, e] : engines_) {
      if (rig == e->rig) all.push_back(e);
    }
  }
  for (auto& e : all) e->Close();
}

}  // namespace tovanel::cloud
