#pragma once
// The simulated console's state: its parameter tree under the simulator's
// one lock, with the behaviours that follow a write (a node takes the shape
// of a new model, a user-control slot the parameters of its mode, the
// recorder card reacts).
//
//   std::vector<Outgoing> out;
//   {
//     base::MutexLock lock(desk.Mu());
//     if (auto err = desk.Set("/ch/1/fdr", -3.0, out)) ...;
//   }
//   send(out);  // never under the lock
//
// Every write of the running console goes through the Desk. Each leaf
// change is told to the listeners at once, with the lock held, so that what
// they take from the tree is that change's own state (two writes of one leaf
// in one node dump are two notifications with two values); the OSC
// notifications they make are handed back to be sent after the lock is
// released.
//
// Lock order: the Desk's lock comes first; the listeners' own locks (the
// native connections, native_server.h) are taken inside it, never the other
// way round.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/osc/osc.h"
#include "internal/tempo/tempo.h"
#include "internal/wingsim/devices.h"
#include "internal/wingsim/models.h"
#include "internal/wingsim/settings.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/tree.h"

namespace tovanel::wingsim {

// Hears of every leaf change. Called with the Desk's lock held (it must not
// take it): the tree holds the leaf's new value. OSC notifications go into
// out.
class ChangeListener {
 public:
  virtual void LeafChanged(const Tree& tree, const std::string& path, std::vector<Outgoing>& out) = 0;

 protected:
  ~ChangeListener() = default;
};

class Desk {
 public:
  // Builds the tree and learns the node models from it. The settings, when
  // given, lend their clock to the recorder card's session names.
  explicit Desk(Snapshot snap, const Settings* settings = nullptr);
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // The lock that guards the tree and whatever is kept in step with it.
  base::Mutex& Mu() const RETURN_CAPABILITY(mu_) { return mu_; }

  // Adds a listener; listeners hear of each change in the order they were
  // added and must outlive the Desk's use.
  void AddListener(ChangeListener* l) EXCLUDES(mu_);

  // Runs f(const Tree&) with the lock held and returns what it returns (as a
  // copy: nothing of the tree leaves the lock).
  template <class F>
  auto Read(F&& f) const EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    return std::forward<F>(f)(tree_);
  }

  // ---- with the lock held

  const wingsim::Tree& Tree() const REQUIRES(mu_) { return tree_; }
  // The number of accepted client writes since the Desk was built.
  uint64_t Changes() const REQUIRES(mu_) { return changes_; }

  // Writes one leaf as a client does (a text, a number of any width or
  // true/false), converted through the leaf's record, and runs the
  // behaviours it sets off. Errors: "<path>: NODE NOT FOUND", ErrReadOnly
  // and the conversion's refusals; a refused write changes nothing.
  base::Error Set(const std::string& path, const osc::Value& value, std::vector<Outgoing>& out) REQUIRES(mu_);
  // Applies a node-dump text to a node, entry by entry: read-only entries
  // are skipped, and the first other refusal stops it with the entries
  // before it applied ("NODE NOT FOUND", "INCOMPLETE DATA", "VALUE ERROR").
  base::Error WriteNode(const std::string& node, std::string_view dump, std::vector<Outgoing>& out) REQUIRES(mu_);
  // A behaviour's own write: stored as it is and told, not counted as a
  // client's; nothing when path is no leaf.
  void Put(const std::string& path, Reply value, std::vector<Outgoing>& out) REQUIRES(mu_);

  // A press of a user control at t (the time a tap tempo measures). What its
  // function writes is told through out; the MIDI message it sends, if any,
  // goes into midi, for the caller to hand on once the lock is released.
  // Error: "<slot>: no such button".
  base::Error Press(const std::string& slot, base::MonoTime t, std::vector<Outgoing>& out,
                    std::vector<uint8_t>& midi) REQUIRES(mu_);
  // The button that an incoming MIDI message presses through the console's
  // custom-control mapping (a note-on on channel 6); empty for none.
  std::string MIDIButton(std::span<const uint8_t> bytes) const REQUIRES(mu_);

  // Stage boxes and devices: the reports in the status tree, and the three
  // test addresses "/$sim/aes50", "/$sim/unplug" and "/$sim/stageconnect".
  base::Error SetAES50(const AES50Report& r, std::vector<Outgoing>& out) REQUIRES(mu_);
  void SetStageConnect(const StageConnectReport& r, std::vector<Outgoing>& out) REQUIRES(mu_);
  // Takes the box at place (1 = cabled to the console) and those behind it
  // off the port's chain; the boxes left, joined by ",".
  base::Result<std::string> Unplug(const std::string& port, int64_t place, std::vector<Outgoing>& out) REQUIRES(mu_);
  base::Error Devices(const osc::Message& msg, std::vector<Outgoing>& out) REQUIRES(mu_);

  // Moves the recorder card's clock on by elapsed.
  void Advance(base::Duration elapsed, std::vector<Outgoing>& out) REQUIRES(mu_);

 private:
  // Tells the listeners of one leaf's change.
  void Changed(const std::string& path, std::vector<Outgoing>& out) REQUIRES(mu_);
  // The recorder card (wlive.cpp): each slot's position and sessions; the
  // rest of its state lives in the tree's leaves.
  struct CardSlot {
    base::Duration Pos{};
    std::vector<base::Duration> Sessions;  // lengths, session 1 first
    std::string Shown;                     // the elapsed time last told
  };
  void SetupCards() REQUIRES(mu_);
  void React(const std::string& path, std::vector<Outgoing>& out) REQUIRES(mu_);
  CardSlot& Slot(int n) REQUIRES(mu_) { return slots_[static_cast<size_t>(n - 1)]; }
  void Transport(int n, const std::string& cmd, bool follow, std::vector<Outgoing>& out) REQUIRES(mu_);
  void FinishRecording(int n, std::vector<Outgoing>& out) REQUIRES(mu_);
  void OpenSession(int n, int64_t i, std::vector<Outgoing>& out) REQUIRES(mu_);
  base::Duration StartTime(int n) const REQUIRES(mu_);
  void ShowPos(int n, bool force, std::vector<Outgoing>& out) REQUIRES(mu_);
  void SwitchInputs(bool alt, std::vector<Outgoing>& out) REQUIRES(mu_);
  void FollowAlt(std::vector<Outgoing>& out) REQUIRES(mu_);
  void CardFollowsAlt(std::vector<Outgoing>& out) REQUIRES(mu_);

  // User controls (usercontrols.cpp).
  void Toggle(const std::string& path, std::vector<Outgoing>& out) REQUIRES(mu_);
  void TapFX(const std::string& slot, base::MonoTime t, std::vector<Outgoing>& out) REQUIRES(mu_);

  mutable base::Mutex mu_;
  wingsim::Tree tree_ GUARDED_BY(mu_);
  const Models models_;  // learnt when built, then only read
  uint64_t changes_ GUARDED_BY(mu_) = 0;
  std::vector<ChangeListener*> listeners_ GUARDED_BY(mu_);
  std::array<CardSlot, 2> slots_ GUARDED_BY(mu_);
  std::map<std::string, tempo::Tapper> tappers_ GUARDED_BY(mu_);  // by button
  const Settings* settings_;                                       // may be nullptr
};

}  // namespace tovanel::wingsim
