#pragma once
// The events store: the events, the progress of the event day (done
// segments, cue logs, the live sound's settings and state), the user's own
// templates and the mic check's setup swaps, kept together in events.json
// beside the journal of the engine core it serves.
//
//   eventplan::Store events;
//   events.File = data_dir + "/events.json";
//   auto [saved, err] = events.New("2026-10-17", "wedding");  // id 2026-10-17, rev 1
//   saved.Title = "The Miller wedding";
//   auto [now, err2] = events.Save(saved);                    // rev 2
//   if (base::Is(err2, eventplan::ErrChanged)) ...            // now is the stored event
//   auto [live, err3] = events.UpdateLive([](eventplan::Live& l) { l.Ducked.clear(); });
//
// One lock (mu_) guards everything the file holds and is held for each
// whole operation, the write of the file included; an event or a name is
// checked before it is taken. A change function handed to UpdateLive runs
// under it and must not call the store. Every record that leaves the store
// is a copy.
//
// The file is read on first use and again whenever another version of it
// was put in its place since the store last read or wrote it (a restored
// setup bundle), so a change never writes older records over restored ones.
// A file that does not decode is never written over: every operation fails
// with its path and the reason until it is mended. Each change writes the
// whole file anew through "events.json.tmp" (mode 0640); a change whose
// write fails stays in memory and reaches the file with the next good write.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/folderwatch.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cues/log.h"
#include "internal/eventplan/eventplan.h"

namespace tovanel::eventplan {

inline constexpr size_t kMostEvents = 100;
inline constexpr size_t kMostTemplates = 50;
inline constexpr size_t kMostSwaps = 20;

// The event to run on a day and the ids of its segments done so far, in the
// order they were done.
struct DayEvent {
  eventplan::Event Event{};
  std::vector<std::string> Done{};
};

// An event's cue log as a report, with the event's date ("" when no event
// has the id).
struct EventLog {
  cues::Report Report{};
  std::string Date{};
};

// When an event is planned: from its first segment's time on its date to
// its last segment's time, End zero when the last starts no later than the
// first.
struct EventTimes {
  base::Time Start{};
  base::Time End{};
  std::string Title{};
};

// The band file saved with an own template: its name and its YAML text, both
// empty when none was saved.
struct SavedSetup {
  std::string Name{};
  std::string YAML{};
};

class Store {
 public:
  std::string File;              // path of events.json
  base::Clock* clock = nullptr;  // the system clock when null

  // The time now by the store's clock.
  base::Time Clock();

  // ---- Events ----

  // Stores a new event (no id: the id comes from its date, rev 1) or
  // replaces the stored one of that id when rev is the stored one. Answers
  // the event as stored; with ErrChanged the stored event unchanged; with
  // ErrNoEvent nothing; with a write error the change is kept. Only the
  // latest kMostEvents events are kept: a new one earlier than all of those
  // is refused.
  std::pair<Event, base::Error> Save(Event e) EXCLUDES(mu_);
  // A copy of the event with that id; ErrNoEvent when there is none.
  base::Result<Event> Get(std::string_view id) EXCLUDES(mu_);
  // Removes the event and its done list; its cue log stays until another
  // event takes the id. ErrNoEvent when there is none.
  base::Error Delete(std::string_view id) EXCLUDES(mu_);

  // Everything the events pages show.
  base::Result<eventplan::View> View() EXCLUDES(mu_);
  // Starts an event on a date from a template (an own one before a built-in
  // one of the same id) and stores it, under the name given when there is
  // one (the template's title otherwise).
  std::pair<Event, base::Error> New(std::string_view date, std::string_view template_id,
                                    std::string_view name = {}) EXCLUDES(mu_);

  // ---- The event day ----

