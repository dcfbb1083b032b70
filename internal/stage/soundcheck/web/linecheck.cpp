// The load-in and soundcheck routes: hookup ticks, the line check with its
// marks and auto gain, the soundcheck's happy ticks, gain fixes and show
// snapshot, and channel treatments (one channel, saving a preset, and the
// starting treatments of every untouched channel).

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/meters/meters.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/hookup.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/soundcheck/treatments.h"
#include "internal/stage/soundcheck/web/made.h"
#include "internal/stage/soundcheck/web/web.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::soundcheck::web {

namespace {

using stage::web::LockedAsk;
using admin::kit::Remote;
using stage::web::StageOr404;

// ---- Hookup ticks ----

void HookupTick(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id, by;
  bool done = false;
  // A null service means the prelude has already answered the request, so the handler must return
  // without writing anything more.
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "done", done);
        base::ReadField(j, "by", by);
      },
      false);
  if (!svc) return;
  // At most 40 bytes, cut before a character rather than through one, so
  // the name stays text the pages can show.
  if (by.size() > 40) {
    // by[40] is the first byte to go. If it continues a character, the cut moves back to where
    // that character starts: with a two-byte letter in bytes 39 and 40, cut becomes 39 and the
    // whole letter is dropped. The test for zero ends the loop on text made of continuation bytes
    // alone.
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(by[cut]) & 0xC0) == 0x80) --cut;
    by.resize(cut);
  }
  if (base::Error err = soundcheck::TickHookup(*svc, id, done, by)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void HookupReset(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  soundcheck::ResetChecklist(*svc);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// ---- Line check ----

void LineCheckView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto lc = soundcheck::LineCheckOf(*svc);
  if (!lc) return admin::kit::Fail(w, lc.error());
  // Live readings need both a meter source and a running one; the null test has to come first.
  const bool meters = svc->Meters && svc->Meters->Status().Live;
  // Each channel's treatment is chosen by name from its own type's presets.
  std::vector<std::string> paths;
  // An input without a channel has number 0 and no channel path, so it gets no presets.
  for (const soundcheck::LineItem& it : lc->Items) {
    if (it.Channel > 0) paths.push_back("/ch/" + std::to_string(it.Channel));
  }
  // Starting from an object makes a band without channels answer {} where a default value would be
  // null.
  base::Json presets = base::Json::object();
  for (auto& [path, choices] : soundcheck::PresetsOf(*svc, paths)) presets[path] = choices;
  admin::kit::WriteJSON(w, base::Json{{"linecheck", *lc}, {"meters", meters}, {"presets", std::move(presets)}});
}

void LineMark(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id, state;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        // The text is what the person reads when the state is missing, so it names the choices.
        base::ReadNeeded(j, "state", state, "mark the input heard, skipped or reset");
      },
      false);
  if (!svc) return;
  if (base::Error err = soundcheck::MarkLine(*svc, id, state)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void LineReset(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  soundcheck::ResetLineCheck(*svc);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void LineGain(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string id;
  double peak = 0;
  // There is no closing false here, unlike in the tick and mark routes, because this request moves
  // a gain on the console. The prelude's default is the one under which the console set-up refuses
  // a locked rack.
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "id", id, "say which input to set the gain of");
    base::ReadField(j, "peak_db", peak);
  });
  if (!svc) return;
  auto result = soundcheck::AutoGain(*svc, admin::kit::ChangeContext(r), id, peak);
  if (!result) return admin::kit::Fail(w, result.error());
  // A gain that was already right is a success too. It is answered like the others, but only a
  // real change is logged.
  if (result->Changed) {
    base::LoggerOr(c.Log).Info("admin: auto gain", {{"input", result->Name},
                                                    {"from", result->From},
                                                    {"to", result->To},
                                                    {"peak", result->Peak},
                                                    {"remote", Remote(r)}});
  }
  // The console may have taken the gain and still left something unsure. That goes out as a
  // warning beside ok, and it has to be added before the answer is written.
  base::Json out{{"ok", true}, {"result", *result}};
  WarnOf(out, result->Warning);
  admin::kit::WriteJSON(w, out);
}

// ---- The auto-gain switch ----

std::string LiveWhy(const Context& c) { return c.LiveWhy ? c.LiveWhy() : std::string(); }

