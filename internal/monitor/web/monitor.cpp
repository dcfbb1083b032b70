// The session monitor's pages: what it sees of the sessions and OSC
// traffic, and the operator's hand on a session or a client.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/monitor/web/web.h"

namespace tovanel::monitor::web {

namespace {

namespace kit = admin::kit;

// A session is named by listener and id together, and both go to the monitor's Disconnect as sent.
// The JSON library finds from_json by argument-dependent lookup, so each request struct and its
// from_json must stay in the same namespace.
struct DisconnectRequest {
  std::string listener;
  uint64_t id = 0;
};
void from_json(const base::Json& j, DisconnectRequest& d) {
  base::ReadField(j, "listener", d.listener);
  base::ReadField(j, "id", d.id);
}

struct ClientRequest {
  std::string client;
};
void from_json(const base::Json& j, ClientRequest& c) { base::ReadField(j, "client", c.client); }

// Without a session monitor there is nothing to show or act on.
bool NoMonitor(const Context& p, httpd::ResponseWriter& w) {
  // True means the 404 is already written. Each handler tests this first and returns at once,
  // because it dereferences p.Monitor right after.
  if (p.Monitor) return false;
  kit::PlainError(w, "the session monitor is not running", 404);
  return true;
}

// One compact JSON object per line.
template <class T>
void WriteLines(httpd::ResponseWriter& w, std::string_view filename, const std::vector<T>& items) {
  w.Header().Set("Content-Type", "application/x-ndjson");
  w.Header().Set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", filename));
  w.WriteHeader(200);
  std::string out;
  for (const auto& item : items) {
    auto line = base::MarshalJSON(base::Json(item));
    // An item that can't be turned into JSON is left out and the rest still go. The 200 is already
    // written by then, so the failure can't become an error answer.
    if (!line) continue;
    out += *line;
    out.push_back('\n');
    // Lines are gathered and written in batches. The check comes after a whole line is added, so a
    // batch may pass 65,536 bytes: with lines of 100 bytes it goes out after 656 of them, at
    // 65,600.
    if (out.size() >= 64 * 1024) {
      if (w.Write(out)) return;
      out.clear();
    }
  }
  // What is left below the batch size. An empty list writes no body at all, so its download is an
  // empty file with status 200.
  if (!out.empty()) (void)w.Write(out);
}

void Status(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(p, w)) return;
  kit::WriteJSON(w, p.Monitor->Status());
}

void History(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(p, w)) return;
  kit::WriteJSON(w, p.Monitor->History());
}

void HistoryJSONL(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(p, w)) return;
  WriteLines(w, "tovanel-sessions.jsonl", p.Monitor->History());
}

void OSCMessages(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(p, w)) return;
  kit::WriteJSON(w, p.Monitor->OSCMessages());
}

void OSCJSONL(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(p, w)) return;
  // OSCMessages may hold no list. The JSON view passes that on and shows null, but a download has
  // no line for it, so it becomes an empty list.
  WriteLines(w, "tovanel-osc.jsonl", p.Monitor->OSCMessages().value_or(std::vector<monitor::OSCMessage>{}));
}

void Disconnect(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(p, w)) return;
  DisconnectRequest req;
  // Decode has already answered when it fails, so the handler only returns.
  if (!kit::Decode(w, r, req)) return;
  if (!p.Monitor->Disconnect(req.listener, req.id)) {
    kit::PlainError(w, "no such open session", 404);
    return;
  }
  base::LoggerOr(p.Log).Info("admin: session disconnected",
                             {{"listener", req.listener}, {"session", req.id}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, base::Json{{"ok", true}});
}

// The client address of a block or unblock request; false when it has
// answered.
bool ClientAction(httpd::ResponseWriter& w, httpd::Request& r, base::Endpoint& ip) {
  ClientRequest req;
  if (!kit::Decode(w, r, req)) return false;
  std::optional<base::Endpoint> parsed;
  // An address with a port, else a bare address; never a name.
  if (auto hp = base::SplitHostPort(req.client); hp && !hp->host.empty()) {
    if (auto e = base::Endpoint::Parse(req.client)) parsed = *e;
  }
  if (!parsed) {
    // A bare address such as "::1" carries no port, so 0 fills the place.
    if (auto e = base::Endpoint::FromAddress(req.client, 0)) parsed = *e;
  }
  if (!parsed) {
    // By the field, as every route refuses a value it can't take.
    if (base::TrimSpace(req.client).empty()) return kit::RefuseField(w, "client", "say which client: its IP address");
    return kit::RefuseField(w, "client", "client must be an IP address, like 192.168.1.30");
  }
  ip = monitor::PlainAddress(*parsed);
  return true;
}

void Block(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(p, w)) return;
  base::Endpoint ip;
  if (!ClientAction(w, r, ip)) return;
  int n = p.Monitor->Block(ip);
  base::LoggerOr(p.Log).Warn("admin: client blocked",
                             {{"client", ip.Address()}, {"sessions_ended", n}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["sessions_ended"] = n;
  kit::WriteJSON(w, j);
}

void Unblock(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(p, w)) return;
  base::Endpoint ip;
  if (!ClientAction(w, r, ip)) return;
  // Unblocking a client that wasn't blocked is no error: the answer is still ok, with was_blocked
  // false.
  bool was = p.Monitor->Unblock(ip);
  base::LoggerOr(p.Log).Info("admin: client unblocked",
                             {{"client", ip.Address()}, {"was_blocked", was}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["was_blocked"] = was;
  kit::WriteJSON(w, j);
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  // The closure owns the context, so its shared pointers keep the monitor and the log alive as
  // long as the route group exists.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    // The mark is given route by route: the history view has kAnyPhone, while the download of the
    // same list has kNone.
    on("GET /api/status", mark::kAnyPhone, Status);
    on("GET /api/history", mark::kAnyPhone, History);
    on("GET /api/history.jsonl", mark::kNone, HistoryJSONL);
    on("GET /api/osc", mark::kNone, OSCMessages);
    on("GET /api/osc.jsonl", mark::kNone, OSCJSONL);
    on("POST /api/sessions/disconnect", mark::kNone, Disconnect);
    on("POST /api/clients/block", mark::kNone, Block);
    on("POST /api/clients/unblock", mark::kNone, Unblock);
  };
}

}  // namespace tovanel::monitor::web
