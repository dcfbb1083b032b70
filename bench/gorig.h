#pragma once
// What the GO benches share: the simulator on loopback with the change
// service over it (its cache as a full read leaves it, a journal in the
// bench's folder, the console link stamping its first send), the
// simulator's change subscriber that notes when a value lands, the note
// of when the simulator itself took it, and the figures of a run.
//
//   const char* const tovanel::bench::kBenchName = "eventgo_bench";
//   struct Rig : bench::GoRig {
//     Rig() : GoRig("eventgo-bench", [](wingsim::Sim& sim) { ... }) { ... }
//   };

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "bench/scratch.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/net.h"
#include "internal/console/client.h"
#include "internal/osc/osc.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::bench {

// The bench's own name, which begins what it says when it can't go on:
// each bench defines it.
extern const char* const kBenchName;

// Each GO bench's goal: its GO, planned ahead, within this many times one
// bare set of the same run.
inline constexpr double kGoal = 1.5;

// Ends the bench at once: a core's threads may still be running, and must
// not meet the statics torn down.
[[noreturn]] inline void Fail(const std::string& what) {
  fmt::print(stderr, "{}: {}\n", kBenchName, what);
  std::fflush(stderr);
  std::_Exit(1);
}

// Notes, on the simulator's own thread, when the first of the paths it
// waits for changes there: the moment the console holds the value. The
// change subscriber hears of it a wake-up later, and later still when the
// simulator is busy taking a list's other writes meanwhile, which a
// console's own taking of a GO's first write doesn't wait for.
class Taken final : public wingsim::ChangeListener {
 public:
  using Clock = std::chrono::steady_clock;

  void Arm(const std::vector<std::string>& paths) {
    std::lock_guard lock(mu_);
    want_ = paths;
    at_.reset();
  }
  std::optional<Clock::time_point> At() {
    std::lock_guard lock(mu_);
    return at_;
  }
  // With the simulator's lock held: this takes only its own.
  void LeafChanged(const wingsim::Tree&, const std::string& path, std::vector<wingsim::Outgoing>&) override {
    const auto at = Clock::now();
    std::lock_guard lock(mu_);
    if (at_ || std::find(want_.begin(), want_.end(), path) == want_.end()) return;
    at_ = at;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> want_;
  std::optional<Clock::time_point> at_;
};

// The simulator's change subscriber: notes when a value at the path it
// waits for lands, and asks the simulator's own note (taken, when given)
// when it took it.
class Watcher {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Watcher(const std::string& sim, std::shared_ptr<Taken> taken = nullptr)
      : to_(*base::Resolve(sim)), taken_(std::move(taken)) {
    auto s = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    if (!s) Fail("watcher: " + s.error().Message());
    sock_ = std::move(*s);
    reader_ = std::jthread([this](std::stop_token st) { Read(st); });
  }

  // Subscribes again (the lease is ten seconds) and waits for the first
  // value at one of the paths. The simulator is then given a moment to take
  // the subscription and fall idle, so every timed request meets its thread
  // asleep, as a GO meets a console between moves: a set sent right behind
  // the subscription found that thread still awake and skipped the wake-up
  // of an idle core (some 25 us on this virtual machine), which a step,
  // sent tens of microseconds later, always paid.
  void Arm(std::vector<std::string> paths) {
    (void)sock_.SendTo(*osc::Message{"/*s", "", {}}.Encode(), to_);
    if (taken_) taken_->Arm(paths);
    {
      std::lock_guard lock(mu_);
      want_ = std::move(paths);
      landed_.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // When the first of them landed; fails after two seconds.
  Clock::time_point Landed() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(2), [this] { return landed_.has_value(); })) {
      Fail("the value never reached the simulator");
    }
    return *landed_;
  }
  // When the simulator took it, after Landed: the simulator notes the
  // change before it tells the subscriber.
  Clock::time_point Took() const {
    std::optional<Clock::time_point> at = taken_ ? taken_->At() : std::nullopt;
    if (!at) Fail("the simulator didn't note taking the value");
    return *at;
  }

 private:
  void Read(std::stop_token st) {
    std::vector<std::byte> buf(4096);
    for (;;) {
      auto n = sock_.Recv(buf, st);
      if (!n) return;
      const auto at = Clock::now();
      auto m = osc::Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), *n));
      if (!m) continue;
      std::lock_guard lock(mu_);
      if (landed_ || std::find(want_.begin(), want_.end(), m->Address) == want_.end()) continue;
      landed_ = at;
      cv_.notify_all();
    }
  }

  base::Endpoint to_;
  std::shared_ptr<Taken> taken_;
  base::UdpSocket sock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> want_;
  std::optional<Clock::time_point> landed_;
  std::jthread reader_;
};

