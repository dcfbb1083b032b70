// The band file's stage boxes held against the current floorplan's drop
// points, the box a console reports added to the plan, the OUT selector of
// a box with output blocks, and the words for boxes and their sockets.

#include <algorithm>
#include <string>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/words.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/patch/patchbay.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::patch {

void to_json(base::Json& j, const BoxSync& v) { base::ToJSON(j, v); }

// Takes off a trailing ".M" and then a trailing ".S", in that order, so "Kick.In.S.M" loses both
// but "Kick.In.M.S" only the ".S". Dots then count as spaces, and a word equal to the one before
// it is dropped: "Kick.Kick.In" gives "KICK IN".
std::string tapeLabel(std::string_view name) {
  std::string_view s = name;
  if (s.ends_with(".M")) s.remove_suffix(2);
  if (s.ends_with(".S")) s.remove_suffix(2);
  std::string t(s);
  std::replace(t.begin(), t.end(), '.', ' ');
  // Erasing moves the rest of the text to the place of the cut, so the next search starts there
  // and not behind it.
  for (size_t at = t.find("L/R"); at != std::string::npos; at = t.find("L/R", at)) t.erase(at, 3);
  std::string out;
  std::string prev;
  bool first = true;
  for (std::string& w : base::SplitSpaceUnicode(base::ToUpperUnicode(t))) {
    // Only neighbours are compared: a word that comes back after another one stays.
    if (!first && w == prev) continue;
    if (!out.empty()) out += ' ';
    out += w;
    prev = std::move(w);
    first = false;
  }
  return out;
}

bool consoleSeesNote(std::string_view note) { return note.starts_with("The console sees "); }

// The model is looked up in upper case; one without an entry in AESSocketNames gets its plain
// letter. Any letter other than "B" takes the first name of the pair.
std::string aesSocket(std::string_view name, std::string_view model, std::string_view letter) {
  const auto& names = AESSocketNames();
  auto it = names.find(base::ToUpper(model));
  if (it == names.end()) return std::string(name) + "'s socket " + std::string(letter);
  const std::string& socket = letter == "B" ? it->second.second : it->second.first;
  return std::string(name) + "'s " + socket + " socket (" + std::string(letter) + ")";
}

std::string listOr(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  std::string out = words.front();
  for (size_t i = 1; i < words.size(); ++i) out += (i + 1 == words.size() ? " or " : ", ") + words[i];
  return out;
}

std::string boxWords(const band::StageBox& b) {
  std::string out = an(b.Model) + " on AES50 " + b.Port + " " + std::to_string(b.First) + "–" + std::to_string(b.Last);
  // Outputs go in blocks of eight, so OutFirst 9 reads "outputs 9–16"; 0 means no block is named.
  if (b.OutFirst > 0) out += ", outputs " + std::to_string(b.OutFirst) + "–" + std::to_string(b.OutFirst + 7);
  if (!b.Where.empty()) {
    std::string where = b.Where;
    // Only an ASCII capital is lowered, so a multi-byte first letter keeps its bytes whole.
    if (where[0] >= 'A' && where[0] <= 'Z') where[0] = static_cast<char>(where[0] - 'A' + 'a');
    out += ", " + where;
  }
  return out;
}

// The names are upper-case and compared exactly, so a caller has to upper-case its model before
// searching, as AddBox does.
const std::vector<std::string>& knownBoxModels() {
  static const std::vector<std::string> models{"SD16", "SD8", "S16", "S32", "DL16", "DL32"};
  return models;
}

std::optional<BoxSync> boxSync(const Service& svc, const band::File& file) {
  if (!svc.Venues) return std::nullopt;
  // The venue is held in a local for the whole call, because boxSyncIn gets only a pointer to it.
  const std::optional<floor::Venue> venue = svc.Venues->Current();
  return boxSyncIn(file, venue ? &*venue : nullptr);
}

