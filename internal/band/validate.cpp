// The whole check of a band file: every problem as one plain sentence, in a
// fixed order, for the band editor to list and the stage service to refuse.

#include <fmt/format.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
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
// the system's texts for the values that have no digits; one too large
// for a sentence (1e308 would be 309 digits) in its shortest form.
std::string Fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (std::abs(v) >= 1e9) return base::FormatFloat(v, 'g', 64);
  return fmt::format("{:.{}f}", v, decimals);
}

std::string Shortest(double v) { return base::FormatFloat(v, 'g', 64); }

// The largest stage a band file may describe, and the widest level a
// console setting may carry either way: a number past them is a mistake,
// and would reach the console or the paperwork as nonsense.
constexpr double kMaxStageM = 500;
constexpr double kMaxLevelDB = 150;

bool Within(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

// The eight band colours joined by ", ".
const std::string& ColorList() {
  // Built on the first call and kept for the life of the program, so the reference handed out
  // stays valid.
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

// Equal but for case, character by character as Unicode's simple folding
// sees it: the lower or the upper forms agree (so σ, ς and Σ are one).
bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  // One character is taken from each side per turn, and each view moves on by its own length,
  // because the two cases of a letter can differ in their number of bytes.
  while (!a.empty() && !b.empty()) {
    const base::Rune ra = base::DecodeRune(a);
    const base::Rune rb = base::DecodeRune(b);
    const std::string_view ca = a.substr(0, ra.len);
    const std::string_view cb = b.substr(0, rb.len);
    // Identical bytes settle most characters without any case conversion.
    if (ca != cb && base::ToLowerUnicode(ca) != base::ToLowerUnicode(cb) &&
        base::ToUpperUnicode(ca) != base::ToUpperUnicode(cb)) {
      return false;
    }
    a.remove_prefix(ra.len);
    b.remove_prefix(rb.len);
  }
  // Both have to run out together: "Ann" and "Anna" agree for three characters and are still
  // different.
  return a.empty() && b.empty();
}

// A socket of the act's console: one or more capitals, a full stop, a
// number, maybe a range.
bool SocketForm(std::string_view port) { return RE2::FullMatch(port, PortPattern()); }
// The pattern also admits ranges, so the hyphen is what tells them apart: A.3 is one socket, A.3-4
// is not.
bool OneSocket(std::string_view port) { return SocketForm(port) && port.find('-') == std::string_view::npos; }

// The front-of-house section's check: every fault one sentence, in the
// order the section is read, never stopping at the first.
class FrontOfHouseChecker {
 public:
  // Keeps references only, so the section and the file must outlive the checker.
  FrontOfHouseChecker(const FrontOfHouse& h, const File& f) : h_(h), f_(f) {}

  // The order matters beyond the order of the messages. Stems fills stems_, which Feeds looks
  // names up in, and Feeds fills sockets_, which Mains goes on checking against. The problems are
  // moved out at the end, so a checker is good for one run.
  std::vector<base::Error> Run() {
    const std::string runs = FrontOfHouse::RunsOf(h_);
    if (!OneOf(runs, {"venue", "band", "venue-pa"})) {
      Add("front_of_house: runs is venue, band or venue-pa, not {}", base::Quote(runs));
    }
    if (h_.Split && (h_.Split->Channels < 1 || h_.Split->Channels > 64)) {
      Add("front_of_house: a split snake has 1 to 64 channels");
    }
    Stems();
    Feeds();
    Mains();
    if (h_.Mix && !OneOf(h_.Mix->From, {"", "main", "band"})) {
      Add("front_of_house: the venue's mix is made from main or band, not {}", base::Quote(h_.Mix->From));
    }
    Needs();
    return std::move(problems_);
  }

 private:
  template <class... Args>
  void Add(fmt::format_string<Args...> f, Args&&... args) {
    problems_.push_back(base::NewError(fmt::format(f, std::forward<Args>(args)...)));
  }

  // FindSource answers null for a name that fits several sources as well as for one that fits
  // none, so both count as unresolved here.
  bool Resolves(std::string_view ref) const { return f_.FindSource(ref).source != nullptr; }

  void Stems() {
    for (const Stem& s : h_.Stems) {
      // Names are compared trimmed and in lower case, so " Drums " and "drums" clash.
      std::string key = base::ToLowerUnicode(base::TrimSpaceUnicode(s.Name));
      if (key.empty()) {
        Add("front_of_house: every stem needs a name");
      } else if (stems_.contains(key)) {
        Add("front_of_house: two stems are called {}", s.Name);
      }
      // Added only after the lookup, or every stem would clash with itself.
      stems_.insert(std::move(key));
      for (const std::string& ref : s.Sources) {
        if (!Resolves(ref)) Add("front_of_house: stem {}: there's no source {}", s.Name, base::Quote(ref));
      }
    }
  }

  void Feeds() {
    // Venue channels and split channels are numbered apart, so channel 5 may appear once in each.
    // Sockets go into the member set instead, because the main outputs share them.
    std::set<int64_t> channels;
    std::set<int64_t> splitChannels;
    for (const VenueFeed& v : h_.Feeds) {
      const std::string label = fmt::format("front_of_house: venue channel {}", v.Ch);
      // The range comes first: two feeds on channel 0 are each told the range, and neither is
      // called a duplicate.
      if (v.Ch < 1 || v.Ch > 128) {
        Add("{}: venue channels are 1 to 128", label);
      } else if (channels.contains(v.Ch)) {
        Add("{} is used twice", label);
      }
      channels.insert(v.Ch);
      if (!OneOf(v.Kind, {"split", "direct", "stem", "mix"})) {
        Add("{}: it carries a split, direct, stem or mix, not {}", label, base::Quote(v.Kind));
      }
      if (!OneOf(v.Level, {"", "mic", "line"}))
        Add("{}: the level is mic or line, not {}", label, base::Quote(v.Level));
      if (!OneOf(v.Side, {"", "left", "right"}))
        Add("{}: the side is left or right, not {}", label, base::Quote(v.Side));
      if (!OneOf(v.Tap, {"", "processed"})) {
        Add("{}: a direct out is taken after the gain, or processed, not {}", label, base::Quote(v.Tap));
      }
      // A stem feed has to name a known stem, a split or direct feed a known source. A mix has
      // nothing to look up.
      if (v.Kind == "stem") {
        if (!stems_.contains(base::ToLowerUnicode(v.Stem))) Add("{}: there's no stem {}", label, base::Quote(v.Stem));
      } else if (v.Kind == "split" || v.Kind == "direct") {
        if (!Resolves(v.Source)) Add("{}: there's no source {}", label, base::Quote(v.Source));
      }
      if (v.Kind == "split") {
        // Zero stands for no split channel given and passes. The upper limit applies only when the
        // file describes the snake: with 16 channels, 17 is refused, but without a snake it is
        // not.
        if (v.SplitCh < 0 || (h_.Split && v.SplitCh > h_.Split->Channels)) {
          Add("{}: the split snake has no channel {}", label, v.SplitCh);
        } else if (v.SplitCh > 0 && splitChannels.contains(v.SplitCh)) {
          Add("{}: split channel {} is used twice", label, v.SplitCh);
        }
        if (v.SplitCh > 0) splitChannels.insert(v.SplitCh);
        // The rest of the loop is about the socket, which is not checked for a split feed.
        continue;
      }
      if (v.Port.empty()) continue;
      if (!OneSocket(v.Port)) {
        Add("{}: the socket {} should look like SC.5 or LCL.1", label, base::Quote(v.Port));
      } else if (sockets_.contains(v.Port)) {
        Add("{}: socket {} carries two venue channels", label, v.Port);
      }
      // A malformed socket is recorded too, but a second use of it is reported for its form again,
      // not as a clash.
      sockets_.insert(v.Port);
    }
  }

  void Mains() {
    // sockets_ already holds the feeds' sockets, so a main output on LCL.7 clashes with a venue
    // channel there as well as with another main output.
    for (const MainOut& m : h_.Mains) {
      if (!OneOf(m.Role, {"left", "right", "sub", "fill", "delay", "mono"})) {
        Add("front_of_house: a main output feeds left, right, sub, fill, delay or mono, not {}", base::Quote(m.Role));
      }
      if (m.Port.empty()) continue;
      if (!OneSocket(m.Port)) {
        Add("front_of_house: the main output socket {} should look like LCL.7", base::Quote(m.Port));
      } else if (sockets_.contains(m.Port)) {
        Add("front_of_house: socket {} is used twice", m.Port);
      }
      sockets_.insert(m.Port);
    }
  }

  void Needs() {
    if (!h_.Needs) return;
    for (const PowerDrop& p : h_.Needs->Power) {
      // Amps may be 0, so a drop of 2 circuits with no rating passes, while a count of 0 does not.
      // Each faulty drop adds the sentence once, whichever number is wrong.
      if (p.Count < 1 || p.Count > 32 || p.Amps < 0 || p.Amps > 100) {
        Add("front_of_house: power is 1 to 32 circuits of up to 100 amps");
      }
    }
    for (const VenueInput& in : h_.Needs->Inputs) {
      if (base::TrimSpaceUnicode(in.What).empty()) Add("front_of_house: say what each of the venue's inputs is");
      // Unlike the feeds and main outputs, an input may take a range such as LCL.7-8, so only the
      // form is checked.
      if (!in.Port.empty() && !SocketForm(in.Port)) {
        Add("front_of_house: the input {} should look like LCL.7", base::Quote(in.Port));
      }
      if (!OneOf(in.Level, {"", "mic", "line"})) {
        Add("front_of_house: the level is mic or line, not {}", base::Quote(in.Level));
      }
    }
  }

  const FrontOfHouse& h_;
  const File& f_;
  std::set<std::string> stems_;
  std::set<std::string> sockets_;
  std::vector<base::Error> problems_;
};

std::vector<base::Error> FrontOfHouseProblems(const File& f) {
  if (!f.FrontOfHouse) return {};
  return FrontOfHouseChecker(*f.FrontOfHouse, f).Run();
}

class Checker {
 public:
  explicit Checker(const File& f) : f_(f) {}

  // The order fixes both the list the reader sees and who is named in a channel clash: musicians
  // claim channels first, then the venue's microphones, then playback. Equipment has no sources
  // and is checked for its place alone. The problems are moved out at the end, so a checker is
  // good for one run.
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
    // Written as "not greater than" so that a width that is not a number is caught here. An
    // infinite one passes this test and fails the limit below.
    if (!(f_.Stage.WidthM > 0) || !(f_.Stage.DepthM > 0)) {
      Add("stage: width_m and depth_m are required");
    } else if (!(f_.Stage.WidthM <= kMaxStageM) || !(f_.Stage.DepthM <= kMaxStageM)) {
      Add("stage: width_m and depth_m are at most {} m, not {} x {}", Shortest(kMaxStageM), Shortest(f_.Stage.WidthM),
          Shortest(f_.Stage.DepthM));
    }
  }

  void Musicians() {
    for (const Musician& m : f_.Musicians) {
      for (const Source& s : m.Sources) {
        for (base::Error& e : CheckSettings(m.Name + " / " + s.Name, s.Settings)) problems_.push_back(std::move(e));
        if (s.ConsoleColor && !s.ConsoleColor->Valid()) {
          Add("{} / {}: the console color should be 1 to {}, not {}", m.Name, s.Name, kConsoleColorCount,
              s.ConsoleColor->Color);
        }
        Level(m.Name + " / " + s.Name, "preamp_db", s.PreampDB);
        Level(m.Name + " / " + s.Name, "iem_db", s.IEMDB);
      }
      if (m.Name.empty()) Add("musicians: every musician needs a name");
      if (!m.Color.empty() && std::find(kColorNames.begin(), kColorNames.end(), m.Color) == kColorNames.end()) {
        Add("{}: color {} should be one of {}", m.Name, base::Quote(m.Color), ColorList());
      }
      // This also enters the musician's channels in the register that later sections are checked
      // against.
      PlaceAndInputs(m.Name, m.Position, m.Sources);
    }
  }

  void Venue() {
    if (!f_.Venue) return;
    // The type is qualified because inside this class the plain name is the method's; Mix and Tech
    // below do the same.
    const band::Venue& v = *f_.Venue;
    // The optional microphones are copied into one list so that they go through the same socket
    // and channel checks as a musician's sources. They have no place in the file, so a default
    // Position stands in.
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
    // These checks form one chain, so a bus gets at most one of their messages: a second "Verb"
    // with an unknown purpose is reported only as a duplicate.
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
    // A second pass, so that the faults in names, purposes and sources of all the buses come
    // before those in levels and settings.
    for (const Bus& b : mix.Buses) {
      const std::string label = "mix.buses / " + b.Name;
      Level(label, "send_db", b.SendDB);
      Level(label, "fader_db", b.FaderDB);
      for (base::Error& e : CheckSettings(label, b.Settings)) problems_.push_back(std::move(e));
      if (!b.FX) continue;
      for (base::Error& e : CheckSettings(label + " / fx", b.FX->Settings)) problems_.push_back(std::move(e));
      const FX& fx = *b.FX;
      // Slot 0 means none chosen, and an empty insert is accepted. The three faults share one
      // sentence.
      if (fx.Model.empty() || fx.Slot < 0 || fx.Slot > 16 ||
          (!fx.Insert.empty() && !OneOf(fx.Insert, {"pre", "post"}))) {
        Add("{} / fx: a model, a slot of 1\u201316 (or none), inserted pre or post", label);
      }
    }
    if (mix.Boost && (mix.Boost->Bus.empty() || !Within(mix.Boost->DB, 0, 6))) {
      Add("mix.boost: a bus, and a lift of 1 to 6 dB (not {})", base::FormatFloat(mix.Boost->DB, 'g', 64));
    }
  }

  void StageBoxes() {
    static constexpr std::string_view kPorts[] = {"A", "B", "C"};
    const std::vector<StageBox> boxes = f_.Boxes();
    auto known = [](std::string_view port) { return port == "A" || port == "B" || port == "C"; };
    // The transparent comparison lets the map be searched by string_view without building a
    // string.
    std::map<std::string, std::vector<ChainLink>, std::less<>> chains;
    for (const StageBox& b : boxes) {
      // A box on an unknown port is kept out of the chains; the loop over the boxes below reports
      // it.
      if (known(b.Port)) chains[b.Port].push_back({b.Name, b.Chain, b.Model});
    }
    std::set<std::string, std::less<>> chain_fault;
    // Ports are taken in this fixed order, so chain problems come out the same however the boxes
    // are listed.
    for (std::string_view port : kPorts) {
      auto it = chains.find(port);
      if (it == chains.end()) continue;
      const std::vector<std::string> found = CheckChain(port, it->second);
      for (const std::string& p : found) problems_.push_back(base::NewError(p));
      // Remembers which ports already have a chain problem, so that the range check below does not
      // report its consequences a second time.
      if (!found.empty()) chain_fault.emplace(port);
    }
    for (size_t i = 0; i < boxes.size(); ++i) {
      const StageBox& b = boxes[i];
      if (!known(b.Port)) {
        Add("stage boxes: port {} should be A, B or C", base::Quote(b.Port));
        continue;
      }
      if (b.Chain < 1) {
        // A place below 1 is reported instead of the channel range, not along with it.
        Add("stage boxes: {}: its place on AES50 {} is 1 (cabled to the console) or more", b.Name, b.Port);
      } else if (!(chain_fault.contains(b.Port) && b.First > kPortChannels)) {
        // A box packed past the port's end was already reported by the chain
        // check as too many inputs.
        if (b.First < 1 || b.Last > kPortChannels || b.Last < b.First) {
          Add("stage boxes: {}: the channels it carries are within 1\u201348 on AES50 {}", b.Name, b.Port);
        }
      }
      // Looking only at earlier boxes reports each pair once, when its later box is reached.
      for (size_t j = 0; j < i; ++j) {
        const StageBox& e = boxes[j];
        if (e.Port != b.Port) continue;
        if (e.Chain == b.Chain) {
          // Two boxes at the same place in the chain get this message alone, even if their
          // channels overlap as well.
          Add("stage boxes: two boxes are box {} on AES50 {}", b.Chain, b.Port);
        } else if (e.Last >= b.First && b.Last >= e.First) {
          // Two ranges overlap when each ends no earlier than the other starts. Boxes on 1 to 16
          // and 9 to 24 share max(1, 9) = 9 to min(16, 24) = 16.
          Add("stage boxes: {} and {} both carry AES50 {} {}\u2013{}", e.Name, b.Name, b.Port,
              std::max(e.First, b.First), std::min(e.Last, b.Last));
        }
      }
      if (b.Model.empty()) Add("stage boxes: {} needs a model", b.Name);
      if (b.CableM > 100) {
        // As many decimals as it takes to tell the run from the limit:
        // 100.4 m, not "100 m is longer than … (100 m)".
        std::string length = Fixed(b.CableM, 0);
        // The printed text is read back, not the number: 100.04 gives "100", then "100.0", then
        // "100.04", which is the first to exceed 100. It stops at three decimals, so an excess
        // smaller than that can still print as 100.000.
        for (int d = 1; d <= 3 && !(std::strtod(length.c_str(), nullptr) > 100); ++d) length = Fixed(b.CableM, d);
        Add("stage boxes: {}: {} m is longer than AES50 runs over Cat5e (100 m)", b.Name, length);
      } else if (!(b.CableM >= 0)) {
        Add("stage boxes: {}: cable_m is a length in metres, not {}", b.Name, Shortest(b.CableM));
      }
    }
  }

  void Tech() {
    if (!f_.Tech) return;
    const band::Tech& t = *f_.Tech;
    if (t.Name.empty()) Add("tech: a name is required");
    // An empty value is refused here, unlike the optional words elsewhere in the file.
    if (!OneOf(t.Hears, {"mix", "main"})) Add("tech: hears should be mix or main, not {}", base::Quote(t.Hears));
    for (const std::string& out : t.Outputs) {
      if (!Full(out, PortPattern())) Add("tech: output {} should look like LCL.1 or AUX.7", base::Quote(out));
    }
  }

  // A level in dB, when given: a finite number within the console's reach.
  void Level(const std::string& label, std::string_view key, std::optional<double> db) {
    // An absent level is no fault. Within is false for NaN and for both infinities, so one test
    // covers them all.
    if (db && !Within(*db, -kMaxLevelDB, kMaxLevelDB)) {
      Add("{}: {} is a level from -{} to {} dB, not {}", label, key, Shortest(kMaxLevelDB), Shortest(kMaxLevelDB),
          Shortest(*db));
    }
  }

  // The place on stage (within 1 cm of every edge), then each source's
  // socket and channel; one channel register serves the whole file.
  void PlaceAndInputs(const std::string& label, const Position& at, const std::vector<Source>& sources) {
    const Stage& st = f_.Stage;
    // Without usable stage sizes there is nothing to measure against, and BandAndStage has already
    // reported them.
    if (st.WidthM > 0 && std::isfinite(st.WidthM) && std::isfinite(st.DepthM)) {
      // Across, positions are measured from the centre line; in depth, from one edge. A stage of 8
      // by 6 m takes x from -4.01 to 4.01 and y from -0.01 to 6.01.
      const double half = st.WidthM / 2 + 0.01;
      // Written so that a coordinate that is not a number is off the stage too.
      if (!Within(at.XM, -half, half) || !Within(at.YM, -0.01, st.DepthM + 0.01)) {
        Add("{}: position ({}, {}) is off the {} x {} m stage", label, Fixed(at.XM, 1), Fixed(at.YM, 1),
            Fixed(st.WidthM, 1), Fixed(st.DepthM, 1));
      }
    }
    if (!Within(at.Facing, -360, 360)) {
      Add("{}: facing is an angle from -360 to 360 degrees, not {}", label, Shortest(at.Facing));
    }
    for (const Source& s : sources) {
      const std::string source_label = label + " / " + s.Name;
      if (!s.Port.empty() && !Full(s.Port, PortPattern())) {
        Add("{}: port {} should look like LCL.8 or A.3-4", source_label, base::Quote(s.Port));
      }
      // Channel 0 means none assigned, so any number of sources may have it.
      if (s.Channel == 0) continue;
      auto [it, fresh] = channels_.try_emplace(s.Channel, source_label);
      if (!fresh) {
        Add("{}: channel {} is also used by {}", source_label, s.Channel, it->second);
        // The latest claimant replaces the earlier one, so with three sources on channel 5 the
        // second message names the first source and the third names the second.
        it->second = source_label;
      }
    }
  }

  const File& f_;
  std::vector<base::Error> problems_;
  std::map<int64_t, std::string> channels_;  // channel to the source label that claimed it last
};

}  // namespace

