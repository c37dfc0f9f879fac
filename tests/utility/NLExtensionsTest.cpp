/*
 * Checks the NL* helpers of utility/NLExtensions through fixed tables of inputs and expected
 * outputs: text tests and conversions, URL prefixes, time strings, digests, base64 images, path
 * components, the skip-backup attribute and compact JSON. Screen and idiom tests read a FakeDevice
 * installed as the Device service through qttest::ScopedService. The home-screen calls of NLDevice
 * read FakeSpringBoard, installed as SpringBoardServices, which counts loads and unloads and
 * records its calls. That record lets tests check that each call opens the services, uses only the
 * functions present, and closes them again. Table loops use SCOPED_TRACE so a failure names its
 * input.
 */
#include <sys/xattr.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/qt/core/Device.h"
#include "platform/qt/core/SpringBoardServices.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLExtensions.h"

namespace {

// ---- Text

TEST(NLString, RescueStringFallsBackForNullAndBlankOnly) {
    const QString b = QStringLiteral("b");
    // Only a null or blank first string falls back. "a " is kept untrimmed.
    EXPECT_EQ(NLString::rescueString(QStringLiteral("  "), b), b);
    EXPECT_EQ(NLString::rescueString(QStringLiteral("a "), b), QStringLiteral("a ")) << "untrimmed";
    // A null first string with a null fallback gives null. With a blank fallback " ", that
    // fallback comes back as it is, blank or not.
    EXPECT_TRUE(NLString::rescueString(QString(), QString()).isNull());
    EXPECT_EQ(NLString::rescueString(QString(), QStringLiteral(" ")), QStringLiteral(" "));
    // An ideographic space followed by a newline counts as blank, so the fallback is used.
    EXPECT_EQ(NLString::rescueString(QStringLiteral("\u3000\n"), b), b);
}

TEST(NLString, BlankMeansUnicodeWhiteSpaceAndLineEnds) {
    // Each pair is a text and the expected isNotBlank answer. Every Unicode space and line or
    // paragraph separator counts as blank, but the zero-width space does not.
    const std::pair<QString, bool> cases[] = {
        {QString(), false},
        {QStringLiteral(""), false},
        {QStringLiteral(" \n\t"), false},
        {QStringLiteral("\r\v\f"), false},
        {QStringLiteral("\u00a0\u2003\u3000"), false},  // no-break, em and ideographic spaces
        {QStringLiteral("\u2028\u2029\u0085"), false},  // line and paragraph separators, next line
        {QStringLiteral(" x "), true},
        {QStringLiteral("\u200b"), true},  // a zero-width space is a format character
    };
    for (const auto &[text, notBlank] : cases) {
        EXPECT_EQ(NLString::isNotBlank(text), notBlank) << qPrintable(text.toUtf8().toHex());
    }
    // trim strips Unicode spaces and line ends from both ends but keeps the single space between x
    // and y.
    EXPECT_EQ(NLString::trim(QStringLiteral("\u00a0\t x y \n\u3000")), QStringLiteral("x y"));
}

TEST(NLString, DigestsCoverEveryByte) {
    // md5 gives the lower-case hex digest. These two values are the standard digests of the empty
    // string and of "abc".
    EXPECT_EQ(NLString::md5(QStringLiteral("")),
              QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(NLString::md5(QStringLiteral("abc")),
              QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(NLData::md5(QByteArray("abc")), NLString::md5(QStringLiteral("abc")));
    // A QString is hashed as its UTF-8 bytes, so "é" hashes like the two bytes c3 a9.
    EXPECT_EQ(NLString::md5(QStringLiteral("é")), NLData::md5(QByteArray("\xc3\xa9")));
    const QString withNul = QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b");
    EXPECT_NE(NLString::md5(withNul), NLString::md5(QStringLiteral("a")));
    // An embedded NUL is hashed like any other byte, not treated as the string's end.
    EXPECT_EQ(NLString::md5(withNul), NLData::md5(QByteArray("a\0b", 3)));
}

TEST(NLData, HexIsTwoUpperCaseDigitsPerByte) {
    // Upper-case, two digits per byte, leading zero kept: bytes 00 and ab give "00AB". Empty data
    // gives an empty string.
    EXPECT_EQ(NLData::toHexString(QByteArray("\x00\xab", 2)), QStringLiteral("00AB"));
    EXPECT_EQ(NLData::toHexString(QByteArray()), QStringLiteral(""));
    EXPECT_EQ(NLData::toHexString(QByteArray("\x01\x7f\x80\xff", 4)), QStringLiteral("017F80FF"));
}

TEST(NLString, UrlPrefixTests) {
    struct Case {
        const char *text;
        bool cameraRoll, iPod, localhost;
    };
    const Case cases[] = {
        {"/var/a.mov", false, false, true},
        {"file:///var/a.mov", false, false, true},
        {"file://localhost/var/a.mov", false, false, true},
        {"File:///var/a.mov", false, false, false},
        {"file://otherhost/var/a.mov", false, false, false},
        {"assets-library://asset/asset.mov?id=1", true, false, false},
        {"Assets-library://asset/asset.mov", false, false, false},
        {"ipod-library://item/item.mp3?id=2", false, true, false},
        {"var/a.mov", false, false, false},
        {"", false, false, false},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NLString::isCameraRollURL(text), c.cameraRoll);
        EXPECT_EQ(NLString::isIPodLibraryURL(text), c.iPod);
        EXPECT_EQ(NLString::isLocalhostURL(text), c.localhost);
    }
}

TEST(NLURL, PrefixTestsReadTheUrlsFullText) {
    EXPECT_TRUE(NLURL::isLocalhostURL(QUrl::fromLocalFile(QStringLiteral("/var/a.mov"))));
    EXPECT_TRUE(NLURL::isLocalhostURL(QUrl(QStringLiteral("file://localhost/var/a.mov"))));
    EXPECT_FALSE(NLURL::isLocalhostURL(QUrl(QStringLiteral("rtmp://host/app"))));
    EXPECT_TRUE(
        NLURL::isCameraRollURL(QUrl(QStringLiteral("assets-library://asset/asset.mov?id=1"))));
    EXPECT_TRUE(NLURL::isIPodLibraryURL(QUrl(QStringLiteral("ipod-library://item/item.mp3?id=2"))));
    EXPECT_FALSE(NLURL::isCameraRollURL(QUrl(QStringLiteral("ipod-library://item/item.mp3"))));
}

TEST(NLString, DeletingAPathComponentRemovesEveryCopy) {
    // Every copy of the component is removed: "/a/b/c/b" minus "b" gives "/a/c". Removing "/"
    // drops the leading slash, a trailing slash goes with the last component, an absent component
    // leaves the text as it is, and empty stays empty.
    const char *cases[][3] = {
        {"/a/b/c/b", "b", "/a/c"}, {"/a/b/c/b", "z", "/a/b/c/b"}, {"a/b", "a", "b"},
        {"/a/b", "/", "a/b"},      {"/a/b/", "b", "/a"},          {"", "a", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NLString::stringByDeletingPathComponent(QString::fromLatin1(c[0]),
                                                          QString::fromLatin1(c[1])),
                  QString::fromLatin1(c[2]))
            << c[0] << " - " << c[1];
    }
}

TEST(NLString, TimeStrings) {
    struct Case {
        const char *text;
        const char *hours;
        const char *minutes;
        const char *seconds;
        int32_t total;
    };
    // Parts are split on ':' and counted from the right. Fewer than three parts fill hours, then
    // minutes, with "00"; more than three give "00" everywhere and 0. Totals are hours*3600 +
    // minutes*60 + seconds: "1:02:03" gives 3723. A non-number part such as "x" counts 0. Spaces,
    // signs and trailing letters are parsed as in " 2: -3:4x", which gives 7200 - 180 + 4.
    // Overflowing hours clamp to the int32 range.
    const Case cases[] = {
        {"1:02:03", "1", "02", "03", 3723},
        {"02:03", "00", "02", "03", 123},
        {"45", "00", "00", "45", 45},
        {"1:2:3:4", "00", "00", "00", 0},
        {"x:10", "00", "x", "10", 10},
        {"", "00", "00", "", 0},
        {"1:", "00", "1", "", 60},
        {" 2: -3:4x", " 2", " -3", "4x", 7200 - 180 + 4},
        {"99999999999:0:0", "99999999999", "0", "0", std::numeric_limits<int32_t>::max()},
        {"-99999999999:0:0", "-99999999999", "0", "0", std::numeric_limits<int32_t>::min()},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NLString::extractHourString(text), QString::fromLatin1(c.hours));
        EXPECT_EQ(NLString::extractMinuteString(text), QString::fromLatin1(c.minutes));
        EXPECT_EQ(NLString::extractSecondString(text), QString::fromLatin1(c.seconds));
        EXPECT_EQ(NLString::timeStringToSeconds(text), c.total);
    }
}

TEST(NLString, NumberValue) {
    // Integers come back as qlonglong and decimals as double. Trailing letters, empty text and
    // null all give an invalid QVariant.
    EXPECT_EQ(NLString::numberValue(QStringLiteral("42")), QVariant(qlonglong(42)));
    EXPECT_EQ(NLString::numberValue(QStringLiteral("-7")), QVariant(qlonglong(-7)));
    EXPECT_EQ(NLString::numberValue(QStringLiteral("2.5")), QVariant(2.5));
    EXPECT_FALSE(NLString::numberValue(QStringLiteral("12abc")).isValid());
    EXPECT_FALSE(NLString::numberValue(QStringLiteral("")).isValid());
    EXPECT_FALSE(NLString::numberValue(QString()).isValid());
}

TEST(NLString, DecodesBase64IntoAnImageSkippingForeignCharacters) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    QString base64 = QString::fromLatin1(png.toBase64());
    // Line ends, a space and an asterisk put into the base64 text must be skipped, not make
    // decoding fail.
    base64.insert(10, QStringLiteral("\n\r *"));
    const QImage decoded = NLString::decodeBase64ToImage(base64);
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), QSize(3, 2));
    EXPECT_EQ(decoded.pixelColor(1, 1), QColor(Qt::red));

    // Base64 that decodes to something other than an image gives a null image, as null input does.
    EXPECT_TRUE(NLString::decodeBase64ToImage(QStringLiteral("aGVsbG8=")).isNull());
    EXPECT_TRUE(NLString::decodeBase64ToImage(QString()).isNull());
}

