// The simulated console on loopback, reached over real sockets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/console/backup.h"
#include "internal/console/client.h"
#include "internal/meters/meters.h"
#include "internal/osc/osc.h"
#include "internal/relay/tcp.h"
#include "internal/state/reader.h"
#include "internal/subs/hub.h"
#include "internal/testkit/endpoints.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/waiters.h"
#include "internal/wing/wing.h"
#include "internal/wingsim/command.h"
#include "internal/wingsim/testconsole.h"
#include "internal/wingsim/trees_test.h"
#include "internal/testkit/needs.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kWait = 60s;  // generous: the machine may be loaded

// An OSC client on its own socket, as an app or the engine would be.
class Client {
 public:
  // A dialled socket has the console as its fixed peer. With connected false the socket is only
  // bound to a free loopback port, so it has a port number to hand out and can receive without
  // having sent anything.
  explicit Client(const std::string& addr, bool connected = true) {
    auto ep = base::Endpoint::Parse(addr);
    EXPECT_TRUE(ep.has_value());
    console_ = *ep;
    auto s = connected ? base::UdpSocket::Dial(console_) : base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    EXPECT_TRUE(s.has_value()) << s.error().Message();
    sock_ = std::move(*s);
  }

  // ASSERT macros need a function that returns void and leave only that function. After a failure
  // here the test goes on, and the caller notices at its next read.
  void Send(const osc::Message& m) {
    auto bytes = m.Encode();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
    ASSERT_FALSE(sock_.SendTo(*bytes, console_));
  }

  // The next datagram, decoded; nothing after kWait.
  std::optional<osc::Message> Next() {
    // Large enough for any UDP datagram, so a long node dump is not cut short.
    std::vector<std::byte> buf(65536);
    auto n = sock_.Recv(std::span<std::byte>(buf), std::stop_token(), kWait);
    if (!n) return std::nullopt;
    auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), *n));
    // A datagram that does not decode is recorded as a failure here, so callers see the same empty
    // result as after a timeout but the test log tells the two apart.
    EXPECT_TRUE(m.has_value());
    if (!m) return std::nullopt;
    return *m;
  }

  // Returns the next datagram, whatever it answers. The socket must hold no unread answers or
  // events when this is called, or the caller gets one of those instead. That is why the tests
  // give the subscriber a socket of its own.
  std::optional<osc::Message> Ask(const osc::Message& m) {
    Send(m);
    return Next();
  }

  // True when the console sent nothing in answer to what was sent before:
  // it answers in order, so the identity answer to a probe comes next.
  bool NothingBeforeProbe() {
    // Shows silence without waiting out a timeout. When it returns true the probe's answer has
    // been consumed and the socket is empty for the next Ask. It also works as a barrier: whatever
    // was sent on this socket before has been handled by then.
    Send(wing::kIdentityRequest);
    auto m = Next();
    return m && wing::IdentityReply(*m).has_value();
  }

  uint16_t Port() const { return sock_.LocalEndpoint().Port(); }

 private:
  base::Endpoint console_;
  base::UdpSocket sock_;
};

// The overloads pick the type tag from the argument's C++ type: 42 goes out as "i", 0.0f as "f"
// and a literal as "s". A double would be ambiguous between float and int32, so write the f
// suffix.
osc::Message req(std::string addr) { return osc::Message{std::move(addr), "", {}}; }
osc::Message req(std::string addr, std::string text) { return osc::Message{std::move(addr), "s", {std::move(text)}}; }
osc::Message req(std::string addr, float f) { return osc::Message{std::move(addr), "f", {f}}; }
osc::Message req(std::string addr, int32_t i) { return osc::Message{std::move(addr), "i", {i}}; }

// The two marker texts let a test compare the result directly: a missing answer or a number then
// fails with readable output instead of a bad dereference, and neither can be mistaken for an
// empty text.
std::string firstText(const std::optional<osc::Message>& m) {
  if (!m || m->Args.empty()) return "<none>";
  if (auto* s = std::get_if<std::string>(&m->Args[0])) return *s;
  return "<not text>";
}

std::unique_ptr<TestConsole> start(TestConsole::Options opts = {}) {
  auto c = TestConsole::Start(std::move(opts));
  // The message after << is evaluated only when the check fails, so c.error() is not called on a
  // good result. After a failure the function returns null, and each caller asserts the pointer
  // before using it.
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return c ? std::move(*c) : nullptr;
}

// ---------------------------------------------------------------- OSC

TEST(Console, ReadsListingsDumpsAndDescribeTexts) {
  auto console = start();
  ASSERT_TRUE(console);
  Client app(console->OSCAddr());

  auto fdr = app.Ask(req("/ch/1/fdr"));
  ASSERT_TRUE(fdr);
  EXPECT_EQ(fdr->Address, "/ch/1/fdr");
  // A number is answered in three forms, the display text first and then two floats, so firstText
  // compares what the console would show.
  EXPECT_EQ(fdr->Tags, "sff");
  EXPECT_EQ(firstText(fdr), "-oo");

  auto list = app.Ask(req("/ch"));
  ASSERT_TRUE(list);
  // One string tag for each child of "/ch": the built-in tree has forty channels.
  EXPECT_EQ(list->Tags, std::string(40, 's'));
  EXPECT_EQ(firstText(list), "1");

  auto dump = app.Ask(wing::BulkRequest("/ch/1"));
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->Address, "/ch/1");
  auto entries = wing::ParseBulk(firstText(dump));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].Key, "name");

  // The root and "/ch" are both too large for one answer, which comes back as an error reply
  // rather than as silence or a shortened dump. Callers have to walk down to smaller nodes, as
  // "/ch/1" above.
  auto overflow = app.Ask(wing::BulkRequest("/"));
  EXPECT_EQ(wing::ErrorReply(*overflow), "BUFFER OVERFLOW");
  overflow = app.Ask(wing::BulkRequest("/ch"));
  EXPECT_EQ(wing::ErrorReply(*overflow), "BUFFER OVERFLOW") << "the channel list is too big for one dump";

  // On a node, the text "?" asks for the description and "#" for one that has the current values
  // in it. The slash at the end of the second request does not come back in the answer's address.
  auto desc = app.Ask(req("/ch/1", "?"));
  ASSERT_TRUE(desc);
  EXPECT_THAT(firstText(desc), HasSubstr("fader [-oo .. 10.0 dB], 1024 steps"));
  auto live = app.Ask(req("/ch/1/", "#"));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->Address, "/ch/1");
  EXPECT_THAT(firstText(live), HasSubstr("-oo"));

  app.Send(req("/no/such/path"));
  app.Send(req("/ch/1", "nothing"));
  // One probe covers both requests above: an answer to either would arrive ahead of the identity
  // and make this false.
  EXPECT_TRUE(app.NothingBeforeProbe()) << "unknown paths and other node texts get no answer";
}

