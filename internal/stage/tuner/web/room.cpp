// The room tuner's routes: the view with the inputs a mic could be on, the
// session's controls, the correction, and saving the applied correction
// with the current venue. The session itself lives in the engine's one
// room tuner; every answer carries a copy of it.

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/soundcheck/hookup.h"
#include "internal/stage/tuner/tuner.h"
#include "internal/stage/words.h"
#include "internal/stage/service.h"
#include "internal/stage/tuner/web/web.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::tuner::web {

namespace {

// View sends this text on every call, session or not; nothing here decides whether the warning
// fits the moment.
constexpr std::string_view kInEars =
    "the band is on in-ears, so the speakers are only a check: tuning them changes nothing the band hears, and an "
    "EQ on the main would change the in-ears and the recording";
constexpr std::string_view kNoVenues = "the venue database needs the assistant (assistant.journal)";
constexpr std::string_view kApplyFirst = "apply the correction first, so what's saved is what's on the console";
constexpr std::string_view kEnded = "the tuning session has ended: nothing was saved";
// These must stay lower case, since the name is lowered before the search. They match anywhere in
// it, not just as whole words: "Measure 1" hits "meas", and "Prefade" hits "ref".
constexpr std::array<std::string_view, 6> kRoomWords = {"room", "meas", "rta", "ref", "audience", "foh"};

bool LooksLikeRoomMic(std::string_view name) {
  const std::string lower = base::ToLower(name);
  for (auto w : kRoomWords) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

// The stage service with its room tuner, or none after the plain 404.
struct Tuning {
  // Both pointers are borrowed. The tuner belongs to the Context's smart pointer, and the
  // registered handlers keep that Context alive, so a Tuning must not be kept beyond the request.
  stage::Service* svc = nullptr;
  tuner::RoomTuner* tuner = nullptr;
  explicit operator bool() const { return svc && tuner; }
};

// A false result means the 404 has already been written, so a handler must return at once and
// write nothing more. Passing nullptr in the first branch gives a missing tuner the same answer as
// a missing stage, even when the stage is there.
Tuning TunerOr404(const Context& c, httpd::ResponseWriter& w) {
  // The tuner comes with the stage service; without either nothing here works.
  if (!c.Tuner) return {stage::web::StageOr404(nullptr, w), nullptr};
  return {stage::web::StageOr404(c.Stage, w), c.Tuner.get()};
}

// Every local input, then the AES50 inputs that have a name.
base::Json MicInputs(const stage::Service& svc) {
  // Maps a port such as "LCL.5" to the name on the hookup sheet. emplace keeps the first entry, so
  // when two sheet items share a port the earlier one is shown. If the sheet can't be had the map
  // stays empty and the inputs are still listed, just without "used_by".
  std::map<std::string, std::string, std::less<>> used;
  if (auto sheet = soundcheck::hookup(svc, false)) {
    for (const auto& item : sheet->Inputs) {
      if (!item.Port.empty()) used.emplace(item.Port, item.Name);
    }
  }
  // One read of the console model; without the change service no input
  // has a name or phantom power to show.
  std::shared_ptr<const assistant::Values> values;
  // Holding the shared pointer keeps this one set of values alive for the whole loop, so all rows
  // come from the same reading.
  if (svc.Assistant) values = svc.Assistant->Model().Values;
  base::Json out = base::Json::array();
  auto add = [&](std::string_view group, int n) {
    // For group "A" and input 7 the console path is "/io/in/A/7/" and the port is "A.7". The
    // sheet's ports have to be written in that second form to be found in the map.
    const std::string at = "/io/in/" + std::string(group) + "/" + std::to_string(n) + "/";
    const std::string name = values ? values->Str(at + "name") : "";
    // An unnamed local input is still listed because a mic may be plugged in there without a
    // label. Without console values every name is empty, so the list is then just the 24 local
    // inputs.
    if (name.empty() && group != "LCL") return;
    const std::string port = std::string(group) + "." + std::to_string(n);
    base::Json j = {{"port", port}, {"name", name}};
    auto u = used.find(port);
    const std::string by = u == used.end() ? "" : u->second;
    if (!by.empty()) j["used_by"] = by;
    // A hint is given only for a named input that no sheet item claims. "Room L" on a free A.7
    // gets "suggest"; if the sheet has that port under a name, the row gets "used_by" instead.
    if (!name.empty() && by.empty() && LooksLikeRoomMic(name)) j["suggest"] = true;
    // The key is left out both when phantom is off and when its state can't be read, so a page
    // can't take its absence as proof that it's off.
    auto vph = values ? values->Num(at + "vph") : std::nullopt;
    if (vph && *vph != 0) j["phantom"] = true;
    out.push_back(std::move(j));
  };
  // The order here is the order of the answer: local first, then A, B and C. At most 24 + 3 * 48 =
  // 168 rows come out.
  for (int n = 1; n <= 24; ++n) add("LCL", n);
  for (std::string_view g : {"A", "B", "C"}) {
    for (int n = 1; n <= 48; ++n) add(g, n);
  }
  return out;
}

// No session becomes an explicit null, so the "session" key is present in the answers built with
// this.
base::Json SessionJSON(const std::optional<tuner::RoomSession>& s) { return s ? base::Json(*s) : base::Json(nullptr); }

// The analyser's level, and the advice about the mic's gain while a
// session runs.
void AddLevel(tuner::RoomTuner& tuner, const std::optional<tuner::RoomSession>& s, base::Json& j) {
  // The level doesn't depend on a session and is sent whenever the tuner has one. The advice does
  // need a session, and an empty advice adds no key.
  auto [level, ok] = tuner.RoomLevel();
  if (ok) j["level"] = level;
  if (!s) return;
  if (std::string advice = s->GainAdvice(level); !advice.empty()) j["gain_advice"] = advice;
}

// The one place the default target is set, shared by the query in CorrectionView and the bodies of
// Apply and Save, so all three fall back to the same curve.
std::string TargetOr(std::string target) { return target.empty() ? "natural" : target; }

void View(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  base::Json inputs = MicInputs(*t.svc);
  auto s = t.tuner->RoomState(false);
  // A running session decides the strip, and "eq_on" in the query is then ignored. Before a
  // session the query lets the page see the EQ and route for a strip it is still choosing.
  std::string strip = s ? s->EQOn : r.Query("eq_on");
  base::Json eq = base::Json::array();
  for (auto& line : tuner::MainEQNow(*t.svc, strip)) eq.push_back(std::move(line));
  base::Json j = {{"session", SessionJSON(s)},
                  {"inputs", std::move(inputs)},
                  {"main_eq", std::move(eq)},
                  {"bands", stage::kTunerBands},
                  {"route", tuner::RoomRoute(*t.svc, strip)},
                  {"in_ears", kInEars}};
  if (t.svc->Venues) {
    // A failed venue read only drops "venues" and "current"; the rest of the view is still
    // answered.
    if (auto list = t.svc->Venues->List()) {
      j["venues"] = list->Venues.empty() ? base::Json::array() : base::Json(list->Venues);
      j["current"] = list->Current;
    }
  }
  // The plan for freeing channels is worked out only while no session runs, so its key is missing
  // during one.
  if (!s) j["free"] = tuner::PlanFreeChannels(*t.svc);
  AddLevel(*t.tuner, s, j);
  admin::kit::WriteJSON(w, j);
}

// Frees two channels for the session, as the view's plan showed them.
void Free(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // When this returns true the handler stops without writing, as the refusal has been answered
  // already. It comes before the body is read and before anything changes.
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  std::string token;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "token", token); })) return;
  base::Error err;
  // The token from the body goes back to be checked against the plan, which is how a plan that has
  // changed since the page showed it is caught as stale.
  auto [plan, entry] = tuner::FreeChannels(*t.svc, admin::kit::ChangeContext(r), token, err);
  if (err) {
    // Stale gets 409 so the page can tell "look again" from a plain refusal, 422. The plan goes
    // along in both cases, so the page has something current to show.
    const int status = base::Is(err, stage::ErrStale) ? 409 : 422;
    return admin::kit::WriteJSONStatus(w, status, base::Json{{"error", err.Message()}, {"plan", plan}});
  }
  // Success can come without an entry. Then nothing is logged and "entry" is null in the answer.
  if (entry) {
    base::LoggerOr(c.Log).Info("admin: channels freed for tuning",
                               {{"entry", entry->ID}, {"remote", admin::kit::Remote(r)}});
  }
  // EncodeEntry returns JSON as text; parsing it back nests the entry as an object instead of a
  // quoted string.
  base::Json out{{"ok", true},
                 {"plan", plan},
                 {"entry", entry ? base::Json::parse(assistant::EncodeEntry(*entry)) : base::Json()}};
  if (!plan.Warning.empty()) out["warning"] = plan.Warning;
  admin::kit::WriteJSON(w, out);
}

