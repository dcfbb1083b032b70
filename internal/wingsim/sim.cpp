/*
 * Puts one simulated console together from a snapshot and passes each call on to the part that
 * does the work. Writes to the tree share one pattern: take the Desk's lock, let the Desk change
 * the tree and fill a list of notifications, release the lock, then send the list through the OSC
 * server. Reads return copies made inside the Desk's Read. Presses, MIDI, requests and listeners
 * go straight to the OSC or native server.
 */
#include "internal/wingsim/sim.h"

#include "internal/base/text.h"
#include "internal/wingsim/desk.h"
#include "internal/wingsim/native_server.h"
#include "internal/wingsim/osc_server.h"

namespace tovanel::wingsim {

std::shared_ptr<Sim> New(Snapshot snap, base::Clock* clock) { return std::make_shared<Sim>(std::move(snap), clock); }

Sim::Sim(wingsim::Snapshot snap, base::Clock* clock) {
  Clock = clock;
  Identity = snap.Identity.empty() ? std::string(kDefaultIdentity) : snap.Identity;
  // Identity has to be taken from snap before this line moves it away. Clock and Identity are also
  // in place before the parts are built, since each part is handed this Sim as its settings.
  desk_ = std::make_unique<wingsim::Desk>(std::move(snap), this);
  native_ = std::make_unique<NativeServer>(*desk_, *this);
  osc_ = std::make_unique<OSCServer>(*desk_, *native_, *this);
  // A change reaches the native clients first, then the OSC subscriber.
  desk_->AddListener(native_.get());
  desk_->AddListener(osc_.get());
  // Carries changes made by native clients to the OSC subscriber. The raw pointer stays valid
  // because this Sim owns both servers and the destructor stops them before either is freed.
  native_->Notify = [osc = osc_.get()](const std::vector<Outgoing>& out) { osc->Send(out); };
}

Sim::~Sim() {
  // Every thread ends before any part goes: the native connections send
  // through the OSC socket, and OSC requests run native ones.
  osc_->Stop();
  native_->Stop();
}

wingsim::Snapshot Sim::Snapshot() const {
  // Only the changing part is copied under the lock: the whole snapshot, with
  // its thousands of describe texts, would hold off meters and answers.
  TreeCopy copy = desk_->Read([](const Tree& tree) { return tree.Copy(); });
  return std::move(copy).ToSnapshot(Identity);
}

uint64_t Sim::Changes() const {
  base::MutexLock lock(desk_->Mu());
  return desk_->Changes();
}

std::optional<wingsim::Param> Sim::Param(const std::string& path) const {
  return desk_->Read([&](const Tree& tree) -> std::optional<wingsim::Param> {
    const wingsim::Param* p = tree.Record(path);
    // The record belongs to the tree, so it's copied inside Read; a pointer handed out would
    // outlive the lock that guards it.
    if (p == nullptr) return std::nullopt;
    return *p;
  });
}

std::optional<Reply> Sim::Leaf(const std::string& path) const {
  return desk_->Read([&](const Tree& tree) -> std::optional<Reply> {
    const Reply* r = tree.Value(path);
    if (r == nullptr) return std::nullopt;
    return *r;
  });
}

base::Error Sim::Set(const std::string& path, const osc::Value& value) {
  base::Error err;
  std::vector<Outgoing> out;
  {
    base::MutexLock lock(desk_->Mu());
    err = desk_->Set(path, value, out);
  }
  osc_->Send(out);
  return err;
}

base::Error Sim::WriteNode(const std::string& path, std::string_view dump) {
  base::Error err;
  std::vector<Outgoing> out;
  {
    base::MutexLock lock(desk_->Mu());
    err = desk_->WriteNode(path, dump, out);
  }
  // Sent even when err is set: a dump that stops halfway keeps the entries already applied, and
  // the subscriber must hear of those.
  osc_->Send(out);
  return err;
}

OverlayResult Sim::Overlay(const std::map<std::string, osc::Value>& values) {
  OverlayResult r;
  for (const auto& [path, v] : values) {
    if (base::HasPrefix(path, "/$")) {
      ++r.ReadOnly;
      continue;
    }
    // Each path takes and releases the lock by itself, so other writers can come in between, and a
    // refusal doesn't undo or stop the rest.
    if (Set(path, v)) {
      r.Refused.push_back(path);
    } else {
      ++r.Set;
    }
  }
  return r;
}

base::Error Sim::SetAES50(const AES50Report& r) {
  base::Error err;
  std::vector<Outgoing> out;
  {
    base::MutexLock lock(desk_->Mu());
    err = desk_->SetAES50(r, out);
  }
  osc_->Send(out);
  return err;
}

void Sim::SetStageConnect(const StageConnectReport& r) {
  std::vector<Outgoing> out;
  {
    base::MutexLock lock(desk_->Mu());
    desk_->SetStageConnect(r, out);
  }
  osc_->Send(out);
}

base::Result<std::string> Sim::Unplug(const std::string& port, int64_t place) {
  std::vector<Outgoing> out;
  base::Result<std::string> left;
  {
    base::MutexLock lock(desk_->Mu());
    left = desk_->Unplug(port, place, out);
  }
  osc_->Send(out);
  return left;
}

base::Error Sim::Press(const std::string& slot) { return PressAt(slot, Now()); }

base::Error Sim::PressAt(const std::string& slot, base::MonoTime t) { return osc_->Press(slot, t); }

base::Error Sim::MIDIIn(std::span<const uint8_t> bytes) { return osc_->MIDIIn(bytes); }

base::Result<std::string> Sim::Listen(std::stop_token stop, const std::string& addr) {
  return osc_->Listen(std::move(stop), addr);
}

base::Result<std::string> Sim::ListenDiscovery(std::stop_token stop, const std::string& addr) {
  return osc_->ListenDiscovery(std::move(stop), addr);
}

base::Result<std::string> Sim::ListenNative(std::stop_token stop, const std::string& addr) {
  return native_->Listen(std::move(stop), addr);
}

std::vector<Outgoing> Sim::Handle(const osc::Message& msg, const base::Endpoint& from) {
  return osc_->Handle(msg, from);
}

}  // namespace tovanel::wingsim
