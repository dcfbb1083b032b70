// The service plans' routes: the services page's view, a service saved
// whole, a new one started from one of its sources, templates saved,
// renamed and deleted, and the people remembered per role. Thin doors onto
// serviceplan::Store, which checks everything and takes its own lock.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/serviceplan/contacts.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/serviceplan/web/internal.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::serviceplan::web {
namespace {

// Turns each request about the service plans into a call on the store and the store's result into
// JSON. Reading asks PlansOr404 for the store and works while the rack is locked. Every change
// starts with ServiceChange, which also refuses while it is locked, then decodes the body, calls
// the store and answers failures through ServiceFail. A null store or a failed decode means that
// an answer has already been written, so the handler must return without writing another. Saves
// and renames of templates answer the object as stored, while deletions and changes to people
// answer the whole view.
serviceplan::Store* PlansOr404(const Context& c, httpd::ResponseWriter& w) {
  if (!c.Services) admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoServicePlan}});
  return c.Services.get();
}

// Asks the store for its view at the time of the call, so a handler that has just changed
// something answers with the change in it.
void WritePlansView(serviceplan::Store& plans, httpd::ResponseWriter& w) {
  auto view = plans.View();
  if (!view) return ServiceFail(w, view.error());
  admin::kit::WriteJSON(w, *view);
}

void ServicesView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (serviceplan::Store* plans = PlansOr404(c, w)) WritePlansView(*plans, w);
}

// Takes the whole service in one body and hands it to the store, which may find that someone else
// saved it meanwhile. That case gets its own answer, with the stored service in it.
void SaveService(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  serviceplan::Service s;
  // A whole service can be long, so this route passes the large body limit, which the other
  // changes here don't ask for.
  if (!admin::kit::DecodeWith(
          w, r, [&](const base::Json& j) { j.get_to(s); }, admin::kit::kMaxLargeBody))
    return;
  auto [stored, err] = plans->Save(std::move(s));
  // Has to come before the general error check, which would answer the same 409 but without the
  // stored service the page needs to show what changed.
  if (base::Is(err, serviceplan::ErrChanged)) {
    const base::Json current = stored;
    return ServiceFail(w, err, &current);
  }
  if (err) return ServiceFail(w, err);
  admin::kit::WriteJSON(w, stored);
}

// The players of the band in use, each in the role the band file gives
// them; the sources nobody plays are no player.
std::pair<std::string, std::vector<serviceplan::Participant>> BandInUse(const Context& c) {
  // With no stage, or no view of it, the band is an empty string and the list of players is empty.
  // The caller goes on with that and leaves it to the store to accept or refuse it.
  if (!c.Stage) return {};
  auto view = stage::views::ViewOf(*c.Stage);
  if (!view) return {};
  std::vector<serviceplan::Participant> players;
  for (const auto& m : view->Musicians) {
    if (!m.Nobody) players.push_back({.Role = m.Role, .Name = m.Name});
  }
  return {view->Band, std::move(players)};
}

// The from field picks the way: for kFromShow the band and its players are read from the stage and
// the profile field is ignored, while other values go to the store with the profile as sent.
void NewService(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  std::string date, from, profile;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "date", date);
        base::ReadField(j, "from", from);
        base::ReadField(j, "profile", profile);
      })) {
    return;
  }
  // Declared before the branch because both ways give the same pair. The second part is the error,
  // and the service counts only when that is empty.
  std::pair<serviceplan::Service, base::Error> made;
  if (from == serviceplan::kFromShow) {
    auto [band, players] = BandInUse(c);
    made = plans->NewShow(date, band, players);
  } else {
    made = plans->New(date, from, profile);
  }
  if (made.second) return ServiceFail(w, made.second);
  admin::kit::WriteJSON(w, made.first);
}

void DeleteService(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  // An error is true when it is set, so this line deletes and goes on to the view when the store
  // reports nothing.
  if (base::Error err = plans->Delete(id)) return ServiceFail(w, err);
  WritePlansView(*plans, w);
}

void SaveProfile(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  std::string name, service;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "service", service);
      })) {
    return;
  }
  // Neither field is checked here. An error from the store, whatever its reason, comes back
  // through ServiceFail.
  auto [profile, err] = plans->SaveProfile(name, service);
  if (err) return ServiceFail(w, err);
  admin::kit::WriteJSON(w, profile);
}

