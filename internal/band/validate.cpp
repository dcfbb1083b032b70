// The whole check of a band file: every problem as one plain sentence, in a
// fixed order, for the band editor to list and the stage service to refuse.

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "internal/band/chain.h"
#include "internal/band/colors.h"
#include "internal/band/file.h"
#include "internal/band/saturate.h"
#include "internal/band/tables.h"
#include "internal/base/text.h"

namespace tovanel::band {

namespace {

bool Full(std::string_view text, const RE2& re) { return RE2::FullMatch(text, re); }

// A number with a fixed count of decimals, with the words of the rest of
// the system's texts for the values that have no digits.
std::string Fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.{}f}", v, decimals);
}

// The eight band colours joined by ", ".
const std::string& ColorList() {
  static const std::string list = [] {
    std::string out;
    for (std::string_view c : kColorNames) {
      if (!out.empty()) out += ", ";
      out += c;
    }
    return out;
  }();
  return list;
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// The front-of-house section's own check goes here (step 10), with its
// sentences in its own order. It has none yet: the section is carried and
// written back as it is.
std::vector<base::Error> FrontOfHouseProblems(const File&) { return {}; }

class Checker {
 public:
  explicit Checker(const File& f) : f_(f) {}

  std::vector<base::Error> Run() {
    BandAndStage();
    Musicians();
    Venue();
    if (f_.Playback) PlaceAndInputs("playback", f_.Playback->Position, f_.Playback->Sources);
    Mix();
    for (const Equipment& e : f_.Equipment) PlaceAndInputs(e.Name, e.Position, {});
    StageBoxes();
    for (base::Error& e : FrontOfHouseProblems(f_)) problems_.push_back(std::move(e));
    Tech();
    return std::move(problems_);
  }

 private:
  template <class... Args>
  void Add(fmt::format_string<Args...> f, Args&&... args) {
    problems_.push_back(base::NewError(fmt::format(f, std::forward<Args>(args)...)));
  }

  void BandAndStage() {
    if (f_.Band.empty()) Add("band: a name is required");
    if (!f_.PlotID.empty() && !Full(f_.PlotID, PlotIDPattern())) {
      Add("plot_id: 20 letters a\u2013z and digits 2\u20137 (leave it out and Tovanel makes one)");
    }
    if (!(f_.Stage.WidthM > 0) || !(f_.Stage.DepthM > 0)) Add("stage: width_m and depth_m are required");
  }

  void Musicians() {
    for (const Musician& m : f_.Musicians) {
      for (const Source& s : m.Sources) {
        for (base::Error& e : CheckSettings(m.Name + " / " + s.Name, s.Settings)) problems_.push_back(std::move(e));
        if (s.ConsoleColor && !s.ConsoleColor->Valid()) {
          Add("{} / {}: the console color should be 1 to {}, not {}", m.Name, s.Name, kConsoleColorCount,
              s.ConsoleColor->Color);
        }
      }
      if (m.Name.empty()) Add("musicians: every musician needs a name");
      if (!m.Color.empty() && std::find(kColorNames.begin(), kColorNames.end(), m.Color) == kColorNames.end()) {
        Add("{}: color {} should be one of {}", m.Name, base::Quote(m.Color), ColorList());
      }
      PlaceAndInputs(m.Name, m.Position, m.Sources);
    }
  }

  void Venue() {
    if (!f_.Venue) return;
    const band::Venue& v = *f_.Venue;
    std::vector<Source> mics;
    if (v.RoomMic) mics.push_back(v.RoomMic->Source);
    if (v.Talkback && v.Talkback->Source) mics.push_back(*v.Talkback->Source);
    if (v.MDMic) mics.push_back(v.MDMic->Source);
    PlaceAndInputs("venue", Position{}, mics);
    if (v.RoomMic && !OneOf(v.RoomMic->Use, {"ringout", "rta"})) {
      Add("venue: the room mic's use is ringout or rta, not {}", base::Quote(v.RoomMic->Use));
    }
    if (v.Talkback && !OneOf(v.Talkback->Switch, {"mic", "console"})) {
      Add("venue: talkback's switch is mic or console, not {}", base::Quote(v.Talkback->Switch));
    }
  }

  void Mix() {
    if (!f_.Mix) return;
    const band::Mix& mix = *f_.Mix;
    std::set<std::string> seen;
    for (const Bus& b : mix.Buses) {
      const std::string lower = base::ToLowerUnicode(b.Name);
      if (base::TrimSpaceUnicode(b.Name).empty()) {
        Add("mix.buses: every bus needs a name");
      } else if (seen.contains(lower)) {
        Add("mix.buses: two buses are called {}", b.Name);
      } else if (!OneOf(b.Purpose, {"group", "parallel", "fx", "iem-only"})) {
        Add("mix.buses / {}: purpose is group, parallel, fx or iem-only, not {}", b.Name, base::Quote(b.Purpose));
      } else if (b.Sources.empty()) {
        Add("mix.buses / {}: which sources feed it?", b.Name);
      } else if (b.Purpose == "iem-only" && b.House) {
        Add("mix.buses / {}: an in-ears-only bus can't feed the house", b.Name);
      }
      seen.insert(lower);
    }
    for (const Bus& b : mix.Buses) {
      const std::string label = "mix.buses / " + b.Name;
      for (base::Error& e : CheckSettings(label, b.Settings)) problems_.push_back(std::move(e));
      if (!b.FX) continue;
      for (base::Error& e : CheckSettings(label + " / fx", b.FX->Settings)) problems_.push_back(std::move(e));
      const FX& fx = *b.FX;
      if (fx.Model.empty() || fx.Slot < 0 || fx.Slot > 16 || (!fx.Insert.empty() && !OneOf(fx.Insert, {"pre", "post"}))) {
        Add("{} / fx: a model, a slot of 1\u201316 (or none), inserted pre or post", label);
      }
    }
    if (mix.Boost && (mix.Boost->Bus.empty() || mix.Boost->DB < 0 || mix.Boost->DB > 6)) {
      Add("mix.boost: a bus, and a lift of 1 to 6 dB (not {})", base::FormatFloat(mix.Boost->DB, 'g', 64));
    }
  }

  void StageBoxes() {
    static constexpr std::string_view kPorts[] = {"A", "B", "C"};
    const std::vector<StageBox> boxes = f_.Boxes();
    auto known = [](std::string_view port) { return port == "A" || port == "B" || port == "C"; };
    std::map<std::string, std::vector<ChainLink>, std::less<>> chains;
    for (const StageBox& b : boxes) {
      if (known(b.Port)) chains[b.Port].push_back({b.Name, b.Chain, b.Model});
    }
    std::set<std::string, std::less<>> chain_fault;
    for (std::string_view port : kPorts) {
      auto it = chains.find(port);
      if (it == chains.end()) continue;
      const std::vector<std::string> found = CheckChain(port, it->second);
      for (const std::string& p : found) problems_.push_back(base::NewError(p));
      if (!found.empty()) chain_fault.emplace(port);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
      const StageBox& b = boxes[i];
      if (!known(b.Port)) {
        Add("stage boxes: port {} should be A, B or C", base::Quote(b.Port));
        continue;
      }
      if (b.Chain < 1) {
        Add("stage boxes: {}: its place on AES50 {} is 1 (cabled to the console) or more", b.Name, b.Port);
      } else if (!(chain_fault.contains(b.Port) && b.First > kPortChannels)) {
        // A box packed past the port's end was already reported by the chain
        // check as too many inputs.
        if (b.First < 1 || b.Last > kPortChannels || b.Last < b.First) {
          Add("stage boxes: {}: the channels it carries are within 1\u201348 on AES50 {}", b.Name, b.Port);
        }
      }
      for (size_t j = 0; j < i; ++j) {
        const StageBox& e = boxes[j];
        if (e.Port != b.Port) continue;
        if (e.Chain == b.Chain) {
          Add("stage boxes: two boxes are box {} on AES50 {}", b.Chain, b.Port);
        } else if (e.Last >= b.First && b.Last >= e.First) {
          Add("stage boxes: {} and {} both carry AES50 {} {}\u2013{}", e.Name, b.Name, b.Port,
              std::max(e.First, b.First), std::min(e.Last, b.Last));
        }
      }
      if (b.Model.empty()) Add("stage boxes: {} needs a model", b.Name);
      if (b.CableM > 100) {
        Add("stage boxes: {}: {} m is longer than AES50 runs over Cat5e (100 m)", b.Name, Fixed(b.CableM, 0));
      }
    }
  }

  void Tech() {
    if (!f_.Tech) return;
    const band::Tech& t = *f_.Tech;
    if (t.Name.empty()) Add("tech: a name is required");
    if (!OneOf(t.Hears, {"mix", "main"})) Add("tech: hears should be mix or main, not {}", base::Quote(t.Hears));
    for (const std::string& out : t.Outputs) {
      if (!Full(out, PortPattern())) Add("tech: output {} should look like LCL.1 or AUX.7", base::Quote(out));
    }
  }

  // The place on stage (within 1 cm of every edge), then each source's
  // socket and channel; one channel register serves the whole file.
  void PlaceAndInputs(const std::string& label, const Position& at, const std::vector<Source>& sources) {
    const Stage& st = f_.Stage;
    if (st.WidthM > 0) {
      const double half = st.WidthM / 2 + 0.01;
      if (at.XM < -half || at.XM > half || at.YM < -0.01 || at.YM > st.DepthM + 0.01) {
        Add("{}: position ({}, {}) is off the {} x {} m stage", label, Fixed(at.XM, 1), Fixed(at.YM, 1),
            Fixed(st.WidthM, 1), Fixed(st.DepthM, 1));
      }
    }
    for (const Source& s : sources) {
      const std::string source_label = label + " / " + s.Name;
      if (!s.Port.empty() && !Full(s.Port, PortPattern())) {
        Add("{}: port {} should look like LCL.8 or A.3-4", source_label, base::Quote(s.Port));
      }
      if (s.Channel == 0) continue;
      auto [it, fresh] = channels_.try_emplace(s.Channel, source_label);
      if (!fresh) {
        Add("{}: channel {} is also used by {}", source_label, s.Channel, it->second);
        it->second = source_label;
      }
    }
  }

  const File& f_;
  std::vector<base::Error> problems_;
  std::map<int64_t, std::string> channels_;  // channel to the source label that claimed it last
};

}  // namespace

