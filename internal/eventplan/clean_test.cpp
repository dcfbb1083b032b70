/*
 * Runs whole events through clean() and checks either the exact sentence of the fault or the
 * tidied result. The two tables start each case from a fresh valid event and change it through a
 * small function, so one edit accounts for the outcome. Further tests follow what is trimmed or
 * dropped, how segments get their ids and their order, and how an event without actions looks as
 * JSON. ValidDate has a table of its own, because its shape rules are easier to test on bare
 * strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/eventplan/event_internal.h"
#include "internal/eventplan/eventplan.h"

namespace tovanel::eventplan {
namespace {

// Must pass clean() as it stands, or the cases built on it would report its fault instead of their
// own. The expected messages also rely on its contents: one role, MC, and one segment, Toasts at
// 19:30, so anything appended becomes number 2.
Event Plain() {
  return Event{.Date = "2026-10-17",
               .Title = "Wedding, Oct 17",
               .Roles = {{.Role = "MC"}},
               .Segments = {{.Time = "19:30", .Name = "Toasts", .Kind = "toast"}}};
}

// The sentences are compared in full, so changing the wording, a limit or the list of actions in
// the code means changing this table too.
TEST(EventClean, Faults) {
  struct Case {
    const char* name;
    // Edits the event in place, which lets a case replace a single field, append to a list or fill
    // a whole list.
    std::function<void(Event&)> edit;
    std::string want;
  };
  // The limits are tested at one past the most: 81 characters of title, 25 roles, 41 segments, 9
  // actions. The role of blanks and the 9:05 segment are pushed behind the valid ones, which shows
  // that places are counted from 1. "9:05" fails for its length, 24:00 for the hour and 19:60 for
  // the minutes.
  const std::vector<Case> cases = {
      {"no date", [](Event& e) { e.Date = ""; }, "give the event a date, like 2026-10-17"},
      {"a day the month lacks", [](Event& e) { e.Date = "2026-02-30"; }, "give the event a date, like 2026-10-17"},
      {"a one-digit month", [](Event& e) { e.Date = "2026-2-3"; }, "give the event a date, like 2026-10-17"},
      {"a date with a blank", [](Event& e) { e.Date = " 2026-10-17"; }, "give the event a date, like 2026-10-17"},
      {"a title of two lines", [](Event& e) { e.Title = "Wedding\nreception"; }, "The title must be one line"},
      {"a title with a tab", [](Event& e) { e.Title = "Wedding\treception"; }, "The title must be one line"},
      {"81 characters of title", [](Event& e) { e.Title = std::string(81, 'x'); },
       "The title is too long (81 characters; the most is 80)"},
      {"81 characters beyond ASCII",
       [](Event& e) {
         // Plain's title has to go first, or its characters would be counted too. The text is
         // built by appending because "é" takes more than one byte in UTF-8 and the fill
         // constructor of std::string repeats a single char. A count of bytes would report more
         // than 81.
         e.Title.clear();
         for (int i = 0; i < 81; ++i) e.Title += "é";
       },
       "The title is too long (81 characters; the most is 80)"},
      {"a lone carriage return in the notes", [](Event& e) { e.Notes = "first\rsecond"; },
       "the notes have characters that can't be kept"},
      {"2001 characters of notes", [](Event& e) { e.Notes = std::string(2001, 'n'); },
       "the notes are too long (2001 characters; the most is 2000)"},
      {"25 roles", [](Event& e) { e.Roles.assign(25, Role{.Role = "Guest"}); }, "an event has at most 24 roles"},
      {"a role of blanks", [](Event& e) { e.Roles.push_back({.Role = "  ", .Name = "Ann"}); },
       "role 2 needs a name, such as MC"},
      {"a role's name of two lines", [](Event& e) { e.Roles[0].Name = "Ann\nBea"; }, "MC's name must be one line"},
      {"41 segments", [](Event& e) { e.Segments.assign(41, Plain().Segments[0]); },
       "a run of show has at most 40 segments"},
      {"9:05", [](Event& e) { e.Segments.push_back({.Time = "9:05", .Name = "Early"}); },
       "segment 2: give a time like 18:45 (24-hour)"},
      {"a blank before 18:45", [](Event& e) { e.Segments[0].Time = " 18:45"; },
       "segment 1: give a time like 18:45 (24-hour)"},
      {"24:00", [](Event& e) { e.Segments[0].Time = "24:00"; }, "segment 1: give a time like 18:45 (24-hour)"},
      {"19:60", [](Event& e) { e.Segments[0].Time = "19:60"; }, "segment 1: give a time like 18:45 (24-hour)"},
      {"a segment without a name", [](Event& e) { e.Segments[0].Name = " "; },
       "segment 1 (19:30) needs a name, like Toasts"},
      {"Toast with a capital T", [](Event& e) { e.Segments[0].Kind = "Toast"; },
       "segment 1: \"Toast\" isn't a kind of segment"},
      {"9 actions", [](Event& e) { e.Segments[0].Actions.assign(9, Action{.Kind = "music-up"}); },
       "Toasts does too much (the most is 8 things)"},
      {"an unknown action", [](Event& e) { e.Segments[0].Actions = {{.Kind = "fade"}}; },
       "Toasts (19:30): \"fade\" isn't something Go can do (it can do mics-open, mics-close, music-down, "
       "music-up, automix-on, automix-off, mute-all)"},
      {"an action without a kind", [](Event& e) { e.Segments[0].Actions = {{}}; },
       "Toasts (19:30): \"\" isn't something Go can do (it can do mics-open, mics-close, music-down, music-up, "
       "automix-on, automix-off, mute-all)"},
      {"opening nobody's mic", [](Event& e) { e.Segments[0].Actions = {{.Kind = "mics-open", .Target = "   "}}; },
       "Toasts (19:30): say whose mic to open"},
      {"an action's words of two lines",
       [](Event& e) { e.Segments[0].Actions = {{.Kind = "music-up", .Label = "up\nnow"}}; },
       "Toasts (19:30): an action's words must be one line"},
      {"121 characters of who", [](Event& e) { e.Segments[0].Who = std::string(121, 'w'); },
       "Toasts: who's on is too long (121 characters; the most is 120)"},
      {"the music of two lines", [](Event& e) { e.Segments[0].Cue = "a\nb"; }, "Toasts: the music must be one line"},
      {"a note of two lines", [](Event& e) { e.Segments[0].Notes = "a\nb"; }, "Toasts: the note must be one line"},
      {"21 characters of id", [](Event& e) { e.Segments[0].ID = std::string(21, 'i'); },
       "a segment's id is too long (21 characters; the most is 20)"},
  };
  for (const auto& c : cases) {
    Event e = Plain();
    c.edit(e);
    // An event that passes fails its row as well, since its message is not the sentence wanted.
    EXPECT_EQ(e.clean().Message(), c.want) << c.name;
  }
}

// The other side of the limits above: the largest sizes, the first and last minute of the day, and
// the fields that may be left empty.
TEST(EventClean, WhatPasses) {
  struct Case {
    const char* name;
    std::function<void(Event&)> edit;
  };
  // 2028 is a leap year, so its 29 February is a real day. The tab is allowed in the notes
  // although a title with one is refused, because the notes may run over several lines.
  const std::vector<Case> cases = {
      {"an empty title", [](Event& e) { e.Title = "   "; }},
      {"80 characters of title", [](Event& e) { e.Title = std::string(80, 'x'); }},
      {"00:00", [](Event& e) { e.Segments[0].Time = "00:00"; }},
      {"23:59", [](Event& e) { e.Segments[0].Time = "23:59"; }},
      {"29 February of a leap year", [](Event& e) { e.Date = "2028-02-29"; }},
      {"a role with nobody yet", [](Event& e) { e.Roles[0].Name = ""; }},
      {"tabs and line feeds in the notes", [](Event& e) { e.Notes = "a\tb\nc"; }},
      {"8 actions", [](Event& e) { e.Segments[0].Actions.assign(8, Action{.Kind = "mute-all"}); }},
      {"24 roles and 40 segments",
       [](Event& e) {
         // The roles are all alike, which also shows that a repeated role is no fault.
         e.Roles.assign(24, Role{.Role = "Guest"});
         // Forty copies share one time and have no id, so each is given its own on the way
         // through.
         e.Segments.assign(40, Plain().Segments[0]);
       }},
  };
  for (const auto& c : cases) {
    Event e = Plain();
    c.edit(e);
    // The second clean() is in the streamed message, which is evaluated only when the expectation
    // fails, so a passing case is cleaned once.
    EXPECT_FALSE(e.clean()) << c.name << ": " << e.clean().Message();
  }
}

// One event with something to tidy in nearly every text, checked field by field after a single
// clean().
TEST(EventClean, Tidies) {
  Event e{.ID = "2026-10-17-2",
          .Date = "2026-10-17",
          .Title = "  Wedding, Oct 17 \u00a0",
          .Template = "wedding",
          .Setup = "wedding",
          .Notes = "  Parking at the back.\r\nCake at 21:30.\n\n",
          .Roles = {{.Role = " Best man ", .Name = " Tom "}},
          .Segments = {
              {.Time = "19:30",
               .Name = " Toasts ",
               .Kind = "",
               .Actions = {{.Kind = "music-down", .Target = "Toast", .Label = " down "},
                           {.Kind = "mics-close", .Target = "Toast"},
                           {.Kind = " mics-open ", .Target = " Toast "}},
               .Who = " Best man ",
               .Cue = " Fanfare ",
               .Notes = " short "},
          }};
  // An ASSERT, because the checks below describe a cleaned event and would only add noise after a
  // refusal.
  ASSERT_FALSE(e.clean());
  EXPECT_EQ(e.ID, "2026-10-17-2") << "taken unchanged";
  EXPECT_EQ(e.Template, "wedding");
  EXPECT_EQ(e.Setup, "wedding");
  EXPECT_EQ(e.Title, "Wedding, Oct 17") << "white space beyond ASCII trimmed too";
  EXPECT_EQ(e.Notes, "Parking at the back.\nCake at 21:30.") << "CR LF made LF, then trimmed";
  EXPECT_EQ(e.Roles, (std::vector<Role>{{.Role = "Best man", .Name = "Tom"}}));
  // Taken after clean(), which replaces the whole vector; a reference from before it would be left
  // dangling.
  const Segment& s = e.Segments[0];
  EXPECT_EQ(s.Name, "Toasts");
  EXPECT_EQ(s.Kind, "other") << "an empty kind";
  // The first action loses the target it was given, the second keeps it, and the third is found in
  // the list only because its kind is trimmed before the lookup.
  EXPECT_EQ(s.Actions, (std::vector<Action>{{.Kind = "music-down", .Label = "down"},
                                            {.Kind = "mics-close", .Target = "Toast"},
                                            {.Kind = "mics-open", .Target = "Toast"}}))
      << "only the mic actions keep their people";
  EXPECT_EQ(s.Who, "Best man");
  EXPECT_EQ(s.Cue, "Fanfare");
  EXPECT_EQ(s.Notes, "short");
}

TEST(EventClean, SegmentIDsThenTimeOrder) {
  Event e = Plain();
  // Out of order in time on purpose, with a repeated id, a missing one and one of blanks, so that
  // numbering by list order and sorting by time give different results.
  e.Segments = {{.ID = "s1", .Time = "20:00", .Name = "Cake"},
                {.ID = "s1", .Time = "19:00", .Name = "Dinner"},
                {.Time = "18:00", .Name = "Welcome"},
                {.ID = "s4", .Time = "19:00", .Name = "Speech"},
                {.ID = " ", .Time = "21:00", .Name = "Dance"}};
  ASSERT_FALSE(e.clean());
  std::vector<std::string> got;
  // Joins time, name and id into one string, so a single comparison covers both the order and
  // which segment got which id.
  for (const auto& s : e.Segments) got.push_back(s.Time + " " + s.Name + " " + s.ID);
  // The second s1, the one without an id and the blank one get the next
  // numbers above the highest held (s4), in list order: a number below it
  // may be a removed segment's, and is never given again. Then the list
  // goes in order of time, equal times as given.
  EXPECT_EQ(got, (std::vector<std::string>{"18:00 Welcome s6", "19:00 Dinner s5", "19:00 Speech s4", "20:00 Cake s1",
                                           "21:00 Dance s7"}));
  // The mark began at 0, rose to 4 for the held s4, and then by one for each of the three new ids.
  EXPECT_EQ(e.SegmentsLastID, 7);
  EXPECT_EQ(e.Start(), "18:00") << "the earliest";
  // No segments means no start, and Start() must not reach for the first of an empty list.
  EXPECT_EQ(Event{}.Start(), "");
}

// Plain's segment has no actions. Its JSON must still carry the key with [], so a reader can loop
// over it without testing for null.
TEST(EventClean, ActionsEmptyListWhenNone) {
  Event e = Plain();
  ASSERT_FALSE(e.clean());
  const base::Json j = e;
  EXPECT_EQ(j["segments"][0]["actions"], base::Json::array());
}

TEST(ValidDate, Table) {
  struct Case {
    const char* s;
    bool want;
  };
  // The false rows fail at different steps. "2026-2-3", "20261017", the trailing blank and the
  // empty string have the wrong length; the slashes fail the separator test; the plus sign fails
  // the digit test. Only 29 and 30 February 2026 and month 13 get as far as the calendar.
  const Case cases[] = {{"2026-10-17", true},  {"2028-02-29", true},  {"2026-02-29", false},
                        {"2026-02-30", false}, {"2026-2-3", false},   {"2026-10-17 ", false},
                        {"20261017", false},   {"2026/10/17", false}, {"+026-10-17", false},
                        {"", false},           {"2026-13-01", false}};
  for (const auto& c : cases) EXPECT_EQ(ValidDate(c.s), c.want) << c.s;
}

}  // namespace
}  // namespace tovanel::eventplan
