// The checks an event passes before it is stored. Each tidies as it goes
// and stops at the first problem, one sentence naming the field and, in a
// list, its place counted from 1 in the order the request gave.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/ids.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/cues/cue.h"
#include "internal/eventplan/event_internal.h"
#include "internal/eventplan/eventplan.h"

namespace tovanel::eventplan {
namespace {

// The longest each text may be, counted in characters and not bytes: the tests expect 81 of "é" to
// be reported as 81. How many roles, segments and actions are allowed is set elsewhere.
constexpr int kMostTitle = 80;
constexpr int kMostEventNotes = 2000;
constexpr int kMostRole = 40;
constexpr int kMostPerson = 60;
constexpr int kMostSegmentName = 60;
constexpr int kMostWho = 120;
constexpr int kMostCue = 120;
constexpr int kMostSegmentNote = 300;
constexpr int kMostSegmentID = 20;
constexpr int kMostActionKind = 20;
constexpr int kMostTarget = 200;
constexpr int kMostActionLabel = 120;

// Compares against ASCII digits directly, since std::isdigit depends on the locale and is
// undefined for a negative char, which a byte of UTF-8 text can be.
bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

// "HH:MM" on 24 hours, two digits each, nothing around it.
bool isClockTime(std::string_view s) {
  // The length is tested first, which keeps every index below within the text.
  if (s.size() != 5 || s[2] != ':') return false;
  for (size_t i : {0, 1, 3, 4}) {
    if (!isDigitChar(s[i])) return false;
  }
  // The hour is worked out as a number, so 23 passes and 24 does not. For the minutes the first
  // digit is enough: '5' allows up to 59, and '6' already means 60 or more.
  return (s[0] - '0') * 10 + (s[1] - '0') <= 23 && s[3] <= '5';
}

// An exact match, case included: "Toast" is not found where the list holds "toast".
bool listed(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Puts the place in front of the message and hands the first error on with it.
base::Error prefixed(const std::string& prefix, const base::Error& err) {
  return base::WrapMessage(prefix + err.Message(), err);
}

}  // namespace

// Has external linkage, unlike the helpers above, so other sources can call it. Callers must store
// the text it returns, since the tidying is in the result and the input stays as it was.
base::Result<std::string> line(std::string_view label, std::string_view s, int max) {
  return cues::Line(label, s, max);
}

// Checks the shape before the calendar. "+026-10-17" has the right length and dashes but stops at
// the digit test, while "2026-02-30" has the right shape and is refused by ParseDate. The fixed
// width is also what lets dates be compared as plain strings.
bool ValidDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != 4 && i != 7 && !isDigitChar(s[i])) return false;
  }
  return base::ParseDate(s).has_value();
}

void Event::TrimIDMark() {
  // The lambda spells out its return type because without it the ID would be returned as a copy,
  // not a reference into the segment.
  base::TrimIDMark(SegmentsLastID, "s", Segments, [](const Segment& s) -> const std::string& { return s.ID; });
}

// The first segment is the earliest only once cleanSegments has sorted the list. An event with no
// segments gives "", which sorts before every clock time.
std::string Event::Start() const { return Segments.empty() ? std::string() : Segments.front().Time; }

// Dates and times are of fixed width, so comparing strings puts them in order of time. On one date
// an event without segments comes first, and events with equal starts keep the order they had.
void sortEvents(std::vector<Event>& events) {
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    return a.Start() < b.Start();
  });
}

// Returns an empty error on success. On a fault, the fields checked before it are already tidied
// and those after it are untouched. ID, Template and Setup are not looked at.
base::Error Event::clean() {
  if (!ValidDate(Date)) return base::NewError("give the event a date, like 2026-10-17");
  auto title = line("The title", Title, kMostTitle);
  if (!title) return title.error();
  Title = std::move(*title);
  auto notes = cues::Notes("the notes", Notes, kMostEventNotes);
  if (!notes) return notes.error();
  Notes = std::move(*notes);
  auto roles = cleanRoles(Roles);
  if (!roles) return roles.error();
  Roles = std::move(*roles);
  // The mark is passed by reference, but it moves only after every segment has passed, so a
  // refused list leaves both Segments and SegmentsLastID as they were.
  auto segments = cleanSegments(Segments, SegmentsLastID);
  if (!segments) return segments.error();
  Segments = std::move(*segments);
  return {};
}

// A role needs a name but not yet a person, so "MC" with nobody passes. The same role may appear
// more than once.
base::Result<std::vector<Role>> cleanRoles(const std::vector<Role>& roles) {
  if (roles.size() > kMostRoles) return std::unexpected(base::Errorf("an event has at most {} roles", kMostRoles));
  std::vector<Role> out;
  out.reserve(roles.size());
  for (size_t i = 0; i < roles.size(); ++i) {
    const size_t n = i + 1;
    auto role = line(fmt::format("role {}", n), roles[i].Role, kMostRole);
    if (!role) return std::unexpected(role.error());
    if (role->empty()) return std::unexpected(base::Errorf("role {} needs a name, such as MC", n));
    // Uses the tidied role in the label, so it must come before the move into out below.
    auto name = line(*role + "'s name", roles[i].Name, kMostPerson);
    if (!name) return std::unexpected(name.error());
    out.push_back(Role{.Role = std::move(*role), .Name = std::move(*name)});
  }
  return out;
}

