// A musician's own mix page: the link's token is the only key, and it opens
// that person's monitor mix and nothing else. The token check, the page,
// the mix view, the changes kept to the person's mix, a word to the sound
// tech and the notices sent to them.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/assets.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/direct.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/request.h"
#include "internal/alerts/alerts.h"
#include "internal/assistant/confirm.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/record_json.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/handoff/stage/stage.h"
#include "internal/handoff/store.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/errors.h"
#include "internal/stage/people_store.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/rebalance/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"
#include "internal/stage/views/web/routes.h"
#include "internal/stage/views/web/web.h"

namespace tovanel::stage::views::web {

namespace {

using admin::kit::Remote;

constexpr size_t kMaxChanges = 64;
constexpr size_t kMaxWhat = 80;
constexpr size_t kMaxAsk = 80;
constexpr auto kAskPace = std::chrono::seconds(10);

const base::Error& ErrOtherBand() {
  static const base::Error err = base::NewError("this link is for another band: ask for a new one");
  return err;
}

// A mix page's control: a level (its name for the person) or a switch,
// and where it stands now.
struct Control {
  std::string name;  // "Vox", "your mix"
  bool level = false;
  double now = 0;  // dB, or 1 and 0 for a switch
};

// The controls a person's own mix link may change, by path: the mix's
// level and mute, and each send of the sources in it or addable to it.
std::map<std::string, Control, std::less<>> OwnMix(const views::Mix& mix) {
  std::map<std::string, Control, std::less<>> out;
  out[mix.LevelPath] = {"your mix", true, mix.Level};
  out[mix.MutePath] = {"your mix", false, mix.Muted ? 1.0 : 0.0};
  for (const auto* list : {&mix.Sources, &mix.Others}) {
    for (const auto& s : *list) {
      const std::string name = s.Label.empty() ? s.To : s.Label;
      out[s.OnPath] = {name, false, s.On ? 1.0 : 0.0};
      out[s.LvlPath] = {name, true, s.Level};
    }
  }
  return out;
}

// The lowest and highest a mix page's level goes: the console's fader.
constexpr double kOff = -144;
constexpr double kTop = 10;
// Levels read back to a tenth of a dB: closer than this is where it is.
constexpr double kSameDB = 0.05;

std::optional<double> NumberOf(const osc::Value& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return std::nullopt;
}

// A mix page's change holds a level in dB within the fader's range or a
// switch: anything else is refused in the musician's words, naming the
// control, before the console's conversion would answer in its own.
std::optional<std::string> ValueRefusal(const assistant::SetRequest& c, const Control& at) {
  const osc::Value& v = c.Value;
  const bool number = std::holds_alternative<int32_t>(v) || std::holds_alternative<int64_t>(v) ||
                      std::holds_alternative<float>(v) || std::holds_alternative<double>(v);
  if (at.level) {
    if (!number) return "Type a number of dB, like -6";
    const double db = *NumberOf(v);
    if (!std::isfinite(db) || db > kTop + kSameDB) {
      return fmt::format("{} dB is out of range for {}: a level goes from -144 dB (off) to +10 dB",
                         base::FormatFloat(db, 'g', 64), at.name);
    }
    return std::nullopt;
  }
  const std::optional<double> n = NumberOf(v);
  if (!n || (*n != 0 && *n != 1)) return "That one is a switch: turn it on or off";
  return std::nullopt;
}

// Whether the change leaves its control where it is: a level within a
// tenth of a dB (every level at or below -144 dB being off), a switch as
// it is.
bool Unchanged(const assistant::SetRequest& c, const Control& at) {
  const double want = *NumberOf(c.Value);
  if (!at.level) return (want != 0) == (at.now != 0);
  if (want <= kOff && at.now <= kOff) return true;
  return std::fabs(want - at.now) < kSameDB;
}

// The words of a request to the sound tech: its runs of white space made
// single spaces, the ends trimmed, at most kMaxAsk code points.
std::string AskWords(std::string_view text) {
  std::string out;
  size_t runes = 0;
  bool gap = false;
  for (size_t i = 0; i < text.size() && runes < kMaxAsk;) {
    base::Rune r = base::DecodeRune(text.substr(i));
    if (r.len == 0) break;
    if (base::IsSpace(r.r)) {
      gap = !out.empty();
    } else {
      if (gap) {
        out += ' ';
        ++runes;
        gap = false;
        if (runes == kMaxAsk) break;
      }
      base::AppendRune(out, r.r);
      ++runes;
    }
    i += r.len;
  }
  return out;
}

base::Json NowJSON(const MeNow& now) {
  base::Json j = base::Json::object();
  if (!now.Section.empty()) j["section"] = now.Section;
  if (!now.Current.empty()) j["current"] = now.Current;
  if (!now.Next.empty()) j["next"] = now.Next;
  if (now.BPM != 0) j["bpm"] = now.BPM;
  return j;
}

class MeWeb {
 public:
  explicit MeWeb(std::shared_ptr<const Context> c) : c_(std::move(c)) {}

