#pragma once
// What the console must do when stage boxes leave an AES50 port, worked out
// before anything is sent: how the chain shifts (which boxes went, which
// moved up and how every input and output number moves with them), the
// words for what was plugged in, how each main, matrix and personal monitor
// mix will hear the touched inputs, and the clean-up plan with its token.
//
//   auto shift = stage::unplug::planShift("A", before, after, drops, file.Boxes(), pick);
//   if (!shift) return shift.error();
//   stage::unplug::CleanupPlan plan = stage::unplug::planCleanup(values, &file, *shift, ticked);
//   show(plan);                       // later: plan afresh, compare plan.Token, apply plan.reqs
//
// Everything here is pure computation over its arguments: nothing is read
// from or written to the console or to any file, and nothing is kept
// between calls.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/osc/osc.h"
#include "internal/stage/unplug/gone.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/refs.h"

namespace tovanel::stage::unplug {

// ---- The shift along a chain ----

// One box on the port as one side of the comparison sees it.
struct ShiftBox {
  std::string Port{};     // `port`: A, B or C
  std::string Label{};    // `label`: the plan's name, else the port and place (A2)
  std::string Model{};    // `model`: as the console reports it
  int64_t Place = 0;      // `place`: 1 = cabled to the console
  int64_t First = 0;      // `first`: the port's input channels it takes
  int64_t Last = 0;       // `last`
  int64_t OutFirst = 0;   // `out_first`: the port's output channels it gets
  int64_t OutLast = 0;    // `out_last`
  bool Ultranet = false;  // `ultranet`, omitted when false
  std::string Where{};    // `where`, omitted when empty
  std::string Drop{};     // `drop`, omitted when empty: the floorplan drop it is

  bool operator==(const ShiftBox&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using B = ShiftBox;
    return base::Fields(base::Field("port", &B::Port, ""), base::Field("label", &B::Label, ""),
                        base::Field("model", &B::Model, ""), base::Field("place", &B::Place, ""),
                        base::Field("first", &B::First, ""), base::Field("last", &B::Last, ""),
                        base::Field("out_first", &B::OutFirst, ""), base::Field("out_last", &B::OutLast, ""),
                        base::Field("ultranet", &B::Ultranet, o, ""), base::Field("where", &B::Where, o, ""),
                        base::Field("drop", &B::Drop, o, ""));
  }
};

// A remaining box that changed place or channels.
struct BoxMove {
  ShiftBox Was{};  // `was`
  ShiftBox Now{};  // `now`

  bool operator==(const BoxMove&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("was", &BoxMove::Was, ""), base::Field("now", &BoxMove::Now, ""));
  }
};

// How the boxes on one port went, moved or came.
struct Shift {
  std::string Port{};                               // `port`
  std::vector<ShiftBox> Before{};                   // `before`: null when there was no box
  std::vector<ShiftBox> After{};                    // `after`: by place
  std::vector<ShiftBox> Gone{};                     // `gone`: in Before's order
  std::vector<BoxMove> Moves{};                     // `moves`
  std::vector<ShiftBox> New{};                      // `new`, omitted when empty
  std::vector<std::vector<std::string>> Choices{};  // `choices`, omitted when empty; the last is the default
  // Not in the JSON: input channel before → after (0 for a gone box's), and
  // output channel before → after (0 where nothing takes it over).
  std::map<int64_t, int64_t> in{};
  std::map<int64_t, int64_t> out{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using S = Shift;
    return base::Fields(base::Field("port", &S::Port, ""), base::Field("before", &S::Before, base::kNullWhenEmpty, ""),
                        base::Field("after", &S::After, ""), base::Field("gone", &S::Gone, ""),
                        base::Field("moves", &S::Moves, ""), base::Field("new", &S::New, o, ""),
                        base::Field("choices", &S::Choices, o, ""));
  }
};

void to_json(base::Json& j, const ShiftBox& v);
void to_json(base::Json& j, const BoxMove& v);
void to_json(base::Json& j, const Shift& v);

// One strip input a socket can be patched to: the strip (a second input's
// carries ":alt", a key and no console path), the path holding the socket
// group and the path holding the socket number.
struct SourcePath {
  std::string strip{};
  std::string grp{};
  std::string in{};
};

// More sets of gone boxes than this are not tried one by one: a device list
// naming dozens of boxes is aligned by model instead.
inline constexpr int64_t kMaxGoneSets = 1000;

// The port's boxes in chain order from its device list (box cabled to the
// console first), named from the plan: the drop points when there are any,
// else the band's stage boxes. Planned boxes the console does not see are
// left out; with no plan the console's boxes are taken as they are.
std::vector<ShiftBox> shiftBoxes(std::string_view port, const std::vector<std::string>& devices,
                                 const std::vector<floor::DropPoint>& drops, const std::vector<band::StageBox>& boxes);
