#pragma once
// The console's 18 strip colours, the colour swatch printed beside a
// channel, and the small fixed tables the paperwork shares: plot ids, the
// words for monitor types and the gear footprints of the stage plot.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/band/canvas.h"
#include "internal/band/file.h"

namespace tovanel::band {

inline constexpr int64_t kConsoleColorCount = 18;

// The palette's names in the console's order: entry i is colour i + 1.
inline constexpr std::array<std::string_view, kConsoleColorCount> kConsoleColorNames = {
    "gray blue", "medium blue", "dark blue", "turquoise", "green",  "olive green",
    "yellow",    "brown",       "red",       "coral",     "magenta", "purple",
    "orange",    "light blue",  "salmon",    "teal",      "dark gray", "light gray",
};

// The square drawn beside a channel, side mm wide with its top-left corner
// at (x, y): a lit colour solid with a thin ink edge, an unlit one white
// with a thick edge in the colour (inset by half its width, so both squares
// cover the same area). Nothing for an invalid colour.
void Swatch(Canvas& c, double x, double y, double side, const ConsoleColor& color);

// Whether the text is a published stage plot's id: exactly 20 of a-z and 2-7.
bool ValidPlotID(std::string_view id);

// A monitor type to the words the channel sheet shows ("iem" is "In-ear");
// a type missing here is shown as written.
const std::map<std::string, std::string, std::less<>>& MonitorWords();

// A gear kind's footprint on the stage, metres.
struct GearSize {
  double W = 0;
  double D = 0;
  bool operator==(const GearSize&) const = default;
};
using GearSizeTable = std::map<std::string, GearSize, std::less<>>;

}  // namespace tovanel::band
