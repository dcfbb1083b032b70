// The web page and the AI tool wait for the stage plot: Print lays the
// sheet out twice (the first pass counts the pages), which should cost at
// most 2.2 times one pass, and the PNG at 4 pixels per mm (the web page's
// and the tool's scale) should take under 200 ms. The band: 12 musicians
// with 40 channels between them, monitors, power, risers, equipment, a
// playback rig and two stage boxes. Prints each time and, at the end, the
// figures against their goals.
//
// Print14 prints a 14-piece band named in Greek, Polish, Japanese, Chinese
// and Latin letters, with the faces embedded: at most 3 times the time the
// same print took with the core font only (6.2 ms on the 15-core machine
// of the change, its names then printed as question marks, 14 KB), and a
// file under 400 KB.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/goal_reporter.h"
#include "internal/band/file.h"
#include "internal/band/pdf.h"
#include "internal/band/printer.h"
#include "internal/band/sheet.h"

namespace {

using namespace tovanel;

band::File Band() {
  band::File f;
  f.Band = "The Twelve";
  f.Updated = "2026-05-01";
  f.Stage = {.WidthM = 10, .DepthM = 7};
  const char* roles[] = {"vocals", "guitar", "bass", "keys", "drums", "fiddle"};
  int ch = 0;
  for (int m = 0; m < 12; ++m) {
    band::Musician mu{.Name = fmt::format("Player {:02}", m + 1), .Role = roles[m % 6]};
    mu.Position = {.XM = -4.5 + 0.8 * m, .YM = 1.0 + (m % 4) * 1.4, .Facing = (m % 3 - 1) * 20.0,
                   .Assumed = m % 4 == 0};
    mu.Power.push_back({.Outlets = 1 + m % 2, .For = "pedalboard", .Assumed = m % 3 == 0});
    mu.Monitor = band::Monitor{.Type = m % 2 ? "iem" : "wedge", .Mix = fmt::format("Mix {}", m + 1),
                               .Output = fmt::format("A.{}-{}", 2 * m + 1, 2 * m + 2)};
    if (m % 5 == 0) mu.Riser = "2 x 2 m, 40 cm";
    const int n = m < 4 ? 4 : 3;
    for (int s = 0; s < n; ++s, ++ch) {
      band::Source src{.Name = fmt::format("Input {}", ch + 1), .Kind = s == 0 ? "vocal-mic" : "di",
                       .Mic = s == 0 ? "SM58" : "", .Phantom = s == 2, .Port = fmt::format("A.{}", ch + 1),
                       .Channel = ch + 1, .Stand = s == 0 ? "boom" : "", .Buses = {"VOX", "ALL"}};
      if (ch % 3 == 0) src.ConsoleColor = band::ConsoleColor{1 + ch % 18, ch % 2 == 0};
      mu.Sources.push_back(std::move(src));
    }
    f.Musicians.push_back(std::move(mu));
  }
  f.Playback = band::Playback{.Operator = "Player 04", .Position = {.XM = 4, .YM = 6}};
  f.Playback->Sources = {{.Name = "Click", .Kind = "playback", .Port = "USB.1"},
                         {.Name = "Tracks", .Kind = "playback", .Stereo = true, .Port = "USB.2-3"}};
  for (int e = 0; e < 4; ++e) {
    f.Equipment.push_back({.Name = fmt::format("Wedge {}", e + 1), .Kind = "wedge",
                           .Position = {.XM = -3.0 + 2 * e, .YM = 0.4}});
  }
  f.StageBoxes = {{.Port = "A", .Model = "S32", .Where = "stage left", .CableM = 30}, {.Port = "B", .Model = "SD16"}};
  return f;
}

const band::File& F() {
  static const band::File f = Band();
  return f;
}

// Fourteen musicians named in five scripts, each with vocals, two inputs
// and a wedge or in-ears: the band the printed plot is weighed on.
band::File Band14() {
  band::File f;
  f.Band = "Fourteen \u00b7 \u0394\u03b5\u03ba\u03b1\u03c4\u03ad\u03c3\u03c3\u03b5\u03c1\u03b9\u03c2";
  f.Updated = "2026-05-01";
  f.Contact = "Zofia \u0141\u0105cka, +48 600 100 200";
  f.Stage = {.WidthM = 12, .DepthM = 8};
  const char* names[] = {"\u03a3\u03bf\u03c6\u03af\u03b1 \u03a0\u03b1\u03c0\u03b1\u03b4\u03bf\u03c0\u03bf\u03cd\u03bb\u03bf\u03c5",
                         "Zofia \u0141\u0105cka",
                         "\u5c71\u7530 \u592a\u90ce",
                         "\u738b \u5c0f\u660e",
                         "Anna Berg",
                         "\u039d\u03af\u03ba\u03bf\u03c2 \u0393\u03b5\u03c9\u03c1\u03b3\u03af\u03bf\u03c5",
                         "Grzegorz Brz\u0119czyszczykiewicz",
                         "\u3055\u304f\u3089",
                         "\u5f20\u4f1f",
                         "Mike Jones",
                         "\u0141ukasz \u017b\u00f3\u0142w",
                         "\u4f50\u85e4 \u82b1\u5b50",
                         "\u674e \u5a1c",
                         "Jo\u00e3o Silva"};
  const char* roles[] = {"vocals", "guitar", "bass", "keys", "drums", "fiddle", "sax"};
  int ch = 0;
  for (int m = 0; m < 14; ++m) {
    band::Musician mu{.Name = names[m], .Role = roles[m % 7]};
    mu.Position = {.XM = -5.2 + 0.8 * m, .YM = 1.0 + (m % 4) * 1.6, .Facing = (m % 3 - 1) * 20.0,
                   .Assumed = m % 4 == 0};
    mu.Power.push_back({.Outlets = 1 + m % 2, .For = "pedalboard"});
    mu.Monitor = band::Monitor{.Type = m % 2 ? "iem" : "wedge", .Mix = fmt::format("Mix {}", m + 1),
                               .Output = fmt::format("A.{}", m + 1)};
    for (int s = 0; s < 3; ++s, ++ch) {
      mu.Sources.push_back({.Name = fmt::format("{} {}", s == 0 ? "Vox" : "DI", ch + 1),
                            .Kind = s == 0 ? "vocal-mic" : "di", .Port = fmt::format("A.{}", ch + 1),
                            .Channel = ch + 1, .Stand = s == 0 ? "boom" : ""});
    }
    f.Musicians.push_back(std::move(mu));
  }
  f.StageBoxes = {{.Port = "A", .Model = "S32", .Where = "stage left", .CableM = 30}};
  return f;
}

const band::File& F14() {
  static const band::File f = Band14();
  return f;
}

const band::PrintOptions kOptions{.Paper = "a4", .Time = tovanel::base::Time::Date(2026, 5, 1, 20, 0, 0, 0)};

void OnePass(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = band::PrintPass(F(), kOptions, 3);
    auto bytes = (*doc)->Output();
    benchmark::DoNotOptimize(bytes);
  }
}

