// Removing one source with what goes with it, and putting it back.

#include "internal/stage/roster/removal.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/patterns.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/roster_internal.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

namespace {

constexpr std::string_view kPlayback = "Playback";

// One place for how source names compare, so that finding, forgetting and restoring agree on what
// the same name is.
bool Names(std::string_view entry, std::string_view source) { return base::EqualFoldUnicode(entry, source); }

// Held within 0 and size.
size_t Within(int64_t at, size_t size) {
  // Must come before the cast, which would turn a negative index into a huge one and so into the
  // end of the list.
  if (at < 0) return 0;
  return std::min(static_cast<size_t>(at), size);
}

// The name of the first source of the musicians or the playback rig called
// name (any case), or "".
std::string TakenBy(const band::File& file, std::string_view name) {
  for (const band::Musician& m : file.Musicians) {
    for (const band::Source& s : m.Sources) {
      if (Names(s.Name, name)) return s.Name;
    }
  }
  if (file.Playback) {
    for (const band::Source& s : file.Playback->Sources) {
      if (Names(s.Name, name)) return s.Name;
    }
  }
  return "";
}

// A console value's number as the state cache reads it: texts trimmed first.
std::optional<double> NumberIn(const assistant::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) {
    return assistant::NumberOf(assistant::Value(std::string(base::TrimSpace(*s))));
  }
  return assistant::NumberOf(*v);
}

}  // namespace

// The undo record and its parts are read as well as written, because a caller hands them back to
// RestoreSource; the other two are only written here.
void to_json(base::Json& j, const ConsoleKeeps& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const GearBack& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, GearBack& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const BusBack& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, BusBack& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const SourceRestore& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, SourceRestore& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const SourceRemoval& v) { base::ToJSON(j, v); }

base::Result<SourceOwner> owner(band::File& file, std::string_view name) {
  const int at = findMusician(file, name);
  // A musician who is really called Playback wins over the rig, so the rig is used only when no
  // musician matches.
  if (isPlaybackOwner(name) && at < 0) {
    if (!file.Playback) return std::unexpected(base::NewError("there's no playback in this setup"));
    return SourceOwner{.Sources = &file.Playback->Sources, .Index = -1};
  }
  if (at < 0) return std::unexpected(base::NewError(fmt::format("no one named {} in this setup", base::Quote(name))));
  // Sources points into file and Index is a position in its musicians, -1 for the rig. Both hold
  // only while the musicians and the rig stay where they are.
  return SourceOwner{.Sources = &file.Musicians[at].Sources, .Index = at};
}

std::string ownerDisplay(const band::File& file, const SourceOwner& o) {
  return o.Index < 0 ? std::string(kPlayback) : file.Musicians[o.Index].Name;
}

// Takes a source's name out of the equipment, the buses and the solos; the source itself must be
// removed by the caller. Equipment is matched on owner and source together, buses and solos on the
// source name alone. Without the two records the entries are simply dropped.
void forget(band::File& file, std::string_view owner, std::string_view source, SourceRemoval* removal,
            SourceRestore* restore) {
  const std::string input = fmt::format("{}/{}", owner, source);
  std::vector<band::Equipment> kept;
  bool took = false;
  for (size_t i = 0; i < file.Equipment.size(); ++i) {
    const band::Equipment& e = file.Equipment[i];
    if (!base::EqualFoldUnicode(e.Input, input)) {
      kept.push_back(e);
      continue;
    }
    took = true;
    if (removal && restore) {
      removal->Gear.push_back(e.Name);
      // The index is the place in the list before anything was taken. Put back in ascending order,
      // each entry lands where it was: from a, x, b, y, with x at 1 and y at 3, inserting x and
      // then y rebuilds the list.
      restore->Gear.push_back(GearBack{.Index = static_cast<int64_t>(i), .Gear = e});
    }
  }
  if (took) file.Equipment = std::move(kept);
  if (!file.Mix) return;

  std::vector<band::Bus> buses;
  bool named = false;
  for (size_t i = 0; i < file.Mix->Buses.size(); ++i) {
    const band::Bus& b = file.Mix->Buses[i];
    // Buses that don't name the source are kept as they are, even one that was empty already.
    if (std::none_of(b.Sources.begin(), b.Sources.end(), [&](const std::string& s) { return Names(s, source); })) {
      buses.push_back(b);
      continue;
    }
    named = true;
    if (removal && restore) {
      // The whole bus is recorded before its entry goes, so that it can be rebuilt if it is
      // dropped below.
      restore->Buses.push_back(BusBack{.Index = static_cast<int64_t>(i), .Bus = b});
      removal->Buses.push_back(b.Name);
    }
    band::Bus left = b;
    std::erase_if(left.Sources, [&](const std::string& s) { return Names(s, source); });
    // A bus left with no sources is dropped, and its name then stands in both Buses and Dropped.
    if (left.Sources.empty()) {
      if (removal && restore) removal->Dropped.push_back(b.Name);
      continue;
    }
    buses.push_back(std::move(left));
  }
  if (named) file.Mix->Buses = std::move(buses);

  if (file.Mix->Boost) {
    std::vector<std::string>& solos = file.Mix->Boost->Solos;
    if (std::any_of(solos.begin(), solos.end(), [&](const std::string& s) { return Names(s, source); })) {
      // The full list is saved before the entry goes. It stays empty when the source was no solo,
      // which RestoreSource takes as nothing to put back.
      if (restore) restore->Solos = solos;
      std::erase_if(solos, [&](const std::string& s) { return Names(s, source); });
    }
  }
}

