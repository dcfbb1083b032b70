// The native protocol's framing, meter requests and control tokens.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/clock.h"
#include "internal/base/log.h"
#include "internal/meters/wire.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A simulator on a tiny tree with a fake clock.
struct Fixture {
  // Declared before the simulator, which is given its address, so the clock is destroyed after
  // this member; tests move time through it.
  base::FakeClock clock;
  std::shared_ptr<Sim> sim;
  base::LogBuffer logs;
  Fixture() {
    Snapshot s;
    s.Nodes["/"] = {"x"};
    s.Nodes["/x"] = {"v"};
    s.Leaves["/x/v"] = Reply{"s", {std::string("hi")}};
    sim = New(std::move(s), &clock);
    sim->Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
  }
};

// Prefixes the selection of channel 3. Nothing is escaped here, so a case that needs 0xDF as data
// must spell out 0xDF 0xDE itself.
std::vector<uint8_t> meterPayload(std::vector<uint8_t> p) { return BytesOf({0xDF, 0xD3}) + p; }

// ---------------------------------------------------------------- framing and meter requests

TEST(NativeFraming, MeterRequests) {
  struct Case {
    std::string name;
    std::vector<uint8_t> stream;
    // id -> (port, items)
    std::map<uint32_t, std::pair<uint16_t, std::vector<MeterItem>>> want;
  };
  // Takes plain ints so the cases can be written without a cast for each byte.
  auto items = [](std::initializer_list<std::pair<int, int>> l) {
    std::vector<MeterItem> v;
    for (auto [s, i] : l) v.push_back(MeterItem{static_cast<uint8_t>(s), static_cast<uint8_t>(i)});
    return v;
  };
  // In the grammar case 0xB0 is no section, so 0xA0 stays current and the later 0x02 becomes item
  // 2 of it. In the selection case the channel turns to 5 inside the list, but the list parser
  // does not look at the channel and reads on to 0xDE.
  const std::vector<Case> cases = {
      {"no channel selected: ignored", BytesOf({0xD3, 0x10, 0x00, 0xD4, 0, 0, 0, 1, 0xDC, 0xA0, 0x00, 0xDE}), {}},
      {"another channel: ignored", BytesOf({0xDF, 0xD2, 0xD3, 0x10, 0x00, 0xDC, 0xA0, 0x00, 0xDE}), {}},
      {"a list before any port: nothing", meterPayload(BytesOf({0xDC, 0xA0, 0x00, 0xDE})), {}},
      {"port 0: nothing", meterPayload(BytesOf({0xD3, 0x00, 0x00, 0xDC, 0xA0, 0x00, 0xDE})), {}},
      {"two identical items", meterPayload(BytesOf({0xD3, 0x10, 0x00, 0xDC, 0xA0, 0x00, 0x00, 0xDE})),
       {{0, {0x1000, items({{0xA0, 0}, {0xA0, 0}})}}}},
      {"an index before any section: no items",
       meterPayload(BytesOf({0xD3, 0x10, 0x00, 0xD4, 0, 0, 0, 7, 0xDC, 0x05, 0xDE})), {{7, {0x1000, {}}}}},
      {"a one-item section adds its item at once", meterPayload(BytesOf({0xD3, 0, 9, 0xDC, 0xA9, 0xDE})),
       {{0, {9, items({{0xA9, 0}})}}}},
      {"and an index adds another", meterPayload(BytesOf({0xD3, 0, 9, 0xDC, 0xA9, 0x03, 0xDE})),
       {{0, {9, items({{0xA9, 0}, {0xA9, 3}})}}}},
      {"sections outside the table are recorded", meterPayload(BytesOf({0xD3, 0, 9, 0xDC, 0xA7, 0x01, 0xDE})),
       {{0, {9, items({{0xA7, 1}})}}}},
      {"bytes outside the grammar are ignored",
       meterPayload(BytesOf({0xD3, 0, 9, 0xDC, 0xA0, 0x80, 0x01, 0xB0, 0xDD, 0xFF, 0x02, 0xDE})),
       {{0, {9, items({{0xA0, 1}, {0xA0, 2}})}}}},
      {"an escaped 0xDF inside the port", meterPayload(BytesOf({0xD3, 0xDF, 0xDE, 0x00, 0xDC, 0xDE})),
       {{0, {0xDF00, {}}}}},
      {"an escaped 0xDF inside the id",
       meterPayload(BytesOf({0xD3, 0, 9, 0xD4, 0xDF, 0xDE, 0, 0, 0xDF, 0xDE, 0xDC, 0xDE})), {{0xDF0000DF, {9, {}}}}},
      {"a second list under the same id replaces the first",
       meterPayload(BytesOf({0xD3, 0, 9, 0xDC, 0xA0, 1, 0xDE, 0xD3, 0, 10, 0xDC, 0xA3, 2, 0xDE})),
       {{0, {10, items({{0xA3, 2}})}}}},
      {"a new id adds a report; port and id are kept between lists",
       meterPayload(BytesOf({0xD3, 0, 9, 0xD4, 0, 0, 0, 1, 0xDC, 0xA0, 1, 0xDE, 0xD4, 0, 0, 0, 2, 0xDC, 0xDE, 0xDC,
                             0xA1, 3, 0xDE})),
       {{1, {9, items({{0xA0, 1}})}}, {2, {9, items({{0xA1, 3}})}}}},
      {"a channel selection inside a list does not end it",
       meterPayload(BytesOf({0xD3, 0, 9, 0xDC, 0xA0, 1, 0xDF, 0xD5, 2, 0xDE})), {{0, {9, items({{0xA0, 1}, {0xA0, 2}})}}}},
      {"cut inside a list: nothing", meterPayload(BytesOf({0xD3, 0, 9, 0xDC, 0xA0, 1})), {}},
      {"cut inside a port: nothing", meterPayload(BytesOf({0xD3, 0})), {}},
      {"the engine's own request", meters::Request(0x1234, 0x01020304),
       {{0x01020304, {0x1234, [] {
                        std::vector<MeterItem> v;
                        // The expected list has 40 + 8 + 4 = 52 items, and their order counts
                        // because vectors are compared.
                        for (int i = 0; i < 40; ++i) v.push_back({0xA0, static_cast<uint8_t>(i)});
                        for (int i = 0; i < 8; ++i) v.push_back({0xA1, static_cast<uint8_t>(i)});
                        for (int i = 0; i < 4; ++i) v.push_back({0xA3, static_cast<uint8_t>(i)});
                        return v;
                      }()}}}},
  };
  // Pieces of one byte split every escape pair and number between fills; 4096 is the reader's
  // whole buffer, so a case's stream fits in one fill.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + ", read in pieces of " + std::to_string(chunk));
      // A new simulator and connection for each run, since recorded reports would otherwise carry
      // over into the next case.
      Fixture f;
      NativeConn conn;
      ReadStream(*f.sim, conn, c.stream, chunk);
      std::map<uint32_t, std::pair<uint16_t, std::vector<MeterItem>>> got;
      for (const auto& [id, r] : conn.Reports()) {
        got[id] = {r.Port, r.Items};
        // The clock stands still during the read, so the lapse is exact; it is checked here
        // because the compared map leaves it out.
        EXPECT_EQ(r.Until, f.clock.Mono() + 5s);
      }
      EXPECT_EQ(got, c.want);
      EXPECT_TRUE(conn.TakeOutput().empty()) << "nothing is answered on the TCP side";
    }
  }
}

