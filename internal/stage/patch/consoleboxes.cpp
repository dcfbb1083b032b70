// The stage service's box memory (rising AES50 error counts, the undo
// records of "Use what the console sees"), the mismatch sentence, and the
// action that takes the console's boxes into the plan.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/guarded.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/refs.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

// What one UseConsoleBoxes changed, to put it back.
struct BoxUndo {
  std::string Venue{};                            // the venue whose plan changed; "" when none did
  // Optional like the floorplan's own field, so a floorplan without a drop list gets none back
  // rather than an empty one.
  std::optional<std::vector<floor::DropPoint>> Drops{};  // its drops, gear and cables before
  std::vector<floor::FloorItem> Items{};
  std::vector<floor::FloorCable> Cables{};
  bool Band = false;                      // the band file's boxes were replaced
  std::vector<band::StageBox> StageBox{};  // and were these
};

// A port's error count as last seen, and when it last went up (zero: never).
struct ErrSeen {
  int64_t N = 0;
  base::Time Rising{};
};

// What the service remembers of the boxes: the ports' error counts and the
// undo records of UseConsoleBoxes.
struct BoxState {
  // Keyed by port letter.
  std::map<std::string, ErrSeen> errors;
  std::map<std::string, BoxUndo, std::less<>> undo;
  // The map sorts tokens as text, so their age has to be kept separately to know which record to
  // drop first.
  std::vector<std::string> order;  // undo tokens, oldest first
};
// The service's box memory (Service::State), under its own lock.
struct BoxMemory : base::Guarded<BoxState> {};

