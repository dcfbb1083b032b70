// The lock routes on a state cache filled by hand, a change service whose
// locks are a real locks store, and a fake clock that the cache and the
// pages share (routes_test.h).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/locks/web/routes_test.h"

namespace tovanel::locks::web {
namespace {

using namespace std::chrono_literals;

using LockRoutes = LockRoutesTest;

// Each route looks up the store before it reads the body, so the missing part decides the answer
// whatever was sent.
TEST_F(LockRoutes, WhatIsMissingIsSaidInPlainText) {
  struct Case {
    const char* name;
    bool stage, assistant, store;
    std::string want;
  } cases[] = {
      {"no stage service", false, false, false,
       "the stage view needs the state cache and the assistant (both on by default)"},
      {"no assistant", true, false, false, "locks need the assistant (on by default)"},
      {"an assistant without locks", true, true, false, "locks need the assistant (on by default)"},
  };
  for (const auto& c : cases) {
    auto svc = std::make_shared<stage::Service>();
    if (c.assistant) svc->Assistant = std::make_shared<assistant::Service>();
    ctx_.Stage = c.stage ? svc : nullptr;
    // Register takes the Context by value and its handlers keep that copy, so a change to ctx_
    // counts only once the routes are built again.
    Build();
    for (auto [method, path] : {std::pair{"GET", "/api/locks"}, {"POST", "/api/locks/add"},
                                {"POST", "/api/locks/remove"}, {"POST", "/api/locks/protect"}}) {
      // One body carries the fields of every route, so nothing but the missing service can be the
      // reason for a refusal.
      auto a = Do(method, path, R"({"on": true, "target": "/ch/1", "reason": "x", "id": "x"})");
      EXPECT_EQ(a.code, 404) << c.name << " " << path;
      EXPECT_EQ(a.body, c.want + "\n") << c.name << " " << path;
    }
  }
  EXPECT_TRUE(store_->List().first.empty());
}

TEST_F(LockRoutes, NoLocksListsEmptyAndLeavesTheDeskChangesAlone) {
  Put("/ch/1/fdr", -10.0);
  clock_.Advance(10min);
  // This change is recent enough to be listed, yet desk stays an empty array: without locks the
  // handler doesn't ask for the changes at all.
  Desk("/ch/1/fdr", 0.0);
  auto a = Get("/api/locks");
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"locks", base::Json::array()}, {"protect_apps", false}, {"desk", base::Json::array()}}));
}

TEST_F(LockRoutes, WhoMakesTheLockComesFromTheRequestNeverTheBody) {
  struct Case {
    const char* name;
    From from;
    // The first case has both a phone session and a login, and the phone wins. A nameless phone
    // goes by the first four characters of its id, or the whole id if shorter. The login name ends
    // at the first colon, so "sam:pa:ss" is sam.
    std::string want;
  } cases[] = {
      {"a named phone", {pairing::Session{.ID = "a1b2c3d4e5f6", .Name = "Ana's phone"}, "sam:pw"}, "Ana's phone (phone)"},
      {"a nameless phone", {pairing::Session{.ID = "a1b2c3d4e5f6"}, ""}, "Phone a1b2 (phone)"},
      {"a nameless phone with a short id", {pairing::Session{.ID = "x9z"}, ""}, "Phone x9z (phone)"},
      {"a basic login", {std::nullopt, "sam:pa:ss"}, "sam"},
      {"nobody", {std::nullopt, ""}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new channel for each case, since locking the same one twice would be answered with 422.
    const std::string target = "/ch/" + std::to_string(++n);
    // The body also claims a by and an id; the handler reads neither, so the stored lock must show
    // no trace of them.
    auto a = Post("/api/locks/add", {{"target", target}, {"reason", "house feed"}, {"by", "Mallory"}, {"id", "ffffffffffff"}},
                  c.from);
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    EXPECT_EQ(a.json["lock"].value("by", "<none>"), c.want.empty() ? "<none>" : c.want) << c.name;
    EXPECT_NE(a.json["lock"]["id"], "ffffffffffff") << c.name;
    EXPECT_EQ(a.json["lock"]["what"], "channel " + std::to_string(n)) << c.name;
  }
  auto [list, protect] = store_->List();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].By, "Ana's phone (phone)");
  EXPECT_EQ(list[4].By, "");
  EXPECT_NE(Log().find("admin: locked"), std::string::npos);
  EXPECT_EQ(Log().find("Mallory"), std::string::npos);
}

TEST_F(LockRoutes, TheStoreRefusalsAre422WithItsSentence) {
  // This lock is there for the "locked already" case to run into, and it is the only one left at
  // the end.
  ASSERT_FALSE(LockChannel("/ch/40", "house feed").empty());
  struct Case {
    const char* name;
    base::Json body;
    std::string want;
  } cases[] = {
      {"no reason", {{"target", "/ch/2"}, {"reason", ""}}, "say why it's locked: whoever finds it later needs to know"},
      {"a socket without a direction", {{"target", "LCL.17"}, {"reason", "lectern"}}, "a port lock needs dir: in or out"},
      {"locked already", {{"target", "/ch/40"}, {"reason", "again"}}, "/ch/40 is already locked"},
  };
  for (const auto& c : cases) {
    auto a = Post("/api/locks/add", c.body);
    EXPECT_EQ(a.code, 422) << c.name;
    EXPECT_EQ(a.json.value("error", ""), c.want) << c.name;
  }
  auto gone = Post("/api/locks/remove", {{"id", "0123456789ab"}});
  EXPECT_EQ(gone.code, 422);
  EXPECT_EQ(gone.json.value("error", ""), "no lock \"0123456789ab\"");
  // A body that can't be parsed is 400 and never reaches the store; 422 is for a readable request
  // that the store turns down.
  EXPECT_EQ(Do("POST", "/api/locks/add", "{not json").code, 400);
  EXPECT_EQ(store_->List().first.size(), 1u);
}

