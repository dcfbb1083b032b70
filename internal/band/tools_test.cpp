/*
 * Checks the tool records the way a client meets them: their published names and schemas, then
 * their answers to JSON arguments. The tests build their tools over a service whose cache is
 * filled from the simulated console's snapshot, so no real console is needed. A picture is decoded
 * from base64 and opened to read its size, and exported YAML goes back through Parse, which shows
 * that a draft can be read again. Tools are picked by index, so the tests rely on export_band
 * coming before stage_plot.
 */
#include "internal/band/tools_internal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "internal/assistant/service.h"
#include "internal/band/paper_test_tools.h"
#include "internal/state/cache.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::band {
namespace {

using papertest::Picture;
using papertest::TempDir;

std::string Unbase64(const std::string& b64) {
  // Undoes Base64 in tools.cpp. EVP_DecodeBlock counts padding as zero bytes, so the equals signs
  // at the end have to be taken off its result: 8 characters ending in two of them decode to 6
  // bytes, of which 4 are real.
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return "";
  size_t pad = 0;
  while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The change service over a cache holding the simulated console's values,
// as a full read leaves them.
std::shared_ptr<assistant::Service> SimService() {
  auto snap = wingsim::Builtin();
  // An EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value. The
  // check below then keeps a missing snapshot from being read.
  EXPECT_TRUE(snap) << snap.error().Message();
  auto cache = std::make_shared<state::Cache>();
  if (snap) {
    for (const auto& [path, reply] : snap->Leaves) {
      osc::Message m = reply.Message(path);
      // A reply without arguments has no last one to store, and calling back() on an empty list
      // would be undefined.
      if (m.Args.empty()) continue;
      std::string display;
      // With two or more arguments and a string in front, that string is kept as the display text;
      // the value stored is the last argument either way.
      if (m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0])) display = std::get<std::string>(m.Args[0]);
      cache->Set(path, m.Args.back(), display, std::string(state::kSourceDump));
    }
  }
  auto svc = std::make_shared<assistant::Service>();
  svc->Cache = cache;
  return svc;
}

// The summary expected below is counted from this text. Outlets are 2 + 3 for Ann, 1 for Bo and 3
// for playback, 9 in all, of which 3 + 1 + 3 = 7 are assumed. The four sources are the inputs,
// Click among them though it has no channel. A change here changes those numbers.
constexpr std::string_view kPlotYAML = R"(band: Example
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ann
    role: guitar
    position: {x_m: -2, y_m: 2}
    power: [{outlets: 2}, {outlets: 3, assumed: true}]
    sources:
      - {name: Gtr, kind: di, port: A.1, channel: 1}
      - {name: Vox, kind: vocal-mic, port: A.2, channel: 2}
  - name: Bo
    role: drums
    position: {x_m: 0, y_m: 4}
    power: [{outlets: 1, assumed: true}]
    sources:
      - {name: Kick, kind: drum, port: A.3, channel: 3}
playback:
  position: {x_m: 3, y_m: 5}
  power: [{outlets: 3, assumed: true}]
  sources:
    - {name: Click, kind: playback, port: USB.1}
)";

TEST(Tools, Published) {
  auto tools = Tools(SimService());
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].Name, "export_band");
  EXPECT_EQ(tools[0].Title, "Export the band file");
  EXPECT_TRUE(tools[0].ReadOnly);
  EXPECT_EQ(tools[0].InputSchema["properties"]["name"]["description"], "the band's name");
  EXPECT_EQ(tools[0].InputSchema["properties"]["roster"]["description"],
            "the musicians: name, role (drums, bass, guitar, keys, fiddle\u2026), sings (lead, trades-lead, backing), "
            "instrument, connector, source_kind");
  // Both fields are declared with kOmitEmpty, which keeps them out of the required list; the yaml
  // fields are declared without it and are required.
  EXPECT_FALSE(tools[0].InputSchema.contains("required"));
  EXPECT_EQ(tools[0].InputSchema["properties"]["roster"]["items"]["required"], base::Json::array({"name", "role"}));
  // Only kinds a band file knows are offered.
  EXPECT_EQ(tools[0].InputSchema["properties"]["roster"]["items"]["properties"]["source_kind"]["description"],
            "the kind of their sources: vocal-mic, instrument-mic, di, e-drum, keyboard, modeler, playback, room-mic, "
            "dj-deck or drum");
  ASSERT_TRUE(tools[0].OutputSchema);
  EXPECT_EQ((*tools[0].OutputSchema)["required"], base::Json::array({"yaml"}));
  // ExportOut gives its field an empty description, and the schema then leaves the key out.
  EXPECT_FALSE((*tools[0].OutputSchema)["properties"]["yaml"].contains("description"));
  EXPECT_EQ(tools[1].Name, "stage_plot");
  EXPECT_EQ(tools[1].Title, "Draw the stage plot");
  EXPECT_TRUE(tools[1].ReadOnly);
  EXPECT_FALSE(tools[1].OutputSchema);
  EXPECT_EQ(tools[1].InputSchema["properties"]["yaml"]["description"], "a band file");
  EXPECT_EQ(tools[1].InputSchema["required"], base::Json::array({"yaml"}));
  EXPECT_TRUE(tools[1].Description.starts_with("Draw a band file as a stage plot (PNG image)"));
}

