/*
 * Checks EscapeHTML on a table of raw texts and their escaped forms.
 */
#include "internal/base/html.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::base {
namespace {

TEST(EscapeHTML, TheFiveAndNothingElse) {
  struct Case {
    std::string raw, html;
  };
  // Text that already looks escaped is escaped again, and UTF-8 beyond ASCII passes unchanged.
  const Case cases[] = {
      {"", ""},
      {"Main mix", "Main mix"},
      {"<b>Tom's \"mix\" & more</b>", "&lt;b&gt;Tom&#39;s &#34;mix&#34; &amp; more&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"Zoë → FOH", "Zoë → FOH"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeHTML(c.raw), c.html) << c.raw;
}

}  // namespace
}  // namespace tovanel::base