// All three texts are tidied before the kind is looked up, so " mics-open " is recognised.
base::Result<Action> cleanAction(const Action& action) {
  auto kind = line("an action", action.Kind, kMostActionKind);
  if (!kind) return std::unexpected(kind.error());
  auto target = line("an action's people", action.Target, kMostTarget);
  if (!target) return std::unexpected(target.error());
  auto label = line("an action's words", action.Label, kMostActionLabel);
  if (!label) return std::unexpected(label.error());
  if (!listed(ActionKinds(), *kind)) {
    return std::unexpected(base::Errorf("{} isn't something Go can do (it can do {})", base::Quote(*kind),
                                        fmt::join(ActionKinds(), ", ")));
  }
  // The target is already trimmed here, so one of blanks counts as nobody. Closing asks for no
  // target; only opening does.
  if (*kind == "mics-open" && target->empty()) return std::unexpected(base::NewError("say whose mic to open"));
  // A target on any other kind is dropped without an error: music-down for "Toast" is kept as
  // plain music-down.
  if (*kind != "mics-open" && *kind != "mics-close") target->clear();
  return Action{.Kind = std::move(*kind), .Target = std::move(*target), .Label = std::move(*label)};
}

// Works in three steps: check each segment in the order given, hand out ids, then sort by time.
// Sorting last keeps the numbers in the messages matched to the request.
base::Result<std::vector<Segment>> cleanSegments(const std::vector<Segment>& segments, int64_t& mark) {
  if (segments.size() > kMostSegments) {
    return std::unexpected(base::Errorf("a run of show has at most {} segments", kMostSegments));
  }
  std::vector<Segment> out;
  out.reserve(segments.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < segments.size(); ++i) {
    const size_t n = i + 1;
    const Segment& in = segments[i];
    Segment s;
    // The time is not trimmed, so " 18:45" is refused.
    if (!isClockTime(in.Time)) return std::unexpected(base::Errorf("segment {}: give a time like 18:45 (24-hour)", n));
    s.Time = in.Time;
    auto name = line(fmt::format("segment {}'s name", n), in.Name, kMostSegmentName);
    if (!name) return std::unexpected(name.error());
    if (name->empty()) return std::unexpected(base::Errorf("segment {} ({}) needs a name, like Toasts", n, s.Time));
    s.Name = std::move(*name);
    s.Kind = in.Kind.empty() ? "other" : in.Kind;
    if (!listed(SegmentKinds(), s.Kind)) {
      return std::unexpected(base::Errorf("segment {}: {} isn't a kind of segment", n, base::Quote(s.Kind)));
    }
    if (in.Actions.size() > kMostActions) {
      return std::unexpected(base::Errorf("{} does too much (the most is {} things)", s.Name, kMostActions));
    }
    for (const auto& a : in.Actions) {
      auto action = cleanAction(a);
      if (!action) return std::unexpected(prefixed(fmt::format("{} ({}): ", s.Name, s.Time), action.error()));
      s.Actions.push_back(std::move(*action));
    }
    auto who = line(s.Name + ": who's on", in.Who, kMostWho);
    if (!who) return std::unexpected(who.error());
    s.Who = std::move(*who);
    auto cue = line(s.Name + ": the music", in.Cue, kMostCue);
    if (!cue) return std::unexpected(cue.error());
    s.Cue = std::move(*cue);
    auto note = line(s.Name + ": the note", in.Notes, kMostSegmentNote);
    if (!note) return std::unexpected(note.error());
    s.Notes = std::move(*note);
    auto id = line("a segment's id", in.ID, kMostSegmentID);
    if (!id) return std::unexpected(id.error());
    // The first segment to hold an id keeps it. A later one with the same id fails the insert,
    // stays without an id, and gets a new one below, as a blank one does.
    if (!id->empty() && taken.insert(*id).second) s.ID = std::move(*id);
    out.push_back(std::move(s));
  }
  // New ids rise with the list's order, above every number the event ever
  // gave (mark) and past every id held: a removed segment's id never names
  // a new one, so what was done or logged for it stays its own.
  for (const std::string& id : taken) base::RaiseIDMark(mark, "s", id);
  // Needs a pass of its own, since a later segment may hold a higher id. Given s1, s1, none, s4
  // and blank with the mark at 0, the mark first rises to 4, and the three without an id become
  // s5, s6 and s7.
  for (auto& s : out) {
    if (!s.ID.empty()) continue;
    // The set has no transparent comparator, so the view must be made a string to be looked up.
    s.ID = base::NextID("s", mark, [&](std::string_view id) { return taken.contains(std::string(id)); });
    taken.insert(s.ID);
  }
  // "HH:MM" with two digits each sorts correctly as text, and the stable sort keeps segments of
  // equal time in the order given.
  std::stable_sort(out.begin(), out.end(), [](const Segment& a, const Segment& b) { return a.Time < b.Time; });
  return out;
}

}  // namespace tovanel::eventplan
