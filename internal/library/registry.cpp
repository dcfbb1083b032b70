/*
 * Keeps submitted line-ups as receipts in a JSON file and compares each new one with an in-memory
 * catalogue, a const vector that is replaced whole and never edited. NewMock fills that catalogue;
 * after that, Submit checks a line-up, loads the file, adds a receipt and stores the list again,
 * and SetStatus goes through the same load and store. Load and Store rely on their caller holding
 * mu_. The two field tables drive the JSON in both directions, so they fix the file's format.
 */
#include "internal/library/registry.h"

#include <algorithm>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/library/bandfile.h"
#include "internal/library/catalog.h"

namespace tovanel::library {

namespace {

// The like acts of a receipt in words: "A, B, C, 2 more".
std::string LikeActs(const std::vector<std::string>& names) {
  // No names give "", which kOmitEmpty then leaves out of the receipt's JSON. Five names give the
  // first three and "2 more".
  if (names.size() <= 3) return fmt::format("{}", fmt::join(names, ", "));
  return fmt::format("{}, {} more", fmt::join(names.begin(), names.begin() + 3, ", "), names.size() - 3);
}

using base::Field, base::kOmitEmpty;

// These keys are also what stored receipts are read back by, so a renamed key no longer matches
// files already written.
constexpr auto kSubmissionFields =
    base::Fields(Field("entry", &Submission::Entry, ""), Field("file", &Submission::File, kOmitEmpty, ""),
                 Field("note", &Submission::Note, kOmitEmpty, ""), Field("by", &Submission::By, kOmitEmpty, ""));

constexpr auto kReceiptFields = base::Fields(
    Field("id", &Receipt::ID, ""), Field("band", &Receipt::Band, ""), Field("size", &Receipt::Size, ""),
    Field("combo", &Receipt::Combo, ""), Field("status", &Receipt::Status, ""),
    Field("submitted", &Receipt::Submitted, ""), Field("same_lineup_as", &Receipt::SameLineupAs, kOmitEmpty, ""),
    Field("in_library", &Receipt::InLibrary, kOmitEmpty, ""), Field("submission", &Receipt::Submission, ""));

}  // namespace

Mock::Mock(std::string file) : File(std::move(file)), catalog_(std::make_shared<const std::vector<Entry>>()) {}

// The new vector is built before the lock is taken, so the lock covers only the pointer swap. A
// List still holding the old pointer goes on reading the old vector.
void Mock::SetCatalog(std::vector<Entry> entries) {
  auto next = std::make_shared<const std::vector<Entry>>(std::move(entries));
  base::MutexLock lock(mu_);
  catalog_ = std::move(next);
}

base::Result<Entry> Mock::Get(std::string_view id) {
  base::MutexLock lock(mu_);
  for (const auto& e : *catalog_) {
    if (e.ID == id) return e;
  }
  // The quoted id goes in front of the message, and base::Is still finds ErrNotFound inside the
  // wrapped error.
  return std::unexpected(base::Wrap(ErrNotFound, base::Quote(id)));
}

base::Result<std::vector<Summary>> Mock::List() {
  std::shared_ptr<const std::vector<Entry>> cat;
  {
    base::MutexLock lock(mu_);
    // Sharing the pointer lets the summaries and the sort run without the lock: the vector is
    // const, and cat keeps it alive if SetCatalog replaces it meanwhile.
    cat = catalog_;
  }
  std::vector<Summary> out;
  out.reserve(cat->size());
  for (const auto& e : *cat) out.push_back(e.Summarize());
  // Stable, so line-ups of equal size stay in catalogue order.
  std::stable_sort(out.begin(), out.end(), [](const Summary& a, const Summary& b) { return a.Size < b.Size; });
  return out;
}

std::string Mock::Source() {
  // What the crew can do about it, not how it is made.
  return fmt::format("built-in catalog (not synced: set up {} in Settings to sync it)", config::kCloudWebDomain);
}

base::Result<std::vector<Receipt>> Mock::Submissions() {
  base::MutexLock lock(mu_);
  return Load();
}

base::Result<Receipt> Mock::Submit(const Submission& s) {
  const Entry& e = s.Entry;
  // Trimming is for this check only; the receipt keeps the band name as sent, blanks included.
  if (base::TrimSpaceUnicode(e.Band).empty() || e.Members.empty()) {
    return std::unexpected(base::NewError("a submission needs a band name and its members"));
  }
  if (e.Members.size() > static_cast<size_t>(kMaxSubmittedMembers)) {
    return std::unexpected(base::Errorf("the library takes bands of up to {}", kMaxSubmittedMembers));
  }
  // A trial build whose result is dropped; only its error counts. It runs before the lock because
  // it needs neither the catalogue nor the submissions file.
  if (Built b = BandFile(e, Options{}); b.Err) {
    return std::unexpected(
        base::WrapMessage("that band file can't be rebuilt from its lineup: " + b.Err.Message(), b.Err));
  }

  base::MutexLock lock(mu_);
  auto list = Load();
  // Stopping here keeps an unreadable file as it is; going on with an empty list would overwrite
  // it.
  if (!list) return std::unexpected(list.error());
  base::Time now = base::ClockOr(clock).Now();
  Receipt r;
  r.ID = fmt::format("sub-{}", now.UnixNano());
  r.Band = e.Band;
  r.Size = static_cast<int>(e.Members.size());
  r.Combo = e.Combo();
  r.Status = std::string(kWaitingForReview);
  r.Submitted = now.UTC().Truncate(std::chrono::seconds(1));
  r.Submission = s;

  const std::string key = e.Key();
  const std::string slug = Slug(e.Band);
  std::vector<std::string> like;
  // Two separate comparisons: InLibrary takes the Lineup of each entry with the same band slug,
  // whoever its members are, while like takes the band names with the same line-up key, once each.
  for (const auto& c : *catalog_) {
    const bool same_band = Slug(c.Band) == slug;
    if (same_band) r.InLibrary.push_back(c.Lineup);
    if (c.Key() != key || std::find(like.begin(), like.end(), c.Band) != like.end()) continue;
    if (same_band) {
      // The band's own name goes first so that the cut to three names in LikeActs can't drop it.
      like.insert(like.begin(), c.Band);
    } else {
      like.push_back(c.Band);
    }
  }
  r.SameLineupAs = LikeActs(like);

  list->push_back(r);
  if (base::Error err = Store(*list)) return std::unexpected(err);
  return r;
}

void Mock::SetStatus(std::string_view id, std::string_view status) {
  base::MutexLock lock(mu_);
  auto list = Load();
  if (!list) return;
  for (auto& r : *list) {
    if (r.ID == id) r.Status = std::string(status);
  }
  (void)Store(*list);
}

base::Result<std::vector<Receipt>> Mock::Load() {
  auto bytes = base::ReadFile(File);
  if (!bytes) {
    // No file yet means no submissions, which lets the first Submit create it. Other read errors
    // are passed on.
    if (base::IsNotExist(bytes.error())) return std::vector<Receipt>{};
    return std::unexpected(bytes.error());
  }
  auto list = base::DecodeJSON<std::vector<Receipt>>(*bytes);
  if (!list) return std::unexpected(base::Wrap(list.error(), File));
  return list;
}

base::Error Mock::Store(const std::vector<Receipt>& list) {
  base::Json j = list;
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  // Through a temporary file and a rename: a crash mid-write must not cost
  // every receipt kept so far.
  return base::WriteFileAtomic(File, *text, 0640);
}

base::Result<std::shared_ptr<Mock>> NewMock(const std::string& path) {
  const Catalogue& cat = Catalog();
  if (cat.Err) return std::unexpected(cat.Err);
  auto m = std::make_shared<Mock>(path);
  // The entries are copied out of the const catalogue, so a later SetCatalog leaves the built-in
  // one unchanged.
  m->SetCatalog(cat.Entries);
  return m;
}

// nlohmann::json finds these four functions by argument-dependent lookup, so they must keep their
// names and stay in the namespace of their types.
void to_json(base::Json& j, const Submission& v) { base::ToJSONWith(j, v, kSubmissionFields); }
void from_json(const base::Json& j, Submission& v) { base::FromJSONWith(j, v, kSubmissionFields); }

void to_json(base::Json& j, const Receipt& v) { base::ToJSONWith(j, v, kReceiptFields); }
void from_json(const base::Json& j, Receipt& v) { base::FromJSONWith(j, v, kReceiptFields); }

}  // namespace tovanel::library
