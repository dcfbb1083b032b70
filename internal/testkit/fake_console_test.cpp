/*
 * Drives a FakeConsole over real loopback UDP and checks what it answers, records and sends by
 * itself. The fixture gives each test a fresh console and a socket dialled to it; a test scripts
 * the console, sends requests and compares the decoded answers. Silence is proved by order, not by
 * time: a marker request goes out last, and its answer must be the next datagram to arrive. The
 * last test does without the fixture to try another loopback address, stopping and a bad address.
 */
#include "internal/testkit/fake_console.h"

#include <array>
#include <chrono>
#include <stop_token>

#include <gtest/gtest.h>

namespace tovanel::testkit {
namespace {

using namespace std::chrono_literals;
using Kind = FakeConsole::Kind;
using osc::Message;

// A client socket connected to the fake console, as the engine's services use.
class FakeConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = FakeConsole::Start();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with a
    // null fake.
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    fake = std::move(*f);
    auto s = base::UdpSocket::Dial(fake->Endpoint());
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    sock = std::move(*s);
  }

  void Send(const Message& m) {
    auto bytes = m.Encode();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().Message();
    // An Error is true when something failed, so false means sent. The ASSERT macros return from
    // this helper only; the calling test carries on.
    ASSERT_FALSE(sock.Send(*bytes));
  }

  // The next datagram, decoded; generous timeout, since it must come.
  Message Next() {
    // Larger than any UDP payload, so no datagram is cut short.
    std::array<std::byte, 65536> buf;
    auto n = sock.Recv(buf, std::stop_token(), 10s);
    // EXPECT, since ASSERT cannot be used in a function that returns a value; the empty Message
    // returned on failure then fails the caller's comparison too.
    EXPECT_TRUE(n.has_value()) << n.error().Message();
    if (!n) return {};
    auto m = osc::Decode(std::string_view(reinterpret_cast<const char*>(buf.data()), *n));
    EXPECT_TRUE(m.has_value()) << m.error().Message();
    return m ? *m : Message{};
  }

  // Sends a marker read that is always answered: whatever arrives before its
  // answer was sent before it, so silence shows without waiting for a timeout.
  void ExpectNothingBefore(const char* marker = "/marker") {
    fake->SetValue(marker, 1);
    // The marker is itself a recorded request, so every call adds one to Count.
    Send(Message{marker, "", {}});
    EXPECT_EQ(Next().Address, marker);
  }

  std::unique_ptr<FakeConsole> fake;
  base::UdpSocket sock;
};

TEST_F(FakeConsoleTest, AnswersFromItsScript) {
  fake->SetValue("/ch/1/fdr", "-6.0", -6.0f, 24);
  fake->SetNode("/ch", {"1", "2"});
  fake->SetDump("/ch/1", "name='Vox 1',mute=0");
  fake->SetIdentity("WING,127.0.0.1,Fake WING,wing-rack,S123,3.1-0");
  fake->SetError(Kind::kDump, "/", "BUFFER OVERFLOW");
  fake->SetError(Kind::kRead, "/nope", "NODE NOT FOUND");

  struct Case {
    Message request;
    Message want;
  };
  const Case cases[] = {
      {{"/ch/1/fdr", "", {}}, {"/ch/1/fdr", "sfi", {std::string("-6.0"), -6.0f, int32_t{24}}}},
      {{"/ch", "", {}}, {"/ch", "ss", {std::string("1"), std::string("2")}}},
      {{"/ch/1", "s", {std::string("*")}}, {"/ch/1", "s", {std::string("name='Vox 1',mute=0")}}},
      {{"/?", "", {}}, {"/*", "s", {std::string("WING,127.0.0.1,Fake WING,wing-rack,S123,3.1-0")}}},
      {{"/", "s", {std::string("*")}}, {"/*", "s", {std::string("BUFFER OVERFLOW")}}},
      {{"/nope", "", {}}, {"/*", "s", {std::string("NODE NOT FOUND")}}},
      // Node writes are acknowledged at path + "*" without a script.
      {{"/ch/1", "s", {std::string("mute=1")}}, {"/ch/1*", "s", {std::string("OK")}}},
  };
  for (const auto& c : cases) {
    // Each answer is awaited before the next request leaves, so a wrong or missing one is reported
    // against its own request.
    Send(c.request);
    EXPECT_EQ(Next(), c.want) << c.request.String();
  }
  ASSERT_TRUE(fake->WaitReceived(std::size(cases)));
  auto got = fake->Messages();
  // Fatal, because the loop below indexes cases by the size of got.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].request);
  EXPECT_EQ(fake->ReceivedAll()[0].from, sock.LocalEndpoint());
}

TEST_F(FakeConsoleTest, UnscriptedAndOtherRequestsGoUnanswered) {
  // An unscripted read, parameter set and dump: the three kinds without a default answer. With the
  // marker that makes the 4 messages counted below.
  Send(Message{"/unknown", "", {}});
  Send(Message{"/ch/1/fdr", "f", {0.5f}});
  Send(Message{"/ch/9", "s", {std::string("*")}});
  ExpectNothingBefore();
  EXPECT_EQ(fake->Count(), 4u);
}

