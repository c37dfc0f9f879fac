// A Twitch broadcast from the application window with no stream key stored: the home screen
// opens the login, the user consents on a fake Twitch, and the broadcast that follows reaches
// the services' RTMP server (PIVORA_RTMP_URL) under the key that the fake Twitch gave, through
// the real pivora-host on the services' bus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

#include "app/AllApp.h"
#include "app/TweakChannel.h"
#include "app/application/AppDelegate.h"
#include "app/application/HomeViewController.h"
#include "app/application/MainStoryboard.h"
#include "app/application/MainWindow.h"
#include "app/application/RecordButton.h"
#include "app/application/TwitchLoginController.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/services-app/FakeTwitch.h"
#include "tests/services-app/MovieProbe.h"
#include "tests/services/ServiceEnv.h"
#include "utility/NLStore.h"
#include "utility/NLViewHelpers.h"

namespace {

// Upper bound in milliseconds for waits on the host, the login or the server.
constexpr int kAnswerMs = 30000;

// True while some process owns the center's name: before starting the host it means another host
// runs, afterwards that the started host is ready.
bool centerHasOwner() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(TweakChannel::kCenterName));
}

// Returns the login controller inside the visible top-level window that carries the login's
// navigation id, or null while none is shown.
TwitchLoginController *shownLogin() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(TwitchLoginController::kNavigationId) &&
            widget->isVisible()) {
            return widget->findChild<TwitchLoginController *>();
        }
    }
    return nullptr;
}

