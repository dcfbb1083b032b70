// The band file in use: its path, the one road to read it and the one to
// write it, the edit lock that keeps two overlapping edits from losing one
// of them, and its sources on the console's channels.

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/band/cache.h"
#include "internal/base/files.h"
#include "internal/base/listsave.h"
#include "internal/base/slashpath.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"
#include "internal/base/yamledit.h"
#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/bandchannels.h"
#include "internal/stage/errors.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::stage {

namespace {

constexpr mode_t kBandFileMode = 0640;

// Band files are kept by hand too: a save edits the file as it is on the
// lines of what changed (base/yamledit.h), so the comments, order, quoting
// and flow style a person gave it stay. What the line editor can't change
// safely has the file written whole, as the model says it.

// A value the reader takes as if its key were left out, as the writer
// leaves it: a hand-written "assumed: false" means what no line means, and
// a "facing: 0" the writer says is no line the file lacked. A level of
// 0 dB and wireless: false are said: the reader tells them from none.
bool Unsaid(std::string_view key, const base::Json& v) {
  if (key == "preamp_db" || key == "iem_db" || key == "fader_db" || key == "wireless") return false;
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  // A text's emptiness is its own: the document's empty() holds only for
  // lists and maps, which left every "port" the writer says as "" unsaid.
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The file as it is on disk with only the lines of what changed edited, or
// nullopt where the whole write must stand: the text doesn't read as a
// band file, the editor refuses a line, or the edited text would read as
// anything but what the whole write reads as (meant). First with what
// reads as nothing left as the file says it, then, where that reads
// otherwise (a key whose nothing the reader tells from its absence), to
// the letter.
std::optional<std::string> EditedInPlace(std::string_view old, const std::string& whole, const band::File& meant) {
  auto now = base::DecodeYAMLValue(whole);
  if (!now || !now->is_object()) return std::nullopt;
  for (const bool keepUnsaid : {true, false}) {
    base::YamlTarget how;
    if (keepUnsaid) how.unsaid = Unsaid;
    // A source unplugged again reads as one never plugged: its port goes.
    if (keepUnsaid) {
      how.cleared = [](std::string_view key, const base::Json& v) {
        return key == "port" && v.is_string() && v.get_ref<const std::string&>().empty();
      };
    }
    auto text = base::YamlEditTo(old, *now, how);
    if (!text) return std::nullopt;
    // No save stores anything but what it meant.
    band::Parsed mine = band::Parse(*text);
    if (mine.file && *mine.file == meant) return std::move(*text);
  }
  return std::nullopt;
}

}  // namespace

base::Error Service::SaveListAt(const std::optional<std::string>& version, const base::Error& stale,
                                const std::function<base::Result<base::Json>()>& now,
                                const std::function<base::Error()>& save) const {
  return base::SaveListAt(ListSaves(), version, stale, now, save);
}

base::Mutex& BandEditLocks::For(const std::string& path) {
  base::MutexLock lock(mu_);
  auto& mu = table_[path];
  if (!mu) mu = std::make_unique<base::Mutex>();
  return *mu;
}

static base::Result<band::File> LoadAt(band::Cache& cache, const std::string& path);
static base::Error WriteAt(const std::string& path, band::File file);

std::string ResolveBandFile(std::string_view path, std::string_view reference) {
  if (path.empty() || path.front() == '/' || reference.empty()) return std::string(path);
  const size_t slash = reference.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "." : reference.substr(0, slash + 1);
  return base::CleanSlashPath(std::string(dir) + "/" + std::string(path));
}

std::string Service::File() const {
  base::ReaderLock lock(mu_);
  return band_file_;
}

void Service::SetBandFile(std::string path) {
  base::WriterLock lock(mu_);
  band_file_ = std::move(path);
}

base::Result<band::File> Service::Load() const { return LoadAt(*BandCache, File()); }

static base::Result<band::File> LoadAt(band::Cache& cache, const std::string& path) {
  if (path.empty()) return std::unexpected(ErrNoBandFile);
  band::Parsed p = cache.Load(path);
  if (p.err) {
    if (base::IsNotExist(p.err)) {
      return std::unexpected(base::NewError(fmt::format("band file {} doesn't exist: check Settings → Band", path)));
    }
    // A fault of the file's own names it: whoever mends it needs to know
    // which file, and the line.
    return std::unexpected(band::AtFile(p, path));
  }
  // Everyone drawn in a colour, the same on every read; the ones only the
  // drawing gave stay out of the file when it is written.
  p.file->AssignColors();
  return std::move(*p.file);
}

base::Error Service::Write(band::File file) const { return WriteAt(File(), std::move(file)); }

static base::Error WriteAt(const std::string& path, band::File file) {
  file.TrimIDMarks();
  if (auto err = file.Validate()) return err;
  auto yaml = file.YAML();
  if (!yaml) return yaml.error();
  // A read that fails for any reason but absence writes nothing.
  auto old = base::ReadFile(path);
  if (!old && !base::IsNotExist(old.error())) return old.error();
  if (!old) return base::WriteFileAtomic(path, *yaml, kBandFileMode);
  band::Parsed meant = band::Parse(*yaml);
  std::optional<std::string> edited;
  if (meant.file) edited = EditedInPlace(*old, *yaml, *meant.file);
  // The bytes on disk already say it: nothing to write.
  if (edited && *edited == *old) return {};
  return ReplaceBandFile(path, *old, edited ? *edited : *yaml);
}

base::Error ReplaceBandFile(const std::string& path, std::optional<std::string_view> old, std::string_view bytes) {
  // A file kept closed to others stays as it was kept, its copy beside it
  // too; one left readable by all is closed to them.
  auto owner = base::OwnerOf(path);
  if (!owner) return owner.error();
  owner->mode &= kBandFileMode;
  if (old) {
    if (auto err = base::ReplaceFileAsKept(path + ".bak", *old, *owner)) return err;
  }
  return base::ReplaceFileAsKept(path, bytes, *owner);
}

base::Error Service::Save(band::File file) const { return SaveAt(File(), std::move(file), true); }

base::Error Service::WriteTo(const std::string& path, band::File file) const {
  return SaveAt(path, std::move(file), false);
}

base::Error Service::SaveAt(const std::string& path, band::File file, bool publish) const {
  if (auto err = WriteAt(path, std::move(file))) return err;
  if (!publish) return {};
  if (Saved) Saved();
  return {};
}

base::Error Service::EditWith(const std::function<base::Error(band::File&)>& change, bool publish) const {
  const std::string path = File();
  if (path.empty()) return ErrNoBandFile;
  base::MutexLock lock(EditLocks->For(path));
  auto loaded = LoadAt(*BandCache, path);
  if (!loaded) return loaded.error();
  // The marks of the ids given so far, raised over the lists as loaded
  // before change removes anything, so a file that kept none yet keeps
  // them once a piece goes and never gives its id again.
  loaded->RaiseIDMarks();
  band::File file = loaded->Clone();
  if (auto err = change(file)) return err;
  // Compared as they would be written: a mark the lists' own ids say is
  // left out, so an edit that moves no mark writes no new one.
  file.TrimIDMarks();
  loaded->TrimIDMarks();
  if (file == *loaded) return {};
  return SaveAt(path, std::move(file), publish);
}

base::Error Service::Edit(const std::function<base::Error(band::File&)>& change) const {
  return EditWith(change, true);
}

base::Error Service::EditQuietly(const std::function<base::Error(band::File&)>& change) const {
  return EditWith(change, false);
}

}  // namespace tovanel::stage

