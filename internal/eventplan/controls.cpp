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

LiveChange Refused(base::Error err) { return LiveChange{.Err = std::move(err)}; }

}  // namespace

const Input* SpeechMic(const EventRoom& room, std::string_view path) {
  for (const Input& in : room.Setup.Speech) {
    if (in.Path == path) return &in;
  }
  return nullptr;
}

LiveChange OpenMic(const Service& s, const assistant::Context& ctx, const EventRoom& room, std::string_view path,
                   bool open, bool preview) {
  const Input* mic = SpeechMic(room, path);
  if (!mic) return Refused(ErrNotSpeech);
  eventplan::Planner planner = room.Planner();
  planner.Mics({*mic}, open);
  return Apply(s, ctx, room, fmt::format("Live: {} {}", open ? "open" : "close", mic->Label()), planner.Plan(),
               preview);
}

LiveChange MusicDown(const Service& s, const assistant::Context& ctx, const EventRoom& room, bool down, bool preview) {
  eventplan::Planner planner = room.Planner();
  if (down) {
    planner.MusicDown();
  } else {
    planner.MusicUp();
  }
  // The depth keeps the hyphen-minus: "Live: music -12 dB under speech".
  std::string reason =
      down ? fmt::format("Live: music {:+.0f} dB under speech", room.Settings.DuckDB) : "Live: music back up";
  return Apply(s, ctx, room, std::move(reason), planner.Plan(), preview);
}

LiveChange MuteAll(const Service& s, const assistant::Context& ctx, const EventRoom& room, bool on, bool preview) {
  eventplan::Planner planner = room.Planner();
  planner.MuteAll(on);
  return Apply(s, ctx, room, on ? "Live: mute all mics" : "Live: unmute the mics", planner.Plan(), preview);
}

LiveChange Automix(const Service& s, const assistant::Context& ctx, const EventRoom& room, bool on, bool preview) {
  eventplan::Planner planner = room.Planner();
  planner.Automix(on);
  return Apply(s, ctx, room, on ? "Live: the panel's auto-mix on" : "Live: the panel's auto-mix off", planner.Plan(),
               preview);
}

Trimmed Trim(const Service&, const assistant::Context& ctx, const EventRoom& room, std::string_view path, double step,
             bool reset) {
  Trimmed out;
  const Input* mic = SpeechMic(room, path);
  if (!mic) {
    out.Err = ErrNotSpeech;
    return out;
  }
  out.Label = mic->Label();
  if (reset) {
    step = 0;
  } else if (step != 1 && step != -1) {
    out.Err = ErrTrimStep;
    return out;
  }
  const std::string trim_path = mic->Path + "/in/set/trim";
  auto current = room.Values->Num(trim_path);
  if (!current) {
    out.Err = ErrTrimUnread;
    return out;
  }
  auto found = room.Live.TrimBase.find(mic->Path);
  const double base = found == room.Live.TrimBase.end() ? *current : found->second;
  const TrimMove move = TrimTo(base, *current, step);
  out.Offset = std::round(move.Offset * 10) / 10;
  if (!move.Changed) {
    out.AtLimit = true;
    out.Err = reset ? base::NewError("It's at its soundcheck level already")
                    : base::Errorf("That's as far as it goes: {:.0f} dB from the soundcheck", double{kTrimMax});
    return out;
  }
  const std::string reason = out.Offset == 0
                                 ? fmt::format("Live: {} back to its soundcheck level", out.Label)
                                 : fmt::format("Live: {} {} dB from the soundcheck", out.Label, SignedDB(out.Offset));
  auto [entry, err] = room.Stage->Apply(ctx, reason, {assistant::SetRequest{.Path = trim_path, .Value = move.Trim}});
  if (err) {
    out.Err = err;
    return out;
  }
  out.Entry = std::move(entry);
  auto [live, lerr] = room.Store->UpdateLive([&](Live& l) {
    room.Forget(l);
    l.TrimBase[mic->Path] = base;
  });
  out.Live = std::move(live);
  out.Err = lerr;
  return out;
}

base::Result<std::string> GuardMic(const Service& s, const EventRoom& room, std::string_view path, bool on) {
  if (!s.Guard) return std::unexpected(ErrNoGuard);
  const Input* mic = SpeechMic(room, path);
  if (!mic) return std::unexpected(ErrNotSpeech);
  if (base::Error err = s.Guard->SetChannel(mic->Channel, on, "")) return std::unexpected(err);
  return mic->Label();
}

}  // namespace tovanel::eventplan
