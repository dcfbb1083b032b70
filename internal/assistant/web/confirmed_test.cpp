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
  struct Case {
    const char* what;
    // Makes the entry and what follows it; answers the id asked.
    std::function<int64_t()> make;
    bool confirmed;
  };
  const std::vector<Case> cases = {
      {"every write read back when it was made", [&] { return Made(false, false); }, true},
      {"a write not read back, nothing said since", [&] { return Made(true, false); }, false},
      {"a write not read back, read since",
       [&] {
         const int64_t id = Made(true, false);
         Later();
         Answered("/ch/1/fdr", -3.0);
         return id;
       },
       true},
      // The engine's own write is shown as sent, never as the console's word.
      {"a write not read back, the engine's own write of it since",
       [&] {
         const int64_t id = Made(true, false);
         Later();
         osc::Message m;
         m.Address = "/ch/1/fdr";
         m.Args = {osc::Value(-3.0f)};
         cache_->Write(m, "admin");
         return id;
       },
       false},
      {"a read that came before the entry",
       [&] {
         Answered("/ch/1/fdr", -3.0);
         Later();
         return Made(true, false);
       },
       false},
      {"two writes not read back, one read since",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         Answered("/ch/1/mute", int32_t{0});
         return id;
       },
       false},
      {"a whole read of the console ended after it, holding what it wrote",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         ReadWhole(0, -3.0f, int32_t{0});
         return id;
       },
       true},
      {"a whole read after it holding the fader within the console's steps",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         ReadWhole(0, -3.02f, int32_t{0});
         return id;
       },
       true},
      // A console restarted while the write was on its way: read whole,
      // it holds its own values.
      {"a whole read after it holding the values before it",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         ReadWhole(0, -10.0f, int32_t{1});
         return id;
       },
       false},
      {"a whole read after it holding one write but not the other",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         ReadWhole(0, -3.0f, int32_t{1});
         return id;
       },
       false},
      {"a whole read after it holding the value before, then a write of it not answered yet",
       [&] {
         const int64_t id = Made(true, false);
         Later();
         ReadWhole(0, -10.0f, int32_t{0});
         Later();
         osc::Message m;
         m.Address = "/ch/1/fdr";
         m.Args = {osc::Value(-3.0f)};
         cache_->Write(m, "admin");
         return id;
       },
       false},
      {"a write not read back, the console's word since another value",
       [&] {
         const int64_t id = Made(true, false);
         Later();
         Answered("/ch/1/fdr", -10.0);
         return id;
       },
       false},
      {"a whole read that ended before it",
       [&] {
         ReadWhole(0);
         Later();
         return Made(true, true);
       },
       false},
      {"a whole read after it that some paths failed",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         ReadWhole(3);
         return id;
       },
       false},
      // What the console holds there is the undo's to say now.
      {"its undo not read back, nothing said since",
       [&] {
         const int64_t id = Made(false, false);
         Later();
         Made(true, false, id);
         return id;
       },
       false},
      {"its undo not read back, a whole read between them",
       [&] {
         const int64_t id = Made(false, false);
         Later();
         ReadWhole(0);
         Later();
         Made(true, false, id);
         return id;
       },
       false},
      {"its undo not read back, a whole read since holding what the undo wrote",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         Made(true, true, id);
         Later();
         ReadWhole(0, -10.0f, int32_t{1});
         return id;
       },
       true},
      {"its undo not read back, a whole read since holding what the entry wrote",
       [&] {
         const int64_t id = Made(true, true);
         Later();
         Made(true, true, id);
         Later();
         ReadWhole(0, -3.0f, int32_t{0});
         return id;
       },
       false},
      {"its undo not read back, read since",
       [&] {
         const int64_t id = Made(true, false);
         Later();
         Made(true, false, id);
         Later();
         Answered("/ch/1/fdr", -10.0);
         return id;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache_ = std::make_shared<state::Cache>();
    cache_->clock = &clock_;
    svc_.Cache = cache_;
    Later();
    const int64_t id = c.make();
    const Said a = Ask("?id=" + std::to_string(id));
    ASSERT_EQ(a.code, 200) << a.body;
    EXPECT_EQ(a.json, (base::Json{{"id", id}, {"confirmed", c.confirmed}}));
  }
}

TEST_F(ConfirmedRouteTest, AnIdTheHistoryDoesntHoldIsSaidSo) {
  Made(false, false);
  struct Case {
    std::string query;
    int code;
    std::string error;
  } cases[] = {
      {"?id=9", 404, "entry 9 isn't in the history"},
      {"?id=0", 422, "id must be the entry's number in the history, a whole number from 1"},
      {"?id=-1", 422, "id must be the entry's number in the history, a whole number from 1"},
      {"?id=one", 422, "id must be the entry's number in the history, a whole number from 1"},
      {"", 422, "id must be the entry's number in the history, a whole number from 1"},
  };
  for (const Case& c : cases) {
    const Said a = Ask(c.query);
    EXPECT_EQ(a.code, c.code) << c.query << ": " << a.body;
    EXPECT_EQ(a.json.value("error", ""), c.error) << c.query;
  }
  EXPECT_EQ(Ask("?id=1").json.value("confirmed", false), true);
}

}  // namespace
}  // namespace tovanel::assistant::web
