// The application window end to end on the virtual display: the real home screen clicked with
// QTest, the commands going over the services' session bus to the real pivora-host (or, for
// the answers a real host gives only on faults, to a stand-in host on its own connection), and
// the host's notifications coming back to the window. Screenshots of the idle look, the
// recording look and the success overlay are kept in PIVORA_SCREENSHOT_DIR.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/AllApp.h"
#include "app/AllAppTweak.h"
#include "app/TweakChannel.h"
#include "app/application/HomeViewController.h"
#include "app/application/MainWindow.h"
#include "app/application/RecordButton.h"
#include "app/application/TwitchLoginController.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/dbus/DBusNames.h"
#include "platform/qt/dbus/MessagingCenter.h"
#include "platform/qt/dbus/StateNotifications.h"
#include "platform/qt/widgets/ActionSheet.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "platform/qt/widgets/SegmentedControl.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/LaunchedWindow.h"
#include "tests/services-app/MovieProbe.h"
#include "tests/services/ServiceEnv.h"
#include "utility/NLStore.h"
#include "utility/NLViewHelpers.h"

namespace {

using namespace TweakChannel;
using State = ProgressOverlay::State;

constexpr int kAnswerMs = 30000;
const QString kCenterPath = DBusNames::objectPathFor(QLatin1String(kCenterName));

using sheetdriver::visibleActionSheet;

bool centerHasOwner() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(kCenterName));
}

// Stands in for the desktop's notification server: takes the name on a connection of its own
// and keeps each body.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationServer()
        : connection_(QDBusConnection::connectToBus(
              QString::fromStdString(serviceEnv("DBUS_SESSION_BUS_ADDRESS")),
              QStringLiteral("notification-server"))) {
        connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
        connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots);
    }
    ~NotificationServer() override {
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }
    NotificationServer(const NotificationServer &) = delete;
    NotificationServer &operator=(const NotificationServer &) = delete;

    QStringList bodies;
    QList<QVariantMap> hints;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &, const QString &body,
                const QStringList &, const QVariantMap &hintMap, int) {
        bodies << body;
        hints << hintMap;
        return static_cast<uint>(bodies.size());
    }

private:
    QDBusConnection connection_;
};

// A host on a connection of its own: it serves the center, keeps what it was sent and answers
// only when the test says so.
class StandInHost {
public:
    StandInHost()
        : connection_(QDBusConnection::connectToBus(
              QString::fromStdString(serviceEnv("DBUS_SESSION_BUS_ADDRESS")),
              QStringLiteral("stand-in-host"))),
          center_(QLatin1String(kCenterName), connection_) {
        for (const char *message : {kStartMessage, kStopMessage}) {
            center_.registerForMessageName(
                QLatin1String(message),
                [this](const QString &name, const std::optional<QVariantMap> &info) {
                    received.push_back(name.mid(name.lastIndexOf(QLatin1Char('.')) + 1));
                    lastStart = info.value_or(QVariantMap());
                },
                message == kStartMessage);
        }
        for (const char *name : kStateNotifications) {
            center_.declareNotification(QLatin1String(name));
        }
        serving_ = center_.runServerOnCurrentThread(&error_);
    }
    ~StandInHost() {
        center_.stopServer();
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-host"));
    }
    StandInHost(const StandInHost &) = delete;
    StandInHost &operator=(const StandInHost &) = delete;

    bool serving() const { return serving_; }
    const QString &error() const { return error_; }
    void post(const char *notification) {
        StateNotifications::post(connection_, kCenterPath, QLatin1String(notification));
    }
    bool waitForMessages(size_t count, int timeoutMs = 5000) const {
        return qttest::waitUntil([&] { return received.size() >= count; }, timeoutMs);
    }

    std::vector<QString> received;  // "start" and "stop", in order
    QVariantMap lastStart;
    NotificationServer notifications;

private:
    QDBusConnection connection_;
    MessagingCenter center_;
    bool serving_ = false;
    QString error_;
};

class WindowServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *name :
             {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PULSE_SERVER", "PIVORA_AUDIO_SOURCE"}) {
            ASSERT_FALSE(serviceEnv(name).empty()) << name << " missing: no test services";
        }
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_FALSE(centerHasOwner()) << "another host serves the center";
        host_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&host_, &QProcess::readyRead, [this] { hostOutput_ += host_.readAll(); });
        UserDefaults::setStandard(defaults_);
        // Sound on; the orientation left to start-up's default.
        AllApp::setSettingVaule(1, QStringLiteral("ST_AUDIO_SOURCE"));
        ProgressOverlay::setFadeDuration(150);

        // Start-up as the program runs it: the overlay's colours and the tint among it.
        window_ = launched_window::launch();
        ASSERT_NE(window_, nullptr);
        home_ = window_->home();
        ASSERT_NE(home_, nullptr);
        EXPECT_EQ(HomeViewController::registeredHomeController(), home_);
    }

    void TearDown() override {
        if (ActionSheet *sheet = visibleActionSheet()) {
            sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
        }
        window_.reset();
        ProgressOverlay::setContainer(nullptr);
        resumeHost();
        NLStore::setObject(QVariant(), QLatin1String(NLStore::kTwitchStreamKey));
        if (host_.state() != QProcess::NotRunning) {
            host_.terminate();
            if (!host_.waitForFinished(kAnswerMs)) {
                host_.kill();
                host_.waitForFinished();
            }
        }
        if (HasFailure()) {
            std::fprintf(stderr, "---- pivora-host wrote:\n%s----\n",
                         (hostOutput_ + host_.readAll()).constData());
        }
        UserDefaults::setStandard(nullptr);
    }

    // The real host, with the test's folders (its recordings land in the window's folder).
    void startRealHost() {
        host_.start(QStringLiteral(PIVORA_HOST_PATH), {});
        ASSERT_TRUE(host_.waitForStarted());
        ASSERT_TRUE(qttest::waitUntil(centerHasOwner, 15000)) << hostOutput_.constData();
        // The window hears the new owner before the first command.
        QTest::qWait(200);
    }

    // The real host stalls, as a loaded machine or a slow disk makes it, and goes on.
    void stallHost() {
        ASSERT_EQ(host_.state(), QProcess::Running);
        ASSERT_EQ(::kill(static_cast<pid_t>(host_.processId()), SIGSTOP), 0);
    }
    void resumeHost() {
        if (host_.state() == QProcess::Running) {
            ::kill(static_cast<pid_t>(host_.processId()), SIGCONT);
        }
    }

    void press() { QTest::mouseClick(home_->recordBtn(), Qt::LeftButton); }
    // press, "Recording", the host's answer, `ms` of recording, press, the idle look.
    void recordFor(int ms) {
        press();
        choose(QStringLiteral("Recording"));
        ASSERT_TRUE(qttest::waitUntil([&] { return home_->updateTimer() != nullptr; }, kAnswerMs))
            << hostOutput_.constData();
        QTest::qWait(ms);
        press();
        ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, kAnswerMs));
    }
    void choose(const QString &choice) {
        ActionSheet *sheet = nullptr;
        ASSERT_TRUE(qttest::waitUntil([&] { return (sheet = visibleActionSheet()) != nullptr; }));
        ASSERT_TRUE(sheetdriver::choose(sheet, choice)) << choice.toStdString();
    }
    bool idleLook() const {
        return home_->timerLbl()->text() == QStringLiteral("START") &&
               home_->recordingHintLbl()->text().isEmpty() && home_->titleFiled()->isEnabled() &&
               HomeViewController::activeRecordingController() == nullptr;
    }
    bool recordingLook() const {
        return home_->recordingHintLbl()->text() == QStringLiteral("RECORDING") &&
               home_->stopHintLbl()->text() == QStringLiteral("PRESS TO STOP") &&
               !home_->titleFiled()->isEnabled();
    }
    // A recording started from the window while the host stalls: once the host goes on and
    // has caught up, its answer comes, its label runs and its look stays; its Stop ends it
    // into a playable movie of that title, and nothing records after it.
    void recordAcrossTheStall(const QString &title) {
        home_->titleFiled()->setText(title);
        press();
        choose(QStringLiteral("Recording"));
        EXPECT_TRUE(recordingLook());
        QTest::qWait(500);
        resumeHost();
        ASSERT_TRUE(qttest::waitUntil(
            [&] { return home_->updateTimer() && ProgressOverlay::state() == State::Hidden; },
            kAnswerMs))
            << hostOutput_.constData();
        ASSERT_TRUE(qttest::waitUntil(
            [&] { return home_->timerLbl()->text() == QStringLiteral("0:02"); }, 6000))
            << home_->timerLbl()->text().toStdString();
        EXPECT_TRUE(recordingLook());
        EXPECT_EQ(HomeViewController::activeRecordingController(), home_);
        press();
        ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, kAnswerMs));
        ASSERT_TRUE(qttest::waitUntil(
            [] { return overlayShows(State::Success, QStringLiteral("New recording saved!")); }));
        const MovieProbe movie = probeMovie(
            (AllAppTweak::recordingsDir() + QLatin1Char('/') + title + QStringLiteral(".mov"))
                .toStdString());
        EXPECT_TRUE(movie.playable()) << movie.error;
        EXPECT_GE(movie.durationSeconds, 1.5);
        EXPECT_TRUE(nothingRecords());
    }
    // No movie in the recordings folder grows: the host records nothing.
    static bool nothingRecords() {
        const auto sizes = [] {
            QStringList list;
            for (const QFileInfo &file :
                 QDir(AllAppTweak::recordingsDir()).entryInfoList({QStringLiteral("*.mov")})) {
                list << QStringLiteral("%1 %2").arg(file.fileName()).arg(file.size());
            }
            return list;
        };
        const QStringList before = sizes();
        QTest::qWait(2500);
        return sizes() == before;
    }
    static bool overlayShows(State state, const QString &text) {
        return ProgressOverlay::state() == state && ProgressOverlay::status() == text;
    }
    void screenshot(const QString &name) {
        QDir().mkpath(QStringLiteral(PIVORA_SCREENSHOT_DIR));
        const QString path = QStringLiteral(PIVORA_SCREENSHOT_DIR "/%1.png").arg(name);
        EXPECT_TRUE(window_->grab().save(path)) << path.toStdString();
    }

    QTemporaryDir dir_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("defaults.plist")));
    std::unique_ptr<MainWindow> window_;
    HomeViewController *home_ = nullptr;
    QProcess host_;
    QByteArray hostOutput_;
};

