// The patch bay page put together from the band file, the current floorplan
// and the console's values with its device status read afresh. Builds a new
// page on every call and changes nothing.

#include <algorithm>
#include <string>
#include <vector>

#include "internal/assistant/modelmemo.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/patch/keptboxes.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/plain.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

namespace {

// Keeps the entries whose name parses to exactly one LCL or AUX socket; other groups, and names
// that cover several sockets, are left out.
std::vector<WireSocket> localSockets(const std::map<std::string, PatchIO>& entries) {
  std::vector<WireSocket> out;
  for (const auto& [name, io] : entries) {
    SocketRef ref = sockets(name);
    if ((ref.Group != "LCL" && ref.Group != "AUX") || ref.Numbers.size() != 1) continue;
    out.push_back(wireSocket(ref.Numbers.front(), name, io));
  }
  // The map yields names in text order, where "LCL.10" comes before "LCL.2", so portLess sets the
  // final order.
  std::stable_sort(out.begin(), out.end(),
                   [](const WireSocket& a, const WireSocket& b) { return portLess(a.Port, b.Port); });
  return out;
}

// The match is exact, and an unknown type gives an empty word rather than an error.
std::string monitorWord(std::string_view type) {
  if (type == "iem") return "in-ears";
  if (type == "wedge") return "wedge";
  if (type == "headphones") return "headphones";
  return "";
}

}  // namespace

void KeptBoxesHook::Set(Reader r) {
  base::MutexLock lock(mu_);
  read_ = std::move(r);
}

// Hands out a copy, so keptBoxes can run the reader without holding mu_.
KeptBoxesHook::Reader KeptBoxesHook::Get() const {
  base::MutexLock lock(mu_);
  return read_;
}

std::set<std::string> keptBoxes(const Service& svc, const std::vector<AES50Chain>& chains) {
  std::set<std::string> kept;
  const KeptBoxesHook::Reader read = svc.State<KeptBoxesHook>().Get();
  if (!read) return kept;
  for (const AES50Chain& c : chains) {
    const std::vector<std::string> models = read(c.Port);
    // One flag per record lets a record stand for one box only: with a single "sd16" record and
    // two missing SD16 boxes, the first box in chain order is kept and the second is not.
    std::vector<bool> used(models.size(), false);
    for (const ChainBox& b : c.Boxes) {
      if (b.State != "missing") continue;
      for (size_t i = 0; i < models.size(); ++i) {
        if (used[i] || !base::EqualFold(models[i], b.Model)) continue;
        used[i] = true;
        kept.insert(c.Port + "/" + b.Label);
        break;
      }
    }
  }
  return kept;
}

