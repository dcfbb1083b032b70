/*
 * Builds the list of input boxes for a setup, then uses it to put sockets into words and to find
 * those that several sources share. Sockets runs the whole path: load the band file, let
 * socketBoxesFor fetch the floorplan and console model for socketBoxes, then hand the finished
 * list to conflictsIn. The boxes must come first, because the conflicts take their words from
 * them. Lookups return the first box that matches, so the order of the list matters. No state is
 * kept between calls.
 */
#include "internal/stage/patch/socketboxes.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "internal/band/file.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

// The JSON library finds these by argument-dependent lookup, so they must stay in the namespace of
// their types.
void to_json(base::Json& j, const SocketBox& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SocketSource& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SocketUser& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SocketConflict& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const SocketMap& v) { base::ToJSON(j, v); }

namespace {

// The range is half open: First 17 with Count 16 covers 17 to 32. A Count of zero or less covers
// nothing.
bool OnBox(const SocketBox& b, std::string_view group, int64_t n) {
  return b.Group == group && b.First <= n && n < b.First + b.Count;
}

// Null when no box covers the socket. The pointer aims into boxes and is good only until that
// vector changes.
const SocketBox* BoxOf(const std::vector<SocketBox>& boxes, std::string_view group, int64_t n) {
  for (const SocketBox& b : boxes) {
    if (OnBox(b, group, n)) return &b;
  }
  return nullptr;
}

bool IsPort(std::string_view group) { return group == "A" || group == "B" || group == "C"; }

// A box for the sockets lo to hi of a group that no box offers.
SocketBox LooseBox(const std::vector<SocketBox>& boxes, const floor::ConsoleModel& model, const std::string& group,
                   int64_t lo, int64_t hi) {
  // Starts as an "other" box over exactly lo to hi; the branches override what differs. Sockets 3
  // to 4 of SC give First 3 and Count 2, so socket 3 reads as input 1.
  SocketBox b{.ID = "loose-" + base::ToLower(group), .Label = group + " inputs", .Kind = "other", .Group = group,
              .First = lo, .Count = hi - lo + 1, .Unit = "input"};
  if (IsPort(group)) {
    b.Kind = "box";
    b.Phantom = true;
    const bool boxed = std::any_of(boxes.begin(), boxes.end(), [&](const SocketBox& o) { return o.Group == group; });
    // Beside a real box the tight range stays: A.20 past a box of 16 becomes input 1 of its own
    // box. With no box on the port, numbering starts at 1 so that B.5 still reads as input 5.
    if (boxed) {
      b.Label = fmt::format("Stage box {}, on no box", group);
    } else {
      b.Label = "Stage box " + group;
      b.First = 1;
      // At least 16 sockets, more when a source sits higher: B.20 makes it 20.
      b.Count = std::max<int64_t>(16, hi);
    }
  } else if (group == "AUX") {
    b.Label = model.Name + " (no aux inputs on this model)";
    b.Kind = "aux";
    b.Unit = "aux input";
  } else if (group == "LCL") {
    b.Label = model.Name + " (not on this model)";
    b.Kind = "console";
    b.Unit = "socket";
    b.Phantom = true;
  } else if (group == "SC") {
    b.Label = "StageConnect";
  } else if (group == "AES") {
    b.Label = "AES/EBU";
  } else if (group == "CRD") {
    b.Label = "Card";
  } else if (group == "MOD") {
    b.Label = "Expansion card";
  }
  return b;
}

// Used for grouping alone, so the users shown keep their own spelling.
std::string UserKey(const SocketUser& u) { return base::ToLowerUnicode(u.Who + "/" + u.Name); }

}  // namespace

