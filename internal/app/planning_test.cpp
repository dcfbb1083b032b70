/*
 * Runs PlanningName and Soft through tables of cases, without a console, a socket or a session.
 * The naming cases compare whole strings, and the wrapper cases call Serve directly with a
 * prepared stop token.
 */
#include "internal/app/planning.h"

#include <gtest/gtest.h>

#include "internal/base/stop.h"

namespace tovanel::app {
namespace {

TEST(PlanningName, BaseCutAndCommas) {
  struct Case {
    std::string name, identity, proxy, show, want;
  };
  // Exactly at the limit, so it must come back whole, with no ellipsis; the assertion below guards
  // the literal against edits.
  const std::string thirtyTwo = "Thirty-two characters exactly!!!";
  ASSERT_EQ(thirtyTwo.size(), 32u);
  const std::vector<Case> cases = {
      {"long show name, comma made a space", "FOH WING", "Tovanel",
       "Sunday, 9 AM service with the full choir and brass", "FOH WING (Planning: Sunday  9 AM service with the fu…)"},
      {"no identity yet", "", "Tovanel", "Gig", "Tovanel (Planning: Gig)"},
      {"identity of white space", " \u00a0", "Tovanel", "Gig", "Tovanel (Planning: Gig)"},
      {"exactly 32 characters", "FOH", "", thirtyTwo, "FOH (Planning: " + thirtyTwo + ")"},
      {"cut counts characters, trims the cut", "FOH", "", "ÄÖÜ äöü ÄÖÜ äöü ÄÖÜ äöü ÄÖÜ äöü ÄÖÜ",
       "FOH (Planning: ÄÖÜ äöü ÄÖÜ äöü ÄÖÜ äöü ÄÖÜ äöü…)"},
      {"comma in the base", "FOH, left", "", "A", "FOH  left (Planning: A)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanningName(c.identity, c.proxy, c.show), c.want);
  }
}

TEST(Soft, KeepsTheSessionRunning) {
  struct Case {
    std::string name;
    base::Error err;
    bool stopped;
    bool reported;
  };
  const base::Error taken = base::NewError("listen udp 127.0.0.1:2223: address already in use");
  const std::vector<Case> cases = {
      {"failure", taken, false, true},
      {"clean end", {}, false, false},
      {"failure after the stop", taken, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lines;
    // The sink collects the log text, so each case can check whether the warning was written.
    auto log = base::NewLogger("info", "text", [&](std::string_view l) {
      lines += l;
      return base::Error{};
    });
    base::Error got;
    Service s = Soft(
        Service{"osc relay", [&](std::stop_token) { return c.err; }}, [&](const base::Error& e) { got = e; }, log);
    EXPECT_EQ(s.Name, "osc relay");
    std::stop_source src;
    // Requested before Serve, so the wrapped error counts as part of the stop and isn't reported.
    if (c.stopped) src.request_stop();
    // In all three cases Serve returns no error; only the failure without a stop reaches the
    // callback and the log.
    EXPECT_FALSE(s.Serve(src.get_token()));
    EXPECT_EQ(static_cast<bool>(got), c.reported);
    EXPECT_EQ(
        lines.find("planning: the show's listener for WING Edit and OSC apps couldn't start") != std::string::npos,
        c.reported)
        << lines;
  }
}

}  // namespace
}  // namespace tovanel::app
