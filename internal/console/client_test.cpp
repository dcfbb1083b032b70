#include "internal/console/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/net.h"
#include "internal/console/turn.h"
#include "internal/testkit/fake_console.h"

namespace tovanel::console {
namespace {

using namespace std::chrono_literals;
using Kind = testkit::FakeConsole::Kind;
using testkit::Packet;

osc::Message M(std::string address, std::vector<osc::Value> args, std::string tags) {
  return osc::Message{std::move(address), std::move(tags), std::move(args)};
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = testkit::FakeConsole::Start();
    ASSERT_TRUE(f) << f.error().Message();
    fake_ = std::move(*f);
    client_.Addr = fake_->Addr();
    client_.Timeout = 100ms;
  }

  std::unique_ptr<testkit::FakeConsole> fake_;
  Client client_;
  Context ctx_;
};

TEST_F(ClientTest, GetReadsTheAnswerForms) {
  fake_->SetValue("/ch/1/mute", std::string(" 12"), 0.5f, 12);
  fake_->SetValue("/ch/1/on", std::string("ON"), 1.0f, 1);
  fake_->SetValue("/ch/1/fdr", std::string("-oo"), 0.0f, -144.0f);
  fake_->SetValue("/ch/1/name", std::string("Vox"));
  fake_->SetValue("/ch/1/gain", 3.5f);
  fake_->SetNode("/ch/1/eq", {});
  fake_->SetError(Kind::kRead, "/ch/1/hpf", "BUFFER OVERFLOW");

  struct Case {
    std::string path;
    Value want;
  };
  const Case cases[] = {
      {"/ch/1/mute", {int32_t{12}, " 12"}},        {"/ch/1/on", {int32_t{1}, "ON"}}, {"/ch/1/fdr", {-144.0f, "-oo"}},
      {"/ch/1/name", {std::string("Vox"), "Vox"}}, {"/ch/1/gain", {3.5f, ""}},
  };
  for (const auto& c : cases) {
    auto v = client_.Get(ctx_, c.path);
    ASSERT_TRUE(v) << c.path << ": " << v.error().Message();
    EXPECT_EQ(*v, c.want) << c.path;
  }
  EXPECT_EQ(client_.Get(ctx_, "/ch/1/eq").error().Message(), "console: /ch/1/eq answered with no value (a node?)");
  auto err = client_.Get(ctx_, "/ch/1/hpf").error();
  EXPECT_EQ(err.Message(), "console: /ch/1/hpf: BUFFER OVERFLOW");
  EXPECT_FALSE(Unreachable(err));
}

TEST_F(ClientTest, StrayAndGarbledDatagramsAreDropped) {
  fake_->On(Kind::kRead, "/ch/1/fdr",
            {Packet(M("/ch/2/fdr", {0.5f}, "f")), Packet::Raw("garbage"), Packet(M("/ch/1/fdr", {0.25f}, "f"))});
  auto v = client_.Get(ctx_, "/ch/1/fdr");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->Raw, osc::Value(0.25f));
}

TEST_F(ClientTest, SilentConsoleIsNoReplyAfterTwoSendsAndANewSocket) {
  fake_->Silence(Kind::kRead, "/ch/1/fdr");
  auto v = client_.Get(ctx_, "/ch/1/fdr");
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), ErrNoReply));
  EXPECT_TRUE(Unreachable(v.error()));
  ASSERT_TRUE(fake_->WaitReceived(2));
  fake_->Silence(Kind::kRead, "/ch/1/fdr", 0);
  fake_->SetValue("/ch/1/fdr", 0.5f);
  ASSERT_TRUE(client_.Get(ctx_, "/ch/1/fdr"));
  auto got = fake_->ReceivedAll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].from, got[1].from);
  EXPECT_NE(got[1].from, got[2].from);
}

