// Whether the console has answered for a journal entry now, asked of the
// route a page polls while it shows the entry's warning: a change service
// with its cache and a journal in memory on one fake clock, so each case
// sets what the console said since (its echo, a read, a whole read) at a
// time before or after the entry.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/confirm.h"
#include "internal/assistant/confirmed_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/web/changes.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"

namespace tovanel::state {
struct CacheInternals {
  static void updateStats(Cache& c, const std::function<void(Stats&)>& fn) { c.updateStats(fn); }
};
}  // namespace tovanel::state

namespace tovanel::assistant::web {
namespace {

struct Said {
  int code = 0;
  base::Json json;
  std::string body;
};

class ConfirmedRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_->clock = &clock_;
    journal_ = *OpenJournal("", &clock_);
    svc_.Cache = cache_;
    svc_.Journal = journal_;
    svc_.clock = &clock_;
    ChangesContext pages;
    pages.Confirmed = [this](int64_t id) { return ConfirmedNow(svc_, id); };
    RegisterChanges(std::move(pages))(table_);
  }

  Said Ask(const std::string& query) {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/changes/confirmed" + query, "");
    EXPECT_TRUE(r) << query;
    if (!r) return {};
    table_.Serve(w, *r);
    Said out{.code = w.Code(), .json = {}, .body = w.Body()};
    out.json = base::ParseJSON(out.body).value_or(base::Json());
    return out;
  }

  // An entry of the fader and mute of channel 1 (up to -3, unmuted), each
  // read back or not (unconfirmed), made now; undoing: the entry it takes
  // back, sending the values before it (-10, muted).
  int64_t Made(bool fader_unconfirmed, bool mute_unconfirmed, int64_t undoing = 0) {
    const osc::Value fader = undoing != 0 ? osc::Value(-10.0) : osc::Value(-3.0);
    const osc::Value mute = undoing != 0 ? osc::Value(int32_t{1}) : osc::Value(int32_t{0});
    Entry e{.Actor = "admin", .Reason = "soundcheck"};
    e.Changes.push_back(Change{.Path = "/ch/1/fdr", .Before = undoing != 0 ? osc::Value(-3.0) : osc::Value(-10.0),
                               .After = nullptr, .Unconfirmed = fader_unconfirmed, .Sent = fader});
    e.Changes.push_back(Change{.Path = "/ch/1/mute",
                               .Before = undoing != 0 ? osc::Value(int32_t{0}) : osc::Value(int32_t{1}),
                               .After = nullptr,
                               .Unconfirmed = mute_unconfirmed,
                               .Sent = mute});
    if (!fader_unconfirmed) e.Changes[0].After = fader;
    if (!mute_unconfirmed) e.Changes[1].After = mute;
    e.Undoes = undoing;
    auto [stored, err] = journal_->Add(std::move(e));
    EXPECT_FALSE(err) << err.Message();
    return stored.ID;
  }
  void Later() { clock_.Advance(std::chrono::seconds(2)); }
  // The engine's own write of a path, as the cache takes it.
  void Sent(const std::string& path, float v) {
    osc::Message m;
    m.Address = path;
    m.Args = {osc::Value(v)};
    cache_->Write(m, "admin");
  }
  // The console's own word of a path: a read of it answered.
  void Answered(const std::string& path, osc::Value v) { cache_->ConfirmAs(path, std::move(v), "", ""); }
  // A whole read of the console ended now, clean or with errors, holding
  // the fader and mute it found (none: it found neither).
  void ReadWhole(int errors, std::optional<osc::Value> fader = std::nullopt, std::optional<osc::Value> mute = std::nullopt) {
    if (fader) cache_->Set("/ch/1/fdr", *fader, "", std::string(state::kSourceDump));
    if (mute) cache_->Set("/ch/1/mute", *mute, "", std::string(state::kSourceDump));
    state::CacheInternals::updateStats(*cache_, [&](state::Stats& st) {
      st.LastRead = clock_.Now();
      st.ReadValues = 100;
      st.ReadErrors = errors;
    });
  }

  base::FakeClock clock_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<FileJournal> journal_;
  Service svc_;
  httpd::Router table_;
};

