// The band builder behind the stage pages, and the routing templates it
// adds to a band file.

#include <sys/stat.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/library/build.h"
#include "internal/library/entry.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/sourcetypes/treatment.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::roster {

// A key that is missing or null leaves the field as it was, so a request may send only what it
// needs. A value of the wrong type makes get_to throw.
void from_json(const base::Json& j, BuildRequest& v) {
  auto get = [&](const char* key, auto& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
  };
  get("band", v.Band);
  get("players", v.Players);
  get("inputs", v.Inputs);
  get("replace", v.Replace);
  get("routing", v.Routing);
}

// All five keys are written each time, also for a preview, so a reader can tell a taken name from
// "exists" without a separate error.
void to_json(base::Json& j, const Built& v) {
  j = base::Json::object();
  j["file"] = v.File;
  j["path"] = v.Path;
  j["channels"] = v.Channels;
  j["inputs"] = v.Inputs;
  j["exists"] = v.Exists;
}

namespace {

// Goes into the notes of each band that Build makes.
constexpr std::string_view kBuilderNote =
    "Built with the band builder. Positions are a starting point: drag people into place with Arrange.";

// Takes the value as JSON so that numbers and words go through one helper. An empty why leaves the
// setting without a reason.
band::Setting Set(std::string set, base::Json to, std::string why = "") {
  return band::Setting{.Set = std::move(set), .To = band::AnyValue(to), .Why = std::move(why)};
}

// Shared by both smash templates. With the threshold at -30 and a ratio of 10, a hit reaching -10
// dB is 20 dB over and comes out 2 dB over: 18 dB of reduction, within the 15–20 the reasons speak
// of. A change to either number should keep to that range or change the words with it.
std::vector<band::Setting> SmashSettings() {
  return {Set("dyn/mdl", "COMP", "a clean compressor to crush with"),
          Set("dyn/att", 1, "as fast as it goes: catch every hit"),
          Set("dyn/rel", 50, "fast: recover before the next hit, pumping with the groove"),
          Set("dyn/ratio", 10, "crushed, not levelled"),
          Set("dyn/thr", -30, "deep: 15–20 dB of gain reduction on hits"),
          Set("dyn/knee", 0),
          Set("dyn/auto", 0, "our release, not the automatic one"),
          Set("dyn/gain", 10, "make-up: bring the crushed copy back up to blend"),
          Set("dyn/on", 1)};
}

}  // namespace

