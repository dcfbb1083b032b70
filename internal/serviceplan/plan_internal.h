#pragma once
// The checks and helpers the package's files share: the one-line rule, the
// checks of roles, timelines, items and actions, the date carried in a
// title, and the date order of services.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {

// A one-line text trimmed; what names it in the messages ("The title").
// Refuses control characters, the tab included, and more than max
// characters; an empty result is no error.
base::Result<std::string> line(std::string_view what, std::string_view s, int max);

base::Result<std::vector<Participant>> cleanRoles(const std::vector<Participant>& roles);
// Positions in its messages count from 1 in the order given, before the
// points are put in order of time.
// The marks: the service's PointsLastID and ItemsLastID, raised by the ids
// held and given.
base::Result<std::vector<Point>> cleanTimeline(const std::vector<Point>& timeline, int64_t& point_mark,
                                               int64_t& item_mark);
// after: the tidied name of the time point the item follows.
base::Result<Item> cleanItem(std::string_view after, const Item& item);
base::Result<Action> cleanAction(const Action& action);

// Ids within one list. claimID takes the id when it is free; an empty or
// taken one comes back empty, to be given one later. nextFreeID raises mark
// over the ids taken and gives the first prefix<n> above it that is not
// taken, takes it and leaves mark there: no number is ever given twice.
std::string claimID(std::string id, std::set<std::string>& taken);
std::string nextFreeID(std::string_view prefix, int64_t& mark, std::set<std::string>& taken);

// The time of the service's first point of kind "start", "" when none.
std::string startOf(const Service& s);
// The title with the date's short form ("Oct 4") made "{date}" at its first
// place; unchanged when the title does not hold it.
std::string titlePattern(std::string_view title, std::string_view date);
// Every "{date}" of the pattern made the date's short form.
std::string fillTitle(std::string_view pattern, std::string_view date);

// A stable order by date, then start time, both as text.
void sortServices(std::vector<Service>& services);

// The first n characters (code points) of s, nothing trimmed.
std::string firstChars(std::string_view s, size_t n);

// Whether the role is one of the music roles a rehearsal keeps ("Worship
// leader", "Pianist", "Fiddle"; not "Keyboard" nor "Cello").
bool musicRole(std::string_view role);
// The rehearsal of the service on that date, unsaved: its music roles (or
// one empty "Music leader"), its songs in "Rehearsal start" without their
// ids, and its Go panel.
Service rehearsalFor(const Service& s, std::string_view date);
// A band show on that date, unsaved: the title (at most 70 characters) and
// ", {date}", or "Show, {date}" for none, filled; the players with a role,
// at most 20; the evening show timeline.
Service showFor(std::string_view title, std::string_view date, const std::vector<Participant>& players);

// A template's name trimmed, or why it can't be one.
base::Result<std::string> profileName(std::string_view name);

// Copies that share nothing with what they were made from. Records here
// hold their lists by value, so a copy is already a deep one; the names
// keep the intent readable where a stored record is handed out.
std::vector<Button> copyPanel(const std::vector<Button>& panel);
cues::Library copyLibrary(const cues::Library& lib);

}  // namespace tovanel::serviceplan
