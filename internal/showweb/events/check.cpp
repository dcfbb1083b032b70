// The Mic Check's routes: the walk's view, listening for one input, the
// verdict of the meters since, and the confirmation that sets the input's
// gain through the line check's auto gain; an input marked by ear; the
// setup and the console made to follow a plug that sits in another socket,
// recorded, and that swap undone.

#include "internal/showweb/events/check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"
#include "internal/meters/meters.h"
#include "internal/showweb/events/events.h"
#include "internal/showweb/events/internal.h"
#include "internal/stage/errors.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/linecheck.h"
#include "internal/stage/web/web.h"

namespace tovanel::showweb {

namespace {

// The floor for a meter with nothing to report, and the start of each running maximum. It is a
// finite number, so CheckDB sends -144 rather than null, and CheckConfirm finds it below
// kTooQuiet: an input that stayed silent is marked heard but keeps its gain.
constexpr double kCheckSilent = -144;


}  // namespace

std::string CheckPrompt(const stage::LineItem& item, bool speech, std::string_view word) {
  const std::string who = base::ToLowerUnicode(item.Who);
  // Tested before Kind, so a speech mic is asked for by its word whatever kind the line check gave
  // it: "Pastor" with the word "lav" gives "Say something into the pastor's lav". The word plays
  // no part in the other branches.
  if (speech) return fmt::format("Say something into the {}'s {}", who, word);
  if (item.Kind == "vocal-mic") return fmt::format("Sing or talk into the {}'s mic", who);
  if (item.Kind == "instrument-mic") {
    // The part after the last dot names the mic: "Drums.Kick" asks to tap the kick mic. A name
    // without a dot is used whole.
    const size_t dot = item.Name.rfind('.');
    const std::string_view part = dot == std::string::npos ? std::string_view(item.Name)
                                                           : std::string_view(item.Name).substr(dot + 1);
    return fmt::format("Tap the {} mic, or ask someone to play for a moment", base::ToLowerUnicode(part));
  }
  return fmt::format("Play a track through the {}", who);
}

double HandedPeak(double measured, bool speech) {
  // Auto gain aims at kGainTarget, so a speech mic's lower target is reached by reporting its peak
  // higher by the difference, -12 - (-18) = 6 dB: -10 is handed on as -4. For other inputs the
  // difference is 0. The cap comes last, so a speech peak of 3 becomes 9 and is handed on as 6.
  const double target = speech ? kSpeechTarget : stage::kGainTarget;
  return std::min(kMaxHanded, measured + (stage::kGainTarget - target));
}

std::optional<std::vector<double>> MeterPeaks(const stage::Service* stage) {
  if (!stage || !stage->Meters) return std::nullopt;
  auto channels = stage->Meters->Levels();
  if (!channels) return std::nullopt;
  // Fixed slots from 0: channels at 0-39, aux at 40-47, mains at 48-51. Hear and Measured index by
  // channel - 1, so MeterPeaksSince has to keep the same layout.
  std::vector<double> peaks(kCheckMeters, kCheckSilent);
  // The held peak counts here because these are the resting levels from before listening began.
  // MeterPeaksSince leaves it out, since a held peak may be older than its mark.
  const auto louder = [](const meters::Level& l) { return std::max(l.Peak, l.In); };
  // Bounded at 40 as well as by the reader's list, so that a longer list can't write into the aux
  // slots.
  for (size_t i = 0; i < channels->size() && i < 40; ++i) peaks[i] = louder((*channels)[i]);
  // Aux numbers start at 1, so aux 1 lands at index 40 and aux 8 at 47. An aux with no level keeps
  // the floor.
  for (int aux = 1; aux <= 8; ++aux) {
    if (auto l = stage->Meters->AuxLevel(aux)) peaks[39 + aux] = louder(*l);
  }
  // The reader keeps no level per main: the mains stay silent here, and a
  // mic is never heard "instead" on one.
  return peaks;
}

base::Time MeterMark(const stage::Service* stage) {
  if (!stage || !stage->Meters) return {};
  return stage->Meters->Status().Last;
}

std::optional<std::vector<double>> MeterPeaksSince(const stage::Service* stage, base::Time since) {
  if (!stage || !stage->Meters) return std::nullopt;
  const meters::Client& reader = *stage->Meters;
  // Read before the windows below. A report that arrives in between moves the window later and
  // lets in nothing older: with since at 10.0 s and last at 10.4 s the window is 0.4 s, and after
  // a report at 10.5 s it covers 10.1 to 10.5.
  const base::Time last = reader.Status().Last;
  // The levels are asked for just to learn whether there are any. Without them the answer is none,
  // which CheckHear shows as meters missing rather than as silence.
  if (!reader.Levels()) return std::nullopt;
  std::vector<double> peaks(kCheckMeters, kCheckSilent);
  // No new report yet is silence and not a failure: the caller still gets a full set of floors to
  // judge. It also keeps the span computed below positive.
  if (!last.After(since)) return peaks;
  // The reader's window counts back from its last report: the reports
  // after since.
  const base::Duration after = last.Sub(since);
  for (int ch = 1; ch <= 40; ++ch) {
    if (auto levels = reader.Window(ch, after)) {
      for (double db : *levels) peaks[ch - 1] = std::max(peaks[ch - 1], db);
    }
  }
  // The reader keeps no history of an aux input: its level now, when
  // reported after since.
  for (int aux = 1; aux <= 8; ++aux) {
    // The input level is taken, not the held peak, which may stem from a sound before since.
    if (auto l = reader.AuxLevel(aux); l && l->Updated.After(since)) peaks[39 + aux] = l->In;
  }
  return peaks;
}

void MicCheck::Listen(std::string id, int channel, std::vector<double> rest, base::Time since) {
  base::MutexLock lock(mu_);
  // The whole session is replaced, its maxima included. Peak starts empty, so Measured has no
  // value until the first Hear, and polls for the earlier input get nothing from then on unless
  // they name the same ID.
  session_ = Session{.ID = std::move(id), .Channel = channel, .Since = since, .Base = std::move(rest), .Peak = {}};
}

std::optional<eventplan::Verdict> MicCheck::Hear(std::string_view id, const std::vector<double>& peaks) {
  base::MutexLock lock(mu_);
  // A device still polling for an input that another device has replaced ends here, before its
  // levels can raise the new session's maxima.
  if (!session_ || session_->ID != id) return std::nullopt;
  // The verdict rests on the levels of this call, not on the running maxima, which serve Measured
  // alone. After hears at -20 and then -30 the verdict judges -30 while Measured still gives -20.
  eventplan::Verdict v = eventplan::Detect(session_->Channel, peaks, session_->Base);
  // Raised under the lock, so two hears at once keep the higher of both.
  // The maxima start at the first hear, never at the resting levels: a
  // level from before listening began is no measurement of this mic.
  if (session_->Peak.empty()) session_->Peak.assign(peaks.size(), kCheckSilent);
  // The first hear fixes the size of Peak. Should a later call bring a list of another length,
  // just the meters both have are compared.
  for (size_t i = 0; i < peaks.size() && i < session_->Peak.size(); ++i) {
    if (peaks[i] > session_->Peak[i]) session_->Peak[i] = peaks[i];
  }
  return v;
}

std::optional<MicCheck::Listening> MicCheck::Listened(std::string_view id) const {
  base::MutexLock lock(mu_);
  if (!session_ || session_->ID != id) return std::nullopt;
  // A copy, so CheckHear can read the meters without holding the lock. The session may change
  // before it calls Hear, which is why Hear compares the ID again.
  return Listening{.Channel = session_->Channel, .Since = session_->Since};
}

std::optional<double> MicCheck::Measured(std::string_view id) const {
  base::MutexLock lock(mu_);
  if (!session_ || session_->ID != id) return std::nullopt;
  // Channels count from 1 and Peak from 0. Before the first hear Peak is empty, so each channel is
  // out of range and the answer is none rather than a made-up level.
  if (session_->Channel < 1 || static_cast<size_t>(session_->Channel) > session_->Peak.size()) return std::nullopt;
  return session_->Peak[session_->Channel - 1];
}

void MicCheck::Stop() {
  base::MutexLock lock(mu_);
  session_.reset();
}

namespace eventroutes {
namespace {

constexpr std::string_view kNoStage = "Mic Check needs the state cache and the assistant (both on by default)";

// One line of the walk as the page gets it. The JSON is flat: the line check's own fields with
// speech and prompt added beside them, not nested under a key of their own.
struct CheckItem {
  stage::LineItem Line{};
  bool Speech = false;
  std::string Prompt{};
};

void to_json(base::Json& j, const CheckItem& v) {
  j = base::Json(v.Line);
  j["speech"] = v.Speech;
  j["prompt"] = v.Prompt;
}

// The line check's result with its counts, and a copy of each of its items with the prompt. Find
// returns a pointer into List, so it holds as long as the CheckList lives and List isn't changed.
struct CheckList {
  stage::LineCheck Check{};
  std::vector<CheckItem> List{};

