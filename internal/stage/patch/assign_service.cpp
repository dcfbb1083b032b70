// The stage service's socket changes: the assignment and its quiet
// variant, putting sockets back, cable moves from the floorplan and moves
// by hand. Each loads the band file under its edit lock (Edit) and saves
// before the lock goes; the floorplan's hand-set record is changed after,
// through the venue list's own edit.

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/players.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/patch/cabling.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

namespace {

// A change's work on the band file: with preview on a private copy that is
// never saved, else under the file's edit lock, saved when it changed.
base::Error Run(const Service& svc, bool preview, const std::function<base::Error(band::File&)>& work) {
  // A preview runs the same work on a file loaded only for this call, so whatever it writes goes
  // with that file. The work must therefore leave its results in variables of its caller, and no
  // pointer into the file may be used once this returns.
  if (!preview) return svc.Edit(work);
  auto file = svc.Load();
  if (!file) return file.error();
  return work(*file);
}

base::Error NotAnInput(std::string_view name, std::string_view socket) {
  return base::NewError(fmt::format("{}: {} isn't an input like A.17", name, base::Quote(socket)));
}

}  // namespace

namespace {

// assignTargets on read, the current venue's floorplan (none: no venue).
std::tuple<std::string, floor::Floorplan, base::Error> targetsOn(const Service& svc, const band::File& file,
                                                          std::optional<floor::Floorplan> read) {
  // Picks by what is there: a floorplan with at least one drop is used whole, so its own Wing and
  // Console stay as read. One without drops still lends its Console to the band file's boxes, for
  // where the console stands.
  const floor::FloorplanService fs = floor::Floorplans(svc);
  if (read && read->Drops && !read->Drops->empty()) return {"floorplan", std::move(*read), {}};
  floor::Floorplan out;
  out.Drops = boxDrops(file.Boxes());
  if (read) out.Console = read->Console;
  // Console is set just above because the console's own drops are built from it.
  out.Wing = floor::consoleDrops(std::get<0>(fs.consoleIn(read ? &*read : nullptr)), out.Console);
  std::string basis = out.Drops->empty() ? "console" : "band";
  return {std::move(basis), std::move(out), {}};
}

}  // namespace

// Without a venue list or a current venue the floorplan stays unset, which is no error: the choice
// falls to the band file's boxes or the console.
std::tuple<std::string, floor::Floorplan, base::Error> assignTargets(const Service& svc, const band::File& file) {
  std::optional<floor::Floorplan> read;
  if (svc.Venues) {
    auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
    if (err) return {"", floor::Floorplan{}, err};
    if (venue) read = std::move(fp);
  }
  return targetsOn(svc, file, std::move(read));
}

// The returned function shares one snapshot of the console's model, so every source of an
// assignment is judged against the same state. It keeps refs as a pointer, not a copy: the vector
// must outlive the function, and may be filled after this call but before the first use.
std::function<std::string(const SrcRef&)> consolePatch(const Service& svc, const std::vector<SrcRef>* refs) {
  if (!svc.Assistant || !svc.Assistant->Cache) return {};
  auto model = std::make_shared<const assistant::Model>(svc.Assistant->Model());
  return [model, refs](const SrcRef& r) -> std::string {
    if (r.Src == nullptr) return "";
    // Another source with the same name, ignoring case, makes the name ambiguous. A search by name
    // alone could then return the other source's channel, and with it the wrong socket.
    const bool shared = refs && std::any_of(refs->begin(), refs->end(), [&](const SrcRef& o) {
                          return o.Src != nullptr && o.Src != r.Src && base::EqualFoldUnicode(o.Src->Name, r.Src->Name);
                        });
    const int ch = namedChannel(*model, r.Src->Name, r.Src->Channel, shared);
    if (ch == 0) return "";
    const assistant::Strip* s = model->StripAt(fmt::format("/ch/{}", ch));
    if (s == nullptr) return "";
    const SocketRef at = sockets(s->Source);
    // Only sockets of groups A, B and C count as a stage box here; a channel fed from any other
    // group gives "", as if the console had nothing to say.
    if (at.Group != "A" && at.Group != "B" && at.Group != "C") return "";
    // A stereo source needs an odd and even pair, but the strip may name just one of the two.
    // Rounding up to the even number finds the pair from either side: 7 gives h = 7 + 1 = 8, and 8
    // gives h = 8 + 0 = 8, so both become 7 and 8.
    if (r.Src->Stereo && at.Numbers.size() == 1) {
      const int64_t h = at.Numbers[0] + at.Numbers[0] % 2;
      return socketName(at.Group, h - 1, h);
    }
    return s->Source;
  };
}

