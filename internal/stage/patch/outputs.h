#pragma once
// The output side of the stage: what every output socket of the console and
// its stage boxes carries, in words people use ("Singer's in-ears", "Main
// mix"), where it goes, the Outputs page built from that, the plan that
// re-patches a socket or a stereo pair, and the notes kept with the venue.
//
//   stage::patch::OutCtx ctx = stage::patch::outCtx(svc);            // once per request
//   for (const stage::patch::OutSocket& s : stage::patch::outputSockets(svc, ctx.v())) {
//     auto [grp, n] = stage::readOut(ctx.v(), s.Grp, s.N);
//     stage::Carried c = ctx.carries(grp, n);           // {"Bus 3", "other", "left"}
//   }
//   auto view = stage::patch::Outputs(svc);                    // the Outputs page
//   auto plan = stage::patch::planOutput(svc, "", {.Port = "LCL.1", .Source = "BUS.3", .Pair = true});
//
// The context is a snapshot: the console model, the band file's monitors,
// the hand-set mix types and a copy of the venue's output notes, as they
// stood when it was built. Nothing here but AssignOutput, SetOutputLabel and
// ConfirmOutputs writes anything, and those only through the stage
// service's apply path and the venue list's edit.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/mixtyper.h"
#include "internal/stage/patch/chains.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::patch {


// ---- Records ----

// One output socket of the setup. In memory only.
struct OutSocket {
  std::string Grp{};                     // the socket group
  int64_t N = 0;                         // the number in the group; on an AES50 port its output channel
  std::string Device{};                  // "console", "box:" + the box's label, or ""
  std::shared_ptr<const ChainBox> Box{};  // the stage box it is on, or none
  bool Loose = false;                    // on an AES50 port where no chain has a box

  std::string Name() const;  // "%s.%d"
};

// A matrix that no socket carries.
struct UncarriedMix {
  std::string Path{};
  std::string Name{};
  std::string Type{};

  bool operator==(const UncarriedMix&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &UncarriedMix::Path, "the matrix strip path"),
                        base::Field("name", &UncarriedMix::Name, "its name"),
                        base::Field("type", &UncarriedMix::Type, "what the mix typer says it is for"));
  }
};

// One row of the Outputs page: a socket, a stereo pair or a fixed run.
struct OutputRow {
  std::string Port{};
  std::vector<std::string> Ports{};
  std::string Socket{};
  std::string Detail{};
  std::string Source{};
  std::string Carries{};
  std::string Kind{};
  std::string Side{};
  bool Stereo = false;
  std::string Group{};
  std::string GoesTo{};
  std::string Dest{};
  std::string Locked{};
  std::string Device{};
  bool PairOK = false;
  bool Fixed = false;
  std::vector<std::string> Warn{};
  bool Confirmed = false;
  std::string Check{};
  std::string Mix{};
  std::string MixType{};

  bool operator==(const OutputRow&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using R = OutputRow;
    return base::Fields(
        base::Field("port", &R::Port, ""), base::Field("ports", &R::Ports, ""), base::Field("socket", &R::Socket, ""),
        base::Field("detail", &R::Detail, o, ""), base::Field("source", &R::Source, ""),
        base::Field("carries", &R::Carries, ""), base::Field("kind", &R::Kind, ""),
        base::Field("side", &R::Side, o, ""), base::Field("stereo", &R::Stereo, ""),
        base::Field("group", &R::Group, ""), base::Field("goes_to", &R::GoesTo, o, ""),
        base::Field("dest", &R::Dest, o, ""), base::Field("locked", &R::Locked, o, ""),
        base::Field("device", &R::Device, ""), base::Field("pair_ok", &R::PairOK, ""),
        base::Field("fixed", &R::Fixed, o, ""), base::Field("warn", &R::Warn, o, ""),
        base::Field("confirmed", &R::Confirmed, o, ""), base::Field("check", &R::Check, o, ""),
        base::Field("mix", &R::Mix, o, ""), base::Field("mix_type", &R::MixType, o, ""));
  }
};