std::vector<base::Error> CheckSettings(std::string_view label, const std::vector<Setting>& settings) {
  std::vector<base::Error> out;
  for (const Setting& s : settings) {
    if (!Full(s.Set, SettingPattern())) {
      out.push_back(base::Errorf("{}: {} isn't a console setting (like dyn/ratio or eq/1g)", label, base::Quote(s.Set)));
      continue;
    }
    const base::Json& to = s.To.Get();
    if (to.is_number() || to.is_boolean()) continue;
    if (to.is_string()) {
      const auto& text = to.get_ref<const std::string&>();
      if (text.empty() || text.size() > 16 || text.find_first_of("\\\"\n") != std::string::npos) {
        out.push_back(base::Errorf("{} / {}: {} isn't a value the console takes", label, s.Set, base::Quote(text)));
      }
      continue;
    }
    out.push_back(base::Errorf("{} / {}: set it to a number or a word", label, s.Set));
  }
  return out;
}

base::Error File::Validate() const { return base::Join(Checker(*this).Run()); }

OutletCount File::Outlets() const {
  OutletCount n;
  auto add = [&](const std::vector<Power>& needs) {
    for (const Power& p : needs) {
      n.Total = SatAdd(n.Total, p.Outlets);
      if (p.Assumed) n.Assumed = SatAdd(n.Assumed, p.Outlets);
    }
  };
  for (const Musician& m : Musicians) add(m.Power);
  if (Playback) add(Playback->Power);
  for (const band::Equipment& e : Equipment) add(e.Power);
  return n;
}

}  // namespace tovanel::band
