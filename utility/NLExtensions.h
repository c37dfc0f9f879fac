#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// Helpers on Qt's value types, grouped by the type they extend: data (QByteArray), dictionaries
// (QVariantMap), any object, text (QString), URLs (QUrl) and the device. No state.
// A null QString stands for "no string".

struct NLData {
    NLData() = delete;
    // Each byte as two upper-case hex digits, no separators: {0x00, 0xAB} gives "00AB".
    static QString toHexString(const QByteArray &data);
    // The MD5 of every byte, as 32 lower-case hex digits.
    static QString md5(const QByteArray &data);
};

struct NLDictionary {
    NLDictionary() = delete;
    // Compact JSON text of the dictionary (Qt's serialiser: keys sorted, values JSON cannot
    // hold written as JSON can best show them).
    static QString toJSONString(const QVariantMap &dictionary);
};

// Device and screen tests; the answer never depends on an object.
struct NLObject {
    NLObject() = delete;
    static bool isPad();         // the device's idiom is the pad
    static bool isPhone4();      // the main screen is 480 points wide or high
    static bool isPhone5();      // 568
    static bool isPhone6();      // 667
    static bool isPhone6Plus();  // 736
};

struct NLString {
    NLString() = delete;

    // `first` when it is not null and not blank, else `fallback` as it is.
    static QString rescueString(const QString &first, const QString &fallback);
    // Without white space and line breaks (Unicode's, not only ASCII's) at both ends.
    static QString trim(const QString &string);
    // False for null, empty and white-space-only text.
    static bool isNotBlank(const QString &string);
    // The MD5 of every UTF-8 byte of the text, as 32 lower-case hex digits.
    static QString md5(const QString &string);
    // The number the text's leading decimal digits make, after white space and a sign; held
    // within the 64-bit range; 0 when it starts with none.
    static qint64 longLongValue(const QString &string);

    // Prefix tests, case-sensitive: "assets-library://", "ipod-library://", and "/",
    // "file:///" or "file://localhost/".
    static bool isCameraRollURL(const QString &string);
    static bool isIPodLibraryURL(const QString &string);
    static bool isLocalhostURL(const QString &string);

    // The path without every component equal to `component`.
    static QString stringByDeletingPathComponent(const QString &path, const QString &component);

    // The parts of "h:m:s", "m:s" or "s"; "00" for a part the text lacks, and for all three
    // when it has more than three parts.
    static QString extractHourString(const QString &string);
    static QString extractMinuteString(const QString &string);
    static QString extractSecondString(const QString &string);
    // Hours x 3600 + minutes x 60 + seconds, each part's leading integer (0 when it starts with
    // none); held within the 32-bit range.
    static int32_t timeStringToSeconds(const QString &string);

    // The number the text holds in the current locale (an integer when it is one); invalid when
    // the whole text is not a number.
    static QVariant numberValue(const QString &string);
    // The text as Base64 (characters outside the alphabet skipped) read as an image; a null
    // image when the bytes are none.
    static QImage decodeBase64ToImage(const QString &string);
    // NLURL::addSkipBackupAttribute() of the file URL of the path.
    static bool addSkipBackupAttribute(const QString &path);
};

struct NLURL {
    NLURL() = delete;
    // The text tests of NLString on the URL's full text (so a file URL passes isLocalhostURL
    // only as "file:///..." or "file://localhost/...").
    static bool isCameraRollURL(const QUrl &url);
    static bool isIPodLibraryURL(const QUrl &url);
    static bool isLocalhostURL(const QUrl &url);
    // Marks the file as left out of backups; false when no file is at the URL's path or the
    // mark could not be set.
    static bool addSkipBackupAttribute(const QUrl &url);
};

// The device's processes and the launcher services (SpringBoardServices). The services are
// opened around each call and their functions used only when present; on the desktop they never
// open.
struct NLDevice {
    NLDevice() = delete;

    // The process table, last record first: {"ProcessID": "<pid>", "ProcessName": "<name>"}
    // per process. Empty optional when the table cannot be read or is empty.
    static std::optional<QList<QVariantMap>> runningProcesses();

    // Sets both outputs to 0, then loads the services; true with the handle and the server
    // port once both are there. Without the server-port function the services are unloaded
    // again.
    static bool openSpringBoardServices(void **handle, uint32_t *port);
    // Unloads the services; a null handle is ignored.
    static void closeSpringBoardServices(void *handle);

    static std::optional<QStringList> runningAppIdentifiers();
    // Empty when the services give none.
    static QString frontMostAppIdentifier();
    static std::optional<QString> appNameByIdentifier(const QString &identifier);
    // A null image without services or icon.
    static QImage appIconByIdentifier(const QString &identifier);
    // True unless the launch reported an error ("SB Error: <text>" goes to the console then).
    static bool launchAppByIdentifier(const QString &identifier);
    static void setDisplayColorsInverted(bool inverted);
};
