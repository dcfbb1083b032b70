// Starting a service from one of five sources, and a band show from a
// title and its players. The source is copied under the lock; the copy is
// then stored by Save, which takes the lock again.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/text.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/store.h"

namespace tovanel::serviceplan {
namespace {

// A band's name is cut to this many characters before ", {date}" is added: 70 plus ", Oct 31"
// makes 78, within the 80 characters Save allows a title.
constexpr size_t kMostShowTitle = 70;

Service sundayService() {
  Service s;
  s.Title = "Sunday Worship";
  for (const auto& role : FixedRoles()) s.Roles.push_back(Participant{.Role = role, .Name = ""});
  s.Timeline = DefaultTimeline();
  return s;
}

}  // namespace

Service showFor(std::string_view title, std::string_view date, const std::vector<Participant>& players) {
  std::string name(base::TrimSpaceUnicode(title));
  std::string pattern = "Show, {date}";
  if (!name.empty()) {
    // Trims a second time because the cut can end on a space, which would otherwise stand before
    // the comma.
    name = std::string(base::TrimSpaceUnicode(firstChars(name, kMostShowTitle)));
    pattern = name + ", {date}";
  }
  Service s;
  s.Date = std::string(date);
  s.Title = fillTitle(pattern, date);
  for (const auto& p : players) {
    // Counts the roles kept, not the players seen, so a player skipped for a blank role uses up no
    // place.
    if (s.Roles.size() >= kMostRoles) break;
    if (base::TrimSpaceUnicode(p.Role).empty()) continue;
    s.Roles.push_back(p);
  }
  s.Timeline = ShowTimeline();
  return s;
}

// Reads data_ as it stands, so the caller must hold mu_ and have called load(). It sorts a copy,
// which leaves the stored order alone.
std::optional<Service> Store::lastBefore(std::string_view date) {
  std::vector<Service> sorted = data_.Services.value_or(std::vector<Service>{});
  if (sorted.empty()) return std::nullopt;
  sortServices(sorted);
  // From the back, the first hit has the latest earlier date and, within it, the latest start.
  // Dates compare as text, which is date order for the zero-padded form.
  for (auto s = sorted.rbegin(); s != sorted.rend(); ++s) {
    if (s->Date < date) return *s;
  }
  // Nothing earlier: the latest planned one, even on or after the date.
  return sorted.back();
}

// The service answered has no ID yet, and some sources leave its date empty; New sets the date for
// them all.
base::Result<Service> Store::startFrom(std::string_view date, std::string_view from, std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  if (from.empty() || from == kFromDefaults) return sundayService();
  if (from == kFromLast) {
    auto last = lastBefore(date);
    if (!last) {
      return std::unexpected(
          base::NewError("there's no earlier service to start from: start a Sunday service instead"));
    }
    Service s;
    // The old date in the title gives way to the new one: "Sunday Worship, Oct 4" started for
    // 2026-10-11 becomes "Sunday Worship, Oct 11". Sermon and Notes aren't carried over.
    s.Title = fillTitle(titlePattern(last->Title, last->Date), date);
    s.Roles = last->Roles;
    s.Timeline = last->Timeline;
    s.Panel = copyPanel(last->Panel);
    s.Profile = last->Profile;
    return s;
  }
  if (from == kFromProfile) {
    if (data_.Profiles) {
      for (const auto& p : *data_.Profiles) {
        if (p.ID != id) continue;
        Service s;
        s.Title = fillTitle(p.Title, date);
        s.Roles = p.Roles;
        s.Timeline = p.Timeline;
        s.Panel = copyPanel(p.Panel);
        s.Profile = p.ID;
        return s;
      }
    }
    // Reached both when no profiles are stored and when no ID matches exactly.
    return std::unexpected(ErrNotFound);
  }
  if (from == kFromRehearse) {
    auto at = findService(id);
    if (!at) return std::unexpected(ErrNotFound);
    return rehearsalFor((*data_.Services)[*at], date);
  }
  if (from == kFromShow) return showFor("", date, {});
  return std::unexpected(base::Errorf("start a service from {}, {}, {}, {} or {}", base::Quote(kFromDefaults),
                                      base::Quote(kFromLast), base::Quote(kFromProfile), base::Quote(kFromRehearse),
                                      base::Quote(kFromShow)));
}

std::pair<Service, base::Error> Store::New(std::string_view date, std::string_view from, std::string_view id) {
  // Checked before startFrom, so a bad date is refused without loading the file and lastBefore can
  // rely on the date's form.
  if (!ValidDate(date)) return {Service{}, base::NewError("give the service a date, like 2026-10-04")};
  base::Result<Service> s = startFrom(date, from, id);
  if (!s) return {Service{}, s.error()};
  s->Date = std::string(date);
  return Save(std::move(*s));
}

std::pair<Service, base::Error> Store::NewShow(std::string_view date, std::string_view title,
                                               const std::vector<Participant>& players) {
  if (!ValidDate(date)) return {Service{}, base::NewError("give the show a date, like 2026-10-04")};
  return Save(showFor(title, date, players));
}

}  // namespace tovanel::serviceplan