// The test addresses under "/$sim/", as a test of another package sends
// them.
TEST(Console, StageBoxesOverOSC) {
  auto console = start();
  ASSERT_TRUE(console);
  Client app(console->OSCAddr());
  Client watcher(console->OSCAddr());
  // The probe that follows makes sure the subscription is in place before the other socket sends
  // its report; without it the first event could be missed.
  watcher.Send(req("/*s"));
  EXPECT_TRUE(watcher.NothingBeforeProbe());

  EXPECT_EQ(firstText(app.Ask(req("/$sim/aes50", "A=S16,SD8"))), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/$stat/A/dev"))), "S16,SD8");
  // SetAES50 puts the box list before the status and the counts, so dev is the first event.
  // Whatever follows it stays unread on this socket, which is not used again.
  auto told = watcher.Next();
  ASSERT_TRUE(told);
  EXPECT_EQ(told->Address, "/$stat/A/dev") << "the subscriber hears of the report";

  // The port is sent in lower case and the place as text: "a" becomes A and "2x" reads as 2, so
  // the second of the two boxes goes and S16 stays.
  EXPECT_EQ(firstText(app.Ask(osc::Message{"/$sim/unplug", "ss", {std::string("a"), std::string("2x")}})), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/$stat/A/dev"))), "S16");
  // placeOf knows int32, float32 and text. A 64-bit float falls through to 0, and the message
  // names that 0 rather than the 1.0 that was sent.
  EXPECT_EQ(firstText(app.Ask(osc::Message{"/$sim/unplug", "sd", {std::string("A"), 1.0}})),
            "AES50 A has 1 box(es): there's no box 0 to unplug") << "a 64-bit float is no place";
  // 1.9 is truncated to 1, not rounded to 2, so the one box left is unplugged. The chain is then
  // empty and the status falls back to "-".
  EXPECT_EQ(firstText(app.Ask(osc::Message{"/$sim/unplug", "sf", {std::string("A"), 1.9f}})), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/$stat/A/stat"))), "-");

  EXPECT_EQ(firstText(app.Ask(req("/$sim/stageconnect", "DN4816-O"))), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/$stat/sc_upcnt"))), "0");
  // A blank text takes the path for nothing connected, which sets both counts to 32. The up count
  // therefore goes from 0 to 32 although no device is listed.
  EXPECT_EQ(firstText(app.Ask(req("/$sim/stageconnect", "  "))), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/$stat/sc_devices"))), "");
  EXPECT_EQ(firstText(app.Ask(req("/$stat/sc_stat"))), "-");
  EXPECT_EQ(firstText(app.Ask(req("/$stat/sc_upcnt"))), "32");
}

TEST(Console, PressesAndMIDIOverOSC) {
  auto console = start();
  ASSERT_TRUE(console);
  Client app(console->OSCAddr());
  app.Send(req("/$ctl/user/2/1/bd/mode", "MUTE"));
  // Strip numbers run on past the forty channels, so 42 is the second aux (42 - 40 = 2). That is
  // why "/aux/2/mute" is read below.
  app.Send(req("/$ctl/user/2/1/bd/ch", 42));
  app.Send(req("/$ctl/midi/encustctl", "USB"));
  // Three steps with the mute read after each. The press turns it from 0 to 1, the MIDI message
  // with 100 as its last number turns it back to 0, and the same message with 0 there leaves it
  // alone. A message that acted on both would read 1 at the end.
  EXPECT_EQ(firstText(app.Ask(req("/$sim/press", "/$ctl/user/2/1/bd"))), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/aux/2/mute"))), "1");
  EXPECT_EQ(firstText(app.Ask(osc::Message{"/$sim/midi", "iii", {int32_t{149}, int32_t{12}, int32_t{100}}})), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/aux/2/mute"))), "0");
  EXPECT_EQ(firstText(app.Ask(osc::Message{"/$sim/midi", "iii", {int32_t{149}, int32_t{12}, int32_t{0}}})), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/aux/2/mute"))), "0");
  EXPECT_EQ(firstText(app.Ask(req("/$sim/press", "/$ctl/user/99/1/bu"))), "/$ctl/user/99/1/bu: no such button");
  // An integer is no button path and gets no answer at all, whereas an unknown button path above
  // gets an error text.
  app.Send(req("/$sim/press", 1));
  EXPECT_TRUE(app.NothingBeforeProbe());
}

TEST(Console, WritesAndTheSubscription) {
  auto console = start();
  ASSERT_TRUE(console);
  // The subscriber and the writer need separate sockets: events arrive on the socket that
  // subscribed, and the last check on the writer is that it hears nothing.
  Client engine(console->OSCAddr());
  Client app(console->OSCAddr());

  engine.Send(req("/*s"));
  EXPECT_TRUE(engine.NothingBeforeProbe()) << "a subscription is not answered";

  app.Send(req("/ch/1/name", "Kick"));
  auto ev = engine.Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Address, "/ch/1/name");
  EXPECT_EQ(firstText(ev), "Kick");
  EXPECT_TRUE(app.NothingBeforeProbe()) << "a writer that is not the subscriber hears nothing";

  // The write carries one float, but the event has the full three-part form with the display text
  // "0.0", the same shape a read of the leaf gives.
  app.Send(req("/ch/2/fdr", 0.0f));
  ev = engine.Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Address, "/ch/2/fdr");
  EXPECT_EQ(ev->Tags, "sff");
  EXPECT_EQ(firstText(ev), "0.0");

  // A compact subscription gets the raw value alone.
  engine.Send(req("/*S"));
  app.Send(req("/ch/3/mute", int32_t{1}));
  ev = engine.Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Address, "/ch/3/mute");
  EXPECT_EQ(ev->Tags, "i");
  EXPECT_THAT(ev->Args, ElementsAre(osc::Value(int32_t{1})));

  // A refused write changes nothing and is not answered.
  app.Send(req("/ch/3/mute", "loud"));
  EXPECT_TRUE(app.NothingBeforeProbe());
  // Still 1 from the write before, so "loud" neither cleared nor replaced the value.
  EXPECT_EQ(firstText(app.Ask(req("/ch/3/mute"))), "1");

  // Values set in process reach the subscriber too.
  ASSERT_FALSE(console->Sim().Set("/ch/4/name", std::string("Snare")));
  ev = engine.Next();
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Address, "/ch/4/name");
  // Four accepted writes: the name of channel 1, the fader of 2, the mute of 3 and the name of 4.
  // The refused "loud" is not counted.
  EXPECT_EQ(console->Sim().Changes(), 4u);
}

TEST(Console, NodeWritesAsBackupsRestoreThem) {
  auto console = start();
  ASSERT_TRUE(console);
  Client app(console->OSCAddr());
  // The dump is kept as text because the restore below sends that same text back as a node write.
  auto before = app.Ask(wing::BulkRequest("/ch/5"));
  ASSERT_TRUE(before);

  auto ok = app.Ask(req("/ch/5", "name='Lead Vox',fdr=-3.0,in.set.trim=2.0,..mute=1"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Address, "/*");
  EXPECT_EQ(firstText(ok), "OK");
  EXPECT_EQ(firstText(app.Ask(req("/ch/5/name"))), "Lead Vox");
  EXPECT_EQ(firstText(app.Ask(req("/ch/5/in/set/trim"))), "+2.0");

  // Restoring the dump taken before puts every value back.
  ok = app.Ask(req("/ch/5", firstText(before)));
  EXPECT_EQ(firstText(ok), "OK");
  // Comparing the two dumps as whole texts also covers the leaves that the test does not read one
  // by one.
  EXPECT_EQ(firstText(app.Ask(wing::BulkRequest("/ch/5"))), firstText(before));

  // An unknown key inside a write to a known node is answered with an error, unlike a request to
  // an unknown path, which gets silence.
  auto bad = app.Ask(req("/ch/5", "nosuch=1"));
  EXPECT_EQ(wing::ErrorReply(*bad), "NODE NOT FOUND");
}

TEST(Console, IdentityAndReplyPort) {
  // The identity is one comma-separated line, and its third field is the name that is checked
  // below.
  auto console = start({.Snapshot = std::nullopt, .Identity = "WING,127.0.0.1,Stage Left,wing-rack,VIRTUAL,3.1-0"});
  ASSERT_TRUE(console);
  Client app(console->OSCAddr());
  auto id = app.Ask(wing::kIdentityRequest);
  ASSERT_TRUE(id);
  auto parsed = wing::IdentityReply(*id);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Name, "Stage Left");

  // A port prefix sends the answer to another port of the sender's host.
  Client other(console->OSCAddr(), /*connected=*/false);
  // The prefix names the port for the answer and is not part of the path, so the answer's address
  // is the plain "/ch/1/fdr". The probe at the end shows that the sender does not get a copy.
  app.Send(req(fmt::format("/%{}/ch/1/fdr", other.Port())));
  auto m = other.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Address, "/ch/1/fdr");
  EXPECT_TRUE(app.NothingBeforeProbe());
}

TEST(Console, Discovery) {
  auto console = start();
  ASSERT_TRUE(console);
  auto ep = base::Endpoint::Parse(console->DiscoveryAddr());
  ASSERT_TRUE(ep);
  auto sock = base::UdpSocket::Dial(*ep);
  ASSERT_TRUE(sock);
  std::array<char, 512> buf{};
  // Three near misses: the wrong case, a space at the end, and the question mark left out. None of
  // them is the probe, so the loop does not wait for answers.
  for (std::string_view ignored : {"wing?", "WING? ", "WING"}) ASSERT_FALSE(sock->Send(ignored));
  // The length is given because a string_view made from the literal alone would end at the first
  // NUL. Five characters and three NULs make the 8 bytes, and a probe padded like this is still
  // answered.
  ASSERT_FALSE(sock->Send(std::string_view("WING?\0\0\0", 8)));
  auto n = sock->Recv(buf, std::stop_token(), kWait);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(std::string_view(buf.data(), *n), console->Sim().Identity) << "the first answer is the probe's";
}

TEST(Console, StopFreesThePorts) {
  auto console = start();
  ASSERT_TRUE(console);
  // The addresses are copied before the reset, since the console that would give them is gone
  // afterwards.
  std::string osc = console->OSCAddr(), disc = console->DiscoveryAddr();
  console.reset();
  // Binding the same address again succeeds only when the old socket is closed, so destroying the
  // console must have finished its listeners and not merely asked them to stop.
  EXPECT_TRUE(base::UdpSocket::Listen(*base::Endpoint::Parse(osc)).has_value());
  EXPECT_TRUE(base::UdpSocket::Listen(*base::Endpoint::Parse(disc)).has_value());
}

TEST(Console, ListenErrors) {
  auto console = start();
  ASSERT_TRUE(console);
  std::stop_source stop;
  // The simulator is already listening on this address, so the second bind has to fail. The test
  // looks for the system's wording because the reason is passed on to the user.
  auto taken = console->Sim().Listen(stop.get_token(), console->OSCAddr());
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().Message(), HasSubstr("address already in use"));
  EXPECT_FALSE(console->Sim().ListenDiscovery(stop.get_token(), console->DiscoveryAddr()));
  EXPECT_FALSE(console->Sim().Listen(stop.get_token(), "[::1]:0")) << "IPv4 only";
  // A plain TCP listener holds a port, so that ListenNative meets a number that is taken. A UDP
  // socket would not do, as the two protocols have separate port spaces.
  auto tcp = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(tcp);
  auto native = console->Sim().ListenNative(stop.get_token(), tcp->LocalEndpoint().String());
  ASSERT_FALSE(native);
  EXPECT_THAT(native.error().Message(), HasSubstr("address already in use")) << "the listener's error unchanged";
  EXPECT_FALSE(console->Sim().ListenNative(stop.get_token(), "[::1]:0")) << "IPv4 only";
}

// ---------------------------------------------------------------- the engine's console link

TEST(ConsoleLink, GetSetAndIdentity) {
  auto sim = start();
  ASSERT_TRUE(sim);
  console::Client c;
  c.Addr = sim->OSCAddr();
  console::Context ctx;

  auto id = c.Identity(ctx);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, "Generated WING GENERATED");

  auto fdr = c.Get(ctx, "/ch/1/fdr");
  ASSERT_TRUE(fdr) << fdr.error().Message();
  EXPECT_EQ(fdr->Display, "-oo");
  // The text "-oo" stands for the lowest fader value, which is -144 as a raw float.
  EXPECT_EQ(fdr->Raw, osc::Value(-144.0f));
  // Set takes the value read just before as its last argument, so each write in this test follows
  // a Get of the same path. The text "-6" reads back in the console's own form, "-6.0".
  auto sent = c.Set("/ch/1/fdr", std::string("-6"), *fdr);
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_EQ(c.Get(ctx, "/ch/1/fdr")->Display, "-6.0");

  auto mute = c.Get(ctx, "/ch/1/mute");
  ASSERT_TRUE(mute);
  EXPECT_EQ(mute->Raw, osc::Value(int32_t{0}));
  // The double 1.0 reaches the switch as an integer: the raw value read back is int32 1.
  ASSERT_TRUE(c.Set("/ch/1/mute", 1.0, *mute));
  EXPECT_EQ(c.Get(ctx, "/ch/1/mute")->Raw, osc::Value(int32_t{1}));

  auto name = c.Get(ctx, "/ch/1/name");
  ASSERT_TRUE(name);
  ASSERT_TRUE(c.Set("/ch/1/name", std::string("Kick"), *name));
  EXPECT_EQ(c.Get(ctx, "/ch/1/name")->Raw, osc::Value(std::string("Kick")));

  auto unknown = c.Get(ctx, "/ch/1/nosuch");
  // Silence is the only sign of an unknown path, so the client has to wait before it can report
  // ErrNoReply.
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), console::ErrNoReply)) << "an unknown path gets no answer";
}

