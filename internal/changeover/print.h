#pragma once
// The running order: the printed sheet for the crew and the stage manager,
// with each act's set and the changeover before it, who plays, notes and
// which act is on stage.
//
//   changeover::Sheet s = changeover::MakeSheet("Tonight's lineup", base::Zone::Local(), who, lineup);
//   s.Note = "Stage manager: Sam";
//   auto pdf = s.Print({.Paper = "a4", .URL = link});   // PDF bytes, landscape

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/canvas.h"
#include "internal/band/printer.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/changeover/lineup.h"

namespace tovanel::changeover {

struct SheetRow {
  std::string Kind{};   // "changeover" or "act"
  int N = 0;            // an act row's place, from 1
  std::string Time{};   // act: "9:00 PM–9:50 PM"; changeover: when it starts
  std::string Name{};   // act: its name; changeover: the changeover in words
  std::string Set{};    // "50 min"
  std::string Who{};
  std::string Notes{};
  std::string Status{};  // "On stage" or "Needs a band file"
  bool operator==(const SheetRow&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("kind", &SheetRow::Kind, "changeover or act"),
                        base::Field("n", &SheetRow::N, base::kOmitEmpty, "the act's place"),
                        base::Field("time", &SheetRow::Time, base::kOmitEmpty, "the times"),
                        base::Field("name", &SheetRow::Name, "the act or the changeover"),
                        base::Field("set", &SheetRow::Set, base::kOmitEmpty, "the set's length"),
                        base::Field("who", &SheetRow::Who, base::kOmitEmpty, "who plays"),
                        base::Field("notes", &SheetRow::Notes, base::kOmitEmpty, "the act's notes"),
                        base::Field("status", &SheetRow::Status, base::kOmitEmpty, "on stage, or a band file missing"));
  }
};

struct Sheet {
  std::string Title{};
  std::string Place{};
  std::string Date{};     // "Tuesday, September 29, 2026"; "" without a usable date
  std::string OnStage{};  // "Juniper Lane, since 9:05 PM"
  std::string Note{};     // one line under the heading, the caller's
  std::vector<SheetRow> Rows{};
  bool operator==(const Sheet&) const = default;

  // The sheet as a PDF on landscape A4 or US Letter; the printer kit's
  // error (a link too long for a QR code) unchanged.
  base::Result<std::string> Print(band::PrintOptions opts) const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("title", &Sheet::Title, "the heading"),
                        base::Field("place", &Sheet::Place, "where the night is"),
                        base::Field("date", &Sheet::Date, "the night's date"),
                        base::Field("on_stage", &Sheet::OnStage, "who is on stage, since when"),
                        base::Field("note", &Sheet::Note, "a line under the heading"),
                        base::Field("rows", &Sheet::Rows, "the rows"));
  }
};
void to_json(base::Json& j, const SheetRow& v);
void to_json(base::Json& j, const Sheet& v);

// Names who plays from a band file's path.
using WhoPlays = std::function<std::string(const std::string& band)>;

// The sheet of the line-up, its times in the zone; who may be empty.
Sheet MakeSheet(std::string_view title, base::Zone zone, const WhoPlays& who, const Lineup& lineup);

// The text in lines of at most width mm at size points (regular), broken
// at white space, a word wider than the line clipped with "…"; at most four
// lines, the fourth holding the rest clipped.
std::vector<std::string> wrap(band::Canvas& c, std::string_view text, double width, double size);

}  // namespace tovanel::changeover
