/*
 * Stateless helpers on Qt value types and the device: hashing and hex text, JSON text, screen-size
 * tests, parsing of integers, times and locale numbers, URL prefix tests, the backup-exclusion
 * mark, the process table and calls into the launcher services. The URL tests run the text tests
 * on the URL's encoded text. Every launcher call goes through withSpringBoardFunction, which opens
 * the services, runs the call only when the named function is present, and closes them again, so
 * no handle outlives a call.
 */
#include "utility/NLExtensions.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <limits>

#include "platform/foundation/Log.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/core/FileManager.h"
#include "platform/qt/core/PathText.h"
#include "platform/qt/core/ProcessTable.h"
#include "platform/qt/core/SpringBoardServices.h"

namespace {

// Qt's toHex gives lower case, so the 16 digest bytes become 32 lower-case characters; both md5
// helpers share this.
QString hexDigest(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Either side may match, so the test holds in portrait and landscape alike; the comparison is
// exact, with no tolerance.
bool screenSideIs(double points) {
    const QRectF bounds = Device::current()->mainScreenBounds();
    return bounds.width() == points || bounds.height() == points;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647 and -3000000000 becomes
// -2147483648.
int32_t clampToInt32(qint64 value) {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// The integer a text starts with, after leading white space and an optional sign; 0 when it
// starts with none. Held within the 32-bit range.
int32_t leadingInteger(const QString &text) {
    return clampToInt32(NLString::longLongValue(text));
}

// The time text's parts as hours, minutes and seconds.
struct TimeParts {
    // These defaults are what a part missing from the text comes back as.
    QString hours = QStringLiteral("00");
    QString minutes = QStringLiteral("00");
    QString seconds = QStringLiteral("00");
};

// QString::split always yields at least one part, so the default case is reached only for four or
// more parts, and "1:2:3:4" leaves all three at "00". "5:30" gives minutes "5", seconds "30" and
// hours "00"; parts are kept as written, not padded.
TimeParts splitTime(const QString &text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    TimeParts time;
    switch (parts.size()) {
        case 3:
            time.hours = parts[0];
            time.minutes = parts[1];
            time.seconds = parts[2];
            break;
        case 2:
            time.minutes = parts[0];
            time.seconds = parts[1];
            break;
        case 1:
            time.seconds = text;
            break;
        default:
            break;
    }
    return time;
}

}  // namespace

// ---- Data

QString NLData::toHexString(const QByteArray &data) {
    // Upper-cased after toHex, unlike hexDigest, which keeps Qt's lower case.
    return QString::fromLatin1(data.toHex().toUpper());
}

QString NLData::md5(const QByteArray &data) {
    return hexDigest(data);
}

// ---- Dictionaries

QString NLDictionary::toJSONString(const QVariantMap &dictionary) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(dictionary)).toJson(QJsonDocument::Compact));
}

// ---- Device and screen tests

bool NLObject::isPad() {
    return Device::current()->userInterfaceIdiom() == Device::Idiom::Pad;
}

bool NLObject::isPhone4() {
    return screenSideIs(480);
}

bool NLObject::isPhone5() {
    return screenSideIs(568);
}

bool NLObject::isPhone6() {
    return screenSideIs(667);
}

bool NLObject::isPhone6Plus() {
    return screenSideIs(736);
}

// ---- Text

QString NLString::rescueString(const QString &first, const QString &fallback) {
    // A null, empty or all-space first gives fallback, even when fallback is blank itself.
    return isNotBlank(first) ? first : fallback;
}

QString NLString::trim(const QString &string) {
    // QChar::isSpace covers the Unicode space separators, line and paragraph separators, tab,
    // line feed, vertical tab, form feed, carriage return and next line.
    return string.trimmed();
}

bool NLString::isNotBlank(const QString &string) {
    return !string.isNull() && !trim(string).isEmpty();
}

QString NLString::md5(const QString &string) {
    return hexDigest(string.toUtf8());
}