// The one route that passes true to RoomState; the plain reads pass false. It answers with less
// than View, leaving out the inputs, EQ and venues, which suits a call made often.
void Beat(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  auto s = t.tuner->RoomState(true);
  base::Json j = {{"session", SessionJSON(s)}};
  AddLevel(*t.tuner, s, j);
  admin::kit::WriteJSON(w, j);
}

// The shared ending of the session controls: the error through Fail, or the session as it stands
// after the change. It writes the whole answer, so it must be the last thing a handler does.
void Session(httpd::ResponseWriter& w, const base::Result<tuner::RoomSession>& s) {
  if (!s) return admin::kit::Fail(w, s.error());
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"session", *s}});
}

void Start(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  tuner::RoomOptions opts;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { from_json(j, opts); })) return;
  auto s = t.tuner->RoomStart(*t.svc, admin::kit::ChangeContext(r), opts);
  // The log line below reads the session's fields, so a failed start has to leave here first.
  if (!s) return admin::kit::Fail(w, s.error());
  base::LoggerOr(c.Log).Info("admin: room tuning started", {{"mic", s->Mic},
                                                            {"analyser", s->Analyser},
                                                            {"noise", s->Noise},
                                                            {"eq_on", s->EQOn},
                                                            {"muted", static_cast<int64_t>(s->Muted.size())},
                                                            {"remote", admin::kit::Remote(r)}});
  Session(w, s);
}

