// Test main for the utility library's tests that need real services: the session bus (with the
// secret store on it) and the virtual display, which Qt WebEngine needs. The CTest fixture names
// the services' addresses in PIVORA_SERVICES_ENV; they become this process's environment before
// the QApplication connects to the display, and the user's folders point into a temporary folder.

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include "platform/qt/core/QtMainQueue.h"
#include "tests/qt/support/QtTestSupport.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery at build time) needs no service.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const auto sandbox = qttest::enterServicesSandbox(QStringLiteral("pivora-utility-test"));
    if (!sandbox) {
        return 1;
    }
    // WebEngine serves only a real display; as root it needs its sandbox off, and without a GPU
    // the software path avoids noise.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    bindMainQueueToQt();
    return RUN_ALL_TESTS();
}
