// Talkback and announcement plans.

#include "internal/changeover/announce.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/changeover/house.h"

namespace tovanel::changeover {

void to_json(base::Json& j, const Strip& v) {
  j = base::Json::object();
  j["path"] = v.Path;
  j["name"] = v.Name;
  j["label"] = v.Label;
}

namespace {

// The words must stand between non-letters or the ends of the name: "TB1" and "SM 2" match,
// "Small" doesn't. The pattern is compiled once, on first use.
const re2::RE2& talkbackName() {
  static const re2::RE2 re("(?i)(^|[^a-z])(tb|talk ?back|talk|sm|stage ?manager)([^a-z]|$)");
  return re;
}
// The same rule on word edges keeps "Anna" from matching through "ann".
const re2::RE2& announceName() {
  static const re2::RE2 re("(?i)(^|[^a-z])(mc|emcee|host|announce|ann|pa ?mic|vo|voice ?of ?god|vog)([^a-z]|$)");
  return re;
}
const re2::RE2& musicName() {
  static const re2::RE2 re("(?i)(^|[^a-z])(house|hse|walk|bgm|music|pgm|program|playback|dj|interval)([^a-z]|$)");
  return re;
}

// The tolerance is half the 0.1 dB step that levels are rounded to, so rounding alone doesn't
// count as a difference.
bool sameLevel(double a, double b) { return std::fabs(a - b) <= 0.05; }

// Rounded to 0.1 dB, halves away from zero.
double tenth(double v) { return std::round(v * 10) / 10; }

}  // namespace

// Lists the channels and auxes that have a name. One without its own takes the name of the input
// patched to it: group "A" and input "5" read "/io/in/A/5/name". A strip with neither is left out.
std::vector<Strip> Strips(const assistant::Values& values) {
  std::vector<Strip> out;
  struct Kind {
    std::string_view path, label;
    int count;
  };
  for (const Kind& k : {Kind{"ch", "Ch", 40}, Kind{"aux", "Aux", 8}}) {
    for (int n = 1; n <= k.count; ++n) {
      const std::string strip = fmt::format("/{}/{}", k.path, n);
      std::string name = values.Str(strip + "/name");
      if (name.empty()) {
        const std::string grp = values.Str(strip + "/in/conn/grp");
        if (grp.empty() || grp == "OFF") continue;
        name = values.Str(fmt::format("/io/in/{}/{}/name", grp, values.Str(strip + "/in/conn/in")));
      }
      if (name.empty()) continue;
      out.push_back(Strip{.Path = strip, .Name = name, .Label = fmt::format("{} {} \u00b7 {}", k.label, n, name)});
    }
  }
  return out;
}

// Fills only what is still empty, so choices already made stay. The first matching strip wins for
// each mic, while music takes each match.
Mics GuessMics(Mics mics, const std::vector<Strip>& strips) {
  for (const Strip& s : strips) {
    if (mics.Talkback.empty() && re2::RE2::PartialMatch(s.Name, talkbackName())) {
      mics.Talkback = s.Path;
      // A strip just taken for talkback isn't tried for announcements too, so "TB MC" becomes the
      // talkback only.
      continue;
    }
    if (mics.Announce.empty() && re2::RE2::PartialMatch(s.Name, announceName())) mics.Announce = s.Path;
  }
  if (mics.Music.empty()) {
    for (const Strip& s : strips) {
      if (s.Path == mics.Talkback || s.Path == mics.Announce) continue;
      if (re2::RE2::PartialMatch(s.Name, musicName())) mics.Music.push_back(s.Path);
    }
  }
  return mics;
}

std::vector<std::string> MonitorMixes(const assistant::Values& values) {
  std::vector<std::string> out;
  for (int n = 1; n <= 16; ++n) {
    const std::string name = values.Str(fmt::format("/bus/{}/name", n));
    if (!name.empty() && MonitorName(name)) out.push_back(fmt::format("/bus/{}", n));
  }
  return out;
}

// The strip "/ch/5" with "/mtx/2" gives "/ch/5/send/MX2", and with "/bus/3" gives "/ch/5/send/3".
std::string sendPath(std::string_view strip, std::string_view mix) {
  if (mix.starts_with('/')) mix.remove_prefix(1);
  const size_t slash = mix.find('/');
  const std::string_view kind = mix.substr(0, slash);
  const std::string_view number = slash == std::string_view::npos ? std::string_view() : mix.substr(slash + 1);
  return fmt::format("{}{}{}", strip, kind == "mtx" ? "/send/MX" : "/send/", number);
}

// Falls back to the path when the strip has no name: "/ch/12" reads "Channel 12". Kinds other than
// ch and aux give the number alone.
std::string nameOf(const assistant::Values& values, std::string_view strip) {
  std::string name = values.Str(std::string(strip) + "/name");
  if (!name.empty()) return name;
  std::string_view p = strip;
  if (p.starts_with('/')) p.remove_prefix(1);
  const size_t slash = p.find('/');
  const std::string_view kind = p.substr(0, slash);
  const std::string_view number = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
  if (kind == "ch") return fmt::format("Channel {}", number);
  if (kind == "aux") return fmt::format("Aux {}", number);
  return std::string(number);
}

std::string db(double level) {
  if (level <= -90) return "\u2212\u221e";
  // Rounded before the sign is chosen, so -0.04 shows without a minus.
  const double r = tenth(level);
  std::string text = base::FormatFloat(std::fabs(r), 'f', 64);
  if (r < 0) return "\u2212" + text;
  return text;
}

// Lists only the settings that differ from the wanted state, so a console already set up gives no
// changes. The line about the mixes is still given then.
std::pair<Changes, std::vector<std::string>> TalkbackPlan(const assistant::Values& values, std::string_view talkback,
                                                          const std::vector<std::string>& mixes) {
  Changes changes;
  std::vector<std::string> lines;
  if (talkback.empty()) return {changes, lines};
  const std::string strip(talkback);
  const std::string name = nameOf(values, strip);
  for (const std::string& mix : mixes) {
    const std::string send = sendPath(strip, mix);
    const auto on = values.Num(send + "/on");
    // A send that can't be read counts as wrong and is set; the fader and the mute below follow
    // the same rule.
    if (!(on && *on != 0)) changes.push_back({.Path = send + "/on", .Value = 1.0});
    const auto lvl = values.Num(send + "/lvl");
    if (!(lvl && sameLevel(*lvl, 0))) changes.push_back({.Path = send + "/lvl", .Value = 0.0});
  }
  if (!mixes.empty()) lines.push_back(fmt::format("{} reaches all {} monitor mixes", name, mixes.size()));
  for (int n = 1; n <= 4; ++n) {
    const std::string path = fmt::format("{}/main/{}/on", strip, n);
    const auto on = values.Num(path);
    // The other way round from the sends: a main switch that can't be read is left alone.
    if (on && *on != 0) {
      changes.push_back({.Path = path, .Value = 0.0});
      lines.push_back(fmt::format("{}: off main {} (never the house)", name, n));
    }
  }
  const auto fdr = values.Num(strip + "/fdr");
  if (!(fdr && sameLevel(*fdr, 0))) {
    changes.push_back({.Path = strip + "/fdr", .Value = 0.0});
    lines.push_back(fmt::format("{}: fader at 0 dB", name));
  }
  const auto mute = values.Num(strip + "/mute");
  if (!(mute && *mute != 0)) {
    changes.push_back({.Path = strip + "/mute", .Value = 1.0});
    lines.push_back(fmt::format("{}: muted until you press Talk", name));
  }
  return {changes, lines};
}

// Plans the music down and the announcement mic up, and returns the levels from before, which
// AnnounceOff needs to put things back.
AnnounceStart AnnounceOn(const assistant::Values& values, const Mics& mics) {
  AnnounceStart a;
  // A depth of zero or less means 15 dB.
  const double depth = mics.DuckDB > 0 ? mics.DuckDB : 15;
  std::vector<std::string> music_lines;
  for (const std::string& strip : mics.Music) {
    if (!mics.Announce.empty() && strip == mics.Announce) continue;
    const auto fdr = values.Num(strip + "/fdr");
    // Music that is already all the way down, or can't be read, isn't ducked and so isn't brought
    // back later either.
    if (!fdr || *fdr <= -90) continue;
    // Kept unrounded and before ducking, as the level to return to.
    a.Ducked[strip] = *fdr;
    // With a depth of 15, a fader at -5 goes to -20, and one at -80 stops at -90 instead of going
    // to -95.
    const double to = std::max(*fdr - depth, -90.0);
    a.Changes.push_back({.Path = strip + "/fdr", .Value = tenth(to)});
    music_lines.push_back(fmt::format("{}: {} \u2192 {} dB", nameOf(values, strip), db(*fdr), db(to)));
  }
  if (!mics.Announce.empty()) {
    const std::string& strip = mics.Announce;
    const auto fdr = values.Num(strip + "/fdr");
    const auto mute = values.Num(strip + "/mute");
    // A fader that can't be read is remembered as 0 dB, and a mute that can't be read as open.
    a.Was = Level{.Fader = fdr.value_or(0), .Muted = mute && *mute != 0};
    if (a.Was->Muted) a.Changes.push_back({.Path = strip + "/mute", .Value = 0.0});
    if (a.Was->Fader < -0.05) a.Changes.push_back({.Path = strip + "/fdr", .Value = 0.0});
    a.Lines.push_back(fmt::format("{}: up at 0 dB", nameOf(values, strip)));
  }
  a.Lines.insert(a.Lines.end(), music_lines.begin(), music_lines.end());
  return a;
}

// Restores from the levels kept in the mics, not from where the faders are now; the console's
// values serve only for the names. Without a remembered level the announcement mic is left as it
// is.
std::pair<Changes, std::vector<std::string>> AnnounceOff(const assistant::Values& values, const Mics& mics) {
  Changes changes;
  std::vector<std::string> lines;
  // std::map walks its keys in byte order.
  for (const auto& [strip, level] : mics.Ducked) {
    changes.push_back({.Path = strip + "/fdr", .Value = tenth(level)});
    lines.push_back(fmt::format("{}: back to {} dB", nameOf(values, strip), db(level)));
  }
  if (!mics.Announce.empty() && mics.AnnounceWas) {
    const std::string& strip = mics.Announce;
    // A mic that was open before the announcement stays open; only one that was muted is muted
    // again.
    if (mics.AnnounceWas->Muted) changes.push_back({.Path = strip + "/mute", .Value = 1.0});
    changes.push_back({.Path = strip + "/fdr", .Value = tenth(mics.AnnounceWas->Fader)});
    lines.push_back(fmt::format("{}: down again", nameOf(values, strip)));
  }
  return {changes, lines};
}

}  // namespace tovanel::changeover
