// The touch markers on the offscreen platform: touch events fed to the application's sendEvent,
// notifications posted by hand, the switch file in the test's sandboxed config folder.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/overlays/BRTouchposeFingerView.h"
#include "app/overlays/BRTouchposeTouchesView.h"
#include "app/overlays/OverlayApplicationTouchpose.h"
#include "app/overlays/TPTouchpose.h"
#include "platform/qt/core/Device.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

using Notification = OverlayApplication::Notification;
using Phase = ScreenTouch::Phase;

// The window's top left on the screen; touches come in screen pixels.
const QPoint kWindowOrigin(100, 50);

// The identity ties events in separate sends to one marker; the point is in screen pixels and is
// turned into window coordinates by the code under test.
ScreenTouch touchAt(uint64_t identity, Phase phase, QPointF screenPoint) {
    return ScreenTouch{identity, phase, screenPoint};
}

// The parent folders are created first. The result is true only if the file opens and every byte
// is written; with empty bytes, write returns 0, so an empty file still counts as written.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Each test starts with a key window at kWindowOrigin and a fresh overlay attached to the shared
// application. The global switch is on, so markers are not frozen.
class TouchposeTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<OverlayWindow>(QRect(kWindowOrigin, QSize(400, 300)));
        window_->makeKeyAndVisible();
        touchpose_ = TPTouchpose::create();
        touchpose_->setApplication(&OverlayApplication::shared());
        // The overlay is given the application and also set on it; TearDown undoes the second
        // before dropping the overlay.
        setTouchpose(OverlayApplication::shared(), touchpose_);
        // One screen unless a test lists others.
        touchpose_->setScreenAreas([] { return QList<QRect>{QRect(0, 0, 800, 600)}; });
        TPTouchpose::setGlobalShowTouches(true);
    }

    // The overlay is detached before the test's reference and the window are dropped. The switch
    // file is then removed and read again, so the next test begins with the switch off, as a
    // missing file reads.
    void TearDown() override {
        setTouchpose(OverlayApplication::shared(), nullptr);
        touchpose_.reset();
        window_.reset();
        QFile::remove(TPTouchpose::globalShowTouchesPath());
        TPTouchpose::updateGlobalShowTouches();
    }

    // Turns touches on the way the host does.
    void showAlways() {
        // Always-show alone does nothing until the launch notification applies the show rule,
        // which creates the touch view.
        touchpose_->setAlwaysShowTouches(true);
        OverlayApplication::shared().postNotification(Notification::DidFinishLaunching);
        ASSERT_NE(touchpose_->touchView(), nullptr);
    }

    // Each send is a full snapshot of the current touches, and an empty set ends them all; tests
    // use send({}) to clear markers between rows.
    void send(const ScreenTouchSet &touches) { OverlayApplication::shared().sendEvent(touches); }

    std::unique_ptr<OverlayWindow> window_;
    std::shared_ptr<TPTouchpose> touchpose_;
};

TEST_F(TouchposeTest, DefaultsFollowTheDataModel) {
    EXPECT_FALSE(touchpose_->showTouches());
    EXPECT_FALSE(touchpose_->alwaysShowTouches());
    // The duration is in seconds; the removal animation uses it as 500 milliseconds.
    EXPECT_DOUBLE_EQ(touchpose_->touchEndAnimationDuration(), 0.5);
    EXPECT_EQ(touchpose_->touchColor(), QColor::fromRgbF(0.86f, 0.05f, 0.13f, 1.0f));
    EXPECT_TRUE(touchpose_->customTouchImage().isNull());
    EXPECT_EQ(touchpose_->customTouchPoint(), QPointF(0, 0));
    QMatrix4x4 scale;
    scale.scale(1.5f, 1.5f, 1.0f);
    // The end transform grows a marker 1.5 times in x and y and leaves z alone.
    EXPECT_EQ(touchpose_->touchEndTransform(), scale);
    EXPECT_EQ(touchpose_->touchView(), nullptr);
}