// Built once, on the first call, and constant afterwards. Callers may keep references and pointers
// into the list for as long as the program runs, which RoutingTemplate relies on.
const std::vector<Template>& RoutingTemplates() {
  static const std::vector<Template> t = [] {
    std::vector<Template> out;
    // The fader is left empty here and in the buses below; the loop at the end fills it in.
    band::Bus drum{.Name = "DRUM.SMASH",
                   .Purpose = "parallel",
                   .Sources = {"Kick*", "Snare*", "Tom*", "Floor*"},
                   .SendDB = 0,
                   .House = true,
                   .FaderDB = {},
                   .Processing = "Compressor: fastest attack, about 50 ms release, 10:1 or more, 15–20 dB of gain "
                                 "reduction. Gate off. A little saturation or a high shelf if it's dull.",
                   .Settings = SmashSettings(),
                   .FX = {},
                   .Why = "Crushing the drums on their own bus and blending it in under the natural kit adds weight "
                          "and smack without flattening the drummer's dynamics. The cymbals stay out: squashed, "
                          "they'd wash over everything.",
                   .Guide = "parallel-drum-smash"};
    out.push_back({.ID = "drum-smash",
                   .Label = "Drum smash (no cymbals)",
                   .What = "Kick, snare and toms (no hat or overheads) into a heavily compressed bus, blended under "
                           "the kit for weight and smack.",
                   .Bus = drum,
                   .Solos = {},
                   .Guide = "parallel-drum-smash"});
    // Starts as a copy of the drum bus, so the send, the settings, the purpose and the guide
    // follow any change made there. Only what differs is set below.
    band::Bus ks = drum;
    // A name of its own lets a band take both smash templates, as applyTemplate refuses a bus name
    // that is already there.
    ks.Name = "KS.SMASH";
    ks.Sources = {"Kick*", "Snare*"};
    ks.Processing =
        "Compressor: fastest attack, about 50 ms release, 10:1 or more, 15–20 dB of gain reduction. EQ the bus: a "
        "lift around 60 Hz and 5 kHz.";
    ks.Why =
        "Kick and snare carry the groove; smashing only them adds punch where it counts, with the toms left natural "
        "for fills.";
    out.push_back({.ID = "kick-snare-smash",
                   .Label = "Kick and snare smash",
                   .What = "Only kick and snare into the smash bus: punch without the toms booming.",
                   .Bus = ks,
                   .Solos = {},
                   .Guide = "parallel-drum-smash"});
    // With the threshold at -20 and a ratio of 2, a section at -12 dB is 8 dB over and comes out 4
    // dB over, so 4 dB of reduction; at -16 dB it is 2. That is the 2–4 dB the text aims for.
    band::Bus horns{.Name = "HORNS",
                    .Purpose = "group",
                    .Sources = {"*.SAX*", "*.TPT*", "*.TBN*", "*.TUBA*"},
                    .SendDB = 0,
                    .House = true,
                    .FaderDB = {},
                    .Processing = "Bus compressor: 30 ms attack, medium release, 2:1 to 3:1, 2–4 dB of gain "
                                  "reduction to glue the section. EQ: tame 2–4 kHz if it's harsh.",
                    .Settings = {Set("dyn/mdl", "SBUS", "a bus compressor, made for glue"),
                                 Set("dyn/att", 30, "slow: let the front of each note through"),
                                 // In ms, the only form the console's release takes (a word
                                 // is refused), within the horn guide's 150–250 ms.
                                 Set("dyn/rel", 200, "medium: the section breathes between phrases"),
                                 Set("dyn/ratio", 2, "gentle: glue, not squash"),
                                 Set("dyn/thr", -20, "aim for 2–4 dB of gain reduction when they all play"),
                                 Set("dyn/on", 1)},
                    .FX = {},
                    .Why = "A section should sound like one instrument: one bus to glue, EQ and ride. Solos are a "
                           "different job, so they go through the boost instead of pushing the section's fader.",
                    .Guide = "horn-section-and-solos"};
    // The only template with solos, so the only one that makes applyTemplate touch the boost.
    out.push_back({.ID = "horn-section",
                   .Label = "Horn section and horn solos",
                   .What = "The horns glued on their own bus as a section; a horn taking a solo goes through the "
                           "boost to lift it out.",
                   .Bus = horns,
                   .Solos = {"*.SAX*", "*.TPT*", "*.TBN*"},
                   .Guide = "horn-section-and-solos"});
    // No compressor settings: the sound comes from the inserted effect. It is all wet because the
    // dry voice already reaches the mix through its own channel, and a dry part here would add to
    // it.
    band::Bus verb{.Name = "VOX.VERB",
                   .Purpose = "fx",
                   .Sources = {"*.VOX"},
                   .SendDB = -10,
                   .House = true,
                   .FaderDB = {},
                   .Processing = "A hall of about 1.6 s with 30 ms of pre-delay, 100% wet on the bus; low cut 150 "
                                 "Hz, high cut 6 kHz so it stays out of the way.",
                   .Settings = {},
                   .FX = band::FX{.Model = "HALL",
                                  .Slot = 0,
                                  .Insert = "",
                                  .Settings = {Set("dcy", 1.6, "about 1.6 s: space without wash"),
                                               Set("pdel", 30, "30 ms of pre-delay keeps the words clear"),
                                               Set("fxmix", 100, "all wet: the dry voice comes from the channel"),
                                               Set("lc", 150, "no reverb in the low end"),
                                               Set("hc", 6000, "no fizz on the esses")},
                                  .Why = "a hall: smooth and long enough to be heard, short enough for the words"},
                   .Why = "One shared reverb glues the voices together and gives them space without washing out "
                          "the words. Pre-delay keeps the consonants dry and clear; the filters keep it out of the "
                          "low end and away from sibilance.",
                   .Guide = "vocal-reverb"};
    out.push_back({.ID = "vocal-reverb",
                   .Label = "Vocal reverb",
                   .What = "Every vocal sent to a reverb bus with a hall inserted: one reverb that puts the singers "
                           "in the same room.",
                   .Bus = verb,
                   .Solos = {},
                   .Guide = "vocal-reverb"});
    // Levels come from TemplateFaders by template ID, replacing the empty ones above. A template
    // without a bus, or without an entry there, keeps what it has, so a new template also needs an
    // entry to get a fader level.
    for (Template& tp : out) {
      auto f = TemplateFaders().find(tp.ID);
      if (tp.Bus && f != TemplateFaders().end()) tp.Bus->FaderDB = f->second.FaderDB;
    }
    return out;
  }();
  return t;
}

