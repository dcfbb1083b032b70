// The service contacts' routes: the people's numbers, email addresses and
// photos, and the one-time phone codes made for them, shown as a QR code
// and texted when asked.

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/versions.h"
#include "internal/base/base64.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/pairing/pairing.h"
#include "internal/serviceplan/contacts.h"
#include "internal/serviceplan/web/internal.h"
#include "internal/texting/texting.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::serviceplan::web {

namespace {

constexpr std::string_view kNoContacts =
    "contacts are kept with the service plans, next to the change history: turn the AI assistant's change history on "
    "in Settings";
constexpr std::string_view kNoPairings = "connecting phones needs the assistant (assistant.journal in the config)";
// Sent to the page as code_minutes. PhoneCodeText has its 15 minutes written into the sentence, so
// the two have to change together.
constexpr int kCodeMinutes = 15;
// The most hours contactQR grants a code, whatever the body asks for.
constexpr int64_t kMostHours = 12;

// The service plans' own role names; a suggestion compares them ignoring case.
constexpr std::array<std::string_view, 2> kCrewNames = {"Tech", "Livestream engineer"};
// These are compared as whole names. Vocals 5 isn't among them and reaches band through the word
// vocal in bandWords instead.
constexpr std::array<std::string_view, 12> kPositionNames = {
    "Acoustic guitar",      "Electric guitar", "Drums", "Vocals 1", "Vocals 2", "Vocals 3", "Vocals 4", "Keys", "Bass",
    "Auxiliary percussion", "Acoustic piano",  "Organ"};

// Anchored only before the word, so that a word may go on: drum is the
// start of drummer.
const RE2& crewWords() {
  // Compiled on the first call and kept, as building a pattern costs far more than matching it. A
  // local static is initialised once even when requests arrive together, and a const RE2 can be
  // used from several threads.
  static const RE2 k(R"((?i)\b(tech|technician|engineer|sound|audio|livestream|stream|broadcast|foh|mixer))");
  return k;
}
const RE2& bandWords() {
  // Organ is the one word closed at its end: organ and organist match, organizer doesn't. The
  // others may run on, so bass also takes bassist. Keyboard is listed beside keys because neither
  // is the start of the other.
  static const RE2 k(
      R"((?i)\b(guitar|drum|vocal|singer|keys|keyboard|bass|piano|pianist|organ(?:ist)?\b|percussion|music|worship|band|horn|sax|trumpet|trombone|violin|viola|cello|fiddle|mandolin|banjo|flute|strings))");
  return k;
}

template <size_t N>
bool namedIn(const std::array<std::string_view, N>& names, std::string_view role) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return base::EqualFold(n, role); });
}

// Without the contact store every route says what turns it on; true when
// it has answered.
bool noContacts(const Context& c, httpd::ResponseWriter& w) {
  // Handlers return at once on true. Going on would write a second answer and use a null Contacts.
  if (c.Contacts) return false;
  admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoContacts}});
  return true;
}

base::Time nowOf(const Context& c) {
  return base::ClockOr(c.clock).Now();
}

std::string roleLabel(std::string_view id) {
  for (const pairing::RoleInfo& r : pairing::Roles()) {
    if (r.ID == id) return r.Label;
  }
  // A role the pairing list doesn't know is shown by its id, so the page still has something to
  // print.
  return std::string(id);
}

void contactsView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (noContacts(c, w)) return;
  auto all = c.Contacts->All();
  if (!all) return admin::kit::Fail(w, all.error());
  base::Json contacts = base::Json::object();
  for (const auto& [name, card] : *all) {
    base::Json j = card;
    // The version travels with the card and comes back in the body of contactSave, which hands it
    // to SetAt so that a save based on an older card can be told apart.
    j["version"] = serviceplan::DetailsVersion(card);
    // Keys are trimmed and lower-cased, so " Ann Lee " is found under "ann lee" and a lookup has
    // to fold the name the same way. Two names that fold alike would share one entry, the later
    // one replacing the earlier.
    contacts[base::ToLowerUnicode(base::TrimSpaceUnicode(name))] = std::move(j);
  }
  const TextingWordsRecord texting = TextingWords(c.Texter.get());
  // new_version is the version of an empty card, which gives the page something to send for a
  // person who has no card yet. The phones field says whether codes can be made at all,
  // phones_online whether there is an address for their links.
  admin::kit::WriteJSON(w, base::Json{{"contacts", std::move(contacts)},
                                 {"texting_live", texting.Live},
                                 {"texting", texting.Words},
                                 {"phones", c.Phones->Pairings != nullptr},
                                 {"phones_online", !c.Links->PhoneBase().empty()},
                                 {"phones_reach", c.Links->PhoneReach()},
                                 {"roles", pairing::Roles()},
                                 {"end_of_night", pairing::EndOfNight(nowOf(c))},
                                 {"code_minutes", kCodeMinutes},
                                 {"new_version", serviceplan::DetailsVersion({})}});
}

