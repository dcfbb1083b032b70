#pragma once
// The patch bay: every physical input and output of the console in one
// view (the AES50 ports with their boxes and sockets, StageConnect, the
// console's own sockets, shared sockets and the warnings where band file,
// floorplan and console disagree), the band file's stage boxes kept in step
// with the floorplan's, and the words both speak in.
//
//   auto bay = stage::patch::PatchBayOf(svc);  // built afresh, changes nothing
//   for (const stage::patch::AES50Port& p : bay->AES50) show(p.Port, p.InUsed, p.InCap);
//   if (auto s = stage::patch::boxSync(svc, file)) offer("Update the band file's stage boxes?", s->Lines);
//
// Nothing here writes to the console. The band file and the floorplan are
// changed only through the stage service's Edit and the venue list's
// EditFloorplan, which take their own locks.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/socketboxes.h"

namespace tovanel::assistant {
struct Model;
}

namespace tovanel::stage {
namespace floor { struct Venue; }
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::patch {



// ---- Words ----

// A source or strip name as it goes on the console's tape: a trailing ".M",
// then ".S", taken off; points made blanks and "L/R" dropped; upper case;
// a word that repeats the one before it dropped; single blanks.
std::string tapeLabel(std::string_view name);
// A chain note that the console's own view explains ("The console sees ...").
bool consoleSeesNote(std::string_view note);
// One AES50 socket of a box by its model: "Stage L's top socket (A)";
// "Stage R's socket A" for a model without named sockets.
std::string aesSocket(std::string_view name, std::string_view model, std::string_view letter);
// "", "A1", "A1 or A2", "A1, A2 or A3".
std::string listOr(const std::vector<std::string>& words);
// "an SD16 on AES50 A 1–16, outputs 9–16, stage left"; the name left out.
std::string boxWords(const band::StageBox& b);

// ---- Box sync ----

// How the band file's boxes differ from the current floorplan's.
struct BoxSync {
  std::string Room{};                           // `room`, omitted when empty
  std::vector<std::string> Lines{};             // `lines`
  std::vector<band::StageBox> Boxes{};          // `boxes`: what the band file would list
  std::optional<std::vector<band::StageBox>> From{};  // `from`, omitted when absent

  bool operator==(const BoxSync&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("room", &BoxSync::Room, o, "the current venue"),
                        base::Field("lines", &BoxSync::Lines, "the differences in words"),
                        base::Field("boxes", &BoxSync::Boxes, "the boxes after the update"),
                        base::Field("from", &BoxSync::From, o, "the band file's boxes as they are"));
  }
};

// The box models the floorplan knows, in the order they are offered.
const std::vector<std::string>& knownBoxModels();

// ---- The patch bay ----

// One input or output socket on the patch bay.
struct PatchIO {
  std::string Label{};     // `label`: the tape label
  std::string Who{};       // `who`, omitted when empty
  std::string Color{};     // `color`, omitted when empty: the player's colour name
  std::string Wing{};      // `wing`, omitted when empty: the console colour "#rrggbb"
  bool Lit = false;        // `lit`, omitted when false
  std::string Detail{};    // `detail`: the words under the tape
  int64_t Channel = 0;     // `channel`, omitted when 0
  bool Phantom = false;    // `phantom`, omitted when false
  std::string Input{};     // `input`, omitted when empty: the source's own name
  std::string GoesTo{};    // `goes_to`, omitted when empty
  std::string Dest{};      // `dest`, omitted when empty
  bool Raw = false;        // `raw`, omitted when false: an input sent straight out
  bool Wireless = false;   // `wireless`, omitted when false
  std::string Conflict{};  // `conflict`, omitted when empty

