#pragma once
// What every route a page asks whether the console has answered for entry
// N (the history's, a musician's own-mix link's, a hand-off link's) answers
// an id it can't look up: the same words from each, so a page's warning
// reads alike whichever asked. A route's test hands its own way of asking.
//
//   assistant::ExpectBadIDsRefused([&](const std::string& query) { return Ask(path + query); });

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/json.h"

namespace tovanel::assistant {

// The answer's body to an entry the route doesn't answer for: one not in
// the history, or, on a link, one that isn't the link's own.
inline base::Json NotInTheHistory(int64_t id) {
  return base::Json{{"error", "entry " + std::to_string(id) + " isn't in the history"}};
}

// Asks each query no route can take as an entry's number (what follows the
// route's path) through ask, whose answer has the code and body's json
// and text, and expects each refused in the same words.
template <class Ask>
void ExpectBadIDsRefused(const Ask& ask) {
  struct Case {
    const char* what;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"no id", ""},
      {"an empty id", "?id="},
      {"an id of 0", "?id=0"},
      {"a negative id", "?id=-1"},
      {"a word", "?id=one"},
      {"a number with a letter after it", "?id=1x"},
      {"a fraction", "?id=1.5"},
      {"a number too large for any entry", "?id=99999999999999999999"},
  };
  const base::Json refused = {{"error", "id must be the entry's number in the history, a whole number from 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = ask(c.query);
    EXPECT_EQ(a.code, 422) << a.body;
    EXPECT_EQ(a.json, refused) << a.body;
  }
}

}  // namespace tovanel::assistant
