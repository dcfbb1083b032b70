// Saved plan versions in the saved-plans folder.

#include "internal/stage/floor/saved.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venue.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

namespace fs = std::filesystem;
using floorplan_detail::Chars;
using floorplan_detail::Trim;

namespace {

// An id becomes a file name below, and this pattern admits neither dots nor slashes, so an id that
// matches can't step out of the saved-plans folder.
constexpr std::string_view kVersionIDPattern = "^[a-z0-9-]{1,40}$";

// Reads the top-level header fields and stops at "file", so nothing of the
// embedded plan is read.
class HeaderReader : public nlohmann::json_sax<base::Json> {
 public:
  // Fields the header lacks, or holds with another JSON type, keep their defaults here.
  SavedPlan head;
  // Tells the deliberate stop at "file" from a document that ended without one; both end the
  // parse.
  bool reachedFile = false;
  bool bad = false;

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t v) override { return whole(v); }
  // The parser reports non-negative integers here, so a usual item count arrives this way and not
  // through number_integer. A number above INT64_MAX is passed over and Items keeps its default.
  bool number_unsigned(number_unsigned_t v) override {
    return v <= static_cast<number_unsigned_t>(INT64_MAX) ? whole(static_cast<int64_t>(v)) : value(nullptr);
  }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  // Header fields sit at depth 1. Strings inside a nested object or array are deeper and ignored,
  // even while key_ still names the top-level field that holds them. A saved time that doesn't
  // parse ends the read and rejects the header.
  bool string(string_t& s) override {
    if (depth_ == 1) {
      if (key_ == "id") head.ID = s;
      if (key_ == "name") head.Name = s;
      if (key_ == "kind") head.Kind = s;
      if (key_ == "scope") head.Scope = s;
      if (key_ == "saved") {
        auto t = base::ParseRFC3339(s);
        if (!t) return fail();
        head.Saved = *t;
      }
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  // Returning false makes the parser stop at once. Fields written after "file" are therefore never
  // seen, which is why keepVersion puts the plan last.
  bool key(string_t& k) override {
    if (depth_ == 1) {
      key_ = k;
      if (k == "file") {
        reachedFile = true;
        return false;  // the rest is the plan itself
      }
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

 private:
  bool value(std::nullptr_t) { return true; }
  bool whole(int64_t v) {
    if (depth_ == 1 && key_ == "items") head.Items = v;
    return true;
  }
  bool fail() {
    bad = true;
    return false;
  }
  int depth_ = 0;
  std::string key_;
};

// The kind prefix is checked as well as the pattern: "floorplan-5" is refused when asked for as a
// "stageplot", so a caller can't reach one kind through the other.
bool validID(std::string_view kind, std::string_view id) {
  static const re2::RE2 pattern{std::string(kVersionIDPattern)};
  return re2::RE2::FullMatch(id, pattern) && id.starts_with(std::string(kind) + "-");
}

}  // namespace

// Also writes the header on disk, so the keys must stay those HeaderReader looks for. An empty
// scope is left out and reads back as empty.
void to_json(base::Json& j, const SavedPlan& v) {
  j = {{"id", v.ID}, {"name", v.Name}, {"kind", v.Kind}};
  if (!v.Scope.empty()) j["scope"] = v.Scope;
  j["saved"] = v.Saved.Local().FormatRFC3339();
  j["items"] = v.Items;
}

base::Result<SavedPlan> readSavedHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(base::Errorf("{}: can't be read", path));
  HeaderReader r;
  // The result is ignored because stopping at "file" counts as a failed parse; the reader's own
  // flags decide instead.
  base::Json::sax_parse(in, &r, base::Json::input_format_t::json, false);
  if (r.bad || !r.reachedFile) return std::unexpected(base::Errorf("{}: no readable header", path));
  return r.head;
}

// The folder sits beside the venue list if there is one, else beside the band file: a list at
// /data/venues.json gives /data/saved-plans.
base::Result<std::string> savedDir(const Service& svc) {
  if (svc.Venues && !svc.Venues->File.empty())
    return (fs::path(svc.Venues->File).parent_path() / "saved-plans").string();
  if (const std::string band = svc.File(); !band.empty()) {
    return (fs::path(band).parent_path() / "saved-plans").string();
  }
  return std::unexpected(base::NewError("there's nowhere to keep saved versions (no venue list or band file)"));
}

// Lists one kind, newest first. Having no folder yet, or nowhere to keep one, gives an empty list
// and not an error, and files whose header can't be read are skipped. Floorplans are narrowed to
// the current venue, with an empty scope when there is none; stage plots of every scope are
// listed.
base::Result<std::vector<SavedPlan>> PlanVersions(const Service& svc, std::string_view kind) {
  std::vector<SavedPlan> out;
  auto dir = savedDir(svc);
  if (!dir) return out;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(base::Errorf("{}: {}", *dir, ec.message()));
  }
  std::string scope;
  if (kind == "floorplan" && svc.Venues) {
    if (auto v = svc.Venues->Current()) scope = v->ID;
  }
  std::vector<std::string> names;
  for (const auto& e : it) names.push_back(e.path().filename().string());
  // Directory order is unspecified. Sorting by name first lets the stable sort below give versions
  // with equal times a fixed order.
  std::sort(names.begin(), names.end());
  const std::string prefix = std::string(kind) + "-";
  for (const auto& name : names) {
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    auto head = readSavedHeader(*dir + "/" + name);
    if (!head || head->Kind != kind) continue;
    if (kind == "floorplan" && head->Scope != scope) continue;
    out.push_back(std::move(*head));
  }
  std::stable_sort(out.begin(), out.end(), [](const SavedPlan& a, const SavedPlan& b) { return a.Saved > b.Saved; });
  return out;
}

// Shared last step of both save functions. The limit is counted on what PlanVersions lists, so
// floorplans are limited per venue and stage plots together. fileJSON must already be valid JSON,
// since it's pasted in as text.
static base::Result<SavedPlan> keepVersion(const Service& svc, SavedPlan head, const std::string& fileJSON) {
  auto list = PlanVersions(svc, head.Kind);
  if (!list) return std::unexpected(list.error());
  if (list->size() >= kMaxVersions) {
    return std::unexpected(base::Errorf("there are {} saved versions already: delete one first", kMaxVersions));
  }
  auto dir = savedDir(svc);
  if (!dir) return std::unexpected(dir.error());
  if (auto err = base::EnsureDir(*dir, 0750)) return std::unexpected(err);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Keeps the last 12 digits of the clock, so 1700000000123456789 gives "floorplan-123456789". The
  // longest id is 22 characters, within the pattern's 40. The number starts over every 1000
  // seconds, so age is read from Saved, not from the id.
  head.ID = fmt::format("{}-{}", head.Kind, nanos % 1'000'000'000'000);
  base::Json j = head;
  auto text = base::MarshalJSON(j);
  if (!text) return std::unexpected(text.error());
  std::string body = std::move(*text);
  // For example {"id":"floorplan-5","items":3} becomes
  // {"id":"floorplan-5","items":3,"file":{...}}.
  body.pop_back();  // the header's closing brace: the plan follows it
  body += ",\"file\":";
  body += fileJSON;
  body += "}";
  const std::string path = *dir + "/" + head.ID + ".json";
  // Written to "<id>.json.tmp" and renamed, so a listing never sees half.
  if (auto err = base::WriteFileAtomic(path, body, 0640)) return std::unexpected(err);
  return head;
}

// Saves the plan as the service holds it now; a name that is empty after trimming or too long is
// refused.
base::Result<SavedPlan> SavePlanVersion(const Service& svc, std::string_view kind, std::string_view name) {
  const std::string trimmed = Trim(name);
  if (trimmed.empty() || Chars(trimmed) > 60) {
    return std::unexpected(base::NewError("name it, in under 60 characters: \"Sunday layout\", \"Christmas\""));
  }
  SavedPlan head{.Name = trimmed, .Kind = std::string(kind), .Saved = base::Now().Truncate(std::chrono::seconds(1))};
  std::string file;
  if (kind == "floorplan") {
    auto plan = ExportPlanOf(svc, "");
    if (!plan) return std::unexpected(plan.error());
    head.Items = static_cast<int64_t>(plan->Items.size());
    if (svc.Venues) {
      if (auto v = svc.Venues->Current()) head.Scope = v->ID;
    }
    file = PlanFileJSON(*plan);
  } else if (kind == "stageplot") {
    auto plot = ExportStagePlot(svc);
    if (!plot) return std::unexpected(plot.error());
    head.Items = static_cast<int64_t>(plot->Gear.size());
    head.Scope = plot->Band;
    // Parsed and dumped again to drop the layout whitespace before it's embedded.
    auto compact = base::ParseJSON(StagePlotJSON(*plot));
    if (!compact) return std::unexpected(compact.error());
    file = compact->dump();
  } else {
    return std::unexpected(base::NewError("save a floorplan or a stage plot"));
  }
  return keepVersion(svc, std::move(head), file);
}

// Saves a plan handed in as file bytes. Parsing it as its kind comes first, so a file that isn't
// such a plan is refused before anything is written. Unlike SavePlanVersion, a long name is
// shortened, not refused.
base::Result<SavedPlan> SavePlanFileVersion(const Service& svc, std::string_view kind, std::string_view name,
                                            std::string_view bytes) {
  std::string trimmed = Trim(name);
  if (Chars(trimmed) > 60) {
    size_t n = 0, cut = 0;
    while (cut < trimmed.size()) {
      // Counts only bytes that start a UTF-8 character, so the cut never splits one. A name of 61
      // letters keeps 57 and gains the ellipsis.
      if ((static_cast<unsigned char>(trimmed[cut]) & 0xC0) != 0x80 && ++n > 57) break;
      ++cut;
    }
    trimmed = trimmed.substr(0, cut) + "…";
  }
  if (trimmed.empty()) return std::unexpected(base::NewError("name it"));
  SavedPlan head{.Name = trimmed, .Kind = std::string(kind), .Saved = base::Now().Truncate(std::chrono::seconds(1))};
  if (kind == "floorplan") {
    auto plan = ParsePlan(bytes);
    if (!plan) return std::unexpected(plan.error());
    head.Items = static_cast<int64_t>(plan->Items.size());
    if (svc.Venues) {
      if (auto v = svc.Venues->Current()) head.Scope = v->ID;
    }
  } else if (kind == "stageplot") {
    auto plot = ParseStagePlot(bytes);
    if (!plot) return std::unexpected(plot.error());
    head.Items = static_cast<int64_t>(plot->Gear.size());
    head.Scope = plot->Band;
  } else {
    return std::unexpected(base::NewError("keep a floorplan or a stage plot"));
  }
  // What is stored is the given document itself, compacted, not one rebuilt from the parsed plan.
  auto compact = base::ParseJSON(bytes);
  if (!compact) return std::unexpected(compact.error());
  return keepVersion(svc, std::move(head), compact->dump());
}

// Returns just the embedded plan as JSON text. The id must be checked before it goes into a path.
base::Result<std::string> PlanVersionFile(const Service& svc, std::string_view kind, std::string_view id) {
  if (!validID(kind, id)) return std::unexpected(base::NewError("there's no saved version like that"));
  auto dir = savedDir(svc);
  if (!dir) return std::unexpected(dir.error());
  auto bytes = base::ReadFile(*dir + "/" + std::string(id) + ".json");
  if (!bytes) return std::unexpected(base::NewError("that saved version is gone"));
  auto doc = base::ParseJSON(*bytes);
  if (!doc || !doc->is_object()) return std::unexpected(base::NewError("that saved version is damaged"));
  auto it = doc->find("file");
  // A version without a plan yields the JSON text null, not an error.
  if (it == doc->end()) return std::string("null");
  return it->dump();
}

base::Error DeletePlanVersion(const Service& svc, std::string_view kind, std::string_view id) {
  if (!validID(kind, id)) return base::NewError("there's no saved version like that");
  auto dir = savedDir(svc);
  if (!dir) return dir.error();
  // Any failure to remove is reported as gone, including a second delete of the same id.
  if (std::remove((*dir + "/" + std::string(id) + ".json").c_str()) != 0) {
    return base::NewError("that saved version is gone");
  }
  return {};
}

}  // namespace tovanel::stage::floor
