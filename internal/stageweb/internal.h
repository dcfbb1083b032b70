#pragma once
// The preconditions the stage store routes share (this package's .cpp files
// only).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "internal/httpd/httpd.h"
#include "internal/stage/service.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb::detail {

// The stage service, or none after a plain-text 404.
stage::Service* StageOr404(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w);
// While the rack is locked: answers 409 with show_mode and returns true.
bool ShowMode(const stage::Service* svc, httpd::ResponseWriter& w);
// The stage service with its venue list, for the floorplan routes: 404
// without either.
stage::Service* FloorplanService(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w);
// The show-mode refusal, then FloorplanService.
stage::Service* FloorplanChange(const std::shared_ptr<stage::Service>& svc, httpd::ResponseWriter& w);

// The client's address for the log lines.
std::string Remote(const httpd::Request& r);

// The connected console's record, with its own default floorplan.
struct LibConsole {
  std::string Identity, Name, Floorplan;
};
// None without a console hook, console records, or a connected console.
std::optional<LibConsole> FindConsole(const Pages& p, stage::Service& svc);

// The body of an import: the plan file as the JSON text of its value.
struct ImportRequest {
  std::optional<std::string> File;  // none when the body has no "file"
  bool Apply = false;
  std::string Name;
};
// Reads an import body of at most limit bytes (one JSON value; what follows
// it is not read). Refusals answer 422: "that file is too big", "that file
// isn't JSON Tovanel can read", "choose a file to import"; then false.
bool DecodeImport(httpd::ResponseWriter& w, httpd::Request& r, size_t limit, ImportRequest& out);

// The gear links for a merge, or the reason there are none.
base::Result<std::map<std::string, std::string>> GearLinksOf(const Pages& p);

// The library's export, import, from-share, use and use/undo routes.
void RouteFloorLibFiles(const std::shared_ptr<const Pages>& p, admin::Server& srv, httpd::Router& t);
void RouteFloorLibUse(const std::shared_ptr<const Pages>& p, admin::Server& srv, httpd::Router& t);

}  // namespace tovanel::stageweb::detail