qint64 NLString::longLongValue(const QString &string) {
    // Parsed by hand so that trailing text is ignored and overflow saturates: "  -12abc" gives
    // -12, while "+" or "abc" gives 0.
    qsizetype i = 0;
    while (i < string.size() && string.at(i).isSpace()) {
        ++i;
    }
    bool negative = false;
    // Only one sign is read, so "--5" stops at the second '-' and gives 0.
    if (i < string.size() && (string.at(i) == u'-' || string.at(i) == u'+')) {
        negative = string.at(i) == u'-';
        ++i;
    }
    quint64 magnitude = 0;
    // The negative limit is one larger, 2^63, because qint64 reaches -9223372036854775808 but only
    // +9223372036854775807.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < string.size() && string.at(i) >= u'0' && string.at(i) <= u'9'; ++i) {
        const quint64 digit = quint64(string.at(i).unicode() - u'0');
        // Comparing with (limit - digit) / 10 before multiplying keeps the unsigned value from
        // wrapping; once it reaches limit, every further digit keeps it there, so
        // "99999999999999999999" gives 9223372036854775807.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (negative) {
        // 2^63 cannot be negated inside qint64, so that magnitude maps straight to the minimum.
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    }
    return qint64(magnitude);
}

bool NLString::isCameraRollURL(const QString &string) {
    return string.startsWith(QLatin1String("assets-library://"));
}

bool NLString::isIPodLibraryURL(const QString &string) {
    return string.startsWith(QLatin1String("ipod-library://"));
}

bool NLString::isLocalhostURL(const QString &string) {
    return string.startsWith(QLatin1Char('/')) || string.startsWith(QLatin1String("file:///")) ||
           string.startsWith(QLatin1String("file://localhost/"));
}

QString NLString::stringByDeletingPathComponent(const QString &path, const QString &component) {
    QStringList components = PathText::components(path);
    // removeAll drops every equal component, so when two components match the one given, both go.
    components.removeAll(component);
    return PathText::withComponents(components);
}

QString NLString::extractHourString(const QString &string) {
    return splitTime(string).hours;
}

QString NLString::extractMinuteString(const QString &string) {
    return splitTime(string).minutes;
}

QString NLString::extractSecondString(const QString &string) {
    return splitTime(string).seconds;
}

int32_t NLString::timeStringToSeconds(const QString &string) {
    const TimeParts time = splitTime(string);
    // Summed in 64 bits so a huge hour part cannot overflow before the final clamp: "1:02:03"
    // gives 3600 + 120 + 3 = 3723, and "x:10" gives 0 + 10 = 10.
    const qint64 total = qint64(leadingInteger(time.hours)) * 3600 +
                         qint64(leadingInteger(time.minutes)) * 60 + leadingInteger(time.seconds);
    return clampToInt32(total);
}

QVariant NLString::numberValue(const QString &string) {
    const QLocale locale;
    bool ok = false;
    const qlonglong integer = locale.toLongLong(string, &ok);
    if (ok) {
        return integer;
    }
    const double real = locale.toDouble(string, &ok);
    if (ok) {
        return real;
    }
    return {};
}

QImage NLString::decodeBase64ToImage(const QString &string) {
    // Base64's alphabet is ASCII, so the Latin-1 conversion keeps it; bytes that decode to no
    // image give a null QImage.
    return QImage::fromData(QByteArray::fromBase64(string.toLatin1()));
}

bool NLString::addSkipBackupAttribute(const QString &path) {
    return NLURL::addSkipBackupAttribute(QUrl::fromLocalFile(path));
}

// ---- URLs

bool NLURL::isCameraRollURL(const QUrl &url) {
    // FullyEncoded gives the percent-encoded text, so the prefix tests see the URL's encoded form,
    // not a decoded path.
    return NLString::isCameraRollURL(url.toString(QUrl::FullyEncoded));
}

bool NLURL::isIPodLibraryURL(const QUrl &url) {
    return NLString::isIPodLibraryURL(url.toString(QUrl::FullyEncoded));
}

bool NLURL::isLocalhostURL(const QUrl &url) {
    return NLString::isLocalhostURL(url.toString(QUrl::FullyEncoded));
}

bool NLURL::addSkipBackupAttribute(const QUrl &url) {
    if (!url.isLocalFile()) {
        return false;
    }
    const QString path = url.toLocalFile();
    // The existence check short-circuits, so no mark is tried on a missing path.
    return FileManager::itemExists(path) && FileManager::setExcludedFromBackup(path);
}

// ---- The device

std::optional<QList<QVariantMap>> NLDevice::runningProcesses() {
    const std::optional<QList<ProcessRecord>> table = readProcessTable();
    // An empty table is reported like an unreadable one, never as an empty list.
    if (!table || table->isEmpty()) {
        return std::nullopt;
    }
    QList<QVariantMap> processes;
    processes.reserve(table->size());
    // Walks the table backwards, so the last record read comes first; the pid is stored as decimal
    // text.
    for (auto record = table->crbegin(); record != table->crend(); ++record) {
        processes.append({{QStringLiteral("ProcessID"), QString::number(record->pid)},
                          {QStringLiteral("ProcessName"), record->name}});
    }
    return processes;
}

