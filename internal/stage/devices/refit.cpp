// The plan refitted to the chain the console reports on a port after an
// unplug: which planned box is which box on the wire now, where every
// channel moves, which boxes stay parked, and the sockets in words.

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/players.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/plugs.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::devices {

namespace {

// Matches one port's planned boxes to the models now present, lays the leftover ones behind them,
// and derives maps from old to new input and output numbers, where 0 means no channel is left. The
// maps rewrite a clone of the band file and copies of the drop points; refitPlan saves nothing
// itself, so the caller has to write the result. The naming functions turn a socket into words by
// looking it up in a given box layout. freeOutput takes a finished Refit and searches the
// connected boxes and the console for unused outputs.
constexpr int64_t kRefitChannels = 48;

// A planned box and where it is now.
struct Placed {
  // Index into r.before, through which the old label, channels and drop point are still reached
  // once the new box is laid out.
  size_t i = 0;
  unplug::ShiftBox box{};
};

bool refitContains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A channel past the port's last one is no channel.
int64_t refitChannel(int64_t c) { return c > kRefitChannels ? 0 : c; }

}  // namespace

// Three inputs give the text form: "A", 17 and 2 become "A.17-18", and a count of 1 or less
// becomes "A.17".
std::string portSpan(std::string_view port, int64_t first, int64_t n) {
  if (n <= 1) return fmt::format("{}.{}", port, first);
  return fmt::format("{}.{}-{}", port, first, first + n - 1);
}

// The models in now must be in chain order, since their position gives each box its place. Labels
// in gone leave the plan for good, while other unmatched boxes are parked. With a null file the
// maps, sentences and drop points are still built.
Refit refitPlan(const band::File* file, const std::vector<floor::DropPoint>& drops, std::string_view portView,
                const std::vector<std::string>& now, const std::vector<std::string>& gone) {
  const std::string port(portView);
  Refit r;
  if (file) r.file = file->Clone();
  const std::vector<band::StageBox> boxes = file ? file->Boxes() : std::vector<band::StageBox>{};
  std::vector<patch::ChainBox> planned = patch::chainBoxes(drops, boxes).second;
  // With nothing planned, r.drops stays empty too, so a caller must check changed before it writes
  // the drop points.
  if (planned.empty()) return r;

  std::vector<patch::ChainBox> mine;
  for (patch::ChainBox& b : planned) {
    if (b.Port == port) mine.push_back(std::move(b));
  }
  // A stable sort keeps boxes that share a chain number in their planned order, which decides
  // which of them is matched first.
  std::stable_sort(mine.begin(), mine.end(), [](const patch::ChainBox& a, const patch::ChainBox& b) { return a.Chain < b.Chain; });
  std::vector<std::string> models;
  for (const patch::ChainBox& b : mine) models.push_back(base::ToUpper(b.Model));
  r.before = unplug::shiftBoxes(port, models, drops, boxes);
  // Only the reported models go in here, so the label, position and drop point of a matched box
  // are copied over from the old one further down.
  const std::vector<unplug::ShiftBox> present = unplug::shiftBoxes(port, now, {}, {});

  // Match: each present box takes the first free planned box of its model.
  std::vector<bool> taken(r.before.size(), false);
  std::vector<Placed> placed;
  for (const unplug::ShiftBox& p : present) {
    for (size_t i = 0; i < r.before.size(); ++i) {
      const unplug::ShiftBox& b = r.before[i];
      // Nothing but the model is compared. With two SD16 planned and one present, the earlier
      // planned one counts as still connected and the later one is parked.
      if (taken[i] || refitContains(gone, b.Label) || !base::EqualFold(b.Model, p.Model)) continue;
      taken[i] = true;
      placed.push_back({i, p});
      break;
    }
  }
  // Park the rest behind the present boxes.
  int64_t next = present.empty() ? 1 : present.back().Last + 1;
  // Counting starts from the present boxes, matched or not, so a box the plan doesn't know still
  // takes up its place and channels.
  auto place = static_cast<int64_t>(present.size());
  for (size_t i = 0; i < r.before.size(); ++i) {
    const unplug::ShiftBox& b = r.before[i];
    if (taken[i] || refitContains(gone, b.Label)) continue;
    ++place;
    const int64_t ins = patch::boxSockets(b.Model).first;
    unplug::ShiftBox nb{.Port = port,
                .Model = b.Model,
                .Place = place,
                .First = std::min(next, kRefitChannels),
                .Last = std::min(next + ins - 1, kRefitChannels),
                .Ultranet = b.Ultranet};
    placed.push_back({i, nb});
    r.parked.push_back(b.Label);
    next = nb.Last + 1;
  }

  // Outputs and labels.
  static const RE2 bare(R"(^([A-C])(\d+)$)");
  int64_t counter = 1;
  for (Placed& p : placed) {
    const unplug::ShiftBox& old = r.before[p.i];
    unplug::ShiftBox& nb = p.box;
    const int64_t outs = patch::boxSockets(nb.Model).second;
    // A model with output blocks keeps the block it had; the others are numbered one after
    // another. Two plain boxes with 8 outputs each get 1 to 8 and 9 to 16.
    nb.OutFirst = band::OutBlocks(nb.Model).empty() ? counter : old.OutFirst;
    // A box without outputs ends one below its start, so the loops over its outputs don't run and
    // the counter stays put.
    nb.OutLast = std::min(nb.OutFirst + outs - 1, kRefitChannels);
    counter = std::max(counter, nb.OutLast + 1);
    nb.Where = old.Where;
    nb.Drop = old.Drop;
    nb.Label = old.Label;
    std::string letter;
    // Labels made of this port's letter and a number follow the place, so "A2" in third place
    // becomes "A3". A name such as "Drums" is kept.
    if (RE2::FullMatch(old.Label, bare, &letter) && letter == port) nb.Label = fmt::format("{}{}", port, nb.Place);
  }

  // Maps and sentences.
  for (const Placed& p : placed) {
    const unplug::ShiftBox& old = r.before[p.i];
    const unplug::ShiftBox& nb = p.box;
    r.after.push_back(nb);
    // Each input keeps its offset within the box: with a box moving from 25 to 17, old channel 27
    // maps to 19.
    for (int64_t c = old.First; c <= old.Last; ++c) r.in[c] = refitChannel(c - old.First + nb.First);
    for (int64_t c = old.OutFirst; c <= old.OutLast; ++c) {
      const int64_t t = refitChannel(c - old.OutFirst + nb.OutFirst);
      // An output that keeps its number wins over one moving onto it.
      if (r.out.contains(c) && t != c) continue;
      // The keys are old output numbers. The first placed box sets an entry, and a later one
      // replaces it only when the number stays as it is.
      r.out[c] = t;
    }
    if (nb.Label == old.Label && nb.First == old.First && nb.Place == old.Place) continue;
    r.changed = true;
    if (nb.Label != old.Label) {
      r.lines.push_back(fmt::format("{} ({}) becomes {}, channels {}\u2013{}.", old.Label, old.Model, nb.Label,
                                    nb.First, nb.Last));
    } else {
      r.lines.push_back(fmt::format("{} ({}) moves to channels {}\u2013{}.", old.Label, old.Model, nb.First, nb.Last));
    }
  }
  std::vector<std::string> goneDrops;
  for (const unplug::ShiftBox& b : r.before) {
    if (!refitContains(gone, b.Label)) continue;
    r.changed = true;
    for (int64_t c = b.First; c <= b.Last; ++c) r.in[c] = 0;
    // Unlike the inputs above, an output is set to 0 only if no box that stays has already mapped
    // that number.
    for (int64_t c = b.OutFirst; c <= b.OutLast; ++c) r.out.try_emplace(c, 0);
    if (!b.Drop.empty()) goneDrops.push_back(b.Drop);
    r.lines.push_back(fmt::format("{} ({}) comes out of the plan.", b.Label, b.Model));
  }
  if (std::any_of(r.after.begin(), r.after.end(), [](const unplug::ShiftBox& b) { return b.Ultranet; })) {
    // This runs after the box maps on purpose: with an Ultranet box in the new layout, outputs 33
    // to 48 keep their numbers whatever was mapped before.
    for (int64_t c = 33; c <= kRefitChannels; ++c) r.out[c] = c;
  }

  // Both maps hold pointers into placed, so nothing may be added to that vector from here on. If a
  // label or drop point occurs twice, the first box wins.
  std::map<std::string, const Placed*> byLabel, byDrop;
  for (const Placed& p : placed) {
    byLabel.try_emplace(r.before[p.i].Label, &p);
    if (!r.before[p.i].Drop.empty()) byDrop.try_emplace(r.before[p.i].Drop, &p);
  }

  if (r.file) {
    band::File& f = *r.file;
    std::vector<band::StageBox> kept;
    for (const band::StageBox& sb : f.StageBoxes) {
      const std::string sbPort = base::ToUpper(base::TrimSpace(sb.Port));
      std::string name = sb.Name;
      // An unnamed entry borrows the name from the file's resolved boxes, matched by port, model
      // and chain, because byLabel can only find it by that name. A chain of 0 matches any place.
      if (name.empty()) {
        for (const band::StageBox& b : boxes) {
          if (b.Port == sbPort && b.Model == sb.Model && (sb.Chain == 0 || b.Chain == sb.Chain)) {
            name = b.Name;
            break;
          }
        }
      }
      if (sbPort != port) {
        kept.push_back(sb);
        continue;
      }
      if (refitContains(gone, name)) continue;
      auto it = byLabel.find(name);
      // An entry on this port that wasn't placed is carried over as it stands rather than lost.
      if (it == byLabel.end()) {
        kept.push_back(sb);
        continue;
      }
      const unplug::ShiftBox& nb = it->second->box;
      band::StageBox out = sb;
      // Channels are written only where the entry already spelled them out; one that leaves both
      // at 0 stays that way.
      if (out.First != 0 || out.Last != 0) {
        out.First = nb.First;
        out.Last = nb.Last;
      }
      out.Name = nb.Label;
      out.Chain = nb.Place;
      // Only models with output blocks carry this field. The test on r.changed relies on the loops
      // above having finished, as they are what set it.
      if (!band::OutBlocks(out.Model).empty() &&
          (sb.OutFirst != 0 || r.changed || patch::outBlock(out.Model, nb.OutFirst) != nb.OutFirst)) {
        out.OutFirst = nb.OutFirst;
      }
      kept.push_back(std::move(out));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const band::StageBox& a, const band::StageBox& b) {
      if (a.Port != b.Port) return a.Port < b.Port;
      return a.Chain < b.Chain;
    });
    f.StageBoxes = std::move(kept);

    size_t index = 0;
    for (const SrcRef& ref : SourceRefs(f)) {
      // The index advances before the null check, so the position stored in r.lost counts every
      // reference SourceRefs returns.
      const size_t at = index++;
      if (ref.Src == nullptr) continue;
      const patch::SocketRef sock = patch::sockets(ref.Src->Port);
      if (sock.Group != port || sock.Numbers.empty()) continue;
      auto it = r.in.find(sock.Numbers.front());
      if (it == r.in.end() || it->second == sock.Numbers.front()) continue;
      // The whole run must fit: a pair whose first socket maps to 48 would need 49 and is lost. A
      // lost source keeps its old port text in the file and is listed for the caller.
      if (it->second == 0 || it->second + static_cast<int64_t>(sock.Numbers.size()) - 1 > kRefitChannels) {
        r.lost.push_back({at, ref.Who, ref.Src->Name, ref.Src->Port});
        continue;
      }
      // Only the first socket is looked up and the others follow it in a row, so A.25-26 with 25
      // mapped to 17 becomes A.17-18.
      ref.Src->Port = portSpan(port, it->second, static_cast<int64_t>(sock.Numbers.size()));
    }
    for (band::Musician& m : f.Musicians) {
      if (!m.Monitor) continue;
      const patch::SocketRef sock = patch::sockets(m.Monitor->Output);
      if (sock.Group != port || sock.Numbers.empty()) continue;
      // Monitors go through the output map under the same rules, and a lost one is recorded under
      // the musician's name with its old output.
      auto it = r.out.find(sock.Numbers.front());
      if (it == r.out.end() || it->second == sock.Numbers.front()) continue;
      if (it->second == 0 || it->second + static_cast<int64_t>(sock.Numbers.size()) - 1 > kRefitChannels) {
        r.lostMon[m.Name] = m.Monitor->Output;
        continue;
      }
      m.Monitor->Output = portSpan(port, it->second, static_cast<int64_t>(sock.Numbers.size()));
    }
  }

  for (const floor::DropPoint& d : drops) {
    if (refitContains(goneDrops, d.ID)) continue;
    floor::DropPoint out = d;
    // The port is checked as well as the id, so a drop point on another port is copied unchanged.
    if (auto it = byDrop.find(d.ID); it != byDrop.end() && d.Port == port) {
      const unplug::ShiftBox& nb = it->second->box;
      out.Label = nb.Label;
      out.Chain = nb.Place;
      out.First = nb.First;
      out.Last = nb.Last;
      if (!band::OutBlocks(d.Model).empty()) out.OutFirst = nb.OutFirst;
    }
    r.drops.push_back(std::move(out));
  }
  return r;
}

