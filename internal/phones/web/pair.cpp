// The engineer's side of pairing crew phones: the phones and codes, a new
// code, its QR code, and disconnecting.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/log.h"
#include "internal/cloud/view.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/phones/web/routes.h"
#include "internal/phones/web/web.h"

namespace tovanel::phones::web {

namespace kit = admin::kit;

namespace {

constexpr std::string_view kNoPairings = "connecting phones needs the assistant (assistant.journal in the config)";
// Longest life a request can ask for: 48 hours becomes 12.
constexpr int kMaxHours = 12;

// hours of 0 or less sets no end time of its own. for_name names the person whose monitor mix a
// band phone changes; its JSON key is "for", a reserved word in C++.
struct CreateRequest {
  std::string role;
  int64_t hours = 0;
  std::string for_name;
};
void from_json(const base::Json& j, CreateRequest& c) {
  base::ReadField(j, "role", c.role);
  base::ReadField(j, "hours", c.hours);
  base::ReadField(j, "for", c.for_name);
}

// When all is true, id is ignored.
struct RevokeRequest {
  std::string id;
  bool all = false;
};
void from_json(const base::Json& j, RevokeRequest& r) {
  base::ReadField(j, "id", r.id);
  base::ReadField(j, "all", r.all);
}

// One path segment, every byte outside the unreserved set escaped.
std::string Segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned: std::isalnum is undefined for negative values, and a negative
  // c >> 4 would index before kHex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // High half first, then low: '/' is 0x2F and becomes %2F, and a two-byte UTF-8 letter
      // becomes two such groups.
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// The band members' mixes of this server's stage now.
std::vector<BandMix> PageMixes(const Context& p) { return p.BandMixes ? p.BandMixes() : std::vector<BandMix>{}; }

// Without a pairing store: 404 and true.
bool NoPairings(const Context& p, httpd::ResponseWriter& w) {
  // True means the answer is already written, so a handler must return at once. The handlers below
  // call this first because they use Pairings without another null check.
  if (p.Phones->Pairings) return false;
  kit::WriteJSONStatus(w, 404, base::Json{{"error", kNoPairings}});
  return true;
}

void PairView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (NoPairings(p, w)) return;
  // Codes and sessions come from one Active() call, and the codes share one base, so the links in
  // an answer agree with each other.
  pairing::Waiting now = p.Phones->Pairings->Active();
  base::Json codes = base::Json::array();
  const std::string base = p.Links->PhoneBase();
  for (const pairing::Code& c : now.Codes) codes.push_back(p.Phones->ViewCode(c, base));
  base::Json phones = base::Json::array();
  for (const pairing::Session& s : now.Sessions) {
    base::Json j{{"id", s.ID},           {"name", s.Name},       {"role", s.Role},
                 {"role_label", PhoneRoleLabel(s.Role)}, {"created", s.Created}, {"expires", s.Expires},
                 {"streams", p.Phones->PhoneStreams(s.ID)}};
    // last_seen and for are left out when unset, so a reader has to test for the key.
    if (!s.LastSeen.IsZero()) j["last_seen"] = s.LastSeen;
    if (!s.For.empty()) j["for"] = s.For;
    phones.push_back(std::move(j));
  }
  base::Json mixes = base::Json::array();
  for (const BandMix& m : PageMixes(p)) mixes.push_back(base::Json{{"name", m.Name}, {"mix", m.Mix}});
  const std::string relay = p.Links->RelayBase();
  const cloud::ClientStatus st = p.Links->Cloud ? p.Links->Cloud->Status() : cloud::ClientStatus{};
  // enabled needs only a client with a URL. connected also needs a relay base, so a client that is
  // connected without an address phones can use shows as not connected.
  base::Json cloud{{"enabled", p.Links->Cloud && !p.Links->Cloud->URL().empty()},
                   {"connected", st.Connected && !relay.empty()},
                   {"public_url", relay},
                   {"reach", p.Links->PhoneReach()}};
  kit::WriteJSON(w, base::Json{{"roles", pairing::Roles()},
                          {"codes", std::move(codes)},
                          {"phones", std::move(phones)},
                          {"mixes", std::move(mixes)},
                          {"cloud", std::move(cloud)},
                          {"end_of_night", pairing::EndOfNight(base::ClockOr(p.clock).Now())}});
}

// The store, the body, the band member's mix and the phones' base are checked before NewFor, so a
// request refused by one of these leaves no waiting code behind.
void PairCreate(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoPairings(p, w)) return;
  CreateRequest req;
  if (!kit::Decode(w, r, req)) return;
  // MixesOf finds nothing for a blank name either, so a band request without a person is refused
  // here too, with words asking whose mix it is.
  if (req.role == "band" && MixesOf(PageMixes(p), req.for_name).first.empty()) {
    return kit::WriteJSONStatus(w, 422, base::Json{{"error", NoMixWords(req.for_name)}, {"no_mix", true}});
  }
  if (p.Links->PhoneBase().empty()) {
    Refusal no = p.Links->PhonesOffline();
    return kit::WriteJSONStatus(w, no.Status, no);
  }
  base::Time until;
  // The cap is applied to the 64-bit number before it becomes a duration, so a huge value can't
  // overflow the time sum: 100 gives now plus 12 hours. Without hours, until stays a default Time.
  if (req.hours > 0) until = base::ClockOr(p.clock).Now().Add(std::chrono::hours(std::min<int64_t>(req.hours, kMaxHours)));
  auto code = p.Phones->Pairings->NewFor(req.role, until, kit::LockUser(r), req.for_name);
  if (!code) return kit::Fail(w, code.error());
  base::Json view = p.Phones->ViewCode(*code, p.Links->PhoneBase());
  // Logs the role and the end, not the code itself, which would let a reader of the log pair a
  // phone. It has to run before view is moved into the answer, and needs "until" to be a string,
  // or get throws.
  base::LoggerOr(p.Log).Info("admin: phone pairing code made",
             {{"role", code->Role}, {"until", view["until"].get<std::string>()}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, base::Json{{"ok", true}, {"code", std::move(view)}});
}

void PairQR(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoPairings(p, w)) return;
  const std::string want = r.Query("code");
  const pairing::Waiting now = p.Phones->Pairings->Active();
  const std::string base = p.Links->PhoneBase();
  // The code asked for must equal one now waiting, so a used or invented code gets no image.
  const bool waiting = !want.empty() && std::any_of(now.Codes.begin(), now.Codes.end(),
                                                    [&](const pairing::Code& c) { return c.Code == want; });
  // Without a base the offline refusal wins, even over an unknown code, since no link could be
  // drawn.
  if (base.empty()) {
    Refusal no = p.Links->PhonesOffline();
    return kit::WriteJSONStatus(w, no.Status, no);
  }
  if (!waiting) return kit::PlainError(w, "no such code waiting", 404);
  auto png = PhoneQR(base + "/p/" + Segment(want), 10);
  if (!png) return kit::PlainError(w, png.error().Message(), 500);
  w.Header().Set("Content-Type", "image/png");
  // The image holds a live pairing code, so caches are told not to keep it.
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*png);
}

