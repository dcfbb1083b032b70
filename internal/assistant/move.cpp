// Channel moves, swaps, copies and reorders: every setting of a strip
// carried to another number as one batch of the audited write path, with the
// sidechain sources that named it re-pointed.

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/assistant/explain.h"
#include "internal/assistant/internal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/service.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"
#include "internal/console/convert.h"
#include "internal/state/cache.h"

namespace tovanel::assistant {

namespace {

// Plans and carries out the transfer of strip settings between numbers. Planning only reads: the
// cache tells which settings a strip has, their values are collected, and an ordered list of
// writes is built. Both planners share one order: mute the strips that change, write the settings,
// re-point sidechain sources elsewhere, and set the final mutes last. PlanMove handles one pair of
// strips and Move hands its batch to Set, while PlanReorder handles any permutation of channels
// and leaves out writes that would change nothing. The JSON functions at the end report the plans
// without the raw write lists.
constexpr std::string_view kLayersNote =
    "surface layers and user layers point at strip positions, so they aren't changed";
constexpr std::string_view kCopyNote =
    "copy leaves the source as it is: both strips now take the same input, so mute or unpatch one of them";

// The words for what a move does to the strip it empties. They have to be kept in step with the
// prune calls in PlanMove and with the opening mute, which a move never lifts from the source.
const std::vector<std::string> kPrunedWords = {
    "input and alt input unpatched",
    "name and tags (DCAs, mute groups) cleared",
    "fader to -oo and muted",
    "main assignments and sends off",
};

std::string kindWord(std::string_view kind) {
  for (const auto& k : kStripKinds) {
    if (k.Kind == kind) return std::string(k.Word);
  }
  return std::string();
}

// How a sidechain source names a strip: /ch/13 is CH.13, /aux/3 AUX.3.
std::string refText(std::string_view path) {
  // The last slash splits kind from number, and the kind loses its leading slash before it is
  // upper-cased. The result must equal the console's own text for a source exactly, since the
  // planners compare the two as strings.
  size_t last = path.rfind('/');
  if (last == std::string_view::npos) return std::string(path);
  std::string_view kind = path.substr(0, last);
  if (!kind.empty() && kind[0] == '/') kind.remove_prefix(1);
  return base::ToUpper(kind) + "." + std::string(path.substr(last + 1));
}

// Fixes the type as a 32-bit integer, so that mutes, switches and the fader floor don't go out as
// another kind of number.
osc::Value whole(int32_t n) { return n; }

bool isSidechainSource(std::string_view path) { return RE2::PartialMatch(path, SidechainSourcePattern()); }

}  // namespace

// Tells whether the section a setting belongs to has another model on the two channels. For
// "/dyn/ratio" it compares "/dyn/mdl" on both sides. PlanReorder needs this because an equal value
// held under a different model doesn't prove that the setting can be skipped.
bool remodels(const ChannelValues& from, const ChannelValues& to, std::string_view suffix) {
  size_t slash = suffix.rfind('/');
  // A top-level setting such as "/name" has its only slash at 0, so it has no section and no
  // model.
  if (slash == 0 || slash == std::string_view::npos) return false;
  std::string key = std::string(suffix.substr(0, slash)) + "/mdl";
  auto a = from.find(key);
  auto b = to.find(key);
  if (a == from.end() && b == to.end()) return false;
  // A model known on one side only counts as a difference, which errs towards writing the setting.
  if (a == from.end() || b == to.end()) return true;
  return console::DefaultText(a->second) != console::DefaultText(b->second);
}

// ---- Move ----

base::Result<MovePlan> Service::PlanMove(const Context& ctx, std::string_view from, std::string_view to,
                                         std::string_view mode_in) const {
  std::string mode = mode_in.empty() ? "move" : std::string(mode_in);
  if (mode != "move" && mode != "swap" && mode != "copy") {
    return std::unexpected(base::Errorf("mode {}: move, swap or copy", base::Quote(mode_in)));
  }
  // Holds the model for the whole call, because src and dst below are references into it.
  auto m = SharedModel()->Shared();
  auto src_r = m->Resolve(from);
  if (!src_r) return std::unexpected(src_r.error());
  auto dst_r = m->Resolve(to);
  if (!dst_r) return std::unexpected(dst_r.error());
  const Strip& src = **src_r;
  const Strip& dst = **dst_r;
  // Comparing the kinds with each other as well as with ch and aux also refuses a channel to an
  // aux, whose settings needn't correspond.
  if ((src.Kind != "ch" && src.Kind != "aux") || dst.Kind != src.Kind) {
    return std::unexpected(base::Errorf("moves are between two channels or two auxes ({} is a {}, {} a {})",
                                        src.Label, kindWord(src.Kind), dst.Label, kindWord(dst.Kind)));
  }
  if (src.Path == dst.Path) return std::unexpected(base::NewError("that's the same strip"));

  MovePlan plan;
  plan.Mode = mode;
  plan.From = fmt::format("{} ({})", src.Label, src.Path);
  plan.To = fmt::format("{} ({})", dst.Label, dst.Path);
  if (dst.InUse()) {
    plan.TargetWas = dst.Label;
    if (!dst.Source.empty()) plan.TargetWas += ", source " + dst.Source;
    // A swap loses nothing, so only a move or copy reports the levels it replaces and adds the
    // note.
    if (mode != "swap") {
      plan.Replaces = m->Explain(dst).CombinedDB;
      plan.Notes.push_back(fmt::format(
          "{} is in use: its settings are overwritten (undo brings them back); swap keeps them on {}", dst.Label,
          src.Path));
    }
  }

  // The settings each strip has, as the cache knows them: each its own, as
  // its models give them (two strips of a swap may have other dynamics or
  // EQ models, and so other parameters under them).
  auto settingsOf = [&](const Strip& s) {
    // Returns paths relative to the strip, "/mute" for example, so that the same suffix can be put
    // behind the other strip's path.
    std::vector<std::string> out;
    if (!Cache) return out;
    for (const auto& e : Cache->Query(s.Path, "", 0)) {
      if (e.Path.find('$') != std::string::npos) continue;
      out.push_back(e.Path.substr(s.Path.size()));
    }
    return out;
  };
  const std::vector<std::string> suffixes = settingsOf(src);
  if (suffixes.empty()) return std::unexpected(base::Errorf("no settings for {} in the state cache yet", src.Path));
  std::vector<std::string> dst_suffixes;
  // Only a swap writes the target's settings back. For a move or copy dst_suffixes stays empty,
  // and the loops over it below do nothing.
  if (mode == "swap") {
    dst_suffixes = settingsOf(dst);
    if (dst_suffixes.empty()) {
      return std::unexpected(base::Errorf("no settings for {} in the state cache yet", dst.Path));
    }
  }

  // Their values from the console itself.
  auto readAll = [&](const std::string& strip, const std::vector<std::string>& which,
                     std::vector<osc::Value>& out) -> base::Error {
    // Values are stored in the order of the suffixes, and later loops pair the two by index. One
    // failed read gives up the whole plan, so a strip is never carried over with a setting left
    // out.
    out.reserve(which.size());
    for (const auto& suffix : which) {
      auto v = Console->Get(ctx, strip + suffix);
      if (!v) return base::WrapMessage(fmt::format("{}{}: {}", strip, suffix, v.error().Message()), v.error());
      out.push_back(std::move(v->Raw));
    }
    return {};
  };
  std::vector<osc::Value> src_vals, dst_vals;
  if (auto err = readAll(src.Path, suffixes, src_vals)) return std::unexpected(err);
  if (auto err = readAll(dst.Path, dst_suffixes, dst_vals)) return std::unexpected(err);
  // A strip without a "/mute" entry counts as unmuted.
  osc::Value src_mute = whole(0), dst_mute = whole(0);
  for (size_t i = 0; i < suffixes.size(); ++i) {
    if (suffixes[i] == "/mute") src_mute = src_vals[i];
  }
  for (size_t i = 0; i < dst_suffixes.size(); ++i) {
    if (dst_suffixes[i] == "/mute") dst_mute = dst_vals[i];
  }

  // Everything that changes is silent before anything else is written.
  auto& batch = plan.Batch;
  // A copy leaves the source sounding, because nothing on it is written.
  batch.push_back({dst.Path + "/mute", whole(1)});
  if (mode != "copy") batch.push_back({src.Path + "/mute", whole(1)});

  // Each strip's settings onto the other; the write path puts each
  // section's model before the parameters it has.
  for (size_t i = 0; i < suffixes.size(); ++i) {
    // Mute is held back: writing it here could open the strip while its other settings are still
    // half changed.
    if (suffixes[i] != "/mute") batch.push_back({dst.Path + suffixes[i], src_vals[i]});
  }
  for (size_t i = 0; i < dst_suffixes.size(); ++i) {
    if (dst_suffixes[i] != "/mute") batch.push_back({src.Path + dst_suffixes[i], dst_vals[i]});
  }
  plan.Parameters = static_cast<int>(suffixes.size());

  // After a copy the source strip is still there, so sources that name it remain right.
  if (mode != "copy" && Cache) {
    const std::string src_ref = refText(src.Path), dst_ref = refText(dst.Path);
    const std::string src_under = src.Path + "/", dst_under = dst.Path + "/";
    auto label = labeler(m);
    for (const auto& e : Cache->Query("", "", 0)) {
      if (!isSidechainSource(e.Path)) continue;
      if (base::HasPrefix(e.Path, src_under) || base::HasPrefix(e.Path, dst_under)) continue;
      std::string text = console::DefaultText(e.Value);
      std::string next;
      // Moving /ch/13 to /ch/20 turns CH.13 into CH.20, while sources already on CH.20 stay as
      // they are. A swap also turns CH.20 into CH.13. Each entry is judged once by its old text,
      // so a swap can't turn a source back again.
      if (text == src_ref) {
        next = dst_ref;
      } else if (text == dst_ref && mode == "swap") {
        next = src_ref;
      } else {
        continue;
      }
      batch.push_back({e.Path, next});
      plan.Repointed.push_back(RefChange{.Path = e.Path, .Label = label(e.Path), .Before = text, .After = next});
    }
  }

  // Pruning comes after the copy in the batch and works on the source only; its values were read
  // earlier, so clearing them doesn't touch what the target gets.
  if (mode == "move") {
    auto prune = [&](const std::string& path, osc::Value v) {
      // Writes only to paths the cache knows, since not every strip need have each of these
      // settings.
      if (Cache && Cache->Get(path)) batch.push_back({path, std::move(v)});
    };
    prune(src.Path + "/in/conn/grp", std::string("OFF"));
    prune(src.Path + "/in/conn/altgrp", std::string("OFF"));
    prune(src.Path + "/name", std::string());
    prune(src.Path + "/tags", std::string());
    // -144 is the fader's -oo.
    prune(src.Path + "/fdr", whole(-144));
    for (const auto& suffix : suffixes) {
      if ((base::HasPrefix(suffix, "/main/") || base::HasPrefix(suffix, "/send/")) && base::HasSuffix(suffix, "/on")) {
        prune(src.Path + suffix, whole(0));
      }
    }
    plan.Pruned = kPrunedWords;
    batch.push_back({dst.Path + "/mute", src_mute});
  } else if (mode == "swap") {
    // The mutes cross over like the other settings: if only the source was muted, only the target
    // ends up muted.
    batch.push_back({dst.Path + "/mute", src_mute});
    batch.push_back({src.Path + "/mute", dst_mute});
  } else {
    batch.push_back({dst.Path + "/mute", src_mute});
    plan.Notes.emplace_back(kCopyNote);
  }
  plan.Notes.emplace_back(kLayersNote);
  // Counts every write, mutes included. Copying a strip of 200 settings, "/mute" among them, gives
  // 200 parameters but 201 changes: one opening mute, 199 settings and one closing mute.
  plan.Changes = static_cast<int>(batch.size());
  return plan;
}

// Plans and writes in one call. If planning fails the returned plan is empty; if the write fails
// the full plan comes back beside the error, with no applied entry.
std::pair<MovePlan, base::Error> Service::Move(const Context& ctx, std::string_view from, std::string_view to,
                                               std::string_view mode, std::string_view reason) const {
  auto plan = PlanMove(ctx, from, to, mode);
  if (!plan) return {MovePlan{}, plan.error()};
  // A blank reason is replaced by a sentence made from the plan, so the write still says what it
  // was for.
  std::string why = base::TrimSpace(reason).empty() ? fmt::format("{} {} to {}", plan->Mode, plan->From, plan->To)
                                                    : std::string(reason);
  auto done = Set(ctx, why, plan->Batch);
  if (!done) return {std::move(*plan), done.error()};
  // The warning is taken first, because the next line moves the entry out of the result it is read
  // from.
  plan->Warning = WarningOf(*done);
  plan->Applied = std::move(done->Entry);
  return {std::move(*plan), base::Error{}};
}

// ---- Reorder ----

base::Result<ReorderPlan> Service::PlanReorder(const Context& ctx,
                                               const std::map<std::string, std::string>& moves) const {
  ReorderPlan plan;
  // Nothing to move is an empty plan and no error.
  if (moves.empty()) return plan;
  for (const auto& [from, to] : moves) {
    if (!RE2::FullMatch(from, ChannelStripPattern()) || !RE2::FullMatch(to, ChannelStripPattern())) {
      return std::unexpected(base::Errorf("only channels can be reordered ({} to {})", from, to));
    }
  }
  std::vector<std::string> olds, news;
  for (const auto& [from, to] : moves) {
    olds.push_back(from);
    news.push_back(to);
  }
  std::sort(news.begin(), news.end());  // olds come sorted from the map
  // Equal sorted lists mean the moves are a permutation. 1 to 2, 2 to 3 and 3 to 1 passes; 1 to 2
  // and 2 to 2 fails, as it would fill channel 2 twice and leave channel 1 without settings.
  if (olds != news) {
    return std::unexpected(
        base::NewError("a reorder swaps channels among themselves: each channel it fills must be one it empties"));
  }

  // Every moved channel as it is before anything changes. Numbers come from
  // the cache; texts and whole numbers are read afresh, in their own type.
  std::map<std::string, ChannelValues, std::less<>> snap;
  // All channels are captured before any write is planned, because in a cycle each one is both
  // source and target.
  for (const auto& ch : olds) {
    ChannelValues& vals = snap[ch];
    const std::string under = ch + "/";
    if (Cache) {
      for (const auto& e : Cache->Query(ch, "", 0)) {
        // The slash at the end of the prefix keeps /ch/1 from taking in the settings of /ch/13.
        if (e.Path.find('$') != std::string::npos || !base::HasPrefix(e.Path, under)) continue;
        std::string suffix = e.Path.substr(ch.size());
        if (std::holds_alternative<double>(e.Value)) {
          vals.emplace(std::move(suffix), e.Value);
          continue;
        }
        if (auto v = Console->Get(ctx, e.Path)) vals.emplace(std::move(suffix), std::move(v->Raw));
      }
    }
    if (vals.empty()) {
      return std::unexpected(base::Errorf("Tovanel hasn't read channel {} from the console yet: try again in a moment",
                                          ch.substr(std::string_view("/ch/").size())));
    }
  }

  std::map<std::string, std::string, std::less<>> refs;
  // Maps each old name to its new one, and each source is looked up once by its old text. With 1
  // to 2 and 2 to 3, CH.1 becomes CH.2 and doesn't run on to CH.3.
  for (const auto& [from, to] : moves) refs[refText(from)] = refText(to);

  for (const auto& ch : olds) plan.Changes.push_back({ch + "/mute", whole(1)});
  // Remembers where the opening mutes end, so they can be left out of Writes.
  const size_t mutes = plan.Changes.size();

  for (const auto& [from, to] : moves) {
    // A channel that stays in place needs no settings written; it only gets the opening and
    // closing mute.
    if (from == to) continue;
    const ChannelValues& old_vals = snap.at(from);
    const ChannelValues& new_vals = snap.at(to);
    for (const auto& [suffix, raw] : old_vals) {
      if (suffix == "/mute") continue;
      osc::Value value = raw;
      if (isSidechainSource(suffix)) {
        // Re-pointing comes before the comparison below, which has to see the value the target
        // should end up with.
        if (auto it = refs.find(console::DefaultText(value)); it != refs.end()) value = it->second;
      }
      // Skips a setting only if the target already holds this value under the same model. A
      // setting the target lacks is written.
      if (auto there = new_vals.find(suffix);
          there != new_vals.end() && SameRaw(there->second, value) && !remodels(old_vals, new_vals, suffix)) {
        continue;
      }
      plan.Changes.push_back({to + suffix, std::move(value)});
    }
  }
  // Counts real changes only; the re-pointed sources below add to it, the closing mutes don't.
  plan.Writes = static_cast<int>(plan.Changes.size() - mutes);

  if (Cache) {
    auto label = labeler(SharedModel()->Shared());
    for (const auto& e : Cache->Query("", "", 0)) {
      if (!isSidechainSource(e.Path)) continue;
      // Sources inside the moved channels were re-pointed with their settings above, so doing them
      // again here would write them twice.
      bool moved = std::any_of(olds.begin(), olds.end(), [&](const std::string& ch) {
        return e.Path.size() > ch.size() && base::HasPrefix(e.Path, ch) && e.Path[ch.size()] == '/';
      });
      if (moved) continue;
      std::string text = console::DefaultText(e.Value);
      auto it = refs.find(text);
      // A channel that keeps its number maps to itself, so sources naming it need no write.
      if (it == refs.end() || it->second == text) continue;
      plan.Changes.push_back({e.Path, it->second});
      plan.Repointed.push_back(RefChange{.Path = e.Path, .Label = label(e.Path), .Before = text, .After = it->second});
      ++plan.Writes;
    }
  }

  // Each target takes the mute its new occupant had, and one without a known mute is opened. This
  // runs for unmoved channels too, since they were muted at the start.
  for (const auto& [from, to] : moves) {
    const ChannelValues& old_vals = snap.at(from);
    auto mute = old_vals.find("/mute");
    plan.Changes.push_back({to + "/mute", mute != old_vals.end() ? mute->second : whole(0)});
  }
  return plan;
}

// ---- JSON ----

void to_json(base::Json& j, const RefChange& r) {
  j = base::Json::object();
  j["path"] = r.Path;
  if (!r.Label.empty()) j["label"] = r.Label;
  j["before"] = r.Before;
  j["after"] = r.After;
}

// Empty parts are left out, so a reader must take a missing key as "none"; mode, from, to,
// parameters and changes are present in every plan.
void to_json(base::Json& j, const MovePlan& p) {
  j = base::Json::object();
  j["mode"] = p.Mode;
  j["from"] = p.From;
  j["to"] = p.To;
  j["parameters"] = p.Parameters;
  if (!p.TargetWas.empty()) j["target_was"] = p.TargetWas;
  if (!p.Replaces.empty()) {
    base::Json levels = base::Json::object();
    for (const auto& [k, v] : p.Replaces) levels[k] = v;
    j["replaces_levels"] = std::move(levels);
  }
  if (!p.Pruned.empty()) j["pruned"] = p.Pruned;
  if (!p.Repointed.empty()) {
    base::Json list = base::Json::array();
    for (const auto& r : p.Repointed) list.push_back(r);
    j["repointed"] = std::move(list);
  }
  if (!p.Notes.empty()) j["notes"] = p.Notes;
  j["changes"] = p.Changes;
  if (p.Applied) {
    // The entry is encoded as text and parsed again so that it nests as an object and not as a
    // quoted string. If it doesn't parse, the key is left out.
    if (auto e = base::ParseJSON(EncodeEntry(*p.Applied))) j["applied"] = std::move(*e);
  }
  if (!p.Warning.empty()) j["warning"] = p.Warning;
}

void to_json(base::Json& j, const ReorderPlan& p) {
  j = base::Json::object();
  // Written even when it is 0, which tells a reader that the order is already as asked.
  j["writes"] = p.Writes;
  if (!p.Repointed.empty()) {
    base::Json list = base::Json::array();
    for (const auto& r : p.Repointed) list.push_back(r);
    j["repointed"] = std::move(list);
  }
}

}  // namespace tovanel::assistant
