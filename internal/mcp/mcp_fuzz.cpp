// Requests to /mcp come from any client on the admin listener: feeds
// arbitrary bytes to the server as a request body, and as a tool's
// arguments to the argument check. Nothing may crash or reach undefined
// behaviour; every answer is one JSON object (or nothing, for a
// notification), and arguments the check lets through fit the schema's
// whole numbers.
//
// Input: the body's bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/mcp/mcp.h"

using namespace tovanel;

namespace {

const base::Json& schema() {
  static const base::Json s = *base::ParseJSON(R"({"type":"object","properties":{
      "limit":{"type":"integer"},"paths":{"type":"array","items":{"type":"string"}},
      "db":{"type":["number","null"]},"any":{},
      "changes":{"type":"array","items":{"type":"object","properties":{"path":{"type":"string"},"value":{}},
                 "required":["path","value"],"additionalProperties":false}}},
      "required":["limit"],"additionalProperties":false})");
  return s;
}

mcp::Server& server() {
  static mcp::Server* s = [] {
    auto* srv = new mcp::Server({"fuzz", "Fuzz", "0"}, "instructions");
    (void)srv->Add({.Name = "t"}, schema(), *base::ParseJSON(R"({"type":"object"})"),
                   [](const mcp::Call&, const base::Json& args) -> base::Result<base::Json> {
                     int64_t limit = args.at("limit").get<int64_t>();
                     return base::Json{{"limit", limit}};
                   });
    return srv;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto a = server().Handle(body, mcp::Call{});
  if (a.Body.empty() != (a.Status == 202)) std::abort();
  if (!a.Body.empty()) {
    auto j = base::ParseJSON(a.Body);
    if (!j || !j->is_object()) std::abort();
  }

  // The same bytes as a call's arguments.
  auto args = base::ParseJSON(body);
  if (!args) return 0;
  base::Json copy = *args;
  if (!mcp::Check(schema(), copy)) {
    if (!copy.is_object() || !copy.at("limit").is_number_integer()) std::abort();
    base::Json call = {
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", "t"}, {"arguments", *args}}}};
    auto text = base::MarshalJSON(call);
    if (!text) std::abort();
    auto r = server().Handle(*text, mcp::Call{});
    auto j = base::ParseJSON(r.Body);
    if (!j || (*j)["result"].value("isError", false)) std::abort();
  }
  return 0;
}