// A path the console never answers keeps the others waiting for one
// attempt, not for both: a read asked meanwhile goes out before the retry.
TEST_F(ClientTest, ARetryQueuesBehindWhoAskedMeanwhile) {
  client_.Timeout = 2s;
  fake_->Silence(Kind::kRead, "/ch/1/nothing");
  fake_->SetValue("/ch/1/fdr", 0.5f);
  std::jthread wrong([&] { EXPECT_FALSE(client_.Get(ctx_, "/ch/1/nothing")); });
  ASSERT_TRUE(fake_->WaitReceived(1));
  auto v = client_.Get(ctx_, "/ch/1/fdr");
  ASSERT_TRUE(v) << v.error().Message();
  wrong.join();
  std::vector<std::string> order;
  for (const auto& r : fake_->ReceivedAll()) order.push_back(r.msg.Address);
  EXPECT_EQ(order, (std::vector<std::string>{"/ch/1/nothing", "/ch/1/fdr", "/ch/1/nothing"}));
}

// A request answered only when sent again may be answered twice: the late
// answer to its first send must not answer the next request.
TEST_F(ClientTest, ALateAnswerToARequestSentAgainAnswersNothingElse) {
  client_.Timeout = 100ms;
  fake_->Silence(Kind::kDump, "/ch", 1);
  fake_->SetError(Kind::kDump, "/ch", "BUFFER OVERFLOW");
  fake_->SetNode("/ch", {"1", "2"});
  auto dump = client_.Request(ctx_, "/ch", wing::BulkRequest("/ch"));
  ASSERT_TRUE(dump) << dump.error().Message();
  EXPECT_EQ(wing::ErrorReply(*dump), "BUFFER OVERFLOW");
  ASSERT_FALSE(fake_->Send(fake_->LastPeer(), Packet(M("/*", {std::string("BUFFER OVERFLOW")}, "s"))));
  auto names = client_.Request(ctx_, "/ch", osc::Message{"/ch", "", {}});
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_FALSE(wing::ErrorReply(*names)) << "the dump's late answer was taken for the listing";
  EXPECT_EQ(names->Args.size(), 2u);
}

// A caller's deadline shorter than the client's own time ends the read
// where it waits: a frozen console gets the one request, not a second sent
// once nobody waits for its answer, and the socket is kept, so a late
// answer is still taken.
TEST_F(ClientTest, ContextDeadlineEndsTheWaitAndKeepsTheSocket) {
  client_.Timeout = 5s;
  fake_->Silence(Kind::kRead, "/ch/1/fdr");
  auto v = client_.Get(ctx_.WithTimeout(100ms), "/ch/1/fdr");
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), ErrDeadlineExceeded));
  EXPECT_FALSE(Unreachable(v.error()));
  // The console takes one socket's requests in their order: once the next
  // read is answered, it has had all that went before.
  fake_->SetValue("/ch/2/fdr", 0.5f);
  ASSERT_TRUE(client_.Get(ctx_, "/ch/2/fdr"));
  std::vector<std::string> order;
  for (const auto& r : fake_->ReceivedAll()) order.push_back(r.msg.Address);
  EXPECT_EQ(order, (std::vector<std::string>{"/ch/1/fdr", "/ch/2/fdr"}));

  // A late answer to that read is taken by the next read of the path.
  ASSERT_FALSE(fake_->Send(fake_->LastPeer(), Packet(M("/ch/1/fdr", {-3.0f}, "f"))));
  auto late = client_.Get(ctx_, "/ch/1/fdr");
  ASSERT_TRUE(late) << late.error().Message();
  EXPECT_EQ(late->Raw, osc::Value(-3.0f));
}

TEST_F(ClientTest, StopEndsTheWait) {
  client_.Timeout = 30s;
  fake_->Silence(Kind::kRead, "/ch/1/fdr");
  std::stop_source stop;
  std::jthread t([&] {
    ASSERT_TRUE(fake_->WaitReceived(1));
    stop.request_stop();
  });
  auto v = client_.Get(Context(stop.get_token()), "/ch/1/fdr");
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), base::ErrStopped));
}