  // The event of that date to run: the first in event order with segments
  // not all done, else the last of the date; none when the date has none.
  base::Result<std::optional<DayEvent>> Today(std::string_view date) EXCLUDES(mu_);
  // Every event of that date with its done list, in event order.
  base::Result<std::vector<DayEvent>> Day(std::string_view date) EXCLUDES(mu_);
  // The events whose first segment, read in from's zone on the event's
  // date, lies at or after from and before to, in event order. None, also
  // when the file can't be read.
  std::vector<EventTimes> Planned(base::Time from, base::Time to) EXCLUDES(mu_);
  // Marks the segment done and, when the event has that segment, adds a
  // line to its cue log. ErrDoneAlready the second time.
  base::Error MarkDone(std::string_view event_id, std::string_view segment_id) EXCLUDES(mu_);
  // MarkDone in memory alone, for a GO that sends the console its writes
  // before anything goes to disk: the next write keeps the mark (an
  // UpdateLive after the console took the change), UnmarkDone takes it
  // back. A file restored in between forgets it.
  base::Error ClaimDone(std::string_view event_id, std::string_view segment_id) EXCLUDES(mu_);
  // ClaimDone's mark alone, for a GO that sends its writes before it
  // builds anything it doesn't send: Claimed adds the cue log line once
  // they went, Unclaim takes the mark back when they failed.
  // ErrDoneAlready the second time. quiet, when not 0, is the mark of the
  // caller's own Version a moment before: the claim doesn't look at the
  // file again unless anything read, wrote or looked at the store since.
  base::Error Claim(std::string_view event_id, std::string_view segment_id, uint64_t quiet = 0) EXCLUDES(mu_);
  // The cue log line of a Claim, as ClaimDone adds it, with the GO's
  // journal entry (0 when it wrote nothing); in memory alone.
  base::Error Claimed(std::string_view event_id, std::string_view segment_id, int64_t entry) EXCLUDES(mu_);
  // Takes back a Claim whose console change failed: the segment leaves the
  // done list and the cue log stays as it is.
  base::Error Unclaim(std::string_view event_id, std::string_view segment_id) EXCLUDES(mu_);
  // Takes back a MarkDone whose console change failed: the segment leaves
  // the done list and its newest cue log line goes with it, so the prompt
  // asks again. Nothing happens when the segment isn't done.
  base::Error UnmarkDone(std::string_view event_id, std::string_view segment_id) EXCLUDES(mu_);
  // Writes a GO's journal entry on the segment's newest cue log line, in
  // memory alone as ClaimDone: the write that stores the GO's live state
  // keeps it. What recovers a GO cut off between its writes and that
  // write looks for entries newer than the ones named here.
  base::Error Entered(std::string_view event_id, std::string_view segment_id, int64_t entry) EXCLUDES(mu_);
  // The newest journal entry any cue log line names; 0 for none.
  base::Result<int64_t> NewestEntry() EXCLUDES(mu_);
  // When the file was last written or put in place, as the disk keeps it;
  // the zero time without a file. A GO's entry made later than this is
  // one whose record never reached the file.
  base::Result<base::Time> WrittenAt() EXCLUDES(mu_);
  // The report of the event's cue log, its planned times read on the
  // event's date in the zone of the store's clock.
  base::Result<EventLog> Log(std::string_view event_id) EXCLUDES(mu_);
  // Forgets the event's done list and cue log.
  base::Error ResetDone(std::string_view event_id) EXCLUDES(mu_);
  // The settings in force: -12 dB and talk-over on until saved.
  base::Result<eventplan::Settings> Settings() EXCLUDES(mu_);
  // Stores the settings; the duck must be from -30 to -3 dB.
  std::pair<eventplan::Settings, base::Error> SetSettings(eventplan::Settings s) EXCLUDES(mu_);
  // The settings in force with the ones given changed; one not given
  // (nullopt) stays as it is. Checked as SetSettings checks them.
  std::pair<eventplan::Settings, base::Error> ChangeSettings(std::optional<double> duck_db,
                                                             std::optional<bool> talk_over) EXCLUDES(mu_);
  // A copy of the live state.
  base::Result<eventplan::Live> Live() EXCLUDES(mu_);
  // A number that moves with every change of what the store holds: made
  // here (written or refused by the disk), in memory alone (ClaimDone), or
  // the file read anew (restored, mended, first read). A plan made from
  // the store's records still stands while it answers the same; the
  // file's error when it can't be read. quiet, when given, gets the mark
  // of this look when it found the file as the store had it (0
  // otherwise), for a Claim right after.
  base::Result<uint64_t> Version(uint64_t* quiet = nullptr) EXCLUDES(mu_);
  // Runs change on a copy of the live state, under the store's lock, and
  // stores the result: the state after the change, with the write's error.
  std::pair<eventplan::Live, base::Error> UpdateLive(const std::function<void(eventplan::Live&)>& change) EXCLUDES(mu_);

  // ---- Own templates ----

  // The own template with that id, else the built-in one; none when
  // neither has it.
  base::Result<std::optional<eventplan::Template>> Template(std::string_view id) EXCLUDES(mu_);
  // The band file saved with an own template; ErrNoTemplate when no own
  // template has the id.
  base::Result<SavedSetup> TemplateSetup(std::string_view id) EXCLUDES(mu_);
  // Keeps the stored event's run of show as an own template under the name,
  // with the band file when its YAML is not empty. A name taken (letter
  // case aside) gives ErrTemplateExists with that template, unless replace
  // is on: then the save takes its place and its id.
  std::pair<eventplan::Template, base::Error> SaveTemplate(std::string_view event_id, std::string_view name,
                                                           bool replace, std::string_view setup_name,
                                                           std::string_view setup_yaml) EXCLUDES(mu_);
  // Gives an own template another name (and title, when the title was the
  // old name); ErrTemplateExists when another has that name.
  std::pair<eventplan::Template, base::Error> RenameTemplate(std::string_view id, std::string_view name) EXCLUDES(mu_);
  base::Error DeleteTemplate(std::string_view id) EXCLUDES(mu_);

