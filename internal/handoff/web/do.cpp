// The taps of a handoff page: POST /api/h/{token}/do.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/internal.h"
#include "internal/stage/service.h"
#include "internal/stage/views/mix.h"

namespace tovanel::handoff::web::detail {

namespace {

// Whether a tap needs the mixer: calling the band, marking an act and asking for an unmute don't.
// A name that no handler knows counts as needing it, so with the mixer away it gets that answer
// and not "no such action".
bool Touches(std::string_view what) { return what != "call" && what != "onstage" && what != "ask"; }

}  // namespace

// Words for the place a tap came from, as the alerts show it. The room wins over the kind: an
// usher's link with Room "Hall" reads "in Hall", and without a room "on their phone".
std::string HandoffWeb::Where(const handoff::Link& l) const {
  if (!l.Room.empty()) return "in " + l.Room;
  if (l.Kind == "mix") return "on the volunteer mix page";
  if (l.Kind == "stage" || l.Kind == "cues") return "on the stage manager's page";
  if (l.Kind == "stream") return "on the livestream page";
  return "on their phone";
}

// Runs one tap through its checks and hands it to the method for its action. Each check that fails
// has already written its answer, so the only thing left is to return; a second answer must not
// follow. The PIN comes before the tap allowance, so a wrong PIN uses up none of the link's taps.
void HandoffWeb::Do(httpd::ResponseWriter& w, httpd::Request& r) {
  auto found = Resolve(w, r);
  if (!found) return;
  const handoff::Link& l = *found;
  HAction a;
  if (!admin::kit::DecodePhone(w, r, [&](const base::Json& j) {
        base::ReadField(j, "do", a.Do);
        base::ReadField(j, "path", a.Path);
        base::ReadField(j, "dir", a.Dir);
        base::ReadField(j, "taps", a.Taps);
        base::ReadField(j, "on", a.On);
        base::ReadField(j, "confirm", a.Confirm);
        base::ReadField(j, "pin", a.Pin);
        base::ReadField(j, "act", a.Act);
        base::ReadField(j, "part", a.Part);
        base::ReadField(j, "group", a.Group);
        base::ReadField(j, "press", a.Press);
      })) {
    return;
  }
  // Asked before the PIN, so a closed room's page says it is closed without a PIN and without
  // using up a try.
  if (l.Kind == "room") {
    if (stage::RoomOpenAnswer open = Open(); !open.Closed.empty()) {
      admin::kit::WriteJSONStatus(w, 403, base::Json{{"error", open.Closed}, {"closed", true}});
      return;
    }
  }
  if (!l.PIN.empty()) {
    // Counted before the check, so taps sent together cannot try many PINs
    // before the first wrong one counts; a right PIN takes its count back.
    if (!p_.HandoffTries->TryCounted(r)) {
      w.Header().Set("Retry-After", "60");
      admin::kit::PlainError(w, "too many tries; wait a minute", 429);
      return;
    }
    // A wrong PIN leaves the try counted above in place. The "pin" flag marks this 403 apart from
    // a refusal by the grant or a closed room.
    if (!l.CheckPIN(a.Pin)) {
      admin::kit::WriteJSONStatus(
          w, 403, base::Json{{"error", "that PIN isn't right: ask " + p_.Settings->CurrentCrew().Ask}, {"pin", true}});
      return;
    }
    p_.HandoffTries->TryForgiven(r);
  }
  // Checked for every action, including those that never read the count, so no handler further on
  // has to check its range.
  if (a.Taps < 1 || a.Taps > kMaxTaps) {
    admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", fmt::format("taps is 1 to {}", kMaxTaps)}});
    return;
  }
  // The allowance belongs to the link and not to the phone: two phones on one link share its five
  // held taps. Retry-After takes whole seconds and the wait is never over one, so 2 covers it.
  if (auto [ok, wait] = p_.Handoffs->Allow(l.Token); !ok) {
    w.Header().Set("Retry-After", "2");
    admin::kit::WriteJSONStatus(w, 429, base::Json{{"error", "one moment: wait a second between taps"}});
    return;
  }
  // Tap refers to the request, the link and the action held in this call, so a handler must not
  // keep it after returning. The label and the reason prefix are worked out once here for the
  // handlers to share.
  Tap t{w, r, l, a, l.Actor(), ReasonPrefix(l)};
  if (Touches(a.Do) && p_.Console->MixerAway(w)) return;
  // A retired link is stopped only from moving levels; its other actions carry on to their own
  // checks.
  if (l.Retired() && a.Do == "level") {
    admin::kit::WriteJSONStatus(w, 410, base::Json{{"error", kRetired}, {"retired", true}});
    return;
  }
  if (a.Do == "level") return Level(t);
  if (a.Do == "mute") return Mute(t);
  if (a.Do == "mics") return Mics(t);
  if (a.Do == "undo") return Undo(t);
  // Both directions go to one method, which looks at the action's name again to tell them apart.
  if (a.Do == "go" || a.Do == "back") return Cue(t);
  if (a.Do == "call") return Call(t);
  if (a.Do == "feedback") return Feedback(t);
  if (a.Do == "announce") return Announce(t);
  if (a.Do == "onstage") return OnStage(t);
  if (a.Do == "ask") return Ask(t);
  if (a.Do == "part") return PartTap(t);
  if (a.Do == "group") return Group(t);
  // Reached only by an unknown name that passed everything above, so it has spent one of the
  // link's taps like any other.
  admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", "no such action"}});
}

// Answers 403 and logs who tried what. The words passed in finish the sentence "this link can't
// ...", so they must start with a verb: "run the cues", "do that".
void HandoffWeb::Refuse(Tap& t, std::string_view what) const {
  Log().Warn("admin: handoff link refused a change outside its grant",
             {{"who", t.label}, {"do", t.a.Do}, {"path", t.a.Path}, {"remote", Remote(t.r)}});
  admin::kit::WriteJSONStatus(t.w, 403, base::Json{{"error", "this link can't " + std::string(what)}});
}

// Without the assistant there is nothing to name a path with, and "that" still reads well in "this
// link can't change that".
std::string HandoffWeb::SettingWords(std::string_view path) const {
  if (!p_.Stage || !p_.Stage->Assistant) return "that";
  return p_.Stage->Assistant->SettingWords(path);
}

// Turns the outcome of a console change into the phone's answer. 503 means the mixer couldn't be
// read, 409 with "limit" that the level is at the end of its allowed range, and 422 covers every
// other failure. Success goes on to Applied.
void HandoffWeb::Answer(Tap& t, const base::Result<stage::Tapped>& done) const {
  if (!done) {
    if (base::As<stage::MixerUnread>(done.error())) {
      admin::kit::WriteJSONStatus(t.w, 503, base::Json{{"error", done.error().Message()}});
    } else if (base::As<stage::LevelLimit>(done.error())) {
      admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", done.error().Message()}, {"limit", true}});
    } else {
      admin::kit::WriteJSONStatus(t.w, 422, base::Json{{"error", done.error().Message()}});
    }
    return;
  }
  Applied(t, done->Entry, done->Said, done->Warning);
}

void HandoffWeb::Applied(Tap& t, const assistant::Entry& e, std::string_view said, std::string_view warning) const {
  Log().Info("admin: handoff change", {{"who", t.label}, {"reason", e.Reason}, {"entry", e.ID}, {"remote", Remote(t.r)}});
  base::Json j{{"ok", true}, {"entry", e.ID}, {"said", said}};
  // Made, though the console may not have confirmed it: the phone says so
  // beside it, and never presses it again.
  if (!warning.empty()) j["warning"] = warning;
  admin::kit::WriteJSON(t.w, j);
}

// The path must match one in the grant exactly, and what is passed on is the grant's own level
// with its base and step. The phone chooses only among these and gives a direction and a number of
// taps.
void HandoffWeb::Level(Tap& t) const {
  const handoff::Grant& g = t.l.Grant;
  auto lv = std::find_if(g.Levels.begin(), g.Levels.end(), [&](const auto& x) { return x.Path == t.a.Path; });
  if (lv == g.Levels.end()) return Refuse(t, "change " + SettingWords(t.a.Path));
  // One level against the others of its set is the balance's move.
  if (g.InBalance(lv->Path)) return Balance(t, *lv);
  Answer(t, p_.Taps->Level(t.r.Stop(), t.l, *lv, t.a.Dir, t.a.Taps));
}

// On means muted here, so On false is a request for sound. Two one-way rules apply: an unmute-only
// entry refuses On true, and a mute-only one refuses On false.
void HandoffWeb::Mute(Tap& t) const {
  const handoff::Grant& g = t.l.Grant;
  auto m = std::find_if(g.Mutes.begin(), g.Mutes.end(), [&](const auto& x) { return x.Path == t.a.Path; });
  if (m == g.Mutes.end()) return Refuse(t, "change " + SettingWords(t.a.Path));
  if (m->UnmuteOnly && t.a.On) return Refuse(t, "mute " + m->Label + ": it can only turn the sound on");
  // Depends on the rooms as they are at this moment as well as on the grant, so the same button
  // may work at one time and be refused at another. The "ask" flag tells the phone to offer the
  // request that Ask handles.
  if (!t.a.On && MuteOnly(t.l, *m, RoomsView())) {
    Log().Warn("admin: a room link asked to unmute the main room",
               {{"who", t.label}, {"path", m->Path}, {"remote", Remote(t.r)}});
    admin::kit::WriteJSONStatus(
        t.w, 403,
        base::Json{{"error", "Only the band can turn " + m->Label + " back on: press Ask the band to unmute it."},
                   {"ask", true}});
    return;
  }
  Answer(t, p_.Taps->Mute(t.r.Stop(), t.l, *m, t.a.On));
}

void HandoffWeb::Mics(Tap& t) const {
  const handoff::Link& l = t.l;
  if (l.Grant.Mics.empty()) return Refuse(t, "do that");
  // The server insists on the confirmation too, so a request that skips the page's cover can't
  // silence every mic.
  if (!t.a.Confirm) {
    admin::kit::WriteJSONStatus(t.w, 400, base::Json{{"error", "lift the cover first"}});
    return;
  }
  Answer(t, p_.Taps->Mics(t.r.Stop(), l));
  // Told also when the write failed: the person pressed it for a reason.
  if (std::string who = CallWho(l); !who.empty()) {
    // Comes after the phone has its answer, and its result isn't looked at: a notice that can't be
    // kept doesn't turn the tap into a failure. The token ties the notice to the link, so it
    // leaves the recent list when the link ends.
    p_.Handoffs->Notify(who, "mics", l.Name + " muted all the mics.", l.Name, l.Token);
  }
}

// Takes back the latest change made through this link, never one made by somebody else. The stage
// and cues pages are refused, each told which of its own buttons goes back.
void HandoffWeb::Undo(Tap& t) const {
  if (t.l.Kind == "stage") return Refuse(t, "undo: End the announcement puts the music back");
  if (t.l.Kind == "cues") return Refuse(t, "undo: Back goes to the scene before");
  auto mine = p_.Taps->Latest(t.l);
  if (!mine) {
    admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", stage::ErrNothingToUndo.Message()}});
    return;
  }
  // Runs only once there is a change to undo, and before the undo itself. With nothing to undo the
  // cues are left as they are.
  if (p_.Cues && p_.Cues->FinishPlaying) p_.Cues->FinishPlaying();
  auto undone = p_.Taps->Undo(t.r.Stop(), t.l, *mine);
  if (!undone) {
    // A console that didn't answer wrote nothing and nobody changed
    // anything: the phone is told that, as a tap is, and may try again.
    if (stage::NotAnswering(undone.error())) {
      // 503 and 409 say different things to the person holding the phone: with the first another
      // press may work, with the second the setting has moved on and the band must be called.
      admin::kit::WriteJSONStatus(t.w, 503, base::Json{{"error", std::string(assistant::kNotAnswering)}});
      return;
    }
    admin::kit::WriteJSONStatus(
        t.w, 409, base::Json{{"error", "It's been changed since, so it wasn't undone: press Call the band."}});
    return;
  }
  admin::kit::WriteJSON(t.w, base::Json{{"ok", true}, {"said", *undone}});
}

void HandoffWeb::Cue(Tap& t) const {
  if (!t.l.Grant.Cues || !p_.Cues) return Refuse(t, "run the cues");
  if (t.a.Do == "back") {
    base::Error err = p_.Cues->Back ? p_.Cues->Back() : base::Error{};
    if (err) {
      admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", err.Message()}});
      return;
    }
    admin::kit::WriteJSON(t.w, base::Json{{"ok", true}, {"said", "Back one cue"}});
    return;
  }
  if (!p_.Cues->Go) return Refuse(t, "run the cues");
  // Gives the name of the cue that ran, which the phone repeats: a cue called "Opener" is answered
  // with "GO: Opener".
  auto ran = p_.Cues->Go(t.r.Stop(), t.label);
  if (!ran) {
    // Only the loud-cue refusal is reworded, because the volunteer needs to know whom to turn to.
    // Other errors are passed on in their own words.
    std::string said = base::Is(ran.error(), ErrLoudCue)
                           ? "This cue gets loud, so the band runs it: press Call the band."
                           : ran.error().Message();
    admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", said}});
    return;
  }
  Log().Info("admin: handoff cue", {{"who", t.label}, {"cue", *ran}, {"remote", Remote(t.r)}});
  admin::kit::WriteJSON(t.w, base::Json{{"ok", true}, {"said", "GO: " + *ran}});
}

void HandoffWeb::Call(Tap& t) const {
  const handoff::Link& l = t.l;
  if (l.Kind != "show") return Refuse(t, "do that");
  // Nobody chosen and nobody to stand in gives an empty name. That is refused and not sent, since
  // a call that reaches no one must not look delivered.
  const std::string who = CallWho(l);
  if (who.empty()) {
    admin::kit::WriteJSONStatus(t.w, 409, base::Json{{"error", "no one was chosen to call: wave to the band"}});
    return;
  }
  // Here the notice is the whole point of the tap, so failing to keep it is an error for the
  // phone, unlike the notices that accompany a mute or a feedback press.
  if (base::Error err = p_.Handoffs->Notify(who, "call", l.Name + " pressed Call the band: something needs you.",
                                              l.Name, l.Token)) {
    admin::kit::WriteJSONStatus(t.w, 500, base::Json{{"error", err.Message()}});
    return;
  }
  Log().Warn("admin: handoff called the band", {{"who", t.label}, {"remote", Remote(t.r)}});
  // The person chosen was offered for their mix page; the band's tech, who
  // stands in when nobody was, may have none and reads it in the Handed off
  // block.
  bool mix_page = !l.Notify.empty();
  // Looks for a mix page under the same name, ignoring case, so the answer sends the volunteer's
  // hopes to the right page: a person with a page reads the call there, anyone else on the Phones
  // page.
  for (const tovanel::stage::views::OwnMix& m : tovanel::stage::views::OwnMixes(*p_.Stage)) mix_page = mix_page || base::EqualFoldUnicode(m.Name, who);
  admin::kit::WriteJSON(t.w, base::Json{{"ok", true},
                                   {"said", "The band has been called: " + who +
                                                (mix_page ? " sees it on their mix page." : " sees it on the Phones page.")}});
}

// Turns the mains down through the link's feedback grant, then tells the person to call, raises an
// alert and answers. The change comes first because the notice and the alert both state it as
// done.
void HandoffWeb::Feedback(Tap& t) {
  const handoff::Link& l = t.l;
  const std::string said = "Mains down 6 dB. The band has been told.";
  if (l.Grant.Feedback.empty()) return Refuse(t, "do that");
  auto pressed = p_.Taps->Feedback(t.r.Stop(), l, t.a.Press);
  if (!pressed) {
    const bool unread = base::As<stage::MixerUnread>(pressed.error()) != nullptr;
    admin::kit::WriteJSONStatus(t.w, unread ? 503 : 422, base::Json{{"error", pressed.error().Message()}});
    return;
  }
  // No entry means this press changed nothing new. The phone gets the same reassuring words with
  // "again", and the method returns before the notice and the alert, so one press doesn't tell the
  // band twice.
  if (!pressed->Entry) {
    admin::kit::WriteJSON(t.w, base::Json{{"ok", true}, {"said", said}, {"again", true}});
    return;
  }
  const assistant::Entry& e = *pressed->Entry;
  // The notice needs a person to go to; the alert raised after it doesn't, so the press still
  // shows when nobody was chosen.
  if (std::string who = CallWho(l); !who.empty()) {
    p_.Handoffs->Notify(who, "feedback", l.Name + " pressed Feedback!: the mains went down 6 dB.", l.Name, l.Token);
  }
  (*p_.Alerts).Raise({.Kind = "feedback",
                       .Title = "Feedback!",
                       .Who = t.label,
                       .Where = Where(l),
                       .What = "The mains went down 6 dB.",
                       .At = Clk().Now()});
  Log().Warn("admin: handoff feedback", {{"who", t.label}, {"entry", e.ID}, {"remote", Remote(t.r)}});
  base::Json j{{"ok", true}, {"entry", e.ID}, {"said", said}};
  if (!pressed->Warning.empty()) j["warning"] = pressed->Warning;
  admin::kit::WriteJSON(t.w, j);
}

void HandoffWeb::Announce(Tap& t) const {
  if (!t.l.Grant.Announce) return Refuse(t, "make announcements");
  // A setup with no announcement hook answers as one with no announcement mic does, with 409. Both
  // come out of the same error path below.
  auto done = p_.Announce ? p_.Announce(t.r.Stop(), t.a.On, t.label)
                          : base::Result<Announced>(std::unexpected(ErrNoAnnounceMic));
  if (!done) {
    // The engine's refusal names the console path it would reach: the
    // phone is told so in words.
    const bool reach = base::Is(done.error(), handoff::ErrAnnounceReach);
    admin::kit::WriteJSONStatus(t.w, base::Is(done.error(), ErrNoAnnounceMic) ? 409 : 422,
                           base::Json{{"error", reach ? handoff::ErrAnnounceReach.Message() : done.error().Message()}});
    return;
  }
  Log().Info("admin: handoff announcement", {{"who", t.label}, {"on", t.a.On}, {"remote", Remote(t.r)}});
  base::Json j = {{"ok", true},
                  {"said", t.a.On ? "Announcement: the mic is up and the music is down"
                                  : "Announcement over: the music is back"}};
  // The entry is optional: without one the answer simply lacks the field, and it is still a
  // success.
  if (done->Entry) j["entry"] = *done->Entry;
  // Made all the same: the phone says the warning beside it.
  if (!done->Warning.empty()) j["warning"] = done->Warning;
  admin::kit::WriteJSON(t.w, j);
}

void HandoffWeb::OnStage(Tap& t) const {
  if (!t.l.Grant.OnStage) return Refuse(t, "mark the act on stage");
  // With no line-up to mark, the phone hears what it would for an act that isn't on it.
  if (!p_.MarkOnStage) {
    admin::kit::WriteJSONStatus(t.w, 422, base::Json{{"error", "that act isn't on the lineup"}});
    return;
  }
  auto acts = p_.MarkOnStage(t.a.Act, t.a.On, t.l.Name);
  if (!acts) {
    admin::kit::WriteJSONStatus(t.w, 422, base::Json{{"error", acts.error().Message()}});
    return;
  }
  // Starts as the act's id, so the answer still names something if the returned line-up doesn't
  // list it. A match replaces it with the act's name.
  std::string name = t.a.Act;
  for (const auto& [id, act] : *acts) {
    if (id == t.a.Act) {
      name = act;
      break;
    }
  }
  Log().Info("admin: handoff on stage", {{"who", t.label}, {"act", name}, {"on", t.a.On}, {"remote", Remote(t.r)}});
  admin::kit::WriteJSON(t.w, base::Json{{"ok", true}, {"said", name + (t.a.On ? " on stage" : " off stage")}});
}

void HandoffWeb::Ask(Tap& t) const {
  auto rooms = RoomsView();
  const auto& mutes = t.l.Grant.Mutes;
  // Only a mute this link may set but not clear right now can be asked about. The rule is the one
  // Mute refuses by, so the request is accepted just where the button sends people to it.
  auto m = std::find_if(mutes.begin(), mutes.end(),
                        [&](const auto& x) { return x.Path == t.a.Path && MuteOnly(t.l, x, rooms); });
  if (m == mutes.end()) return Refuse(t, "do that");
  std::string what = m->Label + " is muted. Unmute it on the Rooms page if it should be on.";
  alerts::Box& box = (*p_.Alerts);
  // Matched on the sender's label and the exact text, which is why the text is built before the
  // check. Pressing three times while the first request waits leaves one alert, and each press
  // gets the same answer.
  if (!box.WaitingFor(t.label, what)) {
    box.Raise({.Kind = "ask", .Title = "Unmute request", .Who = t.label, .Where = Where(t.l), .What = what,
               .At = Clk().Now()});
  }
  Log().Warn("admin: a room link asked for the main room back on",
             {{"who", t.label}, {"path", m->Path}, {"remote", Remote(t.r)}});
  admin::kit::WriteJSON(t.w, base::Json{{"ok", true}, {"said", "The band has been asked to turn " + m->Label + " back on."}});
}

}  // namespace tovanel::handoff::web::detail