TEST_F(FakeConsoleTest, WriteReplies) {
  fake->SetWriteReply("/ch/2", "NOT OK");
  // An empty text gives an answer with no argument at all, not one holding an empty string.
  fake->SetWriteReply("/ch/3", "");
  Send(Message{"/ch/2", "s", {std::string("mute=1")}});
  EXPECT_EQ(Next(), (Message{"/ch/2*", "s", {std::string("NOT OK")}}));
  Send(Message{"/ch/3", "s", {std::string("mute=1")}});
  EXPECT_EQ(Next(), (Message{"/ch/3*", "", {}}));
  // Turns off only the default "OK"; /ch/1 has no write script, so nothing is left to answer it.
  fake->AckWrites(false);
  Send(Message{"/ch/1", "s", {std::string("mute=1")}});
  ExpectNothingBefore();
}

TEST_F(FakeConsoleTest, SilenceFirstRequestsThenAnswer) {
  fake->SetValue("/ch/1/mute", 1);
  // Requests one and two use up the silence, and the third gets the scripted 1.
  fake->Silence(Kind::kRead, "/ch/1/mute", 2);
  for (int i = 0; i < 2; ++i) Send(Message{"/ch/1/mute", "", {}});
  ExpectNothingBefore();
  Send(Message{"/ch/1/mute", "", {}});
  EXPECT_EQ(Next(), (Message{"/ch/1/mute", "i", {int32_t{1}}}));

  // Silence is per kind: a silent dump leaves the listing answered.
  fake->SetNode("/ch", {"1"});
  fake->SetDump("/ch", "x=1");
  // Without a count the silence is kAlways, so the dump sent again further down is dropped as
  // well.
  fake->Silence(Kind::kDump, "/ch");
  Send(Message{"/ch", "s", {std::string("*")}});
  Send(Message{"/ch", "", {}});
  // The dump request went first, so an answer to it would have arrived here ahead of the listing.
  EXPECT_EQ(Next(), (Message{"/ch", "s", {std::string("1")}}));
  Send(Message{"/ch", "s", {std::string("*")}});
  ExpectNothingBefore();
}

TEST_F(FakeConsoleTest, ScriptedSequencesRawDatagramsAndEvents) {
  fake->On(Kind::kRead, "/ch/1/fdr",
           {Packet::Raw("garbage"), Message{"/ch/2/fdr", "f", {0.1f}}, Message{"/ch/1/fdr", "f", {0.5f}}});
  Send(Message{"/ch/1/fdr", "", {}});
  std::array<std::byte, 64> buf;
  // Read without Next, which would fail the test on a datagram that does not decode.
  auto n = sock.Recv(buf, std::stop_token(), 10s);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(buf.data()), *n), "garbage");
  EXPECT_EQ(Next().Address, "/ch/2/fdr");
  EXPECT_EQ(Next().Address, "/ch/1/fdr");

  fake->Forget(Kind::kRead, "/ch/1/fdr");
  Send(Message{"/ch/1/fdr", "", {}});
  ExpectNothingBefore();

  // Unsolicited change events go to the last peer.
  ASSERT_FALSE(fake->Send(fake->LastPeer(), Message{"/ch/1/mute", "i", {int32_t{1}}}));
  EXPECT_EQ(Next(), (Message{"/ch/1/mute", "i", {int32_t{1}}}));

  // Datagrams that do not decode are counted, not recorded.
  size_t before = fake->Count();
  // Seven letters and nine zero bytes: a bundle head with no elements. The length is given because
  // a string_view made from the bare literal would end at the first zero.
  ASSERT_FALSE(sock.Send(std::string_view("#bundle\0\0\0\0\0\0\0\0\0", 16)));
  // Once the marker is answered, the datagram sent before it has been handled, so both counters
  // can be read without waiting. Only the marker adds to Count.
  ExpectNothingBefore("/marker2");
  EXPECT_EQ(fake->Garbage(), 1u);
  EXPECT_EQ(fake->Count(), before + 1);

  fake->ClearReceived();
  EXPECT_EQ(fake->Count(), 0u);
  EXPECT_FALSE(fake->WaitReceived(1, 1ms));
}

TEST(FakeConsole, OtherLoopbackAddressAndPromptStop) {
  auto f = FakeConsole::Start("127.0.0.2:0");
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  auto& fake = **f;
  EXPECT_EQ(fake.Endpoint().Address(), "127.0.0.2");
  EXPECT_NE(fake.Endpoint().Port(), 0);
  EXPECT_EQ(fake.Addr(), "127.0.0.2:" + std::to_string(fake.Endpoint().Port()));
  EXPECT_FALSE(fake.LastPeer().IsValid());
  // True is the error here: there is no valid peer to send to yet.
  EXPECT_TRUE(fake.Send(fake.LastPeer(), Message{"/x", "", {}}));

  auto start = std::chrono::steady_clock::now();
  fake.Stop();
  // The second call checks that stopping twice is harmless; the destructor comes on top of both.
  fake.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  EXPECT_FALSE(FakeConsole::Start("not an address").has_value());
}

}  // namespace
}  // namespace tovanel::testkit
