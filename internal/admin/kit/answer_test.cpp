/*
 * Checks, status by status and sentence by sentence, what the shared request readers and answer
 * writers send back. Most tests build a request with Req::Make, pass it to one of the decoders
 * with a fill function, and read the result from a ResponseRecorder; a Status() of 0 there means
 * that nothing was answered. Refusals are mostly compared as parsed JSON, so a surplus or missing
 * "field" fails as surely as a wrong sentence. The reading guards are tested on a real
 * state::Cache moved through its read by CacheInternals, where the order of the calls decides
 * which sentence is due. The last test covers the name that a page's login puts on its changes.
 */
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
#include "internal/base/record_json.h"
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
  static void readStarted(Cache& c) { c.readStarted(); }
  // What the refresher keeps once a whole read has ended.
  static void readEnded(Cache& c, base::Time at) {
    // StillReading chooses its sentence by state::ReadAfterAWhole, so the test of a second read
    // sets this time after readDone and before Unconfirm, as a whole read that has ended would
    // leave it.
    c.updateStats([&](Stats& s) { s.LastRead = at; });
  }
};
}  // namespace tovanel::state

namespace tovanel::admin::kit {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
// A request as a listener on loopback receives it.
struct Req {
  // The defaults make a GET of "/" with no extra headers and no body, so a test names only what
  // differs. Designated initialisers must follow the order of declaration: Method, Target,
  // Headers, Body.
  std::string Method = "GET";
  std::string Target = "/";
  std::vector<std::pair<std::string, std::string>> Headers{};
  std::string Body{};

  // Builds a fresh request on each call, so one Req can be used again. Method and Target must be
  // ones that New accepts, as the result is dereferenced right after the check.
  httpd::Request Make() const {
    auto r = httpd::Request::New(Method, Target, Body);
    EXPECT_TRUE(r) << Target;
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    r->Local = *base::Endpoint::Parse("127.0.0.1:8089");
    r->Header.Set("Host", "127.0.0.1:8089");
    // Add keeps what is already there, so a test can send one header name twice; a "Host" given
    // here would stand beside the one set above, not replace it.
    for (const auto& [k, v] : Headers) r->Header.Add(k, v);
    return std::move(*r);
  }
};

// Runs a handler to its end and hands back what it wrote. A wrapper such as GzipJSON closes its
// writer before it returns, so the recorded body is whole by then.
httpd::ResponseRecorder Call(const httpd::Handler& h, const Req& req) {
  httpd::Request r = req.Make();
  httpd::ResponseRecorder w;
  h(w, r);
  return w;
}

TEST(Answer, JSONAnswers) {
  httpd::ResponseRecorder w;
  // Set beforehand to show that the answer replaces a caller's Cache-Control: had Answer added its
  // header instead, max-age would still be the first value.
  w.Header().Set("Cache-Control", "max-age=60");
  WriteJSON(w, base::Json{{"a", "<b> & c"}, {"n", 1}});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "{\"a\":\"\\u003cb\\u003e \\u0026 c\",\"n\":1}\n");
  EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");

  httpd::ResponseRecorder s;
  // An empty array is still a value to write: the body is "[]" and not nothing, and the status is
  // the caller's own.
  WriteJSONStatus(s, 202, base::Json::array());
  EXPECT_EQ(s.Code(), 202);
  EXPECT_EQ(s.Body(), "[]\n");

  httpd::ResponseRecorder f;
  // An ordinary error keeps its message through ErrorText; only the JSON writer's escaping changes
  // how it looks on the wire.
  Fail(f, base::NewError("the file <x> & timeout"));
  EXPECT_EQ(f.Code(), 422);
  EXPECT_EQ(f.Body(), "{\"error\":\"the file \\u003cx\\u003e \\u0026 timeout\"}\n");
  EXPECT_EQ(f.Sent().Get("Cache-Control"), "no-store");

