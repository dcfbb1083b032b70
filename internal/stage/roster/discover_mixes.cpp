// The mixes and people of a first connect: every main, bus and matrix in
// use with its purpose and owner, and the people the names reveal, each
// with the monitor mix that is theirs.

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/patch/outputs.h"
#include "internal/stage/patterns.h"
#include "internal/stage/people.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/discover.h"

namespace tovanel::stage::roster {

namespace {

constexpr std::string_view kSetByHand = "set by hand";
constexpr std::string_view kStereoPair = ", out a stereo pair";

std::string DiscLabel(const assistant::Strip& s) {
  if (s.Kind == "main" && s.Num == 1) return "Main mix";
  return SlotLabel(s);
}

}  // namespace

std::pair<std::string, std::string> leader(const assistant::Model& model, std::string_view mix,
                                           const std::map<std::string, std::string, std::less<>>& named) {
  std::vector<std::pair<std::string, double>> loudest;  // per person, first met first
  for (const assistant::Strip* f : model.Feeders(mix)) {
    auto it = named.find(f->Path);
    const std::string who = it == named.end() ? "" : it->second;
    for (const assistant::Route& r : f->Sends) {
      if (r.To != mix) continue;
      auto have = std::find_if(loudest.begin(), loudest.end(), [&](const auto& e) { return e.first == who; });
      if (have == loudest.end()) {
        loudest.emplace_back(who, r.Level);
      } else if (r.Level > have->second) {
        have->second = r.Level;
      }
    }
  }
  double hi = -1000, second = -1000;
  std::string top;
  for (const auto& [who, level] : loudest) {
    if (level > hi) {
      second = hi;
      hi = level;
      top = who;
    } else if (level >= second) {
      second = level;
    }
  }
  if (top.empty() || hi - second < 6) return {};
  return {top, patch::possessive(top) + " channels are loudest in it"};
}

std::vector<DiscMix> DiscCtx::discoverMixes(const std::vector<DiscSource>& sources) const {
  std::map<std::string, std::string, std::less<>> named;
  for (const DiscSource& s : sources) {
    if (!s.PersonWhy.starts_with("named for")) continue;
    std::string path = "/" + s.Key;
    if (size_t dot = path.find('.'); dot != std::string::npos) path[dot] = '/';
    named[path] = s.Person;
  }
  std::vector<DiscMix> out;
  for (std::string_view kind : {"main", "bus", "mtx"}) {
    for (const std::string& path : Model->Order) {
      const assistant::Strip& strip = Model->Strips.at(path);
      if (strip.Kind != kind) continue;
      auto rows = Outs.find(fmt::format("{}.{}", base::ToUpper(kind), strip.Num));
      const size_t rowCount = rows == Outs.end() ? 0 : rows->second.size();
      const int64_t fed = static_cast<int64_t>(Model->Feeders(path).size()) + (DirectFeed(*Values, path) ? 1 : 0);
      const bool main1 = kind == "main" && strip.Num == 1;
      if (strip.Name.empty() && fed == 0 && rowCount == 0 && !main1) continue;

      MixGuess g = Typer->Of(strip);
      if (kind != "main" && g.Type == "room" && g.Why != kSetByHand &&
          re2::RE2::PartialMatch(strip.Name, Patterns().WedgeWordPattern)) {
        g.Type = "wedge";
        g.Why = "named " + strip.Name;
        if (g.Owner.empty() && re2::RE2::PartialMatch(strip.Name, Patterns().ChoirPattern)) g.Owner = "Choir";
      }
      DiscMix m{.Path = strip.Path,
                .Kind = strip.Kind,
                .Num = strip.Num,
                .Name = strip.Name,
                .Label = DiscLabel(strip),
                .Type = g.Type,
                .Owner = g.Owner,
                .Why = g.Why,
                .Fed = fed};
      if (rows != Outs.end()) {
        for (const patch::OutputRow& r : rows->second) {
          m.Outs.push_back(r.GoesTo.empty() ? r.Socket : r.Socket + " (" + r.GoesTo + ")");
          m.Stereo = m.Stereo || r.Stereo;
        }
      }
      if (m.Why != kSetByHand) {
        if (m.Type == "iem" && m.Why.starts_with("named for") && m.Stereo) {
          m.Why += kStereoPair;
        } else if ((m.Type == "unknown" || m.Name.empty()) && kind != "main") {
          auto [who, why] = leader(*Model, m.Path, named);
          if (!who.empty() && m.Stereo) {
            m.Type = "iem";
            m.Owner = who;
            m.Why = why + std::string(kStereoPair);
          } else if (m.Name.empty()) {
            m.Why = "no name: what it's for isn't clear";
          }
        }
      }
      out.push_back(std::move(m));
    }
  }
  return out;
}

std::vector<DiscPerson> discoverPeople(const std::vector<DiscSource>& sources, const std::vector<DiscMix>& mixes) {
  auto kindOf = [](const DiscSource& s) -> std::string {
    if (s.Person.empty()) return "";
    if (s.PersonWhy.starts_with("named for")) return "person";
    if (s.Person == "Playback") return "playback";
    if (s.Person == "Venue mics") return "venue";
    if (s.Person == s.Name) return "mic";
    return "group";
  };
  std::vector<DiscPerson> out;
  auto add = [&](DiscPerson p) {
    if (p.Name.empty()) return;
    const std::string lower = base::ToLowerUnicode(p.Name);
    for (const DiscPerson& have : out) {
      if (base::ToLowerUnicode(have.Name) == lower) return;
    }
    out.push_back(std::move(p));
  };
  for (const DiscSource& s : sources) {
    if (kindOf(s) == "person") add({.Name = s.Person, .Kind = "person", .Why = s.PersonWhy});
  }
  for (const DiscMix& m : mixes) {
    if (m.Owner.empty() || !PersonalMixType(m.Type)) continue;
    if (namesGroup(m.Owner)) {
      add({.Name = m.Owner, .Kind = "group", .Why = "a group's monitor mix is named for it"});
    } else {
      add({.Name = m.Owner, .Kind = "person", .Why = "their monitor mix is named for them"});
    }
  }
  for (std::string_view kind : {"group", "mic", "playback", "venue"}) {
    for (const DiscSource& s : sources) {
      if (kindOf(s) == kind) add({.Name = s.Person, .Kind = std::string(kind), .Why = s.PersonWhy});
    }
  }
  for (const DiscMix& m : mixes) {
    if (m.Owner.empty() || !PersonalMixType(m.Type)) continue;
    for (DiscPerson& p : out) {
      if (!p.Monitor.empty()) continue;
      if (base::EqualFoldUnicode(p.Name, m.Owner) || (p.Kind == "person" && SamePerson(p.Name, m.Owner))) {
        p.Monitor = m.Path;
        break;
      }
    }
  }
  return out;
}

}  // namespace tovanel::stage::roster