// The body is read before the show mode check, the reverse of Start and Main, because the answer
// depends on whether the noise is being turned on or off.
void Noise(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  bool on = false;
  std::optional<double> db;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "on", on);
        // A missing or null "db" stays nullopt, which differs from 0: RoomNoise can tell "no level
        // given" from a level of zero. The contains test must come first, since indexing a const
        // object by a missing key is undefined.
        if (j.is_object() && j.contains("db") && !j["db"].is_null()) db = j["db"].get<double>();
      })) {
    return;
  }
  // Turning the noise off is never refused, so it can always be stopped.
  if (on && stage::web::ShowMode(t.svc, w)) return;
  Session(w, t.tuner->RoomNoise(on, db));
}

// Does what Noise does with "on" false, but reads no body, so a malformed one can't keep the noise
// running.
void Stop(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  Session(w, t.tuner->RoomNoise(false, std::nullopt));
}

void Main(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  std::string what;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "what", what); })) return;
  Session(w, t.tuner->RoomMain(what));
}

void Gain(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  double db = 0;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "db", db); })) return;
  Session(w, t.tuner->RoomGain(db));
}

void AB(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  bool bypass = false;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "bypass", bypass); })) return;
  Session(w, t.tuner->RoomAB(bypass));
}

// RoomMeasure hands back only an error, so this answer carries no session; the page gets the
// session from Beat or View.
void Measure(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  std::string kind;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "kind", kind); })) return;
  if (base::Error err = t.tuner->RoomMeasure(kind)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void CorrectionView(const Context& ctx, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(ctx, w);
  if (!t) return;
  auto c = t.tuner->RoomCorrection(TargetOr(r.Query("target")));
  if (!c) return admin::kit::Fail(w, c.error());
  auto s = t.tuner->RoomState(false);
  base::Json eq = base::Json::array();
  // Without a session the strip is passed as an empty string, not taken from the query as View
  // does.
  for (auto& line : tuner::MainEQNow(*t.svc, s ? s->EQOn : "")) eq.push_back(std::move(line));
  admin::kit::WriteJSON(w, base::Json{{"correction", *c}, {"main_eq", std::move(eq)}});
}

// The result is never empty, even when decoding failed, so callers must test ok and not the
// string. When ok is false the answer has been written.
std::string ReadTarget(httpd::ResponseWriter& w, httpd::Request& r, bool& ok) {
  std::string target;
  ok = admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "target", target); });
  return TargetOr(std::move(target));
}

