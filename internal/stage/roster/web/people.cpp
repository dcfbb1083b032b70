// The sound tech's side of the musicians' mix links: everyone on stage with
// their number and link, storing numbers, making, replacing, naming and
// revoking links, texting links, the outbox of texts sent, and musicians
// looked up on the cloud service or invited to it.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/view.h"
#include "internal/config/config.h"
#include "internal/phones/phone_links.h"
#include "internal/profile/profile.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/views/mix.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/web.h"
#include "internal/texting/texting.h"

namespace tovanel::stage::roster::web {

namespace {

using admin::kit::Remote;

constexpr int kOutboxSize = 20;

void ListPeople(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::PeopleOr404(p.Stage, w);
  if (!svc) return;
  auto view = views::ViewOf(*svc);
  if (!view) return admin::kit::Fail(w, view.error());

  struct Person {
    std::string Name, Role;
    bool HasMix = false;
  };
  std::vector<Person> people;
  for (const auto& m : view->Musicians) {
    people.push_back({m.Name, m.Role, m.Monitor && views::OwnMixPath(m.Monitor->Path)});
  }
  if (auto file = svc->Load(); file && file->Tech) {
    people.push_back({file->Tech->Name, "sound tech", views::HasOwnMix(*file->Tech)});
  }
  const std::string bandFile = svc->File();
  base::Json list = base::Json::array();
  for (const auto& person : people) {
    base::Json j{{"name", person.Name},
                 {"role", person.Role},
                 {"has_mix", person.HasMix},
                 {"phone", svc->People->Phone(view->Band, person.Name)}};
    for (const auto& m : view->Musicians) {
      if (m.Name != person.Name) continue;
      if (!m.Color.empty()) j["color"] = m.Color;
      break;
    }
    if (auto [link, ok] = svc->People->Active(bandFile, person.Name); ok) {
      j["link"] = "/m/" + link.Token;
      j["expires"] = link.Expires;
      if (!link.LastText.IsZero()) j["last_text"] = link.LastText;
    }
    list.push_back(std::move(j));
  }
  admin::kit::WriteJSON(w, base::Json{{"band", view->Band},
                                 {"people", std::move(list)},
                                 {"texting", p.Texter ? p.Texter->Source() : "texting isn't set up"},
                                 {"cloud", p.Links->CloudRecord()}});
}

void Phone(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::PeopleOr404(p.Stage, w);
  if (!svc) return;
  std::string name, typed;
  // A name alone would read as no number and wipe the one kept; null or ""
  // takes it off.
  if (!admin::kit::DecodeFields(w, r, {"phone"}, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "phone", typed);
      })) {
    return;
  }
  // The refusal quotes the number as it was typed, blanks and all.
  auto number = texting::Normalize(typed);
  if (!number) return admin::kit::Fail(w, texting::NotMobile(typed));
  if (auto err = views::SetPersonPhone(*svc, name, *number)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"phone", *number}});
}

void Link(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::PeopleOr404(p.Stage, w);
  if (!svc) return;
  std::string name;
  bool renew = false;
  std::optional<std::string> holder;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadNeeded(j, "name", name, "say which musician the link is for");
        base::ReadField(j, "new", renew);
        if (auto it = j.find("holder"); it != j.end() && !it->is_null()) holder = it->get<std::string>();
      })) {
    return;
  }
  stage::MixLink link;
  base::Error err;
  if (renew) {
    if (auto mix = views::PersonMix(*svc, name); !mix) return admin::kit::Fail(w, mix.error());
    std::tie(link, err) = svc->People->Renew(svc->File(), name);
  } else {
    std::tie(link, err) = views::PersonLink(*svc, name);
  }
  if (!err && holder) {
    err = svc->People->SetHolder(link.Token, *holder);
    if (!err) {
      auto again = svc->People->Lookup(link.Token);
      if (again) link = *again;
      else err = again.error();
    }
  }
  if (err) return admin::kit::Fail(w, err);
  if (renew) base::LoggerOr(p.Log).Info("admin: mix link replaced", {{"player", name}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(
      w, base::Json{{"ok", true}, {"link", "/m/" + link.Token}, {"expires", link.Expires}, {"holder", link.Holder}});
}

// Every link of the person for the band file in use goes; those tokens are
// gone from then on.
void Revoke(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::PeopleOr404(p.Stage, w);
  if (!svc) return;
  std::string name;
  if (!admin::kit::DecodeWith(
          w, r, [&](const base::Json& j) { base::ReadNeeded(j, "name", name, "say whose link to take back"); }))
    return;
  // The store reads an empty name as every person of the band file: from
  // this route it can only be a page's slip, so it takes nobody's link.
  if (base::TrimSpace(name).empty()) {
    return admin::kit::Fail(w, base::NewError("no musician named " + base::Quote(name) + " in the band file"));
  }
  if (auto err = svc->People->Revoke(svc->File(), name)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Outbox(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (!p.Texter) return admin::kit::WriteJSON(w, base::Json{{"messages", base::Json::array()}});
  auto got = p.Texter->Outbox(kOutboxSize);
  if (!got) return admin::kit::Fail(w, got.error());
  base::Json messages = base::Json::array();
  for (const auto& m : *got) messages.push_back(m);
  admin::kit::WriteJSON(w, base::Json{{"messages", std::move(messages)}, {"source", p.Texter->Source()}});
}

// The first word of a name, to greet them by.
std::string FirstWord(std::string_view name) {
  std::string_view s = base::TrimSpaceUnicode(name);
  size_t end = 0;
  while (end < s.size()) {
    base::Rune r = base::DecodeRune(s.substr(end));
    if (base::IsSpace(r.r)) break;
    end += r.len;
  }
  return std::string(s.substr(0, end));
}

// Texts each person named their mix link. One person's failure is that
// person's result; the texts sent before it stay sent.
void Text(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::PeopleOr404(p.Stage, w);
  if (!svc) return;
  std::vector<std::string> names;
  std::string page;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "names", names);
        base::ReadField(j, "base", page);
      })) {
    return;
  }
  if (!p.Texter) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "texting isn't set up"}});
  auto base = p.Links->LinkBase(page);
  if (!base) {
    phones::Refusal no = phones::NoPhoneLink(base.error());
    return admin::kit::WriteJSONStatus(w, no.Status, no);
  }
  auto view = views::ViewOf(*svc);
  if (!view) return admin::kit::Fail(w, view.error());
  // Off the relay, a link opens only from the venue's own network.
  const std::string where = p.Links->RelayBase().empty() ? "on the venue Wi-Fi, " : "";

  base::Json results = base::Json::array();
  for (const auto& name : names) {
    base::Json result{{"name", name}};
    std::string phone = svc->People->Phone(view->Band, name);
    // The link is made (or kept) even for someone without a number, so it
    // is there once the number is.
    auto [link, err] = views::PersonLink(*svc, name);
    if (phone.empty()) {
      result["error"] = texting::ErrNoNumber.Message();
    } else if (err) {
      result["error"] = err.Message();
    } else {
      std::string body = fmt::format(
          "Tovanel: hi {}, here's your monitor mix for {}. Tap to turn things up or down in your ears: {}/m/{} "
          "({}until {})",
          FirstWord(name), view->Band, *base, link.Token, where, link.Expires.Local().Format("3:04 PM"));
      auto receipt = p.Texter->Send(r.Stop(), texting::Message{.To = phone, .Name = name, .Body = std::move(body)});
      if (!receipt) {
        result["error"] = receipt.error().Message();
      } else {
        result["receipt"] = *receipt;
        svc->People->Texted(link.Token);
      }
    }
    results.push_back(std::move(result));
  }
  base::LoggerOr(p.Log).Info("admin: mix links texted",
                             {{"players", names.size()}, {"via", p.Texter->Source()}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"results", std::move(results)}});
}

