// The run of show's content for the printer.

#include "internal/eventplan/print.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/base/unicode.h"
#include "internal/eventplan/sound_internal.h"

namespace tovanel::eventplan {
namespace {

// Puts the separator only between items; an empty list gives an empty text, which leaves its cell
// blank.
std::string printJoin(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Collects the people, the mic lines and the music lines in the order of the segment's actions,
// then joins each list into one cell. A kind of action not named here, such as "lights", prints
// nothing.
band::RunRow printRow(const Segment& seg, const Event& event, const eventplan::Setup& setup,
                      const eventplan::Settings& settings) {
  band::RunRow row{.Time = Twelve(seg.Time), .Segment = seg.Name, .Notes = seg.Notes};
  std::vector<std::string> who, mics, music;
  for (const std::string& name : splitNames(seg.Who)) who.push_back(person(name, event));
  // Added before the actions are read, so the cue stands above the "Down" or "Up" line.
  if (!seg.Cue.empty()) music.push_back(seg.Cue);
  for (const Action& a : seg.Actions) {
    if (a.Kind == "mics-open") {
      std::vector<std::string> list;
      for (const std::string& name : splitNames(a.Target)) {
        auto found = setup.People(name).first;
        for (const Input& in : found) list.push_back(fmt::format("{} (ch {})", in.Label(), in.Channel));
        // A name the setup does not know is still printed, as "Best man's mic", so the sheet shows
        // what was planned.
        if (found.empty()) list.push_back(name + "'s mic");
        // The people whose mics open stand in for who is on only when the segment names nobody.
        // With "Aunt May" written in and the reader's mic opened, the cell says just "Aunt May".
        if (seg.Who.empty()) who.push_back(person(name, event));
      }
      mics.push_back("Open: " + printJoin(list, ", "));
    } else if (a.Kind == "mics-close") {
      mics.push_back(a.Target.empty() ? "Close every mic" : "Close: " + printJoin(splitNames(a.Target), ", "));
    } else if (a.Kind == "mute-all") {
      mics.emplace_back("Mute every mic");
    } else if (a.Kind == "automix-on") {
      mics.emplace_back("Panel auto-mix on");
    } else if (a.Kind == "automix-off") {
      mics.emplace_back("Panel auto-mix off");
    } else if (a.Kind == "music-down") {
      // The setting is a negative level, so the sign is turned for print: -12 gives "Down 12 dB".
      music.push_back(fmt::format("Down {:.0f} dB", -settings.DuckDB));
    } else if (a.Kind == "music-up") {
      music.emplace_back("Up");
    }
  }
  std::vector<std::string> once;
  for (std::string& w : who) {
    // Compares the texts after person has resolved them, so "Host, host" becomes one "Lou Park
    // (host)". The first of each stays in its place.
    if (std::find(once.begin(), once.end(), w) == once.end()) once.push_back(std::move(w));
  }
  row.Who = printJoin(once, ", ");
  row.Mics = printJoin(mics, "\n");
  row.Music = printJoin(music, "\n");
  return row;
}

}  // namespace

// The first role that matches without regard to letter case wins. A role nobody fills is printed
// as the event spells it, so "officiant" gives "Officiant", and a name that is no role comes back
// as typed.
std::string person(std::string_view name, const Event& event) {
  for (const Role& r : event.Roles) {
    if (!base::EqualFoldUnicode(r.Role, name)) continue;
    if (r.Name.empty()) return r.Role;
    return r.Name + " (" + base::ToLowerUnicode(r.Role) + ")";
  }
  return std::string(name);
}

// A date that cannot exist, such as 2026-02-30, fails to parse and is printed as typed.
std::string LongDate(std::string_view date) {
  auto t = base::Parse(base::kDateOnly, date);
  return t ? t->Format("Monday, January 2, 2006") : std::string(date);
}

band::RunSheet RunSheet(std::string_view setup_name, const Event& event, const eventplan::Setup& setup,
                        const eventplan::Settings& settings) {
  band::RunSheet sheet{.Title = event.Title.empty() ? "Run of show" : event.Title,
                       .Date = LongDate(event.Date),
                       .Setup = std::string(setup_name),
                       .Notes = event.Notes};
  // Roles without a name are kept, so the sheet shows that they are still open.
  for (const Role& r : event.Roles) sheet.Roles.push_back({.Role = r.Role, .Name = r.Name});
  for (const Segment& seg : event.Segments) sheet.Rows.push_back(printRow(seg, event, setup, settings));
  return sheet;
}

}  // namespace tovanel::eventplan
