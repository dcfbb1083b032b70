// Recording over the state cache's change log, saving the draft, and the
// edits of saved macros and of the cue list.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/listsave.h"
#include "internal/base/text.h"
#include "internal/macros/file_internal.h"
#include "internal/macros/macros.h"
#include "internal/state/cache.h"

namespace tovanel::macros {

namespace {

// Cuts toward zero, so 1013.5 ms counts as 1013.
int64_t wholeMs(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A model value of a recorded one, for the change in words.
assistant::Value modelValue(const osc::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  // Asked before state::Number, so a bool reaches the model as a bool and not as a number.
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (auto n = state::Number(v)) return *n;
  return std::monostate{};
}

// A change is put down to a user only when it came from a write that names one; everything else, a
// write without a user included, counts as "desk".
std::string byName(const state::Change& c) {
  if (c.Source == state::kSourceWrite && !c.User.empty()) return c.User;
  return "desk";
}

// True for an empty string as well, since all_of holds over nothing.
bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

}  // namespace

// Looks up the strip by the first two parts of the path and appends the rest: "/ch/1/fdr" finds
// the strip "/ch/1" and gives its label plus " fdr", while "/ch/1" alone gives the bare label.
// Empty when the path has fewer than two parts or the model has no such strip.
std::string labelIn(const assistant::Model& model, std::string_view path) {
  std::string_view rest = path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  std::vector<std::string_view> parts;
  // Stops after two cuts, so a deeper path keeps its remaining slashes in the third part.
  while (parts.size() < 2) {
    size_t at = rest.find('/');
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  parts.push_back(rest);
  if (parts.size() < 2) return "";
  auto it = model.Strips.find(fmt::format("/{}/{}", parts[0], parts[1]));
  if (it == model.Strips.end()) return "";
  std::string out = it->second.Label;
  if (parts.size() == 3) out += " " + std::string(parts[2]);
  return out;
}

// Turns a text into a number only where the cache holds a float or double at that path at the time
// of the call, not when the change was made. "-3.5" on a fader becomes -3.5, but a channel named
// "12" stays text because its cached value is text.
osc::Value Manager::normalize(std::string_view path, const osc::Value& v) const {
  const auto* text = std::get_if<std::string>(&v);
  if (text == nullptr || !Service || !Service->Cache) return v;
  auto now = Service->Cache->Get(path);
  if (!now) return v;
  if (!std::holds_alternative<double>(now->Value) && !std::holds_alternative<float>(now->Value)) return v;
  if (auto n = state::Number(v)) return *n;
  return v;
}

// Shared by Save and Update, and returns the first failure. An empty style passes here; both
// callers then store it as "snap".
base::Error Manager::checkMeta(std::string_view name, std::string_view style, int64_t fade_ms) {
  if (isBlank(name)) return base::NewError("give the macro a name");
  if (!style.empty() && style != "snap" && style != "timed") return base::Errorf("style {}: snap or timed", base::Quote(style));
  if (fade_ms < 0 || fade_ms > kMaxFadeMs) return base::NewError("fade must be between 0 and 60 seconds");
  return {};
}

// Captures nothing itself: it notes the cache's sequence number, and Stop reads the change log
// from there. Starting also drops an unsaved draft, but a refused start leaves it alone.
base::Error Manager::Record() {
  base::MutexLock lock(mu_);
  if (locked_) return ErrLocked;
  if (rec_) return base::NewError("already recording");
  const int64_t since = Service && Service->Cache ? Service->Cache->Seq() : 0;
  rec_ = RecordingState{.since = since, .started = now()};
  draft_.reset();
  return {};
}

bool Manager::recording() {
  base::MutexLock lock(mu_);
  return rec_.has_value();
}

// Folds the logged changes into one DraftParam per path, in order of first change, and a list of
// timed steps. The draft is both kept for Save and returned. There is no check of locked_, so a
// running recording can be stopped while locked.
base::Result<Draft> Manager::Stop() {
  base::MutexLock lock(mu_);
  if (!rec_) return std::unexpected(base::NewError("not recording"));
  const RecordingState rec = *rec_;
  rec_.reset();
  state::ChangeList list;
  if (Service && Service->Cache) list = Service->Cache->Changes(rec.since, "", 0);
  Draft d{.Started = rec.started, .Duration = wholeMs(now().Sub(rec.started)), .Complete = list.Complete};
  const auto memo = assistant::SharedModelOf(Service.get());
  std::map<std::string, size_t, std::less<>> param_of;
  std::map<std::string, int64_t, std::less<>> last_at;
  for (const state::Change& c : list.Changes) {
    // A change stamped before the start is put at 0, so no step gets a negative time.
    const int64_t at = std::max<int64_t>(0, wholeMs(c.Time.Sub(rec.started)));
    osc::Value value = normalize(c.Path, c.After);
    const std::string by = byName(c);
    auto p = param_of.find(c.Path);
    const bool earlier = p != param_of.end();
    // Only the first change of a path sets its Before value; later ones replace After, so the pair
    // spans the whole recording.
    if (!earlier) {
      osc::Value before = normalize(c.Path, c.Before);
      d.pre.insert_or_assign(c.Path, before);
      d.Params.push_back(DraftParam{.Path = c.Path, .Label = labelIn(memo->Model(), c.Path), .Before = before, .By = by});
      p = param_of.emplace(c.Path, d.Params.size() - 1).first;
    }
    // Found by index, as push_back on Params may move the elements and leave a kept pointer
    // dangling.
    DraftParam& param = d.Params[p->second];
    param.After = value;
    ++param.Steps;
    if (param.By.find(by) == std::string::npos) param.By += ", " + by;
    // Merges only into the very last step, and only if it is for the same path. last_at keeps the
    // time of the change that opened the step and isn't moved by merges, so a long ride still
    // leaves a step per window. Changes at 1000, 1001 and 1013 ms are all measured from 1000 and
    // leave one step at 1013 with the last value.
    if (earlier && at < last_at[c.Path] + kMergeMs && !d.steps.empty() && d.steps.back().Path == c.Path) {
      d.steps.back() = Step{.Path = c.Path, .Value = std::move(value), .At = at};
    } else {
      d.steps.push_back(Step{.Path = c.Path, .Value = std::move(value), .At = at});
      last_at[c.Path] = at;
    }
  }
  // Has to follow the loop, since erasing shifts the indexes held in param_of. The steps and pre
  // values of a dropped setting stay in the draft, but Save picks paths from Params and so leaves
  // them out.
  std::erase_if(d.Params, [](const DraftParam& p) { return state::Same(p.Before, "", p.After, ""); });
  const auto again = assistant::SharedModelOf(Service.get());
  for (DraftParam& p : d.Params) {
    p.Words = again->Model().StripChangeWords("", p.Path, modelValue(p.Before), modelValue(p.After));
  }
  draft_ = d;
  return d;
}

// Drops a running recording as well as a finished draft, and does nothing when there is neither.
void Manager::Discard() {
  base::MutexLock lock(mu_);
  rec_.reset();
  draft_.reset();
}

// The refusals all come before the draft is reset, so the user can correct the request and save
// the same recording again.
base::Result<Macro> Manager::Save(const SaveRequest& req) {
  base::MutexLock lock(mu_);
  if (locked_) return std::unexpected(ErrLocked);
  if (!draft_) return std::unexpected(base::NewError("nothing recorded: press Record, make changes, then Stop"));
  if (base::Error err = checkMeta(req.Name, req.Style, req.FadeMs)) return std::unexpected(err);
  const std::set<std::string, std::less<>> left_out(req.Exclude.begin(), req.Exclude.end());
  std::set<std::string, std::less<>> kept;
  for (const DraftParam& p : draft_->Params) {
    if (!left_out.contains(p.Path)) kept.insert(p.Path);
  }
  if (kept.empty()) return std::unexpected(base::NewError("every setting is left out: keep at least one"));
  Macro m{.ID = newID(),
          .Name = std::string(base::TrimSpaceUnicode(req.Name)),
          .Color = req.Color,
          .Shortcut = req.Shortcut,
          .Style = req.Style == "timed" ? "timed" : "snap",
          .FadeMs = req.FadeMs,
          .Created = now()};
  for (const Step& s : draft_->steps) {
    if (kept.contains(s.Path)) m.Steps.push_back(s);
  }
  // Shifts the times so that the first kept step plays at 0: if the step at 3000 ms is left out
  // and the next is at 4000, that one moves to 0. The check guards front() on an empty list.
  if (!m.Steps.empty()) {
    const int64_t first = m.Steps.front().At;
    for (Step& s : m.Steps) s.At -= first;
  }
  for (const std::string& path : kept) {
    auto it = draft_->pre.find(path);
    if (it != draft_->pre.end()) m.Pre.insert_or_assign(path, it->second);
  }
  macros_.insert_or_assign(m.ID, m);
  // If Next stood one past the end of the list, it now points at this macro.
  cue_.Order.push_back(m.ID);
  draft_.reset();
  if (base::Error err = save()) return std::unexpected(err);
  return m;
}

// Covers the five fields that Update rewrites, so a difference in steps or ID doesn't change the
// version.
std::string EditVersion(std::string_view name, std::string_view color, std::string_view shortcut,
                        std::string_view style, int64_t fade_ms) {
  return base::ListVersion(
      base::Json{{"name", name}, {"color", color}, {"shortcut", shortcut}, {"style", style}, {"fade_ms", fade_ms}});
}

// Without a version the edit goes through unchecked. Update calls this while holding mu_, so no
// other edit can slip in between the comparison and the change.
std::function<base::Error(const Macro&)> EditedAt(std::optional<std::string> version) {
  return [version = std::move(version)](const Macro& was) -> base::Error {
    if (!version) return {};
    if (*version != EditVersion(was.Name, was.Color, was.Shortcut, was.Style, was.FadeMs)) return ErrStaleMacro;
    return {};
  };
}

// Replaces all five editable fields: one left empty in the request is cleared, not kept. The
// steps, Pre, ID and creation time stay. The check runs before checkMeta, so an outdated edit is
// reported as stale even if its name is blank too.
base::Result<Macro> Manager::Update(std::string_view id, const SaveRequest& req,
                                    const std::function<base::Error(const Macro&)>& check) {
  base::MutexLock lock(mu_);
  if (locked_) return std::unexpected(ErrLocked);
  auto it = macros_.find(id);
  if (it == macros_.end()) return std::unexpected(base::NewError("no such macro"));
  if (check) {
    if (base::Error err = check(it->second)) return std::unexpected(err);
  }
  if (base::Error err = checkMeta(req.Name, req.Style, req.FadeMs)) return std::unexpected(err);
  Macro& m = it->second;
  m.Name = std::string(base::TrimSpaceUnicode(req.Name));
  m.Color = req.Color;
  m.Shortcut = req.Shortcut;
  m.Style = req.Style == "timed" ? "timed" : "snap";
  m.FadeMs = req.FadeMs;
  Macro out = m;
  if (base::Error err = save()) return std::unexpected(err);
  return out;
}

base::Error Manager::Delete(std::string_view id) {
  base::MutexLock lock(mu_);
  if (locked_) return ErrLocked;
  auto it = macros_.find(id);
  if (it == macros_.end()) return base::NewError("no such macro");
  macros_.erase(it);
  fixCue();
  return save();
}

// Next is a position, so the macro it points at is remembered by ID and found again in the new
// order. With a null was, the order is replaced without comparing.
base::Error Manager::Reorder(const std::vector<std::string>& ids, const std::vector<std::string>* was) {
  base::MutexLock lock(mu_);
  if (locked_) return ErrLocked;
  if (was && *was != cue_.Order) return ErrStaleOrder;
  std::optional<std::string> next;
  if (cue_.Next >= 0 && cue_.Next < static_cast<int64_t>(cue_.Order.size())) next = cue_.Order[cue_.Next];
  cue_.Order = ids;
  fixCue();
  // When Next was past the end, it is put past the end of the new list too.
  if (next) {
    auto at = std::find(cue_.Order.begin(), cue_.Order.end(), *next);
    cue_.Next = at - cue_.Order.begin();
  } else {
    cue_.Next = static_cast<int64_t>(cue_.Order.size());
  }
  return save();
}

// Doesn't look at locked_, unlike the edits above, so the next macro can be chosen during a locked
// show.
base::Error Manager::SetNext(std::string_view id) {
  base::MutexLock lock(mu_);
  auto at = std::find(cue_.Order.begin(), cue_.Order.end(), id);
  if (at == cue_.Order.end()) return base::NewError("no such macro");
  cue_.Next = at - cue_.Order.begin();
  return note(nextLine(cue_.Next));
}

}  // namespace tovanel::macros