  // A full disk, whatever wrapped it, is its one sentence: no path of the
  // engine's, no system words.
  for (int code : {ENOSPC, EDQUOT}) {
    httpd::ResponseRecorder full;
    // The errno sits one layer down, under Wrap, and ErrorText asks IsDiskFull about the outer
    // error. If the code weren't found through the wrapping, the answer would carry the path and
    // "saving the night".
    Fail(full, base::Wrap(base::ErrnoError("write /var/lib/tovanel/lineup.json.tmp", code), "saving the night"));
    EXPECT_EQ(full.Code(), 422);
    EXPECT_EQ(full.Body(), "{\"error\":\"The disk is full, so nothing was saved: free some space and try again\"}\n");
  }

  // A value that cannot be written is a fault: nothing of the answer goes
  // out, so the recovery can still answer 500.
  httpd::ResponseRecorder nan;
  // JSON has no NaN, so MarshalJSON gives an error and Answer throws on its first line, before any
  // header or status is set.
  EXPECT_THROW(WriteJSONStatus(nan, 200, base::Json(std::nan(""))), std::runtime_error);
  EXPECT_EQ(nan.Status(), 0);
  EXPECT_EQ(nan.Body(), "");
}

// The defaults are what a body that leaves a field out must yield: {"name":"b"} decodes to a count
// of 0.
struct Record {
  std::string name;
  int count = 0;
};
// Decode reaches this through j.get_to, which finds it by the argument's namespace. It asks for
// two names only, so a member such as "other" is never looked at.
void from_json(const base::Json& j, Record& r) {
  base::ReadField(j, "name", r.name);
  base::ReadField(j, "count", r.count);
}

TEST(Answer, Decode) {
  // The text around the x's takes 11 characters, 9 for {"name":" and 2 for "}. So 4086 x's make
  // 4097 bytes, one more than kMaxBody, and 4085 make exactly 4096, which must still pass.
  std::string big = "{\"name\":\"" + std::string(4096 - 10, 'x') + "\"}";
  ASSERT_EQ(big.size(), 4097u);
  std::string exact = "{\"name\":\"" + std::string(4096 - 11, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 4096u);
  // Positions in the answers count from 1: in {"name":"a",, the first comma is character 12 and
  // the stray one 13. Where the parser stops past the last byte, as after a lone "{", the body
  // counts as cut short and no position is given. Text after a whole value passes because
  // ReadValue reads from a stream, which stops at the value's end.
  struct Case {
    std::string name, body;
    bool ok;
    std::string answer;  // the 400's error (the plain 413 for a body over the limit)
    Record want;
  } cases[] = {
      {"fields", R"({"name":"a","count":2})", true, "", {"a", 2}},
      {"unknown fields are ignored", R"({"name":"a","other":[1,2],"count":3})", true, "", {"a", 3}},
      {"what follows the value is not read", R"({"name":"b"} trailing {)", true, "", {"b", 0}},
      {"at the limit", exact, true, "", {std::string(4085, 'x'), 0}},
      {"one byte over", big, false, "http: request body too large\n", {}},
      // A body that is no JSON: what is wrong with it, in words.
      {"empty", "", false, "invalid JSON: the request came with nothing in it: reload the page and try again", {}},
      {"white space",
       " \n\t",
       false,
       "invalid JSON: the request came with nothing in it: reload the page and try again",
       {}},
      {"cut short",
       "{\"name\":",
       false,
       "invalid JSON: the request's body breaks off before its end: reload the page and try again",
       {}},
      {"cut in a text",
       "{\"name\":\"Ki",
       false,
       "invalid JSON: the request's body breaks off before its end: reload the page and try again",
       {}},
      {"an open brace",
       "{",
       false,
       "invalid JSON: the request's body breaks off before its end: reload the page and try again",
       {}},
      {"text",
       "loud",
       false,
       "invalid JSON: the request's body isn't what this page sends (it goes wrong at character 1): reload the "
       "page and try again",
       {}},
      {"a stray comma",
       R"({"name":"a",,"count":2})",
       false,
       "invalid JSON: the request's body isn't what this page sends (it goes wrong at character 13): reload the "
       "page and try again",
       {}},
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
      // A body that decodes leaves the writer untouched, since the answer is still the handler's
      // to give.
      EXPECT_EQ(w.Status(), 0) << c.name;
    } else {
      // The oversized body is refused by ReadBody before any JSON is read, and its 413 is plain
      // text. It is compared as raw text, line break included, and must skip the JSON checks
      // below, where parsing it would throw.
      if (c.body == big) {
        EXPECT_EQ(w.Code(), 413);
        EXPECT_EQ(w.Body(), c.answer);
        EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
        continue;
      }
      // The JSON the pages read, whatever the body was.
      EXPECT_EQ(w.Code(), 400) << c.name;
      EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json") << c.name;
      // Comparing the whole object also proves that no "field" is sent: a body that isn't JSON has
      // no member to blame.
      EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", c.answer}})) << c.name;
    }
  }
}

