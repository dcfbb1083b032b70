// The live run of show: the room every live call works in (the store, the
// setup's inputs sorted, the console's values, the settings and the live
// state), what is due now, one GO per segment under the live lock, the next
// GO planned ahead with what it read, the one apply path of a live plan,
// and the music lowered under speech through the stage's rebalance.

#include "internal/eventplan/live.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/assistant/confirm.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/band/cache.h"
#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/sound_internal.h"
#include "internal/eventplan/store.h"
#include "internal/feedback/feedback.h"
#include "internal/locks/locks.h"
#include "internal/osc/osc.h"
#include "internal/stage/levels/levels.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/service.h"
#include "internal/state/stands.h"

namespace tovanel::eventplan {

namespace {

constexpr std::string_view kOffEnding = " is off: bring it up first";
constexpr double kPutBack = 0.05;
constexpr std::string_view kGoReason = "Run of show: ";
// How far back the journal is searched for a GO the store never recorded:
// the engine dies right after the GO's entry.
constexpr int64_t kLookBack = 50;

std::optional<double> NumberOfOSC(const osc::Value& v) {
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* h = std::get_if<int64_t>(&v)) return static_cast<double>(*h);
  return std::nullopt;
}

// A remembered map counts as put back by hand when every path reads as a
// number within kPutBack of what was remembered; a path with no number
// has not been seen put back.
bool PutBack(const std::map<std::string, double>& remembered, const assistant::Values& values) {
  if (remembered.empty()) return false;
  for (const auto& [path, was] : remembered) {
    auto now = values.Num(path);
    if (!now || std::fabs(*now - was) > kPutBack + 1e-9) return false;
  }
  return true;
}

double Tenth(double v) { return std::round(v * 10) / 10; }

// Each speech row's trim from its soundcheck base, where the console
// reported the trim, and the feedback guard's switch for the channels it
// watches.
void MicExtras(feedback::Engine* guard, const EventRoom& room, std::vector<MicRow>& rows) {
  // The guard's switch shows only for the channels it watches.
  std::map<int64_t, bool> guarded;
  if (guard) {
    for (const feedback::ChannelStatus& c : guard->Status().Channels) guarded[c.Ch] = c.On;
  }
  for (MicRow& row : rows) {
    const std::string& path = row.In.Path;
    if (auto trim = room.Values->Num(path + "/in/set/trim")) {
      auto base = room.Live.TrimBase.find(path);
      const double from = base == room.Live.TrimBase.end() ? *trim : base->second;
      row.TrimDB = Tenth(*trim - from);
    }
    if (auto on = guarded.find(row.In.Channel); on != guarded.end()) row.Guard = on->second;
  }
}

// A value the journal kept as the console's table holds it: a number or a
// text; anything else reads as absent.
assistant::Value TableValue(const osc::Value& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  if (auto n = NumberOfOSC(v)) return *n;
  return std::monostate{};
}

// A segment's plan in a room: what its GO sends and, folded, records.
eventplan::Plan SegmentPlan(const EventRoom& room, const Segment& seg) {
  eventplan::Planner planner = room.Planner();
  planner.Segment(seg.Actions);
  return planner.Plan();
}

// What a live plan the console took leaves in the live state: what was put
// back by hand before it forgotten, then the plan's duck, mute all and
// auto-mix.
void Record(const EventRoom& room, const eventplan::Plan& plan, eventplan::Live& l) {
  room.Forget(l);
  plan.Fold(l);
}

// The room as a GO's entry found the console: each path it wrote back at
// its value before, and the live state as stored before the GO, with what
// was put back by hand by then forgotten. The segment planned in it is the
// plan the entry holds, so its record is the GO's whole.
void AsTheEntryFoundIt(EventRoom& room, const assistant::Entry& entry, eventplan::Live stored) {
  auto values = std::make_shared<assistant::Values>(assistant::Values::Over(room.Values));
  for (const assistant::Change& c : entry.Changes) values->Set(c.Path, TableValue(c.Before));
  room.Values = values;
  room.Model = std::make_shared<const assistant::Model>(assistant::Build(room.Values));
  room.Live = std::move(stored);
  room.Forgotten = PutBack(room.Live.Ducked, *room.Values) || PutBack(room.Live.Muted, *room.Values);
  room.Forget(room.Live);
}

// The plan's records kept to the paths the entry wrote: a level or mute
// planned again on a console moved since is none the GO changed, and none
// to put back.
eventplan::Plan OnlyWhatWasWritten(eventplan::Plan plan, const assistant::Entry& entry) {
  const auto written = [&entry](const std::string& path) {
    return std::any_of(entry.Changes.begin(), entry.Changes.end(),
                       [&path](const assistant::Change& c) { return c.Path == path; });
  };
  for (auto* record : {&plan.Duck, &plan.Mute}) std::erase_if(*record, [&](const auto& kv) { return !written(kv.first); });
  return plan;
}

// The first of paths from `from` on that a console lock covers,
// paths.size() for none: one look at the locks for the whole list, as the
// change service takes.
size_t FirstLocked(const stage::Service& stage, const std::vector<std::string>& paths, size_t from = 0) {
  if (from >= paths.size() || !stage.Assistant || !stage.Assistant->Locks) return paths.size();
  return from + stage.Assistant->Locks->First(std::span<const std::string>(paths).subspan(from)).first;
}

bool AnyLocked(const stage::Service& stage, const std::vector<std::string>& paths) {
  return FirstLocked(stage, paths) < paths.size();
}

std::vector<std::string> PathsOf(const std::vector<assistant::SetRequest>& changes) {
  std::vector<std::string> out;
  out.reserve(changes.size());
  for (const assistant::SetRequest& c : changes) out.push_back(c.Path);
  return out;
}

constexpr std::string_view kLiveReason = "Live: ";
constexpr std::string_view kMuteAllReason = "Live: mute all mics";
constexpr std::string_view kUnmuteReason = "Live: unmute the mics";

// A change the run's record follows: a GO, or one of the Live page's.
bool RunsOwn(std::string_view reason) { return reason.starts_with(kGoReason) || reason.starts_with(kLiveReason); }

// The segment of the day's runs a GO's reason names that mutes every mic,
// or none: one done before one still to come, since the GO marked its own
// done, and any event of the day, not only the first with segments to do.
const Segment* MutingSegment(const std::vector<DayEvent>& days, std::string_view reason) {
  if (!reason.starts_with(kGoReason)) return nullptr;
  const std::string_view name = reason.substr(kGoReason.size());
  const Segment* to_come = nullptr;
  for (const DayEvent& day : days) {
    for (const Segment& s : day.Event.Segments) {
      if (s.Name != name ||
          std::none_of(s.Actions.begin(), s.Actions.end(), [](const Action& a) { return a.Kind == "mute-all"; })) {
        continue;
      }
      if (std::find(day.Done.begin(), day.Done.end(), s.ID) != day.Done.end()) return &s;
      if (!to_come) to_come = &s;
    }
  }
  return to_come;
}

bool UnderAny(std::string_view path, const std::vector<Input>& inputs, std::string_view under) {
  return std::any_of(inputs.begin(), inputs.end(), [&](const Input& in) {
    return path.size() > in.Path.size() && path.starts_with(in.Path) &&
           path.substr(in.Path.size()).starts_with(under);
  });
}

// A music line's level into the house: what a duck lowers.
bool MusicLevel(const eventplan::Setup& setup, std::string_view path) {
  return (path.ends_with("/lvl") || path.ends_with("/fdr")) && UnderAny(path, setup.Music, "/");
}

bool MicMute(const eventplan::Setup& setup, std::string_view path) {
  return std::any_of(setup.Mics.begin(), setup.Mics.end(), [path](const Input& in) { return mutePath(in) == path; });
}

// A panel mic whose insert holds an effect is auto-mixed by its gate.
bool AutomixPath(const eventplan::Setup& setup, std::string_view path) {
  return path == "/cfg/amix/x" || UnderAny(path, setup.Panel, "/postins/") || UnderAny(path, setup.Panel, "/gate/");
}

// The panel's auto-mix as the console holds it: group X on with a panel
// mic on it, or, on a panel whose every mic's insert holds an effect, a
// mic on the gentle gate the auto-mix gives it instead, which the auto-mix
// would leave as it is. Turning the auto-mix off leaves those gates on, so
// where the auto-mixer takes some panel mic it alone says on or off.
bool AutomixOn(const eventplan::Setup& setup, const std::shared_ptr<const assistant::Values>& values) {
  const auto group = values->Num("/cfg/amix/x");
  const bool x = group && *group != 0;
  const auto on = [&values](const std::string& path) {
    const auto n = values->Num(path);
    return n && *n != 0;
  };
  const auto auto_x = [&](const Input& in) {
    return x && values->Str(in.Path + "/postins/mode") == "AUTO_X" && on(in.Path + "/postins/on");
  };
  if (std::any_of(setup.Panel.begin(), setup.Panel.end(), auto_x)) return true;
  const auto slot_taken = [&](const Input& in) {
    const std::string insert = values->Str(in.Path + "/postins/ins");
    return values->Str(in.Path + "/postins/mode") == "FX" && !insert.empty() && insert != "NONE" &&
           on(in.Path + "/postins/on");
  };
  if (!std::all_of(setup.Panel.begin(), setup.Panel.end(), slot_taken)) return false;
  const auto taken = [&](const Input& in) { return slot_taken(in) && on(in.Path + "/gate/on"); };
  if (std::none_of(setup.Panel.begin(), setup.Panel.end(), taken)) return false;
  eventplan::Planner planner = NewPlanner(values, setup, {}, {});
  planner.Automix(true);
  const std::vector<assistant::SetRequest>& writes = planner.Plan().Changes;
  return std::any_of(setup.Panel.begin(), setup.Panel.end(), [&](const Input& in) {
    const std::string gate = in.Path + "/gate/";
    return taken(in) && std::none_of(writes.begin(), writes.end(),
                                     [&gate](const assistant::SetRequest& c) { return c.Path.starts_with(gate); });
  });
}

// The mic mutes a reversal of one of the run's changes closes back into a
// mute all: the undo of an unmute and the redo of the Live page's mute all
// close only mics that mute all closed; the redo of a segment's GO closes
// those its mute all closed, as the GO planned it on the console the
// entry found, and not the mics the segment closed itself.
std::set<std::string> MutedBack(const EventRoom& room, const std::vector<DayEvent>& days,
                                const assistant::Journal& journal, const assistant::Entry& reversal) {
  const assistant::Entry origin = journal.Origin(reversal);
  const bool redo = journal.Kind(reversal) == "redo";
  std::set<std::string> out;
  if (origin.Reason == (redo ? kMuteAllReason : kUnmuteReason)) {
    for (const Input& in : room.Setup.Mics) out.insert(mutePath(in));
    return out;
  }
  const Segment* seg = redo ? MutingSegment(days, origin.Reason) : nullptr;
  if (!seg) return out;
  EventRoom found = room;
  AsTheEntryFoundIt(found, origin, room.Live);
  for (const auto& [path, was] : OnlyWhatWasWritten(SegmentPlan(found, *seg), origin).Mute) out.insert(path);
  return out;
}

// What an undo or redo of one of the run's changes leaves in the record,
// read from the values it put back over the ones it found: a music level
// it lowered is ducked from where it stood, and one it raised is ducked no
// more; a mic it opened is out of the mute all, and one it closed is in it
// when it brought back the mute all that closed it (muting); the panel's
// auto-mix is as the console holds it once any of its switches or gates
// was put back. Whichever page asked, the journal holds the same values,
// so the record ends where the console is.
void FollowReversal(const EventRoom& room, const assistant::Entry& reversal, const std::set<std::string>& muting,
                    eventplan::Live& l) {
  const eventplan::Setup& setup = room.Setup;
  auto values = std::make_shared<assistant::Values>(assistant::Values::Over(room.Values));
  bool automix = false;
  for (const assistant::Change& c : reversal.Changes) {
    const osc::Value& put = std::holds_alternative<std::nullptr_t>(c.After) ? c.Sent : c.After;
    values->Set(c.Path, TableValue(put));
    automix = automix || AutomixPath(setup, c.Path);
    const auto now = NumberOfOSC(put);
    const auto found = NumberOfOSC(c.Before);
    if (!now || !found) continue;
    if (MusicLevel(setup, c.Path)) {
      if (*now < *found) l.Ducked[c.Path] = *found;
      if (*now > *found) l.Ducked.erase(c.Path);
    } else if (MicMute(setup, c.Path)) {
      if (*now == 0) {
        l.Muted.erase(c.Path);
      } else if (muting.contains(c.Path)) {
        l.Muted[c.Path] = 0;
      }
    }
  }
  if (automix) l.Automix = AutomixOn(setup, values);
}

}  // namespace

