// The engineer's side of the musicians' mix links on one page: everyone on
// stage with what they hear and how far their link got, the room mixes that
// serve as a group's monitor with their leaders' links, a free monitor for
// someone without one (previewed, then applied as one journal entry), the
// QR code of a person's link and a sheet of cut-out cards.

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/band/cards.h"
#include "internal/band/printer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/view.h"
#include "internal/handoff/rules.h"
#include "internal/handoff/store.h"
#include "internal/phones/phone_links.h"
#include "internal/stage/errors.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/monitors/monitors.h"
#include "internal/stage/monitors/web/share.h"
#include "internal/stage/monitors/web/web.h"
#include "internal/stage/people_store.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"
#include "internal/stage/web/web.h"
#include "internal/texting/texting.h"

namespace tovanel::stage::monitors::web {

namespace {

using admin::kit::Remote;

// Room names that read as a monitor feed for people on the platform.
const re2::RE2& FeedNames() {
  // Compiled once, on first use. It matches anywhere in a name whatever the capitals, so
  // "Backstage L" counts as a feed. The word boundary after "mon" lets "Drum Mon" through but not
  // "Money".
  static const re2::RE2 re(
      "(?i)choir|pastor|pulpit|platform|stage|altar|wedge|mon\\b|monitor|band|praise|singers");
  return re;
}

void PutTime(base::Json& j, const char* key, const base::Time& t) {
  // A time that was never set is left out, so the page sees a missing key instead of a zero date.
  if (!t.IsZero()) j[key] = t;
}

// Picks the room mixes worth listing as a monitor: those whose name reads like one and those with
// an active helper link, whatever they are called. If the rooms can't be read the list is empty,
// so the rest of the page still loads.
base::Json Feeds(const Service& svc, const Context& c) {
  base::Json feeds = base::Json::array();
  auto rooms = rooms::Rooms(svc);
  if (!rooms) return feeds;
  // The links are turned into JSON once and then matched to each room by path, rather than fetched
  // again for every room.
  std::vector<base::Json> helpers;
  if (c.Handoffs) {
    for (const auto& l : c.Handoffs->Active("helper")) helpers.push_back(ViewLink(l));
  }
  for (const auto& room : rooms->Rooms) {
    base::Json links = base::Json::array();
    for (const auto& v : helpers) {
      // A link without a path reads as an empty one here instead of throwing.
      if (v.value("path", "") == room.Path) links.push_back(v);
    }
    const bool named = !room.Name.empty() && re2::RE2::PartialMatch(room.Name, FeedNames());
    // An unnamed room gets in only through a link, and is then shown by number, such as "Mix 3".
    if (!named && links.empty()) continue;
    feeds.push_back(base::Json{{"path", room.Path},
                               {"name", room.Name.empty() ? fmt::format("Mix {}", room.Num) : room.Name},
                               {"links", std::move(links)}});
  }
  return feeds;
}

// Builds on the rows from mixes::Monitors, adding to each person's row how far their link got and
// whether a phone number is known, then adds what the page needs to offer sharing.
void MonitorsView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Service* svc = stage::web::PeopleOr404(c.Stage, w);
  if (!svc) return;
  auto view = mixes::Monitors(*svc);
  if (!view) return admin::kit::Fail(w, view.error());
  const std::string bandFile = svc->File();
  base::Json rows = base::Json::array();
  for (const auto& m : view->Rows) {
    base::Json row = m;
    // Links are looked up by band file and name. An active link is still left out when the person
    // has no mix, since it would have nothing to control.
    if (auto [link, ok] = svc->People->Active(bandFile, m.Name); ok && m.HasMix) {
      row["link"] = "/m/" + link.Token;
      PutTime(row, "expires", link.Expires);
      PutTime(row, "opened", link.Opened);
      PutTime(row, "last_seen", link.LastSeen);
      PutTime(row, "last_text", link.LastText);
      if (!link.Holder.empty()) row["holder"] = link.Holder;
    }
    // Only whether there is a number goes to the page, not the number itself. Phones are kept by
    // the band's name, unlike the links, which go by its file.
    row["phone"] = !svc->People->Phone(view->Band, m.Name).empty();
    rows.push_back(std::move(row));
  }
  admin::kit::WriteJSON(w, base::Json{{"band", view->Band},
                                 {"rows", std::move(rows)},
                                 {"free", view->Free},
                                 {"feeds", Feeds(*svc, c)},
                                 {"reading", view->Reading},
                                 {"cloud", c.Links->CloudRecord()},
                                 {"public", c.Links->RelayBase()},
                                 {"texting", c.Texter ? c.Texter->Source() : "texting isn't set up"},
                                 {"texting_live", CanText(c)}});
}

// Preview only: it plans and writes nothing. Give plans again when applying, so what is sent back
// as expect is checked against the state at that moment.
void GivePlan(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto plan = GiveMonitorOn(*svc, r.Query("name"), r.Query("type"), r.Query("mix"));
  if (!plan) return admin::kit::Fail(w, plan.error());
  admin::kit::WriteJSON(w, *plan);
}

void Give(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, type, path;
  int64_t expect = 0;
  Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    // The name is the one field that must be there. The others keep their defaults, an empty
    // string or 0, when left out.
    base::ReadNeeded(j, "name", name, "say who gets the monitor");
    base::ReadField(j, "type", type);
    base::ReadField(j, "path", path);
    base::ReadField(j, "expect", expect);
  });
  if (!svc) return;
  auto [plan, entry, err] = ApplyGiveMonitor(*svc, admin::kit::ChangeContext(r), name, type, path, expect);
  // Has to come before the general error check: Fail would send the error alone, and the page
  // would lose the fresh plan it needs to show the changes again.
  if (base::Is(err, ErrStale) && plan) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info(
      "admin: monitor given",
      {{"musician", plan->Musician}, {"mix", plan->Mix}, {"path", plan->Path}, {"remote", Remote(r)}});
  base::Json out{{"ok", true}, {"plan", *plan}, {"entry", admin::kit::EntryOrNull(entry)}};
  // A warning doesn't undo anything: the monitor was given, so ok stays true beside it.
  if (!plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

// Draws an existing link and doesn't make one: someone without an active link gets a 404. The link
// is looked up before the address because LinkBase is given its token.
void QR(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::PeopleOr404(c.Stage, w);
  if (!svc) return;
  auto [link, ok] = svc->People->Active(svc->File(), r.Query("name"));
  if (!ok) return admin::kit::PlainError(w, "no link yet: make one first", 404);
  auto base = c.Links->LinkBase(r.Query("base"), link.Token);
  if (!base) {
    phones::Refusal no = phones::NoPhoneLink(base.error());
    return admin::kit::WriteJSONStatus(w, no.Status, no);
  }
  auto png = phones::PhoneQR(*base + "/m/" + link.Token, 10);
  if (!png) return admin::kit::PlainError(w, png.error().Message(), 500);
  w.Header().Set("Content-Type", "image/png");
  // The picture holds the person's link token, so it shouldn't stay in a browser cache.
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*png);
}

