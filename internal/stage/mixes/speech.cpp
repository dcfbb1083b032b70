/*
 * Finds the microphones people speak into and the level at which channels reach main 1. PAMicKind
 * judges one source of the band file; speechChannels runs it over every musician, ties the result
 * to console channels and supplies the speech set of a MixesCtx when the caller brings none.
 * mainOneFeeds needs the console model alone.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/patterns.h"
#include "internal/stage/service.h"

namespace tovanel::stage::mixes {

namespace {

std::string SpeechLabelOf(const assistant::Model& model, int ch) {
  const assistant::Strip* s = model.StripAt(fmt::format("/ch/{}", ch));
  return s ? s->Label : "";
}

}  // namespace

std::string PAMicKind(const band::Musician& musician, const band::Source& source) {
  if (source.Kind == "talkback") return "talkback";
  if (source.Kind != "vocal-mic") return "";
  const bool speech = source.SourceType == "speech" ||
                      std::any_of(source.Buses.begin(), source.Buses.end(),
                                  [](const std::string& b) { return base::EqualFoldUnicode(b, "SPEECH"); });
  // The space keeps the last word of Mic and the first of Notes from running together.
  const std::string words = source.Mic + " " + source.Notes;
  const NamePatterns& p = Patterns();
  std::string form;
  if (source.Stand == "table") {
    form = "table";
  } else if (source.Stand == "lectern" || re2::RE2::PartialMatch(words, p.LecternPattern)) {
    form = "lectern";
  } else if (re2::RE2::PartialMatch(words, p.LavPattern)) {
    form = "lav";
  } else if (re2::RE2::PartialMatch(words, p.HeadsetPattern)) {
    form = "headset";
  } else if (re2::RE2::PartialMatch(words, p.HandheldPattern) || speech) {
    // Comes last, so a speech mark alone means handheld only when nothing names another form.
    form = "handheld";
  }
  // Someone who only speaks always gets a form. With Sings blank, the form found may be empty,
  // meaning no speech mic; a singer's mic counts only with a speech mark.
  if (musician.Sings == "speaking") return form.empty() ? "handheld" : form;
  if (musician.Sings.empty() || speech) return form;
  return "";
}

std::vector<feedback::Channel> speechChannels(const Service& svc, const assistant::Model& model) {
  std::vector<feedback::Channel> out;
  auto file = svc.Load();
  if (!file) return out;
  std::set<int> taken;
  const ConsoleNames names(model);
  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& s : m.Sources) {
      const std::string kind = PAMicKind(m, s);
      if (kind.empty() || kind == "talkback") continue;
      const int ch = ConsoleChannel(model, s, names);
      // Zero means no channel was found. When two sources share a channel, the first in band-file
      // order keeps it.
      if (ch == 0 || !taken.insert(ch).second) continue;
      out.push_back({.Ch = ch, .Name = SpeechLabelOf(model, ch), .Kind = kind, .Player = m.Name});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Ch < b.Ch; });
  return out;
}

std::vector<MainFeed> mainOneFeeds(const assistant::Model& model) {
  std::vector<MainFeed> out;
  auto mainOne = [](const assistant::Strip& s) -> std::optional<double> {
    for (const assistant::Route& r : s.Mains) {
      if (r.To == "/main/1") return r.Level;
    }
    return std::nullopt;
  };
  for (const std::string& path : model.Order) {
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind != "ch" && s.Kind != "aux") continue;
    // A direct route to main 1 settles the level, even if a way through a bus would be louder.
    std::optional<double> level = mainOne(s);
    if (!level) {
      for (const assistant::Route& send : s.Sends) {
        if (send.Mode == "PRE") continue;
        const assistant::Strip* bus = model.StripAt(send.To);
        if (!bus || bus->Kind != "bus") continue;
        const std::optional<double> through = mainOne(*bus);
        if (!through) continue;
        // Levels in dB add up along the way: a send at -5 into a bus at -3 arrives at -8. Of
        // several buses the loudest counts, so another at -6 would win.
        const double l = send.Level + *through;
        if (!level || l > *level) level = l;
      }
    }
    if (!level) continue;
    // Two boosts can add up past the cap: 8 and 4 make 12, reported as 10.
    out.push_back({.Path = s.Path, .Level = std::min(*level, 10.0)});
  }
  return out;
}

// The whole name has to match, so a longer name that merely contains such a word gets no hint.
std::string MainRoomHint(std::string_view name) {
  if (!re2::RE2::FullMatch(name, Patterns().MainRoomPattern)) return "";
  const bool sanctuary = base::ToLowerUnicode(name).find("sanctuary") != std::string::npos;
  return std::string(sanctuary ? "The sanctuary" : "The main room") +
         " is usually the main mix (main 1), not a room. Rooms are the other places: cry room, lobby.";
}

}  // namespace tovanel::stage::mixes