base::Result<EventRoom> Service::room() const {
  auto events = store();
  if (!events) return std::unexpected(events.error());
  const std::shared_ptr<stage::Service>& stage = parts_.Stage;
  if (!stage || !stage->Assistant) return std::unexpected(ErrNoLive);
  EventRoom room{.Store = *events, .Stage = stage.get()};
  // The shared model itself, never a copy: its channels that no band source
  // is on are music or not by the volunteers' rule.
  const std::shared_ptr<const assistant::ModelMemo> shared = stage->Assistant->SharedModel();
  const auto types = stage->sourceTypes();  // the venue's own voice types among them
  room.Setup = Classify(nullptr, &types, &shared->Model());
  if (const std::string file = stage->File(); !file.empty()) {
    // From memory while the file is unchanged: a GO reads the setup before
    // its writes go out.
    band::Parsed loaded = stage->BandCache->Load(file);
    if (loaded.err || !loaded.file) {
      return std::unexpected(loaded.err ? loaded.err : base::NewError("the band file didn't load"));
    }
    room.Setup = Classify(&*loaded.file, &types, &shared->Model());
  }
  // The shared model's own values, never a copy of the model.
  room.Values = shared->Model().Values;
  room.Model = shared->Shared();
  auto settings = room.Store->Settings();
  if (!settings) return std::unexpected(settings.error());
  room.Settings = *settings;
  auto live = room.Store->Live();
  if (!live) return std::unexpected(live.error());
  room.Live = *live;
  if (PutBack(room.Live.Ducked, *room.Values) || PutBack(room.Live.Muted, *room.Values)) {
    room.Forget(room.Live);
    room.Forgotten = true;
  }
  return room;
}