void AutoGainView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  // The reason is sent along with the state, so a page can tell beforehand that a start will ask
  // for confirmation. It is empty when nothing is live or when the context has no way to tell.
  admin::kit::WriteJSON(w, base::Json{{"autogain", soundcheck::AutoGainStateOf(*svc)}, {"live", LiveWhy(c)}});
}

// One route carries three actions. Stop is answered first, then unknown words are refused, then
// show mode is checked for the two that change gains. Only start goes on to the live check.
void AutoGainDo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string what, who;
  bool confirm = false;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "do", what);
        base::ReadField(j, "confirm", confirm);
        base::ReadField(j, "who", who);
      },
      false);
  if (!svc) return;
  // Stopping comes ahead of the show mode check below, so that check can't keep a running auto
  // gain going.
  if (what == "stop") {
    admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"autogain", soundcheck::StopAutoGain(*svc)}});
    return;
  }
  // A missing action is an empty text and ends here as well. Since this comes before the show mode
  // check, a wrong word gets 400, not a refusal about the lock.
  if (what != "start" && what != "undo") {
    admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", R"(do is "start", "stop" or "undo")"}});
    return;
  }
  if (stage::web::ShowMode(svc, w)) return;
  if (what == "undo") {
    // The undo gives back the number of gains and the journal entry. The state in the answer is
    // read afterwards, so it shows auto gain as the undo left it.
    auto [n, entry, err] = soundcheck::UndoAutoGain(*svc, admin::kit::ChangeContext(r));
    if (err) return admin::kit::Fail(w, err);
    base::LoggerOr(c.Log).Info("admin: auto gain undone", {{"gains", n}, {"remote", Remote(r)}});
    base::Json out{{"ok", true},
                   {"count", n},
                   {"entry", EntryOf(entry)},
                   {"autogain", soundcheck::AutoGainStateOf(*svc)}};
    WarnOf(out, entry);
    admin::kit::WriteJSON(w, out);
    return;
  }
  // The reason is read once, so the question, the flag given to StartAutoGain and the log line all
  // rest on the same answer.
  const std::string why = LiveWhy(c);
  // While live, a start without confirm changes nothing. It is answered with the reason and the
  // channels, and the page sends the request again with confirm set.
  if (!why.empty() && !confirm) {
    auto lc = soundcheck::LineCheckOf(*svc);
    if (!lc) return admin::kit::Fail(w, lc.error());
    base::Json channels = base::Json::array();
    for (const soundcheck::LineItem& it : lc->Items) {
      // An empty who lists the inputs of every player.
      if (!who.empty() && !base::EqualFold(who, it.Who)) continue;
      // Inputs that are unpatched, have no gain to set, were already set or were skipped are not
      // listed. With four inputs, one set and one skipped, the person is asked about two.
      if (!it.Patched || it.GainPath.empty() || it.Mark.GainSet || it.Mark.Skipped) continue;
      channels.push_back(fmt::format("Channel {}: {}", it.Channel, it.Name));
    }
    admin::kit::WriteJSONStatus(
        w, 409,
        base::Json{{"error", why + ": auto gain changes what the room, the stream and the in-ears hear, so it waits "
                                   "for you to confirm the channels"},
                   {"live", why},
                   {"channels", channels}});
    return;
  }
  // The function goes along, not the text in why, so the reason can be asked for afresh once this
  // request is over. It stays empty when the context has none.
  std::function<std::string()> again;
  if (c.LiveWhy) again = c.LiveWhy;
  // With a reason present, this point is reached only after a confirm, so the last argument is
  // true just for a confirmed live start.
  auto state = soundcheck::StartAutoGain(*svc, again, !why.empty());
  if (!state) return admin::kit::Fail(w, state.error());
  base::LoggerOr(c.Log).Info("admin: auto gain on", {{"live", !why.empty()}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"autogain", *state}});
}

// ---- Soundcheck ----

void SoundcheckView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  auto view = soundcheck::Soundcheck(*svc);
  if (!view) return admin::kit::Fail(w, view.error());
  admin::kit::WriteJSON(w, *view);
}

