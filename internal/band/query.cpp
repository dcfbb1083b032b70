// The questions every stage planner, sheet and page asks of a band file,
// answered one agreed way.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "internal/band/file.h"
#include "internal/band/saturate.h"
#include "internal/band/tables.h"
#include "internal/band/text_internal.h"
#include "internal/base/shellmatch.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

// To the nearest tenth, halves away from zero.
double RoundTenth(double v) { return std::round(v * 10) / 10; }

// Trims and capitalises, because the model names looked up with this key are held in capitals:
// "sd8 " is looked up as "SD8".
std::string ModelKey(std::string_view model) { return base::ToUpperUnicode(base::TrimSpaceUnicode(model)); }

}  // namespace

// ---- Stage rows ----

double Stage::RowY(int row) const {
  // Rows outside 0 to 2 take the nearest one, which also keeps the index into depths in bounds.
  row = std::clamp(row, 0, 2);
  double depths[3] = {1.2, 2.8, 4.4};
  // Below 5.5 m the middle and back rows move forward with the depth while the front row stays at
  // 1.2. A stage 4 m deep gets 0.55 * 4 = 2.2 and 4 - 1.1 = 2.9.
  if (DepthM < 5.5) {
    depths[1] = 0.55 * DepthM;
    depths[2] = DepthM - 1.1;
  }
  return RoundTenth(depths[row]);
}

// The inverse of RowY: the borders lie halfway between neighbouring rows, 2.0 and 3.6 on a stage 6
// m deep. A place exactly on a border belongs to the middle row.
int Stage::Row(double y) const {
  const double front = (RowY(0) + RowY(1)) / 2;
  const double back = (RowY(1) + RowY(2)) / 2;
  if (y < front) return 0;
  if (y > back) return 2;
  return 1;
}

// ---- Stage boxes ----

int64_t StageBox::Inputs() const {
  auto it = BoxModels().find(ModelKey(Model));
  return it == BoxModels().end() ? kUnknownModel.Inputs : it->second.Inputs;
}

int64_t StageBox::Outputs() const {
  auto it = BoxModels().find(ModelKey(Model));
  return it == BoxModels().end() ? kUnknownModel.Outputs : it->second.Outputs;
}

// Fills in what the file leaves out, on a copy, so StageBoxes keeps its own values. The order
// matters: ports are normalised and places given in file order, then the boxes are sorted, and
// only then are channels and names derived from the places.
std::vector<StageBox> File::Boxes() const {
  std::vector<StageBox> boxes = StageBoxes;
  std::map<std::string, int64_t> highest_place;
  for (StageBox& b : boxes) {
    b.Port = base::ToUpperUnicode(base::TrimSpaceUnicode(b.Port));
    int64_t& high = highest_place[b.Port];
    // Place 0 means not set, and such a box goes after the highest place met so far on its port. A
    // new map entry starts at 0, so a port's first box gets place 1.
    if (b.Chain == 0) b.Chain = SatAdd(high, 1);
    high = std::max(high, b.Chain);
  }
  // The sort is stable, so boxes that claim the same place on a port keep their file order.
  std::stable_sort(boxes.begin(), boxes.end(), [](const StageBox& a, const StageBox& b) {
    if (a.Port != b.Port) return a.Port < b.Port;
    return a.Chain < b.Chain;
  });
  std::map<std::string, int64_t> highest_channel;
  for (StageBox& b : boxes) {
    int64_t& high = highest_channel[b.Port];
    // Only a box with neither end set gets channels, starting after the port's highest Last so far
    // and stopping at kPortChannels. After a box ending at 40, one with 32 inputs gets 41 to 48,
    // not 41 to 72.
    if (b.First == 0 && b.Last == 0) {
      b.First = SatAdd(high, 1);
      b.Last = std::min(SatAdd(b.First, b.Inputs() - 1), kPortChannels);
    }
    high = std::max(high, b.Last);
    if (b.Name.empty()) b.Name = b.Port + std::to_string(b.Chain);
  }
  return boxes;
}

