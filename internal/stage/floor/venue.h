#pragma once
// The records of the venue library, venues.json: the venues (each with its
// room tunings and its floorplan), which one is in use, the default
// floorplan, the floorplan each gig chose and the floorplans in the trash;
// and the records the floorplan library hands to its pages.
//
// Keys are written in the order of the fields below. Keys a file holds that
// these records do not know are dropped when it is read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/stage/floor/floorplan.h"

namespace tovanel::stage::floor {

// One band of a room tuning's correction.
struct EQBand {
  double Hz = 0;      // `hz`
  double GainDB = 0;  // `gain_db`
  double Q = 0;       // `q`
  std::string Why{};  // `why`

  static constexpr auto Fields() {
    return base::Fields(base::Field("hz", &EQBand::Hz, ""), base::Field("gain_db", &EQBand::GainDB, ""),
                        base::Field("q", &EQBand::Q, ""), base::Field("why", &EQBand::Why, ""));
  }
};

// A room tuning saved for a venue, as the room page hands it over.
struct Tuning {
  base::Time At{};                 // `at`: when the session started
  std::string Target{};            // `target`: the target curve's name
  int64_t Positions = 0;           // `positions`: microphone positions measured
  std::vector<double> Bands{};     // `bands`: centre frequencies, Hz
  std::vector<double> Measured{};  // `measured`: dB per band
  std::vector<double> After{};     // `after`, omitted when empty: dB per band after the correction
  std::vector<EQBand> EQ{};        // `eq`: the correction
  std::string Strip{};             // `strip`, omitted when empty
  std::string Purpose{};           // `purpose`, omitted when empty

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("at", &Tuning::At, ""), base::Field("target", &Tuning::Target, ""),
                        base::Field("positions", &Tuning::Positions, ""), base::Field("bands", &Tuning::Bands, ""),
                        base::Field("measured", &Tuning::Measured, ""), base::Field("after", &Tuning::After, o, ""),
                        base::Field("eq", &Tuning::EQ, ""), base::Field("strip", &Tuning::Strip, o, ""),
                        base::Field("purpose", &Tuning::Purpose, o, ""));
  }
};

struct Venue {
  std::string ID{};               // `id`: unique among live and trashed venues; never changes
  std::string Name{};             // `name`
  std::string Notes{};            // `notes`, omitted when empty
  base::Time Created{};           // `created`: whole seconds, UTC
  std::vector<Tuning> Tunings{};  // `tunings`: oldest first, 20 at most; [] when none
  // `floorplan`, absent when the venue has none. Replaced whole by an edit,
  // never changed in place.
  std::optional<floor::Floorplan> Floorplan{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &Venue::ID, ""), base::Field("name", &Venue::Name, ""),
                        base::Field("notes", &Venue::Notes, o, ""), base::Field("created", &Venue::Created, ""),
                        base::Field("tunings", &Venue::Tunings, ""),
                        base::Field("floorplan", &Venue::Floorplan, o, ""));
  }
};

// The floorplan a gig chose.
struct GigUse {
  std::string Venue{};  // `venue`: the floorplan's id
  std::string Label{};  // `label`: the gig in words
  std::string Date{};   // `date`, omitted when empty: YYYY-MM-DD
  base::Time Set{};     // `set`: when recorded, whole seconds, UTC

  bool operator==(const GigUse&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("venue", &GigUse::Venue, ""), base::Field("label", &GigUse::Label, ""),
                        base::Field("date", &GigUse::Date, base::kOmitEmpty, ""), base::Field("set", &GigUse::Set, ""));
  }
};

// A deleted floorplan that can still be put back.
struct Trashed {
  floor::Venue Venue{};                  // `venue`: the whole record as it was
  base::Time Deleted{};                  // `deleted`: full precision, UTC
  std::map<std::string, GigUse> Uses{};  // `uses`, omitted when empty: the gig uses that named it
  bool Default = false;                  // `default`, omitted when false

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("venue", &Trashed::Venue, ""), base::Field("deleted", &Trashed::Deleted, ""),
                        base::Field("uses", &Trashed::Uses, o, ""), base::Field("default", &Trashed::Default, o, ""));
  }
};

// The whole of venues.json.
struct VenueList {
  std::string Current{};                 // `current`: the venue in use; empty when none
  std::vector<Venue> Venues{};           // `venues`: null while the document never held one
  std::string Default{};                 // `default`, omitted when empty
  std::map<std::string, GigUse> Uses{};  // `uses`, omitted when empty: gig key → use
  std::vector<Trashed> Trash{};          // `trash`, omitted when empty: oldest first
  // The document has held a venue (or was read with a list), so an empty
  // `venues` is written [] rather than null.
  bool HeldVenues = false;
};

