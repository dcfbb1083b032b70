#pragma once
// The store's tests share a fixture: a store on events.json in a fresh
// folder, its clock stopped at a known moment, and a few small events.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/store.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::eventplan {

class EventStoreTest : public testkit::TempDirTest {
 protected:
  // 17:31:07.8 UTC, shown at +02:00: stored as 2026-10-17T17:31:07Z.
  base::FakeClock clock_{base::Time::Date(2026, 10, 17, 19, 31, 7, 800'000'000, base::Zone::Fixed(7200))};
  Store store_;

  EventStoreTest() {
    store_.File = Path("events.json");
    store_.clock = &clock_;
  }

  static Event On(const std::string& date, const std::vector<std::string>& times = {}) {
    Event e{.Date = date, .Title = "Party"};
    for (const auto& t : times) e.Segments.push_back(Segment{.Time = t, .Name = "Part at " + t});
    return e;
  }
  // Saves and expects it to work; the event as stored.
  Event Saved(const Event& e) {
    auto [saved, err] = store_.Save(e);
    EXPECT_FALSE(err) << err.Message();
    return saved;
  }

  std::string File() const { return testkit::Exists(store_.File) ? Read("events.json") : ""; }
  base::Json FileJSON() const { return base::Json::parse(File()); }
  static std::vector<std::string> Keys(const base::Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, _] : j.items()) out.push_back(k);
    return out;
  }
  // Puts text in place of events.json the way a restore does: written
  // beside it and renamed over it.
  void Replace(const std::string& text) const {
    Write("restored.json", text);
    std::filesystem::rename(Path("restored.json"), store_.File);
  }
  // Makes the next writes fail until Unblock: a folder where the temporary
  // file would go.
  void Block() const { std::filesystem::create_directory(store_.File + ".tmp"); }
  void Unblock() const { std::filesystem::remove(store_.File + ".tmp"); }
};

}  // namespace tovanel::eventplan
