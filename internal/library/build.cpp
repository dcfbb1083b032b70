/*
 * Turns a list of players into a complete band file: cleaned names, places on stage, numbered
 * sources, monitors and a mix plan. Build runs the steps in order and stops at the first error.
 * Short names, positions, wedges and sources are all matched to players by index, so the players
 * must not be reordered between steps. Collect ranks each source, a sort by rank fixes the channel
 * numbers, and inputs are then handed out in channel order. The caller's own list of players is
 * cleaned in place.
 */
#include "internal/library/build.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/library/choices.h"
#include "internal/library/tables.h"

namespace tovanel::library {

namespace {

// Metres between neighbours in a row. Place adds 1 m to a row's total, so six players need 1 + 6 *
// 2.5 = 16 m, just the minimum width, and a seventh widens the stage to 18.5 m.
constexpr double kSpacing = 2.5;
constexpr double kStageDepth = 9.0;
constexpr double kMinStageWidth = 16.0;
// Lower ranks get lower channels, so lead vocals come before backing vocals. Both apply only when
// the options bring no Rank function.
constexpr int kLeadVocalRank = 10;
constexpr int kBackingVocalRank = 11;

// The table's id of a part: the stereo kit is still a drum kit.
std::string_view TableID(std::string_view id) { return id == "drums-lr" ? std::string_view("drums") : id; }

// Only the first instrument decides a player's row, role and riser; a player who just sings gives
// an empty string.
std::string MainInstrument(const Player& p) {
  return p.Instruments.empty() ? std::string() : std::string(TableID(p.Instruments.front().ID));
}

// To 0.1 m, halves away from zero, and never -0.
double RoundTenth(double v) { return std::round(v * 10) / 10 + 0.0; }

// The words of a name, split at Unicode white space.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s.substr(i));
    // A byte that isn't valid UTF-8 decodes to 0xFFFD with length 1 and counts as part of a word.
    bool space = !(r.r == 0xFFFD && r.len == 1) && base::IsSpace(r.r);
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  // A word that runs to the end of the name has no space after it to close it.
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// The text without dots and white space.
std::string Squeeze(std::string_view s) {
  // Short names are joined to a suffix by a dot, as in "Gia.IEM", so they carry none of their own:
  // "J.R." becomes "JR".
  std::string out;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::DecodeRune(s.substr(i));
    bool drop = r.r == '.' || (!(r.r == 0xFFFD && r.len == 1) && base::IsSpace(r.r));
    if (!drop) out.append(s.substr(i, r.len));
    i += r.len;
  }
  return out;
}

// A lower weight stands nearer the centre. Singing lead is tested first, so a drummer who sings
// lead weighs 1, not 2.
int CentreWeight(const Player& p) {
  if (p.Sings == "lead") return p.Instruments.empty() ? 0 : 1;
  const Instrument* in = FindInstrument(MainInstrument(p));
  if (in != nullptr && (in->Family == "drums" || in->Family == "bass")) return 2;
  return 3;
}

// The result indexes the three rows in Place, so a Tier in the instrument table must stay within 0
// to 2. An instrument the table doesn't know leaves the player in row 0.
int RowOf(const Player& p) {
  int row = 0;
  if (const Instrument* in = FindInstrument(MainInstrument(p)); in != nullptr) {
    row = in->Tier;
  } else if (p.Sings == "backing" && p.Instruments.empty()) {
    row = 1;
  }
  // A singing bassist or keyboard player comes to the front; a singing
  // drummer stays behind the kit.
  if (p.Sings == "lead" && row == 1) row = 0;
  return row;
}

// The slots of a row of c, nearest the centre first, stage left first on a
// tie.
std::vector<double> Slots(size_t c) {
  std::vector<double> xs;
  xs.reserve(c);
  // Centres the row on 0: two players get -1.25 and 1.25, three get -2.5, 0 and 2.5.
  for (size_t k = 0; k < c; ++k) xs.push_back((static_cast<double>(k) - (static_cast<double>(c) - 1) / 2) * kSpacing);
  // Three slots come out as 0, 2.5, -2.5. The values are multiples of 1.25, which a double holds
  // exactly, so the two sides of a pair do compare equal.
  std::stable_sort(xs.begin(), xs.end(), [](double a, double b) {
    if (std::abs(a) != std::abs(b)) return std::abs(a) < std::abs(b);
    return a > b;
  });
  return xs;
}

struct Slot {
  int Rank = 0;
  size_t Member = 0;  // the player's index
  band::Source Src;
};

// The vocal mic of a singer, before its rank.
band::Source VocalSource(const Player& p, std::string_view short_name) {
  // Without library:: the name would find only this two-argument function, which hides the one
  // outside the unnamed namespace.
  band::Source s = library::VocalSource(short_name);
  if (!p.Mic.empty()) {
    s.Mic = p.Mic;
    s.Phantom = p.Phantom;
  }
  if (!p.VoxVia.empty()) {
    s.Stereo = p.VoxStereo;
    s.Notes = fmt::format("through their {}{}", p.VoxVia, p.VoxStereo ? " (stereo out)" : "");
    if (p.Phantom) s.Notes += "; phantom power for the mic comes through the pedal";
  }
  return s;
}

// A short-lived musician for the caller's Rank function, with just the name, role and singing
// part; position and monitor aren't filled in.
band::Musician RankRecord(const Player& p, std::string role) {
  band::Musician m;
  m.Name = p.Name;
  m.Role = std::move(role);
  m.Sings = p.Sings;
  return m;
}

base::Error CheckCall(std::string_view band_name, const std::vector<Player>& players) {
  if (base::TrimSpaceUnicode(band_name).empty()) return base::NewError("give the band a name");
  if (players.empty()) return base::NewError("add at least one player");
  if (players.size() > static_cast<size_t>(kMaxPlayers)) return base::Errorf("a band of up to {} players", kMaxPlayers);
  return {};
}

base::Error CleanPlayers(std::vector<Player>& players) {
  for (size_t i = 0; i < players.size(); ++i) {
    // The checks run on a copy that is stored back once it passes, so a player who fails is left
    // as given, while those before them are already cleaned.
    Player p = players[i];
    p.Name = std::string(base::TrimSpaceUnicode(p.Name));
    if (p.Name.empty()) return base::Errorf("player {} needs a name", i + 1);
    if (!p.Sings.empty() && p.Sings != "lead" && p.Sings != "backing") {
      return base::Errorf("{}: sings should be lead, backing or empty", p.Name);
    }
    if (!p.Monitor.empty() && p.Monitor != "iem" && p.Monitor != "wedge" && p.Monitor != "none") {
      return base::Errorf("{}: monitor should be iem, wedge or none", p.Name);
    }
    // Someone with neither an instrument nor a singing part is taken for a lead singer, so nobody
    // is left without a part.
    if (p.Instruments.empty() && p.Sings.empty()) p.Sings = "lead";
    players[i] = std::move(p);
  }
  // A second pass, once every name is trimmed. Names are compared in lower case, so "Ann" and "
  // ann" clash.
  std::set<std::string, std::less<>> seen;
  for (const auto& p : players) {
    if (!seen.insert(base::ToLowerUnicode(p.Name)).second) {
      return base::Errorf("two players are called {}: give one a different name", p.Name);
    }
  }
  return {};
}

// Every player's sources in collection order, each with its rank.
base::Result<std::vector<Slot>> Collect(const std::vector<Player>& players, const std::vector<std::string>& shorts,
                                        const BuildOptions& opts) {
  // Kits are counted over the whole band before any source is made, because SourcesFor must be
  // told for the first kit too whether there are others.
  int kits = 0;
  for (const auto& p : players) {
    for (const auto& part : p.Instruments) {
      if (part.ID == "drums" || part.ID == "drums-lr") ++kits;
    }
  }
  const int many_kits = kits > 1 ? 1 : 0;
  std::vector<Slot> slots;
  for (size_t i = 0; i < players.size(); ++i) {
    const Player& p = players[i];
    std::set<std::string, std::less<>> used;
    for (const auto& part : p.Instruments) {
      auto got = SourcesFor(part.ID, shorts[i], part.Setup, many_kits);
      if (!got) return std::unexpected(base::WrapMessage(p.Name + ": " + got.error().Message(), got.error()));
      const Instrument* in = FindInstrument(TableID(part.ID));
      for (auto& s : got->Sources) {
        // A name this player already has gets the first free number from 2 up, so three sources of
        // one name end plain, with 2 and with 3.
        if (used.contains(s.Name)) {
          std::string base_name = s.Name;
          for (int n = 2;; ++n) {
            s.Name = fmt::format("{}{}", base_name, n);
            if (!used.contains(s.Name)) break;
          }
        }
        used.insert(s.Name);
        int rank = in != nullptr ? in->Rank : 0;
        // The caller's ranking replaces the table's. It sees the source under its final name, but
        // before Build gives it a channel and a port.
        if (opts.Rank) rank = opts.Rank(RankRecord(p, std::string(TableID(part.ID))), s);
        slots.push_back(Slot{rank, i, std::move(s)});
      }
    }
    if (!p.Sings.empty()) {
      band::Source vox = VocalSource(p, shorts[i]);
      int rank = p.Sings == "lead" ? kLeadVocalRank : kBackingVocalRank;
      if (opts.Rank) rank = opts.Rank(RankRecord(p, MainInstrument(p)), vox);
      slots.push_back(Slot{rank, i, std::move(vox)});
    }
  }
  return slots;
}

band::Mix MixPlan(const std::vector<band::Source*>& in_order, const std::vector<Player>& players) {
  band::Mix mix;
  std::set<std::string, std::less<>> seen;
  // The sources come in channel order, so a bus is listed where its first channel stands and not
  // again.
  for (const band::Source* s : in_order) {
    for (const auto& bus : s->Buses) {
      if (seen.insert(bus).second) mix.Groups.push_back(bus);
    }
  }
  // The first lead singer in the players' order is the one named in the plan; without one there is
  // neither a vocal plan nor a boost.
  auto lead = std::find_if(players.begin(), players.end(), [](const Player& p) { return p.Sings == "lead"; });
  if (lead != players.end()) {
    mix.Vocals = band::VocalMix{"lead-boost", "VOX.BGV", "BOOST", lead->Name};
    band::Boost boost;
    boost.Bus = "BOOST";
    boost.DB = 3;
    boost.Why =
        "A second, in-phase copy of the lead vocal (or a solo) lifts it about 3 dB over the band without riding faders";
    boost.Guide = "boost-bus";
    mix.Boost = std::move(boost);
  }
  return mix;
}

}  // namespace