TEST(ConsoleLink, BackupCaptureAndRestore) {
  auto sim = start();
  ASSERT_TRUE(sim);
  console::Client c;
  c.Addr = sim->OSCAddr();
  console::Context ctx;

  auto b = c.TakeBackup(ctx, "before");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->Console, "Generated WING GENERATED");
  EXPECT_TRUE(b->Skipped.empty());
  auto values = b->Values();
  EXPECT_EQ(std::get<std::string>(values.at("/ch/1/fdr")), "-oo");
  EXPECT_EQ(std::get<double>(values.at("/dca/16/fdr")), 0.0);
  EXPECT_FALSE(values.contains("/cfg/clkrate")) << "configuration is not part of a backup";
  // Every leaf below the backed-up nodes is in it, but the status ones.
  size_t want = 0;
  for (const auto& [path, _] : sim->Sim().Snapshot().Leaves) {
    // Takes the first part of the path: in "/ch/1/fdr" the second slash is at 3, so two characters
    // from 1 give "ch". Without a second slash the length is huge, and substr stops at the end of
    // the text.
    std::string top = path.substr(1, path.find('/', 1) - 1);
    // The search covers the whole path, so status leaves are left out at the top, as under
    // "/$stat", and further down, as "/ch/1/$solo".
    if (!console::SkippedTopLevel(top) && path.find("/$") == std::string::npos) ++want;
  }
  EXPECT_EQ(values.size(), want);

  ASSERT_FALSE(sim->Sim().Set("/ch/7/name", std::string("Changed")));
  ASSERT_FALSE(sim->Sim().Set("/bus/3/fdr", 5.0));
  // Read after the two changes above, so that the difference at the end counts the restore's
  // writes alone.
  uint64_t before = sim->Sim().Changes();
  auto [result, err] = c.RestoreBackup(ctx, *b);
  ASSERT_FALSE(err) << err.Message();
  // Written counts nodes, one text for each, while Changes counts leaves. The last check therefore
  // compares with want, the number of values, and not with the number of nodes.
  EXPECT_EQ(result.Written, b->Nodes.size());
  EXPECT_TRUE(result.Failed.empty());
  EXPECT_EQ(TextOf(sim->Sim().Leaf("/ch/7/name")->Args[0]), "");
  EXPECT_EQ(TextOf(sim->Sim().Leaf("/bus/3/fdr")->Args[0]), "-oo");
  EXPECT_EQ(sim->Sim().Changes() - before, want) << "every value written once";
}