// Nothing comes back in two cases: no floorplan with drops to compare with, or no difference
// found. An empty drop list counts as no plan, so it never asks for every box to be taken out.
std::optional<BoxSync> boxSyncIn(const band::File& file, const floor::Venue* venue) {
  if (!venue || !venue->Floorplan || !venue->Floorplan->Drops || venue->Floorplan->Drops->empty()) {
    return std::nullopt;
  }
  BoxSync out;
  out.Room = venue->Name;
  const std::vector<band::StageBox> from = file.Boxes();
  std::vector<bool> matched(from.size(), false);
  for (const floor::DropPoint& d : *venue->Floorplan->Drops) {
    band::StageBox nb{.Name = d.Label,
                      .Port = d.Port,
                      .Chain = d.Chain,
                      .Model = d.Model,
                      .First = d.First,
                      .Last = d.Last,
                      .Where = d.Where,
                      .OutFirst = d.OutFirst};
    const band::StageBox* old = nullptr;
    for (size_t i = 0; i < from.size(); ++i) {
      // Port and place in the chain identify a box, not its name, so a renamed box is reported as
      // "becomes" and not as one added and one taken out.
      if (from[i].Port == nb.Port && from[i].Chain == nb.Chain) {
        old = &from[i];
        matched[i] = true;
        // A drop point supplies neither of these two fields, so they are carried over from the
        // band file; without this, a sync would reset them when it replaces the list.
        nb.CableM = old->CableM;
        nb.Brought = old->Brought;
        break;
      }
    }
    // Unchanged boxes go in as well, since SyncBoxes stores this list as the complete new one.
    out.Boxes.push_back(nb);
    if (!old) {
      out.Lines.push_back("Add " + nb.Name + ": " + boxWords(nb));
    } else if (old->Name != nb.Name || !base::EqualFold(old->Model, nb.Model) || old->First != nb.First ||
               old->Last != nb.Last || old->Where != nb.Where || old->OutFirst != nb.OutFirst) {
      out.Lines.push_back(old->Name + " becomes " + nb.Name + ": " + boxWords(nb) + " (was " + boxWords(*old) + ")");
    }
  }
  for (size_t i = 0; i < from.size(); ++i) {
    // A box without a drop gets a line here but no entry in Boxes, and that absence is what
    // removes it on a sync.
    if (!matched[i]) out.Lines.push_back("Take out " + from[i].Name + ": " + boxWords(from[i]));
  }
  if (out.Lines.empty()) return std::nullopt;
  out.From = from;
  return out;
}

// The comparison is made again inside the edit, against the file as it is at that moment, so a
// BoxSync shown earlier is not what gets stored. When nothing differs, the result holds the
// current boxes without lines and StageBoxes is left as it was.
std::pair<BoxSync, base::Error> SyncBoxes(const Service& svc) {
  BoxSync result;
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    if (auto s = boxSync(svc, f)) {
      result = std::move(*s);
      f.StageBoxes = result.Boxes;
      return {};
    }
    result = BoxSync{.Boxes = f.Boxes()};
    return {};
  });
  return {std::move(result), err};
}

// Returns the name of the place the box went to: the venue if a room is open, otherwise the band
// file. Port and model are checked before either edit starts, so bad input changes nothing.
std::pair<std::string, base::Error> AddBox(const Service& svc, std::string_view portText, std::string_view modelText) {
  const std::string port = base::ToUpper(base::TrimSpace(portText));
  const std::string model = boxModel(modelText);
  if (port != "A" && port != "B" && port != "C") return {"", base::NewError("the AES50 port is A, B or C")};
  const std::vector<std::string>& known = knownBoxModels();
  if (std::find(known.begin(), known.end(), base::ToUpper(model)) == known.end()) {
    std::string list;
    for (const std::string& m : known) list += (list.empty() ? "" : ", ") + m;
    return {"", base::Errorf("Tovanel doesn't know the {}: add it on the floorplan as one of {}", model, list)};
  }
  if (svc.Venues && svc.Venues->Current()) {
    auto [venue, err] = svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
      // The new box goes behind the highest place on its port, and gaps are not filled: with A1
      // and A3 on the plan it becomes A4, and on an empty port A1.
      int64_t place = 0;
      for (const floor::DropPoint& d : fp.Drops.value_or(std::vector<floor::DropPoint>{})) {
        if (d.Port == port) place = std::max(place, d.Chain);
      }
      ++place;
      auto added = fp.SetDrop(floor::DropPoint{.Label = port + std::to_string(place),
                                        .Port = port,
                                        .Chain = place,
                                        .Model = base::ToUpper(model)});
      return added ? base::Error{} : added.error();
    });
    return {venue.Name, err};
  }
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    // Only port and model are stored; File::Boxes() supplies the channel numbers when the list is
    // read.
    f.StageBoxes.push_back(band::StageBox{.Port = port, .Model = base::ToUpper(model)});
    return {};
  });
  return {"the band file", err};
}

