/*
 * Checks the built-in templates, the step from a template to an event, and the helpers that write
 * dates and times for people. One test walks through every row for rules that hold across the
 * tables, while another pins a few rows word for word, so a change to a table can fail either.
 * Templates are picked by index, which ties the tests to the order Templates() returns. Nothing
 * here touches a file or a clock, and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/eventplan/event_internal.h"
#include "internal/eventplan/eventplan.h"

namespace tovanel::eventplan {
namespace {

// Checks counts, first and last times and the fields left at their defaults, then gathers the
// kinds in use over all five templates. Adding or removing a row or a role means changing the
// numbers in the table below.
TEST(Templates, TheFiveInOrder) {
  const std::vector<Template> all = Templates();
  struct Want {
    const char* id;
    const char* name;
    const char* setup;
    size_t roles;
    size_t segments;
    const char* first;
    const char* last;
  };
  const Want want[] = {
      {"wedding", "Wedding", "wedding", 7, 15, "15:30", "22:00"},
      {"conference", "Conference", "conference", 8, 8, "08:30", "11:40"},
      {"gala", "Gala or fundraiser", "gala", 6, 10, "18:00", "23:00"},
      {"awards", "Award ceremony", "podium", 3, 7, "18:30", "20:05"},
      {"graduation", "Graduation", "graduation", 4, 8, "09:30", "11:45"},
  };
  // An ASSERT, because the loop indexes want by the same i and would run past its end if there
  // were more templates.
  ASSERT_EQ(all.size(), 5u);
  std::set<std::string> kinds, actions;
  for (size_t i = 0; i < all.size(); ++i) {
    const Template& t = all[i];
    // Adds the template's ID to each failure in the loop, which would otherwise not tell which of
    // the five it was.
    SCOPED_TRACE(t.ID);
    EXPECT_EQ(t.ID, want[i].id);
    EXPECT_EQ(t.Name, want[i].name);
    EXPECT_EQ(t.Setup, want[i].setup);
    ASSERT_EQ(t.Roles.size(), want[i].roles);
    // Has to stop the test on a mismatch: front() and back() below are undefined on an empty list.
    ASSERT_EQ(t.Segments.size(), want[i].segments);
    EXPECT_EQ(t.Segments.front().Time, want[i].first);
    EXPECT_EQ(t.Segments.back().Time, want[i].last);
    EXPECT_FALSE(t.Own);
    EXPECT_EQ(t.Base, "");
    EXPECT_EQ(t.Notes, "");
    EXPECT_EQ(t.SetupName, "");
    EXPECT_TRUE(t.Updated.IsZero());
    for (const Role& r : t.Roles) EXPECT_EQ(r.Name, "") << r.Role;
    // The empty string sorts before any time, so the first segment passes.
    std::string previous;
    for (const Segment& s : t.Segments) {
      EXPECT_EQ(s.ID, "");
      EXPECT_EQ(s.Cue, "");
      EXPECT_EQ(s.Notes, "");
      EXPECT_LE(s.Actions.size(), 3u);
      // Comparing text works because the hours have two digits: "09:00" sorts before "10:00", but
      // "9:00" would not. Two segments at the same time are allowed.
      EXPECT_GE(s.Time, previous) << "in order of time";
      previous = s.Time;
      kinds.insert(s.Kind);
      for (const Action& a : s.Actions) actions.insert(a.Kind);
    }
    // Each is a run of show the store takes as it stands.
    Event e = t.Event("2026-10-17");
    EXPECT_FALSE(e.clean()) << e.clean().Message();
  }
  // Equality works both ways: it fails on a kind in a table that the list lacks, and on a listed
  // kind that no template uses. A new kind therefore needs a row in some template.
  EXPECT_EQ(kinds, std::set<std::string>(SegmentKinds().begin(), SegmentKinds().end())) << "every segment kind";
  EXPECT_EQ(actions, std::set<std::string>(ActionKinds().begin(), ActionKinds().end())) << "every action kind";
}

// The rows show how segments are written to JSON: an empty id is kept, but empty cue, notes,
// target and label are left out.
TEST(Templates, RowsAsWritten) {
  const std::vector<Template> all = Templates();
  EXPECT_EQ(all[0].For, "Ceremony, cocktail hour and reception");
  EXPECT_EQ(all[1].For, "Walk-in, welcome, keynote, panel, Q&A, walk-out");
  EXPECT_EQ(all[2].Title, "Gala, {date}");
  EXPECT_EQ(all[3].Title, "Awards, {date}");
  EXPECT_EQ(all[4].For, "Processional, speeches, names, recessional");
  // A few rows whole, in the JSON the pages read.
  EXPECT_EQ(base::Json(all[0].Segments[9]), base::Json::parse(R"({"id":"","time":"18:45","name":"Toasts",
    "kind":"toast","actions":[{"kind":"mics-open","target":"Toast","label":"open the handheld"},
    {"kind":"music-down"}],"who":"Best man, Maid of honor"})"));
  EXPECT_EQ(base::Json(all[1].Segments[4]), base::Json::parse(R"({"id":"","time":"10:20","name":"Panel",
    "kind":"panel","actions":[{"kind":"mics-open","target":"Moderator, Panelist 1, Panelist 2, Panelist 3, Panelist 4",
    "label":"open the moderator and the panel"},{"kind":"automix-on"},{"kind":"music-down"}],
    "who":"Moderator, Panelist 1, Panelist 2, Panelist 3, Panelist 4"})"));
  EXPECT_EQ(base::Json(all[2].Segments[7]), base::Json::parse(R"({"id":"","time":"21:10","name":"Thank you",
    "kind":"speech","actions":[{"kind":"mics-close","target":"Auctioneer"},
    {"kind":"mics-open","target":"MC","label":"open the MC's handheld"}],"who":"MC"})"));
  EXPECT_EQ(base::Json(all[3].Segments[2]), base::Json::parse(R"({"id":"","time":"19:10","name":"First award",
    "kind":"award","actions":[{"kind":"mics-open","target":"Presenter",
    "label":"open the lectern for the presenter and winner"}],"who":"Presenter"})"));
  EXPECT_EQ(base::Json(all[4].Segments[3]), base::Json::parse(R"({"id":"","time":"10:20","name":"Choir",
    "kind":"other","actions":[{"kind":"mics-close"}],"who":"Choir director"})"));
  // Compared as text, so the order of the keys counts too, and an unfilled name has to be present
  // as an empty string.
  EXPECT_EQ(base::Json(all[1].Roles).dump(),
            R"([{"role":"Host","name":""},{"role":"Keynote","name":""},{"role":"Moderator","name":""},)"
            R"({"role":"Panelist 1","name":""},{"role":"Panelist 2","name":""},{"role":"Panelist 3","name":""},)"
            R"({"role":"Panelist 4","name":""},{"role":"Producer","name":""}])");
}

// Changes a role, a segment, an action inside a segment and a whole list, so that data shared at
// any of these depths would show up in the later calls.
TEST(Templates, EachCallIsFresh) {
  std::vector<Template> mine = Templates();
  mine[0].Roles[0].Role = "Changed";
  mine[0].Segments[0].Name = "Changed";
  mine[0].Segments[2].Actions[0].Target = "Changed";
  mine[1].Segments.clear();
  EXPECT_EQ(Templates()[0].Roles[0].Role, "Officiant");
  EXPECT_EQ(Templates()[0].Segments[0].Name, "Guests arrive (prelude)");
  EXPECT_EQ(Templates()[0].Segments[2].Actions[0].Target, "Officiant");
  EXPECT_EQ(Templates()[1].Segments.size(), 8u);
}

// Follows one template through Event: the fields carried over, those left unset, and the numbering
// from "s1" to "s15".
TEST(Templates, TheWeddingAsAnEvent) {
  const Template wedding = Templates()[0];
  const Event e = wedding.Event("2026-10-17");
  EXPECT_EQ(e.ID, "");
  EXPECT_EQ(e.Rev, 0);
  EXPECT_EQ(e.Date, "2026-10-17");
  EXPECT_EQ(e.Title, "Wedding, Oct 17");
  EXPECT_EQ(e.Template, "wedding");
  EXPECT_EQ(e.Setup, "wedding");
  EXPECT_TRUE(e.Updated.IsZero());
  ASSERT_EQ(e.Roles.size(), 7u);
  for (const Role& r : e.Roles) EXPECT_EQ(r.Name, "");
  ASSERT_EQ(e.Segments.size(), 15u);
  for (size_t i = 0; i < e.Segments.size(); ++i) EXPECT_EQ(e.Segments[i].ID, "s" + std::to_string(i + 1));
  EXPECT_EQ(e.Segments.front().Time, "15:30");
  EXPECT_EQ(e.Segments.back().Time, "22:00");
  EXPECT_EQ(e.Segments[11].Name, "Open dancing");
  // Unlike an empty label, an empty action list is not dropped from the JSON, so a reader can go
  // through it without first checking for the key.
  EXPECT_EQ(base::Json(e)["segments"][11]["actions"], base::Json::array()) << "present and empty";
  // Compares with a newly built template, so it would catch Event numbering the template's own
  // segments instead of the copy's.
  EXPECT_EQ(wedding, Templates()[0]) << "the template is left as it was";
}

// Uses a hand-made template with IDs of its own, notes and no roles, none of which the built-in
// ones cover.
TEST(Templates, EventRenumbersAndKeepsListsPresent) {
  Template own{
      .ID = "my-gala",
      .Title = "Our gala {date} / {date}",
      .Segments = {{.ID = "s7", .Time = "19:00", .Name = "Welcome"}, {.ID = "x", .Time = "20:00", .Name = "Toasts"}},
      .Own = true,
      .Notes = "Bring the spare lav."};
  const Event e = own.Event("2026-06-07");
  EXPECT_EQ(e.Title, "Our gala Jun 7 / Jun 7");
  EXPECT_EQ(e.Notes, "Bring the spare lav.");
  // The template had "s7" and "x" here; the position decides, not the old ID.
  EXPECT_EQ(e.Segments[0].ID, "s1");
  EXPECT_EQ(e.Segments[1].ID, "s2");
  const base::Json j = e;
  EXPECT_EQ(j["roles"], base::Json::array()) << "a template without roles";
}

TEST(Templates, TitleFilling) {
  struct Case {
    const char* title;
    const char* date;
    const char* want;
  };
  // Dates that aren't valid go into the title as they are, and an empty one leaves just "Wedding,
  // ". In "{date{date}}" only the inner, complete placeholder is replaced.
  const Case cases[] = {
      {"Wedding, {date}", "2026-10-17", "Wedding, Oct 17"},     {"Wedding, {date}", "2026-06-07", "Wedding, Jun 7"},
      {"Wedding, {date}", "2026-02-30", "Wedding, 2026-02-30"}, {"Wedding, {date}", "", "Wedding, "},
      {"Wedding, {date}", "2026-6-07", "Wedding, 2026-6-07"},   {"{date} and {date}", "2026-01-01", "Jan 1 and Jan 1"},
      {"{date{date}}", "2026-12-31", "{dateDec 31}"},           {"No placeholder", "2026-10-17", "No placeholder"},
  };
  for (const auto& c : cases) EXPECT_EQ(fillTitle(c.title, c.date), c.want) << c.title << " " << c.date;
}

// February 29 exists in 2028 but not in 2026, so the same day is shortened in one case and
// returned unchanged in the other.
TEST(Templates, ShortDateAndTwelve) {
  EXPECT_EQ(ShortDate("2026-10-17"), "Oct 17");
  EXPECT_EQ(ShortDate("2028-02-29"), "Feb 29");
  EXPECT_EQ(ShortDate("2026-02-29"), "2026-02-29");
  EXPECT_EQ(ShortDate("Oct 17"), "Oct 17");
  struct Case {
    const char* in;
    const char* want;
  };
  // Midnight and noon are the edges of a 12-hour clock: "00:05" has to become 12:05 AM and "12:00"
  // has to stay PM. The last two are not times and come back unchanged.
  const Case cases[] = {{"18:45", "6:45 PM"}, {"00:05", "12:05 AM"}, {"12:00", "12:00 PM"},
                        {"09:00", "9:00 AM"}, {"soon", "soon"},      {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(Twelve(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tovanel::eventplan
