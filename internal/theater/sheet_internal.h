#pragma once
// The cue sheet's drawing, shared with its tests.

#include <string>
#include <string_view>
#include <vector>

#include "internal/band/canvas.h"
#include "internal/band/printer.h"
#include "internal/theater/sheet.h"

namespace tovanel::theater {

// Draws the whole sheet, page by page, on the printer.
void render(band::Printer& p, const CueSheet& sheet);

// The text's lines on the canvas (the printer's), at most width mm wide at
// size points (regular): one paragraph per line break, words added
// greedily, blank lines dropped; only a paragraph's last line is shortened
// to fit, so a single word wider than the width stays whole before it.
std::vector<std::string> wrap(band::Canvas& c, std::string_view text, double width, double size);

}  // namespace tovanel::theater
