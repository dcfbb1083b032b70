// The guided ring-out's routes. The stepping, its watchdogs and every write
// to the console are the controller's; these routes find the mic and the
// mix it may be rung out into, hand the controller what the page asks, and
// turn a finished ring-out into notches and a level to run the mic at.

#include "internal/feedback/web/ringout.h"
#include "internal/admin/kit/routes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/feedback/ringout.h"
#include "internal/httpd/marks.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::feedback::web {

namespace {
// Inside a name of their own: the guard's routes sit beside these in one
// unit.
namespace ring {

// A level the console model doesn't know.
constexpr double kOff = -144;
constexpr double kWantDB = 6;
constexpr int kMostNotches = 2;
constexpr int kMostWatch = 3;
constexpr double kMostMove = 6;
constexpr double kHighest = 10;

// Rounded to 1/per, halves away from zero.
double roundTo(double v, double per) { return std::round(v * per) / per; }

class SessionController final : public Controller {
 public:
  explicit SessionController(std::shared_ptr<RingOutSession> s) : s_(std::move(s)) {}
  base::Result<RingOutState> StartOn(const assistant::Context& ctx, int64_t ch, std::string_view target,
                                     std::string_view target_name, std::vector<RingSpot> spots) override {
    return s_->StartOn(ctx, ch, target, target_name, std::move(spots));
  }
  std::optional<RingOutState> State(bool beat) override { return s_->State(beat); }
  base::Result<RingOutState> Select(int64_t spot) override { return s_->Select(spot); }
  base::Result<RingOutState> RaiseNow() override { return s_->RaiseNow(); }
  std::pair<RingOutState, base::Error> Stop() override { return s_->Stop(); }
  base::Result<RingOutState> Unmute() override { return s_->Unmute(); }
  std::pair<std::optional<RingOutState>, base::Error> Finish(const assistant::Context& ctx) override {
    return s_->Finish(ctx);
  }
  void Forget() override { s_->Forget(); }
  void Close() override { s_->Close(); }

 private:
  std::shared_ptr<RingOutSession> s_;
};

base::Json sessionJSON(const std::optional<RingOutState>& st) { return st ? base::Json(*st) : base::Json(nullptr); }

// The guard first in every handler; the controller it hands back.
std::shared_ptr<Controller> ringOut(const RingOutContext& p, httpd::ResponseWriter& w) {
  std::shared_ptr<Controller> c;
  if (p.Guard && p.Stage && p.Stage->Assistant && p.Slot) c = p.Slot->Get();
  if (!c) admin::kit::PlainError(w, kNeedsRingOut, 404);
  return c;
}

// The common answer of select, raise, stop, unmute and finish.
void reply(Controller& c, httpd::ResponseWriter& w, const std::optional<RingOutState>& st, const base::Error& err) {
  if (!err) return admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"session", sessionJSON(st)}});
  std::optional<RingOutState> after = st;
  // A refusal that hands back no state: the run as it is now, none without one.
  if (!after && err.Message() != ErrNoRingOut.Message()) after = c.State(false);
  if (err.Message() == ErrNoRingOut.Message()) after.reset();
  admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"session", sessionJSON(after)}});
}

void reply(Controller& c, httpd::ResponseWriter& w, const base::Result<RingOutState>& res) {
  if (res) return reply(c, w, *res, {});
  reply(c, w, std::nullopt, res.error());
}

std::optional<double> numAt(const assistant::Values& v, const std::string& path) { return v.Num(path); }

struct Target {
  std::string Mix{};
  std::string Name{};
  std::string Type{};
  double LevelDB = kOff;
};

void to_json(base::Json& j, const Target& t) {
  j = {{"mix", t.Mix}, {"name", t.Name}};
  if (!t.Type.empty()) j["type"] = t.Type;
  j["level_db"] = t.LevelDB;
}

std::string mixWord(const std::string& type) {
  if (type == "iem") return "in-ears";
  if (type == "wedge" || type == "headphones") return type;
  return "monitor mix";
}