// What a route takes, nested the way bodies nest.
struct Cable {
  int channel = 0;
  // The JSON name is length_m, and refusals must use that name and not the member's. The number's
  // type shows in the example too: 2.5 for this one, 9 for the whole-number channel.
  std::optional<double> length;
};
void from_json(const base::Json& j, Cable& c) {
  base::ReadField(j, "channel", c.channel);
  base::ReadField(j, "length_m", c.length);
}
// One member for each kind of value whose refusal is tested: text, true or false, a bounded
// number, a list of records, a single record and a time.
struct Plan {
  std::string name;
  bool on = false;
  // The narrow type gives the refusal its range, 0 to 255. A body's 300 has to be refused, not cut
  // down to 44 by a plain conversion.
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
  // A nested fault is told in two forms: "channel (in cables)" in the sentence and
  // "cables.channel" as the field, with no index for the list's element. If an element isn't an
  // object at all, the list itself is named. The last four bodies are no objects, so there is no
  // field; Decode passes no first field either, hence no example after "in braces".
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
    // Only the answer is checked, not got: the fill stops where it throws, so members read before
    // the fault may already be set. A handler has to return at once when this is false.
    EXPECT_FALSE(Decode(w, r, got)) << c.body;
    EXPECT_EQ(w.Code(), 400) << c.body;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json") << c.body;
    base::Json want{{"error", c.error}};
    if (!c.field.empty()) want["field"] = c.field;
    EXPECT_EQ(base::Json::parse(w.Body()), want) << c.body;
  }
  // A route's own refusal, as it says it; and what no field reader said,
  // by the field all the same.
  struct Own {
    // All three fills get the body {"channel":"x"}. A JSONError is passed on word for word,
    // without a field. The type_error of get<int>() and the invalid_argument name no member, so
    // DecodeText runs the fill again on each member alone; the first yields "a number, like 9"
    // from the reader's text, the second says no kind and gets the general sentence.
    std::function<void(const base::Json&)> fill;
    base::Json answer;
  } own[] = {
      {[](const base::Json&) { throw base::JSONError("a value must be a number or a text, not a list"); },
       {{"error", "a value must be a number or a text, not a list"}}},
      {[](const base::Json& j) { (void)j.at("channel").get<int>(); },
       {{"error", "channel must be a number, like 9"}, {"field", "channel"}}},
      {[](const base::Json& j) {
         if (j.at("channel").is_string()) throw std::invalid_argument("stoi");
       },
       {{"error", "channel holds a value of a kind it can't take: send what the page sends"}, {"field", "channel"}}},
  };
  for (const Own& o : own) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = R"({"channel":"x"})"}.Make();
    httpd::ResponseRecorder w;
    EXPECT_FALSE(DecodeWith(w, r, o.fill));
    EXPECT_EQ(w.Code(), 400);
    EXPECT_EQ(base::Json::parse(w.Body()), o.answer);
  }
}

