// The virtual-console page's routes: the stored virtual consoles, making
// them (a copy of the live console, from a backup, blank), renaming,
// duplicating, deleting and saving them as backups, and switching the engine
// to one and back (a restart of the run). The manager does the work and
// says what went wrong in its own sentences; these handlers check ids,
// the show mode and the body, and log who did what.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/console/backups.h"
#include "internal/discovery/discovery.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/web/web.h"
#include "internal/virtualwing/manager.h"
#include "internal/virtualwing/web/web.h"

namespace tovanel::virtualwing::web {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoManager = "Virtual WINGs need the assistant's undo history turned on";

struct VirtualBody {
  std::string From, ID, Name, Backup, Model;
  std::optional<virtualwing::Devices> Devices;
  bool Confirm = false;  // a switch's cut-offs were read out
};

using VirtualHandler = void (*)(const Context&, virtualwing::Manager&, httpd::ResponseWriter&,
                                httpd::Request&);

void VirtualFail(httpd::ResponseWriter& w, const base::Error& err) {
  int status = 422;
  if (base::Is(err, virtualwing::ErrNoSuchWing)) status = 404;
  if (base::Is(err, virtualwing::ErrSwitching)) status = 409;
  admin::kit::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}});
}

// An id names a folder of the store: anything but a bare id is no virtual
// console at all, refused before any path is made from it.
bool BadVirtualID(httpd::ResponseWriter& w, const std::string& id) {
  if (virtualwing::IsID(id)) return false;
  if (id.empty()) {
    admin::kit::RefuseField(w, "id", "say which virtual WING");
    return true;
  }
  VirtualFail(w, base::WrapMessage(fmt::format("{}: {}", virtualwing::ErrNoSuchWing.Message(), base::Quote(id)),
                                   virtualwing::ErrNoSuchWing));
  return true;
}

bool ReadVirtualAsk(httpd::ResponseWriter& w, httpd::Request& r, VirtualBody& a) {
  return admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
    base::ReadField(j, "from", a.From);
    base::ReadField(j, "id", a.ID);
    base::ReadField(j, "name", a.Name);
    base::ReadField(j, "backup", a.Backup);
    base::ReadField(j, "model", a.Model);
    base::ReadField(j, "confirm", a.Confirm);
    if (auto it = j.find("devices"); it != j.end() && !it->is_null()) a.Devices = it->get<virtualwing::Devices>();
  });
}

// The stored name for the log; "" for an id the store lacks.
std::string VirtualNameOf(virtualwing::Manager& m, const std::string& id) {
  auto w = m.Store->Get(id);
  return w ? w->Name : std::string();
}

void VirtualDone(const Context& c, httpd::Request& r, std::string_view action, const std::string& id,
          const std::string& name) {
  base::LoggerOr(c.Log).Info("admin: virtual WING",
                               {{"action", action}, {"id", id}, {"name", name}, {"remote", admin::kit::Remote(r)}});
}

// A stored console's record after a change of the manager's, answered and
// logged, or the change's failure.
void VirtualChanged(const Context& c, httpd::ResponseWriter& w, httpd::Request& r, std::string_view action,
             const base::Result<virtualwing::Wing>& wing) {
  if (!wing) return VirtualFail(w, wing.error());
  VirtualDone(c, r, action, wing->ID, wing->Name);
  admin::kit::WriteJSON(w, *wing);
}

void VirtualNew(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                httpd::Request& r) {
  VirtualBody a;
  if (!ReadVirtualAsk(w, r, a)) return;
  if (a.From == "live") {
    if (base::Error err = m.CopyLive(a.Name)) return VirtualFail(w, err);
    VirtualDone(c, r, "copy live", "", std::string(base::TrimSpace(a.Name)));
    return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"build", m.Status().Build}});
  }
  if (a.From == "backup") {
    auto [wing, err] = m.FromBackup(a.Name, a.Backup, a.Model, a.Devices);
    if (!wing) return VirtualFail(w, err);
    VirtualDone(c, r, "from backup", wing->ID, wing->Name);
    base::Json out = *wing;
    // The console was made; only the setup that travels with the backup
    // didn't come along.
    if (err) out["error"] = err.Message();
    return admin::kit::WriteJSON(w, out);
  }
  if (a.From == "blank") {
    return VirtualChanged(c, w, r, "blank", m.Blank(a.Name, a.Model, a.Devices.value_or(virtualwing::Devices{})));
  }
  admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", R"(from is "live", "backup" or "blank")"}});
}

void VirtualRename(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                   httpd::Request& r) {
  VirtualBody a;
  if (ReadVirtualAsk(w, r, a) && !BadVirtualID(w, a.ID)) VirtualChanged(c, w, r, "rename", m.Rename(a.ID, a.Name));
}

void VirtualDuplicate(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                      httpd::Request& r) {
  VirtualBody a;
  if (ReadVirtualAsk(w, r, a) && !BadVirtualID(w, a.ID)) VirtualChanged(c, w, r, "duplicate", m.Duplicate(a.ID, a.Name));
}

