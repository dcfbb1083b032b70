// Which gig is current for the edition the page shows, and switching the
// floorplan in use, with one undo that travels through the page. Only what
// the engine reads changes; nothing is sent to the console.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/views/view.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

// Finds the gig for an edition in its line-up, dated occasions or band file, and ties a floorplan
// to it. Use works the gig out again on the server with CurrentGig, hands it to the library with
// the floorplan, then may make that floorplan the console's default. The former state goes to the
// page as undo and UseUndo reads the same keys back, so the two must change together. GigDate
// shortens dates for labels and gives a text that isn't a date back unchanged.
std::string GigDate(std::string_view date) {
  auto t = base::Parse("2006-01-02", date);
  if (!t) return std::string(date);
  return t->Format("Mon, Jan 2");
}

namespace {

// The label is the title without the spaces around it; an empty title gives the untitled word and
// the date, such as "Show on " and then GigDate's text. The key is built from the ID, so a new
// title or date leaves it as it is.
std::optional<stage::Gig> Dated(const std::string& prefix, const Occasion& o, std::string_view untitled) {
  std::string label(base::TrimSpaceUnicode(o.Title));
  if (label.empty()) label = std::string(untitled) + " on " + GigDate(o.Date);
  return stage::Gig{.Key = prefix + o.ID, .Label = label, .Date = o.Date};
}

// The first occasion dated today or later (dates compared as text).
std::optional<Occasion> Next(const Occasions& store, const std::string& today) {
  auto all = store.View();
  if (!all) return std::nullopt;
  for (const auto& o : *all) {
    // Text order is date order because the year comes first and months and days have two digits.
    // The loop stops at the first match, which is the earliest one when View lists by date.
    if (o.Date >= today) return o;
  }
  return std::nullopt;
}

}  // namespace

// No gig is an ordinary answer: a missing source, a failed read or nothing coming up gives
// nullopt, and the callers here go on without one. An empty edition means the one in the settings.
std::optional<stage::Gig> CurrentGig(const Pages& p, const Web& web, std::string_view edition) {
  std::string ed = edition.empty() ? web.Settings->CurrentEdition() : std::string(edition);
  if (ed == "venue" || ed == "festival") {
    if (!p.Lineup) return std::nullopt;
    LineupSummary lineup = p.Lineup();
    if (lineup.Acts == 0) return std::nullopt;
    std::string date = lineup.Date;
    if (date.empty()) date = base::ClockOr(p.clock).Now().Format("2006-01-02");
    std::string words = ed == "festival" ? "The stage day on " : "The lineup on ";
    // Both editions use the prefix "night:", so one date gives one key whichever of the two is
    // shown; just the label's words differ.
    return stage::Gig{.Key = "night:" + date, .Label = words + GigDate(date), .Date = date};
  }
  if (ed == "church" || ed == "standard") {
    const Occasions& s = p.Services;
    if (!s.Now || !s.Today || !s.View) return std::nullopt;
    std::string today = s.Now().Format("2006-01-02");
    auto first = s.Today(today);
    // There are two kinds of nothing: a failed read ends here, while a good read with no occasion
    // today leaves o empty and falls to the next one.
    if (!first) return std::nullopt;
    std::optional<Occasion> o = *first;
    if (!o) o = Next(s, today);
    if (!o) return std::nullopt;
    return Dated("service:", *o, ed == "church" ? "Service" : "Show");
  }
  if (ed == "events") {
    const Occasions& e = p.Events;
    if (!e.Now || !e.View) return std::nullopt;
    auto o = Next(e, e.Now().Format("2006-01-02"));
    if (!o) return std::nullopt;
    return Dated("event:", *o, "Event");
  }
  if (ed == "theater") {
    if (!p.Stage) return std::nullopt;
    auto file = p.Stage->Load();
    if (!file || base::TrimSpaceUnicode(file->Band).empty()) return std::nullopt;
    // The band text itself is the key, so changing it makes another gig. There is no date to give.
    return stage::Gig{.Key = "show:" + file->Band, .Label = file->Band, .Date = {}};
  }
  return std::nullopt;
}

