// The recent changes with their undo over a fake journal and change
// service, and the macro rack's end of what still plays, on a route table
// of their own.

#include "internal/assistant/web/changes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/request.h"
#include "internal/assistant/context.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/policy/policy.h"

namespace tovanel::assistant::web {
namespace {

// A journal of two entries: 2, an entry of three changes, and 1 of one.
struct FakeChanges {
  std::vector<std::string> calls;  // what happened, in order
  std::string refusal;             // Undo refuses with this when not forced; "" never
  // The limit the route last passed to the journal, which shows how it read the query.
  int lastLimit = 0;

  // Only before differs between the changes, since it is the value the undo sentences quote; after
  // is 0 throughout.
  static base::Json Change(const std::string& path, int before) {
    return {{"path", path}, {"before", before}, {"after", 0}};
  }
  // The functions keep a pointer to this object, so it must outlive the feed and any route table
  // the feed was registered on.
  ChangeFeed Feed() {
    ChangeFeed f;
    f.Entries = [this](int limit) {
      lastLimit = limit;
      base::Json all = base::Json::array();
      all.push_back({{"id", 2},
                     {"time", "2026-12-19T20:00:00Z"},
                     {"actor", "admin"},
                     {"reason", "<b>soundcheck</b>"},
                     {"changes", {Change("/ch/1/fdr", -3), Change("/ch/2/fdr", -6), Change("/ch/3/mute", 1)}},
                     {"kind", "change"}});
      all.push_back({{"id", 1},
                     {"time", "2026-12-19T19:00:00Z"},
                     {"actor", "admin"},
                     {"reason", "first"},
                     {"changes", {Change("/ch/1/fdr", 0)}},
                     {"undone_by", 3},
                     {"kind", "change"}});
      // Entries stand newest first, so cutting from the end drops the oldest: a limit of 1 leaves
      // entry 2. The limit must not be negative, as it is used as an offset.
      if (static_cast<int>(all.size()) > limit) all.erase(all.begin() + limit, all.end());
      return all;
    };
    // Holds its own copy of the Entries function, because f is handed on to the caller. An id the
    // journal doesn't hold gives an empty list.
    f.UndoWords = [this, entries = f.Entries](int64_t id) {
      // Reading through Entries below sets lastLimit to 200. Putting the old value back keeps the
      // route's own limit visible to the test, for example 1 after ?limit=1.
      const int keep = lastLimit;
      std::vector<std::string> out;
      for (const base::Json& e : entries(200)) {
        if (e["id"] != id) continue;
        for (const base::Json& c : e["changes"])
          out.push_back(c["path"].get<std::string>() + " goes back to " + c["before"].dump());
      }
      lastLimit = keep;
      return out;
    };
    f.NextUndo = [] { return int64_t{2}; };
    // 0 stands for nothing to redo, and the answer then leaves next_redo out.
    f.NextRedo = [] { return int64_t{0}; };
    // The call is noted before the refusal is decided, so a refused undo shows in calls too. The
    // answer's id is a fixed 7, the new undo entry, while undoes repeats the id asked for.
    f.Undo = [this](const assistant::Context& ctx, int64_t id, bool force) -> base::Result<base::Json> {
      std::string as;
      // Without a caller on the context the note has no "as" part; a caller without a role is
      // noted as "no role".
      if (auto c = assistant::CallerFrom(ctx)) as = " as " + c->Actor + ", " + (c->Role ? c->Role->Name : "no role");
      calls.push_back("undo " + std::to_string(id) + (force ? " forced" : "") + as);
      if (!refusal.empty() && !force) return std::unexpected(base::NewError(refusal));
      return base::Json{{"id", 7}, {"undoes", id}, {"kind", "undo"}};
    };
    return f;
  }
  // The macro rack's end of a macro still playing, as the wiring hands it.
  std::function<void()> FinishPlaying() {
    // Writes to the same list as Undo, so a test can see which of the two came first.
    return [this] { calls.push_back("finish playing"); };
  }
};

// An answer as the tests compare it. json stays null when the content type is not JSON.
struct Reply {
  int code;
  std::string body;
  base::Json json;
  std::string type;
};

class ChangesRoutesTest : public ::testing::Test {
 protected:
  // Must run before Do, as it puts the routes on the table. It replaces any Log in the context
  // with one that collects the lines for Lines().
  void Build(ChangesContext pages) {
    pages.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    RegisterChanges(std::move(pages))(table_);
  }
  // caller: who the request comes from, as the phone gate puts it on.
  Reply Do(std::string method, std::string_view target, std::string body = "",
           const std::optional<assistant::Caller>& caller = {}) {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New(std::move(method), target, std::move(body));
    EXPECT_TRUE(r) << target;
    // EXPECT_TRUE does not end the function, and an ASSERT can't be used in one that returns a
    // value, so a target that didn't parse has to leave here before it is dereferenced.
    if (!r) return {};
    // A fixed address, which the test of the undo's log line expects to find again.
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    if (caller) r->SetValue(admin::kit::kCallerKey, *caller);
    table_.Serve(w, *r);
    Reply out{w.Code(), w.Body(), {}, std::string(w.Sent().Get("Content-Type"))};
    // Each JSON answer that passes through here must also forbid caching, whichever test asked for
    // it. A body that doesn't parse becomes null and then fails the test's own comparison.
    if (out.type.starts_with("application/json")) {
      out.json = base::ParseJSON(out.body).value_or(base::Json());
      EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store") << target;
    }
    return out;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // Declared before the table so that it is destroyed after it: the routes hold functions that
  // point into this object.
  FakeChanges fake_;
  httpd::Router table_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ChangesRoutesTest, RecentChangesWithTheirUndoSentences) {
  Build({.Changes = fake_.Feed()});
  auto a = Do("GET", "/api/changes/recent");
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["entries"].size(), 2u);
  const auto& e = a.json["entries"][0];
  EXPECT_EQ(e["id"], 2);
  EXPECT_EQ(e["kind"], "change");
  EXPECT_EQ(e["reason"], "<b>soundcheck</b>") << "kept as written; the page shows it as text";
  EXPECT_EQ(e["undo"], base::Json::parse(R"(["/ch/1/fdr goes back to -3","/ch/2/fdr goes back to -6",)"
                                         R"("/ch/3/mute goes back to 1"])"));
  EXPECT_EQ(a.json["entries"][1]["undone_by"], 3);
  EXPECT_EQ(a.json["next_undo"], 2);
  EXPECT_FALSE(a.json.contains("next_redo")) << "left out when 0";
  // Looks at the raw body, because parsing turns the escapes back into plain signs and would hide
  // the difference.
  EXPECT_NE(a.body.find("\\u003cb\\u003e"), std::string::npos) << "HTML signs escaped in the JSON";

