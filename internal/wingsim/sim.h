#pragma once
// A simulated console held in memory: its identity, its whole parameter tree
// (node lists, leaf values, describe texts and the parameter records parsed
// from them), the one OSC change subscriber, and the listeners that answer on
// loopback like a console does: OSC over UDP, the discovery request, and the
// native protocol over TCP with its meters over UDP.
//
//   auto snap = wingsim::Builtin();
//   auto sim = wingsim::New(std::move(*snap));
//   sim->Identity = "WING,127.0.0.1,Test,wing-rack,VIRTUAL,3.1-0";  // before any listener
//   auto addr = sim->Listen(stop, "127.0.0.1:0");                     // "127.0.0.1:40123"
//
// Every operation on the tree takes the Sim's one lock and returns the
// notifications it caused; they are sent after the lock is released, so no
// network write ever happens under it. Listeners run on threads the Sim owns
// until the stop token they were opened with fires or the Sim is destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/wingsim/native.h"
#include "internal/wingsim/param.h"
#include "internal/wingsim/signals.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

// The identity of a console built from a snapshot that has none.
inline constexpr std::string_view kDefaultIdentity = "WING,127.0.0.1,Virtual WING,wing-rack,VIRTUAL,3.1-0";

// The refusal of a write to a read-only parameter.
inline const base::Error errReadOnly = base::NewError("read-only");

// One notification to send: a message and the UDP address it goes to.
struct outgoing {
  osc::Message msg;
  base::Endpoint to;
};

// What Overlay did.
struct OverlayResult {
  int set = 0;                       // paths set
  std::vector<std::string> refused;  // paths the simulator refused, in order
};

// The shape of a node under one model: what a model change puts in place of
// the node's leaves, child list and describe text.
struct modelTemplate {
  std::map<std::string, Reply> leaves;                         // direct leaves by name, with their values
  std::shared_ptr<const std::map<std::string, Param>> params;  // the node's records (shared), or none
  std::vector<std::string> children;                           // child names in the console's order
  std::string desc;                                            // describe text, may be empty
};

class Sim;

// Builds a simulator from a snapshot, which it keeps. Never fails; opens no
// socket.
std::shared_ptr<Sim> New(Snapshot snap);

class Sim {
 public:
  using Clock = std::chrono::steady_clock;  // base::MonoTime is its time_point

  // Set these, if at all, before any listener starts.
  std::string Identity;                                   // answered to "/?" and "WING?"
  std::function<void(std::span<const uint8_t>)> MIDIOut;  // simulated MIDI output
  std::shared_ptr<base::Logger> Log;                      // nullptr: logs nowhere
  base::Clock* clock = nullptr;                           // nullptr: the system clock

  explicit Sim(wingsim::Snapshot snap);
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
  // subscriber. Errors: "<path>: NODE NOT FOUND", "read-only" (errReadOnly)
  // and the conversion's refusals.
  base::Error Set(const std::string& path, const osc::Value& value);

  // Applies a node-dump text to a node ("NODE NOT FOUND", "INCOMPLETE DATA",
  // "VALUE ERROR").
  base::Error WriteNode(const std::string& path, std::string_view dump);

  // Sets every path in sorted order through Set, skipping paths that begin
  // with "/$" (neither set nor counted).
  OverlayResult Overlay(const std::map<std::string, osc::Value>& values);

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
  std::vector<outgoing> Handle(const osc::Message& msg, const base::Endpoint& from);

  // ---- internals, used by the simulated behaviours and by tests ----

  // The parameter record of a leaf, if it has one (a copy).
  std::optional<Param> param(const std::string& path) const;
  // A leaf's stored value, if the path is a leaf (a copy).
  std::optional<Reply> leaf(const std::string& path) const;

 private:
  friend struct SimAccess;
  friend struct NativeAccess;
  struct subscriber {
    base::Endpoint addr;
    bool compact = false;
    Clock::time_point until;
  };
  // A thread the Sim owns: it ends when the stop token it was started with
  // fires or when the Sim is destroyed.
  struct worker {
    std::stop_source src;
    std::unique_ptr<std::stop_callback<std::function<void()>>> link;
    std::thread thread;
  };
  // The OSC socket: answers from the read thread and notifications from any
  // thread go out through it, one send at a time.
  struct oscSocket {
    base::UdpSocket sock;
    std::mutex sendMu;
    void sendTo(const osc::Message& m, const base::Endpoint& to);
  };

  // Under mu_:
  std::vector<outgoing> set(const std::string& path, const osc::Value& v, base::Error& err);
  std::vector<outgoing> event(const std::string& path);
  std::vector<outgoing> nodeWrite(const std::string& node, std::string_view dump, base::Error& err);
  const std::vector<std::string>* children(const std::string& path) const;
  std::string bulk(const std::string& node) const;
  void bulkWalk(const std::string& node, std::vector<std::string>& names, std::vector<std::string>& prev,
                std::string& out) const;
  std::string describe(const std::string& node, bool live) const;
  std::string str(const std::string& path) const;
  double num(const std::string& path) const;
  std::vector<outgoing> put(const std::string& path, Reply r);
  Clock::time_point now() const;
  void logDebug(std::string_view msg, std::string_view path, std::string_view err) const;

