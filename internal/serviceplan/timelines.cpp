// The three built-in timelines a new plan starts from, and the rehearsal a
// planned service gets: its music people, its songs and its Go panel.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/text.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {
namespace {

constexpr size_t kMostRehearsalTitle = 80;

struct BuiltInPoint {
  const char* id;
  const char* time;
  const char* name;
  const char* kind;
};

// Each built-in point does what its kind does by default, so the actions
// written into it are its kind's defaults: nothing shared between calls.
std::vector<Point> builtInTimeline(std::initializer_list<BuiltInPoint> rows) {
  std::vector<Point> out;
  out.reserve(rows.size());
  for (const BuiltInPoint& r : rows) {
    out.push_back(Point{.ID = r.id, .Time = r.time, .Name = r.name, .Kind = r.kind, .Actions = DefaultActions(r.kind)});
  }
  return out;
}

bool isSong(const Item& it) {
  if (!it.Group.empty()) return true;
  const std::string name = base::ToLowerUnicode(it.Name);
  return name.find("song") != std::string::npos || name.find("hymn") != std::string::npos;
}

}  // namespace

std::vector<Point> DefaultTimeline() {
  return builtInTimeline({
      {"p1", "08:30", "Call time (musicians)", "call"},
      {"p2", "08:45", "Rehearsal start", "rehearsal"},
      {"p3", "09:30", "Rehearsal end", "rehearsal-end"},
      {"p4", "09:45", "Doors / Prelude", "doors"},
      {"p5", "10:00", "Service start", "start"},
      {"p6", "10:35", "Sermon", "sermon"},
      {"p7", "11:15", "Service end", "end"},
      {"p8", "11:30", "Shut down", "shutdown"},
  });
}

std::vector<Point> ShowTimeline() {
  return builtInTimeline({
      {"p1", "17:00", "Call", "call"},
      {"p2", "17:30", "Soundcheck", "rehearsal"},
      {"p3", "19:00", "Doors", "doors"},
      {"p4", "20:00", "Set 1", "start"},
      {"p5", "21:00", "Break", "break"},
      {"p6", "21:20", "Set 2", "start"},
      {"p7", "23:00", "Curfew", "end"},
      {"p8", "23:15", "Load-out", "shutdown"},
  });
}

std::vector<Point> RehearsalTimeline() {
  return builtInTimeline({
      {"p1", "18:30", "Call time (musicians)", "call"},
      {"p2", "18:45", "Rehearsal start", "rehearsal"},
      {"p3", "20:30", "Rehearsal end", "rehearsal-end"},
      {"p4", "20:45", "Shut down", "shutdown"},
  });
}

std::string firstChars(std::string_view s, size_t n) {
  size_t at = 0;
  for (size_t seen = 0; seen < n && at < s.size(); ++seen) at += base::DecodeRune(s.substr(at)).len;
  return std::string(s.substr(0, at));
}

bool musicRole(std::string_view role) {
  static constexpr std::string_view kFragments[] = {"music", "organ", "choir", "pian",    "keys", "guitar", "bass",
                                                    "drum",  "vocal", "sing",  "worship", "band", "violin", "fiddle"};
  const std::string lower = base::ToLowerUnicode(role);
  for (std::string_view f : kFragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  return false;
}

Service rehearsalFor(const Service& s, std::string_view date) {
  Service r;
  r.Kind = "rehearsal";
  r.For = s.ID;
  r.Date = std::string(date);
  const std::string what = s.Title.empty() ? "the service on " + ShortDate(s.Date) : s.Title;
  r.Title = firstChars("Rehearsal for " + what, kMostRehearsalTitle);
  for (const auto& p : s.Roles) {
    if (musicRole(p.Role)) r.Roles.push_back(p);
  }
  if (r.Roles.empty()) r.Roles.push_back(Participant{.Role = "Music leader", .Name = ""});
  r.Timeline = RehearsalTimeline();
  // The songs keep their cue and group: a cue refined in rehearsal is the
  // very cue the service runs.
  std::vector<Item>& songs = r.Timeline[1].Items;
  for (const auto& p : s.Timeline) {
    for (const auto& it : p.Items) {
      if (!isSong(it)) continue;
      Item song = it;
      song.ID.clear();  // saving gives it one of the rehearsal's own
      songs.push_back(std::move(song));
    }
  }
  r.Panel = copyPanel(s.Panel);
  return r;
}

}  // namespace tovanel::serviceplan
