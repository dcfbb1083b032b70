#pragma once
// Pieces shared by the library package's tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/library/catalog.h"
#include "internal/library/entry.h"

namespace tovanel::library::librarytest {

// A player by name and parts, a support player unless told otherwise.
inline Member M(std::string name, std::vector<std::string> plays, bool support = true) {
  Member m;
  m.Name = std::move(name);
  m.Plays = std::move(plays);
  m.Support = support;
  return m;
}

// The catalogue's template of that id; a missing one fails the test.
inline const Entry& Template(std::string_view id) {
  for (const auto& e : Catalog().Entries) {
    if (e.ID == id) return e;
  }
  static const Entry kNone;
  ADD_FAILURE() << "no template " << id;
  return kNone;
}

}  // namespace tovanel::library::librarytest