// A number or address the body leaves out stays as the card has it; null
// or "" clears it.
struct SaveBody {
  std::string name;
  std::optional<std::string> phone, email;
  std::optional<std::string> version;
};
void from_json(const base::Json& j, SaveBody& b) {
  base::ReadField(j, "name", b.name);
  auto either = [&](const char* field, std::optional<std::string>& out) {
    if (!j.contains(field)) return;
    // Set before reading, so a field that is present counts even when it reads as empty. {"phone":
    // ""} gives an empty string, which clears the number, while {} leaves nullopt, which keeps it.
    out.emplace();
    base::ReadField(j, field, *out);
  };
  either("phone", b.phone);
  either("email", b.email);
  b.version = admin::kit::SentVersion(j);
}

void contactSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Whichever check returns true has already answered, and || stops there, so one response goes
  // out. ShowMode guards the two routes that change contacts; reading them and making a code don't
  // ask it.
  if (stage::web::ShowMode(c.Stage.get(), w) || noContacts(c, w)) return;
  SaveBody body;
  if (!admin::kit::Decode(w, r, body)) return;
  // A name alone would save nothing but the time (a blank one is the
  // store's to refuse, in its words).
  if (!body.phone && !body.email && !base::TrimSpaceUnicode(body.name).empty()) {
    return admin::kit::WriteJSONStatus(
        w, 422, base::Json{{"error", "send phone or email with the contact's name: nothing was saved"}});
  }
  auto [card, err] = c.Contacts->SetAt(body.name, body.phone, body.email, body.version);
  // Has to come before the general failure below, or a save from an outdated card would be
  // answered like any other error.
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return admin::kit::Fail(w, err);
  // The log gets the name and the caller; the number and the email address stay out of it.
  base::LoggerOr(c.Log).Info("admin: contact saved", {{"name", card.Name}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"contact", card}});
}

void contactAvatar(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (noContacts(c, w)) return;
  auto photo = c.Contacts->Avatar(r.Query("name"));
  if (!photo) return admin::kit::PlainError(w, "no photo", 404);
  // Headers have to be set before WriteHeader sends them. The type is the one the store returns
  // with the photo.
  w.Header().Set("Content-Type", photo->Type);
  // These are pictures of people, so private keeps them out of shared caches. A browser may go on
  // showing a replaced photo for up to 300 seconds, five minutes.
  w.Header().Set("Cache-Control", "private, max-age=300");
  w.WriteHeader(200);
  (void)w.Write(photo->Bytes);
}

void contactAvatarSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w) || noContacts(c, w)) return;
  std::string name, data;
  // The photo arrives as base64 inside JSON, about a third larger than its bytes, so this route
  // reads with kMaxLargeBody as its limit.
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "name", name);
            base::ReadField(j, "data", data);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  std::string bytes;
  // Without data the decoding is skipped and SetAvatar gets empty bytes, which differs from data
  // that fails to decode: that is refused with 400 and the store isn't touched.
  if (!data.empty()) {
    // Only a data URL is split: ";base64," further in is part of a text
    // that isn't base64 at all.
    std::string_view text = data;
    constexpr std::string_view kMark = ";base64,";
    if (text.starts_with("data:")) {
      // "data:image/png;base64,iVBO" is cut down to "iVBO". A data URL without the mark is left
      // whole for the decoder to judge, and plain base64 without the prefix passes through
      // unchanged.
      if (size_t at = text.find(kMark); at != std::string_view::npos) text.remove_prefix(at + kMark.size());
    }
    auto decoded = base::DecodeBase64(text);
    if (!decoded) {
      return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "the photo didn't arrive whole: try again"}});
    }
    bytes = std::move(*decoded);
  }
  // Only the decoded bytes are handed on; the media type named in the data URL was dropped with
  // its prefix.
  auto [card, err] = c.Contacts->SetAvatar(name, bytes);
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"contact", card}});
}

