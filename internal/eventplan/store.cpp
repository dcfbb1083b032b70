// The events store's file, its events, the list the pages show and the
// event day.

#include "internal/eventplan/store.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/ids.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"
#include "internal/cues/log.h"
#include "internal/eventplan/event_internal.h"

namespace tovanel::eventplan {
namespace {

bool holds(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

base::Time Store::Clock() { return base::ClockOr(clock).Now(); }

base::Error Store::load(uint64_t quiet) {
  const bool looked = quiet != 0 && quiet == quiet_ && read_;
  quiet_ = 0;
  if (looked) return {};
  // A read that took the file again (or failed, and will) may hold
  // anything: a plan made from the copy before is stale.
  const bool had = read_;
  const base::FileVersion saw = seen_;
  base::Error failed = base::LoadStore(
      File, read_, seen_, data_,
      [&](const std::string& bytes, Doc& doc) {
        base::Error err = base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) { base::FromJSON(j, doc); });
        return err ? base::WrapMessage(fmt::format("{}: {}", File, err.Message()), err) : err;
      },
      &watch_);
  if (failed || !had || !(seen_ == saw)) ++version_;
  return failed;
}

base::Result<uint64_t> Store::Version(uint64_t* quiet) {
  if (quiet) *quiet = 0;
  base::MutexLock lock(mu_);
  const uint64_t before = version_;
  if (base::Error err = load()) return std::unexpected(err);
  // A look that read the file again, or failed to, moved the version.
  if (quiet && version_ == before) *quiet = quiet_ = ++looks_;
  return version_;
}

namespace {

// One part of the file as it stands in the whole: the writer gives
// "{\n  \"key\": value\n}", of which "\n  \"key\": value" is the part; ""
// when the part is left out.
template <class D, class F>
base::Result<std::string> encodePart(const D& doc, const F& field) {
  base::JSONWriter w("  ");
  base::WriteJSONWith(w, doc, base::Fields(field));
  auto text = w.Take();
  if (!text || text->size() <= 2) return text ? std::string() : text;
  text->erase(0, 1);
  text->resize(text->size() - 2);
  return text;
}

template <class T, class D, class F>
base::Error encodeUnlessSame(std::optional<T>& from, std::string& text, const T& now, const D& doc, const F& field) {
  if (from && *from == now) return {};
  auto part = encodePart(doc, field);
  if (!part) return part.error();
  text = std::move(*part);
  from = now;
  return {};
}

}  // namespace

base::Error Store::save() {
  // Every change of what the file holds ends here, written or not.
  ++version_;
  // The file is the writer's text of the whole document, made of its parts
  // in key order: the three big ones are kept from the last write while
  // they stay the same.
  constexpr auto o = base::kOmitEmpty;
  if (base::Error err = encodeUnlessSame(events_text_.from, events_text_.text, data_.Events, data_,
                                         base::Field("events", &Doc::Events, ""))) {
    return err;
  }
  if (base::Error err = encodeUnlessSame(templates_text_.from, templates_text_.text, data_.Templates, data_,
                                         base::Field("templates", &Doc::Templates, o, ""))) {
    return err;
  }
  if (base::Error err = encodeUnlessSame(logs_text_.from, logs_text_.text, data_.Logs, data_,
                                         base::Field("logs", &Doc::Logs, o, ""))) {
    return err;
  }
  auto done = encodePart(data_, base::Field("done", &Doc::Done, ""));
  auto settings = encodePart(data_, base::Field("settings", &Doc::Settings, o, ""));
  auto live = encodePart(data_, base::Field("live", &Doc::Live, ""));
  auto swaps = encodePart(data_, base::Field("swaps", &Doc::Swaps, o, ""));
  for (const auto* part : {&done, &settings, &live, &swaps}) {
    if (!*part) return part->error();
  }
  const std::string_view parts[] = {events_text_.text,    *done,  *settings,      *live,
                                    templates_text_.text, *swaps, logs_text_.text};
  std::string text;
  size_t size = 3;
  for (std::string_view p : parts) size += p.size() + 1;
  text.reserve(size);
  text += '{';
  bool first = true;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!first) text += ',';
    first = false;
    text += p;
  }
  text += "\n}";
  return base::WriteStoreFile(File, text, 0640, seen_, &watch_);
}

