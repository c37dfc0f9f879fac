// The touch markers on the virtual display: the overlay window over the whole screen as the X
// server shows it (a grab of the root window), and a click that goes through it to the window
// below. Xvfb runs without a compositor, so the overlay is shaped to its markers.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/overlays/BRTouchposeFingerView.h"
#include "app/overlays/OverlayApplicationTouchpose.h"
#include "app/overlays/TPTouchpose.h"
#include "platform/qt/overlay/OverlayApplication.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "tests/qt/support/QtTestSupport.h"
#include "tests/support/PointerInjector.h"

namespace {

const QColor kBackground(20, 160, 60);

// A plain window of one colour that notes where it was pressed.
class Backdrop : public QWidget {
public:
    Backdrop() {
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, kBackground);
        setPalette(colours);
        setWindowFlag(Qt::FramelessWindowHint);
    }
    std::vector<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override {
        presses.push_back(event->globalPosition().toPoint());
    }
};

bool isTouchRed(QRgb pixel) {
    return qRed(pixel) > 150 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

bool isBackground(QRgb pixel) {
    return qAbs(qRed(pixel) - kBackground.red()) < 8 &&
           qAbs(qGreen(pixel) - kBackground.green()) < 8 &&
           qAbs(qBlue(pixel) - kBackground.blue()) < 8;
}

QImage grabScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

class TouchposeServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_ = QGuiApplication::primaryScreen()->geometry();
        backdrop_ = std::make_unique<Backdrop>();
        backdrop_->setGeometry(screen_);
        backdrop_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(backdrop_.get()));

        // As the host makes it: over the whole screen, input passing through, key.
        overlay_ = std::make_unique<OverlayWindow>(screen_);
        overlay_->setWindowLevel(OverlayWindow::kStatusBarLevel);
        overlay_->setPassesInputThrough(true);
        overlay_->makeKeyAndVisible();

        touchpose_ = TPTouchpose::create();
        touchpose_->setApplication(&OverlayApplication::shared());
        setTouchpose(OverlayApplication::shared(), touchpose_);
        touchpose_->setAlwaysShowTouches(true);
        touchpose_->setShowTouches(true);
        TPTouchpose::setGlobalShowTouches(true);
    }

    void TearDown() override {
        setTouchpose(OverlayApplication::shared(), nullptr);
        touchpose_.reset();
        overlay_.reset();
        backdrop_.reset();
        TPTouchpose::setGlobalShowTouches(false);
    }

    QRect screen_;
    std::unique_ptr<Backdrop> backdrop_;
    std::unique_ptr<OverlayWindow> overlay_;
    std::shared_ptr<TPTouchpose> touchpose_;
};

TEST_F(TouchposeServiceTest, MarkersShowOnTheScreenAndTheRestStaysVisible) {
    ASSERT_FALSE(OverlayWindow::compositorRunning()) << "the virtual display has a compositor";
    EXPECT_TRUE(overlay_->isShapedToContent());
    const QPoint first(screen_.center() - QPoint(200, 100));
    const QPoint second(screen_.center() + QPoint(150, 120));
    OverlayApplication::shared().sendEvent(
        {{1, ScreenTouch::Phase::Began, first}, {2, ScreenTouch::Phase::Began, second}});
    ASSERT_EQ(touchpose_->liveMarkerCount(), 2u);

    QImage grab;
    const bool shown = qttest::waitUntil([&] {
        grab = grabScreen();
        return isTouchRed(grab.pixel(first)) && isTouchRed(grab.pixel(second));
    });
    const QString folder = QStringLiteral(PIVORA_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    grab.save(folder + QStringLiteral("/touch-markers.png"));
    ASSERT_TRUE(shown) << "markers not red on screen: " << std::hex << grab.pixel(first) << " "
                       << grab.pixel(second);

    // Red across each marker's circle, the backdrop everywhere around them.
    for (const QPoint &center : {first, second}) {
        for (const QPoint &offset :
             {QPoint(-18, 0), QPoint(18, 0), QPoint(0, -18), QPoint(0, 18)}) {
            EXPECT_TRUE(isTouchRed(grab.pixel(center + offset))) << center.x() << "," << offset.x();
        }
        for (const QPoint &offset :
             {QPoint(-30, 0), QPoint(30, 0), QPoint(0, 30), QPoint(20, 20)}) {
            EXPECT_TRUE(isBackground(grab.pixel(center + offset)))
                << center.x() << "," << offset.x() << "," << offset.y();
        }
    }
    for (const QPoint &far :
         {QPoint(5, 5), screen_.center(), screen_.bottomRight() - QPoint(5, 5)}) {
        EXPECT_TRUE(isBackground(grab.pixel(far))) << far.x() << "," << far.y();
    }

    // The marker follows its touch; the old place shows the backdrop again.
    const QPoint moved = first + QPoint(100, 0);
    OverlayApplication::shared().sendEvent(
        {{1, ScreenTouch::Phase::Moved, moved}, {2, ScreenTouch::Phase::Stationary, second}});
    EXPECT_TRUE(qttest::waitUntil([&] {
        grab = grabScreen();
        return isTouchRed(grab.pixel(moved)) && isBackground(grab.pixel(first));
    }));

    // Left out of an event: it grows, then leaves the screen.
    OverlayApplication::shared().sendEvent({{2, ScreenTouch::Phase::Stationary, second}});
    EXPECT_TRUE(qttest::waitUntil([&] {
        grab = grabScreen();
        return isBackground(grab.pixel(moved)) && isTouchRed(grab.pixel(second));
    }));
}

TEST_F(TouchposeServiceTest, ClicksGoThroughTheOverlayToTheWindowBelow) {
    const QPoint at(screen_.center() + QPoint(40, -60));
    OverlayApplication::shared().sendEvent({{1, ScreenTouch::Phase::Began, at}});
    ASSERT_TRUE(qttest::waitUntil([&] { return isTouchRed(grabScreen().pixel(at)); }));

    std::string error;
    const auto pointer = PointerInjector::open(&error);
    ASSERT_NE(pointer, nullptr) << error;
    // On the marker itself and away from it.
    for (const QPoint &point : {at, at + QPoint(200, 100)}) {
        backdrop_->presses.clear();
        ASSERT_TRUE(pointer->click(point.x(), point.y()));
        EXPECT_TRUE(qttest::waitUntil([&] { return !backdrop_->presses.empty(); }))
            << point.x() << "," << point.y();
        if (!backdrop_->presses.empty()) {
            EXPECT_EQ(backdrop_->presses.front(), point);
        }
    }
}

}  // namespace
