/*
 * Derives words, sort keys and JSON from a link and its grant, without changing either. CanDo
 * writes the sentences, and ViewLink embeds them with the few fields it chooses to show.
 * HandoffLevels and HandoffMutes get live console values through the callbacks in
 * HandoffStateInputs and still answer when a callback is not set. The path helpers read numbers
 * out of console paths such as "/ch/12/fdr", some leniently and some strictly.
 */
#include "internal/handoff/rules.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "internal/base/text.h"

namespace tovanel::handoff {

namespace {

// Reads the digits at the front and ignores what follows, so "12/fdr" gives 12. No number, or one
// too large for an int, gives -1.
int LeadingNumber(std::string_view s) {
  int n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || ptr == s.data()) return -1;
  return n;
}

std::string WithoutSuffix(std::string_view s, std::string_view suffix) {
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return std::string(s);
}

// To 0.1 dB, halves away from zero.
double Round1(double v) { return std::round(v * 10) / 10; }

}  // namespace

int StripOrder(std::string_view path) {
  // A path such as "/ch/x" has no number and falls through to 1000 with the rest. Auxes start at
  // 100, which puts channels up to 99 ahead of them.
  if (path.starts_with("/ch/")) {
    if (int n = LeadingNumber(path.substr(4)); n >= 0) return n;
  }
  if (path.starts_with("/aux/")) {
    if (int n = LeadingNumber(path.substr(5)); n >= 0) return 100 + n;
  }
  return 1000;
}


// ---- A link in words ----

std::vector<std::string> CanDo(const Link& l) {
  // The order of the blocks below is the order of the sentences, and the tests compare the whole
  // list.
  const Grant& g = l.Grant;
  const bool room_kind = l.Kind == "usher" || l.Kind == "stream";
  std::vector<std::string> out;
  if (g.Cues) out.emplace_back("Run the cues: GO for the next one, and back one");
  for (size_t i = 0; i < g.Levels.size(); ++i) {
    const auto& lv = g.Levels[i];
    // The branches go from special to general, and the first match wins. A mix link's levels all
    // read as the master, whatever their labels say.
    if (l.Kind == "mix") {
      out.push_back(fmt::format("The master, louder or quieter: {} dB a tap, up to 6 dB either way", lv.Step));
    } else if (l.Kind == "show" && i == 0 && lv.Path.starts_with("/main/")) {
      out.push_back(fmt::format("Make it louder or quieter: {} dB a tap, up to 6 dB either way", lv.Step));
    } else if (room_kind) {
      // A label is needed only to tell several levels apart; a single one gets a general name.
      std::string name = g.Levels.size() > 1 ? lv.Label : (l.Kind == "stream" ? "The livestream" : "Volume");
      out.push_back(fmt::format("{}: Quieter or Louder, {} dB a tap, up to 6 dB either way", name, lv.Step));
    } else if (g.InBalance(lv.Path)) {
      out.push_back(lv.Label + ": up or down, up to 6 dB either way; at the top, the other channels go down instead");
    } else {
      out.push_back(lv.Label + ": up or down, up to 6 dB either way");
    }
  }
  for (const auto& m : g.Mutes) {
    if (m.UnmuteOnly) {
      out.push_back("Turn the sound on in " + m.Label + ", if it's muted");
    } else if (room_kind) {
      // Mutes are counted apart from levels, so a stream link with two levels and one mute still
      // says "The livestream" here.
      std::string name = g.Mutes.size() > 1 ? m.Label : (l.Kind == "stream" ? "The livestream" : "Volume");
      out.push_back(name + ": hold Mute for a second to silence it; one tap on the banner brings it back");
    } else {
      out.push_back(m.Label + ": mute and unmute");
    }
  }
  for (const auto& gr : g.Groups) {
    // The step comes from the group's first level. A group without levels, or with a step of 0 or
    // less, is described with 3 dB.
    double step = !gr.Levels.empty() && gr.Levels[0].Step > 0 ? gr.Levels[0].Step : 3;
    std::string s = fmt::format(
        "{}: more or less, {} dB a tap, up to 6 dB either way; at the top, the rest comes down instead", gr.Label, step);
    // The added words need a second group beside the talking one, as otherwise there is no music
    // to make room.
    if (g.Carve && gr.Key == "talking" && g.Groups.size() > 1) s += ", then the music makes room for the voices";
    out.push_back(std::move(s));
    if (!gr.Members.empty()) {
      out.push_back("Inside the " + base::ToLower(gr.Label) + ": more or less of one channel against the rest of it");
    }
  }
  if (!g.Parts.empty()) {
    out.emplace_back("Balance what it hears: the speech, the band or the music, Less or More against the rest, 3 dB a tap");
  }
  if (!g.Feedback.empty()) out.emplace_back("Feedback! takes the mains down 6 dB at once");
  if (!g.Mics.empty()) out.emplace_back("Mute all mics, under a cover");
  if (g.Announce) out.emplace_back("Announce: the announcement mic up and the music down, and back");
  if (g.OnStage) out.emplace_back("See the schedule, and mark the act on stage");
  return out;
}

