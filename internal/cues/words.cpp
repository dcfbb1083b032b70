/*
 * Turns a cue's changes into one line of English, and answers for one path which changes use it
 * and what remains once it is taken out. Describe gathers short phrases in a fixed order and joins
 * them with "; ", leaning on the action table, levelWords and JoinAnd. Uses and Without compare
 * paths as exact text over the same lists, and none of the three alters the record it is called
 * on.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/cues/changes_internal.h"
#include "internal/cues/cue.h"

namespace tovanel::cues {
namespace {

struct ActionWords {
  std::string_view word;
  std::string_view says;
};
// A word in Do that has no row here adds no phrase to Describe.
constexpr ActionWords kActionWords[] = {
    {"rooms-unmute", "open the rooms"},       {"rooms-mute", "mute the rooms"}, {"mains-unmute", "unmute the mains"},
    {"open-go-panel", "open the Go panel"}, {"shutdown", "mute everything"},
};

// A level in one decimal, rounded to the nearest tenth with a tie to the
// even one, and no ".0" on whole numbers: -5, 2.5, -2.2 for -2.25.
std::string levelWords(double db) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", db);  // the nearest tenth, ties to even
  std::string s = buf;
  // The ".0" has to go first: -0.04 prints as "-0.0", is cut to "-0", and only then matches the
  // test below.
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  if (s == "-0") s = "0";  // a level just under 0 dB reads as 0, not as a negative nothing
  return s;
}

std::vector<std::string> namedAll(const std::vector<std::string>& list, const Namer& name) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& e : list) out.push_back(name ? name(e) : e);
  return out;
}

}  // namespace

std::string JoinAnd(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string out = items.front();
  for (size_t i = 1; i < items.size(); ++i) {
    // With three items, i = 1 gets ", " and i = 2, the last, gets " and ".
    out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// Without a namer, unmuting /ch/5 and /ch/1 with /ch/5 at -6 reads "unmute /ch/5 and /ch/1; /ch/5
// at -6 dB".
std::string Changes::Describe(const Namer& name) const {
  auto named = [&](const std::string& s) { return name ? name(s) : s; };
  std::vector<std::string> parts;
  for (const auto& word : Do) {
    for (const auto& a : kActionWords) {
      if (a.word == word) parts.emplace_back(a.says);
    }
  }
  if (!Unmute.empty()) parts.push_back("unmute " + JoinAnd(namedAll(Unmute, name)));
  if (!Mute.empty()) parts.push_back("mute " + JoinAnd(namedAll(Mute, name)));
  for (const auto& l : Levels) parts.push_back(fmt::format("{} at {} dB", named(l.Path), levelWords(l.DB)));
  if (Lead == "off") {
    parts.emplace_back("no lead");
  } else if (!Lead.empty()) {
    parts.push_back(named(Lead) + " leads");
  }
  if (!Leads.empty()) parts.push_back(fmt::format("{} other lead{}", Leads.size(), Leads.size() == 1 ? "" : "s"));
  if (!Macros.empty()) parts.push_back("run " + JoinAnd(namedAll(Macros, name)));
  // A track hides the house music phrase: Track 4 with House "on" says only "play track 4 on SD
  // card 2".
  if (Track > 0) {
    parts.push_back(fmt::format("play track {} on SD card 2", Track));
  } else if (House == "on") {
    parts.emplace_back("house music on");
  } else if (House == "off") {
    parts.emplace_back("house music off");
  }
  if (Backup) parts.emplace_back("save a backup");
  if (parts.empty()) return "nothing changes";
  std::string out = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
  return out;
}

std::vector<std::string> Changes::Uses(std::string_view path) const {
  std::vector<std::string> out;
  if (contains(Unmute, path)) out.emplace_back("unmute");
  if (contains(Mute, path)) out.emplace_back("mute");
  for (const auto& l : Levels) {
    if (l.Path == path) {
      out.emplace_back("set its level");
      // One phrase is enough, however many levels name the path.
      break;
    }
  }
  if (Lead == path) out.emplace_back("make it the lead");
  for (const auto& l : Leads) {
    if (l.Path == path) {
      out.emplace_back("a lead button");
      break;
    }
  }
  return out;
}

// Macros, House, Track, Backup and Do pass through untouched, since the path is looked for only in
// the channel lists and the lead.
Changes Changes::Without(std::string_view path) const {
  Changes out = Copy();
  std::erase(out.Unmute, path);
  std::erase(out.Mute, path);
  std::erase_if(out.Levels, [&](const Level& l) { return l.Path == path; });
  std::erase_if(out.Leads, [&](const cues::Lead& l) { return l.Path == path; });
  // The lead is left unchanged rather than set to "off": the vocals stay as
  // the cue before this one left them.
  if (out.Lead == path) out.Lead.clear();
  return out;
}

}  // namespace tovanel::cues