TEST(NLString, SkipBackupAttributeNeedsAnExistingFile) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    // A missing file fails through both the path form and the URL form, and a URL that is not a
    // local file fails too.
    EXPECT_FALSE(NLString::addSkipBackupAttribute(missing));
    EXPECT_FALSE(NLURL::addSkipBackupAttribute(QUrl::fromLocalFile(missing)));
    EXPECT_FALSE(NLURL::addSkipBackupAttribute(QUrl(QStringLiteral("rtmp://host/x"))));

    const QString file = dir.filePath(QStringLiteral("f"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    }
    const bool marked = NLString::addSkipBackupAttribute(file);
    char value[8] = {};
    // The mark is the extended attribute user.xdg.robots.backup, set to the 5 bytes "false". The
    // buffer of 8 holds it.
    const ssize_t length = getxattr(QFile::encodeName(file).constData(), "user.xdg.robots.backup",
                                    value, sizeof value);
    // The answer tells the truth about the mark, whatever the file system allows.
    EXPECT_EQ(marked, length == 5 && QByteArray(value, 5) == "false");
}

// The output sorts keys, has no spaces, leaves the slash unescaped, and writes an invalid QVariant
// as null. An empty map gives "{}".
TEST(NLDictionary, CompactJson) {
    const QVariantMap dictionary{{QStringLiteral("b"), qlonglong(1)},
                                 {QStringLiteral("a"), QStringLiteral("x/y")},
                                 {QStringLiteral("c"), QVariantList{true, QVariant()}}};
    EXPECT_EQ(NLDictionary::toJSONString(dictionary),
              QStringLiteral(R"({"a":"x/y","b":1,"c":[true,null]})"));
    EXPECT_EQ(NLDictionary::toJSONString({}), QStringLiteral("{}"));
}

