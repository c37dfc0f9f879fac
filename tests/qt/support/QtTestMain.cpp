#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/qt/core/QtMainQueue.h"
#include "tests/qt/support/QtTestSupport.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // Made under the real temporary folder before $HOME moves; removed at the end.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/pivora-test-XXXXXX"));
    if (!sandbox.isValid()) {
        std::fprintf(stderr, "Can't make the test sandbox\n");
        return 1;
    }
    if (!qttest::enterSandbox(sandbox.path())) {
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No unit test reaches a service of the user's session bus (the keyring among them).
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(sandbox.path() + QStringLiteral("/no-session-bus")));

    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    bindMainQueueToQt();
    return RUN_ALL_TESTS();
}