std::vector<SocketBox> socketBoxes(const band::File* file, const floor::Floorplan* fp, const floor::ConsoleModel& model) {
  std::vector<SocketBox> boxes;
  boxes.push_back({.ID = "wing", .Label = model.Name, .Kind = "console", .Group = "LCL", .First = 1,
                   .Count = model.Local, .Unit = "socket", .Phantom = true});
  if (model.Aux > 0) {
    boxes.push_back({.ID = "wing-aux", .Label = model.Name, .Kind = "aux", .Group = "AUX", .First = 1,
                     .Count = model.Aux, .Unit = "aux input"});
  }
  // The drops replace the band file's boxes and are not merged with them. A floorplan whose list
  // is unset or empty falls through to the file.
  if (fp != nullptr && fp->Drops && !fp->Drops->empty()) {
    std::vector<SocketBox> drops;
    for (const floor::DropPoint& d : *fp->Drops) {
      // The smaller of what the model has and what the range allows: 16 sockets on 17 to 40 give
      // 16, and 8 sockets on 1 to 4 give 4.
      drops.push_back({.ID = d.ID, .Label = d.Label, .Kind = "box", .Group = d.Port, .First = d.First,
                       .Count = std::min(d.Sockets(), d.Last - d.First + 1), .Unit = "socket", .Model = d.Model,
                       .Where = d.Where, .Use = d.Use, .Phantom = true});
    }
    // Drops may be stored in any order. This puts them by port, then by first socket, and leaves
    // ties as stored.
    std::stable_sort(drops.begin(), drops.end(), [](const SocketBox& a, const SocketBox& b) {
      return a.Group != b.Group ? a.Group < b.Group : a.First < b.First;
    });
    boxes.insert(boxes.end(), drops.begin(), drops.end());
  } else if (file != nullptr) {
    for (const band::StageBox& s : file->Boxes()) {
      boxes.push_back({.ID = "box-" + s.Name, .Label = s.Name, .Kind = "box", .Group = s.Port, .First = s.First,
                       .Count = std::min(s.Inputs(), s.Last - s.First + 1), .Unit = "socket", .Model = s.Model,
                       .Where = s.Where, .Phantom = true});
    }
  }
  boxes.push_back({.ID = "usb", .Label = "USB audio", .Kind = "usb", .Group = "USB", .First = 1, .Count = 48,
                   .Unit = "channel", .Line = true});
  if (file == nullptr) return boxes;

  // Sockets that sources use and no box offers: lowest and highest per group.
  std::map<std::string, std::pair<int64_t, int64_t>> loose;
  // SourceRefs hands out pointers it may change through; these are only
  // read, so the file is not copied for them.
  for (const SrcRef& r : SourceRefs(const_cast<band::File&>(*file))) {
    if (r.Src == nullptr) continue;
    const SocketRef s = sockets(r.Src->Port);
    // A port text that names no socket has no Numbers, so such a source adds no loose box.
    for (int64_t n : s.Numbers) {
      if (BoxOf(boxes, s.Group, n) != nullptr) continue;
      auto [it, fresh] = loose.try_emplace(s.Group, n, n);
      // One range per group, widened as sources turn up: SC.3 and SC.7 give 3 to 7, with the
      // unused sockets between them included.
      if (!fresh) {
        it->second.first = std::min(it->second.first, n);
        it->second.second = std::max(it->second.second, n);
      }
    }
  }
  // Each group has one loose box at most, so the boxes a loose box looks at
  // for its own group are those above.
  for (const auto& [group, range] : loose) boxes.push_back(LooseBox(boxes, model, group, range.first, range.second));
  return boxes;
}

std::string pickWords(const std::vector<SocketBox>& boxes, std::string_view socket) {
  const SocketRef s = sockets(socket);
  if (s.Numbers.empty()) return std::string(socket);
  // The first socket alone picks the box; the others are counted on from its place there.
  const SocketBox* b = BoxOf(boxes, s.Group, s.Numbers.front());
  if (b == nullptr) return PlugWords(socket);
  // Place on the box, from 1: socket 21 on a box that starts at 17 is 21 - 17 + 1 = 5.
  const int64_t a = s.Numbers.front() - b->First + 1;
  if (s.Numbers.size() > 1) {
    return fmt::format("{} {}s {}\u2013{}", b->Label, b->Unit, a, a + static_cast<int64_t>(s.Numbers.size()) - 1);
  }
  return fmt::format("{} {} {}", b->Label, b->Unit, a);
}

