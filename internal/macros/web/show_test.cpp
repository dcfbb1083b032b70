// Show mode over a fake macro rack, on a route table of its own.

#include "internal/macros/web/show.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"

namespace tovanel::macros::web {
namespace {

// A macro rack that records what it was asked.
struct FakeRack {
  std::vector<std::string> calls;  // what happened, in order
  bool locked = false;

  Rack Macros() {
    Rack m;
    m.Lock = [this](bool on) {
      locked = on;
      calls.push_back(on ? "lock" : "unlock");
    };
    m.Locked = [this] { return locked; };
    m.FinishPlaying = [this] { calls.push_back("finish playing"); };
    return m;
  }
};

struct Reply {
  int code;
  std::string body;
  base::Json json;
  std::string type;
};

class ShowRoutesTest : public ::testing::Test {
 protected:
  void Build(ShowContext pages) {
    pages.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    RegisterShow(std::move(pages))(table_);
  }
  Reply Do(std::string method, std::string_view target, std::string body = "") {
    httpd::ResponseRecorder w;
    auto r = httpd::Request::New(std::move(method), target, std::move(body));
    EXPECT_TRUE(r) << target;
    if (!r) return {};
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    table_.Serve(w, *r);
    Reply out{w.Code(), w.Body(), {}, std::string(w.Sent().Get("Content-Type"))};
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

  FakeRack fake_;
  httpd::Router table_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(ShowRoutesTest, ShowModeSwitch) {
  Build({.Macros = [m = fake_.Macros()] { return std::optional<Rack>(m); }});
  EXPECT_EQ(Do("GET", "/api/show").json, base::Json::parse(R"({"available":true,"on":false})"));
  auto a = Do("POST", "/api/show", R"({"on":true})");
  EXPECT_EQ(a.json, base::Json::parse(R"({"available":true,"on":true})"));
  EXPECT_TRUE(fake_.locked);
  EXPECT_EQ(Do("GET", "/api/show").json["on"], true);
  // A body that doesn't say on or off leaves show mode on.
  EXPECT_EQ(Do("POST", "/api/show", "{}").code, 400);
  EXPECT_TRUE(fake_.locked);
  a = Do("POST", "/api/show", R"({"on":false})");
  EXPECT_EQ(a.json, base::Json::parse(R"({"available":true,"on":false})"));
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"lock", "unlock"}));
  auto logged = Lines();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("msg=\"admin: show mode\" on=true remote=127.0.0.1:40000"), std::string::npos) << logged[0];
  EXPECT_EQ(Do("POST", "/api/show", "{").code, 400);
}

TEST_F(ShowRoutesTest, WithoutTheServicesBehind) {
  Build({});
  EXPECT_EQ(Do("GET", "/api/show").json,
            base::Json::parse(
                R"j({"available":false,"on":false,"why":"macros need the state cache and the assistant (both on by default)"})j"));
  auto a = Do("POST", "/api/show", R"({"on":true})");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.body, "macros need the state cache and the assistant (both on by default)\n");
  EXPECT_EQ(a.type, "text/plain; charset=utf-8");
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace tovanel::macros::web
