/*
 * Checks paths, queries, cookies, header fields and logged paths, mostly with tables of inputs and
 * wanted results. The middleware test runs the whole way from a target through Request and
 * CheckPath to the answer, which it reads back from a ResponseRecorder.
 */
#include "internal/httpd/path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpd/recorder.h"

namespace tovanel::httpd {
namespace {

// An empty err means the target must parse. "/m%2F..%2Fapi" comes out decoded but not cleaned,
// since cleaning is left to AnswerUncleanPath, and "/a%2" reports only the characters that were
// there.
TEST(Path, ParseTarget) {
  struct Case {
    std::string target, path, raw, query, err;
  } cases[] = {
      {"/api/state?limit=5", "/api/state", "/api/state", "limit=5", ""},
      {"/a%20b/c", "/a b/c", "/a%20b/c", "", ""},
      {"/m%2F..%2Fapi", "/m/../api", "/m%2F..%2Fapi", "", ""},
      {"http://127.0.0.1:8089/api/x?y", "/api/x", "/api/x", "y", ""},
      {"http://host", "/", "/", "", ""},
      {"/x#frag", "/x", "/x", "", ""},
      {"*", "*", "*", "", ""},
      {"", "", "", "", "invalid target"},
      {"api/x", "", "", "", "invalid target"},
      {"ftp://h/x", "", "", "", "invalid target"},
      {"/a%zzb", "", "", "", "invalid URL escape \"%zz\""},
      {"/a%2", "", "", "", "invalid URL escape \"%2\""},
      {"/a%00b", "", "", "", "NUL in path"},
  };
  for (const auto& c : cases) {
    auto t = ParseTarget(c.target);
    if (!c.err.empty()) {
      ASSERT_FALSE(t) << c.target;
      EXPECT_EQ(t.error().Message(), c.err) << c.target;
      continue;
    }
    ASSERT_TRUE(t) << c.target << ": " << t.error().Message();
    EXPECT_EQ(t->Path, c.path) << c.target;
    EXPECT_EQ(t->RawPath, c.raw) << c.target;
    EXPECT_EQ(t->RawQuery, c.query) << c.target;
  }
}

// "/a/b/." loses its slash because the input ends in a dot, while "/a/b/./" keeps it. In "/a..b/c"
// the dots are part of a name and stay.
TEST(Path, CleanPath) {
  std::pair<std::string, std::string> cases[] = {
      {"", "/"},           {"/", "/"},          {"//", "/"},           {"/a/b", "/a/b"},
      {"/a/b/", "/a/b/"},  {"/a//b", "/a/b"},   {"/a/./b", "/a/b"},    {"/a/../b", "/b"},
      {"/../a", "/a"},     {"/a/..", "/"},      {"/a/../", "/"},       {"/m/../api/status", "/api/status"},
      {"a/b", "/a/b"},     {"/a/b/.", "/a/b"},  {"/a/b/./", "/a/b/"},  {"/a..b/c", "/a..b/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

// "%252F" is an escaped percent sign followed by "2F", so decoding it once gives no slash. "ü" is
// two bytes in UTF-8, and each is escaped by itself.
TEST(Path, EncodedSlashAndEscaping) {
  EXPECT_TRUE(HasEncodedSlash("/m%2F../api"));
  EXPECT_TRUE(HasEncodedSlash("/m%2f"));
  EXPECT_FALSE(HasEncodedSlash("/m%252F"));
  EXPECT_FALSE(HasEncodedSlash("/m/a"));
  EXPECT_EQ(EscapePath("/a b/ü?#%"), "/a%20b/%C3%BC%3F%23%25");
  EXPECT_EQ(EscapePath("/api/me/ab_-.~"), "/api/me/ab_-.~");
}

TEST(Path, Query) {
  auto q = ParseQuery("prefix=%2Fch%2F1&q=a+b&limit=5&bad=%zz&semi=a;b&&flag");
  // Four of the seven pieces remain: "%zz" does not decode, "a;b" holds a semicolon, and the piece
  // between the two "&" is empty.
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0], std::make_pair(std::string("prefix"), std::string("/ch/1")));
  EXPECT_EQ(q[1], std::make_pair(std::string("q"), std::string("a b")));
  EXPECT_EQ(q[2], std::make_pair(std::string("limit"), std::string("5")));
  EXPECT_EQ(q[3], std::make_pair(std::string("flag"), std::string("")));

  auto r = Request::New("GET", "/api/state?limit=5&limit=6&q=");
  ASSERT_TRUE(r);
  // The first of two values wins, and an empty value still counts as present.
  EXPECT_EQ(r->Query("limit"), "5");
  EXPECT_TRUE(r->HasQuery("q"));
  EXPECT_FALSE(r->HasQuery("prefix"));
}

TEST(Request, Cookie) {
  auto r = Request::New("GET", "/p");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Cookie("tov_phone"), "") << "no Cookie header";
  // tov_phoneX stands before the real cookie, so a match by prefix would return "no" here.
  r->Header.Add("Cookie", "other=1; tov_phoneX=no;  tov_phone = \"abc\" ; tov_phone=second");
  r->Header.Add("Cookie", "late=2");
  EXPECT_EQ(r->Cookie("tov_phone"), "abc") << "the first, trimmed and unquoted";
  EXPECT_EQ(r->Cookie("late"), "2") << "a later header line";
  EXPECT_EQ(r->Cookie("tov"), "") << "a name is matched whole";
}

// reached counts the calls that get through: one for a 200, none where the middleware answered by
// itself. "/a%20b/../c d" is cleaned in its decoded form and escaped again for the Location
// header.
TEST(Path, CheckPathMiddleware) {
  int reached = 0;
  Handler h = CheckPath([&](ResponseWriter& w, Request&) {
    ++reached;
    (void)w.Write("ok");
  });
  struct Case {
    std::string target;
    int status;
    std::string location;
  } cases[] = {
      {"/api/status", 200, ""},
      {"/m/../api/status?x=1", 301, "/api/status?x=1"},
      {"/m//x", 301, "/m/x"},
      {"/m%2F..%2Fapi/status", 400, ""},
      {"/a%20b/../c d", 301, "/c%20d"},
      {"*", 200, ""},
  };
  for (const auto& c : cases) {
    auto r = Request::New("GET", c.target);
    ASSERT_TRUE(r);
    ResponseRecorder w;
    reached = 0;
    h(w, *r);
    EXPECT_EQ(w.Code(), c.status) << c.target;
    EXPECT_EQ(w.Sent().Get("Location"), c.location) << c.target;
    EXPECT_EQ(reached, c.status == 200 ? 1 : 0) << c.target;
  }
}

TEST(Headers, CaseInsensitiveSetAddDel) {
  Headers h;
  h.Add("Vary", "Origin");
  h.Add("vary", "Accept-Encoding");
  h.Set("content-type", "a");
  h.Set("Content-Type", "b");
  EXPECT_EQ(h.Values("VARY").size(), 2u);
  EXPECT_EQ(h.Get("CONTENT-TYPE"), "b");
  EXPECT_EQ(h.Values("content-type").size(), 1u);
  // Set replaces every value of the name, so the two added above become one.
  h.Set("Vary", "x");
  EXPECT_EQ(h.Values("vary").size(), 1u);
  h.Del("VARY");
  EXPECT_FALSE(h.Has("Vary"));
  EXPECT_EQ(h.Get("missing"), "");
}

// "/api/h/" shows that even an empty token is written as "{token}". "/phone/", "/api/handoff/" and
// "/hx/" must stay whole, as they only begin like one of the prefixes.
TEST(LoggedPath, CutsTheLinkTokens) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"/h/abcDEF123", "/h/{token}"},
      {"/api/h/abcDEF123/do", "/api/h/{token}/do"},
      {"/m/tok", "/m/{token}"},
      {"/api/me/tok/rebalance", "/api/me/{token}/rebalance"},
      {"/api/h/", "/api/h/{token}"},
      {"/p/r0123-pairingCode0123", "/p/{token}"},
      {"/phone/abcdefghijkl/api/status", "/phone/abcdefghijkl/api/status"},
      {"/api/handoff/qr", "/api/handoff/qr"},
      {"/hx/tok", "/hx/tok"},
      {"/api/stage", "/api/stage"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tovanel::httpd