// What one switch of floorplans changed; the page keeps it and hands it back
// for the undo.
struct UseState {
  std::string Current{};        // `current`: the floorplan in use before
  std::string Gig{};            // `gig`, omitted when empty
  std::optional<GigUse> Had{};  // `had`, omitted when absent: the gig's use before
  std::string Default{};        // `default`: the default before

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("current", &UseState::Current, ""), base::Field("gig", &UseState::Gig, o, ""),
                        base::Field("had", &UseState::Had, o, ""), base::Field("default", &UseState::Default, ""));
  }
};

// A gig that chose a floorplan.
struct Gig {
  std::string Key{};    // `key`
  std::string Label{};  // `label`
  std::string Date{};   // `date`, omitted when empty

  bool operator==(const Gig&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("key", &Gig::Key, ""), base::Field("label", &Gig::Label, ""),
                        base::Field("date", &Gig::Date, base::kOmitEmpty, ""));
  }
};

struct ThumbArea {
  std::string Kind{};           // `kind`
  std::vector<Point> Points{};  // `points`

  static constexpr auto Fields() {
    return base::Fields(base::Field("kind", &ThumbArea::Kind, ""), base::Field("points", &ThumbArea::Points, ""));
  }
};

// The outline of a plan without a photo.
struct FloorThumb {
  std::vector<ThumbArea> Areas{};  // `areas`
  std::vector<Point> Items{};      // `items`: each gear item's place

  static constexpr auto Fields() {
    return base::Fields(base::Field("areas", &FloorThumb::Areas, ""), base::Field("items", &FloorThumb::Items, ""));
  }
};

// One row of the floorplan library.
struct FloorplanRow {
  std::string ID{};                     // `id`
  std::string Name{};                   // `name`
  base::Time Created{};                 // `created`
  base::Time Updated{};                 // `updated`, omitted when zero
  bool Drawn = false;                   // `drawn`: the venue has a plan
  bool Photo = false;                   // `photo`
  int64_t Width = 0;                    // `width`: 2000 when unknown
  int64_t Height = 0;                   // `height`: 1250 when unknown
  double Scale = 0;                     // `scale`: metres of the scale measurement
  int64_t Gear = 0;                     // `gear`
  int64_t Boxes = 0;                    // `boxes`: stage boxes with a place
  int64_t Tunings = 0;                  // `tunings`
  bool InUse = false;                   // `in_use`
  bool Default = false;                 // `default`
  std::vector<Gig> UsedBy{};            // `used_by`: newest first
  std::vector<std::string> Consoles{};  // `consoles`, omitted when empty: filled by the web API
  std::optional<FloorThumb> Thumb{};    // `thumb`, omitted when absent

  static constexpr auto Fields() {
    using R = FloorplanRow;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(
        base::Field("id", &R::ID, ""), base::Field("name", &R::Name, ""), base::Field("created", &R::Created, ""),
        base::Field("updated", &R::Updated, o, ""), base::Field("drawn", &R::Drawn, ""),
        base::Field("photo", &R::Photo, ""), base::Field("width", &R::Width, ""), base::Field("height", &R::Height, ""),
        base::Field("scale", &R::Scale, ""), base::Field("gear", &R::Gear, ""), base::Field("boxes", &R::Boxes, ""),
        base::Field("tunings", &R::Tunings, ""), base::Field("in_use", &R::InUse, ""),
        base::Field("default", &R::Default, ""), base::Field("used_by", &R::UsedBy, ""),
        base::Field("consoles", &R::Consoles, o, ""), base::Field("thumb", &R::Thumb, o, ""));
  }
};

void to_json(base::Json& j, const EQBand& v);
void from_json(const base::Json& j, EQBand& v);
void to_json(base::Json& j, const Tuning& v);
void from_json(const base::Json& j, Tuning& v);
void to_json(base::Json& j, const Venue& v);
void from_json(const base::Json& j, Venue& v);
void to_json(base::Json& j, const GigUse& v);
void from_json(const base::Json& j, GigUse& v);
void to_json(base::Json& j, const Trashed& v);
void from_json(const base::Json& j, Trashed& v);
void to_json(base::Json& j, const VenueList& v);
void from_json(const base::Json& j, VenueList& v);
void to_json(base::Json& j, const UseState& v);
void from_json(const base::Json& j, UseState& v);
void to_json(base::Json& j, const Gig& v);
void from_json(const base::Json& j, Gig& v);
void to_json(base::Json& j, const ThumbArea& v);
void to_json(base::Json& j, const FloorThumb& v);
void to_json(base::Json& j, const FloorplanRow& v);

}  // namespace tovanel::stage::floor
