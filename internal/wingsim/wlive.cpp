// The recorder card in the console's card slots: transport commands change a
// slot's state, the clock moves a playing or recording slot on, a finished
// recording becomes a session, playback ends, loops or repeats between its
// markers, formatting empties the card, and the card and the alternative
// input switch "/io/altsw" drive each other.
//
// Each slot's state is the text of its "$stat/state" leaf; only the position
// and the session lengths are kept beside the tree.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/values.h"

namespace tovanel::wingsim {

namespace {

using std::chrono::milliseconds;

// The length given to sessions counted in a loaded console, since only their number is read from
// the tree.
constexpr auto kSessionLength = std::chrono::minutes(5);
constexpr int kMaxSessions = 100;  // the console's range for "$stat/sessions"
constexpr double kMaxErrorCode = 34;
const std::string kCard = "/cards/wlive";

std::string slotPath(int n, std::string_view leaf) { return fmt::format("{}/{}/{}", kCard, n, leaf); }

Reply text(std::string t) { return Reply{"s", {std::move(t)}}; }

// A leaf's milliseconds as a duration, whole milliseconds, saturating at what
// a duration holds.
base::Duration millis(double ms) {
  constexpr double kMax = 9.2e12;  // about 292 years in milliseconds
  if (std::isnan(ms)) return {};
  ms = std::clamp(std::trunc(ms), -kMax, kMax);
  return milliseconds(static_cast<int64_t>(ms));
}

// Compares before adding, because signed overflow is undefined. Only the upper end is guarded.
base::Duration addSat(base::Duration a, base::Duration b) {
  constexpr auto kMax = base::Duration::max();
  if (b.count() > 0 && a > kMax - b) return kMax;
  return a + b;
}

Reply timeOf(base::Duration d) { return TimeReply(std::chrono::duration_cast<milliseconds>(d)); }

}  // namespace

void Desk::SetupCards() {
  for (int n = 1; n <= 2; ++n) {
    CardSlot& s = Slot(n);
    // A loaded count outside the console's range must not become millions
    // of sessions.
    const double loaded = tree_.Num(slotPath(n, "$stat/sessions"));
    const int64_t count = std::isnan(loaded) ? 0 : std::clamp<int64_t>(whole(loaded), 0, kMaxSessions);
    s.Sessions.assign(static_cast<size_t>(count), kSessionLength);
    s.Shown = tree_.Str(slotPath(n, "$stat/etime"));
    s.Pos = {};
  }
}

// Acts on a leaf whose new value is already in the tree: the handlers read it from there. Paths
// that match nothing, and slots other than 1 and 2, are ignored.
void Desk::React(const std::string& path, std::vector<Outgoing>& out) {
  if (path == "/io/altsw") {
    FollowAlt(out);
    CardFollowsAlt(out);
    return;
  }
  if (base::HasPrefix(path, "/ch/") && base::HasSuffix(path, "/in/set/srcauto")) {
    FollowAlt(out);
    return;
  }
  if (path == kCard + "/sdlink") {
    Put(kCard + "/$actlink", text(tree_.Str(path)), out);
    return;
  }
  const std::string prefix = kCard + "/";
  if (!base::HasPrefix(path, prefix)) return;
  std::string_view rest = std::string_view(path).substr(prefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return;
  std::string_view num = rest.substr(0, slash), leaf = rest.substr(slash + 1);
  int n = num == "1" ? 1 : num == "2" ? 2 : 0;
  if (n == 0) return;

  if (leaf == "$ctl/control") {
    Transport(n, tree_.Str(path), true, out);
  } else if (leaf == "$ctl/gotomarker") {
    if (tree_.Num(path) != 101) return;
    Slot(n).Pos = millis(tree_.Num(slotPath(n, "$ctl/stime")));
    ShowPos(n, true, out);
  } else if (leaf == "$ctl/opensession") {
    OpenSession(n, whole(tree_.Num(path)), out);
  } else if (leaf == "$ctl/formatsdcard") {
    // Stopping comes first, as it turns a running recording into a session; cleared afterwards,
    // that session goes with the others. Passing false keeps this stop from switching the inputs.
    if (tree_.Num(path) != 1 || tree_.Str(slotPath(n, "$stat/sdstate")) != "READY") return;
    Transport(n, "STOP", false, out);
    Slot(n).Sessions.clear();
    Put(slotPath(n, "$stat/sessions"), IntReply(0, kMaxSessions), out);
    Put(slotPath(n, "$stat/sessionlist"), text(""), out);
    OpenSession(n, 0, out);
  }
}

// Checks a command against the card and the current state, then stores the new state. With follow
// set, a change of state may also switch the inputs. An unknown command changes nothing.
void Desk::Transport(int n, const std::string& cmd, bool follow, std::vector<Outgoing>& out) {
  CardSlot& s = Slot(n);
  const std::string old = tree_.Str(slotPath(n, "$stat/state"));
  const std::string sd = tree_.Str(slotPath(n, "$stat/sdstate"));
  // A refusal sets the error leaves and puts the control leaf back to the current state;
  // "$stat/state" isn't touched.
  auto refuse = [&](int code, std::string message) REQUIRES(mu_) {
    Put(slotPath(n, "$stat/errorcode"), IntReply(code, kMaxErrorCode), out);
    Put(slotPath(n, "$stat/errormessage"), text(std::move(message)), out);
    Put(slotPath(n, "$ctl/control"), text(old), out);
  };

  std::string next, key;
  if (cmd == "PLAY") {
    if (sd != "READY" && sd != "PROTECT") return refuse(1, "NO SD CARD");
    if (s.Sessions.empty()) return refuse(2, "NO SESSION");
    // Must come before the position is set anew, because the recording's length is taken from it.
    // The finished recording is then the open session, the one that plays.
    if (old == "REC") FinishRecording(n, out);
    // Resuming from a pause, or PLAY during playback, keeps the position.
    if (old != "PPAUSE" && old != "PLAY") s.Pos = StartTime(n);
    next = "PLAY";
    key = "auto_play";
  } else if (cmd == "PPAUSE") {
    // Only playback can be paused; in another state the command keeps that state. The key stays
    // empty, so a pause never switches inputs.
    next = old == "PLAY" ? "PPAUSE" : old;
  } else if (cmd == "REC") {
    if (sd != "READY") return refuse(3, sd == "NONE" ? "NO SD CARD" : "SD CARD " + sd);
    if (old != "REC") {
      s.Pos = {};
      // The track choice is noted when recording starts, and FinishRecording later names the
      // session with it.
      Put(slotPath(n, "$stat/tracks"), text(tree_.Str(slotPath(n, "cfg/rectracks"))), out);
    }
    next = "REC";
    key = "auto_rec";
  } else if (cmd == "STOP") {
    if (old == "REC") FinishRecording(n, out);
    s.Pos = {};
    next = "STOP";
    key = "auto_stop";
  } else {
    return;
  }

  Put(slotPath(n, "$stat/errorcode"), IntReply(0, kMaxErrorCode), out);
  Put(slotPath(n, "$stat/errormessage"), text(""), out);
  Put(slotPath(n, "$stat/state"), text(next), out);
  Put(slotPath(n, "$ctl/control"), text(next), out);
  ShowPos(n, true, out);

  // Only the slot named by "autoin" switches inputs, and only on a real change of state, so a
  // repeated PLAY does nothing here.
  if (!follow || next == old || key.empty() || tree_.Str(kCard + "/autoin") != std::to_string(n)) return;
  const std::string inputs = tree_.Str(kCard + "/" + key);
  if (inputs == "MAIN") SwitchInputs(false, out);
  if (inputs == "ALT") SwitchInputs(true, out);
}

void Desk::FinishRecording(int n, std::vector<Outgoing>& out) {
  CardSlot& s = Slot(n);
  // The newest session goes in front, as in the list text below, so opening session 1 opens the
  // one just recorded.
  s.Sessions.insert(s.Sessions.begin(), s.Pos);
  const base::Time now = settings_ != nullptr ? base::ClockOr(settings_->Clock).Now() : base::SystemClock().Now();
  const base::CivilTime c = now.Civil();
  std::string name = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}  {}", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second, tree_.Str(slotPath(n, "$stat/tracks")));
  const std::string list = tree_.Str(slotPath(n, "$stat/sessionlist"));
  if (!list.empty()) name += ", " + list;
  Put(slotPath(n, "$stat/sessionlist"), text(std::move(name)), out);
  Put(slotPath(n, "$stat/sessions"), IntReply(static_cast<double>(s.Sessions.size()), kMaxSessions), out);
  OpenSession(n, 1, out);
}

// Sessions count from 1. A number past the end means the last one: 7 with three sessions opens 3.
// Below 1 no session is open and the length is zero.
void Desk::OpenSession(int n, int64_t i, std::vector<Outgoing>& out) {
  const CardSlot& s = Slot(n);
  const auto count = static_cast<int64_t>(s.Sessions.size());
  if (i > count) i = count;
  const base::Duration length = i >= 1 ? s.Sessions[static_cast<size_t>(i - 1)] : base::Duration{};
  Put(slotPath(n, "$stat/sessionpos"), IntReply(static_cast<double>(i), kMaxSessions), out);
  Put(slotPath(n, "$stat/sessionlen"), timeOf(length), out);
}

base::Duration Desk::StartTime(int n) const {
  if (tree_.Str(slotPath(n, "cfg/playmode")) != "A->B") return {};
  return millis(tree_.Num(slotPath(n, "$stat/start")));
}

// Sends the position only when its text changes or force is set. Going from 1200 to 1700 ms still
// reads "0:00:01", so the leaf is stored without a message; reaching 2000 ms sends one.
void Desk::ShowPos(int n, bool force, std::vector<Outgoing>& out) {
  CardSlot& s = Slot(n);
  Reply r = timeOf(s.Pos);
  std::string shown = TextOf(r.Args[0]);
  const std::string leaf = slotPath(n, "$stat/etime");
  if (!force && shown == s.Shown) {
    tree_.Store(leaf, std::move(r));
    return;
  }
  s.Shown = std::move(shown);
  Put(leaf, std::move(r), out);
}

void Desk::Advance(base::Duration elapsed, std::vector<Outgoing>& out) {
  for (int n = 1; n <= 2; ++n) {
    CardSlot& s = Slot(n);
    const std::string state = tree_.Str(slotPath(n, "$stat/state"));
    if (state == "REC") {
      s.Pos = addSat(s.Pos, elapsed);
      ShowPos(n, false, out);
    } else if (state == "PLAY") {
      s.Pos = addSat(s.Pos, elapsed);
      const int64_t k = whole(tree_.Num(slotPath(n, "$stat/sessionpos")));
      const auto count = static_cast<int64_t>(s.Sessions.size());
      base::Duration length{};
      // A session number outside the list falls back to the first session; with no sessions the
      // length stays zero and playback is at its end at once.
      if (k >= 1 && k <= count) {
        length = s.Sessions[static_cast<size_t>(k - 1)];
      } else if (count > 0) {
        length = s.Sessions[0];
      }
      const std::string mode = tree_.Str(slotPath(n, "cfg/playmode"));
      const base::Duration start = StartTime(n);
      const base::Duration stop = millis(tree_.Num(slotPath(n, "$stat/stop")));
      base::Duration end = length;
      // The stop marker counts only if it lies after the start marker; otherwise playback runs to
      // the end of the session.
      if (mode == "A->B" && start < stop) end = stop;
      if (s.Pos < end) {
        ShowPos(n, false, out);
      } else if (mode == "LOOP" || (mode == "A->B" && start < end)) {
        const base::Duration span = std::max<base::Duration>(end - start, milliseconds(1));
        // The overshoot carries into the next round: from 10 s to 30 s, a position of 31 s becomes
        // 10 + 1 % 20 = 11 s. The span is at least 1 ms, so a session of zero length doesn't
        // divide by zero.
        s.Pos = start + (s.Pos - end) % span;
        ShowPos(n, false, out);
      } else {
        // Playback that ends by itself follows "auto_stop" like a STOP command.
        Transport(n, "STOP", true, out);
      }
    }
  }
}

// Calls FollowAlt but not CardFollowsAlt, since here the card drives the switch. Without a change
// it returns before anything is sent.
void Desk::SwitchInputs(bool alt, std::vector<Outgoing>& out) {
  const double want = alt ? 1 : 0;
  if (tree_.Num("/io/altsw") == want) return;
  Put("/io/altsw", IntReply(want, 1), out);
  FollowAlt(out);
}

// Walks the channels from 1 up to the first without an "altsrc" leaf. Only channels with "srcauto"
// on follow, and only those that differ from the switch are written.
void Desk::FollowAlt(std::vector<Outgoing>& out) {
  const double sw = tree_.Num("/io/altsw");
  for (int c = 1;; ++c) {
    const std::string set = fmt::format("/ch/{}/in/set/", c);
    const std::string alt = set + "altsrc";
    if (tree_.Value(alt) == nullptr) return;
    if (tree_.Num(set + "srcauto") == 1 && tree_.Num(alt) != sw) Put(alt, IntReply(sw, 1), out);
  }
}

// The other direction: the switch drives the card. Transport gets false for follow, so the card
// doesn't switch the inputs in return. A running recording is left alone either way: turning to
// ALT doesn't start playback over it, and turning back stops only PLAY and PPAUSE.
void Desk::CardFollowsAlt(std::vector<Outgoing>& out) {
  auto slot = base::ParseInt(tree_.Str(kCard + "/autoin"), 64);
  if (!slot || (*slot != 1 && *slot != 2)) return;
  const int n = static_cast<int>(*slot);
  const std::string old = tree_.Str(slotPath(n, "$stat/state"));
  if (tree_.Num("/io/altsw") == 1) {
    if (tree_.Str(kCard + "/auto_play") == "ALT" && old != "PLAY" && old != "REC") Transport(n, "PLAY", false, out);
  } else if (tree_.Str(kCard + "/auto_stop") == "MAIN" && (old == "PLAY" || old == "PPAUSE")) {
    Transport(n, "STOP", false, out);
  }
}

}  // namespace tovanel::wingsim