std::optional<size_t> Store::find(std::string_view id) {
  for (size_t i = 0; i < data_.Events.size(); ++i) {
    if (data_.Events[i].ID == id) return i;
  }
  return std::nullopt;
}

std::string Store::newID(std::string_view date) {
  std::string id(date);
  for (int n = 2; find(id); ++n) id = fmt::format("{}-{}", date, n);
  return id;
}

std::pair<Event, base::Error> Store::Save(Event e) {
  // Checked first as it was sent; its new segments get their ids once the
  // stored event's mark is known.
  if (base::Error err = Event(e).clean()) return {Event{}, err};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Event{}, err};
  e.Updated = now();
  if (!e.ID.empty()) {
    auto at = find(e.ID);
    if (!at) return {Event{}, ErrNoEvent};
    Event& stored = data_.Events[*at];
    if (stored.Rev != e.Rev) return {stored, ErrChanged};
    int64_t mark = stored.SegmentsLastID;
    for (const Segment& s : stored.Segments) base::RaiseIDMark(mark, "s", s.ID);
    e.SegmentsLastID = std::max(e.SegmentsLastID, mark);
    if (base::Error err = e.clean()) return {Event{}, err};
    e.TrimIDMark();
    e.Rev = stored.Rev + 1;
    stored = e;
    return {e, save()};
  }
  if (base::Error err = e.clean()) return {Event{}, err};
  e.TrimIDMark();
  e.ID = newID(e.Date);
  e.Rev = 1;
  if (data_.Events.size() < kMostEvents) {
    data_.Events.push_back(e);
  } else {
    std::vector<Event> kept = data_.Events;
    kept.push_back(e);
    sortEvents(kept);
    const auto cut = kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - kMostEvents);
    // An event that would be gone the moment it is stored is refused rather
    // than answered as saved.
    if (std::any_of(kept.begin(), cut, [&](const Event& old) { return old.ID == e.ID; })) {
      return {Event{},
              base::Errorf("only the latest {} events are kept, and this one is earlier than those", kMostEvents)};
    }
    for (auto it = kept.begin(); it != cut; ++it) data_.Done.erase(it->ID);
    kept.erase(kept.begin(), cut);
    data_.Events = std::move(kept);
  }
  // What an earlier event of this id left behind is not the new event's.
  data_.Done.erase(e.ID);
  data_.Logs.erase(e.ID);
  return {e, save()};
}

base::Result<Event> Store::Get(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  auto at = find(id);
  if (!at) return std::unexpected(ErrNoEvent);
  return data_.Events[*at];
}

base::Error Store::Delete(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  auto at = find(id);
  if (!at) return ErrNoEvent;
  data_.Events.erase(data_.Events.begin() + static_cast<std::ptrdiff_t>(*at));
  data_.Done.erase(std::string(id));
  return save();
}

base::Result<eventplan::View> Store::View() {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  eventplan::View v;
  v.Events = data_.Events;
  sortEvents(v.Events);
  v.Templates = Templates();
  for (const OwnTemplate& t : data_.Templates) v.Templates.push_back(static_cast<const eventplan::Template&>(t));
  v.Kinds = SegmentKinds();
  v.Actions = ActionKinds();
  v.Done = data_.Done;
  v.Settings = data_.Settings.value_or(eventplan::Settings{});
  v.Live = data_.Live;
  return v;
}

std::pair<Event, base::Error> Store::New(std::string_view date, std::string_view template_id, std::string_view name) {
  if (!ValidDate(date)) return {Event{}, base::NewError("give the event a date, like 2026-10-17")};
  auto t = Template(template_id);
  if (!t) return {Event{}, t.error()};
  if (!*t) return {Event{}, base::Errorf("there's no {} run of show to start from", base::Quote(template_id))};
  Event e = (*t)->Event(date);
  // The save checks the title as every save does: its length and its
  // characters, in a sentence.
  if (!base::TrimSpaceUnicode(name).empty()) e.Title = std::string(name);
  return Save(std::move(e));
}

std::vector<DayEvent> Store::day(std::string_view date) {
  // Only the date's events are copied: the order is stable, so they stand
  // among themselves as they do in the whole.
  std::vector<Event> events;
  for (const Event& e : data_.Events) {
    if (e.Date == date) events.push_back(e);
  }
  sortEvents(events);
  std::vector<DayEvent> out;
  out.reserve(events.size());
  for (Event& e : events) {
    auto done = data_.Done.find(e.ID);
    out.push_back(
        DayEvent{.Event = std::move(e), .Done = done == data_.Done.end() ? std::vector<std::string>{} : done->second});
  }
  return out;
}

