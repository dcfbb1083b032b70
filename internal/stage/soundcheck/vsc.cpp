/*
 * Plans and applies the console changes that record a band's live inputs to the SD card and play
 * them back through the same channels. VirtualSoundcheck reads the band file and the console
 * values, gives each usable channel card tracks through TrackCounter, and gathers only the
 * differing settings through Setter. ApplyVirtualSoundcheck builds the plan afresh and sends it
 * only if it still fits the count and token the caller passes. SetInputs then flips the console
 * between live inputs and card playback, a switch the planner reads but doesn't add to its
 * changes.
 */
#include "internal/stage/soundcheck/vsc.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <map>

#include "internal/assistant/modelmemo.h"
#include "internal/stage/errors.h"
#include "internal/stage/service.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage::soundcheck {

namespace {

// A whole decimal number and nothing else.
std::optional<int64_t> decimal(std::string_view s) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Stopping short of the end means trailing characters, so "12a" is refused, as are "+3", " 3"
  // and numbers too big for 64 bits. A leading minus is accepted.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return n;
}

// Adds the change unless the console holds the value already: a text when
// the console's value is that text, a number when it reads as that number.
struct Setter {
  // Both members are references: the values and the list have to outlive the Setter, and additions
  // land directly in the caller's list.
  const assistant::Values& values;
  std::vector<assistant::SetRequest>& out;

  void Text(const std::string& path, const std::string& want) {
    const assistant::Value* v = values.Find(path);
    if (v && std::holds_alternative<std::string>(*v) && std::get<std::string>(*v) == want) return;
    out.push_back({path, osc::Value(want)});
  }
  void Number(const std::string& path, double want) {
    // The comparison is exact, without a margin. That suits the whole numbers passed here, such as
    // input and track numbers.
    if (auto n = values.Num(path); n && *n == want) return;
    out.push_back({path, osc::Value(want)});
  }
};

struct Recorded {
  std::string Source{};
  std::string Player{};
};

}  // namespace

// Hands out the next card track, or the first of two for stereo. Stereo pairs start on an odd
// track, so an even one is set aside in Spare for a later mono channel; 0 means none. With Next at
// 2, a stereo channel gets 3 and 4, and the next mono gets 2. One spare is enough: mono takes it
// before advancing Next, so Next can't turn even while a spare is waiting.
std::optional<int64_t> TrackCounter::Take(bool stereo) {
  if (!stereo && Spare > 0) {
    const int64_t t = Spare;
    Spare = 0;
    return t;
  }
  int64_t first = Next;
  int64_t spare = Spare;
  if (stereo && first % 2 == 0) {
    spare = first;
    ++first;
  }
  const int64_t width = stereo ? 2 : 1;
  // Nothing has been stored yet, so a refused pair leaves the counter as it was. If only track 32
  // is left, stereo fails but a later mono channel can still have it.
  if (first + width - 1 > kCardTracks) return std::nullopt;
  Spare = spare;
  Next = first + width;
  return first;
}

