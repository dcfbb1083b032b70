#pragma once
// The store's tests share a fixture: a store on services.json in a fresh
// folder, its clock stopped at a known moment.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/serviceplan/store.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::serviceplan {

class StoreTest : public testkit::TempDirTest {
 protected:
  // 08:15:00.5 UTC, shown at +02:00: stored as 2026-10-04T08:15:00Z.
  base::FakeClock clock_{base::Time::Date(2026, 10, 4, 10, 15, 0, 500'000'000, base::Zone::Fixed(7200))};
  Store store_;

  StoreTest() {
    store_.File = Path("services.json");
    store_.clock = &clock_;
  }

  std::string File() const { return testkit::Exists(store_.File) ? Read("services.json") : ""; }
  base::Json FileJSON() const { return base::Json::parse(File()); }
  // Puts text in place of services.json the way a restore does: written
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

}  // namespace tovanel::serviceplan