// The major version is the leading number of the string, and 0 when there is none. Keeping markers
// with the keyboard shown applies from major 5 up: 5 and 12 keep them, while 4 and 0 do not.
TEST(TouchposeSystemVersion, KeyboardDefaultFollowsTheMajorVersion) {
    struct Row {
        const char *version;
        unsigned major;
        bool keepShownWithKeyboard;
    };
    const std::vector<Row> rows = {
        {"12.4.1", 12, true}, {"5", 5, true}, {"4.3", 4, false}, {"", 0, false}, {"x.2", 0, false},
    };
    for (const Row &row : rows) {
        auto device = std::make_shared<FakeDevice>();
        device->version = QString::fromLatin1(row.version);
        // The current device is swapped per row without the fixture and cleared at the end, so
        // other tests do not see the fake.
        Device::setCurrent(device);
        EXPECT_EQ(TPTouchpose::majorSystemVersion(), row.major) << row.version;
        EXPECT_EQ(TPTouchpose::create()->showTouchesWhenKeyboardShown(), row.keepShownWithKeyboard)
            << row.version;
    }
    Device::setCurrent(nullptr);
}

TEST_F(TouchposeTest, ShowRuleDecidesWhetherMarkersAreDrawn) {
    struct Row {
        const char *name;
        bool alwaysShow;
        QList<QRect> screens;
        bool shown;
    };
    const QRect left(0, 0, 800, 600);
    const QRect right(800, 0, 800, 600);
    // Without always-show, markers show only when some screen area equals another, which is what
    // counts as mirrored. Two side-by-side screens have different areas and do not count, and an
    // empty list shows nothing. Always-show shows them even on one screen, where hasMirroredScreen
    // stays false.
    const std::vector<Row> rows = {
        {"defaults, one screen", false, {left}, false},
        {"defaults, no screen", false, {}, false},
        {"two screens side by side", false, {left, right}, false},
        {"two screens, one mirrors", false, {left, left}, true},
        {"third mirrors the first", false, {left, right, left}, true},
        {"always, one screen", true, {left}, true},
    };
    for (const Row &row : rows) {
        // Showing is turned off first, so the notification itself must turn it back on for a row
        // to pass.
        touchpose_->setShowTouches(false);
        touchpose_->setAlwaysShowTouches(row.alwaysShow);
        touchpose_->setScreenAreas([row] { return row.screens; });
        EXPECT_EQ(touchpose_->hasMirroredScreen(), row.shown && !row.alwaysShow) << row.name;
        OverlayApplication::shared().postNotification(Notification::DidFinishLaunching);
        EXPECT_EQ(touchpose_->showTouches(), row.shown) << row.name;
        EXPECT_EQ(touchpose_->touchView() != nullptr, row.shown) << row.name;
        send({touchAt(1, Phase::Began, QPointF(200, 100))});
        EXPECT_EQ(touchpose_->liveMarkerCount(), row.shown ? 1u : 0u) << row.name;
        // The empty event ends touch 1, so the next row starts with no live markers.
        send({});
    }
}

TEST_F(TouchposeTest, ScreenNotificationsApplyTheShowRule) {
    // Two identical 8 by 6 areas count as mirrored on connect. A single area on disconnect turns
    // showing off and removes the touch view.
    touchpose_->setScreenAreas([] { return QList<QRect>{QRect(0, 0, 8, 6), QRect(0, 0, 8, 6)}; });
    OverlayApplication::shared().postNotification(Notification::ScreenDidConnect);
    EXPECT_TRUE(touchpose_->showTouches());
    touchpose_->setScreenAreas([] { return QList<QRect>{QRect(0, 0, 8, 6)}; });
    OverlayApplication::shared().postNotification(Notification::ScreenDidDisconnect);
    EXPECT_FALSE(touchpose_->showTouches());
    EXPECT_EQ(touchpose_->touchView(), nullptr);
}

