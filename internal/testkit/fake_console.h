#pragma once
// A scripted fake console for tests: a UDP endpoint on loopback that answers
// OSC requests from a small script, stays silent where told, records every
// message it receives and sends change events on demand.
//
//   auto fake = testkit::FakeConsole::Start();          // 127.0.0.1, port from the OS
//   ASSERT_TRUE(fake) << fake.error().Message();
//   auto& c = **fake;
//   c.SetIdentity("WING,127.0.0.1,Fake,wing-rack,S123,3.1-0");
//   c.SetValue("/ch/1/fdr", "-6.0", -6.0f, 24);          // a read answers ,sfi "-6.0" -6 24
//   c.SetNode("/ch", {"1", "2"});                         // a read of /ch lists its children
//   c.SetDump("/ch/1", "name='Vox 1',mute=0");            // /ch/1 ,s "*" answers the dump text
//   c.SetError(Kind::kDump, "/ch", "BUFFER OVERFLOW");     // answered at "/*"
//   c.Silence(Kind::kRead, "/ch/2", 1);                    // the first read goes unanswered
//   client.Addr = c.Addr();                               // "127.0.0.1:40123"
//   ...
//   ASSERT_TRUE(c.WaitReceived(2));                       // no sleeping
//   EXPECT_EQ(c.Messages()[1].Address, "/ch/1/fdr");
//   c.Send(c.LastPeer(), *osc::New("/ch/1/mute", 1));     // an unsolicited change event
//
// What it answers. Every request is sorted into a Kind by its arguments:
//   Read   no arguments (a parameter read, a node listing, "/?");
//   Dump   the one text argument "*" (a node-dump request);
//   Write  one text argument other than "*" (a node write with a dump text);
//   Other  anything else (a parameter set such as ,f 0.5, a subscription).
// The answer is the datagrams scripted for (kind, address) with On or a
// shorthand, sent to the request's sender in order; a later script for the
// same kind and address replaces the earlier one. Silence comes first: while
// a (kind, address) has silenced requests left, a request is recorded and
// dropped. Unscripted requests get no answer, with one exception: a Write
// without a script is acknowledged at address + "*" with the text "OK",
// unless AckWrites(false) was called. Scripts and silences may change at any
// time, also while a test's client is waiting.
//
// Threads: Start binds the socket and starts the serving thread; Stop (or the
// destructor) ends it promptly and closes the socket, so later requests find
// nobody there. Every method may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/net.h"
#include "internal/base/sync.h"
#include "internal/osc/osc.h"

namespace tovanel::testkit {

// One datagram of a scripted answer: an OSC message, or raw bytes (for
// datagrams that must not decode). A message that cannot be encoded is a bug
// in the test and aborts with its error.
class Packet {
 public:
  Packet(const osc::Message& m);  // NOLINT: implicit on purpose
  static Packet Raw(std::string bytes);
  const std::string& Bytes() const { return bytes_; }

 private:
  Packet() = default;
  std::string bytes_;
};

// One message the fake console received.
struct Received {
  osc::Message msg;
  base::Endpoint from;
};

class FakeConsole {
 public:
  enum class Kind { kRead, kDump, kWrite, kOther };

  // Silence for every request of a kind and address, not only the first few.
  static constexpr int kAlways = -1;

  // Binds a UDP socket on a numeric loopback "address:port" (port 0 lets the
  // system choose; 127.0.0.2 and up act as other hosts) and starts serving.
  static base::Result<std::unique_ptr<FakeConsole>> Start(std::string_view hostport = "127.0.0.1:0");

  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  // Stops serving and closes the socket; waits for the thread. Idempotent.
  void Stop();

  // Where the fake console listens: "127.0.0.1:40123", and as an endpoint.
  std::string Addr() const { return endpoint_.String(); }
  const base::Endpoint& Endpoint() const { return endpoint_; }

  // The kind of a request (see the header comment).
  static Kind Classify(const osc::Message& m);

  // ---- Scripting ----

  // Answers every request of this kind at this address with these datagrams,
  // in order (an empty list: recorded, not answered, as if unscripted).
  void On(Kind kind, std::string address, std::vector<Packet> replies);
  // Forgets the script of this kind and address.
  void Forget(Kind kind, const std::string& address);

  // A read of the path answers at the path with these values, tagged as
  // osc::New tags them: SetValue("/ch/1/fdr", "-oo", 0.0f, -144.0f) gives sff.
  template <class... Ts>
  void SetValue(const std::string& path, Ts&&... values) {
    auto m = osc::New(path, std::forward<Ts>(values)...);
    if (!m) Abort("SetValue " + path, m.error());
    On(Kind::kRead, path, {Packet(*m)});
  }
  // A read of the node answers at the path with its children's names as texts.
  void SetNode(const std::string& path, const std::vector<std::string>& children);
  // A node-dump request for the path answers at the path with the dump text.
  void SetDump(const std::string& path, std::string text);
  // Requests of this kind at the path answer at "/*" with this text, as the
  // console answers what it cannot serve ("BUFFER OVERFLOW", "NODE NOT FOUND").
  void SetError(Kind kind, const std::string& path, std::string text);
  // "/?" answers at "/*" with this identity text
  // ("WING,127.0.0.1,Fake WING,wing-rack,S123,3.1-0").
  void SetIdentity(std::string text);
  // A node write to the path answers at path + "*" with this text instead of
  // "OK" (an empty text: no argument at all).
  void SetWriteReply(const std::string& path, std::string text);
  // Whether unscripted node writes are acknowledged with "OK" (on at start).
  void AckWrites(bool on);

  // Drops the next n requests of this kind at this address (kAlways: every
  // one) before the script answers again. Replaces an earlier silence.
  void Silence(Kind kind, std::string address, int n = kAlways);

  // ---- Sending on its own ----

  // Sends one datagram to a peer (a change event, a late answer, garbage).
  base::Error Send(const base::Endpoint& to, const Packet& p);
  // The sender of the most recent datagram; invalid before the first one.
  base::Endpoint LastPeer() const;

  // ---- What it received ----

  // Every decoded message so far, in arrival order, with its sender.
  std::vector<Received> ReceivedAll() const;
  // The same, messages only.
  std::vector<osc::Message> Messages() const;
  // How many messages arrived; how many datagrams did not decode.
  size_t Count() const;
  size_t Garbage() const;
  // Waits until at least n messages have arrived in all. False when the
  // timeout passed first (generous by default: it is only there to end a
  // test that went wrong).
  bool WaitReceived(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Forgets what was received (the count starts again from 0).
  void ClearReceived();

 private:
  FakeConsole() = default;
  void Serve(std::stop_token stop);
  std::vector<std::string> Answer(const osc::Message& m) REQUIRES(mu_);
  [[noreturn]] static void Abort(const std::string& what, const base::Error& err);

  using Key = std::pair<Kind, std::string>;

  base::UdpSocket sock_;
  base::Endpoint endpoint_;

  mutable base::Mutex mu_;  // a leaf: the scripts and what came
  mutable base::CondVar cv_;
  std::map<Key, std::vector<std::string>> scripts_ GUARDED_BY(mu_);
  std::map<Key, int> silence_ GUARDED_BY(mu_);
  bool ack_writes_ GUARDED_BY(mu_) = true;
  std::vector<Received> received_ GUARDED_BY(mu_);
  size_t garbage_ GUARDED_BY(mu_) = 0;
  base::Endpoint last_peer_ GUARDED_BY(mu_);

  base::Mutex stop_mu_;  // one stop at a time; taken alone
  std::jthread thread_;
};

}  // namespace tovanel::testkit