void contactQRRole(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Answers with a suggestion and makes no code, which is why it needs neither the contact store
  // nor the pairings. Without a name the mixes aren't looked up and the role stands as suggested.
  std::string role = SuggestPhoneRole(r.Query("role"));
  const std::string name(base::TrimSpaceUnicode(r.Query("name")));
  base::Json out = base::Json::object();
  if (!name.empty()) {
    auto mixes = phones::MixesOf(c.Phones->BandMixesNow(), name).second;
    if (mixes.empty()) {
      out["band_off"] = phones::NoMixWords(name);
      // A band phone needs a mix to control, so a person without one is offered readonly and
      // band_off carries the reason. Other suggested roles are left alone.
      if (role == "band") role = "readonly";
    }
    out["mixes"] = mixes;
  }
  out["role"] = role;
  out["role_label"] = roleLabel(role);
  admin::kit::WriteJSON(w, out);
}

// Where fields overlap, one wins: a given role over the service role in for_role, from which one
// would be suggested, and a given day over hours.
struct CodeBody {
  std::string name, role, for_role, day;
  int64_t hours = 0;
  bool text = false;
};
void from_json(const base::Json& j, CodeBody& b) {
  base::ReadField(j, "name", b.name);
  base::ReadField(j, "role", b.role);
  // for is a keyword in C++, hence the longer member name.
  base::ReadField(j, "for", b.for_role);
  base::ReadField(j, "hours", b.hours);
  base::ReadField(j, "text", b.text);
  base::ReadField(j, "day", b.day);
}

void contactQR(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (noContacts(c, w)) return;
  // The checks from here on run before a code is made, so a request refused by them leaves no
  // unused code behind.
  if (!c.Phones->Pairings) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoPairings}});
  CodeBody body;
  if (!admin::kit::Decode(w, r, body)) return;
  const std::string name(base::TrimSpaceUnicode(body.name));
  if (name.empty()) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", "whose QR code? Give a name"}});
  // A code is handed over as a link, and without a base address there is nothing to build one on.
  // The refusal brings its own status and body.
  if (c.Links->PhoneBase().empty()) {
    phones::Refusal no = c.Links->PhonesOffline();
    return admin::kit::WriteJSONStatus(w, no.Status, no);
  }
  // Someone not in the contacts has no number either.
  const serviceplan::Contact card = c.Contacts->Get(name).first;
  // A missing number matters only when a text was asked for; otherwise the code can still be
  // shown. The no_phone flag lets the page tell this refusal from others without reading the
  // words.
  if (body.text && card.Phone.empty()) {
    return admin::kit::WriteJSONStatus(
        w, 422,
        base::Json{{"error", fmt::format("there's no mobile number for {} yet: add it first", name)},
                   {"no_phone", true}});
  }
  std::string role = body.role.empty() ? SuggestPhoneRole(body.for_role) : body.role;
  // Applies to a role sent by the page as well as to a suggested one. contactQRRole falls back to
  // readonly in this situation; here the request is refused, so nobody gets a different role from
  // the one asked for.
  if (role == "band" && phones::MixesOf(c.Phones->BandMixesNow(), name).first.empty()) {
    return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", phones::NoMixWords(name)}, {"no_mix", true}});
  }
  base::Time until;
  // 3 hours gives now plus 3, and 20 is cut to 12. Zero or less leaves until at its default value.
  // Cutting before the conversion also keeps a huge number from overflowing the duration.
  if (body.hours > 0) until = nowOf(c).Add(std::chrono::hours(std::min(body.hours, kMostHours)));
  const std::string by = admin::kit::LockUser(r);
  base::Result<pairing::Code> code;
  if (!body.day.empty()) {
    // The day is read in the local zone, so it begins at midnight where this runs and not in UTC.
    // Hours play no part on this path.
    auto day = base::ParseDate(body.day, base::Zone::Local());
    if (!day) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", "which day? Give it like 2026-10-04"}});
    code = c.Phones->Pairings->NewForDay(role, *day, by, name);
  } else {
    code = c.Phones->Pairings->NewFor(role, until, by, name);
  }
  if (!code) return admin::kit::Fail(w, code.error());
  base::Json view = c.Phones->ViewCode(*code, c.Links->PhoneBase());
  const TextingWordsRecord texting = TextingWords(c.Texter.get());
  base::Json out{{"ok", true}, {"code", view}, {"texting_live", texting.Live}, {"texting", texting.Words}};
  // The code exists by now, so trouble with the text goes into text_error beside ok instead of
  // failing the request. card.Phone can't be empty here, as that was refused further up.
  if (body.text) {
    const std::string message =
        PhoneCodeText(name, view.value("role_label", code->Role), view.value("url", ""), code->From);
    if (!c.Texter) {
      out["text_error"] = "texting isn't set up";
    } else if (auto receipt = c.Texter->Send(r.Stop(), {.To = card.Phone, .Name = name, .Body = message})) {
      out["receipt"] = *receipt;
    } else {
      // The code stands: it can still be shown or its link sent by hand.
      out["text_error"] = receipt.error().Message();
    }
  }
  // texted records what was asked for, not whether it went out; the outcome is in the answer as
  // receipt or text_error. The link and the number aren't logged.
  base::LoggerOr(c.Log).Info(
      "admin: QR code made for a person",
      {{"name", name}, {"role", code->Role}, {"texted", body.text}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, out);
}

}  // namespace

