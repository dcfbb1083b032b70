// The signal chain: strip references, the links between strips with their
// controls, levels along bus sends, reach, and assembling a chain from one
// strip or into one.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/analysis.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

// The key of a send below its strip: the bus number, or MX and the matrix
// number.
std::string sendName(std::string_view to) {
  // A send to /bus/7 is keyed 7 and one to /mtx/3 is keyed MX3. Both prefixes are five characters
  // long, so the same cut serves both.
  if (base::HasPrefix(to, "/bus/")) return std::string(to.substr(5));
  if (base::HasPrefix(to, "/mtx/")) return "MX" + std::string(to.substr(5));
  return std::string(to);
}

// Cuts the six characters of /main/ from the target, so /ch/1 routed to /main/4 gives
// /ch/1/main/4. The target must be a main path, as the prefix is not checked here.
std::string mainBase(const Strip& s, const Route& r) {
  return fmt::format("{}/main/{}", s.Path, std::string_view(r.To).substr(6));
}

// Gives for example /ch/1/send/MX3, the stem to which linkParams adds /lvl, /on, and /mode or
// /pre.
std::string sendBase(const Strip& s, const Route& r) { return fmt::format("{}/send/{}", s.Path, sendName(r.To)); }

ChainParam switchParam(std::string key, std::string label, std::string path, int64_t on) {
  ChainParam p;
  p.Key = std::move(key);
  p.Label = std::move(label);
  p.Path = std::move(path);
  p.Value = on;
  p.Kind = "switch";
  return p;
}

// Builds the controls of one link: a level and an on switch for every route, plus a tap control
// for sends.
std::vector<ChainParam> linkParams(const Analysis& c, const Strip& s, const std::string& base, double level, bool send,
                                   const std::string& tap) {
  std::vector<ChainParam> out;
  out.reserve(3);
  ChainParam lvl;
  lvl.Key = "lvl";
  lvl.Label = "Level";
  lvl.Path = base + "/lvl";
  lvl.Value = level;
  lvl.Kind = "fader";
  lvl.Min = -144;
  lvl.Max = 10;
  lvl.Unit = "dB";
  out.push_back(std::move(lvl));
  // The switch is given as 1 without a lookup, because a strip's route lists hold only routes that
  // are on.
  out.push_back(switchParam("on", "On", base + "/on", 1));
  if (!send) return out;
  // Inputs choose their tap from three modes, while other strips have a plain pre-fader switch.
  // The mode shown is the stored text, not the tap worked out by linkTap, and its path must be set
  // first because the lookup uses it.
  if (isInput(s)) {
    ChainParam mode;
    mode.Key = "mode";
    mode.Label = "Tap";
    mode.Path = base + "/mode";
    mode.Value = c.V.Str(mode.Path);
    mode.Kind = "choice";
    mode.Options = {"PRE", "POST", "GRP"};
    out.push_back(std::move(mode));
  } else {
    out.push_back(switchParam("pre", "Pre-fader", base + "/pre", tap == "pre" ? 1 : 0));
  }
  return out;
}

// A walk of levelsTo: one level per route through bus sends.
class LevelsToWalk {
 public:
  // The destination is kept as a view, so the caller's text must outlive the walk.
  LevelsToWalk(Analysis& c, std::string_view dest) : c_(c), dest_(dest) {}