// A route that saves its fields refuses a body holding none of them, and
// never calls its fill; a body with one of them, null or not, goes on.
TEST(Answer, DecodeFieldsRefusesABodyWithNoneOfThem) {
  // With two fields to choose from, the refusal is a plain JSONError, so the answer carries no
  // "field".
  const std::string none = "the body holds none of \"name\", \"count\": nothing was saved";
  // What counts is that a name is present, not its value: {"name":null} goes on to the fill, while
  // the misspelt "nam" beside a "version" doesn't help. A null body passes RequireObject and is
  // then refused as holding none. The list is refused with "name" as the example because
  // DecodeFields hands on the first of its fields.
  struct Case {
    std::string body;
    std::string answer;  // "" when the fill runs
  } cases[] = {
      {"{}", none},
      {"null", none},
      {R"({"version":"0123456789abcdef","nam":"a"})", none},
      {R"({"count":2})", ""},
      {R"({"name":null})", ""},
      {"[]", R"(the request must be JSON fields in braces, like {"name": …}, not a list)"},
      {"{", "invalid JSON: the request's body breaks off before its end: reload the page and try again"},
  };
  for (const Case& c : cases) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = c.body}.Make();
    httpd::ResponseRecorder w;
    Record got;
    // Set only by the route's own fill. DecodeFields wraps that fill and throws ahead of it, so
    // for a body with none of the fields it must stay false; otherwise a route could save empty
    // values.
    bool filled = false;
    bool ok = DecodeFields(w, r, {"name", "count"}, [&](const base::Json& j) {
      filled = true;
      j.get_to(got);
    });
    EXPECT_EQ(ok, c.answer.empty()) << c.body;
    if (c.answer.empty()) continue;
    EXPECT_EQ(w.Code(), 400) << c.body;
    EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", c.answer}})) << c.body;
    if (c.answer == none) {
      EXPECT_FALSE(filled) << c.body;
    }
  }
}

// One field of the two: the refusal names it, so the page can show it
// beside that field.
TEST(Answer, DecodeFieldsNamesItsOneField) {
  httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = "{}"}.Make();
  httpd::ResponseRecorder w;
  // A single name makes DecodeFields throw JSONFieldError::Missing instead of JSONError, and its
  // Dotted() becomes the "field". The empty fill is never reached.
  EXPECT_FALSE(DecodeFields(w, r, {"on"}, [](const base::Json&) {}));
  EXPECT_EQ(w.Code(), 400);
  EXPECT_EQ(base::Json::parse(w.Body()),
            (base::Json{{"error", "the body holds none of \"on\": nothing was saved"}, {"field", "on"}}));
}

// A request of what a route needs: every field a route can't do without is
// refused by name when the body leaves it out or holds nothing in it, in
// the route's own sentence; a field of a kind its type says too little of
// is refused in the route's words; a route's own refusal of a field once
// decoded is the same JSON.
struct Step {
  // Only channel is marked as needed. A body may leave out dir and note, and none of the cases
  // sends a note.
  std::string channel;
  int dir = 0;
  std::optional<std::string> note;
  static constexpr auto Fields() {
    return base::Fields(base::Field("channel", &Step::channel, "").Needed("say which channel to step"),
                        base::Field("dir", &Step::dir, "").Taking("1 for a step up or -1 for a step down"),
                        base::Field("note", &Step::note, base::kOmitEmpty, ""));
  }
};
// Hands the reading to base::FromJSON, so the sentences given in Fields() are the ones a refusal
// uses.
void from_json(const base::Json& j, Step& s) { base::FromJSON(j, s); }