// Each setting yields at most one problem, and the rest are still checked. The label goes in front
// of every message, so the same check serves sources, buses and effects.
std::vector<base::Error> CheckSettings(std::string_view label, const std::vector<Setting>& settings) {
  std::vector<base::Error> out;
  for (const Setting& s : settings) {
    if (!Full(s.Set, SettingPattern())) {
      out.push_back(
          base::Errorf("{}: {} isn't a console setting (like dyn/ratio or eq/1g)", label, base::Quote(s.Set)));
      // The value of an unknown setting is not looked at.
      continue;
    }
    const base::Json& to = s.To.Get();
    // Numbers and booleans pass whatever their value; no range is checked here.
    if (to.is_number() || to.is_boolean()) continue;
    if (to.is_string()) {
      const auto& text = to.get_ref<const std::string&>();
      // The length is in bytes, 1 to 16, so accented letters use it up faster. Quotes, backslashes
      // and line breaks are refused.
      if (text.empty() || text.size() > 16 || text.find_first_of("\\\"\n") != std::string::npos) {
        out.push_back(base::Errorf("{} / {}: {} isn't a value the console takes", label, s.Set, base::Quote(text)));
      }
      continue;
    }
    // Null, lists and objects end up here.
    out.push_back(base::Errorf("{} / {}: set it to a number or a word", label, s.Set));
  }
  return out;
}