std::vector<std::string> ShortNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  std::map<std::string, int, std::less<>> counts;
  for (const auto& name : names) {
    std::string nick;
    std::string picked;
    // A nickname found by the pattern wins over the first word of the name.
    if (re2::RE2::PartialMatch(name, NicknamePattern(), &nick)) {
      picked = Squeeze(nick);
    } else {
      auto words = Words(name);
      picked = words.empty() ? std::string() : Squeeze(words.front());
    }
    ++counts[picked];
    out.push_back(std::move(picked));
  }
  // The counts were finished before this pass, so both sides of a clash get an initial: "Ann Lee"
  // and "Ann Moss" become "AnnL" and "AnnM". A name of one word has no last name to draw on and
  // stays as it is.
  for (size_t i = 0; i < names.size(); ++i) {
    if (counts[out[i]] < 2) continue;
    auto words = Words(names[i]);
    if (words.size() < 2) continue;
    base::Rune first = base::DecodeRune(words.back());
    // Takes the whole first character by its byte length, so an accented initial isn't cut in
    // half.
    out[i].append(words.back().substr(0, first.len));
  }
  return out;
}

base::Result<Input> NextInput(UsedInputs& used, std::string_view first, bool stereo) {
  // The wanted block is tried first, then the others in turn. When it is A, B or C itself it comes
  // up twice, which costs a second look and changes nothing.
  for (std::string_view block : {first, std::string_view("A"), std::string_view("B"), std::string_view("C")}) {
    auto it = used.find(block);
    if (it == used.end()) it = used.emplace(std::string(block), std::set<int>{}).first;
    const std::set<int>& taken = it->second;
    const int size = BlockSize(block);
    for (int n = 1; n <= size; ++n) {
      if (taken.contains(n)) continue;
      if (!stereo) return Input{std::string(block), n};
      // A stereo pair needs two neighbours in one block. With 1 and 3 taken in a block of 8, a
      // pair starts at 4, and 2 stays free for a later mono source.
      if (n + 1 <= size && !taken.contains(n + 1)) return Input{std::string(block), n};
    }
  }
  return std::unexpected(base::NewError("no free inputs left on the console or its stage boxes"));
}

