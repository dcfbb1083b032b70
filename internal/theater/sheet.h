#pragma once
// The printed cue sheet of a show, for the sound desk and backstage: scene
// by scene the mics live with who wears them, the cue, the notes, the pack
// swaps due before the scene and any clash; then a grid of who wears which
// pack in which scene; then every pack swap. Landscape A4 or US Letter.
//
//   theater::CueSheet sheet = theater::MakeCueSheet("Into the Woods", cue_name, show, cast);
//   auto pdf = sheet.Print({.Paper = "a4"});

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/printer.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/theater/cast.h"
#include "internal/theater/micplan.h"
#include "internal/theater/theater.h"

namespace tovanel::theater {

// One mic of a scene, in words.
struct SheetMic {
  std::string Actor{};
  std::string Character{};
  std::string Pack{};
  std::string Mic{};  // "Headset", "Ada's lav", "Area mic"
  bool operator==(const SheetMic&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("actor", &SheetMic::Actor, "who wears it, or the area mic's name"),
                        base::Field("character", &SheetMic::Character, "the wearer's character"),
                        base::Field("pack", &SheetMic::Pack, "the mic's pack"),
                        base::Field("mic", &SheetMic::Mic, "the mic in words"));
  }
};

struct SheetScene {
  int64_t N = 0;  // from 1
  std::string Name{};
  std::string Cue{};  // the cue's display name
  std::string Notes{};
  std::vector<SheetMic> Mics{};
  std::vector<std::string> Swaps{};    // the swaps due before the scene
  std::vector<std::string> Clashes{};  // the scene's clashes
  bool operator==(const SheetScene&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("n", &SheetScene::N, "the scene's number from 1"),
                        base::Field("name", &SheetScene::Name, "the scene's name"),
                        base::Field("cue", &SheetScene::Cue, base::kOmitEmpty, "the cue's name"),
                        base::Field("notes", &SheetScene::Notes, base::kOmitEmpty, "the scene's notes"),
                        base::Field("mics", &SheetScene::Mics, "the mics live"),
                        base::Field("swaps", &SheetScene::Swaps, base::kOmitEmpty, "the swaps before the scene"),
                        base::Field("clashes", &SheetScene::Clashes, base::kOmitEmpty, "the scene's clashes"));
  }
};

// One person's line of the grid.
struct SheetRow {
  std::string Actor{};
  std::string Character{};
  std::string Pack{};
  // One entry per scene: "" where nothing is worn, else the pack worn, or
  // "•" for a pack without a number.
  std::vector<std::string> Live{};
  bool operator==(const SheetRow&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("actor", &SheetRow::Actor, "the wearer"),
                        base::Field("character", &SheetRow::Character, base::kOmitEmpty, "the character"),
                        base::Field("pack", &SheetRow::Pack, base::kOmitEmpty, "the wearer's own pack"),
                        base::Field("live", &SheetRow::Live, "the pack worn in each scene"));
  }
};

// Gives a cue's display name from its id; "" for an id it does not know.
using CueNamer = std::function<std::string(std::string_view id)>;

struct CueSheet {
  std::string Title{};
  std::vector<SheetScene> Scenes{};
  std::vector<SheetRow> Rows{};
  std::vector<Swap> Swaps{};

  // The sheet as a PDF; fails only with the printer kit's errors.
  base::Result<std::string> Print(const band::PrintOptions& o) const;
};

CueSheet MakeCueSheet(std::string_view title, const CueNamer& cue_name, const Show& show, const Cast& cast);

void to_json(base::Json& j, const SheetMic& v);
void from_json(const base::Json& j, SheetMic& v);
void to_json(base::Json& j, const SheetScene& v);
void from_json(const base::Json& j, SheetScene& v);
void to_json(base::Json& j, const SheetRow& v);
void from_json(const base::Json& j, SheetRow& v);

}  // namespace tovanel::theater
