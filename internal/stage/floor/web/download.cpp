// File downloads of the web API: the file name made from a plan's own name,
// and the value sent as an indented JSON file.

#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/stage/floor/web/web.h"

namespace tovanel::stage::floor::web {

std::string FileName(std::string_view name, std::string_view kind) {
  std::string out(base::TrimSpaceUnicode(name));
  // Characters no file system takes, and control characters, which would
  // also break the header line the name travels in.
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) {
      c = '-';
    }
  }
  if (out.empty()) return std::string(kind) + ".json";
  return out + " " + std::string(kind) + ".json";
}

void WriteDownload(httpd::ResponseWriter& w, const base::Json& value, std::string_view name) {
  auto text = base::MarshalJSONIndent(value, "  ");
  if (!text) return admin::kit::PlainError(w, text.error().Message(), 500);
  std::string quoted;
  for (char c : name) {
    // A line break would end the header: FileName never makes one, and a
    // name from elsewhere loses it here.
    if (c != '"' && c != '\r' && c != '\n') quoted.push_back(c);
  }
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "application/json; charset=utf-8");
  h.Set("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
  h.Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  (void)w.Write(*text);
}

}  // namespace tovanel::stage::floor::web
