#pragma once
// What the roster's source files share (this package's .cpp files only).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// The console's input channels, 1 to 40.
inline constexpr int64_t kChannels = 40;
// The source kind of a singer's mic.
inline constexpr std::string_view kVocalMic = "vocal-mic";

// "no musician named "x" in the band file".
base::Error NoMusician(std::string_view name);
// A player's name of more than 40 bytes is refused.
base::Error CheckName(std::string_view name);
// The player's wedge on the plot: 0.8 m in front of them, never nearer the
// front edge than 0.3 m, facing them.
band::Equipment WedgeFor(const band::Musician& m);
// Runs work on a private copy: with preview the result is only coloured
// and validated, else it is saved under the edit lock (Service::Edit).
base::Error ChangeBand(const Service& svc, bool preview, const std::function<base::Error(band::File&)>& work);

}  // namespace tovanel::stage::roster
