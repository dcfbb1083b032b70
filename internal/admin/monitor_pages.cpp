#include <nlohmann/json.hpp>

#include "internal/admin/answer.h"
#include "internal/admin/server.h"
#include "internal/monitor/monitor.h"
#include "tovanel_version.h"

namespace tovanel::admin {

namespace {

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
bool NoMonitor(const std::shared_ptr<monitor::Monitor>& m, httpd::ResponseWriter& w) {
  if (m) return false;
  plainError(w, "the session monitor is not running", 404);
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
    if (!line) continue;
    out += *line;
    out.push_back('\n');
    if (out.size() >= 64 * 1024) {
      if (w.Write(out)) return;
      out.clear();
    }
  }
  if (!out.empty()) (void)w.Write(out);
}

}  // namespace

void Server::health(httpd::ResponseWriter& w, httpd::Request&) {
  monitor::Console c;
  if (Monitor) c = Monitor->Status().Console;
  base::Json console = base::Json::object();
  if (!c.Name.empty()) console["name"] = c.Name;
  if (!c.Model.empty()) console["model"] = c.Model;
  console["host"] = c.Host;
  console["reachable"] = c.Reachable;
  console["last_check"] = c.LastCheck;
  base::Json j = base::Json::object();
  j["console"] = std::move(console);
  j["version"] = build::kVersion;
  writeJSON(w, j);
}

void Server::status(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(Monitor, w)) return;
  writeJSON(w, Monitor->Status());
}

void Server::history(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(Monitor, w)) return;
  writeJSON(w, Monitor->History());
}

void Server::historyJSONL(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(Monitor, w)) return;
  WriteLines(w, "tovanel-sessions.jsonl", Monitor->History());
}

void Server::oscMessages(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(Monitor, w)) return;
  writeJSON(w, Monitor->OSCMessages());
}

void Server::oscJSONL(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(Monitor, w)) return;
  WriteLines(w, "tovanel-osc.jsonl", Monitor->OSCMessages().value_or(std::vector<monitor::OSCMessage>{}));
}

void Server::disconnect(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(Monitor, w)) return;
  DisconnectRequest req;
  if (!decode(w, r, req)) return;
  if (!Monitor->Disconnect(req.listener, req.id)) {
    plainError(w, "no such open session", 404);
    return;
  }
  base::LoggerOr(Log).Info("admin: session disconnected",
                           {{"listener", req.listener}, {"session", req.id}, {"remote", r.Remote.String()}});
  writeJSON(w, base::Json{{"ok", true}});
}

bool Server::clientAction(httpd::ResponseWriter& w, httpd::Request& r, base::Endpoint& ip) {
  ClientRequest req;
  if (!decode(w, r, req)) return false;
  std::optional<base::Endpoint> parsed;
  // An address with a port, else a bare address; never a name.
  if (auto hp = base::SplitHostPort(req.client); hp && !hp->host.empty()) {
    if (auto e = base::Endpoint::Parse(req.client)) parsed = *e;
  }
  if (!parsed) {
    if (auto e = base::Endpoint::FromAddress(req.client, 0)) parsed = *e;
  }
  if (!parsed) {
    plainError(w, "client must be an IP address", 400);
    return false;
  }
  ip = monitor::PlainAddress(*parsed);
  return true;
}

void Server::block(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(Monitor, w)) return;
  base::Endpoint ip;
  if (!clientAction(w, r, ip)) return;
  int n = Monitor->Block(ip);
  base::LoggerOr(Log).Warn("admin: client blocked",
                           {{"client", ip.Address()}, {"sessions_ended", n}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["sessions_ended"] = n;
  writeJSON(w, j);
}

void Server::unblock(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(Monitor, w)) return;
  base::Endpoint ip;
  if (!clientAction(w, r, ip)) return;
  bool was = Monitor->Unblock(ip);
  base::LoggerOr(Log).Info("admin: client unblocked",
                           {{"client", ip.Address()}, {"was_blocked", was}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["was_blocked"] = was;
  writeJSON(w, j);
}

}  // namespace tovanel::admin
