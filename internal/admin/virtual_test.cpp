// The health record's virtual console and the banner every page reads:
// none on the real console, the name and the real console's while a runner
// serves, and a show's server asking the live one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/admin/admin_test.h"
#include "internal/admin/kit/banners.h"
#include "internal/testkit/tempdir.h"
#include "internal/virtualwing/manager.h"
#include "internal/virtualwing/tree.h"

namespace tovanel::admin {
namespace {

using testing::Call;
using testing::Req;

// The loopback health answer of a server whose banners are b.
base::Json HealthOf(const std::shared_ptr<kit::Banners>& b) {
  Server srv;
  srv.Banners = b;
  auto w = Call(srv.Handler(), Req{.Target = "/api/health"});
  EXPECT_EQ(w.Code(), 200);
  return base::ParseJSON(w.Body()).value_or(base::Json());
}

TEST(VirtualBanner, OnlyWhileARunnerServes) {
  testkit::TempDir tmp{"admin-virtual"};
  auto store = std::make_shared<virtualwing::Store>(tmp.Dir() + "/virtual");
  auto snap = virtualwing::Blank("wing-rack", {});
  ASSERT_TRUE(snap);
  auto made = store->Create({.Name = "Sunday <i>AM</i>", .Snapshot = &*snap});
  ASSERT_TRUE(made);

  auto none = std::make_shared<kit::Banners>();
  EXPECT_FALSE(none->VirtualOn());
  EXPECT_FALSE(HealthOf(none).contains("virtual"));
  EXPECT_FALSE(HealthOf(nullptr).contains("virtual"));

  auto real = std::make_shared<kit::Banners>();
  real->Virtual = std::make_shared<virtualwing::Manager>();
  real->Virtual->Store = store;
  EXPECT_FALSE(real->VirtualOn());
  EXPECT_FALSE(real->VirtualBanner());
  EXPECT_FALSE(HealthOf(real).contains("virtual"));

  struct Case {
    std::string real_name, shown;
  };
  for (const Case& c : {Case{"FOH", "FOH"}, Case{"  ", "the real console"}}) {
    ASSERT_FALSE(store->SetActive({.ID = made->ID, .Since = {}, .Real = {.Name = c.real_name, .Model = ""}}));
    std::stop_source stop;
    auto r = virtualwing::Start(stop.get_token(), *store, made->ID, nullptr);
    ASSERT_TRUE(r) << r.error().Message();
    auto on = std::make_shared<kit::Banners>();
    on->Virtual = std::make_shared<virtualwing::Manager>();
    on->Virtual->Store = store;
    on->Virtual->Active = std::move(*r);
    EXPECT_TRUE(on->VirtualOn());
    ASSERT_TRUE(on->VirtualBanner());
    EXPECT_EQ(on->VirtualBanner()->Real, c.shown);
    base::Json health = HealthOf(on);
    EXPECT_EQ(health["virtual"], (base::Json{{"name", "Sunday <i>AM</i>"}, {"real", c.shown}})) << health.dump();

    // Renamed while it runs: the banner follows the store.
    ASSERT_FALSE(store->Rename(made->ID, "Sunday").second);
    EXPECT_EQ(on->VirtualBanner()->Name, "Sunday");
    ASSERT_FALSE(store->Rename(made->ID, "Sunday <i>AM</i>").second);
    stop.request_stop();
  }
}

}  // namespace
}  // namespace tovanel::admin
