/*
 * Completes and validates a circuit plan in place, and hands out the ids and default names this
 * needs. Check goes through the circuits in list order and asks newID for each missing id; newID
 * first lifts CircuitsLastID over the ids held anywhere in the list, so a number used further down
 * isn't given twice.
 */
#include "internal/power/plan.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/base/ids.h"
#include "internal/base/text.h"
#include "internal/power/library.h"

namespace tovanel::power {

// The - 1 is there because these names have no zero digit: 26 gives letter(0) + letter(0) = "AA",
// and 702 gives letter(26) + letter(0) = "AAA".
std::string letter(size_t i) {
  if (i < 26) return std::string(1, static_cast<char>('A' + i));
  return letter(i / 26 - 1) + letter(i % 26);
}

void Plan::RaiseIDMark() {
  base::RaiseIDMarkOver(CircuitsLastID, "c", Circuits, [](const Circuit& c) -> const std::string& { return c.ID; });
}

std::string Plan::newID() {
  RaiseIDMark();
  return base::NextID("c", CircuitsLastID, [&](std::string_view id) {
    return std::any_of(Circuits.begin(), Circuits.end(), [&](const Circuit& c) { return c.ID == id; });
  });
}

namespace {

// Counts UTF-8 characters by passing over continuation bytes (10xxxxxx), so "é" counts once though
// it takes two bytes.
size_t planChars(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

base::Error Plan::Check(const Region& region) {
  if (Circuits.size() > kMaxCircuits) return base::Errorf("a plan holds {} circuits at most", kMaxCircuits);
  std::set<std::string, std::less<>> used;
  for (size_t i = 0; i < Circuits.size(); ++i) {
    Circuit& c = Circuits[i];
    c.Name = std::string(base::TrimSpace(c.Name));
    c.Where = std::string(base::TrimSpace(c.Where));
    c.ID = std::string(base::TrimSpace(c.ID));
    if (c.ID.empty()) c.ID = newID();
    if (used.contains(c.ID) || c.ID.size() > 20)
      return base::NewError("two circuits have the same name inside: try again");
    used.insert(c.ID);
    if (c.Name.empty()) c.Name = "Circuit " + letter(i);
    if (planChars(c.Name) > 40 || planChars(c.Where) > 80) {
      return base::NewError("keep a circuit's name under 40 characters and where it is under 80");
    }
    // A breaker of 0 means none was given, so it is filled in before the range check, which would
    // refuse it.
    if (c.Breaker == 0) c.Breaker = region.Default;
    if (c.Breaker < 5 || c.Breaker > 63) return base::NewError("a circuit's breaker is between 5 and 63 amps");
    if (!c.Use.empty() && c.Use != "audio" && c.Use != "lighting") {
      return base::NewError("a circuit is kept for audio, lighting or anything");
    }
  }
  // This waits until the loop is done, since used holds all the ids only then.
  std::erase_if(Assign, [&](const auto& kv) { return !used.contains(kv.second); });
  return {};
}

}  // namespace tovanel::power
