#pragma once
// The events edition's runs of show as records: a dated event with the
// people who take part by role and its timed segments, each with the few
// things the sound does when it starts; the templates events start from
// (five built in, the user's own kept in the store); the live sound's
// settings and state; and the setup swaps of the mic check.
//
//   eventplan::Event e = eventplan::Templates()[0].Event("2026-10-17");  // "Wedding, Oct 17", s1 ... s15
//   if (base::Error err = e.clean()) return err;  // "segment 3: give a time like 18:45 (24-hour)"
//
// Texts count characters as Unicode code points after trimming white space
// at both ends; a one-line text holds no control character, tab included.
// Every message is a sentence to be shown to the user unchanged.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::eventplan {

inline const base::Error ErrNoEvent = base::NewError("there's no such event");
inline const base::Error ErrChanged =
    base::NewError("this event was changed on another device: here it is as it is now");
inline const base::Error ErrNoTemplate = base::NewError("there's no such template");
inline const base::Error ErrTemplateExists = base::NewError("there's a template with that name already");
inline const base::Error ErrDoneAlready = base::NewError("that segment was done already");

inline constexpr size_t kMostRoles = 24;
inline constexpr size_t kMostSegments = 40;
inline constexpr size_t kMostActions = 8;

// The segment kinds, 22 in the order the pages offer them: "walk-in",
// "welcome", "ceremony", "reading", "vows", "cocktails", "entrance", "meal",
// "speech", "toast", "dance", "keynote", "panel", "qa", "video", "award",
// "auction", "break", "announcement", "walk-out", "end", "other".
const std::vector<std::string>& SegmentKinds();
// What a segment's actions may do: "mics-open", "mics-close", "music-down",
// "music-up", "automix-on", "automix-off", "mute-all".
const std::vector<std::string>& ActionKinds();

// Someone who takes part, by what they do ("Best man") and who it is
// ("" until the user fills it in).
struct Role {
  // Before the field of the same name, which hides the type from here on.
  bool operator==(const Role&) const = default;
  std::string Role{};
  std::string Name{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("role", &Role::Role, "what the person does, such as Officiant"),
                        base::Field("name", &Role::Name, "who it is; empty until filled in"));
  }
};

// One thing a segment does when it starts (ActionKinds). Target names the
// people of the setup whose mics are meant, several joined by ", "; only
// "mics-open" and "mics-close" keep one.
struct Action {
  std::string Kind{};
  std::string Target{};
  std::string Label{};
  bool operator==(const Action&) const = default;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("kind", &Action::Kind, "what the action does"),
                        base::Field("target", &Action::Target, o, "the people whose mics are meant"),
                        base::Field("label", &Action::Label, o, "what it does, in words"));
  }
};

// One timed part of a run of show.
struct Segment {
  std::string ID{};    // unique within the event: "s1", "s2" ... when given none
  std::string Time{};  // "HH:MM", 24-hour, on the event's date
  std::string Name{};
  std::string Kind{};  // one of SegmentKinds
  std::vector<Action> Actions{};
  std::string Who{};    // who is on, in words
  std::string Cue{};    // the music
  std::string Notes{};  // one line
  bool operator==(const Segment&) const = default;

  static constexpr auto Fields() {
    using R = Segment;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &R::ID, ""), base::Field("time", &R::Time, ""),
                        base::Field("name", &R::Name, ""), base::Field("kind", &R::Kind, ""),
                        base::Field("actions", &R::Actions, ""), base::Field("who", &R::Who, o, ""),
                        base::Field("cue", &R::Cue, o, ""), base::Field("notes", &R::Notes, o, ""));
  }
};

struct Event {
  std::string ID{};    // the date, or the date and "-2", "-3" ... (Store::Save); kept when the date changes
  std::string Date{};  // YYYY-MM-DD
  std::string Title{};
  std::string Template{};  // the template it was started from
  std::string Setup{};     // the talent library setup that goes with it
  std::string Notes{};
  std::vector<eventplan::Role> Roles{};
  std::vector<Segment> Segments{};  // in order of time
  int64_t Rev = 0;                  // 1 when first stored, one more at every save
  base::Time Updated{};             // UTC, whole seconds
  int64_t SegmentsLastID = 0;       // the highest "s<n>" ever given, so no segment's id is given twice
  bool operator==(const Event&) const = default;

