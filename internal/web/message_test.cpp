// The WebSocket messages as tables: inbound frames to OSC messages (text,
// inferred and typed arguments, every error sentence), arguments back to
// JSON, and the answers' keys left out when empty.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "internal/web/message_internal.h"

namespace tovanel::web {
namespace {

// Folds errors from reading the frame and from building the message into one result, so a single
// table can hold both. The id that a reading error may carry is dropped.
base::Result<osc::Message> Convert(std::string_view frame) {
  auto in = parseInbound(frame);
  if (!in) return std::unexpected(in.error().err);
  return in->message();
}

TEST(MessageTest, InboundToOSC) {
  struct Case {
    std::string frame;
    std::string want;  // the message's text form, or "error: " and the sentence
  };
  // Some rows belong together. 3000000000 becomes a float without tags, stays whole under ,h and
  // is refused under ,i. 3 and "3" each convert to the other's kind under ,s and ,i, while "007"
  // is good only as a string. Rows with "tags":"" and rows without tags show that an empty list of
  // tags still counts the arguments.
  const Case cases[] = {
      {R"({"text":"/ch/1/fdr ,f -10"})", "/ch/1/fdr ,f -10"},
      {R"({"address":"/ch/1/fdr","tags":"f","args":[-10]})", "/ch/1/fdr ,f -10"},
      {R"({"address":"/ch/1/fdr","args":[-10]})", "/ch/1/fdr ,i -10"},
      {R"({"address":"/x","args":[-10.0, 1e2, 0.5]})", "/x ,fff -10 100 0.5"},
      {R"({"address":"/x","args":[2147483647, -2147483648]})", "/x ,ii 2147483647 -2147483648"},
      {R"({"address":"/x","args":[3000000000]})", "/x ,f 3e+09"},
      {R"({"address":"/x","tags":"h","args":[3000000000]})", "/x ,h 3000000000"},
      {R"({"address":"/x","tags":"i","args":[3000000000]})", "error: 3000000000 isn't a valid ,i argument"},
      {R"({"address":"/x","tags":"i","args":["3"]})", "/x ,i 3"},
      {R"({"address":"/x","tags":"s","args":[3]})", "/x ,s \"3\""},
      {R"({"address":"/x","tags":"s","args":[null]})", "/x ,s \"\""},
      {R"({"address":"/x","tags":"s","args":["007"]})", "/x ,s \"007\""},
      {R"({"address":"/x","tags":"i","args":["007"]})", "error: \"007\" isn't a valid ,i argument"},
      {R"({"address":"/x","tags":"i","args":[1.0]})", "error: 1.0 isn't a valid ,i argument"},
      {R"({"address":"/x","tags":"i","args":[null]})", "error: null isn't a valid ,i argument"},
      {R"({"address":"/x","tags":"f","args":[null]})", "error: null isn't a valid ,f argument"},
      {R"({"address":"/x","tags":"f","args":[true]})", "error: true isn't a valid ,f argument"},
      {R"({"address":"/x","tags":"f","args":["1e999"]})", "error: \"1e999\" isn't a valid ,f argument"},
      {R"({"address":"/x","tags":"s","args":[[1]]})", "error: [1] isn't a valid ,s argument"},
      {R"({"address":"/x","tags":"d","args":["0.1"]})", "/x ,d 0.1"},
      {R"({"address":"/x","tags":"","args":[]})", "/x"},
      {R"({"address":"/x","tags":""})", "/x"},
      {R"({"address":"/x","tags":"","args":[1]})", "error: 1 more args than tags \"\""},
      {R"({"address":"/x","tags":"f","args":[1,2,3]})", "error: 2 more args than tags \"f\""},
      {R"({"address":"/x","tags":",f","args":[1]})", "error: type tag ',' isn't supported"},
      {R"({"address":"/x","tags":"b","args":["aGk="]})", "error: type tag 'b' isn't supported"},
      {R"({"address":"/x","tags":"é","args":[1]})", "error: type tag 'é' isn't supported"},
      {R"({"address":"/x","tags":"ff","args":[1]})", "error: tags \"ff\" need more args"},
      {R"({"address":"/x","tags":"b"})", "error: tags \"b\" need more args"},
      {R"({"address":"/x","tags":"TFNI"})", "/x ,TFNI true false <nil> {}"},
      {R"({"address":"/x","tags":"TfI","args":[2]})", "/x ,TfI true 2 {}"},
      {R"({"address":"/x","args":[{"a": 1.50}]})", "error: args[0]: {\"a\":1.50} isn't a number, string, boolean or null"},
      {R"({"address":"/x","args":[1,[2]]})", "error: args[1]: [2] isn't a number, string, boolean or null"},
      {R"({"address":"/x","args":[null,true,false,"s"]})", "/x ,NTFs <nil> true false \"s\""},
      {R"({"text":"/a ,i 1","address":"/b","args":[2]})", "/a ,i 1"},
      {R"({"text":"ch/1"})", "error: osc: address \"ch/1\" must start with '/'"},
      {R"({"args":[1]})", "error: need \"text\" or \"address\""},
      {R"({"address":"ch/1/fdr"})", "error: address \"ch/1/fdr\" must start with '/'"},
      {R"({"address":"/x","unknown":{"deep":[1]}})", "/x"},
      {R"({"address":5})", "error: invalid message: \"address\" must be a string"},
      {R"([1])", "error: invalid message: not a JSON object"},
  };
  for (const auto& c : cases) {
    auto m = Convert(c.frame);
    // A success is compared through the message's text form, which shows the tags as well as the
    // values, so a wrong kind fails the row even where the value looks the same.
    std::string got = m ? m->String() : "error: " + m.error().Message();
    EXPECT_EQ(got, c.want) << c.frame;
  }
}

TEST(MessageTest, ValuesAreTheirExactKinds) {
  auto m = Convert(R"({"address":"/x","args":[-10, -10.5, 3000000000]})");
  ASSERT_TRUE(m) << m.error().Message();
  // Asserted before the arguments are indexed: with three tags there should be three values to
  // read.
  ASSERT_EQ(m->Tags, "iff");
  // std::get throws when the variant holds another kind, so these lines check the type together
  // with the value.
  EXPECT_EQ(std::get<int32_t>(m->Args[0]), -10);
  EXPECT_EQ(std::get<float>(m->Args[1]), -10.5f);
  EXPECT_EQ(std::get<float>(m->Args[2]), 3e9f);

  // Takes the lowest int64, which a detour through a float would not protect in general, a 0.1
  // that has to stay a full double, and a string that stands for a number under ,f.
  m = Convert(R"({"address":"/x","tags":"hdsf","args":[-9223372036854775808, 0.1, "x", "2.5"]})");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(std::get<int64_t>(m->Args[0]), std::numeric_limits<int64_t>::min());
  // Would fail if the value had been narrowed to a float on the way, since 0.1f widened again is
  // not 0.1.
  EXPECT_EQ(std::get<double>(m->Args[1]), 0.1);
  EXPECT_EQ(std::get<std::string>(m->Args[2]), "x");
  EXPECT_EQ(std::get<float>(m->Args[3]), 2.5f);
  // The tags go on as the sender wrote them, and the message encodes.
  EXPECT_EQ(m->Tags, "hdsf");
  EXPECT_TRUE(m->Encode());
}

TEST(MessageTest, AbsentAndEmptyKeysDiffer) {
  // The id, subscribe and format keys make PlainFrame decline, so this frame is read by
  // parseInboundFully.
  auto in = parseInbound(R"({"id":{"n":[1,2.50]},"address":"/x","subscribe":[],"format":"compact"})");
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->subscribe);
  // An empty list still counts as a subscription request; the second frame, without the key, has
  // none.
  EXPECT_TRUE(in->subscribe->empty());
  EXPECT_FALSE(in->tags);
  EXPECT_EQ(in->format, "compact");
  ASSERT_TRUE(in->id);
  // The id has its numbers turned back from literals, so 2.50 is written as 2.5. A raw value would
  // have kept the last zero.
  EXPECT_EQ(*base::MarshalJSON(*in->id), R"({"n":[1,2.5]})");

