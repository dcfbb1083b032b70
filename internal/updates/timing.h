#pragma once
// When an update may install by itself. An install restarts the engine, so
// it waits for a quiet window of the night, keeps clear of planned services
// and shows, and never starts while something is running.
//
//   auto spans = {updates::SpanFor(service.Start, service.End)};
//   auto d = updates::Decide(clock.Now(), prefs, newer, can_install, retry_ok, running_now, spans, window);
//   if (d.Action == updates::kActionInstall) ...
//
// Every function here is pure: "now" is an argument, so the update manager
// passes its own clock. Days are counted in the time zone of the "now"
// given (the system's local zone for a base::Time taken with Local()).

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tovanel::updates {

// The update preferences. Only Auto takes part in the decision.
struct Prefs {
  bool Auto = true;     // install by itself in a quiet moment
  bool Check = true;    // check the feed daily
  std::string Channel;  // the channel the user prefers; shown, not acted on

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The quiet window of each day, in minutes after local midnight counted as
// elapsed time; To is not part of it. Meaningful only when To > From.
struct Window {
  int From = 0;
  int To = 0;
};

// The window used when none is given: 2:00 to 5:00.
inline constexpr Window kDefaultWindow{120, 300};

// A stretch in which no automatic install may start.
struct Span {
  base::Time From;   // included
  base::Time To;     // not included
  base::Time Start;  // when the planned service or show starts
};

// One reason that an install should not happen now.
struct Block {
  std::string Code;
  std::string Text;
  base::Time At;  // left out of JSON when zero

  friend bool operator==(const Block&, const Block&) = default;
};

inline constexpr const char* kActionInstall = "install";
inline constexpr const char* kActionWait = "wait";
inline constexpr const char* kActionNotify = "notify";
inline constexpr const char* kActionNone = "none";

// What to do about an available update.
struct Decision {
  std::string Action;  // "install", "wait", "notify" or "none"
  base::Time At;       // for "wait": the next quiet moment; zero when none
  std::vector<Block> Blocks;
};

// The no-update span of a planned service or show: from 3 hours before its
// start to its end (when given and after the start), else to 3 hours after
// the start.
Span SpanFor(base::Time start, base::Time end);

// The first moment at or after now, today or in the seven days after, that
// lies inside the window and outside every span; the zero time when there
// is none.
base::Time NextQuiet(base::Time now, Window window, std::vector<Span> spans);

// One "soon" block, "A service starts at 7:30 PM, or is on now", for every
// span that covers now, in list order.
std::vector<Block> SoonBlocks(base::Time now, const std::vector<Span>& spans);

// The decision of one step of the update manager. available: a newer
// version is known; installable: the app or the Linux helper can install;
// attempt_allowed: this version has not failed or been set aside; blocks:
// what the caller says stands in the way now.
Decision Decide(base::Time now, const Prefs& prefs, bool available, bool installable, bool attempt_allowed,
                const std::vector<Block>& blocks, const std::vector<Span>& spans, Window window);

void to_json(base::Json& j, const Prefs& v);
void from_json(const base::Json& j, Prefs& v);
void to_json(base::Json& j, const Block& v);
void to_json(base::Json& j, const Decision& v);

}  // namespace tovanel::updates
