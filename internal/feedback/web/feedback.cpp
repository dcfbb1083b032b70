// The feedback guard's routes. The guard decides and acts on its own
// thread; these routes hand it what people choose and what the desktop
// listener hears, and answer its status. Findings are passed whole: the
// guard owns their format.

#include <nlohmann/json.hpp>

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/model.h"
#include "internal/assistant/values.h"
#include "internal/base/text.h"
#include "internal/feedback/records.h"
#include "internal/feedback/web/web.h"
#include "internal/httpd/marks.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::feedback::web {

namespace {

// The margin wanted before feedback when the request names none.
constexpr double kWantDB = 6;
// At most this many notches ahead of a show, and frequencies to watch.
constexpr int kMostNotches = 2;
constexpr int kMostWatch = 3;

class EngineGuard final : public Ops {
 public:
  explicit EngineGuard(std::shared_ptr<Engine> e) : e_(std::move(e)) {}
  feedback::Status Status() override { return e_->Status(); }
  base::Error SetChannel(int64_t ch, std::optional<bool> on, std::string_view sensitivity) override {
    return e_->SetChannel(ch, on, sensitivity);
  }
  base::Error Accept(const Report& r) override { return e_->Accept(r); }
  void Alive() override { e_->Alive(); }
  std::pair<Action, base::Error> Preempt(const assistant::Context& ctx, int64_t ch,
                                         const std::vector<Preemptive>& notches) override {
    return e_->Preempt(ctx, ch, notches);
  }
  void SetWatch(int64_t ch, const std::vector<double>& hz) override { e_->SetWatch(ch, hz); }
  std::map<int64_t, RingOutState> RingOuts() override { return e_->RingOuts(); }
  void EndHandsOff(int64_t ch) override { e_->EndHandsOff(ch); }
  AfterHandsOff HandsOffOf(int64_t ch) override { return e_->HandsOffOf(ch); }
  std::pair<Action, base::Error> ClearLeft(const assistant::Context& ctx, int64_t ch) override {
    return e_->ClearLeft(ctx, ch);
  }

 private:
  std::shared_ptr<Engine> e_;
};

Ops* GuardOr404(const Context& p, httpd::ResponseWriter& w) {
  if (!p.Guard) admin::kit::PlainError(w, kNeedsGuard, 404);
  return p.Guard.get();
}

void View(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  Ops* g = GuardOr404(p, w);
  if (!g) return;
  admin::kit::WriteJSON(w, base::Json(g->Status()));
}

// The on/off value a channel request hands the guard, which replaces the
// stored one with it: none means the edition's default. A request that only
// changes the speed keeps a person's earlier explicit choice.
std::optional<bool> OnValue(Ops& g, int64_t ch, bool to_default, std::optional<bool> on) {
  if (to_default) return std::nullopt;
  if (on) return on;
  for (const ChannelStatus& c : g.Status().Channels) {
    if (c.Ch != ch) continue;
    if (c.On != c.DefaultOn) return c.On;
    return std::nullopt;
  }
  return std::nullopt;
}

void Channel(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* g = GuardOr404(p, w);
  if (!g) return;
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  int64_t ch = 0;
  std::optional<bool> on;
  bool to_default = false;
  std::string sensitivity;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadNeeded(j, "ch", ch, "say which channel the feedback guard is for");
        base::ReadField(j, "on", on);
        base::ReadField(j, "default", to_default);
        base::ReadField(j, "sensitivity", sensitivity);
      })) {
    return;
  }
  // Channels count from 1: no channel's number is 0 or less.
  if (ch < 1) return (void)admin::kit::RefuseField(w, "ch", "ch must be a channel's number, 1 or more");
  if (base::Error err = g->SetChannel(ch, OnValue(*g, ch, to_default, on), sensitivity)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json(g->Status()));
}