  in = parseInbound(R"({"address":"/x","tags":""})");
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->subscribe);
  // The optional is checked before its content, because absent tags would mean inferring the
  // kinds, while "" means that there are no arguments.
  ASSERT_TRUE(in->tags);
  EXPECT_EQ(*in->tags, "");
}

TEST(MessageTest, FramesThatAreNotMessages) {
  // Not JSON at all: no id to answer with.
  for (std::string_view frame : {"", "{", "hello", "{\"id\":1,", "[1e999]"}) {
    // The last frame, [1e999], fails for another reason than the others: it is read whole once its
    // number is kept as a literal, and is then refused for not being an object.
    auto in = parseInbound(frame);
    ASSERT_FALSE(in) << frame;
    EXPECT_FALSE(in.error().id) << frame;
    EXPECT_FALSE(in.error().err.Message().empty()) << frame;
  }
  // An object whose keys have the wrong type keeps its id for the answer.
  auto in = parseInbound(R"({"id":"q1","tags":7})");
  ASSERT_FALSE(in);
  ASSERT_TRUE(in.error().id);
  EXPECT_EQ(*in.error().id, "q1");
  EXPECT_EQ(in.error().err.Message(), R"(invalid message: "tags" must be a string)");

  // The brackets are never closed, but the depth limit stops the reader before it reaches the end
  // of the text, so the depth is what gets reported.
  std::string deep(2000, '[');
  EXPECT_EQ(parseInbound(deep).error().err.Message(), "exceeded max depth");
}