std::vector<Target> targetsOf(const RingOutContext& p, const assistant::Values& v, const feedback::Channel& mic) {
  const std::string ch = "/ch/" + std::to_string(mic.Ch);
  std::vector<Target> out{{.Mix = "", .Name = "The mains", .LevelDB = numAt(v, ch + "/fdr").value_or(kOff)}};
  if (mic.Kind != "vocal" || mic.Player.empty() || !p.PlayerMix) return out;
  auto mix = p.PlayerMix(mic.Player);
  if (!mix || !mix->first.starts_with("/mtx/")) return out;
  const std::string n = mix->first.substr(5);
  Target t{.Mix = mix->first, .Name = mic.Player + "'s " + mixWord(mix->second), .Type = mix->second};
  auto on = numAt(v, ch + "/send/MX" + n + "/on");
  if (on && *on != 0) t.LevelDB = numAt(v, ch + "/send/MX" + n + "/lvl").value_or(kOff);
  out.push_back(std::move(t));
  return out;
}

// The mics of the view: the guard's channels but a held singer's mic, then
// the band's vocal mics.
std::vector<feedback::Channel> micsOf(const RingOutContext& p, Ops& g) {
  std::vector<feedback::Channel> out;
  for (const ChannelStatus& c : g.Status().Channels) {
    if (c.Kind == "vocal" && !c.Held.empty()) continue;
    out.push_back(static_cast<const feedback::Channel&>(c));
  }
  if (p.VocalMics) {
    for (feedback::Channel& c : p.VocalMics()) out.push_back(std::move(c));
  }
  return out;
}

void View(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto c = ringOut(p, w);
  if (!c) return;
  const assistant::Model model = p.Stage->Assistant->Model();
  const std::map<int64_t, RingOutState> last = p.Guard->RingOuts();
  base::Json mics = base::Json::array();
  for (const feedback::Channel& m : micsOf(p, *p.Guard)) {
    base::Json j = m;
    j["fader_db"] = numAt(*model.Values, "/ch/" + std::to_string(m.Ch) + "/fdr").value_or(kOff);
    if (auto it = last.find(m.Ch); it != last.end()) j["last"] = it->second;
    j["targets"] = targetsOf(p, *model.Values, m);
    mics.push_back(std::move(j));
  }
  base::Json answer{{"session", sessionJSON(c->State(false))}, {"mics", std::move(mics)}};
  // The band's mics the console doesn't carry yet: the page's way on.
  if (const int off = p.VocalMicsOffConsole ? p.VocalMicsOffConsole() : 0; off > 0) answer["off_console"] = off;
  if (p.Floorplan) {
    if (auto fp = p.Floorplan()) answer["floorplan"] = std::move(*fp);
  }
  admin::kit::WriteJSON(w, answer);
}

// The mic and target a start names: the band's vocal mics first, then the
// guard's channels, held ones too.
base::Result<std::pair<feedback::Channel, Target>> micOf(const RingOutContext& p, const assistant::Values& v, int64_t ch,
                                               const std::string& target) {
  std::vector<feedback::Channel> all = p.VocalMics ? p.VocalMics() : std::vector<feedback::Channel>{};
  for (const ChannelStatus& c : p.Guard->Status().Channels) all.push_back(static_cast<const feedback::Channel&>(c));
  auto it = std::find_if(all.begin(), all.end(), [&](const feedback::Channel& c) { return c.Ch == ch; });
  if (it == all.end()) return std::unexpected(ErrNotRingMic);
  for (Target& t : targetsOf(p, v, *it)) {
    if (t.Mix == target) return std::pair{*it, std::move(t)};
  }
  return std::unexpected(base::Errorf("{} can be rung out into the mains or its singer's own monitor mix only", it->Name));
}

