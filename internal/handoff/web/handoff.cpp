#include "internal/handoff/web/web.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/assets.h"
#include "internal/admin/kit/direct.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/confirm.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/handoff/store.h"
#include "internal/pairing/pairing.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/stage/views/view.h"
#include "internal/handoff/web/internal.h"
#include "internal/state/cache.h"

namespace tovanel::handoff::web {

// ---- Shared decisions ----

std::string ByName(const httpd::Request& r) {
  if (const auto* s = r.Value(admin::kit::kPhoneSessionKey)) return s->Name;
  if (auto creds = admin::kit::BasicAuth(r); creds && creds->first != "admin") return creds->first;
  return {};
}

std::optional<handoff::Link> Resolve(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!c.Handoffs || !c.Stage || !c.Stage->Assistant) {
    admin::kit::PlainError(w, "not available", 404);
    return std::nullopt;
  }
  // A link's token is 16 random bytes: no count of misses guards it, and
  // phones share the venue's address (the cloud relay's too), so a count
  // would let the last act's stale links lock out the next act's valid
  // ones. The count stays on the PIN, which can be guessed.
  std::string_view token = r.PathValue("token");
  auto got = c.Handoffs->Lookup(token);
  if (got) return std::move(*got);
  // A store that can't be read knows nothing of this link: saying it ended
  // would send away a phone whose link still stands once the file is mended.
  if (handoff::Unreadable(got.error())) {
    base::LoggerOr(c.Log).Warn("handoff: links can't be read", {{"err", handoff::RawCause(got.error())}});
    admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", "This link can't be checked right now: ask the sound engineer"},
                                              {"unread", true}});
    return std::nullopt;
  }
  // Whom to ask for a new link: whoever made this one, else the plan's tech.
  std::string ask;
  if (!token.empty()) {
    if (auto [l, found] = c.Handoffs->Get(token); found) ask = l.By;
  }
  if (ask.empty()) ask = stage::PlanTech(c.Services.get(), base::ClockOr(c.clock).Now());
  // The edition, so the phone says whom to ask in its words (the band,
  // the sound tech) though it never read the link.
  admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", got.error().Message()},
                                            {"gone", base::Is(got.error(), handoff::ErrEnded)},
                                            {"ask", ask},
                                            {"edition", c.Settings ? c.Settings->CurrentEdition() : std::string()}});
  return std::nullopt;
}

namespace detail {

HandoffWeb::HandoffWeb(Context c) : p_(std::move(c)) {
  if (!p_.Taps) p_.Taps = std::make_shared<stage::Taps>(p_.Stage);
}

base::Clock& HandoffWeb::Clk() const { return base::ClockOr(p_.clock); }
base::Logger& HandoffWeb::Log() const { return base::LoggerOr(p_.Log); }

bool HandoffWeb::Ready() const {
  return p_.Handoffs && p_.Stage && p_.Stage->Assistant;
}

bool HandoffWeb::Guard(httpd::ResponseWriter& w) const {
  if (Ready()) return true;
  admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "handing off needs the assistant (assistant.journal in the config)"}});
  return false;
}

std::optional<handoff::Link> HandoffWeb::Resolve(httpd::ResponseWriter& w, httpd::Request& r) const {
  return web::Resolve(p_, w, r);
}

std::string HandoffWeb::AskWho(const handoff::Link& l) const {
  if (!l.By.empty()) return l.By;
  return stage::PlanTech(p_.Services.get(), Clk().Now());
}

std::string HandoffWeb::CallWho(const handoff::Link& l) const {
  if (!l.Notify.empty()) return l.Notify;
  if (auto file = p_.Stage->Load(); file && file->Tech) return std::string(base::TrimSpace(file->Tech->Name));
  return {};
}

stage::RoomOpenAnswer HandoffWeb::Open() const {
  return stage::RoomOpen(p_.RoomQR && p_.RoomQR(), p_.Settings->CurrentEdition(), p_.Services.get(), Clk().Now());
}

base::Result<double> HandoffWeb::Fader(std::stop_token stop, std::string_view path) const {
  return p_.Taps->Fader(std::move(stop), path);
}

std::optional<double> HandoffWeb::Cached(std::string_view path) const {
  const auto& cache = p_.Stage->Assistant->Cache;
  if (!cache) return std::nullopt;
  auto v = cache->Get(path);
  if (!v) return std::nullopt;
  return state::Number(v->Value);
}

std::vector<assistant::Entry> HandoffWeb::Entries(const handoff::Link& l, size_t want) const {
  const auto& journal = p_.Stage->Assistant->Journal;
  if (!journal) return {};
  return stage::LinkEntries(*journal, l, want);
}

bool HandoffWeb::MuteOnly(const handoff::Link& l, const handoff::Mute& m,
                          const std::optional<stage::HandoffRooms>& rooms) const {
  if (l.Kind != "usher") return false;
  if (m.MuteOnly) return true;
  if (m.Path.starts_with("/main/")) return true;
  if (!rooms) return false;
  std::string_view out = m.Path;
  if (out.ends_with("/mute")) out.remove_suffix(5);
  return stage::MainRoomOutput(*rooms, l.Room, out);
}

