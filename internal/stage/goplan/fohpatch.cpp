// The console patch for the venue: the four parts, the socket claims they
// fill, the patching of the claimed sockets and the closing checks.

#include "internal/stage/goplan/fohpatch.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/assistant/made.h"
#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/stage/errors.h"
#include "internal/stage/memory.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/mixes/mixtypes.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/stage/views/fohview.h"
#include "internal/stage/words.h"

namespace tovanel::stage::goplan {

// Plans and applies the console changes that feed the venue from the band's set-up. PlanFOHPatch
// runs the wanted parts over one Work; each part adds mixer changes to the plan and claims output
// sockets, and patchSockets turns the final claims into changes once the parts are done. The
// result is then simulated on a copy of the model to check levels and in-ear mixes, and gets a
// token made from its changes. ApplyFOHPatch plans afresh, goes on only if the token still
// matches, and records the chosen mixes in the band file after the console write.
void to_json(base::Json& j, const FOHPatchReq& v) {
  j = base::Json::object();
  if (!v.Parts.empty()) j["parts"] = v.Parts;
  if (!v.Expect.empty()) j["expect"] = v.Expect;
}

void from_json(const base::Json& j, FOHPatchReq& v) {
  base::ReadField(j, "parts", v.Parts);
  base::ReadField(j, "expect", v.Expect);
}

void to_json(base::Json& j, const FOHPatchStep& v) {
  j = base::Json{{"part", v.Part}, {"title", v.Title}, {"lines", v.Lines}};
  if (v.Lines.empty()) j["lines"] = base::Json::array();
}

// The raw changes and the mixes to record aren't written out. Whoever gets this JSON sends back
// just the token, and the changes are worked out again on apply.
void to_json(base::Json& j, const FOHPatchPlan& v) {
  auto list = [](const auto& items) {
    base::Json out = base::Json::array();
    for (const auto& i : items) out.push_back(i);
    return out;
  };
  j = base::Json{{"words", v.Words},       {"steps", list(v.Steps)},   {"warnings", list(v.Warnings)},
                 {"check", v.Check},       {"worst_db", v.Worst},      {"monitors", v.Monitors},
                 {"levels", list(v.Levels)}, {"loud", v.Loud},         {"count", v.Count},
                 {"token", v.Token}};
}

// Needs Count and Steps filled in first, since a Count of 0 is taken as nothing to do. These words
// also go with the changes when they are applied.
std::string fohPatchWords(const FOHPatchPlan& plan) {
  if (plan.Count == 0) return "The console is patched for the venue already";
  std::vector<std::string> titles;
  for (const FOHPatchStep& s : plan.Steps) titles.push_back(base::ToLowerUnicode(s.Title));
  return "Patch the console for the venue: " + views::joinWords(titles);
}

namespace {

// usrPath(3, "user/grp") gives /io/in/USR/3/user/grp. The "user/" leaves say what the signal taps,
// while "name" sits beside them.
std::string usrPath(int64_t n, std::string_view leaf) { return fmt::format("/io/in/USR/{}/{}", n, leaf); }

// A missing value reads as 0, which is no signal or channel number here because those count from
// 1. A fraction is cut off, not rounded.
int64_t whole(const assistant::Values& v, std::string_view path) {
  auto n = v.Num(path);
  return n ? static_cast<int64_t>(*n) : 0;
}

bool sameName(std::string_view a, std::string_view b) { return base::ToLowerUnicode(a) == base::ToLowerUnicode(b); }

}  // namespace

// A user signal is free when it taps nothing and no output socket carries it. The second test
// matters because a socket can point at a signal that is switched off, and giving that signal a
// source would suddenly send sound there.
std::vector<int64_t> freeUserSignals(const assistant::Values& values) {
  std::set<int64_t> used;
  for (const auto& [path, value] : values) {
    if (!path.starts_with("/io/out/") || !path.ends_with("/grp")) continue;
    if (assistant::TextOf(value) != "USR") continue;
    // Dropping the four characters of "/grp" leaves the socket: /io/out/A/5/grp becomes
    // /io/out/A/5, whose "/in" holds the signal's number.
    used.insert(whole(values, path.substr(0, path.size() - 4) + "/in"));
  }
  std::vector<int64_t> out;
  for (int64_t n = 1; n <= 24; ++n) {
    const std::string grp = values.Str(usrPath(n, "user/grp"));
    if ((grp.empty() || grp == "OFF") && !used.contains(n)) out.push_back(n);
  }
  return out;
}

// Finds a signal that already taps this channel in the same way, so that patching again uses it
// instead of spending another of the 24. Returns 0 for none, which can't be mistaken for a signal.
int64_t usrFor(const assistant::Values& values, int64_t channel, std::string_view side) {
  for (int64_t n = 1; n <= 24; ++n) {
    if (values.Str(usrPath(n, "user/grp")) == "CH" && whole(values, usrPath(n, "user/in")) == channel &&
        values.Str(usrPath(n, "user/tap")) == "PRE" && values.Str(usrPath(n, "user/lr")) == side) {
      return n;
    }
  }
  return 0;
}

// Looks for one of the band's own groups to stand in for a stem. Its name must fit the stem, and
// at least one of the stem's channels must have a send to it; a fitting name alone isn't enough.
// The first such group in fohGroups' order wins, and "" means none.
std::string stemGroup(const assistant::Model& model, const std::set<std::string, std::less<>>& monitors,
                      const band::Stem& stem, const std::vector<int64_t>& channels) {
  static const std::map<std::string, std::string, std::less<>> kPatterns = {
      {"drums", "(?i)kit|drum"},   {"bass", "(?i)bass"},
      {"guitars", "(?i)gtr|guit"}, {"keys", "(?i)key|kb|piano|organ"},
      {"vocals", "(?i)vox|voc|bgv"}, {"tracks", "(?i)trk|track|playback"}};
  const std::string key = base::ToLowerUnicode(stem.Name);
  auto it = kPatterns.find(key);
  // A stem name outside the table is searched for as plain text. Quoting it keeps characters such
  // as + or ( in the name from being read as pattern signs.
  const std::string pattern = it != kPatterns.end() ? it->second : "(?i)" + re2::RE2::QuoteMeta(stem.Name);
  const re2::RE2 re(pattern);
  for (const views::GroupChoice& g : views::fohGroups(model, monitors)) {
    if (!re2::RE2::PartialMatch(g.Name, re)) continue;
    for (int64_t ch : channels) {
      const assistant::Strip* s = model.StripAt(fmt::format("/ch/{}", ch));
      if (!s) continue;
      for (const assistant::Route& r : s->Sends) {
        if (r.To == g.Path) return g.Path;
      }
    }
  }
  return "";
}

namespace {

struct Part {
  std::string_view key, title;
};
// This is the order of the steps in the finished plan. The keys must match those given to wanted,
// to line and in each claim's part, or the lines of that part wouldn't be shown.
constexpr Part kParts[] = {
    {"feeds", "Direct outs"}, {"stems", "Stems"}, {"mix", "The stereo mix"}, {"mains", "Our mains"}};

// What an output socket is to carry.
struct outTo {
  std::string grp;
  std::string part;
  int64_t in = 0;
};

// The planner's working state for one plan.
struct Work {
  Service& svc;
  const views::FOHCtx& ctx;
  const assistant::Model& m;
  const assistant::Values& v;
  const band::FrontOfHouse& foh;
  FOHPatchPlan& plan;
  std::map<std::string, views::FOHSource, std::less<>> sources{};
  std::map<std::string, std::pair<outTo, std::string>, std::less<>> claims{};
  std::vector<std::string> order{};
  std::set<std::string> named{};
  std::vector<int64_t> freeUsr{};
  std::map<std::string, std::vector<std::string>, std::less<>> lines{};