std::vector<SocketConflict> conflictsIn(const band::File* file, const std::vector<SocketBox>& boxes) {
  std::vector<SocketConflict> out;
  if (file == nullptr) return out;

  // Each socket's users, sockets in the order first met.
  std::vector<std::string> order;
  // The map finds a socket's users by name, while order remembers the sequence, which the map
  // would lose.
  std::map<std::string, std::vector<SocketUser>, std::less<>> users;
  // SourceRefs hands out pointers it may change through; these are only
  // read, so the file is not copied for them.
  for (const SrcRef& r : SourceRefs(const_cast<band::File&>(*file))) {
    if (r.Src == nullptr) continue;
    const SocketRef s = sockets(r.Src->Port);
    for (int64_t n : s.Numbers) {
      // Ranges are split into single sockets, so a source on A.5-6 and one on A.6 meet under the
      // same key.
      const std::string socket = socketName(s.Group, n);
      auto [it, fresh] = users.try_emplace(socket);
      if (fresh) order.push_back(socket);
      it->second.push_back({r.Who, r.Src->Name});
    }
  }
  // Only shared sockets are reported: the sort is stable, so sorting just
  // those keeps them in the order a sort of all would give them.
  std::erase_if(order, [&](const std::string& socket) { return users.find(socket)->second.size() < 2; });
  // Sorting before grouping puts the conflicts in socket order and makes the Numbers of each one
  // rise, which the test for neighbours below relies on.
  sortPorts(order);

  struct Open {
    std::string Group{};
    std::vector<int64_t> Numbers{};
    std::vector<SocketUser> Users{};
  };
  std::vector<Open> open;
  std::map<std::string, size_t> bySignature;  // signature to the conflict last opened with it
  for (const std::string& socket : order) {
    const std::vector<SocketUser>& us = users.find(socket)->second;
    std::vector<std::string> keys;
    for (const SocketUser& u : us) keys.push_back(UserKey(u));
    // Sorted so that the same users give the same signature whichever was met first on a socket.
    std::sort(keys.begin(), keys.end());
    std::string signature;
    for (const std::string& k : keys) signature += (signature.empty() ? "" : "|") + k;
    const SocketRef s = sockets(socket);
    auto it = bySignature.find(signature);
    // A conflict stays within one group, since its Port is built from a single group name. The
    // same users in another group open a new conflict.
    if (it != bySignature.end() && open[it->second].Group == s.Group) {
      open[it->second].Numbers.push_back(s.Numbers.front());
      continue;
    }
    // Taken before the push, so the size is the index the new entry will have. An index survives
    // the vector's growth, where a pointer would not.
    bySignature[signature] = open.size();
    open.push_back({s.Group, {s.Numbers.front()}, us});
  }

  for (Open& o : open) {
    SocketConflict c{.Sources = std::move(o.Users)};
    const auto& ns = o.Numbers;
    // A.5 and A.6 become the one port A.5-6. Sockets 1 and 5, or three in a row, keep the first as
    // Port and list every socket in Words.
    if (ns.size() == 1 || (ns.size() == 2 && ns[1] == ns[0] + 1)) {
      c.Port = ns.size() == 1 ? socketName(o.Group, ns[0]) : socketName(o.Group, ns[0], ns[1]);
      c.Words = pickWords(boxes, c.Port);
    } else {
      c.Port = socketName(o.Group, ns[0]);
      for (int64_t n : ns) c.Words += (c.Words.empty() ? "" : ", ") + pickWords(boxes, socketName(o.Group, n));
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string conflictNames(const SocketConflict& c) {
  std::vector<std::string> names;
  for (const SocketUser& u : c.Sources) names.push_back(u.Name);
  return JoinAnd(names);
}

std::string ConflictWords(const std::vector<SocketConflict>& conflicts) {
  if (conflicts.empty()) return "";
  std::string out = conflicts.size() == 1 ? "1 conflict remains" : fmt::format("{} conflicts remain", conflicts.size());
  out += ": ";
  for (size_t i = 0; i < conflicts.size(); ++i) {
    const SocketConflict& c = conflicts[i];
    if (i > 0) out += "; ";
    out += fmt::format("{} are {} on {}", conflictNames(c), c.Sources.size() <= 2 ? "both" : "all", c.Words);
  }
  return out;
}

std::optional<SocketConflict> inConflict(const std::vector<SocketConflict>& conflicts, std::string_view who,
                                         std::string_view name) {
  for (const SocketConflict& c : conflicts) {
    for (const SocketUser& u : c.Sources) {
      // Owner and name must match on the same user, not on two users of one conflict.
      if (base::EqualFoldUnicode(u.Who, who) && base::EqualFoldUnicode(u.Name, name)) return c;
    }
  }
  return std::nullopt;
}

bool noCable(std::string_view role, const band::Source& src) {
  // A set switch wins both ways: false means a cable is needed even when the source's words say
  // wireless.
  if (src.Wireless) return *src.Wireless;
  return src.IsWireless() || src.InstalledByDefault(role);
}

// ---- The service's side ----

std::vector<SocketBox> socketBoxesFor(const Service& svc, const band::File& file) {
  const floor::FloorplanService fs = floor::Floorplans(svc);
  std::optional<floor::Floorplan> fp;
  if (svc.Venues) {
    auto [venue, plan, err] = fs.currentFloorplan();
    // A floorplan error is dropped on purpose: fp stays empty and the band file's boxes serve
    // instead.
    if (!err) fp = std::move(plan);
  }
  auto [model, name, live] = fs.consoleIn(fp ? &*fp : nullptr);
  (void)name;
  (void)live;
  return socketBoxes(&file, fp ? &*fp : nullptr, model);
}

base::Result<SocketMap> Sockets(const Service& svc) {
  auto file = svc.Load();
  if (!file) return std::unexpected(file.error());
  SocketMap m;
  m.Boxes = socketBoxesFor(svc, *file);
  m.Conflicts = conflictsIn(&*file, m.Boxes);
  for (const SrcRef& r : SourceRefs(*file)) {
    if (r.Src == nullptr) continue;
    const band::Source& s = *r.Src;
    // A port text with a dash counts as stereo even when the source's own flag is off.
    m.Sources.push_back({.Who = r.Who, .Name = s.Name, .Port = s.Port, .Kind = s.Kind,
                         .Stereo = s.Stereo || s.Port.find('-') != std::string::npos, .Phantom = s.Phantom,
                         .Wireless = noCable(r.Role, s)});
  }
  return m;
}

}  // namespace tovanel::stage::patch
