#pragma once
// The band file's fixed vocabulary: the eight band colours with the colour
// each prints in, the words printed for each source kind, each role's
// default place and power need (for band files drafted from the console),
// and the stage-box models. Filled on first use, never changed, read by any
// thread without a lock.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"

namespace re2 {
class RE2;
}

namespace tovanel::band {

// The band file's text patterns (RE2: \d, \s and \D are ASCII), compiled
// once:
//   SettingPattern   a console setting below a strip: dyn/ratio, eq/1g
//   PortPattern      a socket, LCL.8, or a stereo pair, A.3-4
//   RiserPattern     a riser's width x depth in metres, then maybe a height
//                    in cm: "2 x 2 m, 40 cm" (groups: width, depth, height)
//   NicknamePattern  a quoted nickname in a name, with the blanks around it
//   PlotIDPattern    a published stage plot's id
const re2::RE2& SettingPattern();
const re2::RE2& PortPattern();
const re2::RE2& RiserPattern();
const re2::RE2& NicknamePattern();
const re2::RE2& PlotIDPattern();

// The band colours in the order they are handed out; joined by ", " in the
// sentence that refuses any other colour.
inline constexpr std::array<std::string_view, 8> kColorNames = {"orange", "sky",       "green", "yellow",
                                                                "blue",   "vermilion", "pink",  "white"};

// A fully opaque printed colour.
struct RGB {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const RGB&) const = default;
};

// Band colour name (exactly as written, lower case) to its printed colour;
// "white" prints light grey.
const std::map<std::string, RGB, std::less<>>& ColorRGB();

// A source's kind to the words the input list prints for it. A kind missing
// here prints as itself with every "-" made a space.
const std::map<std::string, std::string, std::less<>>& KindWords();

// A role in lower case ("playback" for the playback rig) to where a drafted
// musician stands; a role missing here stands where "vocals" does. The
// positions carry no assumed flag: the draft sets it.
const std::map<std::string, Position, std::less<>>& RolePositions();

// A role in lower case ("playback" for the rig) to the power needs a drafted
// musician gets a copy of; a role missing here (vocals among them) gets none.
const std::map<std::string, std::vector<Power>, std::less<>>& RolePower();

// A stage-box model's channel counts.
struct BoxModel {
  int64_t Inputs = 0;
  int64_t Outputs = 0;
};
// Model (trimmed, in capitals) to its counts. Each AES50 port carries 48
// channels each way.
const std::map<std::string, BoxModel, std::less<>>& BoxModels();

inline constexpr int64_t kPortChannels = 48;
// What a model missing from BoxModels counts.
inline constexpr BoxModel kUnknownModel{16, 8};

}  // namespace tovanel::band