int64_t handCount(const Service& svc, const band::File& file) {
  if (!svc.Venues) return 0;
  const auto v = svc.Venues->Current();
  return handCountIn(file, v ? &*v : nullptr);
}

int64_t handCountIn(const band::File& file, const floor::Venue* v) {
  if (!v || !v->Floorplan) return 0;
  // The references point into the file they are built from and allow writing, so they are taken
  // from a copy and the caller's file stays const.
  band::File copy = file.Clone();
  int64_t n = 0;
  for (const SrcRef& r : SourceRefs(copy)) {
    if (r.Src != nullptr && setByHand(*v->Floorplan, copy.Band, r.Who, *r.Src)) ++n;
  }
  return n;
}

namespace {

// Assign; instead (when given) is read in place of the current venue's
// floorplan, for a preview of a plan not stored yet.
base::Result<Assigned> assignWith(const Service& svc, const AssignRequest& req, bool preview,
                                  const floor::Floorplan* instead) {
  // This comes first, for a preview as well, and outside the band file's lock; if it fails,
  // nothing is assigned.
  if (auto err = floor::migratePlaces(svc)) return std::unexpected(err);
  // The console is read before the band file's lock is taken; the band's
  // sources, which tell a shared name apart, are filled in under it.
  std::vector<SrcRef> bandRefs;
  const auto console = consolePatch(svc, &bandRefs);
  Assigned out;
  std::optional<floor::Floorplan> handFp;
  std::string bandName;
  // Everything the caller needs is carried out through out, handFp and bandName. They are set
  // afresh at the start, so a repeated run would not add to an earlier one's moves.
  auto work = [&](band::File& file) -> base::Error {
    out = Assigned{};
    auto [basis, target, err] = instead ? targetsOn(svc, file, *instead) : assignTargets(svc, file);
    if (err) return err;
    // Filled in place, because the console function holds this vector's address. The references
    // point into file, so after the work has returned they must not be followed.
    bandRefs = SourceRefs(file);
    std::vector<SrcRef>& refs = bandRefs;
    std::map<std::string, floor::Point> spots;
    // The record of sockets set by hand belongs to the floorplan, even when the drops come from
    // the band file or the console. It is therefore fetched for each basis, so that hand-set
    // inputs are kept on a venue without stage boxes too.
    handFp.reset();
    if (basis == "floorplan") {
      handFp = target;
      spots = floor::playerSpots(file, target, refs);
    } else if (instead) {
      handFp = *instead;
    } else if (svc.Venues) {
      auto [venue, fp, ferr] = floor::Floorplans(svc).currentFloorplan();
      if (!ferr) handFp = std::move(fp);
    }
    bandName = file.Band;
    auto keep = [&](const SrcRef& r) {
      return handFp && r.Src != nullptr && setByHand(*handFp, bandName, r.Who, *r.Src);
    };
    AssignPlan plan =
        planAssignWith(basis, target, refs, basis == "floorplan" ? &spots : nullptr, keep, req.Hand, console);
    out.Basis = basis;
    out.Words = std::string(basisWords(basis));
    out.Kept = plan.Kept;
    out.Hand = plan.Hand;
    out.Unplaced = plan.Unplaced;
    out.Full = plan.Full;
    out.Fallback = plan.Fallback;
    // The changed sources are collected before any socket is written, then sorted by channel so
    // the moves read in console order. The sort is stable: sources on the same channel keep the
    // order of the band file. The pointers hold because refs is not resized from here on.
    std::vector<const SrcRef*> changed;
    for (const SrcRef& r : refs) {
      if (r.Src == nullptr) continue;
      auto p = plan.Ports.find(r.Src);
      if (p != plan.Ports.end() && !p->second.empty() && p->second != r.Src->Port) changed.push_back(&r);
    }
    std::stable_sort(changed.begin(), changed.end(),
                     [](const SrcRef* a, const SrcRef* b) { return a->Src->Channel < b->Src->Channel; });
    for (const SrcRef* r : changed) {
      band::Source& src = *r->Src;
      const std::string& to = plan.Ports.at(r->Src);
      // A socket taken over from the console is only a correction of the band file, with no cable
      // to carry, so it is worded apart from the moves. The undo below covers both kinds.
      if (plan.OnConsole.contains(r->Src)) {
        out.Console.push_back(consoleWords(target, src, to));
      } else {
        out.Moves.push_back({src.Name, src.Channel, src.Port, to, moveWords(target, src, src.Port, to)});
      }
      // The old socket has to be noted here, and in the move above, before the next line
      // overwrites it.
      out.Undo[r->Who][src.Name] = src.Port;
      src.Port = to;
    }
    return {};
  };
  if (auto err = Run(svc, preview, work)) return std::unexpected(err);
  if (preview) return out;
  if (out.Moves.empty() && out.Console.empty()) return out;
  // The hand-set record is forgotten only after the new sockets are saved. The result of this edit
  // is dropped, so a failure here does not turn a saved assignment into an error.
  if (req.Hand && handFp && svc.Venues) {
    (void)svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
      fp.Hand.erase(bandName);
      return {};
    });
  }
  if (!svc.Assistant) return out;
  // Maps the new socket to the old one: Kick moved from A.3 to B.5 gives follow["B.5"] = "A.3". An
  // input that was not plugged in has no old socket to follow, and those in Console already match
  // their channel.
  std::map<std::string, std::string> follow;
  for (const CableMove& m : out.Moves) {
    if (!m.From.empty()) follow[m.To] = m.From;
  }
  // A re-patch that can't be planned just leaves Repatch unset; the assignment is saved by now and
  // is still reported.
  if (auto plan = Repatch(svc, follow)) out.Repatch = std::move(*plan);
  return out;
}

}  // namespace

