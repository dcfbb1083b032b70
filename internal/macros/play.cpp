// Playback: the loud rule, a snap written at once, faded and timed runs in
// players of their own, ending them, resets and the end values for other
// changes.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"
#include "internal/macros/file_internal.h"
#include "internal/macros/macros.h"
#include "internal/policy/policy.h"
#include "internal/state/cache.h"

namespace tovanel::macros {

namespace {

// A fade's slices: 24 between the start and the end values, which follow at
// once after the last.
constexpr int kSlices = 25;
// The floor a fade starts from and aims at, whatever the setting.
constexpr double kFadeFloor = -90;
// The floor a rise is measured from.
constexpr double kSilence = -144;
constexpr double kLoudRise = 6.0;

const RE2& faderPattern() {
  static const RE2 re(R"(^/(main|mtx)/(\d+)/fdr$)");
  return re;
}
const RE2& mainMutePattern() {
  static const RE2 re(R"(^/main/(\d+)/mute$)");
  return re;
}

}  // namespace

std::string nameOf(const LabelFunc& label, std::string_view path) {
  std::vector<std::string_view> segs;
  for (std::string_view rest = path.substr(path.starts_with('/') ? 1 : 0); !rest.empty();) {
    const size_t at = std::min(rest.find('/'), rest.size());
    segs.push_back(rest.substr(0, at));
    rest.remove_prefix(std::min(at + 1, rest.size()));
  }
  if (segs.size() < 2) return std::string(path);
  std::string l = label ? label(path) : std::string();
  // The label ends in the setting's own segment ("Lead Vox fdr").
  if (segs.size() > 2 && l.ends_with(" " + std::string(segs.back()))) l.resize(l.size() - segs.back().size() - 1);
  // A strip without a name of its own is labelled "main1": said as
  // "main 1", "matrix 3".
  const std::string_view kind = assistant::KindName(segs[0]);
  if (l.empty() || base::EqualFold(l, std::string(segs[0]) + std::string(segs[1]))) {
    return kind.empty() ? std::string(path) : fmt::format("{} {}", kind, segs[1]);
  }
  return l;
}

std::string loud(const Macro& m, const LabelFunc& label) {
  // Only a main's or a monitor mix's setting is loud: a GO of channel
  // faders pays no pattern match for them, nor the map of its end values.
  const auto mayBeLoud = [](std::string_view path) { return path.starts_with("/main/") || path.starts_with("/mtx/"); };
  if (m.Pre.empty() || std::none_of(m.Steps.begin(), m.Steps.end(), [&](const Step& s) { return mayBeLoud(s.Path); })) {
    return "";
  }
  std::vector<std::string> words;
  for (const auto& [path, end] : m.Final()) {
    if (!mayBeLoud(path)) continue;
    const bool main = path.starts_with("/main/");
    auto pre = m.Pre.find(path);
    if (pre == m.Pre.end()) continue;
    if (RE2::FullMatch(path, faderPattern())) {
      auto before = state::Number(pre->second);
      auto after = state::Number(end);
      if (!before || !after) continue;
      const double from = std::max(*before, kSilence);
      if (*after - *before > kLoudRise) {
        // From silence a rise has no size worth saying: where it ends does.
        words.push_back(*before <= kSilence
                            ? fmt::format("raises {} from off to {}", nameOf(label, path), assistant::SignedDB(*after))
                            : fmt::format("raises {} by {} dB", nameOf(label, path),
                                          base::FormatFloat(std::round((*after - from) * 10) / 10)));
      }
    } else if (main && RE2::FullMatch(path, mainMutePattern())) {
      const double before = state::Number(pre->second).value_or(0);
      const double after = state::Number(end).value_or(0);
      if (before != 0 && after == 0) words.push_back("unmutes " + nameOf(label, path));
    }
  }
  std::sort(words.begin(), words.end());
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += "; ";
    out += w;
  }
  return out;
}

LabelFunc Manager::labeler() const {
  // Strip by strip from the cache: a GO's loud check must not wait for a
  // model of the whole console, which every write before it has made old.
  return [service = Service](std::string_view path) -> std::string {
    if (!service) return std::string();
    std::string out = service->StripLabel(path);
    if (out.empty()) return out;
    // As labelIn: the label, then the path below the strip.
    size_t kind_end = path.find('/', 1);
    size_t strip_end = kind_end == std::string_view::npos ? kind_end : path.find('/', kind_end + 1);
    if (strip_end != std::string_view::npos) out += " " + std::string(path.substr(strip_end + 1));
    return out;
  };
}

Manager::~Manager() { Finish(); }