TEST(Answer, NeededFieldsAndTheirWords) {
  struct Case {
    std::string what, body;
    std::function<void(const base::Json&)> fill;
    std::string error, field;  // none: the fill took it
  };
  // Two ways for a route to ask for the same things, the described record here and single reads
  // below. Both are held to the same sentences, so a route can move from one to the other without
  // its answers changing.
  auto record = [](const base::Json& j) { (void)j.get<Step>(); };
  auto byHand = [](const base::Json& j) {
    std::string channel;
    int dir = 0;
    // The text given here is the whole sentence of the refusal, while the one given to ReadField
    // below is only its end: the reader puts "dir must be " in front.
    base::ReadNeeded(j, "channel", channel, "say which channel to step");
    base::ReadField(j, "dir", dir, "1 for a step up or -1 for a step down");
  };
  const std::string say = "say which channel to step";
  const std::string dir = "dir must be 1 for a step up or -1 for a step down";
  const std::vector<Case> cases = {
      {"a record: all there", R"({"channel":"Kick","dir":1})", record, "", ""},
      {"a record: left out", R"({"dir":1})", record, say, "channel"},
      {"a record: null", R"({"channel":null})", record, say, "channel"},
      {"a record: empty text", R"({"channel":""})", record, say, "channel"},
      {"a record: blank text", R"({"channel":" \u00a0 "})", record, say, "channel"},
      {"a record: an empty object", "{}", record, say, "channel"},
      {"a record: null for a body", "null", record, say, "channel"},
      {"a record: its own words", R"({"channel":"Kick","dir":"down"})", record, dir, "dir"},
      {"a record: its own words for a fraction", R"({"channel":"Kick","dir":0.5})", record, dir, "dir"},
      {"a record: a wrong kind is named before", R"({"channel":7})", record, "channel must be text in double quotes",
       "channel"},
      {"by hand: all there", R"({"channel":"Kick"})", byHand, "", ""},
      {"by hand: left out", R"({"dir":1})", byHand, say, "channel"},
      {"by hand: empty text", R"({"channel":""})", byHand, say, "channel"},
      {"by hand: its own words", R"({"channel":"Kick","dir":"down"})", byHand, dir, "dir"},
      {"at() of a member left out", R"({"dir":1})", [](const base::Json& j) { (void)j.at("channel"); },
       "the request leaves out channel: send what the page sends", "channel"},
  };
  for (const Case& c : cases) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = c.body}.Make();
    httpd::ResponseRecorder w;
    EXPECT_EQ(DecodeWith(w, r, c.fill), c.error.empty()) << c.what;
    // An empty error means that the fill took the body, so there is no answer to look at.
    if (c.error.empty()) continue;
    EXPECT_EQ(w.Code(), 400) << c.what;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", c.error}, {"field", c.field}})) << c.what;
  }
  // Nested, the field's path: the outer member first.
  httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = R"({"step":{"dir":1}})"}.Make();
  httpd::ResponseRecorder w;
  EXPECT_FALSE(DecodeWith(w, r, [](const base::Json& j) {
    Step s;
    // The inner record reports "channel" and this outer read puts "step" before it, giving
    // "step.channel". The route's own sentence stays as it is, without an "(in step)".
    base::ReadField(j, "step", s);
  }));
  EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", say}, {"field", "step.channel"}}));

  httpd::ResponseRecorder own;
  // For a value that decoded but that the route won't take, so no request is needed. The raw body
  // is compared here, which also fixes its escaping and its line break.
  EXPECT_FALSE(RefuseField(own, "dir", "say whether the step is up or down"));
  EXPECT_EQ(own.Code(), 400);
  EXPECT_EQ(own.Body(), "{\"error\":\"say whether the step is up or down\",\"field\":\"dir\"}\n");
}

// A reader that names no field (nlohmann's own get): the member at fault
// is named all the same, with what it takes where the reader says it.
TEST(Answer, ReadersThatNameNoFieldAreNamed) {
  // After a refusal without a name, DecodeText calls the fill again with each member alone, so a
  // fill must bear being run several times on partial bodies and must not save anything itself.
  // The contains checks let it read any one member alone: for {"x":1,"on":"yes"}, x alone passes
  // and on alone is refused, so on is named.
  auto fill = [](const base::Json& j) {
    if (j.contains("on")) (void)j.at("on").get<bool>();
    if (j.contains("taps")) (void)j.at("taps").get<int>();
    if (j.contains("gone")) (void)j.at("gone").get<std::vector<std::string>>();
    if (j.contains("big")) (void)j.at("big").get<uint8_t>();
    if (j.contains("step")) (void)j.at("step").get<Step>();
  };
  struct Case {
    std::string body, error, field;
  } cases[] = {
      {R"({"x":1,"on":"yes"})", "on must be true or false", "on"},
      {R"({"on":true,"taps":"two"})", "taps must be a number, like 9", "taps"},
      {R"({"gone":"A"})", "gone must be a list in square brackets", "gone"},
      {R"({"gone":[1]})", "gone must be text in double quotes", "gone"},
      {R"({"step":"up"})", "step must be an object of fields in braces", "step"},
      // Two at fault: the first is named.
      {R"({"on":1,"taps":"two"})", "on must be true or false", "on"},
  };
  // A reader that needs one member beside the one at fault.
  auto needy = [](const base::Json& j) {
    // This makes trying members alone useless: inputs without player is refused for lack of
    // player, which MemberAtFault skips. MemberTakenOut then removes members instead. Without
    // player the fill throws a JSONError, so player is kept; without the faulty "Vox" the fill
    // passes, so inputs is named, with the kind taken from the first refusal.
    base::NeedField(j, "player", "say whose inputs to cable");
    if (j.contains("inputs")) (void)j.at("inputs").get<std::vector<std::string>>();
    if (j.contains("drop")) (void)j.at("drop").get<std::string>();
  };
  for (const Case& c : std::vector<Case>{
           {R"({"player":"Ana","inputs":"Vox"})", "inputs must be a list in square brackets", "inputs"},
           {R"({"drop":1,"inputs":["Vox"],"player":"Ana"})", "drop must be text in double quotes", "drop"},
           {R"({"inputs":["Vox"],"player":"Ana","drop":[]})", "drop must be text in double quotes", "drop"},
       }) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = c.body}.Make();
    httpd::ResponseRecorder w;
    EXPECT_FALSE(DecodeWith(w, r, needy)) << c.body;
    // Each row must name the bad member, never player, whose absence was only brought about by the
    // search.
    EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", c.error}, {"field", c.field}})) << c.body;
  }
  for (const Case& c : cases) {
    httpd::Request r = Req{.Method = "POST", .Target = "/api/x", .Body = c.body}.Make();
    httpd::ResponseRecorder w;
    EXPECT_FALSE(DecodeWith(w, r, fill)) << c.body;
    EXPECT_EQ(w.Code(), 400) << c.body;
    EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", c.error}, {"field", c.field}})) << c.body;
  }
}

