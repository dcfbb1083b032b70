#pragma once
// The printed run of show: every segment with its time on a 12-hour clock,
// who is on, what happens to the mics and the music, and its note, under
// the event's title, its date written out, the console setup in use and
// who's who. The band file's printer lays it out:
//
//   auto sheet = eventplan::RunSheet("Wedding A", event, setup, settings);
//   auto pdf = band::PrintRunSheet(sheet, {.Paper = "letter"});
//
// Nothing here fails: a time, a date or a name that does not read is
// printed as typed. Pure functions: any thread may call them.

#include <string>
#include <string_view>

#include "internal/band/runsheet.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/sound.h"

namespace tovanel::eventplan {

// The sheet of the event on the setup and settings; setup_name is the
// console setup in use as the caller names it (may be empty).
band::RunSheet RunSheet(std::string_view setup_name, const Event& event, const eventplan::Setup& setup,
                        const eventplan::Settings& settings);

// A date YYYY-MM-DD written out: 2026-10-17 gives "Saturday, October 17,
// 2026"; a text that does not read so comes back as it is.
std::string LongDate(std::string_view date);

}  // namespace tovanel::eventplan
