/*
 * Tests the tool server on three levels: JSON-RPC bodies handed straight to Handle, argument
 * checking through Check, and whole HTTP exchanges with a loopback server. The first and last
 * start from testServer, which registers three small tools that between them give a good result,
 * an error and a result that can't be written. Many answers are compared as exact text, so key
 * order and escaping are part of what is pinned. The HTTP fixture runs Serve on its own thread,
 * which TearDown stops and joins before looking at the error it left.
 */
#include "internal/mcp/mcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/stop.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"

namespace tovanel::mcp {
namespace {

using base::Json;
using std::string;

// Bad JSON is recorded as a failure with its text, but the test goes on with a null value.
// Indexing null by key gives null again, so later comparisons fail instead of dereferencing an
// empty result.
Json parse(const string& s) {
  auto j = base::ParseJSON(s);
  EXPECT_TRUE(j) << s;
  return j ? *j : Json();
}

// A server with three tools: echo (its argument back), fail (an error) and
// nan (a result JSON cannot carry).
std::unique_ptr<Server> testServer() {
  // The line break in the instructions is deliberate: initialize must send it as the JSON escape
  // \n.
  auto s = std::make_unique<Server>(Identity{"tovanel", "Tovanel", "1.2.3"}, "line one\nline two");
  Json in = parse(R"({"type":"object","properties":{"text":{"type":"string","description":"what to say"},)"
                  R"("times":{"type":"integer"}},"required":["text"],"additionalProperties":false})");
  Json out = parse(R"({"type":"object","properties":{"said":{"type":"string"}},"required":["said"]})");
  Json none = parse(R"({"type":"object","properties":{},"additionalProperties":false})");
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the tool was added.
  // ReadOnly is true, Idempotent is an explicit false and the other two hints are unset, which
  // lets the listing test tell false from absent.
  EXPECT_FALSE(s->Add({.Name = "echo",
                       .Title = "Echo",
                       .Description = "Says it back.",
                       .Hints = {.ReadOnly = true, .Idempotent = false}},
                      in, out, [](const Call&, const Json& args) -> base::Result<Json> {
                        string said;
                        // Without "times" the text is said once; zero or less gives an empty
                        // string. A times of 2.0 arrives here as the integer 2, so "a<b" becomes
                        // "a<ba<b".
                        for (int64_t i = 0; i < args.value("times", int64_t{1}); ++i)
                          said += args["text"].get<string>();
                        return Json{{"said", said}};
                      }));
  EXPECT_FALSE(s->Add({.Name = "fail",
                       .Title = "Fail",
                       .Description = "Fails.",
                       .Hints = {.ReadOnly = false, .Destructive = false, .Idempotent = false, .OpenWorld = false}},
                      none, out, [](const Call&, const Json&) -> base::Result<Json> {
                        return std::unexpected(base::NewError("nothing to change"));
                      }));
  // The empty title and empty hints matter as well: the listing must then show the annotations as
  // {}, with no blank title.
  EXPECT_FALSE(s->Add({.Name = "nan", .Title = "", .Description = "NaN.", .Hints = {}}, none, out,
                      [](const Call&, const Json&) -> base::Result<Json> {
                        // A Json value can hold NaN, so the tool itself succeeds. The failure
                        // comes only when the answer is turned into text, and must still reach the
                        // client as a flagged result.
                        return Json{{"said", std::numeric_limits<double>::quiet_NaN()}};
                      }));
  return s;
}

// The body goes in as raw text, so a row can hold malformed JSON. The row named "not JSON" is
// checked apart, and its empty want doesn't mean an empty answer.
struct Case {
  string name;
  string body;
  int status;
  string want;  // the whole answer; "" for none
};

TEST(Protocol, Answers) {
  auto s = testServer();
  // Status follows the kind of failure: a message that is not a valid request gets 400, while a
  // well-formed one gets 200 even if its method or tool is unknown. The request's id is echoed
  // once it is known to be usable; a batch or an id of the wrong kind gets null. A call without
  // arguments counts as {}, so echo reports its missing "text" while nan, which requires nothing,
  // runs.
  const Case cases[] = {
      {"not JSON", "{", 400, ""},
      {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: one JSON-RPC message object"}})"},
      {"no version", R"({"id":1,"method":"ping"})", 400,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""}})"},
      {"id of the wrong kind", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"}})"},
      {"no method", R"({"jsonrpc":"2.0","id":"a"})", 400,
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"Invalid Request: no method"}})"},
      {"params a list", R"({"jsonrpc":"2.0","id":2,"method":"ping","params":[]})", 400,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Invalid Request: params must be an object"}})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {"a client's answer", R"({"jsonrpc":"2.0","id":5,"result":{}})", 202, ""},
      {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", 200, R"({"jsonrpc":"2.0","id":"p","result":{}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})", 200,
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
      {"unknown tool", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope"}})", 200,
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"unknown tool \"nope\""}})"},
      {"call",
       R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a<b","times":2.0}}})",
       200,
       R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"{\"said\":\"a\\u003cba\\u003cb\"}"}],)"
       R"("structuredContent":{"said":"a\u003cba\u003cb"}}})"},
      {"arguments that do not fit",
       R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","times":2.5}}})",
       200,
       R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"invalid argument \"times\": want integer, got 2.5"}],"isError":true}})"},
      {"no arguments", R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"echo"}})", 200,
       R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"missing argument \"text\""}],"isError":true}})"},
      {"a tool's error", R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"fail","arguments":{}}})",
       200,
       R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"nothing to change"}],"isError":true}})"},
      {"a result JSON cannot carry", R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"nan"}})", 200,
       R"({"jsonrpc":"2.0","id":10,"result":{"content":[{"type":"text","text":"the answer couldn't be written: json: unsupported value: NaN"}],"isError":true}})"},
  };
  for (const auto& c : cases) {
    auto a = s->Handle(c.body, Call{});
    EXPECT_EQ(a.Status, c.status) << c.name;
    // Only the code and the null id are pinned here, which leaves the wording of the parse error
    // free to change.
    if (c.name == "not JSON") {
      EXPECT_EQ(parse(a.Body)["error"]["code"], -32700) << a.Body;
      EXPECT_TRUE(parse(a.Body)["id"].is_null());
    } else {
      EXPECT_EQ(a.Body, c.want) << c.name;
    }
  }
}

