// User controls and MIDI: the parts of the console that people press and
// turn rather than set. A user-control slot takes the parameters of the mode
// written to it and shows what it does in its "$fname" leaf; a press does
// what the console does for the functions the rest of the system watches
// (mutes, tap tempo, MIDI out), and MIDI notes in press buttons.

#include "internal/wingsim/usercontrols.h"

#include <re2/re2.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>

#include "internal/base/text.h"

#include "internal/wingsim/desk.h"
#include "internal/wingsim/values.h"

namespace tovanel::wingsim {

namespace {


// One parameter of a slot template. The pointers refer to string literals, so copies stay valid.
struct SlotParam {
  const char* Name;
  const char* Def;
  const char* Kind;
};

// One template line: the name in 15 columns, the default in 20, the kind.
std::string slotLine(const SlotParam& p) {
  // {"ch", "1", kChannel} becomes "  ch" filled to 17 characters, "1" filled to 37, then the kind.
  // The resize would also cut a longer name, and the texts are later split at blanks, so a name
  // must stay under 15 characters and a default under 20.
  std::string line = "  " + std::string(p.Name);
  line.resize(2 + 15, ' ');
  line += p.Def;
  line.resize(2 + 15 + 20, ' ');
  return line + p.Kind + "\n";
}

std::map<std::string, std::string> templateTable(
    std::initializer_list<std::pair<std::vector<const char*>, std::vector<SlotParam>>> rows) {
  std::map<std::string, std::string> out;
  for (const auto& [modes, params] : rows) {
    std::string text;
    for (const auto& p : params) text += slotLine(p);
    // All modes of a row get the same text. A mode listed in two rows would keep the first.
    for (const char* mode : modes) out.emplace(mode, text);
  }
  return out;
}

// The range matches the strip numbers stripPath translates.
constexpr const char* kChannel = "int [1 .. 76]";
constexpr const char* kMIDIChannel = "int [1 .. 16]";
constexpr const char* kMIDIByte = "int [0 .. 127]";
constexpr const char* kEffects = "list [FX1, FX2, FX3, FX4, FX5, FX6, FX7, FX8, FX9, FX10, FX11, FX12, FX13, FX14, FX15, FX16]";

// What a "bu" or "bd" slot offers in each mode. A mode that is not listed, such as "OFF", has no
// parameters.
const std::map<std::string, std::string>& buttonTemplates() {
  static const std::map<std::string, std::string> t = templateTable({
      {{"MUTE", "SOLO", "INS1", "INS2", "SOF", "FSTART"}, {{"ch", "1", kChannel}}},
      {{"MGRP"}, {{"mgrp", "MGRP.1", "list [MGRP.1, MGRP.2, MGRP.3, MGRP.4, MGRP.5, MGRP.6, MGRP.7, MGRP.8]"}}},
      {{"DCAMUTE"}, {{"dca", "1", "int [1 .. 16]"}}},
      {{"FXPAR"}, {{"fx", "FX1", kEffects}, {"par", "1", "int [1 .. 41]"}}},
      {{"CHPAGE"},
       {{"ch", "1", kChannel}, {"pg", "HOME", "list [HOME, INPUT, FILT, GATE, DYN, EQ, INS1, INS2, MAIN, SEND, SND.EQ]"}}},
      {{"PAGE"},
       {{"pg", "FX",
         "list [FX, MTRS, CHINS, SRC, OUTS, SETUP, LIB, CUSTCTL, MON, 2TRK, WLIVE, MIXV, FDRV, SENDV, MGRP, LAYER]"}}},
      {{"FDRPAGE", "VIEWPAGE"}, {{"area", "L", "list [L, C, R, CMPCT, RCK, EXT, VRT]"}, {"bank", "1", "int [1 .. 21]"}}},
      {{"OTHER"},
       {{"other", "TBA",
         "list [TBA, TBB, ALTSRC, DAWSW, MONA, MONB, MONAB, MONDIM, MONMONO, MONSWAP, MONMUTE, FDROFF, FDR-10DB, "
         "FDR0DB, AUTOX, AUTOY, CHPREV, CHNEXT, CHSOLO, BUSSOLO, MAINSOLO, MTXSOLO, CHMTR, BUSMTR, MAINMTR, MTXMTR, "
         "DCAMTR, CCBANK]"}}},
      {{"GPIO"}, {{"GPIO", "A", "list [A, B, C, D, A-P, B-P, C-P, D-P, 2S, 5S, 10S, 15S, 20S, 25S, 30S]"}}},
      {{"SHOWCTL"}, {{"action", "GO", "list [GO, PREV, NEXT, GOPREV, GONEXT]"}}},
      {{"SCENES"}, {{"tag", "1", "int [1 .. 128]"}}},
      {{"MIDICCT", "MIDICCP"}, {{"ch", "1", kMIDIChannel}, {"cc", "0", kMIDIByte}, {"val", "127", kMIDIByte}}},
      {{"MIDINT", "MIDINP"}, {{"ch", "1", kMIDIChannel}, {"note", "0", kMIDIByte}, {"val", "127", kMIDIByte}}},
      {{"MIDIPGM"}, {{"ch", "1", kMIDIChannel}, {"note", "1", "int [1 .. 128]"}}},
      {{"USBPR"}, {{"usbpr", "PLAY", "list [PSTOP, PLAY, PPAUSE, PNEXT, PPREV, RSTOP, RECORD, RPAUSE, RNEW]"}}},
      {{"SDRECA", "SDRECB"},
       {{"sdrec", "PLAY",
         "list [STOP, PLAY, REC, PAUSE, PLAYSTOP, PLAYPAUSE, ADD, PREV, NEXT, PLAYMARKER, GOMARKER, SELSESSION, "
         "PREV_S, NEXT_S]"}}},
  });
  return t;
}

// Encoders have modes of their own: the effect parameter is "FX" here and "FXPAR" on a button,
// which is why SlotFunction looks for both names.
const std::map<std::string, std::string>& encoderTemplates() {
  static const std::map<std::string, std::string> t = templateTable({
      {{"FDR", "PAN"}, {{"ch", "1", kChannel}}},
      {{"DCA"}, {{"dca", "1", "int [1 .. 16]"}}},
      {{"FX"}, {{"fx", "FX1", kEffects}, {"par", "1", "int [1 .. 41]"}}},
      {{"MIDICC"}, {{"ch", "1", kMIDIChannel}, {"cc", "0", kMIDIByte}, {"val", "0", kMIDIByte}}},
      {{"MON"}, {{"mon", "A", "list [A, B]"}}},
  });
  return t;
}

// The leaves every slot has, whatever its mode.
bool keptSlotLeaf(std::string_view name) { return name == "mode" || name == "name" || name == "$fname"; }

}  // namespace

bool IsUserSlot(const std::string& node) {
  // One or two path elements may stand between "user" and the control: "/$ctl/user/1/2/bu" and
  // "/$ctl/user/1/enc" match, "/$ctl/user/1/2/3/bu" does not.
  static const RE2 slot(R"(^/\$ctl/user/([^/]+(?:/[^/]+)?)/(bu|bd|enc)$)");
  return RE2::FullMatch(node, slot);
}

void RemodelSlot(Tree& tree, const std::string& slot, const std::string& mode) {
  const auto& table = slot.ends_with("/enc") ? encoderTemplates() : buttonTemplates();
  std::string tmpl;
  // For an unknown mode the template stays empty, and the slot comes out with its three kept
  // leaves alone.
  if (auto it = table.find(mode); it != table.end()) tmpl = it->second;
  const auto records = ParseDesc(tmpl);

  // The old parameters go, with their records.
  if (const auto* kids = tree.Children(slot)) {
    const std::vector<std::string> old = *kids;
    for (const auto& name : old) {
      if (!keptSlotLeaf(name)) tree.EraseLeaf(Join(slot, name));
    }
  }

  // A new map is built because the old records may be shared with other nodes of equal describe
  // text and must not be changed.
  auto desc = std::make_shared<std::map<std::string, Param>>();
  if (Records old = tree.NodeRecords(slot)) {
    for (const auto& [name, p] : *old) {
      if (keptSlotLeaf(name)) desc->emplace(name, p);
    }
  }
  std::vector<std::string> kids{"mode", "name", "$fname"};
  for (const auto& name : DescOrder(tmpl)) {
    auto rec = records.find(name);
    if (rec == records.end()) continue;
    const Param& p = rec->second;
    desc->emplace(name, p);
    kids.push_back(name);
    const std::string def = DefaultOf(tmpl, name);
    // The empty reply only tells ValueOf the form wanted, "sfi" for an int and "s" for the rest.
    // If the default does not convert, it is stored as plain text. PutLeaf copies the record, so p
    // may point into the local map.
    auto v = ValueOf(&p, Reply{p.Kind == "int" ? "sfi" : "s", {}}, osc::Value(def));
    tree.PutLeaf(Join(slot, name), v ? std::move(*v) : Reply{"s", {def}}, &p);
  }

  // The describe text keeps the lines of the kept leaves and takes the
  // template's after them.
  std::string_view current;
  // This is a view of the text the tree holds, so the new text has to be finished before Reshape
  // replaces it.
  if (const std::string* d = tree.DescText(slot)) current = *d;
  std::string text;
  size_t start = 0;
  bool first = true;
  while (start <= current.size()) {
    size_t end = current.find('\n', start);
    if (end == std::string_view::npos) end = current.size();
    std::string_view line = current.substr(start, end - start);
    auto names = DescOrder(line);
    if (!names.empty() && keptSlotLeaf(names[0])) {
      if (!first) text += '\n';
      text += line;
      first = false;
    }
    start = end + 1;
  }
  // Children, records and text change in one call and so keep agreeing. The newline makes the text
  // non-empty even without a template; Reshape would take an empty one as "leave as it is", and
  // the old mode's lines would remain.
  tree.Reshape(slot, std::move(kids), std::move(desc), text + "\n" + tmpl);
}

// Reads the slot's current leaves, so it has to run after RemodelSlot has put those of the new
// mode. With fx "FX3" and par 2 it gives "FX3 PAR 2", with dca 3 "DCA 3 MUTE"; a mode without a
// form of its own shows its name.
std::string SlotFunction(const Tree& tree, const std::string& slot) {
  const std::string mode = tree.Str(Join(slot, "mode"));
  if (mode.empty() || mode == "OFF") return "";
  if (mode == "FX" || mode == "FXPAR") return tree.Str(Join(slot, "fx")) + " PAR " + tree.Str(Join(slot, "par"));
  if (mode == "MUTE" || mode == "SOLO" || mode == "SOF" || mode == "FSTART") return mode + " " + tree.Str(Join(slot, "ch"));
  if (mode == "MGRP") return tree.Str(Join(slot, "mgrp"));
  if (mode == "DCAMUTE") return "DCA " + tree.Str(Join(slot, "dca")) + " MUTE";
  return mode;
}

namespace {

// The strip a "MUTE" button's "ch" names, 1 to 76 across the strip kinds.
std::string stripPath(int64_t n) {
  // For example, 41 is "/aux/1", 64 is "/bus/16" and 76 is "/mtx/8". Any other number gives an
  // empty path, on which Press does nothing.
  if (n >= 1 && n <= 40) return fmt::format("/ch/{}", n);
  if (n >= 41 && n <= 48) return fmt::format("/aux/{}", n - 40);
  if (n >= 49 && n <= 64) return fmt::format("/bus/{}", n - 48);
  if (n >= 65 && n <= 68) return fmt::format("/main/{}", n - 64);
  if (n >= 69 && n <= 76) return fmt::format("/mtx/{}", n - 68);
  return "";
}

// A MIDI status byte on channel ch (1..16, taken modulo 16 as the console does).
uint8_t status(uint8_t kind, int64_t ch) {
  // With kind 0x90, channel 1 gives 0x90, 16 gives 0x9F and 17 gives 0x90 again. The unsigned
  // subtraction lets 0 wrap round to 0x9F without signed overflow.
  return static_cast<uint8_t>(kind + ((static_cast<uint64_t>(ch) - 1) & 0x0F));
}

// Keeps the low seven bits, since a MIDI data byte must have its top bit clear: 127 stays, 128
// becomes 0.
uint8_t data(int64_t v) { return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0x7F); }

}  // namespace