void Happy(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string player;
  bool happy = false;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "player", player);
        base::ReadField(j, "happy", happy);
      },
      false);
  if (!svc) return;
  // The prefix keeps this tick apart from others: for Ana it is stored as "happy:Ana", with her
  // name passed again as the one it belongs to.
  if (base::Error err = soundcheck::Tick(*svc, "happy:" + player, happy, player)) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void FixGains(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // This handler does the prelude's steps itself, because its list of fixes may need the larger
  // body limit. Show mode is checked before the body is read.
  if (stage::web::ShowMode(c.Stage.get(), w)) return;
  stage::Service* svc = StageOr404(c.Stage, w);
  if (!svc) return;
  std::vector<soundcheck::GainFix> fixes;
  // False means the body was refused and the answer already sent.
  if (!admin::kit::DecodeWith(
          w, r, [&](const base::Json& j) { base::ReadField(j, "fixes", fixes); }, admin::kit::kMaxLargeBody)) {
    return;
  }
  auto [results, entry, err] = soundcheck::FixGains(*svc, admin::kit::ChangeContext(r), fixes);
  if (err) return admin::kit::Fail(w, err);
  // There is an entry only when something was written, so an apply without changes succeeds
  // without a log line.
  if (entry) {
    base::LoggerOr(c.Log).Info(
        "admin: soundcheck gains",
        {{"changes", static_cast<int64_t>(results.size())}, {"entry", entry->Entry.ID}, {"remote", Remote(r)}});
  }
  // An explicit array keeps an empty result list as [] in the answer, not null.
  base::Json list = base::Json::array();
  for (const auto& res : results) list.push_back(res);
  base::Json out{{"ok", true}, {"results", list}, {"entry", EntryOf(entry)}};
  WarnOf(out, entry);
  admin::kit::WriteJSON(w, out);
}

void SaveShow(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string note;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r, [&](const base::Json& j) { base::ReadField(j, "note", note); }, false);
  if (!svc) return;
  // The name comes back from the save, so the log and the page show the snapshot that was really
  // made.
  auto name = soundcheck::SaveShow(*svc, note);
  if (!name) return admin::kit::Fail(w, name.error());
  base::LoggerOr(c.Log).Info("admin: show saved", {{"snapshot", *name}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"snapshot", *name}});
}

// ---- Treatments ----

void Treatment(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // This route both previews and applies. Without expect it returns the plan; with expect, the
  // value from the reviewed plan, it writes. The narrow filters are kept unless the body says
  // otherwise.
  std::string path, type, preset, expect;
  bool keep = true, confirmed = false;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadNeeded(j, "path", path, "say which channel to treat");
        base::ReadField(j, "type", type);
        base::ReadField(j, "preset", preset);
        base::ReadField(j, "keep_narrow", keep);
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "confirmed", confirmed);
      },
      false);
  if (!svc) return;
  // The preview comes before the lock question, so a plan can be looked at while the rack is
  // locked.
  if (expect.empty()) {
    auto plan = soundcheck::PlanTreatment(*svc, path, type, preset, keep);
    if (!plan) return admin::kit::Fail(w, plan.error());
    return admin::kit::WriteJSON(w, base::Json{{"plan", *plan}});
  }
  // Once the lock has been put to the person, the page repeats the request with confirmed set.
  if (LockedAsk(*svc, w, confirmed)) return;
  auto [plan, entry, err] = soundcheck::ApplyTreatment(*svc, admin::kit::ChangeContext(r), path, type, preset, keep, expect);
  // A changed treatment has to be caught before the general error below. That one would answer
  // with the message alone, and the fresh plan to review would be lost.
  if (base::Is(err, stage::ErrTreatmentChanged)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  if (entry) {
    base::LoggerOr(c.Log).Info("admin: treatment", {{"channel", path},
                                                    {"type", plan->Type},
                                                    {"preset", plan->Preset.ID},
                                                    {"entry", entry->Entry.ID},
                                                    {"remote", Remote(r)}});
  }
  base::Json out{{"ok", true}, {"plan", *plan}, {"entry", EntryOf(entry)}};
  // The channel is read after the write, so the page can redraw it from this answer. When it can't
  // be read, the field is left out and the apply still counts as done.
  if (auto card = views::ChannelOf(*svc, path)) out["channel"] = *card;
  WarnOf(out, entry);
  admin::kit::WriteJSON(w, out);
}

void TreatmentSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string path, type, name;
  bool asDefault = false;
  // The prelude runs with its default here, as for the gain route, although the result is a saved
  // preset and not a console change.
  stage::Service* svc = stage::web::ChangePrelude(c.Stage, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "path", path, "say which channel's treatment to save");
    base::ReadField(j, "type", type);
    base::ReadField(j, "name", name);
    base::ReadField(j, "default", asDefault);
  });
  if (!svc) return;
  // The pair holds the type first and the preset second. Both are answered, because the type may
  // have been left empty in the request.
  auto saved = soundcheck::SaveChannelPreset(*svc, path, type, name, asDefault);
  if (!saved) return admin::kit::Fail(w, saved.error());
  base::LoggerOr(c.Log).Info("admin: preset saved",
                             {{"type", saved->first.ID}, {"preset", saved->second.ID}, {"remote", Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"type", saved->first}, {"preset", saved->second}});
}

void TreatmentAll(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string expect;
  bool confirmed = false;
  stage::Service* svc = stage::web::ChangePrelude(
      c.Stage, w, r,
      [&](const base::Json& j) {
        base::ReadField(j, "expect", expect);
        base::ReadField(j, "confirmed", confirmed);
      },
      false);
  if (!svc) return;
  // The same two steps as for one channel: no expect gives the plan for all untouched channels,
  // and a matching expect writes it.
  if (expect.empty()) {
    auto plan = soundcheck::PlanStartingTreatments(*svc);
    if (!plan) return admin::kit::Fail(w, plan.error());
    return admin::kit::WriteJSON(w, base::Json{{"plan", *plan}});
  }
  if (LockedAsk(*svc, w, confirmed)) return;
  auto [plan, entry, err] = soundcheck::ApplyStartingTreatments(*svc, admin::kit::ChangeContext(r), expect);
  // If the set of channels differs from the reviewed one, the answer is 409 with the new plan.
  // Like the single treatment, this has to be tested before the general error.
  if (base::Is(err, stage::ErrChannelsChanged)) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"plan", *plan}});
  }
  if (err) return admin::kit::Fail(w, err);
  // The count in the log is the channels of the plan. When no entry was made, nothing is logged.
  if (entry) {
    base::LoggerOr(c.Log).Info(
        "admin: starting treatments",
        {{"channels", static_cast<int64_t>(plan->Channels.size())}, {"entry", entry->Entry.ID}, {"remote", Remote(r)}});
  }
  base::Json out{{"ok", true}, {"plan", *plan}, {"entry", EntryOf(entry)}};
  WarnOf(out, entry);
  admin::kit::WriteJSON(w, out);
}

}  // namespace

admin::kit::RouteGroup LineCheckRoutes(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    // Ties the context to the router, so each line below needs only the pattern, its marks and the
    // handler.
    admin::kit::Routes<Context> on(c, t);
    // Views are open to any phone, and changes need an operator. Routes that also carry the
    // console mark are the ones that set gains, save the show or apply treatments.
    on("POST /api/stage/hookup/tick", mark::kOperator, HookupTick);
    on("POST /api/stage/hookup/reset", mark::kOperator, HookupReset);
    on("GET /api/stage/linecheck", mark::kAnyPhone, LineCheckView);
    on("POST /api/stage/linecheck/mark", mark::kOperator, LineMark);
    on("POST /api/stage/linecheck/reset", mark::kOperator, LineReset);
    on("POST /api/stage/linecheck/gain", mark::kConsole | mark::kOperator, LineGain);
    on("GET /api/stage/linecheck/autogain", mark::kAnyPhone, AutoGainView);
    on("POST /api/stage/linecheck/autogain", mark::kOperator, AutoGainDo);
    on("GET /api/stage/soundcheck", mark::kAnyPhone, SoundcheckView);
    on("POST /api/stage/soundcheck/happy", mark::kOperator, Happy);
    on("POST /api/stage/soundcheck/gains", mark::kConsole | mark::kOperator, FixGains);
    on("POST /api/stage/soundcheck/save", mark::kConsole | mark::kOperator, SaveShow);
    on("POST /api/stage/treatment", mark::kConsole | mark::kOperator, Treatment);
    on("POST /api/stage/treatment/save", mark::kOperator, TreatmentSave);
    on("POST /api/stage/treatment/all", mark::kConsole | mark::kOperator, TreatmentAll);
  };
}

// The three groups are built once from copies of the context and registered together. No stage is
// needed for this: with an empty context the routes still exist, and each request is refused by
// its handler.
admin::kit::RouteGroup Register(Context c) {
  return [console = ConsoleRoutes(c), linecheck = LineCheckRoutes(c), setup = SetupRoutes(c)](httpd::Router& t) {
    console(t);
    linecheck(t);
    setup(t);
  };
}

}  // namespace tovanel::stage::soundcheck::web