void Start(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto c = ringOut(p, w);
  if (!c) return;
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  int64_t ch = 0;
  std::string target;
  std::vector<RingSpot> spots;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "ch", ch);
        base::ReadField(j, "target", target);
        base::ReadField(j, "spots", spots);
      })) {
    return;
  }
  const assistant::Model model = p.Stage->Assistant->Model();
  auto found = micOf(p, *model.Values, ch, target);
  if (!found) return admin::kit::Fail(w, found.error());
  const Target& t = found->second;
  // Forgotten first: a refused start has still cleared the last result
  // from the view (the one kept per channel stays).
  c->Forget();
  const size_t n = spots.size();
  auto st = c->StartOn(admin::kit::ChangeContext(r), ch, t.Mix, t.Name, std::move(spots));
  if (!st) return admin::kit::Fail(w, st.error());
  base::LoggerOr(p.Log).Info("admin: ring-out started", {{"ch", ch},
                                                         {"target", t.Name},
                                                         {"spots", static_cast<int64_t>(n)},
                                                         {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"session", *st}});
}

void Beat(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto c = ringOut(p, w);
  if (!c) return;
  admin::kit::WriteJSON(w, base::Json{{"session", sessionJSON(c->State(true))}});
}

void Select(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto c = ringOut(p, w);
  if (!c) return;
  int64_t spot = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "spot", spot); })) return;
  reply(*c, w, c->Select(spot));
}

void Raise(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto c = ringOut(p, w);
  if (!c) return;
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  reply(*c, w, c->RaiseNow());
}

void Stop(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto c = ringOut(p, w);
  if (!c) return;
  auto [st, err] = c->Stop();
  reply(*c, w, err.Message() == ErrNoRingOut.Message() ? std::nullopt : std::optional(st), err);
}

void Unmute(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto c = ringOut(p, w);
  if (!c) return;
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  reply(*c, w, c->Unmute());
}

void Finish(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto c = ringOut(p, w);
  if (!c) return;
  auto [st, err] = c->Finish(admin::kit::ChangeContext(r));
  if (st && !err) {
    base::LoggerOr(p.Log).Info("admin: ring-out finished", {{"ch", st->Ch}, {"remote", admin::kit::Remote(r)}});
  }
  reply(*c, w, st, err);
}

// The plan of a finished ring-out on ch into target ("" the mains).
base::Result<RingOutPlan> planRingOut(const RingOutContext& p, Controller& c, int64_t ch, const std::string& target) {
  RingOutPlan plan;
  RingOutState st;
  double now = 0;
  if (target.empty()) {
    const std::map<int64_t, RingOutState> saved = p.Guard->RingOuts();
    auto it = saved.find(ch);
    if (it == saved.end()) return std::unexpected(base::NewError("ring this mic out first"));
    st = it->second;
    auto op = MicOperating(p.Stage.get(), ch);
    if (!op) return std::unexpected(op.error());
    const assistant::Model model = p.Stage->Assistant->Model();
    plan.Path = "/ch/" + std::to_string(ch) + "/fdr";
    // A fader the model doesn't know is taken where the ring-out found it,
    // not as 0 dB, which would skew both the offset and the level.
    now = numAt(*model.Values, plan.Path).value_or(st.StartDB);
    // The operating point counts the fader as 0 dB when the model doesn't
    // know it: it gets the level now in its place.
    const assistant::Strip* strip = model.StripAt("/ch/" + std::to_string(ch));
    const double main = op->MainDB - (strip ? strip->Fader : 0) + now;
    // The mic's operating gain with the fader at the ring-out's start.
    const double offset = op->PreampDB + main - (now - st.StartDB);
    std::vector<RingOut> seen;
    for (const RingSpot& s : st.Spots) {
      if (s.Rang) seen.push_back({.Spot = s.Name, .Hz = s.Hz, .Gain = s.Margin + offset});
    }
    plan.Map = MakeRingMap({}, seen, {.PreampGain = op->PreampDB, .PathGain = main});
    plan.Notches = PreemptiveNotches(plan.Map, kWantDB, kMostNotches);
    plan.Watch = WatchList(plan.Map, kWantDB, kMostWatch);
  } else {
    auto cur = c.State(false);
    if (!cur || !cur->Finished || cur->Ch != ch || cur->Target != target) {
      return std::unexpected(base::NewError("ring this mic out into that mix first"));
    }
    st = *cur;
    plan.Target = st.Target;
    plan.TargetName = st.TargetName;
    plan.Path = "/ch/" + std::to_string(ch) + "/send/MX" + target.substr(std::string_view("/mtx/").size()) + "/lvl";
    const assistant::Model model = p.Stage->Assistant->Model();
    now = numAt(*model.Values, plan.Path).value_or(st.StartDB);
  }
  plan.Ch = ch;
  plan.Name = st.Name;
  plan.FaderDB = now;
  plan.RecommendedDB = now;
  plan.Spots = st.Spots;
  Recommend(plan, now, st);
  return plan;
}

