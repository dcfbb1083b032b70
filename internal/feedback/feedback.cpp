/*
 * Gives the guard its shared helpers: wording, frequency matching, default tuning, saved values,
 * the choice between mics, and the way to the console. The engine fills in its tuning with
 * withDefaults, compares rings with near and clampHz, and keeps what a band held as Stored values
 * so that it can be put back. AssistantConsole is the guard's door to the change service: it sends
 * a set of changes as one, and answers questions about locks and cached values. The helpers keep
 * no state of their own.
 */
#include "internal/feedback/feedback.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "internal/assistant/made.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/feedback/guard_internal.h"
#include "internal/state/cache.h"

namespace tovanel::feedback {

void to_json(base::Json& j, const Channel& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Notch& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Notch& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Action& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const ChannelStatus& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Status& v) { base::ToJSON(j, v); }

// The number stands in for an empty name, so messages have something to show.
std::string Channel::label() const { return Name.empty() ? fmt::format("ch {}", Ch) : Name; }

// ---- Words ----

namespace {

// The shortest plain decimal of v, with -0 as 0.
std::string plainNumber(double v) {
  // Rounding -0.04 dB gives -0, which equals 0 here and would otherwise be printed with its sign.
  if (v == 0) v = 0;
  return base::FormatFloat(v, 'f');
}

}  // namespace

// Whole hertz below 1000, then kilohertz to two places: 2510 becomes 251, then 2.51 kHz.
std::string HzWords(double hz) {
  if (hz < 1000) return plainNumber(std::round(hz)) + " Hz";
  return plainNumber(std::round(hz / 10) / 100) + " kHz";
}

std::string DBWords(double db) {
  std::string text = plainNumber(std::round(db * 10) / 10);
  // A true minus sign replaces the hyphen, so this text is for reading and not for parsing back.
  if (!text.empty() && text[0] == '-') text.replace(0, 1, "\u2212");
  return text + " dB";
}

std::string label(const std::vector<Notch>& notches) {
  if (notches.empty()) return "";
  std::string out = "notch at ";
  for (size_t i = 0; i < notches.size(); ++i) {
    // A semicolon, because each notch has a comma of its own: "notch at 2.5 kHz, -3 dB; 800 Hz, -6
    // dB".
    if (i > 0) out += "; ";
    out += HzWords(notches[i].Hz) + ", " + DBWords(notches[i].Gain);
  }
  return out;
}

std::string bandList(const std::vector<int>& bands) {
  std::string out;
  for (size_t i = 0; i < bands.size(); ++i) {
    if (i > 0) out += " and ";
    out += std::to_string(bands[i]);
  }
  return out;
}

// ---- Frequencies ----

bool sameRing(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  // The slack is 15 Hz up to 750 Hz and 2% of b above that, so 50 Hz at 2500. As it follows b,
  // swapping the two can change the answer right at the edge.
  return std::abs(a - b) <= std::max(15.0, 0.02 * b);
}

// A ratio, so it is equally wide above and below: 1025 is near 980, 1075 isn't. A zero frequency
// gives infinity or NaN, and so false.
bool near(double a, double b) { return std::abs(std::log2(a / b)) <= 1.0 / 12; }

double clampHz(double hz) { return std::round(std::clamp(hz, 20.0, 20000.0) * 10) / 10; }

// The EQ's switch and model, then frequency, gain and width of six bands: 20 paths.
std::vector<std::string> eqPaths(int64_t ch) {
  const std::string base = fmt::format("/ch/{}/eq/", ch);
  std::vector<std::string> out = {base + "on", base + "mdl"};
  for (const char* band : {"l", "1", "2", "3", "4", "h"}) {
    for (const char* p : {"f", "g", "q"}) out.push_back(base + band + p);
  }
  return out;
}

// ---- Tuning ----

EngineConfig withDefaults(EngineConfig c) {
  using namespace std::chrono_literals;
  if (c.MaxNotches == 0) c.MaxNotches = 2;
  if (c.Bands.empty()) c.Bands = {3, 1};
  // Needs Bands filled in first, or an empty list would bring the limit down to 0. Asking for 5
  // notches on two bands gives 2.
  c.MaxNotches = std::min(c.MaxNotches, static_cast<int>(c.Bands.size()));
  // Zero means not set, so a pull of 0 turns into the default 6. Filling in a finished config
  // again changes nothing, which lets each method do it for itself.
  auto fill = [](auto& field, auto def) {
    if (field == std::remove_reference_t<decltype(field)>{}) field = def;
  };
  fill(c.Q, 10.0);
  fill(c.Step, 3.0);
  // Cap is a gain and negative, while Step and Pull are amounts to subtract.
  fill(c.Cap, -12.0);
  fill(c.Settle, base::Duration(300ms));
  fill(c.RunawayGrowth, 20.0);
  fill(c.RunawayLevel, -30.0);
  fill(c.Pull, 6.0);
  fill(c.RestoreAfter, base::Duration(2s));
  fill(c.ReleaseAfter, base::Duration(180s));
  fill(c.ReleaseEvery, base::Duration(60s));
  fill(c.HandsOffFor, base::Duration(600s));
  fill(c.Ease, 3.0);
  fill(c.EaseAgain, base::Duration(500ms));
  fill(c.RecoverAfter, base::Duration(3s));
  return c;
}

// ---- Stored values ----

Stored storedOf(const std::optional<osc::Value>& v) {
  // Null stands for a value the console didn't have, and is not the same as 0.
  if (!v) return nullptr;
  return std::visit(
      [](const auto& x) -> Stored {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return int64_t{x};
        } else if constexpr (std::is_same_v<T, float>) {
          return base::JSONFloat32(x);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no infinity or NaN.
          if (!std::isfinite(x)) return nullptr;
          return x;
        } else {
          return nullptr;
        }
      },
      *v);
}