// A caller queued behind a read the console hasn't answered yet waits no
// longer than its own context: a deadline or a stop ends its wait with the
// context's error and nothing sent, while the read ahead still holds the
// turn; that read then takes its answer at its first send.
TEST_F(ClientTest, AContextEndsAWaitBehindAnotherExchange) {
  client_.Timeout = 10s;
  fake_->Silence(Kind::kRead, "/ch/1/fdr");
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string name;
    Context ctx;
    base::Error want;
  };
  const Case cases[] = {
      {"a deadline", ctx_.WithTimeout(50ms), ErrDeadlineExceeded},
      {"a stop", Context(stopped.get_token()), base::ErrStopped},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::jthread ahead([&] {
      auto v = client_.Get(ctx_, "/ch/1/fdr");
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_EQ(v->Raw, osc::Value(-6.0f));
    });
    ASSERT_TRUE(fake_->WaitReceived(++sent));
    auto v = client_.Get(c.ctx, "/ch/2/fdr");
    ASSERT_FALSE(v);
    EXPECT_TRUE(base::Is(v.error(), c.want)) << v.error().Message();
    ASSERT_FALSE(fake_->Send(fake_->LastPeer(), Packet(M("/ch/1/fdr", {-6.0f}, "f"))));
    ahead.join();
  }
  std::vector<std::string> order;
  for (const auto& r : fake_->ReceivedAll()) order.push_back(r.msg.Address);
  EXPECT_EQ(order, (std::vector<std::string>{"/ch/1/fdr", "/ch/1/fdr"}));
}

// Asks for a turn the test itself holds, as another caller would, and lets
// go of one it was given after all. The analysis takes a second ask from
// the holding thread for a lock taken twice.
bool TakeBehind(detail::TurnLock& turn, const Context& ctx, base::Error& why) NO_THREAD_SAFETY_ANALYSIS {
  const bool took = turn.TryTake(ctx, why);
  if (took) turn.unlock();
  return took;
}

// The turn on the socket when whoever holds it keeps it past the time it
// said (a send that never returns): whoever waits behind gives up with
// ErrHeldPast, as with its own context's end, never with the turn, and a
// place given up is passed over, so the next caller gets the turn as soon
// as the holder lets go.
TEST(TurnLock, AWaitEndsBehindATurnHeldPastItsTime) {
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string name;
    base::Duration holds;  // what the holder said its turn takes
    Context ctx;
    base::Error want;
  };
  const Case cases[] = {
      {"held past its time", 20ms, Context(), detail::TurnLock::ErrHeldPast},
      {"a deadline", 1h, Context().WithTimeout(20ms), ErrDeadlineExceeded},
      {"a stop before", 1h, Context(stopped.get_token()), base::ErrStopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::TurnLock turn;
    base::Error why;
    if (!turn.TryTake(Context(), why)) {
      ADD_FAILURE() << "a free turn wasn't given: " << why.Message();
      continue;
    }
    turn.Lasts(c.holds);
    base::Error behind;
    EXPECT_FALSE(TakeBehind(turn, c.ctx, behind));
    EXPECT_TRUE(base::Is(behind, c.want)) << behind.Message();
    turn.unlock();
    base::Error next;
    if (!turn.TryTake(Context().WithTimeout(10s), next)) {
      ADD_FAILURE() << "the place given up was not passed over: " << next.Message();
      continue;
    }
    turn.unlock();
  }
}

// A stop that comes while the caller waits ends the wait.
TEST(TurnLock, AStopWakesAWait) {
  detail::TurnLock turn;
  base::Error why;
  if (!turn.TryTake(Context(), why)) {
    FAIL() << "a free turn wasn't given: " << why.Message();
  }
  turn.Lasts(1h);
  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  base::Error behind;
  EXPECT_FALSE(TakeBehind(turn, Context(stop.get_token()), behind));
  EXPECT_TRUE(base::Is(behind, base::ErrStopped)) << behind.Message();
  turn.unlock();
}

