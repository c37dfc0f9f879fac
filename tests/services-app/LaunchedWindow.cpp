/*
 * Runs the program's start-up (the delegate's launch, then the storyboard's controllers), takes
 * ownership of the storyboard's initial controller as a main window, and returns it only once
 * shown and exposed.
 */
#include "tests/services-app/LaunchedWindow.h"

#include <gtest/gtest.h>

#include <QTest>

#include "app/application/AppDelegate.h"
#include "app/application/MainStoryboard.h"
#include "app/application/MainWindow.h"
#include "utility/NLViewHelpers.h"

namespace launched_window {

std::unique_ptr<MainWindow> launch() {
    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions();
    MainStoryboard::registerControllers();
    auto initial = NLStoryboard::initialController(*NLStoryboard::main());
    std::unique_ptr<MainWindow> window(qobject_cast<MainWindow *>(initial.get()));
    if (window == nullptr) {
        ADD_FAILURE() << "the storyboard's initial controller is no main window";
        return nullptr;
    }
    // The window owns the controller only once the cast succeeds; until then `initial` still
    // deletes it. Releasing here keeps both from deleting it.
    initial.release();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        ADD_FAILURE() << "the main window was never exposed";
        return nullptr;
    }
    return window;
}

}  // namespace launched_window
