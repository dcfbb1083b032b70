/*
 * Turns a link's grant into what a phone shows and what a tap may move, and makes that grant from
 * a view of the mix. MixGrant records a base for each level, and the display and balance code
 * measure from that base, with a window of 6 dB to each side. The meter table maps the same
 * groups, or a room's levels and parts, to channel numbers. The last two functions compare a mix
 * link with a view of the groups, as it is now and as it would be after a pending setup.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "internal/handoff/stage/stage.h"
#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/volunteer/volunteer.h"

namespace tovanel::handoff::stage {

namespace {

// In dB to each side of a level's base: a base of -10 may move between -16 and -4.
constexpr double kWindow = 6;
// How near an end counts as being there, in dB. With a base of 0, 5.96 is at the top and 5.94 is
// not.
constexpr double kAtEnd = 0.05;

// To 0.1 dB, halves away from zero.
double Round1(double v) { return std::round(v * 10) / 10; }

// Gives the strip's own path, /mtx/3 for /mtx/3/fdr. A path with another ending comes back
// unchanged.
std::string WithoutFdr(std::string_view path) {
  if (path.ends_with("/fdr")) path.remove_suffix(4);
  return std::string(path);
}

// The pointer is into the grant, so it holds only while the grant's Levels stay as they are. Null
// means the path isn't granted.
const Level* GrantedLevel(const Grant& g, std::string_view path) {
  for (const auto& lv : g.Levels) {
    if (lv.Path == path) return &lv;
  }
  return nullptr;
}

}  // namespace

// First works out each group's offset and ends from its own levels, then settles the buttons
// across all groups, which needs every group's ends to be known. Without a view the words stay
// empty; without a cached value a level counts as being at its base.
base::Json HandoffGroups(const Link& l, const tovanel::stage::volunteer::GroupsView* view,
                         const std::function<std::optional<double>(std::string_view path)>& cached) {
  const Grant& g = l.Grant;
  base::Json out = base::Json::array();
  if (l.Kind == "mix" && g.Mix.empty()) return out;
  auto now = [&](const Level& lv) {
    std::optional<double> v = cached ? cached(lv.Path) : std::nullopt;
    return v.value_or(lv.Base);
  };
  auto at_top = [](const Level& lv, double v) { return v >= lv.Base + kWindow - kAtEnd; };
  auto at_bottom = [](const Level& lv, double v) { return v <= lv.Base - kWindow + kAtEnd; };
  struct Own {
    // Both start true and are narrowed by each level, so a group is at an end only when all its
    // levels are. A group without levels stays at both ends and so doesn't hold back the others.
    bool top = true, bottom = true;
    double offset = 0;
  };
  std::vector<Own> own;
  for (const auto& gr : g.Groups) {
    Own o;
    double sum = 0;
    for (const auto& lv : gr.Levels) {
      double v = now(lv);
      sum += v - lv.Base;
      o.top = o.top && at_top(lv, v);
      o.bottom = o.bottom && at_bottom(lv, v);
    }
    // The mean over the group's levels: 2.04 and 3.0 over their bases give 2.52, shown as 2.5. The
    // check keeps an empty group from dividing by zero.
    if (!gr.Levels.empty()) o.offset = Round1(sum / static_cast<double>(gr.Levels.size()));
    own.push_back(o);
  }
  for (size_t i = 0; i < own.size(); ++i) {
    const GroupGrant& gr = g.Groups[i];
    // Each group's buttons from every group's own ends, so the order of the
    // groups changes nothing: at the top the rest comes down instead, which
    // it can only while no other group is at its bottom. With the dip the
    // talking always has somewhere to go: the music makes room for it.
    bool top = own[i].top, bottom = own[i].bottom;
    for (size_t k = 0; k < own.size(); ++k) {
      if (k == i) continue;
      // Two groups at +6 and one at -6: neither of the first two shows its top, because the other
      // isn't at its bottom, but the third shows its bottom, as both others are at their top.
      top = top && own[k].bottom;
      bottom = bottom && own[k].top;
    }
    if (g.Carve && gr.Key == "talking" && g.Groups.size() >= 2) top = false;
    std::string words;
    if (view) {
      if (const tovanel::stage::volunteer::SoundGroup* sg = view->Group(gr.Key)) {
        for (const auto& m : sg->Members) words += (words.empty() ? "" : ", ") + m.Label;
      }
    }
    base::Json v = {{"key", gr.Key}, {"label", gr.Label}, {"words", words}, {"offset_db", own[i].offset}};
    if (top) v["top"] = true;
    if (bottom) v["bottom"] = true;
    if (!gr.Members.empty()) {
      base::Json members = base::Json::array();
      for (const auto& m : gr.Members) {
        double now_db = now(m);
        base::Json mj = {{"path", m.Path}, {"label", m.Label}, {"offset_db", Round1(now_db - m.Base)}};
        // A member's ends are its own alone; the other groups have no say in them.
        if (at_top(m, now_db)) mj["top"] = true;
        if (at_bottom(m, now_db)) mj["bottom"] = true;
        members.push_back(std::move(mj));
      }
      v["members"] = std::move(members);
    }
    out.push_back(std::move(v));
  }
  return out;
}

// Gives each meter key its channel numbers, ascending and without repeats. A mix link is keyed by
// group, a room link by level path and by part. Other kinds, or a missing view, give an empty
// object.
base::Json HandoffMeterTable(const Link& l, const tovanel::stage::volunteer::GroupsView* groups, const HandoffRooms* rooms) {
  std::map<std::string, std::vector<int>> table;
  std::vector<std::string> order;
  auto add = [&](const std::string& key, int ch) {
    // Zero stands for a path that isn't a channel, such as a bus, and gets no meter. A key whose
    // paths are all like that is left out altogether.
    if (ch == 0) return;
    auto [it, fresh] = table.try_emplace(key);
    if (fresh) order.push_back(key);
    if (std::find(it->second.begin(), it->second.end(), ch) == it->second.end()) it->second.push_back(ch);
  };
  const Grant& g = l.Grant;
  if (l.Kind == "mix" && !g.Mix.empty() && groups) {
    for (const auto& gr : g.Groups) {
      const tovanel::stage::volunteer::SoundGroup* sg = groups->Group(gr.Key);
      if (!sg) continue;
      for (const auto& m : sg->Members) add(gr.Key, ChNum(m.Path));
    }
  } else if ((l.Kind == "usher" || l.Kind == "helper" || l.Kind == "stream") && rooms) {
    std::map<std::string, const HandoffRooms::Room*> by_path;
    for (const auto* list : {&rooms->Rooms, &rooms->House, &rooms->Stream}) {
      // Points into rooms. For a path in more than one list the last one read wins, so Stream goes
      // before House and House before Rooms.
      for (const auto& room : *list) by_path[room.Path] = &room;
    }
    for (const auto& lv : g.Levels) {
      auto it = by_path.find(WithoutFdr(lv.Path));
      if (it == by_path.end()) continue;
      const HandoffRooms::Room& room = *it->second;
      for (const auto& f : room.Feeds) add(lv.Path, ChNum(f));
      for (const auto& part : room.Parts) {
        for (const auto& m : part.Members) {
          // A part's channels count for the whole room as well as for the part. With feed 9,
          // speech on 5 and music on 1, /mtx/3/fdr gets 1, 5 and 9, and /mtx/3|speech gets 5.
          add(lv.Path, ChNum(m));
          add(room.Path + "|" + part.Key, ChNum(m));
        }
      }
    }
  }
  base::Json out = base::Json::object();
  for (const auto& key : order) {
    std::vector<int>& chans = table[key];
    std::sort(chans.begin(), chans.end());
    out[key] = chans;
  }
  return out;
}

// Builds the request for one balance tap on the given level. A path in Balance becomes a member
// only if it is also a granted level and a fader. Members and Target are strip paths, while
// Windows is keyed by the full fader path.
tovanel::stage::levels::RebalanceRequest BalanceRequest(const Link& l, const Level& level, int dir,
                                       const std::string& actor) {
  const Grant& g = l.Grant;
  tovanel::stage::levels::RebalanceRequest req;
  for (const auto& path : g.Balance) {
    const Level* lv = GrantedLevel(g, path);
    if (!lv || !path.ends_with("/fdr")) continue;
    req.Members.push_back(WithoutFdr(path));
    req.Windows[path] = {lv->Base - kWindow, lv->Base + kWindow};
  }
  req.Target = {WithoutFdr(level.Path)};
  // A level without a step moves by 1 dB. Any dir that isn't above zero means down, zero included.
  double step = level.Step > 0 ? level.Step : 1;
  req.Delta = dir > 0 ? step : -step;
  req.Ceiling = 10;
  req.Floor = -90;
  req.Actor = actor;
  return req;
}

// Adds to the grant it is given and clears nothing, so out should start empty. A group key the
// view doesn't know is reported in Missing, and the rest are still granted.
MixGrantMade MixGrant(const tovanel::stage::volunteer::GroupsView& view, const std::function<std::optional<double>(std::string_view)>& value,
                      const MixAsk& ask, Grant& out) {
  MixGrantMade made;
  auto base_of = [&](std::string_view path) {
    std::optional<double> v = value ? value(path) : std::nullopt;
    if (!v) return 0.0;
    // A level that was off when the link was made would give a window of
    // silence: the volunteer starts from a quiet but audible level instead.
    return *v <= -90 ? -30.0 : *v;
  };
  out.Mix = view.Mix;
  out.Carve = ask.Carve;
  // Only a main mix has its own fader as Feedback; for /mtx/3 the field is left alone.
  if (view.Mix.starts_with("/main/")) out.Feedback = view.Mix + "/fdr";
  for (const auto& key : ask.Groups) {
    if (key == "master") {
      std::string path = view.Master.Path + "/fdr";
      out.Levels.push_back({.Path = path, .Label = "Master", .Base = base_of(path), .Step = kMasterStep});
      continue;
    }
    const tovanel::stage::volunteer::SoundGroup* sg = view.Group(key);
    if (!sg) {
      made.Missing.push_back(key);
      continue;
    }
    GroupGrant gg{.Key = sg->Key, .Label = sg->Label};
    for (const auto& path : sg->Levels()) {
      gg.Levels.push_back({.Path = path, .Label = sg->Label, .Base = base_of(path), .Step = kGroupStep});
    }
    if (ask.Parts && sg->Parts.size() > 1) {
      for (const auto& part : sg->Parts) {
        if (part.People.empty()) continue;
        // Without a choice, parts that have no Kind are taken; with one, only the chosen paths,
        // whatever their Kind. A part without People was skipped above even if chosen.
        bool chosen = ask.Members.empty()
                          ? part.Kind.empty()
                          : std::find(ask.Members.begin(), ask.Members.end(), part.Path) != ask.Members.end();
        if (!chosen) continue;
        gg.Members.push_back({.Path = part.Level, .Label = part.People, .Base = base_of(part.Level), .Step = kGroupStep});
      }
    }
    out.Groups.push_back(std::move(gg));
  }
  return made;
}

// Tells whether the groups have moved on from what the link was granted. A link for another mix
// can't be judged by this view and counts as current, unless it is retired.
bool MixLinkOutOfDate(const Link& l, const tovanel::stage::volunteer::GroupsView& view) {
  if (l.Kind != "mix") return false;
  if (l.Retired()) return true;
  const Grant& g = l.Grant;
  if (g.Mix != view.Mix) return false;
  const std::vector<std::string> paths = g.Paths();
  for (const GroupGrant& gg : g.Groups) {
    const tovanel::stage::volunteer::SoundGroup* sg = view.Group(gg.Key);
    if (!sg) continue;
    for (const std::string& level : sg->Levels()) {
      // The binary search relies on Paths() being sorted. Only a level the grant lacks matters;
      // one granted but no longer used doesn't.
      if (!std::binary_search(paths.begin(), paths.end(), level)) return true;
    }
    for (const Level& m : gg.Members) {
      if (!sg->Part(m.Path)) return true;
    }
  }
  return false;
}

// Names the mix links that work now but would be out of date once the view's pending setup is
// applied. Links already out of date are passed over, as the setup isn't what breaks them.
std::vector<std::string> SetupBreaks(tovanel::stage::Service& svc, const tovanel::stage::volunteer::GroupsView& view,
                                     const std::vector<Link>& links) {
  std::vector<std::string> out;
  if (!view.Setup || view.Setup->Changes.empty()) return out;
  std::optional<tovanel::stage::volunteer::GroupsView> after;
  for (const Link& l : links) {
    if (l.Kind != "mix" || l.Grant.Mix != view.Mix || MixLinkOutOfDate(l, view)) continue;
    // Worked out at the first link that needs it and kept for the rest, so without such a link it
    // isn't computed at all.
    if (!after) after = tovanel::stage::volunteer::groupsAfter(svc, view.Mix, view.Setup->Changes);
    if (MixLinkOutOfDate(l, *after)) out.push_back(l.Name);
  }
  return out;
}

}  // namespace tovanel::handoff::stage
