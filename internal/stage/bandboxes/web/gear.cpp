/*
 * Finds the gear catalogue among the embedded web assets, decodes it once and answers every
 * question about it from that one result. Load keeps the list or the error for the life of the
 * process, and Gear gives both out. GearLinks, PlotKinds and HandOverGear each go through Gear and
 * build fresh maps, so what they return or hand over is the receiver's own. A catalogue that fails
 * to load gives the first two an error and makes the last do nothing.
 */
#include "internal/stage/bandboxes/web/gear.h"

#include <nlohmann/json.hpp>

#include "internal/base/json.h"

#include "internal/admin/kit/assets.h"
#include "internal/band/colors.h"
#include "internal/stage/words.h"

namespace tovanel::stage::bandboxes::web {

namespace {

constexpr std::string_view kFile = "floorgear.json";

// Holds either a list or an error: on failure the list stays empty.
struct Loaded {
  GearList List;
  base::Error Err;
};

const Loaded& Load() {
  // A function-local static: concurrent first callers wait for the one load.
  static const Loaded loaded = [] {
    const admin::pack::AssetViews& ui = admin::kit::UIAssets();
    auto f = ui.find(kFile);
    if (f == ui.end()) return Loaded{.List = {}, .Err = base::Errorf("open ui/{}: file does not exist", kFile)};
    auto list = ParseGear(f->second.Data);
    if (!list) return Loaded{.List = {}, .Err = list.error()};
    return Loaded{.List = std::move(*list), .Err = {}};
  }();
  return loaded;
}

}  // namespace

base::Result<GearList> ParseGear(std::string_view text) {
  try {
    auto j = base::Json::parse(text);
    GearList out;
    // at() throws when "groups" or "items" is missing or a group has fewer than two entries; the
    // catch below turns that into the returned error, and nothing half read gets out.
    for (const auto& g : j.at("groups")) {
      out.Groups.emplace_back(g.at(0).get<std::string>(), g.at(1).get<std::string>());
    }
    for (const auto& it : j.at("items")) {
      GearKind k;
      base::ReadField(it, "id", k.ID);
      base::ReadField(it, "name", k.Name);
      base::ReadField(it, "group", k.Group);
      base::ReadField(it, "link", k.Link);
      base::ReadField(it, "w", k.W);
      base::ReadField(it, "d", k.D);
      base::ReadField(it, "src", k.Src);
      base::ReadField(it, "est", k.Est);
      base::ReadField(it, "plot", k.Plot);
      base::ReadField(it, "both", k.Both);
      base::ReadField(it, "editions", k.Editions);
      // Kept as JSON text, not decoded; a kind without a drawing keeps an empty string.
      if (auto a = it.find("art"); a != it.end()) k.Art = a->dump();
      out.Items.push_back(std::move(k));
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(base::NewError(base::JSONExceptionText(e)));
  }
}

std::pair<const GearList&, base::Error> Gear() {
  const Loaded& l = Load();
  return {l.List, l.Err};
}

base::Result<std::map<std::string, std::string>> GearLinks() {
  // The name gear is bound to the list in Load's static, so nothing is copied.
  auto [gear, err] = Gear();
  if (err) return std::unexpected(err);
  std::map<std::string, std::string> out;
  // Should an id occur twice, the later kind wins.
  for (const GearKind& k : gear.Items) out[k.ID] = k.Link;
  return out;
}

base::Result<std::map<std::string, std::string>> PlotKinds() {
  auto [gear, err] = Gear();
  if (err) return std::unexpected(err);
  std::map<std::string, std::string> out;
  for (const GearKind& k : gear.Items) {
    if (k.Plot || k.Both) out[k.ID] = k.Name;
  }
  return out;
}

void HandOverGear(RunTables* stage) {
  // Asked even when there is no stage, so the catalogue is decoded by the time this returns.
  auto [gear, err] = Gear();
  if (err) return;
  Table<std::string> names;
  Table<band::GearSize> sizes;
  for (const GearKind& k : gear.Items) {
    names[k.ID] = k.Name;
    sizes[k.ID] = band::GearSize{.W = k.W, .D = k.D};
  }
  if (stage) stage->SetGear(std::move(names), std::move(sizes));
}

}  // namespace tovanel::stage::bandboxes::web
