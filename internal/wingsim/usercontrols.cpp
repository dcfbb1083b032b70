// User controls, effects templates and MIDI: the parts of the console that
// people press and turn rather than set. The effects models built into the
// engine complete the model templates learnt from the loaded tree, so that
// an effects slot takes the shape of any model written to it. A user-control
// slot takes the parameters of the mode written to it and shows what it does
// in its "$fname" leaf. Presses are not simulated in this build (they are
// refused), and MIDI input is taken and ignored.

#include <re2/re2.h>

#include <map>
#include <string>

#include "internal/wingsim/builtin.h"
#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {
const base::Error& errNoUserControls() {
  static const base::Error e = base::NewError("user controls aren't simulated in this build");
  return e;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The blank-separated words of one line.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

template <typename F>
void eachLine(std::string_view text, F f) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!f(text.substr(start, end - start))) return;
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> descOrder(std::string_view desc) {
  std::vector<std::string> names;
  eachLine(desc, [&](std::string_view line) {
    auto w = words(line);
    if (!w.empty()) names.emplace_back(w[0]);
    return true;
  });
  return names;
}

std::string defaultOf(std::string_view desc, std::string_view name) {
  std::string out;
  eachLine(desc, [&](std::string_view line) {
    auto w = words(line);
    if (w.size() >= 2 && w[0] == name) {
      out = std::string(w[1]);
      return false;
    }
    return true;
  });
  return out;
}

void Sim::learnFXModels() {
  // A file that does not decode adds nothing: the simulator works on with
  // the models of its tree alone.
  auto models = builtinFXModels();
  if (!models) return;
  for (const auto& [model, desc] : *models) {
    std::string key = "fx/fx/" + model;
    if (models_.contains(key)) continue;
    auto params = std::make_shared<const std::map<std::string, Param>>(parseDesc(desc));
    modelTemplate t;
    for (const auto& name : descOrder(desc)) {
      auto p = params->find(name);
      if (p == params->end()) continue;
      t.children.push_back(name);
      const std::string tags = p->second.Kind == "int" ? "sfi" : (p->second.Kind == "list" || p->second.Kind == "string") ? "s" : "sff";
      auto v = valueOf(&p->second, Reply{tags, {}}, osc::Value(defaultOf(desc, name)));
      if (v) t.leaves.emplace(name, std::move(*v));
    }
    t.params = std::move(params);
    t.desc = desc;
    models_.emplace(std::move(key), std::move(t));
  }
}

namespace {

struct slotParam {
  const char* name;
  const char* def;
  const char* kind;
};

// One template line: the name in 15 columns, the default in 20, the kind.
std::string slotLine(const slotParam& p) {
  std::string line = "  " + std::string(p.name);
  line.resize(2 + 15, ' ');
  line += p.def;
  line.resize(2 + 15 + 20, ' ');
  return line + p.kind + "\n";
}

std::map<std::string, std::string> templateTable(
    std::initializer_list<std::pair<std::vector<const char*>, std::vector<slotParam>>> rows) {
  std::map<std::string, std::string> out;
  for (const auto& [modes, params] : rows) {
    std::string text;
    for (const auto& p : params) text += slotLine(p);
    for (const char* mode : modes) out.emplace(mode, text);
  }
  return out;
}

constexpr const char* kChannel = "int [1 .. 76]";
constexpr const char* kMIDIChannel = "int [1 .. 16]";
constexpr const char* kMIDIByte = "int [0 .. 127]";
constexpr const char* kEffects = "list [FX1, FX2, FX3, FX4, FX5, FX6, FX7, FX8, FX9, FX10, FX11, FX12, FX13, FX14, FX15, FX16]";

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

bool Sim::isUserSlot(const std::string& node) const {
  static const RE2 slot(R"(^/\$ctl/user/([^/]+(?:/[^/]+)?)/(bu|bd|enc)$)");
  return RE2::FullMatch(node, slot);
}

void Sim::remodelSlot(const std::string& slot, const std::string& mode) {
  const auto& table = slot.ends_with("/enc") ? encoderTemplates() : buttonTemplates();
  std::string tmpl;
  if (auto it = table.find(mode); it != table.end()) tmpl = it->second;
  const auto records = parseDesc(tmpl);

  // The old parameters go, with their records.
  if (const auto* kids = children(slot)) {
    for (const auto& name : *kids) {
      if (keptSlotLeaf(name)) continue;
      vals_.erase(join(slot, name));
      params_.erase(join(slot, name));
    }
  }

  auto desc = std::make_shared<std::map<std::string, Param>>();
  if (auto old = descs_.find(slot); old != descs_.end() && old->second) {
    for (const auto& [name, p] : *old->second) {
      if (keptSlotLeaf(name)) desc->emplace(name, p);
    }
  }
  std::vector<std::string> kids{"mode", "name", "$fname"};
  for (const auto& name : descOrder(tmpl)) {
    auto rec = records.find(name);
    if (rec == records.end()) continue;
    const Param& p = rec->second;
    desc->emplace(name, p);
    kids.push_back(name);
    const std::string def = defaultOf(tmpl, name);
    auto v = valueOf(&p, Reply{p.Kind == "int" ? "sfi" : "s", {}}, osc::Value(def));
    std::string path = join(slot, name);
    vals_[path] = v ? std::move(*v) : Reply{"s", {def}};
    params_[path] = p;
  }
  descs_[slot] = std::move(desc);
  nodes_[slot] = std::move(kids);

  // The describe text keeps the lines of the kept leaves and takes the
  // template's after them.
  std::string_view current;
  if (auto d = descText_.find(slot); d != descText_.end()) {
    current = d->second;
  } else if (auto s = snap_.Descs.find(slot); s != snap_.Descs.end()) {
    current = s->second;
  }
  std::string text;
  size_t start = 0;
  bool first = true;
  while (start <= current.size()) {
    size_t end = current.find('\n', start);
    if (end == std::string_view::npos) end = current.size();
    std::string_view line = current.substr(start, end - start);
    auto names = descOrder(line);
    if (!names.empty() && keptSlotLeaf(names[0])) {
      if (!first) text += '\n';
      text += line;
      first = false;
    }
    start = end + 1;
  }
  descText_[slot] = text + "\n" + tmpl;
}

std::string Sim::slotFunction(const std::string& slot) const {
  const std::string mode = str(join(slot, "mode"));
  if (mode.empty() || mode == "OFF") return "";
  if (mode == "FX" || mode == "FXPAR") return str(join(slot, "fx")) + " PAR " + str(join(slot, "par"));
  if (mode == "MUTE" || mode == "SOLO" || mode == "SOF" || mode == "FSTART") return mode + " " + str(join(slot, "ch"));
  if (mode == "MGRP") return str(join(slot, "mgrp"));
  if (mode == "DCAMUTE") return "DCA " + str(join(slot, "dca")) + " MUTE";
  return mode;
}

base::Error Sim::press(const std::string& /*slot*/, std::vector<outgoing>& /*out*/) { return errNoUserControls(); }

void Sim::midiIn(std::span<const uint8_t> /*bytes*/, std::vector<outgoing>& /*out*/) {}

}  // namespace tovanel::wingsim