TEST(Tools, StagePlotAnswersPictureThenSummary) {
  auto tools = Tools(SimService());
  auto got = tools[1].Call(base::Json{{"yaml", std::string(kPlotYAML)}});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->contains("structuredContent"));
  const base::Json& content = (*got)["content"];
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[0]["type"], "image");
  EXPECT_EQ(content[0]["mimeType"], "image/png");
  EXPECT_EQ(content[1], (base::Json{{"type", "text"}, {"text", "Example: 2 musicians, 4 inputs, 9 outlets (7 assumed)"}}));
  TempDir dir;
  Picture pic(dir.Write("plot.png", Unbase64(content[0]["data"].get<std::string>())));
  ASSERT_TRUE(pic.Ok());
  // At 4 pixels per mm this is a sheet of 297 by 210 mm, A4 on its side: 297 * 4 = 1188 and 210 *
  // 4 = 840.
  EXPECT_EQ(pic.Width(), 1188);
  EXPECT_EQ(pic.Height(), 840);
}

TEST(Tools, StagePlotRefusesBadFiles) {
  auto tools = Tools(SimService());
  // An unknown key, a stage of no width, and text that is not complete YAML: faults found at
  // different stages, which still have to answer under one heading.
  for (std::string yaml : {std::string(kPlotYAML) + "colour: red\n", std::string("band: X\nstage: {width_m: 0}\n"),
                           std::string("{")}) {
    auto got = tools[1].Call(base::Json{{"yaml", yaml}});
    ASSERT_FALSE(got) << yaml;
    EXPECT_TRUE(got.error().Message().starts_with("band file: ")) << got.error().Message();
  }
}

TEST(Tools, ExportBandFromTheSimulator) {
  auto tools = Tools(SimService());
  // Null, an empty object and an empty name all mean that no name was given, so the draft keeps
  // its default one.
  for (const base::Json& args : {base::Json(), base::Json::object(), base::Json{{"name", ""}}}) {
    auto got = tools[0].Call(args);
    ASSERT_TRUE(got) << got.error().Message();
    const std::string yaml = (*got)["structuredContent"]["yaml"].get<std::string>();
    // The text part has to be the same JSON as the structured part, for clients that read only one
    // of them.
    EXPECT_EQ((*got)["content"][0]["text"], base::MarshalJSON(base::Json{{"yaml", yaml}}).value());
    Parsed p = Parse(yaml);
    ASSERT_TRUE(p.file) << p.err.Message();
    EXPECT_EQ(p.file->Band, "Band");
    EXPECT_EQ(p.file->Notes.back(),
              "Positions, power, the stage size and equipment are placeholders (assumed: true): confirm them with the "
              "band.");
  }
  auto named = tools[0].Call(base::Json{{"name", "The Sims"}, {"roster", {{{"name", "Mira"}, {"role", "keys"}}}}});
  ASSERT_TRUE(named) << named.error().Message();
  Parsed p = Parse((*named)["structuredContent"]["yaml"].get<std::string>());
  ASSERT_TRUE(p.file);
  EXPECT_EQ(p.file->Band, "The Sims");
}

}  // namespace
}  // namespace tovanel::band
