#pragma once
// Where the web API's library pages find line-ups and send submissions: the
// Registry interface and the built-in registry (Mock), the catalogue that
// ships inside the engine plus a local file of submissions, which it sends
// nowhere. The synced registry (cloud.h) builds on it.
//
//   auto reg = library::NewMock(data_dir + "/library-submissions.json");
//   if (!reg) log->Warn("talent library unavailable", {{"error", reg.error()}});
//   auto got = (*reg)->Get("visiting-band");
//   if (base::Is(got.error(), library::ErrNotFound)) ...   // 404
//
// Mock's one lock guards its catalogue and every read and write of the
// submissions file; Submit holds it from reading the file to writing it
// back, so two submissions never lose each other.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/library/entry.h"

namespace tovanel::library {

inline const base::Error ErrNotFound = base::NewError("not in the talent library");

// What is offered to the library.
struct Submission {
  library::Entry Entry{};  // entry: usually FromBandFile of a saved band file
  std::string File{};      // file, omitted: the band file it was made from
  std::string Note{};      // note, omitted: for the reviewers
  std::string By{};        // by, omitted: who sent it

  bool operator==(const Submission&) const = default;
};

// One submission as the engine keeps it.
struct Receipt {
  std::string ID{};                      // id: "sub-" and Unix nanoseconds
  std::string Band{};                    // band: as sent
  int Size = 0;                          // size: members
  std::string Combo{};                   // combo
  std::string Status{};                  // status
  base::Time Submitted{};                // submitted: UTC, whole seconds
  std::string SameLineupAs{};            // same_lineup_as, omitted
  std::vector<std::string> InLibrary{};  // in_library, omitted
  library::Submission Submission{};      // submission

  bool operator==(const Receipt&) const = default;
};

inline constexpr std::string_view kWaitingForReview = "waiting for review";
// The most members a submitted line-up may have.
inline constexpr int kMaxSubmittedMembers = 16;

class Registry {
 public:
  virtual ~Registry() = default;
  // The line-up with this id (exactly); an error wrapping ErrNotFound when
  // there is none.
  virtual base::Result<Entry> Get(std::string_view id) = 0;
  // Every line-up's summary, smallest first.
  virtual base::Result<std::vector<Summary>> List() = 0;
  // One line saying where the catalogue comes from.
  virtual std::string Source() = 0;
  // The submissions made here, oldest first.
  virtual base::Result<std::vector<Receipt>> Submissions() = 0;
  // Records a submission and gives its receipt.
  virtual base::Result<Receipt> Submit(const Submission& s) = 0;
};

class Mock final : public Registry {
 public:
  // Path of the submissions file: a JSON array of receipts.
  explicit Mock(std::string file);

  const std::string File;
  // Stamps receipts; nullptr: the system clock.
  base::Clock* clock = nullptr;

  // Replaces the whole catalogue.
  void SetCatalog(std::vector<Entry> entries) EXCLUDES(mu_);

  base::Result<Entry> Get(std::string_view id) override EXCLUDES(mu_);
  base::Result<std::vector<Summary>> List() override EXCLUDES(mu_);
  std::string Source() override;
  base::Result<std::vector<Receipt>> Submissions() override EXCLUDES(mu_);
  // Checks the line-up (a band name and 1 to 16 members that build into a
  // band file), compares it with the catalogue and appends the receipt to
  // the file, "waiting for review".
  base::Result<Receipt> Submit(const Submission& s) override EXCLUDES(mu_);

  // Sets the status of the submissions with this id in the file; failures
  // are ignored.
  void SetStatus(std::string_view id, std::string_view status) EXCLUDES(mu_);

 private:
  base::Result<std::vector<Receipt>> Load() REQUIRES(mu_);
  base::Error Store(const std::vector<Receipt>& list) REQUIRES(mu_);

  base::Mutex mu_;
  std::shared_ptr<const std::vector<Entry>> catalog_ GUARDED_BY(mu_);
};

// The built-in registry on the submissions file at path; the built-in
// catalogue's error when it doesn't read.
base::Result<std::shared_ptr<Mock>> NewMock(const std::string& path);

void to_json(base::Json& j, const Submission& v);
void from_json(const base::Json& j, Submission& v);
void to_json(base::Json& j, const Receipt& v);
void from_json(const base::Json& j, Receipt& v);

}  // namespace tovanel::library
