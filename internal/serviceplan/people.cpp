// The people remembered per role, added, renamed and removed directly from
// the People page and the first connect. Services keep the names they were
// saved with: only the memory changes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/unicode.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/store.h"

namespace tovanel::serviceplan {
namespace {

constexpr int kMostNewName = 60;

}  // namespace

// Goes through cleanRoles as a list of one, so a person added here meets the same checks as
// cleanRoles makes for a service's roles. That happens before the lock is taken and the file read.
base::Error Store::AddPerson(std::string_view role, std::string_view name) {
  auto one = cleanRoles({Participant{.Role = std::string(role), .Name = std::string(name)}});
  if (!one) return one.error();
  const Participant& p = one->front();
  if (p.Name.empty()) return base::NewError("give a name");
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  // The limit holds back new roles only; a role already remembered takes more people even when the
  // memory is full.
  if (!data_.People.contains(p.Role) && data_.People.size() >= kMostRememberedRoles) {
    return base::Errorf("there are {} roles already: remove one first", kMostRememberedRoles);
  }
  remember(*one);
  return save();
}

// The new name is trimmed, but the role and the old name must match exactly.
base::Error Store::RenamePerson(std::string_view role, std::string_view from, std::string_view to) {
  auto name = line("The new name", to, kMostNewName);
  if (!name) return name.error();
  if (name->empty()) return base::NewError("give the new name");
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  auto have = data_.People.find(std::string(role));
  if (have == data_.People.end()) return ErrNotFound;
  std::vector<std::string> names;
  bool found = false;
  for (const auto& n : have->second) {
    // The exact match is tested first, so Bob can become BOB in its place. Otherwise the old
    // spelling would equal the new one and be dropped.
    if (n == from) {
      names.push_back(*name);
      found = true;
    } else if (!base::EqualFoldUnicode(n, *name)) {
      names.push_back(n);
    }
  }
  if (!found) return ErrNotFound;
  have->second = std::move(names);
  // The memory has changed by now and isn't put back if the write fails.
  return save();
}

base::Error Store::RemovePerson(std::string_view role, std::string_view name) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  auto have = data_.People.find(std::string(role));
  if (have == data_.People.end()) return ErrNotFound;
  // No name forgets the whole role. Removing its last person by name instead leaves an empty role,
  // which still counts toward the limit.
  if (name.empty()) {
    data_.People.erase(have);
    return save();
  }
  std::vector<std::string> names;
  for (const auto& n : have->second) {
    if (n != name) names.push_back(n);
  }
  if (names.size() == have->second.size()) return ErrNotFound;
  have->second = std::move(names);
  return save();
}

}  // namespace tovanel::serviceplan
