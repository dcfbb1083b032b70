/*
 * Decides whether an available update installs now, waits, is only announced or needs nothing.
 * SpanFor turns a planned event into a stretch to keep clear of, NextQuiet searches the daily
 * windows for a moment outside those stretches, and Decide compares that moment with now and adds
 * the reasons from SoonBlocks. No state is kept between calls.
 */
#include "internal/updates/timing.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"

namespace tovanel::updates {

namespace {

constexpr base::Duration kSpanLead = std::chrono::hours(3);

using base::Field, base::kOmitEmpty;

constexpr auto kPrefsFields = base::Fields(Field("auto", &Prefs::Auto, ""), Field("check", &Prefs::Check, ""),
                                           Field("channel", &Prefs::Channel, kOmitEmpty, ""));

constexpr auto kBlockFields = base::Fields(Field("code", &Block::Code, ""), Field("text", &Block::Text, ""),
                                           Field("at", &Block::At, kOmitEmpty, ""));

constexpr auto kDecisionFields =
    base::Fields(Field("action", &Decision::Action, ""), Field("at", &Decision::At, kOmitEmpty, ""),
                 Field("blocks", &Decision::Blocks, kOmitEmpty, ""));

}  // namespace

Span SpanFor(base::Time start, base::Time end) {
  Span s;
  s.From = start.Add(-kSpanLead);
  // An event at 19:30 without an end holds installs off until 22:30. An end at 18:00 is ignored,
  // with the same result, and one at 23:00 is taken as it is.
  s.To = !end.IsZero() && end.After(start) ? end : start.Add(kSpanLead);
  s.Start = start;
  return s;
}

base::Time NextQuiet(base::Time now, Window window, std::vector<Span> spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.From < b.From; });
  base::CivilTime c = now.Civil();
  // The day number may run past the end of the month, 30 + 7 = 37, and Date has to carry it over.
  for (int day = 0; day <= 7; ++day) {
    // Calendar days, then the window as elapsed minutes: on a day the clocks
    // change, its wall-clock times shift with the change.
    base::Time midnight = base::Time::Date(c.year, c.month, c.day + day, 0, 0, 0, 0, now.GetZone());
    base::Time open = midnight.Add(std::chrono::minutes(window.From));
    base::Time close = midnight.Add(std::chrono::minutes(window.To));
    base::Time candidate = now.After(open) ? now : open;
    while (candidate < close) {
      bool moved = false;
      for (const auto& s : spans) {
        // In sorted order one pass follows overlapping spans. A move goes strictly forward, as
        // candidate is before s.To, so the loop comes to an end.
        if (candidate >= s.From && candidate < s.To) {
          candidate = s.To;
          moved = true;
        }
      }
      if (!moved) break;
    }
    if (candidate < close) return candidate;
  }
  return {};
}

std::vector<Block> SoonBlocks(base::Time now, const std::vector<Span>& spans) {
  std::vector<Block> out;
  for (const auto& s : spans) {
    if (s.From <= now && s.To > now) {
      out.push_back(Block{"soon", "A service starts at " + s.Start.Format("3:04 PM") + ", or is on now", s.Start});
    }
  }
  return out;
}

Decision Decide(base::Time now, const Prefs& prefs, bool available, bool installable, bool attempt_allowed,
                const std::vector<Block>& blocks, const std::vector<Span>& spans, Window window) {
  Decision d;
  if (!available) {
    d.Action = kActionNone;
    return d;
  }
  auto with_soon = [&] {
    std::vector<Block> out = blocks;
    auto soon = SoonBlocks(now, spans);
    out.insert(out.end(), soon.begin(), soon.end());
    return out;
  };
  if (!installable || !prefs.Auto || !attempt_allowed) {
    d.Action = kActionNotify;
    d.Blocks = with_soon();
    return d;
  }
  base::Time q = NextQuiet(now, window, spans);
  // NextQuiet returns no moment before now, so "not after now" means that now itself is quiet. The
  // zero time would pass that test too and is ruled out separately.
  if (blocks.empty() && !q.IsZero() && !q.After(now)) {
    d.Action = kActionInstall;
    return d;
  }
  d.Action = kActionWait;
  d.Blocks = with_soon();
  if (q.After(now)) {
    d.At = q;
  } else if (!q.IsZero()) {
    // Quiet but blocked: now is no use as the next moment, so the search starts a minute later. At
    // 4:59, with the window closing at 5:00, that gives the next day's opening.
    d.At = NextQuiet(now.Add(std::chrono::minutes(1)), window, spans);
  }
  return d;
}

void to_json(base::Json& j, const Prefs& v) { base::ToJSONWith(j, v, kPrefsFields); }
void from_json(const base::Json& j, Prefs& v) { base::FromJSONWith(j, v, kPrefsFields); }
void to_json(base::Json& j, const Block& v) { base::ToJSONWith(j, v, kBlockFields); }
void to_json(base::Json& j, const Decision& v) { base::ToJSONWith(j, v, kDecisionFields); }

}  // namespace tovanel::updates
