// What entering one scene takes, against what the console holds now: the
// mute writes of the show's mics, the mics left alone on locked strips, the
// pack hand-overs due before it, the clashes in it, the cue, and why a mic
// about to be heard would still stay quiet. Computed afresh on every call
// from the few values it reads in the live cache, never stored.

#include <nlohmann/json.hpp>

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/service.h"
#include "internal/state/cache.h"
#include "internal/assistant/values.h"
#include "internal/stage/goplan/cuemacros.h"
#include "internal/stage/service.h"
#include "internal/theater/live.h"
#include "internal/theater/micplan.h"
#include "internal/theater/scene.h"

namespace tovanel::theater {

namespace {

// The DCAs (D) and mute groups (M) a strip's tags put it in.
const RE2& muteTagRe() {
  static const RE2 kTag(R"(#([DM])(\d+))");
  return kTag;
}

std::string labelOf(const Want& want) {
  if (want.Actor.empty()) return want.Mic.Label;
  return fmt::format("{} (on {}'s mic)", want.Actor, want.Mic.Label);
}

// What a scene's plan reads, straight from the live cache, path by path:
// each mic's mute and tags, and the mutes and names of the DCAs and mute
// groups its tags name. A step must not wait for the model of the whole
// console to be built before its writes go out.
assistant::Values sceneValues(const state::Cache& cache, const std::vector<Want>& wants,
                              std::vector<std::string>* reads) {
  assistant::Values out;
  auto add = [&](const std::string& path) {
    if (reads) reads->push_back(path);
    if (auto v = cache.Get(path)) out.Set(path, stage::ModelValue(v->Value));
  };
  for (const Want& want : wants) {
    add(want.Mic.Path + "/mute");
    const std::string tags = want.Mic.Path + "/tags";
    add(tags);
    const std::string named = out.Str(tags);
    // Most strips carry no group tags: no pattern match for them.
    if (named.find('#') == std::string::npos) continue;
    re2::StringPiece rest(named);
    std::string kind;
    std::string digits;
    while (RE2::FindAndConsume(&rest, muteTagRe(), &kind, &digits)) {
      if (kind == "D") {
        add("/dca/" + digits + "/mute");
        add("/dca/" + digits + "/name");
      } else {
        add("/mgrp/" + digits + "/mute");
      }
    }
  }
  return out;
}

}  // namespace

void to_json(base::Json& j, const ScenePlan& v) {
  j = base::Json::object();
  j["scene"] = v.Scene;
  j["index"] = v.Index;
  j["words"] = v.Words;
  j["live"] = v.Live;
  j["open"] = v.Open;
  j["close"] = v.Close;
  base::Json changes = base::Json::array();
  for (const assistant::SetRequest& s : v.Changes) changes.push_back(s);
  j["changes"] = std::move(changes);
  if (!v.Skipped.empty()) j["skipped"] = v.Skipped;
  if (!v.Warnings.empty()) j["warnings"] = v.Warnings;
  if (!v.Cue.empty()) j["cue"] = v.Cue;
  if (!v.Swaps.empty()) j["swaps"] = v.Swaps;
}

std::vector<std::string> Silenced(const assistant::Values& values, std::string_view strip, std::string_view label) {
  std::vector<std::string> out;
  const std::string tags = values.Str(std::string(strip) + "/tags");
  if (tags.find('#') == std::string::npos) return out;
  re2::StringPiece rest(tags);
  std::string kind;
  std::string digits;
  while (RE2::FindAndConsume(&rest, muteTagRe(), &kind, &digits)) {
    // Digits past any group the console has can't be muted; skip them.
    if (digits.size() > 4) continue;
    const int n = std::stoi(digits);
    if (kind == "D") {
      auto muted = values.Num(fmt::format("/dca/{}/mute", n));
      if (!muted || *muted == 0) continue;
      std::string name = values.Str(fmt::format("/dca/{}/name", n));
      if (name.empty()) name = std::to_string(n);
      out.push_back(fmt::format("DCA {} is muted, so {} stays quiet", name, label));
    } else {
      auto on = values.Num(fmt::format("/mgrp/{}/mute", n));
      if (!on || *on == 0) continue;
      out.push_back(fmt::format("Mute group {} is on, so {} stays quiet", n, label));
    }
  }
  return out;
}

ScenePlan Live::planWrites(const theater::Cast& cast, const theater::Scene& scene, int64_t index,
                           std::vector<std::string>* reads) const {
  auto [wants, missing] = PlanScene(scene, cast.Mics);
  const state::Cache* cache = parts_.Stage->Assistant->Cache.get();
  const assistant::Values values = cache ? sceneValues(*cache, wants, reads) : assistant::Values{};
  ScenePlan plan{.Scene = scene, .Index = index, .Skipped = std::move(missing)};

  for (const Want& want : wants) {
    const std::string label = labelOf(want);
    if (want.Open) plan.Live.push_back(label);
    const std::string path = want.Mic.Path + "/mute";
    const int32_t wanted = want.Open ? 0 : 1;
    // A mute not read yet counts as different: it is written.
    if (auto now = values.Num(path); now && *now == wanted) {
      if (want.Open) {
        for (std::string& s : Silenced(values, want.Mic.Path, label)) plan.Warnings.push_back(std::move(s));
      }
      continue;
    }
    if (std::string why = parts_.Stage->LockedWhy(path); !why.empty()) {
      plan.Skipped.push_back(fmt::format("{} is locked, so it's left as it is ({})", label, why));
      continue;
    }
    plan.Changes.push_back({.Path = path, .Value = wanted});
    if (want.Open) {
      plan.Open.push_back(label);
      for (std::string& s : Silenced(values, want.Mic.Path, label)) plan.Warnings.push_back(std::move(s));
    } else {
      plan.Close.push_back(label);
    }
  }
  if (!scene.Cue.empty()) plan.Cue = stage::goplan::GoCueName(parts_.Macros, scene.Cue);
  return plan;
}

void Live::planWords(ScenePlan& plan, const std::vector<theater::Scene>& scenes, const theater::Cast& cast) {
  plan.Words = Words(plan.Open, plan.Close);
  int64_t at = -1;
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (scenes[i].ID == plan.Scene.ID) {
      at = static_cast<int64_t>(i);
      break;
    }
  }
  const MicPlan packs = PlanMicsAt(scenes, cast, at);
  for (const Swap& s : packs.Swaps) plan.Swaps.push_back(s.Words);
  for (const Clash& k : packs.Clashes) plan.Warnings.push_back(k.Words);
  if (!plan.Scene.Cue.empty() && plan.Cue.empty()) {
    plan.Warnings.emplace_back("Its cue isn't there any more: choose another one for this scene");
  }
}

ScenePlan Live::planScene(const Show& show, const theater::Cast& cast, const theater::Scene& scene) const {
  ScenePlan plan = planWrites(cast, scene, show.Index(scene.ID));
  planWords(plan, show.Scenes, cast);
  return plan;
}

base::Result<ScenePlan> Live::Plan(std::string_view scene_id) const {
  auto show = followed();
  if (!show) return std::unexpected(show.error());
  const int at = show->Index(scene_id);
  if (scene_id.empty()) return std::unexpected(ErrSceneUnsaid);
  if (at < 0) return std::unexpected(ErrSceneGone);
  // A band file that doesn't load plans no mics; the view says why.
  Casting cast = castShared(show->Cast);
  return planScene(*show, *cast.Cast, show->Scenes[static_cast<size_t>(at)]);
}

}  // namespace tovanel::theater
