#pragma once
// What a phone's taps write on the console and take back: a level, a mute,
// all mics muted, Feedback! and the Undo of the link's newest change. Each
// write is one journal entry in the change service under the link's actor,
// with the link's reason prefix, so the phone's own Undo and the engineer's
// Undo of the link find it.
//
//   handoff::stage::Taps taps(stage);
//   auto done = taps.Level(stop, link, level, /*dir=*/+1, /*taps=*/1);
//   if (!done) ...;               // MixerUnread: 503; LevelLimit: 409; else 422
//   say(done->Said);              // "Overall volume 2 dB louder"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/handoff/handoff.h"

namespace tovanel::stage {
class Service;
}
namespace tovanel::assistant {
struct Recorded;
struct SetRequest;
}

namespace tovanel::handoff::stage {

// The level a tap moves from couldn't be read: nothing was written.
struct MixerUnread {
  base::Error Cause{};
  std::string Message() const { return "can't reach the mixer: " + Cause.Message(); }
};

// A level tap past its limit: nothing was written.
struct LevelLimit {
  int Dir = 0;
  std::string Message() const {
    return std::string("That's ") + (Dir > 0 ? "as loud as it goes from here" : "as quiet as it goes from here") + ".";
  }
};

// An Undo with nothing of the link's to take back.
inline const base::Error ErrNothingToUndo = base::NewError("Nothing of yours to undo.");

// What a tap the console took wrote, and what the phone says of it.
// Made once the console took it: Warning says what the console or the disk
// left unsure (empty when confirmed), so the phone never presses it again.
struct Tapped {
  assistant::Entry Entry{};
  std::string Said{};
  std::string Warning{};
};

// A Feedback! press: its entry, or none for a press carried out already (a
// retried request), with what the console left unsure of it.
struct FeedbackPressed {
  std::optional<assistant::Entry> Entry{};
  std::string Warning{};
};

// What a tap of one level says and writes into the journal: "Overall volume
// 2 dB louder"; from off the move has no size in dB, so the words say where
// it landed ("Master up to −10 dB").
std::string LevelWords(const Link& l, const Level& lv, double present, double next);

// Where taps steps of dir from present land, each a step from where the last
// left it so the limits hold as for taps one by one; none when the first
// already passes the limit.
std::optional<double> LevelAfter(const Level& lv, double present, int dir, int taps);

// Whether a write or undo failed because the console didn't answer: nothing
// was written and nobody changed anything, so the phone may try again.
bool NotAnswering(const base::Error& err);

// The phone's taps on one stage's change service. Safe for concurrent use.
class Taps {
 public:
  explicit Taps(std::shared_ptr<tovanel::stage::Service> stage);

  // A fader's level in dB as the console has it now.
  base::Result<double> Fader(std::stop_token stop, std::string_view path) const;

  // The changes as the link's one entry, its reason the link's prefix and
  // what: made once the console took them, confirmed or not.
  base::Result<assistant::Recorded> Write(std::stop_token stop, const Link& l, std::string_view what,
                                       const std::vector<assistant::SetRequest>& changes) const;

  // A level moved taps steps of dir (MixerUnread or LevelLimit refusing).
  base::Result<Tapped> Level(std::stop_token stop, const Link& l, const handoff::Level& lv, int dir, int taps) const;
  // A mute on (muted) or off.
  base::Result<Tapped> Mute(std::stop_token stop, const Link& l, const handoff::Mute& m, bool on) const;
  // Every mic the link's grant names muted, as one entry.
  base::Result<Tapped> Mics(std::stop_token stop, const Link& l) const;

  // The link's newest change, the one its Undo takes back; none for nothing.
  std::optional<assistant::Entry> Latest(const Link& l) const;
  // Takes e back as the link's holder; the phone's words of it ("Undone:
  // Overall volume 2 dB louder", a macro's "GO: ..."). Refused when the
  // console didn't answer (NotAnswering) or the setting changed since.
  base::Result<std::string> Undo(std::stop_token stop, const Link& l, const assistant::Entry& e) const;

  // Feedback!: the mains of the grant down 6 dB, once per press (a retried
  // press with the same id writes nothing again).
  base::Result<FeedbackPressed> Feedback(std::stop_token stop, const Link& l, std::string_view press)
      EXCLUDES(press_mu_);

 private:
  std::shared_ptr<tovanel::stage::Service> stage_;
  // The last Feedback! press carried out per link token; in memory only.
  base::Mutex press_mu_;
  std::map<std::string, std::string, std::less<>> presses_ GUARDED_BY(press_mu_);
};

}  // namespace tovanel::handoff::stage