TEST(ConsoleLink, TreeReader) {
  auto sim = start();
  ASSERT_TRUE(sim);
  state::Reader r;
  r.Upstream = sim->OSCAddr();
  // A few of the walk's requests go unanswered and are each waited out
  // twice, so the wait stays short; 50 ms missed a value's answer at load 8,
  // and 250 ms two with every core of the test's busy.
  r.Timeout = 1000ms;
  r.MinInterval = 100us;
  std::map<std::string, std::string> seen;
  // The reader reports each value through this callback. A path reported twice would overwrite its
  // entry, so the map shows what was read but not how often.
  auto [report, err] = r.Read(std::stop_token(), "/", [&](const std::string& path, const state::Any& v, const std::string&) {
    seen[path] = TextOf(v);
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_THAT(report.Errors, ::testing::IsEmpty());
  auto snap = sim->Sim().Snapshot();
  // Every value below a node is read; status leaves ("$" names, which node
  // dumps leave out) only where the reader reads a node child by child.
  for (const auto& [path, reply] : snap.Leaves) {
    auto it = seen.find(path);
    // The search starts at 1, so it passes over the slash at the front: "/$stat/A/dev" is not
    // skipped and must have been read, while "/ch/1/$solo" is skipped. The backup test searches
    // from 0 and leaves out both.
    if (path.find("/$", 1) != std::string::npos) continue;
    ASSERT_NE(it, seen.end()) << path << " was not read";
    // Texts are compared by content. For the other shapes the check is only that the path was
    // read.
    if (reply.Tags == "s") {
      EXPECT_EQ(it->second, TextOf(reply.Args[0])) << path;
    }
  }
  // The opposite direction: the reader must not report a path that the tree does not have.
  for (const auto& [path, _] : seen) EXPECT_TRUE(snap.Leaves.contains(path)) << path;
  EXPECT_TRUE(seen.contains("/ch/1/$solo")) << "read on its own beside the channel's dump";
}

TEST(ConsoleLink, SubscriptionEvents) {
  auto sim = start();
  ASSERT_TRUE(sim);
  subs::Hub hub;
  hub.Upstream = sim->OSCAddr();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<osc::Message> events;
  // Runs while the hub serves on its own thread, so events is guarded by mu and the waiting test
  // is woken through cv.
  hub.OnEvent = [&](const osc::Message& m) {
    std::lock_guard lock(mu);
    events.push_back(m);
    cv.notify_all();
  };
  // Declared after the hub, the mutex and the events it uses, so on any way out of the test it is
  // stopped and joined before they are destroyed. The lock below is declared later still and is
  // released first, so a last event cannot block the join.
  std::jthread serve([&](std::stop_token st) { EXPECT_FALSE(hub.Serve(st)); });
  ASSERT_TRUE(hub.Ready().Wait(std::stop_token(), kWait));

  // The hub's "/*s" may still be on its way: write until an event comes back.
  std::unique_lock lock(mu);
  // At most 50 rounds of 200 ms, about ten seconds. The same name is written in each, so events[0]
  // is the same whichever write was the first to get through.
  for (int i = 0; i < 50 && events.empty(); ++i) {
    // Released around Set so that the callback can take mu while the write is on its way.
    lock.unlock();
    ASSERT_FALSE(sim->Sim().Set("/ch/9/name", std::string("Keys")));
    lock.lock();
    cv.wait_for(lock, 200ms, [&] { return !events.empty(); });
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].Address, "/ch/9/name");
  EXPECT_EQ(firstText(events[0]), "Keys");
}

// ---------------------------------------------------------------- the sim command

// An output stream that a test can wait on line by line.
class Lines : public std::streambuf {
 public:
  // Hands this buffer to the command as an ordinary ostream. The buffer and the stream live and
  // end together.
  std::ostream stream{this};

  // Waits for at least n lines; false after kWait.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    // Counts finished lines only; text still without its line break is not visible to the waiting
    // test.
    return cv_.wait_for(lock, kWait, [&] { return lines_.size() >= n; });
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu_);
    // A copy made under the lock, so the caller can look through it while the command goes on
    // writing.
    return lines_;
  }

 protected:
  // No put area is ever set, so each character the stream writes ends up here. This makes the lock
  // per character simple to reason about, and a line appears in lines_ as a whole when its '\n'
  // arrives.
  int overflow(int c) override {
    // A call with EOF carries no character. Returning 0 rather than EOF tells the stream that
    // nothing went wrong.
    if (c == EOF) return 0;
    std::lock_guard lock(mu_);
    if (c == '\n') {
      lines_.push_back(partial_);
      partial_.clear();
      cv_.notify_all();
    } else {
      partial_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string partial_;
};

// Runs the command on its own thread with its two outputs captured. The code is written by that
// thread and must be read only after the join, so tests take it from Finish and not from the
// field.
struct CommandRun {
  std::stop_source stop;
  Lines out, err;
  int code = -1;
  std::jthread thread;

  explicit CommandRun(std::vector<std::string> args, std::shared_ptr<base::Logger> log = nullptr) {
    // The arguments and the logger are copied into the thread, but the streams and the code are
    // reached through this, so the object has to stay where it is and outlive the thread.
    thread =
        std::jthread([this, args, log] { code = RunCommand(args, out.stream, err.stream, stop.get_token(), log); });
  }
  int Finish() {
    stop.request_stop();
    thread.join();
    return code;
  }
  // Needed when a failed ASSERT leaves the test early. The jthread's own destructor asks only its
  // own stop token, which the command does not watch, so without this the join would wait for
  // ever.
  ~CommandRun() {
    if (thread.joinable()) Finish();
  }
};

// For runs that should end by themselves. Either text pointer may be null when the test does not
// need that output, and each call replaces what the strings held before.
int runOnce(std::vector<std::string> args, std::string* err_text = nullptr, std::string* out_text = nullptr) {
  std::ostringstream out, err;
  std::stop_source stop;
  stop.request_stop();  // a run that gets as far as listening returns at once
  int code = RunCommand(args, out, err, stop.get_token());
  if (err_text) *err_text = err.str();
  if (out_text) *out_text = out.str();
  return code;
}

class SimCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's in place, so it needs a buffer it may
    // change, and dir_ is taken from it afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "wingsim-cmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string File(const std::string& name, const std::string& content) {
    std::string p = (dir_ / name).string();
    // The stream is a temporary and closes at the end of the statement, so the content is in the
    // file before the path is handed to a command.
    std::ofstream(p) << content;
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(SimCommand, ServesUntilStopped) {
  CommandRun run({"-listen", "127.0.0.1:0", "-name", "Desk, Left"});
  // The second line is printed once the console is up, so waiting for both also means that the
  // address in the first can be used.
  ASSERT_TRUE(run.out.WaitFor(2)) << "two lines on standard output";
  auto lines = run.out.Get();
  EXPECT_THAT(lines[0], StartsWith("virtual WING on 127.0.0.1:"));
  EXPECT_THAT(lines[0], HasSubstr("(WING,192.168.1.62,Desk, Left,wing-rack,GENERATED,3.1-0)"))
      << "a comma in the name makes two fields";
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("[0-9]+ nodes, [0-9]+ parameters \\(s:[0-9]+ sff:[0-9]+ sfi:[0-9]+\\), [0-9]+ descriptions"));

  // Cuts the fixed start and then everything from the first space, which leaves the address and
  // its port. Port 0 was asked for, so this line is the only place to learn the real number.
  std::string addr = lines[0].substr(std::string("virtual WING on ").size());
  addr = addr.substr(0, addr.find(' '));
  Client app(addr);
  auto id = app.Ask(wing::kIdentityRequest);
  ASSERT_TRUE(id);
  EXPECT_THAT(firstText(id), HasSubstr("Desk, Left"));
  EXPECT_EQ(run.Finish(), 0);
  // Checked after Finish, when the thread has ended and no more output can come.
  EXPECT_TRUE(run.err.Get().empty());
}

TEST_F(SimCommand, TheSimulatorLogsToTheLoggerItIsGiven) {
  testkit::LogWaiter logs;
  CommandRun run({"-listen", "127.0.0.1:0"}, logs.Logger());
  ASSERT_TRUE(run.out.WaitFor(2));
  std::string addr = run.out.Get()[0].substr(std::string("virtual WING on ").size());
  addr = addr.substr(0, addr.find(' '));
  Client app(addr);
  // A refused write gets no answer on the network, so the log line is what a user can find out
  // about it.
  app.Send(osc::Message{"/ch/1/fdr", "s", {std::string("loud")}});
  EXPECT_TRUE(logs.WaitFor("msg=\"wingsim: set refused\" path=/ch/1/fdr")) << logs.Text();
  EXPECT_EQ(run.Finish(), 0);
}

