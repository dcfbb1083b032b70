// The band file's tools for AI clients.

#include "internal/band/tools.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <utility>

#include "internal/assistant/service.h"
#include "internal/assistant/tools.h"
#include "internal/band/inputs.h"
#include "internal/band/sheet.h"
#include "internal/band/tools_internal.h"
#include "internal/base/log.h"
#include "internal/base/record_json.h"
#include "internal/mcp/mcp.h"

namespace tovanel::band {

// nlohmann/json finds these pairs by argument-dependent lookup, so they have to stay in the
// records' own namespace, outside the unnamed one below. The keys come from each record's
// Fields().
void to_json(base::Json& j, const ExportIn& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, ExportIn& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const ExportOut& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, ExportOut& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const PlotIn& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, PlotIn& v) { base::FromJSON(j, v); }

namespace {

std::string Base64(const std::string& raw) {
  // Four characters for every three bytes begun: 4 raw bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL after them, which lands on the string's own
  // terminator.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Turns a call's JSON arguments into the record T. What the conversion throws becomes an error
// value here, so a badly typed argument fails the call instead of unwinding into the server.
template <class T>
base::Result<T> Decode(const base::Json& args) {
  T in;
  try {
    // Null arguments leave the record at its defaults, so a call without any is the same as one
    // with an empty object.
    if (!args.is_null()) base::FromJSON(args, in);
  } catch (const std::exception& e) {
    return std::unexpected(base::NewError(std::string("arguments: ") + e.what()));
  }
  return in;
}

}  // namespace

base::Result<ExportOut> ExportBand(const assistant::Service& service, const ExportIn& in) {
  // Drafted from the console's values: none until they are read.
  if (base::Error err = assistant::StillReading(service)) return std::unexpected(err);
  File f = FromConsole(service.SharedModel()->Model(), in.Roster);
  // An empty name keeps the one FromConsole put in the draft.
  if (!in.Name.empty()) f.Band = in.Name;
  auto yaml = f.YAML();
  if (!yaml) return std::unexpected(yaml.error());
  return ExportOut{.YAML = std::move(*yaml)};
}

base::Result<PlotOut> StagePlot(const PlotIn& in) {
  // Parse has three outcomes: no file when the text does not decode, a file together with an error
  // when it decodes but fails the checks, and a file alone. Only the last is drawn.
  Parsed p = Parse(in.YAML);
  if (!p.file) return std::unexpected(p.err);
  if (p.err) {
    // The checks' problems, one a line, under the same heading as a file
    // that does not decode.
    std::string msg = p.err.Message();
    // The heading is added only when it is missing, so it is not written twice.
    if (!msg.starts_with("band file: ")) msg = "band file: " + msg;
    return std::unexpected(base::WrapMessage(msg, p.err));
  }
  const File& f = *p.file;
  auto png = f.PNG(4);
  if (!png) return std::unexpected(png.error());
  const OutletCount outlets = f.Outlets();
  // Inputs are counted from the rows of the input list, so a source without a console channel can
  // count too; outlets include the assumed ones.
  return PlotOut{.PNG = std::move(*png),
                 .Summary = fmt::format("{}: {} musicians, {} inputs, {} outlets ({} assumed)", f.Band,
                                        f.Musicians.size(), InputRows(f).size(), outlets.Total, outlets.Assumed)};
}

// Each record is self-contained: export_band's call holds its own shared_ptr to the service, and
// stage_plot's needs nothing but its arguments. A failure at any step comes back as the error of
// the Result.
std::vector<Tool> Tools(std::shared_ptr<const assistant::Service> service) {
  std::vector<Tool> tools;
  tools.push_back(Tool{
      .Name = "export_band",
      .Title = "Export the band file",
      .Description = "Draft a band file (YAML) from the console: musicians, sources with ports, channels, phantom, "
                     "stereo, buses, monitor mixes, and the vocal convention. Positions, power and equipment the "
                     "console can't know are marked assumed.",
      .ReadOnly = true,
      .InputSchema = base::Schema<ExportIn>(),
      .OutputSchema = base::Schema<ExportOut>(),
      .Call = [service](const base::Json& args) -> base::Result<base::Json> {
        auto in = Decode<ExportIn>(args);
        if (!in) return std::unexpected(in.error());
        auto out = ExportBand(*service, *in);
        if (!out) return std::unexpected(out.error());
        base::Json structured = base::ToJSON(*out);
        // The answer goes out twice, as text for clients that read only content and as
        // structuredContent to match the output schema. The text is made first because structured
        // is moved away below.
        auto text = base::MarshalJSON(structured);
        if (!text) return std::unexpected(text.error());
        return base::Json{{"content", base::Json::array({{{"type", "text"}, {"text", *text}}})},
                          {"structuredContent", std::move(structured)}};
      },
  });
  tools.push_back(Tool{
      .Name = "stage_plot",
      .Title = "Draw the stage plot",
      .Description = "Draw a band file as a stage plot (PNG image): positions, facing, inputs with ports, monitors, "
                     "power. Use it to check a band file before sharing it; tovanel-engine band paperwork writes the PDF and "
                     "spreadsheets.",
      .ReadOnly = true,
      .InputSchema = base::Schema<PlotIn>(),
      .OutputSchema = std::nullopt,
      .Call = [](const base::Json& args) -> base::Result<base::Json> {
        auto in = Decode<PlotIn>(args);
        if (!in) return std::unexpected(in.error());
        auto out = StagePlot(*in);
        if (!out) return std::unexpected(out.error());
        // A JSON string can't hold raw PNG bytes, hence the base64. There is no structuredContent,
        // in keeping with the tool's absent output schema.
        return base::Json{{"content", base::Json::array({
                                          {{"type", "image"}, {"data", Base64(out->PNG)}, {"mimeType", "image/png"}},
                                          {{"type", "text"}, {"text", out->Summary}},
                                      })}};
      },
  });
  return tools;
}

assistant::Registrar ToolRegistrar(std::shared_ptr<const assistant::Service> service, std::shared_ptr<base::Logger> log) {
  // The records are built anew on each run, so moving Call out of them below leaves nothing half
  // empty for a later server.
  return [service = std::move(service), log = std::move(log)](mcp::Server& server) {
    for (Tool& t : Tools(service)) {
      base::Error err = server.AddResult(
          {.Name = t.Name, .Title = t.Title, .Description = t.Description, .Hints = {.ReadOnly = t.ReadOnly}},
          t.InputSchema, t.OutputSchema,
          [call = std::move(t.Call)](const mcp::Call&, const base::Json& args) { return call(args); });
      // The loop goes on after a refusal, so one bad tool does not take the other with it.
      if (err) log->Warn("mcp: a band tool is left out", {{"error", err}});
    }
  };
}

}  // namespace tovanel::band
