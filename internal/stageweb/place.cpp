// How the pages name a place made on the way: after the connected console,
// else the edition in use.

#include <memory>
#include <string>
#include <utility>

#include "internal/stage/floor/firstplace.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

stage::NewPlace NewPlaceOf(std::shared_ptr<const Pages> p, const Web& web) {
  return {.Console =
              [p = std::move(p)] {
                if (!p->Console) return std::string();
                auto c = p->Console();
                return c ? c->Name : std::string();
              },
          .Edition = [s = web.Settings] { return s->CurrentEdition(); },
          .Log = web.Log};
}

}  // namespace tovanel::stageweb
