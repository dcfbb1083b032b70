/*
 * Decides which console bus carries each of a band's needs. consoleBusesPick gathers the needs
 * from the band file, sorts buses 1 to 16 into named and free, and then places tracks, click,
 * boost and routing buses in that order, each placement changing what is left for the next.
 * consoleBuses and playbackBuses run it without a pick and claim nothing, while setupBuses passes
 * one that claims through Service::PickBus. mainsOn is separate and reads console values directly.
 */
#include "internal/stage/mixes/busneeds.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/service.h"

namespace tovanel::stage::mixes {

BusNeeds consoleBusesPick(const assistant::Model& model, const band::File& file, const BusPick& pick) {
  BusNeeds out;
  auto ask = [&](const band::Source& s) {
    if (s.Kind != "playback" || s.Channel < 1 || s.Channel > 40) return;
    // Tested first, so an in-ears-only source counts as click whatever buses it lists. Several
    // sources of one sort still make a single need.
    if (s.InEarsOnly()) {
      out.Click = PlaybackBus{.Name = "CLICK.CUE", .House = false};
    } else if (std::any_of(s.Buses.begin(), s.Buses.end(),
                           [](const std::string& b) { return base::EqualFoldUnicode(b, "TRACKS"); })) {
      out.Tracks = PlaybackBus{.Name = "TRACKS", .House = true};
    }
  };
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) ask(s);
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) ask(s);
  }
  if (std::string boost = file.BoostBus(); !boost.empty()) out.Boost = PlaybackBus{.Name = boost, .House = true};
  if (file.Mix) {
    for (const band::Bus& b : file.Mix->Buses) {
      RoutingBus r;
      r.Name = b.Name;
      r.House = b.House;
      r.Def = b;
      out.Routing.push_back(std::move(r));
    }
  }

  std::map<std::string, std::string> named;  // lower-case name to bus path
  std::vector<std::string> free;
  for (int n = 1; n <= 16; ++n) {
    const std::string path = fmt::format("/bus/{}", n);
    const assistant::Strip* s = model.StripAt(path);
    if (!s) continue;
    if (!s->Name.empty()) {
      // emplace keeps the first entry: if buses 3 and 9 share a name, bus 3 carries the need.
      named.emplace(base::ToLowerUnicode(s->Name), path);
    } else if (model.Feeders(path).empty()) {
      // Ascending order, so the front is the lowest free bus. An unnamed bus that is being fed
      // lands in neither list.
      free.push_back(path);
    }
  }
  auto place = [&](PlaybackBus& need) {
    const std::string key = base::ToLowerUnicode(need.Name);
    if (auto it = named.find(key); it != named.end()) {
      need.Path = it->second;
      return;
    }
    if (free.empty()) return;
    std::string choice = free.front();
    if (pick) {
      auto [picked, notes] = pick(free, need.Name);
      choice = std::move(picked);
      for (std::string& n : notes) {
        // A claimed bus stays in the free list and is offered again for later needs, so the same
        // note can come back several times.
        if (std::find(out.Skipped.begin(), out.Skipped.end(), n) == out.Skipped.end()) out.Skipped.push_back(n);
      }
    }
    // An empty pick is final: the need keeps an empty path rather than falling back to the lowest
    // free bus.
    if (choice.empty()) return;
    need.Path = choice;
    need.New = true;
    std::erase(free, choice);
    // A later need of the same name now finds this bus as a named one and shares it, with New left
    // false.
    named.emplace(key, choice);
  };
  if (out.Tracks) place(*out.Tracks);
  if (out.Click) place(*out.Click);
  if (out.Boost) place(*out.Boost);
  for (RoutingBus& r : out.Routing) place(r);
  return out;
}

BusNeeds consoleBuses(const assistant::Model& model, const band::File& file) {
  return consoleBusesPick(model, file, nullptr);
}

std::pair<std::optional<PlaybackBus>, std::optional<PlaybackBus>> playbackBuses(const assistant::Model& model,
                                                                                const band::File& file) {
  BusNeeds n = consoleBuses(model, file);
  return {std::move(n.Tracks), std::move(n.Click)};
}

BusNeeds setupBuses(Service& svc, const assistant::Model& model, const band::File& file) {
  return consoleBusesPick(model, file, [&](const std::vector<std::string>& free, std::string_view name) {
    // The words double as the claim's purpose, so running the set-up again renews the same claims
    // as long as those buses are still free.
    Service::Picked p = svc.PickBus(model, free, "setup", busWords(name));
    return std::pair{std::move(p.Path), std::move(p.Notes)};
  });
}

std::string busWords(std::string_view name) {
  if (base::EqualFoldUnicode(name, "TRACKS")) return "Tracks";
  if (base::EqualFoldUnicode(name, "CLICK.CUE")) return "Click and cues";
  return std::string(name);
}

std::vector<int> mainsOn(const assistant::Values& values, std::string_view strip) {
  std::vector<int> out;
  for (int n = 1; n <= 4; ++n) {
    // A switch with no value counts as off.
    auto v = values.Num(fmt::format("{}/main/{}/on", strip, n));
    if (v && *v != 0) out.push_back(n);
  }
  return out;
}

}  // namespace tovanel::stage::mixes
