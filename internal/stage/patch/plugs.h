#pragma once
// Plug names: a socket name (A.5, A.5-6, LCL.3) says where a signal enters
// the console; these words say where a person plugs the cable in: which
// stage box (and where it stands) and which socket on it, or which input on
// the console's own panel.
//
//   stage::patch::PlugNames names = stage::patch::plugNames(svc, &file);  // once per request
//   stage::patch::PlugAt at = names.At("A.5");              // "A1 (stage left) · socket 5"
//   std::string w = stage::patch::physical(&fp, "LCL.7");   // from a floorplan alone
//
// A table is a plain value: build one per request and share it read-only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::band {
struct File;
}  // namespace tovanel::band
namespace tovanel::stage {
class Service;
namespace floor { struct Floorplan; }
}  // namespace tovanel::stage

namespace tovanel::stage::patch {



// One stage box of the table.
struct PlugBox {
  std::string label{};
  std::string where{};
  std::string model{};
  std::string port{};  // "A", "B" or "C"
  int64_t first = 0;   // the port's channels it carries
  int64_t last = 0;
  bool off = false;    // planned, and the console reports its port but not this box

  bool operator==(const PlugBox&) const = default;
};

// The plug behind one socket name.
struct PlugAt {
  std::string Words{};  // always set
  std::string Box{};    // the box's label; "console" for the console's own inputs
  std::string Model{};  // the box's model, or the console's name
  int64_t Socket = 0;   // on the box or panel (a pair's first)
  int64_t Sockets = 0;  // how many the name covers
  bool Aux = false;     // one of the console's aux inputs
  bool Out = false;     // an output socket; set by the outputs' users only
  int64_t Switch = 0;   // set by the outputs' users only
  bool Off = false;     // the box is planned but not connected

  bool operator==(const PlugAt&) const = default;
  static constexpr auto Fields() {
    using P = PlugAt;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("words", &P::Words, ""), base::Field("box", &P::Box, o, ""),
                        base::Field("model", &P::Model, o, ""), base::Field("socket", &P::Socket, o, ""),
                        base::Field("sockets", &P::Sockets, o, ""), base::Field("aux", &P::Aux, o, ""),
                        base::Field("out", &P::Out, o, ""), base::Field("switch", &P::Switch, o, ""),
                        base::Field("off", &P::Off, o, ""));
  }
};
void to_json(base::Json& j, const PlugAt& v);

// The table: the first box whose port and channels fit a socket answers
// it, so connected boxes stand ahead of missing ones.
struct PlugNames {
  std::vector<PlugBox> boxes{};
  std::string consoleName{};

  PlugAt At(std::string_view socket) const;
};

// The table of boxes given in chain order (ports A, B, C, each in chain
// order): every box not off, then every box off, each once. consoleName
// "" becomes "WING".
PlugNames plugNamesOf(const std::vector<PlugBox>& chained, std::string consoleName);

// "A1", "A1 (stage left)".
std::string plugBoxWords(std::string_view label, std::string_view where);
// "socket 5"; "sockets 5 and 6" (the first and the last of count).
std::string plugSocketWords(int64_t socket, int64_t count);

// The plug behind the socket from a floorplan alone (fp may be null): its
// stored boxes, and its console drops' label as the console's name
// ("WING" without one).
std::string physical(const floor::Floorplan* fp, std::string_view socket);

// The plug behind a socket in words, from the floorplan's stored boxes
// (fp may be null) and the console model that counts for it (plugs.h).
std::string floorPlug(const Service& svc, const floor::Floorplan* fp, std::string_view socket);
// floorPlug's table, for a caller that names many sockets.
PlugNames floorPlugs(const Service& svc, const floor::Floorplan* fp);

// The plug table of the current AES50 chains: the current floorplan's
// drop points and file's boxes (file may be null) held against what the
// console reports. Never fails; build one per request (plugs.h).
PlugNames plugNames(const Service& svc, const band::File* file);

}  // namespace tovanel::stage::patch
