#include "app/application/AppDelegate.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

#include "app/HostDevice.h"
#include "app/application/SettingsViewController.h"
#include "backend/BRApp.h"
#include "backend/BRConfiguration.h"
#include "backend/BRInstallation.h"
#include "backend/BRRestfulBrumla.h"
#include "platform/foundation/Log.h"
#include "platform/qt/config/AppConfiguration.h"
#include "platform/qt/core/Bundle.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/core/PushRegistration.h"
#include "platform/qt/net/UsageAnalytics.h"
#include "platform/qt/widgets/ProgressOverlay.h"
#include "utility/NLExtensions.h"
#include "utility/NLUtility.h"

namespace {

const QColor kTint(QStringLiteral("#DC0D20"));

// The tint of navigation bars, activity and refresh indicators and table cells: the
// application palette's accent roles.
void applyTint() {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Highlight, kTint);
    palette.setColor(QPalette::Link, kTint);
    QApplication::setPalette(palette);
}

// The orientation control's index for a first start. A pad keeps index 2. Elsewhere it
// follows the picture that the host records, which spans every monitor: the home screen sends
// index + 1, and the engine keeps a picture at least as wide as tall unturned only for code 2
// (index 1), a taller one for code 1 (index 0).
int defaultOrientationIndex(const Device &recorded) {
    if (NLObject::isPad()) {
        return 2;
    }
    const QRectF screen = recorded.mainScreenBounds();
    return !screen.isEmpty() && screen.width() >= screen.height() ? 1 : 0;
}

}  // namespace

void AppDelegate::initialize() {
    BRConfiguration::setupClient();
}

AppDelegate::AppDelegate(QObject *parent) : QObject(parent) {}

bool AppDelegate::didFinishLaunchingWithOptions() {
    ProgressOverlay::setForegroundColor(QColor(QStringLiteral("#FFFFFF")));
    ProgressOverlay::setBackgroundColor(QColor(QStringLiteral("#E52729")));

    applyTint();

    SettingsViewController::setupDefaultValues();
    SettingsViewController::updateDefaultValue(
        Bundle::main()->objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")),
        QStringLiteral("ST_VERSION"));
    const std::shared_ptr<const Device> recorded =
        recordedScreen_ ? recordedScreen_ : std::make_shared<HostDevice>();
    SettingsViewController::updateDefaultValue(defaultOrientationIndex(*recorded),
                                               QStringLiteral("ST_VIDEO_ORIENTATION"));

    const AppConfiguration configuration = AppConfiguration::load();
    UsageAnalytics::startWithAppKey(configuration.analyticsAppKey);
    UsageAnalytics::updateOnlineConfig();

    BRApp::updateMyself(QString(), QStringLiteral("Pivora"), QStringLiteral("Pivora"),
                        configuration.packagePageUrl().toString());
    postCurrentInstallation();

    PushRegistration::current()->setHandler(
        [this, self = QPointer<AppDelegate>(this)](const QByteArray &token, const ErrorPtr &error) {
            if (!self) {
                return;
            }
            if (error) {
                didFailToRegisterForRemoteNotificationsWithError(error);
            } else {
                didRegisterForRemoteNotificationsWithDeviceToken(token);
            }
        });
    NLUtility::askPushNotificationsPermissions();
    return true;
}

bool AppDelegate::postCurrentInstallation() {
    if (!BRRestfulBrumla::isConfigured()) {
        return false;
    }
    // The installation's token comes from the keyring, read off the window's thread.
    BRInstallation::currentInstallationInBackground(
        QCoreApplication::instance(), [](const std::shared_ptr<BRInstallation> &installation) {
            BRRestfulBrumla::def()->POSTModelInClass(QStringLiteral("/installations/@"),
                                                     installation.get(), BRResultClass(), nullptr);
        });
    return true;
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray &deviceToken) {
    const QString text = NLData::toHexString(deviceToken);
    logLine("APN token is: <%s>, string: %s", deviceToken.toHex(' ').constData(), qPrintable(text));
    BRInstallation::currentInstallationInBackground(this, [text](const auto &) {
        BRInstallation::updateCurrentInstallation(text);
        postCurrentInstallation();
    });
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const ErrorPtr &error) {
    logLine("APN token failed to fetch, %s", error ? error->description().c_str() : "(null)");
}
