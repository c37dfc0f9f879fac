/*
 * Points the home, XDG and runtime variables at subfolders of one root and keeps that root for
 * sandboxRoot(). Every setting goes through the process environment, so it affects later reads and
 * any child the test starts. enterServicesSandbox first loads the services' environment and checks
 * for a display, then makes a fresh temporary folder and hands it back, so the sandbox lives as
 * long as the caller keeps it.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/ServicesEnv.h"

namespace {

QString g_sandboxRoot;

bool makeFolder(const QString &path, const char *variable) {
    // mkpath succeeds when the folder already exists, and chmod then makes it owner-only either
    // way, as $XDG_RUNTIME_DIR requires.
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

bool enterSandbox(const QString &root) {
    // Set before any folder is made, so sandboxRoot() reports the root even when a later step
    // fails.
    g_sandboxRoot = root;
    // HOME and PIVORA_HOME share one folder; the chain stops at the first failure and leaves the
    // variables already set in place.
    if (!makeFolder(root + QStringLiteral("/home"), "HOME") ||
        !makeFolder(root + QStringLiteral("/home"), "PIVORA_HOME") ||
        !makeFolder(root + QStringLiteral("/config"), "XDG_CONFIG_HOME") ||
        !makeFolder(root + QStringLiteral("/data"), "XDG_DATA_HOME") ||
        !makeFolder(root + QStringLiteral("/cache"), "XDG_CACHE_HOME") ||
        !makeFolder(root + QStringLiteral("/runtime"), "XDG_RUNTIME_DIR")) {
        return false;
    }
    QStandardPaths::setTestModeEnabled(true);
    return true;
}

std::unique_ptr<QTemporaryDir> enterServicesSandbox(const QString &name) {
    if (!testing_support::loadServicesEnv()) {
        return nullptr;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "No virtual display: DISPLAY is not set (scripts/test-services)\n");
        return nullptr;
    }
    // QTemporaryDir replaces the XXXXXX with random characters, so runs side by side get distinct
    // folders.
    auto sandbox =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + name + "-XXXXXX");
    if (!sandbox->isValid()) {
        std::fprintf(stderr, "Can't make the test sandbox\n");
        return nullptr;
    }
    if (!enterSandbox(sandbox->path())) {
        return nullptr;
    }
    return sandbox;
}

}  // namespace qttest
