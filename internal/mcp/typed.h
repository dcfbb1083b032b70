#pragma once
// Tools described by records: the input and output schemas come from the
// same field descriptions that read the arguments and write the result
// (base/record.h), so what a client is told and what it gets cannot drift.
//
//   struct FindIn { std::string Query; static constexpr auto Fields() {...} };
//   struct FindOut { std::vector<Match> Matches; static constexpr auto Fields() {...} };
//   mcp::AddTool<FindIn, FindOut>(srv, {.Name = "find", ...},
//       [svc](const mcp::Call&, const FindIn& in) -> base::Result<FindOut> { return FindOut{...}; });
//
// A record that is not described gives its schema through an ADL
// JSONSchemaOf(const T*) and its JSON through to_json.
//
// This header brings in nlohmann and the record templates: include it only
// in the .cpp that registers tools.

#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/mcp/mcp.h"

namespace tovanel::mcp {

template <class T>
base::Json SchemaOf() {
  if constexpr (base::Described<T>) {
    return base::Schema<T>();
  } else {
    return JSONSchemaOf(static_cast<const T*>(nullptr));
  }
}

// Adds the tool; fn(const Call&, const In&) returns base::Result<Out>. The
// error is the server's (a second tool of one name).
template <class In, class Out, class F>
base::Error AddTool(Server& srv, ToolInfo info, F fn) {
  return srv.Add(std::move(info), SchemaOf<In>(), SchemaOf<Out>(),
                 [fn = std::move(fn)](const Call& call, const base::Json& args) -> base::Result<base::Json> {
                   In in{};
                   if constexpr (base::Described<In>) {
                     base::FromJSON(args, in);
                   } else {
                     args.get_to(in);
                   }
                   base::Result<Out> out = fn(call, in);
                   if (!out) return std::unexpected(out.error());
                   if constexpr (base::Described<Out>) {
                     return base::ToJSON(*out);
                   } else {
                     return base::Json(*out);
                   }
                 });
}

}  // namespace tovanel::mcp
