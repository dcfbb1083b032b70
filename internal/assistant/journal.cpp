#include "internal/assistant/journal.h"

#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/internal.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

constexpr size_t kMaxLine = 16 << 20;

// A double that JSON cannot carry is written as the text the state pages
// show for it, so one odd reading never makes the whole file unwritable.
base::Json numberJSON(double d, bool f32) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  return f32 ? base::JSONFloat32(static_cast<float>(d)) : d;
}

osc::Value valueOf(const base::Json& j) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_null()) return nullptr;
  throw base::JSONError("cannot read " + kindOfJSON(j) + " as a console value");
}

template <class T>
void readKey(const base::Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  base::detail::ReadValue(*it, key, out);
}

Change changeOf(const base::Json& j) {
  if (!j.is_object()) throw base::JSONError("cannot read " + kindOfJSON(j) + " as a change");
  Change c;
  readKey(j, "path", c.Path);
  if (auto it = j.find("before"); it != j.end()) c.Before = valueOf(*it);
  readKey(j, "before_display", c.BeforeDisplay);
  if (auto it = j.find("after"); it != j.end()) c.After = valueOf(*it);
  readKey(j, "after_display", c.AfterDisplay);
  readKey(j, "restore", c.Restore);
  return c;
}

}  // namespace

std::string kindOfJSON(const base::Json& j) {
  if (j.is_null()) return "null";
  std::string_view t = j.type_name();
  bool vowel = !t.empty() && std::string_view("aeiou").find(t[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + std::string(t);
}

std::optional<double> numberOf(const osc::Value& v) {
  if (const auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

base::Json valueJSON(const osc::Value& v) {
  struct Visitor {
    base::Json operator()(std::nullptr_t) const { return nullptr; }
    base::Json operator()(bool b) const { return b; }
    base::Json operator()(int32_t i) const { return i; }
    base::Json operator()(int64_t i) const { return i; }
    base::Json operator()(float f) const { return numberJSON(f, true); }
    base::Json operator()(double d) const { return numberJSON(d, false); }
    base::Json operator()(const std::string& s) const { return s; }
    base::Json operator()(const osc::Blob&) const { return nullptr; }
    base::Json operator()(osc::Impulse) const { return nullptr; }
    base::Json operator()(osc::Timetag t) const { return t.bits; }
  };
  return std::visit(Visitor{}, v);
}

std::string EncodeEntry(const Entry& e) {
  base::Json j = base::Json::object();
  j["id"] = e.ID;
  j["time"] = e.Time.FormatRFC3339Nano();
  j["actor"] = e.Actor;
  j["reason"] = e.Reason;
  base::Json changes = base::Json::array();
  for (const auto& c : e.Changes) {
    base::Json cj = base::Json::object();
    cj["path"] = c.Path;
    cj["before"] = valueJSON(c.Before);
    if (!c.BeforeDisplay.empty()) cj["before_display"] = c.BeforeDisplay;
    cj["after"] = valueJSON(c.After);
    if (!c.AfterDisplay.empty()) cj["after_display"] = c.AfterDisplay;
    if (c.Restore) cj["restore"] = true;
    changes.push_back(std::move(cj));
  }
  j["changes"] = std::move(changes);
  if (e.Undoes != 0) j["undoes"] = e.Undoes;
  if (e.UndoneBy != 0) j["undone_by"] = e.UndoneBy;
  // Every value above is finite or a text, so the writer cannot refuse.
  auto out = base::MarshalJSON(j);
  return out ? std::move(*out) : std::string("{}");
}

base::Result<Entry> DecodeEntry(std::string_view line) {
  Entry e;
  auto err = base::DecodeJSONWith(line, 0, [&](const base::Json& j) {
    if (!j.is_object()) throw base::JSONError("cannot read " + kindOfJSON(j) + " as a journal entry");
    readKey(j, "id", e.ID);
    if (auto it = j.find("time"); it != j.end() && !it->is_null()) it->get_to(e.Time);
    readKey(j, "actor", e.Actor);
    readKey(j, "reason", e.Reason);
    if (auto it = j.find("changes"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) throw base::JSONError("changes must be a list");
      for (const auto& c : *it) e.Changes.push_back(changeOf(c));
    }
    readKey(j, "undoes", e.Undoes);
    readKey(j, "undone_by", e.UndoneBy);
  });
  if (err) return std::unexpected(err);
  return e;
}

FileJournal::FileJournal(std::string path, base::Clock* clock) : path_(std::move(path)), clock_(clock) {}

namespace {

// The first free name beside path for a damaged journal: <path>.damaged,
// then .damaged-2 and on.
std::string asideName(const std::string& path) {
  std::string name = path + ".damaged";
  for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n) name = fmt::format("{}.damaged-{}", path, n);
  return name;
}

}  // namespace

base::Result<std::shared_ptr<FileJournal>> OpenJournal(const std::string& path, base::Clock* clock,
                                                       std::shared_ptr<base::Logger> log) {
  auto j = std::make_shared<FileJournal>(path, clock);
  if (path.empty()) return j;
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = base::EnsureDir(path.substr(0, slash), 0750)) return std::unexpected(err);
  }
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    int e = errno;
    if (e == ENOENT) return j;
    return std::unexpected(base::Errorf("open {}: {}", path, base::ToLower(std::strerror(e))));
  }
  char* buf = nullptr;
  size_t cap = 0;
  base::Error failure;
  int line_no = 0;
  // The damaged lines by number, with the first one's reason.
  std::vector<int> damaged;
  std::string why;
  base::MutexLock lock(j->mu_);
  for (;;) {
    errno = 0;
    ssize_t n = ::getline(&buf, &cap, f);
    if (n < 0) {
      if (errno != 0 && !std::feof(f)) failure = base::Errorf("read {}: {}", path, base::ToLower(std::strerror(errno)));
      break;
    }
    ++line_no;
    std::string_view line(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line.size() > kMaxLine) {
      damaged.push_back(line_no);
      if (why.empty()) why = "longer than 16 MiB";
      continue;
    }
    auto e = DecodeEntry(line);
    if (!e) {
      damaged.push_back(line_no);
      // Each line is decoded alone: its line 1 is no line of the file.
      if (why.empty()) {
        why = e.error().Message();
        constexpr std::string_view kFirst = "at line 1, column ";
        if (auto at = why.find(kFirst); at != std::string::npos) why.replace(at, kFirst.size(), "at column ");
      }
      continue;
    }
    j->append(std::move(*e));
  }
  std::free(buf);
  std::fclose(f);
  if (failure) return std::unexpected(failure);
  if (damaged.empty()) return j;

  // Every good entry stays; the file as it was goes beside it for whoever
  // wants to look at what was lost, and the journal starts clean.
  std::string lines;
  for (int l : damaged) lines += (lines.empty() ? "" : ", ") + std::to_string(l);
  std::string aside = asideName(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    int e = errno;
    return std::unexpected(base::Errorf("journal {}: line {} is damaged ({}), and the file couldn't be set aside: {}",
                                        path, lines, why, base::ToLower(std::strerror(e))));
  }
  base::Error saved = j->save();
  base::LoggerOr(log).Warn("assistant: the journal had damaged lines; kept the rest and set the file aside",
                           {{"journal", path},
                            {"lines", lines},
                            {"error", why},
                            {"kept", static_cast<int64_t>(j->entries_.size())},
                            {"aside", aside}});
  if (saved) {
    base::LoggerOr(log).Warn("assistant: the journal couldn't be written afresh; the next entry tries again",
                             {{"journal", path}, {"error", saved}});
  }
  return j;
}

