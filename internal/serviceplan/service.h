#pragma once
// The church edition's service plans as records: a dated service with its
// people per role, a timeline of time points with the cues between them, and
// a Go panel of buttons; the templates services are started from; and the
// checks every plan passes before it is stored, each failure one sentence
// for the person.
//
//   serviceplan::Service s{.Date = "2026-10-04", .Title = "Sunday Worship, Oct 4",
//                          .Timeline = serviceplan::DefaultTimeline()};
//   if (base::Error err = s.clean()) return err;   // "time point 2: give a time like 10:00 (24-hour)"
//
//   auto panel = serviceplan::CleanPanel(buttons);  // "b1", "b2" ... given, older fields folded in
//
// Older JSON fields of a stored button (mics, level_db, macro_id) are read,
// folded into its changes when it is next cleaned, and never written back.
// Texts count characters as Unicode code points; a one-line text holds no
// control character (tab included) once trimmed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/cues/cue.h"
#include "internal/cues/library.h"

namespace tovanel::serviceplan {

inline const base::Error ErrNotFound = base::NewError("there's no such service or template");
inline const base::Error ErrChanged =
    base::NewError("this service was changed on another device: here it is as it is now");

inline constexpr size_t kMostRoles = 20;
inline constexpr size_t kMostPoints = 40;
inline constexpr size_t kMostActions = 20;
inline constexpr size_t kMostPointItems = 80;
inline constexpr size_t kMostItems = 300;
inline constexpr size_t kMostButtons = 8;
inline constexpr size_t kMostSpeakerMics = 16;

// One role of a service and who fills it ("" while nobody does).
struct Participant {
  std::string Role{};
  std::string Name{};
  bool operator==(const Participant&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("role", &Participant::Role, "the role, such as Reader"),
                        base::Field("name", &Participant::Name, "who fills it; empty while nobody does"));
  }
};

// What a time point does when it comes (ActionKinds); a "cue" action names
// the library cue it runs in Target.
struct Action {
  std::string Kind{};
  std::string Target{};
  std::string Label{};
  bool operator==(const Action&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("kind", &Action::Kind, "what the action does"),
                        base::Field("target", &Action::Target, base::kOmitEmpty, "what it acts on"),
                        base::Field("label", &Action::Label, base::kOmitEmpty, "its words"));
  }
};

// One cue between time points.
struct Item {
  std::string ID{};     // unique among all the items of the service
  std::string Name{};
  std::string Notes{};
  std::string Cue{};    // the library cue it runs
  std::string Group{};  // the library cue group it came from
  std::string Run{};    // shared by consecutive items placed together from one group
  double BPM = 0;       // 0 for none, else 30 to 300 with one decimal at most
  bool operator==(const Item&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &Item::ID, ""), base::Field("name", &Item::Name, ""),
                        base::Field("notes", &Item::Notes, o, ""), base::Field("cue", &Item::Cue, o, ""),
                        base::Field("group", &Item::Group, o, ""), base::Field("run", &Item::Run, o, ""),
                        base::Field("bpm", &Item::BPM, o, ""));
  }
};

// A time point of a timeline, with the cues that follow it.
struct Point {
  std::string ID{};    // unique among the service's points: "p1", "p2" ... when given none
  std::string Time{};  // "HH:MM", 24-hour
  std::string Name{};
  std::string Kind{};  // one of PointKinds
  std::vector<Action> Actions{};
  std::string Cue{};   // a library cue run at this point
  std::vector<Item> Items{};
  bool operator==(const Point&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Point::ID, ""), base::Field("time", &Point::Time, ""),
                        base::Field("name", &Point::Name, ""), base::Field("kind", &Point::Kind, ""),
                        base::Field("actions", &Point::Actions, ""),
                        base::Field("cue", &Point::Cue, base::kOmitEmpty, ""),
                        base::Field("items", &Point::Items, ""));
  }

  // The actions it takes: its own in order (none at all when one of them is
  // "none"), else the defaults of its kind.
  std::vector<Action> Effective() const;
  // Whether reaching it does something: with a library, a point naming a
  // cue acts when that cue is there and changes something, whatever its
  // actions; otherwise when it takes actions.
  bool Acts(const cues::Library* lib) const;
};

// One step of a service's run, as GO walks it: a time point ("anchor") or
// one of the cues after it ("cue").
struct Step {
  std::string ID{};
  std::string Name{};
  std::string Kind{};   // "anchor" or "cue"
  std::string Time{};   // a time point's
  std::string Notes{};  // a cue's
  std::string Cue{};
  std::string Group{};
  std::string Run{};
  std::string Section{};  // the name of the time point it belongs to
  int64_t Point = 0;      // that time point's place in the timeline, from 0
  bool operator==(const Step&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &Step::ID, ""), base::Field("name", &Step::Name, ""),
                        base::Field("kind", &Step::Kind, ""), base::Field("time", &Step::Time, o, ""),
                        base::Field("notes", &Step::Notes, o, ""), base::Field("cue", &Step::Cue, o, ""),
                        base::Field("group", &Step::Group, o, ""), base::Field("run", &Step::Run, o, ""),
                        base::Field("section", &Step::Section, ""), base::Field("point", &Step::Point, ""));
  }
};