void Apply(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  bool ok = false;
  const std::string target = ReadTarget(w, r, ok);
  if (!ok) return;
  auto a = t.tuner->RoomApply(*t.svc, admin::kit::ChangeContext(r), target);
  if (!a) return admin::kit::Fail(w, a.error());
  base::LoggerOr(c.Log).Info("admin: room correction applied",
                             {{"bands", static_cast<int64_t>(a->Correction.EQ.size())},
                              {"entry", a->Entry.ID},
                              {"remote", admin::kit::Remote(r)}});
  base::Json out{{"ok", true},
                 {"correction", a->Correction},
                 {"entry", base::Json::parse(assistant::EncodeEntry(a->Entry))}};
  // A warning doesn't make the call a failure: the correction is applied and "ok" stays true.
  if (!a->Warning.empty()) out["warning"] = a->Warning;
  admin::kit::WriteJSON(w, out);
}

// The order matters: the session is read after the correction is planned, and that later copy
// decides whether anything is saved. No record is built until both checks on it have passed.
void Save(const Context& ctx, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(ctx, w);
  if (!t) return;
  bool ok = false;
  const std::string target = ReadTarget(w, r, ok);
  if (!ok) return;
  if (!t.svc->Venues) return admin::kit::Fail(w, base::NewError(std::string(kNoVenues)));
  auto c = t.tuner->RoomCorrection(target);
  if (!c) return admin::kit::Fail(w, c.error());
  // Optional hook that runs in the gap between planning the correction and reading the session,
  // the moment at which a session can end underneath this request.
  if (ctx.BeforeSaveReads) ctx.BeforeSaveReads();
  // The watchdog or another page may have ended the session since the
  // correction was planned: then there is nothing to date the record by.
  auto s = t.tuner->RoomState(false);
  if (!s) return admin::kit::Fail(w, base::NewError(std::string(kEnded)));
  if (s->Applied.empty()) return admin::kit::Fail(w, base::NewError(std::string(kApplyFirst)));
  // The measurements and EQ come from the correction just planned for the requested target; the
  // date, strip and purpose come from the session. As the date is the session's start, two saves
  // from one session carry the same one.
  floor::Tuning rec{.At = s->Started,
                    .Target = c->Target,
                    .Positions = c->Positions,
                    .Bands = c->Bands,
                    .Measured = c->Measured,
                    .After = c->Check,
                    .EQ = c->EQ,
                    .Strip = s->EQOn,
                    .Purpose = s->Purpose};
  auto [venue, err] = t.svc->Venues->AddTuning(std::move(rec));
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"venue", venue}});
}

// Has no show mode check and reads no body, so ending a session isn't held up by either. The
// session in the answer may be null.
void Finish(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  Tuning t = TunerOr404(c, w);
  if (!t) return;
  auto s = t.tuner->RoomFinish(admin::kit::ChangeContext(r));
  base::LoggerOr(c.Log).Info("admin: room tuning finished", {{"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"session", SessionJSON(s)}});
}

}  // namespace

admin::kit::RouteGroup Register(Context ctx) {
  // The Context is moved once into shared, const storage. Each handler holds its own share, so it
  // lives on after this lambda and Register's caller are gone.
  return [c = std::make_shared<const Context>(std::move(ctx))](httpd::Router& t) {
    using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      // c and h are captured by value because the router keeps this lambda after "on", a local,
      // has gone out of scope.
      t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
    };
    on("GET /api/room", mark::kAnyPhone, View);
    on("POST /api/room/start", mark::kOperator, Start);
    // Free and Apply, the two routes that answer with a journal entry, carry kConsole besides
    // kOperator. A new route that writes such changes belongs with them.
    on("POST /api/room/free", mark::kConsole | mark::kOperator, Free);
    on("POST /api/room/beat", mark::kOperator, Beat);
    on("POST /api/room/noise", mark::kOperator, Noise);
    on("POST /api/room/stop", mark::kOperator, Stop);
    on("POST /api/room/main", mark::kOperator, Main);
    on("POST /api/room/gain", mark::kOperator, Gain);
    on("POST /api/room/ab", mark::kOperator, AB);
    on("POST /api/room/measure", mark::kOperator, Measure);
    on("GET /api/room/correction", mark::kAnyPhone, CorrectionView);
    on("POST /api/room/apply", mark::kConsole | mark::kOperator, Apply);
    on("POST /api/room/save", mark::kOperator, Save);
    on("POST /api/room/finish", mark::kOperator, Finish);
  };
}

}  // namespace tovanel::stage::tuner::web