// The false case runs first. Either way, the hide notification turns showing back on with the
// touch view on the key window. Showing is turned off at the end so the next pass's showAlways
// rebuilds it.
TEST_F(TouchposeTest, KeyboardHidesTouchesOnlyWhenAskedTo) {
    for (const bool keepShown : {false, true}) {
        showAlways();
        touchpose_->setShowTouchesWhenKeyboardShown(keepShown);
        send({touchAt(1, Phase::Began, QPointF(150, 100)),
              touchAt(2, Phase::Began, QPointF(300, 200))});
        QPointer<BRTouchposeTouchesView> view = touchpose_->touchView();
        QPointer<BRTouchposeFingerView> marker = touchpose_->fingerView(1);
        ASSERT_NE(marker, nullptr);

        OverlayApplication::shared().postNotification(Notification::KeyboardDidShow);
        // QPointer turns null when its object is deleted, so these checks tell destroyed views
        // apart from merely hidden ones.
        EXPECT_EQ(touchpose_->showTouches(), keepShown);
        // Gone at once with every marker, not faded.
        EXPECT_EQ(view.isNull(), !keepShown);
        EXPECT_EQ(marker.isNull(), !keepShown);
        EXPECT_EQ(touchpose_->liveMarkerCount(), keepShown ? 2u : 0u);

        OverlayApplication::shared().postNotification(Notification::KeyboardDidHide);
        EXPECT_TRUE(touchpose_->showTouches());
        ASSERT_NE(touchpose_->touchView(), nullptr);
        EXPECT_EQ(touchpose_->touchView()->parentWidget(), window_.get());
        touchpose_->setShowTouches(false);
    }
}

TEST_F(TouchposeTest, MarkerFollowsItsTouchWithItsPointUnderIt) {
    QImage arrow(30, 20, QImage::Format_ARGB32_Premultiplied);
    arrow.fill(Qt::blue);
    struct Row {
        const char *name;
        QImage image;
        QPointF customPoint;
        // The marker's frame for a touch at window point p is p minus this, size as given.
        QPointF offset;
        QSizeF size;
    };
    // The touch moves to (260, 170) on screen, which is (160, 120) in the window. The circle's
    // frame is then (138, 98, 44, 44), centred on the touch, and the arrow's is (155, 105, 30,
    // 20), putting its custom point under the touch.
    const std::vector<Row> rows = {
        {"circle", QImage(), QPointF(0, 0), QPointF(22, 22), QSizeF(44, 44)},
        {"custom image", arrow, QPointF(5, 15), QPointF(5, 15), QSizeF(30, 20)},
    };
    for (const Row &row : rows) {
        showAlways();
        touchpose_->setCustomTouchImage(row.image);
        touchpose_->setCustomTouchPoint(row.customPoint);
        const QPointF began(200, 120);
        const QPointF moved(260, 170);
        send({touchAt(7, Phase::Began, began)});
        send({touchAt(7, Phase::Moved, moved)});
        ASSERT_EQ(touchpose_->liveMarkerCount(), 1u) << row.name;
        BRTouchposeFingerView *marker = touchpose_->fingerView(7);
        ASSERT_NE(marker, nullptr) << row.name;
        const QPointF inWindow = moved - QPointF(kWindowOrigin);
        EXPECT_EQ(marker->frame(), QRectF(inWindow - row.offset, row.size)) << row.name;
        EXPECT_EQ(marker->geometry(), QRectF(inWindow - row.offset, row.size).toRect()) << row.name;
        EXPECT_EQ(marker->parentWidget(), touchpose_->touchView()) << row.name;
        // A stationary touch keeps the frame where the last move put it.
        send({touchAt(7, Phase::Stationary, moved)});
        EXPECT_EQ(marker->frame(), QRectF(inWindow - row.offset, row.size)) << row.name;
        // Turning showing off between rows lets the second row start from a new touch view.
        touchpose_->setShowTouches(false);
    }
}