// IDs match exactly, case included: "Drum-Smash" finds nothing and gives null. The pointer leads
// into the constant list and must not be freed.
const Template* RoutingTemplate(std::string_view id) {
  for (const Template& t : RoutingTemplates()) {
    if (t.ID == id) return &t;
  }
  return nullptr;
}

// Adds the template's bus to the band, then its solos to the boost. An unknown ID is refused
// before the band is touched, and a bus name already taken before anything is appended. Applying
// the same template twice is therefore an error, not a second copy.
base::Error applyTemplate(band::File& f, std::string_view id) {
  const Template* it = RoutingTemplate(id);
  if (!it) return base::NewError(fmt::format("no routing template {}", base::Quote(id)));
  if (!f.Mix) f.Mix = band::Mix{};
  if (it->Bus) {
    for (const band::Bus& b : f.Mix->Buses) {
      // Names are compared without regard to case, so a band's own "horns" also stands in the way
      // of HORNS.
      if (base::EqualFold(b.Name, it->Bus->Name)) return base::NewError("the band already has " + it->Bus->Name);
    }
    f.Mix->Buses.push_back(*it->Bus);
  }
  if (it->Solos.empty()) return {};
  // A boost that the band already has keeps its bus and its level; only solos are added to it. A
  // new one takes the bus named for the vocals' boost, so singers and horns are lifted through the
  // same bus, and falls back to BOOST when none is named.
  if (!f.Mix->Boost) {
    std::string bus = f.Mix->Vocals ? f.Mix->Vocals->Boost : "";
    if (bus.empty()) bus = "BOOST";
    f.Mix->Boost = band::Boost{.Bus = bus, .DB = 3, .Solos = {}, .Why = "", .Guide = "boost-bus"};
  }
  for (const std::string& p : it->Solos) {
    auto& solos = f.Mix->Boost->Solos;
    // A pattern already in the list is not added again, so solos the band set up itself stay
    // single.
    if (std::find(solos.begin(), solos.end(), p) == solos.end()) solos.push_back(p);
  }
  return {};
}

