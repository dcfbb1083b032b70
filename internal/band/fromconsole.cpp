// A band file drafted from the console's read model.

#include "internal/band/fromconsole.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>

#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/band/tables.h"
#include "internal/band/text_internal.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/base/words.h"

namespace tovanel::band {

void to_json(base::Json& j, const Member& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Member& v) { base::FromJSON(j, v); }

namespace {

struct Category {
  std::string_view Name;
  std::vector<std::string_view> Words;
};

// A text belongs to the first category one of whose words matches one of
// its words. A pad is a synth's sound as often as an e-drum's, so it is
// looked at after every instrument: "Synth Pad" is keys, a "Pad" that says
// no more the drums'. This is the source classifier's rule for pads, kept
// here because band sits below it and can't ask it.
const std::array<Category, 9>& CategoryWords() {
  static const std::array<Category, 9> table = {{
      {"playback", {"trk", "track", "click", "cue", "iem", "2tr", "logic", "shak"}},
      {"vocals", {"vox", "voc", "vocal", "sing"}},
      {"talkback", {"talkback", "tb"}},
      {"drums", {"kick", "snare", "tom", "crash", "kit", "hat", "ride", "ohd", "overhead", "drum", "perc"}},
      {"bass", {"bass"}},
      {"guitar", {"gtr", "guitar"}},
      {"fiddle", {"fiddle", "violin"}},
      {"keys", {"key", "keys", "keyboard", "piano", "synth", "organ"}},
      {"drums", {"pad"}},
  }};
  return table;
}

// What an instrument category's sources are when no roster member says.
std::string DefaultKind(std::string_view category) {
  if (category == "drums") return "drum";
  if (category == "bass" || category == "guitar" || category == "fiddle") return "di";
  if (category == "keys") return "keyboard";
  return "";
}

std::vector<std::string> Words(std::string_view text) {
  std::string t(text);
  for (char& c : t) {
    if (c == '.' || c == '_' || c == '-' || c == '/') c = ' ';
  }
  return base::SplitSpaceUnicode(base::ToLowerUnicode(t));
}

// A word of four or more characters also matches the words it starts
// ("perc" takes "percussion"); a shorter one only itself ("pad" is not
// "pads").
size_t CategoryIndex(std::string_view text) {
  const std::vector<std::string> words = Words(text);
  const auto& table = CategoryWords();
  for (size_t i = 0; i < table.size(); ++i) {
    for (const std::string& w : words) {
      for (std::string_view cw : table[i].Words) {
        if (w == cw || (cw.size() >= 4 && w.starts_with(cw))) return i;
      }
    }
  }
  return table.size();
}

std::string CategoryOf(std::string_view text) {
  const size_t i = CategoryIndex(text);
  return i < CategoryWords().size() ? std::string(CategoryWords()[i].Name) : "other";
}

bool SameFold(std::string_view a, std::string_view b) { return base::ToLowerUnicode(a) == base::ToLowerUnicode(b); }

// A pad that says no more is the keyboard player's in a band with one and
// no drummer, as the classifier has a keyboard's Pad keys.
bool KeysPad(std::string_view text, const std::vector<Member>& roster) {
  if (CategoryIndex(text) != CategoryWords().size() - 1) return false;
  bool keys = false;
  for (const Member& m : roster) {
    if (SameFold(m.Role, "drums")) return false;
    keys = keys || SameFold(m.Role, "keys");
  }
  return keys;
}

// Whether text a starts like the name b: their first four bytes (fewer for
// a three-letter name) agree in any case; names of one or two letters never
// match.
bool NameMatch(std::string_view a, std::string_view b) {
  const std::string la = base::ToLowerUnicode(a);
  const std::string lb = base::ToLowerUnicode(b);
  const size_t n = std::min<size_t>(4, lb.size());
  if (n < 3 || la.size() < n) return false;
  return la.compare(0, n, lb, 0, n) == 0;
}

// The text between the first start and the next end after it (the rest when
// there is no end); "" without start.
std::string Between(std::string_view s, std::string_view start, std::string_view end) {
  const size_t at = s.find(start);
  if (at == std::string_view::npos) return "";
  std::string_view rest = s.substr(at + start.size());
  const size_t e = rest.find(end);
  if (e != std::string_view::npos) rest = rest.substr(0, e);
  return std::string(rest);
}

// A decimal integer of plain digits.
std::optional<int64_t> Digits(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  auto n = base::ParseInt(s);
  if (!n) return std::nullopt;
  return *n;
}

// Whether a bus is one of the band's groups or stems: a bus that reaches no
// main but someone's in-ears, a wedge or a socket of its own is a mix to
// hear, and a source sent into it is in no group.
bool GroupOrStem(const assistant::Model& m, const assistant::Strip& bus) {
  return !bus.Mains.empty() || (!assistant::MonitorBus(m, bus) && OutputsFrom(m, "BUS", bus.Num).empty());
}

// The plan's group and stem buses from what feeds them (a monitor mix on a
// bus is neither), and the vocal convention from the lint's lead-boost
// finding; none when there is neither.
std::optional<Mix> MixFrom(const assistant::Model& m) {
  Mix mix;
  for (const std::string& path : m.Order) {
    const assistant::Strip* bus = m.StripAt(path);
    if (!bus || bus->Kind != "bus" || bus->Muted) continue;
    if (m.Feeders(bus->Path).empty()) continue;
    if (!GroupOrStem(m, *bus)) continue;
    (bus->Mains.empty() ? mix.Groups : mix.Stems).push_back(bus->Label);
  }
  static constexpr std::string_view kLeadBoost = "lead boost: every singer goes to ";
  for (const assistant::Finding& f : m.Lint()) {
    if (f.Rule != "lead-boost" || !f.Message.starts_with(kLeadBoost) ||
        f.Message.find(", and the designated lead (now ") == std::string::npos) {
      continue;
    }
    VocalMix v{.Convention = "lead-boost"};
    v.All = Between(f.Message, "goes to ", ",");
    v.Lead = Between(f.Message, "(now ", ")");
    const size_t into = f.Message.rfind("into ");
    if (into != std::string::npos) v.Boost = std::string(base::TrimSpaceUnicode(f.Message.substr(into + 5)));
    mix.Vocals = std::move(v);
  }
  if (mix.Groups.empty() && mix.Stems.empty() && !mix.Vocals) return std::nullopt;
  return mix;
}

// One draft's musicians, each reachable under a role in lower case or
// "name:" and a name in lower case.
class Draft {
 public:
  explicit Draft(const std::vector<Member>& roster) : roster_(roster) {}

