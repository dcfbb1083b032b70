#pragma once
// The records of the cloud service's plan-share and band-share calls, as its
// JSON has them. Plans and strips travel as raw JSON text, so nothing here
// reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::cloud {

// A plan to send: its JSON texts are sent as they are ("" leaves inputs and
// monitors out).
struct PlanUpload {
  std::string Kind;      // `kind`
  std::string Source;    // `source`
  std::string Plan;      // `plan`: JSON text
  std::string Inputs;    // `inputs`: JSON text, "" for none
  std::string Monitors;  // `monitors`: JSON text, "" for none
};
void to_json(base::Json& j, const PlanUpload& v);

struct PlanRef {
  std::string ID;
  int64_t Version = 0;
  base::Time Updated;
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &PlanRef::ID, "the plan's id"),
                        base::Field("version", &PlanRef::Version, "its version"),
                        base::Field("updated", &PlanRef::Updated, base::kOmitEmpty, "when it changed"));
  }
};

struct PlanSent {
  PlanRef Plan;            // `plan`
  std::string Photo;       // `photo`
  int64_t Shares = 0;      // `shares`
  bool Unchanged = false;  // `unchanged`
  static constexpr auto Fields() {
    return base::Fields(base::Field("plan", &PlanSent::Plan, "the plan as kept"),
                        base::Field("photo", &PlanSent::Photo, base::kOmitEmpty, "the photo the service holds"),
                        base::Field("shares", &PlanSent::Shares, "its shares"),
                        base::Field("unchanged", &PlanSent::Unchanged, "nothing changed"));
  }
};

struct PlanShareRequest {
  std::string How, Label, Event, EventDate, Ends;
  static constexpr auto Fields() {
    return base::Fields(base::Field("how", &PlanShareRequest::How, "how it is shared"),
                        base::Field("label", &PlanShareRequest::Label, base::kOmitEmpty, "a label"),
                        base::Field("event", &PlanShareRequest::Event, base::kOmitEmpty, "the event"),
                        base::Field("event_date", &PlanShareRequest::EventDate, base::kOmitEmpty, "its date"),
                        base::Field("ends", &PlanShareRequest::Ends, base::kOmitEmpty, "when the share ends"));
  }
};

struct PlanOrg {
  std::string ID, Name;
  bool operator==(const PlanOrg&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &PlanOrg::ID, "the organisation's id"),
                        base::Field("name", &PlanOrg::Name, "its name"));
  }
};

struct PlanShare {
  std::string ID, Plan, How, Kind, Title, Label, Event, EventDate;
  PlanOrg From;
  std::optional<PlanOrg> To;
  std::string State;
  base::Time Ends, Created;
  std::optional<base::Time> Accepted, Revoked, CodeExpires;
  int64_t Version = 0;
  std::optional<base::Time> Updated;
  int64_t GotVersion = 0;
  std::optional<base::Time> GotAt;
  int64_t Views = 0;
  bool Page = false;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("id", &PlanShare::ID, "the share's id"), base::Field("plan", &PlanShare::Plan, "the plan's id"),
        base::Field("how", &PlanShare::How, "how it is shared"), base::Field("kind", &PlanShare::Kind, "the plan's kind"),
        base::Field("title", &PlanShare::Title, "the plan's title"), base::Field("label", &PlanShare::Label, "a label"),
        base::Field("event", &PlanShare::Event, "the event"),
        base::Field("event_date", &PlanShare::EventDate, "the event's date"),
        base::Field("from", &PlanShare::From, "who shares it"), base::Field("to", &PlanShare::To, "who got it"),
        base::Field("state", &PlanShare::State, "where it stands"), base::Field("ends", &PlanShare::Ends, "its end"),
        base::Field("created", &PlanShare::Created, "when it was made"),
        base::Field("accepted", &PlanShare::Accepted, "when it was accepted"),
        base::Field("revoked", &PlanShare::Revoked, "when it was taken back"),
        base::Field("code_expires", &PlanShare::CodeExpires, "when its code runs out"),
        base::Field("version", &PlanShare::Version, "the plan's version"),
        base::Field("updated", &PlanShare::Updated, "when the plan changed"),
        base::Field("got_version", &PlanShare::GotVersion, "the version the receiver has"),
        base::Field("got_at", &PlanShare::GotAt, "when it got it"),
        base::Field("views", &PlanShare::Views, base::kOmitEmpty, "how often its page was seen"),
        base::Field("page", &PlanShare::Page, "it has a page"));
  }
};

struct PlanShareMade {
  PlanShare Share;
  std::string Code, URL, AcceptURL;
  static constexpr auto Fields() {
    return base::Fields(base::Field("share", &PlanShareMade::Share, "the share"),
                        base::Field("code", &PlanShareMade::Code, "its code"),
                        base::Field("url", &PlanShareMade::URL, "its page"),
                        base::Field("accept_url", &PlanShareMade::AcceptURL, "where it is accepted"));
  }
};

struct PlanShareLists {
  std::vector<PlanShare> Made, Received;
  static constexpr auto Fields() {
    return base::Fields(base::Field("made", &PlanShareLists::Made, "shares made here"),
                        base::Field("received", &PlanShareLists::Received, "shares received"));
  }
};

// A plan shared with this mixer.
struct SharedPlan {
  PlanShare Share;
  int64_t Version = 0;
  base::Time Updated;
  std::string Data;  // the plan as raw JSON
};

// A band shared by code: the band file's YAML, and its channel strips as
// JSON text ("" for none).
struct BandShareUpload {
  std::string BandYAML;  // `band_yaml`
  std::string Strips;    // `strips`
};

// A band share as made: its code and when it runs out.
struct BandShare {
  std::string Code;  // `code`
  base::Time Expires;  // `expires`
};

// A band shared with this engine, fetched by its code.
struct Shared {
  std::string Code;      // `code`
  base::Time Expires;    // `expires`
  std::string BandYAML;  // `band_yaml`
  std::string Strips;    // `strips` as JSON text; "" when the share has none
};

// The share code in the form the service gives it ("ABCD-EF23"): letters
// in either case, blanks and dashes anywhere; none for a text that isn't a
// share code.
std::optional<std::string> ShareCode(std::string_view text);

void to_json(base::Json& j, const PlanSent& v);
void from_json(const base::Json& j, PlanSent& v);
void to_json(base::Json& j, const PlanShareRequest& v);
void to_json(base::Json& j, const PlanShare& v);
void from_json(const base::Json& j, PlanShare& v);
void to_json(base::Json& j, const PlanShareMade& v);
void from_json(const base::Json& j, PlanShareMade& v);
void to_json(base::Json& j, const PlanShareLists& v);
void from_json(const base::Json& j, PlanShareLists& v);
void from_json(const base::Json& j, SharedPlan& v);

}  // namespace tovanel::cloud
