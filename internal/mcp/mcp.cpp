// The tool server: JSON-RPC decoding and answers, the tool table, and the
// check of a call's arguments against its input schema.

#include "internal/mcp/mcp.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"

namespace tovanel::mcp {

// Answers one JSON-RPC message per POST and keeps no session between requests. Handler turns away
// a wrong method, media type, protocol version or oversized body, then Handle decodes the message
// and picks initialize, ping, tools/list or tools/call. CallTool finds the tool by name, has Check
// validate and adjust the arguments, runs the tool's function and wraps what comes back. The tool
// table and its name index sit in an Impl shared with the handlers, which read it without a lock,
// so tools are added before requests are served.
const std::vector<std::string_view> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                         "2024-10-07"};

namespace {

// JSON-RPC's error codes.
constexpr int kParseError = -32700;
// What a client is told of a body that is no JSON at all.
constexpr std::string_view kNoMessage = "Parse error: the body is no JSON: send one JSON-RPC message object";
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

bool supported(std::string_view version) {
  for (auto v : kProtocolVersions) {
    if (v == version) return true;
  }
  return false;
}

// ---- Answers ----

std::string idText(const base::Json& id) {
  // An id that can't be written goes out as null, so the answer around it is still well-formed
  // JSON.
  auto text = base::MarshalJSON(id);
  return text ? std::move(*text) : std::string("null");
}

// The result is spliced in as it stands, so it must already be JSON text: id 7 and "{}" give
// {"jsonrpc":"2.0","id":7,"result":{}}.
std::string resultText(const base::Json& id, std::string_view result) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += idText(id);
  out += R"(,"result":)";
  out += result;
  out += "}";
  return out;
}

std::string errorText(const base::Json& id, int code, std::string_view message) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += idText(id);
  // Doubled braces are fmt's escape for a single one, so this opens one object; of the two braces
  // appended last, the first closes it and the second closes the message.
  out += fmt::format(R"(,"error":{{"code":{},"message":)", code);
  base::AppendJSONString(out, message);
  out += "}}";
  return out;
}

// A tool's failure as its result: flagged, the message its only text.
std::string toolErrorText(std::string_view message) {
  std::string out = R"({"content":[{"type":"text","text":)";
  base::AppendJSONString(out, message);
  out += R"(}],"isError":true})";
  return out;
}

// A tool's success: the record as structured content and the same JSON as
// the one text item.
std::string toolResultText(std::string_view record) {
  std::string out = R"({"content":[{"type":"text","text":)";
  base::AppendJSONString(out, record);
  out += R"(}],"structuredContent":)";
  out += record;
  out += "}";
  return out;
}

// ---- Argument check ----

std::string shown(const base::Json& v) {
  auto text = base::MarshalJSON(v);
  std::string s = text ? std::move(*text) : std::string(v.type_name());
  // A 100-byte value shows as its first 37 bytes and three dots, 40 in all, so a large argument
  // can't swell the error text.
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

// Whether v is of the type, an integral float becoming an integer.
bool ofType(std::string_view type, base::Json& v) {
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "number") return v.is_number();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "null") return v.is_null();
  if (type == "integer") {
    // Asked before is_number_integer, which nlohmann also answers true for unsigned values:
    // 9223372036854775808 would pass there though it doesn't fit int64_t.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (v.is_number_integer()) return true;
    if (v.is_number_float()) {
      // Within 64 bits and whole: 2^63 itself is out of range.
      double d = v.get<double>();
      // Both bounds are exact as doubles, so the casts below can't overflow. 3.5 fails the trunc
      // test, as does NaN, which equals nothing; infinity passes that test and fails the range.
      if (std::trunc(d) != d || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
      // Rewrites the caller's value in place, so a tool sent 3.0 reads the integer 3.
      v = static_cast<int64_t>(d);
      return true;
    }
    return false;
  }
  return false;  // a type this checker does not know admits nothing
}