// The shift from the device lists before and after; gone is the caller's
// pick among boxes the console cannot tell apart (empty: the last that
// fits). Error: the pick fits nothing the console sees gone.
base::Result<Shift> planShift(std::string_view port, const std::vector<std::string>& before,
                              const std::vector<std::string>& after, const std::vector<floor::DropPoint>& drops,
                              const std::vector<band::StageBox>& boxes, const std::vector<std::string>& gone);
// Channels 1–40 and auxes 1–8 (main then second input each), then user
// signals 1–56: 152 entries.
const std::vector<SourcePath>& sourcePaths();
// The value at path as a whole number: a number rounded half away from
// zero, else its trimmed text as a decimal integer; none for anything else,
// a missing path or a number beyond int64.
std::optional<int64_t> intOf(const assistant::Values& values, std::string_view path);

// ---- The unplug namer and words ----

// Names sources, sockets, strips and mixes the way the band would, for one
// plan. Copies share the band file; model and shift must outlive it.
struct UnplugNamer {
  const Shift* sh = nullptr;                   // set by a planner that has one
  std::shared_ptr<band::File> f{};             // none without a band file
  const assistant::Model* m = nullptr;         // none without a model
  std::map<std::string, SrcRef> byPort{};      // socket name (A.12) → the band source there
  std::map<std::string, std::string> owner{};  // mix path → the musician whose monitor it is
  std::map<std::string, std::string> mon{};    // musician → "in-ears", "wedge", "headphones" or "mix"

  // What is plugged into the socket; strip (may be empty, ":alt" allowed)
  // is the strip it feeds.
  std::string source(std::string_view socket, std::string_view strip) const;
  // The mix in words: "Singer's in-ears", "Fill", "spare mix 5".
  std::string mixName(std::string_view path) const;
};

UnplugNamer newUnplugNamer(const band::File* f, const assistant::Model* m);

// "Singer's vox"; a venue mic or playback source by its name alone.
std::string whoWhat(const SrcRef& ref);
// Words lowered but for short capitals: "DI", "BGV" and "2" stay.
std::string keepCapsLower(std::string_view text);
// ANN.IEM "ANN's in-ears", BASS.DI "Bass di", KEYS_L "Keys"; a label with a
// blank, or without "." and "_", as it is.
std::string plainLabel(std::string_view label);
// "channels 3 and 5", "channel 3 and aux 2".
std::string stripsWords(const std::vector<std::string>& phrases);
// "channel 3", "aux 2", "user patch 4", "channel 3's second input".
std::string uStrip(std::string_view path);
// The gone boxes the console cannot tell apart: "the SD16s".
std::string boxesWords(const Shift& sh);
// "Drums socket 3", else "AES50 A 40".
std::string uSocket(const Shift& sh, int64_t n);
// What an output of group and number carries, and whose monitor it is
// ("Singer's in-ears"; empty for nobody's).
std::pair<std::string, std::string> uOut(const UnplugNamer& nm, std::string_view grp, int64_t n);
// "AES50 A output 3", "USB recorder track 2"; the group compared exactly.
std::string outName(std::string_view grp, int64_t n);
// Runs in the order given: 1, 2, 3, 5, 7, 8 "1–3, 5 and 7–8".
std::string rangesWords(const std::vector<int64_t>& numbers);

// ---- The level impact ----

// One input in one mix.
struct ImpactLine {
  std::string Who{};              // `who`
  std::string Before{};           // `before`
  std::string After{};            // `after`
  std::optional<double> Delta{};  // `delta_db`, omitted unless heard before and after
  std::string Words{};            // `words`

  bool operator==(const ImpactLine&) const = default;
  static constexpr auto Fields() {
    using L = ImpactLine;
    return base::Fields(base::Field("who", &L::Who, ""), base::Field("before", &L::Before, ""),
                        base::Field("after", &L::After, ""), base::Field("delta_db", &L::Delta, base::kOmitEmpty, ""),
                        base::Field("words", &L::Words, ""));
  }
};

// What one main, matrix or personal monitor mix hears differently.
struct MixImpact {
  std::string Mix{};                // `mix`
  std::string Path{};               // `path`
  std::vector<ImpactLine> Lines{};  // `lines`
  std::string Words{};              // `words`
  bool Louder = false;              // `louder`

  bool operator==(const MixImpact&) const = default;
  static constexpr auto Fields() {
    using I = MixImpact;
    return base::Fields(base::Field("mix", &I::Mix, ""), base::Field("path", &I::Path, ""),
                        base::Field("lines", &I::Lines, ""), base::Field("words", &I::Words, ""),
                        base::Field("louder", &I::Louder, ""));
  }
};

