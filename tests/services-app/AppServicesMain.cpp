// Test main for the end-to-end tests of the host and the command channel. The CTest fixture
// names the file with the services' addresses in PIVORA_SERVICES_ENV; its lines become this
// process's environment (the session bus among them) before the bus is first used. The user's
// folders then point into a temporary folder, and a QCoreApplication runs the main queue.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/qt/QtMainQueue.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

QString g_sandboxRoot;

bool loadServicesEnv() {
    const char *path = std::getenv("PIVORA_SERVICES_ENV");
    if (path == nullptr) {
        return true;  // each test that needs a service says which is missing
    }
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "cannot read the services file %s\n", path);
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0) {
            setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        }
    }
    return true;
}

bool makeFolder(const QString &path, const char *variable) {
    if (!QDir().mkpath(path) || chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        std::fprintf(stderr, "Can't make the test folder %s\n", qPrintable(path));
        return false;
    }
    qputenv(variable, QFile::encodeName(path));
    return true;
}

}  // namespace

namespace qttest {

QString sandboxRoot() {
    return g_sandboxRoot;
}

}  // namespace qttest

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!loadServicesEnv()) {
        return 1;
    }
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/pivora-app-test-XXXXXX"));
    if (!sandbox.isValid()) {
        std::fprintf(stderr, "Can't make the test sandbox\n");
        return 1;
    }
    g_sandboxRoot = sandbox.path();
    const QString root = sandbox.path();
    if (!makeFolder(root + QStringLiteral("/home"), "HOME") ||
        !makeFolder(root + QStringLiteral("/home"), "PIVORA_HOME") ||
        !makeFolder(root + QStringLiteral("/config"), "XDG_CONFIG_HOME") ||
        !makeFolder(root + QStringLiteral("/data"), "XDG_DATA_HOME") ||
        !makeFolder(root + QStringLiteral("/cache"), "XDG_CACHE_HOME") ||
        !makeFolder(root + QStringLiteral("/runtime"), "XDG_RUNTIME_DIR")) {
        return 1;
    }
    QStandardPaths::setTestModeEnabled(true);

    QCoreApplication app(argc, argv);
    bindMainQueueToQt();
    return RUN_ALL_TESTS();
}