// One Go panel button: a named set of console changes of one of five kinds
// ("speaker", "song", "band", "shutdown", "cue").
struct Button {
  std::string ID{};
  std::string Label{};
  std::string Kind{};
  cues::Changes Changes{};
  // The older forms, read from stored buttons and folded in by CleanPanel:
  // microphones (into Unmute), their level (into Levels of a speaker
  // button) and one macro (into Macros).
  std::vector<std::string> OldMics{};
  std::optional<double> OldLevelDB{};
  std::string OldMacroID{};
  bool operator==(const Button&) const = default;

  // The button's microphones: the entries of Unmute that are input
  // channels (/ch/1 to /ch/40 without leading zeros), in order, repeats kept.
  std::vector<std::string> Mics() const;
};

struct Service {
  std::string ID{};    // the date, or the date and "-2", "-3" ... (Store::Save)
  std::string Kind{};  // "" for a service or show, "rehearsal"
  std::string For{};   // for a rehearsal, the service it prepares
  std::string Date{};  // YYYY-MM-DD
  std::string Title{};
  std::string Sermon{};
  std::string Notes{};
  std::vector<Participant> Roles{};
  std::vector<serviceplan::Point> Timeline{};  // in order of time
  std::vector<Button> Panel{};
  std::string Profile{};  // the template it was started from
  int64_t Rev = 0;        // 1 when first stored, one more at every save
  base::Time Updated{};   // UTC, whole seconds
  // The highest "p<n>", "i<n>" and "b<n>" ever given, so no time point,
  // cue or button is given a removed one's id.
  int64_t PointsLastID = 0;
  int64_t ItemsLastID = 0;
  int64_t ButtonsLastID = 0;
  bool operator==(const Service&) const = default;

  static constexpr auto Fields() {
    using R = Service;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("id", &R::ID, ""), base::Field("kind", &R::Kind, o, ""), base::Field("for", &R::For, o, ""),
        base::Field("date", &R::Date, ""), base::Field("title", &R::Title, ""), base::Field("sermon", &R::Sermon, ""),
        base::Field("notes", &R::Notes, ""), base::Field("roles", &R::Roles, ""),
        base::Field("timeline", &R::Timeline, ""), base::Field("panel", &R::Panel, ""),
        base::Field("profile", &R::Profile, o, ""), base::Field("rev", &R::Rev, ""),
        base::Field("updated", &R::Updated, ""), base::Field("points_last_id", &R::PointsLastID, o, ""),
        base::Field("items_last_id", &R::ItemsLastID, o, ""), base::Field("buttons_last_id", &R::ButtonsLastID, o, ""));
  }

  // Raises the three marks over the ids the service holds: done with the
  // stored service before a save replaces it.
  void RaiseIDMarks();
  // The marks as the file keeps them: each left out (0) when the ids held
  // say as much.
  void TrimIDMarks();

  // Checks and tidies every field in place (trimmed texts, kinds and ids
  // filled in, tempos rounded, the timeline in order of time); the first
  // problem as a sentence. On an error the record is partly tidied and must
  // not be stored.
  base::Error clean();

  // The run: each time point, then the cues after it.
  std::vector<Step> Sequence() const;
  // The first time point with that id, or none.
  const serviceplan::Point* Point(std::string_view id) const;
  // The time of the first "end" point, "" when none.
  std::string EndTime() const;
};

// A service template.
struct Profile {
  std::string ID{};
  std::string Name{};
  std::string Title{};  // with "{date}" where the date goes
  std::vector<Participant> Roles{};
  std::vector<Point> Timeline{};
  std::vector<Button> Panel{};
  base::Time Updated{};
  bool operator==(const Profile&) const = default;

  static constexpr auto Fields() {
    using R = Profile;
    return base::Fields(base::Field("id", &R::ID, ""), base::Field("name", &R::Name, ""),
                        base::Field("title", &R::Title, ""), base::Field("roles", &R::Roles, ""),
                        base::Field("timeline", &R::Timeline, ""), base::Field("panel", &R::Panel, ""),
                        base::Field("updated", &R::Updated, ""));
  }
};

// What the services page receives: every list present, empty when there is
// nothing in it.
struct View {
  std::vector<Service> Services{};  // in date order, then start time
  std::vector<Profile> Profiles{};  // by name, ignoring letter case
  std::map<std::string, std::vector<std::string>> People{};  // names remembered per role, latest first
  std::vector<std::string> Roles{};
  std::vector<std::string> Positions{};
  std::vector<std::string> Crew{};
  std::vector<std::string> Kinds{};
  std::vector<Point> Defaults{};                          // DefaultTimeline
  std::map<std::string, std::vector<Action>> Actions{};  // DefaultActions of each point kind
  cues::Library Library{};
  std::vector<std::string> Names{};  // offered while typing, at most 400

