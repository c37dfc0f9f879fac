#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/qt/QtMainQueue.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

QString g_sandboxRoot;

bool makeFolder(const QString &path, const char *variable) {
    if (!QDir().mkpath(path) || chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        std::fprintf(stderr, "Can't make the test folder %s\n", qPrintable(path));
        return false;
    }
    if (variable != nullptr) {
        qputenv(variable, QFile::encodeName(path));
    }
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

    // Made under the real temporary folder before $HOME moves; removed at the end.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/pivora-test-XXXXXX"));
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    bindMainQueueToQt();
    return RUN_ALL_TESTS();
}
