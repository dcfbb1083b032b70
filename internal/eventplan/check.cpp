// The Mic Check: the walk's inputs, listening for one, the verdict of the
// meters since, and the confirmation that sets the input's gain through
// the line check's auto gain; an input marked by ear; the setup and the
// console made to follow a plug that sits in another socket, recorded, and
// that swap undone.

#include "internal/eventplan/check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/model.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"
#include "internal/meters/meters.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"
#include "internal/stage/sourcepick.h"
#include "internal/stage/soundcheck/linecheck.h"

namespace tovanel::eventplan {

namespace {

constexpr double kCheckSilent = -144;

// sung: someone sings or talks into the input, by what its source is
// (stage::SungInto), so the lead singer's mic of no kind is sung into and
// a vocal mic answered as an instrument is played.
std::string PromptFor(const stage::soundcheck::LineItem& item, bool speech, bool sung, std::string_view word,
                      bool role) {
  const std::string who = base::ToLowerUnicode(item.Who);
  const std::string whose = role ? "the " + who + "'s" : item.Who + "'s";
  if (speech) return fmt::format("Say something into {} {}", whose, word);
  if (sung) return fmt::format("Sing or talk into {} mic", whose);
  if (item.Kind == "instrument-mic") {
    const size_t dot = item.Name.rfind('.');
    const std::string_view part =
        dot == std::string::npos ? std::string_view(item.Name) : std::string_view(item.Name).substr(dot + 1);
    return fmt::format("Tap the {} mic, or ask someone to play for a moment", base::ToLowerUnicode(part));
  }
  // The playback's and the venue's lines have no person to ask: the
  // source is what plays.
  if (item.Kind == "playback" || item.Who == "Playback" || item.Who == "Venue mics") {
    return fmt::format("Play a track through {}", item.Name);
  }
  // A line from a player (a DI, keys): the player is asked, by role or name.
  return fmt::format("Ask {} to play something through {}", role ? "the " + who : item.Who, item.Name);
}

}  // namespace

// A line alone says only its kind; the walk (CheckItems) knows its type.
std::string CheckPrompt(const stage::soundcheck::LineItem& item, bool speech, std::string_view word, bool role) {
  return PromptFor(item, speech, item.Kind == "vocal-mic", word, role);
}

double HandedPeak(double measured, bool speech) {
  const double target = speech ? kSpeechTarget : stage::soundcheck::kGainTarget;
  return std::min(kMaxHanded, measured + (stage::soundcheck::kGainTarget - target));
}

std::optional<std::vector<double>> MeterPeaks(const stage::Service* stage) {
  if (!stage || !stage->Meters) return std::nullopt;
  auto channels = stage->Meters->Levels();
  if (!channels) return std::nullopt;
  std::vector<double> peaks(kCheckMeters, kCheckSilent);
  const auto louder = [](const meters::Level& l) { return std::max(l.Peak, l.In); };
  for (size_t i = 0; i < channels->size() && i < 40; ++i) peaks[i] = louder((*channels)[i]);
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
  const base::Time last = reader.Status().Last;
  if (!reader.Levels()) return std::nullopt;
  std::vector<double> peaks(kCheckMeters, kCheckSilent);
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
    if (auto l = reader.AuxLevel(aux); l && l->Updated.After(since)) peaks[39 + aux] = l->In;
  }
  return peaks;
}

void MicCheck::Listen(std::string id, int channel, std::vector<double> rest, base::Time since) {
  base::MutexLock lock(mu_);
  session_ = Session{.ID = std::move(id), .Channel = channel, .Since = since, .Base = std::move(rest), .Peak = {}};
}

std::optional<Verdict> MicCheck::Hear(std::string_view id, const std::vector<double>& peaks) {
  base::MutexLock lock(mu_);
  if (!session_ || session_->ID != id) return std::nullopt;
  Verdict v = Detect(session_->Channel, peaks, session_->Base);
  // Raised under the lock, so two hears at once keep the higher of both.
  // The maxima start at the first hear, never at the resting levels: a
  // level from before listening began is no measurement of this mic.
  if (session_->Peak.empty()) session_->Peak.assign(peaks.size(), kCheckSilent);
  for (size_t i = 0; i < peaks.size() && i < session_->Peak.size(); ++i) {
    if (peaks[i] > session_->Peak[i]) session_->Peak[i] = peaks[i];
  }
  return v;
}