base::Result<std::optional<DayEvent>> Store::Today(std::string_view date) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  std::vector<DayEvent> events = day(date);
  if (events.empty()) return std::nullopt;
  // Ids are counted, not matched: a done id of a segment since removed
  // still counts.
  auto first = std::find_if(events.begin(), events.end(),
                            [](const DayEvent& d) { return d.Event.Segments.size() > d.Done.size(); });
  return std::move(first == events.end() ? events.back() : *first);
}

base::Result<std::vector<DayEvent>> Store::Day(std::string_view date) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  return day(date);
}

std::vector<EventTimes> Store::Planned(base::Time from, base::Time to) {
  base::MutexLock lock(mu_);
  std::vector<EventTimes> out;
  if (load()) return out;
  std::vector<Event> sorted = data_.Events;
  sortEvents(sorted);
  for (const Event& e : sorted) {
    auto day = base::ParseDate(e.Date);
    if (!day || e.Segments.empty()) continue;
    const base::CivilTime d = day->Civil();
    auto wall = [&](const std::string& time) -> std::optional<base::Time> {
      auto t = base::ParseTimeOfDay(time);
      if (!t) return std::nullopt;
      return base::Time::Date(d.year, d.month, d.day, t->hour, t->minute, 0, 0, from.GetZone());
    };
    auto start = wall(e.Segments.front().Time);
    if (!start || *start < from || !(*start < to)) continue;
    auto end = wall(e.Segments.back().Time);
    out.push_back(EventTimes{.Start = *start, .End = end && *start < *end ? *end : base::Time{}, .Title = e.Title});
  }
  return out;
}

std::string RunningAt(Store& events, base::Time at) {
  auto today = events.Today(at.Format("2006-01-02"));
  // Today gives an event with segments not all done whenever the day has one.
  if (!today || !*today || (*today)->Done.empty() || (*today)->Done.size() >= (*today)->Event.Segments.size()) {
    return "";
  }
  // Quoted and escaped, so a title with quotes or line breaks can't blur
  // where the title ends.
  return base::Quote((*today)->Event.Title) + " is running";
}

base::Error Store::MarkDone(std::string_view event_id, std::string_view segment_id) {
  base::MutexLock lock(mu_);
  if (base::Error err = markDone(event_id, segment_id)) return err;
  return save();
}

base::Error Store::ClaimDone(std::string_view event_id, std::string_view segment_id) {
  base::MutexLock lock(mu_);
  return markDone(event_id, segment_id);
}

base::Error Store::Claim(std::string_view event_id, std::string_view segment_id, uint64_t quiet) {
  base::MutexLock lock(mu_);
  if (base::Error err = load(quiet)) return err;
  return claim(event_id, segment_id);
}

base::Error Store::Claimed(std::string_view event_id, std::string_view segment_id, int64_t entry) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  logLine(event_id, segment_id, entry);
  return base::Error();
}

base::Error Store::Unclaim(std::string_view event_id, std::string_view segment_id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  if (!unmark(event_id, segment_id, false)) return base::Error();
  return save();
}

base::Error Store::markDone(std::string_view event_id, std::string_view segment_id) {
  if (base::Error err = load()) return err;
  if (base::Error err = claim(event_id, segment_id)) return err;
  logLine(event_id, segment_id, 0);
  return base::Error();
}

base::Error Store::claim(std::string_view event_id, std::string_view segment_id) {
  std::vector<std::string>& done = data_.Done[std::string(event_id)];
  if (holds(done, segment_id)) return ErrDoneAlready;
  done.emplace_back(segment_id);
  ++version_;  // a claim stays in memory until the next write
  return base::Error();
}

void Store::logLine(std::string_view event_id, std::string_view segment_id, int64_t entry) {
  auto at = find(event_id);
  if (!at) return;
  for (const Segment& s : data_.Events[*at].Segments) {
    if (s.ID != segment_id) continue;
    auto& log = data_.Logs[std::string(event_id)];
    log = cues::Append(std::move(log), cues::LogEntry{.At = now(),
                                                      .ID = s.ID,
                                                      .Name = s.Name,
                                                      .Kind = "anchor",
                                                      .How = "prompt",
                                                      .Planned = s.Time,
                                                      .Entry = entry});
    ++version_;
    return;
  }
}

