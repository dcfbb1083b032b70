// Native requests carried inside OSC blobs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/log.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using ::testing::HasSubstr;

// Requests are sent from the first endpoint and answered there; the second one subscribes, so a
// message addressed to it is a notification and not an answer.
const base::Endpoint kLoopbackApp = base::Endpoint::Loopback(10024);
const base::Endpoint kSubscriber = base::Endpoint::Loopback(10025);

Snapshot tree() {
  Snapshot s;
  s.Nodes["/"] = {"ch", "cfg"};
  s.Nodes["/ch"] = {};
  for (int i = 1; i <= 40; ++i) {
    s.Nodes["/ch"].push_back(std::to_string(i));
    s.Nodes["/ch/" + std::to_string(i)] = {"trim", "lock", "x"};
    // The lock line alone is given a fourth argument, and the Results test expects a write to that
    // leaf to be refused as read-only.
    s.Descs["/ch/" + std::to_string(i)] = DescLine("trim", "", "lin [-18.0 .. +18.0 dB], 145 steps") + "\n" +
                                          DescLine("lock", "", "string [8]", true);
    // Zero is the middle of the lin range, so the position is (0 + 18) / 36 = 0.5; the Results
    // test reads the third argument, the number in dB.
    s.Leaves["/ch/" + std::to_string(i) + "/trim"] = Reply{"sff", {std::string("0.0"), 0.5, 0.0}};
    s.Leaves["/ch/" + std::to_string(i) + "/lock"] = Reply{"s", {std::string("")}};
  }
  s.Nodes["/cfg"] = {};
  return s;
}

osc::Message blobAt(std::string address, std::vector<uint8_t> b) {
  return osc::Message{std::move(address), "b", {osc::Blob(std::move(b))}};
}

// The bits are copied through memcpy because reading a float through an integer pointer is
// undefined. 3.0f has the bits 0x40400000 and gives the bytes 40 40 00 00, the operand of a 0xD5
// token.
std::vector<uint8_t> f32Bytes(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return Be32(bits);
}

// The expectations do not stop the test, so a message of another shape is reported here first and
// may then throw from at or std::get.
std::string answerText(const Outgoing& o) {
  EXPECT_EQ(o.Msg.Address, "/*");
  EXPECT_EQ(o.Msg.Tags, "s");
  return std::get<std::string>(o.Msg.Args.at(0));
}

TEST(NativeOverOSC, DataAnswers) {
  auto sim = New(tree());
  auto out = sim->Handle(blobAt("/ch", BytesOf({0xDD})), kLoopbackApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Msg.Address, "/ch");
  EXPECT_EQ(out[0].Msg.Tags, "b");
  EXPECT_EQ(out[0].To, kLoopbackApp);
  const auto& blob = std::get<osc::Blob>(out[0].Msg.Args[0]);
  auto defs = ParseDefs(blob);
  ASSERT_FALSE(defs.Err) << defs.Err.Message();
  EXPECT_EQ(defs.Defs.size(), 40u);
  EXPECT_TRUE(defs.Rest.empty());

  out = sim->Handle(blobAt("/ch/1/trim", BytesOf({0xDC})), kLoopbackApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<osc::Blob>(out[0].Msg.Args[0]), DataOf(*sim, "/ch/1/trim") + BytesOf({0xDE}));

  // Both requests append to the same data, so there is one message holding two parts, each closed
  // by its own 0xDE.
  out = sim->Handle(blobAt("/ch/2", BytesOf({0xDD, 0xDC})), kLoopbackApp);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<osc::Blob>(out[0].Msg.Args[0]), DefsOf(*sim, "/ch/2") + BytesOf({0xDE}) +
                                                         DataOf(*sim, "/ch/2") + BytesOf({0xDE}));

  // A trailing "/" is run at the node and answered at the address as sent,
  // with the reply-port prefix taken off first.
  out = sim->Handle(blobAt("/%10030/ch/", BytesOf({0xDD})), kLoopbackApp);
  ASSERT_EQ(out.size(), 1u);
  // Blob strips the slash from its own path for the lookup and keeps msg.Address for the answer.
  // The prefix changes the port from 10024 to 10030 and leaves the host alone.
  EXPECT_EQ(out[0].Msg.Address, "/ch/");
  EXPECT_EQ(out[0].To, kLoopbackApp.WithPort(10030));
}

