// The recent changes read back after a change the console went quiet for:
// the simulated console takes the writes and answers no read-back, then
// answers again, and the history follows what it holds.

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
#include "internal/assistant/made.h"
#include "internal/assistant/recent.h"
#include "internal/assistant/simservice_test.h"
#include "internal/assistant/web/changes.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/state/cache.h"

namespace tovanel::assistant::web {
namespace {

class HistorySim : public SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    quiet_ = std::make_shared<QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
    ChangesContext pages;
    // The journal's entries as the engine lists them: each line's fields
    // and its kind.
    ChangeFeed feed;
    feed.Entries = [this](int limit) {
      base::Json all = base::Json::array();
      for (const Entry& e : journal_->Entries(limit)) {
        base::Json j = *base::ParseJSON(EncodeEntry(e));
        j["kind"] = journal_->Kind(e);
        all.push_back(std::move(j));
      }
      return all;
    };
    feed.Confirmed = [this](int64_t id) { return ConfirmedNow(svc_, id); };
    feed.Cache = cache_;
    pages.Confirmed = feed.Confirmed;
    pages.Changes = std::move(feed);
    RegisterChanges(std::move(pages))(table_);
  }

  // The history's entry with the id, as GET /api/changes/recent has it.
  base::Json Listed(int64_t id) {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New("GET", "/api/changes/recent", "");
    EXPECT_TRUE(r);
    if (!r) return {};
    table_.Serve(w, *r);
    EXPECT_EQ(w.Code(), 200) << w.Body();
    const base::Json answer = base::ParseJSON(w.Body()).value_or(base::Json());
    for (const base::Json& e : answer.value("entries", base::Json::array())) {
      if (e.value("id", int64_t{0}) == id) return e;
    }
    ADD_FAILURE() << "no entry " << id << " in " << w.Body();
    return {};
  }

  double SimNumber(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    EXPECT_TRUE(v) << path;
    return v ? state::Number(v->Raw).value_or(-1000) : -1000;
  }

  std::shared_ptr<QuietAfterAWrite> quiet_;
  httpd::Router table_;
};

// Made while the console was quiet, an entry lists its changes as
// unconfirmed with no after; once the console's word holds what was
// written, they list as made, with the value the console holds, and while
// it holds something else (a fader moved at the desk meanwhile), they stay
// unconfirmed. The journal keeps the entry as it was recorded.
TEST_F(HistorySim, AChangeMadeWhileTheConsoleWasQuietListsAsTheConsoleHoldsIt) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // at the console, before it answers again
    bool confirmed;
  };
  const Case cases[] = {
      {"the console holds what was written", [] {}, true},
      {"a fader moved at the desk", [this] { ASSERT_FALSE(sim_->Sim().Set("/ch/2/fdr", -20.0)); }, false},
  };
  const std::vector<std::string> paths = {"/ch/1/fdr", "/ch/2/fdr"};
  double level = -3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    level -= 1;
    const size_t had = journal_->Size();
    quiet_->armed = true;
    auto made = svc_.Set(ctx_, "GO", {{paths[0], level}, {paths[1], level - 6}});
    ASSERT_TRUE(made) << made.error().Message();
    const Entry e = made->Entry;
    ASSERT_TRUE(MadeWhileQuiet(*quiet_, *journal_, had, e.ID, WarningOf(*made), ""));
    base::Json listed = Listed(e.ID);
    ASSERT_EQ(listed["changes"].size(), 2u) << listed.dump();
    for (const base::Json& change : listed["changes"]) {
      EXPECT_EQ(change.value("unconfirmed", false), true) << change.dump();
      EXPECT_TRUE(change["after"].is_null()) << change.dump();
    }

    c.meanwhile();
    clock_.Advance(std::chrono::seconds(1));
    // The console's word: the next step's read of what the last one wrote.
    const int64_t last[] = {e.ID};
    ASSERT_FALSE(ConfirmLast(svc_, ctx_, last, "GO"));
    listed = Listed(e.ID);
    ASSERT_EQ(listed["changes"].size(), 2u) << listed.dump();
    for (size_t i = 0; i < paths.size(); ++i) {
      const base::Json& change = listed["changes"][i];
      SCOPED_TRACE(change.dump());
      EXPECT_EQ(change.value("path", ""), paths[i]);
      EXPECT_EQ(change.contains("unconfirmed"), !c.confirmed);
      if (c.confirmed) {
        ASSERT_TRUE(change["after"].is_number());
        EXPECT_NEAR(change["after"].get<double>(), SimNumber(paths[i]), 1e-4);
      } else {
        EXPECT_TRUE(change["after"].is_null());
      }
    }
    const std::optional<Entry> kept_entry = journal_->Get(e.ID);
    ASSERT_TRUE(kept_entry);
    for (const Change& kept : kept_entry->Changes) {
      EXPECT_TRUE(kept.Unconfirmed) << kept.Path << ": the journal's entry stays as recorded";
    }
  }
}

}  // namespace
}  // namespace tovanel::assistant::web
