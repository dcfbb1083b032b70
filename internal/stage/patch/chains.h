#pragma once
// The stage boxes on the console's AES50 ports A, B and C held against the
// plan (the current floorplan's drop points, else the band file's stage
// boxes), the StageConnect line, and the words both are told in.
//
//   auto reports = stage::patch::consoleReports(values);          // what the console says, per port
//   auto [from, chains] = stage::patch::buildChains(drops, file.Boxes(), reports);
//   for (const stage::patch::AES50Chain& c : chains) show(c.Port, c.Boxes, c.Notes);
//   if (auto m = stage::patch::boxMismatch(chains, from)) offer("Use what the console sees", m->Words);
//
// Everything here is a function of its arguments: no file, no console, no
// lock, but for the functions on the stage service at the end: the console's
// own reads, and the one piece of memory (a port's error count still going
// up), which the service keeps for them (Service::State).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/floor/floorplan.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::patch {

struct BoxUndo;


// ---- Words ----

// "", "a", "a and b", "a, b and c": no comma before "and"; words are used
// as they are.
std::string listWords(const std::vector<std::string>& words);
// The word with its article: "an " before A, E, F, H, I, L, M, N, O, R, S
// or X (either case; they are read as letters), "a " before anything else;
// "a " alone for an empty word.
std::string an(std::string_view word);
// Each model with its article, joined by " then ".
std::string chainWords(const std::vector<std::string>& models);
// Where a box stands as a phrase after its name: "at stage left", "in the
// balcony", "at the drum riser", "under the stairs"; "" for none.
std::string atWhere(std::string_view where);
// An AES50 link status in words ("" when there is nothing to say); box is
// the first box the console reports on the port, "" when none.
std::string linkWords(std::string_view status, std::string_view box);
// A port's error counts in words; "" when there are none.
std::string errorWords(int64_t corrected, int64_t uncorrected);
// A wireless source's receiver: "lav receiver", "headset receiver",
// "handheld receiver", "instrument receiver" or "wireless receiver".
std::string receiverWords(const band::Source& source);
// The receiver as the patch bay names it, always starting "wireless".
std::string rxWords(const band::Source& source);

// ---- What the console reports ----

// One AES50 port as the console reports it. In memory only.
struct PortReport {
  bool Known = false;    // the port's device path has been read
  std::string Device{};  // the device list, trimmed; "-" is ""
  std::string Status{};  // the link status, trimmed; "-" is ""
  int64_t ErrC = 0;      // corrected errors
  int64_t ErrU = 0;      // uncorrected errors
};

// Port letter ("A", "B", "C", always all three) to its report.
std::map<std::string, PortReport> consoleReports(const assistant::Values& values);
// A count the console reports at path, read by the state cache's number
// rule and cut to a whole number; 0 when missing or not a number.
int64_t countAt(const assistant::Values& values, std::string_view path);

// ---- Records ----

// A port's link.
struct PortLink {
  std::string Words{};       // `words`, omitted when empty
  int64_t Errors = 0;        // `errors`: corrected plus uncorrected
  std::string ErrorWords{};  // `error_words`, omitted when empty
  bool Rising = false;       // `rising`, omitted when false: the count went up in the last 120 s
  std::string Hint{};        // `hint`, omitted when empty; set with rising

  bool operator==(const PortLink&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("words", &PortLink::Words, o, "the link status in words"),
                        base::Field("errors", &PortLink::Errors, "corrected plus uncorrected errors"),
                        base::Field("error_words", &PortLink::ErrorWords, o, "the errors in words"),
                        base::Field("rising", &PortLink::Rising, o, "the error count is still going up"),
                        base::Field("hint", &PortLink::Hint, o, "what to check while it rises"));
  }
};

// One socket in a list of sockets; the patch bay fills such lists.
struct WireSocket {
  int64_t Socket = 0;    // `socket`: its number on its box or panel, from 1
  std::string Port{};    // `port`: the socket name
  std::string Label{};   // `label`: its tape label
  std::string Input{};   // `input`, omitted when empty
  std::string Who{};     // `who`, omitted when empty
  std::string Color{};   // `color`, omitted when empty
  int64_t Channel = 0;   // `channel`, omitted when 0
  bool Phantom = false;  // `phantom`, omitted when false
  std::string Detail{};  // `detail`, omitted when empty
  bool Wireless = false;  // `wireless`, omitted when false

