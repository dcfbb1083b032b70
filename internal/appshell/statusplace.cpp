#include "internal/appshell/statusplace.h"

#include <utility>

namespace tovanel::appshell {

void StatusPlace::Host(bool indicator) {
  // A host that came or went shows the item anew, as it first showed.
  if (decided_ && indicator != indicator_) closed_ = false;
  decided_ = true;
  indicator_ = indicator;
  apply();
}

void StatusPlace::Closed() {
  if (!WindowShown()) return;
  // The web window comes first, so the menu is on screen before the window
  // goes; with no window of the app's own the status window stays.
  if (openWebWindow && openWebWindow()) closed_ = true;
  apply();
}

void StatusPlace::ShowWindow() {
  closed_ = false;
  apply();
}

void StatusPlace::apply() {
  if (showWindow) showWindow(WindowShown());
}

std::vector<MenuRow> StatusPlace::WebMenu(std::vector<MenuRow> app, std::function<void()> show) const {
  std::vector<MenuRow> rows;
  if (WindowClosed()) {
    rows.push_back(MenuRow::Button(kShowWindow, std::move(show)));
    rows.push_back(MenuRow::Separator());
  }
  for (auto& r : app) {
    if (r.kind == MenuRow::Kind::kButton && r.title == "Quit Tovanel") continue;
    // Two separators in a row, or one first, where the Quit was.
    bool bare = rows.empty() || rows.back().kind == MenuRow::Kind::kSeparator;
    if (r.kind == MenuRow::Kind::kSeparator && bare) continue;
    rows.push_back(std::move(r));
  }
  while (!rows.empty() && rows.back().kind == MenuRow::Kind::kSeparator) rows.pop_back();
  return rows;
}

}  // namespace tovanel::appshell
