#include <nlohmann/json.hpp>

#include "internal/admin/banners.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "tovanel_version.h"

namespace tovanel::admin {

namespace {

// Less than this left, and a save of the smallest store no longer fits.
constexpr int64_t kDiskFullBelow = int64_t{1} << 20;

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

void Server::Impl::Health(httpd::ResponseWriter& w, httpd::Request&) {
  monitor::Console c;
  if (srv_.Monitor) c = srv_.Monitor->Status().Console;
  base::Json console = base::Json::object();
  if (!c.Name.empty()) console["name"] = c.Name;
  if (!c.Model.empty()) console["model"] = c.Model;
  console["host"] = c.Host;
  console["reachable"] = c.Reachable;
  console["last_check"] = c.LastCheck;
  // Why it can't be reached and what to look at, for whoever polls this
  // while the engine waits for the console.
  if (!c.Reachable && !c.Error.empty()) console["error"] = c.Error;
  base::Json j = base::Json::object();
  j["console"] = std::move(console);
  j["version"] = build::kVersion;
  if (auto banner = srv_.Banners ? srv_.Banners->VirtualBanner() : std::nullopt) {
    j["virtual"] = {{"name", banner->Name}, {"real", banner->Real}};
  }
  // What the engine can't do while it runs on (apps can't discover it...).
  if (srv_.Monitor) {
    if (std::vector<std::string> problems = srv_.Monitor->Problems(); !problems.empty()) j["warnings"] = problems;
  }
  // A full disk is what every save then fails with: the app polling this
  // says so before anyone's save is refused.
  base::Result<int64_t> free = std::unexpected(base::Error{});
  if (srv_.DiskFree) free = srv_.DiskFree();
  if (free) {
    const bool full = *free < kDiskFullBelow;
    base::Json disk{{"free_mb", *free >> 20}, {"full", full}};
    if (full) disk["message"] = std::string(base::kDiskFullText);
    j["disk"] = std::move(disk);
  }
  kit::WriteJSON(w, j);
}

void Server::Impl::Status(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(srv_.Monitor, w)) return;
  kit::WriteJSON(w, srv_.Monitor->Status());
}

void Server::Impl::History(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(srv_.Monitor, w)) return;
  kit::WriteJSON(w, srv_.Monitor->History());
}

void Server::Impl::HistoryJSONL(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(srv_.Monitor, w)) return;
  WriteLines(w, "tovanel-sessions.jsonl", srv_.Monitor->History());
}

void Server::Impl::OSCMessages(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(srv_.Monitor, w)) return;
  kit::WriteJSON(w, srv_.Monitor->OSCMessages());
}

void Server::Impl::OSCJSONL(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoMonitor(srv_.Monitor, w)) return;
  WriteLines(w, "tovanel-osc.jsonl", srv_.Monitor->OSCMessages().value_or(std::vector<monitor::OSCMessage>{}));
}

void Server::Impl::Disconnect(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(srv_.Monitor, w)) return;
  DisconnectRequest req;
  if (!kit::Decode(w, r, req)) return;
  if (!srv_.Monitor->Disconnect(req.listener, req.id)) {
    kit::PlainError(w, "no such open session", 404);
    return;
  }
  Log().Info("admin: session disconnected",
             {{"listener", req.listener}, {"session", req.id}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, base::Json{{"ok", true}});
}

bool Server::Impl::ClientAction(httpd::ResponseWriter& w, httpd::Request& r, base::Endpoint& ip) {
  ClientRequest req;
  if (!kit::Decode(w, r, req)) return false;
  std::optional<base::Endpoint> parsed;
  // An address with a port, else a bare address; never a name.
  if (auto hp = base::SplitHostPort(req.client); hp && !hp->host.empty()) {
    if (auto e = base::Endpoint::Parse(req.client)) parsed = *e;
  }
  if (!parsed) {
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

void Server::Impl::Block(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(srv_.Monitor, w)) return;
  base::Endpoint ip;
  if (!ClientAction(w, r, ip)) return;
  int n = srv_.Monitor->Block(ip);
  Log().Warn("admin: client blocked", {{"client", ip.Address()}, {"sessions_ended", n}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["sessions_ended"] = n;
  kit::WriteJSON(w, j);
}

void Server::Impl::Unblock(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoMonitor(srv_.Monitor, w)) return;
  base::Endpoint ip;
  if (!ClientAction(w, r, ip)) return;
  bool was = srv_.Monitor->Unblock(ip);
  Log().Info("admin: client unblocked",
             {{"client", ip.Address()}, {"was_blocked", was}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["was_blocked"] = was;
  kit::WriteJSON(w, j);
}

}  // namespace tovanel::admin
