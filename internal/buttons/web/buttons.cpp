// The buttons and tempo routes. Every route answers the plain 404 first
// when there is no buttons service; only assign asks the rack lock, and
// asks it before the body is read. A stale preview, of a control or of a
// tempo, is answered 409 with the fresh one under "plan", so the page shows
// it at once.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/buttons/web/web.h"

namespace tovanel::buttons::web {

namespace {

constexpr std::string_view kNoButtons = "the buttons need the state cache and the assistant (both on by default)";
constexpr std::string_view kNotMIDI = "not a MIDI message";

// Passes the calls of the routes' interface on to the real service and shares ownership of it, so
// the service lives as long as any route can reach it. The routes know only Ops, which lets
// something else stand in for the service.
class ServiceOps final : public Ops {
 public:
  explicit ServiceOps(std::shared_ptr<Service> s) : s_(std::move(s)) {}

  buttons::View View() override { return s_->View(); }
  base::Result<buttons::Plan> Plan(const Request& req) override { return s_->Plan(req); }
  std::tuple<std::optional<buttons::Plan>, std::optional<assistant::Entry>, base::Error> Apply(
      const assistant::Context& ctx, const Request& req, std::string_view expect) override {
    return s_->Apply(ctx, req, expect);
  }
  std::string ErrorWords(const base::Error& err) override {
    // The assistant words an error when there is one; otherwise the error's own message is used.
    return s_->Assistant ? s_->Assistant->ErrorWords(err) : err.Message();
  }
  std::pair<std::string, base::Error> RunAction(const assistant::Context& ctx, std::string_view action,
                                                std::string_view who) override {
    return s_->RunAction(ctx, action, who);
  }
  std::pair<std::string, base::Error> MIDI(const assistant::Context& ctx, const std::vector<uint8_t>& msg) override {
    return s_->MIDI(ctx, msg);
  }
  base::Error Learn(std::string_view action) override { return s_->Learn(action); }
  std::string Learning() override { return s_->Learning(); }
  std::string LearnedFor(std::string_view action) override { return s_->LearnedFor(action); }
  base::Error Forget(std::string_view action) override { return s_->Forget(action); }
  buttons::Check StartCheck() override { return s_->StartCheck(); }
  std::pair<std::optional<buttons::Check>, bool> Checked() override { return s_->Checked(); }
  TempoView Tempo() override { return s_->Tempo(); }
  base::Result<TempoView> SaveTempo(const TempoSettings& s) override { return s_->SaveTempo(s); }
  // The 0 means that no slot is skipped, here and in ApplyBPM: the page has no effect that the
  // console's own tap has already set.
  base::Result<TempoPlan> PlanBPM(double bpm) override { return s_->PlanBPM(bpm, 0); }
  std::tuple<std::optional<TempoPlan>, std::optional<assistant::Entry>, base::Error> ApplyBPM(
      const assistant::Context& ctx, double bpm, std::string_view token, std::string_view source) override {
    return s_->ApplyBPM(ctx, bpm, 0, token, source);
  }
  TapResult Tap(std::string_view who) override { return s_->Tap(who); }

 private:
  std::shared_ptr<Service> s_;
};

// Null means the 404 is already written, so the caller must return at once. The pointer is
// borrowed from the context and must not be kept.
Ops* OpsOr404(const Context& c, httpd::ResponseWriter& w) {
  if (!c.Buttons) admin::kit::PlainError(w, kNoButtons, 404);
  return c.Buttons.get();
}

// The body, which must be one JSON object (an empty one will do); false
// once the refusal is answered.
bool ReadObject(httpd::ResponseWriter& w, httpd::Request& r, const std::function<void(const base::Json&)>& fill) {
  // The type is checked before fill runs, so the callbacks can use find, contains and at without
  // meeting an array or a number. The error is thrown for DecodeWith to answer.
  return admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
    if (!j.is_object()) throw base::JSONError(std::string("the body must be an object, not ") + j.type_name());
    fill(j);
  });
}