// The console link as the change service sends through it, noting when
// the first write since Reset went out: a GO's work before its send is the
// time from its request to then. It is also told when the change service
// takes a change up (Called, from its first check, whether the console is
// known gone): the last time before the send is where the GO's own work
// ends and the change service's press begins.
class SendStamp final : public assistant::Console {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SendStamp(std::shared_ptr<assistant::Console> inner) : inner_(std::move(inner)) {}
  void Reset() {
    sent_.store(Clock::time_point{});
    called_.store(Clock::time_point{});
  }
  Clock::time_point Sent() const { return sent_.load(); }
  Clock::time_point CalledAt() const { return called_.load(); }
  void Called() {
    if (sent_.load() == Clock::time_point{}) called_.store(Clock::now());
  }
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    stamp();
    return inner_->Set(path, value, current);
  }
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    stamp();
    return inner_->SetMany(writes);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    return inner_->Request(ctx, expect, msg);
  }
  bool ReadOnly() const override { return inner_->ReadOnly(); }

 private:
  void stamp() {
    Clock::time_point none{};
    sent_.compare_exchange_strong(none, Clock::now());
  }
  std::shared_ptr<assistant::Console> inner_;
  std::atomic<Clock::time_point> sent_{};
  std::atomic<Clock::time_point> called_{};
};

// The simulator, its values set, and the stage's change service over it.
struct GoRig {
  Scratch dir;
  // Before the simulator, so that it outlives the simulator's threads.
  std::shared_ptr<Taken> taken = std::make_shared<Taken>();
  std::unique_ptr<wingsim::TestConsole> sim;
  std::shared_ptr<console::Client> client = std::make_shared<console::Client>();
  std::shared_ptr<state::Cache> cache = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change = std::make_shared<assistant::Service>();
  std::shared_ptr<SendStamp> sends;
  std::shared_ptr<stage::Service> stage = std::make_shared<stage::Service>();

  // A scratch folder under name; set puts the console's values in before
  // the cache reads them.
  GoRig(const std::string& name, const std::function<void(wingsim::Sim&)>& set) : dir(name) {
    wingsim::TestConsole::Options opts;
    opts.Discovery = false;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    if (!c) Fail("simulator: " + c.error().Message());
    sim = std::move(*c);
    set(sim->Sim());
    sim->Sim().Desk().AddListener(taken.get());
    client->Addr = sim->OSCAddr();
    // The cache as a full read of the console leaves it.
    for (const auto& [path, reply] : sim->Sim().Snapshot().Leaves) {
      osc::Message m = reply.Message(path);
      if (m.Args.empty()) continue;
      std::string display;
      if (m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0])) {
        display = std::get<std::string>(m.Args[0]);
      }
      cache->Set(path, m.Args.back(), display, std::string(state::kSourceDump));
    }
    auto journal = assistant::OpenJournal(dir.dir + "/journal.jsonl");
    if (!journal) Fail(journal.error().Message());
    change->Cache = cache;
    sends = std::make_shared<SendStamp>(assistant::ClientConsole(client));
    change->Console = sends;
    // Never gone: asked only to note where the change service's press starts.
    change->Gone = [s = sends.get()] {
      s->Called();
      return false;
    };
    change->Journal = *journal;
    // The read-back after the settle wait comes after the value landed.
    change->Settle = std::chrono::milliseconds(1);
    stage->Assistant = change;
  }
};

// The machine's load average, first in a run's output: a busy machine's
// figures read slower, and the reader weighs them by it.
inline void PrintLoad() {
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char load[128] = {};
    if (std::fgets(load, sizeof load, f) != nullptr) fmt::print("machine load average: {}", load);
    std::fclose(f);
  }
}

inline double Micros(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Figures {
  double p50 = 0, p90 = 0;
};
inline Figures Of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.5), at(0.9)};
}

// A GO's times from its request, one of each per GO: to the change
// service's call (its own work) and to the first write's send.
struct ToSend {
  std::vector<double> call, send;
  void Add(const SendStamp& s, std::chrono::steady_clock::time_point t0) {
    call.push_back(Micros(s.CalledAt() - t0));
    send.push_back(Micros(s.Sent() - t0));
  }
  // The change service's part of each: from its call to the send.
  std::vector<double> Press() const {
    std::vector<double> out(send.size());
    for (size_t i = 0; i < send.size(); ++i) out[i] = send[i] - call[i];
    return out;
  }
};

}  // namespace tovanel::bench
