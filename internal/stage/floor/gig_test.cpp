// The gig rule by edition on hand-made stores, and dates in words.

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/stage/floor/gig.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor {
namespace {

// Month 13 does not parse, so that text comes back as it went in, like the empty and the wordy
// one.
TEST(GigDates, InWordsOrUnchanged) {
  struct Case {
    std::string date, want;
  } cases[] = {{"2026-03-07", "Sat, Mar 7"}, {"2026-12-24", "Thu, Dec 24"}, {"2026-13-01", "2026-13-01"},
               {"", ""},                     {"tomorrow", "tomorrow"}};
  for (const auto& c : cases) EXPECT_EQ(GigDate(c.date), c.want) << c.date;
}

// Gives each test its own directory with a band file, a service that reads it and a clock set to 2
// March 2026.
class Gigs : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), "band: Rock/Pop\nstage: {width_m: 6, depth_m: 4}\n", 0640));
    svc_->SetBandFile(Path("band.yaml"));
    // Only a pointer is kept, so the clock has to outlive the sources; declared before them, it is
    // destroyed after them.
    from_.clock = &clock_;
  }

  base::FakeClock clock_{base::Time::Date(2026, 3, 2, 18, 4, 5, 0)};
  GigSources from_;
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
};

TEST_F(Gigs, PerEdition) {
  // The stores' clocks say Monday 2 March 2026.
  auto at = [this] { return clock_.Now(); };
  // The store functions below capture these locals by reference, so changing one between calls
  // changes what the next CurrentGig reads.
  std::vector<Occasion> services, events;
  std::optional<Occasion> today;
  bool broken = false;
  from_.Services = Occasions{
      .Now = at,
      .Today = [&](std::string_view date) -> base::Result<std::optional<Occasion>> {
        EXPECT_EQ(date, "2026-03-02");
        if (broken) return std::unexpected(base::NewError("unreadable"));
        return today;
      },
      .View = [&]() -> base::Result<std::vector<Occasion>> { return services; }};
  from_.Events = Occasions{.Now = at, .Today = {}, .View = [&]() -> base::Result<std::vector<Occasion>> {
                              return events;
                            }};
  LineupSummary lineup;
  from_.Lineup = [&] { return lineup; };

  auto gig = [&](std::string_view edition) { return CurrentGig(from_, svc_.get(), edition); };
  using G = std::optional<Gig>;

  // Today still answers none, so the rule walks this list: February 28 sorts before March 2 and is
  // passed over, s1 is taken, and its blank title makes way for the edition's word and the date.
  services = {{"old", "2026-02-28", "Past"}, {"s1", "2026-03-07", " "}, {"s2", "2026-03-14", "Easter"}};
  EXPECT_EQ(gig("standard"), (G{{"service:s1", "Show on Sat, Mar 7", "2026-03-07"}})) << "next Saturday's";
  EXPECT_EQ(gig("church"), (G{{"service:s1", "Service on Sat, Mar 7", "2026-03-07"}}));
  EXPECT_EQ(gig(""), std::nullopt) << "an edition is named";
  today = Occasion{"t1", "2026-03-02", " Morning "};
  EXPECT_EQ(gig("church"), (G{{"service:t1", "Morning", "2026-03-02"}})) << "today's comes first";
  // The list still holds s1 and s2, both upcoming, so a none here proves that an error does not
  // fall back to later dates.
  broken = true;
  EXPECT_EQ(gig("church"), std::nullopt) << "a store error is no gig";
  broken = false;
  today.reset();
  // As text 2026-13-01 sorts after 2026-03-02, so it counts as upcoming, and the label repeats it
  // unchanged since it does not parse.
  services = {{"odd", "2026-13-01", ""}};
  EXPECT_EQ(gig("standard"), (G{{"service:odd", "Show on 2026-13-01", "2026-13-01"}}));

  events = {{"e0", "2026-03-01", "Gala"}};
  EXPECT_EQ(gig("events"), std::nullopt) << "only events before today";
  events.push_back({"e1", "2026-03-02", ""});
  EXPECT_EQ(gig("events"), (G{{"event:e1", "Event on Mon, Mar 2", "2026-03-02"}}));

  EXPECT_EQ(gig("venue"), std::nullopt) << "a line-up without acts";
  // With no date of its own the line-up takes the day from clock_.
  lineup = {.Date = "", .Acts = 2};
  EXPECT_EQ(gig("venue"), (G{{"night:2026-03-02", "The lineup on Mon, Mar 2", "2026-03-02"}}));
  lineup.Date = "2026-03-06";
  EXPECT_EQ(gig("festival"), (G{{"night:2026-03-06", "The stage day on Fri, Mar 6", "2026-03-06"}}));

  EXPECT_EQ(gig("theater"), (G{{"show:Rock/Pop", "Rock/Pop", ""}}));
  // The unnamed stream closes at the end of the statement, so the new text is written before the
  // service loads it.
  std::ofstream(Path("band.yaml")) << "band: \"  \"\nstage: {width_m: 6, depth_m: 4}\n";
  EXPECT_EQ(gig("theater"), std::nullopt) << "a band name of blanks (or a band file that does not load)";
  EXPECT_EQ(gig("opera"), std::nullopt);

  from_.Services = {};
  EXPECT_EQ(gig("church"), std::nullopt) << "no service plans";
}

}  // namespace
}  // namespace tovanel::stage::floor