// A number no double holds is refused as the argument it is, in a message
// read whole: its id, before or after the number, goes back with the
// refusal. Such a literal inside a string is only text.
TEST(MessageTest, AnOverflowingNumberKeepsTheMessagesID) {
  // The rows vary what comes before the number. In the third, 1, 2 and 0.5 take places 0 to 2, so
  // 2E+400 is kept under place 3. In the fourth, the digits inside strings must not be counted, so
  // the bare 1e999 is number 0 even after three lookalikes.
  struct Case {
    std::string frame;
    base::Json id;
    std::string error;
  } cases[] = {
      {R"({"id":7,"address":"/x","args":[1e999]})", 7,
       R"(args[0]: strconv.ParseFloat: parsing "1e999": value out of range)"},
      {R"({"address":"/x","tags":"f","args":[-1e400],"id":"q1"})", "q1", R"(-1e400 isn't a valid ,f argument)"},
      {R"({"id":{"n":[1,2]},"address":"/x","tags":"dd","args":[0.5, 2E+400]})", {{"n", {1, 2}}},
       R"(2E+400 isn't a valid ,d argument)"},
      {R"({"id":"1e999 \"1e999\"","address":"/x","args":["1e999", 1e999]})", "1e999 \"1e999\"",
       R"(args[1]: strconv.ParseFloat: parsing "1e999": value out of range)"},
  };
  for (const Case& c : cases) {
    auto in = parseInbound(c.frame);
    // Reading has to succeed here; only the conversion further down may fail. That split is what
    // lets the id reach the answer.
    ASSERT_TRUE(in) << c.frame << ": " << in.error().err.Message();
    ASSERT_TRUE(in->id) << c.frame;
    EXPECT_EQ(*in->id, c.id) << c.frame;
    auto m = in->message();
    ASSERT_FALSE(m) << c.frame;
    EXPECT_EQ(m.error().Message(), c.error) << c.frame;
  }
  // Beside a string kept as written, a number too big for ,h stays what it was.
  auto in = parseInbound(R"({"address":"/x","tags":"sh","args":["a\"1e999",1e999]})");
  // The escaped quote must not end the string early; otherwise the digits after it would be taken
  // for a number and shift the place of the real one.
  ASSERT_TRUE(in);
  ASSERT_EQ(in->args.size(), 2u);
  EXPECT_EQ(in->args[0], "a\"1e999");
  // The raw value still holds the text as written, not the 0 that stood in for it during the
  // second reading.
  EXPECT_EQ(rawNumber(in->args[1]), "1e999");
}

