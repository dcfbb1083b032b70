// The checks a service passes before it is stored. Each tidies as it goes
// and stops at the first problem, one sentence naming the field and, in a
// list, its place counted from 1 in the order the request gave.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/ids.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/cues/cue.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {
namespace {

constexpr int kMostFor = 40;
constexpr int kMostTitle = 80;
constexpr int kMostSermon = 120;
constexpr int kMostServiceNotes = 2000;
constexpr int kMostRole = 40;
constexpr int kMostPerson = 60;
constexpr int kMostPointName = 60;
// One limit for a point's ID and Cue and for an item's ID, Cue, Group and Run.
constexpr int kMostID = 20;
constexpr int kMostItemName = 60;
constexpr int kMostItemNotes = 500;
constexpr double kSlowestBPM = 30;
constexpr double kFastestBPM = 300;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HH:MM" on 24 hours, two digits each, nothing around it.
bool validTime(std::string_view s) {
  // The fixed width matters beyond this check: with two digits each, times order rightly as plain
  // text, which both sorts below rely on ("09:30" before "10:00").
  if (s.size() != 5 || s[2] != ':') return false;
  if (!isDigit(s[0]) || !isDigit(s[1]) || !isDigit(s[3]) || !isDigit(s[4])) return false;
  const int hour = (s[0] - '0') * 10 + (s[1] - '0');
  return hour <= 23 && s[3] <= '5';
}

bool isKnown(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

// Every id in taken is offered to the mark before a new one is drawn, so ids that came with the
// request count as well as those given earlier. Both mark and taken belong to the caller and are
// updated; the new id goes into taken, so the next call can't give it again.
std::string nextFreeID(std::string_view prefix, int64_t& mark, std::set<std::string>& taken) {
  for (const std::string& id : taken) base::RaiseIDMark(mark, prefix, id);
  std::string id = base::NextID(prefix, mark, [&](std::string_view x) { return taken.contains(std::string(x)); });
  taken.insert(id);
  return id;
}

// The first holder keeps an id. An empty or repeated one comes back as "", which cleanTimeline
// reads as "give a new one": of two points that both say p1, the second ends up with a fresh id.
std::string claimID(std::string id, std::set<std::string>& taken) {
  if (id.empty() || taken.contains(id)) return "";
  taken.insert(id);
  return id;
}

base::Result<std::string> line(std::string_view what, std::string_view s, int max) { return cues::Line(what, s, max); }

bool ValidDate(std::string_view s) {
  // The shape is tested here, and base::ParseDate then decides whether the digits name a day.
  // Four, two and two digits also let sortServices compare dates as text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isDigit(s[i])) return false;
  }
  return base::ParseDate(s).has_value();
}

std::string ShortDate(std::string_view date) {
  // Text that doesn't parse comes back unchanged, so an empty date gives an empty short date.
  auto t = base::Parse(base::kDateOnly, date);
  if (!t) return std::string(date);
  return t->Format("Jan 2");
}

std::string titlePattern(std::string_view title, std::string_view date) {
  const std::string short_date = ShortDate(date);
  // An empty short date would be found at position 0 and put "{date}" in front of the title, so it
  // is ruled out first. Only the first occurrence is replaced: with a short date of "Oct 4",
  // "Worship Oct 4" becomes "Worship {date}".
  const size_t at = short_date.empty() ? std::string_view::npos : title.find(short_date);
  if (at == std::string_view::npos) return std::string(title);
  std::string out(title);
  out.replace(at, short_date.size(), "{date}");
  return out;
}

std::string fillTitle(std::string_view pattern, std::string_view date) {
  constexpr std::string_view kPlaceholder = "{date}";
  if (pattern.find(kPlaceholder) == std::string_view::npos) return std::string(pattern);
  const std::string short_date = ShortDate(date);
  std::string out;
  size_t from = 0;
  // The search goes on behind each placeholder in the pattern and never looks at the text put in,
  // so the loop ends whatever the date holds. Unlike titlePattern, this replaces every occurrence.
  for (size_t at = pattern.find(kPlaceholder); at != std::string_view::npos; at = pattern.find(kPlaceholder, from)) {
    out.append(pattern.substr(from, at - from));
    out.append(short_date);
    from = at + kPlaceholder.size();
  }
  out.append(pattern.substr(from));
  return out;
}

// Takes the first point of kind "start" in timeline order. Without one the empty text sorts ahead
// of every time, so such a service comes first on its day.
std::string startOf(const Service& s) {
  for (const auto& p : s.Timeline) {
    if (p.Kind == "start") return p.Time;
  }
  return "";
}

void sortServices(std::vector<Service>& services) {
  // Stable, so services with the same date and start keep the order they had.
  std::stable_sort(services.begin(), services.end(), [](const Service& a, const Service& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    return startOf(a) < startOf(b);
  });
}

void Service::TrimIDMarks() {
  // Items sit inside their points but share one mark over the whole service, so their ids are
  // gathered into one list first. Trimming point by point would show the mark only some of the ids
  // in use.
  std::vector<std::string> items;
  for (const serviceplan::Point& p : Timeline) {
    for (const serviceplan::Item& it : p.Items) items.push_back(it.ID);
  }
  const auto id = [](const auto& e) -> const std::string& { return e.ID; };
  base::TrimIDMark(PointsLastID, "p", Timeline, id);
  base::TrimIDMark(ItemsLastID, "i", items, [](const std::string& s) -> const std::string& { return s; });
  base::TrimIDMark(ButtonsLastID, "b", Panel, id);
}

// Points, items and buttons count separately, each kind with its own prefix and mark.
void Service::RaiseIDMarks() {
  for (const serviceplan::Point& p : Timeline) {
    base::RaiseIDMark(PointsLastID, "p", p.ID);
    for (const serviceplan::Item& it : p.Items) base::RaiseIDMark(ItemsLastID, "i", it.ID);
  }
  for (const serviceplan::Button& b : Panel) base::RaiseIDMark(ButtonsLastID, "b", b.ID);
}

// Each field is written back as soon as it passes. After an error the earlier fields are already
// tidied, the id marks may have moved and the later fields are as they came, so a caller that
// needs the old contents has to keep a copy.
base::Error Service::clean() {
  if (!ValidDate(Date)) return base::NewError("give the service a date, like 2026-10-04");
  if (!Kind.empty() && Kind != "rehearsal") return base::Errorf("{} isn't a kind of service", base::Quote(Kind));
  auto for_ = line("the service it's for", For, kMostFor);
  if (!for_) return for_.error();
  For = std::move(*for_);
  auto title = line("The title", Title, kMostTitle);
  if (!title) return title.error();
  Title = std::move(*title);
  auto sermon = line("The sermon title", Sermon, kMostSermon);
  if (!sermon) return sermon.error();
  Sermon = std::move(*sermon);
  auto notes = cues::Notes("the notes", Notes, kMostServiceNotes);
  if (!notes) return notes.error();
  Notes = std::move(*notes);
  auto roles = cleanRoles(Roles);
  if (!roles) return roles.error();
  Roles = std::move(*roles);
  auto timeline = cleanTimeline(Timeline, PointsLastID, ItemsLastID);
  if (!timeline) return timeline.error();
  Timeline = std::move(*timeline);
  auto panel = CleanPanel(Panel, ButtonsLastID);
  if (!panel) return panel.error();
  Panel = std::move(*panel);
  return {};
}

base::Result<std::vector<Participant>> cleanRoles(const std::vector<Participant>& roles) {
  if (roles.size() > kMostRoles) return std::unexpected(base::Errorf("a service has at most {} roles", kMostRoles));
  std::vector<Participant> out;
  out.reserve(roles.size());
  for (size_t i = 0; i < roles.size(); ++i) {
    const size_t n = i + 1;
    auto role = line(fmt::format("role {}", n), roles[i].Role, kMostRole);
    if (!role) return std::unexpected(role.error());
    // Tested on the tidied text and not on the raw input. The person's name has no such test, so a
    // role may stand without anyone in it.
    if (role->empty()) return std::unexpected(base::Errorf("role {} needs a name, such as Reader", n));
    // The role's own text labels this error, so role must not be moved from before the push_back
    // below.
    auto name = line(*role + "'s name", roles[i].Name, kMostPerson);
    if (!name) return std::unexpected(name.error());
    out.push_back(Participant{.Role = std::move(*role), .Name = std::move(*name)});
  }
  return out;
}

base::Result<Item> cleanItem(std::string_view after, const Item& item) {
  // Starts from a full copy, so fields not handled here carry over unchanged. The after text is
  // the name of the time point the cue follows; it places the error while the cue has no accepted
  // name of its own.
  Item out = item;
  auto name = line("a cue's name", item.Name, kMostItemName);
  if (!name) return std::unexpected(base::WrapMessage(fmt::format("after {}: {}", after, name.error().Message()), name.error()));
  if (name->empty()) return std::unexpected(base::Errorf("after {}: each cue needs a name", after));
  out.Name = std::move(*name);
  auto notes = cues::Notes(out.Name + "'s notes", item.Notes, kMostItemNotes);
  if (!notes) return std::unexpected(notes.error());
  out.Notes = std::move(*notes);
  // Zero means no tempo and skips both the range and the rounding.
  if (out.BPM != 0) {
    // Written this way round so that NaN, which no comparison holds, fails.
    if (!(out.BPM >= kSlowestBPM && out.BPM <= kFastestBPM)) {
      return std::unexpected(base::Errorf("{}'s tempo is from 30 to 300 BPM", out.Name));
    }
    // Keeps one decimal: 120.25 becomes 1202.5, then 1203, then 120.3. Both limits are whole
    // numbers, so rounding can't carry a tempo out of the range just checked.
    out.BPM = std::round(out.BPM * 10) / 10;  // halves away from zero
  }
  const std::string id_label = out.Name + "'s id";
  // The same rule and label serve all four fields. Whether Cue, Group or Run refers to something
  // that exists is not looked at here.
  for (std::string* field : {&out.ID, &out.Cue, &out.Group, &out.Run}) {
    auto v = line(id_label, *field, kMostID);
    if (!v) return std::unexpected(v.error());
    *field = std::move(*v);
  }
  return out;
}

// Works in three steps whose order matters: tidy every point and claim the ids that came in, then
// fill the empty ids, then sort by time. Filling ids during the first step could give an early
// point an id that a later one brought along, and the later one would lose it. Sorting last keeps
// the places named in errors, and the rise of new ids, in the order of the request.
base::Result<std::vector<Point>> cleanTimeline(const std::vector<Point>& timeline, int64_t& point_mark,
                                               int64_t& item_mark) {
  if (timeline.size() > kMostPoints) {
    return std::unexpected(base::Errorf("a timeline has at most {} time points", kMostPoints));
  }
  std::vector<Point> out;
  out.reserve(timeline.size());
  // These sets span the whole timeline, so an item id repeated under another point counts as a
  // duplicate too.
  std::set<std::string> point_ids, item_ids;
  size_t items = 0;
  for (size_t i = 0; i < timeline.size(); ++i) {
    const size_t n = i + 1;
    const Point& in = timeline[i];
    Point p;
    if (!validTime(in.Time)) return std::unexpected(base::Errorf("time point {}: give a time like 10:00 (24-hour)", n));
    p.Time = in.Time;
    auto name = line(fmt::format("time point {}'s name", n), in.Name, kMostPointName);
    if (!name) return std::unexpected(name.error());
    if (name->empty()) return std::unexpected(base::Errorf("time point {} ({}) needs a name", n, p.Time));
    p.Name = std::move(*name);
    // Filled in before the check, so an empty kind is accepted and stored as "other".
    p.Kind = in.Kind.empty() ? "other" : in.Kind;
    if (!isKnown(PointKinds(), p.Kind)) {
      return std::unexpected(base::Errorf("time point {}: {} isn't a kind of time point", n, base::Quote(p.Kind)));
    }
    if (in.Actions.size() > kMostActions) {
      return std::unexpected(base::Errorf("time point {} has too many actions (the most is {})", n, kMostActions));
    }
    for (const auto& a : in.Actions) {
      auto action = cleanAction(a);
      if (!action) {
        return std::unexpected(base::WrapMessage(
            fmt::format("time point {} ({}): {}", n, p.Name, action.error().Message()), action.error()));
      }
      p.Actions.push_back(std::move(*action));
    }
    auto cue = line(fmt::format("time point {}'s cue", n), in.Cue, kMostID);
    if (!cue) return std::unexpected(cue.error());
    p.Cue = std::move(*cue);
    if (in.Items.size() > kMostPointItems) {
      return std::unexpected(
          base::Errorf("{} has too many cues after it (the most is {})", p.Name, kMostPointItems));
    }
    // A running total over all points so far, tested before this point's items are tidied, so an
    // oversized request stops early.
    items += in.Items.size();
    if (items > kMostItems) {
      return std::unexpected(base::Errorf("a service has at most {} cues between its time points", kMostItems));
    }
    for (const auto& it : in.Items) {
      auto item = cleanItem(p.Name, it);
      if (!item) return std::unexpected(item.error());
      item->ID = claimID(std::move(item->ID), item_ids);
      p.Items.push_back(std::move(*item));
    }
    auto id = line("a time point's id", in.ID, kMostID);
    if (!id) return std::unexpected(id.error());
    p.ID = claimID(std::move(*id), point_ids);
    out.push_back(std::move(p));
  }
  // Ids given here rise with the order of the points, above every number
  // the service ever gave (the marks), so a removed one's never comes back.
  for (auto& p : out) {
    if (p.ID.empty()) p.ID = nextFreeID("p", point_mark, point_ids);
  }
  // Items draw from their own prefix, mark and set, numbered through the points in request order.
  for (auto& p : out) {
    for (auto& it : p.Items) {
      if (it.ID.empty()) it.ID = nextFreeID("i", item_mark, item_ids);
    }
  }
  // Times compare as text because validTime fixed their width. Points at the same time keep the
  // order of the request. Two points sent as 11:00 and 10:00 without ids swap places here, but the
  // 11:00 one was given its id first.
  std::stable_sort(out.begin(), out.end(), [](const Point& a, const Point& b) { return a.Time < b.Time; });
  return out;
}

}  // namespace tovanel::serviceplan
