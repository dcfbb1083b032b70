#pragma once
// The band's own buses as the routing page shows them: the buses with the
// sources each one carries, the boost, the built-in templates to add, a bus
// taken out again, the console changes that put one source's solo through
// the boost, and the band's own guide files kept beside its band file.
//
//   auto view = stage::routing::RoutingOf(svc);                    // buses, boost, templates, fed
//   auto added = stage::routing::AddTemplate(svc, "horn-section"); // the view after the save
//   auto changes = stage::routing::SoloChanges(svc, "/ch/7", true);  // preview or apply them as one change
//   auto text = stage::routing::BandGuide(svc, "guides/horns.md");
//
// Each works on a private copy of the band file in use; the ones that
// change it write it back whole through Service::Edit.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/roster/firstsave.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {
// How the routing page shows a template; in roster's namespace, where the
// template is, for the JSON library to find it.
void to_json(base::Json& j, const Template& v);
}  // namespace tovanel::stage::roster

namespace tovanel::stage::routing {


// What a template's bus would take of the band's sources if it were added.
struct TemplateFeed {
  std::string ID{};                   // the template's
  std::vector<std::string> Sources{};  // in band order
  std::string Note{};                 // when it would take none: what to do, in words
};

// The routing page's view of the band's buses.
struct Routing {
  std::vector<band::Bus> Buses{};             // in band order; never absent
  std::optional<band::Boost> Boost{};         // the record, or {bus, db 3} from the vocal convention
  std::string Why{};
  std::string Guide{};
  std::vector<roster::Template> Templates{};          // the whole template table
  // Per bus, in band order: its name and the band sources it carries.
  std::vector<std::pair<std::string, std::vector<std::string>>> Fed{};
  // Per template with a bus, in the table's order.
  std::vector<TemplateFeed> Feeds{};
};
void to_json(base::Json& j, const Routing& v);

// The view of the band file in use, or the band file's error.
base::Result<Routing> RoutingOf(const Service& svc);
// The view of a band file at hand; types: the source types its buses'
// patterns read the sources by (SourcePick).
Routing RoutingOfFile(const band::File& file, const sourcetypes::Set& types);

// Adds the template with exactly this id to the band file in use and
// answers the view read after the save. Refusals: "no routing template
// "<id>"" (before the band file is read), "the band already has <bus>",
// the band file's own check; each leaves the file as it was.
base::Result<Routing> AddTemplate(const Service& svc, std::string_view id);

// Takes every bus of exactly this name (case counts) out of the band file
// in use; the boost and its solos stay. "the band has no bus called <name>".
base::Result<Routing> RemoveBus(const Service& svc, std::string_view name);

// The changes that switch the send from the band's source on strip (/ch/7)
// to the boost bus on or off: the level first when turning on and the
// send is down, then the switch. Empty when the send is already as asked.
// Nothing is written.
base::Result<std::vector<assistant::SetRequest>> SoloChanges(const Service& svc, std::string_view strip, bool on);
// SoloChanges on a band file, console model and source types at hand.
base::Result<std::vector<assistant::SetRequest>> SoloChangesOn(const assistant::Model& model, const band::File& file,
                                                               std::string_view strip, bool on,
                                                               const sourcetypes::Set& types);

// The bytes of a guide file (a .md file) in the band file's folder or one
// below it. Refused: a name that does not end in ".md" or that leads out
// of the folder.
base::Result<std::string> BandGuide(const Service& svc, std::string_view name);

}  // namespace tovanel::stage::routing