void Print(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = F().Print(kOptions);
    benchmark::DoNotOptimize(bytes);
  }
}

// Print14 with the core font only, when the faces came in.
constexpr double kPrint14CoreFontMS = 6.2;
constexpr size_t kPrint14MostBytes = 400 * 1000;
size_t print14_bytes = 0;

// The 14-piece band's printed plot and channel list; the size of the
// file is kept as a counter.
void Print14(benchmark::State& state) {
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = F14().Print(kOptions);
    if (bytes) size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
  print14_bytes = size;
}

void PNG(benchmark::State& state) {
  const double k = static_cast<double>(state.range(0));
  for (auto _ : state) {
    auto bytes = F().PNG(k);
    benchmark::DoNotOptimize(bytes);
  }
}

void PrintGoals(const tovanel::bench::TimesReporter& times) {
  auto one = times.Time("OnePass"), two = times.Time("Print"), png = times.Time("PNG/4");
  if (auto p14 = times.Time("Print14")) {
    const double ratio = *p14 / kPrint14CoreFontMS;
    std::printf("Print14 %.1f ms: %.2fx the core font's %.1f ms (goal: at most 3x) %s\n", *p14, ratio,
                kPrint14CoreFontMS, ratio <= 3 ? "met" : "NOT MET");
    std::printf("Print14 file %zu bytes (goal: under %zu) %s\n", print14_bytes, kPrint14MostBytes,
                print14_bytes < kPrint14MostBytes ? "met" : "NOT MET");
  }
  if (one && two) {
    const double ratio = *two / *one;
    std::printf("\nPrint %.1f ms, one pass %.1f ms: %.2fx (goal: at most 2.2x) %s\n", *two, *one, ratio,
                ratio <= 2.2 ? "met" : "NOT MET");
  }
  if (png) std::printf("PNG at scale 4: %.1f ms (goal: under 200 ms) %s\n", *png, *png < 200 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("OnePass", OnePass)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Print", Print)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Print14", Print14)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("PNG", PNG)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovanel::bench::TimesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintGoals(reporter);
  benchmark::Shutdown();
  return 0;
}