TEST(NativeFraming, RequestLogsAndRenewals) {
  Fixture f;
  NativeConn conn;
  // The index 5 comes before any section, so the list is empty, yet it is recorded and logged with
  // a count of zero.
  ReadStream(*f.sim, conn, meterPayload(BytesOf({0xD3, 0, 9, 0xD4, 0, 0, 0, 7, 0xDC, 0x05, 0xDE})));
  EXPECT_THAT(f.logs.Text(), HasSubstr("wingsim: meters requested\" id=7 port=9 meters=0"));

  // A renewal of a recorded id pushes its lapse; an unknown id records nothing.
  f.clock.Advance(3s);
  // The renewal comes at 3 s and moves the lapse of id 7 from 5 s to 8 s after the start. Id 8 has
  // no list behind it, so the map keeps one entry.
  ReadStream(*f.sim, conn, meterPayload(BytesOf({0xD4, 0, 0, 0, 7, 0xD4, 0, 0, 0, 8})));
  ASSERT_EQ(conn.Reports().size(), 1u);
  EXPECT_EQ(conn.Reports().at(7).Until, f.clock.Mono() + 5s);
  ReadStream(*f.sim, conn, meters::Renewal(7));
  EXPECT_EQ(conn.Reports().size(), 1u) << "the engine's renewal names the same report";
}

