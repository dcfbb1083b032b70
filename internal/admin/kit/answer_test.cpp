#include "internal/admin/kit/answer.h"

#include <cerrno>
#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/time.h"
#include "internal/httpd/gzip.h"
#include "internal/httpd/recorder.h"
#include "internal/state/cache.h"

namespace tovanel::state {
// Drives the cache's read progress as the refresher would.
struct CacheInternals {
  static void readProgress(Cache& c, int seen, int requests) { c.readProgress(seen, requests); }
  static void readDone(Cache& c, int values, int requests, bool ok) { c.readDone(values, requests, ok); }
};
}  // namespace tovanel::state

namespace tovanel::admin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
// A request as a listener on loopback receives it.
struct Req {
  std::string Method = "GET";
  std::string Target = "/";
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};

  httpd::Request Make() const {
    auto r = httpd::Request::New(Method, Target, Body);
    EXPECT_TRUE(r) << Target;
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->Local = *base::Endpoint::Parse("127.0.0.1:8089");
    r->Header.Set("Host", "127.0.0.1:8089");
    for (const auto& [k, v] : Headers) r->Header.Add(k, v);
    return std::move(*r);
  }
};

httpd::ResponseRecorder Call(const httpd::Handler& h, const Req& req) {
  httpd::Request r = req.Make();
  httpd::ResponseRecorder w;
  h(w, r);
  return w;
}

TEST(Answer, JSONAnswers) {
  httpd::ResponseRecorder w;
  w.Header().Set("Cache-Control", "max-age=60");
  WriteJSON(w, base::Json{{"a", "<b> & c"}, {"n", 1}});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "{\"a\":\"\\u003cb\\u003e \\u0026 c\",\"n\":1}\n");
  EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");

  httpd::ResponseRecorder s;
  WriteJSONStatus(s, 202, base::Json::array());
  EXPECT_EQ(s.Code(), 202);
  EXPECT_EQ(s.Body(), "[]\n");

  httpd::ResponseRecorder f;
  Fail(f, base::NewError("the file <x> & timeout"));
  EXPECT_EQ(f.Code(), 422);
  EXPECT_EQ(f.Body(), "{\"error\":\"the file \\u003cx\\u003e \\u0026 timeout\"}\n");
  EXPECT_EQ(f.Sent().Get("Cache-Control"), "no-store");

  // A full disk, whatever wrapped it, is its one sentence: no path of the
  // engine's, no system words.
  for (int code : {ENOSPC, EDQUOT}) {
    httpd::ResponseRecorder full;
    Fail(full, base::Wrap(base::ErrnoError("write /var/lib/tovanel/lineup.json.tmp", code), "saving the night"));
    EXPECT_EQ(full.Code(), 422);
    EXPECT_EQ(full.Body(), "{\"error\":\"The disk is full, so nothing was saved: free some space and try again\"}\n");
  }

  // A value that cannot be written is a fault: nothing of the answer goes
  // out, so the recovery can still answer 500.
  httpd::ResponseRecorder nan;
  EXPECT_THROW(WriteJSONStatus(nan, 200, base::Json(std::nan(""))), std::runtime_error);
  EXPECT_EQ(nan.Status(), 0);
  EXPECT_EQ(nan.Body(), "");
}

struct Record {
  std::string name;
  int count = 0;
};
void from_json(const base::Json& j, Record& r) {
  base::ReadField(j, "name", r.name);
  base::ReadField(j, "count", r.count);
}

TEST(Answer, Decode) {
  std::string big = "{\"name\":\"" + std::string(4096 - 10, 'x') + "\"}";
  ASSERT_EQ(big.size(), 4097u);
  std::string exact = "{\"name\":\"" + std::string(4096 - 11, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 4096u);
  struct Case {
    std::string name, body;
    bool ok;
    std::string answer;  // the start of the plain 400 answer (413 for a body over the limit)
    Record want;
  } cases[] = {
      {"fields", R"({"name":"a","count":2})", true, "", {"a", 2}},
      {"unknown fields are ignored", R"({"name":"a","other":[1,2],"count":3})", true, "", {"a", 3}},
      {"what follows the value is not read", R"({"name":"b"} trailing {)", true, "", {"b", 0}},
      {"at the limit", exact, true, "", {std::string(4085, 'x'), 0}},
      {"one byte over", big, false, "http: request body too large\n", {}},
      {"empty",
       "",
       false,
       "invalid JSON: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input",
       {}},
      {"malformed", "{\"name\":", false, "invalid JSON: parse error", {}},
  };
  for (const auto& c : cases) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = c.body}.Make();
    httpd::ResponseRecorder w;
    Record got;
    bool ok = Decode(w, r, got);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(got.name, c.want.name) << c.name;
      EXPECT_EQ(got.count, c.want.count) << c.name;
      EXPECT_EQ(w.Status(), 0) << c.name;
    } else {
      EXPECT_EQ(w.Code(), c.body == big ? 413 : 400) << c.name;
      EXPECT_THAT(w.Body(), StartsWith(c.answer)) << c.name;
      EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
  }
}