int64_t queryInt(const httpd::Request& r, std::string_view key) {
  const std::string v = r.Query(key);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() ? n : 0;
}

// The guard's notches from before a hands-off that still hold bands of
// the channel's EQ, so the page can name them and offer to clear them, and
// until when the guard keeps its hands off.
void addGuardState(Ops& g, int64_t ch, base::Json& j) {
  const AfterHandsOff after = g.HandsOffOf(ch);
  if (!after.Left.empty()) j["left"] = after.Left;
  if (after.Until) j["hands_off_until"] = after.Until->UTC().FormatRFC3339();
}

void Plan(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto c = ringOut(p, w);
  if (!c) return;
  auto plan = planRingOut(p, *c, queryInt(r, "ch"), r.Query("target"));
  if (!plan) return admin::kit::Fail(w, plan.error());
  base::Json answer = PlanJSON(*plan);
  addGuardState(*p.Guard, plan->Ch, answer);
  admin::kit::WriteJSON(w, answer);
}

void Apply(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto c = ringOut(p, w);
  if (!c) return;
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  int64_t ch = 0;
  std::string target;
  bool notches = false;
  bool fader = false;
  bool anyway = false;  // the channel handed back to the guard before its hands-off ends
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "ch", ch);
        base::ReadField(j, "target", target);
        base::ReadField(j, "notches", notches);
        base::ReadField(j, "fader", fader);
        base::ReadField(j, "anyway", anyway);
      })) {
    return;
  }
  auto plan = planRingOut(p, *c, ch, target);
  if (!plan) return admin::kit::Fail(w, plan.error());
  base::Json answer{{"ok", true}, {"plan", PlanJSON(*plan)}};
  const assistant::Context ctx = admin::kit::ChangeContext(r);
  if (notches) {
    if (anyway) p.Guard->EndHandsOff(ch);
    // The notches first: a refused request keeps nothing, its watch list
    // included.
    if (!plan->Notches.empty()) {
      auto [action, err] = p.Guard->Preempt(ctx, ch, plan->Notches);
      if (base::Is(err, ErrHandsOff)) {
        base::Json refused{{"error", err.Message()}, {"hands_off", true}};
        addGuardState(*p.Guard, ch, refused);
        return admin::kit::WriteJSONStatus(w, 422, refused);
      }
      if (err) return admin::kit::Fail(w, err);
      answer["notches"] = action;
    }
    if (!plan->Watch.empty()) {
      for (const ChannelStatus& g : p.Guard->Status().Channels) {
        if (g.Ch == ch && g.Kind != "vocal") {
          p.Guard->SetWatch(ch, plan->Watch);
          break;
        }
      }
    }
  }
  if (fader && plan->RecommendedDB != plan->FaderDB) {
    const std::string level = DBWords(plan->RecommendedDB);
    const std::string reason =
        plan->Target.empty()
            ? fmt::format("{} at the level its ring-out recommends ({})", plan->Name, level)
            : fmt::format("{} in {} at the level its ring-out recommends ({})", plan->Name, plan->TargetName, level);
    auto applied = p.Stage->Apply(ctx, reason, {{.Path = plan->Path, .Value = osc::Value(plan->RecommendedDB)}});
    if (!applied) return admin::kit::Fail(w, applied.error());
    answer["fader"] = base::Json::parse(assistant::EncodeEntry(applied->Entry));
    if (std::string warning = assistant::WarningOf(*applied); !warning.empty()) answer["warning"] = warning;
  }
  admin::kit::WriteJSON(w, answer);
}