  // in: the level at the strip's input; silent: a stage before it was fully
  // down, so the whole route is.
  void Visit(const Strip* s, StripSet visited, double in, bool silent) {
    if (s == nullptr) return;
    int at = stripIndex(s->Path);
    // The visited set is passed by value, so each branch has its own. A loop ends here, yet two
    // routes that meet in the same bus are both followed and each adds a level.
    if (at < 0 || visited.test(static_cast<size_t>(at))) return;
    // Once the analysis refuses another step, the walk goes no further, and Levels holds only what
    // was found until then.
    if (!c_.Step()) return;
    visited.set(static_cast<size_t>(at));

    double post = in + s->Fader;
    // Silence is tracked apart from the sum, because a later stage with gain could lift a fully
    // down route back above the floor.
    bool post_silent = silent || s->Fader <= kFloorDB;
    for (const auto& d : dcaStages(c_.M, *s)) {
      post += d.DB;
      post_silent = post_silent || d.DB <= kFloorDB;
    }
    auto follow = [&](const Route& r, bool main) {
      bool pre = linkTap(c_, *s, r, main) == "pre";
      // With 0 dB in, a fader at -5 and a DCA at -3, a send at -10 arrives at -18 when tapped
      // after the fader, but at -10 when tapped before it.
      double sum = (pre ? in : post) + r.Level;
      bool off = (pre ? silent : post_silent) || r.Level <= kFloorDB;
      if (r.To == dest_) {
        Levels.push_back(off ? kFloorDB : std::max(sum, kFloorDB));
      } else if (!main && base::HasPrefix(r.To, "/bus/")) {
        Visit(c_.At(r.To), visited, sum, off);
      }
    };
    for (const auto& r : s->Mains) follow(r, true);
    for (const auto& r : s->Sends) follow(r, false);
  }

  std::vector<double> Levels;

 private:
  Analysis& c_;
  std::string_view dest_;
};

// Lists the routes from an input to a main along a chain's links, depth first. The trail holds the
// strips from the start to the current one and is copied into Routes on reaching a main.
class PathsWalk {
 public:
  PathsWalk(Analysis& c, const Chain& chain) : c_(c) {
    for (const auto& l : chain.Links) next_[l.From].push_back(l.To);
  }

  void Visit(const std::string& path) {
    int at = stripIndex(path);
    // Only strips on the current trail are barred, which stops loops but lets several routes share
    // a bus.
    if (at < 0 || on_trail_.test(static_cast<size_t>(at)) || full_) return;
    if (!c_.Step()) return;
    on_trail_.set(static_cast<size_t>(at));
    trail_.push_back(path);
    if (base::HasPrefix(path, "/main/")) {
      // The limit is noted only when a further route turns up, so a list that is exactly full does
      // not count as capped.
      if (Routes.size() >= kMaxListedRoutes) {
        c_.Cap();
        full_ = true;
      } else {
        Routes.push_back(trail_);
      }
    } else if (auto it = next_.find(path); it != next_.end()) {
      for (const auto& to : it->second) Visit(to);
    }
    // Undoes this visit's two additions so that the next branch starts from the same trail. The
    // early returns above come before the additions and need no undoing.
    trail_.pop_back();
    on_trail_.reset(static_cast<size_t>(at));
  }

  std::vector<std::vector<std::string>> Routes;

 private:
  Analysis& c_;
  std::map<std::string, std::vector<std::string>, std::less<>> next_;
  StripSet on_trail_;
  std::vector<std::string> trail_;
  bool full_ = false;
};

}  // namespace

// Returns null for a path not in the chain. The pointer leads into Nodes and is not valid after
// that list is refilled.
const ChainNode* Chain::Node(std::string_view path) const {
  for (const auto& n : Nodes) {
    if (n.Path == path) return &n;
  }
  return nullptr;
}

base::Result<const Strip*> Model::ParseStripRef(std::string_view ref) const {
  std::string_view trimmed = base::TrimSpaceUnicode(ref);
  // Accepts the short form first: CH.12 becomes /ch/12. When the part after the first point is not
  // a whole number, or no such strip exists, the text goes on to Resolve, so a name containing a
  // point still gets its chance.
  if (size_t point = trimmed.find('.'); point != std::string_view::npos) {
    std::string_view kind = trimmed.substr(0, point);
    std::string_view num = trimmed.substr(point + 1);
    std::string_view digits = num;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) {
      return ch >= '0' && ch <= '9';
    });
    if (whole && kind.find('/') == std::string_view::npos) {
      if (const Strip* s = StripAt(fmt::format("/{}/{}", base::ToLowerUnicode(kind), num))) return s;
    }
  }
  return Resolve(trimmed);
}

