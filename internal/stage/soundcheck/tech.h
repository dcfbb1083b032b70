#pragma once
// The sound tech at the desk: what the console gives them now (headphone
// jack, solos, back outputs, free matrices), the plan for their own monitor
// mix on a matrix named for them (or the main mix) with headphones, solos
// and back outputs, its apply as one journal entry with the tech kept in the
// band file's tech section, and their removal from the band file.
//
//   auto now = stage::soundcheck::TechConsoleOf(svc);
//   auto plan = stage::soundcheck::TechPlanOf(svc, {.Name = "Sam", .Hears = "mix", .Outputs = {"AUX.1"}});
//   auto [fresh, entry, err] = stage::soundcheck::SetTech(svc, ctx, req, plan->Changes.size(), plan->Token);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/json.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {


// A request built in code names every field. One read from a body marks
// the fields it left out as kept: each takes what the band file gives the
// tech, and stereo how the console carries the outputs kept, so a body of
// one field changes only that.
struct TechRequest {
  std::string Name{};
  std::string Hears{};  // "mix" or "main"
  std::string Path{};   // a chosen matrix; empty lets the planner pick
  std::vector<std::string> Outputs{};
  bool Stereo = false;    // the outputs as left and right
  bool StartMix = false;  // give the mix starting levels
  std::string Via{};

  struct Kept {
    bool Name = false, Hears = false, Path = false, Outputs = false, Stereo = false, Via = false;
  } Keep{};
};

struct TechPlan {
  band::Tech Tech{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Lines{};
  std::vector<std::string> Warnings{};
  std::string Token{};  // PlanToken of Changes
};

struct TechOutput {
  std::string Port{};
  std::string Label{};
  std::string Carries{};
  bool Phones = false;  // it carries the headphone feed
  bool Free = false;    // nothing patched to it
};

struct TechMatrix {
  std::string Path{};
  std::string Name{};
  bool Free = false;    // free for a new monitor mix, as every chooser counts it
  std::string Whose{};  // "Ana's in-ears" when the band file gives it to a musician
};

struct TechConsole {
  std::string PhonesSource{};
  std::string PhonesPlays{};
  std::string SoloTo{};
  std::string SoloTap{};
  std::vector<TechOutput> Outputs{};
  std::vector<TechMatrix> Matrices{};
  std::vector<std::string> Summary{};
  std::optional<band::Tech> Suggest{};
};

void to_json(base::Json& j, const TechPlan& v);
void to_json(base::Json& j, const TechOutput& v);
void to_json(base::Json& j, const TechMatrix& v);
void to_json(base::Json& j, const TechConsole& v);

// "LCL.3": "Local out 3"; "AUX.1": "Aux out 1"; anything else unchanged.
std::string outLabel(std::string_view socket);
// What an output patched from group and channel carries, and whether it is
// the headphone feed.
std::pair<std::string, bool> carries(const assistant::Model& model, std::string_view group, int64_t channel);
// A source reference ("MTX.2", "MAIN.1") in words.
std::string sourceWords(const assistant::Model& model, std::string_view source);
// The starting level of a source's send in the tech's mix (owner may be
// null, lead: the band's lead singer), or none for no send.
std::optional<double> techLevel(const band::Musician* owner, std::string_view lead, const band::Source& src);

// How the console serves the sound tech now; never fails.
soundcheck::TechConsole TechConsoleOf(const Service& svc);

// The request with what it left out filled in: from the band file's tech
// (none: left empty) and, for stereo, from the console (each second output
// kept on the right side of the headphone feed).
TechRequest keptTech(const band::File& file, const assistant::Values& values, TechRequest req);

// The set-up for one sound tech, changing nothing.
base::Result<soundcheck::TechPlan> TechPlanOf(const Service& svc, const TechRequest& req);

// Plans again, refuses a plan other than the reviewed one (expect and
// token as ApplyVirtualSoundcheck) with ErrStale, writes the changes as
// one journal entry and stores the tech in the band file under its edit
// lock. A change the console took is made, confirmed or not (the recorded
// entry says what is unsure), and the tech is stored for it all the same.
// A failed save comes back with the entry of what was written.
std::tuple<std::optional<soundcheck::TechPlan>, std::optional<assistant::Recorded>, base::Error> SetTech(
    const Service& svc, const assistant::Context& ctx, const TechRequest& req, std::optional<int64_t> expect,
    std::string_view token);

// Forgets the sound tech in the band file; the console keeps its set-up.
base::Error RemoveTech(const Service& svc);

}  // namespace tovanel::stage::soundcheck
