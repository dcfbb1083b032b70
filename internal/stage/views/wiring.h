#pragma once
// The wiring sheet's record from the patch bay (the printer lives in the
// band package):
//
//   auto sheet = stage::views::Wiring(svc, "Stage box", faces, "http://192.168.1.20:8080");
//   if (sheet) pdf = band::PrintWiring(*sheet, opts);

#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::band {
struct WiringSheet;
struct WiringRow;
}  // namespace tovanel::band

namespace tovanel::stage {
class Service;
namespace patch { struct PatchBay; }
namespace patch { struct PatchIO; }
namespace patch { struct WireSocket; }
}  // namespace tovanel::stage

namespace tovanel::stage::views {



// The sheet without faces, card links, conflict notes and cable sheets.
band::WiringSheet wiringSheet(const patch::PatchBay& view, std::string_view boxWord);
// A used input socket as a row printed with that socket text.
band::WiringRow inputRow(const patch::WireSocket& s, std::string socket);
// An output in use as a row printed with that socket text.
band::WiringRow outputRow(const patch::PatchIO& io, std::string socket);
// The picture when its header shows a PNG or JPEG of at most 16 million
// pixels, else "" (left out, as a missing picture is).
std::string usableFace(std::string_view picture);
// base + "/#patchbay/card/" + the label as one path segment; "" without a base.
std::string boxCardURL(std::string_view base, std::string_view label);

// The printed wiring sheet's record. faces: box label (and "console") to
// picture bytes; base: the engine's address for the box cards.
base::Result<band::WiringSheet> Wiring(const Service& svc, std::string_view box,
                                       const std::map<std::string, std::string>& faces, std::string_view base);

}  // namespace tovanel::stage::views
