#include "internal/admin/kit/cutoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/httpd/recorder.h"

namespace tovanel::admin::kit {
namespace {

using Lines = std::vector<std::string>;

// What a confirmation reads out, one line each: the phones by name, the
// hand-offs, and a main passing sound with its level; nothing at all while
// nobody is on and the mains are quiet, or not known.
TEST(CutOff, TheWordsOfWhoIsCutOff) {
  struct Row {
    std::string name;
    CutOff c;
    Lines want;
  } rows[] = {
      {"nobody, the mains quiet", {.Mains = {.Known = true}}, {}},
      {"nobody, the meters off", {}, {}},
      {"one phone", {.Phones = {"Ana's phone"}}, {"Cut off while Tovanel restarts: Ana's phone."}},
      {"three phones",
       {.Phones = {"Ana's phone", "Chris' phone", "a paired phone"}},
       {"Cut off while Tovanel restarts: Ana's phone, Chris' phone and a paired phone."}},
      {"a hand-off and the mains at 0 dB",
       {.Phones = {"Val's phone"}, .Handoffs = {"Val (volunteer)"}, .Mains = {.Main = 1, .DB = 0.2, .Passing = true, .Known = true}},
       {"Cut off while Tovanel restarts: Val's phone.",
        "Handed off now: Val (volunteer). Their buttons stop until Tovanel is back.",
        "Sound is passing Main 1 now (0 dB)."}},
      {"two hand-offs, main 2 below zero",
       {.Handoffs = {"Val (volunteer)", "Jo (usher)"}, .Mains = {.Main = 2, .DB = -6.4, .Passing = true, .Known = true}},
       {"Handed off now: Val (volunteer) and Jo (usher). Their buttons stop until Tovanel is back.",
        "Sound is passing Main 2 now (\u22126 dB)."}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.c.Words(), row.want) << row.name;
    EXPECT_EQ(row.c.Any(), !row.want.empty()) << row.name;
    httpd::ResponseRecorder w;
    EXPECT_EQ(AskCutOff(w, row.c), !row.want.empty()) << row.name;
    if (row.want.empty()) {
      EXPECT_EQ(w.Body(), "") << row.name << ": nothing written";
      continue;
    }
    EXPECT_EQ(w.Code(), 409) << row.name;
    auto j = base::Json::parse(w.Body());
    EXPECT_EQ(j["ask"], true) << row.name;
    EXPECT_EQ(j["error"], row.want.front()) << row.name;
    EXPECT_EQ(j["cut_off"]["words"], base::Json(row.want)) << row.name;
    EXPECT_EQ(j["cut_off"]["phones"], base::Json(row.c.Phones)) << row.name;
  }
}

// A route whose body may be empty reads its confirmation leniently, and a
// body that isn't JSON is refused before anything happens.
TEST(CutOff, ReadConfirm) {
  struct Row {
    std::string body;
    bool ok, confirm;
  } rows[] = {
      {"", true, false},           {"  ", true, false},          {"{}", true, false},
      {"{\"confirm\": true}", true, true}, {"{\"confirm\": 1}", true, false}, {"[true]", true, false},
      {"{\"confirm\":", false, false},
  };
  for (const auto& row : rows) {
    auto r = httpd::Request::New("POST", "/api/restart", row.body);
    ASSERT_TRUE(r);
    httpd::ResponseRecorder w;
    bool confirm = !row.confirm;
    EXPECT_EQ(ReadConfirm(w, *r, confirm), row.ok) << row.body;
    if (row.ok) {
      EXPECT_EQ(confirm, row.confirm) << row.body;
    } else {
      EXPECT_EQ(w.Code(), 400) << row.body;
      EXPECT_EQ(
          base::Json::parse(w.Body()),
          (base::Json{
              {"error", "invalid JSON: the request's body breaks off before its end: reload the page and try again"}}))
          << row.body;
    }
  }
}

}  // namespace
}  // namespace tovanel::admin::kit