base::Result<VSCPlan> VirtualSoundcheck(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values& values = *memo->Model().Values;
  if (values.Str("/cards/$type") != "WLIVE") return std::unexpected(ErrNoVSCCard);

  VSCPlan plan;
  plan.Alt = values.On("/io/altsw");
  // Ordered by channel number, which makes the track layout the same on each run and keeps the
  // token stable. When several sources name one channel, the first in the file supplies the names.
  std::map<int64_t, Recorded> channels;
  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& s : m.Sources) {
      if (s.Channel < 1 || s.Channel > 40) continue;
      channels.try_emplace(s.Channel, Recorded{s.Name, m.Name});
    }
  }

  std::vector<assistant::SetRequest> changes;
  Setter set{values, changes};
  TrackCounter tracks;
  for (const auto& [ch, rec] : channels) {
    const std::string path = fmt::format("/ch/{}", ch);
    const std::string group = values.Str(path + "/in/conn/grp");
    std::string name = values.Str(path + "/name");
    if (name.empty()) name = rec.Source;
    if (group.empty() || group == "OFF" || group == "CRD") {
      plan.Warnings.push_back(fmt::format("Ch {} {} isn't patched to a live input: left out.", ch, name));
      continue;
    }
    int64_t input = 0;
    if (auto n = decimal(values.Str(path + "/in/conn/in"))) {
      // The input number may be held as text or as a number. The finite and size checks come
      // before the cast because converting a double outside the int64 range is undefined.
      input = *n;
    } else if (auto v = values.Num(path + "/in/conn/in"); v && std::isfinite(*v) && std::fabs(*v) < 1e15) {
      input = static_cast<int64_t>(*v);
    }
    const bool stereo = values.Str(fmt::format("/io/in/{}/{}/mode", group, input)) == "ST";
    const auto first = tracks.Take(stereo);
    if (!first) {
      plan.Warnings.push_back(
          fmt::format("Ch {} {}: SD card 1 records 32 tracks and they're used: left out.", ch, name));
      // Goes on to the next channel rather than ending the loop, since a mono channel may still
      // fit where a stereo pair didn't.
      continue;
    }
    plan.Tracks.push_back(VSCTrack{.Track = *first,
                                   .Stereo = stereo,
                                   .Channel = ch,
                                   .Name = name,
                                   .Player = rec.Player,
                                   .Input = fmt::format("{}.{}", group, input)});
    // A stereo source fills two neighbouring tracks from two neighbouring inputs: input 5 on first
    // track 3 sends 5 to track 3 and 6 to track 4.
    for (int64_t t = *first; t < *first + (stereo ? 2 : 1); ++t) {
      const std::string out = fmt::format("/io/out/CRD/{}", t);
      set.Text(out + "/grp", group);
      set.Number(out + "/in", static_cast<double>(input + (t - *first)));
    }
    const std::string card = fmt::format("/io/in/CRD/{}", *first);
    set.Text(card + "/mode", stereo ? "ST" : "M");
    if (!name.empty()) set.Text(card + "/name", firstRunes(name, 16));
    // The card becomes the channel's alternate source while the live patch in grp and in stays as
    // it is, so switching back needs no repatching.
    set.Text(path + "/in/conn/altgrp", "CRD");
    set.Number(path + "/in/conn/altin", static_cast<double>(*first));
    set.Number(path + "/in/set/srcauto", 1);
  }
  if (plan.Tracks.empty()) return std::unexpected(base::NewError("the band has no channels patched to live inputs"));

  // The highest track reached, counting an unfilled spare. The track setting is raised but never
  // lowered: 10 used tracks need "16", while a card already at 32 stays there. Text that isn't a
  // number counts as 0 and is replaced.
  const int64_t used = tracks.Next - 1;
  const std::string size = used <= 8 ? "8" : used <= 16 ? "16" : "32";
  const std::string now = values.Str("/cards/wlive/1/cfg/rectracks");
  if (decimal(now).value_or(0) < used) {
    set.Text("/cards/wlive/1/cfg/rectracks", size);
    plan.RecTrack = size;
  } else {
    plan.RecTrack = now;
  }
  set.Text("/cards/wlive/auto_play", "ALT");
  set.Text("/cards/wlive/auto_rec", "MAIN");
  set.Text("/cards/wlive/auto_stop", "MAIN");

  if (values.Str("/cards/wlive/sdlink") == "PAR") {
    plan.Warnings.push_back(
        "The SD cards are linked (parallel): both record the same tracks. That's fine for a backup; house music on "
        "card 2 needs them independent.");
  }
  if (plan.Alt) {
    plan.Warnings.push_back(
        "The console is on the alt inputs now (playback): the band's live inputs aren't reaching the channels.");
  }
  // Has to come before Ready and Token, which describe the changes left after the locked ones are
  // taken out. A plan whose remaining changes are all locked therefore counts as ready, with the
  // notes added to its warnings.
  Service::Unlocked kept = svc.SkipLocked(changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings.insert(plan.Warnings.end(), kept.Notes.begin(), kept.Notes.end());
  plan.Ready = plan.Changes.empty();
  plan.Token = PlanToken(plan.Changes);
  return plan;
}

// The plan comes back even when expect and token don't fit or applying fails, so the caller can
// show the current state beside the error. With nothing to change there is neither an error nor a
// record.
std::tuple<std::optional<VSCPlan>, std::optional<assistant::Recorded>, base::Error> ApplyVirtualSoundcheck(
    const Service& svc, const assistant::Context& ctx, std::optional<int64_t> expect, std::string_view token) {
  auto plan = VirtualSoundcheck(svc);
  if (!plan) return {std::nullopt, std::nullopt, plan.error()};
  if (auto err = sameReview(plan->Changes, expect, token)) return {std::move(*plan), std::nullopt, err};
  if (plan->Changes.empty()) return {std::move(*plan), std::nullopt, base::Error{}};
  auto applied = svc.Apply(ctx, "virtual soundcheck", plan->Changes);
  if (!applied) return {std::move(*plan), std::nullopt, applied.error()};
  return {std::move(*plan), std::move(*applied), base::Error{}};
}

base::Result<assistant::Recorded> SetInputs(const Service& svc, const assistant::Context& ctx, bool alt) {
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  if (memo->Model().Values->Str("/cards/$type") != "WLIVE") return std::unexpected(ErrNoVSCCard);
  return svc.Apply(ctx, alt ? "playback from the card" : "live inputs", {{"/io/altsw", osc::Value(alt ? 1.0 : 0.0)}});
}

void to_json(base::Json& j, const VSCTrack& v) {
  j = base::Json::object();
  j["track"] = v.Track;
  // Written only when true, so a reader has to take a missing "stereo" as mono.
  if (v.Stereo) j["stereo"] = true;
  j["channel"] = v.Channel;
  j["name"] = v.Name;
  j["player"] = v.Player;
  j["input"] = v.Input;
}

void to_json(base::Json& j, const VSCPlan& v) {
  j = base::Json::object();
  j["tracks"] = base::Json::array();
  for (const VSCTrack& t : v.Tracks) j["tracks"].push_back(t);
  // Set to an array first, because without an element to push the key would otherwise be missing
  // instead of an empty list.
  j["changes"] = base::Json::array();
  for (const assistant::SetRequest& c : v.Changes) j["changes"].push_back(c);
  j["warnings"] = v.Warnings;
  j["alt"] = v.Alt;
  j["ready"] = v.Ready;
  j["rectracks"] = v.RecTrack;
  j["token"] = v.Token;
}

}  // namespace tovanel::stage::soundcheck
