// NLUtility: secret strings, push permission and device checks.

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/qt/core/BackgroundTask.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/core/PushRegistration.h"
#include "platform/qt/secrets/SecretStore.h"
#include "utility/NLUtility.h"

namespace {

// The task begun by the last askBackgroundProcess(); touched only on the main thread.
BackgroundTask::Identifier g_backgroundTask = BackgroundTask::kInvalid;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number at the start of the text, as a decimal float with an optional sign, fraction and
// exponent after leading white space; 0 when the text does not start with one.
float leadingFloat(const QString &text) {
    // Works on the UTF-8 bytes: a non-ASCII character never matches a space or a digit, so it ends
    // the number where it stands.
    const QByteArray bytes = text.toUtf8();
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    while (p < end &&
           (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char *start = p;
    // Counts the digits before and after the point together, so ".5" gives 0.5 while "." or "-"
    // alone gives 0.
    int digits = 0;
    for (; p < end && isDigit(*p); ++p) {
        ++digits;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && isDigit(*p); ++p) {
            ++digits;
        }
    }
    if (digits == 0) {
        return 0.0f;
    }
    // The exponent is taken only when a digit follows its optional sign: for "8e" or "8e+" the end
    // stays before the 'e' and "8" is parsed.
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char *exponent = p + 1;
        if (exponent < end && (*exponent == '+' || *exponent == '-')) {
            ++exponent;
        }
        if (exponent < end && isDigit(*exponent)) {
            for (p = exponent; p < end && isDigit(*p); ++p) {
            }
        }
    }
    // The sign was stepped over and is applied afterwards, since from_chars does not take a
    // leading '+'. Example: "9.0.2" stops at the second point, so "9.0" is parsed and gives 9.0f.
    float value = 0.0f;
    // Out of range gives no value; an overflow is as good as no number here.
    if (std::from_chars(start, p, value, std::chars_format::general).ec != std::errc()) {
        return 0.0f;
    }
    return negative ? -value : value;
}

}  // namespace

// Each call opens the store under the application's scope for this call only.
void NLUtility::setLockboxAppString(const QString &string, const QString &key) {
    SecretStore(appBundleId()).setString(string, key);
}

QString NLUtility::getLockboxAppStringForKey(const QString &key) {
    return SecretStore(appBundleId()).stringForKey(key);
}

void NLUtility::setLockboxSystemString(const QString &string, const QString &key) {
    SecretStore(QLatin1String(kLockboxSystemPrefix)).setString(string, key);
}

QString NLUtility::getLockboxSystemStringForKey(const QString &key) {
    return SecretStore(QLatin1String(kLockboxSystemPrefix)).stringForKey(key);
}

void NLUtility::askPushNotificationsPermissions() {
    constexpr unsigned types =
        PushRegistration::Badge | PushRegistration::Sound | PushRegistration::Alert;
    const auto registration = PushRegistration::current();
    // From 8.0 the permission and the remote registration are two calls; a version text that
    // parses to 0 takes the older path.
    if (iOSVersionValue() >= 8.0f) {
        registration->registerUserNotificationSettings(types);
        registration->registerForRemoteNotifications();
    } else {
        registration->registerForRemoteNotificationTypes(types);
    }
}

bool NLUtility::isJailbreak() {
    const bool store = FileManager::itemExists(QStringLiteral("/Applications/Cydia.app"));
    const bool packages = FileManager::itemExists(QStringLiteral("/private/var/lib/apt/"));
    return store || packages;
}

float NLUtility::iOSVersionValue() {
    return leadingFloat(iOSVersionString());
}

QString NLUtility::iOSVersionString() {
    return Device::current()->systemVersion();
}

// Half-open ranges keep the three checks apart: "7.1.2" gives 7.1, so only isIOS7() is true, and
// "9.0" matches none.
bool NLUtility::isIOS6() {
    const float version = iOSVersionValue();
    return version >= 6.0f && version < 7.0f;
}

bool NLUtility::isIOS7() {
    const float version = iOSVersionValue();
    return version >= 7.0f && version < 8.0f;
}

bool NLUtility::isIOS8() {
    const float version = iOSVersionValue();
    return version >= 8.0f && version < 9.0f;
}

void NLUtility::askBackgroundProcess() {
    const auto service = BackgroundTask::current();
    // The previous call's task is ended first so it is not left running.
    if (g_backgroundTask != BackgroundTask::kInvalid) {
        service->endBackgroundTask(g_backgroundTask);
    }
    g_backgroundTask = BackgroundTask::kInvalid;
    // Weak: the service keeps the handler until the task ends.
    g_backgroundTask =
        service->beginBackgroundTask([weakService = std::weak_ptr<BackgroundTask>(service)] {
            if (const auto expiring = weakService.lock()) {
                // The handler reads the global when it fires, so it ends the task of the latest
                // call and then marks none open.
                expiring->endBackgroundTask(g_backgroundTask);
            }
            g_backgroundTask = BackgroundTask::kInvalid;
        });
}

double NLUtility::systemBootTime() {
    // The boot clock counts from the boot, suspended time included; the wall clock less it is
    // the boot moment.
    timespec now{};
    timespec sinceBoot{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
        return 0.0;
    }
    // Whole microseconds in 64-bit integers keep the difference exact before any conversion.
    // Example: wall 1000.5 s and boot clock 100.25 s give 900250000 µs.
    const int64_t micros = (static_cast<int64_t>(now.tv_sec) - sinceBoot.tv_sec) * 1000000 +
                           (static_cast<int64_t>(now.tv_nsec) - sinceBoot.tv_nsec) / 1000;
    // A boot moment less than one whole second from 1970, on either side, is treated as
    // unreadable.
    if (micros / 1000000 == 0) {
        return 0.0;
    }
    // Whole seconds and the remainder are converted apart: 900250000 gives 900 + 0.25.
    return static_cast<double>(micros / 1000000) + static_cast<double>(micros % 1000000) / 1e6;
}

QDateTime NLUtility::systemBootDate() {
    // Rounded to the millisecond; a 0 boot time gives the epoch itself.
    return QDateTime::fromMSecsSinceEpoch(std::llround(systemBootTime() * 1000.0), Qt::UTC);
}

double NLUtility::systemUptime() {
    const double boot = systemBootTime();
    // A negative boot time also gives 0.
    if (!(boot > 0.0)) {
        return 0.0;
    }
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0.0;
    }
    // The present moment is cut to whole microseconds, like the boot time, before the difference
    // is taken.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000) / 1e6 - boot;
}
