// The feedback detector's frame at 48 kHz against its goal: one detector
// per guarded channel, 40 channels on one core within half of real time,
// so a frame within half of a 10.67 ms hop shared by 40, about 133 µs.
// Cases: a quiet channel (noise, no peaks), a channel ringing (a rising
// tone over noise, its track judged every frame) and a busy one (twelve
// tones, the most a frame matches, with two watched rings).
//
//   cmake -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVANEL_BENCH=ON && ninja -C build/bench detector_bench
//   build/bench/bench/detector_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "bench/goal_reporter.h"
#include "internal/detector/detector.h"

namespace {

using tovanel::detector::FeedbackDetector;
using tovanel::detector::FeedbackFinding;

constexpr double kRate = 48000;
constexpr double kHopNs = FeedbackDetector::kHop / kRate * 1e9;
constexpr double kGoalNs = kHopNs * 0.5 / 40;

std::vector<float> Signal(int tones, double seconds) {
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0, 0.003);
  std::vector<float> out(static_cast<size_t>(kRate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    double t = i / kRate, v = noise(gen);
    for (int k = 0; k < tones; ++k) {
      double hz = 400 + 731.0 * k;
      v += std::pow(10.0, (-50 + 8 * t) / 20) * std::sin(2 * std::numbers::pi * hz * t);
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

void Frame(benchmark::State& state, int tones, std::vector<double> watch) {
  auto d = std::move(*FeedbackDetector::Make(kRate, 0.5));
  d->SetWatch(watch);
  auto samples = Signal(tones, 4.0);
  std::vector<FeedbackFinding> found;
  // Two seconds first, so the tracks have their histories.
  size_t at = 0, warm = static_cast<size_t>(2 * kRate);
  d->Feed({samples.data(), warm}, found);
  at = warm;
  for (auto _ : state) {
    if (at + FeedbackDetector::kHop > samples.size()) at = warm;
    d->Feed({samples.data() + at, FeedbackDetector::kHop}, found);  // exactly one frame
    at += FeedbackDetector::kHop;
    found.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tovanel::bench::Repeated(benchmark::RegisterBenchmark("Frame/quiet", Frame, 0, std::vector<double>{}));
  tovanel::bench::Repeated(benchmark::RegisterBenchmark("Frame/ringing", Frame, 1, std::vector<double>{}));
  tovanel::bench::Repeated(benchmark::RegisterBenchmark("Frame/busy", Frame, 12, std::vector<double>{1131, 2593}));
  tovanel::bench::GoalReporter reporter([](const std::string&, const tovanel::bench::Times&) { return kGoalNs; });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  std::printf("\nhop %.2f ms; goal: 40 channels on one core within half of real time, %.1f µs a frame\n", kHopNs / 1e6,
              kGoalNs / 1e3);
  return 0;
}
