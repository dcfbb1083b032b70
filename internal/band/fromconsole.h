#pragma once
// A band file drafted from what the console holds: the musicians with their
// inputs (socket, stereo pair, phantom power, preamp gain, buses), their
// monitor mixes, the playback rig and the mix plan. What the console cannot
// know (where people stand, what they plug into the mains, the stage size)
// is filled with placeholders marked assumed, and the notes say so.
//
//   band::File f = band::FromConsole(service.Model(), roster);
//   f.Band = "The Quiet Ones";
//   auto yaml = f.YAML();
//
// Only reads the model; never fails: any console gives a file, possibly
// without musicians.

#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {
struct Model;
struct Strip;
}  // namespace tovanel::assistant

namespace tovanel::band {

// One entry of the roster a draft may be given: who plays what.
struct Member {
  std::string Name{};        // name
  std::string Role{};        // role: drums, bass, guitar, keys, fiddle...
  std::string Sings{};       // sings, opt
  std::string Voice{};       // voice, opt
  std::string Instrument{};  // instrument, opt
  std::string Connector{};   // connector, opt
  std::string SourceKind{};  // source_kind, opt

  bool operator==(const Member&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &Member::Name, "the musician's name"),
                        base::Field("role", &Member::Role, "what they play: drums, bass, guitar, keys, fiddle…"),
                        base::Field("sings", &Member::Sings, base::kOmitEmpty, "lead, trades-lead or backing"),
                        base::Field("voice", &Member::Voice, base::kOmitEmpty, "their voice"),
                        base::Field("instrument", &Member::Instrument, base::kOmitEmpty, "the instrument"),
                        base::Field("connector", &Member::Connector, base::kOmitEmpty, "the connector, like xlr or trs"),
                        base::Field("source_kind", &Member::SourceKind, base::kOmitEmpty,
                                    "the kind of their sources: vocal-mic, instrument-mic, di, e-drum, keyboard, "
                                    "modeler, playback, room-mic, dj-deck or drum"));
  }
};

void to_json(base::Json& j, const Member& v);
void from_json(const base::Json& j, Member& v);

// The draft: band "Band", today's local date, a 16 × 9 m stage, the
// musicians found (the roster's names and roles where they fit), the
// playback rig, the mix plan, a note per channel no musician took and the
// closing placeholder note. Roster entries with neither a name nor a role
// are ignored.
File FromConsole(const assistant::Model& m, const std::vector<Member>& roster);

// The source an input strip (channel or aux) stands for: its label, socket
// (the pair "LCL.1-2" when the socket is in stereo mode), channel (0 for an
// aux, whose notes say "aux 3"), phantom power, preamp gain and the labels
// of the buses it sends to. Kind, connector and stand are left to the
// caller.
Source SourceFromStrip(const assistant::Model& m, const assistant::Strip& s);

// The output sockets patched from mix number n of source group g (as the
// console's output patch names it, "MTX"), "A.9-10, LCL.3": a group's two
// neighbouring sockets as a pair, sorted as text; "" for none.
std::string OutputsFrom(const assistant::Model& m, std::string_view g, int n);

}  // namespace tovanel::band