std::optional<stage::HandoffRooms> HandoffWeb::RoomsView() const {
  if (!p_.Rooms) return std::nullopt;
  auto v = p_.Rooms();
  if (!v) return std::nullopt;
  return std::move(*v);
}

base::Json HandoffWeb::Parts(const handoff::Link& l, const std::optional<stage::HandoffRooms>& rooms) const {
  base::Json out = base::Json::array();
  if (l.Grant.Parts.empty() || !rooms) return out;
  std::map<std::string, const stage::HandoffRooms::Room*> by_path;
  for (const auto* list : {&rooms->Rooms, &rooms->House, &rooms->Stream}) {
    for (const auto& room : *list) by_path[room.Path] = &room;
  }
  for (const auto& path : l.Grant.Parts) {
    auto it = by_path.find(path);
    if (it == by_path.end() || it->second->Parts.size() < 2) continue;
    std::string label = l.Room;
    for (const auto& lv : l.Grant.Levels) {
      if (lv.Path == path + "/fdr") {
        label = lv.Label;
        break;
      }
    }
    base::Json parts = base::Json::array();
    for (const auto& part : it->second->Parts) {
      parts.push_back({{"key", part.Key}, {"label", part.Label}, {"members", part.Members},
                       {"level_db", part.LevelDB}, {"words", part.Words}});
    }
    out.push_back({{"path", path}, {"label", label}, {"parts", std::move(parts)}});
  }
  return out;
}

base::Json HandoffWeb::EntryView(const assistant::Entry& e) {
  return {{"id", e.ID}, {"time", e.Time.FormatRFC3339Nano()}, {"reason", e.Reason}};
}

std::string HandoffWeb::Remote(const httpd::Request& r) { return r.Remote.String(); }

// ---- The phone page and its state ----

void HandoffWeb::Page(httpd::ResponseWriter& w, httpd::Request& r) {
  // The token is not looked at: the page asks for its state, which is.
  if (!admin::kit::ServeAsset(w, r, "h.html", "no-store")) admin::kit::PlainError(w, "not found", 404);
}

void HandoffWeb::Direct(httpd::ResponseWriter& w, httpd::Request& r) {
  auto link = Resolve(w, r);
  if (!link) return;
  admin::kit::WriteDirect(w, r, [this] { return p_.Links->LanBase(); }, [this] { return p_.Links->RelayBase(); });
}

// The phone asks it every few seconds while it shows a change's warning,
// as the pages of a login ask the history. Only the link's own entries
// answer: any other number is said as not in the history, so a link can't
// learn what others changed or when.
void HandoffWeb::Confirmed(httpd::ResponseWriter& w, httpd::Request& r) {
  auto link = Resolve(w, r);
  if (!link) return;
  const std::string actor = link->Actor();
  admin::kit::AnswerConfirmed(w, r,
                              [&](int64_t id) { return assistant::ConfirmedNowBy(*p_.Stage->Assistant, id, actor); });
}

