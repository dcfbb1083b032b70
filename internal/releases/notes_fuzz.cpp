// Release notes and the Markdown of update notes come from files and from
// the update service: parsing and rendering never abort, and whatever HTML
// comes out holds only the eight tags, with links to https addresses or page
// anchors only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/base/text.h"
#include "internal/releases/releases.h"

using namespace tovanel;

namespace {

// The fuzzer takes the abort as a crash and keeps the input that led to it. The detail is a view
// that need not end in a zero byte, so its length goes along as the precision.
[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Walks the HTML from left to right; each round moves past one text byte or one whole tag. A
// link's quotes are stepped over together with its tag, so a quote met at the top of the loop
// stands in text.
void CheckHTML(std::string_view html) {
  static constexpr std::string_view kTags[] = {"<p>",  "</p>",      "<ul>",      "</ul>", "<ol>", "</ol>",
                                               "<li>", "</li>",     "<code>",    "</code>", "<strong>",
                                               "</strong>", "<em>", "</em>", "</a>"};
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '"' || html[i] == '\'') Fail("a bare quote outside an attribute", html);
    if (html[i] != '<') {
      ++i;
      continue;
    }
    std::string_view rest = html.substr(i);
    bool known = false;
    for (std::string_view t : kTags) {
      if (base::HasPrefix(rest, t)) {
        i += t.size();
        known = true;
        break;
      }
    }
    if (known) continue;
    if (!base::HasPrefix(rest, "<a href=\"")) Fail("a tag that is not allowed", html);
    // The link's opening is 9 bytes long. For a link to #x whose tag begins at 0, start is 9, end
    // is 11 and i moves on to 13, just past the closing bracket.
    size_t start = i + 9;
    size_t end = html.find('"', start);
    if (end == std::string_view::npos || end + 1 >= html.size() || html[end + 1] != '>') {
      Fail("a link whose attribute does not close", html);
    }
    std::string_view target = html.substr(start, end - start);
    if (!base::HasPrefix(target, "https://") && !base::HasPrefix(target, "#")) Fail("a link that is not safe", html);
    i = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckHTML(releases::Render(text));
  if (auto r = releases::Parse(text)) {
    for (const auto& it : r->Items) {
      if (it.Editions.empty()) Fail("an item without editions", it.Title);
      if (releases::KindNames().count(it.Kind) == 0) Fail("an item without a kind", it.Title);
      CheckHTML(it.HTML);
    }
    (void)r->ForEdition("church");
  }
  // Clean and Compare drop the same prefix and suffixes, so a cleaned text must compare equal to
  // its source.
  std::string v(text.substr(0, 64));
  std::string clean = releases::Clean(v);
  if (!clean.empty() && releases::Compare(clean, v) != 0) Fail("a cleaned version compares unequal", v);
  return 0;
}