  static constexpr auto Fields() {
    using R = Event;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &R::ID, ""), base::Field("date", &R::Date, ""),
                        base::Field("title", &R::Title, ""), base::Field("template", &R::Template, o, ""),
                        base::Field("setup", &R::Setup, o, ""), base::Field("notes", &R::Notes, ""),
                        base::Field("roles", &R::Roles, ""), base::Field("segments", &R::Segments, ""),
                        base::Field("rev", &R::Rev, ""), base::Field("updated", &R::Updated, ""),
                        base::Field("segments_last_id", &R::SegmentsLastID, o, ""));
  }

  // The mark as the file keeps it: left out (0) when the segments' own ids
  // say as much.
  void TrimIDMark();

  // The time of the first segment, "" when there is none: since stored
  // segments are in order of time, the event's earliest.
  std::string Start() const;

  // Checks and tidies every field in place (texts trimmed, kinds and
  // segment ids filled in, the segments in order of time); the first
  // problem as a sentence. On an error the record is partly tidied and must
  // not be stored.
  base::Error clean();
};

// A run-of-show template: built in (Templates) or the user's own.
struct Template {
  std::string ID{};
  std::string Name{};
  std::string For{};    // what the run of show covers, one line
  std::string Title{};  // a new event's title, "{date}" where its short date goes
  std::string Setup{};  // the talent library setup that goes with it
  std::vector<eventplan::Role> Roles{};
  std::vector<Segment> Segments{};
  bool Own = false;
  std::string Base{};       // an own template's built-in origin
  std::string Notes{};      // given to a new event
  std::string SetupName{};  // the name of the band file kept with an own template
  base::Time Updated{};     // an own template's last save or rename
  bool operator==(const Template&) const = default;

  static constexpr auto Fields() {
    using R = Template;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &R::ID, ""), base::Field("name", &R::Name, ""),
                        base::Field("for", &R::For, ""), base::Field("title", &R::Title, ""),
                        base::Field("setup", &R::Setup, ""), base::Field("roles", &R::Roles, ""),
                        base::Field("segments", &R::Segments, ""), base::Field("own", &R::Own, o, ""),
                        base::Field("base", &R::Base, o, ""), base::Field("notes", &R::Notes, o, ""),
                        base::Field("setup_name", &R::SetupName, o, ""), base::Field("updated", &R::Updated, ""));
  }

  // A new event on that date (taken as it is): the title filled in, the
  // template's setup and notes, copies of its roles, and its segments
  // numbered "s1", "s2" ... in its order; no id, rev 0.
  eventplan::Event Event(std::string_view date) const;
};

// The built-in templates, "wedding", "conference", "gala", "awards" and
// "graduation": a new list each call, the caller's to change.
std::vector<Template> Templates();

// An own template as the store keeps it: the template and the YAML text of
// the band file saved with it, exactly as given and never read here. Only
// Store::TemplateSetup hands the YAML out.
struct OwnTemplate : Template {
  std::string SetupYAML{};
  bool operator==(const OwnTemplate&) const = default;

  static constexpr auto Fields() {
    return std::tuple_cat(Template::Fields(),
                          base::Fields(base::Field("setup_yaml", &OwnTemplate::SetupYAML, base::kOmitEmpty, "")));
  }
};

// The live sound's two settings.
struct Settings {
  double DuckDB = -12;   // how far ducked music goes down: -30 to -3
  bool TalkOver = true;  // duck the music while a mic is open
  bool operator==(const Settings&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("duck_db", &Settings::DuckDB, "how far ducked music goes down, in dB"),
                        base::Field("talk_over", &Settings::TalkOver, "duck the music while a mic is open"));
  }
};

