// The Stage page: the band file in use joined with the console model and
// the source types, built afresh on every call.

#include "internal/stage/views/view.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/lint.h"
#include "internal/band/plot.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::views {

// The JSON library finds a to_json by the namespace of its argument, so each overload has to stay
// in the namespace of the record it writes.
void to_json(base::Json& j, const Input& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Musician& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const View& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Band& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Param& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Insert& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Send& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Suggestion& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Channel& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const PreviewGroup& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const UsePreview& v) { base::ToJSON(j, v); }

std::optional<band::Monitor> hearsMonitor(const std::optional<band::Monitor>& monitor) {
  if (!monitor) return std::nullopt;
  band::Monitor m = *monitor;
  // A dot is what marks a mix as a strip reference here. An empty mix or one with a dot is
  // replaced by words below, and any other text is returned as written, without the "no mix yet"
  // ending.
  if (!m.Mix.empty() && m.Mix.find('.') == std::string::npos) return m;
  if (m.Type == "wedge") {
    m.Mix = "their wedge";
  } else if (m.Type == "headphones") {
    m.Mix = "their headphones";
  } else {
    m.Mix = "their in-ears";
  }
  // This looks at Path, not at the mix text: a wedge with an empty mix and an empty path reads
  // "their wedge, no mix yet", and with a path just "their wedge".
  if (m.Path.empty()) m.Mix += ", no mix yet";
  return m;
}

bool MainInUse(const assistant::Model& model, const assistant::Strip& main) {
  if (!main.Name.empty()) return true;
  // Feeders walks the whole model; the first hit is enough here.
  for (const auto& path : model.Order) {
    // This relies on every path in Order having its entry in Strips.
    const assistant::Strip& s = model.Strips.at(path);
    // Only the target path is compared; nothing else about the assignment or send decides whether
    // the main counts as in use.
    for (const auto& r : s.Mains)
      if (r.To == main.Path) return true;
    for (const auto& r : s.Sends)
      if (r.To == main.Path) return true;
  }
  return false;
}

namespace {

// What one call of View shares while it walks the people.
struct ViewCtx {
  // The references point at locals of ViewOf or at what those keep alive, so a ViewCtx must not
  // outlast that call.
  const band::File& file;
  const assistant::Model& model;
  const sourcetypes::Set& types;
  const std::map<std::string, int64_t, std::less<>>& problems;
  bool atMains = true;
};

// Gives one Input per source, in the order of the list, also for sources without a channel. The
// musician is null for the playback rig, whose sources are then classified without a player.
std::vector<Input> inputsOf(const ViewCtx& c, const band::Musician* musician, std::string_view role,
                            const std::vector<band::Source>& sources) {
  std::vector<Input> out;
  out.reserve(sources.size());
  // The loop uses a pointer into this copy, so it has to live until the last source is classified.
  const std::optional<band::Musician> typed = musician ? AsTyped(c.file, musician) : std::nullopt;
  const band::Musician* as = typed ? &*typed : nullptr;
  for (const auto& src : sources) {
    // This starts the record with its type and colours, so it comes first; the lines below only
    // add to it.
    Input in = InputLook(src, c.types.For(as, src));
    in.Wireless = src.WirelessMic(role);
    in.Name = src.Name;
    in.Kind = src.Kind;
    in.Port = src.Port;
    in.Channel = src.Channel;
    // A source with channel 0 has no strip to look up: its path stays empty and it is not marked
    // missing. Channel 3 gives "/ch/3".
    if (src.Channel > 0) {
      in.Path = fmt::format("/ch/{}", src.Channel);
      const assistant::Strip* strip = c.model.StripAt(in.Path);
      // A strip that is absent or not in use marks the input missing and leaves label, fader,
      // mute, levels and problem count at their defaults.
      if (!strip || !strip->InUse()) {
        in.Missing = true;
      } else {
        in.Label = strip->Label;
        in.Fader = strip->Fader;
        in.Muted = strip->Muted;
        if (c.atMains) {
          for (const auto& [main, db] : c.model.Explain(*strip).CombinedDB) {
            // A main at -100 dB or below gets no entry at all, so -100 is left out and -99.5 is
            // kept.
            if (db > -100) in.AtMains[main] = db;
          }
        }
        if (auto p = c.problems.find(in.Path); p != c.problems.end()) in.Problems = p->second;
      }
    }
    out.push_back(std::move(in));
  }
  return out;
}

// The shipped source types, made once: a service without a store reads them
// on every view.
const sourcetypes::Set& builtinTypes() {
  static const sourcetypes::Set set = sourcetypes::NewSet(sourcetypes::Defaults());
  return set;
}

}  // namespace

