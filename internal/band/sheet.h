#pragma once
// What a venue asks for first, from a band file: the channel sheet as JSON
// (for web pages and shared plans), the stage plot as a PNG picture, the
// printed stage plot with its channel list, and the id a published plot
// goes by.
//
//   auto pdf = file.Print({.Paper = "a4"});      // plot page, then the channel list
//   auto png = file.PNG(4);                      // 1188 × 840 pixels
//   base::Json j = file.Sheet(base::Now());      // keys in the order below

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/band/file.h"
#include "internal/band/plot.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::band {

// One input channel of the sheet, from the band's input row.
struct SheetChannel {
  std::string Ch{};
  std::string Name{};
  std::string Player{};
  std::string Source{};     // the kind in plain words, wireless and stereo noted
  std::string MicDI{};
  std::string Stand{};
  std::string Phantom{};
  std::string Input{};
  std::string Groups{};
  std::string Notes{};
  std::string Color{};      // "#4062ce"; only for a colour of the palette
  std::string ColorName{};  // "gray blue", "green, lit"
  bool Lit = false;

  static constexpr auto Fields() {
    return base::Fields(base::Field("ch", &SheetChannel::Ch, "the console channel"),
                        base::Field("name", &SheetChannel::Name, "the source's name"),
                        base::Field("player", &SheetChannel::Player, "who brings it"),
                        base::Field("source", &SheetChannel::Source, "what it is, in words"),
                        base::Field("mic_di", &SheetChannel::MicDI, "the mic, DI or line"),
                        base::Field("stand", &SheetChannel::Stand, "the stand"),
                        base::Field("phantom", &SheetChannel::Phantom, "48V or empty"),
                        base::Field("input", &SheetChannel::Input, "the console input"),
                        base::Field("groups", &SheetChannel::Groups, "the buses it goes to"),
                        base::Field("notes", &SheetChannel::Notes, "notes"),
                        base::Field("color", &SheetChannel::Color, base::kOmitEmpty, "the console colour, #rrggbb"),
                        base::Field("color_name", &SheetChannel::ColorName, base::kOmitEmpty, "the colour's name"),
                        base::Field("lit", &SheetChannel::Lit, base::kOmitEmpty, "the lit variant of the colour"));
  }
};

// One musician's monitor.
struct SheetMonitor {
  std::string Player{};
  std::string Type{};  // In-ear, Wedge, Headphones, or the type as written
  std::string Mix{};
  std::string Output{};
  std::string Via{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("player", &SheetMonitor::Player, "the musician"),
                        base::Field("type", &SheetMonitor::Type, "the monitor in words"),
                        base::Field("mix", &SheetMonitor::Mix, "the mix"),
                        base::Field("output", &SheetMonitor::Output, "the console output"),
                        base::Field("via", &SheetMonitor::Via, "what carries it"));
  }
};

// The channel sheet.
struct Sheet {
  std::string Band{};
  std::string Updated{};  // RFC 3339 in UTC, whole seconds
  std::vector<SheetChannel> Channels{};
  std::vector<SheetMonitor> Monitors{};
  std::string Playback{};                 // "Run by FOH tech. 2 tracks: click, pads"
  std::vector<std::string> StageBoxes{};  // "A1 (AES50 A 1–16): SD16, stage left, 30 m cable"
  std::optional<PlotWords> Words{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("band", &Sheet::Band, "the band"),
                        base::Field("updated", &Sheet::Updated, "when, RFC 3339 in UTC"),
                        base::Field("channels", &Sheet::Channels, "one per input"),
                        base::Field("monitors", &Sheet::Monitors, "one per musician with a monitor"),
                        base::Field("playback", &Sheet::Playback, base::kOmitEmpty, "the playback line"),
                        base::Field("stage_boxes", &Sheet::StageBoxes, base::kOmitEmpty, "one line per stage box"),
                        base::Field("words", &Sheet::Words, base::kOmitEmpty, "the edition's plot words"));
  }
};

void to_json(base::Json& j, const SheetChannel& v);
void to_json(base::Json& j, const SheetMonitor& v);
void to_json(base::Json& j, const Sheet& v);

class PDFDocument;
struct PrintOptions;

// One pass of File::Print: the whole document for a page total (0 on the
// counting pass), not yet written out; defaults filled as Print fills them.
// Print runs it twice, the second time with the first document's page
// count.
base::Result<std::unique_ptr<PDFDocument>> PrintPass(const File& f, const PrintOptions& o, int total);

// A new id for a published stage plot: 20 characters of a-z and 2-7 from
// 13 random bytes.
std::string NewPlotID();

// The largest picture scale, pixels per mm: 20 already gives 5940 × 4200.
inline constexpr double kMaxPNGScale = 20;

}  // namespace tovanel::band
