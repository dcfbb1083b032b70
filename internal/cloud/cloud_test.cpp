/*
 * Pins down the path rules, the link rewriting and the JSON form of Link. The first two run tables
 * of input and expected result through a pure function, so a new rule needs a row that passes and
 * near misses that don't. The last one goes to JSON and back. No test touches the network or
 * shares state with another.
 */
#include "internal/cloud/cloud.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/config/config.h"

namespace tovanel::cloud {
namespace {

// A path added to the list in Allowed belongs in this table too. The refused rows matter as much
// as the admitted ones, since they show where each rule ends.
TEST(Allowed, ThePhonePagesFilesFontsAndTokenPagesOnly) {
  struct Case {
    std::string_view path;
    bool want;
  };
  // Each near miss breaks one condition: "/kit/a/b.js" has a second folder, "/kit/shell.css" the
  // wrong ending, "/fonts/a..b.woff2" a ".." that isn't even a folder step, and "/m" lacks the
  // slash its prefix ends in.
  const Case cases[] = {
      // Each of the public files, exactly.
      {"/me/me.js", true},
      {"/me/mixcore.js", true},
      {"/kit/index.js", true},
      {"/kit/shell.js", true},
      {"/kit/api.js", true},
      {"/style.css", true},
      {"/favicon.svg", true},
      {"/kit/theme.js", true},
      {"/me/controls.js", true},
      {"/me/packcore.js", true},
      {"/handoff/h.js", true},
      {"/phonepages/phone.js", true},
      {"/phonepages/navcore.js", true},
      {"/editions/core.js", true},
      {"/editions/phone.js", true},
      {"/editions/standard.js", true},
      {"/editions/church.js", true},
      {"/editions/events.js", true},
      {"/editions/theater.js", true},
      {"/editions/venue.js", true},
      {"/editions/festival.js", true},
      {"/cues/cuecore.js", true},
      {"/events/evcore.js", true},
      {"/stagemanager/smgo.js", true},
      {"/stagemanager/smphone.js", true},
      {"/editions/theater/sm.js", true},
      // Nothing near them.
      {"/ui.js", false},
      {"/me.js", false},
      {"/theme.js", false},
      {"/me/", false},
      {"/me/other.js", false},
      {"/stagemanager/smgocard.js", false},
      {"/kit/", false},
      {"/kit/a/b.js", false},
      {"/kit/../index.html", false},
      {"/kit/../me/me.js/x.js", false},
      {"/kit/shell.css", false},
      {"/kit/shell.js/", false},
      {"/UI.js", false},
      {"/editions/", false},
      {"/editions/other.js", false},
      {"/index.html", false},
      {"/favicon.ico", false},
      {"/favicon.svg/", false},
      {"/", false},
      {"", false},
      // Fonts: a .woff2 below /fonts/ without "..".
      {"/fonts/DejaVuSans.woff2", true},
      {"/fonts/sub/x.woff2", true},
      {"/fonts/../api/settings.woff2", false},
      {"/fonts/a..b.woff2", false},
      {"/fonts/a.ttf", false},
      {"/fonts.woff2", false},
      // The token pages and their APIs.
      {"/m/abc", true},
      {"/api/me/abc/mix", true},
      {"/h/abc", true},
      {"/api/h/abc/do", true},
      {"/m", false},
      {"/h", false},
      {"/api/h", false},
      {"/api/me", false},
      {"/api/handoff", false},
      {"/api/settings", false},
  };
  // EXPECT goes on after a failure, and the streamed path tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(Allowed(c.path), c.want) << c.path;
}

TEST(BaseOf, TheRelayLinkBecomesTheAPIBase) {
  const std::pair<std::string, std::string> cases[] = {
      {"wss://cloud.example.org/connect", "https://cloud.example.org"},
      {"wss://cloud.example.org/connect/", "https://cloud.example.org"},
      {"ws://127.0.0.1:8787/connect/", "http://127.0.0.1:8787"},
      {"ws://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"ws://h/a/connect", "http://h/a"},
      // One "/connect" only, and only at the end.
      {"wss://cloud.example.org/connect/connect", "https://cloud.example.org/connect"},
      {"wss://cloud.example.org///", "https://cloud.example.org"},
      {"wss://cloud.example.org/relay", "https://cloud.example.org/relay"},
      // Nothing but a relay link, in lower case.
      {"https://cloud.example.org/connect", ""},
      {"https://cloud.example.org", ""},
      {"WSS://cloud.example.org", ""},
      {"", ""},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(BaseOf(link), want) << link;
  EXPECT_EQ(Site("wss://cloud.example.org/connect/"), "https://cloud.example.org");
  EXPECT_EQ(Site(""), config::kCloudOrigin);
  EXPECT_EQ(Site("https://elsewhere.example.org"), config::kCloudOrigin);
}

TEST(Link, TheExpiryIsLeftOutWhenThereIsNone) {
  // Compares the whole dump, so the order of the fields counts as well: "path" comes before
  // "expires".
  EXPECT_EQ(base::Json(Link{.Path = "/p/abc"}).dump(), R"({"path":"/p/abc"})");
  Link l{.Path = "/h/x", .Expires = base::Time::Date(2026, 3, 1, 4, 0, 0, 0)};
  base::Json j = l;
  EXPECT_EQ(j.dump(), R"({"path":"/h/x","expires":"2026-03-01T04:00:00Z"})");
  // Reading the JSON back must give an equal Link, by its defaulted ==, so a field lost on the way
  // shows up here.
  EXPECT_EQ(j.get<Link>(), l);
}

}  // namespace
}  // namespace tovanel::cloud
