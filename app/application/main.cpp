// pivora: the application window. Records the screen, or broadcasts it to Twitch, through the
// recorder host (pivora-host), which the session bus starts on the first command.

#include <QApplication>
#include <QIcon>

#include "app/application/AppDelegate.h"
#include "app/application/MainStoryboard.h"
#include "app/application/TwitchLoginController.h"
#include "platform/qt/core/QtMainQueue.h"
#include "utility/NLViewHelpers.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pivora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pivora"));
    QApplication::setDesktopFileName(QStringLiteral("pivora"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("pivora")));
    bindMainQueueToQt();

    // The backend client is set up before the delegate exists.
    AppDelegate::initialize();
    AppDelegate delegate;
    MainStoryboard::registerControllers();
    TwitchLoginController::registerInMainStoryboard();
    delegate.didFinishLaunchingWithOptions();

    auto window = NLStoryboard::initialController(*NLStoryboard::main());
    if (!window) {
        return 1;
    }
    delegate.setWindow(window.get());
    window->show();
    return QApplication::exec();
}
