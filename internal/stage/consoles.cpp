/*
 * Keeps the console records in a map that is loaded from and saved to one JSON file. Get, Update,
 * LastKnown and All lock mu_ and call load() before they touch data_. Remember goes through Get
 * and Update instead and takes no lock itself. Changes are written in Update alone, which puts the
 * old map back when the write fails.
 */
#include "internal/stage/consoles.h"

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"

namespace tovanel::stage {

void to_json(base::Json& j, const ConsoleRecord& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, ConsoleRecord& v) { base::FromJSON(j, v); }

namespace {

constexpr auto kRememberEvery = std::chrono::hours(1);

}  // namespace

// Takes no lock, so Remember's callback can call it while Update holds mu_.
base::Time Consoles::now() { return base::ClockOr(clock).Now().UTC().Truncate(std::chrono::seconds(1)); }

base::Error Consoles::load() {
  return base::LoadStore(File, read_, seen_, data_, [](const std::string& bytes, decltype(data_)& records) {
    auto decoded = base::DecodeJSON<std::map<std::string, ConsoleRecord>>(bytes);
    if (!decoded) return decoded.error();
    records = std::move(*decoded);
    return base::Error{};
  });
}

std::pair<ConsoleRecord, bool> Consoles::Get(std::string_view identity) {
  if (identity.empty()) return {ConsoleRecord{}, false};
  base::MutexLock lock(mu_);
  if (load()) return {ConsoleRecord{}, false};
  auto it = data_.find(std::string(identity));
  if (it == data_.end()) return {ConsoleRecord{}, false};
  return {it->second, true};
}

std::pair<ConsoleRecord, base::Error> Consoles::Update(std::string_view identity,
                                                       const std::function<void(ConsoleRecord&)>& change) {
  if (identity.empty()) return {ConsoleRecord{}, base::NewError("the console hasn't said who it is yet")};
  base::MutexLock lock(mu_);
  // A file that can't be read or decoded ends the update here, before anything is written, so its
  // contents stay as they are.
  if (auto err = load()) return {ConsoleRecord{}, err};
  const std::string key(identity);
  ConsoleRecord rec;
  if (auto it = data_.find(key); it != data_.end()) {
    rec = it->second;
  } else {
    rec.Identity = key;
    rec.FirstSeen = now();
  }
  // change runs with mu_ held, so it must not call the store's locking methods. It works on a
  // copy, and may be null.
  if (change) change(rec);
  // Kept only once on disk: a record changed in memory but not in the file
  // would be read as saved until the engine restarts.
  std::map<std::string, ConsoleRecord> before = data_;
  data_[key] = rec;
  auto text = base::MarshalJSONIndent(base::Json(data_), "  ");
  base::Error err = text ? WriteStoreFile(File, *text, 0640, seen_) : text.error();
  if (err) data_ = std::move(before);
  return {rec, err};
}

base::Error Consoles::Remember(std::string_view identity, std::string_view host, std::string_view name,
                               std::string_view model, std::string_view hardware) {
  if (identity.empty() || model.empty()) return {};
  // Get and Update each lock mu_, so it must not be held here.
  auto [rec, ok] = Get(identity);
  // With nothing changed, a sighting 59 minutes old is left alone and one exactly an hour old is
  // written again.
  if (ok && rec.Host == host && rec.Name == name && rec.Model == model && rec.Hardware == hardware &&
      now().Sub(rec.LastSeen) < kRememberEvery) {
    return {};
  }
  return Update(identity,
                [&](ConsoleRecord& r) {
                  r.Host = std::string(host);
                  r.Name = std::string(name);
                  r.Model = std::string(model);
                  r.Hardware = std::string(hardware);
                  r.LastSeen = now();
                })
      .second;
}

std::pair<ConsoleRecord, bool> Consoles::LastKnown(std::string_view host) {
  base::MutexLock lock(mu_);
  if (load()) return {ConsoleRecord{}, false};
  // best points into data_, which can't change under it because mu_ is held until the copy is
  // made.
  const ConsoleRecord* best = nullptr;
  for (const auto& [_, rec] : data_) {
    if (rec.Model.empty()) continue;
    if (best == nullptr) {
      best = &rec;
      continue;
    }
    const bool here = rec.Host == host;
    const bool best_here = best->Host == host;
    // Host decides first: a record at host from yesterday beats one elsewhere from a minute ago.
    // Otherwise the later LastSeen wins, and a tie keeps the first in key order.
    if (here != best_here) {
      if (here) best = &rec;
    } else if (rec.LastSeen > best->LastSeen) {
      best = &rec;
    }
  }
  if (best == nullptr) return {ConsoleRecord{}, false};
  return {*best, true};
}

std::vector<ConsoleRecord> Consoles::All() {
  base::MutexLock lock(mu_);
  if (load()) return {};
  std::vector<ConsoleRecord> out;
  out.reserve(data_.size());
  for (const auto& [_, rec] : data_) out.push_back(rec);
  return out;
}

}  // namespace tovanel::stage