// A routing that waits for somebody to confirm it.
struct OutputCheck {
  std::string ID{};
  std::string Mix{};
  std::vector<std::string> Ports{};
  std::vector<std::string> Sockets{};
  std::string Text{};

  bool operator==(const OutputCheck&) const = default;
  static constexpr auto Fields() {
    using C = OutputCheck;
    return base::Fields(base::Field("id", &C::ID, ""), base::Field("mix", &C::Mix, ""),
                        base::Field("ports", &C::Ports, ""), base::Field("sockets", &C::Sockets, ""),
                        base::Field("text", &C::Text, ""));
  }
};

// One thing an output socket can be set to carry.
struct OutputSource {
  std::string ID{};
  std::string Name{};
  std::string Kind{};
  bool Muted = false;
  std::string Fader{};
  bool Stereo = false;

  bool operator==(const OutputSource&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using S = OutputSource;
    return base::Fields(base::Field("id", &S::ID, ""), base::Field("name", &S::Name, ""),
                        base::Field("kind", &S::Kind, ""), base::Field("muted", &S::Muted, o, ""),
                        base::Field("fader", &S::Fader, o, ""), base::Field("stereo", &S::Stereo, ""));
  }
};

struct OutputGroup {
  std::string Key{};
  std::string Title{};
  std::string Job{};
  std::vector<OutputRow> Rows{};

  bool operator==(const OutputGroup&) const = default;
  static constexpr auto Fields() {
    using G = OutputGroup;
    return base::Fields(base::Field("key", &G::Key, ""), base::Field("title", &G::Title, ""),
                        base::Field("job", &G::Job, ""), base::Field("rows", &G::Rows, ""));
  }
};

// The Outputs page.
struct OutputsView {
  std::vector<OutputGroup> Groups{};
  std::vector<std::string> Warnings{};
  std::vector<OutputCheck> Checks{};
  std::vector<OutputSource> Sources{};
  std::string Venue{};
  bool Meters = false;
  std::vector<UncarriedMix> Uncarried{};

  static constexpr auto Fields() {
    using V = OutputsView;
    return base::Fields(base::Field("groups", &V::Groups, ""), base::Field("warnings", &V::Warnings, ""),
                        base::Field("checks", &V::Checks, ""), base::Field("sources", &V::Sources, ""),
                        base::Field("venue", &V::Venue, base::kOmitEmpty, ""), base::Field("meters", &V::Meters, ""),
                        base::Field("uncarried", &V::Uncarried, ""));
  }
};

// The request to change what a socket (or a stereo pair) carries.
struct OutputAssign {
  std::string Port{};
  std::string Source{};
  bool Pair = false;
  std::string Side{};
  std::string Expect{};
};

// The preview of that change, and its token.
struct OutputPlan {
  std::string Words{};
  std::vector<std::string> Lines{};
  std::vector<std::string> Warnings{};
  std::vector<assistant::SetRequest> Changes{};
  std::string Token{};
};

// Where sockets go, and what the user confirmed they carry.
struct OutputLabel {
  std::vector<std::string> Ports{};
  std::string GoesTo{};
  std::string Dest{};
  // Whether the request gave each: one left out stays as the note has it.
  bool GaveGoesTo = true, GaveDest = true;
};
struct OutputConfirm {
  std::vector<std::string> Ports{};
  std::string Source{};
};

void to_json(base::Json& j, const UncarriedMix& v);
void to_json(base::Json& j, const OutputRow& v);
void to_json(base::Json& j, const OutputCheck& v);
void to_json(base::Json& j, const OutputSource& v);
void to_json(base::Json& j, const OutputGroup& v);
void to_json(base::Json& j, const OutputsView& v);
// {words, lines, warnings, changes: [{path, value}], token}.
void to_json(base::Json& j, const OutputPlan& v);