// Everything is worked out in memory first; the disk is written only at the end and not at all for
// a preview. There are three outcomes: no value and an error for a failure, a value and
// ErrBandExists for a taken name, and a value with an empty error for success. Callers have to
// look at both halves.
std::pair<std::optional<Built>, base::Error> Build(const Service& svc, BuildRequest req, const std::string& bands_dir,
                                                   bool preview) {
  if (!req.Inputs.empty() && req.Inputs != "A" && req.Inputs != "B" && req.Inputs != "C" && req.Inputs != "LCL") {
    return {std::nullopt,
            base::NewError(fmt::format("inputs should be A, B, C or LCL, not {}", base::Quote(req.Inputs)))};
  }
  // A service without source types gets an empty set, so the build still runs. The ranking
  // function below refers to this local, so it must not be used after Build returns.
  sourcetypes::Set types = svc.SourceTypes ? svc.SourceTypes->Snapshot().first : sourcetypes::NewSet({});
  library::Built lb = library::Build(
      req.Band, req.Players,
      {.Inputs = req.Inputs,
       .Notes = {std::string(kBuilderNote)},
       .Rank = [&types](const band::Musician& m, const band::Source& s) { return static_cast<int>(types.Rank(&m, s)); }});
  if (!lb.File) return {std::nullopt, lb.Err};
  // A file that comes with an error is refused as well.
  if (lb.Err) return {std::nullopt, lb.Err};
  band::File f = std::move(*lb.File);
  for (band::Musician& m : f.Musicians) withTreatments(types, m.Sources, m);
  f.AssignColors();
  // Applied in the order asked for. The same ID twice fails on its second turn, because the bus is
  // there by then.
  for (const std::string& id : req.Routing) {
    if (base::Error err = applyTemplate(f, id)) return {std::nullopt, err};
  }
  const std::string slug = library::Slug(f.Band);
  // Without this check a name such as "!!!" would give a path with an empty folder and a file
  // called only ".yaml".
  if (slug.empty()) {
    return {std::nullopt,
            base::NewError(fmt::format("{} needs some letters or digits for a file name", base::Quote(f.Band)))};
  }
  Built out;
  // The folder and the file share the slug: "Teo's Band" under bands gives
  // bands/teos-band/teos-band.yaml. With no bands folder the path is relative to the working
  // directory.
  out.Path = (bands_dir.empty() ? slug : bands_dir + "/" + slug) + "/" + slug + ".yaml";
  // Counts each source as one channel and a stereo one as two inputs. This has to come before f is
  // moved into the result.
  for (const band::Musician& m : f.Musicians) {
    for (const band::Source& s : m.Sources) {
      ++out.Channels;
      out.Inputs += s.Stereo ? 2 : 1;
    }
  }
  out.File = std::move(f);
  struct stat st {};
  // lstat doesn't follow links, so a link that leads nowhere also counts as taken.
  out.Exists = ::lstat(out.Path.c_str(), &st) == 0;
  if (preview) return {std::move(out), {}};
  auto exists = [&] {
    // The message carries the path for the reader, while the wrapped ErrBandExists lets callers
    // recognise the case with base::Is.
    return base::WrapMessage(fmt::format("{}: {}", ErrBandExists.Message(), out.Path), ErrBandExists);
  };
  if (out.Exists && !req.Replace) return {std::move(out), exists()};
  // Encoded before the folder is made, so a band that can't be written as YAML leaves no empty
  // folder behind.
  auto yaml = out.File.YAML();
  if (!yaml) return {std::nullopt, yaml.error()};
  const std::string dir = out.Path.substr(0, out.Path.rfind('/'));
  if (base::Error err = base::EnsureDir(dir, 0750)) return {std::nullopt, err};
  if (!out.Exists) {
    // A build of the same name finishing first keeps its file.
    auto made = createNew(out.Path, *yaml);
    if (!made) return {std::nullopt, made.error()};
    // Another writer took the name after the check above. It is reported as taken even when
    // Replace was set, since the file now there is not one this call had seen.
    if (!*made) {
      out.Exists = true;
      return {std::move(out), exists()};
    }
    return {std::move(out), {}};
  }
  auto old = base::ReadFile(out.Path);
  // A view into old, which must stay alive until ReplaceBandFile returns. It stays empty when the
  // file couldn't be read, which is different from a file with no bytes.
  std::optional<std::string_view> was;
  if (old) was = *old;
  if (base::Error err = ReplaceBandFile(out.Path, was, *yaml)) return {std::nullopt, err};
  return {std::move(out), {}};
}

}  // namespace tovanel::stage::roster