base::Result<patch::PatchBay> PatchBayOf(const Service& svc) {
  patch::PatchBay bay;
  band::File file;
  if (auto f = svc.Load()) {
    file = std::move(*f);
  } else if (base::Is(f.error(), ErrNoBandFile)) {
    // The page goes on with an empty file: the loops over its musicians find nothing, and the
    // console's own strips supply the inputs further down.
    bay.NoBand = true;
  } else {
    return std::unexpected(f.error());
  }

  // Held to the end of the call, because model refers into what it owns.
  const std::shared_ptr<const assistant::ModelMemo> memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();
  // The page reads the device status fresh; the shared model stays as it is.
  const assistant::Values fresh = svc.Assistant ? freshDevices(svc, model.Values) : *model.Values;

  bay.Band = file.Band;
  const std::map<std::string, std::string> colors = file.Colors();
  // Without a source type store the built-in defaults colour the sources.
  const sourcetypes::Set types =
      svc.SourceTypes ? svc.SourceTypes->Snapshot().first : sourcetypes::NewSet(sourcetypes::Defaults());

  // The typed form of a musician is used only for the colour and falls back to the musician as
  // written; role, name and sources come from the file.
  for (const band::Musician& m : file.Musicians) {
    const std::optional<band::Musician> typed = AsTyped(file, &m);
    const std::string color = colors.contains(m.Name) ? colors.at(m.Name) : "";
    for (const band::Source& s : m.Sources) {
      const bool wireless = s.WirelessMic(m.Role);
      recordInput(bay, m.Name, color, types.Color(typed ? &*typed : &m, s), s.Name, s.Channel,
                  wireless ? rxWords(s) : s.Kind, s.Port, s.Phantom, wireless);
    }
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) {
      recordInput(bay, "Playback", "", types.Color(nullptr, s), s.Name, s.Channel, "playback", s.Port, false, false);
    }
  }
  // Musicians and playback are recorded above, so only the venue mics are taken from these
  // references.
  for (const SrcRef& ref : SourceRefs(file)) {
    if (ref.Who != "Venue mics" || !ref.Src) continue;
    const band::Source& s = *ref.Src;
    const bool wireless = s.WirelessMic("venue");
    recordInput(bay, "Venue mics", "", types.Color(nullptr, s), s.Name, s.Channel, wireless ? rxWords(s) : s.Kind,
                s.Port, s.Phantom, wireless);
  }
  // With no band file there is no player to name, so who and colour stay empty and only the
  // strip's own colour is passed on.
  if (bay.NoBand) {
    consoleInputs(model, [&](const ConsoleInput& in) {
      recordInput(bay, "", "", in.Color, in.Name, in.Channel, in.Detail, in.Socket, in.Phantom, false);
    });
  }

  // Holds a bare pointer to fresh, so ctx must not outlive this call.
  PatchContext ctx{.values = &fresh, .colors = colors};
  for (const band::Musician& m : file.Musicians) {
    if (!m.Monitor) continue;
    // A monitor without a path gets no owner entry but still gets its kind below; if two musicians
    // share a path, the later one owns it.
    if (!m.Monitor->Path.empty()) ctx.monitorOwner[m.Monitor->Path] = m.Name;
    ctx.monitorKind[m.Name] = monitorWord(m.Monitor->Type);
  }
  if (file.Tech) ctx.tech = file.Tech->Name;
  const OutCtx out = outCtx(svc);
  // Captures out by reference, so out has to live as long as ctx is used.
  ctx.carries = [&out](std::string_view grp, int64_t n) {
    Carried c = out.carries(grp, n);
    return std::pair<std::string, std::string>{std::move(c.Words), std::move(c.Side)};
  };
  for (const auto& [socket, note] : out.notes) ctx.goesTo[socket] = note.GoesTo;
  for (int64_t n = 1; n <= 8; ++n) {
    recordOutput(bay, ctx, "LCL", n);
    recordOutput(bay, ctx, "AUX", n);
  }

  // A failed floorplan read does not fail the page: fp stays empty, the room stays unnamed and the
  // chains get no drop points.
  std::optional<floor::Floorplan> fp;
  if (svc.Venues) {
    auto [venue, plan, err] = floor::Floorplans(svc).currentFloorplan();
    if (!err) {
      fp = std::move(plan);
      if (venue) bay.Room = venue->Name;
    }
  }
  bay.ConsoleModel = std::get<0>(floor::Floorplans(svc).consoleIn(fp ? &*fp : nullptr)).Name;

  const std::vector<floor::DropPoint> drops = fp ? fp->Drops.value_or(std::vector<floor::DropPoint>{}) : std::vector<floor::DropPoint>{};
  auto [basis, chains] = chainsNow(svc, fresh, drops, file.Boxes());
  bay.Basis = basis;
  // Kept boxes and the mismatch are worked out first, since annotateChain then changes the chains
  // in place.
  const std::set<std::string> kept = keptBoxes(svc, chains);
  bay.Mismatch = mismatchBesidesKept(chains, basis, kept);
  for (AES50Chain& c : chains) annotateChain(bay, ctx, c, kept);
  bay.Chains = std::move(chains);

  bay.Local = localSockets(bay.Inputs);
  // Without a band file the console's inputs are already in bay.Inputs, so none could count as
  // unlisted.
  if (!bay.NoBand) {
    std::map<std::string, PatchIO> unlisted;
    consoleInputs(model, [&](const ConsoleInput& in) {
      SocketRef ref = sockets(in.Socket);
      if (ref.Group != "LCL" && ref.Group != "AUX") return;
      // Each half of a stereo pair is checked by itself: for "LCL.3-4" with LCL.3 already on the
      // page, only LCL.4 is added, and it still gets " R" because the side follows its place in
      // the pair.
      for (size_t i = 0; i < ref.Numbers.size(); ++i) {
        const std::string name = socketName(ref.Group, ref.Numbers[i]);
        if (bay.Inputs.contains(name)) continue;
        std::string label(base::TrimSpace(tapeLabel(in.Name)));
        if (ref.Numbers.size() > 1) label += i == 0 ? " L" : " R";
        unlisted[name] = PatchIO{.Label = std::move(label),
                                 .Detail = "patched on the console",
                                 .Channel = in.Channel,
                                 .Phantom = in.Phantom,
                                 .Input = in.Name};
      }
    });
    bay.LocalUnlisted = localSockets(unlisted);
  }

  bay.Sync = boxSync(svc, file);
  bay.Hand = handCount(svc, file);

  std::string sc(base::TrimSpace(fresh.Str("/$stat/sc_devices")));
  // A lone "-" counts as no devices, which leaves the StageConnect view absent and its outputs
  // unrecorded.
  if (sc == "-") sc.clear();
  bay.StageConnect = sc;
  if (!sc.empty()) {
    StageConnectView view = stageConnectView(fresh);
    view.Switches = fp ? fp->SCSwitches : std::map<std::string, std::map<std::string, std::string>>{};
    for (int64_t n = 1; n <= view.Down; ++n) {
      recordOutput(bay, ctx, "SC", n);
      const std::string name = socketName("SC", n);
      // recordOutput adds nothing for a socket that is off or unknown, so such channels are
      // skipped; indexing the map instead would create blank entries.
      if (auto it = bay.Outputs.find(name); it != bay.Outputs.end()) {
        view.Channels.push_back(wireSocket(n, name, it->second));
      }
    }
    bay.SC = std::move(view);
  }

  if (!bay.NoBand) {
    bay.Conflicts = conflictsIn(&file, socketBoxesFor(svc, file));
    for (const SocketConflict& c : bay.Conflicts) {
      SocketRef ref = sockets(c.Port);
      for (int64_t n : ref.Numbers) {
        // A conflict over several sockets marks each one that has an entry; find keeps sockets
        // without one from being added.
        if (auto it = bay.Inputs.find(socketName(ref.Group, n)); it != bay.Inputs.end()) {
          it->second.Conflict = "Conflict: " + conflictNames(c) + " are both on " + c.Port;
        }
      }
    }
  }
  return bay;
}

}  // namespace tovanel::stage::patch