TEST(Protocol, InitializeNegotiatesTheRevision) {
  auto s = testServer();
  // A revision the server speaks is echoed, even an older one; an unknown or empty one is answered
  // with the newest. Only the first pair names its type, since the list's element type is deduced
  // from it and the bare braces after it have none.
  for (auto [asked, want] : {std::pair<string, string>{"2025-06-18", "2025-06-18"},
                             {"2024-11-05", "2024-11-05"},
                             {"2099-01-01", "2025-11-25"},
                             {"", "2025-11-25"}}) {
    // Doubled braces are fmt's escape for a single one, so the lone {} inside the quotes is the
    // only place filled in.
    auto a =
        s->Handle(fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"initialize","params":{{"protocolVersion":"{}",)"
                              R"("capabilities":{{}},"clientInfo":{{"name":"t","version":"0"}}}}}})",
                              asked),
                  Call{});
    Json r = parse(a.Body)["result"];
    EXPECT_EQ(r["protocolVersion"], want) << asked;
    EXPECT_EQ(r.dump(), fmt::format(R"({{"protocolVersion":"{}","capabilities":{{"tools":{{"listChanged":false}}}},)"
                                    R"("serverInfo":{{"name":"tovanel","title":"Tovanel","version":"1.2.3"}},)"
                                    R"("instructions":"line one\nline two"}})",
                                    want));
  }
}

TEST(Protocol, ToolsAreListedInOrderWithTheirHints) {
  auto s = testServer();
  EXPECT_THAT(s->Names(), ::testing::ElementsAre("echo", "fail", "nan"));
  Json tools = parse(s->Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", Call{}).Body)["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_FALSE(tools[0].contains("title"));  // the title travels in the annotations
  // Unset hints are left out, but one set to false is written: echo shows idempotentHint as false
  // and has no destructiveHint at all.
  EXPECT_EQ(tools[0]["annotations"].dump(), R"({"title":"Echo","readOnlyHint":true,"idempotentHint":false})");
  EXPECT_EQ(
      tools[1]["annotations"].dump(),
      R"({"title":"Fail","readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false})");
  EXPECT_EQ(tools[2]["annotations"].dump(), "{}");
  EXPECT_EQ(tools[0]["inputSchema"]["required"], Json::array({"text"}));
  EXPECT_EQ(tools[0]["outputSchema"]["properties"]["said"]["type"], "string");
}

TEST(Protocol, AddRefusesDuplicatesAndNonObjectSchemas) {
  auto s = testServer();
  Json obj = parse(R"({"type":"object"})");
  auto fn = [](const Call&, const Json&) -> base::Result<Json> { return Json::object(); };
  // Both schemas are valid here, so the name alone causes the refusal. The next check turns it
  // round, with a new name and a string schema.
  EXPECT_EQ(s->Add({.Name = "echo"}, obj, obj, fn).Message(), "mcp: tool \"echo\" is there already");
  EXPECT_EQ(s->Add({.Name = "x"}, parse(R"({"type":"string"})"), obj, fn).Message(),
            "mcp: tool \"x\": its schemas must be object schemas");
}

