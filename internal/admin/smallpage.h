#pragma once
// A small page of the web server's own, for a browser that asked for a page
// and gets a sentence instead: a refusal in a show's window, a closed show,
// the rig's claim and ended-link pages.
//
//   WriteSmallPage(w, 409, {.Title = "Show closed - Tovanel", .Heading = "This show was closed",
//                           .Body = "<p>" + base::EscapeHTML(words) + "</p>"});

#include <string>
#include <string_view>

#include "internal/httpd/httpd.h"

namespace tovanel::admin {

struct SmallPage {
  std::string_view Title{};    // the window's title, as text
  std::string_view Heading{};  // the page's heading, as text
  std::string_view Body{};     // HTML after the heading, as given: the caller escapes what it puts in
  // The web application's style sheet and dark look (the rig's pages, where
  // the style sheet is at the root); else a look of its own inline, for a
  // page whose address can be anywhere below a show's window.
  bool Styled = false;
};

// The document, its title and heading escaped.
std::string SmallPageHTML(const SmallPage& p);

// The status and the document as HTML, never kept by a cache. Headers set
// before (a cookie, the frame rules) go with it.
void WriteSmallPage(httpd::ResponseWriter& w, int status, const SmallPage& p);

}  // namespace tovanel::admin