std::optional<MicCheck::Listening> MicCheck::Listened(std::string_view id) const {
  base::MutexLock lock(mu_);
  if (!session_ || session_->ID != id) return std::nullopt;
  return Listening{.Channel = session_->Channel, .Since = session_->Since};
}

std::optional<double> MicCheck::Measured(std::string_view id) const {
  base::MutexLock lock(mu_);
  if (!session_ || session_->ID != id) return std::nullopt;
  if (session_->Channel < 1 || static_cast<size_t>(session_->Channel) > session_->Peak.size()) return std::nullopt;
  return session_->Peak[session_->Channel - 1];
}

void MicCheck::Stop() {
  base::MutexLock lock(mu_);
  session_.reset();
}

void to_json(base::Json& j, const CheckItem& v) {
  j = base::Json(v.Line);
  j["speech"] = v.Speech;
  j["prompt"] = v.Prompt;
}

const CheckItem* CheckList::Find(std::string_view id) const {
  for (auto it = List.rbegin(); it != List.rend(); ++it) {
    if (it->Line.ID == id) return &*it;
  }
  return nullptr;
}

base::Result<CheckList> Service::CheckItems() const {
  const std::shared_ptr<stage::Service>& stage = parts_.Stage;
  if (!stage) return std::unexpected(ErrCheckNeeds);
  auto file = stage->Load();
  if (!file) return std::unexpected(file.error());
  const auto memo = assistant::SharedModelOf(stage->Assistant.get());
  // Typed as the line check types its items, so each prompt asks for what
  // the source is.
  stage::soundcheck::TypedLineCheck lc = stage::soundcheck::LineCheckOn(*stage, *file, memo->Model());
  // A band file that doesn't load only loses the speech mics.
  std::map<int, std::string> words;
  // The people on the setup who are named by what they do: the roles of
  // the templates and events, and a musician named for their own role.
  std::set<std::string> roles;
  if (band::Parsed loaded = band::Load(stage->File()); !loaded.err && loaded.file) {
    for (const Input& in : Classify(&*loaded.file).Speech) words[in.Channel] = in.Word;
    for (const band::Musician& m : loaded.file->Musicians) {
      if (!m.Role.empty() && base::EqualFold(m.Name, m.Role)) roles.insert(base::ToLowerUnicode(m.Name));
    }
  }
  auto addRoles = [&](const std::vector<Role>& list) {
    for (const Role& r : list) roles.insert(base::ToLowerUnicode(r.Role));
  };
  std::vector<Template> templates = Templates();
  if (auto view = parts_.Events ? parts_.Events->View() : base::Result<eventplan::View>(std::unexpected(ErrNoStore))) {
    templates = std::move(view->Templates);
    for (const Event& e : view->Events) addRoles(e.Roles);
  }
  for (const Template& t : templates) addRoles(t.Roles);
  CheckList out{.Check = std::move(lc.Check)};
  out.List.reserve(out.Check.Items.size());
  for (size_t i = 0; i < out.Check.Items.size(); ++i) {
    const stage::soundcheck::LineItem& line = out.Check.Items[i];
    auto word = words.find(static_cast<int>(line.Channel));
    const bool speech = word != words.end();
    const bool role = roles.contains(base::ToLowerUnicode(line.Who));
    const bool sung = i < lc.Sources.size() && i < lc.Typed.size() && lc.Sources[i] && lc.Typed[i]
                          ? stage::SungInto(*lc.Sources[i], *lc.Typed[i])
                          : line.Kind == "vocal-mic";
    out.List.push_back(
        CheckItem{.Line = line,
                  .Speech = speech,
                  .Prompt = PromptFor(line, speech, sung, speech ? word->second : std::string(), role)});
  }
  return out;
}

bool Service::CheckMetersLive() const {
  return parts_.Stage && parts_.Stage->Meters && parts_.Stage->Meters->Status().Live;
}

