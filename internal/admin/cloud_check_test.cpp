#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/admin/admin_test.h"
#include "internal/admin/cloud_link.h"
#include "internal/admin/server.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/cloud/client.h"
#include "internal/cloud/view.h"
#include "internal/handoff/store.h"
#include "internal/pairing/pairing.h"
#include "internal/planning/manager.h"
#include "internal/planning/session.h"
#include "internal/testkit/tempdir.h"
#include "internal/updates/fakeserver_test.h"

namespace tovanel::admin {
namespace {

using updates::testing::Answer;
using updates::testing::FakeServer;

// The cloud client as the web server reads it: the rig id in front of
// link tokens only while the client has an address, and the look-up.
TEST(CloudView, TheClientAsTheServerReadsIt) {
  FakeServer stub;
  stub.Serve("/api/musicians/lookup", Answer{200, "OK", {{"Content-Type", "application/json"}}, R"({"name":"Ana"})"});
  auto client = std::make_shared<cloud::Client>();
  client->URL = "ws://" + stub.HostPort() + "/connect";
  client->Key = "k-1";
  CloudLinks links;
  links.Cloud = cloud::ViewOf(client);
  EXPECT_EQ(links.Cloud->URL(), client->URL);
  EXPECT_EQ(links.TokenPrefix(), cloud::detail::RigFromKey("k-1") + "-");
  auto got = links.Cloud->Lookup(std::stop_token(), "+4712345678");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, R"({"name":"Ana"})");
  EXPECT_FALSE(links.Cloud->Status().Connected);
  // The whole record, as the people list shows it.
  base::Json st = links.Cloud->StatusRecord();
  EXPECT_EQ(st["enabled"], true);
  EXPECT_EQ(st["connected"], false);
  EXPECT_EQ(st["requests"], 0);

  client->URL.clear();
  EXPECT_EQ(links.TokenPrefix(), "") << "no address: the service can't route a link here";
}

// The links the relay lets phones open: the mix, handoff and pairing links
// in byte order of their paths; a planning session's server keeps only the
// pairing codes, which pair phones whatever show is planned.
TEST(CloudLinks, WhatTheRelayLetsThrough) {
  testkit::TempDir dir;
  // Noon, so that the night a code runs to is the same whatever hour the
  // test runs at.
  base::FakeClock clock(base::Time::Date(2026, 10, 4, 12, 0, 0, 0, base::Zone::Local()));
  CloudLinks links;
  links.MixLinks = [] {
    return std::vector<cloud::Link>{{.Path = "/m/zz", .Expires = base::Time::FromUnix(200)},
                                    {.Path = "/m/Ab", .Expires = base::Time::FromUnix(100)}};
  };
  links.Handoffs = std::make_shared<handoff::Store>();
  links.Handoffs->File = dir.Path("handoffs.json");
  links.Handoffs->clock = &clock;
  auto [link, err] = links.Handoffs->Create({.Kind = "show", .Name = "Ana Lee", .Grant = {.Feedback = "/main/1/fdr"}}, "");
  ASSERT_FALSE(err) << err.Message();
  links.Pairings = std::make_shared<pairing::Store>();
  links.Pairings->File = dir.Path("phones.json");
  links.Pairings->clock = &clock;
  auto code = links.Pairings->NewFor("volunteer", {}, "Sam", "Ana");
  ASSERT_TRUE(code) << code.error().Message();
  const std::vector<cloud::Link> pairing = links.Pairings->Links();
  ASSERT_EQ(pairing.size(), 1u);

  std::vector<std::string> paths;
  for (const auto& l : links.Links()) paths.push_back(l.Path);
  std::vector<std::string> want = {"/m/Ab", "/m/zz", "/h/" + link.Token, pairing[0].Path};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(paths, want);

  links.Planning = std::make_shared<planning::Manager>();
  links.Planning->Session = std::make_shared<planning::Session>();
  EXPECT_EQ(links.Links(), pairing);
}

}  // namespace
}  // namespace tovanel::admin
