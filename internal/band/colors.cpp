// The console palette and the small shared tables of the paperwork.

#include "internal/band/colors.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include "internal/band/tables.h"

namespace tovanel::band {

namespace {

// The palette's RGB values, entry i for colour i + 1, in the console's order.
constexpr std::array<Color, kConsoleColorCount> kConsoleColorRGB = {{
    {64, 98, 206, 255},   {3, 128, 255, 255},   {92, 50, 254, 255},   {0, 205, 210, 255},
    {1, 178, 62, 255},    {151, 204, 0, 255},   {242, 222, 1, 255},   {192, 106, 31, 255},
    {222, 31, 64, 255},   {255, 122, 121, 255}, {255, 52, 247, 255},  {165, 52, 254, 255},
    {253, 185, 26, 255},  {38, 196, 255, 255},  {255, 90, 48, 255},   {51, 230, 165, 255},
    {112, 112, 112, 255}, {224, 224, 224, 255},
}};

}  // namespace

// Colours count from 1, so 0 means none. The lookups in Name and RGB subtract 1 and depend on this
// check to stay inside their tables.
bool ConsoleColor::Valid() const { return Color >= 1 && Color <= kConsoleColorCount; }

std::string ConsoleColor::Name() const {
  if (!Valid()) return "no color";
  std::string name(kConsoleColorNames[Color - 1]);
  if (Lit) name += ", lit";
  return name;
}

std::pair<band::Color, bool> ConsoleColor::RGB() const {
  if (!Valid()) return {band::Color{0, 0, 0, 0}, false};
  return {kConsoleColorRGB[Color - 1], true};
}

// Two hex digits for each of red, green and blue; alpha is left out. Colour 1 is 64, 98, 206 and
// gives "#4062ce". An invalid colour gives an empty text.
std::string ConsoleColor::Hex() const {
  auto [c, ok] = RGB();
  if (!ok) return "";
  // Written by hand: every input of a stage view asks for its colour's.
  static constexpr char kHex[] = "0123456789abcdef";
  // Seven '#' characters: the loop overwrites the last six.
  std::string out(7, '#');
  const int parts[3] = {c.R, c.G, c.B};
  for (int i = 0; i < 3; ++i) {
    out[1 + 2 * i] = kHex[(parts[i] >> 4) & 0xF];
    out[2 + 2 * i] = kHex[parts[i] & 0xF];
  }
  return out;
}

// Lit colours are filled; the others are white with a coloured border. An invalid colour draws
// nothing.
void Swatch(Canvas& c, double x, double y, double side, const ConsoleColor& color) {
  auto [rgb, ok] = color.RGB();
  if (!ok) return;
  if (color.Lit) {
    c.Fill(rgb);
    c.Stroke(kInk, 0.2, false);
    c.Rect(x, y, side, side, true, true);
    return;
  }
  c.Fill(kWhite);
  c.Stroke(rgb, 0.6, false);
  // Moved in by 0.3, half the stroke's 0.6, on each side: a side of 4 draws a 3.4 square.
  c.Rect(x + 0.3, y + 0.3, side - 0.6, side - 0.6, true, true);
}

// The whole id has to match, not just a part of it.
bool ValidPlotID(std::string_view id) { return RE2::FullMatch(id, PlotIDPattern()); }

// std::less<> lets a string_view be looked up without building a string.
const std::map<std::string, std::string, std::less<>>& MonitorWords() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"iem", "In-ear"}, {"wedge", "Wedge"}, {"headphones", "Headphones"}};
  return table;
}

}  // namespace tovanel::band
