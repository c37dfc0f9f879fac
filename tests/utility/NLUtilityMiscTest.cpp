/*
 * Checks NLUtility's assorted helpers by installing a fake or temporary service first and then
 * comparing what each helper returns or changes. A FakeDevice with a chosen system version drives
 * the review URL and toolbar styling tests, a FakeAlertPresenter records alerts, and a
 * UserDefaults store backed by a plist in a temporary folder holds the first-touch flags. The
 * SettingsListTest fixture writes a source property list, runs the add or delete helper, and reads
 * back the target file. The FocusTest fixture shows a real window with three line edits, so focus
 * can be set and checked.
 */
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolBar>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/qt/core/Device.h"
#include "platform/qt/core/PropertyList.h"
#include "platform/qt/core/UserDefaults.h"
#include "platform/qt/widgets/FakeAlertPresenter.h"
#include "platform/qt/widgets/Storyboard.h"
#include "tests/qt/support/QtTestSupport.h"
#include "utility/NLUtility.h"

namespace {

// Builds a device fake that reports the given version string; the tests install it through
// ScopedService so NLUtility reads that version.
std::shared_ptr<FakeDevice> deviceWithVersion(const QString &version) {
    auto device = std::make_shared<FakeDevice>();
    device->version = version;
    return device;
}

TEST(NLUtilityMiscTest, ReviewURLFollowsTheSystemVersion) {
    const QString review = QStringLiteral("type=Purple+Software&id=12345");
    const QString newer = QStringLiteral(
        "id=12345&onlyLatestVersion=true&pageNumber=0&sortOrdering=1&type=Purple+Software");
    const QString reviewPath = QStringLiteral("/WebObjects/MZStore.woa/wa/viewContentsUserReviews");
    struct Case {
        const char *version;
        QString path;
        QString query;
    };
    // Each row maps a version to the expected path and query: from 7.0 up to below 7.2 the /app/id
    // form without a query, 6.1 and 7.2 the review page with the short query, 8.x and 9.x the
    // review page with the longer paging and sorting query; an empty or non-numeric version gets
    // the same result as 6.1.
    const Case cases[] = {
        {"6.1", reviewPath, review},   {"7.0", "/app/id12345", {}}, {"7.0.4", "/app/id12345", {}},
        {"7.1", "/app/id12345", {}},  // 7.1 in single precision is just below 7.1
        {"7.1.2", "/app/id12345", {}}, {"7.2", reviewPath, review}, {"8.1", reviewPath, newer},
        {"9.0.2", reviewPath, newer},  {"", reviewPath, review},    {"abc", reviewPath, review},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        // A new fake per row, so each appStoreReviewURL call sees only that row's version.
        qttest::ScopedService<Device, FakeDevice> device(deviceWithVersion(c.version));
        const QUrl url = NLUtility::appStoreReviewURL(12345);
        EXPECT_EQ(url.scheme(), QStringLiteral("itms-apps"));
        EXPECT_FALSE(url.host().isEmpty());
        EXPECT_EQ(url.path(), c.path);
        // FullyEncoded keeps the '+' in "Purple+Software" as written, so the query is compared
        // byte for byte.
        EXPECT_EQ(url.query(QUrl::FullyEncoded), c.query);
    }
}

TEST(NLUtilityMiscTest, ReviewPagesShareOneHostAndTheOlderHasAnother) {
    // The device fake lives only inside the lambda, so each call computes the host for its own
    // version alone.
    auto hostFor = [](const char *version) {
        qttest::ScopedService<Device, FakeDevice> device(deviceWithVersion(version));
        return NLUtility::appStoreReviewURL(QStringLiteral("1")).host();
    };
    EXPECT_EQ(hostFor("7.0"), hostFor("8.0"));
    EXPECT_NE(hostFor("6.0"), hostFor("8.0"));
}

// Matching is done on the host without regard to case; a bare word with no scheme, an empty string
// and any other host are not blocked.
TEST(NLUtilityMiscTest, BlockedHostsAreFoundIgnoringCase) {
    const struct {
        const char *url;
        bool blocked;
    } cases[] = {
        {"https://www.youtube.com/watch?v=1", true},
        {"HTTPS://WWW.YOUTUBE.COM/WATCH", true},
        {"http://Vimeo.Com/123", true},
        {"https://example.com/video.mp4", false},
        {"", false},
        {"youtube", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(NLUtility::isProhibitDownloadURL(QString::fromUtf8(c.url)), c.blocked);
    }
}

// The fake presenter keeps every alert it is given, so two calls must leave two records, including
// one for a null title and message.
TEST(NLUtilityMiscTest, ShowMessageShowsOnePlainAlert) {
    qttest::ScopedService<AlertPresenter, FakeAlertPresenter> presenter(
        std::make_shared<FakeAlertPresenter>());
    NLUtility::showMessage(QStringLiteral("Saved"), QStringLiteral("The clip is in your list"));
    NLUtility::showMessage(QString(), QString());
    ASSERT_EQ(presenter->shown.size(), 2u);
    const Alert &first = *presenter->shown[0];
    EXPECT_EQ(first.title, QStringLiteral("Saved"));
    EXPECT_EQ(first.message, QStringLiteral("The clip is in your list"));
    EXPECT_EQ(first.style, Alert::Style::Default);
    EXPECT_EQ(first.numberOfButtons(), 1);
    EXPECT_EQ(first.buttonTitle(0), QStringLiteral("OK"));
    const Alert &second = *presenter->shown[1];
    EXPECT_TRUE(second.title.isEmpty());
    EXPECT_TRUE(second.message.isEmpty());
}

// The pattern demands exactly 32 lowercase hex digits, so uppercase or truncated output fails.
TEST(NLUtilityMiscTest, MD5CoversEveryUtf8Byte) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_EQ(NLUtility::MD5StringWithKey(QStringLiteral("abc")),
              QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(NLUtility::MD5StringWithKey(QString()),
              QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    // A zero character inside the text must still be hashed, so "ab", NUL, "cd" may not give the
    // same digest as "ab"; this shows the input is not cut at the first NUL.
    const QString withNul = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    EXPECT_NE(NLUtility::MD5StringWithKey(withNul), NLUtility::MD5StringWithKey("ab"));
    // Non-ASCII text, an emoji and a 1000-character string must all still give the 32-digit
    // lowercase form.
    for (const QString &text : {withNul, QStringLiteral("Grüße 🎥"), QString(1000, 'x')}) {
        EXPECT_TRUE(hex.match(NLUtility::MD5StringWithKey(text)).hasMatch());
    }
}

TEST(NLUtilityMiscTest, FirstTouchOncePerKeyUntilTheDefaultsAreCleared) {
    QTemporaryDir dir;
    // The standard store reads a plist in a fresh temporary folder, so no key is set when the test
    // begins.
    UserDefaults::setStandard(std::make_shared<UserDefaults>(dir.filePath("defaults.plist")));
    EXPECT_TRUE(NLUtility::isFirstTouch(QStringLiteral("help")));
    EXPECT_FALSE(NLUtility::isFirstTouch(QStringLiteral("help")));
    EXPECT_TRUE(NLUtility::isFirstTouch(QStringLiteral("other")));
    // Remembered on disk, not only in this store object.
    UserDefaults::setStandard(std::make_shared<UserDefaults>(dir.filePath("defaults.plist")));
    EXPECT_FALSE(NLUtility::isFirstTouch(QStringLiteral("help")));
    UserDefaults::standard()->removeObjectForKey(QStringLiteral("help"));
    EXPECT_TRUE(NLUtility::isFirstTouch(QStringLiteral("help")));
    // No key: always the first time, and nothing is stored.
    EXPECT_TRUE(NLUtility::isFirstTouch(QString()));
    EXPECT_TRUE(NLUtility::isFirstTouch(QString()));
    // Only "help" and "other" are stored; the two calls with an empty key added nothing.
    EXPECT_EQ(UserDefaults::standard()->persistentDomain().size(), 2);
    // Drops the store that points into dir, which is deleted when the test ends, so later code
    // does not use it.
    UserDefaults::setStandard(nullptr);
}

// Worked case: {0,0,100,50} scaled by 1.2 becomes 120 by 60 around the centre (50,25), so x = 50 -
// 60 = -10 and y = 25 - 30 = -5. A factor of 0 shrinks the rect to the point (50,25), and a NaN
// factor returns the rect unchanged with finite values.
TEST(NLUtilityMiscTest, RectScalesAboutItsCentre) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        QRectF rect;
        float factor;
        QRectF expected;
    } cases[] = {
        {{10, 20, 100, 50}, 1.0f, {10, 20, 100, 50}},
        {{0, 0, 100, 50}, 1.2f, {-10, -5, 120, 60}},
        {{0, 0, 100, 50}, 0.5f, {25, 12.5, 50, 25}},
        {{0, 0, 100, 50}, 0.0f, {50, 25, 0, 0}},
        // Without a width the height alone scales, about the same centre.
        {{5, 0, 0, 40}, 1.5f, {5, -10, 0, 60}},
        {{5, 0, 0, 0}, 2.0f, {5, 0, 0, 0}},
        {{0, 0, 100, 50}, nan, {0, 0, 100, 50}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.factor);
        const QRectF result = NLUtility::rectAdjustByPercent(c.rect, c.factor);
        EXPECT_TRUE(std::isfinite(result.x()) && std::isfinite(result.y()) &&
                    std::isfinite(result.width()) && std::isfinite(result.height()));
        EXPECT_NEAR(result.x(), c.expected.x(), 1e-4);
        EXPECT_NEAR(result.y(), c.expected.y(), 1e-4);
        EXPECT_NEAR(result.width(), c.expected.width(), 1e-4);
        EXPECT_NEAR(result.height(), c.expected.height(), 1e-4);
    }
    // rectUpdateHeight changes only the height; origin and width stay as they were.
    EXPECT_EQ(NLUtility::rectUpdateHeight(QRectF(1, 2, 3, 4), 9.5), QRectF(1, 2, 3, 9.5));
}

// The registered factory builds a new widget on each call, so two ctrlFrom calls must return
// different objects; an unknown identifier or storyboard name returns null.
TEST(NLUtilityMiscTest, CtrlFromMakesANewScreenOfTheIdentifier) {
    Storyboard::storyboardWithName(QStringLiteral("MiscMain"))
        ->registerController(QStringLiteral("help"), [] {
            auto screen = std::make_unique<QWidget>();
            screen->setObjectName(QStringLiteral("help-screen"));
            return screen;
        });
    std::unique_ptr<QWidget> first = NLUtility::ctrlFrom("MiscMain", "help");
    std::unique_ptr<QWidget> second = NLUtility::ctrlFrom("MiscMain", "help");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->objectName(), QStringLiteral("help-screen"));
    EXPECT_FALSE(NLUtility::ctrlFrom("MiscMain", "missing"));
    EXPECT_FALSE(NLUtility::ctrlFrom("MiscOther", "help"));
}

