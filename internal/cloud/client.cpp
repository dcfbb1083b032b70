/*
 * Carries plans, plan shares, band shares, stage plots and phone lookups between this mixer and
 * the cloud service. Each request first gets its token from Bearer: a session from SignIn when the
 * mixer is registered, the plain key otherwise. Plan insists on a registered mixer and hands over
 * to Call, which band shares use directly; Lookup and PublishPlot send their requests themselves.
 * The mutex guards the session and the other remembered state and isn't held while a request runs.
 * A 401 to any of these requests drops the session, so the next one signs in afresh.
 */
#include "internal/cloud/client.h"

#include <openssl/sha.h>

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/httpstatus.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/cloud/http.h"
#include "internal/config/config.h"
#include "internal/cloud/service.h"

namespace tovanel::cloud {

// Comes back in three cases: Bearer finds neither an identity nor a key, Plan finds no identity,
// or the service's own answer asks for registration.
const base::Error ErrNotRegistered = base::Errorf(
    "this mixer isn't registered with {}: register it there (Settings → Cloud) to share plans", config::kCloudHost);

void to_json(base::Json& j, const Status& v) { base::ToJSON(j, v); }

// Answers a page in place of the service, with the sentence under "error", the same field in which
// the service's own refusals carry theirs.
void WriteAway(httpd::ResponseWriter& w, std::string_view sentence) {
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  // A restart is over in seconds; the pages look again about this often.
  w.Header().Set("Retry-After", "2");
  w.WriteHeader(503);
  (void)w.Write(base::Json{{"error", sentence}, {"offline", true}}.dump());
}

void to_json(base::Json& j, const PlanUpload& v) {
  j = base::Json::object();
  j["kind"] = v.Kind;
  j["source"] = v.Source;
  // The parts arrive as JSON text and are put in as values; assigned directly, they would be sent
  // as quoted strings. An empty plan is sent as null, while empty inputs or monitors leave their
  // key out.
  auto raw = [](const std::string& text) {
    return text.empty() ? base::Json() : base::Json::parse(text, nullptr, false);
  };
  j["plan"] = raw(v.Plan);
  if (!v.Inputs.empty()) j["inputs"] = raw(v.Inputs);
  if (!v.Monitors.empty()) j["monitors"] = raw(v.Monitors);
}
void to_json(base::Json& j, const PlanSent& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, PlanSent& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const PlanShareRequest& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const PlanShare& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, PlanShare& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const PlanShareMade& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, PlanShareMade& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const PlanShareLists& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, PlanShareLists& v) { base::FromJSON(j, v); }
void from_json(const base::Json& j, SharedPlan& v) {
  if (auto it = j.find("share"); it != j.end()) it->get_to(v.Share);
  base::ReadField(j, "version", v.Version);
  base::ReadField(j, "updated", v.Updated);
  // The plan's data is kept as text and not taken apart. It is written out anew, so spacing and
  // key order can differ from what the service sent.
  if (auto it = j.find("data"); it != j.end()) v.Data = it->dump();
}

namespace {

// Covers a whole Call, including any sign-in it needs, because Call sets the timeout before it
// asks for the token.
constexpr auto kPlanTimeout = std::chrono::seconds(60);
// Call's message names this limit as 16 MiB in words, so the two must change together.
constexpr size_t kPlanLimit = 16 << 20;
// A session is reused only with more than this left, so that it doesn't run out during a request.
constexpr auto kSessionMargin = std::chrono::minutes(5);
// For answers that hold at most a few fields: signing in and publishing a plot.
constexpr size_t kSmallAnswer = 64 * 1024;

// Both prefixes pass for plans and shares alike; the check is of the shape, two letters, an
// underscore and 20 lower-case hex digits. Callers put the ID into a path, and the shape leaves no
// room for a slash or a question mark.
bool PlanID(std::string_view id) {
  static const re2::RE2 re("^(pl|sh)_[0-9a-f]{20}$");
  return re2::RE2::FullMatch(id, re);
}

std::string PathEscape(std::string_view s) {
  std::string out;
  // Bytes are taken as unsigned because isalnum is undefined for negative values, which a plain
  // char can give for text beyond ASCII. "+1 555" becomes "%2B1%20555"; an unescaped plus could be
  // read as a space in a query.
  for (unsigned char c : s) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Passes a failed call's error on untouched, so callers can hand over the result of Plan directly.
// Only an answer that can't be decoded gets the new sentence.
template <class T>
base::Result<T> Decode(const base::Result<std::string>& body, std::string_view host) {
  if (!body) return std::unexpected(body.error());
  auto v = base::DecodeJSON<T>(*body);
  if (!v) return std::unexpected(base::Errorf("{} sent an answer Tovanel can't read", host));
  return v;
}

base::Error NoAnswer(std::string_view url, const base::Error& cause) {
  // A stop or a deadline goes back as it is, without the words about not reaching the host, since
  // neither says that the host is out of reach.
  if (base::Is(cause, base::ErrStopped) || base::Is(cause, base::ErrDeadlineExceeded)) return cause;
  return base::WrapMessage(fmt::format("couldn't reach {}: {}", HostOf(url), cause.Message()), cause);
}

}  // namespace

namespace detail {

// The same key gives the same ID each time: "r" and the first 10 bytes of the hash in hex, 21
// characters in all. Changing the text in front would change the ID of every mixer known by its
// key.
std::string RigFromKey(std::string_view key) {
  if (key.empty()) return {};
  // A purpose in front keeps this hash apart from any other made of the key.
  const std::string text = "tovanel rig id\n" + std::string(key);
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sum);
  std::string out = "r";
  for (int i = 0; i < 10; i++) out += fmt::format("{:02x}", sum[i]);
  return out;
}

}  // namespace detail

// The registered identity wins over the key. With neither, the result is empty, which Routes has
// to skip.
std::string Client::RigID() {
  if (Registry) {
    if (auto id = Registry->Identity(); id && !id->Rig.empty()) return id->Rig;
  }
  return detail::RigFromKey(Key);
}

// Whether a token belongs to this mixer: it must start with a known rig ID and a dash. Without a
// cloud URL every token passes.
bool Client::Routes(std::string_view token) {
  if (URL.empty()) return true;
  std::vector<std::string> rigs;
  {
    // Copies the list so that the lock is released before RigID asks the registry.
    base::MutexLock lock(mu_);
    rigs = routed_;
  }
  rigs.push_back(RigID());
  for (const std::string& rig : rigs) {
    // The length test asks for at least one character after the dash and keeps the index in range.
    // For the rig "r12", "r12-a" passes, "r12-" is too short, and "r123-a" fails because its
    // fourth character is no dash.
    if (!rig.empty() && token.size() > rig.size() + 1 && token.starts_with(rig) && token[rig.size()] == '-') return true;
  }
  return false;
}

std::string Client::Origin() const {
  base::MutexLock lock(mu_);
  return origin_;
}

Status Client::Status() const {
  base::MutexLock lock(mu_);
  cloud::Status s = status_;
  // Worked out on the copy at each call, so the stored status needn't follow changes of the URL.
  s.Enabled = !URL.empty();
  return s;
}

// Clears only the remembered session. The request that met the 401 still fails; the next Bearer
// signs in again.
void Client::Forget() {
  base::MutexLock lock(mu_);
  session_.clear();
  session_ends_ = {};
}

// Two round trips: the service hands out a nonce for this mixer, and the registry's signature over
// the mixer and the nonce buys a token. The registry must be set, which Bearer has made sure of by
// getting an identity from it.
base::Result<std::string> Client::SignIn(const base::Context& ctx, const cloud::Identity& id) {
  const std::string base = Base();
  // The body may be no JSON at all, a proxy's page for example. Parsing without exceptions then
  // leaves the sentence empty, and RefusalText gets the status to work with.
  auto refused = [&](const Answer& a) {
    std::string sentence;
    auto j = base::Json::parse(a.Body, nullptr, false);
    if (j.is_object()) base::ReadField(j, "error", sentence);
    return base::Errorf("signing in to {}: {}", HostOf(base), RefusalText(sentence, base, a.Status));
  };
  auto c = Send(ctx, {.Method = "POST", .URL = base + std::string(service::kChallenge),
                      .Body = base::Json{{"mixer", id.Mixer}}.dump(), .CAPEM = CAPEM, .Limit = kSmallAnswer,
                      .Proxies = Proxies});
  if (!c) return std::unexpected(NoAnswer(base, c.error()));
  if (c->Status != 200) return std::unexpected(refused(*c));
  std::string nonce;
  if (auto j = base::Json::parse(c->Body, nullptr, false); j.is_object()) base::ReadField(j, "nonce", nonce);
  if (nonce.empty()) return std::unexpected(base::Errorf("{} sent a sign-in Tovanel can't read", HostOf(base)));
  auto sig = Registry->Sign(service::SignedText(id.Mixer, nonce));
  if (!sig) return std::unexpected(sig.error());
  auto s = Send(ctx, {.Method = "POST", .URL = base + std::string(service::kSession),
                      .Body = base::Json{{"mixer", id.Mixer}, {"nonce", nonce}, {"signature", *sig}}.dump(),
                      .CAPEM = CAPEM, .Limit = kSmallAnswer, .Proxies = Proxies});
  if (!s) return std::unexpected(NoAnswer(base, s.error()));
  if (s->Status != 200) return std::unexpected(refused(*s));
  std::string token;
  base::Time ends;
  if (auto j = base::Json::parse(s->Body, nullptr, false); j.is_object()) {
    base::ReadField(j, "token", token);
    base::ReadField(j, "expires", ends);
  }
  if (token.empty()) return std::unexpected(base::Errorf("{} sent a sign-in Tovanel can't read", HostOf(base)));
  // Locked only now, after both requests. Two callers may therefore sign in at the same time; each
  // returns its own token, and the later one to finish is remembered.
  base::MutexLock lock(mu_);
  session_ = token;
  session_ends_ = ends;
  return token;
}

// A registered mixer always uses a session, even when a key is set as well; the key is for mixers
// without an identity.
base::Result<std::string> Client::Bearer(const base::Context& ctx) {
  if (URL.empty()) return std::unexpected(ErrNotSetUp);
  // Checked before any key or session is handed out, so a URL that Secure turns down never gets
  // one.
  if (base::Error err = Secure(URL)) return std::unexpected(err);
  std::optional<cloud::Identity> id = Registry ? Registry->Identity() : std::nullopt;
  if (!id) {
    if (Key.empty()) return std::unexpected(ErrNotRegistered);
    return Key;
  }
  {
    base::MutexLock lock(mu_);
    // With six minutes left the session is reused; with exactly five or fewer, a new one is
    // fetched.
    if (!session_.empty() && session_ends_.Sub(base::ClockOr(Clock).Now()) > kSessionMargin) return session_;
  }
  // Stands outside the locked block because SignIn takes the same mutex to store the session.
  return SignIn(ctx, *id);
}

// Returns the service's answer as raw text. It sets no timeout of its own, so the caller's context
// decides how long it may take.
base::Result<std::string> Client::Lookup(const base::Context& ctx, std::string_view phone) {
  if (URL.empty()) return std::unexpected(ErrNotSetUp);
  auto token = Bearer(ctx);
  if (!token) return std::unexpected(token.error());
  const std::string base = Base();
  auto a = Send(ctx, {.URL = base + std::string(service::kMusician) + "?phone=" + PathEscape(phone),
                      .Bearer = *token, .CAPEM = CAPEM, .Limit = kPlanLimit, .Proxies = Proxies});
  if (!a) return std::unexpected(NoAnswer(base, a.error()));
  if (a->Status == 401) Forget();
  // An answer cut off at the limit counts as a failure even with status 200, because half a body
  // is no use to the caller.
  if (a->Status != 200 || a->Cut) {
    std::string sentence;
    if (auto j = base::Json::parse(a->Body, nullptr, false); j.is_object()) base::ReadField(j, "error", sentence);
    return std::unexpected(base::NewError(RefusalText(sentence, base, a->Status)));
  }
  return std::move(a->Body);
}

base::Result<std::string> Client::Plan(const base::Context& ctx, std::string_view method, const std::string& path,
                                       std::string body) {
  if (URL.empty() || Base().empty()) return std::unexpected(ErrNotSetUp);
  // Bearer would fall back to the key here. Plans need the registered identity, so a mixer with
  // only a key is stopped before anything is sent.
  if (!Registry || !Registry->Identity()) return std::unexpected(ErrNotRegistered);
  return Call(ctx, method, path, std::move(body));
}

base::Result<std::string> Client::Call(const base::Context& parent, std::string_view method, const std::string& path,
                                       std::string body) {
  if (URL.empty() || Base().empty()) return std::unexpected(ErrNotSetUp);
  base::Context ctx = parent.WithTimeout(kPlanTimeout);
  auto token = Bearer(ctx);
  if (!token) return std::unexpected(token.error());
  const std::string base = Base();
  const std::string host = HostOf(base);
  auto a = Send(ctx, {.Method = std::string(method), .URL = base + path, .Bearer = *token, .Body = std::move(body),
                      .CAPEM = CAPEM, .Limit = kPlanLimit, .Proxies = Proxies});
  if (!a) return std::unexpected(NoAnswer(base, a.error()));
  if (a->Status == 401) Forget();
  // Comes before the test for 200, or a shortened body would be returned as if it were whole.
  if (a->Cut) return std::unexpected(base::Errorf("{} sent more than Tovanel reads (16 MiB)", host));
  if (a->Status == 200) return std::move(a->Body);
  std::string sentence, photo;
  bool reg = false;
  if (auto j = base::Json::parse(a->Body, nullptr, false); j.is_object()) {
    base::ReadField(j, "error", sentence);
    base::ReadField(j, "register", reg);
    base::ReadField(j, "photo", photo);
  }
  // The service's wish for a registration outranks its sentence, so callers see the same error as
  // when the mixer knows this by itself.
  if (reg) return std::unexpected(ErrNotRegistered);
  if (sentence.empty()) sentence = fmt::format("{} answered {}", host, base::StatusText(a->Status));
  // The last value is true only when the answer's "photo" field says "send"; any other value, or
  // none, gives false.
  return std::unexpected(base::MakeError(ErrPlanStatus{a->Status, sentence, photo == "send"}));
}

base::Result<PlanSent> Client::SendPlan(const base::Context& ctx, const PlanUpload& up) {
  return Decode<PlanSent>(Plan(ctx, "POST", "/api/plans", base::Json(up).dump()), HostOf(Base()));
}

base::Result<PlanShareMade> Client::MakePlanShare(const base::Context& ctx, std::string_view plan_id,
                                                  const PlanShareRequest& req) {
  if (!PlanID(plan_id)) return std::unexpected(base::Errorf("{} isn't a plan", base::Quote(plan_id)));
  return Decode<PlanShareMade>(
      Plan(ctx, "POST", "/api/plans/" + std::string(plan_id) + "/shares", base::Json(req).dump()), HostOf(Base()));
}

base::Result<PlanShareMade> Client::PlanShareAgain(const base::Context& ctx, std::string_view share_id) {
  if (!PlanID(share_id)) return std::unexpected(base::Errorf("{} isn't a share", base::Quote(share_id)));
  return Decode<PlanShareMade>(Plan(ctx, "POST", "/api/plan-shares/" + std::string(share_id) + "/again", "{}"),
                               HostOf(Base()));
}

base::Result<PlanShare> Client::ExtendPlanShare(const base::Context& ctx, std::string_view share_id, base::Time ends) {
  if (!PlanID(share_id)) return std::unexpected(base::Errorf("{} isn't a share", base::Quote(share_id)));
  // The time is sent in UTC, so the zone the caller's value is in makes no difference to the
  // service.
  auto body = Plan(ctx, "PATCH", "/api/plan-shares/" + std::string(share_id),
                   base::Json{{"ends", ends.UTC().FormatRFC3339()}}.dump());
  if (!body) return std::unexpected(body.error());
  auto j = base::Json::parse(*body, nullptr, false);
  // The share lies one level down, under "share", so the answer is unpacked by hand instead of
  // through Decode.
  if (!j.is_object() || !j.contains("share")) {
    return std::unexpected(base::Errorf("{} sent an answer Tovanel can't read", HostOf(Base())));
  }
  // Reading the share throws when a field has the wrong type; the catch turns that into the same
  // error as any other unreadable answer.
  try {
    return j["share"].get<PlanShare>();
  } catch (const std::exception&) {
    return std::unexpected(base::Errorf("{} sent an answer Tovanel can't read", HostOf(Base())));
  }
}

base::Error Client::RevokePlanShare(const base::Context& ctx, std::string_view share_id) {
  if (!PlanID(share_id)) return base::Errorf("{} isn't a share", base::Quote(share_id));
  auto body = Plan(ctx, "DELETE", "/api/plan-shares/" + std::string(share_id), "");
  // An empty error means success, and the body of the answer is ignored.
  return body ? base::Error() : body.error();
}

base::Result<PlanShareLists> Client::PlanShares(const base::Context& ctx) {
  return Decode<PlanShareLists>(Plan(ctx, "GET", "/api/plan-shares", ""), HostOf(Base()));
}

base::Result<SharedPlan> Client::FetchSharedPlan(const base::Context& ctx, std::string_view share_id) {
  if (!PlanID(share_id)) return std::unexpected(base::Errorf("{} isn't a share", base::Quote(share_id)));
  return Decode<SharedPlan>(Plan(ctx, "GET", "/api/plan-shares/" + PathEscape(share_id) + "/plan", ""),
                            HostOf(Base()));
}

// Brings a typed code into its one written form, or gives nothing. Blanks, tabs and dashes are
// skipped wherever they stand, so "abcd 2345" and "AB-CD2345" both become "ABCD-2345". The letters
// leave out I, O, 0 and 1, so a code with one of these is refused, not corrected.
std::optional<std::string> ShareCode(std::string_view text) {
  static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string bare;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The second test stops at a ninth character, so a longer text isn't quietly shortened to a
    // valid code.
    if (kLetters.find(c) == std::string_view::npos || bare.size() == 8) return std::nullopt;
    bare += c;
  }
  if (bare.size() != 8) return std::nullopt;
  return bare.substr(0, 4) + "-" + bare.substr(4);
}

