/*
 * Registers this mixer with the cloud service through a device code and afterwards signs text with
 * the key made for it. Start makes a key pair, posts the public half with the console's details,
 * then hands the private PEM and the device code to a background thread in Wait, which polls until
 * approval, refusal or the deadline. An approval is written to Dir first and then published under
 * mu_, where Identity, State and Sign pick it up. After a restart the same data comes from disk
 * through LoadLocked, which those three call before they read. Cancel joins the waiter with mu_
 * released, because the waiter takes that lock too.
 */
#include "internal/cloud/registry.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/base64.h"
#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/cloud/http.h"
#include "internal/cloud/service.h"

namespace tovanel::cloud {

// nlohmann finds these by argument-dependent lookup, so they have to stay in Identity's own
// namespace; Wait needs them for get<cloud::Identity>() and base::Json(id).
void to_json(base::Json& j, const Identity& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Identity& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RegState& v) { base::ToJSON(j, v); }

namespace {

constexpr std::string_view kIdentityFile = "identity.json";
constexpr std::string_view kKeyFile = "key.pem";
constexpr size_t kMaxAnswer = 64 * 1024;

std::string In(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Null covers both a failed BIO and a PEM that doesn't parse; LoadLocked uses that as its damage
// test and Sign checks it before use. BIO_new_mem_buf reads pem in place, so the string must
// outlive the BIO.
PKey ReadKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
  return PKey(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
}

// The service's refusal from its answer.
base::Error Refusal(const Answer& a, std::string_view site) {
  std::string sentence;
  bool off = false;
  // With exceptions off, a body that isn't JSON gives a discarded value, which is_object()
  // rejects, so an HTML error page ends in RefusalText's fallback. A 403 with "registrations are
  // closed" and off set becomes RegError{403, "Registrations are closed", true}.
  auto j = base::Json::parse(a.Body, nullptr, false);
  if (j.is_object()) {
    if (auto it = j.find("error"); it != j.end() && it->is_string()) sentence = it->get<std::string>();
    if (auto it = j.find("off"); it != j.end() && it->is_boolean()) off = it->get<bool>();
  }
  return base::MakeError(RegError{a.Status, RefusalText(sentence, site, a.Status), off});
}

}  // namespace

std::string RefusalText(std::string_view sentence, std::string_view site, int status) {
  std::string s(base::TrimSpace(sentence));
  if (s.empty()) return fmt::format("{} answered {}", site, status);
  // The casts matter: islower and toupper are undefined for a negative char, which a UTF-8 byte
  // can be.
  if (std::islower(static_cast<unsigned char>(s[0])) != 0) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

namespace detail {

// A 32-byte public key encodes to 44 characters with one '=' and comes out as 43; a 64-byte
// signature goes from 88 to 86.
std::string RawURL64(std::string_view bytes) {
  std::string s = base::EncodeBase64(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

base::Result<std::pair<std::string, std::string>> NewKey() {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    return std::unexpected(base::NewError("couldn't make a key for this mixer"));
  }
  PKey key(raw, EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
  if (!b || PEM_write_bio_PKCS8PrivateKey(b.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(base::NewError("couldn't write this mixer's key"));
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  // Copied because data points into the BIO's own buffer, which goes when b is destroyed.
  std::string pem(data, size_t(n));
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1) {
    return std::unexpected(base::NewError("couldn't read this mixer's public key"));
  }
  return std::pair{std::move(pem), RawURL64(std::string_view(reinterpret_cast<char*>(pub), len))};
}

}  // namespace detail

// A lookup that fails counts as not registered instead of throwing. The key file isn't looked at
// here; LoadLocked finds out whether it can be used.
bool HasRegistration(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && std::filesystem::exists(In(dir, kIdentityFile), ec);
}

Registry::~Registry() {
  if (waiter_.joinable()) {
    waiter_.request_stop();
    waiter_.join();
  }
}

void Registry::LoadLocked() {
  if (loaded_) return;
  // Set before any read, so a damaged registration is tried and logged once, not at every State()
  // call.
  loaded_ = true;
  if (Dir.empty() || !HasRegistration(Dir)) return;
  auto text = base::ReadFile(In(Dir, kIdentityFile), kMaxAnswer);
  auto key = base::ReadFile(In(Dir, kKeyFile), kMaxAnswer);
  if (!text || !key) {
    base::LoggerOr(Log).Warn("cloud: can't read this mixer's registration",
                             {{"error", (!text ? text.error() : key.error()).Message()}});
    return;
  }
  auto id = base::DecodeJSON<cloud::Identity>(*text);
  if (!id || id->Mixer.empty() || !ReadKey(*key)) {
    base::LoggerOr(Log).Warn("cloud: this mixer's registration is damaged", {{"folder", Dir}});
    return;
  }
  identity_ = std::move(*id);
  key_pem_ = std::move(*key);
  state_.State = "registered";
  state_.Identity = identity_;
}

std::optional<Identity> Registry::Identity() {
  base::MutexLock lock(mu_);
  LoadLocked();
  return identity_;
}

RegState Registry::State() {
  base::MutexLock lock(mu_);
  LoadLocked();
  return state_;
}

base::Result<std::string> Registry::Sign(std::string_view text) {
  std::string pem;
  {
    base::MutexLock lock(mu_);
    LoadLocked();
    // Signing works on a copy, so mu_ isn't held during the OpenSSL calls.
    pem = key_pem_;
  }
  if (pem.empty()) return std::unexpected(base::NewError("this mixer isn't registered"));
  PKey key = ReadKey(pem);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 does its own hashing, so the digest is null and the whole text goes through one
  // EVP_DigestSign call. len goes in as the buffer's size and comes back as the signature's.
  if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), sig, &len, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    return std::unexpected(base::NewError("couldn't sign with this mixer's key"));
  }
  return detail::RawURL64(std::string_view(reinterpret_cast<char*>(sig), len));
}

base::Error Registry::Start(const base::Context& ctx, std::string_view name, std::string_view model,
                            std::string_view serial, std::string_view version, std::string_view bearer) {
  const std::string trimmed(base::TrimSpace(serial));
  if (trimmed.empty()) {
    return base::MakeError(
        RegError{409, "Tovanel hasn't read the console's serial number yet: connect to the console, then try again"});
  }
  if (Base.empty()) return base::NewError("the cloud service isn't set up (cloud.url)");
  if (base::Error err = Secure(Base)) return err;
  auto key = detail::NewKey();
  if (!key) return key.error();
  base::Json body{{"name", name}, {"model", model}, {"serial", trimmed}, {"version", version},
                  {"public_key", key->second}};
  auto a = Send(ctx, {.Method = "POST", .URL = Base + std::string(service::kRegister), .Bearer = std::string(bearer),
                      .Body = body.dump(), .CAPEM = CAPEM, .Limit = kMaxAnswer, .Proxies = Proxies});
  if (!a) return base::WrapMessage(fmt::format("couldn't reach {}: {}", HostOf(Base), a.error().Message()), a.error());
  if (a->Status != 200) return Refusal(*a, Base);
  auto j = base::Json::parse(a->Body, nullptr, false);
  std::string device, code, url, complete;
  double expires_in = 600, interval = 5;
  if (j.is_object()) {
    base::ReadField(j, "device_code", device);
    base::ReadField(j, "code", code);
    base::ReadField(j, "url", url);
    base::ReadField(j, "url_complete", complete);
    base::ReadField(j, "expires_in", expires_in);
    base::ReadField(j, "interval", interval);
  }
  if (device.empty() || code.empty()) return base::Errorf("{} sent a registration Tovanel can't read", HostOf(Base));
  base::Clock& clock = base::ClockOr(Clock);
  // The floor turns an interval of 0 or less into 50 ms, so Wait can't spin on the service; a
  // lifetime below 1 s is raised to 1 s.
  const auto every = std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(std::max(interval, 0.05)));
  const auto lasts = std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(std::max(expires_in, 1.0)));
  // An earlier attempt is dropped only once the service has accepted this one, so a Start that
  // fails leaves a running wait and its code alone. It must come before the lock, since Cancel
  // takes mu_ itself.
  Cancel();
  base::MutexLock lock(mu_);
  LoadLocked();
  RegState st;
  st.State = "waiting";
  st.Code = code;
  st.URL = url;
  st.URLComplete = complete;
  st.Expires = clock.Now().Add(lasts);
  st.Identity = identity_;
  state_ = std::move(st);
  // Wait locks mu_ first, so the new thread can't go on until Start returns with "waiting" in
  // place. The deadline uses the monotonic clock, which a change of the wall time doesn't move;
  // state_.Expires is for display.
  waiter_ = std::jthread([this, device, pem = std::move(key->first), every, until = clock.Mono() + lasts](
                             std::stop_token stop) { Wait(stop, device, pem, every, until); });
  base::LoggerOr(Log).Info("cloud: registration started", {{"serial", trimmed}});
  return {};
}

void Registry::Cancel() {
  std::jthread w;
  {
    base::MutexLock lock(mu_);
    // Moved out under the lock and joined outside it: Wait and Fail lock mu_, so joining while
    // holding it would deadlock.
    w = std::move(waiter_);
  }
  if (w.joinable()) {
    w.request_stop();
    cv_.NotifyAll();
    w.join();
  }
  base::MutexLock lock(mu_);
  // A "registered" state is left as it is, including when the approval landed just before the
  // stop. With an older identity still held, dropping a new attempt goes back to "registered", not
  // "none".
  if (state_.State == "waiting" || state_.State == "failed") {
    state_ = RegState{};
    if (identity_) {
      state_.State = "registered";
      state_.Identity = identity_;
    }
  }
}

void Registry::Fail(const std::string& why) {
  // Taken here, so callers must not hold mu_. The code and any earlier identity stay in state_
  // until Cancel or the next Start.
  base::MutexLock lock(mu_);
  state_.State = "failed";
  state_.Error = why;
  state_.Ended = base::ClockOr(Clock).Now();
  base::LoggerOr(Log).Warn("cloud: registration failed", {{"error", why}});
}

void Registry::Wait(std::stop_token stop, std::string device_code, std::string key_pem, base::Duration every,
                    base::MonoTime until) {
  base::Clock& clock = base::ClockOr(Clock);
  const std::string body = base::Json{{"device_code", device_code}}.dump();
  for (;;) {
    {
      base::MutexLock lock(mu_);
      // The predicate stays false, so the wait ends by the interval or the stop and not by a stray
      // notification. It also comes before the first poll: with an interval of 5 the service is
      // first asked after 5 s.
      clock.WaitFor(lock, cv_, stop, every, [] { return false; });
    }
    if (stop.stop_requested()) return;
    if (clock.Mono() >= until) return Fail("The code ran out before anyone approved it: start again");
    base::Context ctx = base::Context(stop).WithTimeout(std::chrono::seconds(30));
    auto a = Send(ctx, {.Method = "POST", .URL = Base + std::string(service::kRegisterPoll), .Body = body,
                        .CAPEM = CAPEM, .Limit = kMaxAnswer, .Proxies = Proxies});
    // Checked again because a stop during the request must not be recorded as a failure or store
    // an identity.
    if (stop.stop_requested()) return;
    // An outage or a 202 costs one turn and leaves the deadline to end the wait, while a 403 falls
    // through to Fail.
    if (!a || a->Status == 202 || a->Status == 429 || a->Status >= 500) continue;  // try again at the next turn
    if (a->Status != 200) return Fail(Refusal(*a, Base).Message());
    auto j = base::Json::parse(a->Body, nullptr, false);
    cloud::Identity id;
    try {
      if (j.is_object() && j.contains("identity")) id = j["identity"].get<cloud::Identity>();
    } catch (const std::exception&) {
      // A field of the wrong type can throw with id half filled; clearing it sends that case to
      // the same empty-Mixer check as a missing identity.
      id = {};
    }
    if (id.Mixer.empty()) return Fail(fmt::format("{} sent a registration Tovanel can't read", HostOf(Base)));
    base::Error err = base::EnsureDir(Dir, 0700);
    // Sets the mode also on a folder that was there before with wider access.
    if (!err && ::chmod(Dir.c_str(), 0700) != 0) err = base::Errorf("can't keep {} to this user", Dir);
    // The key goes first because HasRegistration looks for the identity file: if a first
    // registration breaks off between the two writes, the mixer still counts as unregistered.
    if (!err) err = base::WriteFileAtomic(In(Dir, kKeyFile), key_pem, 0600);
    if (!err) err = base::WriteFileAtomic(In(Dir, kIdentityFile), base::Json(id).dump(2) + "\n", 0600);
    if (err) return Fail("Tovanel couldn't keep the registration: " + err.Message());
    std::function<void(const cloud::Identity&)> told;
    {
      base::MutexLock lock(mu_);
      identity_ = id;
      key_pem_ = std::move(key_pem);
      loaded_ = true;
      state_ = RegState{};
      state_.State = "registered";
      state_.Identity = id;
      state_.Ended = clock.Now();
      // Copied under the lock and called after it, so the callback may use Identity(), State() or
      // Sign(). It runs on the waiter's thread and must not call Cancel, or a Start that reaches
      // it, since both would join that thread.
      told = OnRegistered;
    }
    base::LoggerOr(Log).Info("cloud: mixer registered", {{"mixer", id.Mixer}, {"org", id.OrgName}});
    if (told) told(id);
    return;
  }
}

}  // namespace tovanel::cloud