// ---- The output context ----

// What a routed source carries: words, kind and side ("" unless one side
// of a stereo mix or of a monitor feed).
struct Carried {
  std::string Words{};
  std::string Kind{};
  std::string Side{};
  bool operator==(const Carried&) const = default;
};

struct OutCtx {
  // The console model, shared read-only with every other reader of the same
  // cache version (copying it per request would cost more than the page).
  std::shared_ptr<const assistant::Model> model{std::make_shared<const assistant::Model>()};
  std::set<std::string, std::less<>> mons{};                  // mix paths that are monitor mixes
  std::map<std::string, std::string, std::less<>> owner{};    // mix path → musician whose monitor mix it is
  std::map<std::string, std::string, std::less<>> monType{};  // musician → monitor type
  std::map<std::string, floor::OutputNote> notes{};                  // socket name → note, copied from the venue
  std::optional<std::string> venue{};                         // the current venue's name; none without one
  std::set<std::string, std::less<>> rooms{};                 // bus paths used as rooms
  std::map<std::string, std::string, std::less<>> sockFor{};  // socket name → "Singer's in-ears"
  std::map<std::string, std::string, std::less<>> set{};      // mix path → type set by hand
  std::optional<MixTyper> t{};                                // the mix typer on m
  std::optional<band::File> file{};                           // the band file as loaded; none when it did not
  // The strips some main assignment or send reaches, gathered once: the
  // page asks fed of every mix row, source and matrix.
  std::set<std::string, std::less<>> routedTo{};

  const assistant::Model& m() const { return *model; }
  const assistant::Values& v() const { return *model->Values; }

  // The name and kind ("monitor", "room", "recording", "house", "other").
  std::pair<std::string, std::string> mixName(std::string_view path) const;
  Carried carries(std::string_view grp, int64_t n) const;
  // A row's sockets in a sentence: "WING outputs 7–8 (Singer's in-ears)".
  std::string socketPeople(const OutputRow& row) const;
  // Everything a socket can be set to carry, in the page's order.
  std::vector<OutputSource> sources() const;
  // The mix typer's type of the strip ("unknown" without a typer).
  std::string typeOf(const assistant::Strip& s) const;
  // fed on this context's model, from routedTo.
  bool isFed(std::string_view path) const;
  // Fills routedTo from m (outCtx does, once m is set).
  void indexRoutes();
  // mixName worked out afresh.
  std::pair<std::string, std::string> nameOf(std::string_view path) const;

  // What this request has already worked out, by strip path: one page asks
  // the name of the same few mixes for every socket that carries them. Kept
  // with the context, so nothing outlives the request; mixName's answers
  // are for the finished context (outCtx asks none while it fills it).
  mutable std::map<std::string, std::string, std::less<>> typeMemo{};
  mutable std::map<std::string, std::pair<std::string, std::string>, std::less<>> nameMemo{};
};

// The context of this request; never fails: what cannot be read stays empty.
OutCtx outCtx(const Service& svc);
// The same on a model the caller holds.
OutCtx outCtxOn(const Service& svc, std::shared_ptr<const assistant::Model> model);

// ---- Vocabulary ----

