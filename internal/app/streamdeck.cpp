#include "internal/app/streamdeck.h"

#include "internal/admin/settings.h"
#include "internal/admin/streamdeck.h"
#include "internal/app/core.h"
#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/macros/macros.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"

namespace tovanel::app {

admin::RouteGroup StreamDeckFeature(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  admin::StreamDeckPages p{.Monitor = core.Monitor,
                           .OSCPort = c.Config ? static_cast<int>(c.Config->Console.OSCPort) : 0,
                           .Tempo = core.Buttons != nullptr,
                           .Edition = [s = web.Settings] { return s ? s->CurrentEdition() : std::string("standard"); },
                           .Log = c.Log};
  // Asked on every call: a macro manager may come after the pages. The
  // core outlives the server.
  p.Cues = [cp = &core] {
    std::vector<std::string> names;
    if (cp->Macros) {
      for (const macros::View& v : cp->Macros->Status().Macros) names.push_back(v.Name);
    }
    return names;
  };
  if (core.Stage) {
    p.Leads = [stage = core.Stage] {
      std::vector<streamdeck::Lead> leads;
      auto band = stage->Load();
      if (!band) return leads;
      for (const band::Musician& m : band->Musicians) {
        for (const band::Source& s : m.Sources) {
          if (s.Kind.starts_with("vocal") && s.Channel > 0) {
            leads.push_back({.Name = m.Name, .Path = "/ch/" + std::to_string(s.Channel)});
          }
        }
      }
      return leads;
    };
  }
  if (core.Stage) {
    p.House = [stage = core.Stage] {
      auto plan = stage::House(*stage, base::Context{});
      return plan && plan->Ready;
    };
  }
  // Today's Go panel and Go Live's stepping join here when Go Live offers
  // them; until then their buttons stay off the page and GO steps the cue
  // list.
  if (core.ServicePlans) {
    p.Next = [plans = core.ServicePlans] { return plans->Next(); };
  }
  return admin::StreamDeckRoutes(std::move(p));
}

}  // namespace tovanel::app
