// The printed wiring sheet's record, filled from the patch bay: each AES50
// port with its boxes and the cable to each, every input and output socket
// of every box, the personal-monitor feed, the console's rear panel, what is
// on each link, and the notes. The band package's printer draws it.

#include "internal/stage/views/wiring.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/band/cards.h"
#include "internal/band/wiring.h"
#include "internal/base/text.h"
#include "internal/stage/floor/photo.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/service.h"
#include "internal/stage/text_internal.h"
#include "internal/stage/views/cables.h"

namespace tovanel::stage::views {

namespace {

// A face larger than this many pixels is left out: the printer's loaders
// would allocate the whole bitmap, whatever the file's size.
constexpr int64_t kMaxFacePixels = 16'000'000;

// "A1's 2nd socket (B)" → "A1 2nd (B)"; "A3's socket A" → "A3 A".
std::string shortSocket(std::string s) {
  if (size_t at = s.find("'s "); at != std::string::npos) s.replace(at, 3, " ");
  if (size_t at = s.find(" socket"); at != std::string::npos) s.erase(at, 7);
  return s;
}

// Cuts commas and blanks from both ends only; text made of nothing else gives "". It lets a caller
// append ", more" without first asking whether there was anything before it.
std::string trimCommas(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ',' || base::IsASCIISpace(s[a]))) ++a;
  while (b > a && (s[b - 1] == ',' || base::IsASCIISpace(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string joinNotes(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& n : notes) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Port "A" with 1 and 8 gives "AES50 A 1–8".
std::string channels(std::string_view port, int64_t first, int64_t last) {
  return "AES50 " + std::string(port) + " " + std::to_string(first) + "–" + std::to_string(last);
}

// Unreserved characters and the sub-delimiters, ":" and "@" stay; every
// other byte (a blank, "/", "?", "#", "%", non-ASCII) is percent-encoded.
std::string escapeSegment(std::string_view s) {
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // The cast has to come before the shift: a byte above 127 may be negative as a plain char, and
    // u >> 4 would then index outside kHex. For "/", 0x2F, the two digits are kHex[2] and
    // kHex[15], so "%2F".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
        kKeep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace

// Turns a socket into a printed row. Channel stays empty when the number is 0 or less, and the
// notes keep a fixed order: wireless, side, 48V.
band::WiringRow inputRow(const patch::WireSocket& s, std::string socket) {
  band::WiringRow r{.Socket = std::move(socket), .Name = s.Label, .Player = s.Who, .Color = s.Color};
  if (s.Channel > 0) r.Channel = std::to_string(s.Channel);
  std::vector<std::string> notes;
  if (s.Wireless) {
    std::string_view d = s.Detail;
    // The arrow part goes first, since ", 48V" can only be matched as a suffix once it is at the
    // end: "Receiver 2, 48V → channel 9" becomes "Receiver 2, 48V" and then "Receiver 2". Phantom
    // power gets its own note from s.Phantom further down.
    if (size_t at = d.find(" →"); at != std::string_view::npos) d = d.substr(0, at);
    if (d.ends_with(", 48V")) d.remove_suffix(5);
    notes.push_back(std::string(base::TrimSpace(d)) + ": no cable to the performer");
  }
  // The blank is part of the match, so "KEYS L" is noted as left while "VOCAL" is not.
  if (s.Label.ends_with(" L")) notes.emplace_back("left");
  if (s.Label.ends_with(" R")) notes.emplace_back("right");
  if (s.Phantom) notes.emplace_back("48V");
  r.Notes = joinNotes(notes);
  return r;
}

// The "raw " prefix is used only when the output has no destination; with one, GoesTo already
// tells the reader where the signal ends up.
band::WiringRow outputRow(const patch::PatchIO& io, std::string socket) {
  return band::WiringRow{.Socket = std::move(socket),
                         .Name = io.Raw && io.Dest.empty() ? "raw " + io.Detail : io.Detail,
                         .Player = io.Who,
                         .Color = io.Color,
                         .GoesTo = io.Dest};
}

namespace {

// Looks the output up by its socket name and falls back to a "free" row. Callers test the row's
// Empty flag to tell the two apart.
band::WiringRow outputOrFree(const patch::PatchBay& view, const std::string& name, std::string socket) {
  if (auto it = view.Outputs.find(name); it != view.Outputs.end()) return outputRow(it->second, std::move(socket));
  return band::WiringRow{.Socket = std::move(socket), .Name = "free", .Empty = true};
}

// The pointer returned points into list, so it is good only while that vector is neither changed
// nor destroyed; null means that no entry has this port.
const patch::WireSocket* findSocket(const std::vector<patch::WireSocket>& list, std::string_view port) {
  for (const patch::WireSocket& s : list) {
    if (s.Port == port) return &s;
  }
  return nullptr;
}

// Builds one AES50 port: a WiringBox for each box in the chain, missing ones included, then the
// monitor feed if there is one. Cables follow the order of chain.Boxes, each box being fed by the
// one before it that is connected.
band::WiringPort portOf(const patch::PatchBay& view, const patch::AES50Chain& chain, const std::string& display,
                        const std::string& shortName) {
  band::WiringPort out{.Port = chain.Port, .Device = chain.Device};
  // Missing boxes are left out of this list so that the cable runs past them. With A1, a missing
  // box and A2, the cable to A2 starts at A1.
  std::vector<const patch::ChainBox*> connected;
  for (const patch::ChainBox& b : chain.Boxes) {
    if (b.State != "missing") connected.push_back(&b);
  }
  for (const patch::ChainBox& b : chain.Boxes) {
    std::optional<size_t> pos;
    // Boxes are matched by label, so labels within a chain have to differ. A missing box finds no
    // match and pos stays empty, which later selects the "not on the cable" words.
    for (size_t i = 0; i < connected.size(); ++i) {
      if (connected[i]->Label == b.Label) {
        pos = i;
        break;
      }
    }
    std::string longStart = "the " + display + "'s AES50 " + chain.Port;
    std::string shortStart = shortName + " AES50 " + chain.Port;
    // Position 0 keeps the console's port as its start. Later positions start at socket B of the
    // previous connected box, and each cable ends at socket A.
    if (pos && *pos > 0) {
      const patch::ChainBox& prev = *connected[*pos - 1];
      longStart = patch::aesSocket(prev.Label, prev.Model, "B");
      shortStart = shortSocket(longStart);
    }
    const std::string longEnd = patch::aesSocket(b.Label, b.Model, "A");
    // Off covers both a box in state "off" and a missing one, but only the missing one loses its
    // cable words: a box that is merely off is still wired.
    band::WiringBox box{.Label = b.Label,
                        .Model = b.Model,
                        .Where = b.Where,
                        .Channels = channels(chain.Port, b.First, b.Last),
                        .Outs = "outputs " + std::to_string(b.OutFirst) + "–" + std::to_string(b.OutLast),
                        .Cable = pos ? longStart + " → " + longEnd : "not on the cable: the console doesn't see it",
                        .CableFrom = shortStart,
                        .CableTo = shortSocket(longEnd),
                        .Sockets = static_cast<int>(b.Ins),
                        .Off = b.State == "off" || !pos};
    // "Off." becomes "At print time: off.", since the state may have changed by the time somebody
    // reads the paper.
    if (!b.Words.empty()) box.State = "At print time: " + lowerFirst(b.Words);
    if (b.CableM > 0) box.Cable += ", " + base::FormatFloat(b.CableM, 'g') + " m";
    // Runs over the physical sockets, not over the inputs in use, so every socket gets a row and
    // Inputs[i] is socket i + 1.
    for (int64_t s = 1; s <= b.Ins; ++s) {
      // The search does not stop at a match: if two inputs name the same socket, the last one is
      // printed.
      const patch::WireSocket* used = nullptr;
      for (const patch::WireSocket& w : b.Inputs) {
        if (w.Socket == s) used = &w;
      }
      if (used) {
        box.Inputs.push_back(inputRow(*used, std::to_string(s)));
      } else {
        box.Inputs.push_back(band::WiringRow{.Socket = std::to_string(s), .Name = "leave empty", .Empty = true});
      }
    }
    // Two limits apply: the box's own sockets and the port's output range given to it. A box with
    // 16 outs but OutFirst 1 and OutLast 8 gets 8 rows. The lookup uses the port's number, the
    // printed text the box's own, from OUT 1.
    for (int64_t n = 1; n <= b.Outs && b.OutFirst + n - 1 <= b.OutLast; ++n) {
      box.Outputs.push_back(
          outputOrFree(view, patch::socketName(chain.Port, b.OutFirst + n - 1), "OUT " + std::to_string(n)));
    }
    out.Boxes.push_back(std::move(box));
  }
  if (chain.Monitor) {
    const patch::PersonalMonitor& m = *chain.Monitor;
    band::WiringMonitor mon{.Channels = "AES50 " + chain.Port + " outputs " + std::to_string(m.First) + "–" +
                                        std::to_string(m.Last),
                            .From = patch::listOr(m.Boxes)};
    // Rows count from 1 and also show the port's number: with First 33, output 34 prints as "2
    // (output 34)".
    for (int64_t n = m.First; n <= m.Last; ++n) {
      mon.Rows.push_back(outputOrFree(view, patch::socketName(chain.Port, n),
                                      std::to_string(n - m.First + 1) + " (output " + std::to_string(n) + ")"));
    }
    out.Monitor = std::move(mon);
  }
  return out;
}

}  // namespace

// Works from the view alone, without the service, so it can be run on a patch bay made by hand. An
// unknown console model prints as "WING".
band::WiringSheet wiringSheet(const patch::PatchBay& view, std::string_view boxWord) {
  const std::string display = view.ConsoleModel.empty() ? "WING" : view.ConsoleModel;
  std::string shortName = display;
  for (std::string_view cut : {" Rack", " Compact"}) {
    // Searches again after each erase, so every occurrence goes: "WING Rack" leaves "WING" for the
    // short cable ends.
    for (size_t at = shortName.find(cut); at != std::string::npos; at = shortName.find(cut)) shortName.erase(at, cut.size());
  }
  shortName = base::ToUpperUnicode(shortName);

  band::WiringSheet s{.Band = view.Band,
                      .Room = view.Room,
                      .Console = display,
                      .Box = boxWord.empty() ? "Stage box" : std::string(boxWord),
                      .Notes = view.Warnings};
  for (const patch::AES50Chain& c : view.Chains) s.Ports.push_back(portOf(view, c, display, shortName));

  // The panel decides which sockets are printed, so a patched socket that the panel does not list
  // gets no row.
  const band::Panel panel = band::ConsolePanel(display);
  for (std::string_view group : {"LCL", "AUX"}) {
    for (int n : panel.Sockets(group, false)) {
      const std::string name = patch::socketName(group, n);
      const std::string printed = group == "LCL" ? std::to_string(n) : "Aux " + std::to_string(n);
      // Two spellings are in play: name finds the socket in the view, while jack, such as
      // "LCL.in.3", is the key in s.Jacks.
      const std::string jack = std::string(group) + ".in." + std::to_string(n);
      // Local is searched before LocalUnlisted, so a socket found in both prints as the listed
      // one. Jacks then has three cases: a colour for a listed socket, "" for one patched only on
      // the console, and no key for an empty one.
      if (const patch::WireSocket* w = findSocket(view.Local, name)) {
        s.Local.push_back(inputRow(*w, printed));
        s.Jacks[jack] = w->Color;
      } else if (const patch::WireSocket* u = findSocket(view.LocalUnlisted, name)) {
        band::WiringRow r = inputRow(*u, printed);
        // With no earlier notes the sum starts with ", ", which trimCommas takes off again.
        r.Notes = trimCommas(r.Notes + ", patched on the console only");
        s.Local.push_back(std::move(r));
        s.Jacks[jack] = "";
      } else {
        s.Local.push_back(band::WiringRow{.Socket = printed, .Name = "nothing patched", .Empty = true});
      }
    }
  }
  for (std::string_view group : {"LCL", "AUX"}) {
    for (int n : panel.Sockets(group, true)) {
      const std::string printed = (group == "LCL" ? "OUT " : "Aux out ") + std::to_string(n);
      band::WiringRow r = outputOrFree(view, patch::socketName(group, n), printed);
      // The colour has to be read before the row is moved into LocalOut on the next line.
      if (!r.Empty) s.Jacks[std::string(group) + ".out." + std::to_string(n)] = r.Color;
      s.LocalOut.push_back(std::move(r));
    }
  }

  // Each link row compares the boxes the view expects with what the console reports: both, boxes
  // only ("planned"), device only, or neither ("free").
  for (const patch::AES50Chain& c : view.Chains) {
    band::WiringRow link{.Socket = "AES50 " + c.Port};
    std::string names;
    for (const patch::ChainBox& b : c.Boxes) {
      // A chain whose boxes are all missing leaves names empty and is therefore described by its
      // device alone.
      if (b.State == "missing") continue;
      names += (names.empty() ? "" : " then ") + b.Label + " " + b.Model;
    }
    if (!names.empty()) {
      link.Name = names;
      if (c.Device.empty()) {
        link.Notes = "planned: the console reports nothing on it";
      } else {
        std::string device;
        // Adds a blank after each comma: "SD8,DL16" becomes "SD8, DL16".
        for (char ch : c.Device) device += ch == ',' ? std::string(", ") : std::string(1, ch);
        link.Notes = "the console reports " + device;
      }
    } else if (!c.Device.empty()) {
      link.Name = c.Device;
      link.Notes = "the console reports it";
    } else {
      link.Name = "nothing connected";
      link.Notes = "free";
    }
    s.Links.push_back(std::move(link));
  }
  band::WiringRow sc{.Socket = "StageConnect"};
  if (!view.StageConnect.empty()) {
    sc.Name = view.StageConnect;
    sc.Notes = "the console reports it";
  } else {
    sc.Name = "nothing connected";
    sc.Notes = "free";
  }
  s.Links.push_back(std::move(sc));
  return s;
}

// An empty result covers each reason alike: no recognised image, another format, or too many
// pixels. Exactly 16,000,000 pixels, such as 4000 by 4000, still passes.
std::string usableFace(std::string_view picture) {
  auto kind = floor::CheckFloorplanImage(picture);
  if (!kind || (kind->Type != "image/png" && kind->Type != "image/jpeg")) return "";
  if (kind->Width * kind->Height > kMaxFacePixels) return "";
  return std::string(picture);
}

// base is expected without a trailing slash, as the path added here starts with one.
std::string boxCardURL(std::string_view base, std::string_view label) {
  if (base.empty()) return "";
  return std::string(base) + "/#patchbay/card/" + escapeSegment(label);
}

// Fills in what wiringSheet leaves out. Only a patch bay that can't be read fails the whole call;
// a cable sheet that can't be made is just left off.
base::Result<band::WiringSheet> Wiring(const Service& svc, std::string_view box,
                                       const std::map<std::string, std::string>& faces, std::string_view base) {
  auto view = patch::PatchBayOf(svc);
  if (!view) return std::unexpected(view.error());
  band::WiringSheet s = wiringSheet(*view, box);
  // Conflicts are collected first and the view's warnings appended, so that what has to be settled
  // before wiring heads the notes.
  std::vector<std::string> notes;
  for (const patch::SocketConflict& c : view->Conflicts) {
    notes.push_back("Conflict: " + patch::conflictNames(c) + " are both on " + c.Words +
                    ". Only one can plug in there: move the other before wiring.");
  }
  notes.insert(notes.end(), s.Notes.begin(), s.Notes.end());
  s.Notes = std::move(notes);
  for (band::WiringPort& p : s.Ports) {
    for (band::WiringBox& b : p.Boxes) {
      if (auto it = faces.find(b.Label); it != faces.end()) b.Face = usableFace(it->second);
      b.CardURL = boxCardURL(base, b.Label);
    }
  }
  if (auto it = faces.find("console"); it != faces.end()) s.ConsoleFace = usableFace(it->second);
  if (svc.Venues) {
    auto [floor, bandRuns, err] = floorplanViews(svc, false);
    if (!err) {
      const auto c = floor.find("cables");
      // The object test has to precede value(), which throws on JSON that is not an object.
      // Without any runs no cable sheet is added.
      if (c != floor.end() && c->is_object() && !c->value("runs", base::Json::array()).empty()) {
        s.Cables = cableSheet(floor);
      }
    }
  }
  if (auto bc = BandCablesPage(svc); bc && bc->Cables && !bc->Cables->Runs.empty()) {
    auto file = svc.Load();
    // When the file can't be loaded the sheet is still made, with a null pointer in its place.
    s.BandCables = bandCableSheet(*bc, file ? &*file : nullptr);
  }
  return s;
}

}  // namespace tovanel::stage::views
