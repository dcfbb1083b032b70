// The Live page's controls: one speech mic opened or closed, the music
// under speech and back, every mic muted and exactly those unmuted again,
// the panel's auto-mix, a speech mic's trim a decibel at a time from its
// soundcheck level, and the feedback guard's watch on one mic. The four
// planned ones go through the one apply path of a live plan; the trim
// writes its one change itself and keeps the soundcheck level it counts
// from.

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/assistant/confirm.h"
#include "internal/assistant/made.h"
#include "internal/assistant/service.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"
#include "internal/feedback/feedback.h"
#include "internal/stage/service.h"

namespace tovanel::eventplan {

namespace {

// "+3" or "−3" (the minus sign), never "-3".
std::string SignedDB(double offset) {
  std::string s = fmt::format("{:+.0f}", offset);
  if (!s.empty() && s[0] == '-') s.replace(0, 1, "\u2212");
  return s;
}

}  // namespace

const Input* SpeechMic(const EventRoom& room, std::string_view path) {
  for (const Input& in : room.Setup.Speech) {
    if (in.Path == path) return &in;
  }
  return nullptr;
}

bool EventRoom::MusicLocked(const Input& in) const {
  return Stage != nullptr && !Stage->LockedWhy(in.Path + "/main/1/lvl").empty();
}

base::Result<LiveChange> Service::Switch(const assistant::Context& ctx, const LiveSwitch& what) const {
  base::MutexLock hold(mu_);
  if (!what.Preview) {
    if (base::Error err = confirmLast(ctx)) return std::unexpected(err);
  }
  followReversals();
  auto made = room();
  if (!made) return std::unexpected(made.error());
  const EventRoom& room = *made;
  eventplan::Planner planner = room.Planner();
  std::string reason;
  std::string named;  // what a refusal of the next change calls this one
  switch (what.Which) {
    case LiveSwitch::What::kMic: {
      const Input* mic = SpeechMic(room, what.Path);
      if (!mic) return std::unexpected(ErrNotSpeech);
      planner.Mics({*mic}, what.On);
      reason = fmt::format("Live: {} {}", what.On ? "open" : "close", mic->Label());
      named = mic->Label();  // a mic already: Officiant's lav
      break;
    }
    case LiveSwitch::What::kMusic:
      if (what.On) {
        planner.MusicDown();
      } else {
        planner.MusicUp();
      }
      // The depth keeps the hyphen-minus: "Live: music -12 dB under speech".
      reason =
          what.On ? fmt::format("Live: music {:+.0f} dB under speech", room.Settings.DuckDB) : "Live: music back up";
      named = "the music";
      break;
    case LiveSwitch::What::kMuteAll:
      planner.MuteAll(what.On);
      reason = what.On ? "Live: mute all mics" : "Live: unmute the mics";
      named = "the mics";
      break;
    case LiveSwitch::What::kAutomix:
      planner.Automix(what.On);
      reason = what.On ? "Live: the panel's auto-mix on" : "Live: the panel's auto-mix off";
      named = "the panel's auto-mix";
      break;
  }
  // As a GO: nothing is sent that the console holds already (a level put
  // back by hand under the duck, a mic opened at the desk under mute all),
  // and a press that would change nothing sends nothing.
  planner.settle();
  auto done = apply(ctx, room, std::move(reason), planner.Plan(), what.Preview);
  if (done && !what.Preview) {
    pressed(done->Entry, std::move(named));
    arm();
  }
  return done;
}

base::Result<LiveChange> Service::Trim(const assistant::Context& ctx, std::string_view path, double step,
                                       bool reset) const {
  base::MutexLock hold(mu_);
  if (base::Error err = confirmLast(ctx)) return std::unexpected(err);
  followReversals();
  auto made = room();
  if (!made) return std::unexpected(made.error());
  auto done = trim(ctx, *made, path, step, reset);
  if (done) {
    pressed(done->Entry, fmt::format("the trim of {}", done->Label));  // a mic already: Officiant's lav
    arm();
  }
  return done;
}

base::Result<LiveChange> Service::trim(const assistant::Context& ctx, const EventRoom& room, std::string_view path,
                                       double step, bool reset) const {
  const Input* mic = SpeechMic(room, path);
  if (!mic) return std::unexpected(ErrNotSpeech);
  LiveChange out{.Label = mic->Label()};
  if (reset) {
    step = 0;
  } else if (step != 1 && step != -1) {
    return std::unexpected(ErrTrimStep);
  }
  const std::string trim_path = mic->Path + "/in/set/trim";
  auto current = room.Values->Num(trim_path);
  if (!current) return std::unexpected(ErrTrimUnread);
  auto found = room.Live.TrimBase.find(mic->Path);
  const double base = found == room.Live.TrimBase.end() ? *current : found->second;
  const TrimMove move = TrimTo(base, *current, step);
  out.Offset = std::round(move.Offset * 10) / 10;
  if (!move.Changed) {
    std::string text = reset ? std::string("It's at its soundcheck level already")
                             : fmt::format("That's as far as it goes: {:.0f} dB from the soundcheck", double{kTrimMax});
    return std::unexpected(base::MakeError(TrimLimit{.Text = std::move(text), .Offset = out.Offset}));
  }
  out.Reason = out.Offset == 0 ? fmt::format("Live: {} back to its soundcheck level", out.Label)
                               : fmt::format("Live: {} {} dB from the soundcheck", out.Label, SignedDB(out.Offset));
  auto applied = room.Stage->Apply(ctx, out.Reason, {assistant::SetRequest{.Path = trim_path, .Value = move.Trim}});
  if (!applied) return std::unexpected(applied.error());
  // Taken but unsure is made: the soundcheck level is remembered, so the
  // next step and the reset count from it as after a confirmed one.
  out.Warning = assistant::WarningOf(*applied);
  out.Entry = std::move(applied->Entry);
  auto [live, lerr] = updateLive([&](eventplan::Live& l) {
    room.Forget(l);
    l.TrimBase[mic->Path] = base;
  });
  if (lerr) return std::unexpected(lerr);
  out.Live = std::move(live);
  return out;
}

base::Result<std::string> Service::Guard(std::string_view path, bool on) const {
  auto made = room();
  if (!made) return std::unexpected(made.error());
  if (!parts_.Guard) return std::unexpected(ErrNoGuard);
  const Input* mic = SpeechMic(*made, path);
  if (!mic) return std::unexpected(ErrNotSpeech);
  if (base::Error err = parts_.Guard->SetChannel(mic->Channel, on, "")) return std::unexpected(err);
  return mic->Label();
}

}  // namespace tovanel::eventplan
