/*
 * A test seeds the console and the cache together with Have, or moves the console alone with Desk,
 * which also sends the cache an event as a changed desk would. It then drives svc, and what went
 * out through MapConsole::Set is read back with Text for the value now held and Writes for the
 * order of the writes. Entries and Logged give the journal and the log lines. SetUp joins the
 * parts before each test, so a test only has to seed its values.
 */
#pragma once
// For the service's tests: a console held in a map, a change service over
// it with a journal and a state cache, and a buttons service on a settings
// file in a folder of the test's own, all on one fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/buttons/service.h"
#include "internal/console/convert.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::buttons {

using namespace std::chrono_literals;

// One mutex covers both the values and the list of writes, so a test may look while another thread
// writes.
class MapConsole final : public assistant::Console {
 public:
  // Leaves the list of writes alone, so seeding never shows up in Writes.
  void Put(const std::string& path, osc::Value v) {
    std::lock_guard lock(mu_);
    values_[path] = console::Value{std::move(v), ""};
  }
  std::string Text(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = values_.find(path);
    return it == values_.end() ? "<none>" : osc::ValueText(it->second.Raw);
  }
  std::vector<std::string> Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  // A path nobody put in the map answers with ErrNoReply, so a test must seed each setting it
  // expects to be read.
  base::Result<console::Value> Get(const console::Context&, std::string_view path) override {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::string(path));
    if (it == values_.end()) return std::unexpected(console::ErrNoReply);
    return it->second;
  }
  // The value is converted to suit the caller's current value, not the one in the map. When the
  // conversion fails, neither the map nor the list of writes changes.
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    std::lock_guard lock(mu_);
    auto v = console::Convert(value, current.Raw);
    if (!v) return std::unexpected(base::Errorf("{}: {}", path, v.error().Message()));
    values_[std::string(path)] = console::Value{*v, ""};
    writes_.push_back(std::string(path) + "=" + osc::ValueText(*v));
    return osc::Message{std::string(path), "f", {*v}};
  }
  base::Result<osc::Message> Request(const console::Context&, std::string_view, const osc::Message&) override {
    return std::unexpected(console::ErrNoReply);
  }
  bool ReadOnly() const override { return false; }

 private:
  std::mutex mu_;
  std::map<std::string, console::Value> values_;
  std::vector<std::string> writes_;
};

class ButtonsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache->clock = &clock;
    auto j = assistant::OpenJournal(tmp.Path("journal.jsonl"));
    // A fatal assertion returns from SetUp at once, so the result is dereferenced only when it
    // holds a journal; googletest then skips the test body.
    ASSERT_TRUE(j) << j.error().Message();
    journal = *j;
    change->Cache = cache;
    change->Console = console;
    change->Journal = journal;
    change->Settle = 1us;
    auto store = OpenStore(tmp.Path("buttons.json"));
    ASSERT_TRUE(store) << store.error().Message();
    svc->Assistant = change;
    svc->Cache = cache;
    svc->Store = *store;
    svc->clock = &clock;
    // KnownModel reads this text as "wing", the family that has the user page.
    svc->Hardware = [] { return std::string("ngc-full"); };
    // The lambda holds a pointer to the fixture, so nothing may log through svc once the test is
    // over.
    svc->Log = [this](std::string_view line) {
      std::lock_guard lock(log_mu);
      log.emplace_back(line);
    };
  }

  // A setting the console and the cache both hold.
  void Have(const std::string& path, osc::Value v) {
    console->Put(path, v);
    cache->Set(path, std::move(v), "", std::string(state::kSourceDump));
  }
  // A change the console made by itself.
  void Desk(const std::string& path, osc::Value v) {
    // The map changes before the event goes out, so whoever reads the console because of the event
    // finds the new value.
    console->Put(path, v);
    cache->Event(osc::Message{path, "", {v}});
  }
  std::vector<std::string> Logged() {
    std::lock_guard lock(log_mu);
    return log;
  }
  // Oldest first.
  std::vector<assistant::Entry> Entries() {
    // Turned round only when the first ID is above the last: 3, 2, 1 becomes 1, 2, 3, and a list
    // already rising stays as it is.
    auto e = journal->Entries(100);
    if (e.size() > 1 && e.front().ID > e.back().ID) std::reverse(e.begin(), e.end());
    return e;
  }
  static Request Req(std::string slot, std::string action, std::map<std::string, ParamValue> params = {}) {
    return Request{std::move(slot), std::move(action), std::move(params)};
  }
  static ParamValue T(std::string s) { return ParamValue::Of(std::move(s)); }
  static ParamValue N(double d) { return ParamValue::Of(d); }

  // Members are destroyed in reverse order, so the folder and the clock, declared first, outlast
  // the fixture's own hold on the services that use them.
  testkit::TempDir tmp{"buttons"};
  base::FakeClock clock;
  std::shared_ptr<state::Cache> cache = std::make_shared<state::Cache>();
  std::shared_ptr<MapConsole> console = std::make_shared<MapConsole>();
  std::shared_ptr<assistant::FileJournal> journal;
  std::shared_ptr<assistant::Service> change = std::make_shared<assistant::Service>();
  std::shared_ptr<Service> svc = std::make_shared<Service>();
  std::mutex log_mu;
  std::vector<std::string> log;
};

}  // namespace tovanel::buttons
