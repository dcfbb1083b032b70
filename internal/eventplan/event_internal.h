#pragma once
// What the package's files share: the one-line check, the checks of roles,
// segments and actions, the event order, the title filling and the checks
// and ids of own templates.

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/eventplan/eventplan.h"

namespace tovanel::eventplan {

// A one-line text trimmed; label names it in the messages ("The title").
// Refuses control characters, the tab included, and more than max
// characters; an empty result is no error.
base::Result<std::string> line(std::string_view label, std::string_view s, int max);

base::Result<std::vector<Role>> cleanRoles(const std::vector<Role>& roles);
// Positions in its messages count from 1 in the order given, before the
// segments are put in order of time.
// mark: the event's SegmentsLastID, raised over the ids kept and by each
// new one.
base::Result<std::vector<Segment>> cleanSegments(const std::vector<Segment>& segments, int64_t& mark);
base::Result<Action> cleanAction(const Action& action);

// A stable order by date, then start time, both as text.
void sortEvents(std::vector<Event>& events);

// Every "{date}" of the title made the date's short form.
std::string fillTitle(std::string_view title, std::string_view date);

// An own template's name, trimmed and checked.
base::Result<std::string> templateName(std::string_view name);
// The part of an own template's id that comes from its name: lower-case
// a-z and 0-9 with one hyphen for each run of anything else, at most 40
// characters; "template" when nothing is left.
std::string slug(std::string_view name);
// What an own template made from these segments covers: "No segments yet",
// "1 segment at 4:00 PM", "15 segments from 3:30 PM".
std::string coverLine(const std::vector<Segment>& segments);

}  // namespace tovanel::eventplan