// Builds the path that errors name: "gain" at the top stays "gain", and "gain" inside "bands[2]"
// becomes "bands[2].gain".
std::string joinPlace(std::string_view place, std::string_view key) {
  return place.empty() ? std::string(key) : fmt::format("{}.{}", place, key);
}

// Walks schema and value together and stops at the first mismatch; values already converted by
// then stay converted. It acts on type, required, properties, additionalProperties and items
// alone, so a schema's other keywords, such as enum or minimum, restrict nothing here.
base::Error check(const base::Json& schema, base::Json& v, const std::string& place) {
  // A schema that isn't an object, such as a bare true, admits the value unchecked.
  if (!schema.is_object()) return {};
  auto what = [&] { return place.empty() ? std::string("arguments") : fmt::format("argument {}", base::Quote(place)); };
  if (auto t = schema.find("type"); t != schema.end()) {
    std::vector<std::string> types;
    if (t->is_string()) {
      types.push_back(t->get<std::string>());
    } else if (t->is_array()) {
      for (const auto& x : *t) {
        if (x.is_string()) types.push_back(x.get<std::string>());
      }
    }
    bool ok = false;
    // The first type that fits wins, so the order in the schema matters: 3.0 against
    // ["number","integer"] stays a float, against ["integer","number"] it becomes 3. A type entry
    // that yields no names refuses the value.
    for (const auto& type : types) {
      if (ofType(type, v)) {
        ok = true;
        break;
      }
    }
    if (!ok) {
      std::string want;
      for (size_t i = 0; i < types.size(); ++i) want += (i > 0 ? " or " : "") + types[i];
      return base::Errorf("invalid {}: want {}, got {}", what(), want, shown(v));
    }
  }
  // This goes by the value's own kind, not the schema's type, so a schema that names no type still
  // has its members checked.
  if (v.is_object()) {
    auto props = schema.find("properties");
    if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
      for (const auto& key : *req) {
        // Only presence counts: a required key sent as null passes here and is left to its own
        // schema's type. As this loop runs before the members are walked, a missing key is
        // reported ahead of an unknown one.
        if (key.is_string() && !v.contains(key.get<std::string>())) {
          return base::Errorf("missing argument {}", base::Quote(joinPlace(place, key.get<std::string>())));
        }
      }
    }
    auto extra = schema.find("additionalProperties");
    // The members are taken by reference, so an integer converted deep inside the arguments
    // reaches the tool converted.
    for (auto& [key, member] : v.items()) {
      if (props != schema.end() && props->is_object()) {
        if (auto p = props->find(key); p != props->end()) {
          // A key listed in properties is judged by that schema alone; additionalProperties is for
          // the keys not listed.
          if (auto err = check(*p, member, joinPlace(place, key))) return err;
          continue;
        }
      }
      // Without additionalProperties an unlisted key is let through unchecked, as JSON Schema has
      // it; a schema must say false to refuse misspelt names.
      if (extra == schema.end()) continue;
      if (extra->is_boolean()) {
        if (!extra->get<bool>()) return base::Errorf("unknown argument {}", base::Quote(joinPlace(place, key)));
        continue;
      }
      // Here additionalProperties is itself a schema, which each unlisted member must meet.
      if (auto err = check(*extra, member, joinPlace(place, key))) return err;
    }
  } else if (v.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (size_t i = 0; i < v.size(); ++i) {
        if (auto err = check(*items, v[i], fmt::format("{}[{}]", place, i))) return err;
      }
    }
  }
  return {};
}

// One row of the tool table. Input both checks the arguments and is published by tools/list;
// Output is only published, and a tool's record isn't compared with it.
struct Tool {
  ToolInfo Info;
  base::Json Input;
  std::optional<base::Json> Output;
  ToolFunc Fn;
  bool WholeResult = false;  // Fn answers the call result, not a record
};

}  // namespace

base::Error Check(const base::Json& schema, base::Json& args) { return check(schema, args, ""); }

struct Server::Impl {
  Identity Id;
  std::string Instructions;
  std::vector<Tool> Tools;
  // Tool name to position in Tools. Both grow together in addTool and nothing is removed or
  // reordered, which keeps the positions right.
  std::map<std::string, size_t, std::less<>> Index;

