/*
 * Keeps services, profiles, remembered people and the cue library in one JSON file. The public
 * methods here take the mutex, load the file if needed, work on the copy in memory and, when they
 * change something, write it all back through save. Revision numbers stop one editor from
 * overwriting another, and id marks carried over from the stored service keep new ids from
 * repeating old ones. Both load and save move a version counter, so plans made from earlier data
 * can be told to be stale. The private helpers take no lock and rely on the caller holding it.
 */
#include "internal/serviceplan/store.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/ids.h"
#include "internal/base/json.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/serviceplan/plan_internal.h"

namespace tovanel::serviceplan {
namespace {

// Drops the fraction, so 10:00:00.9 is stored as 10:00:00.
base::Time wholeSecondUTC(base::Time t) { return t.UTC().Truncate(std::chrono::seconds(1)); }

bool isFixedRole(std::string_view role) {
  const auto& roles = FixedRoles();
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace

base::Time Store::Clock() { return base::ClockOr(clock).Now(); }

// Creates the list when the file had none, so callers can append without checking. Readers that
// must not change the data use value_or instead.
std::vector<Service>& Store::services() {
  if (!data_.Services) data_.Services.emplace();
  return *data_.Services;
}

base::Error Store::load() {
  // A read that took the file again (or failed, and will) may hold
  // anything: a plan made from the copy before is stale.
  const bool had = read_;
  const base::FileVersion saw = seen_;
  base::Error failed = base::LoadStore(
      File, read_, seen_, data_,
      [&](const std::string& bytes, Doc& doc) {
        base::Error err = base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) {
          base::ReadField(j, "services", doc.Services);
          base::ReadField(j, "profiles", doc.Profiles);
          base::ReadField(j, "people", doc.People);
          base::ReadField(j, "library", doc.Library);
        });
        // Puts the file's path before the decoding message and wraps the original error, so the
        // reader learns which file is broken.
        return err ? base::WrapMessage(fmt::format("{}: {}", File, err.Message()), err) : err;
      },
      &watch_);
  // A failed load, a first load and a changed file version each count as a change. Only a
  // successful load that finds the same version keeps existing plans valid.
  if (failed || !had || !(seen_ == saw)) ++plans_version_;
  return failed;
}

base::Error Store::save() {
  // Every change of what the file holds ends here, written or not.
  ++plans_version_;
  base::Json j = base::Json::object();
  j["services"] = data_.Services;
  j["profiles"] = data_.Profiles;
  j["people"] = base::Json::object();
  for (const auto& [role, names] : data_.People) j["people"][role] = names;
  j["library"] = data_.Library;
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  // Passing seen_ and the watch ties the write to the same bookkeeping load uses. Mode 0640 lets
  // the owner write, the group read and others do nothing.
  return base::WriteStoreFile(File, *text, 0640, seen_, &watch_);
}

// Gives an index rather than a pointer. It holds only until the list is sorted, pruned or erased
// from, so use it under the same lock and before any of those.
std::optional<size_t> Store::findService(std::string_view id) {
  if (!data_.Services) return std::nullopt;
  const auto& list = *data_.Services;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].ID == id) return i;
  }
  return std::nullopt;
}

// The first service takes the base as it is, and later ones count from 2: with "2026-10-04" and
// "2026-10-04-2" taken, the result is "2026-10-04-3". A number freed by a deletion can be given
// out again.
std::string Store::newServiceID(std::string_view base_id) {
  std::string id(base_id);
  for (int n = 2; findService(id); ++n) id = fmt::format("{}-{}", base_id, n);
  return id;
}

void Store::prune() {
  std::vector<Service>& list = services();
  if (list.size() <= kMostServices) return;
  sortServices(list);
  // The sort puts the oldest first, so cutting from the front keeps the latest kMostServices.
  list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMostServices));
}

