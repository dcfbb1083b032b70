// The show-load preview: what loading another console's backup (or a
// virtual console's show) onto the live console would change, grouped by
// area of the console with a few examples in words. Loading itself is the
// backups page's restore with the person's confirmation of the live console.
// The table of area titles is fixed; the examples are the change lines' own
// words, which Recent changes and the undo lines use too.

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/assistant/service.h"
#include "internal/assistant/vocabulary.h"
#include "internal/console/backups.h"
#include "internal/console/web/internal.h"
#include "internal/console/web/web.h"

namespace tovanel::console::web {

namespace {

// Area key and title, in listing order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAreas{{
    {"channels", "Channels"},
    {"buses", "Buses (groups and monitor mixes)"},
    {"mains", "Mains"},
    {"monitors", "Monitor mixes and room feeds"},
    {"fx", "Effects"},
    {"routing", "Routing: inputs, outputs, sends and patching"},
    {"dca", "DCAs and mute groups"},
    {"other", "Everything else"},
}};

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ^/(io/|(ch|aux|bus|mtx|main)/\d+/(in/conn/|send/|main/))
bool Routing(std::string_view path) {
  if (path.starts_with("/io/")) return true;
  for (std::string_view strip : {"/ch/", "/aux/", "/bus/", "/mtx/", "/main/"}) {
    if (!path.starts_with(strip)) continue;
    std::string_view rest = path.substr(strip.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !AllDigits(rest.substr(0, slash))) return false;
    rest.remove_prefix(slash + 1);
    return rest.starts_with("in/conn/") || rest.starts_with("send/") || rest.starts_with("main/");
  }
  return false;
}

// A title in the middle of a line: its first letter lowered, unless it
// starts a word in capitals ("EQ", "48V").
std::string Lowered(std::string s) {
  if (s.size() > 1 && std::isupper(static_cast<unsigned char>(s[0])) &&
      !std::isupper(static_cast<unsigned char>(s[1])) && !std::isdigit(static_cast<unsigned char>(s[1]))) {
    s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  }
  return s;
}

osc::Value Stored(const std::variant<double, std::string>& v) {
  if (const double* n = std::get_if<double>(&v)) return *n;
  return std::get<std::string>(v);
}

}  // namespace

const std::vector<std::string>& AreaOrder() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> out;
    for (const auto& [key, title] : kAreas) out.emplace_back(key);
    return out;
  }();
  return order;
}

std::string AreaOf(std::string_view path) {
  if (Routing(path)) return "routing";
  if (path.starts_with("/ch/") || path.starts_with("/aux/")) return "channels";
  if (path.starts_with("/bus/")) return "buses";
  if (path.starts_with("/main/")) return "mains";
  if (path.starts_with("/mtx/")) return "monitors";
  if (path.starts_with("/fx/")) return "fx";
  if (path.starts_with("/dca/") || path.starts_with("/mgrp/")) return "dca";
  return "other";
}

std::string AreaTitle(std::string_view key) {
  for (const auto& [k, title] : kAreas) {
    if (k == key) return std::string(title);
  }
  return "";
}

std::string SocketGroupWords(std::string_view code) { return std::string(assistant::SocketGroupWord(code)); }

std::string SocketWords(std::string_view path) { return assistant::SocketName(path); }

std::string ExampleWords(const assistant::Service& words, const Difference& d) {
  // What loading does: from what the console holds to the backup's.
  const osc::Value backup = Stored(d.Backup);
  if (std::string socket = SocketWords(d.Path); !socket.empty()) {
    return socket + ", " + Lowered(words.ChangeWords(d.Path, d.Now, backup));
  }
  return words.ChangeLine(d.Path, d.Now, backup);
}

namespace {

void ShowLoadView(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Backups) return admin::kit::PlainError(w, detail::kNeedsBackups, 404);
  const std::string id(r.Query("id"));
  auto c = detail::Differences(p, id);
  if (!c) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", c.error().Message()}});
  // The change lines' words, labels read from the live console; without
  // the stage's service, from the state cache alone.
  assistant::Service bare;
  bare.Cache = p.State;
  const assistant::Service* words = p.Stage && p.Stage->Assistant ? p.Stage->Assistant.get() : &bare;
  std::map<std::string, base::Json> areas;
  std::vector<std::string> paths;
  for (const detail::Difference& d : c->Differences) {
    paths.push_back(d.Path);
    const std::string key = AreaOf(d.Path);
    auto [it, made] = areas.try_emplace(key);
    base::Json& area = it->second;
    if (made) {
      area = base::Json{{"id", key}, {"title", AreaTitle(key)}, {"count", 0}, {"examples", base::Json::array()}};
    }
    area["count"] = area["count"].get<int64_t>() + 1;
    if (area["examples"].size() < 4) area["examples"].push_back(ExampleWords(*words, d));
  }
  base::Json listed = base::Json::array();
  for (const std::string& key : AreaOrder()) {
    if (auto it = areas.find(key); it != areas.end()) listed.push_back(std::move(it->second));
  }
  const detail::LiveConsole live = detail::LiveConsoleOf(p);
  base::Json out{{"id", id},     {"name", c->Name},    {"total", c->Differences.size()}, {"compared", c->Compared},
                 {"loud", LoudCount(paths)}, {"areas", std::move(listed)}, {"live", live}};
  if (auto info = p.Backups->Info(id)) {
    out["console"] = info->Console;
    out["console_name"] = ConsoleName(info->Console);
    out["this_console"] = !live.Identity.empty() && live.Identity == info->Console;
  }
  admin::kit::WriteJSON(w, out);
}

// Puts the previewed show on the live console. The console it goes on is
// named in the request, so a show is never loaded onto a console the
// preview didn't name.
void ShowLoadApply(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Backups) return admin::kit::PlainError(w, detail::kNeedsBackups, 404);
  std::string id, confirm;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "confirm_console", confirm);
      })) {
    return;
  }
  if (id.empty()) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", "say which backup's show to load (id)"}});
  if (confirm.empty()) {
    return admin::kit::WriteJSONStatus(
        w, 422, base::Json{{"error", "say which console the show goes on (confirm_console, the live console's identity)"}});
  }
  detail::Restore(p, w, r, id, confirm);
}

}  // namespace

void RouteShowLoad(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  detail::On(t, c, "GET /api/backups/load", mark::kAnyPhone, ShowLoadView);
  detail::On(t, c, "POST /api/backups/load", mark::kNone, ShowLoadApply);
}

}  // namespace tovanel::console::web
