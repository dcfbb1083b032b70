// Finishing a plan: the after-model, the kept writes, the mute lines and
// the levels in words.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/levels/levels_internal.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage::goplan {

void to_json(base::Json& j, const GoPlan& v) {
  j = base::Json::object();
  j["words"] = v.Words;
  j["lines"] = v.Lines;
  base::Json changes = base::Json::array();
  for (const auto& c : v.Changes) changes.push_back(c);
  j["changes"] = std::move(changes);
  j["levels"] = v.Levels;
  if (!v.Monitors.empty()) j["monitors"] = v.Monitors;
  if (!v.Skipped.empty()) j["skipped"] = v.Skipped;
  if (!v.Rooms.empty()) j["rooms"] = v.Rooms;
  if (v.OpenPanel) j["open_panel"] = true;
  if (v.Shutdown) j["shutdown"] = true;
  if (!v.Cues.empty()) j["cues"] = v.Cues;
  if (!v.Lead.empty()) j["lead"] = v.Lead;
  if (!v.LeadNote.empty()) j["lead_note"] = v.LeadNote;
  if (!v.House.empty()) j["house"] = v.House;
  if (v.Track != 0) j["track"] = v.Track;
  if (v.Backup) j["backup"] = true;
}

namespace {

// A wanted mute as a number: switches as 1 and 0, other kinds as 0.
double muteNumber(const osc::Value& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<int32_t>(&v)) return *i;
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* f = std::get_if<float>(&v)) return *f;
  if (auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

// The strip a mute line names: a mix (a bus, main or matrix) as the rooms
// are named; a channel, aux or DCA as the change words name it, by its own
// label (the console's name, else its socket's), else its place
// ("Channel 5").
std::string lineName(const assistant::Strip& s) {
  if (s.Kind == "bus" || s.Kind == "main" || s.Kind == "mtx") return RoomName(s);
  std::string bare;
  for (char c : s.Label) {
    if (c != ' ') bare += c;
  }
  if (!bare.empty() && !base::EqualFold(bare, s.Kind + std::to_string(s.Num))) return s.Label;
  const std::string_view kind = assistant::KindName(s.Kind);
  return UpperFirst(fmt::format("{} {}", kind.empty() ? std::string_view(s.Kind) : kind, s.Num));
}

}  // namespace

std::string outputState(const assistant::Strip& strip) {
  if (strip.Muted) return "muted";
  if (strip.Fader <= levels::kSilentDB) return "on, fader all the way down";
  return "on at " + levels::fmtRoomDB(levels::tenth(strip.Fader));
}

std::vector<levels::LevelChange> outputLevels(const assistant::Model& before, const assistant::Model& after,
                                      const std::vector<std::string>& outputs) {
  std::vector<levels::LevelChange> out;
  for (const std::string& path : outputs) {
    const assistant::Strip* b = before.StripAt(path);
    const assistant::Strip* a = after.StripAt(path);
    if (!b || !a) continue;
    if (b->Muted == a->Muted && std::fabs(b->Fader - a->Fader) < 0.05) continue;
    out.push_back({.What = RoomName(*b), .Before = outputState(*b), .After = outputState(*a)});
  }
  return out;
}

namespace {

// The kept requests and the lock sentences once each.
void keepUnlocked(const Service& svc, GoPlan& plan, const levels::Planner& p) {
  Service::Unlocked kept = svc.SkipLocked(p.requests());
  if (!kept.Notes.empty()) {
    std::vector<std::string> all = std::move(plan.Skipped);
    all.insert(all.end(), kept.Notes.begin(), kept.Notes.end());
    plan.Skipped.clear();
    for (std::string& note : all) {
      if (std::find(plan.Skipped.begin(), plan.Skipped.end(), note) == plan.Skipped.end()) {
        plan.Skipped.push_back(std::move(note));
      }
    }
  }
  plan.Changes = std::move(kept.Changes);
}

// A line per mute that changes, then the outputs' and the channels' levels.
void words(GoPlan& plan, const std::vector<assistant::SetRequest>& changes, const levels::Planner& p,
           const std::vector<std::string>& outputs, const std::vector<std::string>& channels) {
  const assistant::Model& before = *p.m;
  const assistant::Model after = p.model();
  plan.Lines.clear();
  for (const assistant::SetRequest& c : changes) {
    std::string_view path = c.Path;
    if (!path.ends_with("/mute")) continue;
    path.remove_suffix(5);
    const assistant::Strip* s = before.StripAt(path);
    if (!s) continue;
    plan.Lines.push_back(lineName(*s) + (muteNumber(c.Value) == 0 ? " unmuted" : " muted"));
  }
  plan.Levels = outputLevels(before, after, outputs);
  for (const std::string& ch : channels) {
    for (levels::LevelChange& l : levels::channelLevels(before, after, ch)) plan.Levels.push_back(std::move(l));
  }
}

}  // namespace

void finish(const Service& svc, GoPlan& plan, const levels::Planner& p, const std::vector<std::string>& outputs,
            const std::vector<std::string>& channels) {
  keepUnlocked(svc, plan, p);
  words(plan, plan.Changes, p, outputs, channels);
}

void finishLater(const Service& svc, GoPlan& plan, const levels::Planner& p, std::shared_ptr<const assistant::Model> model,
                 std::vector<std::string> outputs, std::vector<std::string> channels) {
  keepUnlocked(svc, plan, p);
  // The plan's own changes: a macro's merged into them later has no lines.
  // model keeps alive the console the planner's copy reads.
  plan.Later = [changes = plan.Changes, p, model = std::move(model), outputs = std::move(outputs),
                channels = std::move(channels)](GoPlan& plan) { words(plan, changes, p, outputs, channels); };
}

void WordsNow(GoPlan& plan) {
  if (!plan.Later) return;
  const std::function<void(GoPlan&)> later = std::move(plan.Later);
  plan.Later = nullptr;
  later(plan);
}

}  // namespace tovanel::stage::goplan