TEST_F(SimCommand, DiscoveryAndTheNativeProtocol) {
  // One port taken for both UDP and TCP. Another test's UDP socket can hold
  // the number of a fresh TCP port, so a few are tried.
  std::optional<base::TcpListener> tcp;
  std::optional<base::UdpSocket> probe;
  // A round whose UDP side is taken drops its TCP listener and tries another number, up to 20
  // times. Once both are held they are moved out of the loop, so the port stays taken while the
  // command runs.
  for (int i = 0; i < 20 && !probe; ++i) {
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l);
    if (auto u = base::UdpSocket::Listen(l->LocalEndpoint())) {
      tcp = std::move(*l);
      probe = std::move(*u);
    }
  }
  ASSERT_TRUE(probe) << "no fresh TCP port had its UDP side free";
  std::string taken = tcp->LocalEndpoint().String();

  // Two more spellings of an option are used here: the value after "=" and two dashes in front.
  CommandRun run({"-listen=127.0.0.1:0", "--discovery", taken});
  ASSERT_TRUE(run.out.WaitFor(2));
  // Each of the two listeners fails with its own line, and neither failure ends the command: the
  // standard output still has its two lines.
  ASSERT_TRUE(run.err.WaitFor(2));
  auto errs = run.err.Get();
  EXPECT_THAT(errs[0], StartsWith("tovanel-engine sim: discovery: "));
  EXPECT_THAT(errs[1], StartsWith("tovanel-engine sim: native protocol: "));
  EXPECT_EQ(run.Finish(), 0) << "the OSC console runs on";

  CommandRun free({"-listen", "127.0.0.1:0", "-discovery", "127.0.0.1:0"});
  // Two more lines than without discovery: one for the discovery port and one for the native
  // protocol.
  ASSERT_TRUE(free.out.WaitFor(4));
  auto lines = free.out.Get();
  EXPECT_THAT(lines[2], StartsWith("answering WING? on 127.0.0.1:"));
  const std::string prefix = "native protocol (meters and WING Edit's control channel) on tcp ";
  ASSERT_THAT(lines[3], StartsWith(prefix + "127.0.0.1:"));
  auto native_at = base::Endpoint::Parse(lines[3].substr(prefix.size()));
  ASSERT_TRUE(native_at);
  // One port number for both, as a console has them: the engine finds the
  // console and reads its meters at console.native_port.
  EXPECT_EQ(lines[2].substr(std::string("answering WING? on ").size()), native_at->String());
  auto udp = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(udp);
  // The same endpoint is used for a UDP datagram here and for a TCP connection below, which shows
  // that both answer at the one number.
  ASSERT_FALSE(udp->SendTo(std::string_view("WING?"), *native_at));
  std::array<std::byte, 512> answer{};
  auto heard = udp->RecvFrom(answer, std::stop_token(), kWait);
  ASSERT_TRUE(heard) << heard.error().Message();
  EXPECT_THAT(std::string(reinterpret_cast<const char*>(answer.data()), heard->size), StartsWith("WING,"));
  auto conn = base::TcpConn::Connect(*native_at, kWait, std::stop_token());
  ASSERT_TRUE(conn) << conn.error().Message();
  // An empty answer to a data request with nothing selected: 0xDF 0xD1 0xDE.
  const uint8_t ask[] = {0xDF, 0xD1, 0xC1, 'n', 'o', 0xDC};
  ASSERT_FALSE(conn->WriteAll(std::span<const uint8_t>(ask), std::stop_token(), kWait));
  std::array<std::byte, 3> got{};
  ASSERT_FALSE(conn->ReadFull(got, std::stop_token(), kWait));
  EXPECT_EQ(got, (std::array<std::byte, 3>{std::byte{0xDF}, std::byte{0xD1}, std::byte{0xDE}}));
  EXPECT_EQ(free.Finish(), 0);
}

// The codes keep three cases apart: 2 for a wrong option or a value that cannot be used, 1 for a
// file or a port that cannot be opened, and 0 for help or a run that got as far as listening.
TEST_F(SimCommand, ExitCodes) {
  std::string err, out;
  EXPECT_EQ(runOnce({"-nosuch"}, &err), 2);
  EXPECT_THAT(err, HasSubstr("tovanel-engine sim: -nosuch is not one of its options"));
  EXPECT_THAT(err, HasSubstr("-listen text"));
  EXPECT_EQ(runOnce({"-listen"}, &err), 2);
  EXPECT_THAT(err, HasSubstr("tovanel-engine sim: -listen needs a value after it"));
  EXPECT_EQ(runOnce({"-help"}, &err, &out), 0) << "help asked for is no failure";
  EXPECT_THAT(out, StartsWith("Usage: tovanel-engine sim [options]\nRuns a simulated WING"));
  EXPECT_EQ(runOnce({"capture", "-h"}, &err, &out), 0);
  EXPECT_THAT(out, StartsWith("Usage: tovanel-engine sim capture [options]\n"));

  EXPECT_EQ(runOnce({"-aes50", "S16", "-listen", "127.0.0.1:0"}, &err, &out), 2);
  EXPECT_THAT(err, HasSubstr("\"S16\": want PORT=BOXES[/STATUS[/CORRECTED[/UNCORRECTED]]], e.g. B=S16,DL32/OK/0/17"));
  EXPECT_EQ(out, "");
  // The first report is fine and the second parses as well, since the parser does not check the
  // port letter. The refusal comes from SetAES50, when the reports are put into the tree.
  EXPECT_EQ(runOnce({"-aes50", "A=S16", "-aes50", "D=S16", "-listen", "127.0.0.1:0"}, &err, &out), 2);
  EXPECT_EQ(err, "tovanel-engine sim: AES50 port \"D\": A, B or C\n") << "parsed, then refused when shown";
  EXPECT_EQ(out, "") << "no listener opened";
  EXPECT_EQ(runOnce({"-stageconnect", "DN4816-O/OK/x", "-listen", "127.0.0.1:0"}, &err, &out), 2);
  EXPECT_EQ(err, "tovanel-engine sim: \"DN4816-O/OK/x\": want DEVICES[/STATUS[/DOWN[/UP]]], e.g. DN4816-O/OK/32/0\n");
  EXPECT_EQ(out, "");
  // The last option set is valid. The stop was requested in advance, so the command returns 0
  // instead of serving.
  EXPECT_EQ(runOnce({"-stageconnect", "DN4816-O", "-aes50", "b=S16,DL32", "-listen", "127.0.0.1:0"}, &err, &out), 0);

  const std::string usage =
      "usage: tovanel-engine sim capture -console <ip> [-o file.json.gz] [-hashes [-snapshot existing.json.gz]]  (reads only; "
      "changes nothing)\n";
  EXPECT_EQ(runOnce({"capture"}, &err), 2);
  EXPECT_EQ(err, usage);
  EXPECT_EQ(runOnce({"capture", "-console", "192.0.2.10", "-snapshot", "x.json.gz"}, &err), 2);
  EXPECT_EQ(err, usage) << "-snapshot needs -hashes";
  EXPECT_EQ(runOnce({"capture", "-nosuch"}, &err), 2);
  EXPECT_THAT(err, StartsWith("tovanel-engine sim capture: -nosuch is not one of its options"));
  EXPECT_THAT(err, ::testing::EndsWith(usage));
  // The options are complete this time, so the code is 1 and not 2. The message shows that the
  // missing snapshot file is what ends the run.
  EXPECT_EQ(runOnce({"capture", "-console", "192.0.2.10", "-hashes", "-snapshot", (dir_ / "none.json.gz").string()}, &err), 1);
  EXPECT_THAT(err, StartsWith("tovanel-engine sim capture: open "));

  EXPECT_EQ(runOnce({"-snapshot", (dir_ / "none.json.gz").string()}, &err), 1);
  EXPECT_THAT(err, StartsWith("tovanel-engine sim: open "));

  // Held until the end of the test, so the address stays taken while the command tries to bind it.
  auto busy = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(busy);
  EXPECT_EQ(runOnce({"-listen", busy->LocalEndpoint().String()}, &err), 1);
  EXPECT_THAT(err, StartsWith("tovanel-engine sim: "));

  EXPECT_EQ(runOnce({"-listen", "127.0.0.1:0"}, &err, &out), 0);
  EXPECT_THAT(out, StartsWith("virtual WING on 127.0.0.1:"));
}