namespace detail {
namespace {

// Without a console the key is left out, and a console with no default floorplan gets no
// "floorplan" key, so a reader must take both as optional.
void ConsoleInto(base::Json& out, const std::optional<LibConsole>& c) {
  if (!c) return;
  base::Json j = base::Json::object();
  j["name"] = c->Name;
  if (!c->Floorplan.empty()) j["floorplan"] = c->Floorplan;
  out["console"] = std::move(j);
}

struct UseRequest {
  std::string ID, Edition;
  bool Preview = false;
  bool ForGig = true;  // absent counts as true
  bool DefaultNew = false;
  bool DefaultConsole = false;
};

void Use(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanService(p.Stage, w);
  if (!svc) return;
  UseRequest req;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", req.ID);
        base::ReadField(j, "edition", req.Edition);
        base::ReadField(j, "preview", req.Preview);
        base::ReadField(j, "for_gig", req.ForGig);
        base::ReadField(j, "default_new", req.DefaultNew);
        base::ReadField(j, "default_console", req.DefaultConsole);
      })) {
    return;
  }
  auto console = FindConsole(p, *svc);
  if (req.Preview) {
    // A look only, so a locked rack still answers.
    auto preview = stage::PreviewUse(*svc, req.ID);
    if (!preview) return admin::Fail(w, preview.error());
    base::Json out{{"ok", true}, {"preview", *preview}};
    if (auto gig = CurrentGig(p, web, req.Edition)) out["gig"] = *gig;
    ConsoleInto(out, console);
    return admin::WriteJSON(w, out);
  }
  if (ShowMode(svc, w)) return;

  stage::Gig gig;
  // With for_gig off, or no gig found, the library gets an empty key, label and date.
  if (req.ForGig) gig = CurrentGig(p, web, req.Edition).value_or(stage::Gig{});
  auto [state, err] = svc->Venues->Use(req.ID, gig.Key, gig.Label, gig.Date, req.DefaultNew);
  if (err) return admin::Fail(w, err);
  base::Json undo = state;
  bool consoleSet = false;
  if (req.DefaultConsole && console) {
    // These values come from the console as read before the update, so console_had is the former
    // default. It is left out when there was none; UseUndo then reads an empty text and writes
    // that back.
    undo["console"] = console->Identity;
    if (!console->Floorplan.empty()) undo["console_had"] = console->Floorplan;
    undo["console_set"] = true;
    auto [rec, cerr] = svc->Consoles->Update(console->Identity, [&](stage::ConsoleRecord& c) { c.Floorplan = req.ID; });
    if (cerr) {
      // A refused switch changes nothing: the page gets no undo to take the
      // library's half back, so it is taken back here.
      if (auto back = svc->Venues->UndoUse(state)) {
        base::LoggerOr(web.Log).Warn("admin: floorplan switch not taken back",
                                     {{"venue", req.ID}, {"error", back.Message()}, {"remote", Remote(r)}});
      }
      return admin::Fail(w, cerr);
    }
    consoleSet = true;
  }
  base::LoggerOr(web.Log).Info("admin: floorplan chosen", {{"venue", req.ID},
                                                           {"gig", gig.Key},
                                                           {"default_new", req.DefaultNew},
                                                           {"default_console", consoleSet},
                                                           {"remote", Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"undo", undo}, {"gig", gig}});
}

void UseUndo(const Pages& p, const Web& web, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = FloorplanChange(p.Stage, w);
  if (!svc) return;
  stage::UseState state;
  std::string console, consoleHad;
  bool consoleSet = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::Json undo = base::Json::object();
        base::ReadField(j, "undo", undo);
        base::ReadField(undo, "current", state.Current);
        base::ReadField(undo, "gig", state.Gig);
        base::ReadField(undo, "had", state.Had);
        base::ReadField(undo, "default", state.Default);
        base::ReadField(undo, "console", console);
        base::ReadField(undo, "console_had", consoleHad);
        base::ReadField(undo, "console_set", consoleSet);
      })) {
    return;
  }
  // The library goes back first: if it refuses, the console's default isn't touched and the page
  // gets the error.
  if (auto err = svc->Venues->UndoUse(state)) return admin::Fail(w, err);
  if (consoleSet && !console.empty() && svc->Consoles) {
    // The floorplan switch is undone either way; the console keeping the
    // new default is worth a line for whoever wonders why.
    auto [rec, err] = svc->Consoles->Update(console, [&](stage::ConsoleRecord& c) { c.Floorplan = consoleHad; });
    if (err) {
      base::LoggerOr(web.Log).Warn("admin: console's default floorplan not put back",
                                   {{"console", console}, {"error", err.Message()}, {"remote", Remote(r)}});
    }
  }
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

void RouteFloorLibUse(const std::shared_ptr<const Pages>& p, const Web& web, httpd::Router& t) {
  // The handlers share one copy of web, since they run after this call has returned and its
  // reference may be gone.
  auto s = std::make_shared<const Web>(web);
  t.Handle("POST /api/floorplans/use", [p, s](httpd::ResponseWriter& w, httpd::Request& r) { Use(*p, *s, w, r); });
  t.Handle("POST /api/floorplans/use/undo",
           [p, s](httpd::ResponseWriter& w, httpd::Request& r) { UseUndo(*p, *s, w, r); });
}

}  // namespace detail
}  // namespace tovanel::stageweb
