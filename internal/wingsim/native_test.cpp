// The native protocol's framing, meter requests and control tokens.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/meters/wire.h"
#include "internal/wingsim/nativeaccess_test.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A simulator on a tiny tree with a fake clock.
struct Fixture {
  base::FakeClock clock;
  std::shared_ptr<Sim> sim;
  base::LogBuffer logs;
  Fixture() {
    Snapshot s;
    s.Nodes["/"] = {"x"};
    s.Nodes["/x"] = {"v"};
    s.Leaves["/x/v"] = Reply{"s", {std::string("hi")}};
    sim = New(std::move(s));
    sim->clock = &clock;
    sim->Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
  }
};

std::vector<uint8_t> meterPayload(std::vector<uint8_t> p) { return bytesOf({0xDF, 0xD3}) + p; }

// ---------------------------------------------------------------- framing and meter requests

TEST(NativeFraming, MeterRequests) {
  struct Case {
    std::string name;
    std::vector<uint8_t> stream;
    // id -> (port, items)
    std::map<uint32_t, std::pair<uint16_t, std::vector<meterItem>>> want;
  };
  auto items = [](std::initializer_list<std::pair<int, int>> l) {
    std::vector<meterItem> v;
    for (auto [s, i] : l) v.push_back(meterItem{static_cast<uint8_t>(s), static_cast<uint8_t>(i)});
    return v;
  };
  const std::vector<Case> cases = {
      {"no channel selected: ignored", bytesOf({0xD3, 0x10, 0x00, 0xD4, 0, 0, 0, 1, 0xDC, 0xA0, 0x00, 0xDE}), {}},
      {"another channel: ignored", bytesOf({0xDF, 0xD2, 0xD3, 0x10, 0x00, 0xDC, 0xA0, 0x00, 0xDE}), {}},
      {"a list before any port: nothing", meterPayload(bytesOf({0xDC, 0xA0, 0x00, 0xDE})), {}},
      {"port 0: nothing", meterPayload(bytesOf({0xD3, 0x00, 0x00, 0xDC, 0xA0, 0x00, 0xDE})), {}},
      {"two identical items", meterPayload(bytesOf({0xD3, 0x10, 0x00, 0xDC, 0xA0, 0x00, 0x00, 0xDE})),
       {{0, {0x1000, items({{0xA0, 0}, {0xA0, 0}})}}}},
      {"an index before any section: no items",
       meterPayload(bytesOf({0xD3, 0x10, 0x00, 0xD4, 0, 0, 0, 7, 0xDC, 0x05, 0xDE})), {{7, {0x1000, {}}}}},
      {"a one-item section adds its item at once", meterPayload(bytesOf({0xD3, 0, 9, 0xDC, 0xA9, 0xDE})),
       {{0, {9, items({{0xA9, 0}})}}}},
      {"and an index adds another", meterPayload(bytesOf({0xD3, 0, 9, 0xDC, 0xA9, 0x03, 0xDE})),
       {{0, {9, items({{0xA9, 0}, {0xA9, 3}})}}}},
      {"sections outside the table are recorded", meterPayload(bytesOf({0xD3, 0, 9, 0xDC, 0xA7, 0x01, 0xDE})),
       {{0, {9, items({{0xA7, 1}})}}}},
      {"bytes outside the grammar are ignored",
       meterPayload(bytesOf({0xD3, 0, 9, 0xDC, 0xA0, 0x80, 0x01, 0xB0, 0xDD, 0xFF, 0x02, 0xDE})),
       {{0, {9, items({{0xA0, 1}, {0xA0, 2}})}}}},
      {"an escaped 0xDF inside the port", meterPayload(bytesOf({0xD3, 0xDF, 0xDE, 0x00, 0xDC, 0xDE})),
       {{0, {0xDF00, {}}}}},
      {"an escaped 0xDF inside the id",
       meterPayload(bytesOf({0xD3, 0, 9, 0xD4, 0xDF, 0xDE, 0, 0, 0xDF, 0xDE, 0xDC, 0xDE})), {{0xDF0000DF, {9, {}}}}},
      {"a second list under the same id replaces the first",
       meterPayload(bytesOf({0xD3, 0, 9, 0xDC, 0xA0, 1, 0xDE, 0xD3, 0, 10, 0xDC, 0xA3, 2, 0xDE})),
       {{0, {10, items({{0xA3, 2}})}}}},
      {"a new id adds a report; port and id are kept between lists",
       meterPayload(bytesOf({0xD3, 0, 9, 0xD4, 0, 0, 0, 1, 0xDC, 0xA0, 1, 0xDE, 0xD4, 0, 0, 0, 2, 0xDC, 0xDE, 0xDC,
                             0xA1, 3, 0xDE})),
       {{1, {9, items({{0xA0, 1}})}}, {2, {9, items({{0xA1, 3}})}}}},
      {"a channel selection inside a list does not end it",
       meterPayload(bytesOf({0xD3, 0, 9, 0xDC, 0xA0, 1, 0xDF, 0xD5, 2, 0xDE})), {{0, {9, items({{0xA0, 1}, {0xA0, 2}})}}}},
      {"cut inside a list: nothing", meterPayload(bytesOf({0xD3, 0, 9, 0xDC, 0xA0, 1})), {}},
      {"cut inside a port: nothing", meterPayload(bytesOf({0xD3, 0})), {}},
      {"the engine's own request", meters::Request(0x1234, 0x01020304),
       {{0x01020304, {0x1234, [] {
                        std::vector<meterItem> v;
                        for (int i = 0; i < 40; ++i) v.push_back({0xA0, static_cast<uint8_t>(i)});
                        for (int i = 0; i < 8; ++i) v.push_back({0xA1, static_cast<uint8_t>(i)});
                        for (int i = 0; i < 4; ++i) v.push_back({0xA3, static_cast<uint8_t>(i)});
                        return v;
                      }()}}}},
  };
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", read in pieces of " + std::to_string(chunk));
      Fixture f;
      nativeConn conn;
      NativeAccess::read(*f.sim, conn, c.stream, chunk);
      std::map<uint32_t, std::pair<uint16_t, std::vector<meterItem>>> got;
      for (const auto& [id, r] : conn.reports) {
        got[id] = {r.port, r.items};
        EXPECT_EQ(r.until, f.clock.Mono() + 5s);
      }
      EXPECT_EQ(got, c.want);
      EXPECT_TRUE(takeOutput(conn).empty()) << "nothing is answered on the TCP side";
    }
  }
}

