// The tips of one channel: what the console's checks say about it, a low
// cut that suits the source, a compressor for a vocal, the player's own
// mix, the preamp by the meter and a muted channel that feeds the house.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/base/text.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/views/channel_internal.h"
#include "internal/stage/views/view.h"

namespace tovanel::stage::views {

namespace {

// To the nearest 0.5, halves away from zero.
double half(double x) { return std::round(x * 2) / 2; }

// A meter's peak in the tips' words: "−22.8" with the minus sign the
// −12 dBFS beside it has, never "−0.0".
std::string peakWords(double peak) {
  // Rounding comes first, so −0.04 turns into "-0.0" and is caught by the next line. That
  // comparison must stay ahead of the swap of the minus sign, after which the text would no longer
  // match.
  std::string t = fmt::format("{:.1f}", peak);
  if (t == "-0.0") return "0.0";
  if (t.starts_with('-')) t.replace(0, 1, "\u2212");
  return t;
}

// An estimate of the compression in dB: 0.15 dB for each step of peak reduction above 20, none
// below. 40 gives 3 dB and 60 gives 6.
double levelerGR(double p) { return std::max(0.0, (p - 20) * 0.15); }

}  // namespace

// A rule without a title of its own is shown with spaces for its hyphens, so a new rule still
// reads as words. The map's std::less<> lets it be searched by string_view without making a
// string.
std::string lintTitle(std::string_view rule) {
  static const std::map<std::string, std::string, std::less<>> titles = {
      {"no-source", "No input patched"},
      {"double-path", "Reaches the mains twice"},
      {"bypassed-group", "Skips its group bus"},
      {"inherited-name", "Named after its input"},
      {"heavy-compressor", "Heavy compression"},
      {"fader-above-unity", "Fader above 0 dB"},
  };
  if (auto t = titles.find(rule); t != titles.end()) return t->second;
  std::string out(rule);
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

// The first match wins, so the order matters: a fiddle on an instrument mic gets 150 Hz, not the
// mic's 80. Role and name are put in lower case here, but kind and voice are compared as given, so
// the caller must pass "female" in lower case. A source that matches nothing gets no advice.
LowCut lowCutFor(std::string_view kind, std::string_view role, std::string_view voice, std::string_view name) {
  const std::string words = base::ToLowerUnicode(std::string(name) + " " + std::string(role));
  const bool vocal = base::HasPrefix(kind, "vocal");
  if (vocal && voice == "female") {
    return {120, "Removes rumble, handling noise and stage bleed below a female voice's range."};
  }
  if (vocal) return {100, "Removes rumble, handling noise and stage bleed below a male voice's range."};
  if (contains(words, "fiddle") || contains(words, "violin")) {
    return {150, "A fiddle has almost nothing useful below 150 Hz; cutting it cleans up boom and feedback."};
  }
  // Must come before the guitars, or a "bass guitar" would be cut at 80 Hz instead of 35.
  if (contains(words, "bass")) {
    return {35, "Keeps the bass's low end but removes sub-sonic energy that only eats amplifier headroom."};
  }
  if (kind == "modeler" || contains(words, "guitar") || contains(words, "gtr")) {
    return {80, "Leaves room for the bass and kick below a guitar's useful range."};
  }
  if (kind == "keyboard" || contains(words, "keys") || contains(words, "keyboard")) {
    return {40, "A gentle cut removes sub-sonic rumble; raise it if the left hand muddies the bass."};
  }
  if (kind == "room-mic" || kind == "instrument-mic") {
    return {80, "A mic picks up floor and stage rumble that nobody needs."};
  }
  return {};
}

// Brings peak reduction down to 40 and takes back the loudness this adds, first from the make-up
// gain and then from the fader. With a peak of 80 and a gain of −4, compression goes from 9 dB to
// 3, so 6 dB must go: the gain gives 2 before it reaches −6, and the fader gives the other 4.
LevelerFix levelerFix(const assistant::Values& values, const Channel& ch) {
  const auto peak = values.Num(ch.Path + "/dyn/peak");
  // No changes means there is nothing to fix, which is how tipsWith reads it.
  if (!peak || *peak <= 40) return {};
  const double gain = values.Num(ch.Path + "/dyn/gain").value_or(0);
  // The 3 is what levelerGR gives at 40. Just above 40 this can round to 0: 41 gives 0.15 dB, and
  // then only the peak reduction changes.
  const double reduction = half(levelerGR(*peak) - 3);
  const double newGain = std::max(gain - reduction, -6.0);
  const double remainder = half(reduction - (gain - newGain));

  LevelerFix out;
  std::vector<std::string> parts;
  out.Changes.push_back({ch.Path + "/dyn/peak", 40.0});
  parts.push_back(fmt::format("peak reduction to {:.0f}", 40.0));
  if (newGain != gain) {
    out.Changes.push_back({ch.Path + "/dyn/gain", newGain});
    parts.push_back(fmt::format("make-up gain {:.1f} dB lower", gain - newGain));
  }
  if (remainder > 0) {
    out.Changes.push_back({ch.Path + "/fdr", std::max(ch.Fader - remainder, -90.0)});
    parts.push_back(fmt::format("fader {:.1f} dB lower", remainder));
  }
  out.Text = fmt::format("Sets {}, to stay about as loud (about {:.1f} dB less compression, an estimate: listen and adjust).",
                         fmt::format("{}", fmt::join(parts, ", ")), reduction);
  if (remainder > 0) out.Text += fmt::format(" In-ears fed before the fader get up to {:.1f} dB louder.", remainder);
  return out;
}

// Gathers the tips in the order they are shown, the checks' findings first, and works out the
// impact of their changes at the end.
std::vector<Suggestion> tipsWith(const Service&, const assistant::Model& model,
                                 const std::vector<assistant::Finding>& findings, const views::Channel& ch,
                                 const assistant::Strip& strip, const band::File* file) {
  std::vector<Suggestion> out;
  const std::string& P = ch.Path;

  for (const auto& f : findings) {
    // Findings that are only information, or that name no paths, give no tip; the next line drops
    // those about other channels.
    if (f.Severity == "info" || !f.Paths) continue;
    if (std::find(f.Paths->begin(), f.Paths->end(), P) == f.Paths->end()) continue;
    Suggestion s{"lint-" + f.Rule, f.Severity, lintTitle(f.Rule), f.Message};
    if (f.Rule == "fader-above-unity") {
      s.Changes.push_back({P + "/fdr", int32_t{0}});
    } else if (f.Rule == "heavy-compressor") {
      LevelerFix fix = levelerFix(*model.Values, ch);
      if (!fix.Changes.empty()) {
        s.Changes = std::move(fix.Changes);
        s.Fix = std::move(fix.Text);
        // Marks the changes as a guess, which keeps the loop at the end from working out an exact
        // impact for them.
        s.Estimated = true;
      }
    }
    out.push_back(std::move(s));
  }

  // Both stay empty without a band file or a matching musician; the low cut then goes by the
  // channel's kind and name.
  std::string role, voice;
  if (file) {
    for (const auto& m : file->Musicians) {
      if (m.Name == ch.Musician) {
        role = base::ToLowerUnicode(m.Role);
        voice = base::ToLowerUnicode(m.Voice);
      }
    }
  }
  const LowCut advice = lowCutFor(ch.Kind, role, voice, ch.Name);
  if (advice.Hz > 0) {
    const bool off = !ch.LowCut;
    // Far means more than 35% of the advised frequency away: with 100 Hz advised, 130 is left
    // alone and 140 gets a tip. A frequency of 0 isn't judged.
    const bool far = ch.LowCut && ch.LowCutHz > 0 && std::abs(ch.LowCutHz - advice.Hz) / advice.Hz > 0.35;
    if (off || far) {
      Suggestion s{"low-cut", "preset", "Low-cut at " + FmtHz(advice.Hz), advice.Why};
      if (far) s.Why = fmt::format("It's at {} now. {}", FmtHz(ch.LowCutHz), advice.Why);
      s.Changes = {{P + "/flt/lc", int32_t{1}}, {P + "/flt/lcf", advice.Hz}};
      out.push_back(std::move(s));
    }
  }

  if (base::HasPrefix(ch.Kind, "vocal") && !ch.Compressor) {
    out.push_back({"vocal-comp", "preset", "Turn on the compressor",
                   "A little compression (3–6 dB of reduction on peaks) keeps a vocal steady in the mix without "
                   "costing feedback margin.",
                   {{P + "/dyn/on", int32_t{1}}}});
  }

  for (const auto& send : ch.Monitors) {
    if (!send.Own) continue;
    // A send that is on but at −60 or lower counts as not heard. The fix turns it on and lifts it
    // to −10 at least, so a send that was off at −3 keeps its −3.
    if (send.On && send.Level > -60) continue;
    out.push_back({"own-mix", "warning", fmt::format("{} can't hear this in their own mix", ch.Musician),
                   fmt::format("{} isn't in {}. Most musicians want themselves in their in-ears.", ch.Label, send.Label),
                   {{send.OnPath, int32_t{1}}, {send.LvlPath, std::max(send.Level, -10.0)}}});
  }

  if (ch.Meter && !ch.GainPath.empty() && ch.Gain) {
    const double peak = ch.Meter->Peak;
    // The step that brings the peak to −12, in half dB: a peak of −1 gives −11, one of −30 gives
    // +18. Peaks from −24 up to just under −3 get no tip, nor do those at −40 or lower. The new
    // gain is held to −3 at the bottom and 60 at the top.
    const double step = half(-12 - peak);
    if (peak >= -3) {
      out.push_back({"gain-hot",
                     "problem",
                     fmt::format("Too hot: lower the preamp {:.1f} dB", std::abs(step)),
                     fmt::format("The input peaked at {} dBFS in the last few seconds, close to clipping. Around "
                                 "−12 dBFS on peaks leaves headroom.",
                                 peakWords(peak)),
                     {{ch.GainPath, std::max(*ch.Gain + step, -3.0)}}});
    } else if (peak > -40 && peak < -24) {
      out.push_back({"gain-low",
                     "preset",
                     fmt::format("Quiet: raise the preamp {:.1f} dB", step),
                     fmt::format("The input only peaked at {} dBFS while playing. Raising the preamp to peak near "
                                 "−12 dBFS lowers noise; the fader then needs to come down by the same amount to keep "
                                 "the mix level.",
                                 peakWords(peak)),
                     {{ch.GainPath, std::min(*ch.Gain + step, 60.0)}}});
    }
  }

  // A muted channel that isn't routed to the mains gets no tip, as the house wouldn't hear it
  // anyway.
  if (ch.Muted && !strip.Mains.empty()) {
    out.push_back({"muted", "warning", "This channel is muted", "It's routed to the mains but muted, so the house doesn't hear it.",
                   {{P + "/mute", int32_t{0}}}});
  }

  // Done last, so one loop covers the tips of every kind. Those without changes have nothing to
  // work out.
  for (auto& s : out) {
    if (s.Changes.empty() || s.Estimated) continue;
    Service::Impacts im = ImpactOn(model, P, s.Changes, &ch.AtMains);
    s.Impact = std::move(im.Change);
    s.Levels = std::move(im.After);
  }
  return out;
}

// Runs the model's checks on each call. A caller that already has the findings can pass them to
// tipsWith instead.
std::vector<Suggestion> tips(const Service& svc, const assistant::Model& model, const views::Channel& ch,
                             const assistant::Strip& strip, const band::File* file) {
  return tipsWith(svc, model, model.Lint(), ch, strip, file);
}

}  // namespace tovanel::stage::views