void EventRoom::Forget(eventplan::Live& l) const {
  if (PutBack(l.Ducked, *Values)) l.Ducked.clear();
  if (PutBack(l.Muted, *Values)) l.Muted.clear();
}

base::Result<DuckChanges> EventRoom::Duck(const std::vector<std::string>& speech, const std::vector<std::string>& music,
                                          double depth, const assistant::Values& restored) const {
  // Music brought back in the same plan is still down on the console: the
  // duck starts from the levels put back, or it would lower them twice. Only
  // then is a model built for this plan.
  std::shared_ptr<const assistant::Values> values = Values;
  std::shared_ptr<const assistant::Model> model = Model;
  if (restored.size() > 0) {
    auto over = std::make_shared<assistant::Values>(assistant::Values::Over(Values));
    for (const auto& [path, v] : restored) over->Set(path, v);
    values = over;
    model = std::make_shared<const assistant::Model>(assistant::Build(values));
  }
  std::vector<std::string> playing;
  for (const std::string& m : music) {
    auto fader = values->Num(m + "/fdr");
    if (!fader || *fader > -144) playing.push_back(m);
  }
  if (playing.empty()) return DuckChanges{};

  stage::levels::RebalanceRequest req{.Floor = -90, .SetLabel = "the music", .ProtectMonitors = true};
  if (!speech.empty()) {
    req.Members = speech;
    req.Members.insert(req.Members.end(), playing.begin(), playing.end());
    req.Target = speech;
    req.Delta = -depth;
    req.HoldTarget = true;
  } else {
    req.Members = req.Target = playing;
    req.Delta = depth;
  }
  // On the room's shared model, where the stage's own would copy it.
  const auto rebalance = [this, &model](const stage::levels::RebalanceRequest& r) {
    if (!model || !Stage->Assistant || !Stage->Assistant->Cache) return stage::rebalance::PlanRebalance(*Stage, r);
    return stage::rebalance::planRebalanceOn(*Stage, *model, r);
  };
  stage::rebalance::Planned planned = rebalance(req);
  // Without speech the music is its own set: a member that is off can't be
  // lowered, so it leaves the set and the rest is planned again.
  while (speech.empty() && planned.Err && planned.Err.Message().ends_with(kOffEnding) && req.Members.size() > 1) {
    const std::string msg = planned.Err.Message();
    const std::string label = msg.substr(0, msg.size() - kOffEnding.size());
    const std::shared_ptr<const assistant::Model> labels =
        model ? model : std::make_shared<const assistant::Model>(Stage->Assistant->Model());
    std::vector<std::string> rest;
    for (const std::string& m : req.Members) {
      const assistant::Strip* strip = labels->StripAt(m);
      if (!strip || strip->Label != label) rest.push_back(m);
    }
    if (rest.size() == req.Members.size()) break;
    req.Members = req.Target = rest;
    planned = rebalance(req);
  }
  if (planned.Err) {
    if (speech.empty() && req.Members.size() == 1 && planned.Err.Message().ends_with(kOffEnding)) {
      return DuckChanges{};  // nothing playing can be lowered
    }
    return std::unexpected(planned.Err);
  }
  if (!planned.Plan) return DuckChanges{};
  return DuckChanges{.Changes = planned.Plan->Changes, .Words = planned.Plan->Monitors};
}

