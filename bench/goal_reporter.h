#pragma once
// Google Benchmark reporters shared by the benches.
//
// GoalReporter: each case runs nine times, and the end prints its best and
// its median run against the case's goal.
// On a shared machine the best shows what the code costs, the median what a
// busy neighbour makes of it.
//
//   bench::Repeated(benchmark::RegisterBenchmark("Find/vox", FindCase));
//   bench::GoalReporter reporter([](const std::string& name, const bench::Times&) { return 1e6; });
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.PrintGoals();
//
// TimesReporter: keeps each case's time for a table of ratios printed by the
// bench after the runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovanel::bench {

// Every case's best and median run in nanoseconds, by case name.
using Times = std::map<std::string, std::pair<double, double>>;

// The case with the repetitions and the "min" statistic GoalReporter reads.
inline benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMicrosecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  // The goal of a case in nanoseconds, given every case's times (a goal
  // may follow another case); 0 when the case has none.
  using GoalOf = std::function<double(const std::string& name, const Times& times)>;

  explicit GoalReporter(GoalOf goal_of) : goal_of_(std::move(goal_of)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Aggregate) continue;
      double ns = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      if (r.aggregate_name == "min") times_[r.run_name.function_name].first = ns;
      if (r.aggregate_name == "median") times_[r.run_name.function_name].second = ns;
    }
  }

  // Every case's best and median run so far.
  const Times& times() const { return times_; }

  void PrintGoals() const {
    int width = 20;
    for (const auto& [name, t] : times_) width = std::max(width, static_cast<int>(name.size()));
    std::printf("\n%-*s %14s %14s %14s %20s\n", width, "case", "best", "median", "goal", "of goal (best, median)");
    for (const auto& [name, t] : times_) {
      auto [best, median] = t;
      double goal = goal_of_(name, times_);
      if (goal <= 0) {
        std::printf("%-*s %11.1f µs %11.1f µs\n", width, name.c_str(), best / 1e3, median / 1e3);
        continue;
      }
      std::printf("%-*s %11.1f µs %11.1f µs %11.1f µs %10.0f%% %9.0f%%\n", width, name.c_str(), best / 1e3,
                  median / 1e3, goal / 1e3, 100 * best / goal, 100 * median / goal);
    }
  }

 private:
  GoalOf goal_of_;
  Times times_;
};

// Keeps each plain run's time per iteration, in the case's own unit, so a
// bench can print a table of ratios between its cases after the runs.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }

  // The time of a case, or nothing when it did not run (a filter left it out).
  std::optional<double> Time(std::string_view name) const {
    auto it = times_.find(std::string(name));
    if (it == times_.end()) return std::nullopt;
    return it->second;
  }

  // Every case that ran, by name.
  const std::map<std::string, double>& All() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

// Goals as multiples of one case's best run, such as a view against one
// build of the model: {"Rooms", 2} against "Build" wants Rooms within twice
// Build's best. Cases not listed have no goal.
inline GoalReporter::GoalOf MultiplesOf(std::string base, std::map<std::string, double> factors) {
  return [base = std::move(base), factors = std::move(factors)](const std::string& name, const Times& times) {
    auto b = times.find(base);
    auto f = factors.find(name);
    if (b == times.end() || f == factors.end()) return 0.0;
    return f->second * b->second.first;
  };
}

// Goals as multiples of other cases' best runs, each case against a base of
// its own: {"Go", {"Direct", 1.5}} wants Go within 1.5 times Direct's best.
// Cases not listed have no goal.
inline GoalReporter::GoalOf MultiplesOfEach(std::map<std::string, std::pair<std::string, double>> goals) {
  return [goals = std::move(goals)](const std::string& name, const Times& times) {
    auto g = goals.find(name);
    if (g == goals.end()) return 0.0;
    auto b = times.find(g->second.first);
    if (b == times.end()) return 0.0;
    return g->second.second * b->second.first;
  };
}

// The bench's main after its cases are registered: runs them and prints
// each against its goal.
inline int RunWithGoals(int argc, char** argv, GoalReporter::GoalOf goal_of) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter reporter(std::move(goal_of));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintGoals();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tovanel::bench
