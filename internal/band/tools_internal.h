#pragma once
// The band tools as records: each carries what the MCP tool server
// publishes (name, title, description, read-only hint, input schema, output
// schema when the tool declares one) and its call, which takes the
// arguments as JSON (already checked against the input schema) and answers
// the call result's JSON as MCP writes it: "content" (and
// "structuredContent" for a declared output), or an error the server
// reports as a failed call carrying its text. tools.h puts them on the
// server; the band's own files and tests read them here.
//
//   for (const band::Tool& t : band::Tools(service)) ...   // in this order

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The tool record holds its schemas and answers as JSON values, so this
// header brings nlohmann's whole header: it stays inside the band package.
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
