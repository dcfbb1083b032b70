// The events edition's setup on stage: the band file in use named and
// sorted, an own template kept with it and put on stage as a band file of
// its own in bands/my-templates, written once and taken up again as it
// stands by every later set-up for the same event, and the run of show
// printed on it; the Service made from its parts.

#include "internal/eventplan/service.h"

#include <filesystem>
#include <string>

#include "internal/band/file.h"
#include "internal/band/printer.h"
#include "internal/band/runsheet.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/eventplan/print.h"
#include "internal/eventplan/store.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"

namespace tovanel::eventplan {

std::string StaleRun::Message() const { return ErrRunChanged.Message(); }

Service::Service(Parts parts) : parts_(std::move(parts)), live_(parts_.Events.get()) {}

base::Result<eventplan::Store*> Service::store() const {
  if (!parts_.Events) return std::unexpected(ErrNoStore);
  return parts_.Events.get();
}

base::Result<eventplan::Store*> Service::Events() const { return store(); }

bool Service::RackLocked() const { return parts_.Stage && parts_.Stage->RackLocked && parts_.Stage->RackLocked(); }

base::Result<PlansView> Service::Plans() const {
  auto events = store();
  if (!events) return std::unexpected(events.error());
  auto view = (*events)->View();
  if (!view) return std::unexpected(view.error());
  return PlansView{.View = std::move(*view),
                   .Now = (*events)->Clock().Local(),
                   .SetupName = CurrentSetupName(parts_.Stage.get()),
                   .Locked = RackLocked()};
}

std::string CurrentSetupName(const stage::Service* stage) {
  if (!stage) return "";
  const std::string file = stage->File();
  if (file.empty()) return "";
  band::Parsed loaded = band::Load(file);
  if (loaded.err || !loaded.file) return "";
  return loaded.file->Band;
}

eventplan::Setup SetupOnStage(const stage::Service* stage) {
  if (!stage) return Classify(nullptr);
  const std::string file = stage->File();
  if (file.empty()) return Classify(nullptr);
  band::Parsed loaded = band::Load(file);
  if (loaded.err || !loaded.file) return Classify(nullptr);
  const auto types = stage->sourceTypes();
  return Classify(&*loaded.file, &types);
}

std::string Service::TemplateBandsDir() const {
  const stage::roster::BandHome& home = parts_.Home;
  std::string bands;
  if (home.Config || (home.BandsDir && !home.BandsDir().empty())) {
    bands = stage::roster::BandsDir(home);
  } else {
    const std::string events = parts_.Events ? parts_.Events->File : std::string();
    bands = (std::filesystem::path(events).parent_path() / "bands").string();
  }
  return (std::filesystem::path(bands) / "my-templates").string();
}

namespace {

// The band file on stage as YAML with its name; both empty when there is
// none or it doesn't load or write: the template is kept without a setup.
SavedSetup SavedSetupOnStage(const stage::Service* svc) {
  if (!svc) return {};
  const std::string file = svc->File();
  if (file.empty()) return {};
  band::Parsed loaded = band::Load(file);
  if (loaded.err || !loaded.file) return {};
  auto yaml = loaded.file->YAML();
  if (!yaml) return {};
  return {.Name = loaded.file->Band, .YAML = *yaml};
}

}  // namespace

base::Result<eventplan::Template> Service::SaveTemplate(std::string_view event_id, std::string_view name,
                                                        bool replace) const {
  auto events = store();
  if (!events) return std::unexpected(events.error());
  const SavedSetup setup = SavedSetupOnStage(parts_.Stage.get());
  auto [saved, err] = (*events)->SaveTemplate(event_id, name, replace, setup.Name, setup.YAML);
  if (base::Is(err, ErrTemplateExists)) {
    return std::unexpected(base::MakeError(TemplateTaken{.Current = std::move(saved)}, err));
  }
  if (err) return std::unexpected(err);
  return saved;
}

base::Result<SetupPut> Service::PutSetupOnStage(std::string_view template_id, std::string_view event_id) const {
  auto events = store();
  if (!events) return std::unexpected(events.error());
  if (!parts_.Stage) return std::unexpected(ErrNoStage);
  auto saved = (*events)->TemplateSetup(template_id);
  if (!saved) return std::unexpected(saved.error());
  if (saved->YAML.empty()) return std::unexpected(ErrNoOwnSetup);
  if (band::Parsed parsed = band::Parse(saved->YAML); parsed.err) return std::unexpected(parsed.err);

  std::string stem(template_id);
  if (!event_id.empty()) {
    if (auto e = (*events)->Get(event_id)) stem += "-" + e->Date;
  }
  // Own template ids are slugs and dates are checked, so this is one name;
  // refused all the same should a stored record ever say otherwise.
  if (!base::IsBareName(stem + ".yaml")) return std::unexpected(base::ErrOutsideFolder);
  const std::string dir = TemplateBandsDir();
  SetupPut out{.Band = saved->Name, .File = (std::filesystem::path(dir) / (stem + ".yaml")).string()};
  if (base::Error err = base::EnsureDir(dir, 0750)) return std::unexpected(err);
  auto made = stage::roster::createNew(out.File, saved->YAML);
  if (!made) return std::unexpected(made.error());
  out.Existed = !*made;
  if (base::Error err = stage::roster::UseBand(*parts_.Stage, out.File, parts_.Home)) return std::unexpected(err);
  // As for any band put on stage, unless show mode holds the patch still;
  // a failure here leaves the setup on stage and is only logged.
  if (!RackLocked()) {
    auto got = stage::patch::AssignFresh(*parts_.Stage);
    if (!got) {
      base::LoggerOr(parts_.Log).Warn("admin: assigning inputs to the nearest box", {{"error", got.error()}});
    } else if (*got) {
      base::LoggerOr(parts_.Log)
          .Info("admin: inputs assigned to the nearest box",
                {{"why", "band put on stage"}, {"moves", static_cast<int64_t>((*got)->Moves.size())}});
      out.Assigned = std::move(**got);
    }
  }
  return out;
}

base::Result<PrintedRun> Service::PrintRunOfShow(std::string_view event_id, std::string_view paper) const {
  auto events = store();
  if (!events) return std::unexpected(events.error());
  auto event = (*events)->Get(event_id);
  if (!event) return std::unexpected(event.error());
  const eventplan::Setup setup = SetupOnStage(parts_.Stage.get());
  auto settings = (*events)->Settings();
  if (!settings) return std::unexpected(settings.error());
  const band::RunSheet sheet = RunSheet(CurrentSetupName(parts_.Stage.get()), *event, setup, *settings);
  auto pdf = band::PrintRunSheet(sheet, {.Paper = std::string(paper), .Time = (*events)->Clock().Local()});
  if (!pdf) return std::unexpected(base::MakeError(PrintFailed{pdf.error().Message()}, pdf.error()));
  return PrintedRun{.Event = std::move(*event), .PDF = std::move(*pdf)};
}

}  // namespace tovanel::eventplan