TEST_F(TouchposeTest, LiftedMarkerGrowsAndFadesThenLeaves) {
    showAlways();
    const QPointF at(300, 200);
    send({touchAt(3, Phase::Began, at)});
    QPointer<BRTouchposeFingerView> marker = touchpose_->fingerView(3);
    ASSERT_NE(marker, nullptr);
    const QPointF center = at - QPointF(kWindowOrigin);

    // An ended touch leaves the live count at once, but its marker lives on while it animates out.
    send({touchAt(3, Phase::Ended, at)});
    EXPECT_EQ(touchpose_->liveMarkerCount(), 0u);
    ASSERT_FALSE(marker.isNull());
    QVariantAnimation *animation = marker->removalAnimation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 500);
    // The animation is paused so each test step sets its time by hand.
    animation->pause();

    struct Step {
        int ms;
        double alpha;
        double side;
    };
    // Both alpha and scale run linearly over 500 ms from the 44-pixel circle. At 250 ms, alpha is
    // 1 - 0.5 = 0.5 and the side is 44 * 1.25 = 55. At 499 ms, alpha is 0.002 and the side is 44 *
    // (1 + 0.5 * 0.998) = 65.956.
    for (const Step &step : {Step{250, 0.5, 55}, Step{499, 0.002, 65.956}}) {
        animation->setCurrentTime(step.ms);
        EXPECT_NEAR(marker->alpha(), step.alpha, 1e-3) << step.ms;
        // The unscaled 44 by 44 square centred on the origin is mapped through the marker's
        // transform to read the side the scale gives at this time.
        const QRectF grown = marker->transform().toTransform().mapRect(QRectF(-22, -22, 44, 44));
        EXPECT_NEAR(grown.width(), step.side, 1e-2) << step.ms;
        EXPECT_NEAR(QRectF(marker->geometry()).center().x(), center.x(), 1) << step.ms;
        EXPECT_NEAR(marker->geometry().width(), step.side, 1.5) << step.ms;
        EXPECT_EQ(marker->parentWidget(), touchpose_->touchView()) << step.ms;
    }
    animation->setCurrentTime(500);
    // The end state: 1.5 times as big, transparent, out of the touch view.
    ASSERT_FALSE(marker.isNull());
    EXPECT_DOUBLE_EQ(marker->alpha(), 0);
    EXPECT_EQ(marker->transform(), touchpose_->touchEndTransform());
    // At the end the side is 44 * 1.5 = 66, centred on (200, 150), the touch in window
    // coordinates. The marker is then taken out of the touch view and deleted later, which the
    // wait observes.
    EXPECT_EQ(marker->geometry(), QRect(center.toPoint() - QPoint(33, 33), QSize(66, 66)));
    EXPECT_EQ(marker->parentWidget(), nullptr);
    EXPECT_TRUE(qttest::waitUntil([&] { return marker.isNull(); }));
}

