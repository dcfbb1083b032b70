// The sound tech's side of the musicians' mix links: everyone on stage with
// their number and link, storing numbers, making, replacing, naming and
// revoking links, and the outbox of texts sent.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/admin/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/mix.h"
#include "internal/stage/people_store.h"
#include "internal/stage/view.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"
#include "internal/texting/texting.h"

namespace tovanel::stageweb {

namespace {

using detail::Remote;

constexpr int kOutboxSize = 20;

// The people check: the stage service with its people store, or an answer.
stage::Service* PeopleCheck(const Pages& p, httpd::ResponseWriter& w) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (svc && !svc->People) {
    admin::WriteJSONStatus(w, 404,
                           base::Json{{"error", "contacts need the assistant (assistant.journal in the config)"}});
    return nullptr;
  }
  return svc;
}

// The cloud link's status as the page reads it: this engine keeps no link
// to the cloud service, so it is the record of an absent client.
base::Json NoCloud() {
  return base::Json{{"enabled", false}, {"connected", false},    {"state", ""}, {"mode", ""},
                    {"public_url", ""}, {"since", base::Time{}}, {"error", ""}, {"requests", 0}};
}

// The person's live link of the band file in use, or a new one; only for a
// person with a monitor mix.
std::pair<stage::MixLink, base::Error> LinkOf(stage::Service& svc, std::string_view name) {
  if (auto mix = svc.Mix(name); !mix) return {{}, mix.error()};
  return svc.People->Link(svc.File(), name);
}

void List(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = PeopleCheck(p, w);
  if (!svc) return;
  auto view = svc->View();
  if (!view) return admin::Fail(w, view.error());

  struct Person {
    std::string Name, Role;
    bool HasMix = false;
  };
  std::vector<Person> people;
  for (const auto& m : view->Musicians) {
    people.push_back({m.Name, m.Role, m.Monitor && base::HasPrefix(m.Monitor->Path, "/mtx/")});
  }
  if (auto file = svc->Load(); file && file->Tech) {
    people.push_back({file->Tech->Name, "sound tech", file->Tech->Hears == "mix" && !file->Tech->Path.empty()});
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
  admin::WriteJSON(w, base::Json{{"band", view->Band},
                                 {"people", std::move(list)},
                                 {"texting", p.Texter ? p.Texter->Source() : "texting isn't set up"},
                                 {"cloud", NoCloud()}});
}

void Phone(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = PeopleCheck(p, w);
  if (!svc) return;
  std::string name, typed;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "phone", typed);
      })) {
    return;
  }
  // The refusal quotes the number as it was typed, blanks and all.
  auto number = texting::Normalize(typed);
  if (!number) return admin::Fail(w, texting::NotMobile(typed));
  auto view = svc->View();
  if (!view) return admin::Fail(w, view.error());
  if (auto err = svc->People->SetPhone(view->Band, name, *number)) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"phone", *number}});
}

void Link(const Pages& p, admin::Server& srv, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = PeopleCheck(p, w);
  if (!svc) return;
  std::string name;
  bool renew = false;
  std::optional<std::string> holder;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "new", renew);
        if (auto it = j.find("holder"); it != j.end() && !it->is_null()) holder = it->get<std::string>();
      })) {
    return;
  }
  stage::MixLink link;
  base::Error err;
  if (renew) {
    if (auto mix = svc->Mix(name); !mix) return admin::Fail(w, mix.error());
    std::tie(link, err) = svc->People->Renew(svc->File(), name);
  } else {
    std::tie(link, err) = LinkOf(*svc, name);
  }
  if (!err && holder) {
    err = svc->People->SetHolder(link.Token, *holder);
    if (!err) {
      auto again = svc->People->Lookup(link.Token);
      if (again) link = *again;
      else err = again.error();
    }
  }
  if (err) return admin::Fail(w, err);
  if (renew) base::LoggerOr(srv.Log).Info("admin: mix link replaced", {{"player", name}, {"remote", Remote(r)}});
  admin::WriteJSON(
      w, base::Json{{"ok", true}, {"link", "/m/" + link.Token}, {"expires", link.Expires}, {"holder", link.Holder}});
}

// Every link of the person for the band file in use goes; those tokens are
// gone from then on.
void Revoke(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = PeopleCheck(p, w);
  if (!svc) return;
  std::string name;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "name", name); })) return;
  // The store reads an empty name as every person of the band file: from
  // this route it can only be a page's slip, so it takes nobody's link.
  if (base::TrimSpace(name).empty()) {
    return admin::Fail(w, base::NewError("no musician named " + base::Quote(name) + " in the band file"));
  }
  if (auto err = svc->People->Revoke(svc->File(), name)) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

void Outbox(const Pages& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (!p.Texter) return admin::WriteJSON(w, base::Json{{"messages", base::Json::array()}});
  auto got = p.Texter->Outbox(kOutboxSize);
  if (!got) return admin::Fail(w, got.error());
  base::Json messages = base::Json::array();
  for (const auto& m : *got) messages.push_back(m);
  admin::WriteJSON(w, base::Json{{"messages", std::move(messages)}, {"source", p.Texter->Source()}});
}

}  // namespace

void RoutePeople(const Pages& pages, admin::Server& srv, httpd::Router& t) {
  detail::Registrar on(pages, srv, t);
  on.On("GET /api/stage/people", List);
  on.On("POST /api/stage/people/phone", Phone);
  on.On("POST /api/stage/people/link", Link);
  on.On("POST /api/stage/people/revoke", Revoke);
  on.On("GET /api/stage/outbox", Outbox);
}

}  // namespace tovanel::stageweb