void FileJournal::append(Entry e) {
  index_.try_emplace(e.ID, entries_.size());
  lines_.push_back(EncodeEntry(e));
  newest_.store(e.ID, std::memory_order_release);
  entries_.push_back(std::move(e));
}

const Entry* FileJournal::find(int64_t id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

base::Error FileJournal::Complete(int64_t id, std::vector<Change> changes) {
  base::MutexLock lock(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return base::Errorf("journal: no entry {} to complete", id);
  Entry& e = entries_[it->second];
  e.Changes = std::move(changes);
  lines_[it->second] = EncodeEntry(e);
  return save();
}

std::pair<Entry, base::Error> FileJournal::Add(Entry e) {
  base::MutexLock lock(mu_);
  e.ID = entries_.empty() ? 1 : entries_.back().ID + 1;
  if (e.Time.IsZero()) e.Time = base::ClockOr(clock_).Now();
  e.UndoneBy = 0;
  if (e.Undoes != 0) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].ID == e.Undoes) {
        entries_[i].UndoneBy = e.ID;
        lines_[i] = EncodeEntry(entries_[i]);
      }
    }
  }
  append(e);
  return {std::move(e), save()};
}

base::Error FileJournal::save() {
  if (path_.empty()) return {};
  size_t size = 0;
  for (const auto& l : lines_) size += l.size() + 1;
  std::string bytes;
  bytes.reserve(size);
  for (const auto& l : lines_) bytes.append(l).push_back('\n');
  return base::WriteFileAtomic(path_, bytes, 0640);
}