  bool operator==(const WireSocket&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("socket", &WireSocket::Socket, "its number on its box or panel"),
                        base::Field("port", &WireSocket::Port, "the socket name"),
                        base::Field("label", &WireSocket::Label, "its tape label"),
                        base::Field("input", &WireSocket::Input, o, ""), base::Field("who", &WireSocket::Who, o, ""),
                        base::Field("color", &WireSocket::Color, o, ""),
                        base::Field("channel", &WireSocket::Channel, o, ""),
                        base::Field("phantom", &WireSocket::Phantom, o, ""),
                        base::Field("detail", &WireSocket::Detail, o, ""),
                        base::Field("wireless", &WireSocket::Wireless, o, ""));
  }
};

// The personal-monitor outputs of a port.
struct PersonalMonitor {
  int64_t First = 0;                  // `first`
  int64_t Last = 0;                   // `last`
  std::vector<std::string> Boxes{};   // `boxes`: box labels
  std::vector<WireSocket> Channels{};  // `channels`

  bool operator==(const PersonalMonitor&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("first", &PersonalMonitor::First, ""),
                        base::Field("last", &PersonalMonitor::Last, ""),
                        base::Field("boxes", &PersonalMonitor::Boxes, ""),
                        base::Field("channels", &PersonalMonitor::Channels, ""));
  }
};

// One box on one port.
struct ChainBox {
  std::string Label{};               // `label`
  std::string Port{};                // `port`
  int64_t Chain = 0;                 // `chain`: 1 = cabled to the console
  std::string Model{};               // `model`
  int64_t First = 0;                 // `first`: AES50 input channels
  int64_t Last = 0;                  // `last`
  int64_t OutFirst = 0;              // `out_first`: AES50 output channels
  int64_t OutLast = 0;               // `out_last`
  std::vector<int64_t> OutBlocks{};  // `out_blocks`, omitted when empty
  bool OutSet = false;               // `out_set`: the plan chose the block
  bool Ultranet = false;             // `ultranet`
  int64_t Ins = 0;                   // `ins`
  int64_t Outs = 0;                  // `outs`
  std::string Where{};               // `where`, omitted when empty
  double CableM = 0;                 // `cable_m`, omitted when 0
  std::string Drop{};                // `drop`, omitted when empty
  std::string Use{};                 // `use`, omitted when empty
  std::string From{};                // `from`: "room", "band" or "console"
  std::string State{};               // `state`: "on", "extra", "missing", "off" or "unknown"
  std::string Words{};               // `words`
  std::string Planned{};             // `planned`, omitted when empty
  std::vector<WireSocket> Inputs{};   // `inputs`
  std::vector<WireSocket> Outputs{};  // `outputs`

  bool operator==(const ChainBox&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using B = ChainBox;
    return base::Fields(
        base::Field("label", &B::Label, ""), base::Field("port", &B::Port, ""), base::Field("chain", &B::Chain, ""),
        base::Field("model", &B::Model, ""), base::Field("first", &B::First, ""), base::Field("last", &B::Last, ""),
        base::Field("out_first", &B::OutFirst, ""), base::Field("out_last", &B::OutLast, ""),
        base::Field("out_blocks", &B::OutBlocks, o, ""), base::Field("out_set", &B::OutSet, ""),
        base::Field("ultranet", &B::Ultranet, ""), base::Field("ins", &B::Ins, ""), base::Field("outs", &B::Outs, ""),
        base::Field("where", &B::Where, o, ""), base::Field("cable_m", &B::CableM, o, ""),
        base::Field("drop", &B::Drop, o, ""), base::Field("use", &B::Use, o, ""), base::Field("from", &B::From, ""),
        base::Field("state", &B::State, ""), base::Field("words", &B::Words, ""),
        base::Field("planned", &B::Planned, o, ""), base::Field("inputs", &B::Inputs, ""),
        base::Field("outputs", &B::Outputs, ""));
  }
};