eventplan::Planner EventRoom::Planner() const {
  eventplan::Planner planner = NewPlanner(Values, Setup, Settings, Live);
  planner.Duck = [this](const std::vector<std::string>& speech, const std::vector<std::string>& music, double depth,
                        const assistant::Values& restored) { return Duck(speech, music, depth, restored); };
  planner.Locked = [this](std::string_view path) { return Stage->LockedWhy(path); };
  return planner;
}

std::vector<MicRow> EventRoom::Mics(const std::vector<Input>& inputs) const {
  std::vector<MicRow> rows;
  rows.reserve(inputs.size());
  for (const Input& in : inputs) {
    auto mute = Values->Num(in.Path + "/mute");
    rows.push_back(MicRow{.In = in, .Open = !(mute && *mute != 0), .FaderDB = Values->Num(in.Path + "/fdr")});
  }
  return rows;
}

void to_json(base::Json& j, const MicRow& v) {
  j = v.In;
  j["label"] = v.In.Label();
  j["open"] = v.Open;
  if (v.FaderDB) j["fader_db"] = *v.FaderDB;
  if (v.TrimDB) j["trim_db"] = *v.TrimDB;
  if (v.Guard) j["guard"] = *v.Guard;
}

DueWalk WalkSegments(const std::vector<Segment>& segments, const std::vector<std::string>& done, std::string_view now) {
  DueWalk out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].Time > now) {
      if (!out.Next) out.Next = i;
      continue;
    }
    out.Current = i;
  }
  for (size_t i = 0; i < segments.size() && segments[i].Time <= now; ++i) {
    const Segment& seg = segments[i];
    if (std::find(done.begin(), done.end(), seg.ID) != done.end()) {
      out.Due.reset();
    } else if (!seg.Actions.empty()) {
      out.Due = i;
    }
  }
  return out;
}

std::pair<eventplan::Live, base::Error> Service::updateLive(const std::function<void(eventplan::Live&)>& change) const {
  if (!live_) return {eventplan::Live{}, ErrNoStore};
  return live_->UpdateLive(change);
}

base::Result<EventRoom> Service::forgottenRoom() const {
  auto made = room();
  if (!made || !made->Forgotten) return made;
  {
    const EventRoom& r = *made;
    auto [stored, err] = updateLive([&r](eventplan::Live& l) { r.Forget(l); });
    if (err) return std::unexpected(err);
    made->Live = std::move(stored);
  }
  made->Forgotten = false;
  return made;
}

base::Result<LiveNow> Service::Live() const {
  {
    base::MutexLock hold(mu_);
    recordCutOff();
    followReversals();
  }
  auto made = room();
  if (!made) return std::unexpected(made.error());
  // Nothing goes to the console here: what was put back by hand is
  // forgotten on disk at once, in a room made again under the live lock,
  // so a change stored meanwhile is never taken for one put back.
  if (made->Forgotten) {
    base::MutexLock hold(mu_);
    made = forgottenRoom();
    if (!made) return std::unexpected(made.error());
  }
  LiveNow out{.Room = std::move(*made)};
  const EventRoom& r = out.Room;
  out.Clock = r.Store->Clock().Local();
  out.SetupName = CurrentSetupName(parts_.Stage.get());
  out.Speech = r.Mics(r.Setup.Speech);
  MicExtras(parts_.Guard.get(), r, out.Speech);
  out.Panel = r.Mics(r.Setup.Panel);
  out.Music = r.Mics(r.Setup.Music);
  out.Guard = parts_.Guard != nullptr;
  out.Meters = CheckMetersLive();
  out.Locked = RackLocked();
  auto day = r.Store->Today(out.Clock.Format("2006-01-02"));
  if (!day) return std::unexpected(day.error());
  out.Day = std::move(*day);
  if (!out.Day) return out;
  rearm(r.Setup);
  const Event& e = out.Day->Event;
  out.Walk = WalkSegments(e.Segments, out.Day->Done, out.Clock.Format("15:04"));
  if (out.Walk.Due) {
    const Segment& seg = e.Segments[*out.Walk.Due];
    out.DuePlan = SegmentPlan(r, seg);
    out.Question = Question(seg.Name, out.DuePlan->Words);
  }
  return out;
}

base::Result<LiveChange> Service::apply(const assistant::Context& ctx, const EventRoom& room, std::string reason,
                                        eventplan::Plan moved, bool preview,
                                        const std::function<void()>& on_change_failed,
                                        const std::function<void(int64_t)>& on_entry) const {
  LiveChange out{.Reason = std::move(reason), .Plan = std::move(moved)};
  if (preview) return out;
  const eventplan::Plan& plan = out.Plan;
  if (!plan.Changes.empty()) {
    // A macro still fading writes its own entry first, so one Undo of this
    // plan never undoes half a fade.
    if (parts_.FinishPlaying) parts_.FinishPlaying();
    // A lock on a mic is said by the mic's name, which the volunteer knows,
    // where the stage's own refusal names the console's path.
    const std::vector<std::string> paths = PathsOf(plan.Changes);
    for (size_t at = FirstLocked(*room.Stage, paths); at < paths.size(); at = FirstLocked(*room.Stage, paths, at + 1)) {
      const std::string& path = paths[at];
      const size_t strip_end = path.find('/', path.find('/', 1) + 1);
      const Input* mic = SpeechMic(room, std::string_view(path).substr(0, strip_end));
      if (!mic) continue;
      std::string label = mic->Label();
      if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
      if (on_change_failed) on_change_failed();
      const base::Error err = base::WrapMessage(label + " is locked: unlock it on the Back Panel first", locks::ErrLocked);
      return std::unexpected(base::MakeError(ConsoleFailed{.Err = err, .Plan = plan}, err));
    }
    auto pressed = room.Stage->Press(ctx, out.Reason, plan.Changes);
    if (!pressed) {
      if (on_change_failed) on_change_failed();
      const base::Error& err = pressed.error();
      return std::unexpected(base::MakeError(ConsoleFailed{.Err = err, .Plan = plan}, err));
    }
    out.Entry = std::move(pressed->Entry);
    if (pressed->Unsure) out.Warning = pressed->Unsure->Message();
  }
  if (on_entry) on_entry(out.Entry ? out.Entry->ID : 0);
  auto [live, err] = updateLive([&room, &plan](eventplan::Live& l) { Record(room, plan, l); });
  if (err) return std::unexpected(err);
  out.Live = std::move(live);
  return out;
}

