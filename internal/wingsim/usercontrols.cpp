// User controls, effects templates and MIDI: the parts of the console that
// people press and turn rather than set. The effects models built into the
// engine complete the model templates learnt from the loaded tree, so that
// an effects slot takes the shape of any model written to it. User-control
// slots are not simulated in this build: no leaf is a user-control slot, a
// press is refused and MIDI input is taken and ignored.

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

void Sim::learnEffects() {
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

bool Sim::isUserSlot(const std::string& /*node*/) const { return false; }

void Sim::remodelSlot(const std::string& /*slot*/, const std::string& /*mode*/) {}

std::string Sim::slotFunction(const std::string& /*slot*/) const { return ""; }

base::Error Sim::press(const std::string& /*slot*/, std::vector<outgoing>& /*out*/) { return errNoUserControls(); }

void Sim::midiIn(std::span<const uint8_t> /*bytes*/, std::vector<outgoing>& /*out*/) {}

}  // namespace tovanel::wingsim
