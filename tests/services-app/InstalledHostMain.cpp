// Test main for the installed host's tests: the services' display and sound server, the user's
// folders in a sandbox, and a session bus of the run's own (scripts/session-bus) that starts
// what the install prefix's share/dbus-1/services names, as a desktop's session bus does. The
// bus comes before the QApplication, which connects to the session bus as it starts.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/qt/core/QtMainQueue.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/InstalledHost.h"

namespace {

const QString kSessionBus = QStringLiteral(PIVORA_SOURCE_DIR "/scripts/session-bus");

// Starts the bus in `dir` and makes it this process's session bus.
bool startBus(const QString &dir) {
    QProcess bus;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PIVORA_BUS_SERVICES"), installedServices());
    bus.setProcessEnvironment(env);
    bus.setProcessChannelMode(QProcess::ForwardedChannels);
    bus.start(kSessionBus, {QStringLiteral("start"), dir});
    if (!bus.waitForFinished(30000) || bus.exitStatus() != QProcess::NormalExit ||
        bus.exitCode() != 0) {
        std::fprintf(stderr, "Can't start the test's session bus\n");
        return false;
    }
    QFile file(dir + QStringLiteral("/bus.env"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "The test's session bus left no address\n");
        return false;
    }
    const QByteArray line = file.readLine().trimmed();
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0) {
        return false;
    }
    qputenv(line.left(equals).constData(), line.mid(equals + 1));
    return true;
}

void stopBus(const QString &dir) {
    QProcess::execute(kSessionBus, {QStringLiteral("stop"), dir});
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery at build time) needs no service.
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    const auto sandbox = qttest::enterServicesSandbox(QStringLiteral("pivora-install-test"));
    if (!sandbox || !QDir().mkpath(installedServices())) {
        return 1;
    }
    const QString busDir = busFolder();
    if (!startBus(busDir)) {
        stopBus(busDir);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");

    int status = 0;
    {
        QApplication app(argc, argv);
        QLocale::setDefault(QLocale::c());
        bindMainQueueToQt();
        status = RUN_ALL_TESTS();
    }
    stopBus(busDir);
    return status;
}