namespace {

base::Result<std::string> CodeOf(std::string_view text) {
  auto code = ShareCode(text);
  if (!code) return std::unexpected(base::Errorf("{} isn't a share code", base::Quote(text)));
  return *code;
}

}  // namespace

// Goes through Call and not Plan, so a mixer that has only a key can share a band too.
base::Result<BandShare> Client::ShareBand(const base::Context& ctx, const BandShareUpload& up) {
  base::Json body{{"band_yaml", up.BandYAML}};
  if (!up.Strips.empty()) {
    body["strips"] = base::Json::parse(up.Strips, nullptr, false);
    // Found before the request is made, so broken strips never reach the service.
    if (body["strips"].is_discarded()) return std::unexpected(base::NewError("the channel strips aren't JSON"));
  }
  auto got = Call(ctx, "POST", "/api/band-shares", body.dump());
  if (!got) return std::unexpected(got.error());
  auto j = base::Json::parse(*got, nullptr, false);
  BandShare out;
  if (j.is_object()) {
    base::ReadField(j, "code", out.Code);
    base::ReadField(j, "expires", out.Expires);
  }
  // One check for several failures: a body that is no object, a missing code and a malformed one
  // all end here. The code itself is returned as the service wrote it.
  if (!ShareCode(out.Code)) {
    return std::unexpected(base::Errorf("{} sent an answer Tovanel can't read", HostOf(Base())));
  }
  return out;
}

