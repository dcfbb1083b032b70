// The mock's stand-ins for the service's own routes and pages: the
// registration and its approval page, the sign-in exchange, plans and
// shares with the accept page, musicians and "/join", and telemetry.

#include <openssl/evp.h>

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/html.h"
#include "internal/base/text.h"
#include "internal/cloud/client.h"
#include "internal/cloud/mock.h"
#include "internal/cloud/service.h"
#include "internal/httpd/path.h"

namespace tovanel::cloud {

namespace detail {
std::string RandomHex(size_t bytes);
std::string RandomCode();

// Undoes URL-safe base64: swaps the two alphabet characters back and restores the padding. An
// unpadded 43-character key gets one "=" to make 44 and decodes to 32 bytes. Text that won't
// decode comes back as an empty string, so callers have to catch it by length (Register) or by a
// failed verification (SignIn).
std::string FromURL64(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s += '=';
  auto out = base::DecodeBase64(s);
  return out ? *out : std::string();
}

// Checks an Ed25519 signature over text. The digest arguments are null because Ed25519 does its
// own hashing and OpenSSL accepts no separate one. A public key of the wrong length leaves key
// null, which ends the chain as false. The calls are compared with 1 because OpenSSL also reports
// errors as negative numbers, which would otherwise count as true.
bool Verify(const std::string& pub_raw, const std::string& text, const std::string& sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub_raw.data()),
                                  pub_raw.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return key && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

}  // namespace detail

namespace {

constexpr size_t kSmallBody = 1 << 20;
// Band uploads in BandShares share this limit with plans.
constexpr size_t kPlanBody = 16 << 20;
// The photo travels as base64 inside the JSON, which adds a third to its size: 8 MiB of body
// leaves room for a picture of a little under 6 MiB.
constexpr size_t kJoinBody = 8 << 20;
// Told to the engine as expires_in, here 900 seconds, and checked against the same clock by
// Register, RegisterPoll and Approve.
constexpr auto kDeviceLife = std::chrono::minutes(15);
constexpr auto kSessionLife = std::chrono::hours(1);

// The two organisations approved mixers join in turn, so that two engines
// can share plans with each other.
const PlanOrg kOrgs[2] = {{"org_5f1c0a", "Grace Hall"}, {"org_9b2e47", "Riverside Club"}};

// Stands in for the organisation that would have signed in on the accept page: whatever isn't the
// first organisation maps to the first.
const PlanOrg& OtherOrg(const PlanOrg& o) { return o == kOrgs[0] ? kOrgs[1] : kOrgs[0]; }

// Headers have to be set before WriteHeader sends them. Answers here carry session tokens, device
// codes and nonces, hence no-store.
void JSON(httpd::ResponseWriter& w, int status, const base::Json& j) {
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  (void)w.Write(j.dump());
}

// With reg the answer also carries "register": true, set where the caller needs a registration
// before asking again: an unknown mixer in Challenge and SignIn, or a bearer without a signed-in
// mixer in Plans.
void Refuse(httpd::ResponseWriter& w, int status, std::string_view sentence, bool reg = false) {
  base::Json j{{"error", sentence}};
  if (reg) j["register"] = true;
  JSON(w, status, j);
}

// One of the mock's plain pages: a heading and what follows it (HTML).
void Page(httpd::ResponseWriter& w, int status, std::string_view title, std::string_view body,
          std::string_view script = {}) {
  // Only the title is escaped here. Body and script go in as they are, so callers must escape
  // every value they put into body. Braces in the template are doubled for fmt; those inside body
  // and script are arguments and stay single.
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  // Keeps other sites from showing the Approve and Accept buttons inside a frame, where a click
  // could be drawn to them unnoticed.
  w.Header().Set("X-Frame-Options", "DENY");
  w.WriteHeader(status);
  (void)w.Write(fmt::format(
      R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>{0} · Tovanel cloud (mock)</title>
<style>
body{{font:16px/1.5 system-ui,sans-serif;margin:0;color:#1b1b1b;background:#fff}}
main{{max-width:32rem;margin:0 auto;padding:1rem}}
label{{display:block;margin-top:.75rem;font-weight:600}}
input,select{{box-sizing:border-box;width:100%;font:inherit;padding:.5rem;border:1px solid #555;border-radius:4px}}
button{{font:inherit;margin-top:1rem;padding:.6rem 1.2rem;border:0;border-radius:4px;background:#0b5394;color:#fff}}
.note{{color:#444}} .error{{color:#a40000}} code{{font-size:1.1em}}
</style></head>
<body><main><h1>{0}</h1>
{1}
</main>{2}</body></html>
)",
      base::EscapeHTML(title), body, script.empty() ? std::string() : "<script>" + std::string(script) + "</script>"));
}

// A missing header and another scheme both give an empty string, which BearerOf treats as no
// bearer.
std::string Bearer(const httpd::Request& r) {
  std::string_view auth = r.Header.Get("Authorization");
  return std::string(auth.starts_with("Bearer ") ? auth.substr(7) : std::string_view());
}

// An empty body counts as "{}", so a GET, or a POST with nothing to say, passes and its fields
// read as missing. Parsing runs without exceptions: malformed text yields a discarded value, which
// fails is_object just as an array or a bare number does.
std::optional<base::Json> BodyJSON(httpd::Request& r, size_t limit) {
  auto body = r.ReadBody(limit);
  if (!body) return std::nullopt;
  auto j = base::Json::parse(body->empty() ? std::string("{}") : *body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// A missing field and one of another type both read as empty, so callers need a single emptiness
// check and get() never throws.
std::string JText(const base::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first value of a form's field.
std::string FormValue(std::string_view body, std::string_view name) {
  for (auto& [k, v] : httpd::ParseQuery(body)) {
    if (k == name) return v;
  }
  return {};
}

}  // namespace

// One registration under way. Register creates it, Approve sets Mixer, and RegisterPoll hands over
// the identity and erases it. The engine polls with DeviceCode, which is the map's key, while
// people type or open Code, which Approve has to search for.
struct Mock::Device {
  std::string DeviceCode, Code, Name, Model, Serial, Version, PublicKey;
  base::Time Expires;
  std::string Mixer;  // set once approved
  std::string Earlier;  // the rig id the engine asked under: its links carry it
};

// Approve stores it in mixers_ and its id in approved_ under one lock. That pairing is what lets
// the code use mixers_.at(id) on ids from approved_ without a check.
struct Mock::Mixer {
  Identity ID;
  std::string PublicKey;  // raw Ed25519
  // The rig ids it ran under before (the key's, an earlier registration's):
  // links and phones made then still reach it.
  std::vector<std::string> Earlier;
};

// Device codes, sessions, band shares and identities all take their times from here, so setting
// Clock moves them together.
base::Time Mock::Now() const { return base::ClockOr(Clock).Now().UTC(); }

// Walks approved_ because mixers_ is sorted by its random ids and would lose the order of
// approval. The identities are copied, so the caller holds nothing that mu_ guards.
std::vector<Identity> Mock::Mixers() const {
  base::MutexLock lock(mu_);
  std::vector<Identity> out;
  for (const auto& id : approved_) out.push_back(mixers_.at(id)->ID);
  return out;
}

// Tries the bearer as a session token first, then as an engine's key. Only a session yields a
// Caller, so Plans turns away an engine that merely holds the key, while BandShares and the
// musician look-up take either.
std::optional<Mock::Bearer> Mock::BearerOf(const httpd::Request& r) {
  const std::string bearer = cloud::Bearer(r);
  if (bearer.empty()) return std::nullopt;
  {
    base::MutexLock lock(mu_);
    if (auto s = sessions_.find(bearer); s != sessions_.end()) {
      // A session still counts at the exact moment it ends and is dropped at the first use after
      // that. It returns here so that an ended token isn't tried as a key below.
      if (Now().After(s->second.second)) {
        sessions_.erase(s);
        return std::nullopt;
      }
      const Mixer& m = *mixers_.at(s->second.first);
      const Identity& id = m.ID;
      return Bearer{.Rig = id.Rig, .Caller = MockCaller{.Mixer = id.Mixer, .Org = {id.Org, id.OrgName}},
                    .Earlier = m.Earlier};
    }
  }
  if (!Key.empty() && bearer != Key) return std::nullopt;
  std::string rig(r.Header.Get("X-Tovanel-Rig"));
  // An engine that names no rig gets the id derived from its key. If that gives nothing either,
  // the bearer is refused, since the callers need a rig to act for.
  if (rig.empty()) rig = detail::RigFromKey(bearer);
  if (rig.empty() || rig.find('-') != std::string::npos) return std::nullopt;
  return Bearer{.Rig = rig, .Caller = std::nullopt};
}

// True means the request was answered, even with an error; false leaves it to the caller. Prefixes
// are matched with their slash, so "/api/plans/x" goes to Plans but "/api/plansx" is none of these
// routes.
bool Mock::Service(httpd::ResponseWriter& w, httpd::Request& r) {
  const std::string_view p = r.Path;
  if (p == service::kRegister) {
    Register(w, r);
  } else if (p == service::kRegisterPoll) {
    RegisterPoll(w, r);
  } else if (p == "/approve") {
    Approve(w, r);
  } else if (p == service::kChallenge) {
    Challenge(w, r);
  } else if (p == service::kSession) {
    SignIn(w, r);
  } else if (p == "/api/plans" || p.starts_with("/api/plans/") || p == "/api/plan-shares" ||
             p.starts_with("/api/plan-shares/")) {
    Plans(w, r);
  } else if (p == "/api/band-shares" || p.starts_with("/api/band-shares/")) {
    BandShares(w, r);
  } else if (p == "/accept") {
    AcceptPage(w, r);
  } else if (p.starts_with("/plan/")) {
    PlanPage(w, r);
  } else if (p == service::kMusician || p == "/join" || p.starts_with("/api/join/") || p.starts_with("/photos/")) {
    Join(w, r);
  } else if (p.starts_with("/v1/telemetry/")) {
    // The prefix "/v1/telemetry/" is 14 characters, so "/v1/telemetry/ping" leaves "ping". A
    // longer path leaves "ping/x", which is no known kind and gets 404.
    const std::string kind(p.substr(14));
    // Refuse and NotFound return nothing; the comma lets one statement send the answer and still
    // report the path as handled.
    if (!Telemetry) return httpd::NotFound(w, r), true;
    if (r.Method != "POST") return Refuse(w, 405, "post it"), true;
    if (kind != "install" && kind != "ping" && kind != "error") return Refuse(w, 404, "no such report"), true;
    auto j = BodyJSON(r, 64 << 10);
    if (!j) return Refuse(w, 400, "send a JSON object of at most 64 KiB"), true;
    Telemetry->Add(kind, std::move(*j));
    w.WriteHeader(204);
  } else {
    return false;
  }
  return true;
}

// ---- Registration ----

void Mock::Register(httpd::ResponseWriter& w, httpd::Request& r) {
  if (r.Method != "POST") return Refuse(w, 405, "register with POST");
  // With a Key set, only that key may register, and a session token is refused. Without one a
  // caller may come with no bearer at all: asking is then empty and the new mixer starts with no
  // earlier rig from this request.
  if (!Key.empty() && cloud::Bearer(r) != Key) return Refuse(w, 401, "unknown proxy");
  // Whoever asks keeps the links made under the rig id it asks with.
  const std::optional<Bearer> asking = BearerOf(r);
  auto j = BodyJSON(r, kSmallBody);
  if (!j) return Refuse(w, 400, "send the mixer as JSON");
  auto d = std::make_unique<Device>();
  if (asking) d->Earlier = asking->Rig;
  d->Name = std::string(base::TrimSpace(JText(*j, "name")));
  d->Model = JText(*j, "model");
  d->Serial = std::string(base::TrimSpace(JText(*j, "serial")));
  d->Version = JText(*j, "version");
  d->PublicKey = detail::FromURL64(JText(*j, "public_key"));
  // The serial is required because Approve recognises a returning console by it, to keep its
  // organisation and its earlier rig ids.
  if (d->Serial.empty()) return Refuse(w, 400, "the console's serial number is missing");
  // Ed25519 public keys are 32 bytes. This also catches text that FromURL64 couldn't decode, which
  // arrives here empty.
  if (d->PublicKey.size() != 32) return Refuse(w, 400, "that public key isn't an Ed25519 key");
  if (d->Name.empty()) d->Name = d->Model.empty() ? "Tovanel" : d->Model;
  d->DeviceCode = detail::RandomHex(16);
  d->Code = detail::RandomCode();
  d->Expires = Now().Add(kDeviceLife);
  const std::string site = PublicURL;
  // Built before the device moves into the map, since d is null after that. The log line below
  // reads the code from here for the same reason.
  base::Json out{{"device_code", d->DeviceCode},
                 {"code", d->Code},
                 {"url", site + "/approve"},
                 {"url_complete", site + "/approve?code=" + d->Code},
                 {"expires_in", std::chrono::duration_cast<std::chrono::seconds>(kDeviceLife).count()},
                 {"interval", 1}};
  {
    base::MutexLock lock(mu_);
    // Ended registrations go before the count, so they can't fill the 100 places. An approved one
    // keeps its place until its engine collects it or it runs out.
    std::erase_if(devices_, [&](const auto& kv) { return Now().After(kv.second->Expires); });
    if (devices_.size() >= 100) return Refuse(w, 429, "too many registrations are waiting: approve some first");
    // std::move is only a cast here: the key is read from d before the assignment takes the device
    // out of it.
    devices_[d->DeviceCode] = std::move(d);
  }
  base::LoggerOr(Log).Info("cloudmock: a mixer asked to register", {{"code", out["code"].get<std::string>()}});
  JSON(w, 200, out);
}

// The engine repeats this until Approve has set Mixer: 202 while waiting, then 200 with the
// identity. The identity is handed out once, because the device is erased with it; another poll
// with the same code gets 404.
void Mock::RegisterPoll(httpd::ResponseWriter& w, httpd::Request& r) {
  if (r.Method != "POST") return Refuse(w, 405, "poll with POST");
  auto j = BodyJSON(r, kSmallBody);
  if (!j) return Refuse(w, 400, "send the device code as JSON");
  base::MutexLock lock(mu_);
  auto it = devices_.find(JText(*j, "device_code"));
  if (it == devices_.end()) return Refuse(w, 404, "that device code isn't known here: start again");
  if (Now().After(it->second->Expires)) {
    devices_.erase(it);
    return Refuse(w, 410, "the code ran out before anyone approved it: start again");
  }
  if (it->second->Mixer.empty()) return JSON(w, 202, {{"pending", true}});
  base::Json id = mixers_.at(it->second->Mixer)->ID;
  devices_.erase(it);
  JSON(w, 200, {{"identity", id}});
}

// GET shows what is waiting under a code and POST approves it. The identity is copied out while
// mu_ is held, so the log line and the final page need no lock.
void Mock::Approve(httpd::ResponseWriter& w, httpd::Request& r) {
  if (r.Method == "POST") {
    auto body = r.ReadBody(kSmallBody);
    const std::string code = body ? std::string(base::TrimSpace(FormValue(*body, "code"))) : std::string();
    Identity made;
    {
      base::MutexLock lock(mu_);
      Device* d = nullptr;
      for (auto& [k, v] : devices_) {
        // The emptiness check stops a body that couldn't be read, or a form without the field,
        // from being matched with a device.
        if (v->Code == code && !code.empty()) d = v.get();
      }
      if (d == nullptr || Now().After(d->Expires)) {
        return Page(w, 404, "That code isn't waiting",
                    "<p>Start the registration again on the mixer and open its link.</p>");
      }
      // A second press of the button finds Mixer set and skips this block, so one device code
      // never makes two mixers.
      if (d->Mixer.empty()) {
        // The same console keeps its organisation when it registers again.
        const PlanOrg* org = &kOrgs[approved_.size() % 2];
        for (const auto& id : approved_) {
          if (mixers_.at(id)->ID.Serial == d->Serial)
            org = mixers_.at(id)->ID.Org == kOrgs[0].ID ? &kOrgs[0] : &kOrgs[1];
        }
        auto m = std::make_unique<Mixer>();
        const base::Time now = Now();
        m->ID = Identity{.Mixer = "mx_" + detail::RandomHex(10), .Name = d->Name, .Org = org->ID,
                         .OrgName = org->Name, .Rig = "g" + detail::RandomHex(8), .Registered = now,
                         .Expires = now.AddDate(1, 0, 0), .Serial = d->Serial, .Claimed = now};
        m->PublicKey = d->PublicKey;
        if (!d->Earlier.empty()) m->Earlier.push_back(d->Earlier);
        // Registered again: what the console's earlier registration made
        // keeps working too.
        for (const auto& id : approved_) {
          // Rig ids add up over registrations. A console that first asked under rig K and got g1
          // has Earlier {K}. Asking again under K it gets g2 with {K, K, g1}: the rig it asked
          // with, then the first registration's list and its own rig. Repeats are left in.
          const Mixer& before = *mixers_.at(id);
          if (before.ID.Serial != d->Serial) continue;
          for (const std::string& rig : before.Earlier) m->Earlier.push_back(rig);
          m->Earlier.push_back(before.ID.Rig);
        }
        // This is what RegisterPoll waits for. The new id joins approved_ only after the loop
        // above, which looks up every id there in mixers_, where this mixer isn't stored until the
        // last line.
        d->Mixer = m->ID.Mixer;
        approved_.push_back(m->ID.Mixer);
        mixers_[m->ID.Mixer] = std::move(m);
      }
      made = mixers_.at(d->Mixer)->ID;
    }
    base::LoggerOr(Log).Info("cloudmock: a mixer was approved", {{"mixer", made.Mixer}, {"org", made.OrgName}});
    return Page(w, 200, "Approved",
                fmt::format("<p><strong>{}</strong> is registered with <strong>{}</strong>.</p>"
                            "<p class=\"note\">Tovanel finishes on its own in a moment; you can close this page.</p>",
                            base::EscapeHTML(made.Name), base::EscapeHTML(made.OrgName)));
  }
  const std::string code(base::TrimSpace(r.Query("code")));
  // A copy, so the page can be built after the lock is released, even if a poll erases the device
  // in the meantime.
  std::optional<Device> d;
  std::string org;
  if (!code.empty()) {
    base::MutexLock lock(mu_);
    for (auto& [k, v] : devices_) {
      if (v->Code == code && !Now().After(v->Expires)) d = *v;
    }
    org = kOrgs[approved_.size() % 2].Name;
  }
  if (!d) {
    // Opened without a code this is simply the form, with 200. A code that isn't waiting gets the
    // same form with an error and 404.
    return Page(w, code.empty() ? 200 : 404, "Approve a mixer",
                std::string(code.empty() ? "" : "<p class=\"error\">That code isn't waiting: check it on the mixer.</p>") +
                    "<form method=\"get\" action=\"/approve\"><label for=\"code\">The code the mixer shows</label>"
                    "<input id=\"code\" name=\"code\" autocomplete=\"off\" autocapitalize=\"characters\" required>"
                    "<button type=\"submit\">Continue</button></form>");
  }
  if (!d->Mixer.empty()) return Page(w, 200, "Approved", "<p>This mixer is approved already.</p>");
  Page(w, 200, "Approve this mixer",
       fmt::format("<p>The service's sign-in is left out here: this mock approves for <strong>{}</strong>.</p>"
                   "<dl><dt>Name</dt><dd>{}</dd><dt>Console</dt><dd>{} · serial {}</dd>"
                   "<dt>Code</dt><dd><code>{}</code></dd></dl>"
                   "<form method=\"post\" action=\"/approve\"><input type=\"hidden\" name=\"code\" value=\"{}\">"
                   "<button type=\"submit\">Approve</button></form>",
                   base::EscapeHTML(org), base::EscapeHTML(d->Name), base::EscapeHTML(d->Model),
                   base::EscapeHTML(d->Serial), base::EscapeHTML(d->Code), base::EscapeHTML(d->Code)));
}

// First half of signing in: the mixer gets a random nonce to sign. The nonce is stored with the
// mixer's id, so SignIn takes it from that mixer only.
void Mock::Challenge(httpd::ResponseWriter& w, httpd::Request& r) {
  if (r.Method != "POST") return Refuse(w, 405, "sign in with POST");
  auto j = BodyJSON(r, kSmallBody);
  if (!j) return Refuse(w, 400, "send the mixer as JSON");
  const std::string mixer = JText(*j, "mixer");
  base::MutexLock lock(mu_);
  if (!mixers_.contains(mixer)) return Refuse(w, 404, "this mixer isn't registered", true);
  // Nonces carry no end time, so the map is bounded by emptying it at 1000. A sign-in caught
  // halfway gets 401 from SignIn and starts again with a new challenge.
  if (nonces_.size() >= 1000) nonces_.clear();
  const std::string nonce = detail::RandomHex(16);
  nonces_[nonce] = mixer;
  JSON(w, 200, {{"nonce", nonce}});
}

void Mock::SignIn(httpd::ResponseWriter& w, httpd::Request& r) {
  if (r.Method != "POST") return Refuse(w, 405, "sign in with POST");
  auto j = BodyJSON(r, kSmallBody);
  if (!j) return Refuse(w, 400, "send the signature as JSON");
  const std::string mixer = JText(*j, "mixer"), nonce = JText(*j, "nonce");
  base::MutexLock lock(mu_);
  auto n = nonces_.find(nonce);
  if (n == nonces_.end() || n->second != mixer) return Refuse(w, 401, "that sign-in has ended: start again");
  // Used up before the signature is checked, so a nonce serves one attempt, good or bad, and a
  // recorded sign-in can't be sent again.
  nonces_.erase(n);
  auto m = mixers_.find(mixer);
  if (m == mixers_.end()) return Refuse(w, 404, "this mixer isn't registered", true);
  if (!detail::Verify(m->second->PublicKey, service::SignedText(mixer, nonce),
                      detail::FromURL64(JText(*j, "signature")))) {
    return Refuse(w, 401, "that signature isn't this mixer's");
  }
  const base::Time now = Now();
  // BearerOf drops only the ended session it is shown; the ones nobody presents again are cleared
  // here.
  std::erase_if(sessions_, [&](const auto& kv) { return now.After(kv.second.second); });
  const std::string token = "ms_" + detail::RandomHex(24);
  const base::Time ends = now.Add(kSessionLife);
  sessions_[token] = {mixer, ends};
  JSON(w, 200, {{"token", token}, {"expires", ends}});
}

// ---- Plans and shares ----

void Mock::Notify(const std::vector<std::string>& orgs) {
  // The rigs are gathered under the lock and told after it is released, so mu_ isn't held while
  // PlansChanged runs. Callers mustn't hold it either, as it is taken here.
  std::vector<std::string> rigs;
  {
    base::MutexLock lock(mu_);
    for (const auto& [id, m] : mixers_) {
      if (std::find(orgs.begin(), orgs.end(), m->ID.Org) != orgs.end()) rigs.push_back(m->ID.Rig);
    }
  }
  for (const auto& rig : rigs) PlansChanged(rig);
}

void Mock::Plans(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Shares) return httpd::NotFound(w, r);
  auto who = BearerOf(r);
  // The key alone isn't enough: plans belong to an organisation, and only a signed-in mixer has
  // one.
  if (!who || !who->Caller) return Refuse(w, 401, "register this mixer to share plans", true);
  auto j = BodyJSON(r, kPlanBody);
  if (!j) return Refuse(w, 400, "send JSON");
  const MockCaller& c = *who->Caller;
  std::vector<std::string> parts;
  // Splits what follows "/api/": "/api/plans/x/shares" gives plans, x, shares. A trailing slash
  // adds no part, so "/api/plans/" is handled like "/api/plans", but a double slash in the middle
  // leaves an empty one.
  for (std::string_view rest = std::string_view(r.Path).substr(5); !rest.empty();) {
    size_t slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  const std::string& m = r.Method;
  std::optional<MockAnswer> a;
  if (parts.size() == 1 && parts[0] == "plans" && m == "POST") {
    a = Shares->SendPlan(c, *j);
  } else if (parts.size() == 3 && parts[0] == "plans" && parts[2] == "shares" && m == "POST") {
    a = Shares->Share(c, parts[1], *j, PublicURL);
  } else if (parts.size() == 1 && parts[0] == "plan-shares" && m == "GET") {
    a = Shares->Lists(c);
  } else if (parts.size() == 3 && parts[0] == "plan-shares" && parts[2] == "again" && m == "POST") {
    a = Shares->Again(c, parts[1], PublicURL);
  } else if (parts.size() == 3 && parts[0] == "plan-shares" && parts[2] == "plan" && m == "GET") {
    a = Shares->Fetch(c, parts[1]);
  } else if (parts.size() == 2 && parts[0] == "plan-shares" && m == "PATCH") {
    a = Shares->Extend(c, parts[1], *j);
  } else if (parts.size() == 2 && parts[0] == "plan-shares" && m == "DELETE") {
    a = Shares->Revoke(c, parts[1]);
  } else {
    return Refuse(w, 404, "no such route");
  }
  // Each branch above either set a or returned. The caller is answered first, then the
  // organisations named in the answer are told.
  JSON(w, a->Status, a->Body);
  Notify(a->Notify);
}

// ---- Bands shared by code ----

struct Mock::BandShare {
  std::string Rig;  // who made it: only they take it back
  std::string BandYAML;
  base::Json Strips;  // null for none
  base::Time Expires;
  // A share taken back stays in the map, so its code answers 410 rather than 404 and isn't given
  // out again.
  bool Revoked = false;
};

namespace {
constexpr auto kBandShareLife = std::chrono::hours(24 * 30);
}  // namespace

// Whoever has an accepted bearer and the code can fetch a band; taking it back also needs the rig
// that made it.
void Mock::BandShares(httpd::ResponseWriter& w, httpd::Request& r) {
  auto who = BearerOf(r);
  if (!who) return Refuse(w, 401, "sign in to share bands");
  std::string_view rest = std::string_view(r.Path).substr(std::string_view("/api/band-shares").size());
  if (rest.empty()) {
    if (r.Method != "POST") return Refuse(w, 405, "post it");
    auto j = BodyJSON(r, kPlanBody);
    if (!j) return Refuse(w, 400, "send JSON");
    BandShare share{.Rig = who->Rig, .BandYAML = JText(*j, "band_yaml"), .Strips = nullptr,
                    .Expires = Now().Add(kBandShareLife)};
    if (share.BandYAML.empty()) return Refuse(w, 422, "send the band file as band_yaml");
    // Strips that aren't an object are ignored rather than refused, and the answer to a fetch then
    // leaves the field out.
    if (auto it = j->find("strips"); it != j->end() && it->is_object()) share.Strips = *it;
    std::string code = detail::RandomCode();
    // Read before share is moved into the map, for the answer below.
    const base::Time expires = share.Expires;
    {
      base::MutexLock lock(mu_);
      while (band_shares_.contains(code)) code = detail::RandomCode();
      band_shares_[code] = std::move(share);
    }
    return JSON(w, 200, base::Json{{"code", code}, {"expires", expires.FormatRFC3339()}});
  }
  // Service sends only the bare path or one with a slash after it, so a rest that isn't empty
  // begins with that slash.
  rest.remove_prefix(1);
  bool revoke = rest.ends_with("/revoke");
  if (revoke) rest.remove_suffix(std::string_view("/revoke").size());
  auto code = ShareCode(rest);
  if (!code || (revoke ? r.Method != "POST" : r.Method != "GET")) return Refuse(w, 404, "no such route");
  base::MutexLock lock(mu_);
  auto it = band_shares_.find(*code);
  // Another rig's attempt to revoke gets the same answer as an unknown code, so it doesn't learn
  // that the code exists.
  if (it == band_shares_.end() || (revoke && it->second.Rig != who->Rig)) {
    return Refuse(w, 404, "no band is shared under that code");
  }
  BandShare& s = it->second;
  if (revoke) {
    s.Revoked = true;
    return JSON(w, 200, base::Json{{"ok", true}});
  }
  // A share has ended at the very moment of Expires, whereas device codes and sessions still count
  // then. Revoking doesn't come this far: it succeeds on an ended share and when repeated.
  if (s.Revoked || !Now().Before(s.Expires)) {
    return Refuse(w, 410, "that share code has run out or was taken back: ask for a new one");
  }
  base::Json out{{"code", *code}, {"expires", s.Expires.FormatRFC3339()}, {"band_yaml", s.BandYAML}};
  if (!s.Strips.is_null()) out["strips"] = s.Strips;
  JSON(w, 200, out);
}

void Mock::AcceptPage(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Shares) return httpd::NotFound(w, r);
  std::string code;
  if (r.Method == "POST") {
    auto body = r.ReadBody(kSmallBody);
    if (body) code = std::string(base::TrimSpace(FormValue(*body, "code")));
  } else {
    code = std::string(base::TrimSpace(r.Query("code")));
  }
  auto share = Shares->ByCode(code);
  // An unknown code and a share in another state get the same page, for GET and POST alike.
  if (!share || share->State != "waiting") {
    return Page(w, 404, "That code isn't waiting",
                "<p>Ask whoever shared the plan for a new code.</p>");
  }
  const PlanOrg& to = OtherOrg(share->From);
  if (r.Method == "POST") {
    // The look-up above and this call are separate steps, so the share may have changed in
    // between; the status from Accept decides what is shown.
    MockAnswer a = Shares->Accept(code, to);
    if (a.Status != 200) {
      return Page(w, a.Status, "Not accepted",
                  "<p class=\"error\">" + base::EscapeHTML(a.Body.value("error", "")) + "</p>");
    }
    Notify(a.Notify);
    return Page(
        w, 200, "Accepted",
        fmt::format("<p><strong>{}</strong> from {} is shared with <strong>{}</strong>.</p>"
                    "<p class=\"note\">Its Tovanel picks it up in a moment; you can close this page.</p>",
                    base::EscapeHTML(share->Title), base::EscapeHTML(share->From.Name), base::EscapeHTML(to.Name)));
  }
  Page(w, 200, "Accept a shared plan",
       fmt::format("<p>{} shares <strong>{}</strong> with you.</p>"
                   "<p class=\"note\">The service's sign-in is left out here: this mock accepts for "
                   "<strong>{}</strong>.</p>"
                   "<form method=\"post\" action=\"/accept\"><input type=\"hidden\" name=\"code\" value=\"{}\">"
                   "<button type=\"submit\">Accept</button></form>",
                   base::EscapeHTML(share->From.Name), base::EscapeHTML(share->Title), base::EscapeHTML(to.Name),
                   base::EscapeHTML(code)));
}

void Mock::PlanPage(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Shares) return httpd::NotFound(w, r);
  if (r.Method != "GET" && r.Method != "HEAD") return Refuse(w, 405, "open it with GET");
  const std::string_view id = std::string_view(r.Path).substr(6);
  // An id without the expected form never reaches ShowPage and gets the same 404 as an unknown
  // one.
  auto shown = MockShares::ID(id, "sh_") ? Shares->ShowPage(id) : std::nullopt;
  if (!shown) return Page(w, 404, "No such plan", "<p>Check the link you were given.</p>");
  const PlanShare& s = shown->Share;
  // A share that is known but no longer live gets 410 and names who to ask.
  if (s.State != "live") {
    return Page(w, 410, "This plan isn't shared any more",
                "<p>Ask " + base::EscapeHTML(s.From.Name) + " for a new link.</p>");
  }
  const std::string kind = s.Kind == "stageplot" ? "Stage plot" : "Floorplan";
  std::string body =
      fmt::format("<p>{} from <strong>{}</strong>, version {}.</p>", kind, base::EscapeHTML(s.From.Name), s.Version);
  std::string about = s.Label;
  // Empty parts are skipped and the separator goes in only after earlier text: no label, event
  // "Gala" and date "May 3" give "Gala · May 3".
  for (const std::string* part : {&s.Event, &s.EventDate}) {
    if (part->empty()) continue;
    if (!about.empty()) about += " · ";
    about += *part;
  }
  if (!about.empty()) body += "<p class=\"note\">" + base::EscapeHTML(about) + "</p>";
  // The photo is already base64 text and goes into the page as a data URL, so the browser needs no
  // second request.
  if (!shown->Photo.empty()) {
    body += fmt::format("<img src=\"data:{};base64,{}\" alt=\"The {}'s photo\" style=\"max-width:100%;height:auto\">",
                        shown->PhotoType, base::EscapeHTML(shown->Photo), base::ToLower(kind));
  }
  Page(w, 200, s.Title, body);
}

// ---- Musicians ----

namespace {

// kJoinScript finds these elements by id, so the ids must stay in step with it. The confirm form
// stays hidden until a code has been sent.
constexpr std::string_view kJoinForm = R"(<p class="note">Bands find you by your mobile number. Your number gets a one-time code.</p>
<form id="ask"><label for="name">Your name</label><input id="name" name="name" autocomplete="name" required maxlength="60">
<label for="phone">Mobile number</label><input id="phone" name="phone" type="tel" autocomplete="tel" required>
<label for="instrument">What you play</label><input id="instrument" name="instrument" maxlength="40" placeholder="guitar">
<label for="photo">A photo of you (optional)</label><input id="photo" name="photo" type="file" accept="image/jpeg,image/png,image/webp">
<button type="submit">Text me a code</button></form>
<form id="confirm" hidden><label for="code">The code in the text</label><input id="code" name="code" inputmode="numeric" autocomplete="one-time-code" required>
<button type="submit">Make my profile</button></form>
<p id="said" role="status" aria-live="polite"></p>)";

// Keeps the number as the server answered it and confirms with that, so editing the field after
// the code is sent changes nothing. The "data:...," lead of the photo is cut off because the
// server decodes bare base64; without a file it sends an empty string.
constexpr std::string_view kJoinScript = R"(
(function () {
  var ask = document.getElementById('ask'), confirm = document.getElementById('confirm');
  var said = document.getElementById('said'), phone = '';
  function field(id) { return document.getElementById(id); }
  function say(text, bad) { said.textContent = text; said.className = bad ? 'error' : 'note'; }
  function post(path, body) {
    return fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})
      .then(function (r) { return r.json().then(function (j) { if (!r.ok) throw new Error(j.error || r.status); return j; }); });
  }
  function photo() {
    var f = field('photo').files[0];
    if (!f) return Promise.resolve('');
    return new Promise(function (ok, fail) {
      var rd = new FileReader();
      rd.onload = function () { ok(String(rd.result).replace(/^data:[^,]*,/, '')); };
      rd.onerror = function () { fail(new Error('that photo can\'t be read')); };
      rd.readAsDataURL(f);
    });
  }
  ask.addEventListener('submit', function (e) {
    e.preventDefault();
    post('/api/join/code', {name: field('name').value, phone: field('phone').value}).then(function (j) {
      phone = j.phone; confirm.hidden = false; field('code').focus();
      say('A code is on its way to ' + j.phone + '.');
    }, function (err) { say(err.message, true); });
  });
  confirm.addEventListener('submit', function (e) {
    e.preventDefault();
    photo().then(function (p) {
      return post('/api/join/confirm', {phone: phone, code: field('code').value, name: field('name').value,
                                        instrument: field('instrument').value, photo: p});
    }).then(function (j) {
      ask.hidden = true; confirm.hidden = true;
      say('Your profile is made: bands find you as ' + j.profile.name + ' by ' + phone + '.');
    }, function (err) { say(err.message, true); });
  });
})();
)";

}  // namespace

void Mock::Join(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Musicians) return httpd::NotFound(w, r);
  const std::string_view p = r.Path;
  if (p == service::kMusician) {
    if (r.Method != "GET") return Refuse(w, 405, "look up with GET");
    // Looking someone up by number needs an engine's bearer, either the key or a session; the join
    // page, its two calls and the photos need none.
    if (!BearerOf(r)) return Refuse(w, 401, "unknown proxy");
    auto found = Musicians->Find(r.Query("phone"));
    if (!found) return Refuse(w, 404, "nobody has that number");
    return JSON(w, 200, *found);
  }
  if (p == "/join") return Page(w, 200, "Make your musician profile", kJoinForm, kJoinScript);
  if (p.starts_with("/photos/")) {
    auto photo = Musicians->Photo(p.substr(8));
    if (!photo) return httpd::NotFound(w, r);
    w.Header().Set("Content-Type", photo->second);
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.Header().Set("Cache-Control", "public, max-age=3600");
    w.WriteHeader(200);
    (void)w.Write(photo->first);
    return;
  }
  if (r.Method != "POST") return Refuse(w, 405, "post it");
  auto j = BodyJSON(r, kJoinBody);
  if (!j) return Refuse(w, 413, "send JSON of at most 8 MB");
  if (p == "/api/join/code") {
    auto number = Musicians->SendCode(r.Stop(), JText(*j, "name"), JText(*j, "phone"));
    if (!number) return Refuse(w, 400, number.error().Message());
    return JSON(w, 200, {{"phone", *number}});
  }
  if (p == "/api/join/confirm") {
    std::string photo;
    // No photo is fine and leaves the bytes empty. The browser's data URLs use the standard base64
    // alphabet, so this goes straight to DecodeBase64 and not through FromURL64.
    if (std::string b64 = JText(*j, "photo"); !b64.empty()) {
      auto bytes = base::DecodeBase64(b64);
      if (!bytes) return Refuse(w, 400, "that photo didn't arrive whole: choose it again");
      photo = std::move(*bytes);
    }
    auto made = Musicians->Confirm({.Phone = JText(*j, "phone"), .Code = JText(*j, "code"), .Name = JText(*j, "name"),
                                    .Instrument = JText(*j, "instrument"), .Photo = std::move(photo)});
    if (!made) return Refuse(w, 400, made.error().Message());
    return JSON(w, 200, {{"profile", *made}});
  }
  Refuse(w, 404, "no such route");
}

}  // namespace tovanel::cloud