// The store is changed first and the phone's streams end after it. If the store fails, the answer
// is 500 and EndPhone isn't called.
void PairRevoke(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoPairings(p, w)) return;
  RevokeRequest req;
  if (!kit::Decode(w, r, req)) return;
  if (req.all) {
    auto [ids, err] = p.Phones->Pairings->RevokeAll();
    if (err) return kit::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
    // Sorted so the phones are ended in the same order whatever order the store returns.
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) p.Phones->EndPhone(id);
    base::LoggerOr(p.Log).Warn("admin: every phone disconnected",
               {{"phones", static_cast<int64_t>(ids.size())}, {"remote", r.Remote.String()}});
    return kit::WriteJSON(w, base::Json{{"ok", true}, {"ended", ids.size()}});
  }
  // err is looked at before found, so a store failure isn't reported as an unknown phone.
  auto [found, err] = p.Phones->Pairings->Revoke(req.id);
  if (err) return kit::WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
  if (!found) return kit::WriteJSONStatus(w, 404, base::Json{{"error", "no such phone or code"}});
  p.Phones->EndPhone(req.id);
  base::LoggerOr(p.Log).Warn("admin: phone disconnected", {{"id", req.id}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

// The returned function owns its own copy of the Context, so it can be called after the caller's
// is gone. What the Context points to is still shared.
admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    kit::Routes<Context> on(c, t);
    // The three routes whose answers carry a code or its image are marked kSecret; revoking
    // answers with a result and a count.
    on("GET /api/pair", mark::kSecret, PairView);
    on("POST /api/pair", mark::kSecret, PairCreate);
    on("GET /api/pair/qr", mark::kSecret, PairQR);
    on("POST /api/pair/revoke", mark::kNone, PairRevoke);
    // Who a switch, a restart or an update would cut off now, by name: the
    // pages ask before they ask to go on.
    on("GET /api/phones/now", mark::kNone, [](const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
      kit::WriteJSON(w, base::Json(p.Phones->CutOffNow()));
    });
    // Here the caller is never a paired phone: the gate answers a phone's.
    on("GET /api/pair/me", mark::kNone, [](const Context&, httpd::ResponseWriter& w, httpd::Request&) {
      kit::WriteJSON(w, base::Json{{"phone", false}});
    });
    // Adds the phone-link, listener and tunnel routes to the same group, so registering this one
    // group brings both sets.
    RouteReach(on);
  };
}

}  // namespace tovanel::phones::web
