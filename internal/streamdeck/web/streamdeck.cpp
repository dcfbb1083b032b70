// The Stream Deck routes. The page file is built fresh on every download
// from what the engine has at that moment; nothing is stored.

#include "internal/streamdeck/web/web.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"

namespace tovanel::streamdeck::web {

namespace {

// Download appends this to the message of a failed page build. It begins with a colon so that the
// two read as one sentence.
constexpr std::string_view kNoListener = ": add a listener under Settings, so the Stream Deck has somewhere to send";

// The outcome of choosing where the OSC buttons send. Listeners is the whole list, for the view to
// show. Host is the one address chosen, and it stays empty when there is none to send to.
struct Aim {
  std::vector<monitor::Listener> Listeners;
  std::string Host;
};

// The listener named by the request, else the first with an address. One
// bound to every address (0.0.0.0, ::) can't be sent to as it stands:
// Companion gets the address this request reached instead, which the
// browser's computer could reach.
Aim aimAt(const Context& p, const httpd::Request& r) {
  Aim a;
  if (p.Monitor) a.Listeners = p.Monitor->Status().Listeners;
  const std::string want = r.Query("listener");
  const monitor::Listener* chosen = nullptr;
  for (const monitor::Listener& l : a.Listeners) {
    // An empty query must not match a listener whose own name is empty, so it is ruled out before
    // the names are compared. The first of two equal names wins.
    if (!want.empty() && l.Name == want) {
      chosen = &l;
      break;
    }
  }
  // An unknown name falls back just as a missing one does. A listener that was found by name but
  // has no address does not: it stays chosen and leaves Host empty.
  if (!chosen) {
    for (const monitor::Listener& l : a.Listeners) {
      if (!l.Address.empty()) {
        chosen = &l;
        break;
      }
    }
  }
  if (!chosen || chosen->Address.empty()) return a;
  a.Host = chosen->Address;
  // Parsing serves only to recognise the unspecified address, so the port is a filler. An address
  // that doesn't parse is kept as it is written.
  auto bound = base::Endpoint::FromAddress(a.Host, 0);
  if (bound && bound->IsUnspecified()) a.Host = r.Local.IsValid() ? r.Local.Address() : std::string();
  return a;
}

// View and Download both build their options here, so the page shows the same choices that the
// file is made from.
streamdeck::Options optionsFor(const Context& p, const httpd::Request& r, const Aim& aim) {
  streamdeck::Options o;
  o.OSCHost = aim.Host;
  o.OSCPort = p.OSCPort;
  // The admin listener speaks plain HTTP only.
  o.HTTP = "http://" + std::string(r.Header.Get("Host")) + "/";
  if (p.Cues) {
    for (std::string& name : p.Cues()) {
      // The names come in a vector returned by value, so they can be moved out of it.
      if (!streamdeck::ShowMacro(name)) o.Cues.push_back(std::move(name));
    }
  }
  if (p.Leads) o.Leads = p.Leads();
  // Calling an empty std::function throws, so each source is tested before it is called.
  o.House = p.House && p.House();
  if (p.Timeline) o.Timeline = p.Timeline();
  o.GoLive = p.GoLive && p.GoLive();
  o.Tempo = p.Tempo;
  // True when there is a source for the countdown, even if nothing is planned at the moment.
  o.Countdown = static_cast<bool>(p.Next);
  return o;
}

void View(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  Aim aim = aimAt(p, r);
  streamdeck::Options o = optionsFor(p, r, aim);
  base::Json leads = base::Json::array();
  for (const streamdeck::Lead& l : o.Leads) leads.push_back({{"name", l.Name}, {"path", l.Path}});
  base::Json listeners = base::Json::array();
  for (const monitor::Listener& l : aim.Listeners) listeners.push_back(base::ToJSON(l));
  admin::kit::WriteJSON(w, base::Json{{"listeners", std::move(listeners)},
                          {"osc_host", o.OSCHost},
                          {"osc_port", o.OSCPort == 0 ? 2223 : o.OSCPort},
                          {"http", o.HTTP},
                          {"cues", o.Cues},
                          {"leads", std::move(leads)},
                          {"house", o.House},
                          {"countdown", o.Countdown},
                          {"go_live", o.GoLive},
                          {"timeline", o.Timeline},
                          {"tempo", o.Tempo}});
}

void Download(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto file = streamdeck::Page(optionsFor(p, r, aimAt(p, r)));
  // Without a usable page the answer is 422 with a JSON error, and no attachment header has been
  // set by then.
  if (!file) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", file.error().Message() + std::string(kNoListener)}});
  }
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", streamdeck::kFileName));
  // The headers must be in place before the status is written. A failed write after that can no
  // longer change the answer, so its result is dropped.
  w.WriteHeader(200);
  (void)w.Write(*file);
}

// Answers with a bare JSON string for a button to show, or with the whole record when "full" has
// any value. "?full=" with nothing after it counts as not asked.
void Countdown(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::optional<serviceplan::NextUp> next;
  if (p.Next) {
    auto got = p.Next();
    // A source that fails is reported as an error and is not passed off as an empty plan.
    if (!got) return admin::kit::Fail(w, got.error());
    next = std::move(*got);
  }
  if (!r.Query("full").empty()) {
    return admin::kit::WriteJSON(
        w, base::Json{{"next", next ? base::ToJSON(*next) : base::Json(nullptr)}, {"planned", next.has_value()}});
  }
  if (next) return admin::kit::WriteJSON(w, base::Json(next->Text));
  // With no edition source the wording is that of the standard edition.
  const std::string edition = p.Edition ? p.Edition() : std::string("standard");
  admin::kit::WriteJSON(w, base::Json(edition == "standard" ? "No show planned" : "No service planned"));
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  // The closure owns the Context, so the caller's copy need not outlive this call.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/streamdeck", mark::kNone, View);
    on("GET /api/streamdeck/companion", mark::kNone, Download);
    on("GET /api/streamdeck/countdown", mark::kNone, Countdown);
  };
}

}  // namespace tovanel::streamdeck::web
