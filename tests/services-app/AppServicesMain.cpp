// Test main for the end-to-end tests of the host and the command channel. The CTest fixture
// names the file with the services' addresses in PIVORA_SERVICES_ENV; its lines become this
// process's environment (the session bus among them) before the bus is first used. The user's
// folders then point into a temporary folder, and a QCoreApplication runs the main queue.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/qt/core/QtMainQueue.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/ServicesEnv.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!testing_support::loadServicesEnv()) {
        return 1;
    }
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/pivora-app-test-XXXXXX"));
    if (!sandbox.isValid()) {
        std::fprintf(stderr, "Can't make the test sandbox\n");
        return 1;
    }
    if (!qttest::enterSandbox(sandbox.path())) {
        return 1;
    }

    QCoreApplication app(argc, argv);
    bindMainQueueToQt();
    return RUN_ALL_TESTS();
}
