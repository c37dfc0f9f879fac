// The installed programs end to end: `cmake --install` of the build into a prefix, the test's
// session bus reading that prefix's share/dbus-1/services (InstalledHostMain.cpp), no host
// running, and a recording made through the window, whose first command makes the bus start
// the installed host. And the service file's Exec under a packager's DESTDIR.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/AllApp.h"
#include "app/AllAppTweak.h"
#include "app/TweakChannel.h"
#include "app/application/HomeViewController.h"
#include "app/application/MainWindow.h"
#include "app/application/RecordButton.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/widgets/ActionSheet.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/InstalledHost.h"
#include "tests/services-app/LaunchedWindow.h"
#include "tests/services-app/MovieProbe.h"
#include "tests/services/ServiceEnv.h"
#include "utility/NLViewHelpers.h"

namespace {

using State = ProgressOverlay::State;

constexpr int kAnswerMs = 30000;
constexpr int kInstallMs = 120000;
const QString kCenter = QLatin1String(TweakChannel::kCenterName);
const QString kServiceFile = kCenter + QStringLiteral(".service");

QDBusConnectionInterface *bus() {
    return QDBusConnection::sessionBus().interface();
}

struct Install {
    bool ok = false;
    QByteArray output;
};

// `cmake --install` of the build tree into the prefix, staged under `destdir` when given.
Install install(const QString &prefix, const QString &destdir = {}) {
    QProcess cmake;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DESTDIR"));
    if (!destdir.isEmpty()) {
        env.insert(QStringLiteral("DESTDIR"), destdir);
    }
    cmake.setProcessEnvironment(env);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(PIVORA_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(PIVORA_BUILD_DIR),
                 QStringLiteral("--prefix"), prefix});
    if (!cmake.waitForFinished(kInstallMs)) {
        cmake.kill();
        cmake.waitForFinished();
        return {false, "cmake --install did not end\n" + cmake.readAll()};
    }
    return {cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0, cmake.readAll()};
}

// The Exec value of an installed service file; empty when it has none.
QString execOf(const QString &serviceFile) {
    QFile file(serviceFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QStringLiteral("Exec="))) {
            return line.mid(5);
        }
    }
    return {};
}

QString busLog() {
    QFile file(busFolder() + QStringLiteral("/bus.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

class InstalledHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name : {"DISPLAY", "PULSE_SERVER", "PIVORA_AUDIO_SOURCE"}) {
            ASSERT_FALSE(serviceEnv(name).empty()) << name << " missing: no test services";
        }
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        UserDefaults::setStandard(defaults_);
        // Sound on; the landscape display kept as it stands.
        AllApp::setSettingVaule(1, QStringLiteral("ST_AUDIO_SOURCE"));
        AllApp::setSettingVaule(1, QStringLiteral("ST_VIDEO_ORIENTATION"));
        ProgressOverlay::setFadeDuration(0);
    }

    void TearDown() override {
        window_.reset();
        ProgressOverlay::setContainer(nullptr);
        endStartedHost();
        if (HasFailure()) {
            std::fprintf(stderr, "---- the bus and the host it started wrote:\n%s----\n",
                         qPrintable(busLog()));
        }
        UserDefaults::setStandard(nullptr);
    }

    void openWindow() {
        window_ = launched_window::launch();
        ASSERT_NE(window_, nullptr);
        home_ = window_->home();
        ASSERT_NE(home_, nullptr);
    }

    // The program that serves the center now, as the kernel names it.
    static QString runningHost() {
        const QDBusReply<uint> pid = bus()->servicePid(kCenter);
        return pid.isValid()
                   ? QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid.value())).symLinkTarget()
                   : QString();
    }

    // The host the bus started is not this process's child: asked to end (SIGTERM finishes a
    // recording first) and waited for until the bus has reaped it.
    static void endStartedHost() {
        const QDBusReply<uint> pid = bus()->servicePid(kCenter);
        if (!pid.isValid()) {
            return;
        }
        const auto id = static_cast<pid_t>(pid.value());
        kill(id, SIGTERM);
        const auto gone = [id] { return kill(id, 0) != 0; };
        if (!qttest::waitUntil(gone, kAnswerMs)) {
            ADD_FAILURE() << "the host did not end on SIGTERM";
            kill(id, SIGKILL);
            qttest::waitUntil(gone, kAnswerMs);
        }
    }

    void press() { QTest::mouseClick(home_->recordBtn(), Qt::LeftButton); }
    bool idleLook() const {
        return home_->timerLbl()->text() == QStringLiteral("START") &&
               HomeViewController::activeRecordingController() == nullptr;
    }

    QTemporaryDir dir_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("defaults.plist")));
    std::unique_ptr<MainWindow> window_;
    HomeViewController *home_ = nullptr;
};