void to_json(base::Json& j, const ImpactLine& v);
void to_json(base::Json& j, const MixImpact& v);

// Whether a signal can arrive at a socket of group and number.
using Liveness = std::function<bool(std::string_view group, int64_t n)>;

// The strip's level in every mix it reaches (input gain included), or none
// when it cannot be heard.
std::optional<std::map<std::string, double>> stripLevel(const assistant::Model& model, std::string_view path,
                                                        const Liveness& live);
// The port's sockets are live where a box serves them; other groups unless
// empty or OFF.
Liveness chainLive(std::string_view port, const std::vector<ShiftBox>& boxes);
// How the mixes hear the strips the changes touch, after against before.
std::vector<MixImpact> levelImpact(const assistant::Values& values, const std::vector<assistant::SetRequest>& changes,
                                   const UnplugNamer& nm, const Shift& sh);
// The comparison itself; names (may be null) replaces a strip's words.
std::vector<MixImpact> impactBetween(const assistant::Values& before, const Liveness& liveBefore,
                                     const assistant::Values& after, const Liveness& liveAfter,
                                     const std::vector<std::string>& strips, const UnplugNamer& nm,
                                     const std::map<std::string, std::string>* names, std::string_view than);
// Channel 2 before channel 10, auxes before channels, buses before mains.
bool pathLessStage(std::string_view a, std::string_view b);

// ---- The clean-up plan ----

// A socket where 48V may be turned back on.
struct PhantomBack {
  std::string Port{};   // `port`: "A.9", also the key a page ticks
  std::string Words{};  // `words`
  std::string path{};   // not in the JSON: the socket's 48V switch

  bool operator==(const PhantomBack&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("port", &PhantomBack::Port, ""), base::Field("words", &PhantomBack::Words, ""));
  }
};

// The clean-up preview, its changes, its records and its journal reason.
struct CleanupPlan {
  std::string Port{};                   // `port`
  std::string Words{};                  // `words`: the headline
  std::optional<unplug::Shift> Shift{};  // `shift`, omitted when absent
  std::vector<std::string> Lines{};     // `lines`
  std::vector<std::string> Now{};       // `now`: wrong right now, stopped by the clean-up
  std::vector<std::string> Reset{};     // `reset`
  std::vector<std::string> Notes{};     // `notes`
  std::vector<MixImpact> Impact{};      // `impact`
  std::vector<PhantomBack> Phantom{};   // `phantom`
  int64_t Count = 0;                    // `count`
  std::string Token{};                  // `token`: 16 hex digits
  // Not in the JSON.
  std::vector<assistant::SetRequest> reqs{};  // in the order to apply
  std::vector<GoneRecord> record{};           // by place on the chain
  std::string reason{};                       // the journal's
  std::string Warning{};                      // applied: what the console left unsure, "" when confirmed

  static constexpr auto Fields() {
    using P = CleanupPlan;
    return base::Fields(base::Field("port", &P::Port, ""), base::Field("words", &P::Words, ""),
                        base::Field("shift", &P::Shift, base::kOmitEmpty, ""), base::Field("lines", &P::Lines, ""),
                        base::Field("now", &P::Now, ""), base::Field("reset", &P::Reset, ""),
                        base::Field("notes", &P::Notes, ""), base::Field("impact", &P::Impact, ""),
                        base::Field("phantom", &P::Phantom, ""), base::Field("count", &P::Count, ""),
                        base::Field("token", &P::Token, ""));
  }
};

void to_json(base::Json& j, const PhantomBack& v);
void to_json(base::Json& j, const CleanupPlan& v);

// The settings of an input socket a record keeps and a move carries, in
// order, and the console's fresh value of each.
const std::vector<std::string>& socketKeys();
// A kept setting as a change carries it: numbers and texts as they are,
// switches as 1 and 0; none for no value.
std::optional<osc::Value> carriedValue(const assistant::Value& v);
const std::vector<std::pair<std::string, osc::Value>>& cleanSocket();
// The output socket groups searched for sends of a port's inputs, with
// their socket counts.
const std::vector<std::pair<std::string, int64_t>>& outputGroups();

// The clean-up of the shift's port; ticked are PhantomBack ports the user
// wants 48V back on. Never fails; call it only with a gone box.
CleanupPlan planCleanup(const assistant::Values& values, const band::File* f, const Shift& sh,
                        const std::vector<std::string>& ticked);
// 16 hex digits of the SHA-256 of "key|[{path value} ...]|[text ...]".
std::string reqToken(std::string_view key, const std::vector<assistant::SetRequest>& reqs,
                     const std::vector<std::string>& texts);

}  // namespace tovanel::stage::unplug
