/*
 * Keeps the share codes in memory and in a JSON file, in step with each other. The public methods
 * take mu_ and call load() first, then answer from data_ or change it and write the whole list
 * back. When that write fails, the list from before the change is restored.
 */
#include "internal/band/shares.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"

namespace tovanel::band {

base::Error ShareStore::load() {
  return base::LoadStore(File, read_, seen_, data_, [&](const std::string& bytes, std::vector<KeptShare>& doc) {
    // Parsing without exceptions yields a discarded value for broken JSON, which is no object and
    // so is refused like any other wrong shape.
    auto j = base::Json::parse(bytes, nullptr, false);
    if (!j.is_object() || !j.contains("shares") || !j["shares"].is_array()) {
      return base::Errorf("{} isn't a list of band shares", File);
    }
    for (const base::Json& s : j["shares"]) {
      if (!s.is_object()) continue;
      KeptShare k;
      base::ReadField(s, "code", k.Code);
      base::ReadField(s, "expires", k.Expires);
      base::ReadField(s, "file", k.File);
      // An entry without a code is skipped, so the next write drops it from the file.
      if (!k.Code.empty()) doc.push_back(std::move(k));
    }
    return base::Error{};
  });
}

base::Error ShareStore::write() {
  base::Json list = base::Json::array();
  for (const KeptShare& k : data_) {
    list.push_back(base::Json{{"code", k.Code}, {"expires", k.Expires.UTC().FormatRFC3339()}, {"file", k.File}});
  }
  // Codes are secrets: readable by the engine's user alone.
  return base::WriteStoreFile(File, base::Json{{"shares", std::move(list)}}.dump(2) + "\n", 0600, seen_);
}

KeptShare ShareStore::current(std::string_view file, base::Time now) const {
  const KeptShare* best = nullptr;
  for (const KeptShare& k : data_) {
    // The end is exclusive: at the very instant of Expires a share has already run out.
    if (k.File != file || !now.Before(k.Expires)) continue;
    // Newest means the latest expiry, not the last one added; on a tie the earlier entry stays.
    if (!best || best->Expires.Before(k.Expires)) best = &k;
  }
  return best ? *best : KeptShare{};
}

base::Result<KeptShare> ShareStore::Current(std::string_view file, base::Time now) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  return current(file, now);
}

base::Error ShareStore::Add(KeptShare s, base::Time now) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  std::vector<KeptShare> before = data_;
  // Runs before the push, over the shares of all band files; the new share's own expiry isn't
  // checked.
  std::erase_if(data_, [&](const KeptShare& k) { return !now.Before(k.Expires); });
  data_.push_back(std::move(s));
  if (base::Error err = write()) {
    data_ = std::move(before);
    return err;
  }
  return {};
}

// Looks at neither expiry nor band file: a code that ran out still counts until an Add drops it.
base::Result<bool> ShareStore::Has(std::string_view code) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  return std::any_of(data_.begin(), data_.end(), [&](const KeptShare& k) { return k.Code == code; });
}

// The code goes whichever band file it belongs to; file only selects the share to answer with. An
// unknown code is no error.
base::Result<KeptShare> ShareStore::Remove(std::string_view code, std::string_view file, base::Time now) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  std::vector<KeptShare> before = data_;
  std::erase_if(data_, [&](const KeptShare& k) { return k.Code == code; });
  if (base::Error err = write()) {
    data_ = std::move(before);
    return std::unexpected(err);
  }
  return current(file, now);
}

}  // namespace tovanel::band
