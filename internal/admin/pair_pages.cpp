// The engineer's side of pairing crew phones: the phones and codes, a new
// code, its QR code, and disconnecting.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "internal/admin/kit/answer.h"
#include "internal/admin/phone_links.h"
#include "internal/admin/server_impl.h"
#include "internal/band/png.h"
#include "internal/pairing/pairing.h"

namespace tovanel::admin {

namespace {

constexpr std::string_view kNoPairings = "connecting phones needs the assistant (assistant.journal in the config)";
// The longest life a caller can ask for; PairCreate lowers larger numbers to this instead of
// refusing them.
constexpr int kMaxHours = 12;

// Fields missing from the body are meant to keep these defaults. Zero hours, or a negative number,
// means no end was chosen, and the code then runs to the end of the night.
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

// When all is set, id is ignored.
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
  // Works on bytes, so "a/b" becomes "a%2Fb" and a two-byte "é" becomes "%C3%A9". The loop
  // variable is unsigned because a negative char would be invalid for isalnum and would index
  // outside kHex.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

}  // namespace

// The handlers capture a bare this, so the Impl has to outlive the router they are registered in.
void Server::Impl::RoutePhones(httpd::Router& t) {
  t.Handle("GET /api/pair", [this](httpd::ResponseWriter& w, httpd::Request& r) { PairView(w, r); });
  t.Handle("POST /api/pair", [this](httpd::ResponseWriter& w, httpd::Request& r) { PairCreate(w, r); });
  t.Handle("GET /api/pair/qr", [this](httpd::ResponseWriter& w, httpd::Request& r) { PairQR(w, r); });
  t.Handle("POST /api/pair/revoke", [this](httpd::ResponseWriter& w, httpd::Request& r) { PairRevoke(w, r); });
  // Here the caller is never a paired phone: the gate answers a phone's.
  t.Handle("GET /api/pair/me",
           [](httpd::ResponseWriter& w, httpd::Request&) { WriteJSON(w, base::Json{{"phone", false}}); });
}

// True means the 404 has already been written and the handler must return at once without touching
// the answer again.
bool Server::Impl::NoPairings(httpd::ResponseWriter& w) {
  if (srv_.Pairings) return false;
  WriteJSONStatus(w, 404, base::Json{{"error", kNoPairings}});
  return true;
}

// Empty while there is no relay address; callers test for that before they build a link.
std::string Server::Impl::PhoneBase() const { return srv_.RelayBase(); }

base::Json Server::Impl::ViewCode(const pairing::Code& c) const {
  // A code without an end of its own is shown with the coming end of night, worked out afresh at
  // each view and not stored in the code.
  base::Time until = c.Until.IsZero() ? pairing::EndOfNight(Clk().Now()) : c.Until;
  base::Json j{{"code", c.Code}, {"role", c.Role}, {"role_label", PhoneRoleLabel(c.Role)},
               {"expires", c.Expires}, {"until", until}};
  if (!c.From.IsZero()) j["from"] = c.From;
  // Without a relay address the url is left out altogether, so a page must expect it to be
  // missing.
  if (std::string base = PhoneBase(); !base.empty()) j["url"] = base + "/p/" + Segment(c.Code);
  return j;
}

void Server::Impl::PhonesOffline(httpd::ResponseWriter& w) const {
  // The flags let a page tell this 409 from others without reading the words.
  WriteJSONStatus(w, 409, base::Json{{"error", PhonesCantReachWords(srv_)},
                                     {"offline", true},
                                     {"phones_unreachable", true},
                                     {"fix", "#settings/cloud"}});
}

std::string Server::PhoneBase() const { return impl_->PhoneBase(); }
base::Json Server::ViewCode(const pairing::Code& c) const { return impl_->ViewCode(c); }
void Server::PhonesOffline(httpd::ResponseWriter& w) const { impl_->PhonesOffline(w); }

void Server::Impl::PairView(httpd::ResponseWriter& w, httpd::Request&) {
  if (NoPairings(w)) return;
  // One snapshot serves both lists, so codes and phones come from the same call.
  pairing::Waiting now = srv_.Pairings->Active();
  base::Json codes = base::Json::array();
  for (const pairing::Code& c : now.Codes) codes.push_back(ViewCode(c));
  base::Json phones = base::Json::array();
  for (const pairing::Session& s : now.Sessions) {
    base::Json j{{"id", s.ID},           {"name", s.Name},       {"role", s.Role},
                 {"role_label", PhoneRoleLabel(s.Role)}, {"created", s.Created}, {"expires", s.Expires},
                 {"streams", PhoneStreams(s.ID)}};
    if (!s.LastSeen.IsZero()) j["last_seen"] = s.LastSeen;
    if (!s.For.empty()) j["for"] = s.For;
    phones.push_back(std::move(j));
  }
  base::Json mixes = base::Json::array();
  for (const BandMix& m : srv_.BandMixesNow()) mixes.push_back(base::Json{{"name", m.Name}, {"mix", m.Mix}});
  // Read once, so connected and public_url cannot disagree within this object: connected needs
  // both a live link and an address. Without a Cloud the default status stands in and enabled is
  // false.
  const std::string relay = srv_.RelayBase();
  const CloudStatus st = srv_.Cloud ? srv_.Cloud->Status() : CloudStatus{};
  base::Json cloud{{"enabled", srv_.Cloud && !srv_.Cloud->URL().empty()},
                   {"connected", st.Connected && !relay.empty()},
                   {"public_url", relay},
                   {"reach", srv_.PhoneReach()}};
  WriteJSON(w, base::Json{{"roles", pairing::Roles()},
                          {"codes", std::move(codes)},
                          {"phones", std::move(phones)},
                          {"mixes", std::move(mixes)},
                          {"cloud", std::move(cloud)},
                          {"end_of_night", pairing::EndOfNight(Clk().Now())}});
}

void Server::Impl::PairCreate(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoPairings(w)) return;
  CreateRequest req;
  if (!Decode(w, r, req)) return;
  // A band phone can change nothing but its own mixes, so a name that matches none is refused.
  // This check and the next come before NewFor, so a refused request leaves no waiting code
  // behind.
  if (req.role == "band" && MixesOf(srv_.BandMixesNow(), req.for_name).first.empty()) {
    return WriteJSONStatus(w, 422, base::Json{{"error", NoMixWords(req.for_name)}, {"no_mix", true}});
  }
  if (PhoneBase().empty()) return PhonesOffline(w);
  base::Time until;
  // The limit is applied to the 64-bit number before it becomes a duration, so a huge request
  // cannot overflow: 3 stays 3, 48 becomes 12. At 0 or below, until stays zero.
  if (req.hours > 0) until = Clk().Now().Add(std::chrono::hours(std::min<int64_t>(req.hours, kMaxHours)));
  auto code = srv_.Pairings->NewFor(req.role, until, LockUser(r), req.for_name);
  if (!code) return Fail(w, code.error());
  base::Json view = ViewCode(*code);
  // Has to run before view is moved into the answer below. The line records role, end and caller
  // but not the code, which is what a phone claims with.
  Log().Info("admin: phone pairing code made",
             {{"role", code->Role}, {"until", view["until"].get<std::string>()}, {"remote", r.Remote.String()}});
  WriteJSON(w, base::Json{{"ok", true}, {"code", std::move(view)}});
}