base::Result<Assigned> Assign(const Service& svc, const AssignRequest& req, bool preview) {
  return assignWith(svc, req, preview, nullptr);
}

base::Result<Assigned> assignPreviewOn(const Service& svc, const floor::Floorplan& plan) {
  return assignWith(svc, AssignRequest{}, true, &plan);
}

// Each reason to stay quiet, a band file that can't be read included, returns an empty optional.
// Only a failure of the assignment itself is returned as an error.
base::Result<std::optional<Assigned>> AssignFresh(const Service& svc) {
  auto file = svc.Load();
  if (!file || !svc.Venues) return std::optional<Assigned>{};
  auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
  if (err || !venue || !fp.Drops || fp.Drops->empty()) return std::optional<Assigned>{};
  if (handCount(svc, *file) > 0) return std::optional<Assigned>{};
  auto got = Assign(svc, AssignRequest{}, false);
  if (!got) return std::unexpected(got.error());
  // Sockets taken over from the console count as something done, even when no cable moved.
  if (got->Moves.empty() && got->Console.empty()) return std::optional<Assigned>{};
  return std::optional<Assigned>{std::move(*got)};
}

base::Json AutoAssign(const Service* svc, const std::shared_ptr<base::Logger>& log, std::string_view why) {
  // A service without a RackLocked function counts as unlocked.
  if (!svc || (svc->RackLocked && svc->RackLocked())) return nullptr;
  auto got = AssignFresh(*svc);
  if (!got) {
    base::LoggerOr(log).Warn("admin: assigning inputs to the nearest box", {{"error", got.error()}});
    return nullptr;
  }
  if (!*got) return nullptr;
  base::LoggerOr(log).Info("admin: inputs assigned to the nearest box",
                           {{"why", why}, {"moves", static_cast<int64_t>((*got)->Moves.size())}});
  return **got;
}

// Walks the sources of the file and looks each one up in undo: the player's name matches in any
// case, the input's name only as spelled.
base::Error SetPorts(const Service& svc, const PortMoves& undo, std::map<std::string, std::string>* moved) {
  return svc.Edit([&](band::File& file) -> base::Error {
    if (moved) moved->clear();
    int counted = 0;
    for (const SrcRef& r : SourceRefs(file)) {
      if (r.Src == nullptr) continue;
      for (const auto& [player, inputs] : undo) {
        if (!base::EqualFoldUnicode(player, r.Who)) continue;
        auto it = inputs.find(r.Src->Name);
        if (it == inputs.end()) continue;
        if (!it->second.empty() && sockets(it->second).Numbers.empty()) return NotAnInput(r.Src->Name, it->second);
        // Same direction as a re-patch's follow map: putting an input back from B.5 to A.3 records
        // moved["A.3"] = "B.5". Plugging in, unplugging or staying put records nothing.
        if (moved && !it->second.empty() && !r.Src->Port.empty() && it->second != r.Src->Port) {
          (*moved)[it->second] = r.Src->Port;
        }
        r.Src->Port = it->second;
        // Counts matches, not changes, so putting back sockets that are already in place succeeds.
        // Only when no source matches, as after a rename, is it an error.
        ++counted;
      }
    }
    if (counted == 0) return base::NewError("nothing to put back: the band file has changed");
    return {};
  });
}