base::Error Client::RevokeBandShare(const base::Context& ctx, std::string_view code) {
  auto normal = CodeOf(code);
  if (!normal) return normal.error();
  auto got = Call(ctx, "POST", "/api/band-shares/" + *normal + "/revoke", "{}");
  return got ? base::Error() : got.error();
}

base::Result<Shared> Client::FetchShare(const base::Context& ctx, std::string_view code) {
  auto normal = CodeOf(code);
  if (!normal) return std::unexpected(normal.error());
  auto got = Call(ctx, "GET", "/api/band-shares/" + *normal, "");
  if (!got) return std::unexpected(got.error());
  auto j = base::Json::parse(*got, nullptr, false);
  Shared out;
  if (!j.is_object()) return std::unexpected(base::Errorf("{} sent an answer Tovanel can't read", HostOf(Base())));
  base::ReadField(j, "code", out.Code);
  base::ReadField(j, "expires", out.Expires);
  base::ReadField(j, "band_yaml", out.BandYAML);
  // Strips are optional: anything but an object is passed over and the field stays as it was. The
  // band's YAML, in contrast, must be there, or the whole answer is refused.
  if (auto it = j.find("strips"); it != j.end() && it->is_object()) out.Strips = it->dump();
  if (out.BandYAML.empty()) return std::unexpected(base::Errorf("{} sent an answer Tovanel can't read", HostOf(Base())));
  return out;
}