TEST(NativeFraming, RequestLogsAndRenewals) {
  Fixture f;
  nativeConn conn;
  NativeAccess::read(*f.sim, conn, meterPayload(bytesOf({0xD3, 0, 9, 0xD4, 0, 0, 0, 7, 0xDC, 0x05, 0xDE})));
  EXPECT_THAT(f.logs.Text(), HasSubstr("wingsim: meters requested\" id=7 port=9 meters=0"));

  // A renewal of a recorded id pushes its lapse; an unknown id records nothing.
  f.clock.Advance(3s);
  NativeAccess::read(*f.sim, conn, meterPayload(bytesOf({0xD4, 0, 0, 0, 7, 0xD4, 0, 0, 0, 8})));
  ASSERT_EQ(conn.reports.size(), 1u);
  EXPECT_EQ(conn.reports.at(7).until, f.clock.Mono() + 5s);
  NativeAccess::read(*f.sim, conn, meters::Renewal(7));
  EXPECT_EQ(conn.reports.size(), 1u) << "the engine's renewal names the same report";
}

TEST(NativeFraming, EveryByteIsSeen) {
  Fixture f;
  nativeConn conn;
  conn.lastSeen = 0;
  f.clock.Advance(1s);
  NativeAccess::read(*f.sim, conn, bytesOf({0x01, 0x02}));
  EXPECT_EQ(conn.lastSeen.load(), std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      f.clock.Mono().time_since_epoch()).count())
      << "bytes before any selection still count";
}