  // The behaviours of the console beyond its tree. Each is a seam that a
  // simulated part of the console fills (node models, user controls and
  // MIDI, the recorder card, stage boxes, the native protocol).
  void learnModels();
  modelTemplate templateOf(const std::string& node) const;
  void remodel(const std::string& node, const std::string& model);
  void learnFXModels();
  bool isUserSlot(const std::string& node) const;
  void remodelSlot(const std::string& slot, const std::string& mode);
  std::string slotFunction(const std::string& slot) const;
  void setupCards();
  void setupSignals();
  std::vector<outgoing> react(const std::string& path);
  std::vector<outgoing> advanceCards(Clock::duration elapsed);
  void nativeChanged(const std::string& path);
  std::vector<outgoing> nativeOverOSC(const osc::Message& msg, const base::Endpoint& reply);
  base::Error press(const std::string& slot, std::vector<outgoing>& out);
  base::Error devices(const osc::Message& msg, std::vector<outgoing>& out);
  void midiIn(std::span<const uint8_t> bytes, std::vector<outgoing>& out);

  // The native protocol (native*.cpp) and the simulated signals behind its
  // meters (signals.cpp, sidechain.cpp, meterstream.cpp).
  // Not under mu_:
  void acceptNative(std::stop_token stop, std::shared_ptr<base::TcpListener> ln);
  void serveNative(std::stop_token stop, base::TcpConn sock);
  void readNative(nativeConn& c, const std::function<base::Result<size_t>(std::span<uint8_t>)>& fill);
  void sendMeters(std::stop_token stop, nativeConn& c, const base::Endpoint& local, const base::Endpoint& remote);
  void control(nativeConn& c, const ctlToken& tok);
  std::vector<outgoing> handleBlob(const osc::Message& msg, const base::Endpoint& reply);
  int64_t monoNanos() const;
  // Under mu_:
  bool ctlExec(ctlSession& sess, const ctlToken& tok, const nativeConn* from, std::vector<uint8_t>& reply,
               std::vector<outgoing>& out);
  std::string ctlChild(const std::string& cur, const ctlToken& tok) const;
  std::string pathFor(uint32_t hash);
  void hashTable();
  uint32_t hashFor(const std::string& path);
  void nativeDefs(std::vector<uint8_t>& out, const std::string& path);
  void nativeDef(std::vector<uint8_t>& out, const std::string& parent, const std::string& name, int index);
  void defType(const std::string& path, uint16_t& flags, std::vector<uint8_t>& tail) const;
  Param guessParam(const std::string& path) const;
  const Param& kindOf(const std::string& path, Param& guess) const;
  void nativeData(std::vector<uint8_t>& out, const std::string& path);
  void appendHashValue(std::vector<uint8_t>& out, const std::string& path);
  void appendValue(std::vector<uint8_t>& out, const std::string& path) const;
  std::optional<osc::Value> nativeSetValue(const std::string& path, const ctlToken& tok) const;
  const frame& meters(base::MonoTime now);
  strip stripAt(const std::string& p, double t, const frame* mains);
  sourceLevel source(const std::string& group, int number, std::string name, double t, const frame* mains);
  std::pair<scFilter, int> sidechain(const std::string& node) const;
  strip mainAt(int n, const frame& f) const;
  std::vector<peq> mainEQ(int n) const;
  void keys(strip& s, const frame& f) const;

  // Not under mu_:
  void send(const std::vector<outgoing>& out);
  void serveOSC(std::stop_token stop, std::shared_ptr<oscSocket> sock);
  void serveDiscovery(std::stop_token stop, std::shared_ptr<oscSocket> sock);
  void runClock(std::stop_token stop);
  void startWorker(std::stop_token outer, std::function<void(std::stop_token)> body);

  mutable std::mutex mu_;
  wingsim::Snapshot snap_;
  std::unordered_map<std::string, const std::vector<std::string>*> snapNodes_;  // index into snap_.Nodes
  std::unordered_map<std::string, Param> params_;
  std::unordered_map<std::string, Reply> vals_;
  std::unordered_map<std::string, std::shared_ptr<const std::map<std::string, Param>>> descs_;
  std::unordered_map<std::string, std::vector<std::string>> nodes_;  // rebuilt nodes' child lists
  std::unordered_map<std::string, std::string> descText_;            // rebuilt nodes' describe texts
  std::unordered_map<std::string, modelTemplate> models_;            // model key → template
  std::optional<subscriber> sub_;
  std::shared_ptr<oscSocket> conn_;
  bool clockStarted_ = false;
  uint64_t changes_ = 0;
  nativeHub hub_;  // its own lock guards the connections; mu_ the rest
  signals sig_;

  std::mutex workersMu_;
  std::vector<std::unique_ptr<worker>> workers_;
};

// The value a leaf holds after v was written to it: converted and snapped
// with its parameter record p (nullptr when it has none), in the form of its
// current value cur. Errors: "read-only" is not checked here; "%q isn't a
// number", "unexpected %T", "%q isn't one of %v", "%v isn't one of %v".
base::Result<Reply> valueOf(const Param* p, const Reply& cur, const osc::Value& v);

// The first word of every describe line that has one, in order.
std::vector<std::string> descOrder(std::string_view desc);

// The second word of the first describe line whose first word is name and
// that has at least two words; empty when there is none.
std::string defaultOf(std::string_view desc, std::string_view name);

// Splits a leaf path into its parent node ("/" for a top-level leaf) and its
// last element.
std::pair<std::string, std::string> splitPath(const std::string& path);

// The path of a child: "/" + name under the root, else node + "/" + name.
std::string join(const std::string& node, std::string_view name);

// A node-dump value: "'" as "\'", bytes 0x20..0x7E as they are, every other
// byte as a backslash and two upper-case hexadecimal digits; in single quotes
// when the text holds a blank or a comma.
std::string bulkValue(std::string_view text);

// The reply shapes the simulated behaviours write: "sfi" [v truncated, v/max
// within 0..1, v truncated] and "sff" ["H:MM:SS", ms / 36,000,000 within
// 0..1, ms].
Reply intReply(double v, double max);
Reply timeReply(std::chrono::milliseconds d);

}  // namespace tovanel::wingsim
