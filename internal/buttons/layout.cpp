// The user controls of each console family, in the order the page draws
// them.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/buttons/buttons.h"

namespace tovanel::buttons {

namespace {

// Controls go in column by column (knob, upper button, lower button), so column n starts at index
// 3 * (n - 1): knob 2 is at index 3.
Page layerPage(int layer) {
  Page p{.ID = std::to_string(layer), .Name = fmt::format("Layer {}", layer), .Group = "layers"};
  for (int n = 1; n <= 4; ++n) {
    const std::string prefix = fmt::format("/$ctl/user/{}/{}/", layer, n);
    p.Controls.push_back({prefix + "enc", "knob", fmt::format("Layer {}, knob {}", layer, n), std::to_string(n), 0, n - 1});
    p.Controls.push_back(
        {prefix + "bu", "button", fmt::format("Layer {}, upper button {}", layer, n), std::to_string(n), 1, n - 1});
    // The printed numbers run on from the upper row, but the slot keeps the column: the last lower
    // button shows "8" and lives under ".../4/bd".
    p.Controls.push_back(
        {prefix + "bd", "button", fmt::format("Layer {}, lower button {}", layer, n), std::to_string(n + 4), 2, n - 1});
  }
  return p;
}

// These columns have no knob, so row 0 stays empty and the buttons keep rows 1 and 2 as on a layer
// page.
Page userPage() {
  Page p{.ID = "user", .Name = "User buttons", .Group = "user"};
  for (int n = 1; n <= 4; ++n) {
    const std::string prefix = fmt::format("/$ctl/user/user/{}/", n);
    p.Controls.push_back({prefix + "bu", "button", fmt::format("User, upper button {}", n), std::to_string(n), 1, n - 1});
    p.Controls.push_back(
        {prefix + "bd", "button", fmt::format("User, lower button {}", n), std::to_string(n + 4), 2, n - 1});
  }
  return p;
}

Page gpioPage(int count) {
  Page p{.ID = "gpio", .Name = "Pedal inputs", .Group = "gpio"};
  for (int n = 1; n <= count; ++n) {
    p.Controls.push_back({fmt::format("/$ctl/user/gpio/{}/bu", n), "footswitch", fmt::format("Pedal input {}", n),
                          std::to_string(n), 1, n - 1});
  }
  return p;
}

// The id becomes part of every slot, so changing it changes the console paths; the name only feeds
// the page's title and labels.
Page compactPage(const std::string& id, const std::string& name, const std::string& group) {
  Page p{.ID = id, .Name = name, .Group = group};
  for (int i = 1; i <= 16; ++i) {
    // The console counts in banks of four while the page draws two to a row. With id "U", button 6
    // is bank 2, position 2, so its slot is "/$ctl/user/U2/2/bu", and it is drawn at row 2, column
    // 1.
    const int bank = (i - 1) / 4 + 1, pos = (i - 1) % 4 + 1;
    p.Controls.push_back({fmt::format("/$ctl/user/{}{}/{}/bu", id, bank, pos), "button",
                          fmt::format("{}, button {}", name, i), std::to_string(i), (i - 1) / 2, (i - 1) % 2});
  }
  return p;
}

// The mains-and-mixes page has only the last four buttons of the grid,
// numbered 13 to 16 on the page but 1 to 4 on the console.
Page compactMM() {
  // Adding 12 to n puts these buttons where compactPage draws its last four: n = 1 lands at row 6,
  // column 0, and n = 4 at row 7, column 1.
  Page p{.ID = "MM", .Name = "Mains & mixes page", .Group = "layers"};
  for (int n = 1; n <= 4; ++n) {
    p.Controls.push_back({fmt::format("/$ctl/user/MM/{}/bu", n), "button",
                          fmt::format("Mains & mixes page, button {}", n + 12), std::to_string(n + 12), (n + 11) / 2,
                          (n + 11) % 2});
  }
  return p;
}

}  // namespace

std::string ModelOf(std::string_view hardware) {
  std::string m = KnownModel(hardware);
  return m.empty() ? "wing-rack" : m;
}

// The match is exact, so pass a result of ModelOf: hardware text such as "WING Compact" given
// directly would come out as "WING Rack".
std::string ModelName(std::string_view model) {
  if (model == "wing") return "WING";
  if (model == "wing-compact") return "WING Compact";
  return "WING Rack";
}

std::vector<Page> Layout(std::string_view model) {
  std::vector<Page> pages;
  if (model == "wing-compact") {
    pages.push_back(compactPage("U", "User buttons", "layers"));
    pages.push_back(compactMM());
    pages.push_back(compactPage("D", "DCA page", "layers"));
    pages.push_back(gpioPage(2));
    return pages;
  }
  // Every model but the compact one comes here, an empty or unknown one too, and gets the rack's
  // pages.
  for (int l = 1; l <= 16; ++l) pages.push_back(layerPage(l));
  if (model == "wing") pages.push_back(userPage());
  pages.push_back(gpioPage(4));
  return pages;
}

// The layout is built afresh on each call, which is why the matching page can be moved out of it.
Found FindControl(std::string_view model, std::string_view slot) {
  for (Page& p : Layout(model)) {
    for (const Control& c : p.Controls) {
      if (c.Slot == slot) {
        // The control is copied first because c refers into the page that the return moves away.
        Control found = c;
        return {std::move(p), std::move(found), true};
      }
    }
  }
  // A miss gives an empty page and control with found false, so check found before using either.
  return {};
}

void to_json(base::Json& j, const Control& c) {
  // The order of these assignments is the order of the keys in the written text, which the layout
  // test compares whole.
  j = base::Json::object();
  j["slot"] = c.Slot;
  j["kind"] = c.Kind;
  j["label"] = c.Label;
  j["short"] = c.Short;
  j["row"] = c.Row;
  j["col"] = c.Col;
}

void to_json(base::Json& j, const Page& p) {
  j = base::Json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["group"] = p.Group;
  j["controls"] = p.Controls;
}

}  // namespace tovanel::buttons