// press, "Recording", prepared_successful, the time label, press, stop_without_error,
// "New recording saved!", and a playable movie of that name in the recordings folder.
TEST_F(WindowServiceTest, RecordsAPlayableMovieThroughTheRealHost) {
    startRealHost();
    QTest::keyClicks(home_->titleFiled(), QStringLiteral("window take"));
    ASSERT_TRUE(idleLook());
    screenshot(QStringLiteral("idle"));

    press();
    choose(QStringLiteral("Recording"));
    EXPECT_TRUE(recordingLook());
    EXPECT_EQ(ProgressOverlay::state(), State::Spinner);
    // prepared_successful: the overlay goes and the label runs.
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return home_->updateTimer() && ProgressOverlay::state() == State::Hidden; },
        kAnswerMs))
        << hostOutput_.constData();
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return home_->timerLbl()->text() == QStringLiteral("0:03"); }, 6000))
        << home_->timerLbl()->text().toStdString();
    screenshot(QStringLiteral("recording"));

    press();
    EXPECT_EQ(visibleActionSheet(), nullptr) << "a press while recording only stops";
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, kAnswerMs));
    ASSERT_TRUE(qttest::waitUntil(
        [] { return overlayShows(State::Success, QStringLiteral("New recording saved!")); }));
    ASSERT_TRUE(qttest::waitUntil([] { return ProgressOverlay::isVisible(); }));
    screenshot(QStringLiteral("saved"));

    const QString path = AllAppTweak::recordingsDir() + QStringLiteral("/window take.mov");
    const MovieProbe movie = probeMovie(path.toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
    EXPECT_EQ(movie.videoCodec, "h264");
    EXPECT_EQ(movie.audioCodec, "aac");
    EXPECT_GE(movie.durationSeconds, 2.0);

    // The same title again: a second file beside the first, never over it.
    recordFor(1500);
    EXPECT_TRUE(
        QFileInfo::exists(AllAppTweak::recordingsDir() + QStringLiteral("/window take 2.mov")));
    EXPECT_EQ(probeMovie(path.toStdString()).durationSeconds, movie.durationSeconds);
}