// The plainest frames (an address, tags and simple arguments) are read
// without the JSON reader's tree; they, and the frames next to them that
// are not that plain, come out as the whole reading makes them.
TEST(MessageTest, PlainFramesReadAsTheWholeReaderReadsThem) {
  // The frames above the inner comment fit the plain form, and those below break one of its rules
  // each: an escape, a byte outside ASCII, a repeated or other key, a nested value, a malformed
  // number, a stray comma or trailing text. The number rows sit on the edges of 64 bits and
  // include -0, the one literal that PlainFrame rewrites.
  const std::string_view frames[] = {
      R"({"address":"/ch/1/fdr","tags":"f","args":[0.5]})",
      R"({"args":[-10],"address":"/ch/1/fdr"})",
      " {\t\"address\" : \"/x\" ,\n\"args\":[ 1 , \"s\" ,true,false,null ] }\r\n",
      R"({"address":"/x","args":[-0, -0.0, 0, 1e2, 1E+2, 2.50, 3000000000, 18446744073709551615]})",
      R"({"address":"/x","args":[18446744073709551616, -9223372036854775808, -9223372036854775809]})",
      R"({"address":"/x","args":[1e999]})",
      R"({"address":"/x","tags":"","args":[]})",
      R"({"address":"","tags":"s","args":["a b ~"]})",
      R"({})",
      // Not plain: read by the whole reader alone.
      R"({"address":"/x","args":["a\"b"]})",
      R"({"address":"/x","args":["é"]})",
      R"({"address":"/x","address":"/y"})",
      R"({"address":"/x","tags":"f","tags":"i","args":[1]})",
      R"({"address":"/x","args":[1],"args":[2]})",
      R"({"id":3,"address":"/x","args":[1]})",
      R"({"address":"/x","unknown":1})",
      R"({"address":"/x","args":[[1]]})",
      R"({"address":"/x","args":[01]})",
      R"({"address":"/x","args":[1.]})",
      R"({"address":"/x","args":[-]})",
      R"({"address":"/x","args":[1,]})",
      R"({"address":"/x",})",
      R"({"address":null})",
      R"({"address":5})",
      R"({"address":"/x"} x)",
      R"({"address":"/x")",
      "{\"address\":\"/x\ty\"}",
      R"([1])",
  };
  // The whole reader sets the standard: the loop fixes no expected values, only that both ways
  // agree, on errors as well as on results.
  for (std::string_view frame : frames) {
    auto fast = parseInbound(frame);
    auto whole = parseInboundFully(frame);
    // An assertion rather than an expectation, because the lines below use the value or the error
    // of both results.
    ASSERT_EQ(fast.has_value(), whole.has_value()) << frame;
    if (!whole) {
      EXPECT_EQ(fast.error().err.Message(), whole.error().err.Message()) << frame;
      EXPECT_EQ(fast.error().id, whole.error().id) << frame;
      continue;
    }
    EXPECT_EQ(fast->id, whole->id) << frame;
    EXPECT_EQ(fast->text, whole->text) << frame;
    EXPECT_EQ(fast->address, whole->address) << frame;
    EXPECT_EQ(fast->tags, whole->tags) << frame;
    // These are raw values, so the literals themselves are compared: 2.50 read as 2.5 would fail,
    // though the numbers are equal.
    EXPECT_EQ(fast->args, whole->args) << frame;
    EXPECT_EQ(fast->subscribe, whole->subscribe) << frame;
    EXPECT_EQ(fast->format, whole->format) << frame;
  }
}

TEST(MessageTest, ArgumentsBackToJSON) {
  // Holds a value of each kind that jsonArgs tells apart, with 0.1 as both float and double, since
  // the two take different branches and should read the same.
  std::vector<osc::Value> args = {nullptr,
                                  true,
                                  false,
                                  int32_t{-3},
                                  int64_t{1} << 40,
                                  0.1f,
                                  0.1,
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::string("Vox <1>"),
                                  osc::Blob{'h', 'i', '?'},
                                  osc::Impulse{},
                                  osc::Timetag{1ULL << 63}};
  // The list is written out before it is compared, so the check covers the final text: 1 << 40
  // appears as 1099511627776, the bytes h, i, ? as "aGk/", the angle brackets as escapes, and the
  // time tag as an unsigned 64-bit number.
  auto text = base::MarshalJSON(jsonArgs(args));
  ASSERT_TRUE(text) << text.error().Message();
  EXPECT_EQ(*text,
            R"([null,true,false,-3,1099511627776,0.1,0.1,"NaN","+Inf","-Inf","Vox \u003c1\u003e","aGk/","impulse",)"
            R"(9223372036854775808])");
}

