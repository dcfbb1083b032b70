#pragma once
// The preconditions the stage store routes share (this package's .cpp files
// only).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/versions.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/httpd/httpd.h"
#include "internal/stage/service.h"
#include "internal/stage/web/floorplan.h"
#include "internal/stage/web/web.h"
#include "internal/stage/web/whole.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stage {
struct Added;
struct MixLink;
}
namespace tovanel::assistant {
struct Entry;
struct StoppedError;
}

namespace tovanel::stageweb {
struct Pages;
}

namespace tovanel::stageweb::detail {

// Registers handlers that take the pages (and the web side's capabilities,
// for its logger and settings) on a route table; every route holds one
// shared copy of each.
class Registrar {
 public:
  using Plain = void (*)(const Pages&, httpd::ResponseWriter&, httpd::Request&);
  using WithWeb = void (*)(const Pages&, const Web&, httpd::ResponseWriter&, httpd::Request&);

  Registrar(const Pages& pages, const Web& web, httpd::Router& t);
  void On(const char* pattern, Plain h);
  void On(const char* pattern, WithWeb h);

 private:
  std::shared_ptr<const Pages> pages_;
  std::shared_ptr<const Web> web_;
  httpd::Router& t_;
};

// What every stage feature's routes share (internal/stage/web).
using stage::web::EntryOrNull;
using stage::web::LockedAsk;
using stage::web::Preview;
using stage::web::Remote;
using stage::web::ShowMode;
using stage::web::StageOr404;
using stage::web::WritePDF;

// The show-mode refusal for a route that works without a stage service:
// the stage's rack lock, else the server's.
bool ShowMode(const stage::Service* svc, const Web& web, httpd::ResponseWriter& w);
// The start of a route that changes the stage: the show-mode refusal (unless
// rack is false), the stage service, then the JSON body handed to fill.
// Answers the service, or none once a refusal has been written.
stage::Service* ChangePrelude(const Pages& p, httpd::ResponseWriter& w, httpd::Request& r,
                              const std::function<void(const base::Json&)>& fill, bool rack = true);
using stage::web::FloorplanService;
using stage::web::FloorplanChange;

// The quiet assignment after a change of where the band's inputs could go
// (why says which, for the log): every input to the nearest stage box with
// room, unless the rack is locked, the floorplan has no stage box or an
// input was plugged in by hand. The assignment, or null when none was made;
// a failure is only logged ("admin: assigning inputs to the nearest box").
base::Json AutoAssign(const stage::Service* svc, const Web& web, std::string_view why);

// Why a band file a request named is refused: it is neither the one in use
// nor listed by the band chooser.
inline constexpr std::string_view kNotListed = "not one of the band files listed here";
// Whether file is the band file in use or one the band chooser lists under
// BandRoots, compared exactly as written.
bool ListedBand(const Pages& p, const Web& web, const stage::Service& svc, const std::string& file);






using stage::web::Whole;

}  // namespace tovanel::stageweb::detail
