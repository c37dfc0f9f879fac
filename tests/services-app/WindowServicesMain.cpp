// Test main for the application window end to end: the services' addresses from
// PIVORA_SERVICES_ENV, the user's folders in a temporary folder, and a QApplication on the
// virtual display, so the window the tests drive is the one the host records.

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/qt/QtMainQueue.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/ServicesEnv.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (!testing_support::loadServicesEnv()) {
        return 1;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "No virtual display: DISPLAY is not set (scripts/test-services)\n");
        return 1;
    }
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/pivora-window-test-XXXXXX"));
    if (!sandbox.isValid()) {
        std::fprintf(stderr, "Can't make the test sandbox\n");
        return 1;
    }
    if (!qttest::enterSandbox(sandbox.path())) {
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    bindMainQueueToQt();
    return RUN_ALL_TESTS();
}