// A tool that answers its whole result (a picture and a line, no record)
// is listed without an output schema and its result goes out as it wrote it;
// its errors are still flagged results.
TEST(Protocol, WholeResultToolsAnswerAsTheyWroteIt) {
  auto s = testServer();
  Json in = parse(R"({"type":"object","properties":{"ok":{"type":"boolean"}},"required":["ok"]})");
  Json answer = parse(R"({"content":[{"type":"image","data":"iVBO","mimeType":"image/png"},)"
                      R"({"type":"text","text":"Example: 4 musicians"}]})");
  // The lambda holds answer by reference, so answer must live until the last call. Here every call
  // is made within this test.
  ASSERT_FALSE(s->AddResult({.Name = "plot", .Title = "Plot", .Description = "Draws."}, in, std::nullopt,
                            [&](const Call&, const Json& args) -> base::Result<Json> {
                              if (!args["ok"].get<bool>()) return std::unexpected(base::NewError("band file: bad"));
                              return answer;
                            }));
  // The null functions are never called: the first Add is refused for its name and the second for
  // its array schema. An output schema may be left out, but one that is given must describe an
  // object.
  EXPECT_EQ(s->AddResult({.Name = "plot"}, in, std::nullopt, nullptr).Message(), "mcp: tool \"plot\" is there already");
  EXPECT_EQ(s->AddResult({.Name = "y"}, in, parse(R"({"type":"array"})"), nullptr).Message(),
            "mcp: tool \"y\": its schemas must be object schemas");

  Json tools = parse(s->Handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", Call{}).Body)["result"]["tools"];
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[3]["name"], "plot");
  EXPECT_FALSE(tools[3].contains("outputSchema"));
  EXPECT_TRUE(tools[0].contains("outputSchema"));

  // The argument is spliced in as bare JSON, so "true" becomes a boolean. Quoted, it would fail
  // the argument check and the tool would not run.
  auto call = [&](const char* ok) {
    return parse(s->Handle(fmt::format(R"({{"jsonrpc":"2.0","id":2,"method":"tools/call",)"
                                       R"("params":{{"name":"plot","arguments":{{"ok":{}}}}}}})",
                                       ok),
                           Call{})
                     .Body);
  };
  EXPECT_EQ(call("true")["result"], answer);
  // A failed call gets the same flagged shape as for tools added with Add; only a successful
  // result is the tool's own.
  EXPECT_EQ(call("false")["result"].dump(), R"({"content":[{"type":"text","text":"band file: bad"}],"isError":true})");
}

TEST(Check, Arguments) {
  // Nothing is required at the top level, so {} passes and each row can test one argument alone.
  // Inside "changes" both keys are required and others refused, which exercises the nested names
  // in errors.
  Json schema = parse(R"({"type":"object","properties":{
      "limit":{"type":"integer"},
      "db":{"type":["number","null"]},
      "any":{},
      "paths":{"type":"array","items":{"type":"string"}},
      "changes":{"type":"array","items":{"type":"object","properties":{"path":{"type":"string"},"value":{}},
                 "required":["path","value"],"additionalProperties":false}}},
      "additionalProperties":false})");
  // The integer rows sit on the 64-bit edges: 9223372036854775807 passes and one more is refused,
  // with all its digits kept in the message. Errors name the place by index and key, so a first
  // change without its value is "changes[0].value".
  struct {
    string args;
    string err;
  } cases[] = {
      {R"({})", ""},
      {R"({"limit":5,"db":null,"any":{"x":[1]},"paths":[]})", ""},
      {R"({"limit":-9223372036854775808})", ""},
      {R"({"limit":9223372036854775807})", ""},
      {R"({"limit":9223372036854775808})", R"(invalid argument "limit": want integer, got 9223372036854775808)"},
      {R"({"limit":1e300})", R"(invalid argument "limit": want integer, got 1e+300)"},
      {R"({"limit":2.5})", R"(invalid argument "limit": want integer, got 2.5)"},
      {R"({"limit":"5"})", R"(invalid argument "limit": want integer, got "5")"},
      {R"({"db":"loud"})", R"(invalid argument "db": want number or null, got "loud")"},
      {R"({"paths":["/ch/1",2]})", R"(invalid argument "paths[1]": want string, got 2)"},
      {R"({"paths":"/ch/1"})", R"(invalid argument "paths": want array, got "/ch/1")"},
      {R"({"changes":[{"path":"/ch/1/fdr"}]})", R"(missing argument "changes[0].value")"},
      {R"({"changes":[{"path":"/ch/1/fdr","value":1,"why":"x"}]})", R"(unknown argument "changes[0].why")"},
      {R"({"loud":true})", R"(unknown argument "loud")"},
      {R"([])", R"(invalid arguments: want object, got [])"},
  };
  for (const auto& c : cases) {
    // Parsed afresh for each row and not const, because Check may rewrite numbers in place.
    Json args = parse(c.args);
    base::Error err = Check(schema, args);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.args;
  }
  // A whole number written as a float reaches the tool as an integer.
  Json args = parse(R"({"limit":5.0})");
  // Parsing leaves 5.0 a float, so the integer type seen below can only come from Check's rewrite.
  // ASSERT stops the test here if the arguments are refused.
  ASSERT_FALSE(Check(schema, args));
  EXPECT_TRUE(args["limit"].is_number_integer());
  EXPECT_EQ(args["limit"].get<int64_t>(), 5);
}