TEST(MessageTest, AnswersLeaveOutWhatIsEmpty) {
  struct Case {
    Outbound o;
    std::string want;
  };
  // The expected frame shows the tag f and a plain -10: a float with a whole value is written
  // without a point.
  auto m = osc::New("/ch/1/fdr", -10.0);
  ASSERT_TRUE(m);
  // The texts are compared exactly, so the order of the keys counts too. clamped shows up only in
  // the row that sets it, and a message without arguments has neither tags nor args.
  const Case cases[] = {
      {Outbound{.type = "hello", .user = "ana", .role = "crew"}, R"({"type":"hello","user":"ana","role":"crew"})"},
      {oscOutbound(*m), R"({"type":"osc","address":"/ch/1/fdr","tags":"f","args":[-10]})"},
      {oscOutbound(*osc::New("/ch/1/fdr")), R"({"type":"osc","address":"/ch/1/fdr"})"},
      {Outbound{.type = "ack", .id = base::Json(7), .sent = "/ch/1/fdr ,f 0", .clamped = true},
       R"({"type":"ack","id":7,"sent":"/ch/1/fdr ,f 0","clamped":true})"},
      {Outbound{.type = "ack", .id = base::Json("a"), .sent = "x"}, R"({"type":"ack","id":"a","sent":"x"})"},
      {Outbound{.type = "denied", .id = base::Json(1), .address = "/x", .rule = "r", .reason = "no"},
       R"({"type":"denied","id":1,"address":"/x","rule":"r","reason":"no"})"},
      {Outbound{.type = "error", .error = "bad"}, R"({"type":"error","error":"bad"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.o.Marshal(), c.want);
}

// The console's echo goes to the browser as a frame written as it goes: the
// same text as the "osc" answer's, for every kind of argument.
TEST(MessageTest, AnEchoFrameIsTheOSCAnswer) {
  // Puts the argument kinds into one message, along with texts that are awkward to write: markup
  // characters, a byte that is not valid UTF-8, and U+2028. The 13 tags match the 13 values in
  // order.
  osc::Message every{"/ch/1/name <&>", "NTFihffffsbIt", {nullptr, true, false, int32_t{-3}, int64_t{1} << 40, 0.1f,
                                                         std::numeric_limits<float>::quiet_NaN(),
                                                         std::numeric_limits<float>::infinity(), -1e-7f,
                                                         std::string("Vox \xff\u2028"), osc::Blob{'h', 'i', '?'},
                                                         osc::Impulse{}, osc::Timetag{1ULL << 63}}};
  // The two doubles and their tags are added separately; both have to grow by two so that tags and
  // arguments still match, at 15 each.
  every.Args.push_back(0.1);
  every.Args.push_back(-std::numeric_limits<double>::infinity());
  every.Tags += "dd";
  // The last two messages cover the keys that are left out: one has only an address, and the empty
  // one should give a frame with nothing but its type.
  const osc::Message cases[] = {every, osc::Message{"/ch/1/fdr", "f", {0.75f}}, osc::Message{"/x", "", {}},
                                osc::Message{}};
  for (const auto& m : cases) {
    auto frame = oscFrame(m);
    ASSERT_TRUE(frame) << m.Address << ": " << frame.error().Message();
    // Compares the two writers with each other rather than with a fixed text, so a change to
    // jsonArgs or ToJSON that oscFrame doesn't follow fails here.
    EXPECT_EQ(*frame, oscOutbound(m).Marshal()) << m.Address;
  }
}

}  // namespace
}  // namespace tovanel::web