// Mains take their tap from the pre switch in the settings, sends from the mode read when the
// model was built. Any other mode, an empty one included, counts as post.
std::string linkTap(const Analysis& c, const Strip& s, const Route& r, bool main) {
  if (main) return c.V.On(mainBase(s, r) + "/pre") ? "pre" : "post";
  if (r.Mode == "GRP") return "group";
  if (r.Mode == "PFL" || r.Mode == "PRE") return "pre";
  return "post";
}

std::vector<ChainLink> links(Analysis& c, const Strip& s) {
  std::vector<ChainLink> out;
  for (const auto& r : s.Mains) {
    ChainLink l{s.Path, r.To, "main", linkTap(c, s, r, true), r.Level, false, {}};
    l.Params = linkParams(c, s, mainBase(s, r), r.Level, false, l.Tap);
    out.push_back(std::move(l));
  }
  for (const auto& r : s.Sends) {
    // The flag after the level is true when the send's target leads to no main at all, and false
    // for links to mains.
    ChainLink l{s.Path, r.To, "send", linkTap(c, s, r, false), r.Level, !c.ReachesAnyMain(r.To), {}};
    l.Params = linkParams(c, s, sendBase(s, r), r.Level, true, l.Tap);
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<double> levelsTo(Analysis& c, const Strip& s, std::string_view dest) {
  LevelsToWalk walk(c, dest);
  // Starting at 0 dB makes the results relative to the strip's input. The list is empty when no
  // route leads to the destination.
  walk.Visit(&s, StripSet(), 0, false);
  return std::move(walk.Levels);
}

// Gives the labels, in console order, of the inputs in use whose signal gets to the path, leaving
// out the source strip when there is one.
std::vector<std::string> carriedBy(Analysis& c, std::string_view path, const Strip* source) {
  std::vector<std::string> out;
  int target = stripIndex(path);
  if (target < 0) return out;
  for (const auto& p : c.M.Order) {
    int at = stripIndex(p);
    const Strip* s = c.At(at);
    if (s == nullptr || !isInput(*s) || (source != nullptr && source->Path == s->Path) || !s->InUse() ||
        sourceOff(*s)) {
      continue;
    }
    if (c.RouteTargets(at).test(static_cast<size_t>(target))) out.push_back(s->Label);
  }
  return out;
}

// The visited set is shared by reference here, unlike in LevelsToWalk: for a yes or no answer, a
// strip that failed once need not be tried again. The target may be of any kind, but only buses
// and mains are passed through.
bool routesTo(const Analysis& c, std::string_view from, std::string_view target, StripSet& visited) {
  int at = stripIndex(from);
  if (at < 0 || visited.test(static_cast<size_t>(at))) return false;
  visited.set(static_cast<size_t>(at));
  const Strip* s = c.At(at);
  if (s == nullptr) return false;
  for (const auto* list : {&s->Mains, &s->Sends}) {
    for (const auto& r : *list) {
      if (r.To == target) return true;
      if ((base::HasPrefix(r.To, "/bus/") || base::HasPrefix(r.To, "/main/")) && routesTo(c, r.To, target, visited)) {
        return true;
      }
    }
  }
  return false;
}

// Reads both Nodes and Links, so a chain must have them filled before this is called.
std::vector<std::vector<std::string>> chainPaths(Analysis& c, const Chain& chain) {
  PathsWalk walk(c, chain);
  for (const auto& n : chain.Nodes) {
    if (n.Kind == "ch" || n.Kind == "aux") walk.Visit(n.Path);
  }
  return std::move(walk.Routes);
}

// Completes a chain from its paths and links: columns first, then nodes, links and warnings. The
// source is the strip a chain starts from, or null for a chain that leads into a strip.
void fillChain(Analysis& c, Chain& chain, const std::vector<std::string>& node_paths, std::vector<ChainLink> all_links,
               const Strip* source) {
  // Columns: the longest run of links that ends at a node, never more than
  // the nodes less one (links in a loop would otherwise push forever).
  std::map<std::string_view, size_t> position;
  // The keys are views into node_paths, which therefore must not change while the map is used.
  for (size_t i = 0; i < node_paths.size(); ++i) position.try_emplace(node_paths[i], i);
  std::vector<int> column(node_paths.size(), 0);
  const int count = static_cast<int>(node_paths.size());
  // With links bus to main and then ch to bus, the first pass puts both bus and main in column 1,
  // and the second moves main to 2. A third finds nothing to move.
  for (int pass = 0; pass < count; ++pass) {
    bool moved = false;
    for (const auto& l : all_links) {
      auto from = position.find(l.From), to = position.find(l.To);
      if (from == position.end() || to == position.end()) continue;
      int next = column[from->second] + 1;
      if (next > column[to->second] && next < count) {
        column[to->second] = next;
        moved = true;
      }
    }
    if (!moved) break;  // a pass that moves nothing leaves every later pass the same
  }

  std::map<std::string, std::vector<std::string>, std::less<>> taps;
  for (const auto& l : all_links) {
    // Only sends tapped before the fader are gathered, by the strip they leave, to be handed to
    // stages below.
    if (l.Kind == "send" && l.Tap == "pre") taps[l.From].push_back(l.To);
  }

  static const std::vector<std::string> kNoTaps;
  chain.Nodes.clear();
  chain.Nodes.reserve(node_paths.size());
  for (size_t i = 0; i < node_paths.size(); ++i) {
    const Strip* s = c.At(node_paths[i]);
    if (s == nullptr) continue;
    ChainNode n;
    n.Path = s->Path;
    n.Kind = s->Kind;
    n.Num = s->Num;
    n.Label = s->Label;
    n.Column = column[position[node_paths[i]]];
    n.Muted = s->Muted;
    n.ReachesMain = s->Kind == "main" || c.ReachesAnyMain(s->Path);
    n.Monitor = !n.ReachesMain && !isInput(*s);
    for (int64_t d : s->DCAs) {
      // DCA numbers come from free tags and may be out of range, such as -2, so those are skipped
      // before a path is made.
      const Strip* dca = (d >= 1 && d <= 16) ? c.At(fmt::format("/dca/{}", d)) : nullptr;
      if (dca != nullptr) n.DCAs.push_back(dca->Label);
    }
    if (!isInput(*s)) n.Shared = carriedBy(c, s->Path, source);
    auto t = taps.find(s->Path);
    n.Stages = stages(c.M, *s, t == taps.end() ? kNoTaps : t->second);
    chain.Nodes.push_back(std::move(n));
  }
  // The links are moved only now, after the columns and taps have read them. The warnings come
  // next because they are given the chain with its nodes and links in place.
  chain.Links = std::move(all_links);
  chain.Warnings = chainWarnings(c, chain, source);
  // Asked last, since any of the walks above may have hit the limit. The added finding goes at the
  // end, so the list is sorted again.
  if (c.Capped()) {
    const Strip* at = source != nullptr ? source : c.At(chain.To);
    if (at != nullptr) chain.Warnings.push_back(cappedFinding(at->Path, at->Label));
    SortFindings(chain.Warnings);
  }
}

Chain Model::ChainFrom(const Strip& from) const {
  Analysis c(*this);
  Chain chain;
  chain.From = from.Path;
  chain.Label = from.Label;
  chain.PreampDB = from.GainDB;

  // Depth first, each strip entered once; every link is listed, also those
  // into a strip already entered.
  std::vector<std::string> node_paths;
  std::vector<ChainLink> all_links;
  StripSet entered;
  // A lambda cannot name itself, so it receives itself as its first argument in order to recurse.
  auto enter = [&](auto& self, const Strip* s) -> void {
    if (s == nullptr) return;
    int at = stripIndex(s->Path);
    if (at < 0 || entered.test(static_cast<size_t>(at))) return;
    entered.set(static_cast<size_t>(at));
    node_paths.push_back(s->Path);
    for (auto& l : links(c, *s)) {
      // The target is copied before the link is moved away, because the recursion still needs it.
      std::string to = l.To;
      all_links.push_back(std::move(l));
      self(self, c.At(to));
    }
  };
  enter(enter, c.At(from.Path));

  Explanation e = explain(c, from, "");
  if (e.Paths) chain.Paths = std::move(*e.Paths);
  chain.CombinedDB = std::move(e.CombinedDB);

  // Passing the starting strip keeps it out of the lists of other inputs that share its buses and
  // mains.
  fillChain(c, chain, node_paths, std::move(all_links), &from);
  return chain;
}

Chain Model::ChainTo(const Strip& to) const {
  Analysis c(*this);
  Chain chain;
  chain.To = to.Path;
  chain.Label = to.Label;

  // Every strip whose signal arrives at the destination, through any number
  // of strips: passes in console order until one adds nothing.
  StripSet feeding;
  int dest = stripIndex(to.Path);
  // The destination counts as feeding from the start, and the strips that lead to it are then
  // found backwards from there.
  if (dest >= 0) feeding.set(static_cast<size_t>(dest));
  auto feeds = [&](const Strip& s) {
    for (const auto* list : {&s.Mains, &s.Sends}) {
      for (const auto& r : *list) {
        int at = stripIndex(r.To);
        if (at >= 0 && feeding.test(static_cast<size_t>(at))) return true;
      }
    }
    return false;
  };
  // Take ch 1 into bus 8, bus 8 into bus 7, and bus 7 into the destination. The first pass adds
  // bus 7 and then bus 8, the second adds ch 1, and the third adds nothing and ends the search.
  for (bool added = true; added;) {
    added = false;
    for (const auto& p : Order) {
      int at = stripIndex(p);
      if (at < 0 || feeding.test(static_cast<size_t>(at))) continue;
      if (feeds(*c.At(at))) {
        feeding.set(static_cast<size_t>(at));
        added = true;
      }
    }
  }

  std::vector<std::string> node_paths;
  std::vector<ChainLink> all_links;
  for (const auto& p : Order) {
    int at = stripIndex(p);
    if (at < 0 || !feeding.test(static_cast<size_t>(at))) continue;
    const Strip& s = *c.At(at);
    // An input with its source off and no name of its own is left out together with its links, so
    // unused channels don't crowd the chain.
    if (isInput(s) && sourceOff(s) && s.Name.empty()) continue;
    node_paths.push_back(s.Path);
    // The destination is a node, but its own outgoing links lie beyond this chain.
    if (at == dest) continue;
    for (auto& l : links(c, s)) {
      int into = stripIndex(l.To);
      if (into >= 0 && feeding.test(static_cast<size_t>(into))) all_links.push_back(std::move(l));
    }
    if (!isInput(s)) continue;
    std::vector<double> levels;
    // For a main, explain supplies the routes, and those with an effect noted are left out of the
    // sum. Other destinations use the plain walk over bus sends.
    if (to.Kind == "main") {
      Explanation e = explain(c, s, to.Path);
      if (e.Paths) {
        for (const auto& path : *e.Paths) {
          if (path.Effect.empty()) levels.push_back(path.TotalDB);
        }
      }
    } else {
      levels = levelsTo(c, s, to.Path);
    }
    // An input's parallel routes are combined into one level. An input without any level stays a
    // node but is not listed as a contributor.
    if (!levels.empty()) chain.Contributors.push_back(Contributor{s.Path, s.Label, round1(DBSum(levels))});
  }
  // The loudest comes first, and the stable sort keeps equal levels in console order.
  std::stable_sort(chain.Contributors.begin(), chain.Contributors.end(),
                   [](const Contributor& a, const Contributor& b) { return a.DB > b.DB; });

  fillChain(c, chain, node_paths, std::move(all_links), nullptr);
  return chain;
}

}  // namespace tovanel::assistant