// Exactly 20 characters from the lower-case base32 alphabet, a to z and 2 to 7. PublishPlot puts
// the ID into its path unescaped and relies on this.
bool PlotID(std::string_view id) {
  if (id.size() != 20) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); });
}

// Builds its request itself instead of using Call: the address starts from Site and not Base, the
// answer may be only 64 KiB, and a 204 counts as success next to a 200.
base::Error Client::PublishPlot(const base::Context& ctx, std::string_view id, const Plot& plot) {
  if (!PlotID(id)) return base::Errorf("not a plot ID: {}", base::Quote(id));
  if (URL.empty()) return ErrNotSetUp;
  auto token = Bearer(ctx);
  if (!token) return token.error();
  // No sheet is sent as null, while a sheet that doesn't parse stops the upload. The token is
  // fetched before this, so a sign-in may already have happened by then.
  base::Json sheet = plot.Sheet.empty() ? base::Json(nullptr) : base::Json::parse(plot.Sheet, nullptr, false);
  if (sheet.is_discarded()) return base::NewError("the stage plot's sheet isn't JSON");
  // JSON can't hold raw bytes, so the PDF and the PNG travel as base64, a third longer than they
  // are.
  base::Json body{{"sheet", std::move(sheet)}, {"pdf", base::EncodeBase64(plot.PDF)}, {"png", base::EncodeBase64(plot.PNG)}};
  auto a = Send(ctx, {.Method = "PUT", .URL = Site() + std::string(service::kPlots) + std::string(id),
                      .Bearer = *token, .Body = body.dump(), .CAPEM = CAPEM, .Limit = kSmallAnswer, .Proxies = Proxies});
  if (!a) return base::WrapMessage(fmt::format("couldn't reach the cloud service: {}", a.error().Message()), a.error());
  if (a->Status == 401) Forget();
  if (a->Status == 200 || a->Status == 204) return {};
  std::string sentence;
  if (auto j = base::Json::parse(a->Body, nullptr, false); j.is_object()) base::ReadField(j, "error", sentence);
  if (sentence.empty()) sentence = fmt::format("{} {}", a->Status, base::StatusText(a->Status));
  return base::Errorf("the cloud service answered {}", sentence);
}

}  // namespace tovanel::cloud
