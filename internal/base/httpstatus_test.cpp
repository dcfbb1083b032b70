/*
 * Checks ParseStatusLine on a table of status lines and on lines it must refuse, then StatusText
 * on known and unknown codes.
 */
#include "internal/base/httpstatus.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::base {
namespace {

TEST(ParseStatusLine, Forms) {
  struct Case {
    std::string line;
    long code;
    std::string text;
  };
  // The rows cover a reason sent, one filled in and one unknown, extra spaces, a code that is no
  // number or too large, and a line with no code at all.
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", 404, "404 Not Found"},
      {"HTTP/1.1 200 OK", 200, "200 OK"},
      {"HTTP/2 404\r\n", 404, "404 Not Found"},  // no reason: the code's own
      {"HTTP/1.1 418 I'm a teapot\r\n", 418, "418 I'm a teapot"},
      {"HTTP/1.1 599\r\n", 599, "599"},                    // no reason known
      {"HTTP/1.1   302   Moved  \r\n", 302, "302 Moved"},  // spaces around
      {"HTTP/1.1 abc Odd\r\n", 0, "abc Odd"},
      {"HTTP/1.1 4294967496\r\n", 4294967496, "4294967496"},  // not a code, though it wraps to 200
      {"HTTP/1.1\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    auto got = ParseStatusLine(c.line);
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(got->Code, c.code) << c.line;
    EXPECT_EQ(got->Text, c.text) << c.line;
  }
  // Other header lines, blank lines and a lower-case "http/" are refused, as the prefix is matched
  // by case.
  for (std::string_view other : {"Location: /next\r\n", "\r\n", "", "http/1.1 200 OK"}) {
    EXPECT_FALSE(ParseStatusLine(other)) << other;
  }
}

TEST(StatusText, KnownAndUnknown) {
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(503), "Service Unavailable");
  EXPECT_EQ(StatusText(299), "");
}

}  // namespace
}  // namespace tovanel::base