void Server::Impl::PairQR(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoPairings(w)) return;
  const std::string want = r.Query("code");
  const pairing::Waiting now = srv_.Pairings->Active();
  const std::string base = PhoneBase();
  // Just codes that are waiting now get a picture; without this check the route would draw
  // whatever text the query holds.
  const bool waiting = !want.empty() && std::any_of(now.Codes.begin(), now.Codes.end(),
                                                    [&](const pairing::Code& c) { return c.Code == want; });
  if (base.empty()) return PhonesOffline(w);
  if (!waiting) return PlainError(w, "no such code waiting", 404);
  // The link must be built as ViewCode builds its url, so that scanning and tapping lead to the
  // same address.
  auto png = PhoneQR(base + "/p/" + Segment(want), 10);
  if (!png) return PlainError(w, png.error().Message(), 500);
  w.Header().Set("Content-Type", "image/png");
  // The picture contains a code that can be claimed, so the browser is told not to keep it.
  // Headers have to be set before WriteHeader sends them.
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*png);
}

void Server::Impl::PairRevoke(httpd::ResponseWriter& w, httpd::Request& r) {
  if (NoPairings(w)) return;
  RevokeRequest req;
  if (!Decode(w, r, req)) return;
  if (req.all) {
    // Pairings are revoked before EndPhone runs for each, so by then the sessions are no longer
    // valid. On an error the handler returns and EndPhone is not called for any.
    auto [ids, err] = srv_.Pairings->RevokeAll();
    if (err) return WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) EndPhone(id);
    Log().Warn("admin: every phone disconnected",
               {{"phones", static_cast<int64_t>(ids.size())}, {"remote", r.Remote.String()}});
    return WriteJSON(w, base::Json{{"ok", true}, {"ended", ids.size()}});
  }
  // The id may name a connected phone or a waiting code, and EndPhone is called in either case. An
  // unknown id gets a 404 and is not logged.
  auto [found, err] = srv_.Pairings->Revoke(req.id);
  if (err) return WriteJSONStatus(w, 500, base::Json{{"error", err.Message()}});
  if (!found) return WriteJSONStatus(w, 404, base::Json{{"error", "no such phone or code"}});
  EndPhone(req.id);
  Log().Warn("admin: phone disconnected", {{"id", req.id}, {"remote", r.Remote.String()}});
  WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace tovanel::admin
