// The festival's routes on the route table, with what each touches.

#include <memory>
#include <utility>

#include "internal/httpd/router.h"
#include "internal/showweb/festival/festival.h"
#include "internal/showweb/festival/festival_internal.h"

namespace tovanel::showweb {

admin::RouteGroup RegisterFestival(Festival f) {
  return [f = std::move(f)](httpd::Router& t) {
    admin::Routes<Festival> on(f, t);
    // Each reads or changes the console as a whole (the strips, the
    // monitor mixes, the talkback plan); none is a phone's.
    on("GET /api/stage/mics", mark::kConsole, festival::MicsView);
    on("POST /api/stage/mics", mark::kConsole, festival::MicsSave);
    on("POST /api/stage/mics/talkback", mark::kConsole, festival::TalkbackSetup);
    on("POST /api/stage/mics/talk", mark::kConsole, festival::Talk);
    on("POST /api/stage/mics/announce", mark::kConsole, festival::AnnounceRoute);
    // The stage manager's link: a paired phone may read that one is live,
    // never its token; only the engineer makes or takes it back.
    on("GET /api/festival/handoff", mark::kLiveLinks | mark::kAnyPhone, festival::HandoffView);
    on("POST /api/festival/handoff", mark::kLiveLinks | mark::kSecret, festival::HandoffMake);
  };
}

}  // namespace tovanel::showweb
