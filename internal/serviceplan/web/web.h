#pragma once
// The service plans' routes and the service contacts' routes, on the
// services they use alone, and the answers the cue library's routes share
// with them.

#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/httpd/httpd.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::stage {
class Service;
}
namespace tovanel::cues {
class Importer;
}
namespace tovanel::texting {
class Sender;
}
namespace tovanel::serviceplan {
class Store;
class Contacts;
}  // namespace tovanel::serviceplan

namespace tovanel::serviceplan::web {

struct Context {
  // The stage service: its rack lock holds every change, and a show's new
  // service takes its band in use; may be absent.
  std::shared_ptr<stage::Service> Stage{};
  // The service plans and the contact cards; absent: their routes answer 404.
  std::shared_ptr<serviceplan::Store> Services{};
  std::shared_ptr<serviceplan::Contacts> Contacts{};
  // The pairing codes a contact's phone gets, and where their links point.
  std::shared_ptr<phones::Phones> Phones = std::make_shared<phones::Phones>();
  std::shared_ptr<phones::PhoneLinks> Links = std::make_shared<phones::PhoneLinks>();
  // Where the contacts' phone codes are texted; absent: texting isn't set up.
  std::shared_ptr<texting::Sender> Texter{};
  // The AI reader of run sheets that arrive as pictures or PDFs, offered
  // beside the text importer when an upload is read; may be absent.
  std::shared_ptr<const cues::Importer> Reader{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // the pairing codes' "now"; the system clock when null
};

// The service plans: GET and POST /api/services (the services page's view;
// a service saved whole), POST new, delete, profiles, profiles/rename,
// profiles/delete and people under it. The service contacts: GET and POST
// /api/services/contacts, GET and POST /api/services/contacts/avatar (a
// person's photo), GET and POST /api/services/contacts/qr (the phone role
// suggested for a person, and a one-time phone code made for them, texted
// when asked). The run sheets read into draft cues: GET and POST
// /api/services/import.
admin::kit::RouteGroup Register(Context c);

// The name of the run-sheet reader in use: the server's reader's when there
// is one and it is ready, else "text".
std::string ReaderName(const cues::Importer* reader);

// Every handler over the service plans answers alike (the cue library's too):
// without a store, 404 with this sentence.
inline constexpr std::string_view kNoServicePlan =
    "the service plan needs the assistant's journal (assistant.journal), where it's kept";
// The store for a handler that changes it, or none after answering: 409 with
// show_mode while the rack is locked, then the 404 above without a store.
serviceplan::Store* ServiceChange(const stage::Service* stage, serviceplan::Store* plans, httpd::ResponseWriter& w);
// A failed service plan operation: 404 for no such service or template, 409
// for a save over a newer one, else 422; the error's sentence, and current
// when given.
void ServiceFail(httpd::ResponseWriter& w, const base::Error& err, const base::Json* current = nullptr);

// Whether a text really reaches a phone, and the sentence that tells the
// crew so.
struct TextingWordsRecord {
  bool Live = false;
  std::string Words{};
};
TextingWordsRecord TextingWords(const texting::Sender* texter);
// The phone role offered for a person's role in a service ("Vocals 2"):
// "operator" for the crew, "band" for the band's places, else "readonly".
std::string SuggestPhoneRole(std::string_view service_role);
// The text that carries a phone code's link to a person, greeted by the
// first word of their name; from is the day a day's code opens (zero for a
// code made for now), written in its own zone.
std::string PhoneCodeText(std::string_view name, std::string_view role_label, std::string_view link, base::Time from);

}  // namespace tovanel::serviceplan::web