void HandoffWeb::State(httpd::ResponseWriter& w, httpd::Request& r) {
  auto found = Resolve(w, r);
  if (!found) return;
  const handoff::Link& l = *found;
  const handoff::Grant& g = l.Grant;
  p_.Phones->PhoneSeen(l.Token, l.Name);

  base::Json j = base::Json::object();
  j["kind"] = l.Kind;
  j["name"] = l.Name;
  j["room"] = l.Room;
  j["pin"] = !l.PIN.empty();
  std::string edition = p_.Settings->CurrentEdition();
  j["edition"] = edition;
  j["console"] = p_.Console->PhoneConsoleNow();
  if (auto banner = p_.Banners->VirtualBanner()) {
    j["virtual"] = {{"name", banner->Name}, {"real", banner->Real}};
  } else {
    j["virtual"] = nullptr;
  }
  j["alpha"] = nullptr;
  j["ask"] = AskWho(l);

  // The first read of a new link ends the one it replaces.
  if (!l.Replaces.empty() && p_.Handoffs->Lookup(l.Replaces)) p_.Handoffs->Revoke(l.Replaces);

  if (l.Kind == "cues") j["page"] = "/h/" + l.Token + (g.Timeline ? "/golive" : "/cues");
  if (!l.Expires.IsZero()) j["expires"] = l.Expires.FormatRFC3339Nano();
  if (l.Kind == "room") {
    stage::RoomOpenAnswer open = Open();
    if (!open.Closed.empty()) {
      admin::kit::WriteJSONStatus(w, 403, base::Json{{"error", open.Closed}, {"closed", true}, {"room", l.Room},
                                                {"edition", edition}});
      return;
    }
    j["until"] = open.Until.FormatRFC3339Nano();
  }
  if (auto view = tovanel::stage::views::ViewOf(*p_.Stage)) j["band"] = view->Band;

  std::optional<stage::HandoffRooms> rooms = RoomsView();
  handoff::HandoffStateInputs in{.Cached = [this](std::string_view path) { return Cached(path); },
                        .MuteOnly = [&](const handoff::Mute& m) { return MuteOnly(l, m, rooms); }};
  j["levels"] = HandoffLevels(l, in);
  j["mutes"] = HandoffMutes(l, in);
  j["parts"] = Parts(l, rooms);
  j["meters"] = MeterChannels(l);
  if (l.Kind == "mix") {
    j["groups"] = Groups(l);
    j["steps"] = {{"group", 3}, {"member", 3}, {"master", 2}};
    j["carve"] = g.Carve;
    if (l.Retired()) j["retired"] = kRetired;
  }
  j["feedback"] = !g.Feedback.empty();
  j["mics"] = g.Mics.size();
  if (l.Kind == "show") {
    if (std::string who = CallWho(l); !who.empty()) j["call"] = who;
  }
  if (g.Cues && p_.Cues && p_.Cues->Now) {
    HandoffCues::Status st = p_.Cues->Now();
    int count = static_cast<int>(st.Names.size());
    base::Json cues = {{"count", count}, {"position", st.Next}, {"playing", st.Playing}};
    if (st.Next >= 0 && st.Next < count) cues["next"] = st.Names[static_cast<size_t>(st.Next)];
    if (st.Next > 0 && st.Next <= count) cues["last"] = st.Names[static_cast<size_t>(st.Next - 1)];
    j["cues"] = std::move(cues);
  }
  if (g.Announce) {
    j["announce"] = p_.AnnounceState ? p_.AnnounceState()
                                     : base::Json{{"ready", false}, {"on", false}, {"mic", ""}};
  }
  if (g.OnStage) j["schedule"] = p_.Schedule ? p_.Schedule() : base::Json{{"acts", base::Json::array()}};

  base::Json mine = base::Json::array();
  for (const auto& e : Entries(l, 5)) {
    if (mine.size() == 5) break;
    mine.push_back(EntryView(e));
  }
  j["mine"] = std::move(mine);
  admin::kit::WriteJSON(w, j);
}

}  // namespace detail

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    auto handoff = std::make_shared<detail::HandoffWeb>(c);
    using H = void (detail::HandoffWeb::*)(httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, H h) {
      t.Handle(pattern, marks, [handoff, h](httpd::ResponseWriter& w, httpd::Request& r) { ((*handoff).*h)(w, r); });
    };
    on("GET /api/handoff", mark::kAnyPhone, &detail::HandoffWeb::View);
    on("POST /api/handoff", mark::kConsole | mark::kLiveLinks | mark::kSecret, &detail::HandoffWeb::Create);
    on("POST /api/handoff/takeback", mark::kConsole | mark::kLiveLinks, &detail::HandoffWeb::TakeBack);
    on("POST /api/handoff/undo", mark::kConsole | mark::kLiveLinks, &detail::HandoffWeb::UndoLink);
    on("POST /api/handoff/helper", mark::kConsole | mark::kLiveLinks | mark::kSecret, &detail::HandoffWeb::Helper);
    on("POST /api/handoff/revoke", mark::kLiveLinks, &detail::HandoffWeb::Revoke);
    on("GET /api/handoff/link", mark::kSecret, &detail::HandoffWeb::LinkSummary);
    on("GET /api/handoff/qr", mark::kSecret, &detail::HandoffWeb::QR);
    on("GET /h/{token}", mark::kLiveLinks, &detail::HandoffWeb::Page);
    on("GET /api/h/{token}", mark::kLiveLinks | mark::kAnyPhone, &detail::HandoffWeb::State);
    on("POST /api/h/{token}/do", mark::kConsole | mark::kLiveLinks | mark::kOperator, &detail::HandoffWeb::Do);
    on("GET /api/h/{token}/direct", mark::kLiveLinks | mark::kAnyPhone, &detail::HandoffWeb::Direct);
    on("GET /api/h/{token}/confirmed", mark::kLiveLinks | mark::kAnyPhone, &detail::HandoffWeb::Confirmed);
    on("GET /api/h/{token}/meters", mark::kLiveLinks | mark::kAnyPhone, &detail::HandoffWeb::Meters);
    on("GET /api/groups", mark::kConsole | mark::kAnyPhone, &detail::HandoffWeb::GroupsView);
    on("POST /api/groups/setup", mark::kConsole | mark::kOperator, &detail::HandoffWeb::GroupsSetup);
    on("POST /api/groups/step", mark::kConsole | mark::kOperator, &detail::HandoffWeb::GroupsStep);
    on("POST /api/handoff/mix", mark::kConsole | mark::kLiveLinks, &detail::HandoffWeb::HandoffMix);
  };
}

}  // namespace tovanel::handoff::web
