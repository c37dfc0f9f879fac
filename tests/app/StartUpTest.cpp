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
#include "app/application/LaunchConfiguration.h"
#include "backend/BRConfiguration.h"
#include "backend/BRRestfulBrumla.h"
#include "platform/qt/Bundle.h"
#include "platform/qt/Device.h"
#include "platform/qt/ProgressOverlay.h"
#include "platform/qt/UserDefaults.h"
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

// The orientation default follows the device; a value the home screen stored wins over it.
TEST_F(StartUpTest, OrientationDefaultFollowsTheDeviceAndAStoredValueWins) {
    useBundleVersion(QStringLiteral("1.2.3"));
    struct Case {
        Device::Idiom idiom;
        QVariant stored;
        int expected;
    };
    const Case cases[] = {
        {Device::Idiom::Pad, QVariant(), 2},         {Device::Idiom::Phone, QVariant(), 0},
        {Device::Idiom::Unspecified, QVariant(), 0}, {Device::Idiom::Pad, QVariant(1), 1},
        {Device::Idiom::Phone, QVariant(3), 3},
    };
    for (const Case &c : cases) {
        auto device = std::make_shared<FakeDevice>();
        device->idiom = c.idiom;
        qttest::ScopedService<Device, FakeDevice> scoped(device);
        auto defaults = std::make_shared<UserDefaults>(
            dir_.filePath(QStringLiteral("defaults-%1.plist").arg(static_cast<int>(c.idiom))));
        UserDefaults::setStandard(defaults);
        if (c.stored.isValid()) {
            AllApp::setSettingVaule(c.stored, QStringLiteral("ST_VIDEO_ORIENTATION"));
        }
        AppDelegate delegate;
        EXPECT_TRUE(delegate.didFinishLaunchingWithOptions());
        EXPECT_EQ(AllApp::integerValue(
                      AllApp::valueForSettingKey(QStringLiteral("ST_VIDEO_ORIENTATION"))),
                  c.expected)
            << "idiom " << static_cast<int>(c.idiom);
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
    QFile::remove(path);
}

// The package page is built only around a plain host name; anything else leaves it empty.
TEST_F(StartUpTest, ThePackagePageNeedsAPlainHost) {
    const std::pair<const char *, const char *> cases[] = {
        {"packages.example.org",
         "http://packages.example.org/onepackage.php?bundleid=tv.taldor.rec"},
        {"Repo.Example.org:8080",
         "http://repo.example.org:8080/onepackage.php?bundleid=tv.taldor.rec"},
        {"", ""},
        {"evil.example/x?", ""},
        {"user@evil.example", ""},
        {"evil.example#", ""},
    };
    for (const auto &[host, url] : cases) {
        LaunchConfiguration configuration;
        configuration.packageHost = QString::fromUtf8(host);
        EXPECT_EQ(configuration.storeUrl(), QString::fromUtf8(url)) << host;
    }
}

TEST_F(StartUpTest, TheLaunchConfigurationReadsWhatItHasAndIgnoresABadFile) {
    const QString path = dir_.filePath(QStringLiteral("app.json"));
    EXPECT_TRUE(LaunchConfiguration::load(path).analyticsAppKey.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        R"({"analytics_app_key":"0123456789abcdef01234567","twitter_url":"https://x.example/me"})");
    file.close();
    const LaunchConfiguration read = LaunchConfiguration::load(path);
    EXPECT_EQ(read.analyticsAppKey, QStringLiteral("0123456789abcdef01234567"));
    EXPECT_EQ(read.twitterUrl, QStringLiteral("https://x.example/me"));
    EXPECT_TRUE(read.packageHost.isEmpty());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[not an object");
    file.close();
    EXPECT_TRUE(LaunchConfiguration::load(path).twitterUrl.isEmpty());
}

}  // namespace
