/*
 * Registers small pattern tables and checks what the router makes of requests put to them, without
 * a socket. Table builds a router whose handlers echo the pattern they were registered with and
 * the path values they got, so a response body alone shows which route won. Serve runs one request
 * through such a router into a recorder and hands back the status, headers and body. Tests about
 * refused or malformed patterns and about marks call Handle directly instead, since they look at
 * its error or at the marks kept.
 */
#include "internal/httpd/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/httpd/path.h"
#include "internal/httpd/recorder.h"

namespace tovanel::httpd {
namespace {

using ::testing::HasSubstr;

// A router whose every handler answers its own pattern and path values.
Router Table(std::initializer_list<std::string_view> patterns) {
  Router r;
  for (auto p : patterns) {
    // The handler runs long after this loop step, so it captures its own string rather than the
    // view.
    std::string pattern(p);
    EXPECT_FALSE(r.Handle(p, [pattern](ResponseWriter& w, Request& req) {
      std::string body = pattern;
      for (auto name : {"id", "token", "file", "rest", "a", "b"}) {
        // The search is for the name with its opening brace only, so "{file...}" counts as well as
        // "{file}". A wildcard that matched nothing is still printed: "/files/" gives " rest=",
        // which tells an empty match from a pattern with no such wildcard.
        if (auto v = req.PathValue(name); !v.empty() || req.Pattern.find(std::string("{") + name) != std::string::npos) {
          body += fmt::format(" {}={}", name, v);
        }
      }
      (void)w.Write(body);
    }));
  }
  return r;
}

ResponseRecorder Serve(const Router& r, std::string method, std::string target) {
  auto req = Request::New(std::move(method), target);
  // A function that returns a value can't use the ASSERT macros, so a target that doesn't parse is
  // reported here with its text.
  EXPECT_TRUE(req) << target;
  ResponseRecorder w;
  r.Serve(w, *req);
  return w;
}

// The marks stay with the pattern they were registered with; the route the
// table would choose answers for them, a wildcard's for every value.
TEST(Router, MarksKeptWithTheirPattern) {
  Router r;
  auto none = [](ResponseWriter&, Request&) {};
  ASSERT_FALSE(r.Handle("GET /api/stage/console", mark::kConsole | mark::kAnyPhone, none));
  ASSERT_FALSE(r.Handle("POST /api/me/{token}/set", mark::kLiveLinks | mark::kOperator, none));
  // An explicit kNone is a statement that the route touches nothing; the overload without marks,
  // used for "/api/plain" below, leaves them not given. Unmarked lists only the second kind.
  ASSERT_FALSE(r.Handle("GET /guides/", mark::kNone, none));
  ASSERT_FALSE(r.Handle("POST /api/plain", none));
  EXPECT_EQ(r.MarksFor("GET", "/api/stage/console"), mark::kConsole | mark::kAnyPhone);
  // HEAD has no pattern of its own here, so it takes the marks of the GET route that answers it.
  EXPECT_EQ(r.MarksFor("HEAD", "/api/stage/console"), mark::kConsole | mark::kAnyPhone);
  EXPECT_EQ(r.MarksFor("POST", "/api/me/abc/set"), mark::kLiveLinks | mark::kOperator);
  EXPECT_EQ(r.MarksFor("GET", "/guides/a/b"), mark::kNone);
  EXPECT_TRUE(r.MarksFor("GET", "/guides/a/b").Given());
  EXPECT_FALSE(r.MarksFor("POST", "/api/stage/console").Given()) << "no route, no marks";
  EXPECT_FALSE(r.MarksOf("POST /api/plain").Given());
  EXPECT_EQ(r.Unmarked(), (std::vector<std::string>{"POST /api/plain"}));

  EXPECT_EQ(MarkWords(mark::kConsole | mark::kAnyPhone), "console readonly operator band volunteer");
  EXPECT_EQ(MarkWords(mark::kSettings), "settings");
  EXPECT_EQ(MarkWords(mark::kNone), "none");
  EXPECT_EQ(MarkWords(Marks()), "unmarked");
  // Any asks for an overlap, Has for full containment: kSecret with kOperator shares one mark with
  // kAnyPhone and that is enough for Any, while kPlayers is part of kAnyPhone but doesn't contain
  // it.
  EXPECT_TRUE((mark::kSecret | mark::kOperator).Any(mark::kAnyPhone));
  EXPECT_FALSE(mark::kNone.Any(mark::kAnyPhone));
  EXPECT_TRUE(mark::kAnyPhone.Has(mark::kPlayers));
  EXPECT_FALSE(mark::kPlayers.Has(mark::kAnyPhone));
}

TEST(Router, MostSpecificPatternWins) {
  Router r = Table({
      "GET /",
      "GET /api/me/{token}",
      "GET /api/me/latest",
      "POST /api/me/{token}/rebalance",
      "GET /guides/band/{file...}",
      "POST /api/macros/",
      "POST /api/macros/record",
      "POST /api/macros/{id}/run",
      "POST /mcp",
      "DELETE /mcp",
      "GET /mcp",
      "GET /files/{rest...}",
  });
  // Stops the test if a pattern was refused, as the cases below count on the whole table being
  // there.
  ASSERT_FALSE(r.Err()) << r.Err().Message();
  struct Case {
    std::string method, target, pattern, values;
  } cases[] = {
      {"GET", "/", "GET /", ""},
      {"GET", "/index.html", "GET /", ""},
      {"GET", "/api/unknown", "GET /", ""},
      {"GET", "/api/me/abc", "GET /api/me/{token}", " token=abc"},
      {"GET", "/api/me/latest", "GET /api/me/latest", ""},
      {"GET", "/api/me/abc/extra", "GET /", ""},
      {"POST", "/api/me/x1/rebalance", "POST /api/me/{token}/rebalance", " token=x1"},
      {"GET", "/guides/band/a/b.pdf", "GET /guides/band/{file...}", " file=a/b.pdf"},
      {"POST", "/api/macros/record", "POST /api/macros/record", ""},
      {"POST", "/api/macros/7/run", "POST /api/macros/{id}/run", " id=7"},
      {"POST", "/api/macros/anything/deep", "POST /api/macros/", ""},
      {"POST", "/api/macros/", "POST /api/macros/", ""},
      {"DELETE", "/mcp", "DELETE /mcp", ""},
      {"POST", "/mcp", "POST /mcp", ""},
      {"GET", "/mcp", "GET /mcp", ""},
      {"HEAD", "/mcp", "GET /mcp", ""},
      {"GET", "/files/", "GET /files/{rest...}", " rest="},
      {"GET", "/api/me/a%20b", "GET /api/me/{token}", " token=a b"},
  };
  // A path that misses by one segment falls back to a wider pattern: "/api/me/abc/extra" is too
  // long for "{token}" and lands on "GET /", and "/api/macros/anything/deep" lands on "POST
  // /api/macros/".
  for (const auto& c : cases) {
    auto w = Serve(r, c.method, c.target);
    EXPECT_EQ(w.Code(), 200) << c.method << " " << c.target;
    EXPECT_EQ(w.Body(), c.pattern + c.values) << c.method << " " << c.target;
    // Find expects a decoded path, while Serve was given the raw target: "/api/me/a%20b" is looked
    // up as "/api/me/a b".
    EXPECT_EQ(r.Find(c.method, *Unescape(c.target)), c.pattern) << c.method << " " << c.target;
  }
}

TEST(Router, ConflictsAreRefused) {
  struct Case {
    std::string first, second, why;
  } cases[] = {
      {"GET /a", "GET /a", "they match the same requests"},
      {"GET /a/{x}", "GET /a/{y}", "they match the same requests"},
      {"GET /a/", "GET /a/{rest...}", "they match the same requests"},
      {"GET /{x}/b", "GET /a/{y}", "neither is more specific"},
      {"GET /a/{x}", "/a/b", "neither is more specific"},  // method more specific, path more general
      {"GET /", "/mcp", "neither is more specific"},
  };
  // A partial overlap is enough to conflict: "GET /{x}/b" and "GET /a/{y}" both match /a/b, but
  // only the first matches /c/b and only the second /a/c. Each pair gets a fresh router, so Err
  // holds that one error and can be compared whole.
  for (const auto& c : cases) {
    Router r;
    ASSERT_FALSE(r.Handle(c.first, [](ResponseWriter&, Request&) {}));
    base::Error err = r.Handle(c.second, [](ResponseWriter&, Request&) {});
    ASSERT_TRUE(err) << c.first << " vs " << c.second;
    // The newcomer is named first and the pattern already in the table second.
    EXPECT_THAT(err.Message(), HasSubstr(fmt::format("pattern \"{}\" conflicts with pattern \"{}\"", c.second, c.first)));
    EXPECT_THAT(err.Message(), HasSubstr(c.why));
    EXPECT_EQ(r.Err().Message(), err.Message());
  }
  // Not conflicts: one is strictly more specific, or the methods differ.
  Router ok = Table({"GET /a/{x}", "GET /a/b", "POST /a/b", "GET /a/b/c", "HEAD /a/b", "GET /"});
  // "HEAD /a/b" may stand beside "GET /a/b" although GET answers HEAD too: it takes a strict part
  // of those requests.
  EXPECT_FALSE(ok.Err()) << ok.Err().Message();
  EXPECT_FALSE(ok.Err());
}

TEST(Router, PatternsWithoutMethodTakeEveryMethod) {
  Router r = Table({"/plan/", "GET /plan/x", "/mcp"});
  ASSERT_FALSE(r.Err()) << r.Err().Message();
  EXPECT_EQ(Serve(r, "PUT", "/plan/a").Body(), "/plan/");
  EXPECT_EQ(Serve(r, "GET", "/plan/x").Body(), "GET /plan/x");
  // The GET pattern for this exact path doesn't turn POST into a 405, because the wider "/plan/"
  // still accepts the method.
  EXPECT_EQ(Serve(r, "POST", "/plan/x").Body(), "/plan/");
  EXPECT_EQ(Serve(r, "PATCH", "/mcp").Body(), "/mcp");
}

TEST(Router, MalformedPatterns) {
  // Among these are a missing path, a path without its leading slash, unclean paths, a wildcard
  // filling only part of a segment, a rest wildcard before the end, a repeated name and a name
  // that starts with a digit.
  for (std::string_view p : {"", "GET", "GET a/b", "GET /a//b", "GET /a/../b", "GET /a/{x", "GET /a/x{y}",
                             "GET /{x...}/b", "GET /{x}/{x}", "GET /{1x}", "G(T /a"}) {
    Router r;
    base::Error err = r.Handle(p, [](ResponseWriter&, Request&) {});
    EXPECT_TRUE(err) << p;
    EXPECT_THAT(err.Message(), HasSubstr("pattern ")) << p;
  }
}

TEST(Router, MethodNotAllowedAndNotFound) {
  Router r = Table({"GET /api/status", "POST /api/clients/block", "GET /api/x/{id}", "DELETE /api/x/{id}"});
  auto w = Serve(r, "POST", "/api/status");
  EXPECT_EQ(w.Code(), 405);
  EXPECT_EQ(w.Sent().Get("Allow"), "GET, HEAD");
  EXPECT_EQ(w.Body(), "Method Not Allowed\n");

  w = Serve(r, "PUT", "/api/x/3");
  EXPECT_EQ(w.Code(), 405);
  // Allow gathers the methods of all patterns that match the path, in alphabetical order rather
  // than registration order, with HEAD added because GET is there.
  EXPECT_EQ(w.Sent().Get("Allow"), "DELETE, GET, HEAD");

  w = Serve(r, "GET", "/api/clients/block");
  EXPECT_EQ(w.Code(), 405);
  EXPECT_EQ(w.Sent().Get("Allow"), "POST");

  // No pattern of any method matches this path, which is what makes it 404 and not 405.
  w = Serve(r, "GET", "/nothing");
  EXPECT_EQ(w.Code(), 404);
  EXPECT_EQ(w.Body(), "404 page not found\n");
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8");

  // With the catch-all GET, any other method on an unknown path is 405.
  Router app = Table({"GET /", "POST /api/x"});
  w = Serve(app, "POST", "/api/unknown");
  EXPECT_EQ(w.Code(), 405);
  EXPECT_EQ(w.Sent().Get("Allow"), "GET, HEAD");
  EXPECT_EQ(Serve(app, "HEAD", "/whatever").Body(), "GET /");
}

TEST(Router, UncleanPathsAndTrailingSlashRedirect) {
  // "GET /" matches "/plan" as well, yet the redirect to "/plan/" is expected to win over the
  // catch-all.
  Router r = Table({"GET /api/status", "GET /plan/", "POST /plan/", "GET /"});
  struct Case {
    std::string method, target;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "/m/../api/status", 301, "/api/status"},
      {"GET", "//api//status?x=1", 301, "/api/status?x=1"},
      {"GET", "/api/./status", 301, "/api/status"},
      {"GET", "/m%2F..%2Fapi/status", 400, ""},
      {"GET", "/plan", 301, "/plan/"},
      {"POST", "/plan", 301, "/plan/"},
      {"GET", "/plan?x=1&y", 301, "/plan/?x=1&y"},
      {"GET", "/plan/x", 200, ""},
  };
  // The query goes into Location unchanged, so "/plan?x=1&y" becomes "/plan/?x=1&y". Dot segments
  // hidden behind encoded slashes are answered 400, not cleaned and redirected. An empty location
  // in a case means the header must be absent or empty.
  for (const auto& c : cases) {
    auto w = Serve(r, c.method, c.target);
    EXPECT_EQ(w.Code(), c.status) << c.target;
    EXPECT_EQ(w.Sent().Get("Location"), c.location) << c.target;
  }
}

TEST(Router, WildcardNeverMatchesAnEmptySegment) {
  Router r = Table({"GET /api/me/{token}", "GET /"});
  EXPECT_EQ(Serve(r, "GET", "/api/me/").Body(), "GET /");
  EXPECT_EQ(r.Find("GET", "/api/me/"), "GET /");
  // Find gives an empty string when only the method is wrong, so it can't tell a 405 from a 404.
  EXPECT_EQ(r.Find("POST", "/api/me/x"), "");
}

}  // namespace
}  // namespace tovanel::httpd