  // The refusal of a change outside the person's own mix, logged.
  void Outside(httpd::ResponseWriter& w, const httpd::Request& r, const MixLink& link, std::string_view path) {
    base::LoggerOr(c_->Log).Warn("admin: mix link refused a change outside its mix",
                                 {{"player", link.Player}, {"path", std::string(path)}, {"remote", Remote(r)}});
    admin::kit::WriteJSONStatus(w, 403, base::Json{{"error", "this link can only change " + link.Player + "'s own mix"}});
  }

  // The token check every route runs first: the stage service and the
  // link, or none once the refusal is written.
  std::optional<std::pair<Service*, MixLink>> Link(httpd::ResponseWriter& w, httpd::Request& r) {
    Service* svc = c_->Stage.get();
    if (!svc || !svc->People) {
      admin::kit::PlainError(w, "not available", 404);
      return std::nullopt;
    }
    auto link = svc->People->Lookup(r.PathValue("token"));
    base::Error err = link ? base::Error() : link.error();
    if (link && link->Band != svc->File()) err = ErrOtherBand();
    if (err) {
      // A mix link's token can't be guessed, and the band's phones share the
      // venue's address (the cloud relay's too): no miss is counted, so the
      // last act's stale links never lock the next act's valid ones out.
      bool gone = base::Is(err, ErrLinkExpired) || base::Is(err, ErrOtherBand());
      admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}, {"gone", gone}, {"ask", Ask()}});
      return std::nullopt;
    }
    svc->People->Seen(link->Token);
    if (c_->Phones) c_->Phones->PhoneSeen(link->Token, link->Player);
    return std::pair{svc, std::move(*link)};
  }

  void Page(httpd::ResponseWriter& w, httpd::Request& r) {
    // The page checks no token: its own requests do.
    if (!admin::kit::ServeAsset(w, r, "me.html", "no-store")) admin::kit::PlainError(w, "not found", 404);
  }

  void Mix(httpd::ResponseWriter& w, httpd::Request& r) {
    auto got = Link(w, r);
    if (!got) return;
    auto& [svc, link] = *got;
    auto mix = PersonMix(*svc, link.Player);
    if (!mix) return admin::kit::Fail(w, mix.error());
    // The band's name and the person's colour as the stage view has them,
    // read from the band file alone: every open phone asks every 3 s, and
    // the whole view costs several reads of the mix.
    std::string band, color;
    if (auto file = svc->Load()) {
      band = file->Band;
      const auto colors = file->Colors();
      for (const auto& m : file->Musicians) {
        if (m.Name != link.Player) continue;
        if (auto c = colors.find(m.Name); c != colors.end()) color = c->second;
        break;
      }
    }
    std::vector<std::string> members;
    members.reserve(mix->Sources.size());
    for (const auto& s : mix->Sources) members.push_back(s.To);
    const bool can_reset = rebalance::BalanceMoved(*svc, mix->Path, members);

    // Written straight from the records: the mix is most of the answer.
    base::JSONWriter out;
    out.Reserve(16384);
    auto key = [&out](std::string_view k, const base::Json& v) {
      out.Key(k);
      out.Value(v);
    };
    out.BeginObject();
    key("player", link.Player);
    key("band", band);
    key("expires", link.Expires);
    out.Key("mix");
    base::WriteJSON(out, *mix);
    key("color", color);
    key("edition", c_->Edition ? c_->Edition() : std::string());
    key("ask", Ask());
    key("console", c_->Console->PhoneConsoleNow());
    key("can_reset", can_reset);
    if (auto banner = c_->Banners->VirtualBanner()) key("virtual", {{"name", banner->Name}, {"real", banner->Real}});
    if (auto alpha = c_->Banners->AlphaBanner()) key("alpha", {{"version", alpha->Version}, {"built", alpha->Built}});
    if (c_->Handoffs) {
      base::Json notices = base::Json::array();
      for (const auto& n : c_->Handoffs->Notices(link.Player)) notices.push_back(n);
      key("notices", notices);
    }
    if (c_->MeShow) {
      if (auto now = c_->MeShow()) key("show", NowJSON(*now));
    }
    out.EndObject();
    auto text = out.Take();
    // An answer that cannot be written is a fault, never a 200 with nothing.
    if (!text) throw std::runtime_error("writing the answer: " + text.error().Message());
    text->push_back('\n');
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(200);
    (void)w.Write(*text);
  }

  void Set(httpd::ResponseWriter& w, httpd::Request& r) {
    auto got = Link(w, r);
    if (!got) return;
    auto& [svc, link] = *got;
    std::vector<assistant::SetRequest> changes;
    std::string what;
    int64_t dir = 0;
    if (!admin::kit::DecodePhone(w, r, [&](const base::Json& j) {
          if (auto c = j.find("changes"); c != j.end() && !c->is_null()) c->get_to(changes);
          base::ReadField(j, "what", what);
          base::ReadField(j, "dir", dir);
        })) {
      return;
    }
    if (c_->Console->MixerAway(w)) return;
    // The mix as it is now, not as the page last saw it.
    auto mix = PersonMix(*svc, link.Player);
    if (!mix) return admin::kit::Fail(w, mix.error());
    const auto own = OwnMix(*mix);
    if (changes.empty() || changes.size() > kMaxChanges) {
      return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "nothing to change"}});
    }
    for (const auto& c : changes) {
      if (own.contains(c.Path)) continue;
      return Outside(w, r, link, c.Path);
    }
    for (const auto& c : changes) {
      if (auto words = ValueRefusal(c, own.find(c.Path)->second)) {
        return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", *words}});
      }
    }
    // A tap that moves nothing (a level at the top tapped up) is no change:
    // it is said, and the journal gets no entry that undoes to the same.
    std::map<std::string_view, const assistant::SetRequest*> last;
    for (const auto& c : changes) last[c.Path] = &c;
    if (std::all_of(last.begin(), last.end(),
                    [&](const auto& kv) { return Unchanged(*kv.second, own.find(kv.first)->second); })) {
      const char* words = dir > 0   ? "That's as loud as it goes from here."
                          : dir < 0 ? "That's as quiet as it goes from here."
                                    : "That's where it is already: nothing changed.";
      return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", words}, {"limit", true}});
    }
    std::string said(base::TrimSpaceUnicode(what));
    if (said.size() > kMaxWhat) said = base::ToValidUTF8(std::string_view(said).substr(0, kMaxWhat));
    if (said.empty()) said = "mix change";
    const std::string reason = fmt::format("{}'s own mix, from their phone: {}", link.Player, said);
    // Recorded as the person's, as a paired phone's changes are.
    auto applied = svc->Apply(assistant::WithCaller(assistant::Context(r.Stop()),
                                                    assistant::Caller{.Actor = admin::kit::LinkActor(link.Player)}),
                              reason, changes);
    if (!applied) return admin::kit::Fail(w, applied.error());
    // Her mix moved even unconfirmed: the phone says so, with its Undo.
    base::Json out{{"ok", true}, {"entry", applied->Entry.ID}};
    if (const std::string warning = assistant::WarningOf(*applied); !warning.empty()) out["warning"] = warning;
    admin::kit::WriteJSON(w, out);
  }

  // More me, Less me, More of a source and Reset from the link's page: the
  // person is the link's, and the rack lock does not hold it back. Every
  // planned change is one the link could make by hand, or nothing changes.
  void Rebalance(httpd::ResponseWriter& w, httpd::Request& r) {
    auto got = Link(w, r);
    if (!got) return;
    auto& [svc, link] = *got;
    rebalance::web::MixRebalanceReq body;
    if (!admin::kit::DecodePhone(w, r, [&](const base::Json& j) { rebalance::web::ReadMixRebalance(j, body); })) return;
    body.Musician.clear();
    body.Confirmed = false;
    body.From.clear();
    std::map<std::string, Control, std::less<>> allowed;
    if (auto mix = PersonMix(*svc, link.Player)) allowed = OwnMix(*mix);
    std::string outside;
    const rebalance::web::MixGuard guard{
        .allowed =
            [&](const assistant::SetRequest& c) {
              if (allowed.contains(c.Path)) return true;
              outside = c.Path;
              return false;
            },
        .refuse = [&](httpd::ResponseWriter& out) { Outside(out, r, link, outside); },
        .actor = admin::kit::LinkActor(link.Player),
    };
    rebalance::web::MixRebalance(*svc, w, r, link.Player, body, "{}'s own mix, from their phone: {}", guard);
  }

  void AskSound(httpd::ResponseWriter& w, httpd::Request& r) {
    auto got = Link(w, r);
    if (!got) return;
    const MixLink& link = got->second;
    std::string text;
    if (!admin::kit::DecodePhone(w, r, [&](const base::Json& j) { base::ReadField(j, "text", text); })) return;
    std::string words = AskWords(text);
    if (words.empty()) return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "say what you need"}});
    alerts::Box& box = (*c_->Alerts);
    if (box.WaitingFor(link.Player, words)) {
      return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"words", "Already sent: the sound tech has it"}});
    }
    const base::Time now = Clk().Now();
    if (!Paced(link.Token, now)) {
      w.Header().Set("Retry-After", "10");
      return admin::kit::WriteJSONStatus(w, 429, base::Json{{"error", "Sent a moment ago: wait a few seconds"}});
    }
    box.Raise(
        {.Kind = "talk", .Title = "Request", .Who = link.Player, .Where = "on their phone", .What = words, .At = now});
    if (c_->Log) c_->Log->Info("admin: talk to sound", {{"player", link.Player}, {"remote", Remote(r)}});
    admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"words", "Sent: the sound tech sees it now"}});
  }

  void Dismiss(httpd::ResponseWriter& w, httpd::Request& r) {
    auto got = Link(w, r);
    if (!got) return;
    int64_t id = 0;
    if (!admin::kit::DecodePhone(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
    if (!c_->Handoffs) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "no notices"}});
    if (auto err = c_->Handoffs->Dismiss(got->second.Player, id)) {
      return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
    }
    admin::kit::WriteJSON(w, base::Json{{"ok", true}});
  }

  // Her page asks it every few seconds while it shows a change's warning,
  // as the pages of a login ask the history. Only the link's own entries
  // answer: any other number is said as not in the history, so a link
  // can't learn what others changed or when.
  void Confirmed(httpd::ResponseWriter& w, httpd::Request& r) {
    auto got = Link(w, r);
    if (!got) return;
    auto& [svc, link] = *got;
    const assistant::Service* change = svc->Assistant.get();
    const std::string actor = admin::kit::LinkActor(link.Player);
    admin::kit::AnswerConfirmed(w, r, [&](int64_t id) -> std::optional<bool> {
      if (!change) return std::nullopt;
      return assistant::ConfirmedNowBy(*change, id, actor);
    });
  }

  void Direct(httpd::ResponseWriter& w, httpd::Request& r) {
    if (!Link(w, r)) return;
    admin::kit::WriteDirect(
        w, r, [c = c_] { return c->Links->LanBase(); }, [c = c_] { return c->Links->RelayBase(); });
  }

 private:
  base::Clock& Clk() const { return base::ClockOr(c_->Clock); }
  std::string Ask() const { return handoff::stage::PlanTech(c_->Services.get(), Clk().Now()); }
  // Whether the link may send a request to the sound tech at now; if so,
  // now is its last. Two at once from one link let exactly one through.
  bool Paced(const std::string& token, base::Time now) EXCLUDES(ask_mu_) {
    base::MutexLock lock(ask_mu_);
    auto it = ask_at_.find(token);
    if (it != ask_at_.end() && now.Sub(it->second) < kAskPace) return false;
    ask_at_[token] = now;
    return true;
  }

  const std::shared_ptr<const Context> c_;
  // The last accepted request to the sound tech of each link token, kept
  // while the engine runs.
  base::Mutex ask_mu_;
  std::map<std::string, base::Time, std::less<>> ask_at_ GUARDED_BY(ask_mu_);
};

}  // namespace