// A first start on the virtual display, which stands wider than tall: the control offers
// "Landscape", and the movie holds the screen as it stands, with nothing for players to turn.
TEST_F(WindowServiceTest, TheDefaultSettingsRecordTheScreenAsItStands) {
    defaults_->removeObjectForKey(QStringLiteral("ST_AUDIO_SOURCE"));
    ASSERT_TRUE(defaults_->persistentDomain().isEmpty());
    const QSize screen = QGuiApplication::primaryScreen()->size();
    ASSERT_GE(screen.width(), screen.height());
    EXPECT_EQ(home_->orientationSeg()->selectedSegmentIndex(), 1);
    EXPECT_EQ(home_->orientationSeg()->titleForSegmentAtIndex(1), QStringLiteral("Landscape"));

    startRealHost();
    home_->titleFiled()->setText(QStringLiteral("upright"));
    recordFor(2000);
    const MovieProbe movie =
        probeMovie((AllAppTweak::recordingsDir() + QStringLiteral("/upright.mov")).toStdString());
    ASSERT_TRUE(movie.opened && movie.readToEnd && movie.decodedPicture) << movie.error;
    EXPECT_NEAR(movie.rotation, 0, 0.5);
    EXPECT_GT(movie.width, movie.height);
}

// The host killed under a recording started from the window: with no press on anything the
// window is idle again, shows a failed stop and tells the desktop; the next recording lands.
TEST_F(WindowServiceTest, AHostKilledUnderARecordingLeavesTheWindowIdle) {
    NotificationServer desktop;
    startRealHost();
    home_->titleFiled()->setText(QStringLiteral("cut short"));
    press();
    choose(QStringLiteral("Recording"));
    ASSERT_TRUE(qttest::waitUntil([&] { return home_->updateTimer() != nullptr; }, kAnswerMs))
        << hostOutput_.constData();
    QTest::qWait(1500);
    host_.kill();
    ASSERT_TRUE(host_.waitForFinished());
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, 2000));
    ASSERT_TRUE(qttest::waitUntil([] {
        return overlayShows(State::Error,
                            QStringLiteral("Failed to start! Try again in 2 seconds."));
    }));
    ASSERT_TRUE(qttest::waitUntil([&] { return !desktop.bodies.isEmpty(); }));
    EXPECT_EQ(desktop.bodies, QStringList{QStringLiteral("The recorder ended unexpectedly!")});

    startRealHost();
    home_->titleFiled()->setText(QStringLiteral("after the host"));
    recordFor(1500);
    ASSERT_TRUE(qttest::waitUntil(
        [] { return overlayShows(State::Success, QStringLiteral("New recording saved!")); }));
    const MovieProbe movie = probeMovie(
        (AllAppTweak::recordingsDir() + QStringLiteral("/after the host.mov")).toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
}

// The host stalls under a recording and the stop waits past its time-out: the window gives the
// screen back without calling the host gone. A recording started during the stall runs once the
// host goes on, its Stop ends it, and the first recording's file is whole.
TEST_F(WindowServiceTest, AHostStalledAcrossTheStopTimeOut) {
    NotificationServer desktop;
    startRealHost();
    home_->setStoppingTimeout(1000);
    home_->titleFiled()->setText(QStringLiteral("slow stop A"));
    press();
    choose(QStringLiteral("Recording"));
    ASSERT_TRUE(qttest::waitUntil([&] { return home_->updateTimer() != nullptr; }, kAnswerMs))
        << hostOutput_.constData();
    QTest::qWait(1500);
    stallHost();
    press();
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, 5000));
    EXPECT_TRUE(overlayShows(State::Error, QStringLiteral("Unknown error occurred!")));

    recordAcrossTheStall(QStringLiteral("slow stop B"));
    const MovieProbe first = probeMovie(
        (AllAppTweak::recordingsDir() + QStringLiteral("/slow stop A.mov")).toStdString());
    EXPECT_TRUE(first.playable()) << first.error;
    EXPECT_TRUE(desktop.bodies.isEmpty()) << "a slow host is not an ended one";
}

// The host stalls before a start, which times out: the window sends the stop and is idle. A
// recording started during the stall runs once the host goes on, after the host has started
// and stopped the first one, and its Stop leaves nothing recording.
TEST_F(WindowServiceTest, AHostStalledAcrossTheStartTimeOut) {
    startRealHost();
    stallHost();
    home_->setStartingTimeout(1000);
    home_->titleFiled()->setText(QStringLiteral("slow start A"));
    press();
    choose(QStringLiteral("Recording"));
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, 5000));
    EXPECT_TRUE(overlayShows(State::Error, QStringLiteral("Unknown error occurred!")));

    home_->setStartingTimeout(HomeViewController::kDefaultStartingTimeoutMs);
    recordAcrossTheStall(QStringLiteral("slow start B"));
}