std::vector<Entry> FileJournal::Entries(int limit) const {
  base::MutexLock lock(mu_);
  std::vector<Entry> out;
  size_t n = entries_.size();
  if (limit > 0 && static_cast<size_t>(limit) < n) n = static_cast<size_t>(limit);
  out.reserve(n);
  for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < n; ++it) out.push_back(*it);
  return out;
}

std::optional<Entry> FileJournal::Get(int64_t id) const {
  base::MutexLock lock(mu_);
  if (const Entry* e = find(id)) return *e;
  return std::nullopt;
}

// Walks the undo chain without recursion and stops at an entry seen before,
// so a hand-edited file whose links loop cannot hang the engine. The kinds
// alternate back from the chain's end: a change; an undo of an id not in
// the journal (or of a loop); then undo, redo, undo...
std::string_view FileJournal::kind(const Entry& e) const {
  if (e.Undoes == 0) return "change";
  std::unordered_set<int64_t> seen{e.ID};
  const Entry* cur = &e;
  size_t steps = 0;  // entries after e along the chain
  bool ends_in_change = false;
  while (cur->Undoes != 0) {
    const Entry* next = find(cur->Undoes);
    if (next == nullptr || !seen.insert(next->ID).second) break;
    cur = next;
    ++steps;
    if (cur->Undoes == 0) {
      ends_in_change = true;
      break;
    }
  }
  // The last entry reached is a change (ends_in_change) or counts as an
  // undo; each step back toward e flips undo and redo, a change giving undo.
  bool undo = ends_in_change ? (steps % 2 == 1) : (steps % 2 == 0);
  return undo ? "undo" : "redo";
}

std::string FileJournal::Kind(const Entry& e) const {
  base::MutexLock lock(mu_);
  return std::string(kind(e));
}

std::optional<Entry> FileJournal::NextUndo() const {
  base::MutexLock lock(mu_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->UndoneBy != 0 || kind(*it) == "undo") continue;
    return *it;
  }
  return std::nullopt;
}

std::optional<Entry> FileJournal::NextRedo() const {
  base::MutexLock lock(mu_);
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->UndoneBy != 0) continue;
    if (kind(*it) == "undo") return *it;
    return std::nullopt;
  }
  return std::nullopt;
}

Entry FileJournal::Origin(const Entry& e) const {
  base::MutexLock lock(mu_);
  std::unordered_set<int64_t> seen{e.ID};
  const Entry* cur = &e;
  while (cur->Undoes != 0) {
    const Entry* next = find(cur->Undoes);
    if (next == nullptr || !seen.insert(next->ID).second) break;
    cur = next;
  }
  return *cur;
}

size_t FileJournal::Size() const {
  base::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace tovanel::assistant
