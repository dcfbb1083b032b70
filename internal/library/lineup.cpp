#include "internal/library/lineup.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/library/tables.h"

namespace tovanel::library {

namespace {

bool IsVocalWord(std::string_view w) { return w == "lead-vocal" || w == "vocals"; }

// base, else base2, base3... whichever is free first; marks it taken.
std::string FreeName(std::set<std::string, std::less<>>& taken, const std::string& base_name) {
  std::string name = base_name;
  for (int n = 2; taken.contains(name); ++n) name = fmt::format("{}{}", base_name, n);
  taken.insert(name);
  return name;
}

int Outputs(const std::vector<Track>& tracks) {
  int n = 0;
  for (const auto& t : tracks) n += t.Stereo ? 2 : 1;
  return n;
}

Player FromMember(const Member& m, Drums drums) {
  Player p;
  p.Name = m.Name;
  p.Sings = m.Sings();
  p.Monitor = m.Monitor.empty() ? std::string("iem") : m.Monitor;
  for (const auto& id : m.Plays) {
    if (IsVocalWord(id)) continue;
    Part part;
    part.ID = id;
    if (drums == Drums::kStereo && Family(id) == "drums") part.ID = "drums-lr";
    p.Instruments.push_back(std::move(part));
  }
  // Voice stays empty for someone who doesn't sing.
  if (!p.Sings.empty()) p.Voice = m.Voice == "female" ? "female" : "male";
  return p;
}

}  // namespace

std::vector<Track> PlaybackTracks(const Entry& e, const std::vector<Member>& on_tracks, bool click) {
  std::vector<Track> lineup;
  std::set<std::string, std::less<>> taken;
  if (click) {
    lineup.push_back(Track{"CLICK", false, true});
    lineup.push_back(Track{"CUE", false, true});
    taken.insert("CLICK");
    taken.insert("CUE");
  }
  for (const auto& t : e.Playback) {
    // Names are compared in upper case but the track keeps its own spelling. A repeat within the
    // line-up is dropped, not numbered.
    std::string upper = base::ToUpperUnicode(t.Name);
    if (taken.contains(upper)) continue;
    lineup.push_back(t);
    taken.insert(std::move(upper));
  }
  std::vector<Track> members;
  bool sings = false;
  for (const auto& m : on_tracks) {
    for (const auto& id : m.Plays) {
      if (IsVocalWord(id)) {
        sings = true;
        continue;
      }
      const Instrument* in = FindInstrument(id);
      std::string base_name;
      bool stereo = false;
      if (in != nullptr) {
        base_name = in->Label.empty() ? base::ToUpperUnicode(in->Family) : in->Label;
        stereo = in->Src.size() > 1 || (in->Src.size() == 1 && in->Src.front().Stereo);
      }
      members.push_back(Track{FreeName(taken, base_name), stereo, false});
    }
  }
  std::vector<Track> vocals;
  if (sings && !taken.contains("BGV")) {
    vocals.push_back(Track{"BGV", false, false});
    taken.insert("BGV");
  }
  // CLICK, CUE and a stereo PADS make 4 outputs; five member tracks and BGV add at least 6, so the
  // members fold. Line-up tracks and BGV never fold, so the total can still pass 8.
  if (!members.empty() && Outputs(lineup) + Outputs(members) + Outputs(vocals) > kPlaybackFold) {
    members = {Track{FreeName(taken, "STEMS"), true, false}};
  }
  std::vector<Track> out = std::move(lineup);
  out.insert(out.end(), members.begin(), members.end());
  out.insert(out.end(), vocals.begin(), vocals.end());
  return out;
}

base::Result<std::vector<Player>> Players(const Entry& e, const Options& opts) {
  if (base::Error err = CheckOptions(e, opts)) return std::unexpected(err);
  std::vector<Player> players;
  std::vector<Member> on_tracks;
  int panel_seen = 0;
  for (const auto& original : e.Members) {
    if (listed(opts.Out, original.Name)) continue;
    if (listed(opts.Tracks, original.Name)) {
      on_tracks.push_back(original);
      continue;
    }
    Member m = original;
    if (auto it = opts.Stand.find(original.Name); it != opts.Stand.end()) {
      auto alt =
          std::find_if(e.Alternates.begin(), e.Alternates.end(), [&](const Member& a) { return a.Name == it->second; });
      if (alt != e.Alternates.end()) {
        m = Member{alt->Name, original.Plays, alt->Voice, false, "", false};
      }
    }
    // The count moves only for panelists who got this far, so one left out or on the tracks uses
    // no seat. With Panelists at 2, the third makes it 3 and is skipped.
    if (opts.Panelists > 0 && m.Panelist && ++panel_seen > opts.Panelists) continue;
    players.push_back(FromMember(m, opts.Drums));
  }
  std::vector<Track> tracks = PlaybackTracks(e, on_tracks, opts.Click);
  if (!tracks.empty()) {
    Player pb;
    pb.Name = std::string(kPlaybackPlayer);
    auto named = [&](const std::string& name) {
      return std::any_of(players.begin(), players.end(),
                         [&](const Player& p) { return base::ToLowerUnicode(p.Name) == base::ToLowerUnicode(name); });
    };
    while (named(pb.Name)) pb.Name += "+";
    Part part;
    part.ID = "tracks";
    part.Setup.Tracks = std::move(tracks);
    pb.Instruments.push_back(std::move(part));
    pb.Monitor = "none";
    players.push_back(std::move(pb));
  }
  // Tested after the playback player is added, so a show run entirely from the tracks is accepted.
  if (players.empty()) return std::unexpected(base::NewError("that leaves nobody on stage"));
  return players;
}

}  // namespace tovanel::library