// A null texter is a normal case and means texting isn't set up. Live is true just for a sender
// whose source doesn't start with mock, and the words tell the user what to do in the other two
// cases.
TextingWordsRecord TextingWords(const texting::Sender* texter) {
  if (!texter) {
    return {false,
            "Texting isn't set up on this Tovanel. Show them the QR code, or copy the link and send it yourself."};
  }
  const std::string source = texter->Source();
  if (source.starts_with("mock")) {
    return {false,
            "Texting isn't live yet: a text goes to Tovanel's outbox, not to their phone. Show them the QR code, or "
            "copy the link and send it yourself."};
  }
  return {true, "Texts go out through " + source + "."};
}

std::string SuggestPhoneRole(std::string_view service_role) {
  // The crew is asked first: a worship sound tech mixes.
  const std::string_view role = base::TrimSpaceUnicode(service_role);
  // Whole names are settled before the word patterns, so a listed name keeps its role even if a
  // pattern is changed later.
  if (namedIn(kCrewNames, role)) return "operator";
  if (namedIn(kPositionNames, role)) return "band";
  // "Worship sound tech" holds words from both patterns and becomes operator because this one runs
  // first. "Bassist" passes it by and is caught as band below.
  if (RE2::PartialMatch(role, crewWords())) return "operator";
  if (RE2::PartialMatch(role, bandWords())) return "band";
  // Whatever matches nothing ends here, an empty role included.
  return "readonly";
}

std::string PhoneCodeText(std::string_view name, std::string_view role_label, std::string_view link, base::Time from) {
  std::string_view hi = base::TrimSpaceUnicode(name);
  // Greets by the first word: "Ann Lee" gives "Ann". With no blank, find returns npos and the
  // whole name stays. The trim above matters, since a leading blank would leave an empty greeting.
  hi = hi.substr(0, hi.find(' '));
  const std::string what = base::ToLowerUnicode(role_label);
  // A zero from marks a code that counts from now, so the text names the minutes; otherwise it
  // names the day the code is for.
  if (from.IsZero()) {
    return fmt::format(
        "Tovanel: hi {}, here's your link to {}. Open it on your phone within 15 minutes (it works once): {}", hi, what,
        link);
  }
  // The layout is written as a sample date: 2026-10-04 comes out as "Sunday, October 4".
  return fmt::format(
      "Tovanel: hi {}, here's your link to {} for {}. Open it on your phone that day (it works once, any time that "
      "day): {}",
      hi, what, from.Format("Monday, January 2"), link);
}

void RouteContacts(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/services/contacts", mark::kNone, contactsView);
  On(t, c, "POST /api/services/contacts", mark::kNone, contactSave);
  On(t, c, "GET /api/services/contacts/avatar", mark::kNone, contactAvatar);
  On(t, c, "POST /api/services/contacts/avatar", mark::kNone, contactAvatarSave);
  // The two methods on this path differ in effect: GET suggests a role, POST makes the code and
  // may send a text.
  On(t, c, "GET /api/services/contacts/qr", mark::kSecret, contactQRRole);
  On(t, c, "POST /api/services/contacts/qr", mark::kNone, contactQR);
}

}  // namespace tovanel::serviceplan::web