// Works on boxes as written as well as on those from Boxes(): case and spaces around a box's port
// are ignored, and place 0 counts as 1. The first box that matches decides, even if a later one on
// the same place differs.
bool BroughtBox(const std::vector<StageBox>& boxes, std::string_view port, int64_t chain) {
  const std::string want = base::ToLowerUnicode(port);
  for (const StageBox& b : boxes) {
    const int64_t place = b.Chain == 0 ? 1 : b.Chain;
    if (place == chain && base::ToLowerUnicode(base::TrimSpaceUnicode(b.Port)) == want) return b.Brought;
  }
  return false;
}

std::vector<int64_t> OutBlocks(std::string_view model) {
  static const std::set<std::string, std::less<>> blocked = {"S16", "SD8", "DL16", "SD16"};
  if (blocked.contains(ModelKey(model))) return {1, 9, 17};
  return {};
}

bool Ultranet(std::string_view model) {
  static const std::set<std::string, std::less<>> with = {"S16", "S32", "SD8", "DL16", "DL32", "SD16"};
  return with.contains(ModelKey(model));
}

std::string NameList(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string out = names[0];
  for (size_t i = 1; i < names.size(); ++i) {
    out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

// ---- Colours ----

std::map<std::string, std::string> File::Colors() const {
  // Colours set in the file are collected first, so a musician without one can't be given a colour
  // that someone further down already has. The result is keyed by name, so namesakes share one
  // entry.
  std::map<std::string, std::string> out;
  std::set<std::string, std::less<>> taken;
  // Where each colour's musicians stand, for handing out a colour twice.
  std::map<std::string, std::vector<const Position*>, std::less<>> holders;
  for (const Musician& m : Musicians) {
    if (m.Color.empty()) continue;
    out[m.Name] = m.Color;
    taken.insert(m.Color);
    holders[m.Color].push_back(&m.Position);
  }
  const size_t n = kColorNames.size();
  size_t next = 0;
  for (const Musician& m : Musicians) {
    if (out.contains(m.Name)) continue;
    std::optional<size_t> pick;
    // The search starts at the running place and wraps round, so colours go out in table order
    // with the taken ones skipped.
    for (size_t i = 0; i < n && !pick; ++i) {
      if (!taken.contains(kColorNames[(next + i) % n])) pick = (next + i) % n;
    }
    if (!pick) {
      // All eight are taken: the colour whose nearest musician stands
      // farthest away, so two neighbours on the plot never look alike;
      // among equals the colour at the running place, then in turn.
      double best = -1;
      // Starting best at -1 lets even a distance of 0 win, so pick is set after this loop. The
      // strict comparison leaves a tie with the colour met first.
      for (size_t i = 0; i < n; ++i) {
        const size_t c = (next + i) % n;
        double nearest = std::numeric_limits<double>::infinity();
        for (const Position* p : holders[std::string(kColorNames[c])]) {
          const double d = std::hypot(p->XM - m.Position.XM, p->YM - m.Position.YM);
          nearest = std::min(nearest, d >= 0 ? d : 0.0);  // a place that is not a number counts as near
        }
        if (nearest > best) {
          best = nearest;
          pick = c;
        }
      }
    }
    const std::string color(kColorNames[*pick]);
    taken.insert(color);
    holders[color].push_back(&m.Position);
    out[m.Name] = color;
    // This may equal n, which is harmless because each use takes the remainder by n.
    next = *pick + 1;
  }
  return out;
}

// The colours are worked out before any is written, so all come from the same state of the file.
// Colors() has an entry for each musician's name, so at() finds one.
void File::AssignColors() {
  const auto colors = Colors();
  for (Musician& m : Musicians) {
    if (!m.Color.empty()) continue;
    m.Color = colors.at(m.Name);
    m.DrawnColor = m.Color;
  }
}

// True marks a musician whose colour can be left out of the file, because reading it back gives
// the same one. The loop must end: an entry only goes from true to false, and a round that changes
// none is the last.
std::vector<bool> File::DrawnColors() const {
  std::vector<bool> out(Musicians.size());
  for (size_t i = 0; i < Musicians.size(); ++i) {
    out[i] = !Musicians[i].DrawnColor.empty() && Musicians[i].Color == Musicians[i].DrawnColor;
  }
  // The file as it would read back: the colours left out handed out anew.
  // One that comes out otherwise is written after all, which can change
  // what the others left out get: again, until none changes.
  for (bool changed = std::find(out.begin(), out.end(), true) != out.end(); changed;) {
    changed = false;
    File back;
    back.Musicians.reserve(Musicians.size());
    for (size_t i = 0; i < Musicians.size(); ++i) {
      const Musician& m = Musicians[i];
      back.Musicians.push_back({.Name = m.Name, .Position = m.Position, .Color = out[i] ? "" : m.Color});
    }
    const auto colors = back.Colors();
    for (size_t i = 0; i < Musicians.size(); ++i) {
      if (out[i] && colors.at(Musicians[i].Name) != Musicians[i].Color) {
        out[i] = false;
        changed = true;
      }
    }
  }
  return out;
}

std::string File::BoostBus() const {
  if (!Mix) return "";
  // A bus named under Boost wins over the one given with the vocals; an empty name there falls
  // through.
  if (Mix->Boost && !Mix->Boost->Bus.empty()) return Mix->Boost->Bus;
  return Mix->Vocals ? Mix->Vocals->Boost : "";
}

// ---- Sources ----

bool Source::InEarsOnly() const {
  if (IEMOnly) return true;
  if (Kind != "playback") return false;
  const std::string name = base::ToLowerUnicode(Name);
  return Contains(name, "click") || Contains(name, "cue");
}

bool Source::IsWireless() const {
  // An explicit setting wins either way, so false overrides a microphone text that says
  // "wireless".
  if (Wireless) return *Wireless;
  return Contains(base::ToLowerUnicode(Mic), "wireless") || Contains(base::ToLowerUnicode(Notes), "wireless");
}

// Group names must match whole and in capitals, and a digit must follow the dot: "USB.1" counts,
// "usb.1", "USBX.1" and "USB.x" don't. LCL and AUX count only for playback, by role or by kind.
bool Source::InstalledByDefault(std::string_view role) const {
  const size_t dot = Port.find('.');
  if (dot == std::string::npos) return false;
  const std::string_view group = std::string_view(Port).substr(0, dot);
  const std::string_view number = std::string_view(Port).substr(dot + 1);
  if (number.empty() || number[0] < '0' || number[0] > '9') return false;
  if (group == "CRD" || group == "MOD" || group == "USB") return true;
  if (group == "LCL" || group == "AUX") return role == "playback" || Kind == "playback";
  return false;
}

bool Source::WirelessMic(std::string_view role) const {
  if (!IsWireless() || InstalledByDefault(role)) return false;
  return base::HasSuffix(Kind, "mic") || Contains(base::ToLowerUnicode(Mic), "wireless");
}

std::string Source::WirelessWhat() const {
  // The space keeps the end of Mic and the start of Notes from forming a word together. The checks
  // run in order, so "lav" wins over "headset" when both appear.
  const std::string words = base::ToLowerUnicode(Mic + " " + Notes);
  if (Contains(words, "lav")) return "wireless lav";
  if (Contains(words, "headset")) return "wireless headset";
  if (Contains(words, "handheld")) return "wireless handheld";
  return "wireless mic";
}

// ---- Mix plan ----

double BoostFaderDB(double lift) {
  // The formula solves 1 + x = 10^(lift/20) for x and gives x in dB; a lift of 3 gives 0.41, or
  // -7.7 dB. A lift of 0 or less would leave no positive number for the logarithm, so it counts as
  // 3.
  if (lift <= 0) lift = 3;
  return RoundTenth(20 * std::log10(std::pow(10.0, lift / 20) - 1));
}

bool Matches(std::string_view pattern, std::string_view name) {
  return MatchesLower(base::ToLowerUnicode(pattern), base::ToLowerUnicode(name));
}

// Both arguments must already be in lower case, as Matches() makes them. The whole name is tried
// first, so "gtr.l" can still pick one side of a pair.
bool MatchesLower(std::string_view p, std::string_view n) {
  auto whole = base::MatchShell(p, n);
  if (!whole) return false;  // a malformed pattern matches nothing
  if (*whole) return true;
  // "gtr" stands for both sides of a pair named gtr.l and gtr.r.
  const size_t dot = n.find('.');
  if (dot == std::string::npos) return false;
  auto stem = base::MatchShell(p, n.substr(0, dot));
  return stem && *stem;
}

}  // namespace tovanel::band