TEST_F(ClientTest, SetConvertsAndSends) {
  struct Case {
    std::string path;
    osc::Value value;
    Value current;
    osc::Message want;
  };
  const Case cases[] = {
      {"/ch/1/fdr", std::string("-OO"), {0.0f, ""}, M("/ch/1/fdr", {-144.0f}, "f")},
      {"/ch/1/fdr", std::string("-\u221e"), {0.0f, ""}, M("/ch/1/fdr", {-144.0f}, "f")},
      {"/fx/1/ratio", std::string("4:1"), {0.0f, ""}, M("/fx/1/ratio", {4.0f}, "f")},
      {"/ch/1/eq/1f", std::string("2k5"), {0.0f, ""}, M("/ch/1/eq/1f", {2500.0f}, "f")},
      {"/ch/1/mute", 2.9, {int32_t{0}, ""}, M("/ch/1/mute", {int32_t{2}}, "i")},
      {"/ch/1/mute", -2.9, {int32_t{0}, ""}, M("/ch/1/mute", {int32_t{-2}}, "i")},
      {"/ch/1/name", 0.5, {std::string("x"), "x"}, M("/ch/1/name", {std::string("0.5")}, "s")},
  };
  for (const auto& c : cases) {
    fake_->ClearReceived();
    auto sent = client_.Set(c.path, c.value, c.current);
    ASSERT_TRUE(sent) << sent.error().Message();
    EXPECT_EQ(*sent, c.want);
    ASSERT_TRUE(fake_->WaitReceived(1));
    EXPECT_EQ(fake_->Messages()[0], c.want);
  }
}

TEST_F(ClientTest, SetRefusesWithThePath) {
  struct Case {
    osc::Value value;
    Value current;
    std::string want;
  };
  const Case cases[] = {
      {true, {int32_t{0}, ""}, "/p: value true isn't a number"},
      {0.5, {true, ""}, "/p: can't set a parameter whose value is bool"},
      {std::string("\u2212\u221e"),
       {0.0f, ""},
       "/p: the console takes a number there, and the value was \"\u2212\u221e\""},
      {std::string("nan"),
       {0.0f, ""},
       "/p: \"nan\" isn't a value the console can take: type a number such as 0.75 or -6, or -oo for off"},
      {std::string("3e9"),
       {int32_t{0}, ""},
       "/p: \"3e9\" is out of range for this setting: type a whole number from -2147483648 to 2147483647"},
  };
  for (const auto& c : cases) {
    auto sent = client_.Set("/p", c.value, c.current);
    ASSERT_FALSE(sent) << c.want;
    EXPECT_EQ(sent.error().Message(), c.want);
  }
  auto sent = client_.Set("/p", std::string("1:4"), Value{0.0f, ""});
  ASSERT_FALSE(sent);
  EXPECT_TRUE(base::Is(sent.error(), base::ErrSyntax));
  EXPECT_EQ(fake_->Count(), 0u);
}

TEST_F(ClientTest, ReadOnlyClientReadsButNeverWrites) {
  client_.ReadOnly = true;
  fake_->SetValue("/ch/1/fdr", 0.5f);
  fake_->SetDump("/ch/1", "fdr=0.5");
  EXPECT_TRUE(client_.Get(ctx_, "/ch/1/fdr"));
  EXPECT_TRUE(client_.Request(ctx_, "/ch/1", M("/ch/1", {std::string("*")}, "s")));
  const size_t before = fake_->Count();
  auto sent = client_.Set("/ch/1/fdr", 0.0, Value{0.5f, ""});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Message(), "/ch/1/fdr: console: read-only: this is the live console, and a show is open");
  EXPECT_TRUE(base::Is(sent.error(), ErrReadOnly));
  for (const auto& m : {M("/ch/1", {std::string("fdr=0")}, "s"), M("/ch/1/fdr", {0.0f}, "f"),
                        M("/ch/1", {std::string("*"), std::string("*")}, "ss")}) {
    auto r = client_.Request(ctx_, m.Address, m);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrReadOnly)) << m.String();
  }
  EXPECT_EQ(fake_->Count(), before);
}

