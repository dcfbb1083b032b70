/*
 * Works out who is behind a request and by which road it came, from values attached to the request
 * and from its Authorization header. LockUser and ChangeContext both look at an attached value
 * first and fall back to the basic login, so the order of those checks decides whose name is used.
 */
#include "internal/admin/kit/request.h"

#include <openssl/evp.h>

#include <charconv>

#include "internal/assistant/service.h"
#include "internal/pairing/pairing.h"

namespace tovanel::admin::kit {

void MarkRelayed(httpd::Request& r, bool near) {
  r.SetValue(kRelayKey, RelayMark{near});
  r.Header.Set("X-Tovanel-Via", "relay");
  if (near) {
    r.Header.Set("X-Tovanel-Near", "1");
  } else {
    // A near header that came with the request must not outlast a mark that says otherwise.
    r.Header.Del("X-Tovanel-Near");
  }
}

bool ThroughRelay(const httpd::Request& r) { return r.Has(kPhoneSessionKey) && r.Has(kRelayKey); }

std::string PhoneActor(const pairing::Session& s) {
  if (!s.Name.empty()) return s.Name + " (phone)";
  // An unnamed phone goes by the start of its session ID: "ab12cd34" gives "Phone ab12 (phone)".
  return "Phone " + s.ID.substr(0, 4) + " (phone)";
}

std::string LinkActor(std::string_view person) { return std::string(person) + " (phone)"; }

std::string LockUser(const httpd::Request& r) {
  if (const auto* s = r.Value(kPhoneSessionKey)) return PhoneActor(*s);
  if (auto login = BasicAuth(r)) return login->first;
  return {};
}

std::optional<std::pair<std::string, std::string>> BasicAuth(const httpd::Request& r) {
  std::string_view h = r.Header.Get("Authorization");
  constexpr std::string_view kPrefix = "basic ";
  if (h.size() < kPrefix.size() || !httpd::EqualFold(h.substr(0, kPrefix.size()), kPrefix)) return std::nullopt;
  std::string_view enc = h.substr(kPrefix.size());
  if (enc.empty() || enc.size() % 4 != 0) return std::nullopt;
  // Four characters decode to three bytes, and EVP_DecodeBlock counts padding as zero bytes, so
  // they are cut off below: "YTo=" gives n = 3 and pad = 1, leaving the two bytes "a:".
  std::string dec(enc.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(dec.data()),
                          reinterpret_cast<const unsigned char*>(enc.data()), static_cast<int>(enc.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (enc.back() == '=') ++pad;
  if (enc.size() >= 2 && enc[enc.size() - 2] == '=') ++pad;
  dec.resize(static_cast<size_t>(n) - pad);
  // Split at the first colon, so a password may hold more: "ana:x:y" gives "ana" and "x:y".
  size_t colon = dec.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(dec.substr(0, colon), dec.substr(colon + 1));
}

assistant::Context ChangeContext(const httpd::Request& r) { return ChangeContext(r, r.Stop()); }

assistant::Context ChangeContext(const httpd::Request& r, std::stop_token stop) {
  assistant::Context ctx(std::move(stop));
  // An attached caller is taken whole; a login supplies only the Actor.
  if (const auto* c = r.Value(kCallerKey)) return assistant::WithCaller(std::move(ctx), *c);
  // A page's user signs the changes the page makes, as a phone does; the
  // role checked stays the change service's own.
  if (auto login = BasicAuth(r); login && !login->first.empty()) {
    return assistant::WithCaller(std::move(ctx), assistant::Caller{.Actor = login->first});
  }
  return ctx;
}

std::string Remote(const httpd::Request& r) { return r.Remote.String(); }

bool Preview(const httpd::Request& r) { return r.Query("preview") == "1"; }

std::optional<int64_t> Whole(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: "12a", "-1" and a value past int64_t all give none.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

}  // namespace tovanel::admin::kit