namespace {

// How long the hint stays after the last rise.
constexpr auto kRisingFor = std::chrono::seconds(120);
constexpr size_t kUndoRecords = 5;
constexpr std::string_view kRisingHint =
    "Still going up: check the AES50 cable (shielded Cat5e, under 100 m, firmly in), and that the box and the "
    "console share a clock.";
constexpr std::string_view kNothingToPutBack =
    "there's nothing to put back: the change was made before Tovanel last started, or it was already put back";

// "x", "x, and y", "x, y, and z": with a serial comma, also between two.
std::string serialList(const std::vector<std::string>& items) {
  // Handles the empty list too, for which back() below would not be valid.
  if (items.size() <= 1) return items.empty() ? "" : items.front();
  std::string out;
  for (size_t i = 0; i + 1 < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out + ", and " + items.back();
}

// A box the plan keeps, with the drop point it stands for.
struct KeptBox {
  ChainBox Box{};
  // Empty for a box with no drop point, such as an extra one or one from the band file.
  std::optional<floor::DropPoint> Drop{};
};

// Tells whether an output start is one the model can be set to. A model without blocks, such as
// the S32, never matches, so a start chosen for an earlier model isn't carried over to it.
bool isBlock(std::string_view model, int64_t first) {
  const auto blocks = band::OutBlocks(model);
  return std::find(blocks.begin(), blocks.end(), first) != blocks.end();
}

// The names of the band's sources on an AES50 channel that none of the kept
// boxes carries: they would be left on a socket nobody cables.
std::vector<std::string> unreachedSources(band::File& file, const std::vector<KeptBox>& kept) {
  std::vector<std::string> out;
  for (const SrcRef& ref : SourceRefs(file)) {
    if (ref.Src == nullptr) continue;
    const SocketRef at = sockets(ref.Src->Port);
    // Only sources on the three AES50 ports matter here; a source with no socket number can't be
    // checked.
    if ((at.Group != "A" && at.Group != "B" && at.Group != "C") || at.Numbers.empty()) continue;
    const int64_t n = at.Numbers.front();
    const bool carried = std::any_of(kept.begin(), kept.end(), [&](const KeptBox& k) {
      // Both ends count: a source on A 17 is carried by a box on port A with channels 17 to 32.
      // The first socket number decides for the source.
      return k.Box.Port == at.Group && k.Box.First <= n && n <= k.Box.Last;
    });
    if (!carried) out.push_back(ref.Src->Name);
  }
  return out;
}

}  // namespace

// Builds the chains and then compares each port's error count with the one from the call before.
// Each call overwrites the remembered count, so a rise is noticed in one call and kept alive
// afterward by its time.
std::pair<std::string, std::vector<AES50Chain>> chainsNow(const Service& svc, const assistant::Values& values,
                                                          const std::vector<floor::DropPoint>& drops,
                                                          const std::vector<band::StageBox>& boxes) {
  auto [from, chains] = buildChains(drops, boxes, consoleReports(values));
  const base::Time now = base::ClockOr(svc.clock).Now();
  svc.State<BoxMemory>().With([&](BoxState& mem) {
    for (AES50Chain& c : chains) {
      const int64_t count = c.Link.Errors;
      auto it = mem.errors.find(c.Port);
      // On a port's first reading there is nothing to compare with, so errors already on the
      // counter don't count as rising.
      base::Time rising = it != mem.errors.end() ? it->second.Rising : base::Time();
      if (it != mem.errors.end() && count > it->second.N) rising = now;
      // Also a count that went down is kept: a cleared counter starts afresh.
      mem.errors[c.Port] = ErrSeen{.N = count, .Rising = rising};
      // If a count goes from 3 to 5, the hint shows from that call until 120 seconds later, and a
      // further rise starts the time again. A counter cleared to 0 drops the hint at once.
      if (count > 0 && !rising.IsZero() && now.Sub(rising) < kRisingFor) {
        c.Link.Rising = true;
        c.Link.Hint = std::string(kRisingHint);
      }
    }
  });
  return {from, std::move(chains)};
}

std::optional<BoxMismatch> boxMismatch(const std::vector<AES50Chain>& chains, std::string_view from) {
  if (from.empty()) return std::nullopt;
  for (const AES50Chain& c : chains) {
    // One unread port stops the whole comparison, as the sentence speaks for all ports together.
    if (!c.Known) return std::nullopt;
  }
  std::vector<std::string> seen, missing, extra;
  BoxMismatch m;
  for (const AES50Chain& c : chains) {
    if (!c.Seen.empty()) seen.push_back(chainWords(c.Seen) + " on " + c.Port);
    for (const ChainBox& b : c.Boxes) {
      if (b.State == "missing") {
        // The first box of a chain gets just its article, while a later one is named by its place,
        // to tell it from others of the same model.
        const std::string what = b.Chain > 1 ? "a " + PlaceWords(b.Chain) + " " + b.Model : an(b.Model);
        missing.push_back(what + " on " + c.Port);
      } else if (b.State == "extra") {
        const std::string no = "no " + b.Model;
        // A model is named once however many ports have it extra, but every such box still goes
        // into Unplaced below.
        if (std::find(extra.begin(), extra.end(), no) == extra.end()) extra.push_back(no);
        m.Unplaced.push_back(b.Label);
      } else if (b.State == "on" && b.Drop.empty() && from == "room") {
        m.Unplaced.push_back(b.Label);
      }
    }
  }
  // Boxes in state "off" are counted in neither list, so a port that reports nothing isn't a
  // mismatch by itself.
  if (missing.empty() && extra.empty()) return std::nullopt;
  m.Words = "The console sees " + serialList(seen) + ".";
  if (missing.empty()) {
    m.Words += " Your plan has " + listWords(extra) + ".";
  } else if (extra.empty()) {
    m.Words += " Your plan also has " + listWords(missing) + ".";
  } else {
    // With "an SD16 on A" missing and an SD8 extra this reads "Your plan has an SD16 on A and no
    // SD8."
    m.Words += " Your plan has " + listWords(missing) + " and " + listWords(extra) + ".";
  }
  return m;
}

// Stores the record under a new token and returns the token, which UndoConsoleBoxes takes to find
// it again.
std::string rememberBoxUndo(const Service& svc, BoxUndo record) {
  int64_t ns = base::ClockOr(svc.clock).Now().UnixNano();
  return svc.State<BoxMemory>().With([&](BoxState& mem) {
    std::string token = fmt::format("boxes-{}", ns);
    // Two applies within one tick of a coarse clock must not share a token.
    while (mem.undo.contains(token)) token = fmt::format("boxes-{}", ++ns);
    mem.undo[token] = std::move(record);
    mem.order.push_back(token);
    // A token already used for an undo is still listed in order, so the erase from the map may
    // find nothing, which does no harm.
    while (mem.order.size() > kUndoRecords) {
      mem.undo.erase(mem.order.front());
      mem.order.erase(mem.order.begin());
    }
    return token;
  });
}

// Works in two halves: first it compares plan and console and describes every change in Lines,
// then, unless this is a preview, it writes the floorplan, the band file and the undo record in
// that order. A preview therefore shows the same lines as the real run would for the same data,
// but carries no undo token.
base::Result<BoxesFromConsole> UseConsoleBoxes(const Service& svc, bool preview) {
  if (!svc.Assistant) return std::unexpected(base::NewError("Tovanel isn't connected to the console yet"));
  const assistant::Values fresh = freshDevices(svc, svc.Assistant->SharedModel()->Model().Values);

  std::optional<floor::Venue> venue;
  std::vector<floor::DropPoint> drops;
  if (svc.Venues) {
    auto [v, fp, err] = floor::Floorplans(svc).currentFloorplan();
    // A floorplan that can't be read isn't an error here: drops stays empty and the band file's
    // boxes serve as the plan.
    if (!err && v) {
      venue = std::move(v);
      drops = fp.Drops.value_or(std::vector<floor::DropPoint>{});
    }
  }

  auto file = svc.Load();
  std::vector<band::StageBox> bandBoxes;
  // If the file doesn't load, the steps that write or describe it are skipped further down.
  if (file) bandBoxes = file->Boxes();

  // Calls buildChains directly rather than chainsNow, so the remembered error counts aren't
  // touched.
  auto [from, chains] = buildChains(drops, bandBoxes, consoleReports(fresh));
  const auto mismatch = boxMismatch(chains, from);
  if (!mismatch) {
    // boxMismatch also returns nothing when a port is unread, so that case is told apart to give
    // the right message.
    for (const AES50Chain& c : chains) {
      if (!c.Known) {
        return std::unexpected(
            base::NewError("Tovanel hasn't read the console's AES50 ports yet: try again in a few seconds"));
      }
    }
    return std::unexpected(base::NewError("the boxes already match what the console sees"));
  }

  BoxesFromConsole out{.Words = mismatch->Words};
  std::vector<KeptBox> kept;
  for (const AES50Chain& c : chains) {
    for (const ChainBox& b : c.Boxes) {
      std::optional<floor::DropPoint> drop;
      if (!b.Drop.empty()) {
        for (const floor::DropPoint& d : drops) {
          if (d.ID == b.Drop) drop = d;
        }
      }
      if (b.State == "extra") {
        out.Lines.push_back(fmt::format("Add {}: {}, AES50 {} {}\u2013{}{}", b.Label, an(b.Model), b.Port, b.First,
                                        b.Last, venue ? ", to place on the floorplan" : ""));
      } else if (b.State == "on") {
        if (!b.Planned.empty()) {
          out.Lines.push_back(fmt::format("{} becomes {}: the {} {} on AES50 {}, channels {}\u2013{}{}", b.Planned,
                                          b.Label, PlaceWords(b.Chain), b.Model, b.Port, b.First, b.Last,
                                          drop && drop->At ? " (it keeps its place on the floorplan)" : ""));
        }
      } else if (b.State == "missing") {
        out.Lines.push_back(fmt::format("Take out {}: {} the console doesn't see",
                                        b.Planned.empty() ? b.Label : b.Planned, an(b.Model)));
        // Skipping kept is what removes the box, since both writes below are built from kept
        // alone.
        continue;
      }
      // Extra and connected boxes end up here, and so do those in state "off": they get no line
      // and stay in the plan, so an unplugged port doesn't lose its boxes.
      kept.push_back(KeptBox{.Box = b, .Drop = std::move(drop)});
    }
  }
  if (file) {
    const std::vector<std::string> lost = unreachedSources(*file, kept);
    // This only warns; the sources keep their sockets and the change goes ahead.
    if (!lost.empty()) {
      out.Lines.push_back(listWords(lost) + " would be on channels no box carries: assign the inputs again afterward");
    }
    out.Lines.push_back("The band file's stage boxes are written to match.");
  }
  out.Lines.push_back("Nothing changes on the console.");
  if (preview) return out;

  BoxUndo undo;
  // A floorplan without drop points is left alone; the band file then holds the plan.
  if (venue && !drops.empty()) {
    base::Clock& clk = base::ClockOr(svc.clock);
    auto [_, err] = svc.Venues->EditFloorplan(venue->ID, [&](floor::Floorplan& fp) -> base::Error {
      // Taken inside the edit, from the floorplan about to be replaced, not from the copy read
      // earlier. Venue stays empty if this callback never runs, and the undo steps rely on that.
      undo.Drops = fp.Drops;
      undo.Items = fp.Items;
      undo.Cables = fp.Cables;
      undo.Venue = venue->ID;
      std::vector<floor::DropPoint> now;
      for (const KeptBox& k : kept) {
        floor::DropPoint d{.Label = k.Box.Label, .Port = k.Box.Port, .Chain = k.Box.Chain, .Model = k.Box.Model,
                    .First = k.Box.First, .Last = k.Box.Last};
        if (k.Drop) {
          // Keeping the ID lets whatever refers to the drop point still find it. Place and use
          // belong to the physical box and stay, while label, position and channels follow the
          // console.
          d.ID = k.Drop->ID;
          d.Where = k.Drop->Where;
          d.At = k.Drop->At;
          d.Use = k.Drop->Use;
          d.OutFirst = isBlock(d.Model, k.Drop->OutFirst) ? k.Drop->OutFirst : 0;
        } else {
          // Port and position are part of the ID so that two boxes added within one clock tick
          // still differ.
          d.ID = fmt::format("d{}-{}{}", clk.Now().Nanosecond(), d.Port, d.Chain);
        }
        now.push_back(std::move(d));
      }
      fp.Drops = std::move(now);
      return base::Error();
    });
    // Returning here leaves the band file untouched.
    if (err) return std::unexpected(err);
  }

  if (file) {
    auto err = svc.Edit([&](band::File& f) -> base::Error {
      undo.Band = true;
      // The stored list is saved, not the result of Boxes(), so an undo restores the field itself.
      undo.StageBox = f.StageBoxes;
      // Read before the list is replaced, because BroughtBox looks up each port and position in
      // the old boxes.
      const std::vector<band::StageBox> old = f.Boxes();
      std::vector<band::StageBox> boxes;
      for (const KeptBox& k : kept) {
        const ChainBox& b = k.Box;
        // The drop point's chosen block comes first, then one the plan set. A start the chain
        // merely reached isn't saved, and 0 stands for no choice.
        int64_t outFirst = 0;
        if (k.Drop && isBlock(b.Model, k.Drop->OutFirst)) {
          outFirst = k.Drop->OutFirst;
        } else if (b.OutSet) {
          outFirst = b.OutFirst;
        }
        boxes.push_back(band::StageBox{.Name = b.Label, .Port = b.Port, .Chain = b.Chain, .Model = b.Model,
                                       .First = b.First, .Last = b.Last, .Where = b.Where, .CableM = b.CableM,
                                       .OutFirst = outFirst, .Brought = band::BroughtBox(old, b.Port, b.Chain)});
      }
      f.StageBoxes = std::move(boxes);
      return base::Error();
    });
    if (err) {
      // The floorplan was already replaced: put it back, so a failed save
      // loses neither the old drop points nor the gear and cables on them.
      if (!undo.Venue.empty()) {
        auto [_, back] = svc.Venues->EditFloorplan(undo.Venue, [&](floor::Floorplan& fp) -> base::Error {
          fp.Drops = undo.Drops;
          fp.Items = undo.Items;
          fp.Cables = undo.Cables;
          return base::Error();
        });
        // If the restore fails as well, the caller gets both errors.
        if (back) return std::unexpected(base::Join({err, back}));
      }
      return std::unexpected(err);
    }
  }

  // Reached only after the writes succeeded, so a failed run leaves no token behind.
  out.Undo = rememberBoxUndo(svc, std::move(undo));
  return out;
}

// Puts back the whole saved lists, so later edits to those same lists are replaced too.
base::Error UndoConsoleBoxes(const Service& svc, std::string_view token) {
  std::optional<BoxUndo> rec;
  // The record is moved out and erased under the lock, so a token works once even if two calls
  // arrive together. The slower edits run after the lock is released.
  svc.State<BoxMemory>().With([&](BoxState& mem) {
    if (auto it = mem.undo.find(token); it != mem.undo.end()) {
      rec = std::move(it->second);
      mem.undo.erase(it);
    }
  });
  if (!rec) return base::NewError(std::string(kNothingToPutBack));
  if (!rec->Venue.empty() && svc.Venues) {
    auto [_, err] = svc.Venues->EditFloorplan(rec->Venue, [&](floor::Floorplan& fp) -> base::Error {
      fp.Drops = rec->Drops;
      fp.Items = rec->Items;
      fp.Cables = rec->Cables;
      return base::Error();
    });
    // The band file isn't touched when the floorplan can't be restored.
    if (err) return err;
  }
  if (rec->Band) {
    return svc.Edit([&](band::File& f) -> base::Error {
      f.StageBoxes = rec->StageBox;
      return base::Error();
    });
  }
  return base::Error();
}

}  // namespace tovanel::stage::patch