// A change's writes go out together, in order, more of them than one system
// call takes; the first that can't be converted stops the list there, after
// the ones before it went out, as one Set after the other would.
TEST_F(ClientTest, SetManySendsInOrderAndStopsAtTheFirstItCantSend) {
  const Value fader{0.0f, ""}, mute{int32_t{0}, ""};
  std::vector<std::string> paths;
  for (int i = 1; i <= 70; ++i) paths.push_back("/ch/" + std::to_string(i) + "/fdr");
  std::vector<Client::Write> all;
  for (const auto& p : paths) all.push_back({.Path = p, .To = std::string("-6"), .Current = &fader});
  auto sent = client_.SetMany(all);
  ASSERT_TRUE(sent) << sent.error().Message();
  ASSERT_EQ(sent->size(), paths.size());
  ASSERT_TRUE(fake_->WaitReceived(paths.size()));
  const auto got = fake_->Messages();
  ASSERT_EQ(got.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(got[i], M(paths[i], {-6.0f}, "f"));
    EXPECT_EQ((*sent)[i], got[i]);
  }

  fake_->ClearReceived();
  const std::vector<Client::Write> stops = {
      {.Path = "/ch/1/fdr", .To = -10.0, .Current = &fader},
      {.Path = "/ch/1/mute", .To = 1.0, .Current = &mute},
      {.Path = "/ch/2/mute", .To = true, .Current = &mute},
      {.Path = "/ch/3/fdr", .To = -20.0, .Current = &fader},
  };
  auto stopped = client_.SetMany(stops);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "/ch/2/mute: value true isn't a number");
  const auto* partly = base::As<PartSentError>(stopped.error());
  ASSERT_NE(partly, nullptr);
  const std::vector<osc::Message>& part = partly->Sent;
  ASSERT_EQ(part.size(), 2u);
  // A write after them marks the end of what the list sent.
  ASSERT_TRUE(client_.Set("/end", 1.0, fader));
  ASSERT_TRUE(fake_->WaitReceived(3));
  const std::vector<osc::Message> want = {M("/ch/1/fdr", {-10.0f}, "f"), M("/ch/1/mute", {int32_t{1}}, "i"),
                                          M("/end", {1.0f}, "f")};
  EXPECT_EQ(fake_->Messages(), want);
  EXPECT_EQ(part[0], want[0]);
  EXPECT_EQ(part[1], want[1]);
}

