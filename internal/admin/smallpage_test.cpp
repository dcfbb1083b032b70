// The server's own small pages: the title and heading escaped wherever they
// go, the body as the caller made it, in either look.

#include <gtest/gtest.h>

#include <string>

#include "internal/admin/smallpage.h"
#include "internal/httpd/recorder.h"

namespace tovanel::admin {
namespace {

TEST(SmallPage, TheTitleAndHeadingEscapedTheBodyAsGiven) {
  // Holds each of the five characters that need escaping: ampersand, both quotes and both angle
  // brackets.
  const std::string raw = "Tom & \"Jerry's\" <b>";
  const std::string escaped = "Tom &amp; &#34;Jerry&#39;s&#34; &lt;b&gt;";
  for (bool styled : {false, true}) {
    SCOPED_TRACE(styled ? "styled" : "plain");
    const std::string doc =
        SmallPageHTML({.Title = raw, .Heading = raw, .Body = "<p>as <i>is</i></p>", .Styled = styled});
    EXPECT_NE(doc.find("<title>" + escaped + "</title>"), std::string::npos) << doc;
    // Starts at the ">" that closes the h1 tag, since the attributes before it differ between the
    // looks. It also pins the body directly behind the heading.
    EXPECT_NE(doc.find(">" + escaped + "</h1><p>as <i>is</i></p></main>"), std::string::npos) << doc;
    // The body uses <i> and the document has no <b> of its own, so a match could only be the raw
    // title or heading.
    EXPECT_EQ(doc.find("<b>"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("Jerry's"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("\"Jerry"), std::string::npos) << doc;
    // Compared with the flag, so it checks both that the styled look links the sheet and that the
    // plain one does not.
    EXPECT_EQ(doc.find("/style.css") != std::string::npos, styled) << doc;
  }
  // Styled is left out here, which pins the plain look as the default.
  EXPECT_EQ(SmallPageHTML({.Title = "Tovanel", .Heading = "Not right now", .Body = "<p>Later.</p>"}),
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1\"><title>Tovanel</title></head>\n<body "
            "style=\"font:16px system-ui,sans-serif;margin:2rem;max-width:32rem\"><main><h1 "
            "style=\"font-size:1.25rem\">Not right now</h1><p>Later.</p></main></body></html>");
}

TEST(SmallPage, WrittenAsHTMLNeverCached) {
  httpd::ResponseRecorder w;
  w.Header().Add("Set-Cookie", "c=1");
  WriteSmallPage(w, 409, {.Title = "Show closed - Tovanel", .Heading = "This show was closed", .Body = ""});
  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  EXPECT_EQ(w.Sent().Get("Set-Cookie"), "c=1") << "what was set before goes with it";
  // Leaving Body out gives the same document as the empty Body sent above.
  EXPECT_EQ(w.Body(), SmallPageHTML({.Title = "Show closed - Tovanel", .Heading = "This show was closed"}));
}

}  // namespace
}  // namespace tovanel::admin