// A route that reads its own body refuses one it couldn't read as the
// kit does; a phone's is refused in its holder's words, never the
// reader's, whatever was wrong.
TEST(Answer, BodiesThatDontRead) {
  httpd::ResponseRecorder lost;
  // Every error but ErrBodyTooLarge becomes the same sentence about a body that didn't arrive
  // whole; the error's own "unexpected EOF" must not show.
  EXPECT_FALSE(RefuseUnread(lost, base::NewError("unexpected EOF")));
  EXPECT_EQ(lost.Code(), 400);
  EXPECT_EQ(base::Json::parse(lost.Body()),
            (base::Json{{"error", "invalid JSON: the request's body didn't arrive whole: try again"}}));
  httpd::ResponseRecorder big;
  // The limit's error is wrapped here, so base::Is has to find it inside; a plain comparison would
  // turn the 413 into a 400.
  EXPECT_FALSE(RefuseUnread(big, base::Wrap(httpd::ErrBodyTooLarge, "reading")));
  EXPECT_EQ(big.Code(), 413);

  // Nothing sent, cut short, not JSON, a member of the wrong kind and no object at all:
  // DecodePhone swallows what the fill throws and doesn't look for the member at fault, so all
  // five get one answer without a "field".
  for (std::string body : {"", "{", "loud", R"({"taps":"x"})", "[1]"}) {
    httpd::Request r = Req{.Method = "POST", .Target = "/m/x", .Body = body}.Make();
    httpd::ResponseRecorder w;
    EXPECT_FALSE(DecodePhone(w, r, [](const base::Json& j) {
      int taps = 1;
      base::ReadField(j, "taps", taps);
    })) << body;
    EXPECT_EQ(w.Code(), 400) << body;
    EXPECT_EQ(base::Json::parse(w.Body()), (base::Json{{"error", kPhoneUnread}})) << body;
  }
}