Placement Place(const std::vector<Player>& players) {
  Placement out;
  std::vector<size_t> rows[3];
  for (size_t i = 0; i < players.size(); ++i) rows[RowOf(players[i])].push_back(i);
  size_t fullest = 0;
  for (auto& row : rows) {
    // The sort is stable, so players of equal weight keep the order they were given in. The first
    // of each row then takes the slot nearest the centre.
    std::stable_sort(row.begin(), row.end(),
                     [&](size_t a, size_t b) { return CentreWeight(players[a]) < CentreWeight(players[b]); });
    fullest = std::max(fullest, row.size());
  }
  out.Stage.DepthM = kStageDepth;
  out.Stage.WidthM = std::max(kMinStageWidth, 1.0 + kSpacing * static_cast<double>(fullest));
  out.Positions.resize(players.size());
  out.Wedges.resize(players.size());
  for (int r = 0; r < 3; ++r) {
    std::vector<double> xs = Slots(rows[r].size());
    for (size_t k = 0; k < rows[r].size(); ++k) {
      band::Position& pos = out.Positions[rows[r][k]];
      // Rounding halves away from zero keeps the two sides mirrored: 1.25 becomes 1.3 and -1.25
      // becomes -1.3.
      pos.XM = RoundTenth(xs[k]);
      pos.YM = out.Stage.RowY(r);
    }
  }
  for (size_t i = 0; i < players.size(); ++i) {
    if (players[i].Monitor != "wedge") continue;
    band::Position w;
    w.XM = out.Positions[i].XM;
    // The wedge sits 0.8 m below the player's y, but not under 0.3: a player at 1.0 would give
    // 0.2, which is raised to 0.3.
    w.YM = std::max(0.3, RoundTenth(out.Positions[i].YM - 0.8));
    w.Facing = 180;
    out.Wedges[i] = w;
  }
  return out;
}