// What a route takes, nested the way bodies nest.
struct Cable {
  int channel = 0;
  std::optional<double> length;
};
void from_json(const base::Json& j, Cable& c) {
  base::ReadField(j, "channel", c.channel);
  base::ReadField(j, "length_m", c.length);
}
struct Plan {
  std::string name;
  bool on = false;
  uint8_t color = 0;
  std::vector<Cable> cables;
  Cable main;
  base::Time at;
};
void from_json(const base::Json& j, Plan& p) {
  base::ReadField(j, "name", p.name);
  base::ReadField(j, "on", p.on);
  base::ReadField(j, "color", p.color);
  base::ReadField(j, "cables", p.cables);
  base::ReadField(j, "main", p.main);
  base::ReadField(j, "at", p.at);
}

// JSON of the wrong kind is refused in a person's words, as JSON with the
// field's path, whatever the field: never the JSON reader's words.
TEST(Answer, WrongKindsNamedByTheirField) {
  struct Case {
    std::string body, error, field;
  } cases[] = {
      {R"({"cables":[{"channel":"nine"}]})", "channel (in cables) must be a number, like 9", "cables.channel"},
      {R"({"main":{"channel":1.5}})", "channel (in main) must be a whole number, like 9", "main.channel"},
      {R"({"main":{"length_m":"long"}})", "length_m (in main) must be a number, like 2.5", "main.length_m"},
      {R"({"main":[1]})", "main must be an object of fields in braces", "main"},
      {R"({"cables":{"channel":1}})", "cables must be a list of objects in braces", "cables"},
      {R"({"cables":["a"]})", "cables must be a list of objects in braces", "cables"},
      {R"({"name":5})", "name must be text in double quotes", "name"},
      {R"({"on":"yes"})", "on must be true or false", "on"},
      {R"({"color":300})", "color must be a whole number from 0 to 255", "color"},
      {R"({"at":"tonight"})", R"(at must be a time, like "2026-10-04T19:30:00Z")", "at"},
      {R"("loud")", "the request must be JSON fields in braces, not text", ""},
      {R"([{"name":"a"}])", "the request must be JSON fields in braces, not a list", ""},
      {"7", "the request must be JSON fields in braces, not a number", ""},
      {"true", "the request must be JSON fields in braces, not true or false", ""},
  };
  for (const Case& c : cases) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = c.body}.Make();
    httpd::ResponseRecorder w;
    Plan got;
    EXPECT_FALSE(Decode(w, r, got)) << c.body;
    EXPECT_EQ(w.Code(), 400) << c.body;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json") << c.body;
    base::Json want{{"error", c.error}};
    if (!c.field.empty()) want["field"] = c.field;
    EXPECT_EQ(base::Json::parse(w.Body()), want) << c.body;
  }
  // A route's own refusal, as it says it; and what no field reader said.
  struct Own {
    std::function<void(const base::Json&)> fill;
    std::string error;
  } own[] = {
      {[](const base::Json&) { throw base::JSONError("a value must be a number or a text, not a list"); },
       "a value must be a number or a text, not a list"},
      {[](const base::Json& j) { (void)j.at("channel").get<int>(); },
       "the request holds a value of the wrong kind: send what the page sends"},
  };
  for (const Own& o : own) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = R"({"channel":"x"})"}.Make();
    httpd::ResponseRecorder w;
    EXPECT_FALSE(DecodeWith(w, r, o.fill));
    EXPECT_EQ(w.Code(), 400);
    EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", o.error}}));
  }
}

// A route that saves its fields refuses a body holding none of them, and
// never calls its fill; a body with one of them, null or not, goes on.
TEST(Answer, DecodeFieldsRefusesABodyWithNoneOfThem) {
  const std::string none = "the body holds none of \"name\", \"count\": nothing was saved";
  struct Case {
    std::string body;
    std::string answer;  // "" when the fill runs
    bool plain = false;  // not JSON at all: the reader's reason, as plain text
  } cases[] = {
      {"{}", none},
      {"null", none},
      {R"({"version":"0123456789abcdef","nam":"a"})", none},
      {R"({"count":2})", ""},
      {R"({"name":null})", ""},
      {"[]", R"(the request must be JSON fields in braces, like {"name": …}, not a list)"},
      {"{", "invalid JSON: parse error", true},
  };
  for (const Case& c : cases) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = c.body}.Make();
    httpd::ResponseRecorder w;
    Record got;
    bool filled = false;
    bool ok = DecodeFields(w, r, {"name", "count"}, [&](const base::Json& j) {
      filled = true;
      j.get_to(got);
    });
    EXPECT_EQ(ok, c.answer.empty()) << c.body;
    if (c.answer.empty()) continue;
    EXPECT_EQ(w.Code(), 400) << c.body;
    if (c.plain) {
      EXPECT_THAT(w.Body(), StartsWith(c.answer)) << c.body;
    } else {
      EXPECT_EQ(base::Json::parse(w.Body())["error"], c.answer) << c.body;
    }
    if (c.answer == none) {
      EXPECT_FALSE(filled) << c.body;
    }
  }
}