TEST(NativeFraming, EveryByteIsSeen) {
  Fixture f;
  NativeConn conn;
  // The old time is set by hand and the clock moved on, so a match below can come only from the
  // read. Neither byte selects a channel, so both are dropped as data, but the time is noted on
  // the fill, before they are parsed.
  conn.Seen(0);
  f.clock.Advance(1s);
  ReadStream(*f.sim, conn, BytesOf({0x01, 0x02}));
  EXPECT_EQ(conn.LastSeen(), std::chrono::duration_cast<std::chrono::nanoseconds>(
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
      {"0xDF 0xDE is one 0xDF", BytesOf({0xC1, 0xDF, 0xDE, 'a'}), std::string("\xDF" "a")},
      {"0xDF 0xDF 0xDE is two", BytesOf({0xC1, 0xDF, 0xDF, 0xDE}), std::string("\xDF\xDF")},
      {"0xDF before another byte is 0xDF and that byte", BytesOf({0xC1, 0xDF, 'b'}), std::string("\xDF" "b")},
      {"a selection inside a token is no data", BytesOf({0xC1, 'a', 0xDF, 0xD3, 'b'}), "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s;
    // The one child carries the expected decoded name, so the walk finds it only if the stream was
    // unescaped to exactly those bytes.
    s.Nodes["/"] = {c.want};
    s.Leaves["/" + c.want] = Reply{"s", {std::string("v")}};
    auto sim = New(std::move(s));
    NativeConn conn;
    // Channel 1 is selected again before 0xDC because the last case ends on channel 3, where 0xDC
    // would open a meter list instead of asking for the value.
    ReadStream(*sim, conn, BytesOf({0xDF, 0xD1}) + c.text + BytesOf({0xDF, 0xD1, 0xDC}));
    auto out = conn.TakeOutput();
    uint32_t h = HashOf(*sim, "/" + c.want);
    // The answer names the leaf by its hash, then gives the one-character text as 0x80 and the
    // character, and ends with 0xDE.
    std::vector<uint8_t> answer = BytesOf({0xD7}) + Be32(h) + BytesOf({0x80, 'v', 0xDE});
    std::vector<uint8_t> want = BytesOf({0xDF, 0xD1});
    // The answer is escaped because the hash may hold a 0xDF; the channel selection before it must
    // stay raw.
    AppendEscaped(want, answer);
    EXPECT_EQ(out, want) << "the child was found and its value answered";
  }
}

TEST(NativeFraming, AppendEscaped) {
  struct Case {
    std::vector<uint8_t> in, want;
  };
  // 0xDE is inserted after a 0xDF that is followed by 0xD0 to 0xDE, or that ends the input, as the
  // next byte is then unknown. Before 0x41, 0xE0 or another 0xDF it stays as it is, since the
  // reader gives back both bytes: 0xDF 0xDF 0xDE reads as two 0xDF.
  const std::vector<Case> cases = {
      {BytesOf({0x01, 0x02}), BytesOf({0x01, 0x02})},
      {BytesOf({0xDF, 0xD5}), BytesOf({0xDF, 0xDE, 0xD5})},
      {BytesOf({0xDF, 0xD0}), BytesOf({0xDF, 0xDE, 0xD0})},
      {BytesOf({0xDF, 0xDE}), BytesOf({0xDF, 0xDE, 0xDE})},
      {BytesOf({0x01, 0xDF}), BytesOf({0x01, 0xDF, 0xDE})},
      {BytesOf({0xDF, 0xDF}), BytesOf({0xDF, 0xDF, 0xDE})},
      {BytesOf({0xDF, 0x41}), BytesOf({0xDF, 0x41})},
      {BytesOf({0xDF, 0xE0}), BytesOf({0xDF, 0xE0})},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    AppendEscaped(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(NativeFraming, EscapedBytesReadBack) {
  // A 256-byte text full of escape sequences, escaped as the simulator
  // escapes its answers, reaches the leaf unchanged.
  std::string text;
  // Sixteen pairs put 0xDF before each byte from 0xD0 to 0xDF, 32 bytes in all.
  for (int b = 0xD0; b <= 0xDF; ++b) text += {'\xDF', static_cast<char>(b)};
  // Adds 223 bytes, 0x00 to 0xDE, to reach 255; the closing 0xDF then makes 256 and tests the
  // escape at the end of the input.
  for (int b = 0; text.size() < 255; ++b) text += static_cast<char>(b);
  text += '\xDF';
  ASSERT_EQ(text.size(), 256u);
  Snapshot s;
  s.Nodes["/"] = {"v"};
  s.Leaves["/v"] = Reply{"s", {std::string("")}};
  auto sim = New(std::move(s));
  // 0xD7 selects the leaf by its hash. The length byte of 0xD1 is one less than the length, so
  // 0xFF announces 256 characters, the most this form can carry.
  std::vector<uint8_t> token = BytesOf({0xD7}) + Be32(HashOf(*sim, "/v")) + BytesOf({0xD1, 0xFF});
  token.insert(token.end(), text.begin(), text.end());
  std::vector<uint8_t> stream = BytesOf({0xDF, 0xD1});
  AppendEscaped(stream, token);
  NativeConn conn;
  ReadStream(*sim, conn, stream);
  EXPECT_EQ(sim->Leaf("/v")->Args[0], Arg(text));
}

// ---------------------------------------------------------------- control tokens

TEST(ControlTokens, Read) {
  struct Case {
    std::vector<uint8_t> in;
    CtlToken want;
  };
  std::string s64(64, 'a'), s256(256, 'b'), s16(16, 'c');
  // Lengths and counts are stored less one: 0x80 has one character, 0xBF has 64, and 0xD2 0x00
  // 0x40 means 65. An empty text therefore needs a code of its own, 0xD0. Numbers are big-endian
  // and signed, so 0xD3 0xFF 0xFB is -5 and 0xD9 0xFF is -1. The long and short forms of a kind
  // share one Op, as 0xD2 and 0x40 do.
  const std::vector<Case> cases = {
      {BytesOf({0x00}), TokInt(0)},
      {BytesOf({0x3F}), TokInt(63)},
      {BytesOf({0x40}), CtlToken{.Op = 0x40, .N = 1}},
      {BytesOf({0x7F}), CtlToken{.Op = 0x40, .N = 64}},
      {BytesOf({0x80, 'x'}), TokText("x")},
      {BytesOf({0xBF}) + std::vector<uint8_t>(s64.begin(), s64.end()), TokText(s64)},
      {BytesOf({0xC0, 'n'}), TokName("n")},
      {BytesOf({0xCF}) + std::vector<uint8_t>(s16.begin(), s16.end()), TokName(s16)},
      {BytesOf({0xC3, '$', 'c', 't', 'l'}), TokName("$ctl")},
      {BytesOf({0xD0}), TokText("")},
      {BytesOf({0xD1, 0x00, 'z'}), TokText("z")},
      {BytesOf({0xD1, 0xFF}) + std::vector<uint8_t>(s256.begin(), s256.end()), TokText(s256)},
      {BytesOf({0xD2, 0x00, 0x40}), CtlToken{.Op = 0x40, .N = 65}},
      {BytesOf({0xD2, 0xFF, 0xFF}), CtlToken{.Op = 0x40, .N = 65536}},
      {BytesOf({0xD3, 0xFF, 0xFB}), TokInt(-5, 0xD3)},
      {BytesOf({0xD3, 0x01, 0x2C}), TokInt(300, 0xD3)},
      {BytesOf({0xD4, 0x80, 0, 0, 0}), TokInt(-2147483648LL, 0xD4)},
      {BytesOf({0xD4, 0, 0, 0x9C, 0x40}), TokInt(40000, 0xD4)},
      {BytesOf({0xD5, 0xC3, 0x10, 0, 0}), TokNum(-144)},
      {BytesOf({0xD6, 0x3F, 0x00, 0, 0}), TokNum(0.5, 0xD6)},
      {BytesOf({0xD7, 0x70, 0xB1, 0x01, 0x39}), CtlToken{.Op = 0xD7, .Hash = 0x70B10139}},
      {BytesOf({0xD8}), TokOp(0xD8)},
      {BytesOf({0xD9, 0xFF}), TokInt(-1, 0xD9)},
      {BytesOf({0xD9, 0x7F}), TokInt(127, 0xD9)},
      {BytesOf({0xDA}), TokOp(0xDA)},
      {BytesOf({0xDB}), TokOp(0xDB)},
      {BytesOf({0xDC}), TokOp(0xDC)},
      {BytesOf({0xDD}), TokOp(0xDD)},
      {BytesOf({0xDE}), TokOp(0xDE)},
      {BytesOf({0xFF}), TokOp(0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    size_t at = 0;
    auto t = ReadCtlToken([&]() -> base::Result<uint8_t> {
      if (at >= c.in.size()) return std::unexpected(ErrIncompleteToken);
      return c.in[at++];
    });
    ASSERT_TRUE(t) << t.error().Message();
    // Reading one byte too many would swallow the start of the next token in a stream.
    EXPECT_EQ(at, c.in.size()) << "exactly the token's bytes";
    EXPECT_EQ(t->Op, c.want.Op);
    EXPECT_EQ(t->N, c.want.N);
    EXPECT_EQ(t->F, c.want.F);
    EXPECT_EQ(t->Str, c.want.Str);
    EXPECT_EQ(t->Hash, c.want.Hash);
  }

  // Each input ends before its token is complete: 0xD1 0x03 announces four characters and has one,
  // 0xD4 has three of its four bytes. The empty input fails on the very first byte.
  for (const auto& cut : {BytesOf({}), BytesOf({0x81}), BytesOf({0xC1, 'a'}), BytesOf({0xD1}), BytesOf({0xD1, 3, 'a'}),
                          BytesOf({0xD2, 0}), BytesOf({0xD3, 0}), BytesOf({0xD4, 0, 0, 0}), BytesOf({0xD5, 0, 0}),
                          BytesOf({0xD6}), BytesOf({0xD7, 1, 2, 3}), BytesOf({0xD9})}) {
    size_t at = 0;
    auto t = ReadCtlToken([&]() -> base::Result<uint8_t> {
      if (at >= cut.size()) return std::unexpected(ErrIncompleteToken);
      return cut[at++];
    });
    ASSERT_FALSE(t) << ::testing::PrintToString(cut);
    EXPECT_EQ(t.error(), ErrIncompleteToken) << "the reader's error as it is";
  }
}

TEST(ControlTokens, ValueTokens) {
  // The loop sets Op directly, so it covers values that reading does not produce: 0x3F is read as
  // Op 0x00 with the number 63, and therefore 0x3F as an Op is no value.
  for (int op = 0; op < 256; ++op) {
    CtlToken t{.Op = static_cast<uint8_t>(op)};
    bool want = op == 0x00 || op == 0xD3 || op == 0xD4 || op == 0x80 || op == 0xD5 || op == 0xD6 || op == 0xD8 ||
                op == 0xD9;
    EXPECT_EQ(t.IsValue(), want) << op;
  }
}

TEST(ControlTokens, ACutTokenEndsTheConnection) {
  Fixture f;
  NativeConn conn;
  // A token cut short is not run, and nothing after the end is read.
  ReadStream(*f.sim, conn, BytesOf({0xDF, 0xD1, 0xDD, 0xD1, 0x05, 'a'}));
  // 0xDD was complete and ran before the cut; the text after it announces six characters and has
  // one, so the read ends there.
  auto out = conn.TakeOutput();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), 0xDE) << "the definitions were answered";
  // Only two of the four hash bytes arrive. The earlier TakeOutput emptied the queue, so any
  // output found now would come from this stream.
  ReadStream(*f.sim, conn, BytesOf({0xDF, 0xD1, 0xD7, 0, 0}));
  EXPECT_TRUE(conn.TakeOutput().empty());
}

}  // namespace
}  // namespace tovanel::wingsim