// ---- Device and screen tests

TEST(NLObject, ScreenTestsHoldInBothOrientations) {
    // The fake replaces the Device service only while installed lives. Each case sets its bounds
    // before calling the NLObject tests.
    auto device = std::make_shared<FakeDevice>();
    qttest::ScopedService<Device, FakeDevice> installed(device);
    struct Case {
        double w, h;
        bool phone4, phone5, phone6, phone6Plus;
    };
    // Each phone size matches in both orientations. 568.5 by 320.5 matches nothing, so sizes are
    // compared exactly, not rounded.
    const Case cases[] = {
        {320, 480, true, false, false, false},    {480, 320, true, false, false, false},
        {320, 568, false, true, false, false},    {568, 320, false, true, false, false},
        {375, 667, false, false, true, false},    {667, 375, false, false, true, false},
        {414, 736, false, false, false, true},    {736, 414, false, false, false, true},
        {1920, 1080, false, false, false, false}, {568.5, 320.5, false, false, false, false},
    };
    for (const Case &c : cases) {
        device->bounds = QRectF(0, 0, c.w, c.h);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(NLObject::isPhone4(), c.phone4);
        EXPECT_EQ(NLObject::isPhone5(), c.phone5);
        EXPECT_EQ(NLObject::isPhone6(), c.phone6);
        EXPECT_EQ(NLObject::isPhone6Plus(), c.phone6Plus);
    }
    EXPECT_FALSE(NLObject::isPad());
    // isPad follows only the idiom: Pad is true, and Unspecified is false again.
    device->idiom = Device::Idiom::Pad;
    EXPECT_TRUE(NLObject::isPad());
    device->idiom = Device::Idiom::Unspecified;
    EXPECT_FALSE(NLObject::isPad());
}