  static constexpr auto Fields() {
    using R = View;
    return base::Fields(base::Field("services", &R::Services, ""), base::Field("profiles", &R::Profiles, ""),
                        base::Field("people", &R::People, ""), base::Field("roles", &R::Roles, ""),
                        base::Field("positions", &R::Positions, ""), base::Field("crew", &R::Crew, ""),
                        base::Field("kinds", &R::Kinds, ""), base::Field("defaults", &R::Defaults, ""),
                        base::Field("actions", &R::Actions, ""), base::Field("library", &R::Library, ""),
                        base::Field("names", &R::Names, ""));
  }
};

// The fixed lists the services page offers.
const std::vector<std::string>& FixedRoles();
const std::vector<std::string>& Positions();
const std::vector<std::string>& CrewRoles();
// The time-point kinds, in the order the page offers them: "call",
// "rehearsal", "rehearsal-end", "doors", "start", "sermon", "break", "end",
// "shutdown", "other".
const std::vector<std::string>& PointKinds();
// What a time point's actions may be: "rooms-unmute", "rooms-mute",
// "mains-unmute", "open-go-panel", "shutdown", "cue", "none".
const std::vector<std::string>& ActionKinds();

// The built-in timelines: the Sunday service of eight points, the evening
// band show of eight (two sets, each its own "start") and the weeknight
// rehearsal of four. A new list each call, which the caller owns.
std::vector<Point> DefaultTimeline();
std::vector<Point> ShowTimeline();
std::vector<Point> RehearsalTimeline();
// What a point of that kind does when it lists no actions of its own.
std::vector<Action> DefaultActions(std::string_view kind);

// Whether the text is a real calendar date written YYYY-MM-DD.
bool ValidDate(std::string_view s);
// "Oct 4" for 2026-10-04; a text that is not a date comes back as it is.
std::string ShortDate(std::string_view date);

// The panel checked and tidied as a new list: older fields folded in, kinds
// enforced, the changes cleaned, missing or repeated ids given "b1", "b2"...
// The first problem ends the cleaning.
base::Result<std::vector<Button>> CleanPanel(const std::vector<Button>& panel);
// CleanPanel with the ids given above mark (a service's ButtonsLastID),
// raised to the highest held and given.
base::Result<std::vector<Button>> CleanPanel(const std::vector<Button>& panel, int64_t& mark);

// What comes next across the planned services, and how long until it.
struct NextUp {
  std::string Service{};  // the service's title
  std::string Date{};
  std::string Point{};  // the time point's name
  std::string Kind{};
  base::Time At{};
  int64_t Seconds = 0;  // from now, whole seconds
  std::string Text{};   // the point's name and Countdown of Seconds
  bool operator==(const NextUp&) const = default;

  static constexpr auto Fields() {
    using N = NextUp;
    return base::Fields(base::Field("service", &N::Service, ""), base::Field("date", &N::Date, ""),
                        base::Field("point", &N::Point, ""), base::Field("kind", &N::Kind, ""),
                        base::Field("at", &N::At, ""), base::Field("seconds", &N::Seconds, ""),
                        base::Field("text", &N::Text, ""));
  }
};

// The time of today's service that holds a moment: from its start,
// included, to its end, excluded.
struct ServiceWindow {
  base::Time Start{};
  base::Time End{};
  std::string Title{};
  bool operator==(const ServiceWindow&) const = default;
};

// The first point later than now ("HH:MM"), or none.
const Point* Next(const std::vector<Point>& points, std::string_view now);
// The place of the first step with that id in the run, or -1.
int64_t Index(const std::vector<Step>& steps, std::string_view id);

// A wait in words: "now" below zero, "4:05" under an hour, "1:00:00" under
// 48 hours, else "in 2 days".
std::string Countdown(int64_t seconds);

void to_json(base::Json& j, const Participant& v);
void from_json(const base::Json& j, Participant& v);
void to_json(base::Json& j, const Action& v);
void from_json(const base::Json& j, Action& v);
void to_json(base::Json& j, const Item& v);
void from_json(const base::Json& j, Item& v);
void to_json(base::Json& j, const Point& v);
void from_json(const base::Json& j, Point& v);
void to_json(base::Json& j, const Button& v);
void from_json(const base::Json& j, Button& v);
void to_json(base::Json& j, const Service& v);
void from_json(const base::Json& j, Service& v);
void to_json(base::Json& j, const Profile& v);
void from_json(const base::Json& j, Profile& v);
void to_json(base::Json& j, const View& v);
void to_json(base::Json& j, const Step& v);
void to_json(base::Json& j, const NextUp& v);

}  // namespace tovanel::serviceplan
