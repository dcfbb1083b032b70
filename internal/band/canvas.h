#pragma once
// The drawing surface every printed sheet and every stage-plot picture is
// drawn on, so a plot drawn once comes out the same as a PDF page and as a
// PNG picture.
//
// Units: millimetres from the page's top-left corner, x to the right and y
// downwards; font sizes in points; a text is placed by a point on its
// baseline, the alignment saying which: 'L' its left end, 'C' its middle,
// 'R' its right end (any other code counts as 'L').
//
// Shapes take their colours and line style from the last Fill and Stroke
// calls on the same canvas: callers set both before each figure.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovanel::band {

// An 8-bit colour. The PDF surface ignores alpha.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 255;
  bool operator==(const Color&) const = default;
};

// The print colours of every sheet.
inline constexpr Color kInk{28, 36, 48, 255};
inline constexpr Color kMuted{102, 112, 133, 255};
inline constexpr Color kAmber{217, 119, 6, 255};
inline constexpr Color kWhite{255, 255, 255, 255};
// The bands of the tables on the run and wiring sheets: the header row
// and every other body row.
inline constexpr Color kHeaderBand{238, 241, 246, 255};
inline constexpr Color kRowBand{247, 248, 250, 255};
// On the stage plot only.
inline constexpr Color kHairline{230, 233, 239, 255};
inline constexpr Color kWash{250, 250, 247, 255};
inline constexpr Color kOutline{187, 194, 207, 255};

struct Point {
  double X = 0, Y = 0;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  // A full circle centred at (x, y).
  virtual void Circle(double x, double y, double r, bool fill, bool outline) = 0;
  // The colour later filled shapes are painted with.
  virtual void Fill(Color c) = 0;
  // A straight line in the current outline style.
  virtual void Line(double x1, double y1, double x2, double y2) = 0;
  // The closed shape through the points in order.
  virtual void Polygon(const std::vector<Point>& points, bool fill, bool outline) = 0;
  // An axis-aligned rectangle, (x, y) its top-left corner.
  virtual void Rect(double x, double y, double w, double h, bool fill, bool outline) = 0;
  // The outline style of later shapes and lines; dashed is 1.2 mm on,
  // 0.9 mm off.
  virtual void Stroke(Color c, double width, bool dashed) = 0;
  // One line of text.
  virtual void Text(double x, double y, double size, bool bold, char align, Color c, std::string_view text) = 0;
  // The width in mm that Text would give the text.
  virtual double Width(std::string_view text, double size, bool bold) = 0;
};

// The text shortened with "…" (its trailing blanks dropped first) until it
// is at most max_width mm wide on the canvas; unchanged when it fits, ""
// when not even "…" does.
std::string ClipFont(Canvas& c, std::string_view text, double max_width, double size, bool bold);

// The text set on lines at most max_width mm wide, as a browser sets a
// block whose words may break anywhere: broken at blanks, and a word wider
// than a line broken between characters (never before a combining mark or
// a joiner, which belong to the character before). At most max_lines
// lines; the last of them cut with "…" when more is left. None for a text
// of blanks only.
std::vector<std::string> BreakLines(Canvas& c, std::string_view text, double max_width, double size, bool bold,
                                    size_t max_lines);

// The text set on lines as BreakLines sets them, the first line's baseline
// at y and each next one `leading` mm under it. Answers how much lower
// than one line it ends: what sits under it moves down that far.
double DrawLines(Canvas& c, double x, double y, double size, bool bold, Color color, double leading,
                 std::string_view text, double max_width, size_t max_lines);

// The sheets' page titles: the size in points and their lines' spacing (mm).
inline constexpr double kSheetTitleSize = 14;
inline constexpr double kSheetTitleLine = 5.7;
// The subtitle under a page's title, in points, and its lines' spacing (mm).
inline constexpr double kSubtitleSize = 9;
inline constexpr double kSubtitleLine = 4;
// How the sheets' table cells are set: 7.5 points, their lines this far
// apart (mm); a cell of more lines than kCellLines is cut with "…" on the last.
inline constexpr double kCellSize = 7.5;
inline constexpr double kCellLine = 3.3;
inline constexpr size_t kCellLines = 8;

// A page's title in bold ink, set on lines as DrawLines sets them.
double DrawTitle(Canvas& c, double x, double y, double size, double leading, std::string_view text, double max_width,
                 size_t max_lines = 3);

}  // namespace tovanel::band
