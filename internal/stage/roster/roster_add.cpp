// Adding and removing players and instruments, and placing new inputs on
// free names, channels and sockets.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/library/build.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/patch/sockets.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/roster_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

// Places new players and instruments into the band file and takes them off again. AddPlayer and
// AddInstrument build a list of sources, give them their console settings, and hand them to
// assign, which finds names, channels and sockets that the file does not use yet. Both run their
// work through ChangeBand, which either tries it on a loaded copy or passes it to the service's
// Edit; Remove goes to Edit directly. The order inside the work matters: sources are assigned
// against the file before they are added to it, so they never clash with themselves.
constexpr size_t kMaxPlayerName = 40;
constexpr double kWedgeAhead = 0.8;
constexpr double kWedgeFront = 0.3;
constexpr std::string_view kRiser = "2.4 x 2.4 m, 40 cm";

// Gives nothing for an id that is not on offer, which the callers turn into the NoInstrument error
// before they build any source.
std::optional<library::Choice> ChoiceOf(std::string_view id) {
  for (library::Choice& c : library::Choices()) {
    if (c.ID == id) return std::move(c);
  }
  return std::nullopt;
}

base::Error NoInstrument(std::string_view id) {
  return base::NewError(fmt::format("choose an instrument (not {})", base::Quote(id)));
}

// Whether another drum kit is on stage already, for a new one's names.
int ManyKits(const band::File& file, std::string_view role) {
  // Callers ask before the new kit is in the file, so it does not count itself. The answer is 0 or
  // 1 however many drummers there are.
  if (role != "drums") return 0;
  return std::any_of(file.Musicians.begin(), file.Musicians.end(),
                     [](const band::Musician& m) { return m.Role == "drums"; })
             ? 1
             : 0;
}

}  // namespace

