// The live sound planner: its view of the console and its one write step,
// the open mics, opening and closing mics, and the music lowered in the
// house and brought back.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/params.h"
#include "internal/base/text.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/sound_internal.h"

namespace tovanel::eventplan {
namespace {

constexpr double kPlannerSilence = -144;

// How the planner's view holds a value the caller's duck writes.
assistant::Value plannerViewOf(const osc::Value& v) {
  return std::visit(
      [](const auto& x) -> assistant::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
          return x;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, float> ||
                             std::is_same_v<T, double>) {
          return static_cast<double>(x);
        } else {
          return std::monostate{};
        }
      },
      v);
}

// The main's number of a route to "/main/<n>".
std::optional<int> plannerMainNumber(std::string_view to) {
  constexpr std::string_view kMain = "/main/";
  if (!base::HasPrefix(to, kMain)) return std::nullopt;
  to.remove_prefix(kMain.size());
  int n = 0;
  auto [end, ec] = std::from_chars(to.data(), to.data() + to.size(), n);
  if (ec != std::errc() || end == to.data()) return std::nullopt;
  return n;
}

}  // namespace

std::string joinAnd(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string out = items.front();
  for (size_t i = 1; i < items.size(); ++i) out += (i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

std::string stripPath(std::string_view path) {
  // At most four pieces: "", the kind, the number, the rest.
  std::vector<std::string_view> pieces;
  size_t from = 0;
  while (pieces.size() < 3) {
    size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) {
      pieces.push_back(path.substr(from));
      break;
    }
    pieces.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  if (pieces.size() < 3) return std::string(path);
  return "/" + std::string(pieces[1]) + "/" + std::string(pieces[2]);
}

void Plan::Fold(eventplan::Live& live) const {
  if (Unduck) live.Ducked = Held;
  if (!Duck.empty()) {
    live.Ducked = Duck;
    // A level held down by a lock was never put back, so what it held
    // before the first duck is still the level to bring it back to.
    live.Ducked.insert(Held.begin(), Held.end());
  }
  if (Unmute) live.Muted.clear();
  if (!Mute.empty()) live.Muted = Mute;
  if (Automix) live.Automix = *Automix;
}

Planner NewPlanner(const assistant::Values& values, eventplan::Setup setup, eventplan::Settings settings,
                   eventplan::Live live) {
  return NewPlanner(std::make_shared<const assistant::Values>(values), std::move(setup), settings, std::move(live));
}

Planner NewPlanner(std::shared_ptr<const assistant::Values> values, eventplan::Setup setup,
                   eventplan::Settings settings, eventplan::Live live) {
  Planner p;
  p.Setup = std::move(setup);
  p.Settings = settings;
  p.Live = std::move(live);
  p.values_ = std::move(values);
  return p;
}

void Planner::readUnder(std::string_view prefix) const {
  wide_ = true;
  if (std::find(under_.begin(), under_.end(), prefix) == under_.end()) under_.emplace_back(prefix);
}

const assistant::Value* Planner::find(std::string_view path) const {
  if (const assistant::Value* v = written_.Find(path)) return v;
  reads_.emplace_back(path);
  return values_ ? values_->Find(path) : nullptr;
}

std::optional<double> Planner::num(std::string_view path) const {
  const assistant::Value* v = find(path);
  return v ? assistant::NumberOf(*v) : std::nullopt;
}

std::string Planner::str(std::string_view path) const {
  const assistant::Value* v = find(path);
  return v ? assistant::TextOf(*v) : std::string();
}

void Planner::set(std::string_view path, assistant::Value view, osc::Value sent) {
  if (auto at = index_.find(path); at != index_.end()) {
    plan_.Changes[at->second].Value = std::move(sent);
  } else {
    index_.emplace(std::string(path), plan_.Changes.size());
    plan_.Changes.push_back({.Path = std::string(path), .Value = std::move(sent)});
  }
  written_.Set(std::string(path), std::move(view));
  touched_.emplace_back(path);
}

std::vector<std::string> Planner::touchedSince(size_t mark) const {
  std::vector<std::string> out;
  for (size_t i = mark; i < touched_.size(); ++i) {
    if (std::find(out.begin(), out.end(), touched_[i]) == out.end()) out.push_back(touched_[i]);
  }
  return out;
}

void Planner::settle() {
  // Held as the console holds it: within a fader's step, a list's item.
  const auto holds = [this](const assistant::SetRequest& c) {
    const assistant::Value* now = values_ ? values_->Find(c.Path) : nullptr;
    if (now == nullptr) return false;
    const assistant::Value want = plannerViewOf(c.Value);
    if (auto p = assistant::Param::At(*values_, c.Path)) return p->Same(*now, want);
    return assistant::SameReading(*now, want);
  };
  const size_t before = plan_.Changes.size();
  std::erase_if(plan_.Changes, holds);
  if (plan_.Changes.size() == before) return;
  index_.clear();
  for (size_t i = 0; i < plan_.Changes.size(); ++i) index_.emplace(plan_.Changes[i].Path, i);
  const auto sent = [this](const std::string& path) { return index_.find(path) != index_.end(); };
  // A word that wrote nothing to begin with (an auto-mix set already) still
  // says what the console is left at.
  const auto said = [&sent](const std::vector<std::string>& paths) {
    return paths.empty() || std::any_of(paths.begin(), paths.end(), sent);
  };
  for (auto [texts, paths] : {std::pair{&plan_.Words, &word_paths_}, std::pair{&plan_.Lines, &line_paths_}}) {
    std::vector<std::string> kept_texts;
    std::vector<std::vector<std::string>> kept_paths;
    for (size_t i = 0; i < texts->size(); ++i) {
      if (!said((*paths)[i])) continue;
      kept_texts.push_back(std::move((*texts)[i]));
      kept_paths.push_back(std::move((*paths)[i]));
    }
    *texts = std::move(kept_texts);
    *paths = std::move(kept_paths);
  }
  const auto unsent = [&sent](const auto& kv) { return !sent(kv.first); };
  if (plan_.Unduck && !plan_.Duck.empty()) {
    // Brought back and lowered again: where nothing of it is sent, the duck
    // in force stands as the live state has it; else the new record holds
    // every level down, sent or standing.
    const bool moved = std::any_of(plan_.Duck.begin(), plan_.Duck.end(), [&sent](const auto& kv) { return sent(kv.first); }) ||
                       std::any_of(Live.Ducked.begin(), Live.Ducked.end(), [&sent](const auto& kv) { return sent(kv.first); });
    if (!moved) {
      plan_.Unduck = false;
      plan_.Duck.clear();
      plan_.Held.clear();
    }
  } else {
    // A level or mic this plan moved and put back is none it lowered or closed.
    std::erase_if(plan_.Duck, unsent);
  }
  std::erase_if(plan_.Mute, unsent);
}

std::vector<std::string> Planner::OpenMics() const {
  std::vector<std::string> out;
  for (const Input& in : Setup.Speech) {
    auto mute = num(mutePath(in));
    if (!mute || *mute == 0) out.push_back(in.Path);
  }
  return out;
}

bool Planner::ducked() const { return (!Live.Ducked.empty() && !plan_.Unduck) || !plan_.Duck.empty(); }

void Planner::Mics(const std::vector<Input>& inputs, bool open) {
  const size_t mark = touched_.size();
  std::vector<std::string> names;
  for (const Input& in : inputs) {
    const std::string path = mutePath(in);
    auto mute = num(path);
    const bool muted = mute && *mute != 0;
    if (open != muted) continue;
    set(path, open ? 0.0 : 1.0);
    names.push_back(in.Label());
  }
  if (!names.empty()) line(fmt::format("{}: {}", open ? "Open" : "Close", joinAnd(names)), touchedSince(mark));
  if (!Settings.TalkOver) return;
  const std::vector<std::string> open_now = OpenMics();
  if (open) {
    if (names.empty() || ducked()) return;
    MusicDown();
    return;
  }
  if (!open_now.empty()) return;
  if (ducked()) MusicUp();
}

std::vector<std::string> Planner::houseLevers(std::string_view strip) const {
  std::vector<std::string> out;
  // The strip's routes, and whether each bus it sends to reaches a main.
  readUnder(strip);
  for (const char* kind : {"/bus", "/main"}) readUnder(kind);
  if (!model_) {
    model_ = std::make_shared<const assistant::Model>(
        assistant::Build(values_ ? values_ : std::make_shared<const assistant::Values>()));
  }
  const assistant::Strip* s = model_->StripAt(strip);
  if (s == nullptr) return out;
  for (const assistant::Route& r : s->Mains) {
    if (auto n = plannerMainNumber(r.To)) out.push_back(fmt::format("{}/main/{}/lvl", strip, *n));
  }
  for (const assistant::Route& r : s->Sends) {
    if (!base::HasPrefix(r.To, "/bus/")) continue;
    const assistant::Strip* bus = model_->StripAt(r.To);
    if (bus == nullptr || bus->Mains.empty()) continue;
    out.push_back(fmt::format("{}/send/{}/lvl", strip, bus->Num));
  }
  if (out.empty()) out.push_back(std::string(strip) + "/fdr");
  return out;
}

void Planner::skip(const std::string& label) {
  std::string said = label + " is locked: left alone";
  if (std::find(plan_.Skipped.begin(), plan_.Skipped.end(), said) == plan_.Skipped.end()) plan_.Skipped.push_back(said);
  note(std::move(said));
}

size_t Planner::duckDirect(std::map<std::string, double>& record, std::vector<std::string>& names) {
  size_t locked = 0;
  for (const Input& in : Setup.Music) {
    bool lowered = false, held = false;
    for (const std::string& lever : houseLevers(in.Path)) {
      // Two inputs on one channel share its levers: lowered once.
      if (record.contains(lever)) {
        lowered = true;
        continue;
      }
      if (Locked && !Locked(lever).empty()) {
        held = true;
        continue;
      }
      auto now = num(lever);
      if (!now || !std::isfinite(*now) || *now <= kPlannerSilence) continue;
      record.emplace(lever, *now);
      set(lever, std::max(kPlannerSilence, std::round((*now + Settings.DuckDB) * 10) / 10));
      lowered = true;
    }
    if (lowered) {
      names.push_back(in.Label());
    } else if (held) {
      skip(in.Label());
      ++locked;
    }
  }
  return locked;
}

void Planner::MusicDown() {
  if (!Live.Ducked.empty() && !plan_.Unduck) return;
  if (!plan_.Duck.empty()) return;
  if (Setup.Music.empty()) {
    note("There's no music or program in the setup to lower");
    return;
  }
  const size_t mark = touched_.size();
  std::map<std::string, double> record;
  std::vector<std::string> names;
  size_t locked = 0;  // the music lines a lock keeps out of the duck
  if (!Duck) {
    locked = duckDirect(record, names);
    if (locked > 0 && record.empty()) return;
  } else {
    std::vector<std::string> speech, music;
    for (const Input& in : Setup.Speech) speech.push_back(in.Path);
    for (const Input& in : Setup.Music) music.push_back(in.Path);
    // The rebalance follows the speech and the music through their routing
    // to every bus, main, matrix (the monitor mixes it spares) and DCA.
    for (const std::vector<std::string>* strips : {&speech, &music}) {
      for (const std::string& s : *strips) readUnder(s);
    }
    for (const char* kind : {"/bus", "/main", "/mtx", "/dca"}) readUnder(kind);
    assistant::Values restored;
    if (plan_.Unduck) {
      for (const auto& [path, was] : Live.Ducked) {
        if (const assistant::Value* v = written_.Find(path)) restored.Set(path, *v);
      }
    }
    auto duck = Duck(speech, music, Settings.DuckDB, restored);
    if (!duck) {
      note(fmt::format("The music wasn't lowered: {}", duck.error().Message()));
      return;
    }
    std::set<std::string> marked;
    for (const assistant::SetRequest& c : duck->Changes) {
      auto now = num(c.Path);
      if (!now) continue;
      // A path written twice keeps the value it had before the first.
      record.emplace(c.Path, *now);
      set(c.Path, plannerViewOf(c.Value), c.Value);
      marked.insert(stripPath(c.Path));
    }
    for (const Input& in : Setup.Music) {
      if (marked.contains(in.Path)) {
        names.push_back(in.Label());
      } else if (Locked && !Locked(in.Path + "/main/1/lvl").empty()) {
        // Left out of the rebalance by the lock without a word of its own.
        skip(in.Label());
        ++locked;
      }
    }
    // Every line the music could be lowered on is locked: the skipped list
    // says so, and nothing here is lowered, so no monitor mix is to check.
    if (locked > 0 && record.empty()) return;
    if (!duck->Words.empty()) line(duck->Words, touchedSince(mark));
    if (duck->Changes.empty()) {
      note(
          "Nothing to lower: the music doesn't reach the house yet except through a monitor mix. Set up the console "
          "on the Patch Bay");
      return;
    }
  }
  if (record.empty()) {
    note("The music is already all the way down");
    return;
  }
  plan_.Duck = std::move(record);
  // With a line locked, "the music" would promise the locked one too.
  word(locked > 0 && !names.empty() ? "lower " + joinAnd(names) : "lower the music", touchedSince(mark));
  line(fmt::format("Music {:+.0f} dB in the house: {}", Settings.DuckDB, joinAnd(names)), touchedSince(mark));
}

void Planner::MusicUp() {
  if (!plan_.Duck.empty()) {
    for (const auto& [path, was] : plan_.Duck) set(path, was);
    plan_.Duck.clear();
    return;
  }
  if (Live.Ducked.empty() || plan_.Unduck) return;
  const size_t mark = touched_.size();
  // The music input a level belongs to, by the strip it is on.
  const auto owner = [this](std::string_view path) -> const Input* {
    const std::string strip = stripPath(path);
    for (const Input& in : Setup.Music) {
      if (in.Path == strip) return &in;
    }
    return nullptr;
  };
  std::map<std::string, double> held;
  std::vector<std::string> names, kept;
  for (const auto& [path, was] : Live.Ducked) {
    const Input* in = owner(path);
    const std::string why = Locked ? Locked(path) : std::string();
    if (why.empty()) {
      set(path, was);
      if (in && std::find(names.begin(), names.end(), in->Label()) == names.end()) names.push_back(in->Label());
      continue;
    }
    held.emplace(path, was);
    // A level off the music's own strips (a bus of the rebalance) is said
    // by what the lock holds, as the stage names it before its reason.
    const std::string label = in ? in->Label() : why.substr(0, why.find(": "));
    if (std::find(kept.begin(), kept.end(), label) == kept.end()) kept.push_back(label);
  }
  for (const std::string& label : kept) skip(label);
  // Every level is held: the music stays down as the duck in force says.
  if (held.size() == Live.Ducked.size()) return;
  plan_.Unduck = true;
  plan_.Held = std::move(held);
  // With a line held, "the music" would promise the locked one too.
  word(!kept.empty() && !names.empty() ? "bring back " + joinAnd(names) : "bring the music back", touchedSince(mark));
  const size_t n = Live.Ducked.size() - plan_.Held.size();
  line(fmt::format("Music back up in the house ({} level{})", n, n == 1 ? "" : "s"), touchedSince(mark));
}

namespace {

base::Json plannedValue(const osc::Value& v) {
  return std::visit(
      [](const auto& x) -> base::Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, int32_t> ||
                      std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
          return x;
        } else if constexpr (std::is_same_v<T, float>) {
          return static_cast<double>(x);
        } else {
          return nullptr;
        }
      },
      v);
}

}  // namespace

void to_json(base::Json& j, const Plan& v) {
  j = base::Json::object();
  j["words"] = v.Words;
  j["lines"] = v.Lines;
  j["notes"] = v.Notes;
  if (!v.Skipped.empty()) j["skipped"] = v.Skipped;
  base::Json changes = base::Json::array();
  for (const assistant::SetRequest& c : v.Changes) {
    base::Json one = base::Json::object();
    one["path"] = c.Path;
    one["value"] = plannedValue(c.Value);
    changes.push_back(std::move(one));
  }
  j["changes"] = std::move(changes);
}

}  // namespace tovanel::eventplan
