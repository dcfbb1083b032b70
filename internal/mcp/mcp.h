#pragma once
// A Model Context Protocol tool server over HTTP: JSON-RPC 2.0, one message
// per POST and one application/json answer, no sessions and no event
// streams. It offers tools only; each tool has JSON Schemas for its input and
// output, and its arguments are checked against the input schema before the
// tool runs.
//
//   mcp::Server srv({.Name = "tovanel", .Title = "Tovanel", .Version = "0.4.8"}, "Tools for ...");
//   mcp::AddTool<FindIn, FindOut>(srv, {.Name = "find", .Title = "Find by name", ...},
//       [](const mcp::Call& call, const FindIn& in) -> base::Result<FindOut> { ... });   // typed.h
//   httpd::Handler h = srv.Handler();          // mounted at /mcp for POST, GET and DELETE
//
// A tool's error is an ordinary result flagged isError with the message as
// its only text; a tool the server does not have, a malformed message or an
// unknown method are JSON-RPC errors. Tools are added before Handler() is
// taken and never after, so requests read the table without a lock.
//
// This header is light; typed.h (which brings in nlohmann and the record
// templates) adds tools described by records.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/httpd/httpd.h"

namespace tovanel::mcp {

// The largest request body read; a longer one is refused unread.
inline constexpr size_t kMaxBody = 4 << 20;

// The protocol revisions this server speaks, newest first.
extern const std::vector<std::string_view> kProtocolVersions;

// Who the server is, as initialize announces it.
struct Identity {
  std::string Name;
  std::string Title;
  std::string Version;
};

// What a tool tells clients about itself; absent hints are not given.
struct Hints {
  std::optional<bool> ReadOnly{};
  std::optional<bool> Destructive{};
  std::optional<bool> Idempotent{};
  std::optional<bool> OpenWorld{};
};

struct ToolInfo {
  std::string Name{};
  std::string Title{};  // given as the annotations' title
  std::string Description{};
  mcp::Hints Hints{};
};

// One call as its tool sees it.
struct Call {
  std::stop_token Stop;  // the request's: the server is shutting down
};

// A tool: its input arguments (already checked against the input schema)
// in, its structured result out, or an error whose message the client sees.
using ToolFunc = std::function<base::Result<base::Json>(const Call&, const base::Json& args)>;

// A tool that writes its whole call result itself ("content", and
// "structuredContent" when it declares an output): for answers that are not
// one record, such as a picture followed by a line of text.
using ResultFunc = ToolFunc;

class Server {
 public:
  Server(Identity id, std::string instructions);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a tool after those already there. Schemas are JSON Schema objects.
  // Fails on a second tool of the same name or a schema that is not an
  // object schema.
  base::Error Add(ToolInfo info, const base::Json& input_schema, const base::Json& output_schema, ToolFunc fn);

  // Adds a tool whose function answers the whole call result; without an
  // output schema the listing gives none. The same checks as Add.
  base::Error AddResult(ToolInfo info, const base::Json& input_schema, const std::optional<base::Json>& output_schema,
                        ResultFunc fn);

  // The tools' names in the order added.
  std::vector<std::string> Names() const;

  // The HTTP handler. POST carries one JSON-RPC message; GET and DELETE
  // answer 405 (no streams, no sessions to end).
  httpd::Handler Handler() const;

  // One decoded request body's answer: the HTTP status and the JSON text
  // ("" for a notification, which gets 202 and no body).
  struct Answer {
    int Status = 200;
    std::string Body;
  };
  Answer Handle(std::string_view body, const Call& call) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Checks a tool's arguments against its schema, in the subset the records'
// schemas use: type (one or a list), properties, required,
// additionalProperties (false or a schema), items, and {} for any value.
// The error names the argument: invalid argument "limit": want integer, got
// 2.5. An integer is a whole number within 64 bits; one written as a float
// (5.0) counts and is rewritten in place as an integer, so the reader of the
// record sees a whole number.
base::Error Check(const base::Json& schema, base::Json& args);

}  // namespace tovanel::mcp