  // The last item with id (a socket may carry two of one name).
  const CheckItem* Find(std::string_view id) const {
    // Searched from the end, so of two items with one ID the later one wins. CheckSwap walks the
    // list in the same direction.
    for (auto it = List.rbegin(); it != List.rend(); ++it) {
      if (it->Line.ID == id) return &*it;
    }
    return nullptr;
  }
};

// The line check's inputs with their prompts, or none once the answer is
// written.
std::optional<CheckList> CheckItems(const EventPages& p, httpd::ResponseWriter& w) {
  if (!p.Stage) {
    admin::WriteJSONStatus(w, 404, base::Json{{"error", kNoStage}});
    return std::nullopt;
  }
  auto lc = stage::LineCheckOf(*p.Stage);
  if (!lc) {
    // no_setup lets the page tell a band file that isn't there from any other reason the line
    // check failed.
    admin::WriteJSONStatus(w, 422, base::Json{{"error", lc.error().Message()},
                                              {"no_setup", base::Is(lc.error(), stage::ErrNoBandFile)}});
    return std::nullopt;
  }
  // A band file that doesn't load only loses the speech mics.
  std::map<int, std::string> words;
  if (band::Parsed loaded = band::Load(p.Stage->File()); !loaded.err && loaded.file) {
    // Keyed by channel, so each line on a speech channel counts as speech. When two speech inputs
    // share a channel the later word replaces the earlier.
    for (const eventplan::Input& in : eventplan::Classify(&*loaded.file).Speech) words[in.Channel] = in.Word;
  }
  CheckList out{.Check = std::move(*lc)};
  out.List.reserve(out.Check.Items.size());
  for (const stage::LineItem& line : out.Check.Items) {
    auto word = words.find(static_cast<int>(line.Channel));
    const bool speech = word != words.end();
    out.List.push_back(CheckItem{.Line = line,
                                 .Speech = speech,
                                 .Prompt = CheckPrompt(line, speech, speech ? word->second : std::string())});
  }
  return out;
}

bool CheckMetersLive(const EventPages& p) { return p.Stage && p.Stage->Meters && p.Stage->Meters->Status().Live; }

bool ReadCheckID(httpd::ResponseWriter& w, httpd::Request& r, std::string& id) {
  // The callers return on false without writing anything, and so rely on DecodeWith for the error
  // answer.
  return admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); });
}

