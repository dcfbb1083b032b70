// The gate of paired phones: every request of a phone that claimed a
// pairing code comes in here (through the cloud relay, or on the rig's own
// address), and so does the claim itself. The stream record of those
// phones lives here too.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>
#include <stop_token>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/phone_gate.h"
#include "internal/admin/server_impl.h"
#include "internal/assistant/service.h"
#include "internal/base/text.h"
#include "internal/cloud/view.h"
#include "internal/httpd/path.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phones.h"
#include "internal/policy/policy.h"
#include "internal/ratelimit/ratelimit.h"

namespace tovanel::admin {

namespace {

// A phone's body is read whole before its route sees it; the routes' own
// smaller limits apply afterwards.
constexpr size_t kPhoneBody = 512 * 1024;

// The calls one question of a page's may ask about.
constexpr size_t kMostCallsAsked = 64;

constexpr std::string_view kNoAssistant = "this mixer can't connect phones: it needs the assistant";

// The body the gate read, handed to the route again.
class ReadBody final : public httpd::detail::Body {
 public:
  explicit ReadBody(std::string data) : data_(std::move(data)) {}
  base::Result<std::string> ReadAll(size_t limit) override {
    if (data_.size() > limit) return std::unexpected(httpd::ErrBodyTooLarge);
    return std::exchange(data_, std::string());
  }

