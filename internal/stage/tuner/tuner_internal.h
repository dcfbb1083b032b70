#pragma once
// The room tuner's own helpers, shared by this folder's sources and tests.

#include <string>
#include <string_view>
#include <vector>

#include "internal/stage/tuner/roomroute.h"

namespace tovanel::stage::tuner {

// One physical output: its group as the console names it (LCL) and number.
struct OutRef {
  std::string grp{};
  int n = 0;
  friend bool operator==(const OutRef&, const OutRef&) = default;
};

// Consecutive outputs of one group, in the order given (sorted first).
std::vector<std::vector<OutRef>> outRuns(const std::vector<OutRef>& outs);
// "Local 1–3" per run; an empty list for none.
std::vector<std::string> outWords(const std::vector<OutRef>& outs);
// One run of main 1's recording or streaming outputs as a feed that unpatches it.
RouteFeed outputFeed(const std::vector<OutRef>& run);
// "Mix 3 (Lobby)", "Main 1".
std::string stripWords(std::string_view path, std::string_view name);
// "a", "a and b", "a, b and c".
std::string andList(const std::vector<std::string>& items);

}  // namespace tovanel::stage::tuner

#include <optional>
#include <set>
#include <stop_token>

#include "internal/osc/osc.h"
#include "internal/stage/tuner/tuner.h"

namespace tovanel::stage::tuner {

// The number in the raw part of a console value: floats and 32-bit integers
// as they are, a text when all of it parses as a float (no trimming, no
// "-oo" or k-notation); none for anything else.
std::optional<double> rawNumber(const osc::Value& raw);

// The sweep's way of making a failure a sentence for the page: a capital
// first letter and a full stop.
std::string sentenceOf(std::string_view message);

// The session and what only the tuner sees of it.
struct RoomTuner::RoomRun {
  RoomSession rec;
  std::optional<assistant::Run> run;     // every console change of the session
  std::vector<std::string> order;        // the run's paths, the put-back's order
  std::set<std::string, std::less<>> touched;  // sent successfully
  std::string gainPath;                  // empty for an input without gain
  base::MonoTime beat{};
  base::MonoTime began{};
  std::stop_source cancel;  // the watchdog's
  bool restored = false;
  uint64_t gen = 0;
  const Service* owner = nullptr;
  std::shared_ptr<assistant::Service> assistant;
  std::shared_ptr<meters::Client> meters;
};

}  // namespace tovanel::stage::tuner