// One AES50 port with its boxes.
struct AES50Chain {
  std::string Port{};                       // `port`
  std::string Device{};                     // `device`, omitted when empty
  std::string Status{};                     // `status`, omitted when empty
  bool Known = false;                       // `known`
  std::vector<std::string> Seen{};          // `seen`: the reported models, [] when none
  PortLink Link{};                          // `link`
  std::vector<ChainBox> Boxes{};            // `boxes`, [] when none
  std::vector<std::string> Loose{};         // `loose`, omitted when empty
  std::vector<std::string> Info{};          // `info`, omitted when empty
  std::optional<PersonalMonitor> Monitor{};  // `monitor`, omitted when absent
  std::vector<std::string> Notes{};         // `notes`, omitted when empty

  bool operator==(const AES50Chain&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using C = AES50Chain;
    return base::Fields(base::Field("port", &C::Port, ""), base::Field("device", &C::Device, o, ""),
                        base::Field("status", &C::Status, o, ""), base::Field("known", &C::Known, ""),
                        base::Field("seen", &C::Seen, ""), base::Field("link", &C::Link, ""),
                        base::Field("boxes", &C::Boxes, ""), base::Field("loose", &C::Loose, o, ""),
                        base::Field("info", &C::Info, o, ""), base::Field("monitor", &C::Monitor, o, ""),
                        base::Field("notes", &C::Notes, o, ""));
  }
};

// The StageConnect line as the console reports it.
struct StageConnectView {
  std::vector<std::string> Devices{};  // `devices`, in line order, [] when none
  std::string Status{};                // `status`, omitted when empty
  std::string Words{};                 // `words`
  int64_t Down = 0;                    // `down`: 1 to 32
  int64_t Up = 0;                      // `up`
  std::string UpRoute{};               // `up_route`, omitted when empty
  int64_t Outs = 0;                    // `outs`, omitted when 0
  std::vector<WireSocket> Channels{};  // `channels`
  // `switches`: place to switch to setting; absent (null) until the patch
  // bay sets it.
  std::optional<std::map<std::string, std::map<std::string, std::string>>> Switches{};

  bool operator==(const StageConnectView&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using V = StageConnectView;
    return base::Fields(base::Field("devices", &V::Devices, ""), base::Field("status", &V::Status, o, ""),
                        base::Field("words", &V::Words, ""), base::Field("down", &V::Down, ""),
                        base::Field("up", &V::Up, ""), base::Field("up_route", &V::UpRoute, o, ""),
                        base::Field("outs", &V::Outs, o, ""), base::Field("channels", &V::Channels, ""),
                        base::Field("switches", &V::Switches, ""));
  }
};

// How the plan's boxes differ from what the console reports.
struct BoxMismatch {
  std::string Words{};                 // `words`
  std::vector<std::string> Unplaced{};  // `unplaced`: labels of boxes without a place on the floorplan

  bool operator==(const BoxMismatch&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("words", &BoxMismatch::Words, "how the plan differs"),
                        base::Field("unplaced", &BoxMismatch::Unplaced, "boxes without a place on the floorplan"));
  }
};

// What "Use what the console sees" does, or did.
struct BoxesFromConsole {
  std::string Words{};               // `words`: the mismatch
  std::vector<std::string> Lines{};  // `lines`: what changes, in order
  std::string Undo{};                // `undo`, omitted in a preview

  bool operator==(const BoxesFromConsole&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("words", &BoxesFromConsole::Words, "the mismatch"),
                        base::Field("lines", &BoxesFromConsole::Lines, "what changes"),
                        base::Field("undo", &BoxesFromConsole::Undo, base::kOmitEmpty, "the token to put it back"));
  }
};

void to_json(base::Json& j, const PortLink& v);
void to_json(base::Json& j, const WireSocket& v);
void to_json(base::Json& j, const PersonalMonitor& v);
void to_json(base::Json& j, const ChainBox& v);
void to_json(base::Json& j, const AES50Chain& v);
void to_json(base::Json& j, const StageConnectView& v);
void to_json(base::Json& j, const BoxMismatch& v);
void to_json(base::Json& j, const BoxesFromConsole& v);

// ---- The chain model ----