// The list's packets share one buffer on their way out: each datagram the
// console gets is the bytes of its message alone, cut at its own end, with
// texts of every padding, values at their limits and paths of every length.
TEST(Client, SetManySendsEachWriteAsItsOwnDatagram) {
  auto desk = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(desk) << desk.error().Message();
  Client c;
  c.Addr = desk->LocalEndpoint().String();
  const Value fader{0.0f, ""}, on{int32_t{0}, ""}, name{std::string("Old"), ""};
  struct Case {
    std::string path;
    osc::Value to;
    const Value* current;
    bool converted;
    osc::Message want;
  };
  const std::string long_name(64, 'n');
  const std::vector<Case> cases = {
      {"/ch/1/fdr", std::string("-6"), &fader, false, M("/ch/1/fdr", {-6.0f}, "f")},
      {"/ch/40/name", std::string(), &name, false, M("/ch/40/name", {std::string()}, "s")},
      {"/ch/4/name", std::string("Vox"), &name, false, M("/ch/4/name", {std::string("Vox")}, "s")},
      {"/ch/5/name", std::string("Horn"), &name, false, M("/ch/5/name", {std::string("Horn")}, "s")},
      {"/bus/16/name", long_name, &name, false, M("/bus/16/name", {long_name}, "s")},
      {"/ch/2/mute", 1.0, &on, false, M("/ch/2/mute", {int32_t{1}}, "i")},
      {"/x/i", std::numeric_limits<int32_t>::min(), &on, true,
       M("/x/i", {std::numeric_limits<int32_t>::min()}, "i")},
      {"/x/ii", std::numeric_limits<int32_t>::max(), &on, true,
       M("/x/ii", {std::numeric_limits<int32_t>::max()}, "i")},
      {"/x/fff", std::numeric_limits<float>::lowest(), &fader, true,
       M("/x/fff", {std::numeric_limits<float>::lowest()}, "f")},
      {"/ch/10/send/12/lvl", std::numeric_limits<float>::denorm_min(), &fader, true,
       M("/ch/10/send/12/lvl", {std::numeric_limits<float>::denorm_min()}, "f")},
      {"/main/1/fdr", std::string("-oo"), &fader, false, M("/main/1/fdr", {-144.0f}, "f")},
  };
  std::vector<Client::Write> writes;
  for (const auto& k : cases) {
    writes.push_back({.Path = k.path, .To = k.to, .Current = k.current, .Converted = k.converted});
  }
  auto sent = c.SetMany(writes);
  ASSERT_TRUE(sent) << sent.error().Message();
  ASSERT_EQ(sent->size(), cases.size());
  std::array<std::byte, 2048> buf{};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ((*sent)[i], cases[i].want);
    auto want = cases[i].want.Encode();
    ASSERT_TRUE(want) << want.error().Message();
    // A bound on a datagram lost, not a time the send must meet.
    auto n = desk->Recv(buf, std::stop_token(), std::chrono::seconds(10));
    ASSERT_TRUE(n) << n.error().Message();
    const auto* got = reinterpret_cast<const uint8_t*>(buf.data());
    EXPECT_EQ(std::vector<uint8_t>(got, got + *n), *want);
  }
}

// A list after a longer one, or after one stopped part way, sends and
// answers its own writes alone, as a first list does.
TEST(Client, SetManyAfterAnotherSendsOnlyItsOwn) {
  auto desk = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(desk) << desk.error().Message();
  Client c;
  c.Addr = desk->LocalEndpoint().String();
  const Value fader{0.0f, ""}, on{int32_t{0}, ""};
  auto faders = [&](int from, int to, const std::string& level) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int ch = from; ch <= to; ++ch) out.emplace_back("/ch/" + std::to_string(ch) + "/fdr", level);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> list;  // path, level
    bool stops;  // a mute given true after the list: refused, the list before it sent
  };
  const std::vector<Case> cases = {
      {"a long list", faders(1, 40, "-6"), false},
      {"a short one after it", faders(41, 43, "-12"), false},
      {"one stopped part way", faders(44, 50, "-3"), true},
      {"one after that", faders(51, 52, "-9"), false},
      {"one of a write", faders(53, 53, "-1"), false},
  };
  std::array<std::byte, 2048> buf{};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Client::Write> writes;
    for (const auto& [path, level] : k.list) writes.push_back({.Path = path, .To = level, .Current = &fader});
    if (k.stops) writes.push_back({.Path = "/ch/1/mute", .To = true, .Current = &on});
    auto sent = c.SetMany(writes);
    std::vector<osc::Message> got;
    if (k.stops) {
      ASSERT_FALSE(sent);
      const auto* part = base::As<PartSentError>(sent.error());
      ASSERT_NE(part, nullptr) << sent.error().Message();
      got = part->Sent;
    } else {
      ASSERT_TRUE(sent) << sent.error().Message();
      got = *sent;
    }
    ASSERT_EQ(got.size(), k.list.size());
    for (size_t i = 0; i < k.list.size(); ++i) {
      const osc::Message want = M(k.list[i].first, {std::stof(k.list[i].second)}, "f");
      EXPECT_EQ(got[i], want);
      auto bytes = want.Encode();
      ASSERT_TRUE(bytes);
      // A bound on a datagram lost, not a time the send must meet.
      auto n = desk->Recv(buf, std::stop_token(), std::chrono::seconds(10));
      ASSERT_TRUE(n) << n.error().Message();
      const auto* at = reinterpret_cast<const uint8_t*>(buf.data());
      EXPECT_EQ(std::vector<uint8_t>(at, at + *n), *bytes) << want.String();
    }
  }
}

