#pragma once
// The printed running order of a special event: who is who, notes for the
// crew and one table row per segment, in portrait.
//
//   auto pdf = band::PrintRunSheet({.Title = "Ada & Sam", .Rows = rows}, {.Paper = "a4"});

#include <string>
#include <string_view>
#include <vector>

#include "internal/band/printer.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::band {

struct RunRole {
  std::string Role{};  // the job, such as the host
  std::string Name{};  // the person

  static constexpr auto Fields() {
    return base::Fields(base::Field("role", &RunRole::Role, "the job"),
                        base::Field("name", &RunRole::Name, "the person"));
  }
};
void to_json(base::Json& j, const RunRole& v);
void from_json(const base::Json& j, RunRole& v);

// One segment; each cell may hold several lines.
struct RunRow {
  std::string Time{};
  std::string Segment{};
  std::string Who{};
  std::string Mics{};
  std::string Music{};
  std::string Notes{};

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("time", &RunRow::Time, "when it starts"), base::Field("segment", &RunRow::Segment, "what happens"),
        base::Field("who", &RunRow::Who, "who is on"), base::Field("mics", &RunRow::Mics, "which microphones"),
        base::Field("music", &RunRow::Music, "which music"), base::Field("notes", &RunRow::Notes, "notes"));
  }
};
void to_json(base::Json& j, const RunRow& v);
void from_json(const base::Json& j, RunRow& v);

struct RunSheet {
  std::string Title{};  // empty: "Run of show"
  std::string Date{};   // written out by the caller
  std::string Setup{};  // the console setup in use
  std::vector<RunRole> Roles{};
  std::string Notes{};
  std::vector<RunRow> Rows{};
};

// The sheet on portrait A4 (Paper "a4" in any case) or US Letter. Fails
// only with the printer kit's errors (a link too long for a QR code).
base::Result<std::string> PrintRunSheet(const RunSheet& sheet, const PrintOptions& o);

// The lines the text takes on the canvas at size points within width mm:
// paragraphs at line breaks, words at white space, a word wider than the
// line shortened with "…"; blank lines dropped.
std::vector<std::string> WrapText(Canvas& c, std::string_view text, double width, double size, bool bold);

}  // namespace tovanel::band