Input InputLook(const band::Source& source, const sourcetypes::Type& type) {
  Input in;
  in.Type = type.ID;
  in.TypeName = type.Name;
  // Set::Color's rule on the type found already, so the source is
  // classified once.
  in.ConsoleColor = source.ConsoleColor && source.ConsoleColor->Valid() ? *source.ConsoleColor : type.Color;
  // Made from the colour settled just above, so the hex text agrees with it also when the type's
  // colour was taken.
  in.ColorHex = in.ConsoleColor.Hex();
  in.OwnColor = source.ConsoleColor.has_value();
  return in;
}

namespace {

// Without an assistant or its cache both outputs keep the values the caller gave them.
void readOf(const Service& svc, bool& reading, int64_t& errors) {
  if (svc.Assistant && svc.Assistant->Cache) {
    const state::Stats st = svc.Assistant->Cache->Stats();
    // A console that has not been read once yet also counts as reading.
    reading = st.Reading || st.LastRead.IsZero();
    errors = st.ReadErrors;
  }
}

}  // namespace

base::Result<ViewLook> ViewLookOf(const Service& svc, const band::File& file) {
  if (auto err = floor::migratePlaces(svc)) return std::unexpected(err);
  ViewLook look{.Colors = file.Colors()};
  readOf(svc, look.Reading, look.ReadErrors);
  return look;
}

base::Result<views::View> ViewOf(const Service& svc) { return ViewOf(svc, true); }

base::Result<views::View> ViewOf(const Service& svc, bool atMains) {
  // Comes before Load, so a failure here ends the call before the band file is read.
  if (auto err = floor::migratePlaces(svc)) return std::unexpected(err);
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  const band::File& file = *loaded;
  // The model reference and the context below point into what memo holds, so memo must stay in
  // scope to the end. The checks come from the same memo, so counts and strips belong to one
  // model.
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const assistant::Model& model = memo->Model();

  std::map<std::string, int64_t, std::less<>> problems;
  for (const auto& f : *memo->Lint()) {
    if (f.Severity == "info" || !f.Paths) continue;
    // A finding counts once for each path it lists: one warning on /ch/1 and /ch/2 adds 1 to both.
    for (const auto& p : *f.Paths) ++problems[p];
  }

  views::View v;
  v.Band = file.Band;
  v.Stage = file.Stage;
  // Pieces without an id are shown with the ids their first change gives
  // them (ensureIDs follows from the file alone), so the page names every
  // piece by its id; the file itself is only read.
  band::File shown = file.Clone();
  floor::ensureIDs(shown);
  v.Equipment = std::move(shown.Equipment);
  // Computed from the file as loaded, not from the copy, so the ids filled in above do not enter
  // the version.
  v.GearVersion = floor::PlotGearVersion(file.Equipment);
  v.File = svc.File();
  v.RoomStage = floor::roomStage(svc, file.Stage.WidthM, file.Stage.DepthM, file.Boxes());
  if (svc.Venues) {
    if (auto cur = svc.Venues->Current()) v.Venue = cur->Name;
  }
  readOf(svc, v.Reading, v.ReadErrors);
  for (const auto& path : model.Order) {
    const assistant::Strip& s = model.Strips.at(path);
    if (s.Kind == "main" && MainInUse(model, s)) v.Mains[s.Path] = s.Label;
  }
  if (file.Mix && file.Mix->Vocals) v.Lead = file.Mix->Vocals->Lead;

  // Held by value, so the types stay the same for every person even if the store changes
  // meanwhile.
  const sourcetypes::Set types = svc.SourceTypes ? svc.SourceTypes->Snapshot().first : builtinTypes();
  const std::map<std::string, std::string> colors = file.Colors();
  const ViewCtx ctx{file, model, types, problems, atMains};

  v.Musicians.reserve(file.Musicians.size());
  for (const auto& m : file.Musicians) {
    views::Musician out;
    out.Name = m.Name;
    out.Role = m.Role;
    out.Sings = m.Sings;
    out.Voice = m.Voice;
    out.Position = m.Position;
    out.NoMonitor = m.NoMonitor;
    out.Monitor = hearsMonitor(m.Monitor);
    out.Inputs = inputsOf(ctx, &m, m.Role, m.Sources);
    // A musician without an entry keeps an empty colour, which the JSON then omits.
    if (auto c = colors.find(m.Name); c != colors.end()) out.Color = c->second;
    out.Nobody = m.Name == band::kNobody;
    v.Musicians.push_back(std::move(out));
  }
  // The rig is kept apart from Musicians, and it gets neither a colour nor a monitor here.
  if (file.Playback) {
    views::Musician pb;
    pb.Name = file.Playback->Operator.empty() ? "Playback" : "Playback (" + file.Playback->Operator + ")";
    pb.Role = "playback";
    pb.Position = file.Playback->Position;
    pb.Inputs = inputsOf(ctx, nullptr, "playback", file.Playback->Sources);
    v.Playback = std::move(pb);
  }
  return v;
}

}  // namespace tovanel::stage::views
