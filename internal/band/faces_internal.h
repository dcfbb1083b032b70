#pragma once
// The faces every sheet and picture is lettered in, carried inside the
// engine: DejaVu Sans and its bold for most scripts, and a wide face for
// the Chinese, Japanese and Korean characters DejaVu lacks. Both the PDF
// and the PNG surface set a line in runs by face the same way (Shape), so a
// name comes out alike on paper and in a picture.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::band {

enum class FaceID : uint8_t { kRegular = 0, kBold = 1, kWide = 2 };
inline constexpr int kFaceCount = 3;

// A character goes to the regular or bold face when that has it, else to
// the wide face when that has it. A control character is a blank and a
// zero-width one left out; any other character no face has is given its
// look-alike or "?" (PDFSafe) in the regular or bold face. The wide face
// has no bold of its own: surfaces embolden it.
// A glyph as shaped, lengths in thousandths of an em: how far it moves the
// pen, and where it sits from the pen (y up). Text is what it stands for,
// in reading order: a ligature stands for several characters, and the
// second glyph of a character that takes two stands for none.
struct ShapedGlyph {
  uint32_t Glyph = 0;
  int Advance = 0;
  int XOffset = 0, YOffset = 0;
  std::u32string Text;
};

// A stretch of one face, one script and one direction, its glyphs left to
// right as they are drawn.
struct ShapedRun {
  FaceID Face = FaceID::kRegular;
  bool RightToLeft = false;
  std::vector<ShapedGlyph> Glyphs;
};

// One line as a browser sets it on a left-to-right page: the characters
// given faces as above (a combining mark stays with the face of
// the letter it sits on when that face has it), the runs put in the order
// the bidirectional algorithm gives, and each run shaped, so a name in
// Arabic or Hebrew reads right to left in its joined forms. Kerning is left
// out so that a line of Latin letters is as wide as its letters.
struct ShapedLine {
  std::vector<ShapedRun> Runs;  // left to right
  int Advance = 0;
};
ShapedLine Shape(std::string_view utf8, bool bold);

// The face's file as the engine carries it.
std::string_view FaceBytes(FaceID f);

// Why the faces cannot be read; none when they can.
base::Error FacesError();

// What a PDF needs to know of a face. Lengths in thousandths of an em.
struct FaceMetrics {
  std::string PostScriptName;
  double Ascent = 0, Descent = 0, CapHeight = 0;
  double BBox[4] = {0, 0, 0, 0};  // x min, y min, x max, y max
};
const FaceMetrics& MetricsOf(FaceID f);

// The glyph of a character, 0 when the face has none.
uint32_t GlyphOf(FaceID f, char32_t c);
// A glyph's advance in thousandths of an em, rounded.
int AdvanceOf(FaceID f, uint32_t glyph);

// The face cut down to the given glyphs (and what they are built of),
// without hinting: a TrueType font to embed, and the subset's number of
// each glyph asked for.
struct FaceSubset {
  std::string Bytes;
  std::vector<std::pair<uint32_t, uint32_t>> Renumbered;  // the face's glyph, the subset's
};
base::Result<FaceSubset> SubsetOf(FaceID f, const std::vector<uint32_t>& glyphs);

}  // namespace tovanel::band
