/*
 * Pins the wire bytes, the rendered text and the error messages of OSC messages, mostly through
 * tables whose rows pair a message or packet with the result wanted. Hex and Bytes build packets
 * for these rows, and Must unwraps a Result and reports a failed call as a test failure. The Wire
 * and Encode tests go from Message to bytes and the Decode tests go back, while the New tests
 * cover how tags are picked from C++ argument types. The last tests cover String, TypeName and the
 * two text forms of a value. Error texts are compared whole, so a reworded message fails here.
 */
#include "internal/osc/osc.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovanel::osc {
namespace {

// "2f 3f 00 00" -> bytes
std::vector<uint8_t> Hex(std::string_view s) {
  std::vector<uint8_t> out;
  // -1 means that no first digit is waiting; 0 couldn't say so, being a digit itself. For "2f",
  // '2' sets hi to 2 and 'f' then pushes 2 * 16 + 15 = 47.
  int hi = -1;
  for (char c : s) {
    int v;
    // Only lower-case hex digits count. Everything else is skipped without touching hi, so blanks
    // may stand anywhere, but a capital digit would vanish and shift the pairs after it.
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  // A last digit without a partner is dropped, so an odd count of digits gives a shorter packet
  // and no failure.
  return out;
}

// The length comes from the view, so NULs inside a packet survive if the caller gives the length.
// A view made from a bare literal would end at its first NUL.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// EXPECT_TRUE doesn't stop the test, and the streamed r.error() is evaluated only on failure.
// After a failed call the caller goes on with an empty Message.
Message Must(base::Result<Message> r) {
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  return r ? *r : Message{};
}

TEST(Wire, Examples) {
  struct Case {
    const char* name;
    Message msg;
    const char* hex;
  };
  const Case cases[] = {
      {"float", {"/ch/1/fdr", "f", {0.75f}}, "2f 63 68 2f 31 2f 66 64 72 00 00 00 2c 66 00 00 3f 40 00 00"},
      {"text",
       {"/ch/1/name", "s", {std::string("Vox 1")}},
       "2f 63 68 2f 31 2f 6e 61 6d 65 00 00 2c 73 00 00 56 6f 78 20 31 00 00 00"},
      {"no args", {"/?", "", {}}, "2f 3f 00 00 2c 00 00 00"},
      {"blob", {"/x", "b", {Blob{'a', 'b', 'c', 'd', 'e'}}}, "2f 78 00 00 2c 62 00 00 00 00 00 05 61 62 63 64 65 00 00 00"},
      {"empty text", {"/x", "s", {std::string()}}, "2f 78 00 00 2c 73 00 00 00 00 00 00"},
      {"4-byte text", {"/x", "s", {std::string("abcd")}}, "2f 78 00 00 2c 73 00 00 61 62 63 64 00 00 00 00"},
      {"empty blob", {"/x", "b", {Blob{}}}, "2f 78 00 00 2c 62 00 00 00 00 00 00"},
      {"4-byte blob", {"/x", "b", {Blob{1, 2, 3, 4}}}, "2f 78 00 00 2c 62 00 00 00 00 00 04 01 02 03 04"},
      {"ints", {"/x", "ich", {int32_t{-2}, int32_t{65}, int64_t{-3}}},
       "2f 78 00 00 2c 69 63 68 00 00 00 00 ff ff ff fe 00 00 00 41 ff ff ff ff ff ff ff fd"},
      {"double and timetag", {"/x", "dt", {1.5, Timetag{0x0102030405060708}}},
       "2f 78 00 00 2c 64 74 00 3f f8 00 00 00 00 00 00 01 02 03 04 05 06 07 08"},
      {"data-less", {"/x", "TFNI", {true, false, nullptr, Impulse{}}}, "2f 78 00 00 2c 54 46 4e 49 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = c.msg.Encode();
    ASSERT_TRUE(enc.has_value()) << enc.error().Message();
    EXPECT_EQ(*enc, Hex(c.hex));
    // Decodes the bytes of the row and not those of Encode, so that the same mistake in both
    // directions can't cancel out.
    auto dec = Decode(Hex(c.hex));
    ASSERT_TRUE(dec.has_value()) << dec.error().Message();
    EXPECT_EQ(*dec, c.msg);
  }
}

TEST(Wire, DataLessTagDecidesWhatIsWritten) {
  // The argument of T is not looked at: a false under T still encodes as T.
  Message m{"/x", "T", {false}};
  auto enc = m.Encode();
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(*enc, Hex("2f 78 00 00 2c 54 00 00"));
  // The tag wins in both directions: the false that went in comes back as true, so this message
  // doesn't survive a round trip.
  EXPECT_EQ(std::get<bool>(Must(Decode(*enc)).Args[0]), true);
}

// The argument is a plain int32 of 65 (00 00 00 41), the same as under i. Only Tags still tells
// the two apart.
TEST(Wire, CharTagDecodesAsInt32) {
  auto m = Must(Decode(Hex("2f 78 00 00 2c 63 00 00 00 00 00 41")));
  EXPECT_EQ(m.Tags, "c");
  EXPECT_EQ(m.Args, std::vector<Value>{int32_t{65}});
}

// A list's packets appended to one buffer are the bytes each encodes alone,
// back to back, whatever lengths and paddings come before them; a message
// that can't be encoded leaves the buffer as it was for the next.
TEST(Encode, AppendedPacketsAreEachPacketsBytes) {
  const std::vector<Message> list = {
      {"/ch/1/mix/fdr", "f", {0.75f}},
      {"/ch/12/name", "s", {std::string("Vox")}},
      {"/ch/3/name", "s", {std::string("four")}},
      {"/ch/40/name", "s", {std::string()}},
      {"/a", "s", {std::string("\xc3\xa9l\xc3\xa8ve 2")}},
      {"/x", "b", {Blob{'a', 'b', 'c', 'd', 'e'}}},
      {"/x", "b", {Blob{}}},
      {"/x", "b", {Blob{1, 2, 3, 4}}},
      {"/x", "ii", {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}},
      {"/x", "hh", {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}},
      {"/x",
       "ffff",
       {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
        std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::infinity()}},
      {"/x", "fd", {-0.0f, std::numeric_limits<double>::max()}},
      {"/x", "TFNIt", {true, false, nullptr, Impulse{}, Timetag{~uint64_t{0}}}},
      {"/ch/1/fdr", "", {}},
      {"/padded/to/four", "s", {std::string("abc")}},
  };
  // Each pass starts at another message and wraps round: with 15 messages, first = 14 begins with
  // the last one and goes on with list[0]. Every message is thus once the first into an empty
  // buffer and otherwise lands behind packets of varying total length.
  for (size_t first = 0; first < list.size(); ++first) {
    SCOPED_TRACE(list[first].String());
    std::vector<uint8_t> appended, alone;
    for (size_t k = 0; k < list.size(); ++k) {
      const Message& m = list[(first + k) % list.size()];
      // EncodeTo returns an Error that tests true when something went wrong, so false means
      // success here.
      ASSERT_FALSE(m.EncodeTo(appended));
      auto one = m.Encode();
      ASSERT_TRUE(one.has_value()) << one.error().Message();
      alone.insert(alone.end(), one->begin(), one->end());
      // Compared after each message and not once at the end, so that the failure names the first
      // message that broke the buffer.
      ASSERT_EQ(appended, alone) << "after " << m.String();
    }
  }

  // The buffer starts with a whole packet in it, so that clearing it on failure would be noticed
  // as well as leaving half a message behind.
  const std::vector<uint8_t> start = Hex("2f 78 00 00 2c 00 00 00");
  // The rows fail for different reasons: the address, too few arguments, too many, and a wrong
  // argument type. The long string comes before a surplus argument, so a buffer that had already
  // grown for it must still compare equal to start.
  const struct {
    Message msg;
    const char* want;
  } refused[] = {
      {{"x", "", {}}, R"(osc: address "x" must start with '/')"},
      {{"/x", "if", {int32_t{1}}}, R"(osc: tags "if" need more args than the 1 given)"},
      {{"/x", "s", {std::string("long enough to grow the buffer"), int32_t{1}}}, R"(osc: 2 args given for tags "s")"},
      {{"/x", "b", {std::string("x")}}, R"(osc: type tag 'b' can't carry an argument of type string)"},
  };
  for (const auto& r : refused) {
    std::vector<uint8_t> buf = start;
    base::Error err = r.msg.EncodeTo(buf);
    ASSERT_TRUE(err) << r.want;
    EXPECT_EQ(err.Message(), r.want);
    EXPECT_EQ(buf, start) << r.want;
  }
}

TEST(Encode, Errors) {
  struct Case {
    Message msg;
    const char* want;
  };
  // The order of checks shows in the texts: "r" without an argument reports the missing argument,
  // and only with one the unsupported tag. Types must match exactly, so the double 0.5 is refused
  // under f and an int64 under i, with no conversion. The é row gives two arguments because that
  // tag is two bytes long, yet the message quotes it as one character.
  const Case cases[] = {
      {{"", "", {}}, R"(osc: address "" must start with '/')"},
      {{"ch/1", "", {}}, R"(osc: address "ch/1" must start with '/')"},
      {{"/x", "if", {int32_t{1}}}, R"(osc: tags "if" need more args than the 1 given)"},
      {{"/x", "if", {int32_t{1}, 2.0f, 3.0f}}, R"(osc: 3 args given for tags "if")"},
      {{"/x", "T", {}}, R"(osc: tags "T" need more args than the 0 given)"},
      {{"/x", "", {int32_t{1}}}, R"(osc: 1 args given for tags "")"},
      {{"/x", "r", {int32_t{1}}}, R"(osc: unsupported type tag 'r')"},
      {{"/x", "r", {}}, R"(osc: tags "r" need more args than the 0 given)"},
      {{"/x", "\xc3\xa9", {int32_t{1}, int32_t{2}}}, R"(osc: unsupported type tag 'é')"},
      {{"/x", "f", {0.5}}, R"(osc: type tag 'f' can't carry an argument of type float64)"},
      {{"/x", "i", {int64_t{1}}}, R"(osc: type tag 'i' can't carry an argument of type int64)"},
      {{"/x", "s", {nullptr}}, R"(osc: type tag 's' can't carry an argument of type nil)"},
      {{"/x", "b", {std::string("x")}}, R"(osc: type tag 'b' can't carry an argument of type string)"},
  };
  for (const auto& c : cases) {
    auto r = c.msg.Encode();
    ASSERT_FALSE(r.has_value()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(Decode, Errors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    const char* want;
    // Null where the row expects no particular cause to be found; then only the text is compared.
    const base::Error* cause;
  };
  // Missing NUL and truncated are different failures: "2c 66" never ends its tag string, whereas
  // "2c 66 00" ends it but lacks the fourth byte. A blob counts as truncated if its length runs
  // past the packet (9 with four bytes left), is negative, or leaves no room for the padding. In
  // the last row the int is complete, so the error is about the r behind it.
  const Case cases[] = {
      {"bundle", Bytes(std::string_view("#bundle\0\0\0\0\0\0\0\0\1", 17)), "osc: packet is a bundle", &ErrBundle},
      {"short #bun", Bytes(std::string_view("#bun", 4)), "osc: address: missing NUL terminator", &ErrMissingNUL},
      {"empty packet", {}, "osc: address: missing NUL terminator", &ErrMissingNUL},
      {"address padding missing", Bytes(std::string_view("/a\0", 3)), "osc: address: truncated", &ErrTruncated},
      {"address without slash", Hex("61 00 00 00 2c 00 00 00"), R"(osc: address "a" must start with '/')", nullptr},
      {"empty address", Hex("00 00 00 00"), R"(osc: address "" must start with '/')", nullptr},
      {"tags without comma", Hex("2f 78 00 00 66 00 00 00"), R"(osc: type tags "f" must start with ',')", nullptr},
      {"empty tag string", Hex("2f 78 00 00 00 00 00 00"), R"(osc: type tags "" must start with ',')", nullptr},
      {"tags without NUL", Hex("2f 78 00 00 2c 66"), "osc: type tags: missing NUL terminator", &ErrMissingNUL},
      {"tags padding missing", Hex("2f 78 00 00 2c 66 00"), "osc: type tags: truncated", &ErrTruncated},
      {"short float", Hex("2f 78 00 00 2c 66 00 00 3f 40 00"), "osc: arg 'f': truncated", &ErrTruncated},
      {"short int", Hex("2f 78 00 00 2c 69 00 00"), "osc: arg 'i': truncated", &ErrTruncated},
      {"short int64", Hex("2f 78 00 00 2c 68 00 00 00 00 00 00 00 00 00"), "osc: arg 'h': truncated", &ErrTruncated},
      {"short double", Hex("2f 78 00 00 2c 64 00 00 00 00 00 00"), "osc: arg 'd': truncated", &ErrTruncated},
      {"short timetag", Hex("2f 78 00 00 2c 74 00 00 00"), "osc: arg 't': truncated", &ErrTruncated},
      {"string without NUL", Hex("2f 78 00 00 2c 73 00 00 61 62 63 64"), "osc: arg 's': missing NUL terminator",
       &ErrMissingNUL},
      {"string NUL last, unpadded", Hex("2f 78 00 00 2c 73 00 00 61 62 00"), "osc: arg 's': truncated", &ErrTruncated},
      {"blob length missing", Hex("2f 78 00 00 2c 62 00 00 00 00"), "osc: arg 'b': truncated", &ErrTruncated},
      {"blob too long", Hex("2f 78 00 00 2c 62 00 00 00 00 00 09 61 62 63 64"), "osc: arg 'b': truncated",
       &ErrTruncated},
      {"blob negative", Hex("2f 78 00 00 2c 62 00 00 ff ff ff ff 61 62 63 64"), "osc: arg 'b': truncated",
       &ErrTruncated},
      {"blob padding missing", Hex("2f 78 00 00 2c 62 00 00 00 00 00 01 61"), "osc: arg 'b': truncated",
       &ErrTruncated},
      {"tag S", Hex("2f 78 00 00 2c 53 00 00"), "osc: unsupported type tag 'S'", nullptr},
      {"tag é", Hex("2f 78 00 00 2c c3 a9 00"), "osc: unsupported type tag 'é'", nullptr},
      {"tag 0xff", Hex("2f 78 00 00 2c ff 00 00"), "osc: unsupported type tag '\xEF\xBF\xBD'", nullptr},
      {"tag 0x01", Hex("2f 78 00 00 2c 01 00 00"), R"(osc: unsupported type tag '\x01')", nullptr},
      {"tag r after an int", Hex("2f 78 00 00 2c 69 72 00 00 00 00 01"), "osc: unsupported type tag 'r'", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Decode(c.packet);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
    // Is looks for the cause behind the message, so callers can tell a bundle or a cut-off packet
    // apart without matching text.
    if (c.cause != nullptr) {
      EXPECT_TRUE(base::Is(r.error(), *c.cause));
    }
  }
}

TEST(Decode, Leniencies) {
  // A packet that ends right after the padded address: no tags, no args.
  auto bare = Must(Decode(Hex("2f 78 00 00")));
  // A packet may leave out the tag string altogether. One that is present but empty, without even
  // the comma, is an error in the table above.
  EXPECT_EQ(bare, (Message{"/x", "", {}}));
  // An empty type-tag string.
  EXPECT_EQ(Must(Decode(Hex("2f 78 00 00 2c 00 00 00"))), (Message{"/x", "", {}}));
  // Non-NUL padding, and bytes after the last argument.
  auto m = Must(Decode(Hex("2f 78 00 ff 2c 69 00 ee 00 00 00 07 de ad be ef")));
  // The pad bytes ff and ee are skipped unread, and the four bytes after the int are dropped
  // without an error. Encoding m again would give 12 bytes, not these 16.
  EXPECT_EQ(m, (Message{"/x", "i", {int32_t{7}}}));
}

TEST(Decode, OwnsItsData) {
  auto packet = Hex("2f 78 00 00 2c 73 62 00 61 62 63 00 00 00 00 02 01 02 00 00");
  auto m = Must(Decode(packet));
  // Overwrites the packet after decoding. Had the string or the blob kept pointing into it, the
  // comparison below would see ff bytes.
  std::fill(packet.begin(), packet.end(), 0xff);
  EXPECT_EQ(m, (Message{"/x", "sb", {std::string("abc"), Blob{1, 2}}}));
}

TEST(New, PicksTags) {
  EXPECT_EQ(Must(New("/ch/1/mute", 1)), (Message{"/ch/1/mute", "i", {int32_t{1}}}));
  // Int is accepted across the whole int32 range and gets tag i; the Errors test below takes one
  // step past either end.
  EXPECT_EQ(Must(New("/x", Int{-2147483648LL})), (Message{"/x", "i", {int32_t{-2147483647 - 1}}}));
  EXPECT_EQ(Must(New("/x", Int{5})), (Message{"/x", "i", {int32_t{5}}}));
  // The fixed-width type decides here, not the value: 5 as int64_t is sent as h although it would
  // fit an i. The 5LL case stands apart because int64_t and long long can be different types.
  EXPECT_EQ(Must(New("/x", int64_t{5})), (Message{"/x", "h", {int64_t{5}}}));
  EXPECT_EQ(Must(New("/x", 5LL)), (Message{"/x", "h", {int64_t{5}}}));
  // A double gets tag f and is narrowed to float, here and also when it comes inside a Value.
  EXPECT_EQ(Must(New("/x", 0.1)), (Message{"/x", "f", {0.1f}}));
  EXPECT_EQ(Must(New("/x", 0.5f)), (Message{"/x", "f", {0.5f}}));
  // A literal has to be taken as text. As a pointer it would also convert to bool, which would
  // give T.
  EXPECT_EQ(Must(New("/x", "Vox", std::string("a"), std::string_view("b"))),
            (Message{"/x", "sss", {std::string("Vox"), std::string("a"), std::string("b")}}));
  EXPECT_EQ(Must(New("/x", true, false, nullptr, Impulse{}, Timetag{9}, Blob{1})),
            (Message{"/x", "TFNItb", {true, false, nullptr, Impulse{}, Timetag{9}, Blob{1}}}));
  EXPECT_EQ(Must(New("/x", Value(2.5), Value(int32_t{3}))), (Message{"/x", "fi", {2.5f, int32_t{3}}}));
  EXPECT_EQ(Must(New("/ch/1/fdr")), (Message{"/ch/1/fdr", "", {}}));
  // New does not look at the address.
  EXPECT_EQ(Must(New("no slash", 1)).Address, "no slash");
  // Values gathered at run time.
  std::vector<Arg> args{1, "a"};
  // The vector is spread out, one argument for each element, and not taken as a single argument of
  // vector type.
  EXPECT_EQ(Must(New("/x", std::move(args))), (Message{"/x", "is", {int32_t{1}, std::string("a")}}));
}

// A type that New has no tag for. Its full name, anonymous namespace included, is part of an
// expected text below, so renaming or moving it changes that text.
struct Thing {};

TEST(New, Errors) {
  // Arguments are counted from 0, so a bad second argument is "arg 1". An Int beyond 32 bits is an
  // error and doesn't become h, and small or unsigned integers are refused, not widened. The last
  // two texts spell type names as the toolchain does, so they can differ with another standard
  // library.
  const std::pair<base::Result<Message>, const char*> cases[] = {
      {New("/x", Int{2147483648LL}), "osc: arg 0: 2147483648 overflows int32"},
      {New("/x", 1, Int{-2147483649LL}), "osc: arg 1: -2147483649 overflows int32"},
      {New("/x", 1u), "osc: arg 0: unsupported type uint32"},
      {New("/x", 1, uint8_t{1}), "osc: arg 1: unsupported type uint8"},
      {New("/x", int16_t{1}), "osc: arg 0: unsupported type int16"},
      {New("/x", int8_t{1}), "osc: arg 0: unsupported type int8"},
      {New("/x", uint64_t{1}), "osc: arg 0: unsupported type uint64"},
      {New("/x", std::vector<int>{1}), "osc: arg 0: unsupported type std::vector<int, std::allocator<int> >"},
      {New("/x", Thing{}), "osc: arg 0: unsupported type tovanel::osc::(anonymous namespace)::Thing"},
  };
  for (const auto& [r, want] : cases) {
    ASSERT_FALSE(r.has_value()) << want;
    EXPECT_EQ(r.error().Message(), want);
  }
}

TEST(New, IdentityRequestBytes) {
  auto enc = Must(New("/?")).Encode();
  ASSERT_TRUE(enc.has_value());
  // Without arguments the tag string is still written, as a lone comma padded to four bytes,
  // although Decode would do without it.
  EXPECT_EQ(*enc, Hex("2f 3f 00 00 2c 00 00 00"));
}

TEST(Text, StringAndArgs) {
  struct Case {
    Message msg;
    const char* want;
  };
  // The tags word is left out only if there are neither tags nor arguments; an argument without
  // tags still shows the comma, as in "/x , 1". Floats print in short form, 0.1f as 0.1, with an
  // exponent for 1000000 and 0.00001 but not for 0.0001. In texts ö stays as it is, while the
  // no-break space, control characters and the stray byte ff are escaped.
  const Case cases[] = {
      {{"/ch/1/fdr", "f", {0.75f}}, "/ch/1/fdr ,f 0.75"},
      {{"/ch/1/name", "s", {std::string("Vox 1")}}, R"(/ch/1/name ,s "Vox 1")"},
      {{"/ch/1/mute", "i", {int32_t{1}}}, "/ch/1/mute ,i 1"},
      {{"/ch/1/fdr", "sfi", {std::string("-6.0"), -6.0f, int32_t{24}}}, R"(/ch/1/fdr ,sfi "-6.0" -6 24)"},
      {{"/ch/1/fdr", "", {}}, "/ch/1/fdr"},
      {{"/x", "", {int32_t{1}}}, "/x , 1"},
      {{"/x", "TFNI", {true, false, nullptr, Impulse{}}}, "/x ,TFNI true false <nil> {}"},
      {{"/x", "bht", {Blob{1, 2, 3}, int64_t{-9}, Timetag{18446744073709551615ULL}}},
       "/x ,bht <blob 3> -9 18446744073709551615"},
      {{"/x", "fff", {1000000.0f, 0.00001f, 0.0001f}}, "/x ,fff 1e+06 1e-05 0.0001"},
      {{"/x", "ddd", {0.1, 123456.0, 2.5e-05}}, "/x ,ddd 0.1 123456 2.5e-05"},
      {{"/x", "fff",
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
         -std::numeric_limits<float>::infinity()}},
       "/x ,fff NaN +Inf -Inf"},
      {{"/x", "f", {0.1f}}, "/x ,f 0.1"},
      {{"/x", "s", {std::string("a\"b\\c\n\x01\x7f\xff\t")}}, R"(/x ,s "a\"b\\c\n\x01\x7f\xff\t")"},
      {{"/x", "s", {std::string("Größe \u00a0")}}, "/x ,s \"Größe \\u00a0\""},
      {{"/x", "", {}}, "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.msg.String(), c.want);
  EXPECT_EQ((Message{"/x", "", {}}).ArgsString(), "");
}

// These names end up in error messages: a double under tag f is reported as "float64".
TEST(TypeName, EveryKind) {
  EXPECT_EQ(TypeName(Value(nullptr)), "nil");
  EXPECT_EQ(TypeName(Value(true)), "bool");
  EXPECT_EQ(TypeName(Value(int32_t{1})), "int32");
  EXPECT_EQ(TypeName(Value(int64_t{1})), "int64");
  EXPECT_EQ(TypeName(Value(1.0f)), "float32");
  EXPECT_EQ(TypeName(Value(1.0)), "float64");
  EXPECT_EQ(TypeName(Value(std::string())), "string");
  EXPECT_EQ(TypeName(Value(Blob{})), "blob");
  EXPECT_EQ(TypeName(Value(Impulse{})), "osc::Impulse");
  EXPECT_EQ(TypeName(Value(Timetag{})), "osc::Timetag");
}

TEST(Text, LogFormAndPlainForm) {
  struct Case {
    Value v;
    const char* arg;
    const char* value;
  };
  // The two forms differ for texts, which ArgText quotes and escapes, and for blobs, where it
  // gives only the size and ValueText lists the bytes. In the other rows they agree.
  const Case cases[] = {
      {nullptr, "<nil>", "<nil>"},
      {true, "true", "true"},
      {int32_t{-4}, "-4", "-4"},
      {int64_t{1} << 40, "1099511627776", "1099511627776"},
      {0.1f, "0.1", "0.1"},
      {1e6, "1e+06", "1e+06"},
      {std::string("a \"b\""), R"("a \"b\"")", R"(a "b")"},
      {Blob{1, 2, 255}, "<blob 3>", "[1 2 255]"},
      {Impulse{}, "{}", "{}"},
      {Timetag{7}, "7", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(ArgText(c.v), c.arg);
    EXPECT_EQ(ValueText(c.v), c.value);
  }
}

}  // namespace
}  // namespace tovanel::osc
