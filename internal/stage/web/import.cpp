/*
 * Turns an import's body into an ImportRequest, stopping at the first problem with one refusal and
 * false. The fields of out are filled as they are read, so after false it may be partly set and
 * must not be used.
 */
#include "internal/stage/web/import.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <sstream>
#include <string_view>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tovanel::stage::web {

bool DecodeImport(httpd::ResponseWriter& w, httpd::Request& r, size_t limit, ImportRequest& out) {
  auto refuse = [&](std::string_view why) {
    admin::kit::Fail(w, base::NewError(std::string(why)));
    return false;
  };
  constexpr std::string_view kUnreadable = "that file isn't JSON Tovanel can read";
  auto body = r.ReadBody(limit);
  if (!body) return refuse(base::Is(body.error(), httpd::ErrBodyTooLarge) ? "that file is too big" : kUnreadable);
  // The JSON parser rejects malformed UTF-8, so stray bytes are replaced first; otherwise one bad
  // character in a name would refuse the whole file.
  if (!base::ValidUTF8(*body)) *body = base::ToValidUTF8(*body);
  base::Json v;
  try {
    // One value; whatever follows it is not read. The stream takes the
    // text over rather than copying a photo-sized body.
    std::istringstream in(std::move(*body));
    in >> v;
  } catch (const std::exception&) {
    return refuse(kUnreadable);
  }
  if (!v.is_object()) return refuse(kUnreadable);
  try {
    base::ReadField(v, "apply", out.Apply);
    base::ReadField(v, "name", out.Name);
  } catch (const std::exception&) {
    return refuse(kUnreadable);
  }
  // Only a missing key is refused here: "file": null passes and becomes the text "null".
  auto file = v.find("file");
  if (file == v.end()) return refuse("choose a file to import");
  out.File = file->dump(-1, ' ', false, base::Json::error_handler_t::replace);
  return true;
}

}  // namespace tovanel::stage::web
