#pragma once
// What a shared plan may carry: copies of a floorplan or stage plot file
// with every free text cleaned of contact details and network addresses
// and cut to a fixed length, people's places and the sender's own set-up
// left out, and the photo drawn again as a plain JPEG. Pure: no state, no
// file, no lock.
//
//   auto shared = planshare::Floorplan(*stage::floor::ExportPlanOf(svc, ""));
//   auto [inputs, monitors] = planshare::Lists(file.Sheet(now));
//   if (planshare::IsShareID(id)) ...   // before any file name made from it

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::base {
class Turn;
}
namespace tovanel::band {
struct Sheet;
}
namespace tovanel::stage {
namespace floor { struct PlanFile; }
namespace floor { struct StagePlotFile; }
}  // namespace tovanel::stage

namespace tovanel::planshare {

// One row of the input list that travels with a shared stage plot.
struct Input {
  std::string Ch{};
  std::string Name{};
  std::string Player{};
  std::string Source{};
  std::string MicDI{};
  std::string Stand{};
  std::string Phantom{};
  std::string Notes{};
  bool operator==(const Input&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("ch", &Input::Ch, o, "the console channel"),
                        base::Field("name", &Input::Name, o, "the source's name"),
                        base::Field("player", &Input::Player, o, "who brings it"),
                        base::Field("source", &Input::Source, o, "what it is"),
                        base::Field("mic_di", &Input::MicDI, o, "the mic, DI or line"),
                        base::Field("stand", &Input::Stand, o, "the stand"),
                        base::Field("phantom", &Input::Phantom, o, "48V or empty"),
                        base::Field("notes", &Input::Notes, o, "notes"));
  }
};

// One row of the monitor list.
struct Monitor {
  std::string Player{};
  std::string Type{};
  std::string Mix{};
  std::string Via{};
  bool operator==(const Monitor&) const = default;
  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("player", &Monitor::Player, "the musician"),
                        base::Field("type", &Monitor::Type, o, "the monitor"),
                        base::Field("mix", &Monitor::Mix, o, "the mix"),
                        base::Field("via", &Monitor::Via, o, "what carries it"));
  }
};
void to_json(base::Json& j, const Input& v);
void from_json(const base::Json& j, Input& v);
void to_json(base::Json& j, const Monitor& v);
void from_json(const base::Json& j, Monitor& v);

// The text without web and e-mail addresses, IP addresses, local host names
// and phone numbers of 9 digits or more; runs of white space become one
// space, and the ends are trimmed.
std::string Scrub(std::string_view text);

// Scrub, then at most limit characters (code points); nothing is trimmed
// after the cut.
std::string text(std::string_view s, size_t limit);

// The floorplan file as it may be shared, or the photo's error. Places and
// the items' outputs are never carried, nor the band's own cable runs.
// A photo is drawn again in turn (CleanPhoto).
base::Result<stage::floor::PlanFile> Floorplan(const stage::floor::PlanFile& f, base::Turn* turn = nullptr);

// The picture drawn again as a JPEG of quality 82, its longer side at most
// 2400 pixels; only pixels leave. Decoded in turn (the stage service's
// DecodeTurn; none: at once).
base::Result<std::string> CleanPhoto(std::string_view picture, base::Turn* turn = nullptr);

// The stage plot file as it may be shared.
stage::floor::StagePlotFile StagePlot(const stage::floor::StagePlotFile& f);

// The band's input and monitor lists as they may be shared; never null.
std::pair<std::vector<Input>, std::vector<Monitor>> Lists(const band::Sheet& sheet);

// Whether id is a share id of the service: "sh_" and 20 lower-case
// hexadecimal digits, nothing else.
bool IsShareID(std::string_view id);

}  // namespace tovanel::planshare
