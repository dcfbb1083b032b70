#pragma once
// A scripted console for the changeover engine's tests: each operation
// answers what the test set, records the call, and fails when told.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/lineup.h"

namespace tovanel::changeover::enginetest {

struct FakeConsole final : Console {
  // What the console answers.
  std::vector<Diff> house_diffs;
  std::string house_name = "House";
  base::Error diff_err;
  std::vector<std::string> locked_paths;  // locked, with the reason "House: <path>"
  changeover::Setup setup;
  base::Error setup_err;
  std::string band_file;
  MusicState music{.Lines = {"SD card 2 plays through Walk-in."}, .Ready = true};
  bool rack = false;
  int64_t next_entry = 100;
  std::string next_backup = "bk1";
  base::Error apply_err, backup_err, use_err, undo_err, play_err, stop_err;
  Played played;                // what PlayMusic answers
  std::optional<assistant::MadeError> apply_unsure;  // beside what Apply answers
  changeover::Fitting fitting;  // how the next act's file fits
  base::Error fit_err;

  // What it was asked.
  std::vector<std::string> calls;
  std::vector<std::string> labels;
  std::vector<std::vector<assistant::SetRequest>> applied;
  std::vector<std::string> backups;
  std::vector<int64_t> undone;
  // Called in the middle of a call, to change the console under a step.
  std::function<void(const std::string& call)> during;

  void call(std::string what) {
    calls.push_back(what);
    if (during) during(what);
  }

  base::Result<Applied> Apply(const assistant::Context&, std::string_view label,
                              const std::vector<assistant::SetRequest>& changes) override {
    call("Apply");
    if (apply_err) return std::unexpected(apply_err);
    labels.emplace_back(label);
    applied.push_back(changes);
    return Applied{.Entry = next_entry++, .Unsure = apply_unsure};
  }
  // An entry the journal holds under reason (made at made), which the
  // line-up never recorded; none when reason is empty.
  std::string cut_reason;
  base::Time cut_made;
  Unrecorded cut;
  std::vector<std::string> searched;  // the reasons EntryAfter was asked for
  std::optional<Unrecorded> EntryAfter(std::string_view reason, base::Time since) override {
    searched.emplace_back(reason);
    if (cut_reason.empty() || reason != cut_reason || !cut_made.After(since)) return std::nullopt;
    return cut;
  }
  base::Result<std::string> Backup(const assistant::Context&, std::string_view name) override {
    call("Backup");
    if (backup_err) return std::unexpected(backup_err);
    backups.emplace_back(name);
    return next_backup;
  }
  std::string BandFile() override {
    calls.push_back("BandFile");
    return band_file;
  }
  base::Result<changeover::Differences> Differences(std::string_view) override {
    call("Differences");
    if (diff_err) return std::unexpected(diff_err);
    return changeover::Differences{.Name = house_name, .Diffs = house_diffs};
  }
  std::pair<std::string, bool> Locked(std::string_view path) override {
    for (const std::string& p : locked_paths) {
      if (p == path) return {"House: " + p, true};
    }
    return {"", false};
  }
  MusicState Music(const assistant::Context&) override { return music; }
  base::Result<Played> PlayMusic(const assistant::Context&) override {
    call("PlayMusic");
    if (play_err) return std::unexpected(play_err);
    return played;
  }
  bool RackLocked() override { return rack; }
  base::Result<changeover::Setup> Setup(std::string_view) override {
    call("Setup");
    if (setup_err) return std::unexpected(setup_err);
    return setup;
  }
  base::Error StopMusic(const assistant::Context&) override {
    call("StopMusic");
    return stop_err;
  }
  base::Result<std::string> Undo(const assistant::Context&, int64_t entry) override {
    call("Undo");
    undone.push_back(entry);
    if (undo_err) return std::unexpected(undo_err);
    return std::string();
  }
  base::Result<changeover::Fitting> Fit(std::string_view) override {
    if (fit_err) return std::unexpected(fit_err);
    return fitting;
  }
  base::Error UseBand(std::string_view band) override {
    call("UseBand " + std::string(band));
    if (use_err) return use_err;
    band_file = std::string(band);
    return {};
  }

  // The calls that act on the console or stage (not the reads).
  std::vector<std::string> acts() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c != "BandFile" && c != "Differences" && c != "Setup") out.push_back(c);
    }
    return out;
  }
};

// n differences, one per channel strip from channel 1.
inline std::vector<Diff> strips(int n, int per_strip = 1) {
  std::vector<Diff> out;
  for (int s = 1; s <= n; ++s) {
    for (int k = 0; k < per_strip; ++k) {
      out.push_back({.Path = "/ch/" + std::to_string(s) + "/p" + std::to_string(k),
                     .Label = "Src " + std::to_string(s) + " p",
                     .Strip = "/ch/" + std::to_string(s),
                     .Value = static_cast<double>(k)});
    }
  }
  return out;
}

// A line-up of Anna (current, with a band file), Bo and an act that holds
// only a place, with a house backup.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    store->clock = &clock;
    console->band_file = "/bands/anna.yaml";
    console->house_diffs = strips(2);
    console->setup.Changes = {{.Path = "/ch/1/fdr", .Value = 0.0}, {.Path = "/ch/2/fdr", .Value = -5.0}};
    console->setup.Lines = {"Channel 1: Vox", "Channel 2: Gtr"};
    store->Update([](Lineup& l) {
      l.Acts = {{.ID = "anna", .Name = "Anna", .Band = "/bands/anna.yaml"},
                {.ID = "bo", .Name = "The Foos", .Band = "/bands/foos.yaml", .Changeover = 20},
                {.ID = "tbd", .Name = "Later"}};
      l.Current = "anna";
      l.House = "house1";
      l.HouseName = "House";
      return base::Error{};
    });
  }

  // Does every step towards the act, failing the test on an error.
  void doAll(std::string_view target) {
    for (std::string_view kind : kKinds) {
      auto p = engine.Plan(ctx, target);
      ASSERT_TRUE(p) << p.error().Message();
      auto [acted, err] = engine.Do(ctx, target, kind, p->StepOf(kind)->Changes);
      ASSERT_FALSE(err) << kind << ": " << err.Message();
    }
  }

  std::vector<std::string> states(const changeover::Plan& p) const {
    std::vector<std::string> out;
    for (const Step& s : p.Steps) out.push_back(s.State);
    return out;
  }

  Lineup lineup() { return store->Get().first; }

  base::FakeClock clock{base::Time::FromUnix(1790700000)};
  std::shared_ptr<FakeConsole> console = std::make_shared<FakeConsole>();
  std::shared_ptr<Store> store = std::make_shared<Store>();
  Engine engine{.Console = console, .Store = store, .clock = &clock};
  assistant::Context ctx;
};

}  // namespace tovanel::changeover::enginetest