// A broadcast the host cannot prepare (nothing listens at the address): the window says so,
// keeps its recording look, and a press sends the stop that returns it to idle.
TEST_F(WindowServiceTest, AnOutputTheHostRefusesIsReportedAndStopped) {
    startRealHost();
    NLStore::setObject(QStringLiteral("live_test"), QLatin1String(NLStore::kTwitchStreamKey));
    AllApp::setSettingVaule(QStringLiteral("rtmp://127.0.0.1:1/app"),
                            QStringLiteral("ST_TWITCH_SERVER"));
    press();
    choose(QStringLiteral("Twitch Broadcasting"));
    EXPECT_TRUE(recordingLook());
    ASSERT_TRUE(qttest::waitUntil(
        [] {
            return overlayShows(State::Error,
                                QStringLiteral("Failed to start! Try again in 2 seconds."));
        },
        kAnswerMs))
        << hostOutput_.constData();
    EXPECT_TRUE(recordingLook());
    ASSERT_TRUE(qttest::waitUntil([] { return ProgressOverlay::state() == State::Hidden; }, 8000));
    press();
    EXPECT_EQ(visibleActionSheet(), nullptr);
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, kAnswerMs));
    ASSERT_TRUE(qttest::waitUntil([] {
        return overlayShows(State::Error,
                            QStringLiteral("Failed to start! Try again in 2 seconds."));
    }));
}

// As root with the web engine's sandbox on, "Twitch Broadcasting" with no stored key: the engine
// would end the process, so the login starts none, says why in the log and fails; the window
// lives on and records.
TEST_F(WindowServiceTest, AsRootTheLoginFailsWithoutStartingTheWebEngine) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: the web engine ends only a root process";
    }
    // The test's main switches the sandbox off for the other web pages.
    qttest::ScopedEnvironment sandboxOn("QTWEBENGINE_DISABLE_SANDBOX", std::nullopt);
    ASSERT_FALSE(TwitchLoginController::webEngineMayStart(geteuid(),
                                                          QProcessEnvironment::systemEnvironment()))
        << "QTWEBENGINE_CHROMIUM_FLAGS switches the sandbox off";
    TwitchLoginController::registerInMainStoryboard();
    NLStore::setObject(QVariant(), QLatin1String(NLStore::kTwitchStreamKey));
    startRealHost();

    qttest::LogCapture log;
    press();
    choose(QStringLiteral("Twitch Broadcasting"));
    ASSERT_TRUE(qttest::waitUntil(
        [] { return overlayShows(State::Error, QStringLiteral("Failed to login to Twitch!")); },
        kAnswerMs));
    EXPECT_TRUE(idleLook());
    const std::vector<std::string> lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find("root") != std::string::npos &&
               line.find("QTWEBENGINE_DISABLE_SANDBOX=1") != std::string::npos;
    })) << "the log does not say why";
    // No web view was made, and the unseen login has gone.
    const auto loginLeft = [] {
        for (QWidget *widget : QApplication::allWidgets()) {
            if (qobject_cast<QWebEngineView *>(widget) ||
                qobject_cast<TwitchLoginController *>(widget)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(qttest::waitUntil([&] { return !loginLeft(); }));

    // The window goes on: a recording after it.
    ASSERT_TRUE(qttest::waitUntil([] { return ProgressOverlay::state() == State::Hidden; }, 8000));
    home_->titleFiled()->setText(QStringLiteral("after the login"));
    press();
    choose(QStringLiteral("Recording"));
    EXPECT_TRUE(recordingLook());
    ASSERT_TRUE(qttest::waitUntil([&] { return home_->updateTimer() != nullptr; }, kAnswerMs))
        << hostOutput_.constData();
    QTest::qWait(1500);
    press();
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }, kAnswerMs));
    ASSERT_TRUE(qttest::waitUntil(
        [] { return overlayShows(State::Success, QStringLiteral("New recording saved!")); }));
    const MovieProbe movie = probeMovie(
        (AllAppTweak::recordingsDir() + QStringLiteral("/after the login.mov")).toStdString());
    EXPECT_TRUE(movie.playable()) << movie.error;
}

