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
// lines of what changed, so the comments, order and quoting a person gave
// it stay. What the line editor can't change safely has the file written
// whole, as the model says it.

// One line edit: a value set at a path, a key or item taken out, or an
// item put in before the one at its place.
struct LineEdit {
  enum Kind { kSet, kRemove, kInsert } kind;
  base::YamlPath path;
  base::Json value;
  std::string next;  // kSet of a key the map lacks: the key it goes before
};

// A value the reader takes as if it were left out, as the writer leaves
// it: a hand-written "assumed: false" means what no line means.
bool Unsaid(const base::Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  if (v.is_string() || v.is_array() || v.is_object()) return v.empty();
  return false;
}

// The key the items of both lists are known by, "id" or "name", when
// every item has it as a text of its own; "" when they share none.
std::string ItemKey(const base::Json& a, const base::Json& b) {
  for (const char* key : {"id", "name"}) {
    auto unique = [&](const base::Json& list) {
      std::set<std::string, std::less<>> seen;
      for (const auto& item : list) {
        if (!item.is_object()) return false;
        auto it = item.find(key);
        if (it == item.end() || !it->is_string() || !seen.insert(it->get<std::string>()).second) return false;
      }
      return true;
    };
    if (unique(a) && unique(b)) return key;
  }
  return "";
}

// The edits that take the document was to now, in an order where each
// path names the place as the text holds it when that edit comes: in a
// list, items out from the last, items in from the first, then the items
// kept, at their new places. keepUnsaid leaves a key the model no longer
// writes where the file says it with a value that reads as nothing.
void Diff(const base::Json& was, const base::Json& now, base::YamlPath& path, bool keepUnsaid,
          std::vector<LineEdit>& out) {
  if (was == now) return;
  if (was.is_object() && now.is_object()) {
    for (auto it = was.begin(); it != was.end(); ++it) {
      if (now.contains(it.key()) || (keepUnsaid && Unsaid(it.value()))) continue;
      path.push_back(it.key());
      out.push_back({LineEdit::kRemove, path, {}, ""});
      path.pop_back();
    }
    for (auto it = now.begin(); it != now.end(); ++it) {
      path.push_back(it.key());
      auto had = was.find(it.key());
      if (had == was.end()) {
        // In the writer's order: before the next key the file has.
        std::string next;
        for (auto n = std::next(it); n != now.end() && next.empty(); ++n) {
          if (was.contains(n.key())) next = n.key();
        }
        out.push_back({LineEdit::kSet, path, it.value(), std::move(next)});
      } else {
        Diff(*had, it.value(), path, keepUnsaid, out);
      }
      path.pop_back();
    }
    return;
  }
  // A list that had no items takes them one by one, each on lines of its own.
  if (was.is_array() && now.is_array() && was.empty()) {
    for (size_t j = 0; j < now.size(); ++j) {
      path.push_back(base::YamlStep::Item(static_cast<int>(j)));
      out.push_back({LineEdit::kInsert, path, now[j], ""});
      path.pop_back();
    }
    return;
  }
  if (was.is_array() && now.is_array() && !now.empty()) {
    if (was.size() == now.size()) {
      for (size_t i = 0; i < now.size(); ++i) {
        path.push_back(base::YamlStep::Item(static_cast<int>(i)));
        Diff(was[i], now[i], path, keepUnsaid, out);
        path.pop_back();
      }
      return;
    }
    if (const std::string key = ItemKey(was, now); !key.empty()) {
      std::vector<int> from(now.size(), -1);  // each new item's place in was
      std::vector<bool> kept(was.size(), false);
      int last = -1;
      bool inOrder = true;
      for (size_t j = 0; j < now.size(); ++j) {
        for (size_t i = 0; i < was.size(); ++i) {
          if (was[i][key] != now[j][key]) continue;
          from[j] = static_cast<int>(i);
          kept[i] = true;
          inOrder = inOrder && from[j] > last;
          last = from[j];
        }
      }
      if (inOrder) {
        for (size_t i = was.size(); i-- > 0;) {
          if (kept[i]) continue;
          path.push_back(base::YamlStep::Item(static_cast<int>(i)));
          out.push_back({LineEdit::kRemove, path, {}, ""});
          path.pop_back();
        }
        for (size_t j = 0; j < now.size(); ++j) {
          if (from[j] >= 0) continue;
          path.push_back(base::YamlStep::Item(static_cast<int>(j)));
          out.push_back({LineEdit::kInsert, path, now[j], ""});
          path.pop_back();
        }
        for (size_t j = 0; j < now.size(); ++j) {
          if (from[j] < 0) continue;
          path.push_back(base::YamlStep::Item(static_cast<int>(j)));
          Diff(was[static_cast<size_t>(from[j])], now[j], path, keepUnsaid, out);
          path.pop_back();
        }
        return;
      }
    }
  }
  out.push_back({LineEdit::kSet, path, now, ""});
}

// The file as it is on disk with only the lines of what changed edited,
// or nullopt where the whole write must stand: the text doesn't read as a
// band file, the editor refuses a line, or the edited text would read as
// anything but what the whole write reads as. keepUnsaid as for Diff.
std::optional<std::string> EditedInPlace(std::string_view old, const std::string& whole, bool keepUnsaid) {
  auto was = base::DecodeYAMLValue(old);
  auto now = base::DecodeYAMLValue(whole);
  if (!was || !now || !was->is_object() || !now->is_object()) return std::nullopt;
  std::vector<LineEdit> edits;
  base::YamlPath path;
  Diff(*was, *now, path, keepUnsaid, edits);
  std::string text(old);
  for (const LineEdit& e : edits) {
    auto edited = e.kind == LineEdit::kSet      ? base::YamlSetAt(text, e.path, e.value, nullptr,
                                                                  base::YamlFlow::kRefuse, e.next)
                  : e.kind == LineEdit::kRemove ? base::YamlRemoveAt(text, e.path)
                                                : base::YamlInsertAt(text, e.path, e.value);
    if (!edited) return std::nullopt;
    text = std::move(*edited);
  }
  // No save stores anything but what it meant: the edited text must read
  // as the very file the whole write reads as.
  band::Parsed mine = band::Parse(text);
  band::Parsed meant = band::Parse(whole);
  if (!mine.file || !meant.file || !(*mine.file == *meant.file)) return std::nullopt;
  return text;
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
  return std::move(*p.file);
}

base::Error Service::Write(band::File file) const { return WriteAt(File(), std::move(file)); }

static base::Error WriteAt(const std::string& path, band::File file) {
  file.AssignColors();
  file.TrimIDMarks();
  if (auto err = file.Validate()) return err;
  auto yaml = file.YAML();
  if (!yaml) return yaml.error();
  // The version on disk is kept beside the new one; a read that fails for
  // any reason but absence writes nothing.
  auto old = base::ReadFile(path);
  if (old) {
    if (auto err = base::WriteFileAtomic(path + ".bak", *old, kBandFileMode)) return err;
  } else if (!base::IsNotExist(old.error())) {
    return old.error();
  }
  if (!old) return base::WriteFileAtomic(path, *yaml, kBandFileMode);
  std::optional<std::string> edited = EditedInPlace(*old, *yaml, true);
  if (!edited) edited = EditedInPlace(*old, *yaml, false);
  return base::WriteFileAtomic(path, edited ? *edited : *yaml, kBandFileMode);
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
