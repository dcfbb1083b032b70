#pragma once
// Pictures people upload (floorplans, stage plots) and what they carry.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovanel::stage {

// The picture without its embedded metadata: a JPEG loses every APP1 segment
// (EXIF, XMP: camera, owner, often the GPS position). A malformed JPEG, a
// JPEG without APP1 and every other format come back unchanged. Never fails;
// the input is not changed.
std::vector<uint8_t> StripPhotoMetadata(std::string_view picture);

}  // namespace tovanel::stage
