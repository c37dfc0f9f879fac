// The floating camera on the virtual display with the test camera: the X server shows the
// camera's square at (140, 140) filled with the picture's green, cropped of its magenta bands.
// The screen is kept as a picture in PIVORA_SCREENSHOT_DIR.

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "app/overlays/JTFloatCamera.h"
#include "app/overlays/JTFloatCameraController.h"
#include "platform/qt/capture/CaptureSession.h"
#include "platform/qt/capture/TestPatternFrameSource.h"
#include "platform/qt/overlay/OverlayWindow.h"
#include "tests/qt/support/QtTestSupport.h"

namespace {

QImage grabScreen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

TEST(JTFloatCameraServiceTest, ScreenShowsTheTestCameraInTheSquare) {
    qttest::ScopedEnvironment testCamera("PIVORA_TEST_CAMERA", QByteArray("pattern"));
    auto camera = JTFloatCamera::initWithCameraPosition(2);
    ASSERT_TRUE(camera);
    camera->show();
    ASSERT_TRUE(camera->camCtrl()->capSession()->isRunning());

    const QRect square(140, 140, 100, 100);
    QImage screen;
    auto squareIsGreen = [&] {
        screen = grabScreen();
        for (QPoint corner : {square.topLeft(), square.topRight(), square.bottomLeft(),
                              square.bottomRight(), square.center()}) {
            if (screen.pixel(corner) != TestPatternFrameSource::kGreen) {
                return false;
            }
        }
        return true;
    };
    const bool shown = qttest::waitUntil(squareIsGreen, 10000);
    QDir().mkpath(QStringLiteral(PIVORA_SCREENSHOT_DIR));
    EXPECT_TRUE(screen.save(QStringLiteral(PIVORA_SCREENSHOT_DIR "/floating-camera.png")));
    ASSERT_TRUE(shown) << "the camera's square never showed the picture";

    int notGreen = 0;
    int magenta = 0;
    for (int y = square.top(); y <= square.bottom(); ++y) {
        for (int x = square.left(); x <= square.right(); ++x) {
            notGreen += screen.pixel(x, y) != TestPatternFrameSource::kGreen ? 1 : 0;
            magenta += screen.pixel(x, y) == TestPatternFrameSource::kMagenta ? 1 : 0;
        }
    }
    EXPECT_EQ(notGreen, 0);
    EXPECT_EQ(magenta, 0);
    // Just outside the square on each side, the screen is not the picture.
    for (QPoint outside :
         {QPoint(139, 190), QPoint(240, 190), QPoint(190, 139), QPoint(190, 240)}) {
        EXPECT_NE(screen.pixel(outside), TestPatternFrameSource::kGreen)
            << outside.x() << "," << outside.y();
    }

    // Hidden, the square leaves the screen.
    camera->hide();
    EXPECT_TRUE(qttest::waitUntil(
        [&] { return grabScreen().pixel(square.center()) != TestPatternFrameSource::kGreen; }));
}

}  // namespace
