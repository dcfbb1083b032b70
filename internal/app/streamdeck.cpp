#include "internal/app/streamdeck.h"

#include "internal/app/core.h"
#include "internal/band/file.h"
#include "internal/base/text.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/macros/macros.h"
#include "internal/serviceplan/store.h"
#include "internal/settings/current.h"
#include "internal/stage/house/house.h"
#include "internal/stage/service.h"
#include "internal/streamdeck/web/web.h"

namespace tovanel::app {

admin::kit::RouteGroup StreamDeckFeature(const Web& web, const WebConsole& c) {
  const Core& core = *c.Console;
  streamdeck::web::Context p{.Monitor = core.Monitor,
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
      auto plan = stage::house::House(*stage, base::Context{});
      return plan && plan->Ready;
    };
  }
  if (core.ServicePlans) {
    p.Next = [plans = core.ServicePlans] { return plans->Next(); };
    // Today's Go panel, and GO and Back on Go Live where it steps today's
    // service; elsewhere GO steps the cue list.
    // Only read here: no step is made through it, so its lock is its own.
    auto live = std::make_shared<golive::Run>(golive::Run::Parts{
        .Services = core.ServicePlans,
        .Stage = core.Stage,
        .Edition = [s = web.Settings] { return s ? s->CurrentEdition() : std::string(); }});
    const golive::smlink::Outside go{.Go = std::move(live)};
    p.Timeline = [go] { return golive::smlink::Buttons(go); };
    p.GoLive = [go] { return golive::smlink::StepsToday(go); };
  }
  return streamdeck::web::Register(std::move(p));
}

}  // namespace tovanel::app