// A level that may have no finite value: null then, which JSON can carry.
base::Json CheckDB(std::optional<double> db) {
  if (!db || !std::isfinite(*db)) return nullptr;
  return *db;
}

// The band file in use as its inputs' sockets: person (lower case) → input
// → socket; the venue mics too, which a swap moves like any other input.
std::optional<eventplan::Sockets> CurrentSockets(const stage::Service& stage) {
  band::Parsed loaded = band::Load(stage.File());
  if (loaded.err || !loaded.file) return std::nullopt;
  eventplan::Sockets out;
  for (const stage::SrcRef& r : stage::SourceRefs(*loaded.file)) {
    // An input without a source is left out, so a swap that expects a socket for it is not in
    // place. The person is lowered but the input name is kept as written, and SwapInPlace looks
    // both up in just that form.
    if (r.Src) out[base::ToLowerUnicode(r.Who)][r.Src->Name] = r.Src->Port;
  }
  return out;
}

// Every socket the swap left is still the band file's.
bool SwapInPlace(const stage::Service& stage, const eventplan::Swap& swap) {
  auto current = CurrentSockets(stage);
  if (!current) return false;
  // Just the inputs the swap moved are compared, so edits elsewhere in the setup don't stand in
  // the way of its undo. If After has an input at A.3 and the file now has it at A.5, or no longer
  // has it, the swap is not in place.
  for (const auto& [who, inputs] : swap.After) {
    auto person = current->find(base::ToLowerUnicode(who));
    if (person == current->end()) return false;
    for (const auto& [input, socket] : inputs) {
      auto it = person->second.find(input);
      if (it == person->second.end() || it->second != socket) return false;
    }
  }
  return true;
}

