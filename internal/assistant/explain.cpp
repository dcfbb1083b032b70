// Route explanation and levels: every route of a strip to the mains with
// its stages, the levels it arrives at downstream, and at the matrices.
//
// The walks enter each strip at most once per route and take it off again on
// the way back, which lists exactly the routes that copying the route's
// state into every branch would, without the copies.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/analysis.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

// Any other mode counts as post-fader, so such a send takes the sender's fader and DCAs into
// account.
bool preFader(const Route& r) { return r.Mode == "PRE" || r.Mode == "PFL"; }

std::string joinArrow(const std::vector<std::string>& labels) {
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += " \u2192 ";
    out += labels[i];
  }
  return out;
}

// A route recorded by Explain, with the main it ends at.
struct Found {
  Path P;
  const Strip* Main = nullptr;
};

// Walks depth first and lists a strip's own mains before following its sends to buses, so direct
// routes come first. The vectors hold the route walked so far, and Visit must leave them as it
// found them.
class ExplainWalk {
 public:
  ExplainWalk(Analysis& c, std::string_view main) : c_(c), main_(main) {}

  void Visit(const Strip& s, const std::string& effect_in) {
    int at = stripIndex(s.Path);
    // This check and the Step below come before anything is pushed, so returning early here leaves
    // the shared route state balanced.
    if (at < 0 || on_route_.test(static_cast<size_t>(at)) || full_) return;
    if (!c_.Step()) return;
    // The first fully wet strip on the route names the effect; later ones don't replace it.
    std::string effect = effect_in.empty() ? wetEffect(c_.M, s) : effect_in;

    on_route_.set(static_cast<size_t>(at));
    labels_.push_back(s.Label);
    // A mute is only reported by label. It doesn't change the route's total.
    if (s.Muted) muted_.push_back(s.Label);

    Stage fader{s.Label + " fader", s.Fader, ""};
    std::vector<Stage> dcas = dcaStages(c_.M, s);
    auto addPostFader = [&] {
      stages_.push_back(fader);
      stages_.insert(stages_.end(), dcas.begin(), dcas.end());
    };
    // The stages up to this strip's input end here. Its own fader isn't among them yet, because a
    // pre-fader send must leave it out.
    size_t mark = stages_.size();

    for (const auto& r : s.Mains) {
      if (!main_.empty() && r.To != main_) continue;
      const Strip* main = c_.At(r.To);
      if (main == nullptr) continue;
      // Tested before adding, so the cap is raised only when a further route exists; exactly
      // kMaxListedRoutes routes are still a full answer. The loop is left by break, not return, so
      // the cleanup at the end still runs.
      if (found_.size() >= kMaxListedRoutes) {
        c_.Cap();
        full_ = true;
        break;
      }
      Found f;
      f.Main = main;
      f.P.Stages = stages_;
      f.P.Stages.push_back(fader);
      f.P.Stages.insert(f.P.Stages.end(), dcas.begin(), dcas.end());
      f.P.Stages.push_back(Stage{s.Label + " \u2192 " + main->Label, r.Level, ""});
      f.P.Stages.push_back(Stage{main->Label + " fader", main->Fader, ""});
      f.P.TotalDB = total(f.P.Stages);
      f.P.Muted = muted_;
      if (main->Muted) f.P.Muted.push_back(main->Label);
      labels_.push_back(main->Label);
      f.P.Route = joinArrow(labels_);
      labels_.pop_back();
      f.P.Effect = effect;
      found_.push_back(std::move(f));
    }

    for (const auto& r : s.Sends) {
      // Only buses can lead on to a main here, so sends to matrices are passed over.
      if (!base::HasPrefix(r.To, "/bus/")) continue;
      const Strip* bus = c_.At(r.To);
      if (bus == nullptr) continue;
      Stage send{s.Label + " \u2192 " + bus->Label, r.Level, ""};
      if (preFader(r)) {
        send.Note = "pre-fader send: " + s.Label + "'s fader and DCAs don't affect it";
      } else {
        addPostFader();
      }
      stages_.push_back(std::move(send));
      Visit(*bus, effect);
      // Drops the send and, for a post-fader send, the fader and DCA stages too, so the next send
      // starts from this strip's input again.
      stages_.resize(mark);
    }

    if (s.Muted) muted_.pop_back();
    labels_.pop_back();
    on_route_.reset(static_cast<size_t>(at));
  }

  std::vector<Found>& FoundRoutes() { return found_; }

 private:
  Analysis& c_;
  std::string_view main_;
  StripSet on_route_;
  std::vector<Stage> stages_;
  std::vector<std::string> labels_;
  std::vector<std::string> muted_;
  std::vector<Found> found_;
  bool full_ = false;  // listed all it may
};

// One destination's levels in a walk, by table position.
using Arrivals = std::map<int, std::vector<double>>;

// Records a level at each strip a signal arrives at, not just at the mains. Silent branches are
// cut at once, unlike in MixWalk, which carries them on.
class LevelsWalk {
 public:
  explicit LevelsWalk(Analysis& c) : c_(c) {}