namespace tovanel::stage {

sourcetypes::Set Service::sourceTypes() const {
  if (SourceTypes) return SourceTypes->Snapshot().first;
  // The built-in types never change: one set, shared by every copy.
  static const sourcetypes::Set defaults = sourcetypes::NewSet(sourcetypes::Defaults());
  return defaults;
}

BandChannels bandChannels(const Service& svc, const assistant::Model& model) {
  BandChannels out{.Types = svc.sourceTypes()};
  auto loaded = svc.Load();
  if (!loaded) return out;
  out.File = std::make_shared<band::File>(std::move(*loaded));
  std::set<std::string, std::less<>> seen;
  const ConsoleNames names(model);
  for (const sourcetypes::Placed& p : sourcetypes::Sources(*out.File)) {
    const int ch = ConsoleChannel(model, *p.Source, names);
    if (ch == 0) continue;
    std::string path = "/ch/" + std::to_string(ch);
    if (!seen.insert(path).second) continue;
    const std::optional<band::Musician> typed = AsTyped(*out.File, p.Musician);
    const sourcetypes::Type& type = out.Types.For(typed ? &*typed : nullptr, *p.Source);
    out.List.push_back({.Path = std::move(path), .Source = p.Source, .Musician = p.Musician, .Type = &type});
  }
  return out;
}

TypedSources typedSources(const sourcetypes::Set& types, const band::File& file) {
  TypedSources out{.Types = types};
  out.Typed.reserve(file.Musicians.size());
  // Sources hands out pointers it may change through; these are only read.
  const band::Musician* typedOf = nullptr;
  const band::Musician* who = nullptr;
  for (const sourcetypes::Placed& p : sourcetypes::Sources(const_cast<band::File&>(file))) {
    const band::Source& src = *p.Source;
    if (src.Channel < 1 || src.Channel > 40) continue;
    if (p.Musician != typedOf) {
      typedOf = p.Musician;
      who = p.Musician;
      if (p.Musician && TypedAsLead(file, *p.Musician)) {
        out.Typed.push_back(*p.Musician);
        out.Typed.back().Sings = "lead";
        who = &out.Typed.back();
      }
    }
    out.List.push_back({.Source = &src, .Musician = who, .Type = &out.Types.For(who, src)});
  }
  return out;
}

}  // namespace tovanel::stage