// Lists sent at once from several threads through one client each answer
// their own writes, in their order.
TEST_F(ClientTest, SetManyAtOnceFromThreadsAnswersEachItsOwn) {
  const Value fader{0.0f, ""};
  constexpr int kThreads = 4, kRounds = 50, kWrites = 12;
  std::vector<std::string> failures[kThreads];
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<std::string> paths;
        for (int i = 0; i < kWrites; ++i) {
          paths.push_back("/ch/" + std::to_string(t * kWrites + i + 1) + "/fdr");
        }
        for (int r = 0; r < kRounds; ++r) {
          std::vector<Client::Write> writes;
          for (int i = 0; i < kWrites - r % 3; ++i) {
            writes.push_back({.Path = paths[i], .To = -1.0f * static_cast<float>(t + 1), .Current = &fader});
          }
          auto sent = client_.SetMany(writes);
          if (!sent) {
            failures[t].push_back(sent.error().Message());
            continue;
          }
          if (sent->size() != writes.size()) {
            failures[t].push_back("round " + std::to_string(r) + ": " + std::to_string(sent->size()) + " sent");
            continue;
          }
          for (size_t i = 0; i < writes.size(); ++i) {
            const osc::Message want = M(paths[i], {-1.0f * static_cast<float>(t + 1)}, "f");
            if ((*sent)[i] != want) failures[t].push_back((*sent)[i].String() + " for " + want.String());
          }
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t][0];
}

// Writes converted by their caller are refused as any other: the caller's
// type check isn't the console's say.
TEST_F(ClientTest, SetManyOnAReadOnlyClientSendsNothing) {
  client_.ReadOnly = true;
  const Value fader{0.0f, ""};
  for (bool converted : {false, true}) {
    const osc::Value to = converted ? osc::Value(0.0f) : osc::Value(0.0);
    const std::vector<Client::Write> writes = {
        {.Path = "/ch/1/fdr", .To = to, .Current = &fader, .Converted = converted},
        {.Path = "/ch/2/fdr", .To = to, .Current = &fader, .Converted = converted}};
    auto sent = client_.SetMany(writes);
    ASSERT_FALSE(sent);
    EXPECT_EQ(base::As<PartSentError>(sent.error()), nullptr) << "nothing went out";
    EXPECT_TRUE(base::Is(sent.error(), ErrReadOnly));
    EXPECT_EQ(sent.error().Message(), "/ch/1/fdr: console: read-only: this is the live console, and a show is open");
  }
  EXPECT_EQ(fake_->Count(), 0u);
}

// A console that went away: a socket the system then refuses is made anew
// for the rest of the list, as for one Set; one that can't be made at all
// stops the list before anything went.
TEST(Client, SetManyThroughARefusingOrAbsentConsole) {
  auto gone = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(gone);
  Client c;
  c.Addr = gone->LocalEndpoint().String();
  ASSERT_FALSE(gone->Close());
  const Value fader{0.0f, ""};
  ASSERT_TRUE(c.Set("/ch/1/fdr", 0.0, fader));  // the refusal comes back to the socket
  const std::vector<Client::Write> writes = {{.Path = "/ch/1/fdr", .To = -1.0, .Current = &fader},
                                             {.Path = "/ch/2/fdr", .To = -2.0, .Current = &fader},
                                             {.Path = "/ch/3/fdr", .To = -3.0, .Current = &fader}};
  auto sent = c.SetMany(writes);
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_EQ(sent->size(), writes.size());

  Client absent;
  absent.Addr = "[::1]:2223";  // no IPv4 address: the socket can't be made
  auto none = absent.SetMany(writes);
  ASSERT_FALSE(none);
  EXPECT_EQ(base::As<PartSentError>(none.error()), nullptr) << "nothing went out";
  EXPECT_NE(base::As<UnreachableError>(none.error()), nullptr);
}

