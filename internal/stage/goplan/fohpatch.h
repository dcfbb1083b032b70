#pragma once
// The console patch for the venue: the band file's front-of-house set-up
// (direct outs, stems, the venue's stereo mix, our own mains) turned into the
// console changes that make it true, as one reviewed plan. Each part claims
// output sockets and sets up the user signals, buses and matrices it needs;
// the claimed sockets are patched last, so a later claim of a socket wins.
//
//   auto got = stage::goplan::PlanFOHPatch(svc, {.Parts = {"stems"}});   // nothing is written
//   auto done = stage::goplan::ApplyFOHPatch(svc, ctx, {.Expect = got.Plan->Token});
//
// Planning only reads the console and the band file; the buses and matrices
// it picks are claimed for the venue for a while, so the apply a moment
// later finds the same ones. The apply is one journal entry, and the stem
// buses and the venue's matrix it chose are kept in the band file under the
// file's edit lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/stage/levels/levels.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::goplan {


struct FOHPatchReq {
  std::vector<std::string> Parts{};  // "feeds", "stems", "mix", "mains"; empty: all four
  std::string Expect{};              // the token of the plan reviewed
};
void to_json(base::Json& j, const FOHPatchReq& v);
void from_json(const base::Json& j, FOHPatchReq& v);

struct FOHPatchStep {
  std::string Part{};
  std::string Title{};
  std::vector<std::string> Lines{};
  bool operator==(const FOHPatchStep&) const = default;
};
void to_json(base::Json& j, const FOHPatchStep& v);

struct FOHPatchPlan {
  std::string Words{};
  std::vector<FOHPatchStep> Steps{};
  std::vector<std::string> Warnings{};
  std::string Check{};
  double Worst = 0;
  std::string Monitors{};
  std::vector<levels::LevelChange> Levels{};
  bool Loud = false;
  int64_t Count = 0;
  std::vector<assistant::SetRequest> Changes{};
  std::string Token{};
  std::map<std::string, std::string> stems{};  // stem name → the bus or matrix named for it
  std::string mix{};                           // the venue's matrix; empty for none or main 1
};
// Every key but the changes, the stems and the mix; lists never null.
void to_json(base::Json& j, const FOHPatchPlan& v);

// The plan's summary: "The console is patched for the venue already", or
// "Patch the console for the venue: " and the steps' titles.
std::string fohPatchWords(const FOHPatchPlan& plan);

// ---- The pieces the parts share ----

// The user signals (1 to 24) that no output carries and that take nothing.
std::vector<int64_t> freeUserSignals(const assistant::Values& values);
// The lowest user signal that taps the channel after its processing on
// that side ("L", "R", "L+R"); 0 for none.
int64_t usrFor(const assistant::Values& values, int64_t channel, std::string_view side);
// One of the band's group buses (fohGroups) whose name suits the stem and
// that one of its channels sends to; "" for none.
std::string stemGroup(const assistant::Model& model, const std::set<std::string, std::less<>>& monitors,
                      const band::Stem& stem, const std::vector<int64_t>& channels);

// ---- Plan and apply ----

struct FOHPatched {
  std::optional<FOHPatchPlan> Plan{};
  std::optional<assistant::Entry> Entry{};  // only when something was applied
  std::string Warning{};                    // what the console or the disk left unsure of Entry
  base::Error Err{};
};

// The plan of the wanted parts. Refusals with no plan: no change service
// or state cache, the band file's load error, no front-of-house set-up,
// "locked: <lock>". ErrWouldChangeInEar comes with its plan.
FOHPatched PlanFOHPatch(Service& svc, const FOHPatchReq& req);
// The reason a reviewed plan may not be applied as it stands: a level
// check that moves anything by more than 0.5 dB.
base::Error fohRefusal(const FOHPatchPlan& plan);
// Plans again; a token other than req.Expect is ErrStale (an empty Expect
// matches none). Applies the changes as one journal entry with the plan's
// words, then records the stems' buses and the venue's matrix in the band
// file under its edit lock. A band file gone by then changes nothing more.
FOHPatched ApplyFOHPatch(Service& svc, const assistant::Context& ctx, const FOHPatchReq& req);

}  // namespace tovanel::stage::goplan