base::Error Desk::Press(const std::string& slot_path, base::MonoTime t, std::vector<Outgoing>& out,
                        std::vector<uint8_t>& midi) {
  std::string slot = slot_path;
  if (!slot.empty() && slot.back() == '/') slot.pop_back();
  // Only a slot without a mode leaf is an error. A mode with no branch below does nothing and
  // still returns success.
  if (tree_.Value(slot + "/mode") == nullptr) return base::Errorf("{}: no such button", slot);
  const std::string mode = tree_.Str(slot + "/mode");
  // The annotation is repeated because the thread safety analysis checks a lambda's body on its
  // own, without the locks its enclosing method holds.
  auto number = [&](const char* leaf) REQUIRES(mu_) { return whole(tree_.Num(Join(slot, leaf))); };
  if (mode == "MUTE") {
    std::string strip = stripPath(number("ch"));
    if (!strip.empty()) Toggle(strip + "/mute", out);
  } else if (mode == "MGRP") {
    std::string g = tree_.Str(slot + "/mgrp");
    // "MGRP.3" becomes "3", which gives "/mgrp/3/mute".
    if (base::HasPrefix(g, "MGRP.")) g.erase(0, 5);
    Toggle("/mgrp/" + g + "/mute", out);
  } else if (mode == "DCAMUTE") {
    Toggle(fmt::format("/dca/{}/mute", number("dca")), out);
  } else if (mode == "FXPAR") {
    TapFX(slot, t, out);
  } else if (mode == "MIDINT" || mode == "MIDINP") {
    // Replaces whatever midi held; modes that send nothing leave it alone. Channel 1, note 60 and
    // value 127 give the bytes 90 3C 7F.
    midi = {status(0x90, number("ch")), data(number("note")), data(number("val"))};
  } else if (mode == "MIDICCT" || mode == "MIDICCP") {
    midi = {status(0xB0, number("ch")), data(number("cc")), data(number("val"))};
  } else if (mode == "MIDIPGM") {
    // Programs count from 1 to 128 in the slot and from 0 to 127 on the wire. A program change has
    // a single data byte.
    midi = {status(0xC0, number("ch")), data(static_cast<int64_t>(static_cast<uint64_t>(number("note")) - 1))};
  }
  return {};
}