// ---- The next GO, planned ahead ----

// What the plan held read, beside the store's records and the band file:
// the console at the paths it followed from (each mic's mute, the duck's
// and mute all's levels remembered), at what the routing and rebalance
// read of the strips they followed (the music lowered: RoutingReads) and
// at every name the setup is sorted by and a strip's label is made of, as
// the console reports them.
// With no segment, it holds no plan: what it records is that none could be
// held as of those marks, so a look at the page doesn't plan again until
// something moved or the clock reached another minute.
struct Service::Armed {
  std::string EventID{};
  std::string SegmentID{};  // "" for none held
  std::string Minute{};     // the store's clock's date and minute then
  // The journal's newest entry and the run's last change then, that
  // change read back: with neither moved, a GO has nothing to read back.
  int64_t Newest = 0;
  int64_t Last = 0;
  int64_t Rev = 0;
  std::string Name{};
  uint64_t Version = 0;
  std::string File{};
  std::shared_ptr<const band::File> Band{};
  base::FileVersion Types{};
  uint64_t Mark = 0;
  std::vector<std::string> Reads{};
  std::vector<std::string> Under{};  // the planner's ReadsUnder
  // Each level the rebalance may lower, none locked then: a lock lifted
  // since would have it lower one it left alone.
  std::vector<std::string> Levers{};
  // The venue's hand-set mix types then, when the rebalance read them: a
  // mix called a wedge since is one the music must no longer be lowered in.
  std::optional<std::map<std::string, std::string>> MixTypes{};
  EventRoom Room{};
  eventplan::Plan Plan{};
};

namespace {

// A console name the setup is sorted by: a strip's own and its input
// socket's, and which socket a channel takes.
bool NamesTheSetup(std::string_view path) {
  return path.ends_with("/name") || path.ends_with("/in/conn/grp") || path.ends_with("/in/conn/in");
}

// The path is the strip or kind of strip given ("/ch/5", "/bus") or lies
// under it: "/ch/50/fdr" lies under "/ch" but not under "/ch/5".
bool LiesUnder(std::string_view path, std::string_view under) {
  return path.starts_with(under) && (path.size() == under.size() || path[under.size()] == '/');
}

// What the routing and the rebalance read of a strip, after its path: the
// strip as the console's model builds it (its name, fader, mute, tags,
// input socket, dynamics' words, and each route to a main or a bus with
// its switch, level, tap and mode) and the inserts a fully wet effect on
// a bus sits in, whose effect's mix under /fx is read too. A pan, an EQ or
// a gate moved there changes nothing the held talk-over followed from.
constexpr std::string_view kStripReads[] = {"/name",       "/fdr",       "/mute",        "/tags",
                                            "/dyn/on",     "/dyn/mdl",   "/dyn/peak",    "/preins/on",
                                            "/preins/ins", "/postins/on", "/postins/ins"};
constexpr std::string_view kRouteReads[] = {"/on", "/lvl", "/pre", "/mode"};

bool RoutingReads(std::string_view path) {
  const std::string strip = stripPath(path);
  if (strip.size() >= path.size()) return true;  // the strip itself, or no strip's
  const std::string_view rest = path.substr(strip.size());
  if (std::find(std::begin(kStripReads), std::end(kStripReads), rest) != std::end(kStripReads)) return true;
  if (rest.starts_with("/in/conn/")) return true;
  for (std::string_view route : {std::string_view("/main/"), std::string_view("/send/")}) {
    if (!rest.starts_with(route)) continue;
    const std::string_view after = rest.substr(route.size());
    const size_t slash = after.find('/');
    if (slash == std::string_view::npos) return true;
    const std::string_view leaf = after.substr(slash);
    return std::find(std::begin(kRouteReads), std::end(kRouteReads), leaf) != std::end(kRouteReads);
  }
  return false;
}

// Every level of the music's strips into the house that the rebalance
// may lower: its main levels and its bus sends.
std::vector<std::string> MusicLevers(const eventplan::Setup& setup) {
  std::vector<std::string> out;
  for (const Input& in : setup.Music) {
    for (int main = 1; main <= 4; ++main) out.push_back(in.Path + "/main/" + std::to_string(main) + "/lvl");
    for (int bus = 1; bus <= 16; ++bus) out.push_back(in.Path + "/send/" + std::to_string(bus) + "/lvl");
  }
  return out;
}

// The venue's source types as their file stands: they sort the setup too,
// and are read afresh by every room.
base::FileVersion TypesVersion(const stage::Service& stage) {
  if (!stage.SourceTypes || stage.SourceTypes->File.empty()) return {};
  return base::VersionOf(stage.SourceTypes->File);
}

// The segment a GO comes to next: the one due, else the first to come that
// acts and isn't done.
const Segment* NextSegment(const DayEvent& day, const DueWalk& walk) {
  const std::vector<Segment>& segs = day.Event.Segments;
  if (walk.Due) return &segs[*walk.Due];
  if (!walk.Next) return nullptr;
  for (size_t i = *walk.Next; i < segs.size(); ++i) {
    const Segment& s = segs[i];
    if (s.Actions.empty() || std::find(day.Done.begin(), day.Done.end(), s.ID) != day.Done.end()) continue;
    return &s;
  }
  return nullptr;
}

// The segment of one event a GO cut off could have been: the one its run
// comes to next by the clock, or after the last one done as the Run of
// Show walks it, pressed out of the clock's order in a rehearsal or a run
// walked again. A run not stepped since it was planned or reset has no
// last one: any segment of that name still to come may be it.
const Segment* CutSegmentOf(const DayEvent& d, std::string_view name, std::string_view now) {
  const std::vector<Segment>& segs = d.Event.Segments;
  const Segment* next = NextSegment(d, WalkSegments(segs, d.Done, now));
  if (next && next->Name == name) return next;
  if (d.Done.empty()) {
    for (const Segment& s : segs) {
      if (!s.Actions.empty() && s.Name == name) return &s;
    }
    return nullptr;
  }
  size_t from = segs.size();
  for (size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].ID == d.Done.back()) from = i + 1;
  }
  for (size_t i = from; i < segs.size(); ++i) {
    if (segs[i].Actions.empty() || std::find(d.Done.begin(), d.Done.end(), segs[i].ID) != d.Done.end()) continue;
    if (segs[i].Name == name) return &segs[i];
    break;
  }
  return nullptr;
}

