// The window while the keyring keeps it waiting: a Secret Service of the test's own, on a bus of
// its own (scripts/session-bus), takes every call and never answers. The window's thread stays
// free meanwhile (that Secret Service is served on it, the overlay goes on painting), the wait
// ends as a keyring that does not answer does, with no key, and every read goes over one
// connection.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/AllApp.h"
#include "app/application/HomeViewController.h"
#include "app/application/RecordButton.h"
#include "backend/BRInstallation.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/secrets/SecretVault.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "tests/app/ActionSheetDriver.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

using State = ProgressOverlay::State;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 4000ms;
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kBusName = QStringLiteral("silent-secrets");

// Takes every call to the Secret Service's objects, notes its sender, and never replies.
class SilentSecrets : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override {
        senders.push_back(message.service());
        message.setDelayedReply(true);
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    std::vector<QString> senders;
};

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
    int paints = 0;
};

class SecretWaitServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window's bus stays the services' one; only the keyring's is this test's own.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_TRUE(folder_.isValid());
        const QString script = QStringLiteral(PIVORA_SOURCE_DIR "/scripts/session-bus");
        ASSERT_EQ(QProcess::execute(script, {QStringLiteral("start"), folder_.path()}), 0);
        busStarted_ = true;
        QFile env(folder_.filePath(QStringLiteral("bus.env")));
        ASSERT_TRUE(env.open(QIODevice::ReadOnly));
        const QByteArray line = env.readAll().trimmed();
        const QByteArray prefix = "DBUS_SESSION_BUS_ADDRESS=";
        ASSERT_TRUE(line.startsWith(prefix)) << line.constData();
        address_ = QString::fromUtf8(line.mid(prefix.size()));

        connection_ =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, kBusName));
        ASSERT_TRUE(connection_->isConnected());
        ASSERT_TRUE(connection_->registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"),
                                                       &secrets_, QDBusConnection::SubPath));
        ASSERT_TRUE(connection_->registerService(kSecrets));

        const char *previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (previous != nullptr) {
            previousBus_ = previous;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
        vault_ = std::make_shared<SecretVault>(folder_.filePath(QStringLiteral("secrets.json")),
                                               kConnectTimeout);
        SecretVault::setCurrent(vault_);
        UserDefaults::setStandard(defaults_);
    }

    void TearDown() override {
        SecretVault::setCurrent(nullptr);
        vault_.reset();
        if (previousBus_) {
            setenv("DBUS_SESSION_BUS_ADDRESS", previousBus_->c_str(), 1);
        }
        UserDefaults::setStandard(nullptr);
        if (connection_) {
            connection_->unregisterService(kSecrets);
            connection_.reset();
            QDBusConnection::disconnectFromBus(kBusName);
        }
        if (busStarted_) {
            EXPECT_EQ(QProcess::execute(QStringLiteral(PIVORA_SOURCE_DIR "/scripts/session-bus"),
                                        {QStringLiteral("stop"), folder_.path()}),
                      0);
        }
    }

    QTemporaryDir folder_{QStringLiteral("/tmp/pivora-silent-XXXXXX")};
    bool busStarted_ = false;
    QString address_;
    std::unique_ptr<QDBusConnection> connection_;
    SilentSecrets secrets_;
    std::optional<std::string> previousBus_;
    std::shared_ptr<SecretVault> vault_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(folder_.filePath(QStringLiteral("defaults.plist")));
};

TEST_F(SecretWaitServiceTest, TheWindowPaintsWhileTheStreamKeyIsReadAndTheStartEndsWithoutAKey) {
    AllApp::setSettingVaule(QStringLiteral("rtmp://127.0.0.1/live"),
                            QStringLiteral("ST_TWITCH_SERVER"));
    ProgressOverlay::setFadeDuration(0);
    HomeViewController home;
    home.resize(480, 640);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));
    ProgressOverlay::setContainer(&home);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "first read" : "second read");
        const size_t callsBefore = secrets_.senders.size();
        QTest::mouseClick(home.recordBtn(), Qt::LeftButton);
        ActionSheet *sheet = sheetdriver::visibleActionSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheetdriver::choose(sheet, QStringLiteral("Twitch Broadcasting")));

        // The call reaches the service, which this very thread serves: the read runs elsewhere.
        ASSERT_TRUE(
            qttest::waitUntil([&] { return secrets_.senders.size() > callsBefore; }, 10000));
        ASSERT_TRUE(home.waitingForSecretStore());
        EXPECT_EQ(ProgressOverlay::state(), State::Spinner);
        EXPECT_EQ(ProgressOverlay::maskType(), ProgressOverlay::MaskType::Clear);
        EXPECT_TRUE(home.recordingHintLbl()->text().isEmpty()) << "nothing started yet";
        PaintCounter counter;
        ProgressOverlay *overlay = ProgressOverlay::current();
        ASSERT_NE(overlay, nullptr);
        overlay->installEventFilter(&counter);
        const int ticksBefore = ticks;
        QTest::qWait(300);
        EXPECT_TRUE(home.waitingForSecretStore());
        EXPECT_GT(ticks, ticksBefore) << "the window's timers run during the wait";
        EXPECT_GT(counter.paints, 0) << "the overlay paints during the wait";
        overlay->removeEventFilter(&counter);

        // A keyring that does not answer counts as none: no key, so no start.
        ASSERT_TRUE(qttest::waitUntil([&] { return !home.waitingForSecretStore(); }, 30000));
        EXPECT_EQ(ProgressOverlay::state(), State::Error);
        EXPECT_EQ(ProgressOverlay::status(), QStringLiteral("Failed to login to Twitch!"));
        EXPECT_EQ(HomeViewController::activeRecordingController(), nullptr);
        EXPECT_EQ(home.timerLbl()->text(), QStringLiteral("START"));
        EXPECT_FALSE(home.outUrl().has_value());
        ProgressOverlay::dismiss();
    }
    const std::set<QString> senders(secrets_.senders.begin(), secrets_.senders.end());
    EXPECT_EQ(senders.size(), 1u) << "both reads went over one connection";
    ProgressOverlay::setContainer(nullptr);
    ProgressOverlay::setFadeDuration(150);
}

// Start-up's installation token: asked for without the window's thread waiting, and made (into
// the owner-only file) once the keyring is given up on.
TEST_F(SecretWaitServiceTest, TheInstallationTokenIsReadInTheBackground) {
    QObject context;
    std::shared_ptr<BRInstallation> installation;
    BRInstallation::currentInstallationInBackground(
        &context, [&](const std::shared_ptr<BRInstallation> &made) { installation = made; });
    ASSERT_TRUE(qttest::waitUntil([&] { return !secrets_.senders.empty(); }, 10000));
    EXPECT_EQ(installation, nullptr);
    ASSERT_TRUE(qttest::waitUntil([&] { return installation != nullptr; }, 60000));
    ASSERT_TRUE(installation->token().has_value());
    EXPECT_FALSE(installation->token()->isEmpty());
    EXPECT_EQ(BRInstallation::currentInstallation(), installation);
}

}  // namespace
