#pragma once
// For tests of the change service against the simulated console: a settle
// wait that passes at once on the fake clock, and a simulator value stored
// in the state cache as a full read of the console stores it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>

#include "internal/assistant/journal.h"
#include "internal/assistant/recorded_test.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/sync.h"
#include "internal/console/client.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::assistant {

inline constexpr base::Duration kTestSettle = std::chrono::milliseconds(150);

// Lets every settle wait pass at once: whenever a wait on the fake clock is
// armed within the settle time, the clock moves on by it.
class Settler {
 public:
  explicit Settler(base::FakeClock& clock)
      : t_([&clock](std::stop_token st) {
          while (!st.stop_requested()) {
            if (clock.BlockUntilDeadlineWithin(kTestSettle, std::chrono::milliseconds(20))) clock.Advance(kTestSettle);
          }
        }) {}

 private:
  std::jthread t_;
};

// The leaf's value and display text, as a full read stores them.
inline void CacheDump(state::Cache& cache, const std::string& path, const wingsim::Reply& reply) {
  osc::Message m = reply.Message(path);
  if (m.Args.empty()) return;
  std::string display;
  if (m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0])) display = std::get<std::string>(m.Args[0]);
  cache.Set(path, m.Args.back(), display, std::string(state::kSourceDump));
}

// The console as it is: the base of the test consoles below, which each
// change one method.
class ForwardingConsole : public Console {
 public:
  explicit ForwardingConsole(std::shared_ptr<Console> inner) : inner_(std::move(inner)) {}
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    return inner_->Set(path, value, current);
  }
  base::Result<osc::Message> Request(const console::Context& ctx, std::string_view expect,
                                     const osc::Message& msg) override {
    return inner_->Request(ctx, expect, msg);
  }
  bool ReadOnly() const override { return inner_->ReadOnly(); }

 protected:
  std::shared_ptr<Console> inner_;
};

// The console, but one path never answers: its read fails at once with
// console::ErrNoReply.
class DeafTo final : public ForwardingConsole {
 public:
  DeafTo(std::shared_ptr<Console> inner, std::string path) : ForwardingConsole(std::move(inner)), path_(std::move(path)) {}
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (path == path_) return std::unexpected(console::ErrNoReply);
    return inner_->Get(ctx, path);
  }

 private:
  std::string path_;
};

// The console, but a write of one path fails at once, before anything of
// it is sent, with the given sentence (by default one naming the path).
class RefusesWriteOf final : public ForwardingConsole {
 public:
  RefusesWriteOf(std::shared_ptr<Console> inner, std::string path, std::string says = "")
      : ForwardingConsole(std::move(inner)), path_(std::move(path)), says_(std::move(says)) {}
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    if (path != path_) return inner_->Set(path, value, current);
    if (!says_.empty()) return std::unexpected(base::NewError(says_));
    return std::unexpected(base::Errorf("{}: the console refused the write", path));
  }

 private:
  std::string path_;
  std::string says_;
};

// The console, but once armed and written to it answers no read: the
// writes land, their read-back never confirms them. Held, a read waits
// (until Answer, at most two minutes) before it goes unanswered, as a
// console that stopped would leave it: a step then stays in its read-back,
// after its journal entry and before its record, for as long as a kill
// takes to come.
class QuietAfterAWrite final : public ForwardingConsole {
 public:
  using ForwardingConsole::ForwardingConsole;
  std::atomic<bool> armed{false};
  std::atomic<bool> wrote{false};
  std::atomic<bool> hold{false};
  base::Result<console::Value> Get(const console::Context& ctx, std::string_view path) override {
    if (armed && wrote) {
      if (hold) {
        base::MutexLock lock(mu_);
        answered_.WaitFor(lock, std::chrono::minutes(2), [this] { return !armed; });
      }
      return std::unexpected(console::ErrNoReply);
    }
    return inner_->Get(ctx, path);
  }
  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    if (armed) wrote = true;
    return inner_->Set(path, value, current);
  }
  // The writes go out as the console itself sends them, together.
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    if (armed && !writes.empty()) wrote = true;
    return inner_->SetMany(writes);
  }
  // Answers reads again, for what the test looks at after.
  void Answer() {
    {
      base::MutexLock lock(mu_);
      armed = false;
      wrote = false;
    }
    answered_.NotifyAll();
  }

 private:
  base::Mutex mu_;  // a leaf: only the held reads' wait
  base::CondVar answered_;
};

// A change pressed with the console quiet from its first write to its
// read-back (quiet armed before the press), once the console answers again:
// the writes went out, and a made change's warning names its entry in the
// words every such change uses, with the journal one entry longer and
// holding it. Entry is none for a change that wasn't made (refused says
// why, a failure is added); the answer says whether it was made, so a
// table's next row still runs.
inline bool MadeWhileQuiet(QuietAfterAWrite& quiet, const Journal& journal, size_t journal_before,
                           std::optional<int64_t> entry, std::string_view warning, std::string_view refused) {
  EXPECT_TRUE(quiet.wrote) << "the writes went out";
  quiet.Answer();
  if (!entry) {
    ADD_FAILURE() << "made, not refused: " << refused;
    return false;
  }
  EXPECT_EQ(warning,
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry " +
                std::to_string(*entry) + " in the history)");
  EXPECT_EQ(journal.Size(), journal_before + 1);
  EXPECT_TRUE(journal.Get(*entry));
  return true;
}
// The same for a change that answers its error and its entry, if any.
inline bool MadeWhileQuiet(QuietAfterAWrite& quiet, const Journal& journal, size_t journal_before,
                           const base::Error& refused, const std::optional<Entry>& entry, std::string_view warning) {
  return MadeWhileQuiet(quiet, journal, journal_before,
                        !refused && entry ? std::optional<int64_t>(entry->ID) : std::nullopt, warning,
                        refused.Message());
}

// A change service on a fresh simulated console, with an empty cache and a
// journal in memory, on a fake clock whose settle waits pass at once.
class SimServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wingsim::TestConsole::Options opts;
    opts.Discovery = false;
    opts.Native = native_;
    opts.Snapshot = tree_;
    auto c = wingsim::TestConsole::Start(std::move(opts));
    ASSERT_TRUE(c) << c.error().Message();
    sim_ = std::move(*c);
    client_ = std::make_shared<console::Client>();
    client_->Addr = sim_->OSCAddr();
    journal_ = *OpenJournal("", &clock_);
    svc_.Cache = cache_;
    svc_.Console = ClientConsole(client_);
    svc_.Journal = journal_;
    svc_.clock = &clock_;
  }

  // The cache as a full read of the console leaves it.
  void Fill() {
    for (const auto& [path, reply] : sim_->Sim().Snapshot().Leaves) CacheDump(*cache_, path, reply);
  }
  // A leaf's text as the console answers it now (or the error, in brackets).
  std::string SimText(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? v->String() : "(" + v.error().Message() + ")";
  }

  // The tree the console starts from, set before SetUp; the built-in
  // console when empty.
  std::optional<wingsim::Snapshot> tree_;
  // Serve the native protocol too (its meters), set before SetUp.
  bool native_ = false;
  std::unique_ptr<wingsim::TestConsole> sim_;
  std::shared_ptr<console::Client> client_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<FileJournal> journal_;
  base::FakeClock clock_;
  Service svc_;
  Settler settler_{clock_};
  Context ctx_;
};

}  // namespace tovanel::assistant