// Finds the console channel still patched to the source's input, so that the caller can say what
// the removal leaves on the console. Gives nothing without a console cache, for an unreadable
// socket, or when no channel carries the input.
std::optional<ConsoleKeeps> consoleKeeps(const Service& svc, const band::Source& source) {
  if (!svc.Assistant || !svc.Assistant->Cache) return std::nullopt;
  std::string group, first, second;
  if (!re2::RE2::FullMatch(source.Port, Patterns().SocketRefPattern, &group, &first, &second)) return std::nullopt;
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Values& values = *memo->Model().Values;
  auto carries = [&](int64_t ch) {
    const std::string base = fmt::format("/ch/{}/in/conn/", ch);
    const assistant::Value* grp = values.Find(base + "grp");
    if (grp == nullptr || std::holds_alternative<std::monostate>(*grp)) return false;
    if (assistant::TextOf(*grp) != group) return false;
    const assistant::Value* in = values.Find(base + "in");
    std::string number;
    if (auto n = NumberIn(in)) {
      // Console numbers may be floating point, so 3.0 is cut to the text 3 to match the 3 in A.3.
      // A value that is no number is compared as text.
      number = fmt::format("{}", static_cast<int64_t>(std::trunc(*n)));
    } else if (in != nullptr) {
      number = assistant::TextOf(*in);
    }
    return number == first;
  };
  int64_t found = 0;
  // A source with a valid channel is looked for on that channel alone. Otherwise the channels are
  // searched upwards and the lowest match is taken.
  if (source.Channel >= 1 && source.Channel <= kChannels) {
    if (carries(source.Channel)) found = source.Channel;
  } else {
    for (int64_t ch = 1; ch <= kChannels && found == 0; ++ch) {
      if (carries(ch)) found = ch;
    }
  }
  if (found == 0) return std::nullopt;
  std::string name = values.Str(fmt::format("/ch/{}/name", found));
  if (name.empty()) name = source.Name;
  return ConsoleKeeps{.Channel = found, .Name = std::move(name)};
}

// Removes the source, then what refers to it, then the singing or the rig that depended on it,
// collecting in Undo what RestoreSource needs. A preview runs the same steps.
base::Result<SourceRemoval> RemoveSource(const Service& svc, std::string_view musician, std::string_view source,
                                         bool preview) {
  SourceRemoval out;
  auto work = [&](band::File& file) -> base::Error {
    out = SourceRemoval{};
    auto who = owner(file, musician);
    if (!who) return who.error();
    const std::string display = ownerDisplay(file, *who);
    std::vector<band::Source>& list = *who->Sources;
    const std::string_view wanted = base::TrimSpaceUnicode(source);
    auto it = std::find_if(list.begin(), list.end(), [&](const band::Source& s) { return Names(s.Name, wanted); });
    if (it == list.end()) return base::NewError(fmt::format("{} has no input named {}", display, source));
    // A copy, because erasing makes the iterator invalid and the details are needed to the end.
    // The index is also taken before the erase.
    const band::Source gone = *it;
    const int64_t index = it - list.begin();
    list.erase(it);

    out = SourceRemoval{.Musician = display,
                        .Source = gone.Name,
                        .Kind = gone.Kind,
                        .Port = gone.Port,
                        .Channel = gone.Channel,
                        .Stereo = gone.Stereo};
    SourceRestore undo{.Musician = display, .Index = index, .Source = gone};
    forget(file, display, gone.Name, &out, &undo);

    if (who->Index >= 0) {
      band::Musician& m = file.Musicians[who->Index];
      const bool otherMic = std::any_of(m.Sources.begin(), m.Sources.end(),
                                        [](const band::Source& s) { return s.Kind == "vocal-mic"; });
      // Singing is cleared only when the last vocal mic goes; a singer with a second one keeps it.
      if (gone.Kind == "vocal-mic" && !m.Sings.empty() && !otherMic) {
        undo.Sings = m.Sings;
        undo.Voice = m.Voice;
        m.Sings.clear();
        m.Voice.clear();
        out.NoMic = true;
        if (file.Mix && file.Mix->Vocals) {
          // Read before followLead, which may change it, and recorded only if it did. The singing
          // is cleared by then, so the lead is worked out without this musician as a singer.
          const std::string was = file.Mix->Vocals->Lead;
          if (auto lead = followLead(file, static_cast<size_t>(who->Index))) {
            out.Lead = *lead;
            undo.Lead = was;
          }
        }
      }
    } else if (file.Playback->Sources.empty()) {
      // Keeps the rig's own details without sources, as the removed one is already in the undo
      // record. The reset destroys the vector that list refers to, so list must not be used after
      // it.
      undo.Playback = *file.Playback;
      undo.Playback->Sources.clear();
      file.Playback.reset();
      out.LastPlayback = true;
    }
    // Only reads the console; the patch there stays as it is.
    out.Console = consoleKeeps(svc, gone);
    out.Undo = std::move(undo);
    return {};
  };
  if (preview) {
    // The steps run on a loaded copy that is dropped afterwards, so nothing is saved.
    auto file = svc.Load();
    if (!file) return std::unexpected(file.error());
    if (auto err = work(*file)) return std::unexpected(err);
    return out;
  }
  if (auto err = svc.Edit(work)) return std::unexpected(err);
  return out;
}