const base::Error& NotAMobileNumber() {
  static const base::Error err = base::NewError("that doesn't look like a mobile number");
  return err;
}

// A musician's profile on the cloud service, found by their mobile number,
// with the chosen rig as a player for the band file.
void Musician(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Links->Cloud) {
    const std::string web(config::kCloudWebDomain);
    return admin::kit::WriteJSONStatus(
        w, 503,
        base::Json{{"error", "musician profiles come from " + web +
                                 ", and Tovanel isn't connected to it yet: add this computer's key in Settings → " +
                                 web}});
  }
  auto number = texting::Normalize(r.Query("phone"));
  if (!number || number->empty()) {
    return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", NotAMobileNumber().Message()}});
  }
  auto bytes = p.Links->Cloud->Lookup(r.Stop(), *number);
  if (!bytes) {
    return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", bytes.error().Message()}, {"phone", *number}});
  }
  auto found = base::DecodeJSON<profile::Profile>(*bytes);
  if (!found) {
    return admin::kit::WriteJSONStatus(w, 502, base::Json{{"error", "the cloud service sent a profile Tovanel can't read"}});
  }
  auto player = found->Player(r.Query("rig"));
  if (!player) return admin::kit::Fail(w, player.error());
  player->Phone = *number;
  cloud::ClientStatus st = p.Links->Cloud->Status();
  admin::kit::WriteJSON(
      w, base::Json{
             {"profile", *found}, {"player", *player}, {"photos_from", st.Connected ? st.PublicURL : std::string()}});
}

constexpr size_t kMaxInviteBand = 60;

// Texts a musician without a profile an invitation to make one; the link
// in it is the relay's, so it needs the cloud link up.
void Invite(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string typed, band;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "phone", typed);
        base::ReadField(j, "band", band);
      })) {
    return;
  }
  auto number = texting::Normalize(typed);
  if (!number || number->empty()) {
    return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", NotAMobileNumber().Message()}});
  }
  std::string relay = p.Links->RelayBase();
  if (!p.Texter || relay.empty()) {
    return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", "invites need the cloud service connected"}});
  }
  // A character split by the cut is sent as U+FFFD, never as a broken byte.
  std::string words = base::ToValidUTF8(base::TrimSpaceUnicode(band).substr(0, kMaxInviteBand));
  if (words.empty()) words = "A band";
  std::string body = fmt::format(
      "Tovanel: {} is setting up for a gig and would love your rig details. Make your free Rigfolio (your rig, once, "
      "for every band): {}/join Reply STOP to opt out, HELP for help.",
      words, relay);
  auto receipt = p.Texter->Send(r.Stop(), texting::Message{.To = *number, .Name = "", .Body = std::move(body)});
  if (!receipt) return admin::kit::Fail(w, receipt.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"receipt", *receipt}});
}

}  // namespace

void RoutePeople(Handlers& on) {
  on("GET /api/stage/people", mark::kSecret, ListPeople);
  on("POST /api/stage/people/phone", mark::kConsole, Phone);
  on("POST /api/stage/people/link", mark::kLiveLinks | mark::kSecret, Link);
  on("POST /api/stage/people/text", mark::kConsole | mark::kLiveLinks, Text);
  on("POST /api/stage/people/revoke", mark::kNone, Revoke);
  on("GET /api/stage/outbox", mark::kNone, Outbox);
  on("GET /api/stage/musician", mark::kSecret, Musician);
  on("POST /api/stage/musician/invite", mark::kLiveLinks | mark::kSecret, Invite);
}

}  // namespace tovanel::stage::roster::web