TEST(TwitchBroadcast, TheKeyFromTheLoginReachesTheRtmpServer) {
    const std::string server = serviceEnv("PIVORA_RTMP_URL");
    const std::string recordDir = serviceEnv("PIVORA_RTMP_RECORD_DIR");
    ASSERT_FALSE(server.empty() || recordDir.empty()) << "no RTMP server: no test services";
    ASSERT_FALSE(centerHasOwner()) << "another host serves the center";

    FakeTwitch twitch;
    ASSERT_TRUE(twitch.listen());
    // A new random key per run, sixteen hex digits, so the file the server records cannot be one
    // left by an earlier run.
    const QString key =
        QStringLiteral("live_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
    // The fake's answers for the user lookup and for the stream key, which carries the generated
    // key.
    twitch.users.body = R"({"data":[{"id":"42","login":"pivoratester"}]})";
    twitch.streamKey.body = R"({"data":[{"stream_key":")" + key.toUtf8() + R"("}]})";
    {
        // Writes the application's configuration so that login and API calls go to the fake
        // server; the file is made owner-only.
        const QString path = AppConfiguration::defaultPath();
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(QJsonDocument(
                       QJsonObject{
                           {QStringLiteral("twitch_client_id"), QStringLiteral("abc123")},
                           {QStringLiteral("twitch_redirect_uri"), twitch.redirectUri().toString()},
                           {QStringLiteral("twitch_auth_base"), twitch.base().toString()},
                           {QStringLiteral("twitch_api_base"), twitch.base().toString()},
                       })
                       .toJson());
    }

    QTemporaryDir dir;
    UserDefaults::setStandard(
        std::make_shared<UserDefaults>(dir.filePath(QStringLiteral("defaults.plist"))));
    AllApp::setSettingVaule(1, QStringLiteral("ST_AUDIO_SOURCE"));
    AllApp::setSettingVaule(1, QStringLiteral("ST_VIDEO_ORIENTATION"));
    AllApp::setSettingVaule(QString::fromStdString(server), QStringLiteral("ST_TWITCH_SERVER"));
    // Clearing the stored key forces the home screen to open the login.
    NLStore::setObject(QVariant(), QLatin1String(NLStore::kTwitchStreamKey));
    // With no fade, the overlay's visibility changes at once, which the waits below depend on.
    ProgressOverlay::setFadeDuration(0);

    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(QStringLiteral(PIVORA_HOST_PATH), {});
    ASSERT_TRUE(host.waitForStarted());
    ASSERT_TRUE(qttest::waitUntil(centerHasOwner, 15000));

    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions();
    MainStoryboard::registerControllers();
    TwitchLoginController::registerInMainStoryboard();
    std::unique_ptr<QWidget> window = NLStoryboard::initialController(*NLStoryboard::main());
    auto *mainWindow = qobject_cast<MainWindow *>(window.get());
    ASSERT_TRUE(mainWindow);
    mainWindow->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow));
    HomeViewController *home = mainWindow->home();
    QTest::qWait(200);  // the window hears the host's name before the first command

    QTest::mouseClick(home->recordBtn(), Qt::LeftButton);
    ActionSheet *sheet = nullptr;
    ASSERT_TRUE(qttest::waitUntil([&] { return (sheet = sheetdriver::visibleActionSheet()); }));
    ASSERT_TRUE(sheetdriver::choose(sheet, QStringLiteral("Twitch Broadcasting")));

    // No key stored: the login opens over the window and asks Twitch.
    QPointer<TwitchLoginController> login;
    ASSERT_TRUE(qttest::waitUntil([&] { return (login = shownLogin()) != nullptr; }));
    // The login page has asked the fake for authorization.
    ASSERT_TRUE(qttest::waitUntil(
        [&] { return !twitch.requestsTo(QStringLiteral("/oauth2/authorize")).isEmpty(); },
        kAnswerMs));
    // The spinner must be gone before the page is clicked.
    ASSERT_TRUE(qttest::waitUntil([] { return !ProgressOverlay::isVisible(); }, kAnswerMs));
    bool clicked = false;
    // The script clicks the authorize element if it exists and reports whether it did; clicked
    // stays false otherwise, so the wait fails.
    login->mainWebView()->page()->runJavaScript(
        QStringLiteral("document.getElementById('authorize') ? "
                       "(document.getElementById('authorize').click(), true) : false"),
        [&clicked](const QVariant &result) { clicked = result.toBool(); });
    ASSERT_TRUE(qttest::waitUntil([&] { return clicked; }, kAnswerMs));

    // The key is stored, the login goes and the broadcast runs.
    ASSERT_TRUE(qttest::waitUntil([&] { return login.isNull(); }, kAnswerMs));
    EXPECT_EQ(NLStore::objectForKey(QLatin1String(NLStore::kTwitchStreamKey)).toString(), key);
    ASSERT_TRUE(qttest::waitUntil([&] { return home->updateTimer() != nullptr; }, kAnswerMs))
        << host.readAll().constData();
    // Three seconds of broadcast, of which the probe below asks for at least 1.5.
    QTest::qWait(3000);  // three seconds of broadcast
    QTest::mouseClick(home->recordBtn(), Qt::LeftButton);
    ASSERT_TRUE(qttest::waitUntil(
        [] { return ProgressOverlay::status() == QStringLiteral("Broadcasting done!"); },
        kAnswerMs));

    // The server kept the stream under the key from the fake Twitch.
    const std::string path = recordDir + "/" + key.toStdString() + ".flv";
    MovieProbe movie;
    // Probes again until the file plays, since the server may still be writing it; the last
    // result's error is printed on failure.
    EXPECT_TRUE(qttest::waitUntil(
        [&] {
            movie = probeMovie(path);
            return movie.playable() && movie.durationSeconds >= 1.5;
        },
        kAnswerMs))
        << path << ": " << movie.error;

    // The window goes before the overlay's container is cleared, then the stored key, the
    // configuration file and the defaults are removed and the host is stopped.
    window.reset();
    ProgressOverlay::setContainer(nullptr);
    NLStore::setObject(QVariant(), QLatin1String(NLStore::kTwitchStreamKey));
    QFile::remove(AppConfiguration::defaultPath());
    UserDefaults::setStandard(nullptr);
    host.terminate();
    if (!host.waitForFinished(kAnswerMs)) {
        host.kill();
        host.waitForFinished();
    }
}

}  // namespace