TEST_F(TouchposeTest, TouchesMissingFromAnEventLoseTheirMarkers) {
    struct Row {
        const char *name;
        ScreenTouchSet next;
        std::vector<uint64_t> left;
    };
    const QPointF a(150, 100), b(250, 150), c(350, 250);
    // Touches left out of the next event, or reported as cancelled or ended, lose their live
    // markers and start a removal animation. Touches still present keep their markers with no
    // animation.
    const std::vector<Row> rows = {
        {"empty event", {}, {}},
        {"one touch left out",
         {touchAt(1, Phase::Moved, a), touchAt(3, Phase::Stationary, c)},
         {1, 3}},
        {"one cancelled",
         {touchAt(1, Phase::Moved, a), touchAt(2, Phase::Cancelled, b),
          touchAt(3, Phase::Moved, c)},
         {1, 3}},
        {"all ended",
         {touchAt(1, Phase::Ended, a), touchAt(2, Phase::Ended, b), touchAt(3, Phase::Ended, c)},
         {}},
    };
    for (const Row &row : rows) {
        showAlways();
        send({touchAt(1, Phase::Began, a), touchAt(2, Phase::Began, b),
              touchAt(3, Phase::Began, c)});
        ASSERT_EQ(touchpose_->liveMarkerCount(), 3u) << row.name;
        std::vector<QPointer<BRTouchposeFingerView>> markers;
        for (uint64_t identity : {1, 2, 3}) {
            markers.emplace_back(touchpose_->fingerView(identity));
        }
        send(row.next);
        EXPECT_EQ(touchpose_->liveMarkerCount(), row.left.size()) << row.name;
        for (uint64_t identity : {1, 2, 3}) {
            const bool kept = std::count(row.left.begin(), row.left.end(), identity) > 0;
            EXPECT_EQ(touchpose_->fingerView(identity) != nullptr, kept) << row.name << identity;
            // The others fade out.
            EXPECT_EQ(markers[identity - 1]->removalAnimation() != nullptr, !kept)
                << row.name << identity;
        }
        // Passing null clears every live marker, so the next row starts from none.
        touchpose_->removeTouchesActiveTouches(nullptr);
        EXPECT_EQ(touchpose_->liveMarkerCount(), 0u);
        touchpose_->setShowTouches(false);
    }
}

TEST_F(TouchposeTest, GlobalSwitchOffFreezesMarkers) {
    showAlways();
    send({touchAt(1, Phase::Began, QPointF(150, 100))});
    BRTouchposeFingerView *marker = touchpose_->fingerView(1);
    ASSERT_NE(marker, nullptr);
    const QRect before = marker->geometry();
    TPTouchpose::setGlobalShowTouches(false);
    // With the switch off, the move of touch 1 and the new touch 2 are both ignored. The marker
    // stays where it was, is not animated out, and no second marker appears.
    send({touchAt(1, Phase::Moved, QPointF(300, 250)), touchAt(2, Phase::Began, QPointF(50, 60))});
    EXPECT_EQ(touchpose_->liveMarkerCount(), 1u);
    EXPECT_EQ(marker->geometry(), before);
    EXPECT_EQ(marker->removalAnimation(), nullptr);
}

TEST_F(TouchposeTest, SwitchFileTextsDecideTheGlobalSwitch) {
    struct Row {
        const char *name;
        bool present;
        QByteArray text;
        bool on;
    };
    // The text is read as a leading integer after white space, with a sign allowed, and any
    // non-zero value is on. Empty, missing and wordy files read as off, and so do bytes that are
    // not valid UTF-8, even with a leading 1.
    const std::vector<Row> rows = {
        {"zero", true, "0", false},
        {"empty", true, "", false},
        {"missing", false, "", false},
        {"one", true, "1", true},
        {"seven", true, "7", true},
        {"leading number", true, "12abc", true},
        {"spaces and sign", true, "  -3\n", true},
        {"words", true, "yes", false},
        {"not UTF-8", true, "1\xff\xfe", false},
    };
    const QString path = TPTouchpose::globalShowTouchesPath();
    for (const Row &row : rows) {
        // The switch is first set to the opposite of the expected value, so only the read can make
        // a row pass. That call also writes the file, which the next line removes.
        TPTouchpose::setGlobalShowTouches(!row.on);
        QFile::remove(path);
        if (row.present) {
            ASSERT_TRUE(writeFile(path, row.text)) << row.name;
        }
        TPTouchpose::updateGlobalShowTouches();
        EXPECT_EQ(TPTouchpose::globalShowTouches(), row.on) << row.name;
    }
}

