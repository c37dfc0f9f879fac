// Start-up: the registered defaults, the overlay colours and tint, and the installation post
// that goes out only with a configured backend client, which is set up before any delegate.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/AllApp.h"
#include "app/application/AppDelegate.h"
#include "backend/BRConfiguration.h"
#include "backend/BRRestfulBrumla.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "tests/backend/BackendTestServer.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

class StartUpTest : public ::testing::Test {
protected:
    StartUpTest() { UserDefaults::setStandard(defaults_); }
    ~StartUpTest() override {
        UserDefaults::setStandard(nullptr);
        Bundle::setMain(nullptr);
    }

    // A bundle whose Info.plist carries the version.
    void useBundleVersion(const QString &version) {
        QFile info(bundleDir_.filePath(QStringLiteral("Info.plist")));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QStringLiteral(
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>CFBundleIdentifier</key><string>tv.taldor.rec</string>"
                       "<key>CFBundleVersion</key><string>%1</string></dict></plist>\n")
                       .arg(version)
                       .toUtf8());
        info.close();
        Bundle::setMain(std::make_shared<Bundle>(bundleDir_.path()));
    }

    QTemporaryDir dir_;
    QTemporaryDir bundleDir_;
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>(dir_.filePath(QStringLiteral("defaults.plist")));
};

// The orientation default follows the device and the picture that the host records (the
// whole X root), not the primary monitor; a value the home screen stored wins over it.
TEST_F(StartUpTest, OrientationDefaultFollowsTheRecordedPictureAndAStoredValueWins) {
    useBundleVersion(QStringLiteral("1.2.3"));
    struct Case {
        Device::Idiom idiom;
        QRectF primaryMonitor;
        QRectF recorded;
        QVariant stored;
        int expected;
    };
    const QRectF phone(0, 0, 320, 568);
    const QRectF desktop(0, 0, 1280, 720);
    const QRectF portraitMonitor(0, 0, 1080, 1920);
    const QRectF besideALandscapeOne(0, 0, 1080 + 1920, 1920);
    const Case cases[] = {
        {Device::Idiom::Pad, phone, phone, QVariant(), 2},
        {Device::Idiom::Phone, phone, phone, QVariant(), 0},
        {Device::Idiom::Unspecified, phone, phone, QVariant(), 0},
        {Device::Idiom::Unspecified, QRectF(), QRectF(), QVariant(), 0},
        // A picture wider than tall, or square, gets the index whose code records it as it
        // stands; a pad keeps its default whatever its screen.
        {Device::Idiom::Phone, desktop, desktop, QVariant(), 1},
        {Device::Idiom::Unspecified, QRectF(0, 0, 1024, 1024), QRectF(0, 0, 1024, 1024), QVariant(),
         1},
        {Device::Idiom::Pad, desktop, desktop, QVariant(), 2},
        // A portrait primary monitor beside a landscape one: the root is wide.
        {Device::Idiom::Phone, portraitMonitor, besideALandscapeOne, QVariant(), 1},
        // A landscape primary monitor above a second one: the root is tall.
        {Device::Idiom::Phone, desktop, QRectF(0, 0, 1280, 1440), QVariant(), 0},
        {Device::Idiom::Pad, phone, phone, QVariant(1), 1},
        {Device::Idiom::Phone, desktop, desktop, QVariant(3), 3},
    };
    int index = 0;
    for (const Case &c : cases) {
        auto device = std::make_shared<FakeDevice>();
        device->idiom = c.idiom;
        device->bounds = c.primaryMonitor;
        qttest::ScopedService<Device, FakeDevice> scoped(device);
        auto recorded = std::make_shared<FakeDevice>();
        recorded->bounds = c.recorded;
        auto defaults = std::make_shared<UserDefaults>(
            dir_.filePath(QStringLiteral("defaults-%1.plist").arg(index++)));
        UserDefaults::setStandard(defaults);
        if (c.stored.isValid()) {
            AllApp::setSettingVaule(c.stored, QStringLiteral("ST_VIDEO_ORIENTATION"));
        }
        AppDelegate delegate;
        delegate.setRecordedScreen(recorded);
        EXPECT_TRUE(delegate.didFinishLaunchingWithOptions());
        EXPECT_EQ(AllApp::integerValue(
                      AllApp::valueForSettingKey(QStringLiteral("ST_VIDEO_ORIENTATION"))),
                  c.expected)
            << "case " << index;
        // Registered, never stored.
        EXPECT_EQ(defaults->persistentDomain().contains(QStringLiteral("ST_VIDEO_ORIENTATION")),
                  c.stored.isValid());
        defaults->removeObjectForKey(QStringLiteral("ST_VIDEO_ORIENTATION"));
    }
}