// Works in two forms. With Ports set, each listed input goes to the socket given; otherwise a
// socket is found on the chosen drop or suggested. The Undo it returns is a request of the first
// form, so handing it back to Cable reverses the move.
base::Result<Cabled> Cable(const Service& svc, const CableRequest& req, bool preview) {
  Cabled out;
  std::string bandName;
  bool haveFloorplan = false;
  auto work = [&](band::File& file) -> base::Error {
    out = Cabled{};
    auto [venue, fp, ferr] = floor::Floorplans(svc).currentFloorplan();
    if (ferr) return ferr;
    haveFloorplan = venue.has_value() && venue->Floorplan.has_value();
    std::vector<SrcRef> refs = SourceRefs(file);
    std::vector<SrcRef*> mine;
    for (SrcRef& r : refs) {
      if (r.Src != nullptr && base::EqualFoldUnicode(r.Who, req.Player)) mine.push_back(&r);
    }
    if (mine.empty()) return base::NewError(fmt::format("{} has no inputs in the band file", req.Player));
    // From here on the name is used as the band file spells it, not as the request did, so the
    // undo and the hand-set record carry the owner's own spelling.
    const std::string player = mine.front()->Who;
    std::optional<floor::DropPoint> drop;
    if (!req.Drop.empty()) {
      for (const floor::DropPoint& d : candidates(fp)) {
        if (d.ID == req.Drop) {
          drop = d;
          break;
        }
      }
      if (!drop) {
        if (req.Drop == "wing-aux") {
          const std::string label = fp.Wing.empty() ? "WING" : fp.Wing.front().Label;
          return base::NewError(fmt::format("the {} has no aux inputs", label));
        }
        return base::NewError("that stage box isn't on the floorplan any more");
      }
    }
    // May be empty when the player has no place on the plan. That alone is no error: it only
    // decides which sentence is given when no socket can be suggested.
    const std::optional<floor::Point> spot = floor::playerAt(file, fp, player);
    out.Undo.Player = player;
    out.Undo.Ports.emplace();
    const std::vector<std::string> inputs = req.Inputs.value_or(std::vector<std::string>{});
    // All names are checked before the first socket changes, so a misspelt one is reported instead
    // of being passed over.
    for (const std::string& name : inputs) {
      const bool known = std::any_of(mine.begin(), mine.end(),
                                     [&](const SrcRef* r) { return base::EqualFoldUnicode(r->Src->Name, name); });
      if (!known) return base::NewError(fmt::format("{} has no input called {}", player, name));
    }
    auto named = [&](const band::Source& s) {
      return std::any_of(inputs.begin(), inputs.end(),
                         [&](const std::string& n) { return base::EqualFoldUnicode(n, s.Name); });
    };
    // Sockets are handed out one input at a time and written to the source at once. The used
    // sockets are worked out again from refs for each input, so two inputs of one request don't
    // get the same free socket.
    for (SrcRef* r : mine) {
      band::Source& src = *r->Src;
      const std::string old = src.Port;
      std::string target;
      if (req.Ports) {
        auto it = req.Ports->find(src.Name);
        if (it == req.Ports->end()) continue;
        target = it->second;
        if (!target.empty()) {
          const SocketRef s = sockets(target);
          if (s.Numbers.empty()) return NotAnInput(src.Name, target);
          const UsedSet used = usedSockets(refs, &src);
          // A pair has two numbers, and one of them in use is enough to refuse.
          for (int64_t n : s.Numbers) {
            if (used.contains(socketName(s.Group, n))) {
              return base::NewError(
                  fmt::format("{} is in use now, so {} can't go back there", PlugWords(target), src.Name));
            }
          }
        }
      } else {
        if (!inputs.empty() && !named(src)) continue;
        // With neither names nor a drop, only the inputs that uncabled picks out get a socket; the
        // player's others stay where they are. Naming a drop lifts this, and all of the player's
        // inputs are tried on it.
        if (inputs.empty() && !drop && !uncabled(fp, old)) continue;
        if (drop) {
          if (drop->Port == "AUX" && src.Phantom) {
            // Here and for a full drop below, a request for all inputs passes over what doesn't
            // fit and places the rest, while an input asked for by name gets the reason as an
            // error.
            if (inputs.empty()) continue;
            return base::NewError(
                fmt::format("the {}'s aux inputs have no phantom power: choose its mic inputs or a stage box for {}",
                            drop->Label, src.Name));
          }
          auto free = FreeSocket(*drop, usedSockets(refs, &src), src.Stereo);
          if (!free) {
            if (inputs.empty()) continue;
            if (drop->Port == "LCL" || drop->Port == "AUX") {
              return base::NewError(
                  fmt::format("the {}'s inputs are full: choose a stage box for {}", drop->Label, src.Name));
            }
            return base::NewError(fmt::format("{} is full: choose another stage box for {}", drop->Label, src.Name));
          }
          target = *free;
        } else {
          auto pick = suggest(fp, refs, src, spot);
          if (!pick) {
            if (!spot) {
              return base::NewError(fmt::format(
                  "put {} on the stage plot first, with the room's stage area drawn in Edit floorplan, or choose a "
                  "stage box",
                  player));
            }
            return base::NewError(fmt::format("no stage box or WING input on the floorplan has room for {}", src.Name));
          }
          target = pick->Socket;
        }
      }
      // An input already on its target yields neither a move nor an undo entry, so it keeps its
      // place in the hand-set record too.
      if (target == old) continue;
      out.Moves.push_back({src.Name, src.Channel, old, target, moveWords(fp, src, old, target)});
      (*out.Undo.Ports)[src.Name] = old;
      src.Port = target;
    }
    bandName = file.Band;
    return {};
  };
  if (auto err = Run(svc, preview, work)) return std::unexpected(err);
  if (preview) return out;
  if (out.Moves.empty() || !svc.Venues || !haveFloorplan) return out;
  // Only a drop picked by the user makes the new sockets count as set by hand. A suggested socket
  // or a put-back passes "" instead, which clears the entry and leaves the input free for later
  // assignments.
  const bool picked = !req.Drop.empty() && !req.Ports;
  (void)svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    for (const CableMove& m : out.Moves) setHand(fp, bandName, out.Undo.Player, m.Input, picked ? m.To : "");
    return {};
  });
  return out;
}