TEST(NLObject, TheDesktopIsNoPad) {
    // No fake is installed here, so the desktop's own Device answers.
    EXPECT_FALSE(NLObject::isPad());
}

// ---- The device's processes and home-screen services

TEST(NLDevice, RunningProcessesListsTheLastRecordFirst) {
    const std::optional<QList<QVariantMap>> processes = NLDevice::runningProcesses();
    ASSERT_TRUE(processes.has_value());
    ASSERT_FALSE(processes->isEmpty());
    const QString me = QString::number(getpid());
    bool found = false;
    // Starts at the int maximum so the first pid always passes the strictly-decreasing check.
    int previous = std::numeric_limits<int>::max();
    for (const QVariantMap &process : *processes) {
        // Each record holds exactly two keys, ProcessID and ProcessName.
        ASSERT_EQ(process.size(), 2);
        const int pid = process.value(QStringLiteral("ProcessID")).toString().toInt();
        EXPECT_LT(pid, previous) << "from the last record to the first";
        previous = pid;
        if (process.value(QStringLiteral("ProcessID")).toString() == me) {
            found = true;
            // Names are cut to 15 characters, so this process's name is compared with the first 15
            // characters of the test binary's name.
            EXPECT_EQ(process.value(QStringLiteral("ProcessName")).toString(),
                      QStringLiteral("pivora-utility-tests").left(15));
        }
    }
    EXPECT_TRUE(found);
}

TEST(NLDevice, WithoutHomeScreenServicesEveryCallEndsQuietly) {
    // Non-zero values set beforehand show that a failed open resets handle to null and port to 0.
    void *handle = reinterpret_cast<void *>(0x1);
    uint32_t port = 7;
    EXPECT_FALSE(NLDevice::openSpringBoardServices(&handle, &port));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(port, 0u);
    EXPECT_FALSE(NLDevice::runningAppIdentifiers().has_value());
    EXPECT_EQ(NLDevice::frontMostAppIdentifier(), QStringLiteral(""));
    EXPECT_FALSE(NLDevice::appNameByIdentifier(QStringLiteral("com.example")).has_value());
    EXPECT_TRUE(NLDevice::appIconByIdentifier(QStringLiteral("com.example")).isNull());
    // With no launch function there is no failure to report, so launching counts as success.
    // Closing a null handle must be accepted.
    EXPECT_TRUE(NLDevice::launchAppByIdentifier(QStringLiteral("com.example")));
    NLDevice::setDisplayColorsInverted(true);
    NLDevice::closeSpringBoardServices(nullptr);
}

// Services that keep count of loads and calls and hold only the functions a test gives them.
class FakeSpringBoard final : public SpringBoardServices {
public:
    // The names hasFunction reports as present. Tests change the set to remove or add services
    // between calls.
    std::set<std::string> functions;
    int loads = 0;
    int unloads = 0;
    std::vector<std::string> calls;
    int launchCode = 0;

    bool load(void **handle) override {
        ++loads;
        *handle = this;
        return true;
    }
    void unload(void *handle) override {
        EXPECT_EQ(handle, this);
        ++unloads;
    }
    bool hasFunction(void *, const char *name) const override { return functions.count(name) != 0; }
    // The fixed port that the call records below must carry, showing the port is passed on from
    // serverPort.
    uint32_t serverPort() override { return 99; }
    std::optional<QStringList> copyApplicationDisplayIdentifiers(uint32_t port, bool active,
                                                                 bool debuggable) override {
        calls.push_back("identifiers " + std::to_string(port) + (active ? " 1" : " 0") +
                        (debuggable ? " 1" : " 0"));
        return QStringList{QStringLiteral("com.apple.springboard")};
    }
    void frontmostApplicationDisplayIdentifier(uint32_t, char *buffer) override {
        std::strcpy(buffer, "com.front");
    }
    std::optional<QString> copyLocalizedApplicationName(const QString &id) override {
        return QStringLiteral("Name of ") + id;
    }
    QByteArray copyIconImagePNGData(const QString &) override {
        QImage icon(2, 2, QImage::Format_ARGB32);
        icon.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        icon.save(&buffer, "PNG");
        return png;
    }
    int launchApplication(const QString &, bool suspended) override {
        calls.push_back(std::string("launch") + (suspended ? " 1" : " 0"));
        return launchCode;
    }
    QString applicationLaunchingErrorString(int code) override {
        return QStringLiteral("code %1").arg(code);
    }
    void setDisplayColorsInverted(uint32_t port, bool inverted) override {
        calls.push_back("invert " + std::to_string(port) + (inverted ? " 1" : " 0"));
    }
};