// The segment of the day a GO cut off names, with its event, when one
// event alone could have pressed it. The journal's entry says the
// segment's name and nothing of the event, so where two events of the day
// share the name the GO could be either's, and a record under the wrong
// one is worse than the segment offered again.
std::optional<std::pair<const DayEvent*, const Segment*>> CutSegment(const std::vector<DayEvent>& days,
                                                                     std::string_view name, std::string_view now) {
  std::optional<std::pair<const DayEvent*, const Segment*>> only;
  for (const DayEvent& d : days) {
    const Segment* seg = CutSegmentOf(d, name, now);
    if (!seg) continue;
    if (only) return std::nullopt;
    only = std::pair{&d, seg};
  }
  return only;
}

}  // namespace

// The engine killed between a GO's writes and its record in events.json
// leaves the console on the segment and the journal holding its entry: the
// run would offer the segment again and, with no duck remembered, lower the
// music a second time from where it stands. The newest segment GO after
// every entry the run knows of, still standing and naming the segment a
// run of the day comes to next (CutSegment), is that GO: marked done with its entry, and recorded
// as its GO would have: the segment planned again on the console as the
// entry found it, so the music's duck, a mute all and the auto-mix are
// remembered at the values before it, where the next GO, the unmute and
// Undo read them.
void Service::recordCutOff() const {
  const std::shared_ptr<stage::Service>& stage = parts_.Stage;
  if (!live_ || !stage || !stage->Assistant || !stage->Assistant->Journal) return;
  const assistant::Journal& journal = *stage->Assistant->Journal;
  // Nothing journalled since the run's own last change: the store's cue
  // logs can't name an entry newer than that.
  const int64_t newest = journal.Newest();
  if (newest <= last_) return;
  auto known = live_->NewestEntry();
  if (!known) return;
  if (newest <= std::max(*known, last_)) return;
  std::optional<assistant::Entry> cut;
  for (assistant::Entry& e : journal.Entries(static_cast<int>(std::min(kLookBack, newest - *known)))) {
    if (e.ID <= *known) break;
    if (e.Undoes != 0 || !e.Reason.starts_with(kGoReason)) continue;
    // Only the newest GO can be the one cut off.
    if (e.UndoneBy == 0) cut = std::move(e);
    break;
  }
  if (!cut) return;
  // A run never stepped names no entry of its own: the GO is its first
  // only when it came after the file's last write. Another event's GO of a
  // segment of the same name, or a rehearsal's before the run was reset,
  // was followed by one.
  if (*known == 0) {
    auto written = live_->WrittenAt();
    if (!written || !cut->Time.After(*written)) return;
  }
  const base::Time now = live_->Clock().Local();
  auto days = live_->Day(now.Format("2006-01-02"));
  if (!days) return;
  const auto found = CutSegment(*days, std::string_view(cut->Reason).substr(kGoReason.size()), now.Format("15:04"));
  if (!found) return;
  const std::string& event_id = found->first->Event.ID;
  const Segment* next = found->second;
  auto made = room();
  if (!made) return;
  auto stored = made->Store->Live();
  if (!stored) return;
  EventRoom& before = *made;
  AsTheEntryFoundIt(before, *cut, std::move(*stored));
  const eventplan::Plan plan = OnlyWhatWasWritten(SegmentPlan(before, *next), *cut);
  if (base::Error err = live_->ClaimDone(event_id, next->ID)) return;
  (void)live_->Entered(event_id, next->ID, cut->ID);
  auto [kept, err] = updateLive([&before, &plan](eventplan::Live& l) { Record(before, plan, l); });
  if (err) {
    (void)live_->UnmarkDone(event_id, next->ID);
    return;
  }
  last_ = cut->ID;
  last_what_ = next->Name;
  base::LoggerOr(parts_.Log)
      .Info("admin: event GO recorded from the journal", {{"segment", next->ID}, {"entry", cut->ID}});
}

// An undo or redo of a GO or of a Live page's change, from any page,
// moves the console and not the record: each one the journal holds since
// the run's last change is followed in the record, in the order made. One
// made before the run's last change was followed when that change was made
// (by this engine or the one before it), so following it again would undo
// what came after.
void Service::followReversals() const {
  const std::shared_ptr<stage::Service>& stage = parts_.Stage;
  if (!live_ || !stage || !stage->Assistant || !stage->Assistant->Journal) return;
  const assistant::Journal& journal = *stage->Assistant->Journal;
  const int64_t newest = journal.Newest();
  if (newest <= followed_) return;
  std::vector<assistant::Entry> reversals;  // newest first
  for (assistant::Entry& e : journal.Entries(static_cast<int>(std::min(kLookBack, newest - followed_)))) {
    if (e.ID <= followed_) break;
    if (e.Undoes == 0) {
      if (RunsOwn(e.Reason)) break;
      continue;
    }
    if (RunsOwn(journal.Origin(e).Reason)) reversals.push_back(std::move(e));
  }
  if (reversals.empty()) {
    followed_ = newest;
    return;
  }
  auto made = room();
  if (!made) return;  // followed at the next look
  const base::Time now = live_->Clock().Local();
  auto day = live_->Day(now.Format("2006-01-02"));
  const std::vector<DayEvent> none;
  const std::vector<DayEvent>& days = day ? *day : none;
  const EventRoom& room = *made;
  std::vector<std::set<std::string>> muting;
  for (const assistant::Entry& r : reversals) muting.push_back(MutedBack(room, days, journal, r));
  auto [kept, err] = updateLive([&](eventplan::Live& l) {
    for (size_t i = reversals.size(); i-- > 0;) FollowReversal(room, reversals[i], muting[i], l);
  });
  if (err) return;
  followed_ = newest;
}