TEST_F(WindowServiceTest, CancelSendsNothingAndLeavesTheWindowIdle) {
    StandInHost host;
    ASSERT_TRUE(host.serving()) << host.error().toStdString();
    press();
    choose(QStringLiteral("Cancel"));
    EXPECT_TRUE(idleLook());
    QTest::qWait(300);
    EXPECT_TRUE(host.received.empty());
    press();
    choose(QStringLiteral("Recording"));
    ASSERT_TRUE(host.waitForMessages(1));
    EXPECT_EQ(host.received, std::vector<QString>{QStringLiteral("start")});
    EXPECT_EQ(host.lastStart.size(), 6);
    EXPECT_TRUE(host.lastStart.value(QLatin1String(kUrlKey))
                    .toString()
                    .startsWith(QStringLiteral("file://")));
    EXPECT_EQ(host.lastStart.value(QLatin1String(kOrientationKey)).toLongLong(), 2);
    host.post(kPreparedSuccessful);
    host.post(kStopWithoutError);
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }));
}

// A host that never answers: 15 seconds on, "Unknown error occurred!", the stop is sent and
// the window is idle again.
TEST_F(WindowServiceTest, AHostThatNeverAnswersTimesOut) {
    StandInHost host;
    ASSERT_TRUE(host.serving()) << host.error().toStdString();
    press();
    choose(QStringLiteral("Recording"));
    ASSERT_TRUE(host.waitForMessages(1));
    QTest::qWait(HomeViewController::kDefaultStartingTimeoutMs - 2000);
    EXPECT_TRUE(recordingLook()) << "gave up early";
    ASSERT_TRUE(qttest::waitUntil(
        [] { return overlayShows(State::Error, QStringLiteral("Unknown error occurred!")); },
        6000));
    EXPECT_TRUE(idleLook());
    ASSERT_TRUE(host.waitForMessages(2));
    EXPECT_EQ(host.received,
              (std::vector<QString>{QStringLiteral("start"), QStringLiteral("stop")}));
    // Its late answers change nothing.
    host.post(kPreparedSuccessful);
    host.post(kStopWithError);
    QTest::qWait(500);
    EXPECT_TRUE(idleLook());
}

// failed_to_start while recording: the error, a desktop notification, the label stops; a press
// sends only the stop, and the stop notification brings the idle look.
TEST_F(WindowServiceTest, AnErrorDuringARecording) {
    StandInHost host;
    ASSERT_TRUE(host.serving()) << host.error().toStdString();
    press();
    choose(QStringLiteral("Recording"));
    ASSERT_TRUE(host.waitForMessages(1));
    host.post(kPreparedSuccessful);
    ASSERT_TRUE(qttest::waitUntil([&] { return home_->updateTimer() != nullptr; }));
    host.post(kFailedToStart);
    ASSERT_TRUE(qttest::waitUntil(
        [] { return overlayShows(State::Error, QStringLiteral("Unknown error occurred!")); }));
    EXPECT_EQ(home_->updateTimer(), nullptr);
    EXPECT_TRUE(recordingLook());
    ASSERT_TRUE(qttest::waitUntil([&] { return !host.notifications.bodies.isEmpty(); }));
    EXPECT_EQ(host.notifications.bodies, QStringList{QStringLiteral("Unknown error occurred!")});
    EXPECT_TRUE(host.notifications.hints.first().contains(QStringLiteral("sound-name")));

    ASSERT_TRUE(qttest::waitUntil([] { return ProgressOverlay::state() == State::Hidden; }, 8000));
    press();
    ASSERT_TRUE(host.waitForMessages(2));
    QTest::qWait(300);
    EXPECT_EQ(host.received,
              (std::vector<QString>{QStringLiteral("start"), QStringLiteral("stop")}));
    EXPECT_TRUE(recordingLook()) << "the look waits for the host";
    host.post(kStopWithError);
    ASSERT_TRUE(qttest::waitUntil([&] { return idleLook(); }));
    ASSERT_TRUE(qttest::waitUntil([] {
        return overlayShows(State::Error,
                            QStringLiteral("Failed to start! Try again in 2 seconds."));
    }));
}

TEST_F(WindowServiceTest, AStopNotificationWhileIdleChangesNothing) {
    StandInHost host;
    ASSERT_TRUE(host.serving()) << host.error().toStdString();
    QTest::qWait(200);
    host.post(kStopWithoutError);
    host.post(kStopWithError);
    QTest::qWait(800);
    EXPECT_TRUE(idleLook());
    EXPECT_EQ(ProgressOverlay::state(), State::Hidden);
    EXPECT_TRUE(host.received.empty());
}

}  // namespace

#include "WindowServiceTest.moc"