// The handler on a loopback server, as a client meets it.
class HTTPTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so the real address must be read back before a client
  // can dial. The handler is set before the thread starts, since Serve uses it from there. The
  // socket is already listening by then, so a client may connect before Serve first runs.
  void SetUp() override {
    srv_ = testServer();
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l) << l.error().Message();
    listener_ = std::move(*l);
    addr_ = listener_.LocalEndpoint();
    http_.Handler = srv_->Handler();
    serving_ = std::jthread([this](std::stop_token st) { err_ = http_.Serve(listener_, st); });
  }
  // Serve's error is written by the serving thread, so it is read only after the join. A requested
  // stop must count as a normal end, not an error.
  void TearDown() override {
    serving_.request_stop();
    serving_.join();
    EXPECT_FALSE(err_) << err_.Message();
  }
  httpd::TestClient Dial() {
    auto c = httpd::TestClient::Dial(addr_);
    EXPECT_TRUE(c) << c.error().Message();
    return std::move(*c);
  }

  std::unique_ptr<Server> srv_;
  httpd::Server http_;
  base::TcpListener listener_;
  base::Endpoint addr_;
  std::jthread serving_;
  base::Error err_;
};

TEST_F(HTTPTest, Methods) {
  httpd::Headers json;
  json.Set("Content-Type", "application/json");
  httpd::Headers text;
  text.Set("Content-Type", "text/plain");
  // Copied from json so that the revision header is the only difference. Over HTTP an unknown
  // revision is refused with 400, unlike in initialize, which offers the newest instead.
  httpd::Headers future = json;
  future.Set("MCP-Protocol-Version", "2099-01-01");
  httpd::Headers known = json;
  known.Set("MCP-Protocol-Version", "2025-06-18");
  const string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // An empty type means the answer must carry no Content-Type, as with the bodiless 202. The
  // text/plain row sends a valid ping, so only its type can cause the 415. The notification row
  // has no revision header, which shows that it may be left out.
  struct {
    string name, method;
    httpd::Headers header;
    string body;
    int status;
    string type;
  } cases[] = {
      {"GET opens no stream", "GET", {}, "", 405, "application/json"},
      {"DELETE ends no session", "DELETE", {}, "", 405, "application/json"},
      {"POST of another type", "POST", text, ping, 415, "application/json"},
      {"unknown revision", "POST", future, ping, 400, "application/json"},
      {"ping", "POST", known, ping, 200, "application/json"},
      {"notification", "POST", json, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
  };
  auto c = Dial();
  // One client runs the rows in turn, so a refusal must not keep the next request from being
  // answered.
  for (const auto& k : cases) {
    auto res = c.Do(k.method, "/mcp", k.header, k.body);
    ASSERT_TRUE(res) << k.name << ": " << res.error().Message();
    EXPECT_EQ(res->Status, k.status) << k.name;
    EXPECT_EQ(res->Header.Get("Content-Type"), k.type) << k.name;
    // HTTP requires a 405 to list the allowed methods in Allow.
    if (k.status == 405) {
      EXPECT_EQ(res->Header.Get("Allow"), "POST") << k.name;
    }
    if (k.status == 202) {
      EXPECT_EQ(res->Body, "") << k.name;
    }
    if (k.name == "ping") {
      EXPECT_EQ(res->Body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    }
  }
}

TEST_F(HTTPTest, OversizedBodyIsRefusedUnread) {
  // The declared length is 5242880 bytes against a limit of 4194304, so the head alone decides. A
  // server that waited for the body would never answer, as only ten bytes of it are sent.
  auto c = Dial();
  // Only the head and a few bytes of the declared 5 MiB are ever sent: the
  // answer comes without the rest.
  ASSERT_FALSE(
      c.SendRaw(fmt::format("POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                            "Content-Length: {}\r\n\r\n{{\"jsonrpc\"",
                            5 << 20)));
  auto res = c.ReadResponse();
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Status, 413);
  EXPECT_EQ(parse(res->Body)["error"]["code"], -32600);
  // The connection can't be reused: the unsent rest of the body would be taken for the start of
  // the next request.
  EXPECT_TRUE(c.WaitClosed());
}

}  // namespace
}  // namespace tovanel::mcp