// What the live sound's actions left on the console, so that each can be
// undone, also after a restart. A map without entries is never kept.
struct Live {
  std::map<std::string, double> Ducked{};    // each lowered level's path and its value before the duck
  std::map<std::string, double> Muted{};     // each mic mute path mute all closed and its value before
  bool Automix = false;                      // the console's auto-mixer is on for the panel
  std::map<std::string, double> TrimBase{};  // each mic's soundcheck trim in dB, by strip path (/ch/3)
  bool operator==(const Live&) const = default;

  static constexpr auto Fields() {
    using R = Live;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("ducked", &R::Ducked, o, ""), base::Field("muted", &R::Muted, o, ""),
                        base::Field("automix", &R::Automix, o, ""), base::Field("trim_base", &R::TrimBase, o, ""));
  }

  // The music is ducked ("ducking" on the live page).
  bool Ducking() const { return !Ducked.empty(); }
};

// A setup swap of the mic check: the band file's sockets before and after
// (musician, then source, then socket such as A.3 or LCL.8) and the journal
// entry that repatched the console (0 when it was not changed).
using Sockets = std::map<std::string, std::map<std::string, std::string>>;
struct Swap {
  std::string ID{};  // "w1", "w2" ...: given by the store
  base::Time At{};   // given by the store: UTC, whole seconds
  std::string Words{};
  std::string File{};  // the band file's path
  Sockets Before{};
  Sockets After{};
  int64_t Entry = 0;
  bool Undone = false;
  bool operator==(const Swap&) const = default;

  static constexpr auto Fields() {
    using R = Swap;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &R::ID, ""), base::Field("at", &R::At, ""),
                        base::Field("words", &R::Words, ""), base::Field("file", &R::File, ""),
                        base::Field("before", &R::Before, ""), base::Field("after", &R::After, ""),
                        base::Field("entry", &R::Entry, o, ""), base::Field("undone", &R::Undone, o, ""));
  }
};

// Everything the events pages show, every list present.
struct View {
  std::vector<Event> Events{};                             // in event order (date, then start)
  std::vector<Template> Templates{};                       // the built-in ones, then the own ones in stored order
  std::vector<std::string> Kinds{};                        // SegmentKinds
  std::vector<std::string> Actions{};                      // ActionKinds
  std::map<std::string, std::vector<std::string>> Done{};  // event id to its done segment ids
  eventplan::Settings Settings{};                          // in force: the defaults until saved
  eventplan::Live Live{};

  static constexpr auto Fields() {
    using R = View;
    return base::Fields(base::Field("events", &R::Events, ""), base::Field("templates", &R::Templates, ""),
                        base::Field("kinds", &R::Kinds, ""), base::Field("actions", &R::Actions, ""),
                        base::Field("done", &R::Done, ""), base::Field("settings", &R::Settings, ""),
                        base::Field("live", &R::Live, ""));
  }
};

// Whether the text is a real calendar date written YYYY-MM-DD, with nothing
// around it.
bool ValidDate(std::string_view s);
// "Oct 17" for 2026-10-17, "Jun 7" for 2026-06-07; any other text as it is.
std::string ShortDate(std::string_view date);
// A time of day "HH:MM" on a 12-hour clock: 18:45 gives "6:45 PM", 00:05
// "12:05 AM"; a text that does not read so comes back as it is.
std::string Twelve(std::string_view hhmm);

void to_json(base::Json& j, const Role& v);
void from_json(const base::Json& j, Role& v);
void to_json(base::Json& j, const Action& v);
void from_json(const base::Json& j, Action& v);
void to_json(base::Json& j, const Segment& v);
void from_json(const base::Json& j, Segment& v);
void to_json(base::Json& j, const Event& v);
void from_json(const base::Json& j, Event& v);
void to_json(base::Json& j, const Template& v);
void from_json(const base::Json& j, Template& v);
void to_json(base::Json& j, const Settings& v);
void from_json(const base::Json& j, Settings& v);
void to_json(base::Json& j, const Live& v);
void from_json(const base::Json& j, Live& v);
void to_json(base::Json& j, const Swap& v);
void from_json(const base::Json& j, Swap& v);
void to_json(base::Json& j, const View& v);

}  // namespace tovanel::eventplan