void RouteMe(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  auto me = std::make_shared<MeWeb>(c);
  using H = void (MeWeb::*)(httpd::ResponseWriter&, httpd::Request&);
  auto on = [&](const char* pattern, httpd::Marks marks, H h) {
    t.Handle(pattern, marks, [me, h](httpd::ResponseWriter& w, httpd::Request& r) { ((*me).*h)(w, r); });
  };
  on("GET /m/{token}", mark::kLiveLinks, &MeWeb::Page);
  on("GET /api/me/{token}", mark::kLiveLinks | mark::kAnyPhone, &MeWeb::Mix);
  on("POST /api/me/{token}/set", mark::kLiveLinks | mark::kOperator, &MeWeb::Set);
  on("POST /api/me/{token}/rebalance", mark::kConsole | mark::kLiveLinks | mark::kOperator, &MeWeb::Rebalance);
  on("POST /api/me/{token}/dismiss", mark::kLiveLinks | mark::kOperator, &MeWeb::Dismiss);
  on("POST /api/me/{token}/ask", mark::kLiveLinks | mark::kOperator, &MeWeb::AskSound);
  on("GET /api/me/{token}/direct", mark::kLiveLinks | mark::kAnyPhone, &MeWeb::Direct);
  on("GET /api/me/{token}/confirmed", mark::kLiveLinks | mark::kAnyPhone, &MeWeb::Confirmed);
}

}  // namespace tovanel::stage::views::web