void Manager::reap() {
  std::vector<Player> ended;
  {
    base::MutexLock lock(mu_);
    auto split = std::stable_partition(players_.begin(), players_.end(), [](const Player& p) {
      return p.rec->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    });
    std::move(split, players_.end(), std::back_inserter(ended));
    players_.erase(split, players_.end());
  }
  // The jthreads join as they go, outside the lock: a player takes it last
  // thing before it ends.
  ended.clear();
}

void Manager::Finish() {
  std::vector<std::shared_ptr<PlayingRun>> all;
  {
    base::MutexLock lock(mu_);
    for (const Player& p : players_) all.push_back(p.rec);
  }
  // request_stop raises the signal once, however many callers end the same
  // player.
  for (const auto& p : all) p->finish.request_stop();
  for (const auto& p : all) p->done.wait();
  reap();
}

void Manager::ran(std::string_view id, ValueMap values) {
  base::MutexLock lock(mu_);
  auto it = macros_.find(id);
  if (it == macros_.end()) return;
  it->second.LastRun = now();
  it->second.LastSet = std::move(values);
  // The run happened: a log that can't be written loses only its time.
  (void)note(ranLine(id, it->second.LastRun, it->second.LastSet));
}

void Manager::MarkRan(std::string_view id) {
  ValueMap values;
  {
    base::MutexLock lock(mu_);
    auto it = macros_.find(id);
    if (it == macros_.end()) return;
    values = it->second.Final();
  }
  ran(id, std::move(values));
}

std::string LoudRefused::Message() const { return fmt::format("{} ({})", ErrLoud.Message(), Words); }

base::Error LoudRefused::Make() const { return base::MakeError(*this, ErrLoud); }

base::Result<RunResult> Manager::Run(const assistant::Context& ctx, std::string_view id, const RunOptions& opt) {
  finishPlaying();
  RunResult out;
  std::string name, style;
  int64_t fade_ms = 0;
  bool snap = false;  // written at once to its end values, no player
  std::vector<Step> steps;
  std::vector<std::string> order;
  ValueMap final_values;
  {
    base::MutexLock lock(mu_);
    auto it = macros_.find(id);
    if (it == macros_.end()) return std::unexpected(base::NewError("no such macro"));
    const Macro& m = it->second;
    if (!opt.Confirmed) {
      std::string words = loud(m, labeler());
      if (!words.empty()) return std::unexpected(LoudRefused{.Words = std::move(words)}.Make());
    }
    final_values = m.Final();
    if (opt.SkipChanged && !m.LastSet.empty() && Service && Service->Cache) {
      for (const auto& [path, last] : m.LastSet) {
        auto now_v = Service->Cache->Get(path);
        if (!now_v) continue;
        if (state::Same(now_v->Value, now_v->Display, last, "")) continue;
        final_values.erase(path);
        out.Skipped.push_back(path);
      }
      std::sort(out.Skipped.begin(), out.Skipped.end());
    }
    name = m.Name;
    style = m.Style;
    fade_ms = m.FadeMs;
    snap = style != "timed" && fade_ms == 0;
    // Only a player steps through them.
    if (!snap) steps = m.Steps;
    order = m.paths();
  }
  if (final_values.empty()) {
    return std::unexpected(base::MakeError(AllSkipped{.Skipped = std::move(out.Skipped)}));
  }
  if (!Service) return std::unexpected(base::NewError("macros can't run here: there's no change service"));
  const std::string reason = "macro: " + name;
  assistant::Context run_ctx = ctx;
  if (ctx.Caller && ctx.Caller->Role && ctx.Caller->Role->RunMacros) {
    run_ctx = assistant::WithCaller(ctx, assistant::Caller{.Actor = ctx.Caller->Actor, .Role = nullptr});
  }
  // The console's writes first: the values before come from the cache.
  const assistant::Service writer = opt.Actor.empty() ? Service->Live() : Service->As(opt.Actor).Live();
  std::vector<std::string> to_write;
  for (const std::string& p : order) {
    if (final_values.contains(p)) to_write.push_back(p);
  }

  if (snap) {
    std::vector<assistant::SetRequest> list;
    for (const std::string& p : to_write) list.push_back({.Path = p, .Value = final_values.at(p)});
    auto written = writer.Set(run_ctx, reason, list);
    // Made, though unconfirmed or not yet in the history: the macro ran,
    // and the caller hears the rest.
    if (!written) return std::unexpected(written.error());
    ran(id, std::move(final_values));
    out.Entry = std::move(written->Entry);
    out.Unsure = std::move(written->Unsure);
    return out;
  }

  auto run = writer.Begin(run_ctx, to_write);
  if (!run) return std::unexpected(run.error());
  Macro shape{.Style = style, .FadeMs = fade_ms, .Steps = steps};
  auto rec = std::make_shared<PlayingRun>();
  rec->id = std::string(id);
  rec->started = now();
  rec->duration = shape.Duration();
  out.Playing = Playing{.ID = rec->id,
                        .Started = rec->started,
                        .Duration = std::chrono::duration_cast<std::chrono::milliseconds>(rec->duration).count()};
  {
    base::MutexLock lock(mu_);
    play_ = rec;
    players_.push_back(Player{
        .rec = rec,
        .thread = std::jthread([this, run = std::move(*run), rec, style, steps = std::move(steps),
                                final_values = std::move(final_values), fade = std::chrono::milliseconds(fade_ms),
                                reason]() mutable {
          playOut(std::move(run), rec, style, std::move(steps), std::move(final_values), fade, reason);
        })});
  }
  return out;
}