TEST(Answer, MediaType) {
  std::pair<std::string, std::optional<std::string>> cases[] = {
      {"application/json", "application/json"},
      {"Application/JSON; charset=UTF-8", "application/json"},
      {"application/json;", "application/json"},
      {"application/json; charset=\"utf-8\"", "application/json"},
      {"text/plain", "text/plain"},
      {"", std::nullopt},
      {"application", std::nullopt},
      {"application/json; charset", std::nullopt},
      {"application/json; a=1; a=2", std::nullopt},
      {"application /json", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MediaType(in), want) << in;
}

TEST(Answer, GzipOnlyJSONUnderAPI) {
  auto handler = GzipJSON(std::make_shared<httpd::GzipPool>(), [](httpd::ResponseWriter& w, httpd::Request& r) {
    if (r.Path.ends_with("/text")) return PlainError(w, "the state cache is off", 404);
    if (r.Path.ends_with("/empty")) return w.WriteHeader(204);
    if (r.Path.ends_with("/lines")) {
      w.Header().Set("Content-Type", "application/x-ndjson");
      (void)w.Write("{}\n");
      return;
    }
    WriteJSON(w, base::Json{{"ok", true}});
  });
  struct Case {
    std::string target, accept;
    bool gzip;
  } cases[] = {
      {"/api/x", "gzip", true},
      {"/api/x", "GZIP", true},
      {"/api/x", "gzip;q=0.5", true},
      {"/api/x", "gzip ;q = 0", false},
      {"/api/x", "br, deflate", false},
      {"/api/x", "", false},
      {"/api/text", "gzip", false},
      {"/api/empty", "gzip", false},
      {"/api/lines", "gzip", false},
      {"/x", "gzip", false},
  };
  for (const auto& c : cases) {
    Req req{.Target = c.target};
    if (!c.accept.empty()) req.Headers.emplace_back("Accept-Encoding", c.accept);
    auto w = Call(handler, req);
    EXPECT_EQ(w.Sent().Get("Content-Encoding") == "gzip", c.gzip) << c.target << " " << c.accept;
    if (c.gzip) {
      EXPECT_THAT(w.Sent().Values("Vary"), ::testing::Contains("Accept-Encoding"));
      EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
      EXPECT_EQ(*httpd::Gunzip(w.Body()), "{\"ok\":true}\n");
    }
  }
}

TEST(Answer, StillReading) {
  httpd::ResponseRecorder none;
  EXPECT_FALSE(StillReading(none, nullptr));  // no state cache: nothing to wait for
  EXPECT_EQ(none.Status(), 0);

  state::Cache cache;
  httpd::ResponseRecorder ready;
  EXPECT_FALSE(StillReading(ready, &cache));

  cache.ExpectFullRead();
  httpd::ResponseRecorder zero;
  EXPECT_TRUE(StillReading(zero, &cache));
  EXPECT_EQ(zero.Code(), 503);
  EXPECT_EQ(zero.Body(), "{\"error\":\"Still reading the console (0%)\xE2\x80\xA6\",\"percent\":0,\"reading\":true}\n");
  EXPECT_EQ(zero.Sent().Get("Cache-Control"), "no-store");

  state::CacheInternals::readProgress(cache, 11340, 0);  // 42 % of the assumed 27,000 values
  httpd::ResponseRecorder part;
  EXPECT_TRUE(StillReading(part, &cache));
  EXPECT_THAT(part.Body(), HasSubstr("Still reading the console (42%)\xE2\x80\xA6"));

  state::CacheInternals::readDone(cache, 27000, 571, true);
  httpd::ResponseRecorder done;
  EXPECT_FALSE(StillReading(done, &cache));
}

// A page's changes are signed by whoever logged in to it; a page without a
// login leaves the change service's own name.
TEST(ChangeContext, ThePagesUserSignsItsChanges) {
  struct Case {
    std::string what, authorization, want;
  };
  const std::vector<Case> cases = {
      {"a policy user", "Basic YWxpY2U6c2VjcmV0", "alice"},  // alice:secret
      {"the admin", "Basic YWRtaW46cHc=", "admin"},          // admin:pw
      {"no login", "", ""},
      {"not Basic", "Bearer abc", ""},
  };
  for (const auto& c : cases) {
    Req req;
    if (!c.authorization.empty()) req.Headers = {{"Authorization", c.authorization}};
    httpd::Request r = req.Make();
    std::optional<assistant::Caller> caller = assistant::CallerFrom(ChangeContext(r));
    EXPECT_EQ(caller ? caller->Actor : std::string(), c.want) << c.what;
    if (caller) {
      EXPECT_FALSE(caller->Role) << c.what << ": the role stays the service's";
    }
  }
}

}  // namespace
}  // namespace tovanel::admin
