// A press mid-show on a full console: GO (by OSC too), a loud GO refused
// and confirmed, a faded GO and Back build no model of the whole console,
// however much changed since the last one, and read nothing from the
// console before their writes are out.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "internal/macros/macros_test.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::macros {
namespace {

constexpr int kFaders = 20;

class PressTest : public MacrosTest {
 protected:
  void SetUp() override {
    MacrosTest::SetUp();
    auto snap = wingsim::Builtin();
    ASSERT_TRUE(snap) << snap.error().Message();
    for (const auto& [path, reply] : snap->Leaves) cache->Event(reply.Message(path));
    ASSERT_GT(cache->Stats().Values, 10000) << "a full console";
    cache->Event(osc::Message{"/main/1/name", "s", {std::string("PA")}});
    for (int f = 1; f <= kFaders; ++f) Have(fmt::format("/ch/{}/fdr", f), -30.0);
    Have("/main/1/fdr", -30.0);
    std::vector<Step> look, fade;
    for (int f = 1; f <= kFaders; ++f) {
      look.push_back({fmt::format("/ch/{}/fdr", f), -10.0, 0});
      fade.push_back({fmt::format("/ch/{}/fdr", f), -5.0, 0});
    }
    Stored("Look", look);
    Stored("Up", {{"/main/1/fdr", 0.0, 0}});
    Stored("Fade", fade, "snap", 2000);
  }

  // The model of the console built, then a hundred writes from an app that
  // leave it behind.
  void Busy() {
    ASSERT_FALSE(svc->SharedModel()->Model().Strips.empty());
    for (int i = 0; i < 100; ++i) Wrote(fmt::format("/ch/{}/fdr", 21 + i % 20), -40.0 + i % 7, "foh");
  }
};

TEST_F(PressTest, APressBuildsNoModelAndWritesBeforeItReads) {
  struct Case {
    std::string what;
    std::function<std::string()> press;  // the error's words, "" for none
    std::string path;                              // where the press lands
    double want;
  };
  auto go = [this](const RunOptions& opt) {
    return [this, opt] {
      auto went = m->Go(assistant::Context(), opt);
      m->Finish();
      return went ? std::string() : went.error().Message();
    };
  };
  const std::vector<Case> cases = {
      {"GO by OSC",
       [this] {
         auto reply = m->OSC(base::Context(), nullptr, osc::Message{"/proxy/macro/go", "", {}});
         return reply ? std::string() : reply.error().Message();
       },
       "/ch/20/fdr", -10},
      {"a loud GO, refused", go({}), "/main/1/fdr", -30},
      {"the loud GO confirmed", go({.Confirmed = true}), "/main/1/fdr", 0},
      {"a faded GO ended at once", go({}), "/ch/1/fdr", -5},
      {"Back",
       [this] {
         base::Error err = m->Back();
         return err ? err.Message() : std::string();
       },
       "/ch/1/fdr", -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Busy();
    const uint64_t builds = cache->DerivedBuilds();
    const size_t before = console->Tape().size();
    std::vector<size_t> reads;  // the writes out at each read
    console->OnGet = [&](std::string_view) { reads.push_back(console->Tape().size() - before); };
    const std::string err = c.press();
    console->OnGet = nullptr;
    EXPECT_EQ(cache->DerivedBuilds(), builds) << "no model of the whole console";
    const size_t writes = console->Tape().size() - before;
    for (size_t at : reads) EXPECT_EQ(at, writes) << "a read before the last write";
    EXPECT_EQ(console->At(c.path), c.want);
    if (c.what == "a loud GO, refused") {
      EXPECT_EQ(err, "this macro is marked loud: confirm to run it (raises PA by 30 dB)") << "its label from the cache";
      EXPECT_EQ(writes, 0u);
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_EQ(m->Status().Next, 2) << "GO, GO, GO, Back";
}

}  // namespace
}  // namespace tovanel::macros