void Findings(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* g = GuardOr404(p, w);
  if (!g) return;
  std::vector<Report> reports;
  Report single;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "reports", reports);
        base::ReadField(j, "ch", single.Ch);
        base::ReadField(j, "findings", single.Findings);
      }, kBigBody)) {
    return;
  }
  // Every post that decodes is the listener checking in, one without
  // reports too: that is how the guard knows it still hears the console.
  g->Alive();
  if (single.Ch != 0) reports.push_back(std::move(single));
  int64_t queued = 0;
  std::map<std::string, std::string> skipped;
  for (const Report& rep : reports) {
    if (base::Error err = g->Accept(rep)) {
      skipped[std::to_string(rep.Ch)] = err.Message();
    } else {
      ++queued;
    }
  }
  base::Json why = base::Json::object();
  for (auto& [ch, sentence] : skipped) why[ch] = std::move(sentence);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"queued", queued}, {"skipped", std::move(why)}});
}

void Preempt(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* g = GuardOr404(p, w);
  if (!g) return;
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  int64_t ch = 0;
  std::vector<SpotMeasure> spots;
  std::vector<RingOut> ring_outs;
  double want = 0;
  bool check = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "ch", ch);
        base::ReadField(j, "spots", spots);
        base::ReadField(j, "ring_outs", ring_outs);
        base::ReadField(j, "want_db", want);
        base::ReadField(j, "check", check);
      }, kBigBody)) {
    return;
  }
  if (spots.empty() && ring_outs.empty()) {
    return admin::kit::Fail(w, base::NewError("measure the mic at a spot or two first"));
  }
  if (want == 0) want = kWantDB;
  auto op = MicOperating(p.Stage.get(), ch);
  if (!op) return admin::kit::Fail(w, op.error());
  RingMap map = MakeRingMap(spots, ring_outs, {.PreampGain = op->PreampDB, .PathGain = op->MainDB});
  std::vector<Preemptive> notches = PreemptiveNotches(map, want, kMostNotches);
  base::Json answer{{"ring_map", map}, {"notches", base::Json::array()}};
  for (const Preemptive& n : notches) answer["notches"].push_back(n);
  if (check || notches.empty()) return admin::kit::WriteJSON(w, answer);
  auto [action, err] = g->Preempt(admin::kit::ChangeContext(r), ch, notches);
  if (err) return admin::kit::Fail(w, err);
  std::vector<double> watch = WatchList(map, want, kMostWatch);
  if (!watch.empty()) g->SetWatch(ch, watch);
  answer["action"] = action;
  answer["watch"] = watch;
  admin::kit::WriteJSON(w, answer);
}

}  // namespace

std::shared_ptr<Ops> Of(std::shared_ptr<Engine> engine) {
  if (!engine) return nullptr;
  return std::make_shared<EngineGuard>(std::move(engine));
}

base::Result<Operating> MicOperating(const stage::Service* stage, int64_t ch) {
  if (!stage || !stage->Assistant) return std::unexpected(base::NewError("the ring map needs the stage view"));
  assistant::Model model = stage->Assistant->Model();
  const std::string path = "/ch/" + std::to_string(ch);
  const assistant::Strip* strip = model.StripAt(path);
  if (!strip) return std::unexpected(base::Errorf("channel {} isn't on the console", ch));
  Operating op{.PreampDB = strip->GainDB.value_or(0), .MainDB = strip->Fader};
  if (auto trim = model.Values->Num(path + "/in/set/trim")) op.MainDB += *trim;
  if (auto send = model.Values->Num(path + "/main/1/lvl")) op.MainDB += *send;
  return op;
}

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    // Any phone's strips page reads the status and an operator's steers a
    // mic; findings come only from the desktop listener, and notches placed
    // ahead of a show plan against the whole console.
    on("GET /api/feedback", mark::kAnyPhone, View);
    on("POST /api/feedback/channel", mark::kConsole | mark::kOperator, Channel);
    on("POST /api/feedback/findings", mark::kNone, Findings);
    on("POST /api/feedback/preempt", mark::kConsole, Preempt);
  };
}

}  // namespace tovanel::feedback::web