// The model a device entry stands for: the longest model of the box table
// found in it (upper-cased), else the text trimmed, its case kept.
std::string boxModel(std::string_view text);
// The names of a reported device list ("SD16, -, DL32"): split at ",",
// trimmed, empty names and the console's "-" dropped.
std::vector<std::string> deviceNames(std::string_view list);
// A device list ("SD16, DL32") as normalised models in chain order.
std::vector<std::string> parseChain(std::string_view device);
// The first output of a box of a blocked model (S16, SD8, DL16, SD16)
// past its last block start, wrapped round to the block its OUT selector
// can pick; any other first output as it is.
int64_t outBlock(std::string_view model, int64_t first);
// Input and output sockets of a model; 16 and 8 when the table lacks it.
std::pair<int64_t, int64_t> boxSockets(std::string_view model);
// The console's boxes on a port, sharing its 48 channels in chain order.
std::vector<ChainBox> consoleBoxes(std::string_view port, const std::vector<std::string>& models);
// The plan's boxes: the drop points when there are any ("room"), else the
// band boxes ("band"), else none ("").
std::pair<std::string, std::vector<ChainBox>> chainBoxes(const std::vector<floor::DropPoint>& drops,
                                                         const std::vector<band::StageBox>& boxes);
// Band boxes as drop points, for a venue without a floorplan.
std::vector<floor::DropPoint> boxDrops(const std::vector<band::StageBox>& boxes);
// Per seen box, the index of the planned box it is (same model, any case),
// or -1: the longest common subsequence of the two model lists, passing
// over a planned box first when either would do.
std::vector<int> matchChain(const std::vector<ChainBox>& planned, const std::vector<ChainBox>& seen);
// The port's link from its report and the first box the console sees.
PortLink portLink(const PortReport& r, std::string_view box);
// The console's boxes of one port merged with the planned ones: seen boxes
// in chain order, then the planned boxes the console does not see.
std::vector<ChainBox> seenBoxes(std::string_view port, const std::vector<ChainBox>& planned,
                                const std::vector<std::string>& seen, bool planHasBoxes, const PortLink& link);
// The plan's source word and the chains of A, B and C.
std::pair<std::string, std::vector<AES50Chain>> buildChains(const std::vector<floor::DropPoint>& drops,
                                                            const std::vector<band::StageBox>& boxes,
                                                            const std::map<std::string, PortReport>& reports);
// How the plan's boxes differ from what the console sees; none when they
// agree, when the plan has no boxes or when a port was not read yet.
std::optional<BoxMismatch> boxMismatch(const std::vector<AES50Chain>& chains, std::string_view from);

// ---- StageConnect ----

// The StageConnect line from the console's values; switches left unset.
StageConnectView stageConnectView(const assistant::Values& values);

// The status paths a fresh device read asks the console for, in order.
const std::vector<std::string>& freshDevicePaths();

// ---- Through the stage service ----

// The status paths of StageConnect and the AES50 ports read again from
// the console, laid over values (which stay as they are), within 1.5 s for
// all of them. Only paths values already holds are read; a count takes only
// a number and anything else only a text; a read that fails keeps the old
// value.
assistant::Values freshDevices(const Service& svc, std::shared_ptr<const assistant::Values> values);

// Keeps one switch of one box on the StageConnect line (place 1 to 8)
// with the current venue's floorplan; an empty value clears it. Answers
// the venue's name.
std::pair<std::string, base::Error> SetSCSwitch(const Service& svc, int64_t place, std::string_view key,
                                                std::string_view value);

// The chains of buildChains, with a port's link flagged while its error
// count went up less than 120 s ago.
std::pair<std::string, std::vector<AES50Chain>> chainsNow(const Service& svc, const assistant::Values& values,
                                                          const std::vector<floor::DropPoint>& drops,
                                                          const std::vector<band::StageBox>& boxes);

// Makes the plan's stage boxes (the floorplan's drop points and the band
// file's boxes) what the console sees, or with preview only says what
// would change. Nothing changes on the console.
base::Result<BoxesFromConsole> UseConsoleBoxes(const Service& svc, bool preview);

// Puts back what the UseConsoleBoxes that gave token changed; once.
base::Error UndoConsoleBoxes(const Service& svc, std::string_view token);

// Stores an undo record, the oldest forgotten past five; its token.
std::string rememberBoxUndo(const Service& svc, BoxUndo record);

}  // namespace tovanel::stage::patch