// Every call starts a new Checker, since Run empties the one it is called on.
base::Error File::Validate() const { return base::Join(Checker(*this).Run()); }

// Adds up the power of the musicians, playback and equipment. An assumed need counts in both
// numbers: 2 outlets given and 3 assumed make a total of 5 with 3 assumed.
OutletCount File::Outlets() const {
  OutletCount n;
  auto add = [&](const std::vector<Power>& needs) {
    for (const Power& p : needs) {
      // SatAdd stops at the limit where a plain sum of huge counts from a file would overflow.
      n.Total = SatAdd(n.Total, p.Outlets);
      if (p.Assumed) n.Assumed = SatAdd(n.Assumed, p.Outlets);
    }
  };
  for (const Musician& m : Musicians) add(m.Power);
  if (Playback) add(Playback->Power);
  for (const band::Equipment& e : Equipment) add(e.Power);
  return n;
}

// Both a file without the section and a section that leaves the word out mean the venue runs it.
std::string FrontOfHouse::RunsOf(const std::optional<FrontOfHouse>& f) {
  if (!f || f->Runs.empty()) return "venue";
  return f->Runs;
}

// Finds the one source a reference means: "Vox" under any owner, or "Ann/Vox" under Ann. The owner
// is matched without regard to case, the source's name exactly. Only musicians and playback are
// searched, so the venue's own microphones can't be referred to.
FoundSource File::FindSource(std::string_view ref) const {
  std::optional<std::string_view> owner;
  std::string_view name = ref;
  // The first slash splits the reference. A source whose own name is "Gtr/L" is reached as
  // "/Gtr/L": an empty owner matches anyone, and the rest is the name.
  if (const size_t slash = ref.find('/'); slash != std::string_view::npos) {
    owner = ref.substr(0, slash);
    name = ref.substr(slash + 1);
  }
  FoundSource found;
  int matches = 0;
  const auto look = [&](const std::string& who, const std::vector<Source>& sources) {
    for (const Source& s : sources) {
      if (s.Name != name) continue;
      if (owner && !owner->empty() && !EqualFoldUnicode(*owner, who)) continue;
      ++matches;
      // Points into this File, so the result is good only while the file lives and its source
      // lists are left alone.
      found = FoundSource{&s, who};
    }
  };
  for (const Musician& m : Musicians) look(m.Name, m.Sources);
  if (Playback) look("Playback", Playback->Sources);
  // Two sources called "Vox" make the bare name ambiguous, and the answer is then empty rather
  // than a pick between them; naming the owner settles it.
  if (matches != 1) return {};
  return found;
}

}  // namespace tovanel::band