  bool operator==(const PatchIO&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using P = PatchIO;
    return base::Fields(base::Field("label", &P::Label, ""), base::Field("who", &P::Who, o, ""),
                        base::Field("color", &P::Color, o, ""), base::Field("wing", &P::Wing, o, ""),
                        base::Field("lit", &P::Lit, o, ""), base::Field("detail", &P::Detail, ""),
                        base::Field("channel", &P::Channel, o, ""), base::Field("phantom", &P::Phantom, o, ""),
                        base::Field("input", &P::Input, o, ""), base::Field("goes_to", &P::GoesTo, o, ""),
                        base::Field("dest", &P::Dest, o, ""), base::Field("raw", &P::Raw, o, ""),
                        base::Field("wireless", &P::Wireless, o, ""), base::Field("conflict", &P::Conflict, o, ""));
  }
};

// One AES50 port in short.
struct AES50Port {
  std::string Port{};                        // `port`
  std::string Device{};                      // `device`, omitted when empty
  std::string Status{};                      // `status`, omitted when empty
  int64_t Errors = 0;                        // `errors`, omitted when 0
  std::optional<band::StageBox> Planned{};   // `planned`, omitted when absent
  int64_t InUsed = 0;                        // `in_used`
  int64_t OutUsed = 0;                       // `out_used`
  int64_t InCap = 0;                         // `in_cap`
  int64_t OutCap = 0;                        // `out_cap`

  bool operator==(const AES50Port&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using P = AES50Port;
    return base::Fields(base::Field("port", &P::Port, ""), base::Field("device", &P::Device, o, ""),
                        base::Field("status", &P::Status, o, ""), base::Field("errors", &P::Errors, o, ""),
                        base::Field("planned", &P::Planned, o, ""), base::Field("in_used", &P::InUsed, ""),
                        base::Field("out_used", &P::OutUsed, ""), base::Field("in_cap", &P::InCap, ""),
                        base::Field("out_cap", &P::OutCap, ""));
  }
};

// The patch bay page.
struct PatchBay {
  std::string Band{};                                // `band`, omitted when empty
  std::vector<AES50Port> AES50{};                    // `aes50`
  std::string StageConnect{};                        // `stageconnect`, omitted when empty
  std::optional<StageConnectView> SC{};              // `sc`, omitted when absent
  std::map<std::string, PatchIO> Inputs{};           // `inputs`: single socket names
  std::map<std::string, PatchIO> Outputs{};          // `outputs`
  std::vector<std::string> Warnings{};               // `warnings`
  std::vector<SocketConflict> Conflicts{};           // `conflicts`
  std::vector<AES50Chain> Chains{};                  // `chains`
  std::string Basis{};                               // `basis`: "room", "band" or ""
  std::string Room{};                                // `room`, omitted when empty
  std::vector<WireSocket> Local{};                   // `local`
  std::vector<WireSocket> LocalUnlisted{};           // `local_unlisted`
  std::string ConsoleModel{};                        // `console_model`, omitted when empty
  std::optional<BoxSync> Sync{};                     // `sync`, omitted when absent
  std::optional<BoxMismatch> Mismatch{};             // `mismatch`, omitted when absent
  int64_t Hand = 0;                                  // `hand`
  bool NoBand = false;                               // `no_band`, omitted when false