osc::Value valueOf(const Stored& v) {
  return std::visit([](const auto& x) -> osc::Value { return x; }, v);
}

// A list that is too short and an entry that is no number both give def.
double orNum(const std::vector<Stored>& values, size_t i, double def) {
  if (i >= values.size()) return def;
  return state::Number(valueOf(values[i])).value_or(def);
}

// ---- Two mics, one ring ----

int Attribute(const std::vector<Candidate>& candidates) {
  if (candidates.empty()) return -1;
  // Found in a pass of its own, as lateness is measured from the earliest of all.
  int64_t earliest = candidates[0].Finding.Onset;
  for (const Candidate& c : candidates) earliest = std::min(earliest, c.Finding.Onset);
  double best = -std::numeric_limits<double>::infinity();
  int winner = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // Onsets are in nanoseconds; the score wants seconds.
    const double late = static_cast<double>(c.Finding.Onset - earliest) / 1e9;
    // Half a second late costs 5 dB: with equal gain and coherence, -14 heard later scores -19 and
    // still beats -20.
    const double score = c.Finding.Level + c.GainToMain + 6 * c.Finding.Coherence - 10 * late;
    // Strictly greater, so a tie stays with the candidate listed first, and a NaN score can't win.
    // If no score beats minus infinity, the answer is -1.
    if (score > best) {
      best = score;
      winner = static_cast<int>(i);
    }
  }
  return winner;
}

// ---- The console ----

Applied AssistantConsole::Apply(const assistant::Context& ctx, std::string_view reason,
                                const std::vector<assistant::SetRequest>& changes) {
  if (!A) return {.Err = base::NewError("the feedback guard has no change service")};
  // All or nothing: the guard drops what it prepared when a change fails,
  // so a half-made change (a fader pulled, its notch not written) would
  // stay on the console for good.
  auto done = A->As(std::string(kActor)).SetAll(ctx, reason, changes);
  if (!done) {
    // One that couldn't all be put back names the entry of what stays.
    const auto* stopped = base::As<assistant::StoppedError>(done.error());
    // Entry 0 means the failure named nothing that stays on the console.
    return {.Entry = stopped ? stopped->Entry.ID : 0, .Err = done.error()};
  }
  // Taken but unconfirmed is made: the guard keeps what it prepared for it.
  return {.Entry = done->Entry.ID, .Warning = assistant::WarningOf(*done)};
}

// Empty means not locked, which is also the answer when there is no service or no lock list.
std::string AssistantConsole::Locked(std::string_view path) {
  if (!A || !A->Locks) return "";
  base::Error err = A->Locks->Check(path);
  return err ? err.Message() : std::string();
}

// No value is kept apart from a value of 0, so callers can tell an unknown gain from a flat one.
std::optional<osc::Value> AssistantConsole::Value(std::string_view path) {
  if (!A || !A->Cache) return std::nullopt;
  auto v = A->Cache->Get(path);
  if (!v) return std::nullopt;
  return v->Value;
}

}  // namespace tovanel::feedback