TEST(NLUtilityMiscTest, NavigationBarIsStyledFromVersionSeven) {
    const QColor barColor(233, 219, 252, 210);
    for (const char *version : {"6.1", "7.0", "9.0.2"}) {
        SCOPED_TRACE(version);
        qttest::ScopedService<Device, FakeDevice> device(deviceWithVersion(version));
        QWidget screen;
        // The toolbar is a child of screen, so it is destroyed with screen at the end of each
        // pass.
        auto *bar = new QToolBar(&screen);
        const QColor before = bar->palette().color(QPalette::Window);
        NLUtility::commSettingsForIOS7(&screen);
        // Only 6.1 is below 7; for 7.0 and 9.0.2 the toolbar must get barColor as its Window color
        // and fill its background.
        const bool styled = QString(version) != QStringLiteral("6.1");
        EXPECT_EQ(bar->palette().color(QPalette::Window), styled ? barColor : before);
        EXPECT_EQ(bar->autoFillBackground(), styled);
    }
    // These last calls check only that a screen without a toolbar, and a null screen, are
    // accepted.
    qttest::ScopedService<Device, FakeDevice> device(deviceWithVersion("8.0"));
    QWidget withoutBar;
    NLUtility::commSettingsForIOS7(&withoutBar);
    NLUtility::commSettingsForIOS7(nullptr);
}