  // The level in is taken at the strip's input, before its fader: a pre-fader send starts from it,
  // and a post-fader one from post.
  void Visit(const Strip* s, double in) {
    if (s == nullptr || in <= kFloorDB) return;
    int at = stripIndex(s->Path);
    if (at < 0 || on_route_.test(static_cast<size_t>(at))) return;
    if (!c_.Step()) return;
    on_route_.set(static_cast<size_t>(at));

    // After the fader and the DCAs; a fader or DCA fully down silences
    // everything taken after it.
    double post = in + s->Fader;
    // Silence is kept as a flag because later gains could lift the sum above the floor: -144 and a
    // DCA at +10 add up to -134.
    bool post_silent = s->Fader <= kFloorDB;
    for (const auto& d : dcaStages(c_.M, *s)) {
      post += d.DB;
      post_silent = post_silent || d.DB <= kFloorDB;
    }
    for (const auto& r : s->Mains) {
      if (r.Level <= kFloorDB || post_silent) continue;
      arrive(r.To, post + r.Level);
    }
    for (const auto& r : s->Sends) {
      if (r.Level <= kFloorDB) continue;
      if (preFader(r)) {
        arrive(r.To, in + r.Level);
      } else if (!post_silent) {
        arrive(r.To, post + r.Level);
      }
    }
    on_route_.reset(static_cast<size_t>(at));
  }

  const Arrivals& Levels() const { return arrivals_; }

 private:
  void arrive(std::string_view to, double level) {
    int at = stripIndex(to);
    const Strip* t = c_.At(at);
    if (t == nullptr || level <= kFloorDB || t->Fader <= kFloorDB) return;
    // The recorded level includes the target's fader, but Visit gets the level without it, since
    // it adds the fader itself. A send of -6 into a bus at -4 records -10 and walks on with -6.
    arrivals_[at].push_back(level + t->Fader);
    Visit(t, level);
  }

  Analysis& c_;
  StripSet on_route_;
  Arrivals arrivals_;
};

// Collects levels at matrices only, reached directly, through buses or through mains. Silent
// routes are recorded too, so a matrix that is connected but gets nothing still shows up at -144.
class MixWalk {
 public:
  explicit MixWalk(Analysis& c) : c_(c) {}

  // sum and silent stand for the stages so far: their sum, and whether one
  // is at or below -144.
  void Visit(const Strip* s, double sum, bool silent) {
    if (s == nullptr) return;
    int at = stripIndex(s->Path);
    if (at < 0 || on_route_.test(static_cast<size_t>(at))) return;
    // A route ends at a fully wet bus, so a matrix fed only through one gets no entry.
    if (!wetEffect(c_.M, *s).empty()) return;
    if (!c_.Step()) return;
    on_route_.set(static_cast<size_t>(at));

    double post_sum = sum + s->Fader;
    bool post_silent = silent || s->Fader <= kFloorDB;
    for (const auto& d : dcaStages(c_.M, *s)) {
      post_sum += d.DB;
      post_silent = post_silent || d.DB <= kFloorDB;
    }
    for (const auto& r : s->Sends) {
      bool pre = preFader(r);
      double to_sum = (pre ? sum : post_sum) + r.Level;
      bool to_silent = (pre ? silent : post_silent) || r.Level <= kFloorDB;
      if (base::HasPrefix(r.To, "/mtx/")) {
        const Strip* mtx = c_.At(r.To);
        if (mtx == nullptr) continue;
        bool off = to_silent || mtx->Fader <= kFloorDB;
        // A matrix ends the route. Each route is rounded before the routes are added, and a silent
        // one is stored as the floor whatever its sum says.
        arrivals_[stripIndex(r.To)].push_back(off ? kFloorDB : round1(to_sum + mtx->Fader));
      } else if (base::HasPrefix(r.To, "/bus/")) {
        Visit(c_.At(r.To), to_sum, to_silent);
      }
    }
    for (const auto& r : s->Mains) {
      Visit(c_.At(r.To), post_sum + r.Level, post_silent || r.Level <= kFloorDB);
    }
    on_route_.reset(static_cast<size_t>(at));
  }

  const Arrivals& Levels() const { return arrivals_; }

 private:
  Analysis& c_;
  StripSet on_route_;
  Arrivals arrivals_;
};

}  // namespace

// A DCA number outside 1 to 16, or one without a strip in the model, adds no stage.
std::vector<Stage> dcaStages(const Model& m, const Strip& s) {
  std::vector<Stage> out;
  for (int64_t n : s.DCAs) {
    const Strip* dca = (n >= 1 && n <= 16) ? m.StripAt(fmt::format("/dca/{}", n)) : nullptr;
    if (dca == nullptr) continue;
    out.push_back(Stage{"DCA " + dca->Label, dca->Fader, "moves " + s.Label + "'s fader"});
  }
  return out;
}

