#pragma once
// The band file's two tools for AI clients on the MCP tool server at /mcp:
// "export_band" drafts a band file from the console and answers it as YAML;
// "stage_plot" checks a band file and answers its stage plot as a PNG with
// a one-line summary. Both only read.
//
//   for (const band::Tool& t : band::Tools(service)) server.Add(t);   // in this order
//
// Each tool carries what the server publishes (name, title, description,
// read-only hint, input schema, output schema when the tool declares one)
// and its call, which takes the arguments as JSON (already checked against
// the input schema) and answers the call result's JSON as MCP writes it:
// "content" (and "structuredContent" for a declared output), or an error
// the server reports as a failed call carrying its text.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The tool record holds its schemas and answers as JSON values; only the
// composition root and the tests include this header.
#include <nlohmann/json.hpp>

#include "internal/band/fromconsole.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {
struct Service;
}

namespace tovanel::band {

// The arguments of "export_band".
struct ExportIn {
  std::string Name{};
  std::vector<Member> Roster{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &ExportIn::Name, base::kOmitEmpty, "the band's name"),
                        base::Field("roster", &ExportIn::Roster, base::kOmitEmpty,
                                    "the musicians: name, role (drums, bass, guitar, keys, fiddle\u2026), sings (lead, "
                                    "trades-lead, backing), instrument, connector, source_kind"));
  }
};

// The result of "export_band".
struct ExportOut {
  std::string YAML{};

  static constexpr auto Fields() { return base::Fields(base::Field("yaml", &ExportOut::YAML, "")); }
};

// The arguments of "stage_plot".
struct PlotIn {
  std::string YAML{};

  static constexpr auto Fields() { return base::Fields(base::Field("yaml", &PlotIn::YAML, "a band file")); }
};

void to_json(base::Json& j, const ExportIn& v);
void from_json(const base::Json& j, ExportIn& v);
void to_json(base::Json& j, const ExportOut& v);
void from_json(const base::Json& j, ExportOut& v);
void to_json(base::Json& j, const PlotIn& v);
void from_json(const base::Json& j, PlotIn& v);

// One tool as the MCP tool server publishes and calls it.
struct Tool {
  std::string Name;
  std::string Title;        // the title annotation
  std::string Description;
  bool ReadOnly = false;    // the read-only hint; the other hints are not set
  base::Json InputSchema;
  std::optional<base::Json> OutputSchema;  // none: the tool declares no output
  std::function<base::Result<base::Json>(const base::Json& args)> Call;
};

// "export_band", then "stage_plot". The service gives the console's read
// model for each export; it must outlive the tools.
std::vector<Tool> Tools(std::shared_ptr<const assistant::Service> service);

// The two calls on their own.
base::Result<ExportOut> ExportBand(const assistant::Service& service, const ExportIn& in);
// The picture at 4 pixels per mm and "Example: 4 musicians, 18 inputs, 9
// outlets (6 assumed)"; a file that does not parse or check fails with
// "band file: ..." and no picture.
struct PlotOut {
  std::string PNG;
  std::string Summary;
};
base::Result<PlotOut> StagePlot(const PlotIn& in);

}  // namespace tovanel::band
