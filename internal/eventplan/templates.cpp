// The five built-in runs of show, and how a template becomes an event.
//
// The mic targets name people of the talent library setup each template
// goes with, not its roles: the wedding's toasts are given on the setup's
// handheld "Toast", the gala's honoree speaks at its lectern mic "Speaker".

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/time.h"
#include "internal/eventplan/event_internal.h"
#include "internal/eventplan/eventplan.h"

namespace tovanel::eventplan {
namespace {

// One row of a template's table: its actions as given.
struct Row {
  // A 24-hour "HH:MM" with both digits of the hour, such as "08:30": the rows of a table stand in
  // order of time, and the tests check that order by comparing these strings as text.
  const char* time;
  const char* name;
  const char* kind;
  const char* who;
  // The list only refers to an array that lasts as long as the rows themselves, so a Row must not
  // be kept after the call it is written in. segmentsOf copies the actions into the Segment.
  std::initializer_list<Action> actions;
};

// An empty target or label means none was given, and the JSON of the action then leaves that key
// out. Several targets go into one string, separated by commas, as in the conference's panel.
Action act(const char* kind, const char* target = "", const char* label = "") {
  return Action{.Kind = kind, .Target = target, .Label = label};
}

// Keeps the rows in the order given and leaves ID, Cue and Notes empty; the IDs come only when
// Template::Event makes an event.
std::vector<Segment> segmentsOf(std::initializer_list<Row> rows) {
  std::vector<Segment> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    // Designated initializers have to follow the order in which Segment declares its members, so
    // Actions stands before Who here although a Row has them the other way round.
    out.push_back(Segment{.Time = r.time, .Name = r.name, .Kind = r.kind, .Actions = r.actions, .Who = r.who});
  }
  return out;
}

// Only the role's title is filled in. Name stays empty, as a template knows the parts to be played
// but not the people.
std::vector<Role> rolesOf(std::initializer_list<const char*> names) {
  std::vector<Role> out;
  out.reserve(names.size());
  for (const char* n : names) out.push_back(Role{.Role = n});
  return out;
}

// "Toast" is opened in three rows, 17:45, 18:45 and 21:30, for the MC and the toasts alike, so
// renaming that target means changing all three. "Open dancing" has an empty action list on
// purpose of the table: the row still counts as a segment and its JSON still has an actions array.
Template wedding() {
  return Template{
      .ID = "wedding",
      .Name = "Wedding",
      .For = "Ceremony, cocktail hour and reception",
      .Title = "Wedding, {date}",
      .Setup = "wedding",
      .Roles = rolesOf({"Officiant", "Reader", "Second reader", "DJ", "MC", "Best man", "Maid of honor"}),
      .Segments = segmentsOf({
          {"15:30", "Guests arrive (prelude)", "walk-in", "", {act("music-up")}},
          {"16:00", "Processional", "ceremony", "", {act("mics-close")}},
          {"16:05",
           "Welcome",
           "ceremony",
           "Officiant",
           {act("mics-open", "Officiant", "open the officiant's lav"), act("music-down")}},
          {"16:12",
           "Readings",
           "reading",
           "Reader, Second reader",
           {act("mics-open", "Reader", "open the reader's handheld")}},
          {"16:20", "Vows and rings", "vows", "Officiant", {act("mics-close", "Reader")}},
          {"16:35", "Recessional", "ceremony", "", {act("mics-close"), act("music-up")}},
          {"16:45", "Cocktail hour", "cocktails", "", {act("music-up")}},
          {"17:45",
           "Grand entrance",
           "entrance",
           "MC",
           {act("mics-open", "Toast", "open the handheld for the MC"), act("music-down")}},
          {"18:00", "Dinner", "meal", "", {act("mics-close"), act("music-up")}},
          {"18:45",
           "Toasts",
           "toast",
           "Best man, Maid of honor",
           {act("mics-open", "Toast", "open the handheld"), act("music-down")}},
          {"19:15", "First dance", "dance", "", {act("mics-close"), act("music-up")}},
          {"19:30", "Open dancing", "dance", "", {}},
          {"21:30",
           "Cake cutting announcement",
           "announcement",
           "MC",
           {act("mics-open", "Toast", "open the handheld for the MC"), act("music-down")}},
          {"21:40", "Last dance", "dance", "", {act("mics-close"), act("music-up")}},
          {"22:00", "Send-off", "end", "", {act("mute-all")}},
      }),
  };
}

// The panel opens five mics with one action whose target lists the names, which keeps the row at
// three actions, the most the tests accept. The automix actions occur only here, on at 10:20 and
// off at 11:30; without them the test that the templates use every action kind would fail.
Template conference() {
  return Template{
      .ID = "conference",
      .Name = "Conference",
      .For = "Walk-in, welcome, keynote, panel, Q&A, walk-out",
      .Title = "Conference, {date}",
      .Setup = "conference",
      .Roles =
          rolesOf({"Host", "Keynote", "Moderator", "Panelist 1", "Panelist 2", "Panelist 3", "Panelist 4", "Producer"}),
      .Segments = segmentsOf({
          {"08:30", "Walk-in", "walk-in", "", {act("music-up")}},
          {"09:00",
           "Welcome",
           "welcome",
           "Host",
           {act("mics-open", "Host", "open the host's handheld"), act("music-down")}},
          {"09:10",
           "Keynote",
           "keynote",
           "Keynote",
           {act("mics-close", "Host"), act("mics-open", "Presenter", "open the keynote's headset and lectern mic")}},
          {"10:00", "Break", "break", "", {act("mics-close"), act("music-up")}},
          {"10:20",
           "Panel",
           "panel",
           "Moderator, Panelist 1, Panelist 2, Panelist 3, Panelist 4",
           {act("mics-open", "Moderator, Panelist 1, Panelist 2, Panelist 3, Panelist 4",
                "open the moderator and the panel"),
            act("automix-on"), act("music-down")}},
          {"11:00", "Audience Q&A", "qa", "Moderator", {act("mics-open", "Audience Q&A", "open the Q&A handheld")}},
          {"11:30",
           "Closing remarks",
           "speech",
           "Host",
           {act("mics-close"), act("automix-off"), act("mics-open", "Host", "open the host's handheld")}},
          {"11:40", "Walk-out", "walk-out", "", {act("mics-close"), act("music-up")}},
      }),
  };
}

// The only template with segments of kind "video" and "auction", so the test that every segment
// kind is used depends on these two rows. The Honoree's row targets "Speaker", which is not among
// the roles: a target and a role need not match.
Template gala() {
  return Template{
      .ID = "gala",
      .Name = "Gala or fundraiser",
      .For = "Reception, dinner, program, paddle raise, dancing",
      .Title = "Gala, {date}",
      .Setup = "gala",
      .Roles = rolesOf({"MC", "Welcome speaker", "Honoree", "Auctioneer", "DJ", "Producer"}),
      .Segments = segmentsOf({
          {"18:00", "Reception", "cocktails", "", {act("music-up")}},
          {"19:00", "Doors to dinner", "walk-in", "", {act("music-up")}},
          {"19:15",
           "Welcome",
           "welcome",
           "MC, Welcome speaker",
           {act("mics-open", "MC", "open the MC's handheld"), act("music-down")}},
          {"19:25", "Dinner", "meal", "", {act("mics-close"), act("music-up")}},
          {"20:15",
           "Program",
           "speech",
           "Honoree",
           {act("mics-open", "Speaker", "open the lectern mic"), act("music-down")}},
          {"20:30", "Mission video", "video", "", {act("mics-close")}},
          {"20:40",
           "Paddle raise",
           "auction",
           "Auctioneer",
           {act("mics-open", "Auctioneer", "open the auctioneer's headset")}},
          {"21:10",
           "Thank you",
           "speech",
           "MC",
           {act("mics-close", "Auctioneer"), act("mics-open", "MC", "open the MC's handheld")}},
          {"21:20", "Dancing", "dance", "", {act("mics-close"), act("music-up")}},
          {"23:00", "Last call", "end", "", {act("mute-all")}},
      }),
  };
}

// The one template whose Setup, "podium", differs from its ID, "awards". An event carries both, so
// neither can be worked out from the other.
Template awards() {
  return Template{
      .ID = "awards",
      .Name = "Award ceremony",
      .For = "Walk-in, welcome, each award, closing",
      .Title = "Awards, {date}",
      .Setup = "podium",
      .Roles = rolesOf({"Host", "Presenter", "Stage manager"}),
      .Segments = segmentsOf({
          {"18:30", "Walk-in", "walk-in", "", {act("music-up")}},
          {"19:00",
           "Welcome",
           "welcome",
           "Host",
           {act("mics-open", "Host", "open the host's handheld"), act("music-down")}},
          {"19:10",
           "First award",
           "award",
           "Presenter",
           {act("mics-open", "Presenter", "open the lectern for the presenter and winner")}},
          {"19:25", "Second award", "award", "Presenter", {act("mics-open", "Presenter", "open the lectern")}},
          {"19:40", "Third award", "award", "Presenter", {act("mics-open", "Presenter", "open the lectern")}},
          {"19:55",
           "Closing",
           "speech",
           "Host",
           {act("mics-close", "Presenter"), act("mics-open", "Host", "open the host's handheld")}},
          {"20:05", "Walk-out", "walk-out", "", {act("mics-close"), act("music-up")}},
      }),
  };
}

// The Principal and the student speaker both use the target "Speaker", while the name reader's
// target has the same name as the role. The choir's row is the only one of kind "other" in the
// five templates.
Template graduation() {
  return Template{
      .ID = "graduation",
      .Name = "Graduation",
      .For = "Processional, speeches, names, recessional",
      .Title = "Graduation, {date}",
      .Setup = "graduation",
      .Roles = rolesOf({"Principal", "Student speaker", "Name reader", "Choir director"}),
      .Segments = segmentsOf({
          {"09:30", "Guests arrive", "walk-in", "", {act("music-up")}},
          {"10:00", "Processional", "ceremony", "", {act("music-up")}},
          {"10:10",
           "Welcome",
           "welcome",
           "Principal",
           {act("mics-open", "Speaker", "open the lectern mic"), act("music-down")}},
          {"10:20", "Choir", "other", "Choir director", {act("mics-close")}},
          {"10:30",
           "Student speaker",
           "speech",
           "Student speaker",
           {act("mics-open", "Speaker", "open the lectern mic")}},
          {"10:45",
           "Names",
           "award",
           "Name reader",
           {act("mics-open", "Name reader", "open the name reader's handheld")}},
          {"11:30", "Recessional", "ceremony", "", {act("mics-close"), act("music-up")}},
          {"11:45", "End", "end", "", {act("mute-all")}},
      }),
  };
}

}  // namespace