 private:
  std::string data_;
};

struct ClaimRequest {
  std::string code, token, name;
};
void from_json(const base::Json& j, ClaimRequest& c) {
  base::ReadField(j, "code", c.code);
  base::ReadField(j, "token", c.token);
  base::ReadField(j, "name", c.name);
}

struct NameRequest {
  std::string name;
};
void from_json(const base::Json& j, NameRequest& n) { base::ReadField(j, "name", n.name); }

std::optional<pairing::RoleInfo> RoleOf(std::string_view id) {
  for (pairing::RoleInfo& r : pairing::Roles()) {
    if (r.ID == id) return std::move(r);
  }
  return std::nullopt;
}

// The access-policy role a phone's console changes are limited by.
std::shared_ptr<const policy::Role> PhoneRole(const pairing::Session& s, const phones::Phones& phones) {
  if (s.Role == "band") return phones.MixRole(phones::MixesOf(phones.BandMixesNow(), s.For).first);
  std::string_view name = "observer";
  if (s.Role == "volunteer") name = "phone-volunteer";
  if (s.Role == "operator") name = "operator";
  return pairing::PhonePolicy()->Role(name);
}

// "4:00 AM".
std::string Clock12(base::Time t) { return t.Local().Format("3:04 PM"); }

void PhoneClaim(phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, const std::string& client,
                bool look);
void PhoneMe(phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, pairing::Session session);

// "an operator's phone", "a read-only phone": the read-only label says
// what the phone is, the others whose it is.
std::string PhoneWords(std::string_view role) {
  const std::string label = base::ToLower(phones::PhoneRoleLabel(role));
  if (role == "readonly") return "a " + label + " phone";
  const bool vowel = !label.empty() && std::string_view("aeiou").find(label.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + label + "'s phone";
}

// Whether the browser opens what was asked for itself (a tapped link, a
// download) rather than for a page's own call, which asks for JSON.
bool OpenedToRead(const httpd::Request& r) {
  if (r.Header.Get("Sec-Fetch-Mode") == "navigate") return true;
  return r.Header.Get("Accept").find("text/html") != std::string::npos;
}

void PhoneCant(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view role) {
  if (OpenedToRead(r)) {
    // Its person reads the answer itself: a sentence, not a page's JSON.
    std::string words = PhoneWords(role);
    if (!words.empty()) words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    return kit::PlainError(w, words + " can't open this: it's for the computer at the mixer.", 403);
  }
  kit::WriteJSONStatus(w, 403, base::Json{{"error", PhoneWords(role) + " can't do that"}});
}

}  // namespace

bool Server::Impl::RefusePhone(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks) {
  const auto* session = r.Value(kit::kPhoneSessionKey);
  std::string_view role = session != nullptr ? std::string_view(session->Role) : std::string_view();
  if (PhoneMay(role, r.Method, marks)) return false;
  PhoneCant(w, r, role);
  return true;
}

httpd::Handler PhoneGate(std::shared_ptr<phones::Phones> phones, bool direct, httpd::Handler routes) {
  return [phones = std::move(phones), direct, routes = std::move(routes)](httpd::ResponseWriter& w,
                                                                         httpd::Request& r) {
    if (!phones->Pairings) return kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoAssistant}});
    // The permissions judge the path the routes will see: "/api/stage/../settings"
    // is not a stage path.
    if (httpd::AnswerUncleanPath(w, r)) return;
    const std::string client = kit::ClientIP(r).Address();
    if (r.Method == "POST" && (r.Path == "/api/pair/claim" || r.Path == "/api/pair/peek")) {
      return PhoneClaim(*phones, w, r, client, r.Path == "/api/pair/peek");
    }
    auto session = phones->Pairings->Check(r.Header.Get("X-Tovanel-Phone-Session"), client);
    if (!session) {
      w.Header().Set("X-Phone-Ended", "1");
      return kit::WriteJSONStatus(w, 401, base::Json{{"error", session.error().Message()}, {"ended", true}});
    }
    if (!phones->PhoneLimiter(session->ID)->ReserveAt(base::ClockOr(phones->clock).Mono(), base::Duration::zero()).ok) {
      w.Header().Set("Retry-After", "1");
      return kit::WriteJSONStatus(w, 429, base::Json{{"error", "lots of requests from this phone: wait a moment"}});
    }
    std::string body;
    if (r.Method == "POST") {
      auto media = kit::MediaType(r.Header.Get("Content-Type"));
      if (!media || *media != "application/json") {
        return kit::PlainError(w, "Content-Type must be application/json", 415);
      }
      auto read = r.ReadBody(kPhoneBody);
      if (!read) return kit::WriteJSONStatus(w, 413, base::Json{{"error", "that's too big to send from a phone"}});
      body = std::move(*read);
      r.SetBody(std::make_shared<ReadBody>(body));
    }
    if (r.Path == "/api/pair/me") return PhoneMe(*phones, w, r, std::move(*session));
    // Only "/api/" and "/guides/": what else the table serves is the
    // computer's. What a phone's role may call there is the routes' marks,
    // asked behind this gate (RefusePhone).
    if (!r.Path.starts_with("/api/") && !r.Path.starts_with("/guides/")) return PhoneCant(w, r, session->Role);
    r.SetValue(kit::kCallerKey, assistant::Caller{.Actor = kit::PhoneActor(*session), .Role = PhoneRole(*session, *phones)});
    const std::string id = session->ID;
    r.SetValue(kit::kPhoneSessionKey, std::move(*session));
    r.SetValue(kit::kPairedPhoneKey, true);
    if (direct) r.SetValue(kit::kDirectKey, true);
    // The registration ends with the answer, also when the route throws.
    struct Done {
      std::function<void()> f;
      ~Done() { f(); }
    } done{phones->TrackPhone(r, id)};
    routes(w, r);
  };
}