TEST_F(ConfirmedRouteTest, AnEntryIsConfirmedOnceTheConsoleHasAnsweredForEachWrite) {
  using Since = std::function<void(int64_t id)>;
  struct Case {
    const char* what;
    std::function<void()> before;  // what the console said a moment before the entry
    bool fader_unconfirmed;
    bool mute_unconfirmed;
    Since since;  // what follows the entry (its id) a moment after it
    bool confirmed;
  };
  const auto answered = [&](const std::string& path, osc::Value v) {
    return [=, this](int64_t) { Answered(path, v); };
  };
  const auto read_whole = [&](int errors, std::optional<osc::Value> fader = std::nullopt,
                              std::optional<osc::Value> mute = std::nullopt) {
    return [=, this](int64_t) { ReadWhole(errors, fader, mute); };
  };
  // Its undo, sending the values before it, fader and mute each read back
  // or not, and then, a moment later, then.
  const auto undone = [&](bool fader_unconfirmed, bool mute_unconfirmed, Since then = {}) {
    return [=, this](int64_t id) {
      Made(fader_unconfirmed, mute_unconfirmed, id);
      if (!then) return;
      Later();
      then(id);
    };
  };
  const std::vector<Case> cases = {
      {"every write read back when it was made", {}, false, false, {}, true},
      {"a write not read back, nothing said since", {}, true, false, {}, false},
      {"a write not read back, read since", {}, true, false, answered("/ch/1/fdr", -3.0), true},
      // The engine's own write is shown as sent, never as the console's word.
      {"a write not read back, the engine's own write of it since", {}, true, false,
       [&](int64_t) { Sent("/ch/1/fdr", -3.0f); }, false},
      {"a read that came before the entry", [&] { Answered("/ch/1/fdr", -3.0); }, true, false, {}, false},
      {"two writes not read back, one read since", {}, true, true, answered("/ch/1/mute", int32_t{0}), false},
      {"a whole read of the console ended after it, holding what it wrote", {}, true, true,
       read_whole(0, -3.0f, int32_t{0}), true},
      {"a whole read after it holding the fader within the console's steps", {}, true, true,
       read_whole(0, -3.02f, int32_t{0}), true},
      // A console restarted while the write was on its way: read whole,
      // it holds its own values.
      {"a whole read after it holding the values before it", {}, true, true, read_whole(0, -10.0f, int32_t{1}),
       false},
      {"a whole read after it holding one write but not the other", {}, true, true, read_whole(0, -3.0f, int32_t{1}),
       false},
      {"a whole read after it holding the value before, then a write of it not answered yet", {}, true, false,
       [&](int64_t) {
         ReadWhole(0, -10.0f, int32_t{0});
         Later();
         Sent("/ch/1/fdr", -3.0f);
       },
       false},
      {"a write not read back, the console's word since another value", {}, true, false,
       answered("/ch/1/fdr", -10.0), false},
      {"a whole read that ended before it", [&] { ReadWhole(0); }, true, true, {}, false},
      {"a whole read after it that some paths failed", {}, true, true, read_whole(3), false},
      // What the console holds there is the undo's to say now.
      {"its undo not read back, nothing said since", {}, false, false, undone(true, false), false},
      {"its undo not read back, a whole read between them", {}, false, false,
       [&](int64_t id) {
         ReadWhole(0);
         Later();
         Made(true, false, id);
       },
       false},
      {"its undo not read back, a whole read since holding what the undo wrote", {}, true, true,
       undone(true, true, read_whole(0, -10.0f, int32_t{1})), true},
      {"its undo not read back, a whole read since holding what the entry wrote", {}, true, true,
       undone(true, true, read_whole(0, -3.0f, int32_t{0})), false},
      {"its undo not read back, read since", {}, true, false, undone(true, false, answered("/ch/1/fdr", -10.0)),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache_ = std::make_shared<state::Cache>();
    cache_->clock = &clock_;
    svc_.Cache = cache_;
    Later();
    if (c.before) {
      c.before();
      Later();
    }
    const int64_t id = Made(c.fader_unconfirmed, c.mute_unconfirmed);
    if (c.since) {
      Later();
      c.since(id);
    }
    const Said a = Ask("?id=" + std::to_string(id));
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json, (base::Json{{"id", id}, {"confirmed", c.confirmed}}));
  }
}

TEST_F(ConfirmedRouteTest, AnIdTheHistoryDoesntHoldIsSaidSo) {
  Made(false, false);
  ExpectBadIDsRefused([&](const std::string& query) { return Ask(query); });
  const Said missing = Ask("?id=9");
  EXPECT_EQ(missing.code, 404) << missing.body;
  EXPECT_EQ(missing.json, NotInTheHistory(9));
  EXPECT_EQ(Ask("?id=1").json.value("confirmed", false), true);
}

}  // namespace
}  // namespace tovanel::assistant::web
