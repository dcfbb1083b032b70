/*
 * Builds a whole HTML document around one heading and a ready-made body, in one of two looks, and
 * sends it with a status.
 */
#include "internal/admin/smallpage.h"

#include <fmt/format.h>

#include "internal/base/html.h"

namespace tovanel::admin {

std::string SmallPageHTML(const SmallPage& p) {
  // The styled look's classes are the web application's own; the plain one
  // reads without any style sheet.
  const std::string_view html = p.Styled ? " class=\"dark\"" : "";
  const std::string_view head = p.Styled ? "<link rel=\"stylesheet\" href=\"/style.css\">" : "";
  // These attribute strings start with a space because the format below puts them directly behind
  // the tag name; an empty one leaves the bare tag.
  const std::string_view body = p.Styled ? " class=\"bg-zinc-950 text-zinc-100\""
                                         : " style=\"font:16px system-ui,sans-serif;margin:2rem;max-width:32rem\"";
  const std::string_view main =
      p.Styled ? " class=\"mx-auto grid min-h-screen max-w-md content-center gap-4 p-5\"" : "";
  const std::string_view h1 = p.Styled ? " class=\"text-2xl\"" : " style=\"font-size:1.25rem\"";
  return fmt::format(
      "<!doctype html><html lang=\"en\"{}><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>{}</title>{}</head>\n"
      "<body{}><main{}><h1{}>{}</h1>{}</main></body></html>",
      html, base::EscapeHTML(p.Title), head, body, main, h1, base::EscapeHTML(p.Heading), p.Body);
}

void WriteSmallPage(httpd::ResponseWriter& w, int status, const SmallPage& p) {
  // Both headers must be set before WriteHeader sends the status. Set touches just these two
  // names, so a cookie added earlier stays.
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(status);
  (void)w.Write(SmallPageHTML(p));
}

}  // namespace tovanel::admin
