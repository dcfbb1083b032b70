// GO and Back over the cue list, the rack lock, and the views.

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/macros/file_internal.h"
#include "internal/state/cache.h"

namespace tovanel::macros {

namespace {

// Plays the cue list one macro at a time and turns the manager's state into the records and JSON
// its callers read. Go takes the id at the pointer under mu_, marks it in going_, lets go of mu_
// for the run, then takes it again to clear the mark and move the pointer. Go and Back log the
// pointer with note, while Lock rewrites the library with save. Status and Detail build their
// views under the same mutex and share view for the common fields; the to_json functions work on
// those finished views without it.
int64_t wholeMsOf(base::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Texts and switches go over as they are and what Number can read goes as a number; the rest
// becomes monostate and so counts as no value.
assistant::Value wordsValue(const osc::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (auto n = state::Number(v)) return *n;
  return std::monostate{};
}

// Null stands both for a value that isn't known and for one that is itself null.
base::Json optionalValue(const std::optional<osc::Value>& v) { return v ? valueJSON(*v) : base::Json(nullptr); }

// Shared by View and Detail, so a macro reads the same in the list and on its own. Empty color,
// shortcut and loud and a zero fade_ms are left out: a reader takes a missing key as none.
void viewFields(base::Json& j, const View& v) {
  j["id"] = v.ID;
  j["name"] = v.Name;
  if (!v.Color.empty()) j["color"] = v.Color;
  if (!v.Shortcut.empty()) j["shortcut"] = v.Shortcut;
  j["style"] = v.Style;
  if (v.FadeMs != 0) j["fade_ms"] = v.FadeMs;
  j["params"] = v.Params;
  j["duration_ms"] = v.Duration;
  if (!v.Loud.empty()) j["loud"] = v.Loud;
  j["last_run"] = v.LastRun;
  j["summary"] = v.Summary;
}

}  // namespace

// The cause goes in beside the record, so a caller can get the refused id with As and still match
// the reason, such as ErrLoud, with Is.
base::Error GoRefused::Make() const { return base::MakeError(*this, Err); }

// The check runs with mu_ held and before going_ is set, so its refusal leaves nothing to undo.
base::Result<Went> Manager::Go(const assistant::Context& ctx, const RunOptions& opt, const GoCheck& check) {
  std::string id;
  {
    base::MutexLock lock(mu_);
    // The pointer moves once the run answers, so a GO meanwhile would play
    // the same cue again: it is refused, and pressed again plays the next.
    if (going_) {
      return std::unexpected(
          base::Errorf("GO is still playing {}: press GO again once it has played", base::Quote(*going_)));
    }
    // Next may equal the size of Order: with three cues, 3 means the list has been played to its
    // end.
    if (cue_.Next < 0 || cue_.Next >= static_cast<int64_t>(cue_.Order.size())) {
      return std::unexpected(base::NewError("the end of the cue list: choose a macro to go next"));
    }
    id = cue_.Order[cue_.Next];
    auto it = macros_.find(id);
    if (check) {
      const std::vector<std::string> paths = it == macros_.end() ? std::vector<std::string>{} : it->second.paths();
      if (base::Error err = check(paths)) return std::unexpected(GoRefused{.ID = id, .Err = err}.Make());
    }
    // Set under the same lock that read the pointer, so of two GOs pressed together the second
    // finds it filled and is refused.
    going_ = it == macros_.end() ? id : it->second.Name;
  }
  auto ran = Run(ctx, id, opt);
  base::MutexLock lock(mu_);
  // Cleared before the result is looked at: a failed run that left it set would have later GOs
  // refused too.
  going_.reset();
  if (!ran) return std::unexpected(GoRefused{.ID = id, .Err = ran.error()}.Make());
  // A macro sent but unconfirmed, or not in the history yet, has run as
  // far as anyone can tell: the pointer moves on, the caller hears why.
  auto at = std::find(cue_.Order.begin(), cue_.Order.end(), id);
  // Looked up by id because the list may have changed during the run. For the middle one of three
  // cues the index is 1 and the pointer becomes 2; if the id is gone, the pointer stays.
  if (at != cue_.Order.end()) cue_.Next = (at - cue_.Order.begin()) + 1;
  (void)note(nextLine(cue_.Next));  // the console has the macro: a log that can't be written doesn't undo it
  return Went{.ID = std::move(id), .Run = std::move(*ran)};
}

base::Error Manager::Back() {
  base::MutexLock lock(mu_);
  // At 0 the larger of 0 and -1 keeps the pointer at 0. It moves before note is called, since note
  // may write the whole library from memory.
  cue_.Next = std::max<int64_t>(0, cue_.Next - 1);
  return note(nextLine(cue_.Next));
}

base::Error Manager::Lock(bool on) {
  base::MutexLock lock(mu_);
  const bool was = locked_;
  locked_ = on;
  bool written = false;
  // The error alone can't tell a library that wasn't written from a log that didn't start after
  // it; written can.
  base::Error err = save(&written);
  // Once the file holds it the lock stands: a run log that didn't start
  // again starts with the next save.
  if (!err || written) return {};
  // A lock the file didn't take would be gone at the next start while the
  // pages call the rack locked: the rack stays as the file has it.
  locked_ = was;
  return err;
}

bool Manager::Locked() {
  base::MutexLock lock(mu_);
  return locked_;
}

std::string Manager::Name(std::string_view id) {
  base::MutexLock lock(mu_);
  auto it = macros_.find(id);
  return it == macros_.end() ? std::string() : it->second.Name;
}

// Status and Detail call this with mu_ held. Params counts distinct settings, so two steps on one
// fader count as one.
View Manager::view(const Macro& m, const LabelFunc& label) const {
  View v{.ID = m.ID,
         .Name = m.Name,
         .Color = m.Color,
         .Shortcut = m.Shortcut,
         .Style = m.Style,
         .FadeMs = m.FadeMs,
         .Params = static_cast<int>(m.paths().size()),
         .Duration = wholeMsOf(m.Duration()),
         .Loud = loud(m, label),
         .LastRun = m.LastRun};
  std::string summary = fmt::format("{} setting{}", v.Params, v.Params == 1 ? "" : "s");
  // Timed is asked first: such a macro shows its playback time even at 0.0 s and whatever its
  // FadeMs. 4200 ms reads as 4.2 s.
  if (m.Timed()) {
    summary += fmt::format(" · plays back {:.1f} s", static_cast<double>(v.Duration) / 1000);
  } else if (m.FadeMs > 0) {
    summary += fmt::format(" · fades {:.1f} s", static_cast<double>(m.FadeMs) / 1000);
  }
  if (!v.Loud.empty()) summary += " · loud";
  v.Summary = std::move(summary);
  return v;
}

macros::Status Manager::Status() {
  base::MutexLock lock(mu_);
  macros::Status st{.Next = cue_.Next, .Locked = locked_, .Draft = draft_};
  const LabelFunc label = labeler();
  for (const std::string& id : cue_.Order) {
    auto it = macros_.find(id);
    if (it != macros_.end()) st.Macros.push_back(view(it->second, label));
  }
  if (rec_) {
    // A set, because a fader moved forty times since the recording began is one changed setting.
    std::set<std::string> paths;
    if (Service && Service->Cache) {
      for (const state::Change& c : Service->Cache->Changes(rec_->since, "", 0).Changes) paths.insert(c.Path);
    }
    st.Recording = RecInfo{.Started = rec_->started, .Changes = static_cast<int>(paths.size())};
  }
  if (play_) st.Playing = Playing{.ID = play_->id, .Started = play_->started, .Duration = wholeMsOf(play_->duration)};
  return st;
}

base::Result<macros::Detail> Manager::Detail(std::string_view id) {
  base::MutexLock lock(mu_);
  auto it = macros_.find(id);
  if (it == macros_.end()) return std::unexpected(base::NewError("no such macro"));
  const Macro& m = it->second;
  // Held to the end of the method, since model and the label function refer into it.
  const auto memo = assistant::SharedModelOf(Service.get());
  const assistant::Model& model = memo->Model();
  const LabelFunc label = [&model](std::string_view path) { return labelIn(model, path); };
  macros::Detail d;
  // Fills the part Detail inherits from View; Changes is filled below.
  static_cast<View&>(d) = view(m, label);
  const ValueMap end = m.Final();
  for (const std::string& p : m.paths()) {
    // The lookup in end can't miss, as paths and Final walk the same Steps.
    Change c{.Path = p, .Label = label(p), .Name = model.StripName(p) + " · " + model.SettingTitle(p), .After = end.at(p)};
    if (auto pre = m.Pre.find(p); pre != m.Pre.end()) c.Before = pre->second;
    if (Service && Service->Cache) {
      if (auto now_v = Service->Cache->Get(p)) c.Now = now_v->Value;
    }
    // The words describe the way from the console's value now, not from Before, to the stored one.
    c.Words = model.StripChangeWords("", p, c.Now ? wordsValue(*c.Now) : assistant::Value{}, wordsValue(c.After));
    d.Changes.push_back(std::move(c));
  }
  return d;
}

// ---- JSON of the views ----

void to_json(base::Json& j, const DraftParam& p) {
  j = base::Json::object();
  j["path"] = p.Path;
  if (!p.Label.empty()) j["label"] = p.Label;
  if (!p.Words.empty()) j["words"] = p.Words;
  j["before"] = valueJSON(p.Before);
  j["after"] = valueJSON(p.After);
  j["steps"] = p.Steps;
  j["by"] = p.By;
}

void to_json(base::Json& j, const Draft& d) {
  j = base::Json::object();
  j["started"] = d.Started;
  j["duration_ms"] = d.Duration;
  base::Json params = base::Json::array();
  for (const DraftParam& p : d.Params) params.push_back(p);
  j["params"] = std::move(params);
  j["complete"] = d.Complete;
}

void to_json(base::Json& j, const Playing& p) {
  j = base::Json::object();
  j["id"] = p.ID;
  j["started"] = p.Started;
  j["duration_ms"] = p.Duration;
}

void to_json(base::Json& j, const RunResult& r) {
  j = base::Json::object();
  if (r.Entry) {
    // The entry is encoded by the assistant's own encoder and parsed back, so it has the same form
    // here as there; if it doesn't parse, the key is left out.
    auto e = base::ParseJSON(assistant::EncodeEntry(*r.Entry));
    if (e) j["entry"] = std::move(*e);
  }
  if (r.Playing) j["playing"] = *r.Playing;
  if (!r.Skipped.empty()) j["skipped"] = r.Skipped;
}

void to_json(base::Json& j, const View& v) {
  j = base::Json::object();
  viewFields(j, v);
}

void to_json(base::Json& j, const Change& c) {
  j = base::Json::object();
  j["path"] = c.Path;
  if (!c.Label.empty()) j["label"] = c.Label;
  if (!c.Name.empty()) j["name"] = c.Name;
  if (!c.Words.empty()) j["words"] = c.Words;
  j["before"] = optionalValue(c.Before);
  j["after"] = valueJSON(c.After);
  j["now"] = optionalValue(c.Now);
}

void to_json(base::Json& j, const Detail& d) {
  j = base::Json::object();
  viewFields(j, d);
  base::Json changes = base::Json::array();
  for (const Change& c : d.Changes) changes.push_back(c);
  j["changes"] = std::move(changes);
}

// macros is a list even when empty, while recording, draft and playing appear just while there is
// one.
void to_json(base::Json& j, const Status& s) {
  j = base::Json::object();
  base::Json list = base::Json::array();
  for (const View& v : s.Macros) list.push_back(v);
  j["macros"] = std::move(list);
  j["next"] = s.Next;
  j["locked"] = s.Locked;
  if (s.Recording) j["recording"] = base::Json{{"started", s.Recording->Started}, {"changes", s.Recording->Changes}};
  if (s.Draft) j["draft"] = *s.Draft;
  if (s.Playing) j["playing"] = *s.Playing;
}

}  // namespace tovanel::macros