  std::string Initialize(const base::Json& params) const;
  std::string List() const;
  // The result of tools/call, or a JSON-RPC error (code and message).
  std::pair<std::string, std::pair<int, std::string>> CallTool(const base::Json& params, const Call& call) const;
  Answer Handle(std::string_view body, const Call& call) const;
};

Server::Server(Identity id, std::string instructions) : impl_(std::make_shared<Impl>()) {
  impl_->Id = std::move(id);
  impl_->Instructions = std::move(instructions);
}

Server::~Server() = default;

namespace {

// Makes every check before it touches the table, so a refused tool leaves both the list and the
// index as they were.
base::Error addTool(std::vector<Tool>& tools, std::map<std::string, size_t, std::less<>>& index, Tool tool) {
  const std::string& name = tool.Info.Name;
  if (name.empty()) return base::NewError("mcp: a tool needs a name");
  if (index.contains(name)) return base::Errorf("mcp: tool {} is there already", base::Quote(name));
  for (const base::Json* s : {&tool.Input, tool.Output ? &*tool.Output : nullptr}) {
    // is_object has to come first: nlohmann's value() throws when asked of anything but an object.
    if (s != nullptr && (!s->is_object() || s->value("type", "") != "object")) {
      return base::Errorf("mcp: tool {}: its schemas must be object schemas", base::Quote(name));
    }
  }
  // The index entry goes in before the push, while size() is still the position the tool will take
  // and before the move empties the string that name refers to.
  index.emplace(name, tools.size());
  tools.push_back(std::move(tool));
  return {};
}

}  // namespace

base::Error Server::Add(ToolInfo info, const base::Json& input_schema, const base::Json& output_schema, ToolFunc fn) {
  // WholeResult stays false, so what fn returns is a record, which CallTool wraps as text and
  // structured content.
  return addTool(impl_->Tools, impl_->Index, Tool{std::move(info), input_schema, std::optional<base::Json>(std::in_place, output_schema), std::move(fn)});
}

base::Error Server::AddResult(ToolInfo info, const base::Json& input_schema,
                              const std::optional<base::Json>& output_schema, ResultFunc fn) {
  // The last true sets WholeResult: what fn returns is sent as the call result itself, so it has
  // to bring its own content.
  return addTool(impl_->Tools, impl_->Index, Tool{std::move(info), input_schema, output_schema, std::move(fn), true});
}

std::vector<std::string> Server::Names() const {
  std::vector<std::string> out;
  for (const auto& t : impl_->Tools) out.push_back(t.Info.Name);
  return out;
}

std::string Server::Impl::Initialize(const base::Json& params) const {
  // A supported version is echoed back: a client asking for 2024-11-05 gets it. One that asks for
  // an unknown version, or names none, gets the front of the list, so the preferred version must
  // stay first.
  std::string version(kProtocolVersions.front());
  if (auto v = params.find("protocolVersion");
      v != params.end() && v->is_string() && supported(v->get<std::string>())) {
    version = v->get<std::string>();
  }
  base::Json r = base::Json::object();
  r["protocolVersion"] = version;
  // nlohmann reads a list of string-first pairs as an object, so this becomes
  // {"tools":{"listChanged":false}}; dropping a pair of braces would change its shape.
  r["capabilities"] = {{"tools", {{"listChanged", false}}}};
  r["serverInfo"] = {{"name", Id.Name}, {"title", Id.Title}, {"version", Id.Version}};
  if (!Instructions.empty()) r["instructions"] = Instructions;
  auto text = base::MarshalJSON(r);
  return text ? std::move(*text) : std::string("{}");
}

