// The festival's routes: each decodes, asks the festival's engine and
// answers, with what each touches on the route table.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/log.h"
#include "internal/festival/festival.h"
#include "internal/festival/web/web.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/web.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/stage/web/web.h"

namespace tovanel::festival::web {

namespace {

// The state a change answers with: null where it has none.
base::Json StateOf(const Made& made) { return made.State ? *made.State : base::Json(); }

// A console change's answer: {ok, entry, state}, the entry left out when
// nothing needed changing, and the warning of a change made but unsure.
void MadeAnswer(httpd::ResponseWriter& w, const Made& made) {
  base::Json out{{"ok", true}};
  if (made.Entry) out["entry"] = admin::kit::EntryOrNull(made.Entry);
  // The state key is written even when the change has none, as null, while entry and warning are
  // missing keys in that case; a reader has to handle both forms.
  out["state"] = StateOf(made);
  if (!made.Warning.empty()) out["warning"] = made.Warning;
  admin::kit::WriteJSON(w, out);
}

void MicsView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  auto st = c.Festival->Mics();
  // Whatever the failure, the mics read answers 404 with its message; no other status is told
  // apart here.
  if (!st) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", st.error().Message()}});
  admin::kit::WriteJSON(w, base::Json(*st));
}

void MicsSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // A true result ends the handler with nothing more written, so ShowMode has to have given the
  // answer itself. It runs before the body is decoded, so a refused save reads nothing.
  if (stage::web::ShowMode(c.Festival->Stage(), w)) return;
  changeover::Mics choice;
  // DuckDB is overwritten from this local after every successful decode, so a default held by the
  // Mics struct would not survive; the starting value here is the one that counts.
  double duck = 0;
  // A body of none of them would save the set-up as no mics at all.
  if (!admin::kit::DecodeFields(w, r, {"talkback", "announce", "music", "duck_db"}, [&](const base::Json& j) {
        base::ReadField(j, "talkback", choice.Talkback);
        base::ReadField(j, "announce", choice.Announce);
        base::ReadField(j, "music", choice.Music);
        base::ReadField(j, "duck_db", duck);
      })) {
    return;
  }
  choice.DuckDB = duck;
  // An error here is true in the condition, so a failed save is neither logged nor answered as ok.
  // The state further down is asked for only after the save, so the page gets the set-up as it now
  // stands.
  if (base::Error err = c.Festival->SaveMics(choice)) return admin::kit::Fail(w, err);
  base::LoggerOr(c.Log).Info("admin: festival mics saved", {{"talkback", choice.Talkback},
                                                            {"announce", choice.Announce},
                                                            {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"state", c.Festival->State()}});
}

void TalkbackSetup(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Festival->Stage(), w)) return;
  int expect = 0;
  std::string token;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "token", token);
      })) {
    return;
  }
  // The expect and token values go through unjudged: SetUpTalkback decides whether the page's plan
  // still holds, and says so with ErrTalkbackStale.
  auto made = c.Festival->SetUpTalkback(admin::kit::ChangeContext(r), expect, token);
  // This test has to come before the general failure below, which would answer a stale plan
  // without the state. The 409 carries the current state, so the page can show what changed and
  // ask again.
  if (!made && base::Is(made.error(), ErrTalkbackStale)) {
    return admin::kit::WriteJSONStatus(w, 409,
                                  base::Json{{"error", made.error().Message()}, {"state", c.Festival->State()}});
  }
  if (!made) return admin::kit::Fail(w, made.error());
  // No entry means nothing needed changing: the answer is still ok, but no set-up is logged. The
  // log reads the entry's ID, so it has to stay inside this check.
  if (made->Entry) {
    base::LoggerOr(c.Log).Info("admin: talkback set up", {{"strip", made->Strip},
                                                          {"changes", static_cast<int64_t>(made->Changes)},
                                                          {"entry", made->Entry->ID},
                                                          {"remote", admin::kit::Remote(r)}});
  }
  MadeAnswer(w, *made);
}

void TalkRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  bool on = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "on", on); })) return;
  auto made = c.Festival->Talk(admin::kit::ChangeContext(r), on);
  // The error must be handled before made is dereferenced below. Success is answered without a log
  // line, unlike the announcement's route.
  if (!made) return admin::kit::Fail(w, made.error());
  // Talk always answers its entry.
  base::Json out{{"ok", true}, {"entry", admin::kit::EntryOrNull(made->Entry)}, {"state", StateOf(*made)}};
  if (!made->Warning.empty()) out["warning"] = made->Warning;
  admin::kit::WriteJSON(w, out);
}

void AnnounceRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  bool on = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "on", on); })) return;
  auto done = c.Festival->Announce(admin::kit::ChangeContext(r), on, "");
  if (!done) return admin::kit::Fail(w, done.error());
  // The log line depends on a real entry object: a missing or null entry logs nothing. The caller
  // gets the festival's JSON unchanged either way.
  if (const auto it = done->find("entry"); it != done->end() && it->is_object()) {
    base::LoggerOr(c.Log).Info("admin: announcement", {{"on", on}, {"remote", admin::kit::Remote(r)}});
  }
  admin::kit::WriteJSON(w, *done);
}

// The link as the engineer's page sees it; a paired phone gets neither
// the token nor the path, with which it could announce.
base::Json linkView(const handoff::Link& l, bool phone) {
  // Name and expiry go to every reader. For a token "abc" the engineer also gets the path
  // "/h/abc"; since the path contains the token, the two must be held back together.
  base::Json v = {{"name", l.Name}};
  if (!phone) {
    v["token"] = l.Token;
    v["path"] = "/h/" + l.Token;
  }
  v["expires"] = l.Expires;
  return v;
}

