// Service templates: a planned service saved under a name, renamed and
// deleted. A template and the service's profile change together, under the
// store's one lock.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/unicode.h"
#include "internal/library/entry.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/store.h"

namespace tovanel::serviceplan {
namespace {

// Counted in characters, not bytes, by line(): a name of 80 passes and one of 81 is refused.
constexpr int kMostProfileName = 80;

// Ids are compared exactly, letter case included. Gives end() when no template has the id; the
// iterator holds only until the list is next changed.
std::vector<Profile>::iterator profileByID(std::vector<Profile>& list, std::string_view id) {
  return std::find_if(list.begin(), list.end(), [&](const Profile& p) { return p.ID == id; });
}

}  // namespace

// line() lets a text that trims to nothing pass, so an empty name is refused here. Callers run
// this before taking the lock, so a bad name never reaches the store.
base::Result<std::string> profileName(std::string_view name) {
  auto clean = line("The template's name", name, kMostProfileName);
  if (!clean) return clean;
  if (clean->empty()) return std::unexpected(base::NewError("give the template a name, like Sunday Worship"));
  return clean;
}

// Reads data_, so the caller holds mu_ and has loaded. A name whose slug is empty, such as "!!!",
// starts from "service"; a taken slug gets the first free number from 2, as in "sunday-worship-2".
std::string Store::newProfileID(std::string_view name) {
  std::string slug = library::Slug(name);
  if (slug.empty()) slug = "service";
  const std::vector<Profile> none;
  const std::vector<Profile>& list = data_.Profiles ? *data_.Profiles : none;
  auto taken = [&](const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const Profile& p) { return p.ID == id; });
  };
  std::string id = slug;
  for (int n = 2; taken(id); ++n) id = fmt::format("{}-{}", slug, n);
  return id;
}

std::pair<Profile, base::Error> Store::SaveProfile(std::string_view name, std::string_view service_id) {
  auto clean = profileName(name);
  if (!clean) return {Profile{}, clean.error()};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Profile{}, err};
  auto at = findService(service_id);
  if (!at) return {Profile{}, ErrNotFound};
  Service& s = (*data_.Services)[*at];
  Profile p{.ID = {},
            .Name = *clean,
            .Title = s.Title.empty() ? *clean + ", {date}" : titlePattern(s.Title, s.Date),
            .Roles = s.Roles,
            .Timeline = s.Timeline,
            .Panel = copyPanel(s.Panel),
            .Updated = Clock().UTC().Truncate(std::chrono::seconds(1))};
  std::vector<Profile> none;  // templates stay null in the file until the first is stored
  std::vector<Profile>& list = data_.Profiles ? *data_.Profiles : none;
  auto same =
      std::find_if(list.begin(), list.end(), [&](const Profile& t) { return base::EqualFoldUnicode(t.Name, p.Name); });
  if (same != list.end()) {
    // The old id is kept, so services that name this template still find it.
    p.ID = same->ID;
    *same = p;
  } else {
    // Checked for new names only: with the list full, an existing template can still be replaced.
    if (list.size() >= kMostProfiles) {
      return {Profile{}, base::Errorf("there are {} templates already: delete one first", kMostProfiles)};
    }
    p.ID = newProfileID(p.Name);
    if (!data_.Profiles) data_.Profiles.emplace();
    data_.Profiles->push_back(p);
  }
  s.Profile = p.ID;  // its rev and updated stay: the plan itself is unchanged
  return {p, save()};
}

std::pair<Profile, base::Error> Store::RenameProfile(std::string_view id, std::string_view name) {
  auto clean = profileName(name);
  if (!clean) return {Profile{}, clean.error()};
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {Profile{}, err};
  if (!data_.Profiles) return {Profile{}, ErrNotFound};
  std::vector<Profile>& list = *data_.Profiles;
  auto t = profileByID(list, id);
  if (t == list.end()) return {Profile{}, ErrNotFound};
  // The template itself is passed over, so its own name can be saved in other letter case.
  for (const auto& other : list) {
    if (other.ID != t->ID && base::EqualFoldUnicode(other.Name, *clean)) {
      return {Profile{}, base::Errorf("there's a template called {} already", other.Name)};
    }
  }
  // Compared before the name changes, since the old name is what shows the title was made from it:
  // "Family Service, {date}" becomes "Family Worship, {date}", while "Easter Sunday, {date}"
  // stays.
  if (t->Title == t->Name + ", {date}") t->Title = *clean + ", {date}";
  t->Name = *clean;
  const Profile answer = *t;
  return {answer, save()};
}

base::Error Store::DeleteProfile(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  if (!data_.Profiles) return ErrNotFound;
  std::vector<Profile>& list = *data_.Profiles;
  auto t = profileByID(list, id);
  if (t == list.end()) return ErrNotFound;
  // Services that name the id are not touched, and a list emptied here stays an empty list, not
  // null.
  list.erase(t);
  return save();
}

}  // namespace tovanel::serviceplan
