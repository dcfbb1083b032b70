#pragma once
// A simulated console held in memory, answering on loopback like a console
// does: OSC over UDP, the discovery request, and the native protocol over
// TCP with its meters over UDP.
//
//   auto snap = wingsim::Builtin();
//   auto sim = wingsim::New(std::move(*snap));
//   sim->Identity = "WING,127.0.0.1,Test,wing-rack,VIRTUAL,3.1-0";  // before any listener
//   auto addr = sim->Listen(stop, "127.0.0.1:0");                     // "127.0.0.1:40123"
//
// A Sim puts together the parts, each usable alone:
//   Desk          the parameter tree under the one lock, and the behaviours
//                 that follow a write (desk.h);
//   OSCServer     the OSC requests, the change subscriber and discovery
//                 (osc_server.h);
//   NativeServer  the native protocol, its pushes and the meter stream with
//                 its simulated signals (native_server.h).
// Every write takes the Desk's lock and hands back the notifications it
// caused; they are sent after the lock is released, so no network write
// ever happens under it. Listeners run on threads the parts own until the
// stop token they were opened with fires or the Sim is destroyed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/devices.h"
#include "internal/wingsim/param.h"
#include "internal/wingsim/settings.h"
#include "internal/wingsim/snapshot.h"
#include "internal/wingsim/values.h"

namespace tovanel::wingsim {

class Desk;
class NativeServer;
class OSCServer;

// What Overlay did.
struct OverlayResult {
  int Set = 0;                       // paths set
  std::vector<std::string> Refused;  // paths the simulator refused, in order
  int ReadOnly = 0;                  // "/$" paths passed over: the console's own state, never set
};

class Sim;

// Builds a simulator from a snapshot, which it keeps. Never fails; opens no
// socket. Its simulated time starts now on clock (the system clock when
// none), which stays its Clock.
std::shared_ptr<Sim> New(Snapshot snap, base::Clock* clock = nullptr);

// The settings (Identity, MIDIOut, Log) are set, if at all, before any
// listener starts; the clock is given when the Sim is built.
class Sim : public Settings {
 public:
  explicit Sim(wingsim::Snapshot snap, base::Clock* clock = nullptr);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // The running tree as a new snapshot: nodes, describe texts and hashes as
  // loaded (with the nodes a model change rebuilt), this Sim's identity, and
  // the current values.
  wingsim::Snapshot Snapshot() const;

  // The number of accepted leaf writes since the Sim was built.
  uint64_t Changes() const;

  // Writes one leaf as an OSC client would (a text, a number of any width or
  // true/false), converted through the leaf's parameter record, and tells the
  // subscriber. Errors: "<path>: NODE NOT FOUND", "read-only" (ErrReadOnly)
  // and the conversion's refusals.
  base::Error Set(const std::string& path, const osc::Value& value);

  // Applies a node-dump text to a node ("NODE NOT FOUND", "INCOMPLETE DATA",
  // "VALUE ERROR").
  base::Error WriteNode(const std::string& path, std::string_view dump);

  // Sets every path in sorted order through Set, skipping paths that begin
  // with "/$" (neither set nor counted).
  OverlayResult Overlay(const std::map<std::string, osc::Value>& values);

  // Shows a report on its AES50 port ("AES50 port %q: A, B or C" for any
  // other port, and nothing is written) or on the StageConnect port.
  base::Error SetAES50(const AES50Report& r);
  void SetStageConnect(const StageConnectReport& r);
  // Takes the box at place (1 = cabled to the console) and every box behind
  // it off the port's chain; the boxes left, joined by ",". Error: "AES50 %s
  // has %d box(es): there's no box %d to unplug".
  base::Result<std::string> Unplug(const std::string& port, int64_t place);

  // A press of a user control (now, or at t for the tap tempo); any MIDI
  // message it sends goes to MIDIOut after the lock is released. Error:
  // "<slot>: no such button".
  base::Error Press(const std::string& slot);
  base::Error PressAt(const std::string& slot, base::MonoTime t);
  // An incoming MIDI message: a note-on on channel 6 presses the user button
  // the console's custom-control mapping gives it; anything else is dropped.
  base::Error MIDIIn(std::span<const uint8_t> bytes);

  // The parameter record of a leaf, if it has one, and a leaf's stored
  // value, if the path is a leaf (copies).
  std::optional<wingsim::Param> Param(const std::string& path) const;
  std::optional<Reply> Leaf(const std::string& path) const;

  // Binds the OSC listener (UDP, IPv4) and answers requests on a thread of
  // its own until stop fires. Returns the bound address as host:port.
  base::Result<std::string> Listen(std::stop_token stop, const std::string& addr);

  // Binds a UDP socket that answers "WING?" with the identity text until
  // stop fires. Returns the bound address.
  base::Result<std::string> ListenDiscovery(std::stop_token stop, const std::string& addr);

  // Binds the native-protocol listener (TCP, IPv4: meters and the editor's
  // control channel) and serves connections on threads of its own until stop
  // fires, which also ends every open connection. Returns the bound address
  // as ip:port; a listening error comes back unchanged.
  base::Result<std::string> ListenNative(std::stop_token stop, const std::string& addr);

  // Answers one OSC request from a sender: the datagrams to send back.
  std::vector<Outgoing> Handle(const osc::Message& msg, const base::Endpoint& from);

  // The parts, to drive one alone.
  wingsim::Desk& Desk() { return *desk_; }
  NativeServer& Native() { return *native_; }
  OSCServer& OSC() { return *osc_; }

 private:
  std::unique_ptr<wingsim::Desk> desk_;
  std::unique_ptr<NativeServer> native_;
  std::unique_ptr<OSCServer> osc_;
};

}  // namespace tovanel::wingsim