TEST(Answer, MediaType) {
  // Parameters are dropped from the result but must still parse: one without "=" or a name given
  // twice makes the whole value nullopt. A lone semicolon at the end is let through. "application
  // /json" fails because a space is no token character, and only the outer ends of the type are
  // trimmed.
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
  // One handler with four kinds of answer, chosen by the end of the path: plain text, no body,
  // lines of JSON under another media type, and JSON. Only the last has a Content-Type that
  // GzipJSON's test accepts.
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
  // The accept rows cover letter case, a weight above zero, a weight of 0 that refuses gzip even
  // with spaces around it, and clients that don't name it. "/x" is outside "/api/" and goes
  // straight to the handler, though the client accepts gzip.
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
    // An empty accept sends no header at all, not an empty one.
    if (!c.accept.empty()) req.Headers.emplace_back("Accept-Encoding", c.accept);
    auto w = Call(handler, req);
    EXPECT_EQ(w.Sent().Get("Content-Encoding") == "gzip", c.gzip) << c.target << " " << c.accept;
    if (c.gzip) {
      // Vary tells caches that the answer depends on Accept-Encoding, so a compressed copy isn't
      // given to a client that can't read it. Contains allows for other Vary values beside it.
      EXPECT_THAT(w.Sent().Values("Vary"), ::testing::Contains("Accept-Encoding"));
      EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
      // Unpacking to the full text, line break included, shows that Close wrote the end of the
      // stream before the handler returned.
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
  // A new cache counts as complete until ExpectFullRead is called, so a server that expects no
  // first read holds nobody back.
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
  // Only a read that is done lifts the hold. False means that nothing was written and the handler
  // goes on to its own answer.
  EXPECT_FALSE(StillReading(done, &cache));
}

// The console came back after a restart and is read again: a request that
// would plan on it or change it is held in the plans' words, which say the
// values from before the restart are not used; the first read keeps its own.
TEST(Answer, HeldWhileTheConsoleIsReadAgain) {
  state::Cache cache;
  // The order matters. A first read is run to its end and its time kept; then Unconfirm and a
  // second readStarted put the cache back into an unfinished read. With a whole read behind it,
  // StillReading takes its words from ReadAgainWords and not from the first read's sentence.
  cache.ExpectFullRead();
  state::CacheInternals::readStarted(cache);
  state::CacheInternals::readDone(cache, 27000, 571, true);
  state::CacheInternals::readEnded(cache, base::Time::FromUnix(1'800'000'000));
  cache.Unconfirm();
  state::CacheInternals::readStarted(cache);
  state::CacheInternals::readProgress(cache, 11340, 0);

  const std::string again =
      "The console came back and is being read again (42%): nothing is planned on what it held before it went away; "
      "try again in a moment";
  httpd::ResponseRecorder said;
  EXPECT_TRUE(StillReading(said, &cache));
  EXPECT_EQ(said.Code(), 503);
  EXPECT_EQ(base::Json::parse(said.Body()), (base::Json{{"error", again}, {"percent", 42}, {"reading", true}}));

  struct Case {
    std::string method;
    httpd::Marks marks;
    bool held;
  };
  // Both conditions are needed for a hold: the method must be GET or POST, and the route must
  // carry kConsole. A DELETE passes even with the mark, and an unmarked POST passes while the
  // console is being read.
  const Case cases[] = {
      {"POST", mark::kConsole, true},
      {"GET", mark::kConsole, true},
      {"POST", mark::kNone, false},
      {"DELETE", mark::kConsole, false},
  };
  for (const Case& c : cases) {
    httpd::Request r = Req{.Method = c.method, .Target = "/api/x"}.Make();
    httpd::ResponseRecorder w;
    EXPECT_EQ(HeldForFirstRead(w, r, c.marks, &cache), c.held) << c.method;
    if (c.held) {
      EXPECT_THAT(w.Body(), HasSubstr(again)) << c.method;
    }
  }

  // The second read's end lifts the hold just as the first one's did.
  state::CacheInternals::readDone(cache, 27000, 571, true);
  httpd::ResponseRecorder done;
  EXPECT_FALSE(StillReading(done, &cache)) << "read again whole";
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
    // Without a value no header is set, so "no login" is a request that lacks Authorization and
    // not one with an empty value.
    if (!c.authorization.empty()) req.Headers = {{"Authorization", c.authorization}};
    httpd::Request r = req.Make();
    std::optional<assistant::Caller> caller = assistant::CallerFrom(ChangeContext(r));
    // No caller at all is compared as an empty name, which is what the rows without a Basic login
    // expect.
    EXPECT_EQ(caller ? caller->Actor : std::string(), c.want) << c.what;
    if (caller) {
      EXPECT_FALSE(caller->Role) << c.what << ": the role stays the service's";
    }
  }
}

}  // namespace
}  // namespace tovanel::admin::kit