  void change(std::string path, osc::Value value) { plan.Changes.push_back({std::move(path), std::move(value)}); }
  // One socket can carry one thing, so a later claim replaces an earlier one but keeps its place
  // in the order. If a direct out and a main both claim A.5, the main wins, as mains are planned
  // last, and the socket is patched once.
  void claim(const std::string& socket, outTo to, std::string text) {
    if (!claims.contains(socket)) order.push_back(socket);
    claims[socket] = {std::move(to), std::move(text)};
  }
  void line(std::string_view part, std::string text) { lines[std::string(part)].push_back(std::move(text)); }
  void warn(std::string text) { plan.Warnings.push_back(std::move(text)); }
};

// The matrices free for this plan. freeMixes hides those another planner
// holds, and so also the venue's own claims from the preview a moment ago:
// those are the venue's to pick again, so that the apply plans what was
// reviewed.
std::vector<std::string> venueMixes(Service& svc, const assistant::Model& m) {
  std::vector<std::string> out = mixes::freeMixes(svc, m);
  const ClaimTable& table = svc.Claims();
  // Claims expire by the table's own clock when it has one, so the comparison uses that clock.
  const base::Time now = table.clock ? table.clock->Now() : base::Now();
  const std::set<std::string> mons = mixes::MonitorMixes(svc, m);
  bool added = false;
  for (const auto& [path, c] : table.Claims(svc.ID())) {
    if (c.By != "venue" || c.Until < now || !path.starts_with("/mtx/")) continue;
    if (std::find(out.begin(), out.end(), path) != out.end()) continue;
    const assistant::Strip* s = m.StripAt(path);
    // Having held the matrix isn't enough. It stays out if someone has named it since, if it is a
    // monitor mix, if it is fed, or if it is locked.
    if (!s || !s->Name.empty() || mons.contains(path) || patch::fed(m, path) || !svc.LockedWhy(path + "/").empty()) continue;
    out.push_back(path);
    added = true;
  }
  // Matrices added back went to the end, so the list is put in strip order again, and then those
  // already patched to a socket are moved behind the rest. With 2, 3 and 4 free and 2 carried, the
  // order is 3, 4, 2.
  if (added) {
    const std::set<std::string> carried = patch::carriedMixes(*m.Values);
    std::stable_sort(out.begin(), out.end(),
                     [](const std::string& a, const std::string& b) { return levels::stripOrder(a) < levels::stripOrder(b); });
    std::stable_partition(out.begin(), out.end(), [&](const std::string& p) { return !carried.contains(p); });
  }
  return out;
}

// ---- Direct outs ----

// Returns the number of mic splits.
int planFeeds(Work& w) {
  int splits = 0;
  for (const band::VenueFeed& f : w.foh.Feeds) {
    if (f.Kind == "split") {
      ++splits;
      continue;
    }
    if (f.Kind != "direct") continue;
    auto src = w.sources.find(f.Source);
    if (src == w.sources.end()) {
      w.warn(fmt::format("Venue channel {} ({}): its source isn't in the band's setup now, so it's left out.", f.Ch,
                         f.Name));
      continue;
    }
    const views::FOHSource& s = src->second;
    if (f.Port.empty()) {
      w.warn(fmt::format("Venue channel {} ({}) has no socket yet: pick one on the page.", f.Ch, f.Name));
      continue;
    }
    // The processed sound can't be taken from the input socket, so it goes through a user signal
    // that taps our channel. Any other tap claims the input socket itself, further down, and needs
    // no channel.
    if (f.Tap == "processed") {
      if (s.Channel <= 0) {
        w.warn(fmt::format(
            "Venue channel {} ({}): {} has no channel of ours yet, so it can't come with our EQ and compression.",
            f.Ch, f.Name, s.Name));
        continue;
      }
      std::string side;
      // A mono source is tapped as L+R whatever side the feed asks for. A stereo source with no
      // side set is taken as its left.
      if (!s.Stereo) {
        side = "L+R";
      } else if (f.Side == "left" || f.Side.empty()) {
        side = "L";
      } else if (f.Side == "right") {
        side = "R";
      }
      int64_t n = usrFor(w.v, s.Channel, side);
      if (n == 0) {
        if (w.freeUsr.empty()) {
          w.warn(fmt::format("Venue channel {} ({}): the console's {} user signals are all in use, so it can't come "
                             "with our EQ and compression. Take it after our gain instead.",
                             f.Ch, f.Name, 24));
          continue;
        }
        // Taking the number off the list keeps two feeds of one plan apart: with 3 and 4 free, the
        // first gets 3 and the next gets 4.
        n = w.freeUsr.front();
        w.freeUsr.erase(w.freeUsr.begin());
        w.change(usrPath(n, "user/grp"), std::string("CH"));
        w.change(usrPath(n, "user/in"), static_cast<double>(s.Channel));
        w.change(usrPath(n, "user/tap"), std::string("PRE"));
        w.change(usrPath(n, "user/lr"), side);
        w.change(usrPath(n, "name"), ConsoleName("VEN " + f.Name));
      }
      w.claim(f.Port, {"USR", "feeds", n},
              fmt::format("{} (venue channel {}, with our EQ and compression)", f.Name, f.Ch));
      continue;
    }
    const views::PortAt in = views::sidePort(s.Port, f.Side);
    if (!in.Found || !InputGroups().contains(in.Group)) {
      w.warn(fmt::format(
          "Venue channel {} ({}): {} has no input socket in the band's setup yet: set it on Sources and monitors.",
          f.Ch, f.Name, s.Name));
      continue;
    }
    w.claim(f.Port, {in.Group, "feeds", in.N}, fmt::format("{} (venue channel {}, after our gain)", f.Name, f.Ch));
  }
  return splits;
}

// ---- Stems ----

bool namedByFeed(const band::FrontOfHouse& foh, std::string_view stem) {
  return std::any_of(foh.Feeds.begin(), foh.Feeds.end(),
                     [&](const band::VenueFeed& f) { return f.Kind == "stem" && sameName(f.Stem, stem); });
}

// Takes the list by value and returns it filtered in its old order, so the caller's order of
// preference survives.
std::vector<std::string> without(std::vector<std::string> paths, const std::set<std::string>& a,
                              const std::set<std::string>& b) {
  std::erase_if(paths, [&](const std::string& p) { return a.contains(p) || b.contains(p); });
  return paths;
}

// Each stem that a venue channel uses gets its mix in this order: the group chosen for it, a mix
// that already has the stem's name, a free bus, a free matrix, and last one of the band's groups.
// A stem no feed mentions is skipped, so it uses up no bus.
void planStems(Work& w) {
  std::set<std::string> taken;
  for (const band::Stem& stem : w.foh.Stems) {
    if (!namedByFeed(w.foh, stem.Name)) continue;
    std::vector<int64_t> channels;
    std::vector<std::string> names;
    for (const std::string& ref : stem.Sources) {
      auto s = w.sources.find(ref);
      if (s != w.sources.end() && s->second.Channel > 0) {
        channels.push_back(s->second.Channel);
        names.push_back(s->second.Name);
      } else {
        w.warn(fmt::format("The {} stem: {} has no channel of ours, so it's left out.", stem.Name, ref));
      }
    }

    std::string how, path;
    const std::string busName = views::stemBusName(stem.Name);
    // The chosen group counts only while its strip is in the model and still has a name; otherwise
    // the search goes on as if none had been chosen.
    if (const assistant::Strip* g = stem.Group.empty() ? nullptr : w.m.StripAt(stem.Group); g && !g->Name.empty()) {
      how = "group";
      path = stem.Group;
    }
    if (how.empty()) {
      // The recorded bus is looked at first, then every strip in order. The name has to match in
      // both cases, so a recorded bus that someone has since renamed isn't taken back, and a
      // stem's mix that was never recorded is still found.
      std::vector<std::string> look{stem.Bus};
      look.insert(look.end(), w.m.Order.begin(), w.m.Order.end());
      for (const std::string& p : look) {
        const assistant::Strip* s = p.empty() ? nullptr : w.m.StripAt(p);
        if (s && (s->Kind == "bus" || s->Kind == "mtx") && sameName(s->Name, busName)) {
          how = "ours";
          path = p;
          break;
        }
      }
    }
    if (how.empty()) {
      const std::string use = "venue " + stem.Name;
      // taken and named are left out because the model doesn't show this plan's own choices yet;
      // without that a second stem could be given the first one's bus.
      Service::Picked bus = w.svc.PickBus(w.m, without(mixes::freeBuses(w.svc, w.m), taken, w.named), "venue", use);
      std::vector<std::string> passed = bus.Notes;
      path = bus.Path;
      if (path.empty()) {
        mixes::PickedMix mtx = mixes::pickMix(w.svc, w.m, without(venueMixes(w.svc, w.m), taken, w.named), "venue", use);
        path = mtx.Path;
        if (!path.empty() && !mtx.Patched.empty()) {
          w.warn(fmt::format("{} is patched to {} already: that socket hears the {} stem too.",
                             UpperFirst(MixWord(path)), mtx.Patched, stem.Name));
        }
      }
      if (!path.empty()) {
        how = "new";
        if (!passed.empty()) w.line("stems", "Passed over " + views::joinWords(passed));
      }
    }
    if (how.empty()) {
      path = stemGroup(w.m, w.ctx.oc.mons, stem, channels);
      if (path.empty()) {
        w.warn(fmt::format("No free bus or output mix for the {} stem: every one is named or in use. Free one on "
                           "Mixes, choose one of the band's groups for it, or send {} as direct outs.",
                           stem.Name, views::joinWords(names)));
        continue;
      }
      how = "group";
      w.warn(fmt::format("No free bus or output mix for the {} stem, so it uses the band's {} group as it is: it "
                         "follows that group's fader. Free a bus to give it its own.",
                         stem.Name, w.m.StripAt(path)->Label));
    }
    const assistant::Strip& strip = *w.m.StripAt(path);
    taken.insert(path);
    // named holds the mixes that belong to the venue. It goes to the level check and decides which
    // mixes have their levels listed at the end, so a band group that is merely tapped stays out
    // of it.
    if (how != "group") w.named.insert(path);

    if (how == "ours") {
      w.plan.stems[stem.Name] = path;
      w.line("stems", fmt::format("{} is on {} already", stem.Name, MixWord(path)));
    } else if (how == "group") {
      w.line("stems",
             fmt::format("{} is the band's {} group, as it is: nothing about it changes", stem.Name, strip.Label));
    } else {
      w.plan.stems[stem.Name] = path;
      w.change(path + "/name", busName);
      w.change(path + "/busmono", stem.Stereo ? 0.0 : 1.0);
      // Switches off the dynamics, the inserts and the delay, so that nothing set for an earlier
      // use of this strip colours the stem.
      for (const char* leaf : {"/dyn/on", "/preins/on", "/postins/on", "/dly/on"}) w.change(path + leaf, 0.0);
      // The routes to the four mains and eight matrices are closed before the fader and the mute
      // are touched, so the strip opens with nowhere else to go. A matrix skips this.
      if (strip.Kind == "bus") {
        for (int n = 1; n <= 4; ++n) w.change(fmt::format("{}/main/{}/on", path, n), 0.0);
        for (int n = 1; n <= 8; ++n) w.change(fmt::format("{}/send/MX{}/on", path, n), 0.0);
      }
      w.change(path + "/fdr", 0.0);
      w.change(path + "/mute", 0.0);
      w.line("stems", fmt::format("{} goes on {}, named {}: off the mains and off every monitor mix", stem.Name,
                                  MixWord(path), busName));
    }

    // This runs for a stem that was found already set up as well, so a source added to the stem
    // later gets its send on the next patch. A band group is left alone.
    if (how != "group") {
      const std::string key = levels::sendKey(strip);
      std::vector<std::string> sent;
      for (size_t i = 0; i < channels.size(); ++i) {
        const std::string send = fmt::format("/ch/{}/send/{}", channels[i], key);
        sent.push_back(names[i]);
        // A send that is on and before the fader is left as it is, its level included, so a
        // balance made by hand on the console survives another patch.
        if (On(w.v, send + "/on") && w.v.Str(send + "/mode") == "PRE") continue;
        // The tap and the level are set before the send is switched on, so that it opens at 0 dB
        // before the fader and not at whatever level it had.
        w.change(send + "/mode", std::string("PRE"));
        w.change(send + "/lvl", 0.0);
        if (stem.Stereo) w.change(send + "/plink", 1.0);
        w.change(send + "/on", 1.0);
      }
      if (!sent.empty()) {
        w.line("stems", fmt::format("Sent into {} before the faders, at 0 dB: {}", stem.Name, views::joinWords(sent)));
      }
    }

    const std::string grp = strip.Kind == "bus" ? "BUS" : strip.Kind == "mtx" ? "MTX" : "";
    // For a band group the console's own setting decides, since the plan doesn't change it; for
    // the venue's own mix the stem's setting does, because the change made above isn't in the
    // values yet.
    const bool mono = how == "group" ? On(w.v, path + "/busmono") : !stem.Stereo;
    for (const band::VenueFeed& f : w.foh.Feeds) {
      if (f.Kind != "stem" || !sameName(f.Stem, stem.Name) || f.Port.empty()) continue;
      // Each strip fills a pair of output signals, so bus 3 has left on 5 and right on 6. A mono
      // mix gives 5 for both sides.
      const int64_t n = f.Side == "right" && !mono ? 2 * strip.Num : 2 * strip.Num - 1;
      w.claim(f.Port, {grp, "stems", n}, fmt::format("{} (venue channel {})", f.Name, f.Ch));
    }
  }
}

// ---- The venue's stereo mix and our mains ----

// The first matrix in strip order with that name, ignoring case; "" for none.
std::string matrixNamed(const assistant::Model& m, std::string_view name) {
  for (const std::string& p : m.Order) {
    const assistant::Strip& s = m.Strips.at(p);
    if (s.Kind == "mtx" && sameName(s.Name, name)) return p;
  }
  return "";
}

// The matrix's set-up, in the order the console is to take it.
void setUpMatrix(Work& w, const assistant::Strip& mtx, const std::string& name, bool mono, double fader) {
  w.change(mtx.Path + "/name", name);
  w.change(mtx.Path + "/busmono", mono ? 1.0 : 0.0);
  // The send from the main mix gets its level before it is switched on, and the matrix its fader
  // before it is unmuted, so it is first heard at the planned level.
  w.change(fmt::format("/main/1/send/MX{}/lvl", mtx.Num), 0.0);
  w.change(fmt::format("/main/1/send/MX{}/on", mtx.Num), 1.0);
  w.change(mtx.Path + "/fdr", fader);
  w.change(mtx.Path + "/mute", 0.0);
}

void planMix(Work& w) {
  std::vector<const band::VenueFeed*> feeds;
  for (const band::VenueFeed& f : w.foh.Feeds) {
    if (f.Kind == "mix" && !f.Port.empty()) feeds.push_back(&f);
  }
  if (feeds.empty()) return;
  constexpr std::string_view kName = "VENUE MIX";
  std::string path;
  // The recorded matrix is used only while it still has the expected name. Otherwise the name is
  // searched for, and a matrix found either way isn't set up again: its sockets are claimed and
  // its fader stays where people put it.
  if (w.foh.Mix && !w.foh.Mix->Path.empty()) {
    if (const assistant::Strip* s = w.m.StripAt(w.foh.Mix->Path); s && sameName(s->Name, kName)) path = s->Path;
  }
  if (path.empty()) path = matrixNamed(w.m, kName);
  if (!path.empty()) {
    w.line("mix", fmt::format("The venue's mix is on {} already", MixWord(path)));
  } else {
    mixes::PickedMix picked = mixes::pickMix(w.svc, w.m, venueMixes(w.svc, w.m), "venue", "the venue's mix");
    if (picked.Path.empty()) {
      w.warn("No free output mix for the venue's stereo mix, so it's our main mix itself: it follows our main "
             "fader. Free an output mix on Mixes to give the venue its own.");
      w.line("mix", "The venue's mix is our main mix, after its fader, and nothing of our in-ears");
      // Falling back to the main mix leaves plan.mix empty, so ApplyFOHPatch doesn't record it,
      // and a matrix freed later can be picked on the next patch.
      path = "/main/1";
    } else {
      path = picked.Path;
      if (!picked.Notes.empty()) w.line("mix", "Passed over " + views::joinWords(picked.Notes));
      if (!picked.Patched.empty()) {
        w.warn(fmt::format("{} is patched to {} already: that socket hears the venue's mix too.",
                           UpperFirst(MixWord(path)), picked.Patched));
      }
      setUpMatrix(w, *w.m.StripAt(path), std::string(kName), false, 0.0);
      w.line("mix", fmt::format("The venue's mix goes on {}, named {}: a copy of our main mix, after its fader, and "
                                "nothing of our in-ears",
                                MixWord(path), kName));
    }
  }
  const assistant::Strip* strip = w.m.StripAt(path);
  const int64_t num = strip ? strip->Num : 1;
  std::string grp = "MAIN";
  if (path != "/main/1") {
    grp = "MTX";
    w.plan.mix = path;
    w.named.insert(path);
  }
  for (const band::VenueFeed* f : feeds) {
    // Matrix 4 carries left on 7 and right on 8; the main mix carries them on 1 and 2. A feed with
    // no side set gets the left.
    const int64_t n = f->Side == "right" ? 2 * num : 2 * num - 1;
    w.claim(f->Port, {grp, "mix", n}, fmt::format("{} (venue channel {})", f->Name, f->Ch));
  }
}

// Left and right take the two sides of the main mix directly. Any other role gets a mono matrix
// fed from the main mix, and outputs with the same role share it. Entries without a socket are
// skipped, and a role with no free matrix gives a warning instead of stopping the plan.
void planMains(Work& w) {
  std::map<std::string, std::string> byRole;
  for (const band::MainOut& main : w.foh.Mains) {
    if (main.Port.empty()) continue;
    const std::string word = views::roleWords(main.Role);
    const std::string speaker = main.Speaker.empty() ? word : main.Speaker;
    if (main.Role == "left" || main.Role == "right") {
      const bool left = main.Role == "left";
      w.claim(main.Port, {"MAIN", "mains", left ? 1 : 2},
              fmt::format("the main mix's {} ({})", left ? "left" : "right", speaker));
      w.plan.Loud = true;
      continue;
    }
    const std::string lower = base::ToLowerUnicode(word);
    // The same shortened name is searched for and written, so that the matrix is found again on
    // the next patch.
    const std::string name = ConsoleName("PA " + base::ToUpperUnicode(main.Role));
    std::string path;
    // The second output of a role must look here first: the matrix was named in this plan's
    // changes, and a search by name in the model wouldn't find it yet.
    if (auto it = byRole.find(main.Role); it != byRole.end()) path = it->second;
    if (path.empty()) path = matrixNamed(w.m, name);
    if (path.empty()) {
      mixes::PickedMix picked =
          mixes::pickMix(w.svc, w.m, without(venueMixes(w.svc, w.m), w.named, {}), "venue", "PA " + main.Role);
      if (picked.Path.empty()) {
        w.warn(fmt::format("No free output mix for the {}: every matrix is named or in use. Free one on Mixes.",
                           lower));
        continue;
      }
      path = picked.Path;
      if (!picked.Patched.empty()) {
        w.warn(fmt::format("{} is patched to {} already: that socket hears the {} too.", UpperFirst(MixWord(path)),
                           picked.Patched, lower));
      }
      setUpMatrix(w, *w.m.StripAt(path), name, true, -10.0);
      w.line("mains", fmt::format("The {} get {}, named {}: our main mix in mono, starting 10 dB down. Bring it up "
                                  "on the console with the speakers on.",
                                  lower, MixWord(path), name));
    }
    byRole[main.Role] = path;
    w.named.insert(path);
    // The matrix is mono, so its left signal is enough: matrix 5 is claimed as 9.
    w.claim(main.Port, {"MTX", "mains", 2 * w.m.StripAt(path)->Num - 1}, fmt::format("the {} ({})", lower, speaker));
    w.plan.Loud = true;
  }
}

// ---- Patching the claimed sockets ----

void patchSockets(Work& w) {
  static const re2::RE2 kSocket(R"(^([A-Z]+)\.(\d+)$)");
  for (const std::string& socket : w.order) {
    const auto& [to, text] = w.claims.at(socket);
    std::string group;
    int64_t n = 0;
    // Splits a socket such as A.12 into group A and number 12. A claim that doesn't have that form
    // is passed over, without a line in the plan.
    if (!re2::RE2::FullMatch(socket, kSocket, &group, &n)) continue;
    const std::string words = w.ctx.words(socket);
    // A locked socket costs the plan just that socket and a warning, unlike a lock on any other
    // path, which stops the whole plan in PlanFOHPatch.
    if (std::string why = patch::outLocked(w.svc, group, n); !why.empty()) {
      w.warn(fmt::format("{} is locked ({}), so it's left as it is.", words, why));
      continue;
    }
    const auto [cur, num] = patch::readOut(w.v, group, n);
    // A socket that already carries the right signal adds neither a change nor a line, which is
    // how a second run can end with nothing to do.
    if (cur == to.grp && num == to.in) continue;
    const std::string at = fmt::format("/io/out/{}/{}", group, n);
    // The number means nothing without its group, so a new group is written before it; when the
    // group is right already, the number alone changes.
    if (cur != to.grp) w.change(at + "/grp", to.grp);
    w.change(at + "/in", static_cast<double>(to.in));
    std::string line = fmt::format("{} carries {}", words, text);
    if (cur != "OFF") {
      const patch::Carried was = w.ctx.oc.carries(cur, num);
      const std::string old = was.Side.empty() ? was.Words : fmt::format("{} ({})", was.Words, was.Side);
      line += fmt::format(" (was {})", old);
      std::string goesTo;
      if (auto note = w.ctx.oc.notes.find(socket); note != w.ctx.oc.notes.end()) goesTo = note->second.GoesTo;
      // Someone losing their monitor comes first, then a house feed going quiet; anything else is
      // warned about just when a note says where the socket's cable goes.
      if (was.Kind == "phones" || was.Kind == "monitor") {
        w.warn(fmt::format("{} stops carrying {}: whoever listens there loses it.", words, old));
      } else if (was.Kind == "house") {
        w.warn(fmt::format("{} stops carrying {}: whatever it's cabled to{} goes quiet.", words, old,
                           goesTo.empty() ? "" : " (" + goesTo + ")"));
      } else if (!goesTo.empty()) {
        w.warn(fmt::format("{} goes to {}: it hears the venue's feed from now on.", words, goesTo));
      }
    }
    w.line(to.part == "stems" || to.part == "mix" || to.part == "mains" ? to.part : "feeds", std::move(line));
  }
}

// Anything at or below -144 counts as silence. Other levels are rounded to a tenth and keep their
// sign, so -3.26 gives "-3.3 dB" and 2 gives "+2.0 dB".
std::string levelWords(double db) {
  if (db <= -144) return "off (-\u221e)";
  // A level that rounds to nothing is "+0.0 dB", never "-0.0".
  double r = std::round(db * 10) / 10;
  if (r == 0) r = 0;
  return fmt::format("{:+.1f} dB", r);
}

}  // namespace

// Works out the whole patch without applying any of its changes to the console. On some errors the
// plan comes back too, so that it can still be shown; others, such as a lock or a set-up that
// doesn't load, return the error alone.
FOHPatched PlanFOHPatch(Service& svc, const FOHPatchReq& req) {
  if (!svc.Assistant || !svc.Assistant->Cache) {
    return {.Err = base::NewError("patching needs the state cache and the assistant (both on by default)")};
  }
  auto file = svc.Load();
  if (!file) return {.Err = file.error()};
  if (!file->FrontOfHouse) return {.Err = base::NewError("nothing to patch yet: add the venue's channels first")};

  const views::FOHCtx ctx = views::fohCtx(svc);
  const assistant::Model& m = ctx.oc.m();
  FOHPatchPlan plan;
  Work w{.svc = svc, .ctx = ctx, .m = m, .v = ctx.oc.v(), .foh = *file->FrontOfHouse, .plan = plan};
  for (views::FOHSource& s : views::fohSources(svc, *file, w.v)) {
    // The key is copied out first, so that it doesn't depend on an object being moved from in the
    // same call. If a ref comes twice, the first source stays.
    std::string ref = s.Ref;
    w.sources.emplace(std::move(ref), std::move(s));
  }
  w.freeUsr = freeUserSignals(w.v);

  auto wanted = [&](std::string_view key) {
    // Naming no parts means all of them.
    return req.Parts.empty() || std::find(req.Parts.begin(), req.Parts.end(), key) != req.Parts.end();
  };
  int splits = 0;
  if (wanted("feeds")) splits = planFeeds(w);
  if (wanted("stems")) planStems(w);
  if (wanted("mix")) planMix(w);
  if (wanted("mains") && !w.foh.Mains.empty()) planMains(w);
  // Has to come after the parts: only then is it settled which claim each socket ends up with. Mic
  // splits need no socket of ours, so their line is added afterwards.
  patchSockets(w);
  if (wanted("feeds") && splits > 0) {
    w.line("feeds", fmt::format("{} mic split{}: nothing to change on our console (the split snake is before it)",
                                splits, splits == 1 ? "" : "s"));
  }
  for (const Part& p : kParts) {
    // A part with nothing to say gets no step, and fohPatchWords then leaves it out of the title.
    auto it = w.lines.find(p.key);
    if (it == w.lines.end() || it->second.empty()) continue;
    plan.Steps.push_back({std::string(p.key), std::string(p.title), it->second});
  }

  for (const assistant::SetRequest& c : plan.Changes) {
    // One locked path stops everything, because a patch written in part could leave a mix opened
    // but not fed, or fed at the wrong level.
    if (std::string why = svc.LockedWhy(c.Path); !why.empty()) return {.Err = base::NewError("locked: " + why)};
  }

  const assistant::Model after = levels::withChanges(m, plan.Changes);
  const levels::LevelCheck check = levels::levelCheckBy(m, after, w.named);
  plan.Worst = check.Worst;
  if (plan.Changes.empty()) {
    plan.Check = "Nothing to change: the console is patched for the venue already.";
  } else if (check.Worst <= 0.5) {
    plan.Check = fmt::format(
        "Checked {} levels (every channel at every mix): nothing you hear changes, the most any moves is {:.1f} dB.",
        check.Compared, check.Worst);
  } else {
    plan.Check = fmt::format("Checked {} levels: {} moves {:.1f} dB.", check.Compared, check.Words, check.Worst);
  }

  std::set<std::string> mons = mixes::MonitorMixes(svc, m);
  for (const band::Musician& who : file->Musicians) {
    // A matrix the band file gives to a musician counts as an in-ear mix too, even if MonitorMixes
    // doesn't list it.
    if (who.Monitor && who.Monitor->Path.starts_with("/mtx/")) mons.insert(who.Monitor->Path);
  }
  std::vector<std::string> inputs;
  for (const std::string& p : m.Order) {
    const std::string& kind = m.Strips.at(p).Kind;
    if (kind == "ch" || kind == "aux") inputs.push_back(p);
  }
  const levels::MonitorCheck mc = levels::monitorCheck(m, after, mons, inputs);
  plan.Monitors = mc.Words;
  if (auto at = plan.Monitors.find("Monitor mixes"); at != std::string::npos) {
    plan.Monitors.replace(at, std::string_view("Monitor mixes").size(), "Our in-ear mixes");
  }
  plan.Count = static_cast<int64_t>(plan.Changes.size());
  // Count and the steps have to be in place before the words are made. The token depends on the
  // changes alone, so other wording or warnings don't make a reviewed plan stale.
  plan.Words = fohPatchWords(plan);
  plan.Token = PlanToken(plan.Changes);
  // Any change to an in-ear mix blocks the patch however small the level check found it. The plan
  // goes back with the error, but without its list of levels.
  if (mc.Changed) return {.Plan = std::move(plan), .Err = ErrWouldChangeInEar};

  std::vector<std::string> mixes(w.named.begin(), w.named.end());
  // The set is in text order, which puts /bus/10 before /bus/2; sorting by strip order lists the
  // mixes as the console does.
  std::stable_sort(mixes.begin(), mixes.end(),
                   [](const std::string& a, const std::string& b) { return levels::stripOrder(a) < levels::stripOrder(b); });
  std::vector<std::map<std::string, double>> heard;
  // The levels are worked out once for each input and stay in step with inputs by index, instead
  // of being worked out again for every mix.
  for (const std::string& p : inputs) heard.push_back(after.LevelsAt(after.Strips.at(p)));
  for (const std::string& mix : mixes) {
    const assistant::Strip* to = after.StripAt(mix);
    if (!to) continue;
    for (size_t i = 0; i < inputs.size(); ++i) {
      auto lvl = heard[i].find(mix);
      // Inputs that don't reach the mix, or reach it at -100 dB or less, aren't listed.
      if (lvl == heard[i].end() || lvl->second <= -100) continue;
      plan.Levels.push_back({.What = fmt::format("{} in {}", after.Strips.at(inputs[i]).Label, RoomName(*to)),
                             .Before = "not there",
                             .After = levelWords(lvl->second)});
    }
  }
  return {.Plan = std::move(plan)};
}

// A move of exactly 0.5 dB still passes. The text repeats the plan's check, so Check has to be
// filled in before this is asked.
base::Error fohRefusal(const FOHPatchPlan& plan) {
  if (plan.Worst > 0.5) return base::NewError("refused: " + plan.Check);
  return {};
}

// Plans again from the console as it is now, so that the changes written are those that fit it,
// and compares the token with the one from the preview. The plan is returned along with every
// refusal made here, so the new state can be shown.
FOHPatched ApplyFOHPatch(Service& svc, const assistant::Context& ctx, const FOHPatchReq& req) {
  FOHPatched got = PlanFOHPatch(svc, req);
  if (got.Err || !got.Plan) return got;
  const FOHPatchPlan& plan = *got.Plan;
  // An empty token is refused like an outdated one: without a preview nothing is applied.
  if (req.Expect.empty() || plan.Token != req.Expect) return {.Plan = got.Plan, .Err = ErrStale};
  if (auto err = fohRefusal(plan)) return {.Plan = got.Plan, .Err = err};
  // With nothing to change the band file isn't touched either.
  if (plan.Changes.empty()) return {.Plan = got.Plan};
  auto applied = svc.Apply(ctx, plan.Words, plan.Changes);
  if (!applied) return {.Plan = got.Plan, .Err = applied.error()};
  // Made even unconfirmed: the console holds the patch, so the band file
  // records it below as it does a confirmed one.
  got.Entry = applied->Entry;
  got.Warning = assistant::WarningOf(*applied);
  // Stems that use a band group, and a venue mix that is the main mix, aren't in these records, so
  // a patch made of those alone ends here.
  if (plan.stems.empty() && plan.mix.empty()) return got;
  // Under the band file's edit lock: a set-up saved from the page meanwhile
  // is read afresh here and kept, and this record is not overwritten by it.
  bool loaded = false;
  base::Error saved = svc.Edit([&](band::File& f) -> base::Error {
    loaded = true;
    // The venue's set-up may have been removed while the console was being written; then there is
    // nothing to record into, and that isn't an error.
    if (!f.FrontOfHouse) return {};
    for (band::Stem& s : f.FrontOfHouse->Stems) {
      // Stems are matched by name, so one that was renamed in the meantime keeps its old record;
      // the next patch can still find a mix by the name on the console.
      if (auto it = plan.stems.find(s.Name); it != plan.stems.end()) s.Bus = it->second;
    }
    if (!plan.mix.empty()) {
      if (!f.FrontOfHouse->Mix) f.FrontOfHouse->Mix = band::VenueMix{};
      f.FrontOfHouse->Mix->Path = plan.mix;
    }
    return {};
  });
  // The console changes stand either way; a band file that no longer loads
  // keeps its old records.
  if (saved && loaded) got.Err = saved;
  return got;
}

}  // namespace tovanel::stage::goplan
