#pragma once
// For the guard's tests: a console model held in a map that takes changes
// as the change service would (all of them, or none when told to fail), and
// a guard on it with one guarded channel, on a fake clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/feedback/feedback.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::feedback {

using namespace std::chrono_literals;

class MapConsole final : public Console {
 public:
  // Decides whether a change list fails (nothing is written then).
  std::function<base::Error(const std::vector<assistant::SetRequest>&)> Fail;

  void Put(const std::string& path, osc::Value v) {
    std::lock_guard lock(mu_);
    values_[path] = std::move(v);
  }
  void Forget(const std::string& path) {
    std::lock_guard lock(mu_);
    values_.erase(path);
  }
  void Lock(const std::string& path, std::string why) {
    std::lock_guard lock(mu_);
    locks_[path] = std::move(why);
  }
  // The value's number, or -1000 for none.
  double At(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = values_.find(path);
    if (it == values_.end()) return -1000;
    return state::Number(it->second).value_or(-1000);
  }
  // Every change list applied, in order, as "path=value" texts.
  std::vector<std::vector<std::string>> Applied() {
    std::lock_guard lock(mu_);
    return applied_;
  }
  std::vector<std::string> Reasons() {
    std::lock_guard lock(mu_);
    return reasons_;
  }
  // The change lists applied since the last call.
  std::vector<std::vector<std::string>> TakeApplied() {
    std::lock_guard lock(mu_);
    auto out = applied_;
    applied_.clear();
    reasons_.clear();
    return out;
  }

  feedback::Applied Apply(const assistant::Context&, std::string_view reason,
                const std::vector<assistant::SetRequest>& changes) override {
    std::lock_guard lock(mu_);
    if (Fail) {
      if (base::Error err = Fail(changes)) return {.Err = err};
    }
    std::vector<std::string> list;
    for (const auto& c : changes) {
      values_[c.Path] = c.Value;
      list.push_back(c.Path + "=" + text(c.Value));
    }
    applied_.push_back(std::move(list));
    reasons_.emplace_back(reason);
    return {.Entry = ++entries_};
  }
  std::string Locked(std::string_view path) override {
    std::lock_guard lock(mu_);
    auto it = locks_.find(std::string(path));
    return it == locks_.end() ? "" : it->second;
  }
  std::optional<osc::Value> Value(std::string_view path) override {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::string(path));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static std::string text(const osc::Value& v) {
    if (auto n = state::Number(v)) return base::FormatFloat(*n);
    return "?";
  }
  std::mutex mu_;
  std::map<std::string, osc::Value> values_;
  std::map<std::string, std::string> locks_;
  std::vector<std::vector<std::string>> applied_;
  std::vector<std::string> reasons_;
  int64_t entries_ = 0;
};

// A guard on channel 5 ("Lead vox") and channel 7 ("Pastor"), both with the
// standard EQ on and flat, faders at 0 dB, in the "church" edition (so on),
// keeping its state in a folder of its own.
class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { Anew(); }

  // A new guard on the same console, which reads the state file afresh as
  // after a restart.
  void Fresh() {
    guard_ = std::make_unique<Engine>();
    guard_->Console = console_;
    guard_->Channels = [this] { return channels_; };
    guard_->Edition = [] { return std::string("church"); };
    guard_->clock = &clock_;
    guard_->File = tmp_.Path("feedback.json");
  }
  // A new guard on a new console, with no state file.
  void Anew() {
    console_ = std::make_shared<MapConsole>();
    for (int ch : {5, 7}) Flat(ch);
    std::remove(tmp_.Path("feedback.json").c_str());
    Fresh();
  }

  void Flat(int ch) {
    const std::string eq = "/ch/" + std::to_string(ch) + "/eq/";
    console_->Put(eq + "on", 1.0);
    console_->Put(eq + "mdl", std::string("STD"));
    for (const char* band : {"l", "1", "2", "3", "4", "h"}) {
      console_->Put(eq + band + "f", 1000.0);
      console_->Put(eq + band + "g", 0.0);
      console_->Put(eq + band + "q", 2.0);
    }
    console_->Put("/ch/" + std::to_string(ch) + "/fdr", 0.0);
    console_->Put("/ch/" + std::to_string(ch) + "/mute", 0.0);
  }

  static Finding Ring(double hz, double level, double growth, double confidence = 0.9) {
    return Finding{.Hz = hz, .Level = level, .Growth = growth, .Confidence = confidence};
  }
  static Finding Approach(double hz) { return Finding{.Hz = hz, .Level = -30, .Confidence = 0.1, .Kind = "approach"}; }

  // One report worked at once, as the worker would.
  std::vector<Action> Report(int64_t ch, std::vector<Finding> findings) {
    // A detector time of its own per report, so no two are the same finding.
    for (Finding& f : findings) f.At = ++at_;
    return guard_->Handle(ctx_, feedback::Report{.Ch = ch, .Findings = std::move(findings)});
  }

  std::shared_ptr<MapConsole> console_;
  std::vector<Channel> channels_ = {{5, "Lead vox", "headset", "Ann"}, {7, "Pastor", "lectern", ""}};
  base::FakeClock clock_;
  testkit::TempDir tmp_{"feedback"};
  std::unique_ptr<Engine> guard_;
  assistant::Context ctx_;
  int64_t at_ = 0;
};

}  // namespace tovanel::feedback