base::Json Refusal(std::string_view words) { return base::Json{{"error", words}}; }

// What has been learned for the three actions, and which one is waiting for a message now. Learn,
// forget and MIDI all answer with it, so the page can redraw from any of them.
base::Json MIDIView(Ops& b) {
  return base::Json{{"learning", b.Learning()},
                    {"tap", b.LearnedFor("tap")},
                    {"go", b.LearnedFor("go")},
                    {"songstart", b.LearnedFor("songstart")},
                    {"note", kNoteChannel}};
}

// Bundles all the page needs to draw itself in one answer. Without a lock callback the rack counts
// as unlocked.
void ViewRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  admin::kit::WriteJSON(w, base::Json{{"buttons", b->View()},
                                 {"tempo", b->Tempo()},
                                 {"locked", c.Locked ? c.Locked() : false},
                                 {"midi", MIDIView(*b)}});
}

void PlanRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  // This is the request for a control, from the buttons namespace, not the httpd::Request named r.
  Request req;
  if (!ReadObject(w, r, [&](const base::Json& j) { j.get_to(req); })) return;
  auto p = b->Plan(req);
  if (!p) return admin::kit::Fail(w, p.error());
  admin::kit::WriteJSON(w, *p);
}

void AssignRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Comes before OpsOr404 in this route, so a locked rack is refused even when there is no buttons
  // service. The call has answered when it returns true.
  if (admin::kit::RefuseShowMode(w, c.Locked)) return;
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  Request req;
  std::string expect;
  if (!ReadObject(w, r, [&](const base::Json& j) {
        j.get_to(req);
        // The token of the preview the page showed; Apply compares it with the plan as it is now.
        base::ReadField(j, "expect", expect);
      })) {
    return;
  }
  auto [plan, entry, err] = b->Apply(admin::kit::ChangeContext(r), req, expect);
  // Must be tested before the general error below, which would answer 422 without the fresh plan.
  if (err && base::Is(err, ErrStale)) {
    base::Json out = Refusal(err.Message());
    out["plan"] = plan ? base::Json(*plan) : base::Json(nullptr);
    return admin::kit::WriteJSONStatus(w, 409, out);
  }
  if (err) return admin::kit::WriteJSONStatus(w, 422, Refusal(b->ErrorWords(err)));
  // Logged only when an entry was made; a plan may be missing, so its words are guarded.
  if (entry) {
    base::LoggerOr(c.Log).Info("admin: button", {{"words", plan ? plan->Words : std::string()},
                                                 {"entry", std::to_string(entry->ID)},
                                                 {"remote", admin::kit::Remote(r)}});
  }
  // The views are read after the change, so the page gets the new state without asking again.
  base::Json out{{"plan", plan ? base::Json(*plan) : base::Json(nullptr)},
                 {"entry", admin::kit::EntryOrNull(entry)},
                 {"buttons", b->View()},
                 {"tempo", b->Tempo()}};
  // Repeated at the top level when there is one; the key is absent otherwise.
  if (plan && !plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

// Runs an action as if its button had been pressed on the screen. Text and error can come back
// together, so both are handled.
void ActionRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  std::string action;
  if (!ReadObject(w, r,
                  [&](const base::Json& j) { base::ReadNeeded(j, "action", action, "choose what the button does"); }))
    return;
  auto [said, err] = b->RunAction(admin::kit::ChangeContext(r), action, kScreen);
  if (err) {
    // What did happen is still said: a tempo set before a GO that failed.
    base::Json out = Refusal(err.Message());
    if (!said.empty()) out["said"] = said;
    return admin::kit::WriteJSONStatus(w, 422, out);
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"said", said}});
}

