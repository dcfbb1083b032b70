// What comes next across the planned services, when each is on, and
// whether one of today's is on or running. A point's moment is its date's
// wall-clock time in the clock's zone, so on the day the clocks change the
// countdown still ends when the clock on the wall shows the point's time.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/serviceplan/service.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/store.h"

namespace tovanel::serviceplan {
namespace {

// The moment the day's clock shows the time of day ("9:05" or "09:05"), or
// none when the time doesn't read.
std::optional<base::Time> onTheWall(const base::CivilTime& day, std::string_view time, base::Zone zone) {
  auto t = base::ParseTimeOfDay(time);
  if (!t) return std::nullopt;
  return base::Time::Date(day.year, day.month, day.day, t->hour, t->minute, 0, 0, zone);
}

std::optional<base::CivilTime> dayOf(std::string_view date) {
  auto d = base::ParseDate(date);
  if (!d) return std::nullopt;
  return d->Civil();
}

// A service's time on its day: from its first start to the earliest end
// after it, else to the first shutdown after it; End zero when there is
// neither. None without a start.
std::optional<ServiceWindow> timesOf(const Service& s, const base::CivilTime& day, base::Zone zone) {
  std::optional<base::Time> start, end;
  for (const auto& p : s.Timeline) {
    auto at = onTheWall(day, p.Time, zone);
    if (!at) continue;
    if (p.Kind == "start") {
      if (!start) start = at;
    } else if (p.Kind == "end" && start && *at > *start && (!end || *at < *end)) {
      end = at;
    }
  }
  if (!start) return std::nullopt;
  if (!end) {
    for (const auto& p : s.Timeline) {
      if (p.Kind != "shutdown") continue;
      auto at = onTheWall(day, p.Time, zone);
      if (at && *at > *start) {
        end = at;
        break;
      }
    }
  }
  return ServiceWindow{.Start = *start, .End = end.value_or(base::Time{}), .Title = s.Title};
}

}  // namespace

std::string Countdown(int64_t s) {
  if (s < 0) return "now";
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  if (s < 172800) return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
  return fmt::format("in {} days", s / 86400);
}

base::Result<std::optional<NextUp>> Store::Next() {
  const base::Time now = Clock();
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  // The date order the services page shows, of the stored services
  // themselves: nothing is copied but the answer.
  std::vector<const Service*> sorted;
  if (data_.Services) {
    for (const Service& s : *data_.Services) sorted.push_back(&s);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Service* a, const Service* b) {
    if (a->Date != b->Date) return a->Date < b->Date;
    return startOf(*a) < startOf(*b);
  });
  const base::Zone zone = now.GetZone();
  for (const Service* service : sorted) {
    const Service& s = *service;
    auto day = dayOf(s.Date);
    if (!day) continue;
    std::optional<base::Time> soonest;
    const serviceplan::Point* point = nullptr;
    for (const auto& p : s.Timeline) {
      auto at = onTheWall(*day, p.Time, zone);
      if (!at || *at < now) continue;
      if (!soonest || *at < *soonest) {
        soonest = at;
        point = &p;
      }
    }
    // The first service in date order with a point ahead answers, even
    // when a later one has an earlier point.
    if (!soonest) continue;
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(soonest->Sub(now)).count();
    return NextUp{.Service = s.Title,
                  .Date = s.Date,
                  .Point = point->Name,
                  .Kind = point->Kind,
                  .At = *soonest,
                  .Seconds = seconds,
                  .Text = point->Name + " " + Countdown(seconds)};
  }
  return std::nullopt;
}

std::optional<ServiceWindow> Store::Window(base::Time now) {
  base::MutexLock lock(mu_);
  if (load() || !data_.Services) return std::nullopt;
  const std::string today = now.Format("2006-01-02");
  const base::CivilTime day = now.Civil();
  // The stored order: of two services on at once, the one stored first.
  for (const auto& s : *data_.Services) {
    if (s.Date != today) continue;
    auto w = timesOf(s, day, now.GetZone());
    if (w && !w->End.IsZero() && !(now < w->Start) && now < w->End) return w;
  }
  return std::nullopt;
}

std::vector<ServiceWindow> Store::Planned(base::Time from, base::Time to) {
  base::MutexLock lock(mu_);
  std::vector<ServiceWindow> out;
  if (load() || !data_.Services) return out;
  for (const auto& s : *data_.Services) {
    auto day = dayOf(s.Date);
    if (!day) continue;
    auto w = timesOf(s, *day, from.GetZone());
    if (w && !(w->Start < from) && w->Start < to) out.push_back(std::move(*w));
  }
  return out;
}

std::string RunningAt(Store& plans, base::Time at) {
  auto today = plans.Today(at.Format("2006-01-02"));
  if (!today || !*today) return "";
  auto state = plans.State((*today)->ID);
  if (!state || !(state->Running() || state->OnGO())) return "";
  // Quoted and escaped, so a title with quotes or line breaks can't blur
  // where the title ends.
  return base::Quote((*today)->Title) + " is running";
}

}  // namespace tovanel::serviceplan