void Desk::Toggle(const std::string& path, std::vector<Outgoing>& out) {
  // A path that is no leaf is passed over in silence, so a slot naming a strip or group the tree
  // lacks does nothing.
  if (tree_.Value(path) == nullptr) return;
  (void)Set(path, tree_.Num(path) == 0 ? 1.0 : 0.0, out);
}

void Desk::TapFX(const std::string& slot, base::MonoTime t, std::vector<Outgoing>& out) {
  std::string fx_text = tree_.Str(slot + "/fx");
  if (base::HasPrefix(fx_text, "FX")) fx_text.erase(0, 2);
  auto parsed = base::ParseInt(fx_text, 64);
  const int64_t fx = parsed ? *parsed : 0;
  const int64_t par = whole(tree_.Num(slot + "/par"));

  // The effect's parameters in the order the console numbers them.
  const std::string node = fmt::format("/fx/{}", fx);
  std::vector<std::string> params;
  if (const auto* kids = tree_.Children(node)) {
    for (const auto& k : *kids) {
      if (k != "mdl" && k != "fxmix" && !base::HasPrefix(k, "$")) params.push_back(k);
    }
  }
  // par counts from 1 over the list just built: with the children "mdl", "fxmix", "time" and "fb",
  // par 1 is "time". An unknown effect leaves the list empty, so every par is out of range.
  if (par < 1 || par > static_cast<int64_t>(params.size()) || params[static_cast<size_t>(par - 1)] != "time") return;
  const std::string leaf = node + "/time";
  const Param* rec = tree_.Record(leaf);
  if (rec == nullptr || rec->Unit != "ms") return;
  // Each slot has a tapper of its own, so taps on two buttons do not mix. It is reached only after
  // the checks above, so a press that cannot set a time is not counted as a tap. A tempo of 120
  // gives 60000 / 120 = 500 ms.
  auto bpm = tappers_[slot].Tap(t);
  if (!bpm) return;
  (void)Set(leaf, 60000.0 / *bpm, out);
}

std::string Desk::MIDIButton(std::span<const uint8_t> bytes) const {
  // Only a note-on on MIDI channel 6 counts, and one with velocity 0 is by convention a note-off.
  if (bytes.size() < 3 || bytes[0] != 0x95 || bytes[2] == 0) return "";
  if (tree_.Str("/$ctl/midi/encustctl") == "OFF") return "";
  const int note = bytes[1];
  // Eight notes make a layer, four "bu" buttons and then four "bd": note 0 is "/$ctl/user/1/1/bu",
  // and note 13 has layer 2 and k 5, which is "/$ctl/user/2/2/bd".
  const int layer = note / 8 + 1, k = note % 8;
  return k < 4 ? fmt::format("/$ctl/user/{}/{}/bu", layer, k + 1) : fmt::format("/$ctl/user/{}/{}/bd", layer, k - 3);
}

}  // namespace tovanel::wingsim