// A monitor kind as a card says it.
std::string CardKind(std::string_view type) {
  if (type == "iem") return "in-ears";
  if (type == "wedge") return "wedge";
  if (type == "headphones") return "headphones";
  return "";
}

}  // namespace

// Makes one card for each person who has a mix, in the order of the monitor rows. An empty names
// list means everyone, and a name that matches no one is passed over without an error, so the
// sheet can come back empty. The address in at is joined straight to "/m/", so it shouldn't end in
// a slash.
base::Result<MonitorCardSheet> MonitorCards(Service& svc, const Context& c, std::string_view at,
                                            const std::vector<std::string>& names) {
  auto view = mixes::Monitors(svc);
  if (!view) return std::unexpected(view.error());
  std::set<std::string> wanted;
  // Both sides are lowercased, so "ANNA LEE" picks the row "Anna Lee"; the set also merges
  // repeated names.
  for (const auto& n : names) wanted.insert(base::ToLowerUnicode(n));
  // Without a relay address the links work only on the local network, and each card's foot has to
  // say so.
  const std::string reach = c.Links->RelayBase().empty() ? "on the Wi-Fi here" : "on any network, cellular too";
  MonitorCardSheet sheet{.Title = view->Band + " \u00b7 monitor cards", .Cards = {}};
  for (const auto& row : view->Rows) {
    if (!row.HasMix) continue;
    if (!wanted.empty() && !wanted.contains(base::ToLowerUnicode(row.Name))) continue;
    auto [link, err] = views::PersonLink(svc, row.Name);
    // One failed link drops the whole sheet, so no one cuts out a set with a card missing
    // unnoticed.
    if (err) return std::unexpected(err);
    sheet.Cards.push_back(band::MonitorCard{
        .Name = row.Name,
        .Color = row.Color,
        .Mix = row.Mix,
        .Kind = CardKind(row.Type),
        .Holder = link.Holder,
        .URL = std::string(at) + "/m/" + link.Token,
        .Line = row.Group ? "Scan to hear yourselves: More me / Less me" : "Scan to hear yourself: More me / Less me",
        .Foot = fmt::format("Works until {}, {}", link.Expires.Local().Format("Mon 3:04 PM"), reach),
    });
  }
  return sheet;
}