// The bytes of "message", each compared as unsigned with 255 before it is
// narrowed, so -1 is refused like 256; none when any is not a byte.
std::optional<std::vector<uint8_t>> MIDIBytes(const base::Json& j) {
  std::vector<uint8_t> out;
  // A missing message stays null and counts as zero bytes, which is not the refusal below: the
  // service gets the empty message and decides.
  if (j.is_null()) return out;
  if (!j.is_array()) return std::nullopt;
  for (const base::Json& v : j) {
    uint64_t n = 0;
    // Unsigned has to be asked first, because is_number_integer is true for unsigned numbers too.
    // A number with a fraction part, even 60.0, is neither and is refused.
    if (v.is_number_unsigned()) {
      n = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      n = static_cast<uint64_t>(v.get<int64_t>());
    } else {
      return std::nullopt;
    }
    // Checked before the cast, which would turn 256 into 0.
    if (n > 255) return std::nullopt;
    out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

void MIDIRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  // Starts as null and stays so when the body has no "message".
  base::Json message;
  if (!ReadObject(w, r, [&](const base::Json& j) {
        if (j.contains("message")) message = j.at("message");
      })) {
    return;
  }
  auto bytes = MIDIBytes(message);
  if (!bytes) return admin::kit::WriteJSONStatus(w, 422, Refusal(kNotMIDI));
  // The bytes are whole and in range by now; what they mean is left to the service. As with an
  // action, a failure can still carry text about what was done.
  auto [said, err] = b->MIDI(admin::kit::ChangeContext(r), *bytes);
  if (err) {
    base::Json out = Refusal(err.Message());
    if (!said.empty()) out["said"] = said;
    return admin::kit::WriteJSONStatus(w, 422, out);
  }
  // The learning state is read after the message, so the answer shows any change it made.
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"said", said}, {"midi", MIDIView(*b)}});
}

void LearnRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  std::string action;
  if (!ReadObject(w, r,
                  [&](const base::Json& j) { base::ReadNeeded(j, "action", action, "choose what the button does"); }))
    return;
  // An Error is true when something failed, so the body of the if is the refusal.
  if (base::Error err = b->Learn(action)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, MIDIView(*b));
}

// The opposite of LearnRoute, with the same answer on success.
void ForgetRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  std::string action;
  if (!admin::kit::DecodeFields(w, r, {"action"}, [&](const base::Json& j) { base::ReadField(j, "action", action); })) {
    return;
  }
  if (base::Error err = b->Forget(action)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, MIDIView(*b));
}

void CheckRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  // The result and the listening flag are separate: the check is null when there is none to show,
  // whatever the flag says.
  auto [check, listening] = b->Checked();
  admin::kit::WriteJSON(w, base::Json{{"check", check ? base::Json(*check) : base::Json(nullptr)}, {"listening", listening}});
}

void CheckStartRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  // Answers with the check as it stands at the start; GET on the same path reads it later.
  admin::kit::WriteJSON(w, b->StartCheck());
}

void TempoViewRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  admin::kit::WriteJSON(w, b->Tempo());
}

void TempoSettingsRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  TempoSettings s;
  // A body with neither would save no main and no effects over the ones kept.
  if (!admin::kit::DecodeFields(w, r, {"main", "effects"}, [&](const base::Json& j) {
        // Repeats the check of ReadObject, because this route decodes through DecodeFields
        // instead.
        if (!j.is_object()) throw base::JSONError(std::string("the body must be an object, not ") + j.type_name());
        j.get_to(s);
      })) {
    return;
  }
  // The service returns the view after the save, so the page has no need to fetch it again.
  auto v = b->SaveTempo(s);
  if (!v) return admin::kit::Fail(w, v.error());
  admin::kit::WriteJSON(w, *v);
}

// The tempo of the body; NaN when it is missing or not a number, which the
// planner refuses with its range.
double BPMOf(const base::Json& j) {
  // The caller has made sure that j is an object. A tempo sent as the text "120" is not a number
  // and is refused, not converted.
  auto it = j.find("bpm");
  if (it == j.end() || !it->is_number()) return std::numeric_limits<double>::quiet_NaN();
  return it->get<double>();
}

void TempoPlanRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  double bpm = 0;
  if (!ReadObject(w, r, [&](const base::Json& j) { bpm = BPMOf(j); })) return;
  // A preview. The plan's token goes back to the page, which sends it as "expect" when it sets the
  // tempo.
  auto p = b->PlanBPM(bpm);
  if (!p) return admin::kit::Fail(w, p.error());
  admin::kit::WriteJSON(w, *p);
}

// Built like AssignRoute, but without the rack lock and without a log line.
void TempoSetRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  double bpm = 0;
  std::string expect;
  if (!ReadObject(w, r, [&](const base::Json& j) {
        bpm = BPMOf(j);
        base::ReadField(j, "expect", expect);
      })) {
    return;
  }
  // kTempoPanel names the source of the change. If the effects already have their times, the
  // service saves the tempo and makes no entry, so "entry" is null on success.
  auto [plan, entry, err] = b->ApplyBPM(admin::kit::ChangeContext(r), bpm, expect, kTempoPanel);
  // Before the general error for the same reason as in AssignRoute: the page needs the fresh plan
  // to show.
  if (err && base::Is(err, ErrStale)) {
    base::Json out = Refusal(err.Message());
    out["plan"] = plan ? base::Json(*plan) : base::Json(nullptr);
    return admin::kit::WriteJSONStatus(w, 409, out);
  }
  if (err) return admin::kit::WriteJSONStatus(w, 422, Refusal(b->ErrorWords(err)));
  base::Json out{{"plan", plan ? base::Json(*plan) : base::Json(nullptr)},
                 {"entry", admin::kit::EntryOrNull(entry)},
                 {"tempo", b->Tempo()}};
  if (plan && !plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

// Reads no body; the request itself is the tap, and kScreen says where it came from.
void TempoTapRoute(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Ops* b = OpsOr404(c, w);
  if (!b) return;
  admin::kit::WriteJSON(w, b->Tap(kScreen));
}

}  // namespace

// No service gives no Ops, and that null is what OpsOr404 turns into the 404.
std::shared_ptr<Ops> Of(std::shared_ptr<Service> svc) {
  if (!svc) return nullptr;
  return std::make_shared<ServiceOps>(std::move(svc));
}

// The computer's page does everything; an operator's phone may too, but for
// MIDI, which only what passes MIDI on the computer sends. Band and
// volunteer phones tap and set the tempo from the Tap page, which reads the
// tempo's view. What plans against the console's effects or controls waits
// for its first full read; the buttons view says itself that it is reading.
admin::kit::RouteGroup Register(Context c) {
  // The context is moved into the closure, because the group is run with a router after Register
  // has returned.
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/buttons", mark::kOperator, ViewRoute);
    on("POST /api/buttons/plan", mark::kConsole | mark::kOperator, PlanRoute);
    on("POST /api/buttons/assign", mark::kConsole | mark::kOperator, AssignRoute);
    on("GET /api/tempo", mark::kAnyPhone, TempoViewRoute);
    on("POST /api/tempo/settings", mark::kOperator, TempoSettingsRoute);
    // Planning and setting share the same marks, so whoever can preview a tempo can also apply it.
    on("POST /api/tempo/plan", mark::kConsole | mark::kPlayers, TempoPlanRoute);
    on("POST /api/tempo/set", mark::kConsole | mark::kPlayers, TempoSetRoute);
    on("POST /api/tempo/tap", mark::kPlayers, TempoTapRoute);
    on("POST /api/buttons/action", mark::kOperator, ActionRoute);
    on("POST /api/buttons/midi", mark::kNone, MIDIRoute);
    on("POST /api/buttons/learn", mark::kOperator, LearnRoute);
    on("POST /api/buttons/forget", mark::kOperator, ForgetRoute);
    on("GET /api/buttons/check", mark::kOperator, CheckRoute);
    // Only starting a check waits for the console's first full read; the GET above can be asked
    // before that.
    on("POST /api/buttons/check", mark::kConsole | mark::kOperator, CheckStartRoute);
  };
}

}  // namespace tovanel::buttons::web