// The last swap of the band file in use still in place, with
// console_undone when the journal undid its console change; null else.
base::Json LastSwapView(const EventPages& p) {
  // Called without the response writer: a missing store must not answer the request here, because
  // the swap is one optional field of the view.
  eventplan::Store* events = EventStore(p, nullptr);
  if (!events || !p.Stage) return nullptr;
  auto last = events->LastSwap(p.Stage->File());
  if (!last || !*last || !SwapInPlace(*p.Stage, **last)) return nullptr;
  const eventplan::Swap& swap = **last;
  bool consoleUndone = false;
  // Entry 0 is what CheckSwap records when the console needed no change, so there is no journal
  // entry to look up.
  if (swap.Entry != 0 && p.Stage->Assistant && p.Stage->Assistant->Journal) {
    auto entry = p.Stage->Assistant->Journal->Get(swap.Entry);
    consoleUndone = entry && entry->UndoneBy != 0;
  }
  base::Json view = swap;
  view["console_undone"] = consoleUndone;
  return view;
}

void CheckView(const EventPages& p, httpd::ResponseWriter& w, httpd::Request&) {
  auto items = CheckItems(p, w);
  if (!items) return;
  admin::WriteJSON(w, base::Json{{"items", items->List},
                                 {"heard", items->Check.Heard},
                                 {"gain_set", items->Check.GainSet},
                                 {"total", items->Check.Total},
                                 {"target_db", kSpeechTarget},
                                 {"meters", CheckMetersLive(p)},
                                 {"locked", p.Stage->RackLocked && p.Stage->RackLocked()},
                                 {"swap", LastSwapView(p)}});
}

void CheckListen(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  auto items = CheckItems(p, w);
  if (!items) return;
  std::string id;
  if (!ReadCheckID(w, r, id)) return;
  const CheckItem* item = items->Find(id);
  if (!item) return admin::WriteJSONStatus(w, 404, base::Json{{"error", "that input isn't in the setup any more"}});
  // The mark is taken before the resting levels. A report arriving between the two then still
  // counts for the session; in the other order it could fall before the mark and go unheard.
  const base::Time since = MeterMark(p.Stage.get());
  auto peaks = MeterPeaks(p.Stage.get());
  if (!peaks) {
    // Answered before Listen is called, so a session already running stays as it was.
    return admin::WriteJSONStatus(
        w, 503,
        base::Json{{"error",
                    "the meters aren't coming in from the WING, so Tovanel can't listen: check the Back Panel, or "
                    "mark each mic by ear"},
                   {"meters", false}});
  }
  p.Check->Listen(item->Line.ID, static_cast<int>(item->Line.Channel), std::move(*peaks), since);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"item", *item}});
}

