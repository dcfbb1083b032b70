#pragma once
// The built-in guides: short help articles for the crew, written in a
// small Markdown, carried inside the engine and shown as printable pages;
// a band's own guide beside its band file goes through the same renderer.
// The renderer escapes every text before it adds a tag, so a guide can
// carry no markup of its own, and a link leads only to another guide by
// its name.
//
//   for (const auto& g : guides::List()) show(g.Name, g.Title);
//   auto md = guides::Get("boost-bus");       // ErrNoGuide for any other name
//   if (md) answer(guides::Page(*md));        // a whole page, its style sheet "guide.css"

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::guides {

struct Guide {
  std::string Name{};   // the file name without ".md": the last part of its page's path
  std::string Title{};  // its first level-one heading
  bool operator==(const Guide&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &Guide::Name, "the guide's name"),
                        base::Field("title", &Guide::Title, "its title"));
  }
};
void to_json(base::Json& j, const Guide& v);

inline const base::Error ErrNoGuide = base::NewError("no such guide");

// Every built-in guide, by title.
std::vector<Guide> List();
// A built-in guide's Markdown; ErrNoGuide for a name that is no guide's or
// does not match ^[a-z0-9][a-z0-9-]*$.
base::Result<std::string> Get(std::string_view name);
// The first "# " line's text, trimmed; "Guide" when there is none.
std::string Title(std::string_view markdown);
// The Markdown as an HTML fragment: headings, paragraphs, lists, block
// quotes, tables, code blocks; code spans, strong, emphasis and links to
// other guides by name.
std::string HTML(std::string_view markdown);
// A whole HTML page of the guide: the page bar as its header, its "Tovanel
// guide" leading back to Tovanel's list of guides, and the guide as its main
// part, so that a screen reader can jump past the bar; the style sheet
// link href="guide.css". Its links are relative to /guides/{name}.
std::string Page(std::string_view markdown);
// The guide pages' style sheet.
std::string_view StyleSheet();

}  // namespace tovanel::guides