std::string wetEffect(const Model& m, const Strip& s) {
  if (s.Kind != "bus") return "";
  const Values& v = *m.Values;
  // The pre insert is looked at first, so it is the one named when both inserts are fully wet.
  for (std::string_view slot : {"preins", "postins"}) {
    std::string base = fmt::format("{}/{}", s.Path, slot);
    if (!v.On(base + "/on")) continue;
    std::string ins = v.Str(base + "/ins");
    if (!base::HasPrefix(ins, "FX")) continue;
    // The insert's text after "FX" becomes the path: "FX2" reads /fx/2.
    std::string fx = "/fx/" + ins.substr(2);
    auto mix = v.Num(fx + "/fxmix");
    // Written as a negated >= so that a NaN mix is turned down as well as a missing one. A mix of
    // 90 counts as fully wet, 89 doesn't.
    if (!mix || !(*mix >= 90)) continue;
    return fmt::format("{} ({}, fully wet, on {})", ins, v.Str(fx + "/mdl"), s.Label);
  }
  return "";
}

// Compares labels within one kind only, which is enough because the callers here key either mains
// or matrices in one map, never both. Without the path, two mains labelled "PA" would overwrite
// each other.
std::string levelKey(const Analysis& c, const Strip& s) {
  for (const auto& row : kStripKinds) {
    if (row.Kind != s.Kind) continue;
    for (int n = 1; n <= row.Count; ++n) {
      if (n == s.Num) continue;
      const Strip* other = c.At(fmt::format("/{}/{}", s.Kind, n));
      if (other != nullptr && other->Label == s.Label) return fmt::format("{} ({})", s.Label, s.Path);
    }
  }
  return s.Label;
}

// Takes the Analysis from the caller, so walks that share one also share its bound. An empty main
// means all mains.
Explanation explain(Analysis& c, const Strip& from, std::string_view main) {
  Explanation e;
  e.From = fmt::format("{} ({})", from.Label, from.Path);
  e.PreampDB = from.GainDB;

  ExplainWalk walk(c, main);
  walk.Visit(from, "");
  auto& found = walk.FoundRoutes();

  // Routes add up per main: grouped by the main itself, since two mains may
  // carry one label.
  size_t effects = 0;
  std::map<int, std::vector<double>> totals;  // by the main's table position
  for (const auto& f : found) {
    if (!f.P.Effect.empty()) {
      ++effects;
      continue;
    }
    totals[stripIndex(f.Main->Path)].push_back(f.P.TotalDB);
  }
  // Adds levels that were already rounded per route, then rounds again: two routes at -10 give
  // -3.98, so -4.
  for (const auto& [at, levels] : totals) e.CombinedDB[levelKey(c, *c.At(at))] = round1(DBSum(levels));

  if (found.empty()) e.Notes.push_back(from.Label + " doesn't reach any main");
  if (effects > 0) {
    e.Notes.push_back(fmt::format(
        "{} paths are effect sends (through a fully wet reverb or delay); they're listed but not added to the dry "
        "level",
        effects));
  }
  // Counts dry routes only; one dry route beside one effect route gets no such note.
  for (const auto& [at, levels] : totals) {
    if (levels.size() < 2) continue;
    e.Notes.push_back(fmt::format("{} paths reach {}; they add up (same signal), so the combined level is what you hear",
                                  levels.size(), levelKey(c, *c.At(at))));
  }
  if (c.Capped()) e.Notes.push_back(cappedNote(from.Label));

  // Paths stays null when nothing was found, instead of becoming an empty list. The paths are
  // moved out of the walk here, so this has to follow the totals above.
  if (!found.empty()) {
    e.Paths.emplace();
    e.Paths->reserve(found.size());
    for (auto& f : found) e.Paths->push_back(std::move(f.P));
  }
  return e;
}

Explanation Model::Explain(const Strip& from, std::string_view main) const {
  Analysis c(*this);
  return explain(c, from, main);
}

std::map<std::string, double> Model::LevelsAt(const Strip& from, bool* capped) const {
  Analysis c(*this);
  LevelsWalk walk(c);
  // The signal counts as 0 dB at the strip's input; its preamp gain isn't added. The start strip
  // has no entry unless a route leads back to it.
  walk.Visit(c.At(from.Path), 0);
  std::map<std::string, double> out;
  for (const auto& [at, levels] : walk.Levels()) {
    double db = DBSum(levels);
    // Arrivals this quiet are left out, judged before rounding. MixLevels has no such cut and
    // keeps even -144.
    if (db <= -100) continue;
    out[c.At(at)->Path] = round1(db);
  }
  if (capped != nullptr) *capped = c.Capped();
  return out;
}

std::map<std::string, double> Model::MixLevels(const Strip& from, bool* capped) const {
  Analysis c(*this);
  MixWalk walk(c);
  walk.Visit(c.At(from.Path), 0, false);
  std::map<std::string, double> out;
  for (const auto& [at, levels] : walk.Levels()) out[levelKey(c, *c.At(at))] = round1(DBSum(levels));
  if (capped != nullptr) *capped = c.Capped();
  return out;
}

}  // namespace tovanel::assistant