TEST_F(ClientTest, Identity) {
  fake_->SetIdentity("WING,127.0.0.1,Fake WING,wing-rack,S123,3.1-0");
  auto id = client_.Identity(ctx_);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(*id, "Fake WING S123");
  fake_->SetError(Kind::kRead, "/?", "NODE NOT FOUND");
  EXPECT_EQ(client_.Identity(ctx_).error().Message(), "the console didn't say who it is: /* ,s \"NODE NOT FOUND\"");
}

TEST(Value, JSON) {
  struct Case {
    Value v;
    std::string want;
  };
  const Case cases[] = {
      {{0.1f, "0.1"}, R"({"raw":0.1,"display":"0.1"})"},
      {{int32_t{-3}, ""}, R"({"raw":-3})"},
      {{std::string("Vox <1>"), "Vox <1>"}, R"({"raw":"Vox \u003c1\u003e","display":"Vox \u003c1\u003e"})"},
      {{true, ""}, R"({"raw":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(*base::MarshalJSON(base::Json(c.v)), c.want);
}

TEST(Unreachable, TellsAnAbsentConsoleFromARefusal) {
  Client c;
  c.Addr = "[::1]:2223";  // no IPv4 address: the socket can't be made
  auto v = c.Get(Context(), "/ch/1/fdr");
  ASSERT_FALSE(v);
  EXPECT_NE(base::As<UnreachableError>(v.error()), nullptr);
  EXPECT_TRUE(Unreachable(v.error()));
  EXPECT_EQ(v.error().Message().rfind("console [::1]:2223: ", 0), 0u) << v.error().Message();
  EXPECT_TRUE(Unreachable(base::Wrap(ErrNoReply, "reading /ch")));
  EXPECT_FALSE(Unreachable(base::ErrStopped));
  EXPECT_FALSE(Unreachable(ErrDeadlineExceeded));
  EXPECT_FALSE(Unreachable(base::NewError("console: /ch/1: BUFFER OVERFLOW")));
  EXPECT_FALSE(Unreachable(base::Error()));
  // The socket layer's own failures count; a file's never do.
  auto taken = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(taken);
  auto clash = base::UdpSocket::Listen(taken->LocalEndpoint());
  ASSERT_FALSE(clash);
  EXPECT_TRUE(Unreachable(base::Wrap(clash.error(), "reading /ch")));
  EXPECT_TRUE(Unreachable(base::Wrap(base::ErrConnRefused, "udp recv")));
  EXPECT_FALSE(Unreachable(base::ErrnoError("open /data/backups/x.json", EACCES)));
  EXPECT_FALSE(Unreachable(base::Wrap(base::ErrnoError("write log", ENOSPC), "saving")));
}

TEST(Client, CloseReportsTheCloseError) {
  auto fake = testkit::FakeConsole::Start();
  ASSERT_TRUE(fake) << fake.error().Message();
  (*fake)->SetValue("/ch/1/fdr", std::string("-3.0"), -3.0f, 0.6f);
  Client c;
  c.Addr = (*fake)->Addr();
  EXPECT_FALSE(c.Close());  // no socket yet
  ASSERT_TRUE(c.Get(Context(), "/ch/1/fdr"));
  // Find the client's socket by the port the console saw, and close it
  // behind the client's back.
  const uint16_t port = (*fake)->LastPeer().Port();
  int fd = -1;
  for (int i = 3; i < 4096 && fd < 0; ++i) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(i, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port) {
      fd = i;
    }
  }
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_EQ(c.Close().Message(), "close: bad file descriptor");
  // Still usable: the next request makes a new socket.
  auto v = c.Get(Context(), "/ch/1/fdr");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_FALSE(c.Close());
}

}  // namespace
}  // namespace tovanel::console