// The order is part of the result, since the tests pick templates by index. Each call builds the
// five anew, so a caller may change what it gets without touching a later call's templates.
std::vector<Template> Templates() { return {wedding(), conference(), gala(), awards(), graduation()}; }

// Copies the template's lists into a new event and leaves the template unchanged. The event's ID
// and Rev keep their defaults. The date is not checked here: a malformed one is stored as given
// and also appears unshortened in the title.
Event Template::Event(std::string_view date) const {
  // The namespace is needed: inside this method plain Event names the method itself, not the type.
  eventplan::Event e{
      .Date = std::string(date),
      .Title = fillTitle(Title, date),
      .Template = ID,
      .Setup = Setup,
      .Notes = Notes,
      .Roles = Roles,
      .Segments = Segments,
  };
  // Numbers by position from 1 and replaces whatever IDs the template had, so "s7" and "x" become
  // "s1" and "s2" and no two segments of the new event share an ID.
  for (size_t i = 0; i < e.Segments.size(); ++i) e.Segments[i].ID = fmt::format("s{}", i + 1);
  return e;
}

// Gives "Oct 17" for "2026-10-17" and "Jun 7" for "2026-06-07", with no leading zero and no year.
// It has no way to report failure; text that is not a valid date comes back unchanged.
std::string ShortDate(std::string_view date) {
  // Catches days that don't exist, such as "2026-02-30", and loose forms such as "2026-6-07",
  // before parsing.
  if (!ValidDate(date)) return std::string(date);
  auto t = base::ParseDate(date);
  return t ? t->Format("Jan 2") : std::string(date);
}