// The cases share one simulator and run in order, so trim1 of a refused case is what an earlier
// write left behind. Moving or adding a case that writes changes the expected values after it.
TEST(NativeOverOSC, Results) {
  base::LogBuffer logs;
  auto sim = New(tree());
  sim->Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
  EXPECT_TRUE(sim->Handle(osc::Message{"/*s", "", {}}, kSubscriber).empty());

  struct Case {
    std::string name;
    std::string address;
    std::vector<uint8_t> blob;
    std::vector<std::string> answers;  // "/*" texts first, then the addresses of notifications
    double trim1;                      // /ch/1/trim afterwards
  };
  // Tokens are decoded together but run one by one. So the 5 before a cut token is not written,
  // while the 6 before a refused token stays and is still notified, after the error text. In the
  // walking case 0xDB leads from /ch/2 up to /ch, from where the names 1 and trim select the leaf.
  const std::vector<Case> cases = {
      {"a number on a lin leaf", "/ch/1/trim", BytesOf({0xD5}) + f32Bytes(3), {"OK", "/ch/1/trim"}, 3},
      {"the same at a node", "/ch/1", BytesOf({0xD5}) + f32Bytes(4), {"NODE IS NOT PAR"}, 3},
      {"at nothing", "/nope", BytesOf({0xD5}) + f32Bytes(4), {"NODE NOT FOUND"}, 3},
      {"cut short", "/ch/1/trim", BytesOf({0xD4, 0x00}), {"INCOMPLETE DATA"}, 3},
      {"cut short after a good write", "/ch/1/trim", BytesOf({0xD5}) + f32Bytes(5) + BytesOf({0xD4}), {"INCOMPLETE DATA"},
       3},
      {"empty", "/ch/1/trim", {}, {}, 3},
      {"selections only", "/ch", BytesOf({0x40, 0xDB, 0xDA}), {}, 3},
      {"nothing selected", "/ch/1", BytesOf({0xC0, 'z', 0xD5}) + f32Bytes(4), {"VALUE ERROR"}, 3},
      {"refused by the kind", "/ch/1/trim", BytesOf({0xD8}), {"VALUE ERROR"}, 3},
      {"a write, then a refused one", "/ch/1/trim",
       BytesOf({0xD5}) + f32Bytes(6) + BytesOf({0xC3, 'l', 'o', 'c', 'k', 0x80, 'x'}), {"VALUE ERROR", "/ch/1/trim"}, 6},
      {"walking to another node", "/ch/2", BytesOf({0xDB, 0xC0, '1', 0xC3, 't', 'r', 'i', 'm', 0xD5}) + f32Bytes(7),
       {"OK", "/ch/1/trim"}, 7},
      {"data before an error is dropped", "/ch/1/trim", BytesOf({0xDC, 0xD8}), {"VALUE ERROR"}, 7},
      {"data and a write", "/ch/1/trim", BytesOf({0xD5}) + f32Bytes(8) + BytesOf({0xDC}), {"", "/ch/1/trim"}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = sim->Handle(blobAt(c.address, c.blob), kLoopbackApp);
    std::vector<std::string> got;
    for (const auto& o : out) {
      // The recipient is tested first, since a notification is listed by its address; a blob
      // answer is listed as an empty string.
      if (o.To == kSubscriber) {
        got.push_back(o.Msg.Address);
      } else if (o.Msg.Tags == "b") {
        got.push_back("");
      } else {
        got.push_back(answerText(o));
      }
    }
    EXPECT_EQ(got, c.answers);
    EXPECT_NEAR(wingsim::NumberOf(sim->Leaf("/ch/1/trim")->Args.at(2)), c.trim1, 1e-9);
  }
  // The OSC answer says no more than VALUE ERROR; the reason for the refusal is found in the log.
  EXPECT_THAT(logs.Text(), HasSubstr("wingsim: native set refused\" path=/ch/1/lock error=read-only"));
}

}  // namespace
}  // namespace tovanel::wingsim