// Sends the whole table in the order the tools were added, in one answer without a cursor.
std::string Server::Impl::List() const {
  base::Json tools = base::Json::array();
  for (const auto& t : Tools) {
    base::Json j = base::Json::object();
    j["name"] = t.Info.Name;
    j["description"] = t.Info.Description;
    j["inputSchema"] = t.Input;
    if (t.Output) j["outputSchema"] = *t.Output;
    base::Json a = base::Json::object();
    if (!t.Info.Title.empty()) a["title"] = t.Info.Title;
    const Hints& h = t.Info.Hints;
    // Tests whether the hint was given, not its value: a hint set to false is sent as false, and
    // an unset one is left out so that the client applies its own default.
    if (h.ReadOnly) a["readOnlyHint"] = *h.ReadOnly;
    if (h.Destructive) a["destructiveHint"] = *h.Destructive;
    if (h.Idempotent) a["idempotentHint"] = *h.Idempotent;
    if (h.OpenWorld) a["openWorldHint"] = *h.OpenWorld;
    j["annotations"] = std::move(a);
    tools.push_back(std::move(j));
  }
  auto text = base::MarshalJSON(base::Json{{"tools", std::move(tools)}});
  return text ? std::move(*text) : std::string(R"({"tools":[]})");
}

// Failures leave in two ways. A missing or unknown tool name sets a nonzero code and becomes a
// JSON-RPC error; from the argument check on, a failure is a result flagged isError with the code
// left at 0, so the caller reads it as the tool's answer.
std::pair<std::string, std::pair<int, std::string>> Server::Impl::CallTool(const base::Json& params,
                                                                           const Call& call) const {
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return {"", {kInvalidParams, "tools/call: name the tool"}};
  auto it = Index.find(name->get<std::string>());
  if (it == Index.end()) {
    return {"", {kInvalidParams, fmt::format("unknown tool {}", base::Quote(name->get<std::string>()))}};
  }
  const Tool& tool = Tools[it->second];
  base::Json args = base::Json::object();
  // Absent or null arguments count as {}, so required keys are still asked for. It is a copy
  // because Check may rewrite numbers in it.
  if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) args = *a;
  if (base::Error err = Check(tool.Input, args)) return {toolErrorText(err.Message()), {}};
  base::Result<base::Json> out = std::unexpected(base::NewError("no result"));
  try {
    out = tool.Fn(call, args);
  } catch (const std::exception& e) {
    // A tool reads its arguments through the record readers, which throw on
    // what the schema let through but the record cannot hold.
    return {toolErrorText(fmt::format("invalid arguments: {}", base::JSONExceptionText(e))), {}};
  }
  if (!out) return {toolErrorText(out.error().Message()), {}};
  auto record = base::MarshalJSON(*out);
  if (!record) return {toolErrorText(fmt::format("the answer couldn't be written: {}", record.error().Message())), {}};
  if (tool.WholeResult) return {std::move(*record), {}};
  return {toolResultText(*record), {}};
}