void VirtualDelete(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                   httpd::Request& r) {
  VirtualBody a;
  if (!ReadVirtualAsk(w, r, a) || BadVirtualID(w, a.ID)) return;
  std::string name = VirtualNameOf(m, a.ID);
  if (base::Error err = m.Delete(a.ID)) return VirtualFail(w, err);
  VirtualDone(c, r, "delete", a.ID, name);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void VirtualBackup(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                   httpd::Request& r) {
  VirtualBody a;
  if (!ReadVirtualAsk(w, r, a) || BadVirtualID(w, a.ID)) return;
  // Not the request's stop: a browser that goes away doesn't leave half a
  // backup, and a console that stops answering ends it after 2 minutes.
  std::stop_source stop;
  std::jthread timer([&stop](std::stop_token st) {
    if (base::SleepFor(st, 2min)) stop.request_stop();
  });
  auto info = m.SaveAsBackup(stop.get_token(), a.ID, a.Name);
  timer.request_stop();
  if (!info) return VirtualFail(w, info.error());
  VirtualDone(c, r, "backup", a.ID, info->Name);
  admin::kit::WriteJSON(w, base::Json::parse(info->ToJSON()));
}

void VirtualForget(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                   httpd::Request& r) {
  auto [p, found] = m.Store->Previous();
  if (base::Error err = m.Store->ClearPrevious()) return VirtualFail(w, err);
  VirtualDone(c, r, "forget previous", found ? p.ID : "", "");
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// Switching ends the run: the answer is written and sent first, and the
// server's graceful stop lets it reach the page.
void VirtualRestarting(httpd::ResponseWriter& w) {
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"restarting", true}});
  (void)w.Flush();
}

void VirtualSwitch(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                   httpd::Request& r) {
  VirtualBody a;
  if (!ReadVirtualAsk(w, r, a) || BadVirtualID(w, a.ID)) return;
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  if (!a.Confirm && c.CutOffNow && admin::kit::AskCutOff(w, c.CutOffNow())) return;
  std::string name = VirtualNameOf(m, a.ID);
  if (base::Error err = m.SwitchTo(a.ID)) return VirtualFail(w, err);
  VirtualDone(c, r, "switch", a.ID, name);
  VirtualRestarting(w);
}

void VirtualBack(const Context& c, virtualwing::Manager& m, httpd::ResponseWriter& w,
                 httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  bool confirm = false;
  if (!admin::kit::ReadConfirm(w, r, confirm)) return;
  // On the real console already nothing restarts, so nobody is asked about
  // being cut off: the manager says where Tovanel is.
  if (m.IsVirtual() && !confirm && c.CutOffNow && admin::kit::AskCutOff(w, c.CutOffNow())) return;
  std::string id = m.Active ? m.Active->Wing.ID : "";
  std::string name = m.Active ? m.Active->Wing.Name : "";
  if (base::Error err = m.SwitchBack()) {
    if (base::Is(err, virtualwing::ErrOnTheRealConsole)) {
      return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"restarting", false}, {"message", err.Message()}});
    }
    return VirtualFail(w, err);
  }
  VirtualDone(c, r, "back", id, name);
  VirtualRestarting(w);
}

void VirtualStartup(const Context& c, httpd::ResponseWriter& w) {
  base::Json j{{"pending", false}};
  std::optional<virtualwing::Answer> asked = c.Asked ? c.Asked() : std::nullopt;
  if (asked) {
    j["stay"] = asked->Stay;
    j["default"] = asked->Default;
    if (!asked->Who.empty()) j["who"] = asked->Who;
  }
  admin::kit::WriteJSON(w, j);
}

// Whether the real console answers now. On a virtual console the engine's
// link goes to the simulator, so the real console is asked who it is; on the
// real console the session monitor's last probe says it.
void VirtualConnected(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  base::Json j{{"connected", false}, {"name", ""}, {"model", ""}, {"host", c.RealHost}};
  if (c.Virtual && c.Virtual->IsVirtual()) {
    if (!c.RealHost.empty()) {
      if (auto id = discovery::QueryConsole(r.Stop(), c.RealHost, c.DiscoveryPort, 1s)) {
        j["connected"] = true;
        j["name"] = id->Name;
        j["model"] = id->Model;
      }
    }
    return admin::kit::WriteJSON(w, j);
  }
  if (c.Monitor) {
    monitor::Console now = c.Monitor->Status().Console;
    j = base::Json{{"connected", now.Reachable}, {"name", now.Name}, {"model", now.Model}, {"host", now.Host}};
  }
  admin::kit::WriteJSON(w, j);
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [s = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    t.Handle("GET /api/virtual", mark::kAnyPhone, [s](httpd::ResponseWriter& w, httpd::Request&) {
      admin::kit::WriteJSON(w, virtualwing::StatusOf(s->Virtual.get()));
    });
    t.Handle("GET /api/virtual/startup", mark::kAnyPhone, [s](httpd::ResponseWriter& w, httpd::Request&) { VirtualStartup(*s, w); });
    t.Handle("GET /api/virtual/connected", mark::kAnyPhone,
             [s](httpd::ResponseWriter& w, httpd::Request& r) { VirtualConnected(*s, w, r); });
    auto on = [&](const char* pattern, httpd::Marks marks, VirtualHandler h) {
      t.Handle(pattern, marks, [s, h](httpd::ResponseWriter& w, httpd::Request& r) {
        std::shared_ptr<virtualwing::Manager> m = s->Virtual;
        if (!m || !m->Store) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoManager}});
        h(*s, *m, w, r);
      });
    };
    on("POST /api/virtual/new", mark::kOperator, VirtualNew);
    on("POST /api/virtual/rename", mark::kOperator, VirtualRename);
    on("POST /api/virtual/duplicate", mark::kOperator, VirtualDuplicate);
    on("POST /api/virtual/delete", mark::kOperator, VirtualDelete);
    on("POST /api/virtual/backup", mark::kOperator, VirtualBackup);
    on("POST /api/virtual/previous/forget", mark::kOperator, VirtualForget);
    on("POST /api/virtual/switch", mark::kSettings, VirtualSwitch);
    on("POST /api/virtual/back", mark::kSettings, VirtualBack);
  };
}

}  // namespace tovanel::virtualwing::web