bool NLDevice::openSpringBoardServices(void **handle, uint32_t *port) {
    // Clearing the outputs first means every false return leaves them null and 0; either pointer
    // may be null.
    if (handle != nullptr) {
        *handle = nullptr;
    }
    if (port != nullptr) {
        *port = 0;
    }
    const std::shared_ptr<SpringBoardServices> services = SpringBoardServices::current();
    void *loaded = nullptr;
    if (!services->load(&loaded)) {
        return false;
    }
    if (!services->hasFunction(loaded, "SBSSpringBoardServerPort")) {
        // No handle is handed back on this path, so the loaded services are released here or
        // nothing would unload them.
        services->unload(loaded);
        return false;
    }
    const uint32_t serverPort = services->serverPort();
    if (handle != nullptr) {
        *handle = loaded;
    }
    if (port != nullptr) {
        *port = serverPort;
    }
    return true;
}

void NLDevice::closeSpringBoardServices(void *handle) {
    if (handle != nullptr) {
        SpringBoardServices::current()->unload(handle);
    }
}

namespace {

// Opens the services, runs the call when the function is there, and closes them again.
template <typename Call>
void withSpringBoardFunction(const char *name, Call call) {
    void *handle = nullptr;
    uint32_t port = 0;
    if (!NLDevice::openSpringBoardServices(&handle, &port)) {
        return;
    }
    const std::shared_ptr<SpringBoardServices> services = SpringBoardServices::current();
    // The named function is looked up on the opened handle; the services are closed whether or not
    // it is there.
    if (services->hasFunction(handle, name)) {
        call(*services, handle, port);
    }
    NLDevice::closeSpringBoardServices(handle);
}

}  // namespace

std::optional<QStringList> NLDevice::runningAppIdentifiers() {
    // Stays empty unless the call ran, so missing services or a missing function give nullopt.
    std::optional<QStringList> identifiers;
    withSpringBoardFunction("SBSCopyApplicationDisplayIdentifiers",
                            [&](SpringBoardServices &services, void *, uint32_t port) {
                                identifiers =
                                    services.copyApplicationDisplayIdentifiers(port, false, true);
                            });
    return identifiers;
}

QString NLDevice::frontMostAppIdentifier() {
    // Zero-filled so it reads as empty text when the call never runs.
    char buffer[256] = {};
    withSpringBoardFunction("SBFrontmostApplicationDisplayIdentifier",
                            [&](SpringBoardServices &services, void *, uint32_t port) {
                                services.frontmostApplicationDisplayIdentifier(port, buffer);
                            });
    // The forced nul keeps the UTF-8 conversion inside the 256 bytes, whatever the services wrote.
    buffer[sizeof buffer - 1] = '\0';
    return QString::fromUtf8(buffer);
}

std::optional<QString> NLDevice::appNameByIdentifier(const QString &identifier) {
    std::optional<QString> name;
    withSpringBoardFunction("SBSCopyLocalizedApplicationNameForDisplayIdentifier",
                            [&](SpringBoardServices &services, void *, uint32_t) {
                                name = services.copyLocalizedApplicationName(identifier);
                            });
    return name;
}

QImage NLDevice::appIconByIdentifier(const QString &identifier) {
    QByteArray png;
    withSpringBoardFunction("SBSCopyIconImagePNGDataForDisplayIdentifier",
                            [&](SpringBoardServices &services, void *, uint32_t) {
                                png = services.copyIconImagePNGData(identifier);
                            });
    // Empty PNG data, from no services or no icon, goes straight to a null image.
    return png.isEmpty() ? QImage() : QImage::fromData(png);
}

bool NLDevice::launchAppByIdentifier(const QString &identifier) {
    int code = 0;
    withSpringBoardFunction("SBSLaunchApplicationWithIdentifier", [&](SpringBoardServices &services,
                                                                      void *handle, uint32_t) {
        code = services.launchApplication(identifier, false);
        // The error text is fetched only for a non-zero code and only when its own function is
        // present on the handle.
        if (code != 0 && services.hasFunction(handle, "SBSApplicationLaunchingErrorString")) {
            logLine("SB Error: %s", qPrintable(services.applicationLaunchingErrorString(code)));
        }
    });
    return code == 0;
}

void NLDevice::setDisplayColorsInverted(bool inverted) {
    withSpringBoardFunction("SBSetDisplayColorsInverted",
                            [&](SpringBoardServices &services, void *, uint32_t port) {
                                services.setDisplayColorsInverted(port, inverted);
                            });
}