base::Result<LiveChange> Service::go(const assistant::Context& ctx, const EventRoom& room, const GoRequest& go) const {
  auto e = live_->Get(go.EventID);
  if (!e) return std::unexpected(e.error());
  if (e->Rev != go.Rev) return std::unexpected(base::MakeError(StaleRun{.Current = std::move(*e)}, ErrRunChanged));
  const Segment* seg = nullptr;
  for (const Segment& candidate : e->Segments) {
    if (candidate.ID == go.SegmentID) {
      seg = &candidate;
      break;
    }
  }
  if (!seg) return std::unexpected(ErrNoSegment);
  return send(ctx, room, go, seg->Name, SegmentPlan(room, *seg));
}

base::Result<LiveChange> Service::send(const assistant::Context& ctx, const EventRoom& room, const GoRequest& go,
                                       const std::string& name, eventplan::Plan plan, uint64_t quiet) const {
  // A segment whose copy already matches writes nothing; marked done while
  // the console is away, it would never ask again once a power-cycled
  // console is back with the lectern closed.
  if (!go.Preview && plan.Changes.empty() && room.Stage && room.Stage->Assistant &&
      assistant::KnownGone(*room.Stage->Assistant, ctx, "/ch/1/mute")) {
    return std::unexpected(assistant::ErrConsoleGone);
  }
  // The claim decides between two devices pressing GO on one segment, so
  // it comes before the console, in memory only; a change that fails takes
  // it back, so the prompt asks again instead of the segment passing for
  // done. Its cue log line waits for the writes.
  if (!go.Preview) {
    if (base::Error err = live_->Claim(go.EventID, go.SegmentID, quiet)) {
      if (base::Is(err, ErrDoneAlready)) return std::unexpected(base::WrapMessage(name + " was done already", err));
      return std::unexpected(err);
    }
  }
  // Taken back before apply returns, so still under the lock.
  eventplan::Store* const events = live_;
  auto done = apply(
      ctx, room, std::string(kGoReason) + name, std::move(plan), go.Preview,
      [&] {
        if (base::Error err = events->Unclaim(go.EventID, go.SegmentID)) {
          base::LoggerOr(parts_.Log)
              .Warn("admin: event GO's mark not taken back",
                    {{"event", go.EventID}, {"segment", go.SegmentID}, {"err", err.Message()}});
        }
      },
      // The segment's log line names the entry, so a restart after a kill
      // before the store's write can tell this GO from one cut off.
      [&](int64_t entry) { (void)events->Claimed(go.EventID, go.SegmentID, entry); });
  if (done && !go.Preview) {
    pressed(done->Entry, name);
    // The walk of the reversals stops at the run's own newest change, so
    // none older than this GO is followed any more: it starts here.
    if (done->Entry) followed_ = std::max(followed_, done->Entry->ID);
  }
  return done;
}

base::Result<LiveChange> Service::Go(const assistant::Context& ctx, const GoRequest& go) const {
  base::MutexLock hold(mu_);
  recordCutOff();
  followReversals();
  if (go.Preview) {
    auto made = room();
    if (!made) return std::unexpected(made.error());
    return this->go(ctx, *made, go);
  }
  // With nothing journalled since a plan was held and the last change
  // the same, read back then, there is nothing to read back: only a
  // console being read whole again refuses.
  const assistant::Service* change = parts_.Stage ? parts_.Stage->Assistant.get() : nullptr;
  const bool read = !armed_ || !change || !change->Journal || change->Journal->Newest() != armed_->Newest ||
                    last_ != armed_->Last;
  if (base::Error err = read ? confirmLast(ctx) : assistant::ConfirmLast(*change, ctx, {}, last_what_)) {
    return std::unexpected(err);
  }
  // The plan held goes either way: what it was for is done, or planned
  // afresh below.
  const std::shared_ptr<Armed> held = std::exchange(armed_, nullptr);
  std::optional<base::Result<LiveChange>> done;
  uint64_t quiet = 0;
  if (held && heldFor(*held, go, &quiet)) {
    done = send(ctx, held->Room, go, held->Name, std::move(held->Plan), quiet);
  } else {
    auto made = room();
    if (!made) return std::unexpected(made.error());
    done = this->go(ctx, *made, go);
  }
  if (*done) arm();
  return std::move(*done);
}