// The id is read before the version and the method so that later refusals can carry it; those made
// earlier answer with a null id.
Server::Answer Server::Impl::Handle(std::string_view body, const Call& call) const {
  auto msg = base::ParseJSON(body);
  // The reader's own words name its parser, not what the client sent.
  if (!msg) return {400, errorText(nullptr, kParseError, std::string(kNoMessage))};
  const base::Json& m = *msg;
  if (!m.is_object()) return {400, errorText(nullptr, kInvalidRequest, "Invalid Request: one JSON-RPC message object")};

  base::Json id = nullptr;
  auto idIt = m.find("id");
  bool has_id = idIt != m.end();
  if (has_id) {
    // Refuses a null id as well, and 1.0, which parses as a float.
    if (!idIt->is_string() && !idIt->is_number_integer()) {
      return {400, errorText(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer")};
    }
    id = *idIt;
  }
  if (auto v = m.find("jsonrpc"); v == m.end() || *v != "2.0") {
    return {400, errorText(id, kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"")};
  }
  auto method = m.find("method");
  if (method == m.end()) {
    // A client's answer to a request of ours: this server asks none, so
    // there is nothing to do with it.
    if (has_id && (m.contains("result") || m.contains("error"))) return {202, ""};
    return {400, errorText(id, kInvalidRequest, "Invalid Request: no method")};
  }
  if (!method->is_string()) return {400, errorText(id, kInvalidRequest, "Invalid Request: method must be a string")};
  base::Json params = base::Json::object();
  if (auto p = m.find("params"); p != m.end() && !p->is_null()) {
    // JSON-RPC also allows positional params as an array, but the methods here look theirs up by
    // name.
    if (!p->is_object()) return {400, errorText(id, kInvalidRequest, "Invalid Request: params must be an object")};
    params = *p;
  }
  // Notifications (initialized, cancelled...) need nothing from a server
  // without sessions.
  if (!has_id) return {202, ""};

  // From here on the message has an id and is owed an answer. A tools/call sent without one was
  // already accepted with 202 and its tool not run.
  const std::string& name = method->get_ref<const std::string&>();
  if (name == "initialize") return {200, resultText(id, Initialize(params))};
  if (name == "ping") return {200, resultText(id, "{}")};
  if (name == "tools/list") return {200, resultText(id, List())};
  if (name == "tools/call") {
    auto [result, error] = CallTool(params, call);
    // Zero means no error, as the codes used here are all negative. The HTTP status stays 200
    // either way: 400 is kept for messages that aren't valid requests.
    if (error.first != 0) return {200, errorText(id, error.first, error.second)};
    return {200, resultText(id, result)};
  }
  return {200, errorText(id, kMethodNotFound, fmt::format("Method not found: {}", name))};
}

Server::Answer Server::Handle(std::string_view body, const Call& call) const { return impl_->Handle(body, call); }

namespace {

// Headers are set before WriteHeader sends them off. An empty body, as with a 202, goes out
// without a content type.
void writeAnswer(httpd::ResponseWriter& w, int status, std::string_view body) {
  if (!body.empty()) {
    w.Header().Set("Content-Type", "application/json");
    w.Header().Set("Cache-Control", "no-store");
  }
  w.WriteHeader(status);
  if (!body.empty()) w.Write(body);
}

// The media type without parameters, lower case.
std::string mediaType(std::string_view content_type) {
  // With no ';' find gives npos and substr takes the whole text; "Application/JSON; charset=utf-8"
  // comes out as "application/json".
  std::string_view t = content_type.substr(0, content_type.find(';'));
  return base::ToLower(base::TrimSpace(t));
}

}  // namespace

httpd::Handler Server::Handler() const {
  // Captures the shared Impl, not the Server, so a registered handler keeps working after the
  // Server object is gone.
  return [impl = impl_](httpd::ResponseWriter& w, httpd::Request& r) {
    if (r.Method != "POST") {
      // Stateless and stream-free: there is no stream to open with GET and
      // no session to end with DELETE; clients carry on without either.
      w.Header().Set("Allow", "POST");
      writeAnswer(w, 405, errorText(nullptr, kInvalidRequest, "Method not allowed: POST one JSON-RPC message"));
      return;
    }
    if (mediaType(r.Header.Get("Content-Type")) != "application/json") {
      writeAnswer(w, 415, errorText(nullptr, kInvalidRequest, "Unsupported Media Type: send application/json"));
      return;
    }
    // A missing header is let through, since a client sending initialize has no agreed version to
    // name yet.
    if (auto v = r.Header.Get("MCP-Protocol-Version"); !v.empty() && !supported(v)) {
      writeAnswer(w, 400,
                  errorText(nullptr, kInvalidRequest,
                            fmt::format("Bad Request: unsupported protocol version {}", base::Quote(v))));
      return;
    }
    auto body = r.ReadBody(kMaxBody);
    if (!body) {
      if (base::Is(body.error(), httpd::ErrBodyTooLarge)) {
        writeAnswer(w, 413, errorText(nullptr, kInvalidRequest, "Payload Too Large: at most 4 MiB"));
      } else {
        writeAnswer(w, 400, errorText(nullptr, kParseError, "Parse error: the message didn't arrive whole"));
      }
      return;
    }
    Answer a = impl->Handle(*body, Call{r.Stop()});
    writeAnswer(w, a.Status, a.Body);
  };
}

}  // namespace tovanel::mcp