  Musician& Lookup(std::string_view role, std::string_view name) {
    const std::string key = name.empty() ? std::string(role) : "name:" + base::ToLowerUnicode(name);
    if (auto it = by_key_.find(key); it != by_key_.end()) return *it->second;
    auto mu = std::make_shared<Musician>();
    mu->Name = std::string(name);
    mu->Role = std::string(role);
    for (const Member& member : roster_) {
      const bool match = name.empty() ? SameFold(member.Role, role) : SameFold(member.Name, name);
      if (!match) continue;
      mu->Name = member.Name;
      mu->Role = member.Role;
      mu->Sings = member.Sings;
      mu->Voice = member.Voice;
      by_key_["name:" + base::ToLowerUnicode(member.Name)] = mu;
      by_key_[base::ToLowerUnicode(member.Role)] = mu;
    }
    if (mu->Name.empty()) mu->Name = Capitalised(mu->Role) + " (name?)";
    by_key_[key] = mu;
    made_.push_back(mu);
    return *mu;
  }

  // The musicians in the order they were made.
  const std::vector<std::shared_ptr<Musician>>& Made() const { return made_; }

 private:
  const std::vector<Member>& roster_;
  std::map<std::string, std::shared_ptr<Musician>> by_key_;
  std::vector<std::shared_ptr<Musician>> made_;
};

Position DefaultPosition(std::string_view role) {
  const std::string r = base::ToLowerUnicode(role);
  auto it = RolePositions().find(r);
  if (it == RolePositions().end()) it = RolePositions().find("vocals");
  Position p = it == RolePositions().end() ? Position{} : it->second;
  p.Assumed = true;
  return p;
}

std::vector<Power> DefaultPower(std::string_view role) {
  auto it = RolePower().find(base::ToLowerUnicode(role));
  return it == RolePower().end() ? std::vector<Power>{} : it->second;
}

}  // namespace

Source SourceFromStrip(const assistant::Model& m, const assistant::Strip& s) {
  Source src;
  src.Name = s.Label;
  src.Port = s.Source;
  src.Channel = s.Num;
  src.Phantom = s.Phantom;
  src.PreampDB = s.GainDB;
  if (s.Kind == "aux") {
    src.Channel = 0;
    src.Notes = fmt::format("aux {}", s.Num);
  }
  const size_t dot = s.Source.find('.');
  const std::string group = s.Source.substr(0, dot);
  const std::string number = dot == std::string::npos ? "" : s.Source.substr(dot + 1);
  const std::string mode = m.Values->Str(fmt::format("/io/in/{}/{}/mode", group, number));
  // Sockets count from 1; a socket 0 has no pair.
  if (auto n = Digits(number); mode == "ST" && n && *n >= 1 && *n < INT64_MAX) {
    const int64_t first = *n % 2 == 1 ? *n : *n - 1;
    src.Port = fmt::format("{}.{}-{}", group, first, first + 1);
    src.Stereo = true;
  }
  for (const assistant::Route& r : s.Sends) {
    if (!r.To.starts_with("/bus/")) continue;
    const assistant::Strip* bus = m.StripAt(r.To);
    if (!bus || GroupOrStem(m, *bus)) src.Buses.push_back(r.ToLabel);
  }
  return src;
}

std::string OutputsFrom(const assistant::Model& m, std::string_view g, int n) {
  const std::string ch1 = base::FormatInt(2 * int64_t{n} - 1);
  const std::string ch2 = base::FormatInt(2 * int64_t{n});
  std::map<std::string, std::set<int64_t>> sockets;
  for (const auto& [path, value] : *m.Values) {
    const auto* text = std::get_if<std::string>(&value);
    if (!text || *text != g || !path.starts_with("/io/out/") || !path.ends_with("/grp")) continue;
    const std::string base_path = path.substr(0, path.size() - 4);
    const std::string in = m.Values->Str(base_path + "/in");
    if (in != ch1 && in != ch2) continue;
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    for (size_t at; (at = rest.find('/')) != std::string_view::npos; rest.remove_prefix(at + 1)) {
      parts.push_back(rest.substr(0, at));
    }
    parts.push_back(rest);
    if (parts.size() < 5) continue;
    auto num = Digits(parts[4]);
    if (!num) continue;
    sockets[std::string(parts[3])].insert(*num);
  }
  std::vector<std::string> entries;
  for (const auto& [group, nums] : sockets) {
    const std::vector<int64_t> v(nums.begin(), nums.end());
    if (v.size() == 2 && v[1] == v[0] + 1) {
      entries.push_back(fmt::format("{}.{}-{}", group, v[0], v[1]));
      continue;
    }
    for (int64_t x : v) entries.push_back(fmt::format("{}.{}", group, x));
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += entries[i];
  }
  return out;
}

namespace {

// Marks the sockets a source comes in on as taken: both of a stereo pair
// ("A.5-6" takes A.5 and A.6, so the channel on A.6 is not drafted again as
// a mono source). False when one of them is taken already.
bool TakeSockets(std::set<std::string>& taken, const Source& src) {
  std::vector<std::string> sockets{src.Port};
  const size_t dot = src.Port.find('.'), dash = src.Port.find('-', dot == std::string::npos ? 0 : dot);
  if (src.Stereo && dot != std::string::npos && dash != std::string::npos) {
    const std::string group = src.Port.substr(0, dot + 1);
    sockets.push_back(group + src.Port.substr(dot + 1, dash - dot - 1));
    sockets.push_back(group + src.Port.substr(dash + 1));
  }
  for (const std::string& socket : sockets) {
    if (taken.contains(socket)) return false;
  }
  taken.insert(sockets.begin(), sockets.end());
  return true;
}

}  // namespace

File FromConsole(const assistant::Model& m, const std::vector<Member>& roster_in) {
  std::vector<Member> roster;
  for (const Member& member : roster_in) {
    if (!member.Name.empty() || !member.Role.empty()) roster.push_back(member);
  }

  File f;
  f.Band = "Band";
  f.Updated = base::Now().Local().Format("2006-01-02");
  f.Stage = {.WidthM = 16, .DepthM = 9};

  Draft draft(roster);
  for (const Member& member : roster) draft.Lookup(base::ToLowerUnicode(member.Role), "");

  std::set<std::string> taken;
  std::vector<Source> playback;
  for (const std::string& path : m.Order) {
    const assistant::Strip* s = m.StripAt(path);
    if (!s || (s->Kind != "ch" && s->Kind != "aux")) continue;
    if (s->Source.empty() || s->Source.starts_with("OFF")) continue;
    if (s->Mains.empty() && s->Sends.empty()) continue;
    Source src = SourceFromStrip(m, *s);
    if (!TakeSockets(taken, src)) continue;
    const std::string& text = s->SourceName.empty() ? s->Label : s->SourceName;
    const std::string cat = KeysPad(text, roster) ? "keys" : CategoryOf(text);
    if (cat == "playback") {
      src.Kind = "playback";
      playback.push_back(std::move(src));
    } else if (cat == "vocals") {
      src.Kind = "vocal-mic";
      src.Stand = "boom";
      src.Connector = "xlr";
      std::string singer;
      for (const Member& member : roster) {
        if (NameMatch(text, member.Name)) singer = member.Name;
      }
      draft.Lookup("vocals", singer).Sources.push_back(std::move(src));
    } else if (cat == "talkback" || cat == "other") {
      f.Notes.push_back(fmt::format("channel {} {} ({}) isn't assigned to a musician", s->Num, text, src.Port));
    } else {
      Musician& mu = draft.Lookup(cat, "");
      for (const Member& member : roster) {
        if (!SameFold(member.Role, cat)) continue;
        if (!member.SourceKind.empty()) src.Kind = member.SourceKind;
        if (!member.Connector.empty()) src.Connector = member.Connector;
        if (!member.Instrument.empty() && src.Notes.empty()) src.Notes = member.Instrument;
      }
      if (src.Kind.empty()) src.Kind = DefaultKind(cat);
      mu.Sources.push_back(std::move(src));
    }
  }

  for (const std::string& path : m.Order) {
    const assistant::Strip* s = m.StripAt(path);
    if (!s || s->Kind != "mtx" || s->Name.empty()) continue;
    const std::string type = base::ToUpperUnicode(s->Name).find("IEM") != std::string::npos ? "iem" : "wedge";
    for (const auto& mu : draft.Made()) {
      if (mu->Monitor && mu->Monitor->Type == "iem") continue;
      const bool takes = NameMatch(s->Name, mu->Name) || (!mu->Monitor && CategoryOf(s->Name) == mu->Role);
      if (!takes) continue;
      mu->Monitor = band::Monitor{.Type = type, .Mix = s->Name, .Path = s->Path, .Output = OutputsFrom(m, "MTX", s->Num)};
      break;
    }
  }

  std::set<std::string> names;
  for (const auto& mu : draft.Made()) {
    if (names.contains(mu->Name) || (mu->Sources.empty() && !mu->Monitor)) continue;
    names.insert(mu->Name);
    Musician out = *mu;
    out.Position = DefaultPosition(out.Role);
    out.Power = DefaultPower(out.Role);
    std::stable_sort(out.Sources.begin(), out.Sources.end(),
                     [](const Source& a, const Source& b) { return a.Channel < b.Channel; });
    f.Musicians.push_back(std::move(out));
  }

  if (!playback.empty()) {
    f.Playback = band::Playback{.Position = DefaultPosition("playback"), .Power = DefaultPower("playback"),
                                .Sources = std::move(playback)};
  }

  f.Mix = MixFrom(m);
  if (f.Mix && f.Mix->Vocals) {
    for (const Musician& mu : f.Musicians) {
      if (NameMatch(f.Mix->Vocals->Lead, mu.Name)) f.Mix->Vocals->Lead = mu.Name;
    }
  }
  f.Notes.push_back(
      "Positions, power, the stage size and equipment are placeholders (assumed: true): confirm them with the band.");
  return f;
}

}  // namespace tovanel::band