TEST(NativeFraming, EscapesOnTheControlChannel) {
  struct Case {
    std::string name;
    std::vector<uint8_t> text;  // what follows 0xDF 0xD1
    std::string want;           // the child name the session looked for
  };
  // 0xC1 selects a child by a two-byte name: the stream decides the bytes.
  const std::vector<Case> cases = {
      {"0xDF 0xDE is one 0xDF", bytesOf({0xC1, 0xDF, 0xDE, 'a'}), std::string("\xDF" "a")},
      {"0xDF 0xDF 0xDE is two", bytesOf({0xC1, 0xDF, 0xDF, 0xDE}), std::string("\xDF\xDF")},
      {"0xDF before another byte is 0xDF and that byte", bytesOf({0xC1, 0xDF, 'b'}), std::string("\xDF" "b")},
      {"a selection inside a token is no data", bytesOf({0xC1, 'a', 0xDF, 0xD3, 'b'}), "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s;
    s.Nodes["/"] = {c.want};
    s.Leaves["/" + c.want] = Reply{"s", {std::string("v")}};
    auto sim = New(std::move(s));
    nativeConn conn;
    NativeAccess::read(*sim, conn, bytesOf({0xDF, 0xD1}) + c.text + bytesOf({0xDF, 0xD1, 0xDC}));
    auto out = takeOutput(conn);
    uint32_t h = NativeAccess::hashFor(*sim, "/" + c.want);
    std::vector<uint8_t> answer = bytesOf({0xD7}) + be32(h) + bytesOf({0x80, 'v', 0xDE});
    std::vector<uint8_t> want = bytesOf({0xDF, 0xD1});
    appendEscaped(want, answer);
    EXPECT_EQ(out, want) << "the child was found and its value answered";
  }
}

TEST(NativeFraming, AppendEscaped) {
  struct Case {
    std::vector<uint8_t> in, want;
  };
  const std::vector<Case> cases = {
      {bytesOf({0x01, 0x02}), bytesOf({0x01, 0x02})},
      {bytesOf({0xDF, 0xD5}), bytesOf({0xDF, 0xDE, 0xD5})},
      {bytesOf({0xDF, 0xD0}), bytesOf({0xDF, 0xDE, 0xD0})},
      {bytesOf({0xDF, 0xDE}), bytesOf({0xDF, 0xDE, 0xDE})},
      {bytesOf({0x01, 0xDF}), bytesOf({0x01, 0xDF, 0xDE})},
      {bytesOf({0xDF, 0xDF}), bytesOf({0xDF, 0xDF, 0xDE})},
      {bytesOf({0xDF, 0x41}), bytesOf({0xDF, 0x41})},
      {bytesOf({0xDF, 0xE0}), bytesOf({0xDF, 0xE0})},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    appendEscaped(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(NativeFraming, EscapedBytesReadBack) {
  // A 256-byte text full of escape sequences, escaped as the simulator
  // escapes its answers, reaches the leaf unchanged.
  std::string text;
  for (int b = 0xD0; b <= 0xDF; ++b) text += {'\xDF', static_cast<char>(b)};
  for (int b = 0; text.size() < 255; ++b) text += static_cast<char>(b);
  text += '\xDF';
  ASSERT_EQ(text.size(), 256u);
  Snapshot s;
  s.Nodes["/"] = {"v"};
  s.Leaves["/v"] = Reply{"s", {std::string("")}};
  auto sim = New(std::move(s));
  std::vector<uint8_t> token = bytesOf({0xD7}) + be32(NativeAccess::hashFor(*sim, "/v")) + bytesOf({0xD1, 0xFF});
  token.insert(token.end(), text.begin(), text.end());
  std::vector<uint8_t> stream = bytesOf({0xDF, 0xD1});
  appendEscaped(stream, token);
  nativeConn conn;
  NativeAccess::read(*sim, conn, stream);
  EXPECT_EQ(sim->leaf("/v")->Args[0], Arg(text));
}

// ---------------------------------------------------------------- control tokens

TEST(ControlTokens, Read) {
  struct Case {
    std::vector<uint8_t> in;
    ctlToken want;
  };
  std::string s64(64, 'a'), s256(256, 'b'), s16(16, 'c');
  const std::vector<Case> cases = {
      {bytesOf({0x00}), tokInt(0)},
      {bytesOf({0x3F}), tokInt(63)},
      {bytesOf({0x40}), ctlToken{.op = 0x40, .n = 1}},
      {bytesOf({0x7F}), ctlToken{.op = 0x40, .n = 64}},
      {bytesOf({0x80, 'x'}), tokText("x")},
      {bytesOf({0xBF}) + std::vector<uint8_t>(s64.begin(), s64.end()), tokText(s64)},
      {bytesOf({0xC0, 'n'}), tokName("n")},
      {bytesOf({0xCF}) + std::vector<uint8_t>(s16.begin(), s16.end()), tokName(s16)},
      {bytesOf({0xC3, '$', 'c', 't', 'l'}), tokName("$ctl")},
      {bytesOf({0xD0}), tokText("")},
      {bytesOf({0xD1, 0x00, 'z'}), tokText("z")},
      {bytesOf({0xD1, 0xFF}) + std::vector<uint8_t>(s256.begin(), s256.end()), tokText(s256)},
      {bytesOf({0xD2, 0x00, 0x40}), ctlToken{.op = 0x40, .n = 65}},
      {bytesOf({0xD2, 0xFF, 0xFF}), ctlToken{.op = 0x40, .n = 65536}},
      {bytesOf({0xD3, 0xFF, 0xFB}), tokInt(-5, 0xD3)},
      {bytesOf({0xD3, 0x01, 0x2C}), tokInt(300, 0xD3)},
      {bytesOf({0xD4, 0x80, 0, 0, 0}), tokInt(-2147483648LL, 0xD4)},
      {bytesOf({0xD4, 0, 0, 0x9C, 0x40}), tokInt(40000, 0xD4)},
      {bytesOf({0xD5, 0xC3, 0x10, 0, 0}), tokNum(-144)},
      {bytesOf({0xD6, 0x3F, 0x00, 0, 0}), tokNum(0.5, 0xD6)},
      {bytesOf({0xD7, 0x70, 0xB1, 0x01, 0x39}), ctlToken{.op = 0xD7, .hash = 0x70B10139}},
      {bytesOf({0xD8}), tokOp(0xD8)},
      {bytesOf({0xD9, 0xFF}), tokInt(-1, 0xD9)},
      {bytesOf({0xD9, 0x7F}), tokInt(127, 0xD9)},
      {bytesOf({0xDA}), tokOp(0xDA)},
      {bytesOf({0xDB}), tokOp(0xDB)},
      {bytesOf({0xDC}), tokOp(0xDC)},
      {bytesOf({0xDD}), tokOp(0xDD)},
      {bytesOf({0xDE}), tokOp(0xDE)},
      {bytesOf({0xFF}), tokOp(0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    size_t at = 0;
    auto t = readCtlToken([&]() -> base::Result<uint8_t> {
      if (at >= c.in.size()) return std::unexpected(errIncompleteToken);
      return c.in[at++];
    });
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(at, c.in.size()) << "exactly the token's bytes";
    EXPECT_EQ(t->op, c.want.op);
    EXPECT_EQ(t->n, c.want.n);
    EXPECT_EQ(t->f, c.want.f);
    EXPECT_EQ(t->str, c.want.str);
    EXPECT_EQ(t->hash, c.want.hash);
  }

  for (const auto& cut : {bytesOf({}), bytesOf({0x81}), bytesOf({0xC1, 'a'}), bytesOf({0xD1}), bytesOf({0xD1, 3, 'a'}),
                          bytesOf({0xD2, 0}), bytesOf({0xD3, 0}), bytesOf({0xD4, 0, 0, 0}), bytesOf({0xD5, 0, 0}),
                          bytesOf({0xD6}), bytesOf({0xD7, 1, 2, 3}), bytesOf({0xD9})}) {
    size_t at = 0;
    auto t = readCtlToken([&]() -> base::Result<uint8_t> {
      if (at >= cut.size()) return std::unexpected(errIncompleteToken);
      return cut[at++];
    });
    ASSERT_FALSE(t) << ::testing::PrintToString(cut);
    EXPECT_EQ(t.error(), errIncompleteToken) << "the reader's error as it is";
  }
}

TEST(ControlTokens, ValueTokens) {
  for (int op = 0; op < 256; ++op) {
    ctlToken t{.op = static_cast<uint8_t>(op)};
    bool want = op == 0x00 || op == 0xD3 || op == 0xD4 || op == 0x80 || op == 0xD5 || op == 0xD6 || op == 0xD8 ||
                op == 0xD9;
    EXPECT_EQ(t.isValue(), want) << op;
  }
}

TEST(ControlTokens, ACutTokenEndsTheConnection) {
  Fixture f;
  nativeConn conn;
  // A token cut short is not run, and nothing after the end is read.
  NativeAccess::read(*f.sim, conn, bytesOf({0xDF, 0xD1, 0xDD, 0xD1, 0x05, 'a'}));
  auto out = takeOutput(conn);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), 0xDE) << "the definitions were answered";
  NativeAccess::read(*f.sim, conn, bytesOf({0xDF, 0xD1, 0xD7, 0, 0}));
  EXPECT_TRUE(takeOutput(conn).empty());
}

}  // namespace
}  // namespace tovanel::wingsim