namespace {

// Checks the paper and the address before building the cards, and sets the PDF headers only once
// printing has worked. Until then each failure can still be answered as an error with its own
// status.
void Cards(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::PeopleOr404(c.Stage, w);
  if (!svc) return;
  std::string paper, page;
  std::vector<std::string> names;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "paper", paper);
        base::ReadField(j, "base", page);
        base::ReadField(j, "names", names);
      })) {
    return;
  }
  if (base::Error bad = band::PaperError(paper)) return admin::kit::Fail(w, bad);
  // No token is passed here, unlike for the QR code, because one address serves every card on the
  // sheet.
  auto base = c.Links->LinkBase(page);
  if (!base) {
    phones::Refusal no = phones::NoPhoneLink(base.error());
    return admin::kit::WriteJSONStatus(w, no.Status, no);
  }
  auto sheet = MonitorCards(*svc, c, *base, names);
  if (!sheet) return admin::kit::Fail(w, sheet.error());
  auto pdf = band::PrintMonitorCards(sheet->Title, sheet->Cards, band::PrintOptions{.Paper = paper});
  if (!pdf) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", pdf.error().Message()}});
  base::LoggerOr(c.Log).Info("admin: monitor cards printed",
                               {{"cards", static_cast<int64_t>(sheet->Cards.size())}, {"remote", Remote(r)}});
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "application/pdf");
  h.Set("Content-Disposition", "inline; filename=\"monitor cards.pdf\"");
  h.Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*pdf);
}

}  // namespace

// The null check comes first, so Source() isn't called without a sender. After that only the
// prefix counts: "mock: the outbox" gives false, while any other wording is taken as reaching
// phones.
bool CanText(const Context& c) { return c.Texter && !c.Texter->Source().starts_with("mock"); }

admin::kit::RouteGroup MonitorShareRoutes(Context c) {
  // The context is moved into the returned function, so the route group can be kept and registered
  // after the caller's copy is gone.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/stage/people/monitors", mark::kNone, MonitorsView);
    on("GET /api/stage/people/give", mark::kNone, GivePlan);
    on("POST /api/stage/people/give", mark::kConsole, Give);
    on("GET /api/stage/people/qr", mark::kSecret, QR);
    on("POST /api/stage/people/cards", mark::kConsole, Cards);
  };
}

}  // namespace tovanel::stage::monitors::web