base::Error NoMusician(std::string_view name) {
  return base::NewError(fmt::format("no musician named {} in the band file", base::Quote(name)));
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", stored as C3 A9,
// counts once. An empty name passes here; AddPlayer then takes the instrument's own player name.
base::Error CheckName(std::string_view name) {
  // Characters, as the words say: a name in Hebrew or Greek takes two
  // bytes a letter.
  const size_t chars = static_cast<size_t>(
      std::count_if(name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if (chars > kMaxPlayerName) return base::NewError("keep the name under 40 characters");
  return {};
}

// Reads the musician's position, so that must be set first. The wedge stands 0.8 m nearer the
// front edge but never closer to it than 0.3 m: a player at 0.9 m would get 0.1 m and gets 0.3 m
// instead.
band::Equipment WedgeFor(const band::Musician& m) {
  band::Equipment e;
  e.Name = wedgeName(m.Name);
  e.Kind = "wedge";
  // To the millimetre, so 2.8 m less 0.8 m is written as 2 m.
  const double y = std::round(std::max(kWedgeFront, m.Position.YM - kWedgeAhead) * 1000) / 1000;
  e.Position = band::Position{.XM = m.Position.XM,
                              .YM = y,
                              .Facing = 180,
                              .Assumed = true};
  return e;
}

// With preview the work runs on a loaded file that is dropped afterwards, so the caller learns of
// the same work errors and of validation problems while nothing is stored. Results reach the
// caller through what the work captures by reference.
base::Error ChangeBand(const Service& svc, bool preview, const std::function<base::Error(band::File&)>& work) {
  if (!preview) return svc.Edit(work);
  auto file = svc.Load();
  if (!file) return file.error();
  if (auto err = work(*file)) return err;
  // Colours are filled in before validation, so the check sees the file with the new player's
  // colour in it.
  file->AssignColors();
  return file->Validate();
}

base::Error assign(const Service& svc, const band::File& file, std::vector<band::Source>& sources,
                   std::vector<AddedSource>& added) {
  return assignWith(svc, file, sources, false, "", "", added);
}

// Works in two steps: first it gathers what the band file uses, then it places the sources one by
// one, adding each result to the same sets so that two new sources cannot get the same name or
// channel. The sources keep their order, and the lower channels go to the first ones unless
// fromTop is set.
base::Error assignWith(const Service& svc, const band::File& file, std::vector<band::Source>& sources, bool fromTop,
                       std::string_view group, std::string_view socket, std::vector<AddedSource>& added) {
  std::set<std::string> names;
  std::set<int64_t> channels;
  library::UsedInputs used;
  std::map<std::string, int> counts;
  // Playback sockets count as used but not towards the most used group, so a large playback rig
  // does not draw a new player's inputs to its own group.
  std::set<std::string> playbackPorts;
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) playbackPorts.insert(s.Port);
  }
  for (const band::Source* s : bandSources(file)) {
    names.insert(base::ToLowerUnicode(s->Name));
    if (s->Channel != 0) channels.insert(s->Channel);
    const patch::SocketRef ref = patch::sockets(s->Port);
    // A port that names no socket group reserves nothing, though its source's name and channel are
    // still taken.
    if (ref.Group.empty()) continue;
    for (int64_t n : ref.Numbers) used[ref.Group].insert(static_cast<int>(n));
    if (!playbackPorts.contains(s->Port)) ++counts[ref.Group];
  }
  std::string chosen(group);
  if (chosen.empty()) {
    int most = 0;
    for (const auto& [g, n] : counts) {
      // The strict comparison leaves a tie with the group that sorts first: with A and B at 4
      // sources each, A is chosen. With nothing to count it falls back to A.
      if (n > most) {
        most = n;
        chosen = g;
      }
    }
    if (chosen.empty()) chosen = "A";
  }
  // Channels that the band file leaves free but whose strip has a name in the cached console
  // model. Without a cache the set stays empty and only the band file decides.
  std::set<int64_t> busy;
  if (svc.Assistant && svc.Assistant->Cache) {
    const auto memo = assistant::SharedModelOf(svc.Assistant.get());
    for (int64_t ch = 1; ch <= kChannels; ++ch) {
      auto it = memo->Model().Strips.find(fmt::format("/ch/{}", ch));
      if (it != memo->Model().Strips.end() && !it->second.Name.empty()) busy.insert(ch);
    }
  }

  // Works on a copy, so an error halfway leaves the caller's sources and added list as they were.
  std::vector<band::Source> placed = sources;
  std::vector<AddedSource> out;
  for (band::Source& s : placed) {
    const std::string base = s.Name;
    // Compares in lower case and numbers from 2 on the original name: with "Kofi" and "kofi2"
    // taken, the new source becomes "Kofi3".
    for (int n = 2; names.contains(base::ToLowerUnicode(s.Name)); ++n) s.Name = base + std::to_string(n);
    names.insert(base::ToLowerUnicode(s.Name));

    int64_t channel = 0;
    // The first pass skips the named strips; the second takes them too, so they are used only when
    // no other channel is left. Channels of the band file are refused in both.
    for (int pass = 0; pass < 2 && channel == 0; ++pass) {
      for (int64_t i = 1; i <= kChannels; ++i) {
        // With fromTop, i = 1 gives the highest channel and i = 2 the one below it.
        const int64_t ch = fromTop ? kChannels + 1 - i : i;
        if (channels.contains(ch) || (pass == 0 && busy.contains(ch))) continue;
        channel = ch;
        break;
      }
    }
    if (channel == 0) return base::NewError("all 40 channels are taken in the band file");
    channels.insert(channel);
    s.Channel = channel;

    AddedSource a{.Name = s.Name, .Channel = channel, .Stereo = s.Stereo};
    // A given socket is used only for a single source, as two could not share it. It skips the
    // search, so Group stays empty in the answer.
    if (!socket.empty() && sources.size() == 1) {
      s.Port = std::string(socket);
    } else {
      auto in = library::NextInput(used, chosen, s.Stereo);
      if (!in) return in.error();
      used[in->Block].insert(in->N);
      // A stereo source takes two neighbouring inputs, N and N + 1. Both are marked, or the next
      // source in this call could be given the second one.
      if (s.Stereo) used[in->Block].insert(in->N + 1);
      s.Port = s.Stereo ? patch::socketName(in->Block, in->N, in->N + 1) : patch::socketName(in->Block, in->N);
      if (!s.Buses.empty()) a.Group = s.Buses.front();
    }
    a.Port = s.Port;
    out.push_back(std::move(a));
  }
  sources = std::move(placed);
  added = std::move(out);
  return {};
}

// The player is built completely in a local musician and joins the file only at the end, so the
// name, kit and socket searches see the other players alone.
base::Result<Added> AddPlayer(const Service& svc, bool preview, const PlayerRequest& req) {
  Added out;
  const sourcetypes::Set types = svc.sourceTypes();
  auto work = [&](band::File& file) -> base::Error {
    if (auto err = checkSings(req.Sings, req.Voice)) return err;
    std::string monitor = req.Monitor.empty() ? "iem" : req.Monitor;
    if (monitor != "iem" && monitor != "wedge" && monitor != "none") {
      return base::NewError(fmt::format("monitor should be iem, wedge or none, not {}", base::Quote(req.Monitor)));
    }
    const std::optional<library::Choice> choice = ChoiceOf(req.Instrument);
    if (!choice) return NoInstrument(req.Instrument);
    const bool vocals = req.Instrument == "vocals";
    const std::string sings = vocals && req.Sings.empty() ? std::string("lead") : req.Sings;
    std::string name(base::TrimSpaceUnicode(req.Name));
    if (auto err = CheckName(name)) return err;
    if (name.empty()) name = choice->Player;
    // The free name is settled before the prefix, because source and mix names are made from it: a
    // second "Singer" becomes "Singer 2" and gets the prefix Singer2.
    name = uniqueName(file, name);
    const std::string prefix = shortName(name);

    band::Musician m;
    m.Name = name;
    m.Role = library::Role(req.Instrument);
    m.Sings = sings;
    if (!sings.empty()) m.Voice = req.Voice;
    if (monitor == "none") {
      m.NoMonitor = true;
    } else {
      m.Monitor = band::Monitor{.Type = monitor, .Mix = prefix + (monitor == "iem" ? ".IEM" : ".WEDGE")};
    }

    std::vector<band::Source> inputs;
    int row = 0;
    if (!vocals) {
      auto got = library::SourcesFor(req.Instrument, prefix, req.Setup, ManyKits(file, m.Role));
      if (!got) return got.error();
      inputs = std::move(got->Sources);
      row = got->Tier;
      if (m.Role == "drums") m.Riser = kRiser;
    }
    if (!sings.empty()) {
      inputs.push_back(mouthMic(library::VocalSource(prefix), sings));
      // A lead singer whose instrument belongs on row 1 is moved to row 0; players on other rows
      // stay there.
      if (sings == "lead" && row == 1) row = 0;
    }
    out = Added{.Musician = name, .New = true, .Monitor = monitor};
    // The vocal mic was pushed last, so inputs.back() is that mic when the player sings lead. The
    // boost bus goes first in its list, and assign reports the first bus as the source's group.
    if (const std::string bus = file.BoostBus(); !bus.empty() && sings == "lead" && !inputs.empty()) {
      inputs.back().Buses.insert(inputs.back().Buses.begin(), bus);
      out.BoostBus = bus;
    }
    // Settings depend on the player's voice, so m.Voice has to be set by now.
    withTreatments(types, inputs, m);
    if (auto err = assign(svc, file, inputs, out.Sources)) return err;
    m.Sources = std::move(inputs);
    // openSpot may widen the stage in this file, and the wedge below is placed from the position
    // it returns.
    m.Position = openSpot(file, row);
    out.Position = m.Position;
    if (monitor == "wedge") file.Equipment.push_back(WedgeFor(m));
    // A lead that is already named is kept; the new singer only fills an empty place.
    if (file.Mix && file.Mix->Vocals && file.Mix->Vocals->Lead.empty() && sings == "lead") {
      file.Mix->Vocals->Lead = name;
    }
    file.Musicians.push_back(std::move(m));
    return {};
  };
  if (auto err = ChangeBand(svc, preview, work)) return std::unexpected(err);
  return out;
}

base::Result<Added> AddInstrument(const Service& svc, std::string_view musician, std::string_view instrument,
                                  std::string_view sings, bool preview, const library::Setup& setup) {
  Added out;
  const sourcetypes::Set types = svc.sourceTypes();
  auto work = [&](band::File& file) -> base::Error {
    const int at = findMusician(file, musician);
    if (at < 0) return NoMusician(musician);
    band::Musician& m = file.Musicians[at];
    const std::string prefix = shortName(m.Name);
    std::vector<band::Source> inputs;
    if (instrument == "vocals") {
      for (const band::Source& s : m.Sources) {
        if (s.Kind == "vocal-mic") {
          return base::NewError(fmt::format("{} already has a vocal mic ({})", m.Name, s.Name));
        }
      }
      if (auto err = checkSings(sings, "")) return err;
      m.Sings = sings.empty() ? std::string("backing") : std::string(sings);
      inputs.push_back(library::VocalSource(prefix));
    } else {
      if (!ChoiceOf(instrument)) return NoInstrument(instrument);
      const std::string role = library::Role(instrument);
      auto got = library::SourcesFor(instrument, prefix, setup, ManyKits(file, role));
      if (!got) return got.error();
      inputs = std::move(got->Sources);
      // A player without a role, or one who only sang, takes the new instrument's role. A
      // guitarist who also gets keys keeps the guitar role.
      if (m.Role.empty() || m.Role == "vocals") m.Role = role;
    }
    out = Added{.Musician = m.Name, .New = false, .Position = m.Position};
    withTreatments(types, inputs, m);
    if (auto err = assign(svc, file, inputs, out.Sources)) return err;
    for (band::Source& s : inputs) m.Sources.push_back(std::move(s));
    return {};
  };
  if (auto err = ChangeBand(svc, preview, work)) return std::unexpected(err);
  return out;
}

// The player is found in any case, while input names must match exactly. An empty list of sources
// means the whole player.
base::Error Remove(const Service& svc, std::string_view musician, const std::vector<std::string>& sources) {
  return svc.Edit([&](band::File& file) -> base::Error {
    const int at = findMusician(file, musician);
    if (at < 0) return NoMusician(musician);
    const std::string name = file.Musicians[at].Name;
    if (!sources.empty()) {
      band::Musician& m = file.Musicians[at];
      const size_t before = m.Sources.size();
      std::erase_if(m.Sources, [&](const band::Source& s) {
        return std::find(sources.begin(), sources.end(), s.Name) != sources.end();
      });
      if (m.Sources.size() == before) {
        return base::NewError(fmt::format("{} has no input named {}", name, fmt::join(sources, ", ")));
      }
      // Without a vocal mic the player no longer sings, so sings and voice go too. Taking off one
      // of two vocal mics leaves them.
      if (std::none_of(m.Sources.begin(), m.Sources.end(),
                       [](const band::Source& s) { return s.Kind == "vocal-mic"; })) {
        m.Sings.clear();
        m.Voice.clear();
      }
      for (const std::string& s : sources) forget(file, name, s, nullptr);
      return {};
    }
    // A whole player: what the band file says elsewhere about their inputs
    // goes with them, as it does when one input is taken off.
    std::vector<std::string> inputs;
    // The names are copied before the erase, since forget still needs them once the musician is
    // gone.
    for (const band::Source& s : file.Musicians[at].Sources) inputs.push_back(s.Name);
    file.Musicians.erase(file.Musicians.begin() + at);
    // Each bus's list as it was before forget, by index. A bus that this player alone fed gets its
    // old list back below, while one that was empty from the start stays empty.
    std::vector<std::vector<std::string>> fed;
    if (file.Mix) {
      for (const band::Bus& b : file.Mix->Buses) fed.push_back(b.Sources);
    }
    for (const std::string& s : inputs) forget(file, name, s, nullptr);
    // A bus fed by nobody else keeps its list: a bus without sources is no
    // bus the band file takes, and the player should still go.
    if (file.Mix) {
      for (size_t i = 0; i < file.Mix->Buses.size(); ++i) {
        if (file.Mix->Buses[i].Sources.empty() && !fed[i].empty()) file.Mix->Buses[i].Sources = fed[i];
      }
    }
    const std::string wedge = wedgeName(name);
    std::erase_if(file.Equipment, [&](const band::Equipment& e) { return e.Kind == "wedge" && e.Name == wedge; });
    // The lead passes to the first remaining player who sings lead, in file order; with none, it
    // stays empty.
    if (file.Mix && file.Mix->Vocals && file.Mix->Vocals->Lead == name) {
      file.Mix->Vocals->Lead.clear();
      for (const band::Musician& o : file.Musicians) {
        if (o.Sings == "lead") {
          file.Mix->Vocals->Lead = o.Name;
          break;
        }
      }
    }
    return {};
  });
}

}  // namespace tovanel::stage::roster