TEST_F(SimCommand, Values) {
  std::string err, out;
  // Two of the four paths can be set. The unknown channel and the status leaf are counted as
  // skipped, and the command still runs and returns 0.
  std::string wrapped = File("w.json", R"({"values": {"/ch/1/name": "Kick", "/ch/1/fdr": -3, "/ch/99/x": 1, "/$stat/uptime": 5}})");
  EXPECT_EQ(runOnce({"-listen", "127.0.0.1:0", "-values", wrapped}, &err, &out), 0) << err;
  EXPECT_THAT(out, StartsWith("2 values set from " + wrapped + " (2 skipped)\n"))
      << "a path the tree lacks and a read-only one";

  std::string empty_values = File("e.json", R"({"values": {}})");
  EXPECT_EQ(runOnce({"-listen", "127.0.0.1:0", "-values", empty_values}, &err, &out), 0);
  EXPECT_THAT(out, StartsWith("0 values set from " + empty_values + " (1 skipped)\n"))
      << "read again as a plain map whose one key is refused";

  // The same file content is accepted without the "values" wrapper.
  std::string plain = File("p.json", R"({"/ch/2/mute": true, "/ch/2/name": "Bass"})");
  EXPECT_EQ(runOnce({"-listen", "127.0.0.1:0", "-values", plain}, &err, &out), 0);
  EXPECT_THAT(out, StartsWith("2 values set from " + plain + " (0 skipped)\n")) << "a switch takes true";

  // A list or an object is no value: refused with the path it stood at.
  std::string nested = File("n.json", R"({"values": {"/ch/1/name": ["Kick"], "/ch/2/name": "Bass"}})");
  EXPECT_EQ(runOnce({"-listen", "127.0.0.1:0", "-values", nested}, &err, &out), 2);
  EXPECT_EQ(err, "tovanel-engine sim: " + nested + ": /ch/1/name: want a text, a number, true or false, not a list\n");
  nested = File("o.json", R"({"/ch/1/name": {"v": 1}})");
  EXPECT_EQ(runOnce({"-listen", "127.0.0.1:0", "-values", nested}, &err, &out), 2);
  EXPECT_EQ(err, "tovanel-engine sim: " + nested + ": /ch/1/name: want a text, a number, true or false, not an object\n");

  std::string broken = File("b.json", "{not json");
  EXPECT_EQ(runOnce({"-values", broken}, &err), 2);
  EXPECT_THAT(err, StartsWith("tovanel-engine sim: " + broken + ": "));
  // A values file that is missing gives 2, like one that does not parse, whereas a missing
  // snapshot gives 1.
  EXPECT_EQ(runOnce({"-values", (dir_ / "missing.json").string()}, &err), 2);
}

