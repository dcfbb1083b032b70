#pragma once
// For the manager's tests: a console held in a map that keeps a tape of
// every write with the fake clock's time, a change service over it with a
// journal and a state cache, and a manager on a file in a folder of the
// test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/console/convert.h"
#include "internal/macros/macros.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::macros {

using namespace std::chrono_literals;

// One write the console took: the path, the value as a number (or -1000
// for a text) and when, in milliseconds of the fake clock from the start.
struct Taped {
  std::string path;
  double value = 0;
  int64_t at = 0;
};

class TapeConsole final : public assistant::Console {
 public:
  explicit TapeConsole(base::FakeClock& clock) : clock_(clock), start_(clock.Mono()) {}

  // Called before each read, outside the console's lock; set it while no
  // read is running.
  std::function<void(std::string_view path)> OnGet;
  // Reads go unanswered while set: a write still lands, but its read-back
  // never confirms it.
  std::atomic<bool> Quiet{false};

  // A number is held as the console holds it, a float32.
  void Put(const std::string& path, osc::Value v) {
    if (const auto* d = std::get_if<double>(&v)) v = static_cast<float>(*d);
    std::lock_guard lock(mu_);
    values_[path] = console::Value{std::move(v), ""};
  }
  double At(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = values_.find(path);
    return it == values_.end() ? -1000 : state::Number(it->second.Raw).value_or(-1000);
  }
  std::vector<Taped> Tape() {
    std::lock_guard lock(mu_);
    return tape_;
  }

  base::Result<console::Value> Get(const console::Context&, std::string_view path) override {
    if (OnGet) OnGet(path);
    if (Quiet) return std::unexpected(console::ErrNoReply);
    std::lock_guard lock(mu_);
    auto it = values_.find(std::string(path));
    if (it == values_.end()) return std::unexpected(console::ErrNoReply);
    return it->second;
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    std::lock_guard lock(mu_);
    auto v = console::Convert(value, current.Raw);
    if (!v) return std::unexpected(base::Errorf("{}: {}", path, v.error().Message()));
    values_[std::string(path)] = console::Value{*v, ""};
    tape_.push_back({std::string(path), state::Number(*v).value_or(-1000),
                     std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Mono() - start_).count()});
    return osc::Message{std::string(path), "f", {*v}};
  }
  base::Result<osc::Message> Request(const console::Context&, std::string_view, const osc::Message&) override {
    return std::unexpected(console::ErrNoReply);
  }
  bool ReadOnly() const override { return false; }

 private:
  base::FakeClock& clock_;
  base::MonoTime start_;
  std::mutex mu_;
  std::map<std::string, console::Value> values_;
  std::vector<Taped> tape_;
};

class MacrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache->clock = &clock;
    auto j = assistant::OpenJournal(tmp.Path("journal.jsonl"));
    ASSERT_TRUE(j) << j.error().Message();
    journal = *j;
    svc->Cache = cache;
    svc->Console = console;
    svc->Journal = journal;
    svc->Settle = 1us;
    Reopen();
  }
  void TearDown() override { m.reset(); }

  void Reopen() {
    if (m) m->Finish();
    auto opened = Open(svc, tmp.Path("macros.json"));
    ASSERT_TRUE(opened) << opened.error().Message();
    m = *opened;
    m->clock = &clock;
  }

  // A setting the console and the cache both hold.
  void Have(const std::string& path, osc::Value v) {
    console->Put(path, v);
    cache->Set(path, std::move(v), "", std::string(state::kSourceDump));
  }
  // A change the console announced (the desk) or a write of user, with
  // the console's echo that takes it.
  void Desk(const std::string& path, double v) { cache->Event(osc::Message{path, "f", {static_cast<float>(v)}}); }
  void Wrote(const std::string& path, double v, std::string_view user) {
    cache->Write(osc::Message{path, "f", {static_cast<float>(v)}}, user);
    Desk(path, v);
  }

  // A macro put straight in (steps as path, value, at).
  Macro Stored(std::string name, std::vector<Step> steps, std::string style = "snap", int64_t fade = 0) {
    auto put = m->Put(name, style, fade, "", std::move(steps));
    EXPECT_TRUE(put) << put.error().Message();
    return put ? *put : Macro{};
  }

  std::vector<assistant::Entry> Entries() { return journal->Entries(100); }

  testkit::TempDir tmp{"macros"};
  base::FakeClock clock;
  std::shared_ptr<state::Cache> cache = std::make_shared<state::Cache>();
  std::shared_ptr<TapeConsole> console = std::make_shared<TapeConsole>(clock);
  std::shared_ptr<assistant::FileJournal> journal;
  std::shared_ptr<assistant::Service> svc = std::make_shared<assistant::Service>();
  std::shared_ptr<Manager> m;
};

}  // namespace tovanel::macros