TEST(NLDevice, EachServiceCallOpensCallsWhatIsThereAndCloses) {
    auto services = std::make_shared<FakeSpringBoard>();
    qttest::ScopedService<SpringBoardServices, FakeSpringBoard> installed(services);

    // Without the server port the services count as unopened and are unloaded at once.
    EXPECT_FALSE(NLDevice::runningAppIdentifiers().has_value());
    EXPECT_EQ(services->loads, 1);
    EXPECT_EQ(services->unloads, 1);

    services->functions = {"SBSSpringBoardServerPort",
                           "SBSCopyApplicationDisplayIdentifiers",
                           "SBFrontmostApplicationDisplayIdentifier",
                           "SBSCopyLocalizedApplicationNameForDisplayIdentifier",
                           "SBSCopyIconImagePNGDataForDisplayIdentifier",
                           "SBSLaunchApplicationWithIdentifier",
                           "SBSetDisplayColorsInverted"};
    void *handle = nullptr;
    uint32_t port = 0;
    // With the port function present, open succeeds and gives the fake's own handle and port 99.
    // The caller must close it.
    ASSERT_TRUE(NLDevice::openSpringBoardServices(&handle, &port));
    EXPECT_EQ(handle, services.get());
    EXPECT_EQ(port, 99u);
    NLDevice::closeSpringBoardServices(handle);

    EXPECT_EQ(NLDevice::runningAppIdentifiers(),
              std::optional<QStringList>(QStringList{QStringLiteral("com.apple.springboard")}));
    EXPECT_EQ(NLDevice::frontMostAppIdentifier(), QStringLiteral("com.front"));
    EXPECT_EQ(NLDevice::appNameByIdentifier(QStringLiteral("x")),
              std::optional<QString>(QStringLiteral("Name of x")));
    EXPECT_EQ(NLDevice::appIconByIdentifier(QStringLiteral("x")).size(), QSize(2, 2));
    NLDevice::setDisplayColorsInverted(true);
    EXPECT_TRUE(NLDevice::launchAppByIdentifier(QStringLiteral("x")));
    // Only identifiers, invert and launch are recorded, in call order. Identifiers were asked with
    // port 99, active false and debuggable true; the display is inverted; the launch is not
    // suspended.
    EXPECT_EQ(services->calls,
              (std::vector<std::string>{"identifiers 99 0 1", "invert 99 1", "launch 0"}));
    // Every call opened and closed the services, so loads and unloads stay equal.
    EXPECT_EQ(services->loads, services->unloads) << "every open is closed again";

    // A failed launch reports its text only when the text function is there.
    services->launchCode = 5;
    {
        qttest::LogCapture log;
        // The non-zero launch code 5 makes launching fail. Without
        // SBSApplicationLaunchingErrorString, nothing is logged.
        EXPECT_FALSE(NLDevice::launchAppByIdentifier(QStringLiteral("x")));
        EXPECT_TRUE(log.lines().empty());
    }
    services->functions.insert("SBSApplicationLaunchingErrorString");
    {
        qttest::LogCapture log;
        EXPECT_FALSE(NLDevice::launchAppByIdentifier(QStringLiteral("x")));
        // With the text function present, the failure is logged once, prefixed "SB Error: ", with
        // the fake's text for code 5.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"SB Error: code 5"});
    }

    // A missing function is not called and gives the empty answer.
    services->functions = {"SBSSpringBoardServerPort"};
    services->calls.clear();
    EXPECT_FALSE(NLDevice::runningAppIdentifiers().has_value());
    EXPECT_EQ(NLDevice::frontMostAppIdentifier(), QStringLiteral(""));
    // Every call gives its empty answer. Launching still reports success, and calls stays empty,
    // showing nothing missing was called.
    EXPECT_TRUE(NLDevice::launchAppByIdentifier(QStringLiteral("x")));
    EXPECT_TRUE(services->calls.empty());
    EXPECT_EQ(services->loads, services->unloads);
}

}  // namespace
