#pragma once
// A virtual console's tree: made blank or from a console backup, and the
// part of it that says which stage boxes are plugged in.
//
//   auto snap = virtualwing::Blank("wing", {.AES50 = {{"A", {"SD16"}}}});
//   virtualwing::Devices d = virtualwing::DevicesOf(*snap);
//   d.Words();   // "AES50 A: SD16"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::console {
struct Backup;
}

namespace tovanel::virtualwing {

// One AES50 port's chain of stage boxes, the first cabled to the console.
struct Chain {
  std::string Port{};
  std::vector<std::string> Boxes{};
  std::string Status{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("port", &Chain::Port, "A, B or C"),
                        base::Field("boxes", &Chain::Boxes, "box models in chain order"),
                        base::Field("status", &Chain::Status, base::kOmitEmpty, "the port's link status"));
  }
  friend bool operator==(const Chain&, const Chain&) = default;
};

// What is plugged into a console.
struct Devices {
  std::vector<Chain> AES50{};
  std::string StageConnect{};
  int64_t SCDown = 0;
  int64_t SCUp = 0;
  std::string Card{};

  // "AES50 A: SD16, DL32 · StageConnect: DN4816-O", or "No stage boxes".
  std::string Words() const;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("aes50", &Devices::AES50, "stage boxes per AES50 port"),
        base::Field("stageconnect", &Devices::StageConnect, base::kOmitEmpty, "the StageConnect devices"),
        base::Field("stageconnect_down", &Devices::SCDown, base::kOmitEmpty, "StageConnect channels down"),
        base::Field("stageconnect_up", &Devices::SCUp, base::kOmitEmpty, "StageConnect channels up"),
        base::Field("card", &Devices::Card, base::kOmitEmpty, "the expansion card"));
  }
  friend bool operator==(const Devices&, const Devices&) = default;
};

void to_json(base::Json& j, const Chain& v);
void from_json(const base::Json& j, Chain& v);
void to_json(base::Json& j, const Devices& v);
void from_json(const base::Json& j, Devices& v);

// The console models: "wing" WING, "wing-compact" WING Compact, "wing-rack"
// WING Rack.
struct Model {
  std::string_view ID, Name;
};
inline constexpr Model kModels[] = {{"wing", "WING"}, {"wing-compact", "WING Compact"}, {"wing-rack", "WING Rack"}};
// The model's display name: "WING" for the empty id, the id itself when it
// is not a model.
std::string ModelName(std::string_view id);

// Writes the devices into the tree's status leaves (only leaves it has).
// Error: "AES50 \"D\": the ports are A, B and C", before anything is written.
base::Error SetDevices(wingsim::Snapshot& snap, const Devices& d);
// What the tree's status leaves report; AES50 is never absent.
Devices DevicesOf(const wingsim::Snapshot& snap);

// A blank console of the model with the devices: neutral mixing values and
// channels 1 to 40 patched to the local inputs, then the boxes' inputs.
base::Result<wingsim::Snapshot> Blank(std::string_view model, const Devices& d);
// The built-in tree with the devices, over which every node dump of the
// backup is written, effects first.
base::Result<wingsim::Snapshot> FromBackup(const console::Backup* b, std::string_view model, const Devices& d);

// Inputs a box brings to the patch (32, 8, 0 or 16).
int BoxInputs(std::string_view model);

}  // namespace tovanel::virtualwing
