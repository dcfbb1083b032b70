// Editing a player: their name (with the prefix of their source and mix
// names), what they sing, their voice and their monitoring, with the edit
// that puts it back; and their band colour.

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/band/tables.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/library/choices.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/roster_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

bool HasVocalMic(const band::Musician& m) {
  return std::any_of(m.Sources.begin(), m.Sources.end(), [](const band::Source& s) { return s.Kind == kVocalMic; });
}

void DropWedge(band::File& file, const std::string& name) {
  const std::string wedge = wedgeName(name);
  std::erase_if(file.Equipment, [&](const band::Equipment& e) { return e.Kind == "wedge" && e.Name == wedge; });
}

// The checks of an edit before anything changes: the player's index.
base::Result<size_t> CheckEdit(const band::File& file, const PlayerEdit& req, std::string_view name) {
  const int at = findMusician(file, req.Musician);
  if (at < 0) return std::unexpected(NoMusician(req.Musician));
  const int other = findMusician(file, name);
  if (name.empty()) return std::unexpected(base::NewError("give them a name"));
  // A longer name the band file was given by hand stays theirs through an
  // edit of anything else; only a new name is held to the editor's length.
  if (name != file.Musicians[static_cast<size_t>(at)].Name) {
    if (auto err = CheckName(name)) return std::unexpected(err);
  }
  if (other >= 0 && other != at) {
    return std::unexpected(base::NewError(fmt::format("{} is already in the band", file.Musicians[other].Name)));
  }
  if (base::EqualFoldUnicode(name, "playback")) {
    return std::unexpected(base::NewError("playback is taken: choose another name"));
  }
  const band::Musician& m = file.Musicians[at];
  // What the band file holds already, or held before the edit an undo
  // takes back, is kept whether or not the editor offers that word: only
  // a new word is checked against the editor's.
  if (req.Sings != m.Sings && req.Sings != "trades-lead" && !req.PutBack) {
    if (auto err = checkSings(req.Sings, "")) return std::unexpected(err);
  }
  if (req.Voice != m.Voice && !req.PutBack) {
    if (auto err = checkSings("", req.Voice)) return std::unexpected(err);
  }
  if (req.Monitor != "" && req.Monitor != "iem" && req.Monitor != "wedge" && req.Monitor != "none") {
    return std::unexpected(
        base::NewError(fmt::format("monitor should be iem, wedge or none, not {}", base::Quote(req.Monitor))));
  }
  return static_cast<size_t>(at);
}

}  // namespace