void CheckHear(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const std::string id = r.Query("id");
  constexpr std::string_view kNotListening = "not listening to that mic: start again";
  const std::optional<MicCheck::Listening> listening = p.Check->Listened(id);
  if (!listening) return admin::WriteJSONStatus(w, 409, base::Json{{"error", kNotListening}});
  const int channel = listening->Channel;
  auto peaks = MeterPeaksSince(p.Stage.get(), listening->Since);
  if (!peaks) {
    // Missing meters don't end the session: the page is told to wait, and a later poll goes on
    // with the same mark and maxima.
    const eventplan::Verdict waiting{.State = "waiting", .Channel = channel, .PeakDB = 0};
    return admin::WriteJSON(w, base::Json{{"verdict", waiting}, {"meters", false}});
  }
  // A listen from another device may have taken the session meanwhile.
  auto verdict = p.Check->Hear(id, *peaks);
  if (!verdict) return admin::WriteJSONStatus(w, 409, base::Json{{"error", kNotListening}});
  base::Json out{{"verdict", *verdict}, {"meters", true}};
  // The level of this poll, which can fall again between polls; the maximum kept for the gain is a
  // separate value.
  out["level_db"] = CheckDB(channel >= 1 && static_cast<size_t>(channel) <= peaks->size()
                           ? std::optional<double>((*peaks)[channel - 1])
                           : std::nullopt);
  // For a wrong verdict the channel is the one that answered, not the one listened to. Its strip
  // tells the crew where the plug seems to sit; without a strip there the verdict goes out without
  // heard_on.
  if (verdict->State == "wrong" && p.Stage && p.Stage->Assistant) {
    const assistant::Model model = p.Stage->Assistant->Model();
    if (const assistant::Strip* s = model.StripAt(fmt::format("/ch/{}", verdict->Channel))) {
      out["heard_on"] = base::Json{{"channel", verdict->Channel}, {"label", s->Label}, {"source", s->Source}};
    }
  }
  admin::WriteJSON(w, out);
}

// The soundcheck trim the Live page nudges from; nothing is said when it
// can't be kept.
void KeepCheckTrim(const EventPages& p, int channel) {
  // p.Stage is used unchecked below: CheckConfirm gets here after CheckItems has made sure of it.
  eventplan::Store* events = EventStore(p, nullptr);
  if (!events || !p.Stage->Assistant) return;
  const std::string strip = fmt::format("/ch/{}", channel);
  const assistant::Model model = p.Stage->Assistant->Model();
  const std::optional<double> trim = model.Values ? model.Values->Num(strip + "/in/set/trim") : std::nullopt;
  // Without a trim in the model the base kept earlier stays, rather than being replaced by a
  // guess.
  if (!trim) return;
  (void)events->UpdateLive([&](eventplan::Live& l) { l.TrimBase[strip] = *trim; });
}