TEST_F(TouchposeTest, SwitchFileChangeCountsAsActivation) {
    const QString path = TPTouchpose::globalShowTouchesPath();
    // Replaced atomically by another process, and written in place.
    for (const bool atomically : {true, false}) {
        TPTouchpose::setGlobalShowTouches(false);
        ASSERT_FALSE(TPTouchpose::globalShowTouches());
        if (atomically) {
            // QFile::rename does not overwrite an existing file, so the target is removed first. A
            // leftover ".new" from an earlier run is cleared for the same reason.
            QFile::remove(path + QStringLiteral(".new"));
            ASSERT_TRUE(writeFile(path + QStringLiteral(".new"), "1"));
            QFile::remove(path);
            ASSERT_TRUE(QFile::rename(path + QStringLiteral(".new"), path));
        } else {
            ASSERT_TRUE(writeFile(path, "1"));
        }
        // Nothing calls updateGlobalShowTouches here, so the switch must pick up the change by
        // itself; waitUntil gives it time.
        EXPECT_TRUE(qttest::waitUntil([] { return TPTouchpose::globalShowTouches(); }))
            << (atomically ? "replaced" : "written in place");
    }
}

TEST_F(TouchposeTest, SetGlobalShowTouchesWritesTheFileAtomically) {
    const QString path = TPTouchpose::globalShowTouchesPath();
    const QDir folder = QFileInfo(path).absoluteDir();
    // The order true, false, true covers a change in each direction.
    for (const bool on : {true, false, true}) {
        TPTouchpose::setGlobalShowTouches(on);
        EXPECT_EQ(TPTouchpose::globalShowTouches(), on);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), on ? QByteArray("1") : QByteArray("0"));
        // No temporary file of the write is left beside it.
        const QString name = QFileInfo(path).fileName();
        // Hidden files are listed too, so a dot-named temporary file beside the switch file would
        // also be caught.
        const QStringList entries =
            folder.entryList(QStringList{name + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        EXPECT_EQ(entries, QStringList{name});
    }
}

TEST_F(TouchposeTest, FailedSwitchWriteStillSetsTheSwitch) {
    const QString path = TPTouchpose::globalShowTouchesPath();
    QFile::remove(path);
    // A folder where the file should be: the write fails.
    ASSERT_TRUE(QDir().mkpath(path));
    // The in-memory switch takes the new value even though the file could not be written. Reading
    // back then finds no readable file and turns it off.
    TPTouchpose::setGlobalShowTouches(true);
    EXPECT_TRUE(TPTouchpose::globalShowTouches());
    TPTouchpose::updateGlobalShowTouches();
    EXPECT_FALSE(TPTouchpose::globalShowTouches());
    // The folder is removed so that TearDown's file removal and read start from a missing file.
    ASSERT_TRUE(QDir(path).removeRecursively());
}

TEST_F(TouchposeTest, AddedSubviewBringsTouchViewToFront) {
    showAlways();
    BRTouchposeTouchesView *view = touchpose_->touchView();
    // Adding a plain widget to the window raises the touch view above it.
    auto *other = new QWidget(window_.get());
    EXPECT_EQ(window_->children().last(), view);

    view->lower();
    ASSERT_EQ(window_->children().last(), other);
    auto *finger =
        new BRTouchposeFingerView(QPointF(10, 10), Qt::red, 0.5, QMatrix4x4(), QImage(), QPointF());
    // Adding a marker is the one case that must not raise it, so the marker stays on top.
    finger->setParent(window_.get());
    // A marker is no reason to raise the touch view.
    EXPECT_EQ(window_->children().last(), finger);
    EXPECT_NE(window_->children().last(), view);
}

TEST_F(TouchposeTest, TouchViewFollowsTheKeyWindow) {
    showAlways();
    send({touchAt(1, Phase::Began, QPointF(150, 100))});
    QPointer<BRTouchposeFingerView> marker = touchpose_->fingerView(1);
    // Making a second window key moves the touch view into it, markers included, and making the
    // first key again brings it back.
    OverlayWindow second(QRect(0, 0, 200, 200));
    second.makeKeyAndVisible();
    ASSERT_NE(touchpose_->touchView(), nullptr);
    EXPECT_EQ(touchpose_->touchView()->parentWidget(), &second);
    EXPECT_EQ(marker->parentWidget(), touchpose_->touchView());
    window_->makeKeyAndVisible();
    EXPECT_EQ(touchpose_->touchView()->parentWidget(), window_.get());
}