namespace {

// The band file in use as its inputs' sockets: person (lower case) → input
// → socket; the venue mics too, which a swap moves like any other input.
std::optional<Sockets> CurrentSockets(const stage::Service& stage) {
  band::Parsed loaded = band::Load(stage.File());
  if (loaded.err || !loaded.file) return std::nullopt;
  Sockets out;
  for (const stage::SrcRef& r : stage::SourceRefs(*loaded.file)) {
    if (r.Src) out[base::ToLowerUnicode(r.Who)][r.Src->Name] = r.Src->Port;
  }
  return out;
}

// Every socket the swap left is still the band file's.
bool SwapInPlace(const stage::Service& stage, const eventplan::Swap& swap) {
  auto current = CurrentSockets(stage);
  if (!current) return false;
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

// A swap that wrote the new sockets and then failed: the old ones written
// back, and said when that failed too, since the band file then keeps the
// new ones.
base::Error SwapFailed(const stage::Service& stage, const Sockets& before, std::string why) {
  if (base::Error back = stage::patch::SetPorts(stage, before)) {
    why += "; the setup still has the new sockets: " + back.Message();
  }
  return base::NewError(std::move(why));
}

}  // namespace

// The soundcheck trim the Live page nudges from, kept under the live lock
// like every write of the live state; nothing is said when it can't be kept.
void Service::keepCheckTrim(int channel) const {
  if (!parts_.Events || !parts_.Stage->Assistant) return;
  const std::string strip = fmt::format("/ch/{}", channel);
  const assistant::Model model = parts_.Stage->Assistant->Model();
  const std::optional<double> trim = model.Values ? model.Values->Num(strip + "/in/set/trim") : std::nullopt;
  if (!trim) return;
  base::MutexLock hold(mu_);
  (void)updateLive([&](eventplan::Live& l) { l.TrimBase[strip] = *trim; });
}

std::optional<SwapShown> Service::LastSwap() const {
  const std::shared_ptr<stage::Service>& stage = parts_.Stage;
  if (!parts_.Events || !stage) return std::nullopt;
  auto last = parts_.Events->LastSwap(stage->File());
  if (!last || !*last || !SwapInPlace(*stage, **last)) return std::nullopt;
  SwapShown out{.Swap = **last};
  if (out.Swap.Entry != 0 && stage->Assistant && stage->Assistant->Journal) {
    auto entry = stage->Assistant->Journal->Get(out.Swap.Entry);
    out.ConsoleUndone = entry && entry->UndoneBy != 0;
  }
  return out;
}

base::Result<CheckItem> Service::Listen(const CheckList& items, std::string_view id) const {
  const CheckItem* item = items.Find(id);
  if (!item) return std::unexpected(ErrInputGone);
  const base::Time since = MeterMark(parts_.Stage.get());
  auto peaks = MeterPeaks(parts_.Stage.get());
  if (!peaks) return std::unexpected(ErrNoCheckMeters);
  parts_.Check->Listen(item->Line.ID, static_cast<int>(item->Line.Channel), std::move(*peaks), since);
  return *item;
}

base::Result<Heard> Service::Hear(std::string_view id) const {
  const std::optional<MicCheck::Listening> listening = parts_.Check->Listened(id);
  if (!listening) return std::unexpected(ErrNotListening);
  const int channel = listening->Channel;
  auto peaks = MeterPeaksSince(parts_.Stage.get(), listening->Since);
  if (!peaks) return Heard{.Verdict = {.State = "waiting", .Channel = channel, .PeakDB = 0}, .Meters = false};
  // A listen from another device may have taken the session meanwhile.
  auto verdict = parts_.Check->Hear(id, *peaks);
  if (!verdict) return std::unexpected(ErrNotListening);
  Heard out{.Verdict = *verdict, .Meters = true};
  if (channel >= 1 && static_cast<size_t>(channel) <= peaks->size()) out.LevelDB = (*peaks)[channel - 1];
  if (verdict->State == "wrong" && parts_.Stage && parts_.Stage->Assistant) {
    const assistant::Model model = parts_.Stage->Assistant->Model();
    if (const assistant::Strip* strip = model.StripAt(fmt::format("/ch/{}", verdict->Channel))) {
      out.HeardOn = Heard::Strip{.Channel = verdict->Channel, .Label = strip->Label, .Source = strip->Source};
    }
  }
  return out;
}

base::Result<Confirmed> Service::Confirm(const assistant::Context& ctx, const CheckList& items,
                                         std::string_view id) const {
  const CheckItem* item = items.Find(id);
  if (!item) return std::unexpected(ErrInputGone);
  const stage::Service& stage = *parts_.Stage;
  const stage::soundcheck::LineItem& line = item->Line;
  // Another input's session is no measurement of this one.
  Confirmed out{.Name = line.Name, .Measured = parts_.Check->Measured(id)};
  const std::optional<double> measured = out.Measured;
  if (!measured || !std::isfinite(*measured) || *measured < kTooQuiet) {
    (void)stage::soundcheck::MarkLine(stage, line.ID, "heard");
    out.Message = fmt::format("{}: heard. It was too quiet to set its gain from: check it again louder", line.Name);
    return out;
  }
  auto result = stage::soundcheck::AutoGain(stage, ctx, line.ID, HandedPeak(*measured, item->Speech));
  if (!result) {
    (void)stage::soundcheck::MarkLine(stage, line.ID, "heard");
    out.Warning = result.error().Message();
    out.Message = fmt::format("{}: heard, but its gain wasn't set: {}", line.Name, out.Warning);
    return out;
  }
  if (result->Changed && result->Capped) {
    out.Message = fmt::format("{}: gain {:.1f} → {:.1f} dB. It's still quiet: say something again, closer", line.Name,
                              result->From, result->To);
  } else if (result->Changed) {
    out.Message = fmt::format("{}: gain {:.1f} → {:.1f} dB", line.Name, result->From, result->To);
  } else {
    out.Message = fmt::format("{}: heard, and its gain is right ({:.1f} dB)", line.Name, result->To);
  }
  out.Result = std::move(*result);
  keepCheckTrim(static_cast<int>(line.Channel));
  return out;
}

base::Error Service::MarkCheck(std::string_view id, std::string_view state) const {
  if (!parts_.Stage) return ErrCheckNeedsStage;
  if (state == "reset-all") {
    stage::soundcheck::ResetLineCheck(*parts_.Stage);
    return base::Error();
  }
  return stage::soundcheck::MarkLine(*parts_.Stage, id, state);
}

base::Result<Swapped> Service::SwapInputs(const assistant::Context& ctx, const CheckList& items, std::string_view id,
                                          int64_t channel, bool preview) const {
  Swapped out;
  const CheckItem* item = items.Find(id);
  if (!item || channel < 1 || channel > 40 || channel == item->Line.Channel) return std::unexpected(ErrChooseChannel);
  const stage::Service& stage = *parts_.Stage;
  const stage::soundcheck::LineItem& checked = item->Line;
  out.Name = checked.Name;
  const stage::soundcheck::LineItem* other = nullptr;
  for (auto it = items.List.rbegin(); it != items.List.rend(); ++it) {
    if (it->Line.Channel == channel && it->Line.ID != checked.ID) {
      other = &it->Line;
      break;
    }
  }
  std::string source;
  if (stage.Assistant) {
    const assistant::Model model = stage.Assistant->Model();
    if (const assistant::Strip* strip = model.StripAt(fmt::format("/ch/{}", channel))) source = strip->Source;
  }
  if (source.empty() || source.starts_with("OFF")) {
    return std::unexpected(base::Errorf("channel {} has no input on the console", channel));
  }
  Sockets before;
  out.After[checked.Who][checked.Name] = source;
  before[checked.Who][checked.Name] = checked.Port;
  if (other) {
    out.After[other->Who][other->Name] = checked.Port;
    if (base::ToLowerUnicode(other->Who) == base::ToLowerUnicode(checked.Who)) {
      out.After[checked.Who][other->Name] = checked.Port;
    }
    before[other->Who][other->Name] = other->Port;
    out.Words = fmt::format("{} and {} swap inputs ({} and {}), to match the plugs", checked.Name, other->Name,
                            checked.Port, source);
  } else {
    out.Words = fmt::format("{} is plugged into {}: the setup and the console follow the plug", checked.Name, source);
  }
  if (preview) return out;

  // The moved inputs take their old sockets' 48 V and gain along; nothing
  // else's changes.
  std::map<std::string, std::string> follow;
  if (base::Error err = stage::patch::SetPorts(stage, out.After, &follow)) return std::unexpected(err);
  auto plan = stage::patch::Repatch(stage, follow);
  if (!plan) return std::unexpected(SwapFailed(stage, before, plan.error().Message()));
  if (!plan->Blocked.empty()) return std::unexpected(SwapFailed(stage, before, plan->Blocked));
  if (!plan->Changes.empty()) {
    auto applied = stage.Apply(ctx, "Mic check: " + out.Words, plan->Changes);
    if (!applied) {
      base::Error failed = SwapFailed(stage, before, applied.error().Message());
      return std::unexpected(base::MakeError(SwapNotApplied{.Err = failed, .Plan = std::move(*plan)}, failed));
    }
    // Taken but unsure is made: the setup keeps the new sockets and the swap
    // is recorded, so its undo is there as for a confirmed one.
    out.Warning = assistant::WarningOf(*applied);
    out.Entry = std::move(applied->Entry);
  }
  if (parts_.Events) {
    auto [kept, err] = parts_.Events->AddSwap(eventplan::Swap{.Words = out.Words,
                                                              .File = stage.File(),
                                                              .Before = before,
                                                              .After = out.After,
                                                              .Entry = out.Entry ? out.Entry->ID : 0});
    if (!err) out.Recorded = std::move(kept);
  }
  parts_.Check->Stop();
  out.Changes = plan->Changes.size();
  out.Warnings = plan->Warnings;
  return out;
}

base::Result<SwapUndo> Service::UndoSwap(const assistant::Context& ctx, std::string_view swap_id) const {
  SwapUndo out;
  auto events = store();
  if (!events) return std::unexpected(events.error());
  if (!parts_.Stage) return std::unexpected(ErrCheckNeedsStage);
  const stage::Service& stage = *parts_.Stage;
  auto got = (*events)->GetSwap(swap_id);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::unexpected(ErrNoSwap);
  const eventplan::Swap& swap = **got;
  if (swap.Undone) return std::unexpected(ErrSwapUndone);
  if (swap.File != stage.File() || !SwapInPlace(stage, swap)) return std::unexpected(ErrSwapMoved);
  bool repatch = false;
  if (swap.Entry != 0 && stage.Assistant && stage.Assistant->Journal) {
    auto held = stage.Assistant->Journal->Get(swap.Entry);
    if (held && held->UndoneBy == 0) {
      // An undo the console took but didn't confirm is made: patching
      // again over it would write the old sockets twice.
      auto undone = stage.Assistant->Undo(ctx, swap.Entry, false);
      if (!undone) {
        repatch = true;
      } else {
        out.Warning = assistant::WarningOf(*undone);
        out.Entry = std::move(undone->Entry);
      }
    }
  }
  std::map<std::string, std::string> follow;
  if (base::Error err = stage::patch::SetPorts(stage, swap.Before, &follow)) {
    return std::unexpected(base::MakeError(SwapPortsFailed{.Err = err, .Entry = out.Entry}, err));
  }
  if (repatch) {
    constexpr std::string_view kNotRepatched = "The setup is back, but the console wasn't repatched: ";
    auto plan = stage::patch::Repatch(stage, follow);
    if (!plan) {
      out.Warnings.push_back(std::string(kNotRepatched) + plan.error().Message());
    } else if (!plan->Blocked.empty()) {
      // A blocked plan carries no changes: the console stays as the failed
      // undo left it, which the crew must hear about.
      out.Warnings.push_back(std::string(kNotRepatched) + plan->Blocked);
    } else if (!plan->Changes.empty()) {
      auto applied = stage.Apply(ctx, "Mic check: undo the swap", plan->Changes);
      if (!applied) {
        out.Warnings.push_back(std::string(kNotRepatched) + applied.error().Message());
      } else {
        out.Warning = assistant::WarningOf(*applied);
        out.Entry = std::move(applied->Entry);
      }
    }
  }
  if (base::Error err = (*events)->SwapUndone(swap.ID)) return std::unexpected(err);
  parts_.Check->Stop();
  return out;
}

}  // namespace tovanel::eventplan