void Manager::playOut(assistant::Run run, std::shared_ptr<PlayingRun> rec, std::string style, std::vector<Step> steps,
                      ValueMap final_values, base::Duration fade, std::string reason) {
  base::Clock& c = base::ClockOr(clock);
  const base::MonoTime start = c.Mono();
  const std::stop_token finish = rec->finish.get_token();
  // Waits until at, from the start; false once the finish signal came.
  auto waitFor = [&](base::Duration at) {
    if (finish.stop_requested()) return false;
    const base::Duration left = start + at - c.Mono();
    if (left > base::Duration{0}) return c.Sleep(finish, left);
    return !finish.stop_requested();
  };
  if (style == "timed") {
    for (const Step& s : steps) {
      if (!final_values.contains(s.Path)) continue;
      if (!waitFor(std::chrono::milliseconds(s.At))) break;
      (void)run.Send(s.Path, s.Value);  // a refused setting stays as it is; the rest goes on
    }
  } else {
    struct ramp {
      std::string path;
      double from;
      double to;
    };
    std::vector<ramp> ramps;
    for (const auto& [path, end] : final_values) {
      auto before = run.Before(path);
      auto from = before ? state::Number(before->Raw) : std::nullopt;
      auto to = state::Number(end);
      if (from && to) {
        ramps.push_back({path, std::max(*from, kFadeFloor), std::max(*to, kFadeFloor)});
      } else {
        (void)run.Send(path, end);
      }
    }
    const int64_t fade_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(fade).count();
    for (int i = 1; i < kSlices; ++i) {
      if (!waitFor(std::chrono::nanoseconds(fade_ns * i / kSlices))) break;
      for (const ramp& r : ramps) (void)run.Send(r.path, r.from + (r.to - r.from) * i / kSlices);
    }
  }
  // Early or not, the console ends at the macro's end result.
  for (const auto& [path, end] : final_values) (void)run.Send(path, end);
  (void)run.Finish(assistant::Context(), reason);
  ran(rec->id, final_values);
  {
    base::MutexLock lock(mu_);
    if (play_ == rec) play_.reset();
  }
  rec->doneSet.set_value();
}

base::Result<assistant::Recorded> Manager::Reset(const assistant::Context& ctx, std::string_view id) {
  finishPlaying();
  std::vector<assistant::SetRequest> list;
  std::string name;
  {
    base::MutexLock lock(mu_);
    auto it = macros_.find(id);
    if (it == macros_.end()) return std::unexpected(base::NewError("no such macro"));
    const Macro& m = it->second;
    for (const std::string& p : m.paths()) {
      auto pre = m.Pre.find(p);
      if (pre != m.Pre.end()) list.push_back({.Path = p, .Value = pre->second});
    }
    name = m.Name;
  }
  if (!Service) return std::unexpected(base::NewError("macros can't run here: there's no change service"));
  return Service->Set(ctx, "reset before macro: " + name, list);
}

base::Result<Manager::Snapped> Manager::Snap(std::string_view id) {
  base::MutexLock lock(mu_);
  auto it = macros_.find(id);
  if (it == macros_.end()) {
    return std::unexpected(base::NewError("no such cue: choose another on the Go panel or the timeline"));
  }
  const Macro& m = it->second;
  if (m.Timed() || m.FadeMs > 0) return Snapped{.Changes = {}, .Name = m.Name, .InOneGo = false};
  const ValueMap end = m.Final();
  Snapped out{.Changes = {}, .Name = m.Name, .InOneGo = true};
  for (const std::string& p : m.paths()) out.Changes.push_back({.Path = p, .Value = end.at(p)});
  return out;
}

}  // namespace tovanel::macros