// The mix strip path and side of a routed source: ("/bus/3", "left") for
// BUS 5; two empty texts for anything that is not a mix or a number below 1.
std::pair<std::string, std::string> mixOf(std::string_view grp, int64_t n);
// "OFF", "MAIN.1", "BUS.3", "MTX.2", "MON.1", "IN" or the group itself.
std::string sourceID(std::string_view grp, int64_t n);
// "Bass'", "Singer's".
std::string possessive(std::string_view name);
// "WING input 3", "AES50 A input 20", "The test tone".
std::string inputWords(std::string_view grp, int64_t n);
// A socket (up to last) in words and its detail: ("A1 out 3–4", "AES50 A outputs 11–12").
std::pair<std::string, std::string> socketWords(const OutSocket& s, int64_t last);
// The socket's routing: source group ("OFF" when unset) and number.
std::pair<std::string, int64_t> readOut(const assistant::Values& v, std::string_view grp, int64_t n);
// The destination group key of a socket.
std::string destOf(const OutSocket& s, std::string_view kind, std::string_view goesTo, std::string_view dest);
// Anything is sent to the mix: its direct input, or a main assignment or send.
bool fed(const assistant::Model& m, std::string_view path);
// "LCL.7-8, A.1" → LCL.7, LCL.8, A.1; parts that are no socket list are skipped.
std::vector<std::string> expandPorts(std::string_view text);
// A mix name fit for a sentence: "the FOH mix", "Singer's in-ears".
std::string checkMixWords(std::string_view words);

// ---- The setup's sockets ----

// The console's own outputs, the stage boxes' outputs, then other routed sockets.
std::vector<OutSocket> outputSockets(const Service& svc, const assistant::Values& v);
// The same with the band file the caller loaded already (none: no band boxes).
std::vector<OutSocket> outputSockets(const Service& svc, const assistant::Values& v,
                                     const std::optional<band::File>& file);
// "" when the socket may be changed, else why not.
std::string outLocked(const Service& svc, std::string_view grp, int64_t n);
// The matrices no socket carries, on the context's model; carried, when
// given, is carriedMixes of the same values (a caller that read every
// socket's routing already).
std::vector<UncarriedMix> uncarriedMixes(const OutCtx& ctx, const std::set<std::string>* carried = nullptr);
// Bus paths used as rooms: a bus typed "room" by hand, or a named bus the
// current floorplan remembers as a room that nothing marks as the band's,
// a monitor, stream or effects mix, or a group.
std::set<std::string, std::less<>> busRooms(const Service& svc, const assistant::Model& m);
// The bus names the band file's mix plan and sources use, trimmed and lower-cased.
std::set<std::string> bandBusNames(const band::File* file);
// The mix strip paths that some output socket's routing carries, but for
// the sockets (such as "A.3") named in leaveOut.
std::set<std::string> carriedMixes(const assistant::Values& v, const std::set<std::string>* leaveOut = nullptr);

// ---- The page, the plan, the notes ----

// Warnings and checks over the page's rows; the rows get their warn and check.
std::pair<std::vector<std::string>, std::vector<OutputCheck>> outputWarnings(const OutCtx& ctx,
                                                                             std::vector<OutputRow>& rows);

base::Result<OutputsView> Outputs(const Service& svc);
// The same page on a context the caller built already (outCtxOn), so a
// view that reads the page beside other output facts builds one.
base::Result<OutputsView> Outputs(const Service& svc, const OutCtx& ctx);
// The page's groups, warnings and checks alone: no socket choices (Sources)
// and no mixes left uncarried, for a view that shows the rows only.
base::Result<OutputsView> outputRows(const Service& svc, const OutCtx& ctx);
// name, when not empty, stands for the mix's words (a new room's name).
base::Result<OutputPlan> planOutput(const Service& svc, std::string_view name, const OutputAssign& req);
// Plans again and applies when the token still matches. The plan comes back
// with every outcome but a planning error; the entry only when one was made,
// with what the console or the disk left unsure of it as Warning.
struct OutputAssigned {
  std::optional<OutputPlan> Plan{};
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};
  base::Error Err{};
};
OutputAssigned AssignOutput(const Service& svc, const assistant::Context& ctx, const OutputAssign& req);

base::Error SetOutputLabel(const Service& svc, const OutputLabel& req);
base::Error ConfirmOutputs(const Service& svc, const OutputConfirm& req);
// The page's rows that carry the mix at path, sorted by socket.
std::vector<OutputRow> OutputsOf(const Service& svc, std::string_view path);

}  // namespace tovanel::stage::patch
