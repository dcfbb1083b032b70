// The venue routes the room tuner and the other stage pages share: add a
// venue, pick the current one, put its last room tuning back and rename the
// place.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/tuner/planner.h"
#include "internal/stage/views/correction.h"
#include "internal/stage/floor/web/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/floor/firstplace.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::floor::web {

namespace {

// The guards of both routes: the stage service, the body, then the venue
// library.
template <class Fill>
floor::Venues* Guards(const Context& c, httpd::ResponseWriter& w, httpd::Request& r, Fill fill) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc || !admin::kit::DecodeWith(w, r, fill)) return nullptr;
  if (!svc->Venues) {
    admin::kit::Fail(w, base::NewError("the venue database needs the assistant (assistant.journal)"));
    return nullptr;
  }
  return svc->Venues.get();
}

void AddVenue(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, notes;
  floor::Venues* v = Guards(c, w, r, [&](const base::Json& j) {
    base::ReadField(j, "name", name);
    base::ReadField(j, "notes", notes);
  });
  if (!v) return;
  auto [venue, err] = v->Add(name, notes);
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

void Select(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id;
  floor::Venues* v = Guards(c, w, r, [&](const base::Json& j) { base::ReadNeeded(j, "id", id, "choose a venue"); });
  if (!v) return;
  auto [venue, err] = v->Select(id);
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

// Puts the current venue's last room tuning back on its strip, as one
// journal entry. No body is read.
void UseVenue(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = c.Stage.get();
  if (stage::web::ShowMode(svc, w)) return;
  svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  if (!svc->Venues) return admin::kit::Fail(w, base::NewError("the venue database needs the assistant (assistant.journal)"));
  auto venue = svc->Venues->Current();
  if (!venue || venue->Tunings.empty()) return admin::kit::Fail(w, base::NewError("this venue hasn't been tuned yet"));
  const floor::Tuning& tuning = venue->Tunings.back();
  // The venue list may have been restored or edited by hand: only bands the
  // tuner itself could have made go on main 1.
  if (const std::string why = tuner::CorrectionBandsProblem(tuning.EQ); !why.empty()) {
    return admin::kit::Fail(w, base::NewError("the room tuning saved for " + venue->Name +
                                         " doesn't look like one the tuner made, so it stays off the console: " + why));
  }
  const std::string reason =
      "the room tuning saved for " + venue->Name + " (" + tuning.At.Local().Format("2 Jan 2006") + ")";
  auto applied = svc->Apply(admin::kit::ChangeContext(r), reason, views::CorrectionChanges(tuning.EQ, tuning.Strip));
  if (!applied) return admin::kit::Fail(w, applied.error());
  const assistant::Entry& entry = applied->Entry;
  base::LoggerOr(c.Log).Info("admin: venue tuning used", {{"venue", venue->Name}, {"remote", admin::kit::Remote(r)}});
  const size_t bands = std::min<size_t>(tuning.EQ.size(), 6);
  base::Json out{{"ok", true},
                 {"entry", base::Json::parse(assistant::EncodeEntry(entry))},
                 {"tuning", tuning},
                 {"words", std::to_string(bands) + " bands"}};
  if (const std::string warning = assistant::WarningOf(*applied); !warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

// Renames the current place, making one current first when none is (the
// place a first change would have named). No show-mode guard: a name
// changes nothing anyone hears.
void RenamePlace(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  std::string name;
  // Refused before a place is made on the way for the name.
  if (!svc || !admin::kit::DecodeFields(w, r, {"name"}, [&](const base::Json& j) { base::ReadField(j, "name", name); })) {
    return;
  }
  if (!svc->Venues) {
    return admin::kit::Fail(w, base::NewError("places are kept next to the change history: turn the AI assistant's "
                                         "change history on in Settings"));
  }
  if (auto [made, err] = floor::EnsureVenue(svc, detail::NewPlaceOf(c)); err) return admin::kit::Fail(w, err);
  auto [venue, err] = svc->Venues->Rename(name);
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: place renamed", {{"name", venue.Name}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

}  // namespace

namespace detail {

void RouteVenues(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  t.Handle("POST /api/venues", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { AddVenue(*c, w, r); });
  t.Handle("POST /api/venues/select", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { Select(*c, w, r); });
  t.Handle("POST /api/venues/use", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { UseVenue(*c, w, r); });
  t.Handle("POST /api/venues/rename", mark::kOperator, [c](httpd::ResponseWriter& w, httpd::Request& r) { RenamePlace(*c, w, r); });
}

floor::NewPlace NewPlaceOf(const Context& c) {
  return {.Console = [console = c.Console] {
            if (!console) return std::string();
            auto got = console();
            return got ? got->Name : std::string();
          },
          .Edition = c.Edition,
          .Log = c.Log};
}

}  // namespace detail

}  // namespace tovanel::stage::floor::web