TEST_F(TouchposeTest, WithoutKeyWindowTheTouchViewComesWithTheFirstTouchAfterOne) {
    // With no key window, showing is on but there is nowhere to put the touch view, so neither it
    // nor a marker is made.
    window_.reset();
    ASSERT_EQ(OverlayApplication::shared().keyWindow(), nullptr);
    touchpose_->setAlwaysShowTouches(true);
    touchpose_->setShowTouches(true);
    EXPECT_TRUE(touchpose_->showTouches());
    EXPECT_EQ(touchpose_->touchView(), nullptr);
    send({touchAt(1, Phase::Began, QPointF(150, 100))});
    EXPECT_EQ(touchpose_->liveMarkerCount(), 0u);

    window_ = std::make_unique<OverlayWindow>(QRect(kWindowOrigin, QSize(400, 300)));
    window_->makeKeyAndVisible();
    // The first touch event after a window becomes key creates the touch view and a marker. This
    // holds even for a touch whose began event was missed.
    send({touchAt(1, Phase::Moved, QPointF(150, 100))});
    ASSERT_NE(touchpose_->touchView(), nullptr);
    EXPECT_EQ(touchpose_->touchView()->parentWidget(), window_.get());
    EXPECT_EQ(touchpose_->liveMarkerCount(), 1u);
}

TEST_F(TouchposeTest, ReplacedMethodsForwardWithAndWithoutTouchpose) {
    showAlways();
    for (const bool attached : {true, false}) {
        setTouchpose(OverlayApplication::shared(), attached ? touchpose_ : nullptr);
        std::vector<size_t> markersSeen;
        // The observer records the live marker count at the moment normal dispatch sees the event:
        // 1 when the overlay is attached, 0 when it is not.
        const int token =
            OverlayApplication::shared().addEventObserver([&](const ScreenTouchSet &touches) {
                EXPECT_EQ(touches.size(), 1u);
                markersSeen.push_back(touchpose_->liveMarkerCount());
            });
        send({touchAt(9, Phase::Began, QPointF(200, 200))});
        OverlayApplication::shared().removeEventObserver(token);
        // The marker is made before the normal dispatch sees the event.
        EXPECT_EQ(markersSeen, std::vector<size_t>{attached ? 1u : 0u});
        send({});

        OverlayWindow other(QRect(0, 0, 50, 50));
        // The window's subview and key signals fire whether or not the overlay is attached; only
        // the touch view's move into the new key window depends on it.
        QSignalSpy added(&other, &OverlayWindow::subviewAdded);
        QSignalSpy becameKey(&other, &OverlayWindow::becameKey);
        auto *child = new QWidget(&other);
        ASSERT_EQ(added.count(), 1);
        EXPECT_EQ(added.first().first().value<QWidget *>(), child);
        other.makeKeyAndVisible();
        EXPECT_EQ(becameKey.count(), 1);
        // Only an attached overlay follows the key window.
        EXPECT_EQ(touchpose_->touchView()->parentWidget() == &other, attached);
        // Making the fixture window key again returns the touch view there before the next pass.
        window_->makeKeyAndVisible();
    }
}

TEST_F(TouchposeTest, ReleasedOverlayStopsObserving) {
    std::weak_ptr<TPTouchpose> weak = touchpose_;
    touchpose_->setAlwaysShowTouches(true);
    setTouchpose(OverlayApplication::shared(), nullptr);
    // Once detached and released, the overlay is destroyed, as the expired weak pointer shows. The
    // launch notification and the touch afterwards must therefore create no touch view in the
    // window.
    touchpose_.reset();
    EXPECT_TRUE(weak.expired());
    OverlayApplication::shared().postNotification(Notification::DidFinishLaunching);
    send({touchAt(1, Phase::Began, QPointF(150, 100))});
    EXPECT_EQ(window_->findChildren<BRTouchposeTouchesView *>().size(), 0);
}

}  // namespace
