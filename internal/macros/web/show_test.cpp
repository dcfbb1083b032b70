// Show mode over a fake macro rack, on a route table of its own.

#include "internal/macros/web/show.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/macros/macros.h"
#include "internal/testkit/fulldisk.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/netns.h"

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
      return base::Error();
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



// Show mode switched either way on a disk that is full, over the real
// macro rack and its file: refused in the disk's words, the rack as the
// file keeps it in memory and on disk (a switch answered as made but not
// kept came undone at the next start). Space freed, the same switch goes
// through. In a child on a memory disk of its own.
TEST_F(ShowRoutesTest, ASwitchTheDiskCouldNotKeepIsRefused) {
  int rc = testkit::OnFullDisk([this](const std::string& dir) -> int {
    const std::string path = dir + "/macros.json", filler = dir + "/.filled";
    CHILD_CHECK(::truncate(filler.c_str(), 0) == 0);
    auto opened = Open(std::make_shared<assistant::Service>(), path);
    CHILD_CHECK(opened.has_value());
    std::shared_ptr<Manager> rack = *opened;
    Build({.Macros = [rack] {
      return std::optional<Rack>(
          Rack{.Lock = [rack](bool on) { return rack->Lock(on); }, .Locked = [rack] { return rack->Locked(); }});
    }});
    for (const bool from : {false, true}) {
      const bool to = !from;
      CHILD_CHECK(!rack->Lock(from));
      const auto kept = base::ReadFile(path);
      CHILD_CHECK(kept.has_value());
      CHILD_CHECK(testkit::FillUp(filler));

      const Reply refused = Do("POST", "/api/show", to ? R"({"on":true})" : R"({"on":false})");
      CHILD_CHECK(refused.code == 422);
      CHILD_CHECK(refused.json == base::Json({{"error", std::string(base::kDiskFullText)}}));
      CHILD_CHECK(Do("GET", "/api/show").json["on"] == from);
      CHILD_CHECK(rack->Locked() == from);
      CHILD_CHECK(base::ReadFile(path).value_or("") == *kept);
      auto reread = Open(std::make_shared<assistant::Service>(), path);
      CHILD_CHECK(reread.has_value() && (*reread)->Locked() == from);

      CHILD_CHECK(::truncate(filler.c_str(), 0) == 0);
      CHILD_CHECK(Do("POST", "/api/show", to ? R"({"on":true})" : R"({"on":false})").code == 200);
      CHILD_CHECK(rack->Locked() == to);
    }
    return 0;
  });
  if (rc == testkit::kNoFullDisk) TOVANEL_NEEDS("mount namespaces or memory disks are not permitted here");
  EXPECT_EQ(rc, 0);
}

// A switch macros.json can't take for another reason than a full disk (a
// folder where its replacement goes), over the real rack and its file:
// refused in the words the rack's wiring gives, which name the file and
// what to do, where the page said to try again and read the engine's log;
// the rack stays as the file keeps it.
TEST_F(ShowRoutesTest, ASwitchTheFileCannotTakeIsRefusedInTheRacksWords) {
  testkit::TempDir tmp;
  const std::string path = tmp.Path("macros.json"), blocked = tmp.Path("macros.json.tmp");
  auto opened = Open(std::make_shared<assistant::Service>(), path);
  ASSERT_TRUE(opened.has_value());
  std::shared_ptr<Manager> rack = *opened;
  // As the engine's wiring hands it in: the file and what to do for the
  // person, the raw cause kept behind them for the log.
  Build({.Macros = [rack] {
    return std::optional<Rack>(Rack{.Lock = [rack](bool on) -> base::Error {
                                      base::Error err = rack->Lock(on);
                                      if (!err) return err;
                                      return base::WrapMessage(
                                          std::string("macros.json in the data folder can't be written: turn Lock "
                                                      "the rack ") + (on ? "on" : "off") + " again once it can",
                                          err);
                                    },
                                    .Locked = [rack] { return rack->Locked(); }});
  }});
  struct Case {
    const char* name;
    bool to;
    const char* body;
    const char* words;
  };
  const Case cases[] = {
      {"locking an open rack", true, R"({"on":true})",
       "macros.json in the data folder can't be written: turn Lock the rack on again once it can"},
      {"opening a locked rack", false, R"({"on":false})",
       "macros.json in the data folder can't be written: turn Lock the rack off again once it can"},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(rack->Lock(!k.to)) << k.name;
    const auto kept = base::ReadFile(path);
    ASSERT_TRUE(kept.has_value()) << k.name;
    ASSERT_TRUE(std::filesystem::create_directory(blocked)) << k.name;
    const Reply refused = Do("POST", "/api/show", k.body);
    std::filesystem::remove(blocked);
    EXPECT_EQ(refused.code, 422) << k.name;
    EXPECT_EQ(refused.json, base::Json({{"error", k.words}})) << k.name;
    EXPECT_EQ(refused.body.find(tmp.Path("")), std::string::npos) << k.name << ": " << refused.body;
    EXPECT_EQ(Do("GET", "/api/show").json["on"], !k.to) << k.name;
    EXPECT_EQ(base::ReadFile(path).value_or(""), *kept) << k.name;
    auto reread = Open(std::make_shared<assistant::Service>(), path);
    ASSERT_TRUE(reread.has_value()) << k.name;
    EXPECT_EQ((*reread)->Locked(), !k.to) << k.name;
  }
}

}  // namespace
}  // namespace tovanel::macros::web
