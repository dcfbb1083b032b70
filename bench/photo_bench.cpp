// An upload from a phone held sideways: a 6000 × 4000 JPEG whose EXIF says
// "turn a quarter anticlockwise". Preparing it (decode, scale to 4096 on
// the longer side, turn, encode at quality 85) must stay within 1.5x of
// libjpeg decoding the same file and encoding the decoded picture again
// at quality 85, the least any re-encoding costs. The fast path (an
// upright 2000 × 1500 JPEG) is shown beside it: it is never decoded.
//
// Sharing a floorplan cleans its photo while the engineer waits: a 4096 ×
// 3072 JPEG decoded, scaled to 2400 on the longer side and encoded at
// quality 82, with the same goal against libjpeg decoding it and encoding
// the decoded picture at 82.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "bench/goal_reporter.h"
#include "internal/stage/floor/photo.h"
#include "internal/planshare/allow.h"
#include "internal/stage/floor/photo_internal.h"

namespace {

using namespace tovanel;
using stage::floor::Picture;

// Something like a photo: smooth shading with fine detail, so the JPEG has
// realistic work to do.
Picture Scene(int w, int h) {
  Picture p = Picture::Make(Picture::PixelLayout::kRGB, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = p.Pix.data() + (static_cast<size_t>(y) * w + x) * 3;
      const double v = std::sin(x * 0.013) * std::cos(y * 0.017) + 0.3 * std::sin((x + y) * 0.21);
      const int detail = static_cast<int>((x * 7919u + y * 104729u) % 23);
      px[0] = static_cast<uint8_t>(110 + 80 * v + detail);
      px[1] = static_cast<uint8_t>(120 + 60 * std::cos(v * 2) + detail);
      px[2] = static_cast<uint8_t>(90 + 70 * std::sin(v + y * 0.001) + detail);
    }
  }
  return p;
}

std::string Segment(uint8_t marker, const std::string& payload) {
  const size_t len = payload.size() + 2;
  std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
  return s + payload;
}

// EXIF with the orientation only, little-endian.
std::string Exif(int orientation) {
  std::string t("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
  t += {static_cast<char>(orientation), 0, 0, 0, 0, 0, 0, 0};
  return Segment(0xE1, t);
}

struct Pictures {
  std::string sideways;  // 6000 × 4000, orientation 8
  std::string upright;   // 2000 × 1500, orientation 1
  std::string shared;    // 4096 × 3072, a floorplan's photo as stored
  Pictures() {
    shared = stage::floor::EncodeJPEG(Scene(4096, 3072), 85).value();
    auto big = stage::floor::EncodeJPEG(Scene(6000, 4000), 92).value();
    sideways = big.substr(0, 2) + Exif(8) + big.substr(2);
    auto small = stage::floor::EncodeJPEG(Scene(2000, 1500), 92).value();
    upright = small.substr(0, 2) + Exif(1) + small.substr(2);
  }
};

const Pictures& P() {
  static Pictures p;
  return p;
}

void Prepare(benchmark::State& state) {
  for (auto _ : state) {
    auto r = stage::floor::PrepareFloorplanImage(P().sideways);
    if (!r || r->Width != 2730 || r->Height != 4096) state.SkipWithError("not prepared as expected");
    benchmark::DoNotOptimize(r);
  }
}

void DecodeEncode(benchmark::State& state) {
  for (auto _ : state) {
    auto pic = stage::floor::DecodeImage(stage::floor::ImageFormat::kJPEG, P().sideways);
    if (!pic) state.SkipWithError("does not decode");
    auto out = stage::floor::EncodeJPEG(*pic, 85);
    benchmark::DoNotOptimize(out);
  }
}

void FastPath(benchmark::State& state) {
  for (auto _ : state) {
    auto r = stage::floor::PrepareFloorplanImage(P().upright);
    if (!r || r->Resized || r->Turned) state.SkipWithError("not the fast path");
    benchmark::DoNotOptimize(r);
  }
}

void Clean(benchmark::State& state) {
  for (auto _ : state) {
    auto r = planshare::CleanPhoto(P().shared);
    if (!r) state.SkipWithError("not cleaned");
    benchmark::DoNotOptimize(r);
  }
}

void SharedDecodeEncode(benchmark::State& state) {
  for (auto _ : state) {
    auto pic = stage::floor::DecodeImage(stage::floor::ImageFormat::kJPEG, P().shared);
    if (!pic) state.SkipWithError("does not decode");
    auto out = stage::floor::EncodeJPEG(*pic, 82);
    benchmark::DoNotOptimize(out);
  }
}

// The goals: each measured name, the baseline it is held to.
const std::map<std::string, std::string>& Goals() {
  static const std::map<std::string, std::string> g = {
      {"Prepare/6000x4000-orientation8", "DecodeEncode/6000x4000"},
      {"CleanPhoto/4096x3072", "DecodeEncode/4096x3072"},
  };
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  P();
  bench::Repeated(benchmark::RegisterBenchmark("DecodeEncode/6000x4000", DecodeEncode));
  bench::Repeated(benchmark::RegisterBenchmark("Prepare/6000x4000-orientation8", Prepare));
  bench::Repeated(benchmark::RegisterBenchmark("Prepare/2000x1500-upright", FastPath));
  bench::Repeated(benchmark::RegisterBenchmark("DecodeEncode/4096x3072", SharedDecodeEncode));
  bench::Repeated(benchmark::RegisterBenchmark("CleanPhoto/4096x3072", Clean));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::Times seen;
  bench::GoalReporter reporter([&seen](const std::string& name, const bench::Times& times) {
    seen = times;
    auto goal = Goals().find(name);
    if (goal == Goals().end()) return 0.0;
    auto base = times.find(goal->second);
    if (base == times.end()) return 0.0;
    return 1.5 * base->second.first;
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  for (const auto& [name, baseline] : Goals()) {
    auto base = seen.find(baseline), got = seen.find(name);
    if (base == seen.end() || got == seen.end()) continue;
    const double ratio = got->second.first / base->second.first;
    std::printf("\n%s: %.1f ms, libjpeg decode + encode %.1f ms: %.2fx (goal: within 1.5x) %s\n", name.c_str(),
                got->second.first / 1e6, base->second.first / 1e6, ratio, ratio <= 1.5 ? "met" : "NOT MET");
  }
  benchmark::Shutdown();
  return 0;
}