void CheckConfirm(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  // True ends the request with no further answer from here, so ShowMode has to have written the
  // refusal itself. It comes first, before the setup is loaded or anything is marked.
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  auto items = CheckItems(p, w);
  if (!items) return;
  std::string id;
  if (!ReadCheckID(w, r, id)) return;
  const CheckItem* item = items->Find(id);
  if (!item) return admin::WriteJSONStatus(w, 404, base::Json{{"error", "that input isn't in the setup any more"}});
  const stage::LineItem& line = item->Line;
  // Another input's session is no measurement of this one.
  const std::optional<double> measured = p.Check->Measured(id);
  base::Json out{{"ok", true}, {"peak_db", CheckDB(measured)}};
  // The operator's confirmation counts as heard even when there is no usable measurement, but the
  // gain is left alone. That covers no hear yet, a session on another input and a peak below -60;
  // exactly -60 is enough to go on.
  if (!measured || !std::isfinite(*measured) || *measured < kTooQuiet) {
    (void)stage::MarkLine(*p.Stage, line.ID, "heard");
    out["message"] = fmt::format("{}: heard. It was too quiet to set its gain from: check it again louder", line.Name);
    return admin::WriteJSON(w, out);
  }
  // A speech mic measured at -24 is handed on as -18. Auto gain then finds it 6 dB short of its
  // -12 target, and raising it by 6 dB puts the real peak at -18.
  auto result = stage::AutoGain(*p.Stage, admin::ChangeContext(r), line.ID, HandedPeak(*measured, item->Speech));
  // A gain that couldn't be set doesn't undo the hearing: the line is marked here, and the answer
  // stays ok with the reason as a warning.
  if (!result) {
    (void)stage::MarkLine(*p.Stage, line.ID, "heard");
    const std::string why = result.error().Message();
    out["warning"] = why;
    out["message"] = fmt::format("{}: heard, but its gain wasn't set: {}", line.Name, why);
    return admin::WriteJSON(w, out);
  }
  // Capped matters together with Changed: the gain moved, but not far enough, so the person is
  // asked to go again. Capped without a change falls through to the last message.
  if (result->Changed && result->Capped) {
    out["message"] = fmt::format("{}: gain {:.1f} → {:.1f} dB. It's still quiet: say something again, closer",
                                 line.Name, result->From, result->To);
  } else if (result->Changed) {
    out["message"] = fmt::format("{}: gain {:.1f} → {:.1f} dB", line.Name, result->From, result->To);
  } else {
    out["message"] = fmt::format("{}: heard, and its gain is right ({:.1f} dB)", line.Name, result->To);
  }
  out["result"] = *result;
  out["entry"] = stage::web::EntryOrNull(result->Entry);
  // Runs on each successful result, also when the gain was right already, so the Live page's base
  // follows the latest check.
  KeepCheckTrim(p, static_cast<int>(line.Channel));
  base::LoggerOr(p.Log).Info("admin: mic check", {{"input", line.Name},
                                                  {"peak", *measured},
                                                  {"from", result->From},
                                                  {"to", result->To},
                                                  {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, out);
}

// The answer of a swap that wrote the new sockets and then failed: the old
// ones written back, and said when that failed too, since the band file
// then keeps the new ones.
void SwapFailed(const EventPages& p, httpd::ResponseWriter& w, const eventplan::Sockets& before, std::string why,
                const stage::ConsolePlan* plan) {
  // Repatch and Apply fail after the new sockets are in the band file, so leaving without this
  // would keep a setup the console doesn't follow. plan is null unless Apply itself failed, the
  // one case where there are changes to show.
  if (base::Error back = stage::SetPorts(*p.Stage, before)) {
    why += "; the setup still has the new sockets: " + back.Message();
  }
  base::Json body{{"error", why}};
  if (plan) body["plan"] = *plan;
  admin::WriteJSONStatus(w, 422, body);
}

// Makes the setup follow the plug. If Vox belongs on channel 1 at A.1 but answered on channel 3,
// whose console source is A.3, then Vox moves to A.3, and the input the setup has on channel 3
// takes A.1. The sockets are written first, then the console is repatched from them, then the swap
// is recorded for CheckSwapUndo.
void CheckSwap(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  auto items = CheckItems(p, w);
  if (!items) return;
  std::string id;
  int64_t channel = 0;
  bool preview = false;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "channel", channel);
        base::ReadField(j, "preview", preview);
      })) {
    return;
  }
  const CheckItem* item = items->Find(id);
  // Only channels 1 to 40 can be swapped with, and an input that answered on its own channel has
  // nothing to swap.
  if (!item || channel < 1 || channel > 40 || channel == item->Line.Channel) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", "choose the mic and the channel it answered on"}});
  }
  const stage::LineItem& checked = item->Line;
  const stage::LineItem* other = nullptr;
  for (auto it = items->List.rbegin(); it != items->List.rend(); ++it) {
    // The ID is compared too, so that a second line with the checked input's ID is never taken for
    // its partner.
    if (it->Line.Channel == channel && it->Line.ID != checked.ID) {
      other = &it->Line;
      break;
    }
  }
  std::string source;
  if (p.Stage->Assistant) {
    const assistant::Model model = p.Stage->Assistant->Model();
    // The socket comes from the console, since that is what fed the channel the mic was heard on.
    // The setup may say something else, or have nothing on that channel at all.
    if (const assistant::Strip* s = model.StripAt(fmt::format("/ch/{}", channel))) source = s->Source;
  }
  // Also reached when there is no assistant or no such strip, since source is still empty then.
  // Without a real socket there is nothing to move the input to.
  if (source.empty() || source.starts_with("OFF")) {
    return admin::WriteJSONStatus(w, 422,
                                  base::Json{{"error", fmt::format("channel {} has no input on the console", channel)}});
  }
  // Each input moved is noted with its new socket in after and its old one in before, so that
  // writing before back restores the setup both in SwapFailed and in a later undo.
  eventplan::Sockets after, before;
  after[checked.Who][checked.Name] = source;
  before[checked.Who][checked.Name] = checked.Port;
  std::string words;
  if (other) {
    after[other->Who][other->Name] = checked.Port;
    // One person written in two cases would be two keys in after. This puts both moves under the
    // checked input's spelling as well; with the same spelling it repeats the line above.
    if (base::ToLowerUnicode(other->Who) == base::ToLowerUnicode(checked.Who)) {
      after[checked.Who][other->Name] = checked.Port;
    }
    before[other->Who][other->Name] = other->Port;
    words = fmt::format("{} and {} swap inputs ({} and {}), to match the plugs", checked.Name, other->Name,
                        checked.Port, source);
  } else {
    words = fmt::format("{} is plugged into {}: the setup and the console follow the plug", checked.Name, source);
  }
  // The preview has passed every check above and stops before the first write, so it shows the
  // words and sockets the real swap would use.
  if (preview) return admin::WriteJSON(w, base::Json{{"words", words}, {"ports", after}});

  // Written before Repatch, which is given no sockets and so has to work from the setup. From here
  // on a failure must go through SwapFailed.
  if (base::Error err = stage::SetPorts(*p.Stage, after)) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  auto plan = stage::Repatch(*p.Stage, {});
  if (!plan) return SwapFailed(p, w, before, plan.error().Message(), nullptr);
  // A blocked plan comes back without an error, so it needs its own test; otherwise the swap would
  // be reported as done with the console unchanged.
  if (!plan->Blocked.empty()) return SwapFailed(p, w, before, plan->Blocked, nullptr);
  std::optional<assistant::Entry> entry;
  // No changes means the console already fits the new sockets. entry then stays empty and the swap
  // is recorded with Entry 0.
  if (!plan->Changes.empty()) {
    auto [applied, err] = p.Stage->Apply(admin::ChangeContext(r), "Mic check: " + words, plan->Changes);
    if (err) return SwapFailed(p, w, before, err.Message(), &*plan);
    entry = std::move(applied);
  }
  base::Json recorded = nullptr;
  // By now the swap has happened, so failing to record it doesn't fail the request. The page gets
  // a null swap instead, and without a recorded ID there is nothing for CheckSwapUndo to find.
  if (eventplan::Store* events = EventStore(p, nullptr)) {
    auto [kept, err] = events->AddSwap(eventplan::Swap{.Words = words,
                                                       .File = p.Stage->File(),
                                                       .Before = before,
                                                       .After = after,
                                                       .Entry = entry ? entry->ID : 0});
    if (!err) recorded = kept;
  }
  // The session's levels were taken with the old patch. With it ended, Measured gives none, so a
  // confirm can't set a gain from them before a new listen.
  p.Check->Stop();
  base::LoggerOr(p.Log).Info("admin: mic check swap", {{"input", checked.Name},
                                                       {"channel", channel},
                                                       {"changes", static_cast<int64_t>(plan->Changes.size())},
                                                       {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true},
                                 {"words", words},
                                 {"entry", stage::web::EntryOrNull(entry)},
                                 {"swap", recorded},
                                 {"warnings", plan->Warnings}});
}