bool fromPhone(const httpd::Request& r) {
  // Only the presence of either key counts, not what it holds. HandoffView relies on this to
  // choose what linkView shows.
  return r.Value(admin::kit::kPairedPhoneKey) != nullptr || r.Value(admin::kit::kPhoneSessionKey) != nullptr;
}

void HandoffView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto live = c.Festival->StageLink();
  if (!live && base::Is(live.error(), ErrNoHandoffs)) {
    return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", live.error().Message()}});
  }
  // Every other read failure is a 503. The raw cause goes to the log alone, and the caller sees
  // only the error's message.
  if (!live) {
    base::LoggerOr(c.Log).Warn("admin: stage manager link not read", {{"err", handoff::RawCause(live.error())}});
    return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", live.error().Message()}});
  }
  // The handoff key starts as null and is replaced only when a link is live, so "no link" is a
  // normal 200 answer and not an error. RelayBase is tested first because calling an empty
  // std::function throws.
  base::Json out = {{"handoff", nullptr}, {"public", c.RelayBase ? c.RelayBase() : std::string()}};
  if (*live) out["handoff"] = linkView(**live, fromPhone(r));
  admin::kit::WriteJSON(w, out);
}

void HandoffMake(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, revoke;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "revoke", revoke);
      })) {
    return;
  }
  const std::string remote = admin::kit::Remote(r);
  // One route does both jobs, and revoke wins: a body with name "Desk" and revoke "t1" takes back
  // t1, returns, and makes no link called Desk.
  if (!revoke.empty()) {
    auto link = c.Festival->RevokeStageLink(revoke);
    // An unknown link and a festival without handoffs both answer 404; any other failure to take
    // it back is a 500.
    if (!link && (base::Is(link.error(), ErrNoHandoffs) || base::Is(link.error(), ErrNoSuchLink))) {
      return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", link.error().Message()}});
    }
    if (!link) return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", link.error().Message()}});
    base::LoggerOr(c.Log).Info("admin: stage manager link taken back", {{"name", link->Link.Name}, {"remote", remote}});
    base::Json out{{"ok", true}};
    // A warning doesn't undo the taking back, so the answer stays ok and carries it; failing here
    // would tell the engineer the link still worked.
    if (!link->Warning.empty()) {
      base::LoggerOr(c.Log).Warn("admin: stage manager link taken back but not saved", {{"name", link->Link.Name}});
      out["warning"] = link->Warning;
    }
    return admin::kit::WriteJSON(w, out);
  }
  auto made = c.Festival->MakeStageLink({.Name = name, .CreatedBy = remote, .By = handoff::web::ByName(r)});
  if (!made) {
    // Only absent handoffs give 404; every other refusal to make the link is a 422 with its
    // message.
    const int status = base::Is(made.error(), ErrNoHandoffs) ? 404 : 422;
    return admin::kit::WriteJSONStatus(w, status, base::Json{{"error", made.error().Message()}});
  }
  base::LoggerOr(c.Log).Info("admin: stage manager link", {{"name", made->Name}, {"remote", remote}});
  // The token and path are shown without asking fromPhone, because the maker needs them to pass
  // the link on. If this route were opened to phones, it would need the check HandoffView makes.
  admin::kit::WriteJSON(w, base::Json{{"handoff", linkView(*made, false)}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  // The lambda owns the moved context, so its shared pointers keep the festival and the log alive
  // for as long as the route group exists, after Register has returned.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    // Each reads or changes the console as a whole (the strips, the
    // monitor mixes, the talkback plan); none is a phone's.
    on("GET /api/stage/mics", mark::kConsole, MicsView);
    on("POST /api/stage/mics", mark::kConsole, MicsSave);
    on("POST /api/stage/mics/talkback", mark::kConsole, TalkbackSetup);
    on("POST /api/stage/mics/talk", mark::kConsole, TalkRoute);
    on("POST /api/stage/mics/announce", mark::kConsole, AnnounceRoute);
    // The stage manager's link: a paired phone may read that one is live,
    // never its token; only the engineer makes or takes it back.
    on("GET /api/festival/handoff", mark::kLiveLinks | mark::kAnyPhone, HandoffView);
    on("POST /api/festival/handoff", mark::kLiveLinks | mark::kSecret, HandoffMake);
  };
}

void HandoffSeams(handoff::web::Context& c, std::shared_ptr<festival::Festival> f) {
  // Each seam captures f by value and so shares ownership of the festival. This one turns the
  // festival's loose JSON into an Announced; the others pass the call straight through.
  c.Announce = [f](std::stop_token stop, bool on, std::string_view who) -> base::Result<handoff::web::Announced> {
    auto done = f->Announce(assistant::Context(std::move(stop)), on, who);
    if (!done) return std::unexpected(done.error());
    handoff::web::Announced out;
    const base::Json& entry = (*done)["entry"];
    // The id is read only from an entry object that has one; otherwise Entry keeps its default and
    // the announcement still counts as done.
    if (entry.is_object() && entry.contains("id")) out.Entry = entry["id"].get<int64_t>();
    if (auto w = done->find("warning"); w != done->end() && w->is_string()) out.Warning = w->get<std::string>();
    return out;
  };
  c.AnnounceState = [f] { return f->AnnounceReady(); };
  c.MarkOnStage = [f](std::string_view act, bool on, std::string_view who) { return f->MarkOnStage(act, on, who); };
  c.Schedule = [f] { return f->Schedule(); };
  c.AnnounceMic = [f] { return f->AnnounceMic(); };
}

}  // namespace tovanel::festival::web
