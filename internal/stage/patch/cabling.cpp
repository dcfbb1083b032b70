/*
 * Ties socket names to the boxes of a floorplan and picks free sockets for sources. dropFor does
 * the lookup: cabling turns its hit into a state, uncabled reads that state, and suggest uses it
 * to count the wireless sources on each drop. For a wireless source suggest first tries the drops
 * where receivers belong or already are; failing that, and for a wired source, it hands over to
 * nearest. Drops are returned as copies, so a result stays valid after the plan is gone but
 * doesn't follow later changes to it.
 */
#include "internal/stage/patch/cabling.h"

#include <algorithm>
#include <map>

#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::patch {

std::vector<floor::DropPoint> candidates(const floor::Floorplan& fp) {
  std::vector<floor::DropPoint> out;
  if (fp.Drops) out = *fp.Drops;
  out.insert(out.end(), fp.Wing.begin(), fp.Wing.end());
  return out;
}

DropHit dropFor(const floor::Floorplan& fp, std::string_view socket) {
  const SocketRef s = sockets(socket);
  // Text that gives no numbers, such as "A.6-5", stops here, before front() is called on an empty
  // list.
  if (s.Numbers.empty()) return {};
  const int64_t n = s.Numbers.front();
  // Both ends belong to the drop: one on 17–32 carries A.32, at place 32 - 17 + 1 = 16.
  auto carries = [&](const floor::DropPoint& d) { return d.Port == s.Group && d.First <= n && d.Last >= n; };
  if (fp.Drops) {
    for (const floor::DropPoint& d : *fp.Drops) {
      if (carries(d)) return {d, n - d.First + 1, true};
    }
  }
  for (const floor::DropPoint& d : fp.Wing) {
    if (carries(d)) return {d, n - d.First + 1, true};
  }
  return {};
}

Cabling cabling(const floor::Floorplan& fp, std::string_view socket) {
  const std::string group = sockets(socket).Group;
  if (group == "A" || group == "B" || group == "C") {
    DropHit hit = dropFor(fp, socket);
    if (!hit.Found) return {.State = "none"};
    return {"drop", std::move(hit.Drop), hit.Position};
  }
  if (group == "LCL" || group == "AUX") {
    // Comes before the lookup, so with an unplaced console even a socket that no drop carries,
    // like LCL.30, reads "place-wing" and not "none".
    if (!fp.Console || !fp.Console->At) return {.State = "place-wing"};
    DropHit hit = dropFor(fp, socket);
    if (!hit.Found) return {.State = "none"};
    return {"console", std::move(hit.Drop), hit.Position};
  }
  return {.State = "other"};
}

bool auxTakes(const floor::DropPoint& d, const band::Source* src) {
  if (d.Port != "AUX") return true;
  if (src == nullptr || src->Phantom) return false;
  return src->Kind == "e-drum" || src->Kind == "modeler" || src->Kind == "keyboard" || src->Kind == "playback";
}

std::optional<Pick> nearest(const floor::Floorplan& fp, floor::Point at, const UsedSet& used, const band::Source& src) {
  std::vector<floor::DropPoint> list;
  for (floor::DropPoint& d : candidates(fp)) {
    // Drops without a position must go before the sort, which dereferences At.
    if (d.At && auxTakes(d, &src)) list.push_back(std::move(d));
  }
  // Use rank outweighs distance, and the stable sort leaves full ties in the order of candidates.
  std::stable_sort(list.begin(), list.end(), [&](const floor::DropPoint& a, const floor::DropPoint& b) {
    const int ra = floor::useRank(&src, a), rb = floor::useRank(&src, b);
    if (ra != rb) return ra < rb;
    return fp.distance(at, *a.At) < fp.distance(at, *b.At);
  });
  for (floor::DropPoint& d : list) {
    if (auto s = FreeSocket(d, used, src.Stereo)) return Pick{std::move(d), std::move(*s)};
  }
  return std::nullopt;
}

// src must be the very object that refs points to: it is recognised by address, and a copy would
// be counted as one more wireless source.
std::optional<Pick> suggest(const floor::Floorplan& fp, const std::vector<SrcRef>& refs, const band::Source& src,
                            std::optional<floor::Point> spot) {
  const UsedSet used = usedSockets(refs, &src);
  if (src.IsWireless()) {
    std::map<std::string, int> count;
    for (const SrcRef& r : refs) {
      if (r.Src == nullptr || r.Src == &src || !r.Src->IsWireless()) continue;
      if (DropHit hit = dropFor(fp, r.Src->Port); hit.Found) ++count[hit.Drop.ID];
    }
    auto countOf = [&](const floor::DropPoint& d) {
      auto it = count.find(d.ID);
      return it == count.end() ? 0 : it->second;
    };
    const std::vector<floor::DropPoint> all = candidates(fp);
    // Keeps the drop with the most wireless sources among those with a free socket. On equal
    // counts a strictly nearer one wins, and a placed one beats an unplaced one; otherwise, or
    // without a spot, the earlier stays.
    auto pass = [&](auto wanted) -> std::optional<Pick> {
      std::optional<Pick> best;
      for (const floor::DropPoint& d : all) {
        if (!wanted(d) || !auxTakes(d, &src)) continue;
        auto s = FreeSocket(d, used, src.Stereo);
        if (!s) continue;
        bool better = !best;
        if (best) {
          const int c = countOf(d), bc = countOf(best->Drop);
          better = c > bc || (c == bc && spot && d.At &&
                              (!best->Drop.At || fp.distance(*spot, *d.At) < fp.distance(*spot, *best->Drop.At)));
        }
        if (better) best = Pick{d, std::move(*s)};
      }
      return best;
    };
    if (auto p = pass([](const floor::DropPoint& d) { return d.Use == "wireless"; })) return p;
    if (auto p = pass([&](const floor::DropPoint& d) { return d.Use.empty() && countOf(d) >= 1; })) return p;
  }
  // Tested only now, so a wireless source can get a socket without a spot.
  if (!spot) return std::nullopt;
  return nearest(fp, *spot, used, src);
}

bool uncabled(const floor::Floorplan& fp, std::string_view socket) {
  // Empty text is settled here because cabling would call it "other", which counts as cabled.
  if (sockets(socket).Numbers.empty()) return socket.empty();
  return cabling(fp, socket).State == "none";
}

bool isInstalled(std::string_view role, const band::Source& src) {
  if (src.InstalledByDefault(role)) return true;
  // A kind ending in "mic" is never installed unless the default above says so; for other kinds
  // the Mic text decides.
  if (base::HasSuffix(src.Kind, "mic")) return false;
  return base::ToLowerUnicode(src.Mic).find("wireless") == std::string::npos;
}

int64_t groupSize(const band::File& file, std::string_view group) {
  if (group == "LCL") return 24;
  if (group == "AUX") return 8;
  if (group == "USB") return 48;
  if (group == "A" || group == "B" || group == "C") {
    int64_t hi = 0;
    for (const band::StageBox& b : file.Boxes()) {
      // The highest channel counts, not the sum: boxes on 1–16 and 17–32 give 32.
      if (b.Port == group) hi = std::max(hi, b.Last);
    }
    return hi > 0 ? hi : 48;
  }
  return 0;
}

}  // namespace tovanel::stage::patch