base::Json ViewLink(const Link& l) {
  base::Json j = {{"token", l.Token}, {"kind", l.Kind}, {"name", l.Name}};
  if (!l.Room.empty()) j["room"] = l.Room;
  std::string path;
  // The first matrix or bus level gives the path: "/mtx/5/fdr" becomes "/mtx/5". Without one, the
  // first unmute-only mute is used instead.
  for (const auto& lv : l.Grant.Levels) {
    if (lv.Path.starts_with("/mtx/") || lv.Path.starts_with("/bus/")) {
      path = WithoutSuffix(lv.Path, "/fdr");
      break;
    }
  }
  if (path.empty()) {
    for (const auto& m : l.Grant.Mutes) {
      if (m.UnmuteOnly) {
        path = WithoutSuffix(m.Path, "/mute");
        break;
      }
    }
  }
  if (!path.empty()) j["path"] = path;
  if (!l.Space.empty()) j["space"] = l.Space;
  j["link"] = "/h/" + l.Token;
  if (!l.Notify.empty()) j["notify"] = l.Notify;
  j["created"] = l.Created.FormatRFC3339Nano();
  if (!l.Expires.IsZero()) j["expires"] = l.Expires.FormatRFC3339Nano();
  if (!l.Revoked.IsZero()) j["revoked"] = l.Revoked.FormatRFC3339Nano();
  // Tells only that a PIN is set; the stored hash stays out of the answer.
  if (!l.PIN.empty()) j["pin"] = true;
  std::vector<std::string> can = CanDo(l);
  // An empty list is sent as null, not as [], and the tests rely on it.
  j["can"] = can.empty() ? base::Json(nullptr) : base::Json(can);
  return j;
}

std::string ReasonPrefix(const Link& l) {
  if (l.Kind == "mix") return "Mix, " + l.Name + ": ";
  // A room link is named by its room and not by Name, as in Link::Actor.
  if (l.Kind == "room") return l.Room + " page: ";
  if (l.Kind == "usher") return "Usher, " + l.Name + ": ";
  if (l.Kind == "helper") return "Helper, " + l.Name + ": ";
  if (l.Kind == "stream") return "Livestream, " + l.Name + ": ";
  return "Handoff, " + l.Name + ": ";
}