TEST_F(LockRoutes, AnInputLockWithItsChannelSaysSo) {
  auto a = Post("/api/locks/add", {{"target", "A.1-8"}, {"dir", "in"}, {"channel", true}, {"reason", "other act"}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["lock"]["what"], "stage box A, inputs 1\u20138 and its channel") << a.json.dump();
  auto listed = Do("GET", "/api/locks", "");
  ASSERT_EQ(listed.code, 200) << listed.body;
  for (const auto& l : listed.json["locks"]) {
    EXPECT_EQ(l["what"], "stage box A, inputs 1\u20138 and its channel") << listed.body;
  }
  auto out = Post("/api/locks/add", {{"target", "A.1"}, {"dir", "out"}, {"channel", true}, {"reason", "record"}});
  ASSERT_EQ(out.code, 200) << out.body;
  // The store drops Channel for an output, and a false flag is left out of the JSON, so both the
  // field and the words disappear.
  EXPECT_FALSE(out.json["lock"].contains("channel"));
  EXPECT_FALSE(out.json["lock"]["what"].get<std::string>().ends_with(" and its channel"));
}

TEST_F(LockRoutes, ALockedRackCanOnlyGainProtection) {
  const std::string id = LockChannel("/ch/40", "house feed");
  locked_ = true;
  // The cases share one store and run in order. Each 409 must leave things as they were, which the
  // list read afterwards confirms.
  struct Case {
    const char* name;
    std::string route;
    base::Json body;
    int code;
  } cases[] = {
      {"remove", "/api/locks/remove", {{"id", id}}, 409},
      {"protection off", "/api/locks/protect", {{"on", false}}, 409},
      {"protection on", "/api/locks/protect", {{"on", true}}, 200},
      {"add", "/api/locks/add", {{"target", "/mtx/3"}, {"reason", "broadcast"}}, 200},
  };
  for (const auto& c : cases) {
    auto a = Post(c.route, c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (c.code == 409) {
      EXPECT_EQ(a.json["show_mode"], true) << c.name;
    }
  }
  auto list = Get("/api/locks");
  // Two locks: /ch/40, whose removal was refused, and /mtx/3, added while the rack was locked.
  EXPECT_EQ(list.json["locks"].size(), 2u);
  EXPECT_EQ(list.json["protect_apps"], true);
  locked_ = false;
  EXPECT_EQ(Post("/api/locks/remove", {{"id", id}}).code, 200);
  // A body that doesn't say on or off switches nothing.
  EXPECT_EQ(Post("/api/locks/protect", base::Json::object()).code, 400);
  // The handler's own on starts as false, so if a missing field were let through, an empty body
  // would switch protection off.
  EXPECT_EQ(store_->List().second, true);
  EXPECT_EQ(Post("/api/locks/protect", {{"on", false}}).json["protect_apps"], false);
  EXPECT_NE(Log().find("admin: unlocked"), std::string::npos);
  EXPECT_NE(Log().find("admin: locks protect other apps"), std::string::npos);
  EXPECT_EQ(store_->List().first.size(), 1u);
}

TEST_F(LockRoutes, AProtectionThatCannotBeWrittenIs500) {
  Write("blocker", "a file where the folder should be");
  // The parent of this path is a plain file, so the save can't succeed. The protect route answers
  // any error from the store with 500.
  store_->File = Path("blocker/locks.json");
  auto a = Post("/api/locks/protect", {{"on", true}});
  EXPECT_EQ(a.code, 500) << a.body;
  EXPECT_FALSE(a.json.value("error", "").empty());
}

// With the first values at hour 0, channel 1 moves at hour 1, channels 2 and 3 at hour 3, and the
// page is read at hour 4. The window reaches back to hour 2, so channel 1 is too old, and channel
// 3 has no lock: only channel 2 is listed.
TEST_F(LockRoutes, DeskChangesOfTheLastTwoHoursToLockedThings) {
  Put("/ch/1/fdr", -10.0);
  Put("/ch/2/fdr", -10.0);
  Put("/ch/3/fdr", -10.0);
  clock_.Advance(1h);
  Desk("/ch/1/fdr", -3.0);  // three hours before the look
  clock_.Advance(2h);
  Desk("/ch/2/fdr", -4.0);  // an hour before
  Desk("/ch/3/fdr", -5.0);  // an hour before, not locked
  // The engine's own changes are not the desk's.
  cache_->Write(osc::Message{"/ch/1/mute", "f", {1.0f}}, "assistant");
  // Channel 1 is locked below and this echo is only an hour old, so counting it as a desk change
  // would make the list two long.
  cache_->Event(osc::Message{"/ch/1/mute", "f", {1.0f}});  // the console's echo of it
  clock_.Advance(1h);
  // The locks are made after the changes: the list goes by what is locked when the page is read,
  // not when the desk was touched.
  LockChannel("/ch/1", "house feed");
  LockChannel("/ch/2", "other act");
  auto a = Get("/api/locks");
  ASSERT_EQ(a.code, 200) << a.body;
  ASSERT_EQ(a.json["desk"].size(), 1u) << a.json["desk"].dump();
  EXPECT_EQ(a.json["desk"][0]["path"], "/ch/2/fdr");
  EXPECT_EQ(a.json["desk"][0]["lock"], "channel 2");
  EXPECT_EQ(a.json["desk"][0]["after"], -4.0);
  EXPECT_EQ(a.json["desk"][0]["source"], "desk");
}

}  // namespace
}  // namespace tovanel::locks::web
