#pragma once
// The venue advance sheet: the paper an act sends ahead to a venue's
// technician. The stage plot, then (by who runs the sound out front) the
// input list in the venue's channel order, the patch of the channels the
// act hands over, a phantom-power note, the act's main outputs, what the
// act needs from the venue and its advance contact. Every text is printed
// as the builder wrote it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/band/printer.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::band {

struct VenueSheetIn {
  int64_t Ch = 0;  // the venue's channel; 0 prints an empty cell
  std::string Name{}, Who{}, MicDI{}, Stand{}, Phantom{}, Notes{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("ch", &VenueSheetIn::Ch, "the venue's channel"),
                        base::Field("name", &VenueSheetIn::Name, base::kOmitEmpty, "the channel's name"),
                        base::Field("who", &VenueSheetIn::Who, base::kOmitEmpty, "the player"),
                        base::Field("mic_di", &VenueSheetIn::MicDI, base::kOmitEmpty, "microphone or DI"),
                        base::Field("stand", &VenueSheetIn::Stand, base::kOmitEmpty, "the stand"),
                        base::Field("phantom", &VenueSheetIn::Phantom, base::kOmitEmpty, "the 48 V cell"),
                        base::Field("notes", &VenueSheetIn::Notes, base::kOmitEmpty, "notes"));
  }
};

struct VenueSheetFeed {
  int64_t Ch = 0;
  std::string Name{}, Carries{}, Socket{}, Level{}, Notes{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("ch", &VenueSheetFeed::Ch, "the venue's channel"),
                        base::Field("name", &VenueSheetFeed::Name, "the channel's name"),
                        base::Field("carries", &VenueSheetFeed::Carries, "what the channel carries"),
                        base::Field("socket", &VenueSheetFeed::Socket, "where it comes out, in words"),
                        base::Field("level", &VenueSheetFeed::Level, "mic or line"),
                        base::Field("notes", &VenueSheetFeed::Notes, base::kOmitEmpty, "notes"));
  }
};

struct VenueSheetMain {
  std::string Feeds{}, Socket{}, To{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("feeds", &VenueSheetMain::Feeds, "what the output feeds"),
                        base::Field("socket", &VenueSheetMain::Socket, "the act's socket"),
                        base::Field("to", &VenueSheetMain::To, base::kOmitEmpty, "into the venue's"));
  }
};

struct VenueSheetAsks {
  std::vector<std::string> Power{};  // one per power request
  std::string Space{}, LoadIn{};
  std::vector<std::string> Inputs{};  // the venue's inputs into the act's console
  std::string Other{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("power", &VenueSheetAsks::Power, base::kOmitEmpty, "power requests"),
                        base::Field("space", &VenueSheetAsks::Space, base::kOmitEmpty, "space"),
                        base::Field("load_in", &VenueSheetAsks::LoadIn, base::kOmitEmpty, "getting the gear in"),
                        base::Field("inputs", &VenueSheetAsks::Inputs, base::kOmitEmpty, "the venue's inputs"),
                        base::Field("other", &VenueSheetAsks::Other, base::kOmitEmpty, "anything else"));
  }
};

struct VenueSheet {
  std::string Band{};
  std::string Runs{};       // venue, band or venue-pa; not printed
  std::string RunsWords{};  // in every sheet page's subtitle
  // plot, inputs, patch, phantom, mains, asks, contact
  std::vector<std::string> Parts{};
  std::vector<VenueSheetIn> Inputs{};
  std::vector<VenueSheetFeed> Feeds{};
  std::string Phantom{};
  std::vector<VenueSheetMain> Mains{};
  VenueSheetAsks Asks{};
  std::optional<AdvanceContact> Contact{};
  std::string Place{};  // the edition's word for the venue; not in JSON; empty: "venue"

  static constexpr auto Fields() {
    return base::Fields(base::Field("band", &VenueSheet::Band, "the act's name"),
                        base::Field("runs", &VenueSheet::Runs, "who runs front of house"),
                        base::Field("runs_words", &VenueSheet::RunsWords, "who runs the sound out front, in words"),
                        base::Field("parts", &VenueSheet::Parts, "the sections the sheet holds"),
                        base::Field("inputs", &VenueSheet::Inputs, base::kOmitEmpty, "the input list"),
                        base::Field("feeds", &VenueSheet::Feeds, base::kOmitEmpty, "the patch"),
                        base::Field("phantom", &VenueSheet::Phantom, base::kOmitEmpty, "phantom power"),
                        base::Field("mains", &VenueSheet::Mains, base::kOmitEmpty, "the main outputs"),
                        base::Field("asks", &VenueSheet::Asks, "what the act asks of the venue"),
                        base::Field("contact", &VenueSheet::Contact, base::kOmitEmpty, "the advance contact"));
  }

  // Whether parts holds exactly this name.
  bool Has(std::string_view part) const;
  // The sheet as it may be shown online: the contact keeps only its name
  // (shared), never the phone number or e-mail address.
  VenueSheet Shared() const;
};
void to_json(base::Json& j, const VenueSheet& v);
void from_json(const base::Json& j, VenueSheet& v);

// The lines of the text within width mm at size points (regular): words at
// white space; a word wider than the line stands alone, whole.
std::vector<std::string> WrapWords(Canvas& c, std::string_view text, double width, double size);

}  // namespace tovanel::band