std::string numsWords(const std::vector<int64_t>& numbers) {
  std::vector<std::string> words;
  words.reserve(numbers.size());
  for (int64_t n : numbers) words.push_back(std::to_string(n));
  return patch::listWords(words);
}

// The boxes passed in decide the layout the words refer to. With a box on inputs 17 to 24, channel
// 19 is its socket 3. A channel outside the listed boxes falls back to the plain plug words.
std::string physName(const std::vector<unplug::ShiftBox>& boxes, std::string_view console, std::string_view socket) {
  const patch::SocketRef s = patch::sockets(socket);
  if (s.Numbers.empty()) return "no socket";
  if (s.Group == "LCL" || s.Group == "AUX") return floor::consoleWords(console, socket);
  const int64_t first = s.Numbers.front();
  for (const unplug::ShiftBox& b : boxes) {
    if (b.Port != s.Group || first < b.First || first > b.Last) continue;
    return b.Label + " " + patch::plugSocketWords(first - b.First + 1, static_cast<int64_t>(s.Numbers.size()));
  }
  return PlugWords(socket);
}

std::string physOut(const std::vector<unplug::ShiftBox>& boxes, std::string_view console, std::string_view socket) {
  const patch::SocketRef s = patch::sockets(socket);
  if (s.Numbers.empty()) return "no socket";
  const std::string plural = s.Numbers.size() > 1 ? "s" : "";
  if (s.Group == "SC") return "StageConnect channel " + numsWords(s.Numbers);
  if (s.Group == "AUX") return fmt::format("the {}, aux output{} {}", console, plural, numsWords(s.Numbers));
  if (s.Group == "LCL") return fmt::format("the {}, output{} {}", console, plural, numsWords(s.Numbers));
  const int64_t first = s.Numbers.front();
  for (const unplug::ShiftBox& b : boxes) {
    if (b.Port != s.Group || first < b.OutFirst || first > b.OutLast) continue;
    std::vector<int64_t> onBox;
    // The first socket alone picked the box, and the rest are counted from that box's first
    // output: with a start of 9, outputs 11 and 12 read as 3 and 4.
    for (int64_t n : s.Numbers) onBox.push_back(n - b.OutFirst + 1);
    return fmt::format("{} output{} {}", b.Label, plural, numsWords(onBox));
  }
  return unplug::outName(s.Group, first);
}

}  // namespace tovanel::stage::devices

