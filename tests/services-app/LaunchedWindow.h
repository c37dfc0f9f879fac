#pragma once

#include <memory>

class MainWindow;

namespace launched_window {

// Start-up as the program runs it (the delegate's launch, the storyboard's controllers), then
// the initial window shown and exposed on the display. Null, with a test failure recorded,
// when the storyboard gives no main window or the display never shows it.
std::unique_ptr<MainWindow> launch();

}  // namespace launched_window