// Replaces every "{date}" in one pass from left to right. The search runs over the title and not
// over the output, so inserted text is never searched again.
std::string fillTitle(std::string_view title, std::string_view date) {
  constexpr std::string_view kPlaceholder = "{date}";
  size_t at = title.find(kPlaceholder);
  if (at == std::string_view::npos) return std::string(title);
  // Worked out once, before the loop, as each placeholder gets the same text.
  const std::string short_date = ShortDate(date);
  std::string out;
  size_t from = 0;
  // For "{date{date}}" the first match is at 5, so "{date" is copied, "Dec 31" is added and from
  // becomes 11; no further match is found and the last "}" is left for the return.
  for (; at != std::string_view::npos; at = title.find(kPlaceholder, from)) {
    out.append(title, from, at - from).append(short_date);
    from = at + kPlaceholder.size();
  }
  // Adds what follows the last placeholder. When the title ends with one, from equals the title's
  // length and substr gives an empty piece.
  return out.append(title.substr(from));
}

// Turns "18:45" into "6:45 PM" and "00:05" into "12:05 AM". Text that doesn't parse as a time, the
// empty string included, comes back as it was, so the result is not certain to be a time.
std::string Twelve(std::string_view hhmm) {
  auto t = base::Parse("15:04", hhmm);
  return t ? t->Format("3:04 PM") : std::string(hhmm);
}

}  // namespace tovanel::eventplan
