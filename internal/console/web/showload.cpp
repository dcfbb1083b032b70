// The show-load preview: what loading another console's backup (or a
// virtual console's show) onto the live console would change, grouped by
// area of the console with a few examples in words. Loading itself is the
// backups page's restore with the person's confirmation of the live console.
// The tables of area titles and socket-group words are fixed.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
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

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSocketGroups{{
    {"LCL", "console"},
    {"A", "AES50 A"},
    {"B", "AES50 B"},
    {"C", "AES50 C"},
    {"AUX", "aux"},
    {"USB", "USB"},
    {"CRD", "card"},
    {"MOD", "module"},
    {"PLAY", "player"},
    {"AES", "AES/EBU"},
    {"USR", "user"},
    {"OSC", "oscillator"},
    {"SC", "StageConnect"},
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

std::string Capitalized(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string ValueWords(const base::Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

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

std::string SocketGroupWords(std::string_view code) {
  for (const auto& [c, words] : kSocketGroups) {
    if (c == code) return std::string(words);
  }
  return "";
}

std::string SettingWords(std::string_view path, std::string_view label) {
  // ^/io/(in|out)/([A-Z]+)/(\d+)/(.+)$
  std::string_view rest = path;
  if (rest.starts_with("/io/")) {
    rest.remove_prefix(4);
    std::string_view dir;
    if (rest.starts_with("in/")) dir = "in";
    if (rest.starts_with("out/")) dir = "out";
    if (!dir.empty()) {
      rest.remove_prefix(dir.size() + 1);
      size_t a = rest.find('/');
      std::string_view code = rest.substr(0, a);
      bool upper = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
      if (upper && a != std::string_view::npos) {
        rest.remove_prefix(a + 1);
        size_t b = rest.find('/');
        std::string_view number = rest.substr(0, b);
        if (AllDigits(number) && b != std::string_view::npos && b + 1 < rest.size()) {
          std::string words = SocketGroupWords(code);
          if (words.empty()) {
            for (char c : code) words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          }
          std::string tail(rest.substr(b + 1));
          std::replace(tail.begin(), tail.end(), '/', ' ');
          return Capitalized(words) + " " + (dir == "out" ? "output" : "input") + " " + std::string(number) + ", " +
                 tail;
        }
      }
    }
  }
  return label.empty() ? std::string(path) : std::string(label);
}

namespace {

void ShowLoadView(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Backups) return admin::PlainError(w, detail::kNeedsBackups, 404);
  const std::string id(r.Query("id"));
  auto c = detail::Differences(p, id);
  if (!c) return admin::WriteJSONStatus(w, 404, base::Json{{"error", c.error().Message()}});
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
    if (area["examples"].size() < 4) {
      base::Json dj = d;
      area["examples"].push_back(SettingWords(d.Path, d.Label) + ": " + ValueWords(dj["now"]) + " \u2192 " +
                                 ValueWords(dj["backup"]));
    }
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
  admin::WriteJSON(w, out);
}

// Puts the previewed show on the live console. The console it goes on is
// named in the request, so a show is never loaded onto a console the
// preview didn't name.
void ShowLoadApply(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Backups) return admin::PlainError(w, detail::kNeedsBackups, 404);
  std::string id, confirm;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "confirm_console", confirm);
      })) {
    return;
  }
  if (id.empty()) return admin::WriteJSONStatus(w, 422, base::Json{{"error", "say which backup's show to load (id)"}});
  if (confirm.empty()) {
    return admin::WriteJSONStatus(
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