constexpr std::string_view kNoStageShort = "Mic Check needs the state cache and the assistant";

void CheckMark(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.Stage) return admin::WriteJSONStatus(w, 404, base::Json{{"error", kNoStageShort}});
  std::string id, state;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "state", state);
      })) {
    return;
  }
  // A reset clears the whole line check and ignores the id. Any other state goes to MarkLine,
  // whose refusal becomes the 422. No meters are involved, so marking by ear works while they are
  // missing.
  if (state == "reset-all") {
    stage::ResetLineCheck(*p.Stage);
  } else if (base::Error err = stage::MarkLine(*p.Stage, id, state)) {
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  }
  admin::WriteJSON(w, base::Json{{"ok", true}});
}

void CheckSwapUndo(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(p.Stage.get(), w)) return;
  eventplan::Store* events = EventStore(p, &w);
  if (!events) return;
  std::string id;
  if (!ReadCheckID(w, r, id)) return;
  if (!p.Stage) return admin::WriteJSONStatus(w, 404, base::Json{{"error", kNoStageShort}});
  // Two layers: the outer one is a store that couldn't be read, the inner one an ID it doesn't
  // know.
  auto got = events->GetSwap(id);
  if (!got) return EventFail(w, got.error());
  if (!*got) return admin::WriteJSONStatus(w, 404, base::Json{{"error", "there's no such swap"}});
  const eventplan::Swap& swap = **got;
  if (swap.Undone) return admin::WriteJSONStatus(w, 409, base::Json{{"error", "that swap was undone already"}});
  // Writing the old sockets back over a setup that has been edited since, or over another band
  // file, would overwrite those newer choices.
  if (swap.File != p.Stage->File() || !SwapInPlace(*p.Stage, swap)) {
    return admin::WriteJSONStatus(
        w, 409, base::Json{{"error", "the setup has changed since the swap: check the inputs on the Patch Bay"}});
  }
  const auto ctx = admin::ChangeContext(r);
  std::optional<assistant::Entry> entry;
  bool repatch = false;
  if (swap.Entry != 0 && p.Stage->Assistant && p.Stage->Assistant->Journal) {
    auto held = p.Stage->Assistant->Journal->Get(swap.Entry);
    // If the journal has undone the console change already, which LastSwapView shows as
    // console_undone, just the setup is left to put back.
    if (held && held->UndoneBy == 0) {
      auto [undone, err] = p.Stage->Assistant->Undo(ctx, swap.Entry, false);
      if (err) {
        // The repatch has to wait until the old sockets are back in the setup, because that is
        // what it plans from.
        repatch = true;
      } else {
        entry = std::move(undone);
      }
    }
  }
  if (base::Error err = stage::SetPorts(*p.Stage, swap.Before)) {
    // The console may have been undone already at this point, so its entry goes out with the
    // error.
    return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"entry", stage::web::EntryOrNull(entry)}});
  }
  std::vector<std::string> warnings;
  // The setup is back by now, so trouble with the console from here on becomes a warning, and the
  // swap is still marked undone.
  if (repatch) {
    constexpr std::string_view kNotRepatched = "The setup is back, but the console wasn't repatched: ";
    auto plan = stage::Repatch(*p.Stage, {});
    if (!plan) {
      warnings.push_back(std::string(kNotRepatched) + plan.error().Message());
    } else if (!plan->Blocked.empty()) {
      // A blocked plan carries no changes: the console stays as the failed
      // undo left it, which the crew must hear about.
      warnings.push_back(std::string(kNotRepatched) + plan->Blocked);
    } else if (!plan->Changes.empty()) {
      auto [applied, err] = p.Stage->Apply(ctx, "Mic check: undo the swap", plan->Changes);
      if (err) {
        warnings.push_back(std::string(kNotRepatched) + err.Message());
      } else {
        entry = std::move(applied);
      }
    }
  }
  // Marked last, so an undo that failed at SetPorts stays open. A second try then finds the
  // journal entry undone and goes straight to the sockets.
  if (base::Error err = events->SwapUndone(swap.ID)) return EventFail(w, err);
  p.Check->Stop();
  base::LoggerOr(p.Log).Info("admin: mic check swap undone", {{"swap", swap.ID}, {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true}, {"entry", stage::web::EntryOrNull(entry)}, {"warnings", warnings}});
}

}  // namespace

// The view is open to any phone, while whatever touches the session, the marks or the console
// needs the operator. kConsole goes to confirm, swap and undo, the three that can write to the
// console.
void RouteCheck(On& on) {
  on("GET /api/event/check", mark::kAnyPhone, CheckView);
  on("POST /api/event/check/listen", mark::kOperator, CheckListen);
  on("GET /api/event/check/hear", mark::kOperator, CheckHear);
  // Sets a gain from the console's own: held until the first full read.
  on("POST /api/event/check/confirm", mark::kConsole | mark::kOperator, CheckConfirm);
  on("POST /api/event/check/mark", mark::kOperator, CheckMark);
  // Both re-patch from the console's own sources: held until the first
  // full read.
  on("POST /api/event/check/swap", mark::kConsole | mark::kOperator, CheckSwap);
  on("POST /api/event/check/swap/undo", mark::kConsole | mark::kOperator, CheckSwapUndo);
}

}  // namespace eventroutes
}  // namespace tovanel::showweb
