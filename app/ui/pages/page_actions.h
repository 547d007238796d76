#pragma once

#include <functional>

namespace pellora::ui {

// Indices of the window's pages, as the navigation pane orders them.
inline constexpr int kPrintPageIndex = 0;
inline constexpr int kPrinterPageIndex = 1;
inline constexpr int kSettingsPageIndex = 2;

// What the window around the pages provides to them. Every member must be set.
struct PageActions {
  // Shows the page with this index.
  std::function<void(int index)> go;
  // Runs the print button's flow: its checks (a question after an interrupted run), then the
  // controller's print run.
  std::function<void()> printWithChecks;
};

}  // namespace pellora::ui