TEST_F(StartUpTest, VersionIsTheRunningBundlesUnlessOneWasStored) {
    useBundleVersion(QStringLiteral("4.5.6"));
    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions();
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_VERSION")).toString(),
              QStringLiteral("4.5.6"));
    EXPECT_FALSE(defaults_->persistentDomain().contains(QStringLiteral("ST_VERSION")));

    AllApp::setSettingVaule(QStringLiteral("mine"), QStringLiteral("ST_VERSION"));
    useBundleVersion(QStringLiteral("7.0"));
    AppDelegate again;
    again.didFinishLaunchingWithOptions();
    EXPECT_EQ(AllApp::valueForSettingKey(QStringLiteral("ST_VERSION")).toString(),
              QStringLiteral("mine"));
}

TEST_F(StartUpTest, SetsTheOverlayColoursAndTheTint) {
    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions();
    EXPECT_EQ(ProgressOverlay::foregroundColor(), QColor(QStringLiteral("#FFFFFF")));
    EXPECT_EQ(ProgressOverlay::backgroundColor(), QColor(QStringLiteral("#E52729")));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight),
              QColor(QStringLiteral("#DC0D20")));
}

// Without a configuration nothing is sent; once the client is set up (before any delegate),
// every launch posts the installation, and a push token posts it again.
TEST_F(StartUpTest, PostsTheInstallationOnlyWithAConfiguredClient) {
    BackendTestServer server;
    ASSERT_FALSE(QFile::exists(BRConfiguration::defaultPath()));
    AppDelegate::initialize();
    ASSERT_FALSE(BRRestfulBrumla::isConfigured());
    {
        AppDelegate delegate;
        EXPECT_TRUE(delegate.didFinishLaunchingWithOptions());
        EXPECT_FALSE(AppDelegate::postCurrentInstallation());
        QTest::qWait(300);
        EXPECT_TRUE(server.requests().isEmpty());
    }

    const QString path = BRConfiguration::defaultPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"api_key\":\"0123456789abcdef0123456789abcdef\","
                              "\"api_secret\":\"fedcba9876543210fedcba9876543210\","
                              "\"base_url\":\"%1\",\"agent_name\":\"example.org/Pivora\"}")
                   .arg(server.baseUrl().toString())
                   .toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    AppDelegate::initialize();
    ASSERT_TRUE(BRRestfulBrumla::isConfigured());
    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions();
    ASSERT_TRUE(qttest::waitUntil([&] { return server.requests().size() == 1; }));
    const auto &first = server.requests().first();
    EXPECT_EQ(first.method, QByteArray("POST"));
    EXPECT_TRUE(first.path().startsWith("/installations/")) << first.target.constData();
    EXPECT_TRUE(first.body.contains("Pivora")) << first.body.constData();

    delegate.didRegisterForRemoteNotificationsWithDeviceToken(QByteArray::fromHex("00ab10ff"));
    ASSERT_TRUE(qttest::waitUntil([&] { return server.requests().size() == 2; }));
    EXPECT_TRUE(server.requests().last().body.contains("00AB10FF"))
        << server.requests().last().body.constData();
    // The answers arrive and their replies go before the server does.
    QTest::qWait(500);
    QFile::remove(path);
}

// The package page is built only around a plain host name; anything else leaves it empty.

}  // namespace