// Puts the name just used at the front of its role's list, followed by the earlier ones without a
// repeat that differs only in case. With "Ann, Bob" stored, "bob" gives "bob, Ann": the newest
// spelling wins, and the oldest names fall off at the limit.
void Store::remember(const std::vector<Participant>& roles) {
  for (const auto& p : roles) {
    auto have = data_.People.find(p.Role);
    if (p.Name.empty()) {
      // A role without a name is still remembered with an empty list, unless it is a fixed one.
      // Names already held for a role are left alone.
      if (have == data_.People.end() && !isFixedRole(p.Role) && data_.People.size() < kMostRememberedRoles) {
        data_.People[p.Role] = {};
      }
      continue;
    }
    // The limit on roles blocks new ones only; a role already known still takes new names when the
    // map is full.
    if (have == data_.People.end() && data_.People.size() >= kMostRememberedRoles) continue;
    std::vector<std::string> names = {p.Name};
    if (have != data_.People.end()) {
      for (const auto& n : have->second) {
        if (names.size() >= kMostRememberedNames) break;
        if (!base::EqualFoldUnicode(n, p.Name)) names.push_back(n);
      }
    }
    data_.People[p.Role] = std::move(names);
  }
}

// The order of the passes is the priority: the first spelling of a name is kept, and once
// kMostNames is reached later sources add nothing. Names are compared trimmed and in lower case,
// but returned in their own case.
std::vector<std::string> Store::names() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](std::string_view name) {
    const std::string_view trimmed = base::TrimSpaceUnicode(name);
    std::string key = base::ToLowerUnicode(trimmed);
    if (key.empty() || out.size() >= kMostNames || seen.contains(key)) return;
    seen.insert(std::move(key));
    out.emplace_back(trimmed);
  };
  for (const auto& g : data_.Library.Groups) add(g.Name);
  for (const auto& c : data_.Library.Cues) add(c.Name);
  std::vector<Service> sorted = data_.Services.value_or(std::vector<Service>{});
  sortServices(sorted);
  // Cues between points are what people retype most: the newest services' first.
  for (auto s = sorted.rbegin(); s != sorted.rend(); ++s) {
    for (const auto& p : s->Timeline) {
      for (const auto& it : p.Items) add(it.Name);
    }
  }
  for (const auto& s : sorted) {
    for (const auto& p : s.Timeline) add(p.Name);
  }
  return out;
}

base::Result<serviceplan::View> Store::View() {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  serviceplan::View v;
  // Works on a copy, so sorting for display leaves the stored order as it is.
  v.Services = data_.Services.value_or(std::vector<Service>{});
  sortServices(v.Services);
  v.Profiles = data_.Profiles.value_or(std::vector<Profile>{});
  // The stable sort keeps profiles whose names differ only in case in their stored order, so the
  // list does not shuffle between calls.
  std::stable_sort(v.Profiles.begin(), v.Profiles.end(), [](const Profile& a, const Profile& b) {
    return base::ToLowerUnicode(a.Name) < base::ToLowerUnicode(b.Name);
  });
  v.People = data_.People;
  v.Roles = FixedRoles();
  v.Positions = Positions();
  v.Crew = CrewRoles();
  v.Kinds = PointKinds();
  v.Defaults = DefaultTimeline();
  for (const auto& kind : PointKinds()) v.Actions[kind] = DefaultActions(kind);
  v.Library = copyLibrary(data_.Library);
  v.Names = names();
  return v;
}