// Writes a source settings list as XML, runs the add or delete helper on it, and reads back the
// target file that the helper wrote.
class SettingsListTest : public ::testing::Test {
protected:
    static QVariantMap specifier(const QString &title) {
        return {{QStringLiteral("Type"), QStringLiteral("PSToggleSwitchSpecifier")},
                {QStringLiteral("Title"), title}};
    }

    // An ASSERT failure here leaves only this helper; the test itself goes on running.
    void writeSource(const QVariant &root) {
        QFile file(source_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PropertyList::write(root, PropertyList::Format::Xml));
    }

    // EXPECT rather than ASSERT, because gtest ASSERT macros work only in functions that return
    // void.
    QVariantMap readTarget() const {
        QFile file(target_);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return PropertyList::read(file.readAll()).toMap();
    }

    static QStringList titles(const QVariantMap &settings) {
        QStringList result;
        for (const QVariant &item : settings.value("PreferenceSpecifiers").toList()) {
            result << item.toMap().value("Title").toString();
        }
        return result;
    }

    // dir_ is declared before source_ and target_, so it is built first and their paths can be
    // taken from it.
    QTemporaryDir dir_;
    QString source_ = dir_.filePath("Root.plist");
    QString target_ = dir_.filePath("Saved.plist");
};

// New specifiers go in front, in the order given (A, B, then the old Y), and other top-level keys
// such as StringsTable are kept.
TEST_F(SettingsListTest, AddPutsTheSpecifiersInFrontAndLogsTheList) {
    writeSource(QVariantMap{{"StringsTable", "Root"},
                            {"PreferenceSpecifiers", QVariantList{specifier("Y")}}});
    qttest::LogCapture log;
    ASSERT_TRUE(NLUtility::addItems({specifier("A"), specifier("B")}, source_, target_));
    const QVariantMap saved = readTarget();
    EXPECT_EQ(titles(saved), (QStringList{"A", "B", "Y"}));
    EXPECT_EQ(saved.value("StringsTable").toString(), QStringLiteral("Root"));
    bool logged = false;
    // The log passes if one line holds both the quoted title "A" and StringsTable, so the whole
    // resulting list is logged in one line.
    for (const std::string &line : log.lines()) {
        logged = logged || (line.find("\"A\"") != std::string::npos &&
                            line.find("StringsTable") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    // A list without specifiers gets them as its first ones.
    writeSource(QVariantMap{{"StringsTable", "Root"}});
    ASSERT_TRUE(NLUtility::addItems({specifier("A")}, source_, target_));
    EXPECT_EQ(titles(readTarget()), QStringList{"A"});
}

// Entries are removed by Title; the group entry has no title and stays, so the result is Y, group,
// W.
TEST_F(SettingsListTest, DeleteKeepsTheOtherSpecifiersInOrder) {
    const QVariantMap group{{"Type", "PSGroupSpecifier"}};
    writeSource(
        QVariantMap{{"PreferenceSpecifiers", QVariantList{specifier("X"), specifier("Y"), group,
                                                          specifier("Z"), specifier("W")}}});
    ASSERT_TRUE(NLUtility::deleteItemsWithTitles({"X", "Z"}, source_, target_));
    const QVariantList kept = readTarget().value("PreferenceSpecifiers").toList();
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[0].toMap().value("Title").toString(), QStringLiteral("Y"));
    EXPECT_EQ(kept[1].toMap(), group);
    EXPECT_EQ(kept[2].toMap().value("Title").toString(), QStringLiteral("W"));
    // The source stays as it was when the target is another file.
    QFile file(source_);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        PropertyList::read(file.readAll()).toMap().value("PreferenceSpecifiers").toList().size(),
        5);
}