// The bands the guard's notches from before a hands-off still hold, put
// back as they were before the guard took them.
void ClearLeft(const RingOutContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto c = ringOut(p, w);
  if (!c) return;
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  int64_t ch = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "ch", ch); })) return;
  auto [action, err] = p.Guard->ClearLeft(admin::kit::ChangeContext(r), ch);
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"cleared", action}});
}

}  // namespace ring
}  // namespace

std::shared_ptr<Controller> ControllerOf(std::shared_ptr<RingOutSession> session) {
  if (!session) return nullptr;
  return std::make_shared<ring::SessionController>(std::move(session));
}

std::shared_ptr<Controller> RingOutSlot::Get() {
  base::MutexLock lock(mu_);
  if (!made_ && !closed_ && make_) made_ = make_();
  return closed_ ? nullptr : made_;
}

void RingOutSlot::Close() {
  std::shared_ptr<Controller> c;
  {
    base::MutexLock lock(mu_);
    closed_ = true;
    c = std::move(made_);
  }
  if (c) c->Close();
}

std::shared_ptr<RingOutSlot> NewRingOutSlot(std::shared_ptr<Engine> guard, std::shared_ptr<stage::Service> stage) {
  return std::make_shared<RingOutSlot>([guard = std::move(guard), stage = std::move(stage)]() -> std::shared_ptr<Controller> {
    if (!guard || !stage || !stage->Assistant) return nullptr;
    auto s = std::make_shared<RingOutSession>();
    s->Engine = guard;
    s->Begin = RunsOf(stage->Assistant);
    return ControllerOf(std::move(s));
  });
}

base::Json PlanJSON(const RingOutPlan& p) {
  base::Json j{{"ch", p.Ch}, {"name", p.Name}};
  if (!p.Target.empty()) j["target"] = p.Target;
  if (!p.TargetName.empty()) j["target_name"] = p.TargetName;
  j["ring_map"] = p.Map;
  j["notches"] = base::Json::array();
  for (const Preemptive& n : p.Notches) j["notches"].push_back(n);
  j["watch"] = p.Watch;
  j["rang"] = p.Rang;
  j["least_db"] = p.LeastDB;
  j["fader_db"] = p.FaderDB;
  j["recommended_db"] = p.RecommendedDB;
  j["spots"] = p.Spots;
  return j;
}

void Recommend(RingOutPlan& plan, double now, const RingOutState& st) {
  auto [least, rang] = st.Least();
  if (!rang) {
    plan.Rang = false;
    plan.LeastDB = 0;
    plan.RecommendedDB = plan.FaderDB;
    return;
  }
  const double headroom = least - (now - st.StartDB);
  plan.Rang = true;
  plan.LeastDB = ring::roundTo(headroom, 10);
  const double move = std::min(ring::kMostMove, headroom - ring::kWantDB);
  plan.RecommendedDB = std::min(ring::kHighest, ring::roundTo(now + move, 2));
}

admin::kit::RouteGroup RegisterRingOut(RingOutContext c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<RingOutContext> on(c, t);
    // No phone rings a mic out. What reads or changes the console waits for
    // its first full read; a running ring-out can always be steered,
    // stopped and finished.
    on("GET /api/ringout", mark::kConsole, ring::View);
    on("POST /api/ringout/start", mark::kConsole, ring::Start);
    on("POST /api/ringout/beat", mark::kNone, ring::Beat);
    on("POST /api/ringout/select", mark::kNone, ring::Select);
    on("POST /api/ringout/raise", mark::kConsole, ring::Raise);
    on("POST /api/ringout/stop", mark::kNone, ring::Stop);
    on("POST /api/ringout/unmute", mark::kConsole, ring::Unmute);
    on("POST /api/ringout/finish", mark::kNone, ring::Finish);
    on("GET /api/ringout/plan", mark::kConsole, ring::Plan);
    on("POST /api/ringout/clear", mark::kConsole, ring::ClearLeft);
    on("POST /api/ringout/apply", mark::kConsole, ring::Apply);
  };
}

}  // namespace tovanel::feedback::web