Built Build(std::string_view band_name, std::vector<Player>& players, const BuildOptions& opts) {
  if (base::Error err = CheckCall(band_name, players)) return Built{std::nullopt, err};
  if (base::Error err = CleanPlayers(players)) return Built{std::nullopt, err};

  std::vector<std::string> names;
  names.reserve(players.size());
  for (const auto& p : players) names.push_back(p.Name);
  const std::vector<std::string> shorts = ShortNames(names);

  band::File f;
  f.Band = std::string(base::TrimSpaceUnicode(band_name));
  f.Notes = opts.Notes;
  Placement place = Place(players);
  f.Stage = place.Stage;

  auto slots = Collect(players, shorts, opts);
  if (!slots) return Built{std::nullopt, slots.error()};
  // Stable again, so sources of equal rank keep Collect's order: player by player, with
  // instruments before the voice.
  std::stable_sort(slots->begin(), slots->end(), [](const Slot& a, const Slot& b) { return a.Rank < b.Rank; });
  // A stereo source takes one channel though it uses two inputs, so this limit counts sources, not
  // inputs.
  if (slots->size() > static_cast<size_t>(kMaxChannels)) {
    return Built{std::nullopt,
                 base::Errorf("{} needs {} channels; the console has {}", f.Band, slots->size(), kMaxChannels)};
  }

  const std::string block = opts.Inputs.empty() ? std::string("A") : opts.Inputs;
  UsedInputs used;
  std::vector<std::vector<band::Source>> sources(players.size());
  for (size_t k = 0; k < slots->size(); ++k) {
    Slot& slot = (*slots)[k];
    band::Source& s = slot.Src;
    s.Channel = static_cast<int64_t>(k + 1);
    auto in = NextInput(used, block, s.Stereo);
    if (!in) return Built{std::nullopt, in.error()};
    // NextInput only finds an input. It must be marked here before the next turn, both halves for
    // a pair, or the next source would be given the same one.
    std::set<int>& taken = used[in->Block];
    if (s.Stereo) {
      s.Port = fmt::format("{}.{}-{}", in->Block, in->N, in->N + 1);
      taken.insert(in->N);
      taken.insert(in->N + 1);
    } else {
      s.Port = fmt::format("{}.{}", in->Block, in->N);
      taken.insert(in->N);
    }
    // The source is moved out, so from here on only the number of slots may be used, not what they
    // hold.
    sources[slot.Member].push_back(std::move(s));
  }

  for (size_t i = 0; i < players.size(); ++i) {
    const Player& p = players[i];
    band::Musician m;
    m.Name = p.Name;
    m.Role = p.Instruments.empty() ? std::string("vocals") : MainInstrument(p);
    m.Sings = p.Sings;
    if (!p.Sings.empty()) m.Voice = p.Voice;
    m.Position = place.Positions[i];
    if (const Instrument* in = FindInstrument(m.Role); in != nullptr && in->Family == "drums") {
      m.Riser = "2.4 x 2.4 m, 40 cm";
    }
    // In-ears are the default for an empty choice. CleanPlayers let through only iem, wedge, none
    // or empty, so the last branch means none.
    if (p.Monitor.empty() || p.Monitor == "iem") {
      m.Monitor = band::Monitor{"iem", shorts[i] + ".IEM", "", "", ""};
    } else if (p.Monitor == "wedge") {
      m.Monitor = band::Monitor{"wedge", shorts[i] + ".WEDGE", "", "", ""};
      band::Equipment wedge;
      wedge.Name = p.Name + "'s wedge";
      wedge.Kind = "wedge";
      // Place sets a wedge for just the players whose monitor is "wedge", the same test as here,
      // so the fallback position isn't expected to be used.
      wedge.Position = place.Wedges[i].value_or(band::Position{});
      f.Equipment.push_back(std::move(wedge));
    } else {
      m.NoMonitor = true;
    }
    m.Sources = std::move(sources[i]);
    m.Notes = fmt::format("{}", fmt::join(p.Notes, "; "));
    f.Musicians.push_back(std::move(m));
  }

  // Groups in channel order: walk the musicians' sources by channel.
  std::vector<band::Source*> in_order(slots->size(), nullptr);
  // Channels run from 1 to the number of slots without a gap, so each place is filled. The
  // pointers lead into f.Musicians, so they are taken once that list is complete and used before f
  // is moved out.
  for (auto& m : f.Musicians) {
    for (auto& s : m.Sources) in_order[static_cast<size_t>(s.Channel - 1)] = &s;
  }
  f.Mix = MixPlan(in_order, players);

  base::Error err = f.Validate();
  // The file is returned even when Validate finds an error, so a caller has to look at Err and not
  // just at whether File is set.
  return Built{std::move(f), err};
}

}  // namespace tovanel::library
