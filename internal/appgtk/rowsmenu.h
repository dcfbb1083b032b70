#pragma once
// The menu model's rows as GTK menus, for the status item and the web
// windows' Tovanel menu alike. GTK's types stay opaque here.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "internal/appshell/menu.h"

typedef struct _GtkWidget GtkWidget;

namespace tovanel::appgtk {

// Where a row sits: its index, then its index in each submenu down.
using RowPath = std::vector<size_t>;

// The rows as a new GtkMenu, shown; an item chosen fires its path, so the
// action run is the one of the rows in force then.
GtkWidget* RowsMenu(const std::vector<appshell::MenuRow>& rows, const std::function<void(const RowPath&)>& fire);
// What the rows read as on screen: two menus of one reading differ only in
// their actions.
std::string RowsReading(const std::vector<appshell::MenuRow>& rows);
// The row at path, or none.
const appshell::MenuRow* RowAtPath(const std::vector<appshell::MenuRow>& rows, const RowPath& path);

}  // namespace tovanel::appgtk