void Service::arm() const {
  armed_.reset();
  const std::shared_ptr<stage::Service>& stage = parts_.Stage;
  if (!live_ || !stage || !stage->Assistant || !stage->Assistant->Cache) return;
  const assistant::Service& change = *stage->Assistant;
  // Taken before the look, so an entry added since shows at the GO.
  const int64_t newest = change.Journal ? change.Journal->Newest() : 0;
  // Never from a copy the console hasn't confirmed: such a GO reads it
  // again first, and plans then.
  if (change.Journal && last_ != 0) {
    const int64_t last[] = {last_};
    if (!assistant::UnconfirmedOf(*change.Journal, last).empty()) return;
  }
  if (change.Gone && change.Gone()) return;
  // The marks are taken before anything is read, so whatever changes while
  // the plan is made shows at the GO.
  auto version = live_->Version();
  if (!version) return;
  const uint64_t mark = change.Cache->MoveMark();
  if (!change.Cache->Readiness().Complete) return;
  const std::string file = stage->File();
  const base::FileVersion types = TypesVersion(*stage);
  std::shared_ptr<const band::File> band;
  if (!file.empty()) {
    auto [shared, err] = stage->BandCache->Shared(file);
    if (err || !shared) return;
    band = std::move(shared);
  }
  auto made = room();
  // A room that forgets what was put back by hand writes the store first.
  if (!made || made->Forgotten) return;
  const base::Time now = made->Store->Clock().Local();
  Armed none{.Minute = now.Format("2006-01-02 15:04"),
             .Newest = newest,
             .Last = last_,
             .Version = *version,
             .File = file,
             .Band = band,
             .Types = types,
             .Mark = mark,
             .Room = EventRoom{.Setup = made->Setup}};
  const auto none_held = [&none] { return std::make_shared<Armed>(std::move(none)); };
  auto day = made->Store->Today(now.Format("2006-01-02"));
  if (!day) return;
  const Segment* next = nullptr;
  if (*day) next = NextSegment(**day, WalkSegments((*day)->Event.Segments, (*day)->Done, now.Format("15:04")));
  if (!next) {
    armed_ = none_held();
    return;
  }
  eventplan::Planner planner = made->Planner();
  planner.Segment(next->Actions);
  // A plan that writes nothing asks at its GO whether the console is there.
  const std::vector<assistant::SetRequest>& writes = planner.Plan().Changes;
  if (writes.empty() || AnyLocked(*stage, PathsOf(writes))) {
    armed_ = none_held();
    return;
  }
  // A plan that read the routing (the music lowered) is held with the
  // strips it read under, and the levels the rebalance may lower.
  std::vector<std::string> levers;
  if (planner.ReadsWide()) {
    levers = MusicLevers(made->Setup);
    if (AnyLocked(*stage, levers)) {
      armed_ = none_held();
      return;
    }
  }
  std::vector<std::string> reads = planner.Reads();
  for (const auto* remembered : {&made->Live.Ducked, &made->Live.Muted}) {
    for (const auto& [path, was] : *remembered) reads.push_back(path);
  }
  std::sort(reads.begin(), reads.end());
  reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
  armed_ = std::make_shared<Armed>(Armed{.EventID = (*day)->Event.ID,
                                         .SegmentID = next->ID,
                                         .Minute = std::move(none.Minute),
                                         .Newest = newest,
                                         .Last = last_,
                                         .Rev = (*day)->Event.Rev,
                                         .Name = next->Name,
                                         .Version = *version,
                                         .File = file,
                                         .Band = std::move(band),
                                         .Types = types,
                                         .Mark = mark,
                                         .Reads = std::move(reads),
                                         .Under = planner.ReadsUnder(),
                                         .Levers = std::move(levers),
                                         .MixTypes = planner.ReadsWide() ? stage::mixes::MixTypesSet(*stage)
                                                                         : std::nullopt,
                                         .Room = std::move(*made),
                                         .Plan = planner.Plan()});
}

bool Service::stands(const Armed& a, uint64_t* quiet) const {
  const stage::Service& stage = *parts_.Stage;
  if (stage.Assistant->Gone && stage.Assistant->Gone()) return false;
  auto version = live_->Version(quiet);
  if (!version || *version != a.Version) return false;
  if (stage.File() != a.File) return false;
  if (!a.File.empty() && stage.BandCache->Shared(a.File).first != a.Band) return false;
  if (!(TypesVersion(stage) == a.Types)) return false;
  const auto read = [&a](std::string_view path) {
    if (NamesTheSetup(path) || std::binary_search(a.Reads.begin(), a.Reads.end(), path)) return true;
    if (a.Under.empty()) return false;
    if (path.find("/in/conn/") != std::string_view::npos || path.starts_with("/fx/")) return true;
    return std::any_of(a.Under.begin(), a.Under.end(),
                       [path](const std::string& u) { return LiesUnder(path, u) && RoutingReads(path); });
  };
  if (!state::NothingReadMoved(*stage.Assistant->Cache, a.Mark, read)) return false;
  if (AnyLocked(stage, a.Levers)) return false;
  if (!a.Under.empty() && stage::mixes::MixTypesSet(stage) != a.MixTypes) return false;
  return !AnyLocked(stage, PathsOf(a.Plan.Changes));
}

bool Service::nothingMoved(const Armed& a) const {
  const stage::Service& stage = *parts_.Stage;
  auto version = live_->Version();
  if (!version || *version != a.Version) return false;
  if (stage.File() != a.File) return false;
  if (!a.File.empty() && stage.BandCache->Shared(a.File).first != a.Band) return false;
  if (!(TypesVersion(stage) == a.Types)) return false;
  if (live_->Clock().Local().Format("2006-01-02 15:04") != a.Minute) return false;
  return state::NothingReadMoved(*stage.Assistant->Cache, a.Mark, [](std::string_view) { return true; });
}

void Service::rearm(const eventplan::Setup& seen) const {
  base::MutexLock hold(mu_);
  if (armed_ && armed_->Room.Setup == seen) {
    if (armed_->SegmentID.empty() ? nothingMoved(*armed_) : stands(*armed_)) return;
  }
  arm();
}

bool Service::heldFor(const Armed& a, const GoRequest& go, uint64_t* quiet) const {
  return !a.SegmentID.empty() && a.EventID == go.EventID && a.SegmentID == go.SegmentID && a.Rev == go.Rev &&
         stands(a, quiet);
}

bool Service::sendsHeld(const GoRequest& go) const {
  base::MutexLock hold(mu_);
  return armed_ && heldFor(*armed_, go);
}

std::string Service::armedSegment() const {
  base::MutexLock hold(mu_);
  return armed_ ? armed_->SegmentID : "";
}

base::Error Service::confirmLast(const assistant::Context& ctx) const {
  if (!parts_.Stage || !parts_.Stage->Assistant) return {};
  // Asked with no earlier press too: a GO during the read again after the
  // console's return would be planned on what it held before a restart.
  if (last_ == 0) return assistant::ConfirmLast(*parts_.Stage->Assistant, ctx, {}, last_what_);
  const int64_t last[] = {last_};
  return assistant::ConfirmLast(*parts_.Stage->Assistant, ctx, last, last_what_);
}

void Service::pressed(const std::optional<assistant::Entry>& entry, std::string what) const {
  last_ = entry ? entry->ID : 0;
  last_what_ = std::move(what);
}

}  // namespace tovanel::eventplan