base::Result<MovedPorts> MovePorts(const Service& svc, const PortMoves& moves, bool preview) {
  MovedPorts out;
  std::string bandName;
  auto work = [&](band::File& file) -> base::Error {
    // The boxes are looked up from the file being edited, inside the work, so the wording matches
    // the band as it is at that moment.
    auto got = applyMoves(file, socketBoxesFor(svc, file), moves);
    if (!got) return got.error();
    out = std::move(*got);
    bandName = file.Band;
    return {};
  };
  if (auto err = Run(svc, preview, work)) return std::unexpected(err);
  if (preview) return out;
  if (out.Moves.empty() || !svc.Venues) return out;
  auto v = svc.Venues->Current();
  if (!v || !v->Floorplan) return out;
  // The file is read again so that the record takes each socket as it was stored, which may differ
  // in form from the text requested. setByHand compares the two, and an entry in another form
  // would not count. If this read fails, the moves stand without a record.
  auto saved = svc.Load();
  if (!saved) return out;
  std::vector<SrcRef> refs = SourceRefs(*saved);
  (void)svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    // The undo serves as the list of what moved; its old sockets are not needed here. An input
    // that was unplugged now has an empty Port, so setHand removes its entry.
    for (const auto& [who, inputs] : out.Undo) {
      for (const auto& [name, was] : inputs) {
        for (const SrcRef& r : refs) {
          if (r.Src != nullptr && r.Who == who && r.Src->Name == name) setHand(fp, saved->Band, who, name, r.Src->Port);
        }
      }
    }
    return {};
  });
  return out;
}

}  // namespace tovanel::stage::patch