namespace tovanel::stage::devices {

namespace {

// One block of outputs a monitor may take.
struct OutCand {
  std::string g;
  int64_t lo = 0;
  int64_t hi = 0;
  double dist = 0;
};

// An output is free when it isn't in taken, isn't locked and has no source group or "OFF". One
// whose path is missing from the values counts as in use.
bool outputFree(const Service& svc, const assistant::Values& values, const std::set<std::string>& taken,
                const std::string& g, int64_t k) {
  if (taken.contains(fmt::format("{}.{}", g, k))) return false;
  if (!patch::outLocked(svc, g, k).empty()) return false;
  const std::string path = fmt::format("/io/out/{}/{}/grp", g, k);
  if (values.Find(path) == nullptr) return false;
  const std::string grp = values.Str(path);
  return grp.empty() || grp == "OFF";
}

}  // namespace

// Returns the nearest free run of n outputs as socket text, or an empty string when no box or
// console block has one.
std::string freeOutput(const Service& svc, const assistant::Values& values, const Refit& rf, const floor::Floorplan* plan,
                       std::string_view portView, int64_t n, const std::set<std::string>& taken,
                       const std::optional<floor::Point>& spot) {
  // A monitor whose old output had no number gets none: an output taken
  // without the free check could be one in use.
  if (n <= 0) return "";
  const std::string port(portView);
  constexpr double kFar = std::numeric_limits<double>::infinity();
  auto far = [&](const std::optional<floor::Point>& at) {
    // Without a spot, a plan or a position the distance is infinite, which puts the candidate
    // behind those with a known distance.
    if (!spot || !plan || !at) return kFar;
    return plan->distance(*spot, *at);
  };
  std::vector<OutCand> cands;
  for (const unplug::ShiftBox& b : rf.after) {
    // A parked box is in the plan but not connected, so its outputs can't be offered.
    if (refitContains(rf.parked, b.Label)) continue;
    std::optional<floor::Point> at;
    if (plan && plan->Drops && !b.Drop.empty()) {
      for (const floor::DropPoint& d : *plan->Drops) {
        if (d.ID == b.Drop && d.At) at = d.At;
      }
    }
    cands.push_back({port, b.OutFirst, b.OutLast, far(at)});
  }
  std::stable_sort(cands.begin(), cands.end(), [](const OutCand& a, const OutCand& b) { return a.dist < b.dist; });
  const double console = far(plan && plan->Console ? plan->Console->At : std::nullopt);
  cands.push_back({"LCL", 1, 8, console});
  if (std::get<0>(floor::Floorplans(svc).consoleIn(plan)).Aux > 0) cands.push_back({"AUX", 1, 8, console});
  // Being stable, this sort leaves ties in the order they were added: boxes first, then LCL, then
  // AUX. That order decides alone when no distance is known.
  std::stable_sort(cands.begin(), cands.end(), [](const OutCand& a, const OutCand& b) { return a.dist < b.dist; });
  for (const OutCand& c : cands) {
    for (int64_t lo = c.lo; lo + n - 1 <= c.hi; ++lo) {
      // Runs of more than one start at even offsets from the block's start, so in a block from 1
      // to 8 a pair can be 1-2 or 3-4 but not 2-3.
      if (n > 1 && (lo - c.lo) % 2 != 0) continue;
      bool free = true;
      for (int64_t k = lo; k < lo + n && free; ++k) free = outputFree(svc, values, taken, c.g, k);
      if (free) return portSpan(c.g, lo, n);
    }
  }
  return "";
}

// Turns a mix path into its group and a channel number, counting two channels per mix: "/bus/3"
// gives BUS with 5 for j 0 and 6 for j 1. Slashes at the ends are ignored, but a path that isn't
// exactly a known kind and a number gives no route.
std::optional<std::pair<std::string, double>> monRoute(std::string_view path, int j) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view kind = path.substr(0, slash), num = path.substr(slash + 1);
  const base::Result<int64_t> parsed = base::ParseInt(num);
  if (!parsed) return std::nullopt;
  const int64_t m = *parsed;
  std::string grp;
  if (kind == "mtx") {
    grp = "MTX";
  } else if (kind == "bus") {
    grp = "BUS";
  } else if (kind == "main") {
    grp = "MAIN";
  } else {
    return std::nullopt;
  }
  return std::pair{grp, static_cast<double>(2 * m - 1 + j)};
}

}  // namespace tovanel::stage::devices