  // ---- Setup swaps ----

  // Records the swap with the next id and the time now; the last kMostSwaps
  // are kept.
  std::pair<eventplan::Swap, base::Error> AddSwap(eventplan::Swap s) EXCLUDES(mu_);
  // The newest swap of that band file not undone yet.
  base::Result<std::optional<eventplan::Swap>> LastSwap(std::string_view file) EXCLUDES(mu_);
  base::Result<std::optional<eventplan::Swap>> GetSwap(std::string_view id) EXCLUDES(mu_);
  // Marks the swap undone; "there's no such swap" when none has the id.
  base::Error SwapUndone(std::string_view id) EXCLUDES(mu_);

 private:
  // events.json's top-level object, in its key order.
  struct Doc {
    std::vector<Event> Events{};
    std::map<std::string, std::vector<std::string>> Done{};
    std::optional<eventplan::Settings> Settings{};
    eventplan::Live Live{};
    std::vector<OwnTemplate> Templates{};
    std::vector<eventplan::Swap> Swaps{};
    std::map<std::string, std::vector<cues::LogEntry>> Logs{};

    static constexpr auto Fields() {
      constexpr auto o = base::kOmitEmpty;
      return base::Fields(base::Field("events", &Doc::Events, ""), base::Field("done", &Doc::Done, ""),
                          base::Field("settings", &Doc::Settings, o, ""), base::Field("live", &Doc::Live, ""),
                          base::Field("templates", &Doc::Templates, o, ""), base::Field("swaps", &Doc::Swaps, o, ""),
                          base::Field("logs", &Doc::Logs, o, ""));
    }
  };

  // Brings the records up to the file; quiet as Claim takes it.
  base::Error load(uint64_t quiet = 0) REQUIRES(mu_);
  base::Error markDone(std::string_view event_id, std::string_view segment_id) REQUIRES(mu_);
  // The segment added to the event's done list; ErrDoneAlready when it is
  // there.
  base::Error claim(std::string_view event_id, std::string_view segment_id) REQUIRES(mu_);
  // The segment's line added to the event's cue log, when the event has
  // that segment.
  void logLine(std::string_view event_id, std::string_view segment_id, int64_t entry) REQUIRES(mu_);
  // The segment taken off the event's done list, and with line its newest
  // prompt line off its cue log; whether it was done.
  bool unmark(std::string_view event_id, std::string_view segment_id, bool line) REQUIRES(mu_);
  // Every event of the date with its done list, in event order: what Day
  // answers and Today chooses from.
  std::vector<DayEvent> day(std::string_view date) REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  base::Time now() { return Clock().UTC().Truncate(std::chrono::seconds(1)); }
  // The place of the event with exactly that id, or none.
  std::optional<size_t> find(std::string_view id) REQUIRES(mu_);
  std::string newID(std::string_view date) REQUIRES(mu_);
  std::optional<size_t> findTemplate(std::string_view id) REQUIRES(mu_);
  std::optional<size_t> templateNamed(std::string_view name) REQUIRES(mu_);

  // A big part of the file as last written: its text ("\n  \"logs\": ...")
  // and the records it was made from. A write encodes a part again only
  // when its records changed, so a live action does not encode every
  // event, cue log and band file anew.
  template <class T>
  struct Written {
    std::optional<T> from;
    std::string text;
  };

  base::Mutex mu_;
  Doc data_ GUARDED_BY(mu_);
  Written<std::vector<Event>> events_text_ GUARDED_BY(mu_);
  Written<std::vector<OwnTemplate>> templates_text_ GUARDED_BY(mu_);
  Written<std::map<std::string, std::vector<cues::LogEntry>>> logs_text_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  uint64_t version_ GUARDED_BY(mu_) = 0;
  base::FileVersion seen_ GUARDED_BY(mu_);
  // A GO's read asks the folder's notes whether the file changed, not its stamp.
  base::FolderWatch watch_ GUARDED_BY(mu_);
  // The mark of the last look Version made for a caller that found the
  // file as it was, 0 once anything read, wrote or looked since: a held
  // GO checks the version and claims its segment a microsecond apart, and
  // one read of the folder's notes answers both.
  uint64_t quiet_ GUARDED_BY(mu_) = 0;
  uint64_t looks_ GUARDED_BY(mu_) = 0;
};

// Why the event of at's date (Store::Today) holds the show live: a segment
// of it started and not all, its title in double quotes and " is running";
// "" otherwise, also when a look-up fails.
std::string RunningAt(Store& events, base::Time at);

}  // namespace tovanel::eventplan