  bool operator==(const PatchBay&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using P = PatchBay;
    return base::Fields(
        base::Field("band", &P::Band, o, ""), base::Field("aes50", &P::AES50, ""),
        base::Field("stageconnect", &P::StageConnect, o, ""), base::Field("sc", &P::SC, o, ""),
        base::Field("inputs", &P::Inputs, ""), base::Field("outputs", &P::Outputs, ""),
        base::Field("warnings", &P::Warnings, ""), base::Field("conflicts", &P::Conflicts, ""),
        base::Field("chains", &P::Chains, ""), base::Field("basis", &P::Basis, ""), base::Field("room", &P::Room, o, ""),
        base::Field("local", &P::Local, ""), base::Field("local_unlisted", &P::LocalUnlisted, ""),
        base::Field("console_model", &P::ConsoleModel, o, ""), base::Field("sync", &P::Sync, o, ""),
        base::Field("mismatch", &P::Mismatch, o, ""), base::Field("hand", &P::Hand, ""),
        base::Field("no_band", &P::NoBand, o, ""));
  }
};

void to_json(base::Json& j, const BoxSync& v);
void to_json(base::Json& j, const PatchIO& v);
void to_json(base::Json& j, const AES50Port& v);
void to_json(base::Json& j, const PatchBay& v);

// One used input the walk over the console's input strips hands on.
struct ConsoleInput {
  band::ConsoleColor Color{};  // the strip's colour; zero when unknown
  std::string Name{};          // the strip's label, trimmed
  int64_t Channel = 0;         // the strip's number for a channel, 0 for an aux
  std::string Detail{};        // "aux 3" for an aux strip, else ""
  std::string Socket{};        // "LCL.3", or "LCL.3-4" in stereo mode
  bool Phantom = false;
};

// The console's used input sockets, handed to receive in strip order; of
// strips sharing a socket only the first.
void consoleInputs(const assistant::Model& m, const std::function<void(const ConsoleInput&)>& receive);

// What the patch bay's recorders read besides the page.
struct PatchContext {
  const assistant::Values* values = nullptr;                  // the refreshed console values
  std::function<std::pair<std::string, std::string>(std::string_view grp, int64_t n)> carries{};  // words, side
  std::map<std::string, std::string> goesTo{};                // socket name → the floorplan note's goes_to
  std::map<std::string, std::string> monitorOwner{};          // mix path → musician
  std::map<std::string, std::string> monitorKind{};           // musician → "in-ears", "wedge", ...
  std::map<std::string, std::string> colors{};                // musician → colour name
  std::optional<std::string> tech{};                          // the sound tech's name
};

// Records one source on its sockets (the input rule).
void recordInput(PatchBay& bay, std::string_view who, std::string_view color, band::ConsoleColor wing,
                 std::string_view name, int64_t channel, std::string_view detail, std::string_view socket,
                 bool phantom, bool wireless);
// Records what output socket grp.n carries and where it goes; nothing when
// its routing is off or unknown.
void recordOutput(PatchBay& bay, const PatchContext& ctx, std::string_view grp, int64_t n);
// Adds a chain's port, sockets, loose inputs, monitor feed and checks to the
// page; the chain is changed in place. kept: "A/A2" keys of kept boxes.
void annotateChain(PatchBay& bay, const PatchContext& ctx, AES50Chain& chain, const std::set<std::string>& kept);
// The WireSocket of a page entry.
WireSocket wireSocket(int64_t socket, std::string_view port, const PatchIO& io);

// How the plan's boxes differ from what the console reports, unless every
// difference is a box kept in the plan after an unplug ("A/A2" keys).
std::optional<BoxMismatch> mismatchBesidesKept(const std::vector<AES50Chain>& chains, std::string_view from,
                                               const std::set<std::string>& kept);

// ---- Through the stage service ----

// The patch bay of the band file in use, the current floorplan and the
// console with its device status read afresh. Only the band file's load
// error (but for no band file set) fails it.
base::Result<patch::PatchBay> PatchBayOf(const Service& svc);

// How file's boxes differ from the current floorplan's drop points; none
// without a venue, drops or differences.
std::optional<BoxSync> boxSync(const Service& svc, const band::File& file);

// Writes the floorplan's boxes into the band file; what changed (or the
// band file's boxes when nothing did) and the load or save error.
std::pair<BoxSync, base::Error> SyncBoxes(const Service& svc);

// Adds a box the console reports to the current floorplan, else to the
// band file; where it went.
std::pair<std::string, base::Error> AddBox(const Service& svc, std::string_view port, std::string_view model);

// Records the block (1, 9 or 17; 0 clears) a box's OUT selector picks;
// where it was recorded.
std::pair<std::string, base::Error> SetBoxOutputs(const Service& svc, std::string_view label, int64_t first);

// The chains' missing boxes kept in the plan after an unplug, as port,
// "/" and label ("A/Drums"): each missing box takes the first unused
// record of its port with its model (any case). Reads the device store
// once per chain, through the service's KeptBoxesHook (keptboxes.h); none
// is kept without it.
std::set<std::string> keptBoxes(const Service& svc, const std::vector<AES50Chain>& chains);

// boxSync for a caller that holds the current venue already (none: no
// current venue).
std::optional<BoxSync> boxSyncIn(const band::File& file, const floor::Venue* venue);

}  // namespace tovanel::stage::patch