// Puts a removed source back from its record, allowing for changes made to the band in between:
// places are held within the present lists, and a name taken since is refused.
base::Error RestoreSource(const Service& svc, const SourceRestore& record) {
  return svc.Edit([&](band::File& file) -> base::Error {
    if (base::TrimSpaceUnicode(record.Source.Name).empty()) return base::NewError("there's nothing to put back");
    // The rig may have gone with its last channel, so it has to exist again before owner looks for
    // it.
    if (isPlaybackOwner(record.Musician) && !file.Playback && findMusician(file, record.Musician) < 0) {
      if (record.Playback) {
        file.Playback = *record.Playback;
      } else {
        file.Playback = band::Playback{};
        // With no recorded rig the new one stands in the middle, a metre in from the back.
        file.Playback->Position =
            band::Position{.XM = 0, .YM = file.Stage.DepthM - 1, .Facing = 0, .Assumed = true};
      }
      // The rig must start empty here, since the source is inserted further down and would
      // otherwise meet itself in the name check.
      file.Playback->Sources.clear();
    }
    auto who = owner(file, record.Musician);
    if (!who) return who.error();
    // Looks through the musicians and the rig, not just this owner, because buses and solos refer
    // to sources by name alone.
    if (const std::string taken = TakenBy(file, record.Source.Name); !taken.empty()) {
      return base::NewError(fmt::format("there's a {} in this setup already", taken));
    }
    std::vector<band::Source>& list = *who->Sources;
    // With a recorded index of 5 and only two sources left, the source goes to the end.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(Within(record.Index, list.size())), record.Source);

    if (who->Index >= 0) {
      band::Musician& m = file.Musicians[who->Index];
      // Singing set since the removal is kept in place of the recorded one.
      if (!record.Sings.empty() && m.Sings.empty()) {
        m.Sings = record.Sings;
        m.Voice = record.Voice;
      }
    }
    if (record.Lead && file.Mix && file.Mix->Vocals) file.Mix->Vocals->Lead = *record.Lead;

    // Goes in the recorded, ascending order, on which the old places depend.
    for (const GearBack& g : record.Gear) {
      file.Equipment.insert(file.Equipment.begin() + static_cast<std::ptrdiff_t>(Within(g.Index, file.Equipment.size())),
                            g.Gear);
    }
    // The loop below reads file.Mix directly, so there must be one before a bus can go back.
    if (!record.Buses.empty() && !file.Mix) file.Mix = band::Mix{};
    for (const BusBack& back : record.Buses) {
      std::vector<band::Bus>& buses = file.Mix->Buses;
      auto same = std::find_if(buses.begin(), buses.end(),
                               [&](const band::Bus& b) { return base::EqualFoldUnicode(b.Name, back.Bus.Name); });
      // A bus that is gone comes back whole at its old place, with its recorded sources and
      // settings.
      if (same == buses.end()) {
        buses.insert(buses.begin() + static_cast<std::ptrdiff_t>(Within(back.Index, buses.size())), back.Bus);
        continue;
      }
      // The recorded entries first, then what was added to the bus since.
      std::vector<std::string> merged = back.Bus.Sources;
      for (const std::string& s : same->Sources) {
        const std::vector<std::string>& was = back.Bus.Sources;
        if (std::none_of(was.begin(), was.end(), [&](const std::string& m) { return Names(m, s); })) {
          merged.push_back(s);
        }
      }
      // Only the sources are replaced, so other changes made to the bus since the removal stay.
      same->Sources = std::move(merged);
    }
    // The recorded list replaces the present one whole; unlike the buses, the two are not merged.
    if (!record.Solos.empty() && file.Mix && file.Mix->Boost) file.Mix->Boost->Solos = record.Solos;
    return {};
  });
}

}  // namespace tovanel::stage::roster
