#pragma once
// The console's rear panels and the records the printed wiring sheet is
// drawn from: the console and its AES50 ports, the stage boxes on each
// port with their sockets, personal monitoring, the console's own sockets,
// pictures, notes and cable lists. Built for one print, never stored.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/band/canvas.h"
#include "internal/band/cards.h"
#include "internal/band/printer.h"
#include "internal/base/error.h"

namespace tovanel::band {

// One labelled row of sockets on a rear panel.
struct PanelRow {
  std::string Label{};  // "IN", "OUT", "AUX IN", "AUX OUT"
  std::string Group{};  // "LCL" or "AUX"
  bool Out = false;
  std::vector<int> N{};  // socket numbers left to right
  bool Pairs = false;    // each n is one jack serving n and n + 1
};

// A rear panel: two blocks side by side, the left first, each a stack of
// rows from the top.
struct Panel {
  std::vector<PanelRow> Left{};
  std::vector<PanelRow> Right{};

  // The distinct socket numbers of the group (exact case) in the
  // direction, ascending; none when no row matches.
  std::vector<int> Sockets(std::string_view group, bool out) const;
};

// The rear panel of the model: "wing rack" or "wing compact" after
// trimming and in lower case, the WING for anything else. A new value on
// every call.
Panel ConsolePanel(std::string_view model);

struct WiringRow {
  std::string Socket{};  // in a box's inputs the bare socket number
  std::string Name{};    // what is plugged in; an input's tape text
  std::string Player{};
  std::string Color{};  // a plot colour name
  std::string Channel{};
  std::string Notes{};
  std::string GoesTo{};
  bool Empty = false;
};

struct WiringBox {
  std::string Label{};
  std::string Model{};
  std::string Where{};
  std::string State{};
  std::string Channels{};
  std::string Outs{};   // "" or "outputs 9–16"
  std::string Cable{};  // "A → B", maybe ", 10 m"
  std::string CableFrom{};
  std::string CableTo{};
  int Sockets = 0;        // input sockets
  std::string Face{};     // PNG or JPEG bytes; may be empty
  std::string CardURL{};  // empty: no QR code
  bool Off = false;       // the console does not see it
  std::vector<WiringRow> Inputs{};
  std::vector<WiringRow> Outputs{};
};

struct WiringMonitor {
  std::string Channels{};
  std::string From{};
  std::vector<WiringRow> Rows{};
};

struct WiringPort {
  std::string Port{};    // "A", "B" or "C"
  std::string Device{};  // not printed
  std::vector<WiringBox> Boxes{};
  std::optional<WiringMonitor> Monitor{};
};

struct WiringSheet {
  std::string Band{};
  std::string Room{};
  std::string Console{};  // "WING", "WING Compact", "WING Rack"; picks the panel
  std::string Box{};      // the word for a stage box; empty: "Stage box"
  std::vector<WiringPort> Ports{};
  std::vector<WiringRow> Local{};
  std::vector<WiringRow> LocalOut{};
  // "LCL.in.5", "AUX.out.3" → the colour name of the player on it.
  std::map<std::string, std::string> Jacks{};
  std::vector<WiringRow> Links{};
  std::string ConsoleFace{};  // PNG or JPEG bytes; may be empty
  std::vector<std::string> Notes{};
  std::optional<CableSheet> Cables{};
  std::optional<CableSheet> BandCables{};

  // The used local inputs and outputs, counted from Jacks.
  std::pair<int, int> LocalUsed() const;
};

// Draws the console's rear panel with its top-left corner at (x, y): every
// local socket of the panel, filled in the colour of the player on it (from
// the sheet's Jacks), a heading counting the used sockets the caller gives,
// and a three-line legend to its right. 166.4 mm wide for every model.
void DrawPanel(Canvas& c, const Panel& p, double x, double y, int used_in, int used_out, const WiringSheet& s);

// The wiring sheet as a landscape PDF: the AES50 overview with the chain of
// boxes on each port and the rear panel, a page per box (picture, cable, a
// QR code of its checklist link, its inputs and outputs), personal
// monitoring, the console's own sockets, then the cable lists. Reads the
// options' Paper, Time and Label; a picture that is not a PNG or JPEG of
// at most 12000 pixels a side, or cannot be read, is left out.
base::Result<std::string> PrintWiring(const WiringSheet& s, PrintOptions o);

}  // namespace tovanel::band