// A capture always asks port 2223, so the console it reads runs on an
// address of its own inside a network namespace.
TEST_F(SimCommand, CaptureAConsoleAndServeTheSnapshot) {
  const std::string file = (dir_ / "desk.json.gz").string();
  // The body reports through CHILD_CHECK and its return value, not through the EXPECT macros, and
  // the result is looked at after InNetns comes back.
  int rc = testkit::InNetns([&]() -> int {
    auto sim = New(*Builtin());
    auto at = sim->Listen(std::stop_token(), "127.0.0.3:2223");  // ends with sim
    CHILD_CHECK(at.has_value());

    std::ostringstream out, err;
    // The root limits the capture to one channel, which keeps it small enough for the progress
    // check below. The empty stop token at the end can never ask for a stop, so the run ends by
    // itself.
    int code = RunCommand({"capture", "-console", "127.0.0.3", "-o", file, "-root", "/ch/2"}, out, err, {});
    if (code != 0) std::fprintf(stderr, "%s", err.str().c_str());
    CHILD_CHECK(code == 0);
    auto saved = Load(file);
    CHILD_CHECK(saved.has_value());
    CHILD_CHECK(out.str() == file + ": " + saved->Stats() + "\n");
    CHILD_CHECK(saved->Source == sim->Identity + ", captured by tovanel-engine sim capture");
    CHILD_CHECK(saved->Hashes.empty());
    CHILD_CHECK(err.str() == "\n");  // fewer than 500 requests: no count, then the line break

    // The hashes added in place: saved beside it, then renamed over it.
    std::ostringstream out2, err2;
    // The same file is the snapshot to read and the file to write. The source line must come
    // through unchanged, since the run only adds hashes to what was captured before.
    code = RunCommand({"capture", "-console", "127.0.0.3", "-hashes", "-snapshot", file, "-o", file}, out2, err2, {});
    CHILD_CHECK(code == 0);
    auto hashed = Load(file);
    CHILD_CHECK(hashed.has_value());
    CHILD_CHECK(hashed->Source == saved->Source);
    CHILD_CHECK(!hashed->Hashes.empty());
    CHILD_CHECK(out2.str() == std::to_string(hashed->Hashes.size()) + " node hashes recorded\n" + file + ": " +
                                  hashed->Stats() + "\n");
    // The progress line is rewritten in place with a carriage return, from 0 up to the number of
    // nodes, and gets its line break only at the end.
    CHILD_CHECK(err2.str().starts_with("\r0 of "));
    const std::string all = std::to_string(hashed->Nodes.size());
    CHILD_CHECK(err2.str().ends_with("\r" + all + " of " + all + " nodes described\n"));
    // The directory holds the snapshot and nothing else, so the temporary copy was renamed and not
    // left beside it.
    CHILD_CHECK(std::distance(std::filesystem::directory_iterator(dir_), {}) == 1);  // no temporary file left

    // Nothing answers on another address.
    std::ostringstream out3, err3;
    code = RunCommand({"capture", "-console", "127.0.0.4", "-o", (dir_ / "none.json").string()}, out3, err3, {});
    CHILD_CHECK(code == 1);
    CHILD_CHECK(err3.str() == "\ntovanel-engine sim capture: the console answered nothing: check its address\n");

    // The run mode serves the captured snapshot with the same summary.
    std::ostringstream out4, err4;
    std::stop_source now;
    // Asked to stop before it starts, so the command prints its summary and returns at once.
    now.request_stop();
    code = RunCommand({"-snapshot", file, "-listen", "127.0.0.3:0"}, out4, err4, now.get_token());
    CHILD_CHECK(code == 0);
    CHILD_CHECK(out4.str().find("\n" + hashed->Stats() + "\n") != std::string::npos);
    return 0;
  });
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

// ---------------------------------------------------------------- the native protocol

// A small console whose levels are exact: every source is the oscillator.
Snapshot meterDesk() {
  // The three parts are the display text, a scale position and the raw value. The position is a
  // plain 0.0 whatever v is, so nothing that uses this tree should read the middle part.
  auto num = [](double v) { return Reply{"sff", {base::FormatFloat(v), 0.0, v}}; };
  auto txt = [](std::string v) { return Reply{"s", {std::move(v)}}; };
  Snapshot s;
  s.Identity = std::string(kDefaultIdentity);
  AddLeaf(s, "/io/in/OSC/1/mute", num(0));
  AddLeaf(s, "/io/in/OSC/1/osc/mode", txt("SINE"));
  AddLeaf(s, "/io/in/OSC/1/osc/f", num(1000));
  AddLeaf(s, "/io/in/OSC/1/osc/lvl", num(-20));
  // All three strips take the same oscillator at -20. Only channel 2 has its fader down, by 6, so
  // the expected outputs are -20 for the others and -26 for it.
  for (std::string strip : {"/ch/1", "/ch/2", "/aux/1"}) {
    AddLeaf(s, strip + "/in/conn/grp", txt("OSC"));
    AddLeaf(s, strip + "/in/conn/in", num(1));
    AddLeaf(s, strip + "/fdr", num(strip == "/ch/2" ? -6 : 0));
    AddLeaf(s, strip + "/mute", num(0));
  }
  AddLeaf(s, "/ch/1/dyn/on", num(1));
  AddLeaf(s, "/ch/1/main/1/on", num(1));
  AddLeaf(s, "/ch/1/main/1/lvl", num(0));
  AddLeaf(s, "/main/1/fdr", num(0));
  AddLeaf(s, "/main/1/mute", num(0));
  AddLeaf(s, "/ch/1/name", txt("Kick"));
  s.Descs["/ch/1"] = DescLine("name", "", "string [16]");
  return s;
}

// Waits for a state of the simulator that nothing signals to a test.
bool eventually(const std::function<bool()>& pred) {
  // Measured on the real clock, so it works in tests whose simulator has a fake clock that stands
  // still. The condition is tried at least once before the time is looked at.
  auto end = std::chrono::steady_clock::now() + kWait;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The one report of the simulator's one connection, when there is one.
std::optional<MeterReport> onlyReport(Sim& sim) {
  // The outer list has one entry per connection and the inner map one per request. Anything but
  // exactly one of each gives nothing, so a second request that was added instead of renewing the
  // first would show up as a failure.
  auto all = sim.Native().Reports();
  if (all.size() != 1 || all[0].size() != 1) return std::nullopt;
  return all[0].begin()->second;
}

// Moves the fake clock one meter tick once the sender waits for it.
void tick(base::FakeClock& clock) {
  // The clock moves only when the sender already waits for a deadline within one tick. Moved
  // earlier, the sender would count its wait from the new time and this tick would bring no
  // packet.
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(kMeterTick));
  clock.Advance(kMeterTick);
}

TEST(NativeMeters, TheEnginesMeterReader) {
  // Declared before the simulator and the reader, which keep a pointer to it, so that it is
  // destroyed after them.
  base::FakeClock clock;
  auto sim = New(meterDesk(), &clock);
  std::stop_source stop;
  auto addr = sim->ListenNative(stop.get_token(), "127.0.0.1:0");
  ASSERT_TRUE(addr) << addr.error().Message();

  meters::Client reader;
  reader.Host = "127.0.0.1";
  reader.Port = base::Endpoint::Parse(*addr)->Port();
  reader.UDPPort = testkit::FreeUDPPort();  // the meter reader binds its own
  ASSERT_NE(reader.UDPPort, 0);
  reader.clock = &clock;
  // Subscribed before the reader starts, so the first decoded packet is already in the queue's
  // reach.
  auto sub = reader.Subscribe();
  std::jthread serve([&](std::stop_token st) { (void)reader.Serve(st); });

  ASSERT_TRUE(eventually([&] { return onlyReport(*sim).has_value(); })) << "the request reached the simulator";
  const base::MonoTime start = clock.Mono();
  EXPECT_EQ(onlyReport(*sim)->Items.size(), 52u);
  // The fake clock has not moved yet, so the end is exactly 5 s after start and can be compared
  // for equality.
  EXPECT_EQ(onlyReport(*sim)->Until, start + 5s);

  tick(clock);
  ASSERT_TRUE(sub.Queue->PopFor(std::stop_token(), kWait)) << "a meter packet decoded";
  auto ch1 = reader.Level(1);
  ASSERT_TRUE(ch1);
  // The oscillator is at -20 and the fader at 0, so input and output are equal here. Channel 2
  // below has the same input and ends at -20 - 6 = -26.
  EXPECT_EQ(ch1->In, -20);
  EXPECT_EQ(ch1->Out, -20);
  EXPECT_EQ(ch1->DynKey, -20);
  EXPECT_EQ(ch1->DynDB, 2.5) << "the reduction on the reader's scale";
  EXPECT_EQ(ch1->GateDB, 0);
  EXPECT_EQ(reader.Level(2)->Out, -26);
  EXPECT_EQ(reader.Level(3)->In, -144) << "a channel the tree lacks";
  EXPECT_EQ(reader.Level(40)->In, -144);
  ASSERT_TRUE(reader.AuxLevel(1));
  EXPECT_EQ(reader.AuxLevel(1)->In, -20);
  EXPECT_TRUE(reader.MainsPassing().Known);

  // Packets every tick for 8 seconds: the reader's renewal every 3 s keeps
  // the request alive past its first 5 s.
  bool renewed = false;
  // The first tick was made above, so this loop ends at tick 160; 160 ticks in 8 s make one every
  // 50 ms. Taking a packet after each tick keeps the reader in step with the clock.
  for (int i = 2; i <= 160; ++i) {
    tick(clock);
    ASSERT_TRUE(sub.Queue->PopFor(std::stop_token(), kWait)) << "no packet at tick " << i;
    // The reader renews 3 s after its session started; the renewal must
    // have reached the simulator before the first 5 s run out.
    if (!renewed && clock.Mono() - start >= 4500ms) {
      // The renewal is due at 3 s of fake time but travels over a real connection. The clock stops
      // here at 4.5 s until it has arrived; otherwise the remaining ticks could pass 5 s first and
      // the request would lapse. Renewed at 3 s, it runs to 8 s.
      ASSERT_TRUE(eventually([&] {
        auto r = onlyReport(*sim);
        return r && r->Until >= start + 8s;
      })) << "the renewal reached the simulator";
      renewed = true;
    }
  }
  EXPECT_TRUE(reader.Status().Live);
  EXPECT_EQ(reader.Status().LastError, "");
  auto mains = reader.MainsPassing();
  // The output has to last for a while before it counts as passing, so this is checked after the
  // long loop and not after the first packet.
  EXPECT_TRUE(mains.Passing) << "main 1 has been putting out sound for seconds";
  EXPECT_EQ(mains.Main, 1);
  EXPECT_EQ(mains.Level, -20);

  serve.request_stop();
  serve.join();
  // Checked after the join, when the reader has let go of its connection. The simulator notices
  // the close on its own time, so the count is polled.
  ASSERT_TRUE(eventually([&] { return sim->Native().Connections() == 0; }))
      << "the reader's connection left the hub";
}

TEST(NativeMeters, ARequestLapsesAfterFiveSeconds) {
  base::FakeClock clock;
  auto sim = New(meterDesk(), &clock);
  std::stop_source stop;
  auto addr = sim->ListenNative(stop.get_token(), "127.0.0.1:0");
  ASSERT_TRUE(addr);
  // The test receives the packets itself instead of through the reader, so nothing renews the
  // request and each datagram can be looked at.
  auto udp = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(udp);
  const uint16_t port = udp->LocalEndpoint().Port();
  auto conn = base::TcpConn::Connect(*base::Endpoint::Parse(*addr), kWait, std::stop_token());
  ASSERT_TRUE(conn);
  // The second argument is an id that comes back in the packets. Decode is given the same number
  // below, which ties a packet to the request it belongs to.
  ASSERT_FALSE(conn->WriteAll(meters::Request(port, 0x0A0B0C0D), std::stop_token(), kWait));
  ASSERT_TRUE(eventually([&] { return onlyReport(*sim).has_value(); }));
  const base::MonoTime start = clock.Mono();

  std::vector<uint8_t> buf(4096);
  auto next = [&]() -> std::optional<std::vector<uint8_t>> {
    auto n = udp->Recv(std::span<uint8_t>(buf), std::stop_token(), kWait);
    if (!n) return std::nullopt;
    // Copies the bytes out, since buf is used again for the next packet.
    return std::vector<uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  };
  // The last pass starts just under 5 s, ticks to the limit and still expects a packet, so the
  // request runs up to and including 5 s and ends on the tick after.
  while (clock.Mono() - start < 5s) {
    tick(clock);
    auto p = next();
    ASSERT_TRUE(p) << "a packet while the request runs";
    ASSERT_EQ(p->size(), 836u);
    auto levels = meters::Decode(*p, 0x0A0B0C0D);
    ASSERT_TRUE(levels) << levels.error().Message();
    EXPECT_EQ(levels->size(), 52u);
  }
  tick(clock);  // past the lapse: the request is gone
  // The connection is still there as entry 0; only its request is gone. This separates a lapse
  // from a closed connection.
  ASSERT_TRUE(eventually([&] { return sim->Native().Reports().at(0).empty(); }));
  // A new request on the same connection: the next packet is its own, none
  // of the old one came in between.
  ASSERT_FALSE(conn->WriteAll(meters::Request(port, 0x01020304), std::stop_token(), kWait));
  ASSERT_TRUE(eventually([&] { return onlyReport(*sim).has_value(); }));
  tick(clock);
  auto p = next();
  ASSERT_TRUE(p);
  // The new id tells the two requests apart: a late packet with the old id would not decode with
  // this one.
  EXPECT_TRUE(meters::Decode(*p, 0x01020304)) << "a packet of the lapsed request arrived after its lapse";

  // Closing from the peer removes the connection and its meters.
  conn->Close();
  ASSERT_TRUE(eventually([&] { return sim->Native().Connections() == 0; }));
}

// A native-protocol client: writes tokens on channel 1 and reads what comes
// back, exactly as many bytes as expected.
struct NativeClient {
  base::TcpConn conn;
  // A failed connect is recorded and conn stays as it was made, so the test goes on to fail at its
  // first Send.
  explicit NativeClient(const std::string& addr) {
    auto c = base::TcpConn::Connect(*base::Endpoint::Parse(addr), kWait, std::stop_token());
    EXPECT_TRUE(c) << c.error().Message();
    if (c) conn = std::move(*c);
  }
  // The two bytes that select the channel go out unescaped in front of each message; the message
  // itself is escaped, so that its bytes cannot be taken for framing.
  void Send(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> framed = BytesOf({0xDF, 0xD1});
    AppendEscaped(framed, raw);
    ASSERT_FALSE(conn.WriteAll(framed, std::stop_token(), kWait));
  }
  // The next framed bytes of a control answer.
  std::vector<uint8_t> Read(const std::vector<uint8_t>& raw, bool first) {
    // The channel bytes are expected only with first set, for the first answer on a connection.
    // Later answers on the same channel come without them.
    std::vector<uint8_t> want = first ? BytesOf({0xDF, 0xD1}) : std::vector<uint8_t>{};
    AppendEscaped(want, raw);
    // Reads exactly as many bytes as are expected. A missing byte runs into the timeout, and an
    // extra one stays in the stream and spoils the next Read, which is how an unwanted echo is
    // found.
    std::vector<uint8_t> got(want.size());
    auto err = conn.ReadFull(std::as_writable_bytes(std::span<uint8_t>(got)), std::stop_token(), kWait);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(got, want);
    return got;
  }
};

TEST(NativeControl, ThroughTheEnginesRelay) {
  auto sim = New(meterDesk());
  std::stop_source stop;
  auto native = sim->ListenNative(stop.get_token(), "127.0.0.1:0");
  ASSERT_TRUE(native);

  relay::TCP proxy;
  proxy.Name = "foh";
  // Port 0 lets the system choose, and the real address comes through Ready once the relay
  // listens.
  proxy.Listen = base::Endpoint::Loopback(0);
  proxy.Upstream = *native;
  proxy.Allow = [](const base::Endpoint&) { return true; };
  std::jthread serve([&](std::stop_token st) { (void)proxy.Serve(st); });
  auto at = proxy.Ready().PopFor(std::stop_token(), kWait);
  ASSERT_TRUE(at);
  const std::string addr = at->String();

  NativeClient a(addr), b(addr);
  // Definitions and values through the relay.
  a.Send(BytesOf({0xDD}));
  // The whole tree's definitions are the first thing this connection receives, hence first is
  // true.
  a.Read(DefsOf(*sim, "/") + BytesOf({0xDE}), true);
  const uint32_t fdr = HashOf(*sim, "/ch/1/fdr");
  // Selects the fader by its hash and asks for its value. The fader stands at 0, whose float32
  // bits are all zero, so the expected answer has Be32(0) as the value.
  a.Send(BytesOf({0xD7}) + Be32(fdr) + BytesOf({0xDC}));
  a.Read(BytesOf({0xD7}) + Be32(fdr) + BytesOf({0xD5}) + Be32(0) + BytesOf({0xDE}), false);
  // B selects the same fader but asks for its definition. The selection belongs to the connection,
  // so the two clients do not disturb each other.
  b.Send(BytesOf({0xD7}) + Be32(fdr) + BytesOf({0xDD}));
  b.Read(DefsOf(*sim, "/ch/1/fdr") + BytesOf({0xDE}), true);

  // A set on one connection is pushed on the other, not echoed to the first.
  a.Send(BytesOf({0xD5, 0xC0, 0xA0, 0x00, 0x00}));  // -5 dB
  // A's set names no leaf and goes to the fader that A selected above. C0 A0 00 00 is -5 as a
  // big-endian float32: sign set, 1.25 times 4. B receives the hash in front of the value.
  b.Read(BytesOf({0xD7}) + Be32(fdr) + BytesOf({0xD5, 0xC0, 0xA0, 0x00, 0x00}), false);
  EXPECT_EQ(sim->Leaf("/ch/1/fdr")->Args.at(2), Arg(-5.0));
  const uint32_t name = HashOf(*sim, "/ch/1/name");
  b.Send(BytesOf({0xD7}) + Be32(name) + BytesOf({0x82, 'S', 'n', 'r'}));
  // The first thing A reads is B's change, not an echo of its own.
  a.Read(BytesOf({0xD7}) + Be32(name) + BytesOf({0x82, 'S', 'n', 'r'}), false);

  // An OSC client's change reaches both.
  ASSERT_FALSE(sim->Set("/ch/1/name", std::string("Tom")));
  // Neither connection made this change, so both are told, unlike the two sets above.
  a.Read(BytesOf({0xD7}) + Be32(name) + BytesOf({0x82, 'T', 'o', 'm'}), false);
  b.Read(BytesOf({0xD7}) + Be32(name) + BytesOf({0x82, 'T', 'o', 'm'}), false);

  // Meters through the relay go to the relay's host, where the client is.
  auto udp = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(udp);
  // Written directly and not through Send, because Request already builds the framed message. The
  // UDP port in it is the test's own socket.
  ASSERT_FALSE(a.conn.WriteAll(meters::Request(udp->LocalEndpoint().Port(), 99), std::stop_token(), kWait));
  std::vector<uint8_t> buf(2048);
  // This simulator was made without a fake clock, so the packet comes by itself and needs no tick.
  auto n = udp->Recv(std::span<uint8_t>(buf), std::stop_token(), kWait);
  ASSERT_TRUE(n) << n.error().Message();
  buf.resize(*n);
  auto levels = meters::Decode(buf, 99);
  ASSERT_TRUE(levels) << levels.error().Message();
  EXPECT_EQ((*levels)[0].In, -20);

  serve.request_stop();
  serve.join();
}

TEST(NativeControl, StoppingTheListenerEndsEveryConnection) {
  auto sim = New(meterDesk());
  std::stop_source stop;
  auto addr = sim->ListenNative(stop.get_token(), "127.0.0.1:0");
  ASSERT_TRUE(addr);
  NativeClient a(*addr);
  // The round trip makes sure that the simulator has taken the connection. A TCP connect can
  // succeed while the connection is still queued at the listener, and the count below could then
  // be 0.
  a.Send(BytesOf({0xDA, 0xC1, 'n', 'o', 0xDC}));
  a.Read(BytesOf({0xDE}), true);
  ASSERT_EQ(sim->Native().Connections(), 1u);
  stop.request_stop();
  std::array<std::byte, 1> one{};
  // The end of the stream, not a timeout, is what shows that the simulator closed its side.
  EXPECT_EQ(a.conn.ReadFull(one, std::stop_token(), kWait), base::ErrEOF) << "the simulator closed it";
  ASSERT_TRUE(eventually([&] { return sim->Native().Connections() == 0; }));
  // The listener may close a little after the connections, so connecting is tried until it is
  // refused. A connection that still gets through is dropped at once.
  EXPECT_TRUE(eventually([&] {
    return !base::TcpConn::Connect(*base::Endpoint::Parse(*addr), kWait, std::stop_token()).has_value();
  })) << "the listener is closed";
}

TEST(NativeControl, TestConsoleSharesTheDiscoveryPort) {
  TestConsole::Options both;
  both.Native = true;
  auto console = start(both);
  ASSERT_TRUE(console);
  EXPECT_EQ(console->NativePort(), console->DiscoveryPort());
  // Two zeros would also be equal, so this rules out that neither port was opened.
  EXPECT_NE(console->NativePort(), 0);
  NativeClient a(console->NativeAddr());
  a.Send(BytesOf({0xC1, 'n', 'o', 0xDC}));
  a.Read(BytesOf({0xDE}), true);
  TestConsole::Options native_only;
  // Without discovery the native port has no number to share and gets its own.
  native_only.Discovery = false;
  native_only.Native = true;
  auto alone = start(native_only);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->DiscoveryPort(), 0);
  EXPECT_NE(alone->NativePort(), 0);
}

TEST(Identity, RenamedAndRemodeled) {
  EXPECT_EQ(Renamed("WING,ip,name,model,serial,fw", "X"), "WING,ip,X,model,serial,fw");
  EXPECT_EQ(Remodeled("WING,ip,name,model,serial,fw", "ngc-full"), "WING,ip,name,ngc-full,serial,fw");
  // The comma in the name makes a field of its own, giving "WING,ip,A, B,model,serial,fw".
  // Remodeled replaces the fourth field by position, so it hits " B" and the old model stays
  // behind it.
  EXPECT_EQ(Remodeled(Renamed("WING,ip,name,model,serial,fw", "A, B"), "X"), "WING,ip,A,X,model,serial,fw")
      << "the later fields moved one place on";
  // A line too short to have the field comes back unchanged instead of being filled up.
  EXPECT_EQ(Renamed("WING,ip", "X"), "WING,ip");
  EXPECT_EQ(Remodeled("WING,ip,name", "X"), "WING,ip,name");
}

}  // namespace
}  // namespace tovanel::wingsim