namespace {

void PhoneClaim(phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, const std::string& client,
                bool look) {
  if (!phones.Tries->Allowed(client)) {
    w.Header().Set("Retry-After", "60");
    return kit::WriteJSONStatus(w, 429, base::Json{{"error", "too many tries: wait a minute"}});
  }
  ClaimRequest req;
  if (!kit::Decode(w, r, req)) return;
  base::Error err;
  if (look) {
    auto code = phones.Pairings->Peek(req.code);
    if (code) {
      base::Time until = code->Until.IsZero() ? pairing::EndOfNight(base::ClockOr(phones.clock).Now()) : code->Until;
      base::Json j{{"role", code->Role},
                   {"role_label", phones::PhoneRoleLabel(code->Role)},
                   {"until", until},
                   {"until_text", Clock12(until)}};
      if (auto role = RoleOf(code->Role)) {
        j["can"] = role->Can;
        j["live"] = role->Live;
      }
      if (phones.Cloud) j["mixer"] = phones.Cloud->Name();
      return kit::WriteJSON(w, j);
    }
    err = code.error();
  } else {
    auto session = phones.Pairings->Claim(req.code, req.token, client);
    if (session) {
      if (!base::TrimSpace(req.name).empty()) {
        // A name that doesn't take leaves the phone unnamed; it can name
        // itself later.
        if (auto named = phones.Pairings->SetName(session->ID, req.name)) session = std::move(named);
      }
      base::LoggerOr(phones.Log).Info("admin: phone connected", {{"id", session->ID}, {"role", session->Role}, {"client", client}});
      return kit::WriteJSON(w, base::Json{{"ok", true}, {"id", session->ID}, {"role", session->Role},
                                     {"expires", session->Expires}});
    }
    err = session.error();
  }
  if (base::Is(err, pairing::ErrUsed)) {
    return kit::WriteJSONStatus(w, 410, base::Json{{"error", err.Message()}, {"used", true}});
  }
  if (base::Is(err, pairing::ErrNotYet)) {
    return kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"not_yet", true}});
  }
  if (base::Is(err, pairing::ErrEnded)) {
    phones.Tries->Failed(client);
    return kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
  }
  kit::WriteJSONStatus(w, 400, base::Json{{"error", err.Message()}});
}

void PhoneMe(phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, pairing::Session session) {
  if (r.Method == "POST") {
    NameRequest req;
    if (!kit::Decode(w, r, req)) return;
    auto named = phones.Pairings->SetName(session.ID, req.name);
    if (!named) return kit::Fail(w, named.error());
    session = std::move(*named);
    base::LoggerOr(phones.Log).Info("admin: phone named", {{"id", session.ID}, {"name", session.Name}});
  }
  auto role = RoleOf(session.Role);
  std::string can = role ? role->Can : "";
  base::Json j{{"phone", true},
               {"id", session.ID},
               {"name", session.Name},
               {"role", session.Role},
               {"role_label", phones::PhoneRoleLabel(session.Role)},
               {"expires", session.Expires}};
  if (session.Role == "band") {
    auto [paths, names] = phones::MixesOf(phones.BandMixesNow(), session.For);
    if (names.empty()) {
      can = "Can't change anything yet: " + phones::NoMixWords(session.For) + ". Ask the tech lead.";
    } else {
      can = "Can change only " + session.For + "'s monitor mix (" + fmt::format("{}", fmt::join(names, ", ")) + ")";
    }
    j["mixes"] = names;
  }
  j["can"] = can;
  // The calls the page asks about ("GET /api/osc.jsonl"), each with whether
  // the gate lets this phone through, read from the route's marks as the
  // gate reads them.
  if (r.Method == "GET" && !r.RawQuery.empty()) {
    base::Json may = base::Json::object();
    for (const auto& [key, call] : httpd::ParseQuery(r.RawQuery)) {
      if (key != "call" || may.size() >= kMostCallsAsked) continue;
      const size_t space = call.find(' ');
      if (space == std::string::npos) continue;
      const std::string method = call.substr(0, space), path = call.substr(space + 1);
      const httpd::Marks marks = phones.RouteMarks ? phones.RouteMarks(method, path) : httpd::Marks();
      // A path the gate would send back to its clean form is no call a page makes.
      may[call] = path.starts_with('/') && httpd::CleanPath(path) == path && PhoneMay(session.Role, method, marks);
    }
    j["may"] = std::move(may);
  }
  kit::WriteJSON(w, j);
}

}  // namespace

}  // namespace tovanel::admin