// Finds the box by label on the patch bay, then writes to the place it came from, the room's
// floorplan or the band file. A box known only from the console has no record to write to and ends
// in an error.
std::pair<std::string, base::Error> SetBoxOutputs(const Service& svc, std::string_view labelText, int64_t first) {
  const std::string label(base::TrimSpace(labelText));
  auto bay = PatchBayOf(svc);
  if (!bay) return {"", bay.error()};
  // Points into bay, so bay must not be reassigned or go out of scope while box is in use.
  const ChainBox* box = nullptr;
  for (const AES50Chain& c : bay->Chains) {
    for (const ChainBox& b : c.Boxes) {
      if (b.Label == label) box = &b;
    }
  }
  if (!box) return {"", base::Errorf("there's no stage box {}", label)};
  if (box->OutBlocks.empty()) {
    return {"", base::Errorf("{}'s outputs are fixed: {} has no OUT selector", label, an(box->Model))};
  }
  // 0 passes without being in OutBlocks and stores no chosen block; any other value must be the
  // first output of an offered block, such as 9 for 9–16.
  if (first != 0 && std::find(box->OutBlocks.begin(), box->OutBlocks.end(), first) == box->OutBlocks.end()) {
    return {"", base::Errorf("{}'s OUT selector picks outputs 1–8, 9–16 or 17–24", an(box->Model))};
  }
  if (box->From == "room") {
    std::optional<floor::Venue> venue = svc.Venues ? svc.Venues->Current() : std::nullopt;
    // The patch bay was read a moment earlier, and the room can have been closed since.
    if (!venue) return {"", base::NewError("the room isn't open any more: reload the page")};
    const std::string drop = box->Drop;
    auto [v, err] = svc.Venues->EditFloorplan(venue->ID, [&](floor::Floorplan& fp) -> base::Error {
      if (fp.Drops) {
        for (floor::DropPoint& d : *fp.Drops) {
          // The search uses the drop's ID, because the label may have changed since the patch bay
          // was read.
          if (d.ID == drop) {
            d.OutFirst = first;
            return {};
          }
        }
      }
      return base::Errorf("{} isn't on {}'s floorplan any more: reload the page", label, venue->Name);
    });
    return {err ? venue->Name : v.Name, err};
  }
  if (box->From == "band") {
    base::Error err = svc.Edit([&](band::File& f) -> base::Error {
      // The label is compared with the names Boxes() gives, as a stored box may have none: AddBox
      // saves it without one. The whole list is then written back, so what Boxes() filled in is
      // saved too.
      std::vector<band::StageBox> boxes = f.Boxes();
      auto it = std::find_if(boxes.begin(), boxes.end(), [&](const band::StageBox& b) { return b.Name == label; });
      if (it == boxes.end()) return base::Errorf("{} isn't in the band file any more: reload the page", label);
      it->OutFirst = first;
      f.StageBoxes = std::move(boxes);
      return {};
    });
    return {"the band file", err};
  }
  return {"", base::Errorf("only the console knows about {}: add it first, then pick its outputs", label)};
}

}  // namespace tovanel::stage::patch
