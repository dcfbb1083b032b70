#pragma once
// Who a restart of the engine would cut off now, and whether sound is
// passing the mains: the phones seen, the hand-off links valid now and the
// meters' word on the mains, put together by the composition root and read
// out before a switch to another console, a restart or an update goes on,
// so the engineer reads the names before saying yes.
//
//   pairing::CutOff now{.Phones = {"Ana's phone"}, .Mains = {.Main = 1, .DB = -3, .Passing = true, .Known = true}};
//   now.Words();  // {"Cut off while Tovanel restarts: Ana's phone.", "Sound is passing Main 1 now (−3 dB)."}

#include <string>
#include <vector>

#include "internal/base/json.h"

namespace tovanel::pairing {

// Whether sound is passing one of the mains now, as the meters tell it.
struct MainsNow {
  int Main = 0;      // 1-4; 0 when none passes
  double DB = 0;     // that main's output level
  bool Passing = false;
  bool Known = false;  // the meters report the mains
};

struct CutOff {
  std::vector<std::string> Phones{};  // connected now, in words: "Ana's phone", "a paired phone"
  std::vector<std::string> Handoffs{};  // the people holding a hand-off link valid now: "Val (volunteer)"
  MainsNow Mains{};

  // Anyone would be cut off, or the mains pass sound.
  bool Any() const { return !Phones.empty() || !Handoffs.empty() || Mains.Passing; }
  // The sentences a confirmation shows, one a line: who loses Tovanel,
  // whose hand-off stops, and the main passing sound; none when nothing.
  std::vector<std::string> Words() const;
};
// {"phones": [...], "handoffs": [...], "mains": {"main", "db", "passing",
// "known"}, "words": [...]}
void to_json(base::Json& j, const CutOff& c);

}  // namespace tovanel::pairing
