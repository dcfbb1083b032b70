// The stage boxes and StageConnect devices of a first connect, exactly as
// the console reports them: no band file and no plan are held against them.

#include <algorithm>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/roster/discover.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

bool KnownModel(std::string_view model) {
  static constexpr std::string_view kKnown[] = {"SD16", "SD8", "S16", "S32", "DL16", "DL32"};
  return std::find(std::begin(kKnown), std::end(kKnown), model) != std::end(kKnown);
}

// The text in double quotes, a quote or backslash inside escaped.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string BoxWhy(const patch::ChainBox& b, std::string_view port) {
  if (!KnownModel(b.Model)) {
    return fmt::format(
        "The console reports {} on AES50 {}, a box Tovanel doesn't know yet: choose the model it works like.",
        Quoted(b.Model), port);
  }
  if (b.Chain <= 1) return fmt::format("The console reports {} on AES50 {}.", patch::an(b.Model), port);
  return fmt::format("The console reports {} {} on AES50 {}, chained from {}{}.", patch::an(b.Model), PlaceWords(b.Chain),
                     port, port, b.Chain - 1);
}

}  // namespace

DiscPort emptyPort(std::string_view port, const std::vector<PortUse>& uses) {
  DiscPort out{.Port = std::string(port)};
  for (const PortUse& u : uses) {
    const std::string shortName = fmt::format("{} {}", u.Kind == "aux" ? "aux" : "channel", u.Num);
    std::string squeezed;
    for (char c : u.Label) {
      if (c != ' ') squeezed += c;
    }
    const bool plain = u.Label.empty() || base::EqualFoldUnicode(squeezed, fmt::format("{}{}", u.Kind, u.Num));
    const std::string name = plain ? UpperFirst(shortName) : u.Label + " (" + shortName + ")";
    std::string place;
    if (u.Ns.size() > 1) {
      place = fmt::format("inputs {}\u2013{}", u.Ns.front(), u.Ns.back());
    } else if (!u.Ns.empty()) {
      place = fmt::format("input {}", u.Ns.front());
    }
    out.Channels.push_back(name + " on " + place);
  }
  const std::string count =
      out.Channels.size() == 1 ? "1 channel is" : fmt::format("{} channels are", out.Channels.size());
  out.Words = fmt::format("Nothing is connected to AES50 {}, but {} patched to its inputs: {}.", port, count,
                          patch::listWords(out.Channels));
  return out;
}

int portCompare(std::string_view a, std::string_view b) {
  const patch::SocketRef x = patch::sockets(a), y = patch::sockets(b);
  if (x.Numbers.empty() || y.Numbers.empty()) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  if (x.Numbers.front() != y.Numbers.front()) return x.Numbers.front() < y.Numbers.front() ? -1 : 1;
  return 0;
}

std::pair<std::vector<DiscBox>, std::vector<DiscPort>> DiscCtx::discoverBoxes() const {
  std::vector<DiscBox> boxes;
  std::vector<DiscPort> ports;
  const auto reports = patch::consoleReports(*Values);

  std::vector<floor::DropPoint> drops;
  if (Svc && Svc->Venues) {
    if (auto venue = Svc->Venues->Current(); venue && venue->Floorplan && venue->Floorplan->Drops) {
      drops = *venue->Floorplan->Drops;
    }
  }

  std::map<std::string, std::vector<PortUse>, std::less<>> uses;
  for (const std::string& path : Model->Order) {
    const assistant::Strip& s = Model->Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    patch::SocketRef ref = patch::sockets(s.Source);
    if ((ref.Group != "A" && ref.Group != "B" && ref.Group != "C") || ref.Numbers.empty()) continue;
    if (ref.Numbers.size() == 1 &&
        Values->Str(fmt::format("/io/in/{}/{}/mode", ref.Group, ref.Numbers.front())) == "ST") {
      ref.Numbers.push_back(ref.Numbers.front() + 1);
    }
    uses[ref.Group].push_back(
        {std::string(base::TrimSpaceUnicode(s.Label)), s.Kind, s.Num, std::move(ref.Numbers)});
  }

  const auto [from, chains] = patch::buildChains({}, {}, reports);
  for (const patch::AES50Chain& chain : chains) {
    const auto used = uses.find(chain.Port);
    if (chain.Boxes.empty()) {
      if (chain.Known && used != uses.end()) ports.push_back(emptyPort(chain.Port, used->second));
      continue;
    }
    for (const patch::ChainBox& b : chain.Boxes) {
      DiscBox d{.Label = b.Label,
                .Port = chain.Port,
                .Chain = b.Chain,
                .Model = b.Model,
                .First = b.First,
                .Last = b.Last,
                .Device = chain.Device,
                .Status = chain.Status,
                .State = b.State,
                .Words = b.Words,
                .Online = b.State == "on",
                .Why = BoxWhy(b, chain.Port),
                .Recheck = !KnownModel(b.Model)};
      if (used != uses.end()) {
        for (const PortUse& u : used->second) {
          for (int64_t n : u.Ns) d.Inputs += (n >= b.First && n <= b.Last) ? 1 : 0;
        }
      }
      d.Have = std::any_of(drops.begin(), drops.end(), [&](const floor::DropPoint& p) {
        return p.Port == chain.Port && p.Chain == b.Chain && base::EqualFoldUnicode(p.Model, b.Model);
      });
      boxes.push_back(std::move(d));
    }
  }
  return {std::move(boxes), std::move(ports)};
}

std::optional<DiscStageConnect> DiscCtx::discoverStageConnect() const {
  const std::string_view devices = base::TrimSpaceUnicode(Values->Str("/$stat/sc_devices"));
  if (devices.empty() || devices == "-") return std::nullopt;
  const patch::StageConnectView view = patch::stageConnectView(*Values);
  if (view.Devices.empty()) return std::nullopt;
  DiscStageConnect out{
      .Devices = view.Devices, .Words = view.Words, .Down = view.Down, .Up = view.Up, .Outs = view.Outs};
  std::set<std::string, std::less<>> seen;
  for (const patch::OutputRow& r : Rows) {
    if (patch::sockets(r.Port).Group != "SC" || seen.contains(r.Port)) continue;
    if (r.Source.empty() || r.Source == "OFF" || r.Kind == "none") continue;
    seen.insert(r.Port);
    out.Channels.push_back({.Port = r.Port, .Socket = r.Socket, .Carries = r.Carries});
  }
  std::stable_sort(out.Channels.begin(), out.Channels.end(),
                   [](const DiscSCChannel& a, const DiscSCChannel& b) { return portCompare(a.Port, b.Port) < 0; });
  return out;
}

}  // namespace tovanel::stage::roster