std::pair<std::optional<Edited>, base::Error> EditPlayer(const Service& svc, const PlayerEdit& sent, bool preview) {
  std::optional<Edited> done;
  const sourcetypes::Set types = svc.sourceTypes();
  auto work = [&](band::File& file) -> base::Error {
    // What the request left out is taken from the file as this save loads
    // it, so a name sent alone neither takes the vocal mic off nor forgets
    // the voice.
    PlayerEdit req = sent;
    if (const int found = findMusician(file, sent.Musician); found >= 0) {
      const band::Musician& was = file.Musicians[static_cast<size_t>(found)];
      if (!sent.GaveName && !sent.GaveSings && !sent.GaveVoice && sent.Monitor.empty() && sent.Restore.empty() &&
          !sent.PutBack) {
        return base::Errorf("nothing to change for {}: send name, sings, voice or monitor with what they should hold",
                            was.Name);
      }
      if (!sent.GaveName) req.Name = was.Name;
      if (!sent.GaveSings) req.Sings = was.Sings;
      if (!sent.GaveVoice) req.Voice = was.Voice;
    }
    const std::string name(base::TrimSpaceUnicode(req.Name));
    auto at = CheckEdit(file, req, name);
    if (!at) return at.error();
    const size_t idx = *at;
    band::Musician& m = file.Musicians[idx];

    Edited e;
    e.Musician = name;
    e.Undo = PlayerEdit{.Musician = name, .Name = m.Name, .Sings = m.Sings, .Voice = m.Voice, .PutBack = true};
    if (m.Monitor && (m.Monitor->Type == "iem" || m.Monitor->Type == "wedge")) {
      e.Undo.Monitor = m.Monitor->Type;
    } else if (!m.Monitor && m.NoMonitor) {
      e.Undo.Monitor = "none";
    }

    // The treatment each vocal mic would have now, to tell untouched
    // settings from ones changed by hand.
    std::map<std::string, std::string> treated;
    for (const band::Source& s : m.Sources) {
      if (s.Kind == kVocalMic) treated[s.Name] = settingsKey(vocalTreatment(types, &m, s));
    }

    const std::string oldName = m.Name;
    const std::string oldPrefix = playerPrefix(m);
    const std::string newPrefix = shortName(name) == shortName(oldName) ? oldPrefix : shortName(name);
    // The front of house names the player's inputs too; those names follow.
    const std::vector<std::string*> foh = fohRefsTo(file, oldName);

    if (name != oldName) {
      e.Was = oldName;
      m.Name = name;
      const std::string oldWedge = wedgeName(oldName);
      for (band::Equipment& g : file.Equipment) {
        if (g.Kind == "wedge" && g.Name == oldWedge) g.Name = wedgeName(name);
      }
      if (file.Mix && file.Mix->Vocals && base::EqualFoldUnicode(file.Mix->Vocals->Lead, oldName)) {
        file.Mix->Vocals->Lead = name;
      }
      if (file.Playback && base::EqualFoldUnicode(file.Playback->Operator, oldName)) file.Playback->Operator = name;
    }
    if (newPrefix != oldPrefix) e.Renames = renamePrefix(file, idx, oldPrefix, newPrefix);
    if (!e.Was.empty() || !e.Renames.empty()) followFOH(foh, e.Was.empty() ? "" : name, e.Renames);

    // The vocal mic.
    const std::string& wanted = req.Sings;
    if (wanted.empty() && !m.Sings.empty() && HasVocalMic(m)) {
      std::erase_if(m.Sources, [&](const band::Source& s) {
        if (s.Kind != kVocalMic) return false;
        e.Removed.push_back(AddedSource{.Name = s.Name, .Channel = s.Channel, .Port = s.Port, .Stereo = s.Stereo});
        e.Undo.Restore.push_back(s);
        return true;
      });
    } else if (!wanted.empty() && !HasVocalMic(m)) {
      if (auto back = restorable(file, req.Restore, newPrefix)) {
        e.Added.push_back(AddedSource{.Name = back->Name, .Channel = back->Channel, .Port = back->Port});
        m.Sources.push_back(std::move(*back));
      } else {
        std::vector<band::Source> mic{mouthMic(library::VocalSource(newPrefix), wanted)};
        band::Musician who{.Name = name, .Role = m.Role, .Sings = wanted, .Voice = req.Voice};
        withTreatments(types, mic, who);
        if (auto err = assign(svc, file, mic, e.Added)) return err;
        for (band::Source& s : mic) m.Sources.push_back(std::move(s));
      }
    }

    const std::string voice = wanted.empty() && !HasVocalMic(m) ? std::string() : req.Voice;
    if (m.Sings != wanted) {
      m.Sings = wanted;
      e.Sings = wanted;
    }
    if (m.Voice != voice) {
      m.Voice = voice;
      e.Voice = voice;
    }
    if (e.Sings) {
      e.Lead = followLead(file, idx);
      boostVocals(file, m, e);
    }
    if (e.Sings || e.Voice) {
      for (band::Source& s : m.Sources) {
        if (s.Kind != kVocalMic) continue;
        auto it = treated.find(s.Name);
        if (it != treated.end() && settingsKey(s.Settings) == it->second) s.Settings = vocalTreatment(types, &m, s);
      }
    }

    // Monitoring.
    if (req.Monitor == "none" && (m.Monitor || !m.NoMonitor)) {
      m.Monitor.reset();
      m.NoMonitor = true;
      e.Monitor = "none";
      DropWedge(file, m.Name);
    } else if ((req.Monitor == "iem" || req.Monitor == "wedge") && (!m.Monitor || m.Monitor->Type != req.Monitor)) {
      if (!m.Monitor) m.Monitor = band::Monitor{};
      m.NoMonitor = false;
      const std::string oldMix = m.Monitor->Mix;
      m.Monitor->Type = req.Monitor;
      m.Monitor->Via.clear();
      // Whose mix it is: the player's prefix as their inputs and name give
      // it, not as the mix's own name does, so a shared mix (CHOIR.MIX)
      // is not taken for theirs.
      std::string own = newPrefix;
      if (e.Was.empty() || shortName(name) == shortName(oldName)) {
        band::Musician bare = m;
        bare.Monitor.reset();
        own = playerPrefix(bare);
      }
      if (oldMix.empty() || oldMix.find('.') == std::string::npos ||
          base::HasPrefix(base::ToLowerUnicode(oldMix), base::ToLowerUnicode(own) + ".")) {
        m.Monitor->Mix = uniqueMix(file, idx, own + (req.Monitor == "iem" ? ".IEM" : ".WEDGE"));
      }
      if (m.Monitor->Mix != oldMix) {
        e.Mix = m.Monitor->Mix;
        std::erase_if(e.Renames, [&](const Renamed& r) { return r.To == oldMix; });
      }
      e.Monitor = req.Monitor;
      DropWedge(file, m.Name);
      if (req.Monitor == "wedge") file.Equipment.push_back(WedgeFor(m));
    }

    done = std::move(e);
    return {};
  };

  // A save writes only a copy that differs (an edit that changed nothing
  // was validated as it was loaded); a preview validates the copy.
  base::Error err = ChangeBand(svc, preview, work);
  return {std::move(done), err};
}

base::Error SetColor(const Service& svc, std::string_view musician, std::string_view color) {
  if (std::find(band::kColorNames.begin(), band::kColorNames.end(), color) == band::kColorNames.end()) {
    return base::NewError(fmt::format("color should be one of {}", fmt::join(band::kColorNames, ", ")));
  }
  return svc.Edit([&](band::File& file) -> base::Error {
    file.AssignColors();
    const int at = findMusician(file, musician);
    if (at < 0) return base::NewError(fmt::format("no musician called {} in the band file", base::Quote(musician)));
    file.Musicians[at].Color = std::string(color);
    return {};
  });
}

}  // namespace tovanel::stage::roster