  // What is not a whole number in range falls back to 20 and is not clamped: 200 is taken as it
  // is, but 500 gives 20, not 200, and 0 gives 20, not 1.
  struct Case {
    std::string query;
    int limit;
  } limits[] = {
      {"", 20},
      {"?limit=1", 1},
      {"?limit=200", 200},
      {"?limit=0", 20},
      {"?limit=500", 20},
      {"?limit=x", 20},
      {"?limit=-5", 20},
      {"?limit=1e300", 20},
      {"?limit=2.5", 20},
      {"?limit=99999999999999999999", 20},
  };
  for (const auto& c : limits) {
    a = Do("GET", "/api/changes/recent" + c.query);
    EXPECT_EQ(a.code, 200) << c.query;
    // This sees the route's limit only because UndoWords puts lastLimit back after its own read of
    // 200.
    EXPECT_EQ(fake_.lastLimit, c.limit) << c.query;
  }
  EXPECT_EQ(Do("GET", "/api/changes/recent?limit=1").json["entries"].size(), 1u);
}

TEST_F(ChangesRoutesTest, UndoAnEntry) {
  // Set for the whole test; the forced case gets past it because the fake refuses only an undo
  // that isn't forced.
  fake_.refusal = "Lead Vox fader was moved on the console since: undo anyway?";
  Build({.Changes = fake_.Feed(), .FinishPlaying = fake_.FinishPlaying()});
  struct Case {
    std::string body;
    int code;
    base::Json answer;  // JSON, or null for a plain-text answer
    // The expected order matters: what still plays is ended before the undo, or it would write
    // over the values put back. A body that can't be read stops the route before either, so its
    // list is empty.
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"id":2})", 409, {{"error", fake_.refusal}}, {"finish playing", "undo 2"}},
      {R"({"id":2,"force":true})",
       200,
       {{"id", 7}, {"undoes", 2}, {"kind", "undo"}},
       {"finish playing", "undo 2 forced"}},
      {"not json", 400, nullptr, {}},
  };
  for (const auto& c : cases) {
    fake_.calls.clear();
    auto a = Do("POST", "/api/changes/undo", c.body);
    EXPECT_EQ(a.code, c.code) << c.body << ": " << a.body;
    // For the plain-text answer only the code and the calls are compared.
    if (!c.answer.is_null()) {
      EXPECT_EQ(a.json, c.answer) << c.body;
    }
    EXPECT_EQ(fake_.calls, c.calls) << c.body;
  }
  auto logged = Lines();
  // Of the three requests one leaves a line: the refusal and the unreadable body both return
  // before the logging.
  ASSERT_EQ(logged.size(), 1u) << "only the undo that happened";
  // id is the entry that was asked for, 2, and entry is the undo's own new one, 7.
  EXPECT_NE(logged[0].find("msg=\"admin: undo\" id=2 entry=7 remote=127.0.0.1:40000"), std::string::npos) << logged[0];
}