void RenameProfile(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  std::string id, name;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "name", name);
      })) {
    return;
  }
  auto [profile, err] = plans->RenameProfile(id, name);
  if (err) return ServiceFail(w, err);
  admin::kit::WriteJSON(w, profile);
}

void DeleteProfile(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  if (base::Error err = plans->DeleteProfile(id)) return ServiceFail(w, err);
  WritePlansView(*plans, w);
}

// The People page's one change of the remembered people: "add" (role,
// name), "rename" (role, name as remembered, to) or "remove" (role, name;
// none for the whole role). Answers the services view. A rename carries the
// person's contact card along once the plans took the new name.
void ChangePeople(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  std::string action, role, name, to;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        // The action is the one field read with a sentence of its own, which tells the user what
        // to send. The others matter or not depending on the action.
        base::ReadNeeded(j, "action", action, "say whether to add, rename or remove");
        base::ReadField(j, "role", role);
        base::ReadField(j, "name", name);
        base::ReadField(j, "to", to);
      })) {
    return;
  }
  base::Error err;
  if (action == "add") {
    err = plans->AddPerson(role, name);
  } else if (action == "rename") {
    err = plans->RenamePerson(role, name, to);
    // The card moves after the plans have accepted the new name, so a refused rename leaves it
    // under the old one. Contacts may be missing, and the plans are then renamed alone.
    if (!err && c.Contacts) {
      // A failure here is logged and not answered: the plans already carry the new name, and an
      // error would tell the page that the rename didn't happen.
      if (base::Error cerr = c.Contacts->Rename(name, to)) {
        base::LoggerOr(c.Log).Warn("admin: renaming a contact", {{"name", name}, {"error", cerr.Message()}});
      }
    }
  } else if (action == "remove") {
    err = plans->RemovePerson(role, name);
  } else {
    // Returns before the view is written, with nothing changed. This error is neither of the two
    // that ServiceFail knows, so it becomes a 422.
    return ServiceFail(w, base::Errorf("the action is \"add\", \"rename\" or \"remove\", not {}", base::Quote(action)));
  }
  if (err) return ServiceFail(w, err);
  WritePlansView(*plans, w);
}

}  // namespace

// The lock is asked first, so a locked rack answers with show mode even when there is no plan
// store. The pointer returned is the one passed in, still owned by the Context, and null means
// that the answer is already written.
serviceplan::Store* ServiceChange(const stage::Service* svc, serviceplan::Store* plans, httpd::ResponseWriter& w) {
  if (stage::web::ShowMode(svc, w)) return nullptr;
  if (!plans) admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoServicePlan}});
  return plans;
}

// Starts from 422 and moves to 404 for something not found or 409 for something changed meanwhile.
// The error's message goes out as it is, so the store's sentences are what the user reads. Without
// a current value the body has the error alone.
void ServiceFail(httpd::ResponseWriter& w, const base::Error& err, const base::Json* current) {
  int status = 422;
  if (base::Is(err, serviceplan::ErrNotFound)) status = 404;
  if (base::Is(err, serviceplan::ErrChanged)) status = 409;
  base::Json body{{"error", err.Message()}};
  if (current) body["current"] = *current;
  admin::kit::WriteJSONStatus(w, status, body);
}

// Reading is open to kAnyPhone, and every route that changes something asks for kOperator. A new
// route that changes plans needs that mark as well as the call to ServiceChange, as the mark knows
// nothing of the rack lock.
void RouteServices(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/services", mark::kAnyPhone, ServicesView);
  On(t, c, "POST /api/services", mark::kOperator, SaveService);
  On(t, c, "POST /api/services/new", mark::kOperator, NewService);
  On(t, c, "POST /api/services/delete", mark::kOperator, DeleteService);
  On(t, c, "POST /api/services/profiles", mark::kOperator, SaveProfile);
  On(t, c, "POST /api/services/profiles/rename", mark::kOperator, RenameProfile);
  On(t, c, "POST /api/services/profiles/delete", mark::kOperator, DeleteProfile);
  On(t, c, "POST /api/services/people", mark::kOperator, ChangePeople);
}

}  // namespace tovanel::serviceplan::web