TEST_F(InstalledHostTest, TheWindowsFirstCommandStartsTheInstalledHostThroughTheBus) {
    const Install installed = install(installPrefix());
    ASSERT_TRUE(installed.ok) << installed.output.constData();
    const QString host = installPrefix() + QStringLiteral("/bin/pivora-host");
    ASSERT_TRUE(QFileInfo(host).isExecutable());
    // The bus reads its service folder again when a file lands in it.
    ASSERT_TRUE(qttest::waitUntil([] {
        return bus()->activatableServiceNames().value().contains(kCenter);
    })) << "the bus never saw the installed service file";
    ASSERT_FALSE(bus()->isServiceRegistered(kCenter)) << "a host runs before any command";

    openWindow();
    QTest::keyClicks(home_->titleFiled(), QStringLiteral("installed"));
    press();
    ActionSheet *sheet = nullptr;
    ASSERT_TRUE(qttest::waitUntil([&] { return (sheet = sheetdriver::visibleActionSheet()); }));
    ASSERT_TRUE(sheetdriver::choose(sheet, QStringLiteral("Recording")));
    // prepared_successful from the host the bus started for the start command.
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return home_->updateTimer() && ProgressOverlay::state() == State::Hidden; },
        kAnswerMs));
    EXPECT_EQ(runningHost().toStdString(), host.toStdString());
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return home_->timerLbl()->text() == QStringLiteral("0:02"); }, 6000));
    press();
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, kAnswerMs));
    ASSERT_TRUE(qttest::waitUntil([] {
        return ProgressOverlay::state() == State::Success &&
               ProgressOverlay::status() == QStringLiteral("New recording saved!");
    }));

    const QString path = AllAppTweak::recordingsDir() + QStringLiteral("/installed.mov");
    const MovieProbe movie = probeMovie(path.toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
    EXPECT_EQ(movie.videoCodec, "h264");
    EXPECT_EQ(movie.audioCodec, "aac");
    EXPECT_GE(movie.durationSeconds, 1.5);
}

// A packager stages the files under DESTDIR; the bus reads them from the final prefix.
TEST(InstalledFilesTest, UnderDestdirTheServiceFileNamesTheFinalPrefix) {
    QTemporaryDir stage;
    ASSERT_TRUE(stage.isValid());
    const QString prefix = QStringLiteral("/opt/pivora-staged");
    const Install installed = install(prefix, stage.path());
    ASSERT_TRUE(installed.ok) << installed.output.constData();
    EXPECT_FALSE(QFileInfo::exists(prefix)) << "nothing lands outside DESTDIR";
    const QString staged = stage.path() + prefix;
    EXPECT_EQ(
        execOf(staged + QStringLiteral("/share/dbus-1/services/") + kServiceFile).toStdString(),
        (prefix + QStringLiteral("/bin/pivora-host")).toStdString());
    EXPECT_TRUE(QFileInfo(staged + QStringLiteral("/bin/pivora-host")).isExecutable());
}

}  // namespace
