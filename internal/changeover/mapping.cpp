// A visiting act fitted around the house.

#include "internal/changeover/mapping.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/changeover/house.h"

namespace tovanel::changeover {

void to_json(base::Json& j, const Row& v) {
  j = base::Json::object();
  j["who"] = v.Who;
  j["source"] = v.Source;
  j["port"] = v.Port;
  j["channel"] = v.Channel;
  if (v.Moved) j["moved"] = true;
}

// A from or to field is left out when it is empty or zero, so a move shows just what changed; who,
// source, why and words are there even when empty.
void to_json(base::Json& j, const Move& v) {
  j = base::Json::object();
  j["who"] = v.Who;
  j["source"] = v.Source;
  auto text = [&](const char* key, const std::string& s) {
    if (!s.empty()) j[key] = s;
  };
  auto num = [&](const char* key, int n) {
    if (n != 0) j[key] = n;
  };
  text("from_port", v.FromPort);
  text("to_port", v.ToPort);
  num("from_ch", v.FromCh);
  num("to_ch", v.ToCh);
  text("from_mix", v.FromMix);
  text("to_mix", v.ToMix);
  text("from_out", v.FromOut);
  text("to_out", v.ToOut);
  j["why"] = v.Why;
  j["words"] = v.Words;
}

// The arrays are made first, so a mapping without moves or misfits still has [] for them and not
// null. The File pointer isn't written.
void to_json(base::Json& j, const Mapping& v) {
  j = base::Json::object();
  base::Json rows = base::Json::array(), moves = base::Json::array(), misfits = base::Json::array();
  for (const Row& r : v.Rows) to_json(rows.emplace_back(), r);
  for (const Move& m : v.Moves) to_json(moves.emplace_back(), m);
  for (const std::string& m : v.Misfits) misfits.push_back(m);
  j["rows"] = std::move(rows);
  j["moves"] = std::move(moves);
  j["misfits"] = std::move(misfits);
}

// Where freeIn may put an input that has to move: each group with its highest socket number. The
// digital groups are only in ConsoleInputs, since TakenBy asks about them but nothing is moved
// there.
const std::map<std::string, int>& InputSockets() {
  static const std::map<std::string, int> t = {{"LCL", 24}, {"AUX", 8}, {"A", 48}, {"B", 48}, {"C", 48}};
  return t;
}

const std::map<std::string, int>& OutputSockets() {
  static const std::map<std::string, int> t = {{"LCL", 8}, {"AUX", 8}, {"A", 48}, {"B", 48}, {"C", 48}};
  return t;
}

const std::map<std::string, int>& ConsoleInputs() {
  static const std::map<std::string, int> t = {{"LCL", 24}, {"AUX", 8}, {"A", 48},   {"B", 48},  {"C", 48},
                                                {"SC", 32},  {"USB", 48}, {"CRD", 64}, {"MOD", 64}, {"PLAY", 4},
                                                {"AES", 2},  {"USR", 56}};
  return t;
}

const std::map<std::string, int>& ConsoleOutputs() {
  static const std::map<std::string, int> t = {{"LCL", 8},  {"AUX", 8},  {"A", 48},   {"B", 48},
                                                {"C", 48},  {"SC", 32},  {"USB", 48}, {"CRD", 64},
                                                {"MOD", 64}, {"REC", 4}, {"AES", 2}};
  return t;
}

namespace {

std::string socketName(std::string_view group, int n) { return fmt::format("{}.{}", group, n); }

}  // namespace

// A range needs each of its sockets: with A.4 used, A.3-4 isn't free. A port that portNum can't
// read counts as free, so Map leaves it as the file has it.
bool portFree(std::string_view socket, const std::set<std::string>& used) {
  const PortNumbers p = portNum(socket);
  if (!p.Ok) return true;
  for (int n = p.First; n <= p.Last; ++n) {
    if (used.contains(socketName(p.Group, n))) return false;
  }
  return true;
}

void reservePort(std::string_view socket, std::set<std::string>& used) {
  const PortNumbers p = portNum(socket);
  if (!p.Ok) return;
  for (int n = p.First; n <= p.Last; ++n) used.insert(socketName(p.Group, n));
}

// Looks for width adjoining sockets in the wanted group first, then in the others in fixed order,
// and reserves what it finds, so two calls can't return the same socket. With A.1 used, a pair
// wanted in A gets A.3-4.
std::pair<std::string, bool> freeIn(std::string_view group, int width, std::set<std::string>& used,
                                    const std::map<std::string, int>& table) {
  if (width < 1) return {"", false};
  std::vector<std::string_view> order = {group};
  for (std::string_view g : {"LCL", "A", "B", "C", "AUX"}) {
    if (g != group) order.push_back(g);
  }
  for (std::string_view g : order) {
    auto last = table.find(std::string(g));
    if (last == table.end()) continue;
    // Anything wider than one starts on an odd number: pairs are 1-2, 3-4 and so on, and never
    // 2-3. With 8 sockets the last pair starts at 7, since 7 + 2 - 1 is 8.
    for (int start = 1; start + width - 1 <= last->second; start += width == 1 ? 1 : 2) {
      const std::string name = width == 1 ? socketName(g, start) : fmt::format("{}.{}-{}", g, start, start + width - 1);
      if (!portFree(name, used)) continue;
      reservePort(name, used);
      return {name, true};
    }
  }
  return {"", false};
}

// Returns the lowest unused mix of the same kind, or an empty string when none is left or the path
// is neither a matrix nor a bus. With buses 1 and 3 used, /bus/3 gives /bus/2. Unlike freeIn it
// reserves nothing; the caller adds the result to the set.
std::string freeMix(std::string_view path, const std::set<std::string>& used) {
  int count = 0;
  if (path.starts_with("/mtx/")) count = 8;
  if (path.starts_with("/bus/")) count = 16;
  for (int n = 1; n <= count; ++n) {
    std::string try_path = fmt::format("{}{}", path.substr(0, 5), n);
    if (!used.contains(try_path)) return try_path;
  }
  return "";
}

std::string mixWords(std::string_view path, bool withNumber) {
  std::string word = path.starts_with("/mtx/") ? "matrix" : path.starts_with("/bus/") ? "bus" : "mix";
  if (!withNumber) return word;
  std::string_view rest = path.size() > 5 ? path.substr(5) : std::string_view();
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return word + " " + std::string(rest);
}

std::string rangeWords(std::string_view socket, std::string_view dir) {
  std::string w = PortWords(socket, dir);
  if (size_t dash = w.find('-'); dash != std::string::npos) w.replace(dash, 1, "\u2013");
  return w;
}

// Tells a move in one line from the parts that have a new value. Source Kick going from channel 3
// to 9 with the reason Choir gives "Kick: channel 3 → 9 (Choir)". Call it once the reason is
// final.
std::string Move::words() const {
  std::vector<std::string> parts;
  if (ToCh != 0) parts.push_back(fmt::format("channel {} \u2192 {}", FromCh, ToCh));
  if (!ToPort.empty()) parts.push_back(rangeWords(FromPort, "in") + " \u2192 " + rangeWords(ToPort, "in"));
  if (!ToMix.empty()) parts.push_back(mixWords(FromMix, true) + " \u2192 " + mixWords(ToMix, true));
  if (!ToOut.empty()) parts.push_back(rangeWords(FromOut, "out") + " \u2192 " + rangeWords(ToOut, "out"));
  // The name monitor is what Mapping::monitors sets as the source, and such a line needs the
  // player's name to tell it from the others.
  std::string line = Source == "monitor" ? Who + "'s monitor" : Source;
  line += ": ";
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
  if (!Why.empty()) line += " (" + Why + ")";
  return line;
}

// Asks the lock lookup about one path for each channel, socket and mix, and keeps the reason for
// those that are locked. Map later uses the keys as taken places and the reasons as the why of a
// move.
Protected TakenBy(const LockLookup& locked) {
  Protected p;
  auto ask = [&](const std::string& path, auto&& put) {
    auto [why, yes] = locked(path);
    if (yes) put(why);
  };
  for (int n = 1; n <= 40; ++n) {
    ask(fmt::format("/ch/{}/name", n), [&](const std::string& why) { p.Channels[n] = why; });
  }
  // Every socket the house may lock, digital ones too: a socket an act
  // can't move to may still be the house's, and an act kept on it would
  // take the house's signal.
  for (const auto& [group, last] : ConsoleInputs()) {
    for (int n = 1; n <= last; ++n) {
      ask(fmt::format("/io/in/{}/{}/name", group, n),
          [&](const std::string& why) { p.Inputs[socketName(group, n)] = why; });
    }
  }
  for (const auto& [group, last] : ConsoleOutputs()) {
    for (int n = 1; n <= last; ++n) {
      ask(fmt::format("/io/out/{}/{}/grp", group, n),
          [&](const std::string& why) { p.Outputs[socketName(group, n)] = why; });
    }
  }
  for (int n = 1; n <= 8; ++n) {
    ask(fmt::format("/mtx/{}/name", n), [&](const std::string& why) { p.Mixes[fmt::format("/mtx/{}", n)] = why; });
  }
  for (int n = 1; n <= 16; ++n) {
    ask(fmt::format("/bus/{}/name", n), [&](const std::string& why) { p.Mixes[fmt::format("/bus/{}", n)] = why; });
  }
  return p;
}

namespace {

// A source with its owner, as the band file holds it.
struct OwnedSource {
  std::string owner;
  // Points into the band file, so a change here is a change there. The file's lists must not grow
  // while these are in use, or the pointers dangle.
  band::Source* source;
};

template <class Map>
std::set<typename Map::key_type> keysOf(const Map& m) {
  std::set<typename Map::key_type> out;
  for (const auto& [k, v] : m) out.insert(k);
  return out;
}

template <class Map, class Key>
std::string wordsOr(const Map& m, const Key& k, std::string_view otherwise) {
  auto it = m.find(k);
  return it != m.end() ? it->second : std::string(otherwise);
}

}  // namespace

// Changes the file in place and keeps a pointer to it, so the file must outlive the mapping. The
// first pass lets sources keep the places that are free; the second moves the rest. Were it one
// pass, a move could take a place that a later source already has: with channel 1 the house's and
// sources on 1 and 2, the second keeps 2 and the first goes to 3, instead of both moving.
Mapping Map(band::File& file, const Protected& taken) {
  Mapping m{.File = &file};
  std::vector<OwnedSource> sources;
  // This order settles conflicts: when two sources want the same place, the one listed earlier
  // keeps it.
  for (band::Musician& mu : file.Musicians) {
    for (band::Source& s : mu.Sources) sources.push_back({mu.Name, &s});
  }
  if (file.Playback) {
    const std::string owner = file.Playback->Operator.empty() ? "Playback" : file.Playback->Operator;
    for (band::Source& s : file.Playback->Sources) sources.push_back({owner, &s});
  }
  // The venue's own mics, as references into the file.
  if (file.Venue) {
    band::Venue& v = *file.Venue;
    if (v.RoomMic) sources.push_back({"Venue", &v.RoomMic->Source});
    if (v.Talkback && v.Talkback->Source) sources.push_back({"Venue", &*v.Talkback->Source});
    if (v.MDMic) sources.push_back({"Venue", &v.MDMic->Source});
  }

  std::set<int> used_ch = keysOf(taken.Channels);
  std::set<std::string> used_in = keysOf(taken.Inputs);
  std::vector<bool> kept_port(sources.size()), kept_ch(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    band::Source& s = *sources[i].source;
    if (!s.Port.empty() && portFree(s.Port, used_in)) {
      reservePort(s.Port, used_in);
      kept_port[i] = true;
    }
    // A channel outside 1 to 40, or 0 for none, isn't kept, so the second pass looks for a free
    // one. The range is tested before the cast, so the value fits an int.
    if (s.Channel >= 1 && s.Channel <= 40 && !used_ch.contains(static_cast<int>(s.Channel))) {
      used_ch.insert(static_cast<int>(s.Channel));
      kept_ch[i] = true;
    }
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    band::Source& s = *sources[i].source;
    const std::string& owner = sources[i].owner;
    Move mv{.Who = owner, .Source = s.Name};
    bool moved = false;
    if (!s.Port.empty() && !kept_port[i]) {
      const PortNumbers p = portNum(s.Port);
      auto [to, found] = freeIn(p.Group, p.Last - p.First + 1, used_in, InputSockets());
      if (found) {
        mv.FromPort = s.Port;
        mv.ToPort = to;
        mv.Why = wordsOr(taken.Inputs, socketName(p.Group, p.First), "taken by another of their sources");
        s.Port = to;
        moved = true;
      } else {
        m.Misfits.push_back(fmt::format("{}'s {}: no free input for it ({} is the house's)", owner, s.Name,
                                        PortWords(s.Port, "in")));
      }
    }
    if (!kept_ch[i]) {
      int free_ch = 0;
      for (int n = 1; n <= 40 && !free_ch; ++n) {
        if (!used_ch.contains(n)) free_ch = n;
      }
      if (free_ch) {
        used_ch.insert(free_ch);
        // A source that had no channel gets one without a Move, because there is no old place to
        // report; its row still shows the number.
        if (s.Channel > 0) {
          mv.FromCh = static_cast<int>(std::min<int64_t>(s.Channel, 1000000));
          mv.ToCh = free_ch;
          if (mv.Why.empty()) {
            mv.Why = wordsOr(taken.Channels, static_cast<int>(std::min<int64_t>(s.Channel, 1000000)),
                             "taken by another of their sources");
          }
          moved = true;
        }
        s.Channel = free_ch;
      } else {
        m.Misfits.push_back(fmt::format("{}'s {}: no free channel left", owner, s.Name));
      }
    }
    if (moved) m.Moves.push_back(std::move(mv));
    // Built after the changes, so a row holds the final places. A misfit has a row too, with the
    // place it couldn't leave.
    m.Rows.push_back(Row{.Who = owner,
                         .Source = s.Name,
                         .Port = s.Port,
                         .Channel = static_cast<int>(std::clamp<int64_t>(s.Channel, -1000000, 1000000)),
                         .Moved = moved});
  }
  m.monitors(file, taken.Outputs, taken.Mixes);
  for (Move& mv : m.Moves) mv.Words = mv.words();
  // Stable, so sources that share a channel, as misfits can, stay in file order.
  std::stable_sort(m.Rows.begin(), m.Rows.end(), [](const Row& a, const Row& b) { return a.Channel < b.Channel; });
  return m;
}

// Works as Map does, in two passes, so that a moved monitor can't take a mix or output that a
// later musician could keep. A monitor's mix and output are settled apart but reported in one
// Move.
void Mapping::monitors(band::File& file, const std::map<std::string, std::string>& outputs,
                       const std::map<std::string, std::string>& mixes) {
  std::set<std::string> used_mix = keysOf(mixes);
  std::set<std::string> used_out = keysOf(outputs);
  std::vector<bool> kept_mix(file.Musicians.size()), kept_out(file.Musicians.size());
  for (size_t i = 0; i < file.Musicians.size(); ++i) {
    if (!file.Musicians[i].Monitor) continue;
    band::Monitor& mon = *file.Musicians[i].Monitor;
    if (!mon.Path.empty() && !used_mix.contains(mon.Path)) {
      used_mix.insert(mon.Path);
      kept_mix[i] = true;
    }
    if (!mon.Output.empty() && portFree(mon.Output, used_out)) {
      reservePort(mon.Output, used_out);
      kept_out[i] = true;
    }
  }
  for (size_t i = 0; i < file.Musicians.size(); ++i) {
    if (!file.Musicians[i].Monitor) continue;
    const std::string& name = file.Musicians[i].Name;
    band::Monitor& mon = *file.Musicians[i].Monitor;
    Move mv{.Who = name, .Source = "monitor"};
    if (!mon.Path.empty() && !kept_mix[i]) {
      const std::string to = freeMix(mon.Path, used_mix);
      if (!to.empty()) {
        used_mix.insert(to);
        mv.FromMix = mon.Path;
        mv.ToMix = to;
        mv.Why = wordsOr(mixes, mon.Path, "");
        mon.Path = to;
      } else if (mon.Path.starts_with("/mtx/") || mon.Path.starts_with("/bus/")) {
        Misfits.push_back(fmt::format("{}'s monitor mix: no free {} left ({} is the house's)", name,
                                      mixWords(mon.Path, false), mixWords(mon.Path, true)));
      }
    }
    if (!mon.Output.empty() && !kept_out[i]) {
      if (const PortNumbers p = portNum(mon.Output); p.Ok) {
        std::string house;
        // Takes the first reason found along the range: for A.7-8 with just A.8 locked, that is
        // the one for A.8.
        for (int n = p.First; n <= p.Last && house.empty(); ++n) house = wordsOr(outputs, socketName(p.Group, n), "");
        auto [to, found] = freeIn(p.Group, p.Last - p.First + 1, used_out, OutputSockets());
        if (found) {
          mv.FromOut = mon.Output;
          mv.ToOut = to;
          if (mv.Why.empty()) mv.Why = house;
          mon.Output = to;
        } else {
          Misfits.push_back(fmt::format("{}'s monitor: no free output for it ({} is the house's)", name,
                                        PortWords(mon.Output, "out")));
        }
      }
    }
    if (!mv.ToMix.empty() || !mv.ToOut.empty()) {
      if (mv.Why.empty()) mv.Why = "taken by another of their monitors";
      Moves.push_back(std::move(mv));
    }
  }
}

// Keeps a to z and 0 to 9 of the lower-cased name and turns each run of other characters into one
// dash, with none at either end: "Ana & Bo" gives ana-bo. Different names can give the same slug.
std::string Slug(std::string_view name) {
  const std::string lower = base::ToLowerUnicode(name);
  std::string out;
  for (size_t at = 0; at < lower.size();) {
    const base::Rune r = base::DecodeRune(std::string_view(lower).substr(at));
    at += r.len;
    if ((r.r >= 'a' && r.r <= 'z') || (r.r >= '0' && r.r <= '9')) {
      out += static_cast<char>(r.r);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return "act";
  if (out.size() > 40) {
    // The cut can leave a dash at the end. One pop is enough, because two dashes never stand side
    // by side.
    out.resize(40);
    if (out.back() == '-') out.pop_back();
  }
  return out;
}

}  // namespace tovanel::changeover