base::Json HandoffLevels(const Link& l, const HandoffStateInputs& in) {
  const Grant& g = l.Grant;
  struct Own {
    bool top = false, bottom = false;
  };
  // Each level's own flags are kept apart from the output, because the second pass overwrites the
  // output while later members still need the uncombined values.
  std::vector<Own> own;
  base::Json out = base::Json::array();
  for (const auto& lv : g.Levels) {
    // With no callback or no cached value the level counts as sitting at its Base, which shows as
    // offset 0.
    double v = lv.Base;
    if (in.Cached) {
      if (auto c = in.Cached(lv.Path)) v = *c;
    }
    // Below -90 the fader is reported as a flat -144, not as a difference: with Base -10, a level
    // of -100 gives -144 and not -90.
    double offset = v < -90 ? -144.0 : Round1(v - lv.Base);
    // The same 0.05 dB slack as in Level::Next, so a limit shows on the phone when a further tap
    // would be refused.
    Own o{.top = v >= lv.Base + 6 - 0.05, .bottom = v <= lv.Base - 6 + 0.05};
    own.push_back(o);
    bool main = lv.Path == g.Feedback || (l.Kind == "mix" && !g.Mix.empty() && lv.Path == g.Mix + "/fdr");
    out.push_back({{"path", lv.Path}, {"label", lv.Label}, {"offset_db", offset}, {"top", o.top},
                   {"bottom", o.bottom}, {"main", main}, {"step_db", lv.Step}});
  }
  // One tap in a balance set moves one level against the others, so its
  // ends depend on theirs: each member's own flags, combined.
  for (size_t i = 0; i < g.Levels.size(); ++i) {
    if (!g.InBalance(g.Levels[i].Path)) continue;
    // A member is at its top only if it is at its own top and every other member is at its bottom,
    // since a tap can otherwise still lower one of the others. The bottom is the mirror image.
    bool top = own[i].top, bottom = own[i].bottom;
    for (size_t k = 0; k < g.Levels.size(); ++k) {
      if (k == i || !g.InBalance(g.Levels[k].Path)) continue;
      top = top && own[k].bottom;
      bottom = bottom && own[k].top;
    }
    out[i]["top"] = top;
    out[i]["bottom"] = bottom;
  }
  return out;
}

base::Json HandoffMutes(const Link& l, const HandoffStateInputs& in) {
  base::Json out = base::Json::array();
  for (const auto& m : l.Grant.Mutes) {
    // An unknown mute state is shown as not muted.
    std::optional<double> c = in.Cached ? in.Cached(m.Path) : std::nullopt;
    base::Json j = {{"path", m.Path}, {"label", m.Label}, {"muted", c.value_or(0) != 0}};
    if (m.UnmuteOnly) j["unmute_only"] = true;
    if (in.MuteOnly && in.MuteOnly(m)) j["mute_only"] = true;
    out.push_back(std::move(j));
  }
  return out;
}

int ChNum(std::string_view path) {
  if (!path.starts_with("/ch/")) return 0;
  std::string_view rest = path.substr(4);
  // Four characters at most keep the sum below within an int. Unlike LeadingNumber, anything after
  // the number is refused, so "/ch/12/fdr" gives 0.
  if (rest.empty() || rest.size() > 4) return 0;
  int n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

MixAsk MixAskOf(const Grant& old) {
  MixAsk ask{.Carve = old.Carve};
  for (const auto& gr : old.Groups) {
    ask.Groups.push_back(gr.Key);
    if (!gr.Members.empty()) ask.Parts = true;
    for (const auto& m : gr.Members) {
      // "/ch/5/send/3/lvl" is a part of channel 5: the path up to the
      // strip's number.
      std::string_view p = m.Path;
      if (!p.starts_with("/")) continue;
      size_t kind = p.find('/', 1);
      if (kind == std::string_view::npos) continue;
      size_t num = p.find('/', kind + 1);
      // For "/ch/5/send/3/lvl" the third slash is at index 5, which leaves "/ch/5". With no third
      // slash num is npos and the whole path is kept.
      ask.Members.emplace_back(p.substr(0, num));
    }
  }
  for (const auto& lv : old.Levels) {
    if (lv.Path.starts_with("/main/") || lv.Path.starts_with("/mtx/")) {
      ask.Groups.emplace_back("master");
      // One main or matrix level is enough, and stopping here keeps "master" from being listed
      // twice.
      break;
    }
  }
  return ask;
}

bool GroupSetupReason(std::string_view reason) {
  // The start, the end and the middle must all match, so another reason that merely begins with
  // "Volunteer mixes: " is not taken for a set-up.
  return reason.starts_with("Volunteer mixes: ") && reason.ends_with(" dB)") &&
         reason.find(" (no level change, largest ") != std::string_view::npos;
}

}  // namespace tovanel::handoff