// A show's step undo is asked first: it answers for its own step's entry
// (made or refused), and leaves every other entry, and a forced undo, to
// the journal's undo.
TEST_F(ChangesRoutesTest, AShowsStepUndoAnswersForItsOwnStep) {
  // Covers the three answers a step undo can give: a result for 2, a refusal for 5 and none for
  // other ids.
  const auto step = [this](const assistant::Context&, int64_t id) -> std::optional<base::Result<base::Json>> {
    fake_.calls.push_back("step undo " + std::to_string(id));
    if (id == 2) return base::Json{{"id", 8}, {"undoes", 2}, {"kind", "undo"}, {"warning", "the lead stays"}};
    // A refusal is an answer as well: the optional holds a value, so the route reports 409 and
    // does not go on to the journal's undo.
    if (id == 5) return std::unexpected(base::NewError("the console isn't answering"));
    return std::nullopt;
  };
  // The unset function comes first to show that it is skipped; calling an empty std::function
  // would throw.
  Build({.Changes = fake_.Feed(), .StepUndos = {nullptr, step}});
  struct Case {
    std::string body;
    int code;
    base::Json answer;
    std::vector<std::string> calls;
  } cases[] = {
      {R"({"id":2})",
       200,
       {{"id", 8}, {"undoes", 2}, {"kind", "undo"}, {"warning", "the lead stays"}},
       {"step undo 2"}},
      {R"({"id":5})", 409, {{"error", "the console isn't answering"}}, {"step undo 5"}},
      {R"({"id":1})", 200, {{"id", 7}, {"undoes", 1}, {"kind", "undo"}}, {"step undo 1", "undo 1"}},
      {R"({"id":2,"force":true})", 200, {{"id", 7}, {"undoes", 2}, {"kind", "undo"}}, {"undo 2 forced"}},
  };
  // The calls show who was asked: 2 and 5 end with the step undo, 1 goes on to the journal after
  // it, and the forced undo of 2 never reaches the step.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake_.calls.clear();
    auto a = Do("POST", "/api/changes/undo", c.body);
    EXPECT_EQ(a.code, c.code) << a.body;
    EXPECT_EQ(a.json, c.answer);
    EXPECT_EQ(fake_.calls, c.calls);
  }
}

TEST_F(ChangesRoutesTest, AnUndoIsMadeAsWhoAsked) {
  Build({.Changes = fake_.Feed()});
  // The role comes from the real phone policy, so its name in the expected calls is the one phones
  // are given.
  const auto role = pairing::PhonePolicy()->Role("phone-volunteer");
  struct Case {
    // Empty for a request that carries no caller, which is the engineer's case here.
    std::string name;
    std::optional<assistant::Caller> caller;
    std::string call;
  } cases[] = {
      {"a paired phone", assistant::Caller{.Actor = "Ana (phone)", .Role = role},
       "undo 1 as Ana (phone), phone-volunteer"},
      {"a nameless phone", assistant::Caller{.Actor = "Phone a1b2 (phone)", .Role = role},
       "undo 1 as Phone a1b2 (phone), phone-volunteer"},
      {"the engineer", std::nullopt, "undo 1"},
  };
  for (const auto& c : cases) {
    fake_.calls.clear();
    auto a = Do("POST", "/api/changes/undo", R"({"id":1})", c.caller);
    EXPECT_EQ(a.code, 200) << c.name << ": " << a.body;
    EXPECT_EQ(fake_.calls, std::vector<std::string>{c.call}) << c.name;
  }
}

TEST_F(ChangesRoutesTest, WithoutTheServicesBehind) {
  // Neither the feed nor the Confirmed function is set, and each route must answer by itself
  // instead of calling something empty.
  Build({});
  struct Case {
    std::string method, target, body;
    std::string text;
  } cases[] = {
      {"GET", "/api/changes/recent", "",
       "recent changes need the state cache and the assistant (both on by default)\n"},
      {"POST", "/api/changes/undo", R"({"id":1})",
       "recent changes need the state cache and the assistant (both on by default)\n"},
      {"GET", "/api/changes/confirmed?id=1", "",
       "recent changes need the state cache and the assistant (both on by default)\n"},
  };
  for (const auto& c : cases) {
    auto a = Do(c.method, c.target, c.body);
    EXPECT_EQ(a.code, 404) << c.target;
    EXPECT_EQ(a.body, c.text) << c.target;
    // The refusal is plain text, not JSON, and its body ends in a line break.
    EXPECT_EQ(a.type, "text/plain; charset=utf-8") << c.target;
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ChangesRoutesTest, AnUndoWithoutMacrosEndsNothingFirst) {
  // FinishPlaying stays unset, so the route has to check it before calling; the undo is then the
  // only call noted.
  Build({.Changes = fake_.Feed()});
  auto a = Do("POST", "/api/changes/undo", R"({"id":1})");
  EXPECT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"undo 1"});
}

}  // namespace
}  // namespace tovanel::assistant::web