base::Error Store::UnmarkDone(std::string_view event_id, std::string_view segment_id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  if (!unmark(event_id, segment_id, true)) return base::Error();
  return save();
}

bool Store::unmark(std::string_view event_id, std::string_view segment_id, bool line) {
  auto done = data_.Done.find(std::string(event_id));
  if (done == data_.Done.end() || !holds(done->second, segment_id)) return false;
  std::erase(done->second, segment_id);
  if (done->second.empty()) data_.Done.erase(done);
  if (!line) return true;
  if (auto log = data_.Logs.find(std::string(event_id)); log != data_.Logs.end()) {
    auto& lines = log->second;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->ID != segment_id || it->How != "prompt") continue;
      lines.erase(std::next(it).base());
      break;
    }
    if (lines.empty()) data_.Logs.erase(log);
  }
  return true;
}

base::Error Store::Entered(std::string_view event_id, std::string_view segment_id, int64_t entry) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  auto log = data_.Logs.find(std::string(event_id));
  if (log == data_.Logs.end()) return base::Error();
  for (auto it = log->second.rbegin(); it != log->second.rend(); ++it) {
    if (it->ID != segment_id) continue;
    it->Entry = entry;
    ++version_;
    break;
  }
  return base::Error();
}

base::Result<int64_t> Store::NewestEntry() {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  int64_t newest = 0;
  for (const auto& [id, lines] : data_.Logs) {
    for (const cues::LogEntry& l : lines) newest = std::max(newest, l.Entry);
  }
  return newest;
}

base::Result<base::Time> Store::WrittenAt() {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  if (!seen_.there) return base::Time{};
  // The change time too: a copy put back with its old modification time
  // was put in place now.
  return base::Time::FromUnixNano(std::max(seen_.stamp.mtimeNs, seen_.stamp.ctimeNs));
}

base::Result<EventLog> Store::Log(std::string_view event_id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  EventLog out;
  if (auto at = find(event_id)) out.Date = data_.Events[*at].Date;
  auto log = data_.Logs.find(std::string(event_id));
  static const std::vector<cues::LogEntry> kNone;
  out.Report = cues::MakeReport(log == data_.Logs.end() ? kNone : log->second, out.Date, Clock().GetZone());
  return out;
}

base::Error Store::ResetDone(std::string_view event_id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  data_.Done.erase(std::string(event_id));
  data_.Logs.erase(std::string(event_id));
  return save();
}

base::Result<eventplan::Settings> Store::Settings() {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  return data_.Settings.value_or(eventplan::Settings{});
}

namespace {
// Written this way round so that NaN, which no comparison holds, fails:
// stored, it would make every later write of the file fail.
bool DuckInRange(double db) { return db >= -30 && db <= -3; }
constexpr std::string_view kDuckRange = "the music ducks by 3 to 30 dB";
}  // namespace

std::pair<eventplan::Settings, base::Error> Store::SetSettings(eventplan::Settings s) {
  if (!DuckInRange(s.DuckDB)) return {eventplan::Settings{}, base::NewError(std::string(kDuckRange))};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {eventplan::Settings{}, err};
  data_.Settings = s;
  return {s, save()};
}

std::pair<eventplan::Settings, base::Error> Store::ChangeSettings(std::optional<double> duck_db,
                                                                  std::optional<bool> talk_over) {
  if (duck_db && !DuckInRange(*duck_db)) return {eventplan::Settings{}, base::NewError(std::string(kDuckRange))};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {eventplan::Settings{}, err};
  eventplan::Settings s = data_.Settings.value_or(eventplan::Settings{});
  if (duck_db) s.DuckDB = *duck_db;
  if (talk_over) s.TalkOver = *talk_over;
  data_.Settings = s;
  return {s, save()};
}

base::Result<eventplan::Live> Store::Live() {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  return data_.Live;
}

std::pair<eventplan::Live, base::Error> Store::UpdateLive(const std::function<void(eventplan::Live&)>& change) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {eventplan::Live{}, err};
  // The change works on a copy, so the stored state is replaced whole; a
  // map left without entries is simply not written.
  eventplan::Live next = data_.Live;
  change(next);
  data_.Live = next;
  return {std::move(next), save()};
}

}  // namespace tovanel::eventplan