// Each bad input must make the helper return false; the checks after them show no target file was
// created.
TEST_F(SettingsListTest, BadSourcesAndValuesWriteNothing) {
    // Missing source.
    EXPECT_FALSE(NLUtility::addItems({specifier("A")}, source_, target_));
    EXPECT_FALSE(NLUtility::deleteItemsWithTitles({"A"}, source_, target_));
    // Not a property list, and a list that is not a dictionary.
    {
        QFile file(source_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a list");
    }
    EXPECT_FALSE(NLUtility::addItems({specifier("A")}, source_, target_));
    writeSource(QVariantList{1, 2});
    EXPECT_FALSE(NLUtility::deleteItemsWithTitles({"A"}, source_, target_));
    // A specifier a property list can't hold.
    writeSource(QVariantMap{{"PreferenceSpecifiers", QVariantList{}}});
    // A QPoint cannot be stored in a property list, so writing fails and no target file may
    // appear.
    EXPECT_FALSE(NLUtility::addItems({QVariant::fromValue(QPoint(1, 2))}, source_, target_));
    EXPECT_FALSE(QFile::exists(target_));
    // A target in a missing folder.
    EXPECT_FALSE(NLUtility::addItems({specifier("A")}, source_, dir_.filePath("no/such.plist")));
}

class FocusTest : public ::testing::Test {
protected:
    // Focus goes only to widgets in the active window, so the constructor waits until the window
    // is active.
    FocusTest() {
        auto *layout = new QVBoxLayout(&window_);
        for (QLineEdit *edit : {first_, second_, third_}) {
            layout->addWidget(edit);
        }
        window_.show();
        window_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    }

    // setFocus may take effect only after events are processed, so the helper waits until the
    // focus is visible.
    void focus(QLineEdit *edit) {
        edit->setFocus();
        ASSERT_TRUE(qttest::waitUntil([edit] { return edit->hasFocus(); }));
    }

    QWidget window_;
    // window_ is declared before the edits, so it already exists when they are created with it as
    // parent.
    QLineEdit *first_ = new QLineEdit(&window_);
    QLineEdit *second_ = new QLineEdit(&window_);
    QLineEdit *third_ = new QLineEdit(&window_);
};

// The focused view is returned only if it is in the list and is not the excluded one; third_ lies
// outside the list, and an empty list gives null.
TEST_F(FocusTest, FindsTheFocusedViewButNotTheExcludedOne) {
    focus(second_);
    const QList<QWidget *> views{first_, second_};
    EXPECT_EQ(NLUtility::findFocusViewOnViews(views, nullptr), second_);
    EXPECT_EQ(NLUtility::findFocusViewOnViews(views, first_), second_);
    EXPECT_EQ(NLUtility::findFocusViewOnViews(views, second_), nullptr);
    EXPECT_EQ(NLUtility::findFocusViewOnViews({first_, third_}, nullptr), nullptr);
    EXPECT_EQ(NLUtility::findFocusViewOnViews({}, nullptr), nullptr);
}

// The same press at (2,2) is used throughout; only the touched view passed in changes. Focus is
// taken away only when the focused view is in the list and is not the touched one.
TEST_F(FocusTest, ATouchElsewhereResignsTheFocusedView) {
    const QList<QWidget *> views{first_, second_};
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    focus(second_);
    // The touched view keeps its focus.
    NLUtility::resignFocusWhileTouch(&press, second_, views);
    EXPECT_TRUE(second_->hasFocus());
    // A touch on another view takes it away.
    NLUtility::resignFocusWhileTouch(&press, first_, views);
    EXPECT_FALSE(second_->hasFocus());
    // A focused view outside the list is left alone.
    focus(third_);
    NLUtility::resignFocusWhileTouch(&press, first_, views);
    EXPECT_TRUE(third_->hasFocus());
}

}  // namespace