std::pair<Service, base::Error> Store::Save(Service s) {
  // Checked first as it was sent; its new points, cues and buttons get
  // their ids once the stored service's marks are known.
  if (base::Error err = Service(s).clean()) return {Service{}, err};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Service{}, err};
  s.Updated = wholeSecondUTC(Clock());
  if (!s.ID.empty()) {
    if (auto at = findService(s.ID)) {
      Service stored = (*data_.Services)[*at];
      stored.RaiseIDMarks();
      // The higher mark wins: if the stored service has given out 7 and the one sent says 5,
      // numbering goes on from 7, and an id once used for a removed part does not come back.
      s.PointsLastID = std::max(s.PointsLastID, stored.PointsLastID);
      s.ItemsLastID = std::max(s.ItemsLastID, stored.ItemsLastID);
      s.ButtonsLastID = std::max(s.ButtonsLastID, stored.ButtonsLastID);
    }
  }
  if (base::Error err = s.clean()) return {Service{}, err};
  s.TrimIDMarks();
  // An empty id means a new service, starting at revision 1. A given id must exist, so saving a
  // service that was deleted meanwhile answers ErrNotFound and does not bring it back.
  if (s.ID.empty()) {
    s.ID = newServiceID(s.Date);
    s.Rev = 1;
    std::vector<Service>& list = services();
    if (list.size() >= kMostServices) {
      // A service that would be gone the moment it is stored is refused
      // rather than answered as saved.
      std::vector<Service> kept = list;
      // Tries the outcome on a copy: the new service is added and sorted in, and if it lands
      // before the cut, among those prune would drop, the save is refused with the real list
      // untouched.
      kept.push_back(s);
      sortServices(kept);
      const auto cut = kept.end() - static_cast<std::ptrdiff_t>(kMostServices);
      if (std::any_of(kept.begin(), cut, [&](const Service& old) { return old.ID == s.ID; })) {
        return {Service{},
                base::Errorf("only the latest {} services are kept, and this one is earlier than those", kMostServices)};
      }
    }
    list.push_back(s);
    prune();
  } else {
    auto at = findService(s.ID);
    if (!at) return {Service{}, ErrNotFound};
    Service& stored = (*data_.Services)[*at];
    // The sent revision must match the stored one. On a mismatch the stored service goes back with
    // ErrChanged, so the caller has the current state to work from.
    if (stored.Rev != s.Rev) return {stored, ErrChanged};
    // When the date moved but the title was left as it was, the title is rebuilt from its pattern
    // for the new date. A title edited in the same save is kept.
    if (s.Date != stored.Date && s.Title == stored.Title) {
      s.Title = fillTitle(titlePattern(stored.Title, stored.Date), s.Date);
    }
    s.Rev = stored.Rev + 1;
    stored = s;
  }
  remember(s.Roles);
  return {s, save()};
}

base::Error Store::Delete(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  auto at = findService(id);
  if (!at) return ErrNotFound;
  data_.Services->erase(data_.Services->begin() + static_cast<std::ptrdiff_t>(*at));
  // Only once the service is gone from the file does its live state go.
  if (base::Error err = save()) return err;
  return dropState(id);
}

std::pair<Service, base::Error> Store::SavePanel(std::string_view service_id, int64_t rev,
                                                 const std::vector<Button>& buttons, bool in_template) {
  // This first pass only rejects bad buttons before the lock and the file are touched; its result
  // is replaced below, once the id mark is known.
  auto panel = CleanPanel(buttons);
  if (!panel) return {Service{}, panel.error()};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Service{}, err};
  auto at = findService(service_id);
  if (!at) return {Service{}, ErrNotFound};
  Service& stored = (*data_.Services)[*at];
  if (stored.Rev != rev) return {stored, ErrChanged};
  // The new buttons' ids go on from the highest the service ever gave.
  stored.RaiseIDMarks();
  panel = CleanPanel(buttons, stored.ButtonsLastID);
  if (!panel) return {Service{}, panel.error()};
  const base::Time now = wholeSecondUTC(Clock());
  stored.Panel = *panel;
  stored.TrimIDMarks();
  stored.Rev++;
  stored.Updated = now;
  // The profile's panel is updated in the same save as the service's. If the service names no
  // profile, or one that is gone, the service alone is saved and no error is raised.
  if (in_template && !stored.Profile.empty() && data_.Profiles) {
    auto& profiles = *data_.Profiles;
    auto t = std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) { return p.ID == stored.Profile; });
    if (t != profiles.end()) {
      t->Panel = copyPanel(*panel);
      t->Updated = now;
    }
  }
  const Service answer = stored;
  return {answer, save()};
}

}  // namespace tovanel::serviceplan
